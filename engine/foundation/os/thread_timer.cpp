#include "engine/foundation/os/thread_timer.h"

#include <cerrno>
#include <utility>

namespace diridi {

TDIRIDITimerThread::TDIRIDITimerThread(TDIRIDIThreadTimer* ATimer, Cardinal IntervalToUse)
    : TDIRIDIThread(tpLower), FTimer(ATimer), FInterval(IntervalToUse) {}

TDIRIDITimerThread::~TDIRIDITimerThread() {
  if (Started() && !Finished() && !IsCurrentThread()) Stop();
  TerminateAndWait();
}

void TDIRIDITimerThread::Stop() {
  Terminate();
  FEvent.Signal();
}

void TDIRIDITimerThread::Execute() {
  while (!Terminated()) {
    const TDIRIDIWaitResult Result = FEvent.WaitFor(FInterval);
    if (Terminated()) break;
    switch (Result) {
      case wrTimeout:
        if (FTimer != nullptr && FTimer->FOnTimer) FTimer->FOnTimer(FTimer);
        break;
      case wrAbandoned:
        break;
      case wrSignaled:
      case wrFailed:
        Terminate();
        break;
    }
  }
}

TDIRIDIThreadTimer::~TDIRIDIThreadTimer() { StopThread(); }

void TDIRIDIThreadTimer::CheckNotOnTimerThread() const {
  if (FThread && FThread->IsCurrentThread()) CheckThreadError(EDEADLK);
}

void TDIRIDIThreadTimer::StopThread() noexcept {
  if (!FThread) return;
  FThread->Stop();
  // Joined before the pointer changes: the handler may still be reading it.
  try {
    FThread->WaitFor();
  } catch (...) {
    // Only a wait on the timer's own thread fails; the setters refuse that
    // case before they get here.
  }
  FThread.reset();
}

void TDIRIDIThreadTimer::StartThreadIfDue() {
  if (FInterval == 0 || !FEnabled || !FOnTimer) return;
  // Stored before it starts, so that the handler can tell its own thread.
  FThread = std::make_unique<TDIRIDITimerThread>(this, FInterval);
  try {
    FThread->Start();
  } catch (...) {
    FThread.reset();
    throw;
  }
}

void TDIRIDIThreadTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  CheckNotOnTimerThread();
  StopThread();
  FEnabled = Value;
  StartThreadIfDue();
}

void TDIRIDIThreadTimer::SetInterval(Cardinal Value) {
  if (Value == FInterval) return;
  CheckNotOnTimerThread();
  StopThread();
  FInterval = Value;
  StartThreadIfDue();
}

void TDIRIDIThreadTimer::SetOnTimer(TDIRIDINotifyEvent Value) {
  CheckNotOnTimerThread();
  StopThread();
  FOnTimer = std::move(Value);
  StartThreadIfDue();
}

}  // namespace diridi
