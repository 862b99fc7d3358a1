// Conversions shared by the engine component's and the session's
// administration methods: name lists, scheduled events and the server's
// settings between the components' forms and the engine's.
#pragma once

#include <vector>

#include "engine/components/engine/component_types.h"
#include "engine/storage/engine/server_admin.h"

namespace diridi {

class TStrings;

// Clears List, then adds every name.
void FillList(TStrings& List, const std::vector<AnsiString>& Names);
std::vector<AnsiString> AnsiNames(const TStrings& List);

// The engine's event (days of month and week stored one higher) from the
// components' values, and back.
TDIRIDIServerEventInfo MakeEventInfo(const WideString& EventDescription, TEventRunType EventRunType,
                                     TDateTime EventStartDate, TDateTime EventEndDate,
                                     TDateTime EventStartTime, TDateTime EventEndTime,
                                     Word EventInterval, const TEventDays& EventDays,
                                     TEventDayOfMonth EventDayOfMonth,
                                     TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths);
void ReadEventInfo(const TDIRIDIServerEventInfo& Info, WideString& EventDescription,
                   TEventRunType& EventRunType, TDateTime& EventStartDate, TDateTime& EventEndDate,
                   TDateTime& EventStartTime, TDateTime& EventEndTime, Word& EventInterval,
                   TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                   TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths,
                   TDateTime& EventLastRun);

// The server's settings from the components' values, as given, and back.
TDIRIDIServerConfig MakeServerConfig(bool DenyLogins, Word MaxConnections, Word ConnectTimeout,
                                     Word DeadSessionInterval, Word DeadSessionExpires,
                                     Word MaxDeadSessions, const WideString& TempDirectory,
                                     const TStrings& AuthorizedAddresses,
                                     const TStrings& BlockedAddresses);
void ReadServerConfig(const TDIRIDIServerConfig& Config, bool& DenyLogins, Word& MaxConnections,
                      Word& ConnectTimeout, Word& DeadSessionInterval, Word& DeadSessionExpires,
                      Word& MaxDeadSessions, WideString& TempDirectory,
                      TStrings& AuthorizedAddresses, TStrings& BlockedAddresses);

}  // namespace diridi
