// The engine component's administration of its own server.
#include "engine/components/engine/admin_conversions.h"
#include "engine/components/engine/engine_component.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/strings.h"

namespace diridi {

// The names are collected in a local vector first. If the manager throws, FillList is not reached
// and the caller's List keeps its old contents. The other name lists in this group work the same
// way.
void TDIRIDIEngine::GetServerUserNames(TStrings& List) {
  std::vector<AnsiString> Names;
  ActiveManager().GetServerUserNames(Names);
  FillList(List, Names);
}

// The two texts arrive in narrow locals and reach the caller only after the manager has returned.
// IsAdministrator and MaxConnections are handed over by reference, so the manager writes straight
// into the caller's variables.
void TDIRIDIEngine::GetServerUser(const WideString& UserName, WideString& UserPassword,
                                  WideString& UserDescription, bool& IsAdministrator,
                                  Word& MaxConnections) {
  TDIRIDIEngineManager& M = ActiveManager();
  AnsiString Password, Description;
  M.GetServerUser(ToAnsi(UserName), Password, Description, IsAdministrator, MaxConnections);
  UserPassword = ToWide(Password);
  UserDescription = ToWide(Description);
}

// Name, password and description are converted in the order the manager takes them. All three are
// strings, so a swapped pair would still compile.
void TDIRIDIEngine::AddServerUser(const WideString& UserName, const WideString& UserPassword,
                                  const WideString& UserDescription, bool IsAdministrator,
                                  Word MaxConnections) {
  ActiveManager().AddServerUser(ToAnsi(UserName), ToAnsi(UserPassword), ToAnsi(UserDescription),
                                IsAdministrator, MaxConnections);
}

// Sends the complete set of values, password included. Nothing here means "leave unchanged", so a
// caller that wants to alter one value must supply the others as well, for instance from
// GetServerUser.
void TDIRIDIEngine::ModifyServerUser(const WideString& UserName, const WideString& UserPassword,
                                     const WideString& UserDescription, bool IsAdministrator,
                                     Word MaxConnections) {
  ActiveManager().ModifyServerUser(ToAnsi(UserName), ToAnsi(UserPassword), ToAnsi(UserDescription),
                                   IsAdministrator, MaxConnections);
}

// Passes only the name and the new password, so the caller needs none of the user's other values.
void TDIRIDIEngine::ModifyServerUserPassword(const WideString& UserName, const WideString& UserPassword) {
  ActiveManager().ModifyServerUserPassword(ToAnsi(UserName), ToAnsi(UserPassword));
}

// Returns nothing, so the caller learns of a failure only if the manager throws.
void TDIRIDIEngine::DeleteServerUser(const WideString& UserName) {
  ActiveManager().DeleteServerUser(ToAnsi(UserName));
}

void TDIRIDIEngine::GetServerDatabaseNames(TStrings& List) {
  std::vector<AnsiString> Names;
  ActiveManager().GetServerDatabaseNames(Names);
  FillList(List, Names);
}

// Both results are assigned after the manager call returns; an exception from it leaves the
// caller's strings as they were.
void TDIRIDIEngine::GetServerDatabase(const WideString& DatabaseName, WideString& DatabaseDescription,
                                      WideString& ServerPath) {
  TDIRIDIEngineManager& M = ActiveManager();
  AnsiString Description, Path;
  M.GetServerDatabase(ToAnsi(DatabaseName), Description, Path);
  DatabaseDescription = ToWide(Description);
  ServerPath = ToWide(Path);
}

// Three strings in a row: name, description, then path. The manager call relies on the same order.
void TDIRIDIEngine::AddServerDatabase(const WideString& DatabaseName,
                                      const WideString& DatabaseDescription,
                                      const WideString& ServerPath) {
  ActiveManager().AddServerDatabase(ToAnsi(DatabaseName), ToAnsi(DatabaseDescription),
                                    ToAnsi(ServerPath));
}

// Description and path are both sent each time, so changing one means passing the current value of
// the other. DatabaseName only selects the entry; there is no parameter for a new name.
void TDIRIDIEngine::ModifyServerDatabase(const WideString& DatabaseName,
                                         const WideString& DatabaseDescription,
                                         const WideString& ServerPath) {
  ActiveManager().ModifyServerDatabase(ToAnsi(DatabaseName), ToAnsi(DatabaseDescription),
                                       ToAnsi(ServerPath));
}

void TDIRIDIEngine::DeleteServerDatabase(const WideString& DatabaseName) {
  ActiveManager().DeleteServerDatabase(ToAnsi(DatabaseName));
}

// Lists the users of one database, not the server's users that GetServerUserNames returns.
void TDIRIDIEngine::GetServerDatabaseUserNames(const WideString& DatabaseName, TStrings& List) {
  TDIRIDIEngineManager& M = ActiveManager();
  std::vector<AnsiString> Names;
  M.GetServerDatabaseUserNames(ToAnsi(DatabaseName), Names);
  FillList(List, Names);
}

// The manager deals in a plain Integer, which is turned into a set here. A result of 5 becomes the
// rights with ordinals 0 and 2.
void TDIRIDIEngine::GetServerDatabaseUser(const WideString& DatabaseName,
                                          const WideString& AuthorizedUser,
                                          TDatabaseRights& UserRights) {
  TDIRIDIEngineManager& M = ActiveManager();
  // Starting at 0 means that a manager call which returns without setting Rights yields an empty
  // set.
  Integer Rights = 0;
  M.GetServerDatabaseUser(ToAnsi(DatabaseName), ToAnsi(AuthorizedUser), Rights);
  UserRights = IntegerToDatabaseRights(Rights);
}

// The reverse of GetServerDatabaseUser: the set is packed into an Integer, and an empty set is
// sent as 0.
void TDIRIDIEngine::AddServerDatabaseUser(const WideString& DatabaseName,
                                          const WideString& AuthorizedUser,
                                          TDatabaseRights RightsToAssign) {
  ActiveManager().AddServerDatabaseUser(ToAnsi(DatabaseName), ToAnsi(AuthorizedUser),
                                        DatabaseRightsToInteger(RightsToAssign));
}

// RightsToAssign is the whole set handed over, not a change to be merged here. To add one right,
// read the present set, add to it and send the result.
void TDIRIDIEngine::ModifyServerDatabaseUser(const WideString& DatabaseName,
                                             const WideString& AuthorizedUser,
                                             TDatabaseRights RightsToAssign) {
  ActiveManager().ModifyServerDatabaseUser(ToAnsi(DatabaseName), ToAnsi(AuthorizedUser),
                                           DatabaseRightsToInteger(RightsToAssign));
}

void TDIRIDIEngine::DeleteServerDatabaseUser(const WideString& DatabaseName,
                                             const WideString& AuthorizedUser) {
  ActiveManager().DeleteServerDatabaseUser(ToAnsi(DatabaseName), ToAnsi(AuthorizedUser));
}

void TDIRIDIEngine::GetServerProcedureNames(TStrings& List) {
  std::vector<AnsiString> Names;
  ActiveManager().GetServerProcedureNames(Names);
  FillList(List, Names);
}

// The description is the only value returned; the rights on a procedure are read user by user with
// GetServerProcedureUser.
void TDIRIDIEngine::GetServerProcedure(const WideString& ProcedureName,
                                       WideString& ProcedureDescription) {
  TDIRIDIEngineManager& M = ActiveManager();
  AnsiString Description;
  M.GetServerProcedure(ToAnsi(ProcedureName), Description);
  ProcedureDescription = ToWide(Description);
}

void TDIRIDIEngine::AddServerProcedure(const WideString& ProcedureName,
                                       const WideString& ProcedureDescription) {
  ActiveManager().AddServerProcedure(ToAnsi(ProcedureName), ToAnsi(ProcedureDescription));
}

void TDIRIDIEngine::ModifyServerProcedure(const WideString& ProcedureName,
                                          const WideString& ProcedureDescription) {
  ActiveManager().ModifyServerProcedure(ToAnsi(ProcedureName), ToAnsi(ProcedureDescription));
}

void TDIRIDIEngine::DeleteServerProcedure(const WideString& ProcedureName) {
  ActiveManager().DeleteServerProcedure(ToAnsi(ProcedureName));
}

void TDIRIDIEngine::GetServerProcedureUserNames(const WideString& ProcedureName, TStrings& List) {
  TDIRIDIEngineManager& M = ActiveManager();
  std::vector<AnsiString> Names;
  M.GetServerProcedureUserNames(ToAnsi(ProcedureName), Names);
  FillList(List, Names);
}

// Works like GetServerDatabaseUser but must use the procedure conversion, since the two sets
// number their rights separately and the same bit can mean a different right.
void TDIRIDIEngine::GetServerProcedureUser(const WideString& ProcedureName,
                                           const WideString& AuthorizedUser,
                                           TProcedureRights& UserRights) {
  TDIRIDIEngineManager& M = ActiveManager();
  Integer Rights = 0;
  M.GetServerProcedureUser(ToAnsi(ProcedureName), ToAnsi(AuthorizedUser), Rights);
  UserRights = IntegerToProcedureRights(Rights);
}

// The set travels as an Integer made by ProcedureRightsToInteger; using the database version would
// not accept this type of set.
void TDIRIDIEngine::AddServerProcedureUser(const WideString& ProcedureName,
                                           const WideString& AuthorizedUser,
                                           TProcedureRights RightsToAssign) {
  ActiveManager().AddServerProcedureUser(ToAnsi(ProcedureName), ToAnsi(AuthorizedUser),
                                         ProcedureRightsToInteger(RightsToAssign));
}

// As with databases, the full set is passed, so rights the user is to keep must be in it.
void TDIRIDIEngine::ModifyServerProcedureUser(const WideString& ProcedureName,
                                              const WideString& AuthorizedUser,
                                              TProcedureRights RightsToAssign) {
  ActiveManager().ModifyServerProcedureUser(ToAnsi(ProcedureName), ToAnsi(AuthorizedUser),
                                            ProcedureRightsToInteger(RightsToAssign));
}

void TDIRIDIEngine::DeleteServerProcedureUser(const WideString& ProcedureName,
                                              const WideString& AuthorizedUser) {
  ActiveManager().DeleteServerProcedureUser(ToAnsi(ProcedureName), ToAnsi(AuthorizedUser));
}

void TDIRIDIEngine::GetServerEventNames(TStrings& List) {
  std::vector<AnsiString> Names;
  ActiveManager().GetServerEventNames(Names);
  FillList(List, Names);
}

// The manager fills a local structure and ReadEventInfo spreads it over the parameters afterwards,
// so none of the caller's variables is touched if the manager throws. Day numbers are shifted back
// and out-of-range stored values replaced on the way.
void TDIRIDIEngine::GetServerEvent(const WideString& EventName, WideString& EventDescription,
                                   TEventRunType& EventRunType, TDateTime& EventStartDate,
                                   TDateTime& EventEndDate, TDateTime& EventStartTime,
                                   TDateTime& EventEndTime, Word& EventInterval,
                                   TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                                   TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths,
                                   TDateTime& EventLastRun) {
  TDIRIDIEngineManager& M = ActiveManager();
  TDIRIDIServerEventInfo Info;
  M.GetServerEvent(ToAnsi(EventName), Info);
  ReadEventInfo(Info, EventDescription, EventRunType, EventStartDate, EventEndDate, EventStartTime,
                EventEndTime, EventInterval, EventDays, EventDayOfMonth, EventDayOfWeek,
                EventMonths, EventLastRun);
}

// MakeEventInfo does the shifting of days: md1st is sent as 1 and wdSaturday as 7. The name is
// passed beside the structure and is not part of what MakeEventInfo builds.
void TDIRIDIEngine::AddServerEvent(const WideString& EventName, const WideString& EventDescription,
                                   TEventRunType EventRunType, TDateTime EventStartDate,
                                   TDateTime EventEndDate, TDateTime EventStartTime,
                                   TDateTime EventEndTime, Word EventInterval,
                                   const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                                   TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths) {
  TDIRIDIEngineManager& M = ActiveManager();
  M.AddServerEvent(ToAnsi(EventName),
                   MakeEventInfo(EventDescription, EventRunType, EventStartDate, EventEndDate,
                                 EventStartTime, EventEndTime, EventInterval, EventDays,
                                 EventDayOfMonth, EventDayOfWeek, EventMonths));
}

// Builds the complete schedule afresh from the arguments, so a caller changing one value must pass
// the rest too. As in AddServerEvent, EventLastRun goes out with the structure's default, because
// the caller has no way to give it.
void TDIRIDIEngine::ModifyServerEvent(const WideString& EventName,
                                      const WideString& EventDescription,
                                      TEventRunType EventRunType, TDateTime EventStartDate,
                                      TDateTime EventEndDate, TDateTime EventStartTime,
                                      TDateTime EventEndTime, Word EventInterval,
                                      const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                                      TEventDayOfWeek EventDayOfWeek,
                                      const TEventMonths& EventMonths) {
  TDIRIDIEngineManager& M = ActiveManager();
  M.ModifyServerEvent(ToAnsi(EventName),
                      MakeEventInfo(EventDescription, EventRunType, EventStartDate, EventEndDate,
                                    EventStartTime, EventEndTime, EventInterval, EventDays,
                                    EventDayOfMonth, EventDayOfWeek, EventMonths));
}

void TDIRIDIEngine::DeleteServerEvent(const WideString& EventName) {
  ActiveManager().DeleteServerEvent(ToAnsi(EventName));
}

// Config is filled first and unpacked after, so an exception from the manager leaves the caller's
// values and both address lists unchanged.
void TDIRIDIEngine::GetServerConfig(bool& DenyLogins, Word& MaxConnections, Word& ConnectTimeout,
                                    Word& DeadSessionInterval, Word& DeadSessionExpires,
                                    Word& MaxDeadSessions, WideString& TempDirectory,
                                    TStrings& AuthorizedAddresses, TStrings& BlockedAddresses) {
  TDIRIDIEngineManager& M = ActiveManager();
  TDIRIDIServerConfig Config;
  M.GetServerConfig(Config);
  ReadServerConfig(Config, DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                   DeadSessionExpires, MaxDeadSessions, TempDirectory, AuthorizedAddresses,
                   BlockedAddresses);
}

// Replaces the settings as one block, so values from GetServerConfig should be passed back for
// whatever is not to change. Both address lists are sent in full.
void TDIRIDIEngine::ModifyServerConfig(bool DenyLogins, Word MaxConnections, Word ConnectTimeout,
                                       Word DeadSessionInterval, Word DeadSessionExpires,
                                       Word MaxDeadSessions, const WideString& TempDirectory,
                                       const TStrings& AuthorizedAddresses,
                                       const TStrings& BlockedAddresses) {
  TDIRIDIEngineManager& M = ActiveManager();
  // The connect timeout is raised to at least 60 without telling the caller: 30 becomes 60, while
  // 60 and 90 stay as they are. The other settings go through unaltered. Word{60} gives both
  // branches of the conditional the same type.
  TDIRIDIServerConfig Config =
      MakeServerConfig(DenyLogins, MaxConnections, ConnectTimeout < 60 ? Word{60} : ConnectTimeout, DeadSessionInterval,
                       DeadSessionExpires, MaxDeadSessions, TempDirectory, AuthorizedAddresses,
                       BlockedAddresses);
  M.ModifyServerConfig(Config);
}

// The count comes from the application's handler, not from the manager. With no handler set the
// result is 0, the same as for an empty log.
Integer TDIRIDIEngine::GetServerLogCount() {
  // The returned reference is not used; the call stands here so that ActiveManager runs before the
  // handler, as it does in the other methods.
  ActiveManager();
  Integer Count = 0;
  if (Instance().Events.OnServerLogCount) Instance().Events.OnServerLogCount(&Instance(), Count);
  return Count;
}

// Number is passed to the handler unchecked. Without a handler, or when the handler leaves Record
// alone, the caller gets a default record: lcInformation, leNone and empty texts.
TLogRecord TDIRIDIEngine::GetServerLogRecord(Integer Number) {
  ActiveManager();
  TLogRecord Record;
  if (Instance().Events.OnServerLogRecord) {
    Instance().Events.OnServerLogRecord(&Instance(), Number, Record);
  }
  return Record;
}

// The four start and stop calls return nothing, so a failure shows only as an exception. The admin
// server and the main server are controlled separately, and neither call here touches the other
// one.
void TDIRIDIEngine::StartAdminServer() { ActiveManager().StartAdminServer(); }
void TDIRIDIEngine::StopAdminServer() { ActiveManager().StopAdminServer(); }
void TDIRIDIEngine::StartMainServer() { ActiveManager().StartMainServer(); }
void TDIRIDIEngine::StopMainServer() { ActiveManager().StopMainServer(); }
TDateTime TDIRIDIEngine::GetServerUTCDateTime() { return ActiveManager().GetServerUTCDateTime(); }
LargeInt TDIRIDIEngine::GetServerUpTime() { return ActiveManager().GetServerUpTime(); }
double TDIRIDIEngine::GetServerMemoryUsage() { return ActiveManager().GetServerMemoryUsage(); }
Integer TDIRIDIEngine::GetServerSessionCount() { return ActiveManager().GetServerSessionCount(); }
Integer TDIRIDIEngine::GetServerConnectedSessionCount() {
  return ActiveManager().GetServerConnectedSessionCount();
}

// Looks a session up by SessionNum and reports its SessionID, which is the value
// DisconnectServerSession and RemoveServerSession take. The two numbers are not interchangeable.
bool TDIRIDIEngine::GetServerSessionInfo(Integer SessionNum, Integer& SessionID,
                                         TDateTime& CreatedOn, TDateTime& LastConnectedOn,
                                         WideString& UserName, WideString& UserAddress,
                                         bool& Encrypted, WideString& LastUserAddress) {
  TDIRIDIEngineManager& M = ActiveManager();
  TDIRIDIServerSessionInfo Info;
  // On false the method leaves before any assignment, so the caller's variables keep their earlier
  // values and must not be read as a result.
  if (!M.GetServerSessionInfo(SessionNum, Info)) return false;
  SessionID = Info.SessionID;
  CreatedOn = Info.CreatedOn;
  LastConnectedOn = Info.LastConnectedOn;
  UserName = ToWide(Info.UserName);
  UserAddress = ToWide(Info.UserAddress);
  Encrypted = Info.IsEncryptedSession;
  LastUserAddress = ToWide(Info.LastUserAddress);
  return true;
}

// The manager's answer is returned as it is, so the caller should check it; false does not raise
// anything here.
bool TDIRIDIEngine::DisconnectServerSession(Integer SessionID) {
  return ActiveManager().DisconnectServerSession(SessionID);
}

// A separate request from DisconnectServerSession, with the same argument; this method does not
// disconnect first.
bool TDIRIDIEngine::RemoveServerSession(Integer SessionID) {
  return ActiveManager().RemoveServerSession(SessionID);
}

bool TDIRIDIEngine::IsValidLocale(Integer LocaleID) { return ActiveManager().IsValidLocale(LocaleID); }

// Tests the textual form of a locale, while IsValidLocale tests the numeric one.
bool TDIRIDIEngine::IsValidLocaleConstant(const WideString& LocaleConstant) {
  return ActiveManager().IsValidLocaleConstant(ToAnsi(LocaleConstant));
}

// Text to number; ConvertIDToLocaleConstant goes the other way. Neither checks its input here, so
// the outcome for an unknown locale is whatever the manager gives.
Integer TDIRIDIEngine::ConvertLocaleConstantToID(const WideString& LocaleConstant) {
  return ActiveManager().ConvertLocaleConstantToID(ToAnsi(LocaleConstant));
}

WideString TDIRIDIEngine::ConvertIDToLocaleConstant(Integer LocaleID) {
  return ToWide(ActiveManager().ConvertIDToLocaleConstant(LocaleID));
}

// The manager returns structures rather than plain strings, so FillList does not fit and its steps
// are repeated here with the Name of each entry. Changes to how FillList updates a list should be
// made here as well.
void TDIRIDIEngine::GetLocaleNames(TStrings& List) {
  std::vector<TDIRIDILocaleName> Names;
  ActiveManager().GetLocaleNames(Names);
  List.BeginUpdate();
  List.Clear();
  for (const TDIRIDILocaleName& N : Names) List.Add(ToWide(N.Name));
  List.EndUpdate();
}

}  // namespace diridi
