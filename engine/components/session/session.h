// TDIRIDISession: the component through which a program opens an engine
// session, local (the engine works on table files itself) or remote (every
// operation is a request to a database server).
//
// It wraps one engine session manager while open, keeps the session's
// settings while closed and pushes them into the manager when it opens,
// keeps the list of its database components, relays the manager's
// callbacks (table password, remote login, time-out, send and receive
// progress, trace, reconnect, procedure progress) to its events, carries
// the parameters of remote procedure calls (RemoteParams,
// CallRemoteProcedure), and offers the remote administration of a server
// (session_admin.cpp).
//
// Settings: those marked "closed only" compare first and do nothing for
// the current value; a real change while open raises "Cannot perform this
// operation on an active session". The others may change at any time and
// reach the open session manager at once (a logged-in remote session then
// sends its session parameters again). RemoteTimeout below 60 becomes 60,
// RemotePingInterval below 30 becomes 30, ProgressSteps above 100 is
// ignored.
//
// Opening opens the engine and, for any other session, the global default
// session "Default" first; a failure after the session manager was made
// closes the session again before the error goes on.
//
// Closing closes the session's databases (and their datasets) first. With
// the server out of reach a close still completes on this side: what the
// server should have been told (a pending edit, open cursors) is lost, and
// the close raises the connection error once everything is closed, so that
// the program can open the session again when the server is back.
//
// Lifetime: every session registers in the engine instance while it
// exists; the instance frees those still listed when it goes. Database
// components owned by the session are freed with it; others stay with
// their owners and move to the default session.
//
// Threads: the database list has its own lock; everything else belongs to
// the thread that uses the session. Relays fire on the thread that makes
// the request.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/components/engine/component_types.h"
#include "engine/components/params/params.h"
#include "engine/foundation/base_types.h"
#include "engine/storage/remote/trace_record.h"
#include "platform/dataset/component.h"
#include "platform/dataset/custom_connection.h"

namespace diridi {

class TDIRIDISessionManager;
class TDIRIDIDatabase;
class TStrings;

enum TLockProtocol : Byte { lpPessimistic, lpOptimistic };
enum TSessionType : Byte { stLocal, stRemote };

using TTraceRecord = TDIRIDITraceRecord;

class TDIRIDISession;
using TSessionNotifyEvent = std::function<void(TDIRIDISession* Sender)>;
using TPasswordEvent = std::function<void(TDIRIDISession* Sender, bool& Continue)>;
using TLoginEvent = std::function<void(TDIRIDISession* Sender, WideString& UserName,
                                       WideString& Password, bool& Continue)>;
using TTimeoutEvent = std::function<void(TDIRIDISession* Sender, bool& StayConnected)>;
using TSendReceiveProgressEvent =
    std::function<void(TDIRIDISession* Sender, Integer NumBytes, Word PercentDone)>;
using TTraceEvent = std::function<void(TDIRIDISession* Sender, const TTraceRecord& TraceRecord)>;
using TReconnectEvent =
    std::function<void(TDIRIDISession* Sender, bool& Continue, bool& StopAsking)>;
using TProcedureProgressEvent = std::function<void(TDIRIDISession* Sender, const WideString& Status,
                                                   Word PercentDone, bool& Abort)>;

// A component that names the session it works in (databases, datasets):
// auto-naming gives it the session's name.
class TDIRIDISessionNameHolder {
 public:
  virtual ~TDIRIDISessionNameHolder() = default;
  virtual WideString SessionName() const = 0;
  virtual void SetSessionName(const WideString& Value) = 0;
};

class TDIRIDISession : public TComponent {
 public:
  // Raises "This auto-session already exists" when AOwner holds an
  // auto-named session.
  explicit TDIRIDISession(TComponent* AOwner);
  ~TDIRIDISession() override;

  static WideString EngineVersion();

  // ---- Opening and closing ----

  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool StoreActive() const { return FStoreActive; }
  void SetStoreActive(bool Value) { FStoreActive = Value; }
  // The session manager; reading it while closed opens the session.
  TDIRIDISessionManager* Handle();
  // The session manager while open, else nullptr (never opens).
  TDIRIDISessionManager* SessionManager() const { return FHandle; }
  // The component wraps a session manager the engine made (a trigger's or
  // server procedure's session).
  bool Bound() const { return FBound; }
  // Binds this closed component to a session manager the engine made (a
  // trigger's or server procedure's session): it takes the manager's name
  // and settings, relays its password requests, and never logs out or
  // closes it (callback_objects.h).
  void BindToManager(TDIRIDISessionManager* Manager);
  // The bound manager is going away: let go of it without touching it.
  void ReleaseBoundManager();

