/*
 * These helpers carry administration data between the components' wide strings, string lists and
 * enumerations and the engine's narrow strings, vectors and stored numbers. The Make functions
 * build an engine structure from separate values, and the Read functions spread such a structure
 * over reference parameters. Both sides of a pair must treat a field the same way, or a value
 * changes when it is read and written back. Name lists go through FillList and AnsiNames in either
 * direction.
 */
#include "engine/components/engine/admin_conversions.h"

#include "platform/dataset/dataset_text.h"
#include "platform/dataset/strings.h"

namespace diridi {

// The old contents are replaced, so an empty Names leaves List empty. Clearing and adding both
// happen inside one BeginUpdate and EndUpdate pair, which makes the refill a single update of the
// list.
void FillList(TStrings& List, const std::vector<AnsiString>& Names) {
  List.BeginUpdate();
  List.Clear();
  for (const AnsiString& N : Names) List.Add(ToWide(N));
  List.EndUpdate();
}

// Keeps the list's order, and passes on empty and duplicate entries as they are.
std::vector<AnsiString> AnsiNames(const TStrings& List) {
  std::vector<AnsiString> Names;
  for (Integer I = 0; I < List.Count(); ++I) Names.push_back(ToAnsi(List.Strings(I)));
  return Names;
}

// There is no parameter for the last run, so EventLastRun keeps the default of
// TDIRIDIServerEventInfo. The four date and time arguments share one type, so the compiler will
// not notice if two are swapped.
TDIRIDIServerEventInfo MakeEventInfo(const WideString& EventDescription, TEventRunType EventRunType,
                                     TDateTime EventStartDate, TDateTime EventEndDate,
                                     TDateTime EventStartTime, TDateTime EventEndTime,
                                     Word EventInterval, const TEventDays& EventDays,
                                     TEventDayOfMonth EventDayOfMonth,
                                     TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths) {
  TDIRIDIServerEventInfo Info;
  Info.EventDescription = ToAnsi(EventDescription);
  Info.EventRunType = EventRunType;
  Info.EventStartDate = EventStartDate;
  Info.EventEndDate = EventEndDate;
  Info.EventStartTime = EventStartTime;
  Info.EventEndTime = EventEndTime;
  Info.EventInterval = EventInterval;
  // The components count days from 1 and the engine's array from 0, so Sunday moves from
  // EventDays[1] to slot 0 and Saturday from EventDays[7] to slot 6.
  for (int Day = 1; Day <= 7; ++Day) Info.EventDays[static_cast<std::size_t>(Day - 1)] = EventDays[Day];
  Info.EventDayOfMonth = EventDayOfMonthToStored(EventDayOfMonth);
  Info.EventDayOfWeek = EventDayOfWeekToStored(EventDayOfWeek);
  // Months start at index 0 on both sides and need no shift.
  for (std::size_t M = 0; M < 12; ++M) Info.EventMonths[M] = EventMonths[M];
  return Info;
}

void ReadEventInfo(const TDIRIDIServerEventInfo& Info, WideString& EventDescription,
                   TEventRunType& EventRunType, TDateTime& EventStartDate, TDateTime& EventEndDate,
                   TDateTime& EventStartTime, TDateTime& EventEndTime, Word& EventInterval,
                   TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                   TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths,
                   TDateTime& EventLastRun) {
  EventDescription = ToWide(Info.EventDescription);
  // The stored run type is a plain number, so it is checked before the cast: 5 is rtMinute, and 6
  // or more reads as rtOnce.
  EventRunType = Info.EventRunType <= rtMinute ? static_cast<TEventRunType>(Info.EventRunType) : rtOnce;
  EventStartDate = Info.EventStartDate;
  EventEndDate = Info.EventEndDate;
  EventStartTime = Info.EventStartTime;
  EventEndTime = Info.EventEndTime;
  EventInterval = Info.EventInterval;
  // Resets the unused entry 0 too, which the loop below never writes but which the comparison of
  // two TEventDays includes.
  EventDays = {};
  for (int Day = 1; Day <= 7; ++Day) EventDays[Day] = Info.EventDays[static_cast<std::size_t>(Day - 1)];
  EventDayOfMonth = StoredToEventDayOfMonth(Info.EventDayOfMonth);
  EventDayOfWeek = StoredToEventDayOfWeek(Info.EventDayOfWeek);
  for (std::size_t M = 0; M < 12; ++M) EventMonths[M] = Info.EventMonths[M];
  EventLastRun = Info.EventLastRun;
}

// Values are copied without limits or checks; the lower bound on the connect timeout is applied by
// TDIRIDIEngine::ModifyServerConfig before it calls this. Five Word arguments stand in a row, so
// their order needs care.
TDIRIDIServerConfig MakeServerConfig(bool DenyLogins, Word MaxConnections, Word ConnectTimeout,
                                     Word DeadSessionInterval, Word DeadSessionExpires,
                                     Word MaxDeadSessions, const WideString& TempDirectory,
                                     const TStrings& AuthorizedAddresses,
                                     const TStrings& BlockedAddresses) {
  TDIRIDIServerConfig Config;
  Config.DenyLogins = DenyLogins;
  Config.MaxConnections = MaxConnections;
  Config.ConnectTimeout = ConnectTimeout;
  Config.DeadSessionInterval = DeadSessionInterval;
  Config.DeadSessionExpires = DeadSessionExpires;
  Config.MaxDeadSessions = MaxDeadSessions;
  Config.TempDirectory = ToAnsi(TempDirectory);
  Config.AuthorizedAddresses = AnsiNames(AuthorizedAddresses);
  Config.BlockedAddresses = AnsiNames(BlockedAddresses);
  return Config;
}

// The two address lists are emptied and refilled, not added to.
void ReadServerConfig(const TDIRIDIServerConfig& Config, bool& DenyLogins, Word& MaxConnections,
                      Word& ConnectTimeout, Word& DeadSessionInterval, Word& DeadSessionExpires,
                      Word& MaxDeadSessions, WideString& TempDirectory,
                      TStrings& AuthorizedAddresses, TStrings& BlockedAddresses) {
  DenyLogins = Config.DenyLogins;
  MaxConnections = Config.MaxConnections;
  ConnectTimeout = Config.ConnectTimeout;
  DeadSessionInterval = Config.DeadSessionInterval;
  DeadSessionExpires = Config.DeadSessionExpires;
  MaxDeadSessions = Config.MaxDeadSessions;
  TempDirectory = ToWide(Config.TempDirectory);
  FillList(AuthorizedAddresses, Config.AuthorizedAddresses);
  FillList(BlockedAddresses, Config.BlockedAddresses);
}

}  // namespace diridi
