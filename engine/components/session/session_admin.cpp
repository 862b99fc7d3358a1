// The session's remote administration of a database server: each method
// requires an open session, converts texts to the engine's 8-bit form and
// sends its request through the session manager; a local session sends
// nothing and leaves the outputs empty.
#include "engine/components/engine/admin_conversions.h"
#include "engine/components/session/session.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/remote/remote_admin.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/strings.h"

namespace diridi {

// Wraps the engine's remote administration requests as session methods. Each one fetches the open
// manager through ActiveManager, passes it with converted arguments to the namespace function of
// the same name, and converts the answer back. The diridi:: prefix on those calls is required:
// inside the class the unqualified name finds the member, which hides the namespace function. No
// state is kept between calls. A list method such as this one collects 8-bit names in a local
// vector and hands them to FillList only after the request has returned.
void TDIRIDISession::GetRemoteUserNames(TStrings& List) {
  // ActiveManager raises on a closed session, whereas Handle would open it. An administration call
  // therefore never opens a session as a side effect, and it fails here before any request is made
  // or any output is touched.
  TDIRIDISessionManager& M = ActiveManager();
  std::vector<AnsiString> Names;
  // The request fills the local vector and not List, so an error raised here leaves the caller's
  // list as it was.
  diridi::GetRemoteUserNames(M, Names);
  FillList(List, Names);
}

// The outputs are set in two ways: the two texts go through local 8-bit strings and are assigned
// at the end, while the flag and the limit are handed to the request by reference. If the request
// raises, the texts keep their old values but the flag and the limit have already been reset.
void TDIRIDISession::GetRemoteUser(const WideString& UserName, WideString& UserPassword,
                                   WideString& UserDescription, bool& IsAdministrator,
                                   Word& MaxConnections) {
  TDIRIDISessionManager& M = ActiveManager();
  AnsiString Password, Description;
  // The request writes straight into these two, so they need a defined value in case it writes
  // nothing, as with a local session. A caller passing in true and 5 then gets back false and 0,
  // not its own stale values.
  IsAdministrator = false;
  MaxConnections = 0;
  diridi::GetRemoteUser(M, ToAnsi(UserName), Password, Description, IsAdministrator, MaxConnections);
  UserPassword = ToWide(Password);
  UserDescription = ToWide(Description);
}

// The password and description are converted like the name, while the administrator flag and the
// connection limit pass through unchanged. Nothing is validated here, so a refusal can only come
// from the request itself.
void TDIRIDISession::AddRemoteUser(const WideString& UserName, const WideString& UserPassword,
                                   const WideString& UserDescription, bool IsAdministrator,
                                   Word MaxConnections) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::AddRemoteUser(M, ToAnsi(UserName), ToAnsi(UserPassword), ToAnsi(UserDescription),
                        IsAdministrator, MaxConnections);
}

// Sends the full set of user fields, with no way to mark one as unchanged. To alter only the
// description, for instance, a caller must supply the current password, flag and limit too, which
// GetRemoteUser can provide.
void TDIRIDISession::ModifyRemoteUser(const WideString& UserName, const WideString& UserPassword,
                                      const WideString& UserDescription, bool IsAdministrator,
                                      Word MaxConnections) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::ModifyRemoteUser(M, ToAnsi(UserName), ToAnsi(UserPassword), ToAnsi(UserDescription),
                           IsAdministrator, MaxConnections);
}

// Sends only the name and the new password, so the caller need not know the description,
// administrator flag or connection limit that ModifyRemoteUser would require.
void TDIRIDISession::ModifyRemoteUserPassword(const WideString& UserName,
                                              const WideString& UserPassword) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::ModifyRemoteUserPassword(M, ToAnsi(UserName), ToAnsi(UserPassword));
}

void TDIRIDISession::DeleteRemoteUser(const WideString& UserName) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::DeleteRemoteUser(M, ToAnsi(UserName));
}

void TDIRIDISession::GetRemoteDatabaseNames(TStrings& List) {
  TDIRIDISessionManager& M = ActiveManager();
  std::vector<AnsiString> Names;
  diridi::GetRemoteDatabaseNames(M, Names);
  FillList(List, Names);
}