  // ---- Settings ----

  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  const WideString& SessionName() const { return FSessionName; }
  void SetSessionName(const WideString& Value);
  void SetName(const WideString& Value) override;
  Integer SessionNumber() const { return FSessionNumber; }

  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value);
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  Byte LockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(Byte Value);
  Word LockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(Word Value);
  TLockProtocol LockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol Value);
  Word ProgressSteps() const { return FProgressSteps; }
  void SetProgressSteps(Word Value);
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool Value);
  const WideString& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(const WideString& Value);

  TSessionType SessionType() const { return FSessionType; }
  void SetSessionType(TSessionType Value);
  bool RemoteEncryption() const { return FRemoteEncryption; }
  void SetRemoteEncryption(bool Value);
  const WideString& RemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(const WideString& Value);
  Byte RemoteCompression() const { return FRemoteCompression; }
  void SetRemoteCompression(Byte Value);
  const WideString& RemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const WideString& Value);
  const WideString& RemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(const WideString& Value);
  Integer RemotePort() const { return FRemotePort; }
  void SetRemotePort(Integer Value);
  const WideString& RemoteService() const { return FRemoteService; }
  void SetRemoteService(const WideString& Value);
  bool RemoteTrace() const { return FRemoteTrace; }
  void SetRemoteTrace(bool Value);
  const WideString& RemoteUser() const { return FRemoteUser; }
  void SetRemoteUser(const WideString& Value);
  const WideString& RemotePassword() const { return FRemotePassword; }
  void SetRemotePassword(const WideString& Value);
  Word RemoteTimeout() const { return FRemoteTimeout; }
  void SetRemoteTimeout(Word Value);
  bool RemotePing() const { return FRemotePing; }
  void SetRemotePing(bool Value);
  Word RemotePingInterval() const { return FRemotePingInterval; }
  void SetRemotePingInterval(Word Value);

  // The session manager's user name, remote ID, and (while it works inside
  // the engine) user name and address; empty or 0 while closed.
  WideString CurrentRemoteUser() const;
  Integer CurrentRemoteID() const;
  WideString CurrentServerUser() const;
  WideString CurrentServerUserAddress() const;

  // ---- Events ----

  TPasswordEvent OnPassword;
  TSessionNotifyEvent OnStartup;
  TSessionNotifyEvent OnShutdown;
  TLoginEvent OnRemoteLogin;
  TTimeoutEvent OnRemoteTimeout;
  TSendReceiveProgressEvent OnRemoteSendProgress;
  TSendReceiveProgressEvent OnRemoteReceiveProgress;
  TTraceEvent OnRemoteTrace;
  TReconnectEvent OnRemoteReconnect;
  TProcedureProgressEvent OnRemoteProcedureProgress;

  // ---- Databases ----

  Integer DatabaseCount();
  TDIRIDIDatabase* GetDatabase(Integer Index);
  // The first database component of the session so named (without regard
  // to case), or nullptr.
  TDIRIDIDatabase* FindDatabase(const WideString& DatabaseName);
  // Opens the session, finds or makes (temporary) the database, connects
  // it and counts one more user.
  TDIRIDIDatabase* OpenDatabase(const WideString& DatabaseName);
  // One user fewer; the last user of a database that does not keep its
  // connection closes it (a temporary one is freed).
  void CloseDatabase(TDIRIDIDatabase* Database);
  // Frees every temporary database nobody uses.
  void DropConnections();
  // The sorted names of the session's databases that are not temporary.
  void GetDatabaseNames(TStrings& List);
  // The table names of a database (opened and closed for the call).
  void GetTableNames(const WideString& DatabaseName, TStrings& List);
  // Used by the database components.
  void AddDatabase(TDIRIDIDatabase* Database);
  void RemoveDatabase(TDIRIDIDatabase* Database);

  // ---- Passwords ----

  void AddPassword(const WideString& Password);
  void RemovePassword(const WideString& Password);
  void RemoveAllPasswords();
  // The password relay: True when the caller should look again.
  bool GetPassword();

  // ---- Remote procedures ----

  TDIRIDIParams& RemoteParams() { return *FRemoteParams; }
  TDIRIDIParam* RemoteParamByName(const WideString& Value) { return FRemoteParams->ParamByName(Value); }
  void CallRemoteProcedure(const WideString& ProcedureName);
  // Inside a server procedure (a bound session of a server engine): the
  // calling client's Abort answer; elsewhere nothing.
  void SendProcedureProgress(const WideString& Status, Word PercentDone, bool& Abort);
  void RemoveAllRemoteMemoryTables();

  // ---- Remote administration (session_admin.cpp) ----

  void GetRemoteUserNames(TStrings& List);
  void GetRemoteUser(const WideString& UserName, WideString& UserPassword,
                     WideString& UserDescription, bool& IsAdministrator, Word& MaxConnections);
  void AddRemoteUser(const WideString& UserName, const WideString& UserPassword,
                     const WideString& UserDescription, bool IsAdministrator, Word MaxConnections);
  void ModifyRemoteUser(const WideString& UserName, const WideString& UserPassword,
                        const WideString& UserDescription, bool IsAdministrator,
                        Word MaxConnections);
  void ModifyRemoteUserPassword(const WideString& UserName, const WideString& UserPassword);
  void DeleteRemoteUser(const WideString& UserName);
  void GetRemoteDatabaseNames(TStrings& List);
  void GetRemoteDatabase(const WideString& DatabaseName, WideString& DatabaseDescription,
                         WideString& ServerPath);
  void AddRemoteDatabase(const WideString& DatabaseName, const WideString& DatabaseDescription,
                         const WideString& ServerPath);
  void ModifyRemoteDatabase(const WideString& DatabaseName, const WideString& DatabaseDescription,
                            const WideString& ServerPath);
  void DeleteRemoteDatabase(const WideString& DatabaseName);
  void GetRemoteDatabaseUserNames(const WideString& DatabaseName, TStrings& List);
  void GetRemoteDatabaseUser(const WideString& DatabaseName, const WideString& AuthorizedUser,
                             TDatabaseRights& UserRights);
  void AddRemoteDatabaseUser(const WideString& DatabaseName, const WideString& AuthorizedUser,
                             TDatabaseRights RightsToAssign);
  void ModifyRemoteDatabaseUser(const WideString& DatabaseName, const WideString& AuthorizedUser,
                                TDatabaseRights RightsToAssign);
  void DeleteRemoteDatabaseUser(const WideString& DatabaseName, const WideString& AuthorizedUser);
  void GetRemoteProcedureNames(TStrings& List);
  void GetRemoteProcedure(const WideString& ProcedureName, WideString& ProcedureDescription);
  void AddRemoteProcedure(const WideString& ProcedureName, const WideString& ProcedureDescription);
  void ModifyRemoteProcedure(const WideString& ProcedureName,
                             const WideString& ProcedureDescription);
  void DeleteRemoteProcedure(const WideString& ProcedureName);
  void GetRemoteProcedureUserNames(const WideString& ProcedureName, TStrings& List);
  void GetRemoteProcedureUser(const WideString& ProcedureName, const WideString& AuthorizedUser,
                              TProcedureRights& UserRights);
  void AddRemoteProcedureUser(const WideString& ProcedureName, const WideString& AuthorizedUser,
                              TProcedureRights RightsToAssign);
  void ModifyRemoteProcedureUser(const WideString& ProcedureName, const WideString& AuthorizedUser,
                                 TProcedureRights RightsToAssign);
  void DeleteRemoteProcedureUser(const WideString& ProcedureName,
                                 const WideString& AuthorizedUser);
  void GetRemoteEventNames(TStrings& List);
  void GetRemoteEvent(const WideString& EventName, WideString& EventDescription,
                      TEventRunType& EventRunType, TDateTime& EventStartDate,
                      TDateTime& EventEndDate, TDateTime& EventStartTime, TDateTime& EventEndTime,
                      Word& EventInterval, TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                      TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths,
                      TDateTime& EventLastRun);
  void AddRemoteEvent(const WideString& EventName, const WideString& EventDescription,
                      TEventRunType EventRunType, TDateTime EventStartDate, TDateTime EventEndDate,
                      TDateTime EventStartTime, TDateTime EventEndTime, Word EventInterval,
                      const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                      TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths);
  void ModifyRemoteEvent(const WideString& EventName, const WideString& EventDescription,
                         TEventRunType EventRunType, TDateTime EventStartDate,
                         TDateTime EventEndDate, TDateTime EventStartTime, TDateTime EventEndTime,
                         Word EventInterval, const TEventDays& EventDays,
                         TEventDayOfMonth EventDayOfMonth, TEventDayOfWeek EventDayOfWeek,
                         const TEventMonths& EventMonths);
  void DeleteRemoteEvent(const WideString& EventName);
  void GetRemoteConfig(bool& DenyLogins, Word& MaxConnections, Word& ConnectTimeout,
                       Word& DeadSessionInterval, Word& DeadSessionExpires, Word& MaxDeadSessions,
                       WideString& TempDirectory, TStrings& AuthorizedAddresses,
                       TStrings& BlockedAddresses);
  void ModifyRemoteConfig(bool DenyLogins, Word MaxConnections, Word ConnectTimeout,
                          Word DeadSessionInterval, Word DeadSessionExpires, Word MaxDeadSessions,
                          const WideString& TempDirectory, const TStrings& AuthorizedAddresses,
                          const TStrings& BlockedAddresses);
  Integer GetRemoteLogCount();
  TLogRecord GetRemoteLogRecord(Integer Number);
  void StartRemoteServer();
  void StopRemoteServer();
  WideString GetRemoteEngineVersion();
  TDateTime GetRemoteDateTime();
  TDateTime GetRemoteUTCDateTime();
  LargeInt GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  WideString GetRemoteServerName();
  WideString GetRemoteServerDescription();
  WideString GetRemoteMainAddress();
  Integer GetRemoteMainPort();
  Integer GetRemoteMainThreadCacheSize();
  WideString GetRemoteAdminAddress();
  Integer GetRemoteAdminPort();
  Integer GetRemoteAdminThreadCacheSize();
  Integer GetRemoteSessionCount();
  Integer GetRemoteConnectedSessionCount();
  bool GetRemoteSessionInfo(Integer SessionNum, Integer& SessionID, TDateTime& CreatedOn,
                            TDateTime& LastConnectedOn, WideString& UserName,
                            WideString& UserAddress, bool& Encrypted, WideString& LastUserAddress);
  bool DisconnectRemoteSession(Integer SessionID);
  bool RemoveRemoteSession(Integer SessionID);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Loaded() override;

 private:
  void DoOpen();
  void DoClose();
  void CheckInactive() const;
  void CheckActive() const;
  // The session manager while open; "Cannot perform this operation on an
  // inactive session" while closed.
  TDIRIDISessionManager& ActiveManager() const;
  void UpdateAutoSessionName();
  void SetRemoteText(WideString& Field, const WideString& Value);
  void RegisterRemoteRelays(bool On);
  // Gives the session's name to every database and dataset of the owner
  // that names another.
  void ShareSessionName();

  // The relays (session_relays.cpp).
  static bool PasswordRelay(void* ClientData);
  static bool LoginRelay(void* ClientData, AnsiString& UserName, AnsiString& Password);
  static void TimeoutRelay(void* ClientData, bool& StayConnected);
  static void SendRelay(void* ClientData, Integer NumBytes, Word PercentDone);
  static void ReceiveRelay(void* ClientData, Integer NumBytes, Word PercentDone);
  static void TraceRelay(void* ClientData, const TDIRIDITraceRecord& TraceRecord);
  static void ReconnectRelay(void* ClientData, bool& Continue, bool& StopAsking);
  static void ProcedureProgressRelay(void* ClientData, const AnsiString& Status, Word PercentDone,
                                     bool& Abort);

  TDIRIDISessionManager* FHandle = nullptr;
  bool FBound = false;
  bool FStreamedActive = false;
  bool FStoreActive = true;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  Integer FSessionNumber = -1;
  WideString FSessionName;

  bool FForceBufferFlush = false;
  bool FKeepConnections = true;
  Byte FLockRetryCount = 15;
  Word FLockWaitTime = 100;
  TLockProtocol FLockProtocol = lpPessimistic;
  Word FProgressSteps = 20;
  bool FStrictChangeDetection = false;
  WideString FPrivateDir;
  TSessionType FSessionType = stLocal;
  bool FRemoteEncryption = false;
  WideString FRemoteEncryptionPassword;
  Byte FRemoteCompression = 0;
  WideString FRemoteHost;
  WideString FRemoteAddress = u"127.0.0.1";
  Integer FRemotePort = 12005;
  WideString FRemoteService;
  bool FRemoteTrace = false;
  WideString FRemoteUser;
  WideString FRemotePassword;
  Word FRemoteTimeout = 300;
  bool FRemotePing = true;
  Word FRemotePingInterval = 60;

  std::unique_ptr<TDIRIDIParams> FRemoteParams;
  // Guards FDatabases.
  std::recursive_mutex FDatabaseLock;
  std::vector<TDIRIDIDatabase*> FDatabases;
};

// The global default session "Default" (nullptr before the components are
// initialised and after they are finalised).
TDIRIDISession* Session();
// Makes Value the global default session (the components' initialisation
// does; a default session that goes away clears it).
void SetDefaultSession(TDIRIDISession* Value);

}  // namespace diridi
