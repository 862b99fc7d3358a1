// The connection threads of the two ports.
//
// TDIRIDIServerThread serves the main port, TDIRIDIAdminThread the
// administration port. They differ from their base (server_thread.h) in
// their dispatch and in the end of a connection: Reset disconnects the
// connection's session from the session table of its port (a logged-in
// session stays as a dead session, one without user is freed).
//
// Dispatch: both ports answer the handshake requests (CONNECTPARAMS,
// RECONNECT, LOGIN, LOGOUT; requests/handshake.h) themselves. The main
// port hands every other request to the main dispatch
// (requests/main_dispatch.h), the administration port to its own
// (requests/admin_requests.h).
//
// Threads: as their base.
#pragma once

#include "engine/server/connection/server_thread.h"

namespace diridi {

class TDIRIDIServerThread : public TDIRIDIBaseServerThread {
 public:
  using TDIRIDIBaseServerThread::TDIRIDIBaseServerThread;
  ~TDIRIDIServerThread() override;

 protected:
  void Reset() override;
  // The handshake (requests/handshake.h), then the requests of a session:
  // the main dispatch (requests/main_dispatch.h).
  void HandleReceive(Word RequestCode, bool Callback) override;
  // The next block of a cursor read ahead (requests/main_dispatch.h).
  bool TakeReadyReply(Word RequestCode) override;
  void PrepareReadyReply() override;
};

class TDIRIDIAdminThread : public TDIRIDIBaseServerThread {
 public:
  using TDIRIDIBaseServerThread::TDIRIDIBaseServerThread;
  ~TDIRIDIAdminThread() override;

 protected:
  void Reset() override;
  void HandleReceive(Word RequestCode, bool Callback) override;
  const char* ConnectionKind() const override { return "Admin connection"; }
};

}  // namespace diridi