// Both texts are received in local 8-bit strings and assigned after the request returns, so an
// error leaves both of the caller's strings unchanged.
void TDIRIDISession::GetRemoteDatabase(const WideString& DatabaseName,
                                       WideString& DatabaseDescription, WideString& ServerPath) {
  TDIRIDISessionManager& M = ActiveManager();
  AnsiString Description, Path;
  diridi::GetRemoteDatabase(M, ToAnsi(DatabaseName), Description, Path);
  DatabaseDescription = ToWide(Description);
  ServerPath = ToWide(Path);
}

void TDIRIDISession::AddRemoteDatabase(const WideString& DatabaseName,
                                       const WideString& DatabaseDescription,
                                       const WideString& ServerPath) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::AddRemoteDatabase(M, ToAnsi(DatabaseName), ToAnsi(DatabaseDescription), ToAnsi(ServerPath));
}

// DatabaseName selects the entry and there is no parameter for a new name, so this call cannot
// express a rename. Description and path are both sent, even when only one of them differs.
void TDIRIDISession::ModifyRemoteDatabase(const WideString& DatabaseName,
                                          const WideString& DatabaseDescription,
                                          const WideString& ServerPath) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::ModifyRemoteDatabase(M, ToAnsi(DatabaseName), ToAnsi(DatabaseDescription),
                               ToAnsi(ServerPath));
}

void TDIRIDISession::DeleteRemoteDatabase(const WideString& DatabaseName) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::DeleteRemoteDatabase(M, ToAnsi(DatabaseName));
}

// Same path as the other name lists, but limited to one database, whose name is converted for the
// request.
void TDIRIDISession::GetRemoteDatabaseUserNames(const WideString& DatabaseName, TStrings& List) {
  TDIRIDISessionManager& M = ActiveManager();
  std::vector<AnsiString> Names;
  diridi::GetRemoteDatabaseUserNames(M, ToAnsi(DatabaseName), Names);
  FillList(List, Names);
}

// Rights travel as one integer. The answer is decoded into the TDatabaseRights type, and
// UserRights is assigned only once both the request and the decoding have succeeded.
void TDIRIDISession::GetRemoteDatabaseUser(const WideString& DatabaseName,
                                           const WideString& AuthorizedUser,
                                           TDatabaseRights& UserRights) {
  TDIRIDISessionManager& M = ActiveManager();
  UserRights = IntegerToDatabaseRights(
      diridi::GetRemoteDatabaseUser(M, ToAnsi(DatabaseName), ToAnsi(AuthorizedUser)));
}

void TDIRIDISession::AddRemoteDatabaseUser(const WideString& DatabaseName,
                                           const WideString& AuthorizedUser,
                                           TDatabaseRights RightsToAssign) {
  TDIRIDISessionManager& M = ActiveManager();
  // DatabaseRightsToInteger is the counterpart of the decoding in GetRemoteDatabaseUser; the two
  // must stay in step, or rights would read back differently from how they were assigned.
  diridi::AddRemoteDatabaseUser(M, ToAnsi(DatabaseName), ToAnsi(AuthorizedUser),
                                DatabaseRightsToInteger(RightsToAssign));
}

// RightsToAssign is sent as a complete value, not as a difference. To add one right to those a
// user already has, read them with GetRemoteDatabaseUser, add to that value and send the result.
void TDIRIDISession::ModifyRemoteDatabaseUser(const WideString& DatabaseName,
                                              const WideString& AuthorizedUser,
                                              TDatabaseRights RightsToAssign) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::ModifyRemoteDatabaseUser(M, ToAnsi(DatabaseName), ToAnsi(AuthorizedUser),
                                   DatabaseRightsToInteger(RightsToAssign));
}

void TDIRIDISession::DeleteRemoteDatabaseUser(const WideString& DatabaseName,
                                              const WideString& AuthorizedUser) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::DeleteRemoteDatabaseUser(M, ToAnsi(DatabaseName), ToAnsi(AuthorizedUser));
}

void TDIRIDISession::GetRemoteProcedureNames(TStrings& List) {
  TDIRIDISessionManager& M = ActiveManager();
  std::vector<AnsiString> Names;
  diridi::GetRemoteProcedureNames(M, Names);
  FillList(List, Names);
}

// A procedure entry carries just a description here; who may use it is handled separately by the
// procedure user methods below.
void TDIRIDISession::GetRemoteProcedure(const WideString& ProcedureName,
                                        WideString& ProcedureDescription) {
  TDIRIDISessionManager& M = ActiveManager();
  AnsiString Description;
  diridi::GetRemoteProcedure(M, ToAnsi(ProcedureName), Description);
  ProcedureDescription = ToWide(Description);
}

