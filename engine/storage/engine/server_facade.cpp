/*
 * Forwards an application's server administration calls to the server manager held in FServer and
 * turns its refusals into engine errors. A configuration call first fetches the configuration
 * through Configuration() and returns quietly when there is none; it then runs the operation and
 * hands the Boolean answer to Require, which raises the matching code. Calls on the running state
 * go through RunningServer() and hand back the server's own answer, or 0 or False without a
 * server. Nothing works until IsServer is set, a factory is installed and CreateServerManager has
 * run, in that order or with the first two swapped. FServer is the state shared by all of this,
 * and no lock is taken here.
 */
#include "engine/storage/engine/server_facade.h"

#include <algorithm>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/thread_timer.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/storage/engine/error_context.h"

namespace diridi {

namespace {

// Procedure and event errors have no symbolic names.
constexpr Word kInvalidProcedure = 11299;
// Raised by the operations on a procedure itself and by RequireProcedure, so calls about a
// procedure's users can end with this code too.
constexpr Word kNoProcedure = 11300;
constexpr Word kDuplicateProcedure = 11301;
constexpr Word kNoProcedureUser = 11303;
constexpr Word kDuplicateProcedureUser = 11304;
constexpr Word kInvalidEvent = 11305;
constexpr Word kNoEvent = 11306;
constexpr Word kDuplicateEvent = 11307;

// The server never waits less than this for a connecting client.
constexpr Word kMinimumConnectTimeout = 60;

// An empty name, and the names the engine keeps for its own databases.
bool IsInvalidDatabaseName(const AnsiString& Name) {
  // Letter case does not matter, so "MEMORY" and "remote_query" are refused as well. Only
  // AddServerDatabase asks this question; the other database calls leave an unknown name to the
  // configuration's lookup.
  return Name.empty() || SameTextAscii(Name, "Memory") || SameTextAscii(Name, "Remote_Query");
}

}  // namespace

// A new facade is not a server and has neither factory nor server manager, so the operations do
// nothing until those are set up.
TDIRIDIServerFacade::TDIRIDIServerFacade(TDIRIDIErrorContext& Errors) : FErrors(Errors) {}

// A server manager that is still held is destroyed here whatever FIsServer says, unlike in
// FreeServerManager. Members go in reverse order of declaration, so FServer is destroyed before
// the factory that made it.
TDIRIDIServerFacade::~TDIRIDIServerFacade() = default;

// ---- The server manager ----

void TDIRIDIServerFacade::SetServerManagerFactory(TDIRIDIServerManagerFactory Factory) {
  // Installing a factory leaves an existing server manager alone; the new factory is first used by
  // the next CreateServerManager that finds FServer empty.
  FFactory = std::move(Factory);
}

// A second call while a server manager exists keeps that one and ignores the new Settings;
// FreeServerManager must come first for new settings to take effect. If the factory returns null,
// FServer stays empty and the operations behave as on an engine with no server installed.
void TDIRIDIServerFacade::CreateServerManager(const TDIRIDIServerSettings& Settings) {
  if (!FIsServer || FServer != nullptr || !FFactory) return;
  FServer = FFactory(Settings);
}

// FIsServer must still be True here. After SetIsServer(false) this does nothing, and the server
// manager stays in FServer, hidden from the operations but still returned by ServerManager().
void TDIRIDIServerFacade::FreeServerManager() {
  if (FIsServer) FServer.reset();
}

// "Running" means only that a server engine has its server manager. Whether the listening sockets
// are open is not asked, which is why StartMainServer and StartAdminServer can go through here.
TDIRIDIServerManagerBase* TDIRIDIServerFacade::RunningServer() const {
  return FIsServer ? FServer.get() : nullptr;
}

// The pointer leads into the server manager and is valid only as long as that lives, so callers
// fetch it afresh for each operation and do not keep it.
TDIRIDIServerConfigurationBase* TDIRIDIServerFacade::Configuration() const {
  auto* Server = RunningServer();
  return Server != nullptr ? &Server->Configuration() : nullptr;
}

// The operation has already run by the time this is entered, since its result is the argument
// Done. FServer is used without a null check, so call this only after Configuration() or
// RunningServer() gave a non-null pointer. Callers have no return after a failed check: they count
// on RaiseError not coming back, or AddServerUser would go on to add a user with an empty name.
void TDIRIDIServerFacade::Require(bool Done, Word Code, const TCallNames& Names) {
  if (Done) return;
  // The names are passed by position: four empty arguments stand between the database and the
  // procedure name, and shifting them would put a name in the wrong part of the error's context.
  FErrors.RaiseError(Code, FServer->Name(), Names.User, Names.Database, {}, {}, {}, {},
                     Names.Procedure, Names.Event);
}

// Used before the calls on a database's users, whose single False could not tell a missing
// database from a missing or duplicate user. GetDatabase serves only as an existence test, so its
// description and path are dropped.
void TDIRIDIServerFacade::RequireDatabase(TDIRIDIServerConfigurationBase& Config,
                                          const AnsiString& DatabaseName) {
  AnsiString Description, Path;
  Require(Config.GetDatabase(DatabaseName, Description, Path), DIRIDI_REMOTENODB,
          {.Database = DatabaseName});
}

// The counterpart of RequireDatabase for the calls on a procedure's users; the description read is
// dropped.
void TDIRIDIServerFacade::RequireProcedure(TDIRIDIServerConfigurationBase& Config,
                                           const AnsiString& ProcedureName) {
  AnsiString Description;
  Require(Config.GetProcedure(ProcedureName, Description), kNoProcedure,
          {.Procedure = ProcedureName});
}

// ---- Users ----

void TDIRIDIServerFacade::GetServerUserNames(std::vector<AnsiString>& List) {
  // Clearing comes first because GetUserList only adds names, and because an engine without a
  // server must still give back an empty list.
  List.clear();
  if (auto* Config = Configuration()) Config->GetUserList(List);
}

// Without a server the output arguments keep whatever the caller put in them, and no error tells
// the caller so.
void TDIRIDIServerFacade::GetServerUser(const AnsiString& UserName, AnsiString& UserPassword,
                                        AnsiString& UserDescription, bool& IsAdministrator,
                                        Word& MaxConnections) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  Require(Config->GetUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections),
          DIRIDI_REMOTENOUSER, {.User = UserName});
}

