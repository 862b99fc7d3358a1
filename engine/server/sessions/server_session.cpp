/*
 * Keeps a client's session apart from the connection that serves it, so that the session can lose
 * one connection and go on with another. Connect ties a server thread and the session to each
 * other; DetachConnection and DetachThread free the session again but keep its user, its last
 * address and the time the connection ended. FStateLock guards this connection state, while Lock
 * and Unlock go through the server manager. The derived session adds an engine session with tables
 * of statements and cursors, and InstallHooks leads the engine's questions about paths, rights,
 * passwords and progress back to the session or its thread.
 */
#include "engine/server/sessions/server_session.h"

#include <algorithm>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/server/config/config_paths.h"
#include "engine/server/connection/server_thread.h"
#include "engine/server/manager/server_manager.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

namespace {

constexpr Integer kMaxStatements = 2048;
constexpr Integer kMaxCursors = 4096;

bool SameText(const AnsiString& A, const AnsiString& B) { return CompareTextA(A, B) == 0; }

// ClientData must be the thread pointer that InstallHooks registers, not the session that the
// other callbacks get.
bool PasswordCallback(void* ClientData) {
  return static_cast<TDIRIDIBaseServerThread*>(ClientData)->SendTablePasswordCallback();
}

}  // namespace

// ---- TDIRIDIBaseSession ----

TDIRIDIBaseSession::TDIRIDIBaseSession(TDIRIDIServerManager* Owner, bool AcquireLock)
    : FServerManager(Owner), FCreated(Owner->Clock().Now()), FUserUniqueID(NewGUIDStr()) {
  FLastConnected = FCreated;
  // The monotonic tick is kept beside the wall-clock time because it does not jump when the
  // system's clock is set. The two are updated together wherever a connection begins or ends.
  FLastConnectedTick = Owner->Clock().MonotonicMs();
  // The manager gets the session while only its base part is built. A derived constructor that
  // throws after this point relies on the base destructor to take the session off again.
  FServerManager->AddSession(this, AcquireLock);
}

TDIRIDIBaseSession::~TDIRIDIBaseSession() {
  // A handle of 0 means that the manager does not list the session, so there is nothing to remove.
  // FReleaseLockOnFree tells RemoveSession whether the session's lock has to be given up as well.
  if (Handle() != 0) FServerManager->RemoveSession(this, FReleaseLockOnFree);
}

void TDIRIDIBaseSession::Lock(Cardinal WaitTimeout) { FServerManager->LockSession(this, WaitTimeout); }

bool TDIRIDIBaseSession::TryLock(Cardinal WaitTimeout) {
  return FServerManager->TryLockSession(this, WaitTimeout);
}

void TDIRIDIBaseSession::Unlock() { FServerManager->UnlockSession(this); }

// Binds the session to ConnectThread, which must not be null, and copies what the thread knows of
// its client. Connecting again with the same thread only refreshes these values and closes
// nothing.
void TDIRIDIBaseSession::Connect(TDIRIDIBaseServerThread* ConnectThread) {
  std::lock_guard Guard(FStateLock);
  TDIRIDIBaseServerThread* Previous = FThread;
  // The connection the session had no longer serves it: its end must not
  // disconnect the session from its new connection.
  if (Previous != nullptr && Previous != ConnectThread) {
    // The handle is cleared before the connection is closed, so the old thread no longer names
    // this session by the time it notices the close.
    Previous->ClearSessionHandle(Handle());
    Previous->CloseConnection();
  }
  FThread = ConnectThread;
  FUserAddress = ConnectThread->ClientAddress();
  // This copy outlives the connection: detaching clears FUserAddress, but the disconnect display
  // and ConnectionLog still need an address afterwards.
  FLastAddress = FUserAddress;
  FUserProcess = ConnectThread->ClientProcess();
  FUserThread = ConnectThread->ClientThread();
  FIsEncrypted = ConnectThread->ClientEncrypted();
  FLastConnected = FServerManager->Clock().Now();
  FLastConnectedTick = FServerManager->Clock().MonotonicMs();
  ConnectThread->SetSessionHandle(Handle());
}

