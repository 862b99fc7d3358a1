/*
 * Routes the requests of a connection by their code and ties the connection's end to its session.
 * The base loop hands a request to HandleReceive; on the main port it first tries TakeReadyReply,
 * and once a reply has gone out it calls PrepareReadyReply to work ahead. Reset runs after the
 * loop has ended and relies on the session handle outliving the base Reset.
 */
#include "engine/server/connection/port_threads.h"

#include "engine/server/manager/server_manager.h"
#include "engine/server/requests/admin_requests.h"
#include "engine/server/requests/handshake.h"
#include "engine/server/requests/main_dispatch.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

namespace {

// The end of a connection: its session is disconnected, or, when that
// cannot be had in time, at least no longer names this connection.
template <typename TDisconnect>
void DisconnectAtEnd(TDIRIDIServerManager& Server, TDIRIDIBaseServerThread* Thread, Integer Handle,
                     TDisconnect Disconnect) {
  // Zero means that no session was ever tied to this connection, or that its handle has been
  // cleared since.
  if (Handle == 0) return;
  try {
    Disconnect(Handle);
  } catch (...) {
  }
  // Runs whether or not the disconnect threw. An exception from here is not caught and reaches the
  // outermost handler of ProcessConnection.
  Server.DetachConnection(Handle, Thread);
}

}  // namespace

// The running thread calls virtual methods of this class, so it must have stopped before the
// derived part is destroyed.
TDIRIDIServerThread::~TDIRIDIServerThread() { TerminateAndWait(); }

void TDIRIDIServerThread::Reset() {
  // A block made ahead and never asked for leaves the cursor where the
  // last reply did, for the session's next connection.
  DropReadyBlock(*this, ReadyReply());
  // Clears the ready-reply flags, so the drop above has to come first. It leaves the session
  // handle alone, which the next step reads.
  TDIRIDIBaseServerThread::Reset();
  DisconnectAtEnd(ServerManager(), this, SessionHandle(), [this](Integer Handle) {
    ServerManager().DisconnectServerSession(Handle, this);
  });
}

void TDIRIDIServerThread::HandleReceive(Word RequestCode, bool Callback) {
  switch (RequestCode) {
    case REQUEST_CONNECTPARAMS:
      // A refusal still has its reply sent: ProcessReceive closes the connection only after Send.
      if (!HandleConnectParams(*this, false)) SetCloseAfterSend(true);
      return;
    case REQUEST_RECONNECT:
      if (!diridi::HandleReconnect(*this, false)) SetCloseAfterSend(true);
      return;
    case REQUEST_LOGIN:
      DispatchLogin(*this, false, Callback);
      return;
    case REQUEST_LOGOUT:
      HandleLogout(*this, false);
      return;
    default:
      HandleMainRequest(*this, RequestCode, Callback);
  }
}

bool TDIRIDIServerThread::TakeReadyReply(Word RequestCode) {
  try {
    // True means the reply is already in place, and ProcessReceive sends it without calling
    // HandleReceive.
    return TakeReadyBlock(*this, ReadyReply(), RequestCode);
  } catch (...) {
    // The request is served as usual.
    ReadyReply().Ready = false;
    return false;
  }
}

void TDIRIDIServerThread::PrepareReadyReply() {
  try {
    // The client already has its reply at this point, so a failure costs only the head start and
    // is not reported.
    PrepareReadyBlock(*this, ReadyReply());
  } catch (...) {
    ReadyReply().Ready = false;
  }
}

TDIRIDIAdminThread::~TDIRIDIAdminThread() { TerminateAndWait(); }

void TDIRIDIAdminThread::HandleReceive(Word RequestCode, bool Callback) {
  switch (RequestCode) {
    case REQUEST_CONNECTPARAMS:
      // The flag true marks the administration port; the main port passes false to the same
      // handshake functions.
      if (!HandleConnectParams(*this, true)) SetCloseAfterSend(true);
      return;
    case REQUEST_RECONNECT:
      if (!diridi::HandleReconnect(*this, true)) SetCloseAfterSend(true);
      return;
    case REQUEST_LOGIN:
      DispatchLogin(*this, true, Callback);
      return;
    case REQUEST_LOGOUT:
      HandleLogout(*this, true);
      return;
    default:
      HandleAdminRequest(*this, RequestCode, Callback);
  }
}

void TDIRIDIAdminThread::Reset() {
  TDIRIDIBaseServerThread::Reset();
  // The handle is passed by value, so clearing the member during the disconnect does not change
  // which session is detached.
  DisconnectAtEnd(ServerManager(), this, SessionHandle(), [this](Integer Handle) {
    ServerManager().DisconnectAdminSession(Handle, this);
  });
}

}  // namespace diridi
