#include "engine/server/connection/port_threads.h"

#include "engine/server/manager/server_manager.h"
#include "engine/server/requests/main_dispatch.h"

namespace diridi {

namespace {

// The end of a connection: its session is disconnected, or, when that
// cannot be had in time, at least no longer names this connection.
template <typename TDisconnect>
void DisconnectAtEnd(TDIRIDIServerManager& Server, TDIRIDIBaseServerThread* Thread, Integer Handle,
                     TDisconnect Disconnect) {
  if (Handle == 0) return;
  try {
    Disconnect(Handle);
  } catch (...) {
  }
  Server.DetachConnection(Handle, Thread);
}

}  // namespace

TDIRIDIServerThread::~TDIRIDIServerThread() { TerminateAndWait(); }

void TDIRIDIServerThread::Reset() {
  TDIRIDIBaseServerThread::Reset();
  DisconnectAtEnd(ServerManager(), this, SessionHandle(), [this](Integer Handle) {
    ServerManager().DisconnectServerSession(Handle, this);
  });
}

void TDIRIDIServerThread::HandleReceive(Word RequestCode, bool Callback) {
  HandleMainRequest(*this, RequestCode, Callback);
}

TDIRIDIAdminThread::~TDIRIDIAdminThread() { TerminateAndWait(); }

void TDIRIDIAdminThread::Reset() {
  TDIRIDIBaseServerThread::Reset();
  DisconnectAtEnd(ServerManager(), this, SessionHandle(), [this](Integer Handle) {
    ServerManager().DisconnectAdminSession(Handle, this);
  });
}

}  // namespace diridi