bool TDIRIDIBaseSession::ConnectionCounted() const {
  std::lock_guard Guard(FStateLock);
  return FConnectionCounted;
}

void TDIRIDIBaseSession::SetConnectionCounted(bool Value) {
  std::lock_guard Guard(FStateLock);
  FConnectionCounted = Value;
}

// Reads and clears the mark under one lock, so of two callers only one gets true and a counted
// connection is taken off the count once. ConnectionCounted followed by SetConnectionCounted would
// leave a gap between the two steps.
bool TDIRIDIBaseSession::TakeConnectionCounted() {
  std::lock_guard Guard(FStateLock);
  const bool Was = FConnectionCounted;
  FConnectionCounted = false;
  return Was;
}

// Ends the connection from the session's side. With no thread bound it still clears the address
// and sets the time of the last connection to now.
void TDIRIDIBaseSession::DetachConnection() {
  TDIRIDIBaseServerThread* Thread = nullptr;
  {
    std::lock_guard Guard(FStateLock);
    Thread = FThread;
    FLastConnected = FServerManager->Clock().Now();
    FLastConnectedTick = FServerManager->Clock().MonotonicMs();
    FUserAddress.clear();
    FIsEncrypted = false;
    FThread = nullptr;
    if (Thread != nullptr) {
      Thread->CloseConnection();
      Thread->ClearSessionHandle(Handle());
    }
  }
}

// A session without a user is shown as logged out even when it has no connection, while one with a
// user is shown as disconnected only if it had one. For a session with a user and no connection
// nothing happens, so a repeated call is harmless.
void TDIRIDIBaseSession::Disconnect() {
  const bool HasUser = !UserName().empty();
  const bool IsConnected = Connected();
  if (!HasUser) {
    DisplayLogout();
    if (IsConnected) DetachConnection();
  } else if (IsConnected) {
    DisplayDisconnect();
    DetachConnection();
  }
}

// Closes the connection but leaves FThread set, so the session still counts as connected until one
// of the detaching methods runs.
void TDIRIDIBaseSession::CancelProgress() {
  std::lock_guard Guard(FStateLock);
  if (FThread != nullptr) FThread->CloseConnection();
}

bool TDIRIDIBaseSession::DetachThread(TDIRIDIBaseServerThread* ConnectThread) {
  std::lock_guard Guard(FStateLock);
  // Only the thread that serves the session now may detach it. If Connect has already put thread B
  // in place of A, a late call for A returns false and leaves B's connection as it is.
  if (FThread != ConnectThread || ConnectThread == nullptr) return false;
  FThread = nullptr;
  FUserAddress.clear();
  FIsEncrypted = false;
  FLastConnected = FServerManager->Clock().Now();
  FLastConnectedTick = FServerManager->Clock().MonotonicMs();
  return true;
}

bool TDIRIDIBaseSession::Connected() const {
  std::lock_guard Guard(FStateLock);
  return FThread != nullptr;
}

TDIRIDIBaseServerThread* TDIRIDIBaseSession::Thread() const {
  std::lock_guard Guard(FStateLock);
  return FThread;
}

TDateTime TDIRIDIBaseSession::LastConnected() const {
  std::lock_guard Guard(FStateLock);
  return FLastConnected;
}

LargeInt TDIRIDIBaseSession::LastConnectedTick() const {
  std::lock_guard Guard(FStateLock);
  return FLastConnectedTick;
}

bool TDIRIDIBaseSession::IsEncrypted() const {
  std::lock_guard Guard(FStateLock);
  return FIsEncrypted;
}

AnsiString TDIRIDIBaseSession::UserName() const {
  std::lock_guard Guard(FStateLock);
  return FUserName;
}

