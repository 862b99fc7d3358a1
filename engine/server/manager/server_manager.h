// TDIRIDIServerManager: the database server of an engine that runs as a
// server.
//
// Exactly one per server engine: the engine manager makes it at Initialize
// through the factory that InstallDatabaseServer (server_install.h) sets,
// and frees it at Reset. It owns:
//   - two listening sockets, the main port (connection threads of class
//     TDIRIDIServerThread) and the administration port (TDIRIDIAdminThread);
//   - the server's cipher context, keyed by the MD5 digest of the server's
//     encryption password, which every connection copies;
//   - the configuration (server_configuration.h) and its file, held for the
//     server alone from construction on (a second server of the same file
//     fails to construct with 11013 naming the file);
//   - the session table: every session of both ports, a handle object each
//     (server_session.h), under a readers/writer lock;
//   - the log entry point, through which every part of the server reports
//     what happens (to the engine manager's log hooks);
//   - three timers: the dead-session sweep, the dead-lock check and the
//     scheduled-event check;
//   - the list of the lock waits its requests run (lock_waits.h).
//
// Dead sessions. A logged-in session whose connection is lost stays, with
// everything it holds, so that its client can resume it; the sweep removes
// it after DeadSessionExpires seconds, or when more than MaxDeadSessions
// are dead. What it holds must not stop everyone else that long: once a
// session has been dead for DeadLockGrace seconds, the dead-lock check
// (every second) rolls back its transaction and gives up its locks on each
// database for whose locks another session's request waits, and marks the
// database so that the client learns of it when it comes back
// (server_session.h). A dead session counts against neither the server's
// nor its user's connection limit.
//
// Time: log records and session stamps take the clock's local time; up
// time and the age of dead sessions are measured on its monotonic clock,
// so a change of the wall clock neither expires dead sessions nor makes up
// time negative.
//
// Lifecycle: constructed (timers running, ports closed) -> StartMainServer
// (listening, up time counting) <-> StopMainServer; the administration port
// opens and closes on its own. The destructor stops both ports, frees every
// session and writes the configuration.
//
// Threads: accept and connection threads of both ports, the two timer
// threads and the application's administration calls all enter. The
// session table has FSessionsLock (never held while a session's own lock is
// awaited: finders try a session's lock for 1 ms, let the table go and
// yield, then try again); each session has its own lock in the table; the
// log has FLogSection; the configuration guards itself. Ports are started
// and stopped by one caller at a time (FPortLock).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/handle_objects.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/os/rw_locks.h"
#include "engine/foundation/os/sync_objects.h"
#include "engine/foundation/os/thread_timer.h"
#include "engine/server/config/server_configuration.h"
#include "engine/server/manager/pending_connections.h"
#include "engine/server/manager/server_clock.h"
#include "engine/server/sessions/lock_waits.h"
#include "engine/storage/engine/engine_hooks.h"
#include "engine/storage/engine/server_admin.h"
#include "engine/storage/engine/server_log_record.h"
#include "engine/storage/remote/server_socket.h"

namespace diridi {

class TDIRIDIBaseSession;
class TDIRIDIServerSession;
class TDIRIDIAdminSession;
class TDIRIDIBaseServerThread;
class TDIRIDIServerManager;
class TDIRIDIScheduledEvents;

// The client fields of a log record (empty for events of the server itself).
struct TDIRIDILogClient {
  Currency Version{};
  AnsiString UniqueID;
  AnsiString Address;
  bool Encrypted = false;
  AnsiString User;
  Word Request = 0;
  Integer Thread = 0;
  Integer Session = 0;
};

// Makes the connection thread (not started) of one port for an accepted
// connection of Wrapper.
using TDIRIDIServerThreadFactory = std::function<TDIRIDIServerClientThread*(
    TDIRIDIServerManager& Owner, TDIRIDIServerSocketWrapper* Wrapper)>;

// Milliseconds a port's dispatch, a reconnection and a disconnection wait
// for a busy session; the sweep's wait.
inline constexpr Cardinal kSessionLockWait = 30;
inline constexpr Cardinal kSweepLockWait = 1;
// Seconds a dead session keeps what another session waits for, unless the
// server is told otherwise.
inline constexpr Cardinal kDefaultDeadLockGrace = 30;
// Milliseconds between two dead-lock checks.
inline constexpr Cardinal kDeadLockCheckInterval = 1000;
// The handles of the session table.
inline constexpr Integer kMaxServerSessions = 4096;

class TDIRIDIServerManager : public TDIRIDIServerManagerBase {
 public:
  // Builds the server from the engine's server settings: sockets (closed),
  // cipher, timers (running), session table, configuration read from its
  // file (missing or unreadable: defaults). Clock must outlive the server.
  explicit TDIRIDIServerManager(const TDIRIDIServerSettings& Settings,
                                TDIRIDIServerClock& Clock = SystemServerClock());
  ~TDIRIDIServerManager() override;

