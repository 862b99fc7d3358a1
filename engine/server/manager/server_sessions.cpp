// The server manager's session table: adding, finding, locking, walking,
// connecting, resuming, disconnecting and removing sessions, the counts,
// the dead-session sweep and the dead-lock check.
#include <chrono>
#include <exception>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_system.h"
#include "engine/server/connection/server_thread.h"
#include "engine/server/manager/server_manager.h"
#include "engine/server/sessions/server_session.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

namespace {

using TSteadyClock = std::chrono::steady_clock;

// Compares on the steady clock, so a change of the wall clock does not lengthen a wait. The limit
// itself counts as run out: with 30 the answer turns True at exactly 30 ms, and with 0 it is True
// at once.
bool WaitedLongerThan(TSteadyClock::time_point Start, Cardinal Milliseconds) {
  return TSteadyClock::now() - Start >= std::chrono::milliseconds(Milliseconds);
}

// Rethrows to get at the exception's type, so a catch (...) block can hand over
// std::current_exception() and still log a text.
AnsiString MessageOf(const std::exception_ptr& Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "Unknown exception";
  }
}

// The cast is unchecked: it holds as long as only TDIRIDIBaseSession objects enter the table,
// which AddSession's parameter type ensures. Null stays null, which the look-ups by handle rely
// on.
TDIRIDIBaseSession* AsSession(TDIRIDIHandleObject* Object) {
  return static_cast<TDIRIDIBaseSession*>(Object);
}

constexpr const char* kConnectionClosed = "Connection closed";
constexpr const char* kAdminConnectionClosed = "Admin connection closed";

}  // namespace

// ---- The table ----

void TDIRIDIServerManager::AddSession(TDIRIDIBaseSession* Session, bool AcquireLock) {
  // Exclusive, because this changes the table that finders and walkers read under the shared side.
  std::unique_lock Guard(FSessionsLock);
  FSessions->AddObject(Session, AcquireLock);
}

void TDIRIDIServerManager::RemoveSession(TDIRIDIBaseSession* Session, bool ReleaseLock) {
  std::unique_lock Guard(FSessionsLock);
  FSessions->RemoveObject(Session, ReleaseLock);
}

// Retries in rounds of about a millisecond and lets the table go between them, so that AddSession
// and RemoveSession can get in. It works on the pointer and does not look the handle up again, so
// the caller must know that the session stays alive through the wait.
bool TDIRIDIServerManager::TryLockSession(TDIRIDIBaseSession* Session, Cardinal WaitTimeout) {
  const auto Start = TSteadyClock::now();
  for (;;) {
    {
      std::shared_lock Guard(FSessionsLock);
      if (FSessions->LockObject(Session, 1)) return true;
    }
    // Tested after the try, so even a wait of 0 makes one attempt.
    if (WaitedLongerThan(Start, WaitTimeout)) return false;
    YieldThread();
  }
}

void TDIRIDIServerManager::LockSession(TDIRIDIBaseSession* Session, Cardinal WaitTimeout) {
  if (!TryLockSession(Session, WaitTimeout)) {
    GetEngineManager().RaiseError(10243, FName, {}, {}, {}, {}, {}, {}, {}, {}, 0, 0,
                                  Session->Handle());
  }
}

// The caller must hold the session's lock. With a logout pending the session is freed here instead
// of released, so the pointer may be dead after this call.
void TDIRIDIServerManager::UnlockSession(TDIRIDIBaseSession* Session) {
  if (Session->LogoutPending()) {
    // A LOGOUT met the session busy: it ends now that it is free.
    try {
      // When Disconnect fails, RemoveLockedSession frees the session before it raises again, so
      // there is no lock left to release and the error can be dropped.
      RemoveLockedSession(Session);
    } catch (...) {
    }
    return;
  }
  // The shared side is enough: the table keeps its entries, only the lock of one session changes.
  std::shared_lock Guard(FSessionsLock);
  FSessions->UnlockObject(Session);
}