void TDIRIDIBaseSession::SetUserName(const AnsiString& Value) {
  std::lock_guard Guard(FStateLock);
  FUserName = Value;
}

AnsiString TDIRIDIBaseSession::UserAddress() const {
  std::lock_guard Guard(FStateLock);
  return FUserAddress;
}

AnsiString TDIRIDIBaseSession::LastAddress() const {
  std::lock_guard Guard(FStateLock);
  return FLastAddress;
}

AnsiString TDIRIDIBaseSession::UserProcess() const {
  std::lock_guard Guard(FStateLock);
  return FUserProcess;
}

Integer TDIRIDIBaseSession::UserThread() const {
  std::lock_guard Guard(FStateLock);
  return FUserThread;
}

// A unique ID, when given, decides alone, and a wrong one is not made good by a matching process.
// Without one, process and thread must both match, and only while FUniqueIDGiven is unset. For
// example, an empty ID with process "app" and thread 7 finds a session of "APP" and 7, but not one
// of "APP" and 8.
bool TDIRIDIBaseSession::MatchesIdentity(const AnsiString& UniqueID, const AnsiString& Process,
                                         Integer ThreadID) const {
  if (!UniqueID.empty()) return SameText(UniqueID, FUserUniqueID);
  if (Process.empty() || FUniqueIDGiven.load()) return false;
  std::lock_guard Guard(FStateLock);
  return SameText(Process, FUserProcess) && ThreadID == FUserThread;
}

// Returns true when a live connection supplied the log data. Otherwise Client is reset first, so
// no field of an earlier use remains, and is filled with the given user, the last known address
// and the session's handle.
bool TDIRIDIBaseSession::ConnectionLog(const AnsiString& User, TDIRIDILogClient& Client) const {
  std::lock_guard Guard(FStateLock);
  if (FThread != nullptr) {
    Client = FThread->LogClient(User);
    return true;
  }
  Client = TDIRIDILogClient{};
  Client.User = User;
  Client.Address = FLastAddress;
  Client.Session = Handle();
  return false;
}

// ---- TDIRIDIServerSession ----

TDIRIDIServerSession::TDIRIDIServerSession(TDIRIDIServerManager* Owner, bool AcquireLock)
    : TDIRIDIBaseSession(Owner, AcquireLock) {
  try {
    TDIRIDIEngineManager& Manager = GetEngineManager();
    FSessionManager = Manager.StartSession();
    FSessionManager->SetPrivateDirectory(
        ExpandEnginePath(Owner->Configuration().TemporaryDirectory()));
    FStatementManagers = std::make_unique<TDIRIDIHandleObjects>(kMaxStatements, false);
    FCursors = std::make_unique<TDIRIDIHandleObjects>(kMaxCursors, false);
  } catch (...) {
    // The destructor of this class does not run when its constructor throws, so the engine session
    // has to be closed here. The base destructor does run, and the flag set next makes it give
    // back the lock that AcquireLock asked for.
    if (FSessionManager != nullptr) GetEngineManager().CloseSession(FSessionManager);
    FReleaseLockOnFree = AcquireLock;
    throw;
  }
}