void TDIRIDIServerFacade::AddServerUser(const AnsiString& UserName, const AnsiString& UserPassword,
                                        const AnsiString& UserDescription, bool IsAdministrator,
                                        Word MaxConnections) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  // This check follows the null test, so an engine without a server raises nothing even for an
  // empty name. It precedes AddUser so that a False from there can be read as a duplicate: ""
  // gives 11290, an existing name 11292.
  Require(!UserName.empty(), DIRIDI_REMOTEINVUSER, {.User = UserName});
  Require(Config->AddUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections),
          DIRIDI_REMOTEDUPUSER, {.User = UserName});
}

// An empty name has no check of its own here; like any name the configuration does not know, it
// ends as 11291.
void TDIRIDIServerFacade::ModifyServerUser(const AnsiString& UserName,
                                           const AnsiString& UserPassword,
                                           const AnsiString& UserDescription, bool IsAdministrator,
                                           Word MaxConnections) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  Require(
      Config->ModifyUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections),
      DIRIDI_REMOTENOUSER, {.User = UserName});
}

void TDIRIDIServerFacade::ModifyServerUserPassword(const AnsiString& UserName,
                                                   const AnsiString& UserPassword) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  Require(Config->ModifyUserPassword(UserName, UserPassword), DIRIDI_REMOTENOUSER,
          {.User = UserName});
}

void TDIRIDIServerFacade::DeleteServerUser(const AnsiString& UserName) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  Require(Config->DeleteUser(UserName), DIRIDI_REMOTENOUSER, {.User = UserName});
}

// ---- Databases ----

void TDIRIDIServerFacade::GetServerDatabaseNames(std::vector<AnsiString>& List) {
  List.clear();
  if (auto* Config = Configuration()) Config->GetAllDatabaseList(List);
}

void TDIRIDIServerFacade::GetServerDatabase(const AnsiString& DatabaseName,
                                            AnsiString& DatabaseDescription,
                                            AnsiString& ServerPath) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  Require(Config->GetDatabase(DatabaseName, DatabaseDescription, ServerPath), DIRIDI_REMOTENODB,
          {.Database = DatabaseName});
}

