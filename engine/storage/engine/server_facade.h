// TDIRIDIServerFacade: the engine manager's side of a database server.
//
// When the engine runs as a database server (IsServer), the engine manager
// owns the server manager (server_admin.h) and offers the application a
// facade over the server's configuration (users, databases, procedures,
// scheduled events, server settings) and its running state (listeners,
// sessions, up time), plus the server hooks (server_hooks.h) through which
// the server reports its events.
//
// The engine manager is built on one facade (a private base) and offers its
// operations under its own name. The server manager is made by the factory
// the server installed (SetServerManagerFactory) when a server engine is
// initialised (CreateServerManager) and freed when it is reset
// (FreeServerManager). In an engine that is not a server, or a server
// engine with no server installed, every operation does nothing: lists come
// back empty, values 0 or False, nothing is raised and no hook is called.
//
// Refusals of the configuration become engine errors raised through the
// error context given at construction, with the server's name as the
// remote name and the names of the call (user, database, procedure, event)
// in the context:
//   11290 empty user name              11291 no such user
//   11292 duplicate user               11293 invalid database name or
//   11294 no such database                   directory
//   11295 duplicate database           11297 no such database user
//   11298 duplicate database user      11299 empty procedure name
//   11300 no such procedure            11301 duplicate procedure
//   11303 no such procedure user       11304 duplicate procedure user
//   11305 empty event name             11306 no such event
//   11307 duplicate event
//
// Threads: IsServer, the factory and the hooks are set while the engine is
// idle; CreateServerManager and FreeServerManager run from the engine
// manager's Initialize and Reset. The operations may be called from any
// thread between those; the server guards its own state.
#pragma once

#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/server_admin.h"
#include "engine/storage/engine/server_hooks.h"

namespace diridi {

class TDIRIDIErrorContext;

class TDIRIDIServerFacade {
 public:
  // Errors are raised through Errors, which must outlive the facade.
  explicit TDIRIDIServerFacade(TDIRIDIErrorContext& Errors);
  ~TDIRIDIServerFacade();
  TDIRIDIServerFacade(const TDIRIDIServerFacade&) = delete;
  TDIRIDIServerFacade& operator=(const TDIRIDIServerFacade&) = delete;

  // ---- The server manager ----

  bool IsServer() const { return FIsServer; }
  void SetIsServer(bool Value) { FIsServer = Value; }
  void SetServerManagerFactory(TDIRIDIServerManagerFactory Factory);
  // Makes the server manager when the engine is a server, none exists and a
  // factory is installed; otherwise nothing.
  void CreateServerManager(const TDIRIDIServerSettings& Settings);
  // Frees the server manager of a server engine.
  void FreeServerManager();
  // The server manager, or nullptr.
  TDIRIDIServerManagerBase* ServerManager() const { return FServer.get(); }

  // ---- Hooks ----

  void SetServerStartCallback(void* ClientData, pDIRIDIServerNotifyCallback Callback);
  void SetServerStopCallback(void* ClientData, pDIRIDIServerNotifyCallback Callback);
  void SetServerLogEventCallback(void* ClientData, pDIRIDIServerLogEventCallback Callback);
  void SetServerLogCountCallback(void* ClientData, pDIRIDIServerLogCountCallback Callback);
  void SetServerLogRecordCallback(void* ClientData, pDIRIDIServerLogRecordCallback Callback);
  void SetServerConnectCallback(void* ClientData, pDIRIDIServerConnectCallback Callback);
  void SetServerReconnectCallback(void* ClientData, pDIRIDIServerReconnectCallback Callback);
  void SetServerLoginCallback(void* ClientData, pDIRIDIServerLoginCallback Callback);
  void SetServerLogoutCallback(void* ClientData, pDIRIDIServerLogoutCallback Callback);
  void SetServerDisconnectCallback(void* ClientData, pDIRIDIServerDisconnectCallback Callback);
  void SetServerScheduledEventCallback(void* ClientData,
                                       pDIRIDIServerScheduledEventCallback Callback);
  void SetServerProcedureCallback(void* ClientData, pDIRIDIServerProcedureCallback Callback);

