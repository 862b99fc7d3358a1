// Server sessions: the server's memory of one client session.
//
// A session is a handle object in the server manager's session table; its
// handle is what the client keeps and presents again when it reconnects
// after a lost connection. It outlives its connection: a logged-in session
// whose connection breaks stays as a dead session, with its open
// databases, cursors, locks and transactions, until the client resumes it,
// an administrator removes it, or the dead-session sweep does.
//
// TDIRIDIBaseSession holds who the client is and which connection serves
// it; TDIRIDIAdminSession (administration port) adds nothing;
// TDIRIDIServerSession (main port) owns an engine session with its
// databases, and the session's statements and cursors by handle, checks
// the user's rights, and reports to the application's session events.
// Only main-port sessions take part in scans (counts, the sweep).
//
// What a dead session held may be taken from it (the server manager's
// dead-lock check): the transaction of a database is rolled back, or, with
// no transaction, its locks are given up. The database is then marked, and
// the session's next request on it (its cursors and statements included)
// is refused with 11279 saying what was given up: a rolled-back
// transaction until the client rolls back or closes the database (a commit
// is refused too, so that lost changes are never reported as written);
// released locks once. Requests that only give things up (closing and
// freeing cursors, statements, blobs and the database, cancelling an edit)
// always pass.
//
// Disconnect, by user name and connection:
//   no user, connected      DisplayLogout; close the connection; detach
//   no user, not connected  DisplayLogout only
//   user, connected         DisplayDisconnect; close; detach
//   user, not connected     nothing
// where detaching stamps LastConnected, clears the connection's session
// handle, the user address and the encrypted flag, and forgets the
// connection.
//
// Threads: a session is used by the request that holds its lock in the
// table (server_manager.h). The fields that scans and other connections
// read (user, addresses, connection, stamps) are also guarded by
// FStateLock, so that a scan, a cancellation or a connection taking its
// leave never meets them half changed; a connection never goes while a
// session still names it (the connection detaches itself when it ends).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/handle_objects.h"
#include "engine/storage/engine/user_rights.h"

namespace diridi {

class TDIRIDIServerManager;
class TDIRIDIBaseServerThread;
class TDIRIDISessionManager;
class TDIRIDIDatabaseManager;
class TDIRIDICursor;
struct TDIRIDILogClient;

class TDIRIDIBaseSession : public TDIRIDIHandleObject {
 public:
  // Joins the owner's session table (locked when AcquireLock) with a new
  // unique ID; raises when the table is full.
  TDIRIDIBaseSession(TDIRIDIServerManager* Owner, bool AcquireLock);
  // Leaves the table, releasing its lock when ReleaseLockOnFree.
  ~TDIRIDIBaseSession() override;

  // The session's lock in the table; Lock raises 10243.
  void Lock(Cardinal WaitTimeout);
  bool TryLock(Cardinal WaitTimeout);
  void Unlock();

  // Attaches the connection (its session handle becomes this one), takes
  // its address, process, thread and encryption, stamps LastConnected.
  virtual void Connect(TDIRIDIBaseServerThread* ConnectThread);
  // See the table in the header comment.
  virtual void Disconnect();
  // Cancels a running request by closing the session's connection.
  void CancelProgress();
  // Forgets ConnectThread when it is still the session's connection (a
  // connection ending without having disconnected its session); True when
  // it was.
  bool DetachThread(TDIRIDIBaseServerThread* ConnectThread);

  virtual void DisplayConnect() {}
  virtual void DisplayReconnect() {}
  virtual void DisplayLogin() {}
  virtual void DisplayLogout() {}
  virtual void DisplayDisconnect() {}
  virtual bool IncludeInScans() const { return false; }