void TDIRIDIServerFacade::AddServerDatabase(const AnsiString& DatabaseName,
                                            const AnsiString& DatabaseDescription,
                                            const AnsiString& ServerPath) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  const TCallNames Names{.Database = DatabaseName};
  Require(!IsInvalidDatabaseName(DatabaseName), DIRIDI_REMOTEINVDB, Names);
  // Starts False so that a refusal which does not touch the flag is reported as a duplicate name,
  // not as a bad directory.
  bool DirectoryError = false;
  // The call needs its own statement. Inside the argument list of Require, DirectoryError might be
  // read before AddDatabase had set it, since C++ leaves the order in which arguments are
  // evaluated open.
  const bool Added =
      Config->AddDatabase(DatabaseName, DatabaseDescription, ServerPath, DirectoryError);
  // For example, a new name with a path that cannot be made gives Added False and DirectoryError
  // True, hence 11293; a name already configured leaves DirectoryError False, hence 11295. The
  // code chosen has no effect when Added is True.
  Require(Added, DirectoryError ? DIRIDI_REMOTEINVDB : DIRIDI_REMOTEDUPDB, Names);
}

void TDIRIDIServerFacade::ModifyServerDatabase(const AnsiString& DatabaseName,
                                               const AnsiString& DatabaseDescription,
                                               const AnsiString& ServerPath) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  bool DirectoryError = false;
  // Kept apart from Require for the same reason as in AddServerDatabase: the flag must be set
  // before it is read. Here False without a directory error means a missing database, 11294.
  const bool Modified =
      Config->ModifyDatabase(DatabaseName, DatabaseDescription, ServerPath, DirectoryError);
  Require(Modified, DirectoryError ? DIRIDI_REMOTEINVDB : DIRIDI_REMOTENODB,
          {.Database = DatabaseName});
}

void TDIRIDIServerFacade::DeleteServerDatabase(const AnsiString& DatabaseName) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  Require(Config->DeleteDatabase(DatabaseName), DIRIDI_REMOTENODB, {.Database = DatabaseName});
}

void TDIRIDIServerFacade::GetServerDatabaseUserNames(const AnsiString& DatabaseName,
                                                     std::vector<AnsiString>& List) {
  // Cleared before anything can raise, so names from an earlier call do not survive an error for
  // an unknown database.
  List.clear();
  auto* Config = Configuration();
  if (Config == nullptr) return;
  Require(Config->GetDatabaseUserList(DatabaseName, List), DIRIDI_REMOTENODB,
          {.Database = DatabaseName});
}

void TDIRIDIServerFacade::GetServerDatabaseUser(const AnsiString& DatabaseName,
                                                const AnsiString& AuthorizedUser,
                                                Integer& UserRights) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  // The order decides the error: with an unknown database the call ends here with 11294, and only
  // with a known one can a missing user give 11297.
  RequireDatabase(*Config, DatabaseName);
  Require(Config->GetDatabaseUser(DatabaseName, AuthorizedUser, UserRights), DIRIDI_REMOTENODBUSER,
          {.User = AuthorizedUser, .Database = DatabaseName});
}

void TDIRIDIServerFacade::AddServerDatabaseUser(const AnsiString& DatabaseName,
                                                const AnsiString& AuthorizedUser,
                                                Integer RightsToAssign) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  RequireDatabase(*Config, DatabaseName);
  // The database is known to exist at this point, so False is taken to mean that the user already
  // has an entry, 11298. To change the rights of such a user, call ModifyServerDatabaseUser.
  Require(Config->AddDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign),
          DIRIDI_REMOTEDUPDBUSER, {.User = AuthorizedUser, .Database = DatabaseName});
}

void TDIRIDIServerFacade::ModifyServerDatabaseUser(const AnsiString& DatabaseName,
                                                   const AnsiString& AuthorizedUser,
                                                   Integer RightsToAssign) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  RequireDatabase(*Config, DatabaseName);
  Require(Config->ModifyDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign),
          DIRIDI_REMOTENODBUSER, {.User = AuthorizedUser, .Database = DatabaseName});
}

void TDIRIDIServerFacade::DeleteServerDatabaseUser(const AnsiString& DatabaseName,
                                                   const AnsiString& AuthorizedUser) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  RequireDatabase(*Config, DatabaseName);
  Require(Config->DeleteDatabaseUser(DatabaseName, AuthorizedUser), DIRIDI_REMOTENODBUSER,
          {.User = AuthorizedUser, .Database = DatabaseName});
}

// ---- Procedures ----

void TDIRIDIServerFacade::GetServerProcedureNames(std::vector<AnsiString>& List) {
  List.clear();
  if (auto* Config = Configuration()) Config->GetAllProcedureList(List);
}

void TDIRIDIServerFacade::GetServerProcedure(const AnsiString& ProcedureName,
                                             AnsiString& ProcedureDescription) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  Require(Config->GetProcedure(ProcedureName, ProcedureDescription), kNoProcedure,
          {.Procedure = ProcedureName});
}