void TDIRIDISession::AddRemoteProcedure(const WideString& ProcedureName,
                                        const WideString& ProcedureDescription) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::AddRemoteProcedure(M, ToAnsi(ProcedureName), ToAnsi(ProcedureDescription));
}

void TDIRIDISession::ModifyRemoteProcedure(const WideString& ProcedureName,
                                           const WideString& ProcedureDescription) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::ModifyRemoteProcedure(M, ToAnsi(ProcedureName), ToAnsi(ProcedureDescription));
}

void TDIRIDISession::DeleteRemoteProcedure(const WideString& ProcedureName) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::DeleteRemoteProcedure(M, ToAnsi(ProcedureName));
}

void TDIRIDISession::GetRemoteProcedureUserNames(const WideString& ProcedureName, TStrings& List) {
  TDIRIDISessionManager& M = ActiveManager();
  std::vector<AnsiString> Names;
  diridi::GetRemoteProcedureUserNames(M, ToAnsi(ProcedureName), Names);
  FillList(List, Names);
}

// Works like GetRemoteDatabaseUser but with the procedure rights type and its own pair of
// conversions. The database and procedure conversions must not be mixed, since each belongs to a
// different rights type.
void TDIRIDISession::GetRemoteProcedureUser(const WideString& ProcedureName,
                                            const WideString& AuthorizedUser,
                                            TProcedureRights& UserRights) {
  TDIRIDISessionManager& M = ActiveManager();
  UserRights = IntegerToProcedureRights(
      diridi::GetRemoteProcedureUser(M, ToAnsi(ProcedureName), ToAnsi(AuthorizedUser)));
}

void TDIRIDISession::AddRemoteProcedureUser(const WideString& ProcedureName,
                                            const WideString& AuthorizedUser,
                                            TProcedureRights RightsToAssign) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::AddRemoteProcedureUser(M, ToAnsi(ProcedureName), ToAnsi(AuthorizedUser),
                                 ProcedureRightsToInteger(RightsToAssign));
}

// As with database users, the whole rights value is sent, so a right left out of RightsToAssign is
// absent from the request.
void TDIRIDISession::ModifyRemoteProcedureUser(const WideString& ProcedureName,
                                               const WideString& AuthorizedUser,
                                               TProcedureRights RightsToAssign) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::ModifyRemoteProcedureUser(M, ToAnsi(ProcedureName), ToAnsi(AuthorizedUser),
                                    ProcedureRightsToInteger(RightsToAssign));
}

void TDIRIDISession::DeleteRemoteProcedureUser(const WideString& ProcedureName,
                                               const WideString& AuthorizedUser) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::DeleteRemoteProcedureUser(M, ToAnsi(ProcedureName), ToAnsi(AuthorizedUser));
}

void TDIRIDISession::GetRemoteEventNames(TStrings& List) {
  TDIRIDISessionManager& M = ActiveManager();
  std::vector<AnsiString> Names;
  diridi::GetRemoteEventNames(M, Names);
  FillList(List, Names);
}

// The request fills one TDIRIDIServerEventInfo, which ReadEventInfo then unpacks into the separate
// outputs. Because the outputs are touched only in that second step, an error from the request
// leaves them as they were.
void TDIRIDISession::GetRemoteEvent(const WideString& EventName, WideString& EventDescription,
                                    TEventRunType& EventRunType, TDateTime& EventStartDate,
                                    TDateTime& EventEndDate, TDateTime& EventStartTime,
                                    TDateTime& EventEndTime, Word& EventInterval,
                                    TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                                    TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths,
                                    TDateTime& EventLastRun) {
  TDIRIDISessionManager& M = ActiveManager();
  TDIRIDIServerEventInfo Info;
  diridi::GetRemoteEvent(M, ToAnsi(EventName), Info);
  ReadEventInfo(Info, EventDescription, EventRunType, EventStartDate, EventEndDate, EventStartTime,
                EventEndTime, EventInterval, EventDays, EventDayOfMonth, EventDayOfWeek,
                EventMonths, EventLastRun);
}