void TDIRIDIServerManager::FreeSessions() {
  for (;;) {
    TDIRIDIBaseSession* Session = nullptr;
    {
      std::unique_lock Guard(FSessionsLock);
      // Starts from 0 in every round: the session found before is already out of the table, so the
      // first one left is always the next to go.
      Integer Handle = 0;
      TDIRIDIHandleObject* Object = nullptr;
      if (!FSessions->NextObject(Handle, Object)) break;
      Session = AsSession(Object);
      // This loop never took the session's lock, so there is none to release. It therefore needs
      // the connection threads to have let go of their sessions beforehand.
      FSessions->RemoveObject(Session, false);
    }
    try {
      // Deleted after the guard is gone, so a destructor that comes back to the manager can take
      // FSessionsLock. An exception is dropped so that the remaining sessions are still freed.
      delete Session;
    } catch (...) {
    }
  }
}

// Looks the handle up anew in each round, because the session may be removed and freed while the
// table is let go. One that disappears during the wait gives False, not 10243.
bool TDIRIDIServerManager::FindSession(Integer Handle, TDIRIDIBaseSession*& Session,
                                       Integer ClientThread, const AnsiString& ClientProcess,
                                       const AnsiString& ClientUniqueID, bool CancelBusy,
                                       Cardinal LockTimeout, bool AcquireLock) {
  // Read only once the session is found busy: a request's own session is
  // mostly free, and its look-up then reads no clock.
  TSteadyClock::time_point Start{};
  // The thread number alone is no identity: with both texts empty each session matches, which is
  // what the manager's own calls with {} and {} use.
  const bool HasIdentity = !ClientUniqueID.empty() || !ClientProcess.empty();
  Session = nullptr;
  for (;;) {
    {
      std::shared_lock Guard(FSessionsLock);
      TDIRIDIBaseSession* Found = AsSession(FSessions->FindObject(Handle));
      if (Found == nullptr) return false;
      // Without the lock, identity and busyness play no part, and nothing in this call keeps the
      // session alive once the guard is gone.
      if (!AcquireLock) {
        Session = Found;
        return true;
      }
      // Worked out before the lock is tried, since the cancelling of a busy session below depends
      // on it too.
      const bool Matches =
          !HasIdentity || Found->MatchesIdentity(ClientUniqueID, ClientProcess, ClientThread);
      // A mismatch is answered only once the lock is won. While the session is busy, a caller with
      // the wrong identity waits like others and can end with 10243.
      if (FSessions->LockObject(Found, 1)) {
        if (!Matches) {
          // Goes to the table directly: UnlockSession would take FSessionsLock a second time on
          // this thread, which std::shared_mutex does not allow.
          FSessions->UnlockObject(Found);
          return false;
        }
        Session = Found;
        return true;
      }
      // Called without the session's lock, which the running request holds; the shared table lock
      // keeps the session in the table meanwhile. It is repeated in each round that finds the
      // session busy.
      if (CancelBusy && Matches) Found->CancelProgress();
    }
    // The first miss starts the wait (a wait of 0 ends at it); the lock's
    // own try of a millisecond before it is not counted.
    const bool FirstMiss = Start == TSteadyClock::time_point{};
    if (FirstMiss) Start = TSteadyClock::now();
    // With 30, the first miss sets Start and the tries go on: a miss 29 ms later yields and tries
    // again, one at 30 ms raises. With 0 the first miss raises.
    if ((FirstMiss && LockTimeout == 0) || (!FirstMiss && WaitedLongerThan(Start, LockTimeout))) {
      GetEngineManager().RaiseError(10243, FName, {}, {}, {}, {}, {}, {}, {}, {}, 0, 0, Handle);
    }
    YieldThread();
  }
}