void TDIRIDIServerFacade::AddServerProcedure(const AnsiString& ProcedureName,
                                             const AnsiString& ProcedureDescription) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  // The names are built once because both checks below report the same call; an empty name gives
  // 11299, an existing one 11301.
  const TCallNames Names{.Procedure = ProcedureName};
  Require(!ProcedureName.empty(), kInvalidProcedure, Names);
  Require(Config->AddProcedure(ProcedureName, ProcedureDescription), kDuplicateProcedure, Names);
}

void TDIRIDIServerFacade::ModifyServerProcedure(const AnsiString& ProcedureName,
                                                const AnsiString& ProcedureDescription) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  Require(Config->ModifyProcedure(ProcedureName, ProcedureDescription), kNoProcedure,
          {.Procedure = ProcedureName});
}

void TDIRIDIServerFacade::DeleteServerProcedure(const AnsiString& ProcedureName) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  Require(Config->DeleteProcedure(ProcedureName), kNoProcedure, {.Procedure = ProcedureName});
}

void TDIRIDIServerFacade::GetServerProcedureUserNames(const AnsiString& ProcedureName,
                                                      std::vector<AnsiString>& List) {
  List.clear();
  auto* Config = Configuration();
  if (Config == nullptr) return;
  Require(Config->GetProcedureUserList(ProcedureName, List), kNoProcedure,
          {.Procedure = ProcedureName});
}

void TDIRIDIServerFacade::GetServerProcedureUser(const AnsiString& ProcedureName,
                                                 const AnsiString& AuthorizedUser,
                                                 Integer& UserRights) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  // Tells 11300, no such procedure, apart from 11303, no such user of it, as RequireDatabase does
  // for databases.
  RequireProcedure(*Config, ProcedureName);
  Require(Config->GetProcedureUser(ProcedureName, AuthorizedUser, UserRights), kNoProcedureUser,
          {.User = AuthorizedUser, .Procedure = ProcedureName});
}

void TDIRIDIServerFacade::AddServerProcedureUser(const AnsiString& ProcedureName,
                                                 const AnsiString& AuthorizedUser,
                                                 Integer RightsToAssign) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  RequireProcedure(*Config, ProcedureName);
  // With the procedure already confirmed, False is reported as a duplicate entry, 11304.
  Require(Config->AddProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign),
          kDuplicateProcedureUser, {.User = AuthorizedUser, .Procedure = ProcedureName});
}

void TDIRIDIServerFacade::ModifyServerProcedureUser(const AnsiString& ProcedureName,
                                                    const AnsiString& AuthorizedUser,
                                                    Integer RightsToAssign) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  RequireProcedure(*Config, ProcedureName);
  Require(Config->ModifyProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign),
          kNoProcedureUser, {.User = AuthorizedUser, .Procedure = ProcedureName});
}

void TDIRIDIServerFacade::DeleteServerProcedureUser(const AnsiString& ProcedureName,
                                                    const AnsiString& AuthorizedUser) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  RequireProcedure(*Config, ProcedureName);
  Require(Config->DeleteProcedureUser(ProcedureName, AuthorizedUser), kNoProcedureUser,
          {.User = AuthorizedUser, .Procedure = ProcedureName});
}

// ---- Scheduled events ----

void TDIRIDIServerFacade::GetServerEventNames(std::vector<AnsiString>& List) {
  List.clear();
  if (auto* Config = Configuration()) Config->GetEventList(List);
}

void TDIRIDIServerFacade::GetServerEvent(const AnsiString& EventName,
                                         TDIRIDIServerEventInfo& Event) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  // GetEvent must have somewhere to write this flag; it is dropped, while the last run time does
  // reach the caller in Event.
  bool InProgress = false;
  Require(Config->GetEvent(EventName, Event, InProgress), kNoEvent, {.Event = EventName});
}

void TDIRIDIServerFacade::AddServerEvent(const AnsiString& EventName,
                                         const TDIRIDIServerEventInfo& Event) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  const TCallNames Names{.Event = EventName};
  // Checked before AddEvent so that an empty name gives 11305 and False from AddEvent can be read
  // as a duplicate, 11307. The schedule in Event is passed on without any check here.
  Require(!EventName.empty(), kInvalidEvent, Names);
  Require(Config->AddEvent(EventName, Event), kDuplicateEvent, Names);
}

void TDIRIDIServerFacade::ModifyServerEvent(const AnsiString& EventName,
                                            const TDIRIDIServerEventInfo& Event) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  Require(Config->ModifyEvent(EventName, Event), kNoEvent, {.Event = EventName});
}