// The inverse of GetRemoteEvent: MakeEventInfo packs the schedule into one record. The name
// travels beside the record as its own argument, and there is no last-run parameter, because that
// value is only ever read through this class.
void TDIRIDISession::AddRemoteEvent(const WideString& EventName, const WideString& EventDescription,
                                    TEventRunType EventRunType, TDateTime EventStartDate,
                                    TDateTime EventEndDate, TDateTime EventStartTime,
                                    TDateTime EventEndTime, Word EventInterval,
                                    const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                                    TEventDayOfWeek EventDayOfWeek,
                                    const TEventMonths& EventMonths) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::AddRemoteEvent(M, ToAnsi(EventName),
                         MakeEventInfo(EventDescription, EventRunType, EventStartDate, EventEndDate,
                                       EventStartTime, EventEndTime, EventInterval, EventDays,
                                       EventDayOfMonth, EventDayOfWeek, EventMonths));
}

// Builds the record just as AddRemoteEvent does, so the complete schedule must be given even to
// change a single field. A new field in the event record has to be carried through the add, modify
// and get methods alike.
void TDIRIDISession::ModifyRemoteEvent(const WideString& EventName,
                                       const WideString& EventDescription,
                                       TEventRunType EventRunType, TDateTime EventStartDate,
                                       TDateTime EventEndDate, TDateTime EventStartTime,
                                       TDateTime EventEndTime, Word EventInterval,
                                       const TEventDays& EventDays,
                                       TEventDayOfMonth EventDayOfMonth,
                                       TEventDayOfWeek EventDayOfWeek,
                                       const TEventMonths& EventMonths) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::ModifyRemoteEvent(M, ToAnsi(EventName),
                            MakeEventInfo(EventDescription, EventRunType, EventStartDate,
                                          EventEndDate, EventStartTime, EventEndTime, EventInterval,
                                          EventDays, EventDayOfMonth, EventDayOfWeek, EventMonths));
}

void TDIRIDISession::DeleteRemoteEvent(const WideString& EventName) {
  TDIRIDISessionManager& M = ActiveManager();
  diridi::DeleteRemoteEvent(M, ToAnsi(EventName));
}

// Reads the configuration in a single request into a local record, then spreads it over the
// outputs. The two address lists are caller-owned objects that ReadServerConfig fills in place.
void TDIRIDISession::GetRemoteConfig(bool& DenyLogins, Word& MaxConnections, Word& ConnectTimeout,
                                     Word& DeadSessionInterval, Word& DeadSessionExpires,
                                     Word& MaxDeadSessions, WideString& TempDirectory,
                                     TStrings& AuthorizedAddresses, TStrings& BlockedAddresses) {
  TDIRIDISessionManager& M = ActiveManager();
  TDIRIDIServerConfig Config;
  diridi::GetRemoteConfig(M, Config);
  ReadServerConfig(Config, DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                   DeadSessionExpires, MaxDeadSessions, TempDirectory, AuthorizedAddresses,
                   BlockedAddresses);
}

// Sends the configuration as one record, so each setting must be supplied. To change only
// MaxConnections, for instance, read the current values with GetRemoteConfig, replace that one and
// pass the rest back.
void TDIRIDISession::ModifyRemoteConfig(bool DenyLogins, Word MaxConnections, Word ConnectTimeout,
                                        Word DeadSessionInterval, Word DeadSessionExpires,
                                        Word MaxDeadSessions, const WideString& TempDirectory,
                                        const TStrings& AuthorizedAddresses,
                                        const TStrings& BlockedAddresses) {
  TDIRIDISessionManager& M = ActiveManager();
  // The record is built only after ActiveManager has succeeded, so a closed session raises before
  // the address lists are read.
  TDIRIDIServerConfig Config =
      MakeServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                       DeadSessionExpires, MaxDeadSessions, TempDirectory, AuthorizedAddresses,
                       BlockedAddresses);
  diridi::ModifyRemoteConfig(M, Config);
}

// In the one-line forms ActiveManager is evaluated as an argument, so a closed session still
// raises before the request function is entered.
Integer TDIRIDISession::GetRemoteLogCount() { return diridi::GetRemoteLogCount(ActiveManager()); }

// The engine's record is converted to the component's TLogRecord and returned by value. The count
// and the record come from separate requests, so a count obtained earlier may no longer match the
// log.
TLogRecord TDIRIDISession::GetRemoteLogRecord(Integer Number) {
  return ToLogRecord(diridi::GetRemoteLogRecord(ActiveManager(), Number));
}

void TDIRIDISession::StartRemoteServer() { diridi::StartRemoteServer(ActiveManager()); }
void TDIRIDISession::StopRemoteServer() { diridi::StopRemoteServer(ActiveManager()); }