// Handle is both the place to go on from and the result. It moves only when a session is returned
// or a busy one is given up; in between, each round searches again from the old place and so sees
// sessions added or removed meanwhile.
bool TDIRIDIServerManager::NextSession(Integer& Handle, TDIRIDIBaseSession*& Session,
                                       Cardinal LockTimeout, bool AcquireLock, Integer ExceptHandle) {
  const auto Start = TSteadyClock::now();
  Session = nullptr;
  for (;;) {
    Integer Busy = 0;
    {
      std::shared_lock Guard(FSessionsLock);
      Integer Next = Handle;
      TDIRIDIHandleObject* Object = nullptr;
      // Steps over sessions that take no part in scans. The test after the loop relies on
      // NextObject leaving Object null when there is no further one.
      while (FSessions->NextObject(Next, Object) && !AsSession(Object)->IncludeInScans()) {
      }
      if (Object == nullptr) return false;
      TDIRIDIBaseSession* Found = AsSession(Object);
      // The session of ExceptHandle comes back without being locked here, so the caller must not
      // release a lock on account of this call.
      if (!AcquireLock || Next == ExceptHandle || FSessions->LockObject(Found, 1)) {
        Handle = Next;
        Session = Found;
        return true;
      }
      Busy = Next;
    }
    // Example: the walk stands at 3 and session 5 stays busy. Handle becomes 5 before the error is
    // raised, so the next call looks beyond 5. Without that, a caller that catches the error and
    // goes on would meet session 5 again and again.
    if (WaitedLongerThan(Start, LockTimeout)) {
      // The caller may skip the busy session: Handle moves onto it.
      Handle = Busy;
      GetEngineManager().RaiseError(10243, FName, {}, {}, {}, {}, {}, {}, {}, {}, 0, 0, Busy);
    }
    YieldThread();
  }
}

// ---- Counts ----

template <typename TWhich>
Integer TDIRIDIServerManager::CountServerSessions(TWhich Which) {
  // Held for the whole walk, so the count is of one state of the table. Which runs under it and
  // must not take FSessionsLock itself; the sessions' own locks are not taken.
  std::shared_lock Guard(FSessionsLock);
  Integer Count = 0;
  Integer Handle = 0;
  TDIRIDIHandleObject* Object = nullptr;
  while (FSessions->NextObject(Handle, Object)) {
    const TDIRIDIBaseSession* Session = AsSession(Object);
    if (Session->IncludeInScans() && Which(*Session)) ++Count;
  }
  return Count;
}

// Dead sessions are included, as they stay in the table until they are resumed or removed.
Integer TDIRIDIServerManager::GetServerSessionCount() {
  return CountServerSessions([](const TDIRIDIBaseSession&) { return true; });
}

Integer TDIRIDIServerManager::GetConnectedServerSessionCount() {
  return CountServerSessions([](const TDIRIDIBaseSession& Session) { return Session.Connected(); });
}

bool TDIRIDIServerManager::CheckMaxConnections(const TDIRIDIBaseSession* Except) {
  const Integer Max = FConfiguration->MaxConnections();
  // With a maximum of 10, nine others logged in give True and ten give False; a maximum of 0
  // admits nobody. Except lets a session be checked without counting against itself.
  return CountServerSessions([Except](const TDIRIDIBaseSession& Session) {
           return &Session != Except && Session.Connected() && !Session.UserName().empty();
         }) < Max;
}

void TDIRIDIServerManager::RunLoginAdmission(const std::function<void()>& Admit) {
  // Example: the maximum is 10 and nine are logged in. Two logins at once could both count nine
  // and both be admitted; here the second counts only after the first is done. The mutex is not
  // recursive, so Admit must not call RunLoginAdmission. An exception from Admit releases it.
  std::lock_guard Guard(FLoginLock);
  Admit();
}

// SessionNum is a position counted from 1, not a handle. With handles 2 and 7 on the main port and
// 5 on the administration port, number 2 gives SessionID 7. Positions shift when an earlier
// session goes; 0 or a number past the end gives False.
bool TDIRIDIServerManager::GetServerSessionInfo(Integer SessionNum, TDIRIDIServerSessionInfo& Info) {
  std::shared_lock Guard(FSessionsLock);
  Integer Number = 0;
  Integer Handle = 0;
  TDIRIDIHandleObject* Object = nullptr;
  while (FSessions->NextObject(Handle, Object)) {
    const TDIRIDIBaseSession* Session = AsSession(Object);
    // The order of the two tests matters: a session outside scans ends the condition before
    // ++Number and so uses up no position.
    if (!Session->IncludeInScans() || ++Number != SessionNum) continue;
    Info.SessionID = Handle;
    Info.CreatedOn = Session->Created();
    Info.LastConnectedOn = Session->LastConnected();
    Info.UserName = Session->UserName();
    Info.UserAddress = Session->UserAddress();
    Info.IsEncryptedSession = Session->IsEncrypted();
    Info.LastUserAddress = Session->LastAddress();
    return true;
  }
  return false;
}