  TDIRIDIServerManager(const TDIRIDIServerManager&) = delete;
  TDIRIDIServerManager& operator=(const TDIRIDIServerManager&) = delete;

  // ---- Settings (constant after construction) ----

  AnsiString Name() override { return FName; }
  const AnsiString& Description() const { return FDescription; }
  const AnsiString& MainAddress() const { return FMainAddress; }
  Integer MainPort() const { return FMainPort; }
  Integer MainThreadCacheSize() const { return FMainThreadCacheSize; }
  const AnsiString& AdminAddress() const { return FAdminAddress; }
  Integer AdminPort() const { return FAdminPort; }
  Integer AdminThreadCacheSize() const { return FAdminThreadCacheSize; }
  bool EncryptedOnly() const { return FEncryptedOnly; }
  const AnsiString& EncryptionPassword() const { return FEncryptionPassword; }
  const TMD5Digest& EncryptionDigest() const { return FEncryptionDigest; }
  // The server's cipher; connections copy it (CopyEncryptionData).
  const TDIRIDICryptoContext& EncryptionData() const { return FEncryptionData; }
  void CopyEncryptionData(TDIRIDICryptoContext& Into) const;
  const AnsiString& ConfigFileName() const { return FConfigFileName; }
  const AnsiString& ConfigPassword() const { return FConfigPassword; }
  TDIRIDIServerClock& Clock() const { return FClock; }

  TDIRIDIServerSocket& MainServer() { return *FMainServer; }
  TDIRIDIServerSocket& AdminServer() { return *FAdminServer; }
  TDIRIDIServerConfiguration& Configuration() override { return *FConfiguration; }
  TDIRIDIThreadTimer& DeadSessionTimer() override { return *FDeadSessionTimer; }
  TDIRIDIThreadTimer& ScheduledEventTimer() { return *FScheduledEventTimer; }
  TDIRIDIThreadTimer& DeadLockTimer() { return *FDeadLockTimer; }

  // ---- Dead sessions (see the header comment) ----

  // Seconds a dead session keeps a transaction or locks that another
  // session waits for (0: it gives them up at the next check); 30 unless
  // set. Not kept in the configuration file.
  Cardinal DeadLockGrace() const { return FDeadLockGrace.load(); }
  void SetDeadLockGrace(Cardinal Seconds) { FDeadLockGrace.store(Seconds); }
  // The sweep's settings, kept in the configuration (and written to its
  // file): seconds after which a dead session is removed (0: never by age),
  // how many dead sessions are kept, and seconds between two sweeps (at
  // least 1; the sweep's timer takes it at once).
  Word DeadSessionExpires() { return FConfiguration->DeadSessionExpires(); }
  void SetDeadSessionExpires(Word Seconds);
  Word MaxDeadSessions() { return FConfiguration->MaxDeadSessions(); }
  void SetMaxDeadSessions(Word Count);
  Word DeadSessionInterval() { return FConfiguration->DeadSessionInterval(); }
  void SetDeadSessionInterval(Word Seconds);

  // The connection threads of the two ports; by default TDIRIDIServerThread
  // and TDIRIDIAdminThread. Set while the port is closed.
  void SetMainThreadFactory(TDIRIDIServerThreadFactory Value) { FMainThreadFactory = std::move(Value); }
  void SetAdminThreadFactory(TDIRIDIServerThreadFactory Value) { FAdminThreadFactory = std::move(Value); }

  // ---- Ports ----

  // Each logs first; a failure is logged and raised again.
  void StartMainServer() override;
  void StopMainServer() override;
  void StartAdminServer() override;
  void StopAdminServer() override;