  // Each calls its hook only when the engine is a server and the hook is
  // set; ServerStop also only while a server manager exists.
  void ServerStart();
  void ServerStop();
  void LogServerEvent(const TDIRIDILogRecord& LogRecord);
  // 0 without a hook.
  Integer GetServerLogCount();
  // Zero-filled before the hook fills it.
  TDIRIDILogRecord GetServerLogRecord(Integer Number);
  // The application's user data for a new server session; nullptr without
  // a hook.
  void* ServerConnect(bool IsEncrypted, const AnsiString& ConnectAddress);
  void ServerReconnect(bool IsEncrypted, const AnsiString& ConnectAddress, void* UserData);
  void ServerLogin(const AnsiString& UserName, void* UserData);
  void ServerLogout(void*& UserData);
  void ServerDisconnect(void* UserData, const AnsiString& LastConnectAddress);
  void ServerScheduledEvent(const AnsiString& EventName, bool& Completed);
  // Clears Results, then passes the call to the hook with SessionManager
  // marked as running engine code (InsideEngine) for the call's duration.
  void ServerProcedure(TDIRIDISessionManager* SessionManager, const AnsiString& ProcedureName,
                       const TDIRIDIProcedureParams& Params, TDIRIDIProcedureParams& Results);

  // ---- Configuration ----

  // The lists are cleared first, also on an engine that is not a server.
  void GetServerUserNames(std::vector<AnsiString>& List);
  void GetServerUser(const AnsiString& UserName, AnsiString& UserPassword,
                     AnsiString& UserDescription, bool& IsAdministrator, Word& MaxConnections);
  void AddServerUser(const AnsiString& UserName, const AnsiString& UserPassword,
                     const AnsiString& UserDescription, bool IsAdministrator, Word MaxConnections);
  void ModifyServerUser(const AnsiString& UserName, const AnsiString& UserPassword,
                        const AnsiString& UserDescription, bool IsAdministrator,
                        Word MaxConnections);
  void ModifyServerUserPassword(const AnsiString& UserName, const AnsiString& UserPassword);
  void DeleteServerUser(const AnsiString& UserName);

  void GetServerDatabaseNames(std::vector<AnsiString>& List);
  void GetServerDatabase(const AnsiString& DatabaseName, AnsiString& DatabaseDescription,
                         AnsiString& ServerPath);
  // The names "Memory" and "Remote_Query" (any case) are the engine's own
  // and refused as an empty name is.
  void AddServerDatabase(const AnsiString& DatabaseName, const AnsiString& DatabaseDescription,
                         const AnsiString& ServerPath);
  void ModifyServerDatabase(const AnsiString& DatabaseName, const AnsiString& DatabaseDescription,
                            const AnsiString& ServerPath);
  void DeleteServerDatabase(const AnsiString& DatabaseName);
  void GetServerDatabaseUserNames(const AnsiString& DatabaseName, std::vector<AnsiString>& List);
  void GetServerDatabaseUser(const AnsiString& DatabaseName, const AnsiString& AuthorizedUser,
                             Integer& UserRights);
  void AddServerDatabaseUser(const AnsiString& DatabaseName, const AnsiString& AuthorizedUser,
                             Integer RightsToAssign);
  void ModifyServerDatabaseUser(const AnsiString& DatabaseName, const AnsiString& AuthorizedUser,
                                Integer RightsToAssign);
  void DeleteServerDatabaseUser(const AnsiString& DatabaseName, const AnsiString& AuthorizedUser);

  void GetServerProcedureNames(std::vector<AnsiString>& List);
  void GetServerProcedure(const AnsiString& ProcedureName, AnsiString& ProcedureDescription);
  void AddServerProcedure(const AnsiString& ProcedureName, const AnsiString& ProcedureDescription);
  void ModifyServerProcedure(const AnsiString& ProcedureName,
                             const AnsiString& ProcedureDescription);
  void DeleteServerProcedure(const AnsiString& ProcedureName);
  void GetServerProcedureUserNames(const AnsiString& ProcedureName, std::vector<AnsiString>& List);
  void GetServerProcedureUser(const AnsiString& ProcedureName, const AnsiString& AuthorizedUser,
                              Integer& UserRights);
  void AddServerProcedureUser(const AnsiString& ProcedureName, const AnsiString& AuthorizedUser,
                              Integer RightsToAssign);
  void ModifyServerProcedureUser(const AnsiString& ProcedureName, const AnsiString& AuthorizedUser,
                                 Integer RightsToAssign);
  void DeleteServerProcedureUser(const AnsiString& ProcedureName, const AnsiString& AuthorizedUser);