// ---- Session life ----

TDIRIDIServerSession* TDIRIDIServerManager::ConnectServerSession(TDIRIDIBaseServerThread* SessionThread) {
  // The session comes back locked, so no other thread can work on it before the caller has replied
  // and unlocked it.
  auto* Session = new TDIRIDIServerSession(this, true);
  try {
    Session->InstallHooks(SessionThread);
    Session->Connect(SessionThread);
    Session->DisplayConnect();
  } catch (...) {
    // Done while the session still exists, since its handle is needed, and so that the thread does
    // not keep the handle of a freed session. The free then has to release the lock too.
    SessionThread->ClearSessionHandle(Session->Handle());
    Session->SetReleaseLockOnFree(true);
    delete Session;
    throw;
  }
  return Session;
}

// Works as ConnectServerSession does, but installs no hooks.
TDIRIDIAdminSession* TDIRIDIServerManager::ConnectAdminSession(TDIRIDIBaseServerThread* SessionThread) {
  auto* Session = new TDIRIDIAdminSession(this, true);
  try {
    Session->Connect(SessionThread);
    Session->DisplayConnect();
  } catch (...) {
    SessionThread->ClearSessionHandle(Session->Handle());
    Session->SetReleaseLockOnFree(true);
    delete Session;
    throw;
  }
  return Session;
}

template <typename TSession>
TSession* TDIRIDIServerManager::AcquireSession(Integer Handle, bool AcquireLock) {
  TDIRIDIBaseSession* Found = nullptr;
  // Handle 0 stands for no session. One that stays busy for 30 ms raises 10243 and does not give
  // nullptr, so callers that ask for the lock must expect both.
  if (Handle == 0 || !FindSession(Handle, Found, 0, {}, {}, false, kSessionLockWait, AcquireLock)) {
    return nullptr;
  }
  // Both ports share one table, so a handle may belong to the other port. That counts as not
  // found, and a lock just taken has to be given back.
  auto* Session = dynamic_cast<TSession*>(Found);
  if (Session == nullptr && AcquireLock) UnlockSession(Found);
  return Session;
}

TDIRIDIServerSession* TDIRIDIServerManager::AcquireServerSession(Integer Handle, bool AcquireLock) {
  return AcquireSession<TDIRIDIServerSession>(Handle, AcquireLock);
}

TDIRIDIAdminSession* TDIRIDIServerManager::AcquireAdminSession(Integer Handle, bool AcquireLock) {
  return AcquireSession<TDIRIDIAdminSession>(Handle, AcquireLock);
}

template <typename TSession>
bool TDIRIDIServerManager::ReconnectSession(TDIRIDIBaseServerThread* SessionThread, Integer Handle,
                                            TSession*& Session) {
  // Cleared first, so that each return of False leaves the caller with nullptr.
  Session = nullptr;
  // Resuming needs an identity: a connection that gives none resumes
  // nobody's session.
  if (Handle == 0 || (SessionThread->ClientUniqueID().empty() && SessionThread->ClientProcess().empty())) {
    return false;
  }
  TDIRIDIBaseSession* Found = nullptr;
  // The lost connection may still be running a request of this session. It is cancelled so that
  // the resumption need not wait for its end, but only when the new connection's identity matches.
  if (!FindSession(Handle, Found, SessionThread->ClientThread(), SessionThread->ClientProcess(),
                   SessionThread->ClientUniqueID(), true, kSessionLockWait, true)) {
    return false;
  }
  auto* Typed = dynamic_cast<TSession*>(Found);
  if (Typed == nullptr) {
    UnlockSession(Found);
    return false;
  }
  try {
    if constexpr (std::is_same_v<TSession, TDIRIDIServerSession>) {
      // Callbacks that reach the client go through the new connection.
      Typed->SessionManager().CheckCallbacks(SessionThread);
      Typed->InstallHooks(SessionThread);
    }
    // The connection the session had was counted for its user; the new
    // one is counted when the resumption is admitted.
    if (Typed->TakeConnectionCounted() && !Typed->UserName().empty()) {
      FConfiguration->DisconnectUser(Typed->UserName());
    }
    Typed->Connect(SessionThread);
    Typed->DisplayReconnect();
  } catch (...) {
    // A failed resumption does not free the session: it is released, so that the client can try
    // again.
    UnlockSession(Typed);
    throw;
  }
  UnlockSession(Typed);
  Session = Typed;
  return true;
}