  // "<What> on address A and port P", or "<What> on all addresses and
  // port P" for an empty address: the start and stop log lines.
  static AnsiString PortText(const char* What, const AnsiString& Address, Integer Port);

  TDateTime GetUTCDateTime() override;
  // Whole seconds since StartMainServer; -1 while the main port is stopped.
  LargeInt GetUpTime() override;
  double GetMemoryUsage() override { return 0; }

  // ---- Connections ----

  // Decides, on the port's accept thread, whether to serve a connection
  // just accepted: it is admitted among the port's connections that have
  // not logged in (pending_connections.h) under the configuration's bounds,
  // and holds its admission until it logs in or ends. Refusals and the
  // connections closed to make room are logged.
  bool AdmitConnection(TDIRIDIServerClientSocketWrapper& Connection, bool AdminPort);
  // The port's connections that have not logged in.
  TDIRIDIPendingConnections& PendingConnections(bool AdminPort) {
    return AdminPort ? FAdminPending : FMainPending;
  }

  // Called by every connection thread around the life of one connection,
  // so that the server's end can wait for the last one to let go of its
  // session before the sessions are freed.
  void ConnectionStarted() { FActiveConnections.fetch_add(1); }
  void ConnectionEnded() { FActiveConnections.fetch_sub(1); }
  Integer ActiveConnections() const { return FActiveConnections.load(); }

  // ---- Log ----

  // One record to the engine manager's log hook: the time now, version 4.45,
  // the texts cut to their fields. Client.UniqueID is not stored.
  void LogEvent(TLogCategory Category, TLogEventType EventType, const AnsiString& LogText,
                const TDIRIDILogClient& Client = {});
  Integer GetLogCount();
  TDIRIDILogRecord GetLogRecord(Integer Number);

  // ---- Sessions of the main port ----

  // True while fewer main-port sessions than MaxConnections are logged in
  // and connected (Except not counted). A connection that has not logged
  // in holds no place: peers that connect and never log in do not lock
  // real clients out.
  bool CheckMaxConnections(const TDIRIDIBaseSession* Except = nullptr);
  // Runs Admit under the lock that orders logins, so that a check of
  // MaxConnections and the login it admits are one step for the limit.
  void RunLoginAdmission(const std::function<void()>& Admit);
  // Administration sessions are never counted nor listed.
  Integer GetServerSessionCount() override;
  Integer GetConnectedServerSessionCount() override;
  bool GetServerSessionInfo(Integer SessionNum, TDIRIDIServerSessionInfo& Info) override;

  // The dead-session sweep (the dead-session timer's handler).
  void RemoveDeadSessions();
  // The dead-lock check (its timer's handler): see the header comment.
  void ReleaseDeadLocks();
  // The lock waits the server's requests run now.
  TDIRIDIServerLockWaits& LockWaits() { return FLockWaits; }
  // The scheduled-event check (the scheduled-event timer's handler): the
  // check of ScheduledEvents, or, when set, OnCheckScheduledEvents in its
  // place.
  void CheckScheduledEvents();
  void SetOnCheckScheduledEvents(std::function<void(TDIRIDIServerManager&)> Value);
  TDIRIDIScheduledEvents& ScheduledEvents() { return *FScheduledEvents; }

  // Deletes the in-memory files matching DirMask (with their paths in
  // List); one that cannot go (still open) is skipped.
  void DeleteMemoryFiles(const AnsiString& DirMask, std::vector<AnsiString>& List);
  void DeleteAllMemoryFiles();

  // ---- The application's session events (main-port sessions only) ----

  void* DisplayConnect(bool IsEncrypted, const AnsiString& ConnectAddress);
  void DisplayReconnect(bool IsEncrypted, const AnsiString& ConnectAddress, void* UserData);
  void DisplayLogin(const AnsiString& UserName, void* UserData);
  void DisplayLogout(void*& UserData);
  void DisplayDisconnect(void* UserData, const AnsiString& LastConnectAddress);

  // ---- The session table (server_sessions.cpp) ----

