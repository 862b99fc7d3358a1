/*
 * Sends pings from a thread of its own: a timer tick that finds FPinging clear sets it and signals
 * the event, Execute wakes and calls DoPing, and DoPing clears the flag when done. Ticks therefore
 * do not pile up behind a slow connection. StartPinging builds the thread before the timer, and
 * StopPinging takes them down in reverse.
 */
#include "engine/storage/remote/ping_thread.h"

#include "engine/foundation/exceptions.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {

TDIRIDIPingThread::TDIRIDIPingThread(TDIRIDIRemoteSession& Session)
    : TDIRIDIThread(tpLower), FSession(Session) {}

TDIRIDIPingThread::~TDIRIDIPingThread() { TerminateAndWait(); }

void TDIRIDIPingThread::Terminate() {
  // The flag is set before the signal, so Execute sees it on waking and leaves without another
  // ping.
  TDIRIDIThread::Terminate();
  FEvent.Signal();
}

void TDIRIDIPingThread::Execute() {
  while (!Terminated()) {
    if (FEvent.WaitFor(InfiniteTimeout) != wrSignaled) return;
    if (Terminated()) return;
    FSession.DoPing();
  }
}

// ---- The session's side ----

void TDIRIDIRemoteSession::DoPing() {
  FLock.Enter();
  try {
    CheckForConnection(false);
    // The ping goes out as a side message: a request packed before stays
    // as it was.
    TDIRIDIOutgoingMessage& Ping = FChannel.Answer();
    Ping.SetCode(REQUEST_PING);
    Ping.BeginPack();
    ApplySettings();
    Ping.EndPack(FChannel.OutgoingCoding());
    try {
      FChannel.Send(Ping);
    } catch (...) {
      // One reconnection is tried; a second failure falls to the outer catch, so the lock and the
      // flag are still released.
      Reconnect();
      FChannel.Send(Ping);
    }
  } catch (...) {
  }
  FLock.Leave();
  FPinging.store(false);
}

void TDIRIDIRemoteSession::OnPingTimer() {
  if (FPinging.exchange(true)) return;
  FPingThread->Ping();
}

void TDIRIDIRemoteSession::StartPinging() {
  if (!FSession.LoggedIn() || !FSession.Ping()) return;
  StopPinging();
  auto Thread = std::make_unique<TDIRIDIPingThread>(*this);
  Thread->Start();
  FPingThread = std::move(Thread);
  FPinging.store(false);
  FPingTimer = std::make_unique<TDIRIDIThreadTimer>();
  FPingTimer->SetOnTimer([this](TDIRIDIBaseObject*) { OnPingTimer(); });
  FPingTimer->SetInterval(Cardinal{FSession.PingInterval()} * 1000);
  FPingTimer->SetEnabled(true);
}

void TDIRIDIRemoteSession::StopPinging() {
  // The timer first: once it is gone no tick can reach the thread.
  FPingTimer.reset();
  if (FPingThread != nullptr) {
    FPingThread->Terminate();
    // A ping under way needs FLock to finish, so the caller must not hold it while waiting here.
    FPingThread->WaitFor();
    FPingThread.reset();
  }
  FPinging.store(false);
}

void TDIRIDIRemoteSession::PingSettingsChanged() {
  if (FSession.Ping()) {
    // In a logged-in session this replaces the timer, which is how a new interval takes effect.
    StartPinging();
  } else {
    StopPinging();
  }
}

}  // namespace diridi