bool TDIRIDIServerManager::ReconnectServerSession(TDIRIDIBaseServerThread* SessionThread,
                                                  Integer Handle, TDIRIDIServerSession*& Session) {
  return ReconnectSession(SessionThread, Handle, Session);
}

bool TDIRIDIServerManager::ReconnectAdminSession(TDIRIDIBaseServerThread* SessionThread,
                                                 Integer Handle, TDIRIDIAdminSession*& Session) {
  return ReconnectSession(SessionThread, Handle, Session);
}

void TDIRIDIServerManager::LoginServerSession(TDIRIDIServerSession* Session, const AnsiString& User) {
  Session->SetUserName(User);
  // User "ann" with handle 7 becomes "ann_7", which tells several sessions of one user apart.
  Session->SessionManager().SetName(User + "_" + std::to_string(Session->Handle()));
  Session->SessionManager().SetUserName(User);
  Session->DisplayLogin();
}

void TDIRIDIServerManager::LoginAdminSession(TDIRIDIAdminSession* Session, const AnsiString& User) {
  Session->SetUserName(User);
  Session->DisplayLogin();
}

// Session must not be used after this call. A failure to free is logged under the caller's event
// type and not raised, so the caller's own result or exception stands.
void TDIRIDIServerManager::FreeLockedSession(TDIRIDIBaseSession* Session, TLogEventType EventType) {
  Session->SetReleaseLockOnFree(true);
  try {
    delete Session;
  } catch (...) {
    LogEvent(lcError, EventType,
             "Internal error removing session [" + MessageOf(std::current_exception()) + "]");
  }
}

template <typename TSession>
bool TDIRIDIServerManager::DisconnectSession(Integer Handle, TDIRIDIBaseServerThread* FromThread,
                                             const char* ClosedText) {
  if (Handle == 0) return false;
  {
    // A session of the other port is none of this call's business: it is
    // neither waited for nor cancelled. A connection that ended
    // disconnects its session only while it still serves it.
    std::shared_lock Guard(FSessionsLock);
    TDIRIDIBaseSession* Found = AsSession(FSessions->FindObject(Handle));
    if (dynamic_cast<TSession*>(Found) == nullptr) return false;
    if (FromThread != nullptr && Found->Thread() != FromThread) return false;
  }
  TDIRIDIBaseSession* Found = nullptr;
  // Without FromThread the call is an order to cut the session, and its running request is
  // cancelled. A connection that merely ended cancels nothing. A session busy beyond the wait
  // raises 10243 in both cases.
  if (!FindSession(Handle, Found, 0, {}, {}, FromThread == nullptr, kSessionLockWait, true)) {
    return false;
  }
  auto* Session = dynamic_cast<TSession*>(Found);
  // Both tests are made again under the session's lock: since the first look the client may have
  // resumed the session on another connection, or the handle may have gone to a new session.
  if (Session == nullptr || (FromThread != nullptr && Session->Thread() != FromThread)) {
    UnlockSession(Found);
    return false;
  }
  // Copied up front, as it decides at the end, on success and failure alike, whether the session
  // is freed or stays dead for its user.
  const AnsiString User = Session->UserName();
  TDIRIDILogClient Client;
  if (Session->ConnectionLog(User, Client)) {
    LogEvent(lcInformation, leDisconnect, ClosedText, Client);
  }
  if (Session->TakeConnectionCounted() && !User.empty()) FConfiguration->DisconnectUser(User);
  try {
    Session->Disconnect();
  } catch (...) {
    // The session meets the same end as after a clean disconnect before the error goes on, so a
    // failure leaves no locked session behind.
    if (User.empty()) FreeLockedSession(Session, leDisconnect);
    else UnlockSession(Session);
    throw;
  }
  if (User.empty()) {
    FreeLockedSession(Session, leDisconnect);
  } else {
    UnlockSession(Session);
  }
  return true;
}

