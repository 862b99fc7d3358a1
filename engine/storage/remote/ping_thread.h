// TDIRIDIPingThread: keeps an idle remote session's server session alive.
//
// While a session is logged in with Ping on, its ping timer ticks every
// PingInterval seconds on the timer's own thread. A tick only sets the
// session's Pinging flag (unless a ping is already pending or under way,
// when it is dropped) and wakes this thread, which then sends one
// REQUEST_PING under the session lock, so a ping never interleaves with a
// request; the server answers no ping. A broken connection is re-established
// without asking the application (Reconnect); errors are swallowed and the
// next tick tries again.
//
// Owned by its TDIRIDIRemoteSession (StartPinging, StopPinging): at most one
// per session. Threads: Ping and Terminate may be called from any thread.
#pragma once

#include "engine/foundation/os/sync_objects.h"
#include "engine/foundation/os/threads.h"

namespace diridi {

class TDIRIDIRemoteSession;

class TDIRIDIPingThread : public TDIRIDIThread {
 public:
  // Not started; priority tpLower.
  explicit TDIRIDIPingThread(TDIRIDIRemoteSession& Session);
  ~TDIRIDIPingThread() override;

  // Wakes the thread for one ping.
  void Ping() { FEvent.Signal(); }
  // Marks the thread terminated and wakes it.
  void Terminate() override;

 protected:
  void Execute() override;

 private:
  TDIRIDIRemoteSession& FSession;
  TDIRIDIEvent FEvent;
};

}  // namespace diridi
