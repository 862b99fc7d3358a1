/*
 * Serves one main-port request for a session that has a user. HandleMainRequest acquires the
 * connection's session, asks the handler families in turn for the request code, and runs the
 * handler found on a TDIRIDIMainRequest. That object unpacks arguments from the thread's request
 * message and packs results into its reply, so a handler has to read arguments in the order they
 * were packed. What a handler throws is answered as an exception reply.
 */
#include "engine/server/requests/main_dispatch.h"

#include <utility>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/connection/server_thread.h"
#include "engine/server/manager/server_manager.h"
#include "engine/server/sessions/lock_waits.h"
#include "engine/server/sessions/server_session.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

// ---- TDIRIDIMainRequest ----

TDIRIDIMainRequest::TDIRIDIMainRequest(TDIRIDIBaseServerThread& Thread, TDIRIDIServerSession& Session,
                                       AnsiString UserName)
    : FThread(Thread), FSession(Session), FUserName(std::move(UserName)) {}

TDIRIDIServerManager& TDIRIDIMainRequest::Server() const { return FThread.ServerManager(); }

Currency TDIRIDIMainRequest::ClientVersion() const { return FThread.ClientVersion(); }

TDIRIDIIncomingMessage& TDIRIDIMainRequest::In() { return FThread.Request(); }

// The first call begins the reply and later calls append to it, so a handler need not begin it
// itself.
TDIRIDIOutgoingMessage& TDIRIDIMainRequest::Out() {
  if (!FReplyBegun) {
    FThread.BeginPack(0);
    FReplyBegun = true;
  }
  return FThread.Reply();
}

// The lookups below dereference their pointer right after this call, so they depend on it
// throwing.
void TDIRIDIMainRequest::RaiseInvalidRequest() const {
  GetEngineManager().RaiseError(DIRIDI_REMOTEINVREQUEST, Server().Name(), FUserName);
}

TDIRIDIDatabaseManager& TDIRIDIMainRequest::ReadDatabase() {
  TDIRIDIDatabaseManager* Database = FSession.FindDatabase(In().UnpackInteger());
  if (Database == nullptr) RaiseInvalidRequest();
  FSession.CheckReleasedHold(Database, FThread.RequestCode());
  return *Database;
}

// A handle of zero or less is refused without a lookup. ReadAhead calls this directly because it
// also keeps the handle's value.
TDIRIDICursor& TDIRIDIMainRequest::FindCursor(Integer Handle) {
  TDIRIDICursor* Cursor = Handle > 0 ? FSession.FindCursor(Handle) : nullptr;
  if (Cursor == nullptr) RaiseInvalidRequest();
  FSession.CheckReleasedHold(Cursor->DatabaseManager(), FThread.RequestCode());
  return *Cursor;
}

TDIRIDICursor& TDIRIDIMainRequest::ReadCursor() { return FindCursor(In().UnpackInteger()); }

TDIRIDIStatementManager& TDIRIDIMainRequest::FindStatement(Integer Handle) {
  // The cast makes an object of another type null, refused just like an unknown handle.
  auto* Statement =
      Handle > 0 ? dynamic_cast<TDIRIDIStatementManager*>(FSession.FindStatementManager(Handle)) : nullptr;
  if (Statement == nullptr) RaiseInvalidRequest();
  FSession.CheckReleasedHold(Statement->DatabaseManager(), FThread.RequestCode());
  return *Statement;
}

TDIRIDIStatementManager& TDIRIDIMainRequest::ReadStatement() { return FindStatement(In().UnpackInteger()); }

void TDIRIDIMainRequest::CheckRight(TDIRIDIDatabaseManager& Database, TDatabaseRight Right) const {
  FSession.CheckRight(&Database, Right);
}

Integer TDIRIDIMainRequest::CheckedCount(Integer Count, Integer Most) {
  // Both bounds are allowed: with Most 100, 0 and 100 pass while -1 and 101 raise.
  if (Count < 0 || Count > Most) RaiseMalformedMessage();
  return Count;
}

// ---- The dispatch ----

TDIRIDIMainHandler FindMainHandler(Word RequestCode) {
  for (TDIRIDIMainHandler (*Family)(Word) :
       {&FindSessionHandler, &FindStatementHandler, &FindCursorHandler, &FindRecordHandler, &FindTableHandler}) {
    // The first family that knows the code wins, so the list's order would decide a code claimed
    // twice.
    if (TDIRIDIMainHandler Handler = Family(RequestCode)) return Handler;
  }
  return nullptr;
}

void HandleMainRequest(TDIRIDIBaseServerThread& Thread, Word RequestCode, bool Callback) {
  if (RequestCode == REQUEST_PING) return;
  TDIRIDIServerManager& Server = Thread.ServerManager();
  TDIRIDIServerSession* Session = Server.AcquireServerSession(Thread.SessionHandle(), !Callback);
  if (Session == nullptr) {
    Thread.PackInvalidRequestReply();
    return;
  }
  // Unlocks on every way out, exceptions included, but leaves the lock alone for a callback, which
  // acquired the session without it.
  struct TUnlock {
    TDIRIDIServerManager& Server;
    TDIRIDIServerSession* Session;
    bool Locked;
    ~TUnlock() {
      if (Locked) Server.UnlockSession(Session);
    }
  } Unlock{Server, Session, !Callback};
  // The user is read once (under the session's state lock): it tells
  // whether the session has logged in, and it names the request's user.
  AnsiString User = Session->UserName();
  const TDIRIDIMainHandler Handler = User.empty() ? nullptr : FindMainHandler(RequestCode);
  if (Handler == nullptr) {
    Thread.PackInvalidRequestReply();
    return;
  }
  TDIRIDIMainRequest Request(Thread, *Session, std::move(User));
  // The request's lock waits are listed, and they end once no one is left
  // to answer.
  TDIRIDIRequestLockWatcher Watcher(Server.LockWaits(), Thread, Session->Handle());
  // Declared after Unlock, so it is destroyed first, while the session is still held.
  const TDIRIDILockWaitWatch Watch(&Watcher);
  try {
    Handler(Request);
    // Begins the reply for handlers that pack nothing, such as CloseCursor, before EndPack.
    Request.Out();
    Thread.EndPack();
  } catch (...) {
    Thread.PackExceptionReply(std::current_exception(), Request.UserName(), Request.ExtraInfo());
  }
}

}  // namespace diridi