bool TDIRIDIServerManager::DisconnectServerSession(Integer Handle) {
  return DisconnectSession<TDIRIDIServerSession>(Handle, nullptr, kConnectionClosed);
}

bool TDIRIDIServerManager::DisconnectServerSession(Integer Handle, TDIRIDIBaseServerThread* FromThread) {
  return DisconnectSession<TDIRIDIServerSession>(Handle, FromThread, kConnectionClosed);
}

bool TDIRIDIServerManager::DisconnectAdminSession(Integer Handle, TDIRIDIBaseServerThread* FromThread) {
  return DisconnectSession<TDIRIDIAdminSession>(Handle, FromThread, kAdminConnectionClosed);
}

template <typename TSession>
bool TDIRIDIServerManager::RemoveSessionOf(Integer Handle) {
  if (Handle == 0) return false;
  {
    // A session of the other port is neither waited for nor cancelled.
    std::shared_lock Guard(FSessionsLock);
    if (dynamic_cast<TSession*>(AsSession(FSessions->FindObject(Handle))) == nullptr) return false;
  }
  TDIRIDIBaseSession* Found = nullptr;
  // Unlike the end of a connection, a removal cancels the session's running request.
  if (!FindSession(Handle, Found, 0, {}, {}, true, kSessionLockWait, true)) return false;
  // Tested again because the handle may have passed to a session of the other port between the
  // first look and the lock.
  if (dynamic_cast<TSession*>(Found) == nullptr) {
    UnlockSession(Found);
    return false;
  }
  RemoveLockedSession(Found);
  return true;
}

// The caller must hold the session's lock. The session is freed even when Disconnect raises, so
// the caller must neither unlock nor use it afterwards.
void TDIRIDIServerManager::RemoveLockedSession(TDIRIDIBaseSession* Session) {
  const bool Admin = dynamic_cast<TDIRIDIAdminSession*>(Session) != nullptr;
  const char* ClosedText = Admin ? kAdminConnectionClosed : kConnectionClosed;
  const char* LogoutText = Admin ? "Admin logout" : "Logout";
  const AnsiString User = Session->UserName();
  TDIRIDILogClient Client;
  // A session with a connection to report gets a disconnect record and, with a user, a logout
  // record. Otherwise only the logout is logged, without an address.
  if (Session->ConnectionLog(User, Client)) {
    LogEvent(lcInformation, leDisconnect, ClosedText, Client);
    if (!User.empty()) LogEvent(lcInformation, leLogout, LogoutText, Client);
  } else if (!User.empty()) {
    Client.Address.clear();
    LogEvent(lcInformation, leLogout, LogoutText, Client);
  }
  if (Session->TakeConnectionCounted() && !User.empty()) FConfiguration->DisconnectUser(User);
  // Cleared only after User was copied, since the count above needs the name. From here on
  // CheckMaxConnections leaves the session out.
  Session->SetUserName({});
  try {
    Session->Disconnect();
  } catch (...) {
    FreeLockedSession(Session, leLogout);
    throw;
  }
  FreeLockedSession(Session, leLogout);
}