TDIRIDIServerSession::~TDIRIDIServerSession() {
  // A statement's result (a result set, or the table cursor of an in-place
  // result) belongs to its statement, which frees it.
  std::vector<const TDIRIDICursor*> Results;
  // Results are collected before anything is freed, because the cursor loop needs to know which
  // cursors the statements will delete later. Without the list, the table cursor of an in-place
  // result would be deleted twice.
  if (FStatementManagers) {
    Integer Handle = 0;
    TDIRIDIHandleObject* Object = nullptr;
    while (FStatementManagers->NextObject(Handle, Object)) {
      auto* Statement = dynamic_cast<TDIRIDIStatementManager*>(Object);
      if (Statement != nullptr && Statement->ResultCursor() != nullptr) Results.push_back(Statement->ResultCursor());
    }
  }
  if (FCursors) {
    Integer Handle = 0;
    TDIRIDIHandleObject* Object = nullptr;
    while (FCursors->NextObject(Handle, Object)) {
      auto* Cursor = static_cast<TDIRIDICursor*>(Object);
      // Cursors that are skipped below also leave the table and lose their handle, so none of them
      // refers to the session's table when its statement frees it.
      FCursors->ClearObject(Cursor);
      Cursor->SetHandle(0);
      if (!Cursor->ResultSet() && std::find(Results.begin(), Results.end(), Cursor) == Results.end()) {
        // An error in freeing one object must not leave the destructor, which would end the
        // process, nor keep the remaining objects from being freed.
        try {
          delete Cursor;
        } catch (...) {
        }
      }
    }
  }
  if (FStatementManagers) {
    Integer Handle = 0;
    TDIRIDIHandleObject* Object = nullptr;
    while (FStatementManagers->NextObject(Handle, Object)) {
      FStatementManagers->ClearObject(Object);
      Object->SetHandle(0);
      try {
        delete Object;
      } catch (...) {
      }
    }
  }
  FCursors.reset();
  FStatementManagers.reset();
  if (FSessionManager != nullptr) {
    try {
      // The engine session goes last, since the cursors and statements freed above were working on
      // its databases.
      GetEngineManager().CloseSession(FSessionManager);
    } catch (...) {
    }
  }
}

void TDIRIDIServerSession::Connect(TDIRIDIBaseServerThread* ConnectThread) {
  TDIRIDIBaseSession::Connect(ConnectThread);
  // The engine session's address follows the connection. Disconnect does the same after detaching,
  // when UserAddress is empty.
  FSessionManager->SetAddress(UserAddress());
}

void TDIRIDIServerSession::Disconnect() {
  TDIRIDIBaseSession::Disconnect();
  FSessionManager->SetAddress(UserAddress());
}

void TDIRIDIServerSession::DisplayConnect() {
  // The value returned here identifies the session's entry in the later display calls, so
  // DisplayConnect has to come before them.
  FUserData = FServerManager->DisplayConnect(IsEncrypted(), UserAddress());
}

void TDIRIDIServerSession::DisplayReconnect() {
  FServerManager->DisplayReconnect(IsEncrypted(), UserAddress(), FUserData);
}

void TDIRIDIServerSession::DisplayLogin() { FServerManager->DisplayLogin(UserName(), FUserData); }

void TDIRIDIServerSession::DisplayLogout() { FServerManager->DisplayLogout(FUserData); }

void TDIRIDIServerSession::DisplayDisconnect() {
  FServerManager->DisplayDisconnect(FUserData, LastAddress());
}

TDIRIDIDatabaseManager* TDIRIDIServerSession::FindDatabase(Integer Handle) const {
  return static_cast<TDIRIDIDatabaseManager*>(FSessionManager->DatabaseManagers().FindObject(Handle));
}

// What is still in the table when the session ends is deleted by the destructor, so a statement
// freed earlier must be removed first. The same holds for AddCursor.
void TDIRIDIServerSession::AddStatementManager(TDIRIDIHandleObject* Statement) {
  FStatementManagers->AddObject(Statement, false);
}

void TDIRIDIServerSession::RemoveStatementManager(TDIRIDIHandleObject* Statement) {
  FStatementManagers->RemoveObject(Statement, false);
}

TDIRIDIHandleObject* TDIRIDIServerSession::FindStatementManager(Integer Handle) const {
  return FStatementManagers->FindObject(Handle);
}

void TDIRIDIServerSession::AddCursor(TDIRIDICursor* Cursor) { FCursors->AddObject(Cursor, false); }

void TDIRIDIServerSession::RemoveCursor(TDIRIDICursor* Cursor) { FCursors->RemoveObject(Cursor, false); }