  // Under the table's write lock; AddSession gives the lowest free handle
  // and locks the session when asked (raising when the table is full).
  void AddSession(TDIRIDIBaseSession* Session, bool AcquireLock);
  void RemoveSession(TDIRIDIBaseSession* Session, bool ReleaseLock);
  // The session's lock; Lock raises 10243 when the wait runs out.
  void LockSession(TDIRIDIBaseSession* Session, Cardinal WaitTimeout);
  bool TryLockSession(TDIRIDIBaseSession* Session, Cardinal WaitTimeout);
  void UnlockSession(TDIRIDIBaseSession* Session);
  // Frees every session (the server's end).
  void FreeSessions();

  // The session of Handle. With AcquireLock it comes back locked, and a
  // given identity (ClientUniqueID, else ClientProcess with ClientThread)
  // must match it (TDIRIDIBaseSession::MatchesIdentity: a session whose
  // unique ID went to its client matches that ID only); a mismatch is no
  // session. A busy session is tried again until LockTimeout ms have
  // passed (then 10243); with CancelBusy its running request is cancelled
  // first, when no identity was given or the identity matches.
  bool FindSession(Integer Handle, TDIRIDIBaseSession*& Session, Integer ClientThread,
                   const AnsiString& ClientProcess, const AnsiString& ClientUniqueID,
                   bool CancelBusy, Cardinal LockTimeout, bool AcquireLock);
  // The next session after Handle (start with 0) that takes part in scans;
  // locked when AcquireLock and its handle is not ExceptHandle.
  bool NextSession(Integer& Handle, TDIRIDIBaseSession*& Session, Cardinal LockTimeout,
                   bool AcquireLock, Integer ExceptHandle);

  // A new session of the port, locked, without user, connected to the
  // thread; the caller unlocks it after its reply.
  TDIRIDIServerSession* ConnectServerSession(TDIRIDIBaseServerThread* SessionThread);
  TDIRIDIAdminSession* ConnectAdminSession(TDIRIDIBaseServerThread* SessionThread);
  // The session of Handle of that port (locked when asked), else nullptr.
  TDIRIDIServerSession* AcquireServerSession(Integer Handle, bool AcquireLock);
  TDIRIDIAdminSession* AcquireAdminSession(Integer Handle, bool AcquireLock);
  // Attaches the session of Handle to a new connection, which must give
  // the session's identity (unique ID, else process text and thread); the
  // connection it had is detached. The session comes back unlocked.
  bool ReconnectServerSession(TDIRIDIBaseServerThread* SessionThread, Integer Handle,
                              TDIRIDIServerSession*& Session);
  bool ReconnectAdminSession(TDIRIDIBaseServerThread* SessionThread, Integer Handle,
                             TDIRIDIAdminSession*& Session);
  void LoginServerSession(TDIRIDIServerSession* Session, const AnsiString& User);
  void LoginAdminSession(TDIRIDIAdminSession* Session, const AnsiString& User);
  // A connection ended (or an administrator cut it): a logged-in session
  // stays as a dead session, one without user is freed. With FromThread,
  // only while the session is still attached to that connection.
  bool DisconnectServerSession(Integer Handle) override;
  bool DisconnectServerSession(Integer Handle, TDIRIDIBaseServerThread* FromThread);
  bool DisconnectAdminSession(Integer Handle, TDIRIDIBaseServerThread* FromThread = nullptr);
  // Forgets Thread as the connection of the session of Handle, when it is
  // (a connection ending whose session could not be disconnected).
  void DetachConnection(Integer Handle, TDIRIDIBaseServerThread* Thread);
  // Logout, or an administrator's removal: the session ends.
  bool RemoveServerSession(Integer Handle) override;
  bool RemoveAdminSession(Integer Handle);
  // LOGOUT: as Remove, but a session busy beyond the wait is marked and
  // ends as soon as its holder releases it (False when that is still to
  // come, or there is no such session).
  bool LogoutServerSession(Integer Handle);
  bool LogoutAdminSession(Integer Handle);