  TDIRIDIServerManager& ServerManager() const { return *FServerManager; }
  bool Connected() const;
  TDIRIDIBaseServerThread* Thread() const;
  TDateTime Created() const { return FCreated; }
  TDateTime LastConnected() const;
  // The monotonic time (ms) of the last connect or disconnect.
  LargeInt LastConnectedTick() const;
  bool IsEncrypted() const;
  AnsiString UserName() const;
  void SetUserName(const AnsiString& Value);
  AnsiString UserAddress() const;
  AnsiString LastAddress() const;
  const AnsiString& UserUniqueID() const { return FUserUniqueID; }
  AnsiString UserProcess() const;
  Integer UserThread() const;
  // True when the identity names this session: a unique ID equal to its
  // own, else (no unique ID) a process text and thread equal to its own;
  // texts compared without regard to case. No identity matches nothing. A
  // session whose unique ID went to its client is named by that ID only:
  // process text and thread (a computer name, a process and a thread ID,
  // which anyone may learn) never name it, whatever version the peer
  // claims.
  bool MatchesIdentity(const AnsiString& UniqueID, const AnsiString& Process,
                       Integer ThreadID) const;
  // Whether the unique ID went to the client (a client of 4.38 or later).
  bool UniqueIDGiven() const { return FUniqueIDGiven.load(); }
  void SetUniqueIDGiven() { FUniqueIDGiven.store(true); }
  // The log fields of the session's connection with User, and True, while
  // it has one; else the session's own (handle, user, last address).
  bool ConnectionLog(const AnsiString& User, TDIRIDILogClient& Client) const;
  bool ReleaseLockOnFree() const { return FReleaseLockOnFree; }
  void SetReleaseLockOnFree(bool Value) { FReleaseLockOnFree = Value; }
  // Whether the session's present connection was counted against its
  // user's MaxConnections (a login or resumption admitted it); only a
  // counted connection is given back, so the user's count never drifts.
  bool ConnectionCounted() const;
  void SetConnectionCounted(bool Value);
  // Clears the flag and says whether it was set.
  bool TakeConnectionCounted();
  // A LOGOUT met the session busy: whoever holds its lock ends it when
  // releasing it (TDIRIDIServerManager::UnlockSession).
  bool LogoutPending() const { return FLogoutPending.load(); }
  void SetLogoutPending() { FLogoutPending.store(true); }

 protected:
  // Detaches the connection under FStateLock (see the header comment).
  void DetachConnection();

  TDIRIDIServerManager* const FServerManager;
  const TDateTime FCreated;
  const AnsiString FUserUniqueID;
  bool FReleaseLockOnFree = false;
  std::atomic<bool> FLogoutPending{false};
  std::atomic<bool> FUniqueIDGiven{false};

  mutable std::mutex FStateLock;
  TDateTime FLastConnected = 0;        // guarded by FStateLock
  LargeInt FLastConnectedTick = 0;     // guarded by FStateLock
  TDIRIDIBaseServerThread* FThread = nullptr;  // guarded by FStateLock
  AnsiString FUserName;                // guarded by FStateLock
  AnsiString FUserAddress;             // guarded by FStateLock
  AnsiString FLastAddress;             // guarded by FStateLock
  AnsiString FUserProcess;             // guarded by FStateLock
  Integer FUserThread = 0;             // guarded by FStateLock
  bool FIsEncrypted = false;           // guarded by FStateLock
  bool FConnectionCounted = false;     // guarded by FStateLock
};

class TDIRIDIAdminSession : public TDIRIDIBaseSession {
 public:
  using TDIRIDIBaseSession::TDIRIDIBaseSession;
};

class TDIRIDIServerSession : public TDIRIDIBaseSession {
 public:
  // The base session, then its engine session (private directory: the
  // configuration's temporary directory, made full) and its two tables.
  TDIRIDIServerSession(TDIRIDIServerManager* Owner, bool AcquireLock);
  // Frees its cursors (result-set cursors belong to their statements), its
  // statements, then closes its engine session.
  ~TDIRIDIServerSession() override;

  void Connect(TDIRIDIBaseServerThread* ConnectThread) override;
  void Disconnect() override;
  void DisplayConnect() override;
  void DisplayReconnect() override;
  void DisplayLogin() override;
  void DisplayLogout() override;
  void DisplayDisconnect() override;
  bool IncludeInScans() const override { return true; }

  TDIRIDISessionManager& SessionManager() const { return *FSessionManager; }
  void* UserData() const { return FUserData; }