TDIRIDICursor* TDIRIDIServerSession::FindCursor(Integer Handle) const {
  return static_cast<TDIRIDICursor*>(FCursors->FindObject(Handle));
}

void TDIRIDIServerSession::ForgetObjects(const std::function<bool(TDIRIDIHandleObject*)>& Which) {
  for (TDIRIDIHandleObjects* Table : {FStatementManagers.get(), FCursors.get()}) {
    // Matches are gathered first and removed after the walk, so that NextObject never steps
    // through a table that is changing.
    std::vector<TDIRIDIHandleObject*> Found;
    Integer Handle = 0;
    TDIRIDIHandleObject* Object = nullptr;
    while (Table->NextObject(Handle, Object)) {
      if (Which(Object)) Found.push_back(Object);
    }
    for (TDIRIDIHandleObject* Each : Found) Table->RemoveObject(Each, false);
  }
}

void TDIRIDIServerSession::CheckRight(TDIRIDIDatabaseManager* DatabaseManager,
                                      TDatabaseRight Right) const {
  // Each right is one bit of the mask. A right with value 3 tests 1 << 3 = 8, which rights of 12
  // contain and rights of 4 do not. A null database has no rights and is refused with an empty
  // name.
  if (DatabaseManager != nullptr && (DatabaseManager->ServerRights() & (1 << Right)) != 0) return;
  GetEngineManager().RaiseError(DIRIDI_REMOTENOTAUTH, FServerManager->Name(), UserName(),
                                DatabaseManager != nullptr ? DatabaseManager->Name() : AnsiString());
}

// ---- What was taken from the session while it was dead ----

void TDIRIDIServerSession::MarkReleasedHold(const TDIRIDIDatabaseManager* Database, bool Transaction) {
  // A rolled-back transaction outweighs locks given up before.
  bool& Mark = FReleasedHolds[Database];
  // A new entry starts as false, which stands for released locks only; true stands for a
  // transaction that was rolled back.
  Mark = Mark || Transaction;
}

// Tells the client of a loss at its next request that depends on what was held. Lost locks are
// reported once, while a lost transaction is reported again on each such request until the client
// rolls back.
void TDIRIDIServerSession::CheckReleasedHold(const TDIRIDIDatabaseManager* Database, Word RequestCode) {
  const auto Found = FReleasedHolds.find(Database);
  if (Found == FReleasedHolds.end()) return;
  switch (RequestCode) {
    case REQUEST_ROLLBACKTRANS:
      // The rollback is what the client was asked for, so it clears the mark and goes on without
      // an error.
      FReleasedHolds.erase(Found);
      return;
    // Requests that only close, free or cancel something pass without an error, but the mark stays
    // for the next request that does more.
    case REQUEST_CLOSEDATADIR:
    case REQUEST_CLOSECURSOR:
    case REQUEST_FREECURSOR:
    case REQUEST_FREESTMT:
    case REQUEST_FREEBLOB:
    case REQUEST_FREEALLBLOBS:
    case REQUEST_CANCELRECORD:
      return;
    default:
      break;
  }
  const bool Transaction = Found->second;
  // The entry is erased before the error is raised, because control does not come back here
  // afterwards.
  if (!Transaction) FReleasedHolds.erase(Found);
  const AnsiString Text =
      Transaction ? "The session's transaction on the database '" + Database->Name() +
                        "' was rolled back while its connection was lost, because other sessions "
                        "waited for its locks; roll back to go on"
                  : "The session's locks on the database '" + Database->Name() +
                        "' were released while its connection was lost, because other sessions "
                        "waited for them";
  GetEngineManager().RaiseError(DIRIDI_REMOTEUNKNOWN, FServerManager->Name(), UserName(), Database->Name(), {},
                                {}, {}, Text);
}