WideString TDIRIDISession::GetRemoteEngineVersion() {
  TDIRIDISessionManager& M = ActiveManager();
  // An open local session returns an empty string here without calling the request function. The
  // check comes after ActiveManager, so a closed session raises instead of returning an empty
  // string.
  if (!M.IsRemote()) return {};
  return ToWide(diridi::GetRemoteEngineVersion(M));
}

// Numeric and date results from here on are returned just as the request delivers them; only the
// text results need ToWide.
TDateTime TDIRIDISession::GetRemoteDateTime() { return diridi::GetRemoteDateTime(ActiveManager()); }
TDateTime TDIRIDISession::GetRemoteUTCDateTime() {
  return diridi::GetRemoteUTCDateTime(ActiveManager());
}
LargeInt TDIRIDISession::GetRemoteUpTime() { return diridi::GetRemoteUpTime(ActiveManager()); }
double TDIRIDISession::GetRemoteMemoryUsage() { return diridi::GetRemoteMemoryUsage(ActiveManager()); }
WideString TDIRIDISession::GetRemoteServerName() {
  return ToWide(diridi::GetRemoteServerName(ActiveManager()));
}
WideString TDIRIDISession::GetRemoteServerDescription() {
  return ToWide(diridi::GetRemoteServerDescription(ActiveManager()));
}
WideString TDIRIDISession::GetRemoteMainAddress() {
  return ToWide(diridi::GetRemoteMainAddress(ActiveManager()));
}
Integer TDIRIDISession::GetRemoteMainPort() { return diridi::GetRemoteMainPort(ActiveManager()); }
Integer TDIRIDISession::GetRemoteMainThreadCacheSize() {
  return diridi::GetRemoteMainThreadCacheSize(ActiveManager());
}
WideString TDIRIDISession::GetRemoteAdminAddress() {
  return ToWide(diridi::GetRemoteAdminAddress(ActiveManager()));
}
Integer TDIRIDISession::GetRemoteAdminPort() { return diridi::GetRemoteAdminPort(ActiveManager()); }
Integer TDIRIDISession::GetRemoteAdminThreadCacheSize() {
  return diridi::GetRemoteAdminThreadCacheSize(ActiveManager());
}
// This count and GetRemoteSessionInfo are separate requests, so sessions may come or go in
// between. A loop over the sessions should rely on the result of GetRemoteSessionInfo and not on
// the count alone.
Integer TDIRIDISession::GetRemoteSessionCount() { return diridi::GetRemoteSessionCount(ActiveManager()); }
Integer TDIRIDISession::GetRemoteConnectedSessionCount() {
  return diridi::GetRemoteConnectedSessionCount(ActiveManager());
}

// SessionNum selects the entry to read, while SessionID is the identifier handed back, which is
// what DisconnectRemoteSession and RemoveRemoteSession take. The two numbers are not
// interchangeable.
bool TDIRIDISession::GetRemoteSessionInfo(Integer SessionNum, Integer& SessionID,
                                          TDateTime& CreatedOn, TDateTime& LastConnectedOn,
                                          WideString& UserName, WideString& UserAddress,
                                          bool& Encrypted, WideString& LastUserAddress) {
  TDIRIDISessionManager& M = ActiveManager();
  TDIRIDIServerSessionInfo Info;
  // On false the method returns before any output is assigned, so the caller's variables keep
  // their earlier contents and must not be read as session data.
  if (!diridi::GetRemoteSessionInfo(M, SessionNum, Info)) return false;
  SessionID = Info.SessionID;
  CreatedOn = Info.CreatedOn;
  LastConnectedOn = Info.LastConnectedOn;
  UserName = ToWide(Info.UserName);
  UserAddress = ToWide(Info.UserAddress);
  Encrypted = Info.IsEncryptedSession;
  LastUserAddress = ToWide(Info.LastUserAddress);
  return true;
}

// The result is the request's own answer. A closed session is reported by the exception from
// ActiveManager, never by false.
bool TDIRIDISession::DisconnectRemoteSession(Integer SessionID) {
  return diridi::DisconnectRemoteSession(ActiveManager(), SessionID);
}

// Takes the same SessionID as DisconnectRemoteSession but sends a different request; neither
// method calls the other.
bool TDIRIDISession::RemoveRemoteSession(Integer SessionID) {
  return diridi::RemoveRemoteSession(ActiveManager(), SessionID);
}

}  // namespace diridi