  void GetServerEventNames(std::vector<AnsiString>& List);
  // The event's in-progress flag is the server's own business.
  void GetServerEvent(const AnsiString& EventName, TDIRIDIServerEventInfo& Event);
  void AddServerEvent(const AnsiString& EventName, const TDIRIDIServerEventInfo& Event);
  void ModifyServerEvent(const AnsiString& EventName, const TDIRIDIServerEventInfo& Event);
  void DeleteServerEvent(const AnsiString& EventName);

  void GetServerConfig(TDIRIDIServerConfig& Config);
  // Stores the settings with ConnectTimeout raised to at least 60 seconds,
  // then sets the dead-session timer to DeadSessionInterval seconds.
  void ModifyServerConfig(const TDIRIDIServerConfig& Config);

  // ---- Running state ----

  void StartAdminServer();
  void StopAdminServer();
  void StartMainServer();
  void StopMainServer();
  TDateTime GetServerUTCDateTime();
  LargeInt GetServerUpTime();
  double GetServerMemoryUsage();
  Integer GetServerSessionCount();
  Integer GetServerConnectedSessionCount();
  bool GetServerSessionInfo(Integer SessionNum, TDIRIDIServerSessionInfo& Info);
  bool DisconnectServerSession(Integer SessionID);
  bool RemoveServerSession(Integer SessionID);

 private:
  // The server manager of a server engine, or nullptr.
  TDIRIDIServerManagerBase* RunningServer() const;
  // The configuration of a server engine's server, or nullptr.
  TDIRIDIServerConfigurationBase* Configuration() const;
  // The names of a call that go into the context of its error.
  struct TCallNames {
    AnsiString User = {};
    AnsiString Database = {};
    AnsiString Procedure = {};
    AnsiString Event = {};
  };
  // Raises Code with the server's name and the names of the call unless
  // Done.
  void Require(bool Done, Word Code, const TCallNames& Names);
  // Raises 11294 (11300) when the configuration has no such database
  // (procedure).
  void RequireDatabase(TDIRIDIServerConfigurationBase& Config, const AnsiString& DatabaseName);
  void RequireProcedure(TDIRIDIServerConfigurationBase& Config, const AnsiString& ProcedureName);
  // The hook when the engine is a server and it is set, else nullptr.
  template <typename TCallback>
  const TDIRIDIServerHook<TCallback>* Active(const TDIRIDIServerHook<TCallback>& Hook) const {
    return FIsServer && Hook.Callback != nullptr ? &Hook : nullptr;
  }

  TDIRIDIErrorContext& FErrors;

  // Changed while the engine is idle (setters, Initialize, Reset).
  bool FIsServer = false;
  TDIRIDIServerManagerFactory FFactory;
  std::unique_ptr<TDIRIDIServerManagerBase> FServer;

  TDIRIDIServerHook<pDIRIDIServerNotifyCallback> FServerStart;
  TDIRIDIServerHook<pDIRIDIServerNotifyCallback> FServerStop;
  TDIRIDIServerHook<pDIRIDIServerLogEventCallback> FServerLogEvent;
  TDIRIDIServerHook<pDIRIDIServerLogCountCallback> FServerLogCount;
  TDIRIDIServerHook<pDIRIDIServerLogRecordCallback> FServerLogRecord;
  TDIRIDIServerHook<pDIRIDIServerConnectCallback> FServerConnect;
  TDIRIDIServerHook<pDIRIDIServerReconnectCallback> FServerReconnect;
  TDIRIDIServerHook<pDIRIDIServerLoginCallback> FServerLogin;
  TDIRIDIServerHook<pDIRIDIServerLogoutCallback> FServerLogout;
  TDIRIDIServerHook<pDIRIDIServerDisconnectCallback> FServerDisconnect;
  TDIRIDIServerHook<pDIRIDIServerScheduledEventCallback> FServerScheduledEvent;
  TDIRIDIServerHook<pDIRIDIServerProcedureCallback> FServerProcedure;
};

}  // namespace diridi