// The marks are keyed by the manager's address. One left behind after its database is freed could
// be taken for that of another database created at the same address.
void TDIRIDIServerSession::ForgetReleasedHold(const TDIRIDIDatabaseManager* Database) {
  FReleasedHolds.erase(Database);
}

void TDIRIDIServerSession::GetPathCallback(void* ClientData, const AnsiString& DatabaseName,
                                           AnsiString& Path) {
  auto* Session = static_cast<TDIRIDIServerSession*>(ClientData);
  if (IsMemoryDatabaseName(DatabaseName)) {
    // An in-memory database has no configured directory, so the client's process text serves as
    // its path, and sessions with the same text get the same path.
    Path = Session->UserProcess();
    return;
  }
  TDIRIDIServerManager& Server = Session->ServerManager();
  // The name is looked up among the databases configured for the user and is never used as a path
  // itself. A name such as "../outside" is therefore refused as an unknown database.
  if (!Server.Configuration().CheckForDatabase(Session->UserName(), DatabaseName, Path)) {
    GetEngineManager().RaiseError(DIRIDI_REMOTENODB, Server.Name(), {}, DatabaseName);
  }
}

void TDIRIDIServerSession::GetRightsCallback(void* ClientData, const AnsiString& DatabaseName,
                                             Integer& Rights) {
  auto* Session = static_cast<TDIRIDIServerSession*>(ClientData);
  TDIRIDIServerConfiguration& Config = Session->ServerManager().Configuration();
  // An in-memory database has no entry in the configuration to take rights from, so its user gets
  // the administrator's rights.
  Rights = IsMemoryDatabaseName(DatabaseName) ? Config.GetAdminRights()
                                              : Config.GetDatabaseRights(Session->UserName(), DatabaseName);
}

void TDIRIDIServerSession::CheckRightsCallback(void* ClientData, TDIRIDIDatabaseManager* Database,
                                               Byte RightToCheck) {
  auto* Session = static_cast<TDIRIDIServerSession*>(ClientData);
  // Values past the last right are refused before the cast, so CheckRight never shifts by a number
  // that names no right.
  if (RightToCheck > drRestore) {
    GetEngineManager().RaiseError(DIRIDI_REMOTENOTAUTH, Session->ServerManager().Name(),
                                  Session->UserName(), Database != nullptr ? Database->Name() : AnsiString());
  }
  Session->CheckRight(Database, static_cast<TDatabaseRight>(RightToCheck));
}

// The password hook keeps the given thread itself, so the hooks have to be installed again when
// another connection serves the session. The progress hook keeps the session and looks up its
// thread at each call.
void TDIRIDIServerSession::InstallHooks(TDIRIDIBaseServerThread* Thread) {
  FSessionManager->SetGetPathCallback(this, &GetPathCallback);
  FSessionManager->SetGetRightsCallback(this, &GetRightsCallback);
  FSessionManager->SetCheckRightsCallback(this, &CheckRightsCallback);
  FSessionManager->SetPasswordCallback(Thread, &PasswordCallback);
  FSessionManager->SetProcedureProgressCallback(this, &ProcedureProgressCallback);
}

void TDIRIDIServerSession::ProcedureProgressCallback(void* ClientData, const AnsiString& Status,
                                                     Word PercentDone, bool& Abort) {
  static_cast<TDIRIDIServerSession*>(ClientData)->DoProcedureProgress(Status, PercentDone, Abort);
}

void TDIRIDIServerSession::DoProcedureProgress(const AnsiString& Status, Word PercentDone,
                                               bool& Abort) {
  // Thread() gives up the state lock before the message is sent, so CancelProgress can still close
  // the connection during a slow exchange. With no connection left nobody can answer, and the
  // procedure is aborted.
  TDIRIDIBaseServerThread* Connection = Thread();
  if (Connection == nullptr) {
    Abort = true;
    return;
  }
  Connection->SendProcedureProgressCallback(Status, PercentDone, Abort);
}

}  // namespace diridi