template <typename TSession>
bool TDIRIDIServerManager::LogoutSessionOf(Integer Handle) {
  try {
    return RemoveSessionOf<TSession>(Handle);
  } catch (const EDIRIDIEngineError& Error) {
    // Only a session busy beyond the wait leads to the mark; other failures go to the caller.
    if (Error.ErrorCode() != 10243) throw;
  }
  // Busy beyond the wait: the session's holder ends it on release. It may
  // have released it before the mark was made, so one more try follows.
  {
    std::shared_lock Guard(FSessionsLock);
    auto* Busy = dynamic_cast<TSession*>(AsSession(FSessions->FindObject(Handle)));
    if (Busy == nullptr) return false;
    // Set without the session's lock, which its holder still has. The shared table lock keeps the
    // session from being taken out of the table meanwhile.
    Busy->SetLogoutPending();
  }
  TDIRIDIBaseSession* Found = nullptr;
  try {
    // A single try without waiting. It covers a holder that let go between the timeout and the
    // mark: its UnlockSession saw no mark, so nobody else would end the session. Nothing is
    // cancelled here, as RemoveSessionOf has already asked for that.
    if (!FindSession(Handle, Found, 0, {}, {}, false, 0, true)) return false;
  } catch (const EDIRIDIEngineError&) {
    return false;  // still held: its holder ends it
  }
  UnlockSession(Found);  // ends it when it is still the marked session
  return true;
}

bool TDIRIDIServerManager::RemoveServerSession(Integer Handle) {
  return RemoveSessionOf<TDIRIDIServerSession>(Handle);
}

bool TDIRIDIServerManager::RemoveAdminSession(Integer Handle) {
  return RemoveSessionOf<TDIRIDIAdminSession>(Handle);
}

bool TDIRIDIServerManager::LogoutServerSession(Integer Handle) {
  return LogoutSessionOf<TDIRIDIServerSession>(Handle);
}

bool TDIRIDIServerManager::LogoutAdminSession(Integer Handle) {
  return LogoutSessionOf<TDIRIDIAdminSession>(Handle);
}

// ---- The dead-session sweep and the dead-lock check ----

namespace {

// Walks the main-port sessions in handle order, each locked; one busy
// beyond the sweep's wait is skipped. Visit unlocks or frees the session.
template <typename TVisit>
void WalkLockedSessions(TDIRIDIServerManager& Server, TVisit&& Visit) {
  // NextSession moves Handle on both when it returns a session and when it gives up a busy one, so
  // the walk always gets further.
  Integer Handle = 0;
  for (;;) {
    TDIRIDIBaseSession* Session = nullptr;
    try {
      if (!Server.NextSession(Handle, Session, kSweepLockWait, true, 0)) return;
    } catch (const EDIRIDIEngineError&) {
      // Busy: skipped; the walk goes on after it.
      continue;
    }
    // Runs without the table's lock, so Visit may take it to unlock or free. The walk goes on by
    // handle and never touches the session again, which may be gone by now.
    Visit(Session);
  }
}

}  // namespace

void TDIRIDIServerManager::RemoveDeadSessions() {
  {
    // The exclusive side is held until the memory files are deleted, so no session can be added
    // between the finding that there is none and the deletion.
    std::unique_lock Guard(FSessionsLock);
    bool Any = false;
    Integer Handle = 0;
    TDIRIDIHandleObject* Object = nullptr;
    while (!Any && FSessions->NextObject(Handle, Object)) Any = AsSession(Object)->IncludeInScans();
    if (!Any) {
      DeleteAllMemoryFiles();
      return;
    }
  }
  const Word MaxDead = FConfiguration->MaxDeadSessions();
  const Word Expires = FConfiguration->DeadSessionExpires();
  Integer Kept = 0;
  WalkLockedSessions(*this, [&](TDIRIDIBaseSession* Session) {
    if (Session->Connected()) {
      UnlockSession(Session);
      return;
    }
    // Whole seconds, rounded down, and compared with >. With 300 to expire, 300999 ms count as 300
    // and the session stays; at 301000 ms it goes.
    const LargeInt Waited = (FClock.MonotonicMs() - Session->LastConnectedTick()) / 1000;
    const bool Expired = Expires != 0 && Waited > Expires;
    // Sessions are kept in handle order, not by age. With a maximum of 2 and unexpired dead
    // sessions 3, 5, 8 and 9, sessions 3 and 5 stay and 8 and 9 go. A maximum of 0 removes each
    // dead session that the walk can lock.
    if (!Expired && Kept < MaxDead) {
      ++Kept;
      UnlockSession(Session);
      return;
    }
    TDIRIDILogClient Client;
    Session->ConnectionLog(Session->UserName(), Client);
    if (Session->TakeConnectionCounted() && !Session->UserName().empty()) {
      FConfiguration->DisconnectUser(Session->UserName());
    }
    try {
      // A failing event of the application is logged and does not stop the removal.
      Session->DisplayLogout();
    } catch (...) {
      LogEvent(lcError, leDeadSession,
               "Internal error removing dead session [" + MessageOf(std::current_exception()) + "]",
               Client);
    }
    LogEvent(lcWarning, leDeadSession, "Dead session removed", Client);
    Session->SetReleaseLockOnFree(true);
    try {
      delete Session;
    } catch (...) {
      LogEvent(lcError, leDeadSession,
               "Internal error removing dead session [" + MessageOf(std::current_exception()) + "]",
               Client);
    }
  });
}