  // The engine session's database with that handle, or nullptr.
  TDIRIDIDatabaseManager* FindDatabase(Integer Handle) const;
  // The session's statements and cursors: Add gives the lowest free handle.
  void AddStatementManager(TDIRIDIHandleObject* Statement);
  void RemoveStatementManager(TDIRIDIHandleObject* Statement);
  TDIRIDIHandleObject* FindStatementManager(Integer Handle) const;
  void AddCursor(TDIRIDICursor* Cursor);
  void RemoveCursor(TDIRIDICursor* Cursor);
  TDIRIDICursor* FindCursor(Integer Handle) const;
  // Takes every cursor and statement for which Which is True out of the
  // session's tables (their owner frees them), statements first.
  void ForgetObjects(const std::function<bool(TDIRIDIHandleObject*)>& Which);

  // Raise 11288 with the user and the database's name unless the
  // database's rights hold the right.
  void CheckRight(TDIRIDIDatabaseManager* DatabaseManager, TDatabaseRight Right) const;
  void CheckRead(TDIRIDIDatabaseManager* D) const { CheckRight(D, drRead); }
  void CheckInsert(TDIRIDIDatabaseManager* D) const { CheckRight(D, drInsert); }
  void CheckUpdate(TDIRIDIDatabaseManager* D) const { CheckRight(D, drUpdate); }
  void CheckDelete(TDIRIDIDatabaseManager* D) const { CheckRight(D, drDelete); }
  void CheckCreate(TDIRIDIDatabaseManager* D) const { CheckRight(D, drCreate); }
  void CheckAlter(TDIRIDIDatabaseManager* D) const { CheckRight(D, drAlter); }
  void CheckDrop(TDIRIDIDatabaseManager* D) const { CheckRight(D, drDrop); }
  void CheckRename(TDIRIDIDatabaseManager* D) const { CheckRight(D, drRename); }
  void CheckMaintain(TDIRIDIDatabaseManager* D) const { CheckRight(D, drMaintain); }
  void CheckBackup(TDIRIDIDatabaseManager* D) const { CheckRight(D, drBackup); }
  void CheckRestore(TDIRIDIDatabaseManager* D) const { CheckRight(D, drRestore); }

  // The engine session's hooks (installed by ConnectServerSession): the
  // path of a database name ("Memory": the client's process text; else the
  // configuration's, 11294 when the user may not have it), the user's
  // rights on it ("Memory": all), and the check of one right.
  static void GetPathCallback(void* ClientData, const AnsiString& DatabaseName, AnsiString& Path);
  static void GetRightsCallback(void* ClientData, const AnsiString& DatabaseName, Integer& Rights);
  static void CheckRightsCallback(void* ClientData, TDIRIDIDatabaseManager* Database,
                                  Byte RightToCheck);
  // A server procedure's progress on the engine session: DoProcedureProgress.
  static void ProcedureProgressCallback(void* ClientData, const AnsiString& Status,
                                        Word PercentDone, bool& Abort);
  // Installs the four above with this session as client data, and the
  // table-password hook with Thread as client data.
  void InstallHooks(TDIRIDIBaseServerThread* Thread);

  // Progress of a running server procedure, asked of the client (callback
  // type 7); Abort is True when no connection can answer.
  void DoProcedureProgress(const AnsiString& Status, Word PercentDone, bool& Abort);

  // ---- What was taken from the session while it was dead ----
  // (see the header comment; used under the session's lock)

  // Database's transaction was rolled back (Transaction), or its locks
  // were given up.
  void MarkReleasedHold(const TDIRIDIDatabaseManager* Database, bool Transaction);
  // Before the request RequestCode works on Database: 11279 when the
  // request meets the mark (a rollback clears it and passes).
  void CheckReleasedHold(const TDIRIDIDatabaseManager* Database, Word RequestCode);
  // Database goes away: its mark with it.
  void ForgetReleasedHold(const TDIRIDIDatabaseManager* Database);
  bool HasReleasedHold(const TDIRIDIDatabaseManager* Database) const {
    return FReleasedHolds.count(Database) != 0;
  }

 private:
  TDIRIDISessionManager* FSessionManager = nullptr;
  std::unique_ptr<TDIRIDIHandleObjects> FStatementManagers;
  std::unique_ptr<TDIRIDIHandleObjects> FCursors;
  void* FUserData = nullptr;
  // Marked databases: True for a rolled-back transaction.
  std::map<const TDIRIDIDatabaseManager*, bool> FReleasedHolds;
};

}  // namespace diridi