 private:
  // The main-port sessions for which Which (a session) is True.
  template <typename TWhich>
  Integer CountServerSessions(TWhich Which);
  template <typename TSession>
  TSession* AcquireSession(Integer Handle, bool AcquireLock);
  template <typename TSession>
  bool ReconnectSession(TDIRIDIBaseServerThread* SessionThread, Integer Handle, TSession*& Session);
  template <typename TSession>
  bool DisconnectSession(Integer Handle, TDIRIDIBaseServerThread* FromThread,
                         const char* ClosedText);
  template <typename TSession>
  bool RemoveSessionOf(Integer Handle);
  template <typename TSession>
  bool LogoutSessionOf(Integer Handle);
  // Logs out and frees a session that the caller holds locked.
  void RemoveLockedSession(TDIRIDIBaseSession* Session);
  // Frees a session that the caller holds locked, logging a failure.
  void FreeLockedSession(TDIRIDIBaseSession* Session, TLogEventType EventType);
  // The dead-lock check's work on one dead session it holds locked: every
  // database of the session that holds locks for which one of Waits waits
  // gives them up and is marked.
  void ReleaseHolds(TDIRIDIServerSession& Session, const std::vector<TDIRIDIServerLockWaits::TWait>& Waits);
  // Stops the port's listener and every connection thread it started.
  static void ClosePort(TDIRIDIServerSocket& Port);
  void StartPort(TDIRIDIServerSocket& Port, bool AdminPort, const AnsiString& Address, Integer Port_,
                 Integer ThreadCacheSize, const TDIRIDIServerThreadFactory& Factory);
  void RunLogged(const AnsiString& StartText, TLogEventType EventType, const char* FailureText,
                 const std::function<void()>& Operation);

  // Constant after construction.
  AnsiString FName;
  AnsiString FDescription;
  AnsiString FConfigFileName;
  AnsiString FConfigPassword;
  AnsiString FMainAddress;
  Integer FMainPort = 0;
  Integer FMainThreadCacheSize = 0;
  AnsiString FAdminAddress;
  Integer FAdminPort = 0;
  Integer FAdminThreadCacheSize = 0;
  bool FEncryptedOnly = false;
  AnsiString FEncryptionPassword;
  TMD5Digest FEncryptionDigest{};
  TDIRIDICryptoContext FEncryptionData;
  TDIRIDIServerClock& FClock;

  // Declared before the sockets: the connections they close on their way
  // out still give their admissions back.
  TDIRIDIPendingConnections FMainPending;
  TDIRIDIPendingConnections FAdminPending;
  std::unique_ptr<TDIRIDIServerSocket> FMainServer;
  std::unique_ptr<TDIRIDIServerSocket> FAdminServer;
  TDIRIDIServerThreadFactory FMainThreadFactory;
  TDIRIDIServerThreadFactory FAdminThreadFactory;
  std::unique_ptr<TDIRIDIServerConfiguration> FConfiguration;

  // Guarded by FPortLock.
  std::mutex FPortLock;
  bool FStopped = true;
  TDateTime FStartTime = 0;
  std::atomic<LargeInt> FStartTick{0};
  std::atomic<bool> FRunning{false};
  std::atomic<Integer> FActiveConnections{0};
  std::atomic<Cardinal> FDeadLockGrace{kDefaultDeadLockGrace};
  TDIRIDIServerLockWaits FLockWaits;

  // Guards FSessions (write: add, remove, the sweep's memory cleanup; read:
  // finding, walking, counting). Every request of every connection takes the
  // read side, so readers must not queue behind one another: a lock whose
  // readers pass one at a time through a guard turned 100 busy clients into
  // a convoy on it.
  std::shared_mutex FSessionsLock;
  std::unique_ptr<TDIRIDIHandleObjects> FSessions;
  // Orders the logins of the main port (RunLoginAdmission); taken before
  // FSessionsLock, never while a session's lock is awaited.
  std::mutex FLoginLock;
  TDIRIDICriticalSection FLogSection;

  std::function<void(TDIRIDIServerManager&)> FOnCheckScheduledEvents;  // set before timers fire
  std::mutex FScheduledEventsLock;
  // The runs of scheduled events; ended after the timers, before the ports.
  std::unique_ptr<TDIRIDIScheduledEvents> FScheduledEvents;

  // Made last and freed first, so that no handler runs on a half-built or
  // half-freed server.
  std::unique_ptr<TDIRIDIThreadTimer> FDeadSessionTimer;
  std::unique_ptr<TDIRIDIThreadTimer> FDeadLockTimer;
  std::unique_ptr<TDIRIDIThreadTimer> FScheduledEventTimer;
};

}  // namespace diridi