void TDIRIDIServerFacade::DeleteServerEvent(const AnsiString& EventName) {
  auto* Config = Configuration();
  if (Config == nullptr) return;
  Require(Config->DeleteEvent(EventName), kNoEvent, {.Event = EventName});
}

// ---- Server settings ----

void TDIRIDIServerFacade::GetServerConfig(TDIRIDIServerConfig& Config) {
  // The local variable hides the method of the same name even within its own initialiser, so the
  // call needs this->. Without a server, Config is left as the caller passed it.
  if (auto* Configuration = this->Configuration()) Configuration->GetServer(Config);
}

void TDIRIDIServerFacade::ModifyServerConfig(const TDIRIDIServerConfig& Config) {
  auto* Configuration = this->Configuration();
  if (Configuration == nullptr) return;
  // Works on a copy because Config is const. The caller's struct keeps its own ConnectTimeout, so
  // it can differ from what was stored.
  TDIRIDIServerConfig Stored = Config;
  // A timeout of 30 is stored as 60, while 90 stays 90. std::max needs both arguments of one type,
  // so the constant must remain a Word like the field.
  Stored.ConnectTimeout = std::max(Stored.ConnectTimeout, kMinimumConnectTimeout);
  Configuration->ModifyServer(Stored);
  // FServer cannot be null here, since Configuration() returned a pointer. The setting is in
  // seconds and is multiplied by 1000 for the timer, so 30 becomes 30000; widening to Cardinal
  // first keeps the product out of the range of a Word, which 66 seconds would already exceed.
  FServer->DeadSessionTimer().SetInterval(Cardinal{Config.DeadSessionInterval} * 1000);
}

// ---- Running state ----

void TDIRIDIServerFacade::StartAdminServer() {
  // The start and stop calls are silent without a server, so a caller cannot learn from them
  // whether anything was started or stopped.
  if (auto* Server = RunningServer()) Server->StartAdminServer();
}

void TDIRIDIServerFacade::StopAdminServer() {
  if (auto* Server = RunningServer()) Server->StopAdminServer();
}

void TDIRIDIServerFacade::StartMainServer() {
  if (auto* Server = RunningServer()) Server->StartMainServer();
}

void TDIRIDIServerFacade::StopMainServer() {
  if (auto* Server = RunningServer()) Server->StopMainServer();
}

TDateTime TDIRIDIServerFacade::GetServerUTCDateTime() {
  auto* Server = RunningServer();
  return Server != nullptr ? Server->GetUTCDateTime() : 0;
}

LargeInt TDIRIDIServerFacade::GetServerUpTime() {
  auto* Server = RunningServer();
  // 0 means there is no server manager, whereas the manager itself answers -1 while its main
  // server is stopped; callers should not treat the two alike.
  return Server != nullptr ? Server->GetUpTime() : 0;
}

double TDIRIDIServerFacade::GetServerMemoryUsage() {
  auto* Server = RunningServer();
  return Server != nullptr ? Server->GetMemoryUsage() : 0;
}

Integer TDIRIDIServerFacade::GetServerSessionCount() {
  auto* Server = RunningServer();
  return Server != nullptr ? Server->GetServerSessionCount() : 0;
}

Integer TDIRIDIServerFacade::GetServerConnectedSessionCount() {
  auto* Server = RunningServer();
  return Server != nullptr ? Server->GetConnectedServerSessionCount() : 0;
}

bool TDIRIDIServerFacade::GetServerSessionInfo(Integer SessionNum, TDIRIDIServerSessionInfo& Info) {
  auto* Server = RunningServer();
  // The null test short-circuits, so without a server Info is not touched. False covers both that
  // case and a position with no session, and Info should be read only after True.
  return Server != nullptr && Server->GetServerSessionInfo(SessionNum, Info);
}

bool TDIRIDIServerFacade::DisconnectServerSession(Integer SessionID) {
  auto* Server = RunningServer();
  // An unknown session is answered with False and raises no error, unlike an unknown name in the
  // configuration calls. The same False comes back when there is no server.
  return Server != nullptr && Server->DisconnectServerSession(SessionID);
}

bool TDIRIDIServerFacade::RemoveServerSession(Integer SessionID) {
  auto* Server = RunningServer();
  // Unlike DisconnectServerSession, success here also frees the session, so its ID cannot be used
  // for a later reconnection.
  return Server != nullptr && Server->RemoveServerSession(SessionID);
}

}  // namespace diridi