void TDIRIDIServerManager::ReleaseDeadLocks() {
  // A copy taken once for the whole check. When nobody waits, no session is locked at all.
  const std::vector<TDIRIDIServerLockWaits::TWait> Waits = FLockWaits.Waits();
  if (Waits.empty()) return;
  // Widened before the multiplication, so that a long grace does not overflow Cardinal: 30 becomes
  // 30000.
  const LargeInt GraceMs = LargeInt{FDeadLockGrace.load()} * 1000;
  WalkLockedSessions(*this, [&](TDIRIDIBaseSession* Base) {
    auto* Session = dynamic_cast<TDIRIDIServerSession*>(Base);
    // The limit counts as reached: with a grace of 30 a session dead for 29999 ms is left alone,
    // one dead for 30000 ms is not. A grace of 0 passes at once.
    if (Session != nullptr && !Session->Connected() && !Session->UserName().empty() &&
        FClock.MonotonicMs() - Session->LastConnectedTick() >= GraceMs) {
      ReleaseHolds(*Session, Waits);
    }
    UnlockSession(Base);
  });
}

void TDIRIDIServerManager::ReleaseHolds(TDIRIDIServerSession& Session,
                                        const std::vector<TDIRIDIServerLockWaits::TWait>& Waits) {
  for (TDIRIDIDatabaseManager* Database : Session.SessionManager().OpenDatabaseManagers()) {
    // Locks that nobody waits for stay, even long after the grace. The session's handle goes along
    // because only another session's wait counts.
    if (Database->IsRemote() || !Database->HoldsLocks() ||
        !TDIRIDIServerLockWaits::AnyIn(Waits, Database->Directory(), Session.Handle())) {
      continue;
    }
    // Asked before the release, which ends the transaction; the mark and the log text need to know
    // whether there was one.
    const bool Transaction = Database->InTransaction();
    TDIRIDILogClient Client;
    Session.ConnectionLog(Session.UserName(), Client);
    try {
      Database->ReleaseLocks();
    } catch (...) {
      LogEvent(lcError, leDeadSession,
               "Internal error releasing a dead session's locks [" + MessageOf(std::current_exception()) + "]",
               Client);
    }
    Session.MarkReleasedHold(Database, Transaction);
    LogEvent(lcWarning, leDeadSession,
             AnsiString(Transaction ? "Dead session's transaction rolled back" : "Dead session's locks released") +
                 " [" + Database->Name() + "]",
             Client);
  }
}

// Takes no lock of the session, so it also works while the session is busy and could not be
// disconnected. An unknown handle, or a session attached to another thread, is left as it is.
void TDIRIDIServerManager::DetachConnection(Integer Handle, TDIRIDIBaseServerThread* Thread) {
  AnsiString User;
  {
    std::shared_lock Guard(FSessionsLock);
    TDIRIDIBaseSession* Found = AsSession(FSessions->FindObject(Handle));
    // The connection that went was counted for the user: a dead session
    // does not keep the user from connecting again.
    if (Found != nullptr && Found->DetachThread(Thread) && Found->TakeConnectionCounted()) {
      User = Found->UserName();
    }
  }
  // Called after the table's lock is released, with the name copied under it, so the
  // configuration's own locking is never entered while the table is held here.
  if (!User.empty()) FConfiguration->DisconnectUser(User);
}

}  // namespace diridi
