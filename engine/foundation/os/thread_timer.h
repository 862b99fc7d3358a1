// Timers that fire on a thread of their own, with no message loop.
//
// TDIRIDIThreadTimer is idle (no thread) or running (one
// TDIRIDITimerThread). It runs while it is enabled, its interval is non-zero
// and OnTimer is assigned. Each change of Enabled or Interval to a different
// value, and each assignment of OnTimer, stops and frees the running thread
// and starts a new one when the timer should run, so the first firing after
// a change comes one full interval later. The interval counts from the end
// of one OnTimer call to the next firing.
//
// TDIRIDITimerThread waits on its event for the interval: a time-out fires
// the timer's OnTimer, a signal (Stop) or a failed wait ends the thread.
//
// Ownership: the timer owns its thread. Threads: OnTimer runs on the timer
// thread and synchronises with other threads itself. The timer's setters and
// destructor belong to the owner's thread; calling a setter from inside
// OnTimer would wait for the handler's own thread and raises the thread
// error for EDEADLK instead, changing nothing.
#pragma once

#include <memory>

#include "engine/foundation/base_types.h"
#include "engine/foundation/os/sync_objects.h"
#include "engine/foundation/os/threads.h"

namespace diridi {

class TDIRIDIThreadTimer;

class TDIRIDITimerThread : public TDIRIDIThread {
 public:
  // A thread of priority tpLower, not yet started.
  TDIRIDITimerThread(TDIRIDIThreadTimer* ATimer, Cardinal IntervalToUse);
  // Stops the thread and waits for it, then frees the event.
  ~TDIRIDITimerThread() override;

  // Terminates and wakes the thread: it ends at once without firing again.
  void Stop();

  Cardinal Interval() const { return FInterval; }

 protected:
  void Execute() override;

 private:
  TDIRIDIEvent FEvent;
  TDIRIDIThreadTimer* FTimer;
  Cardinal FInterval;
};

class TDIRIDIThreadTimer : public TDIRIDIBaseObject {
 public:
  // Interval 1000 ms, disabled, no thread.
  TDIRIDIThreadTimer() = default;
  // Disables the timer, stopping and freeing its thread.
  ~TDIRIDIThreadTimer() override;
  TDIRIDIThreadTimer(const TDIRIDIThreadTimer&) = delete;
  TDIRIDIThreadTimer& operator=(const TDIRIDIThreadTimer&) = delete;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  Cardinal Interval() const { return FInterval; }
  void SetInterval(Cardinal Value);
  const TDIRIDINotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TDIRIDINotifyEvent Value);

  // The running timer thread, or nullptr when idle (for diagnostics).
  const TDIRIDITimerThread* Thread() const { return FThread.get(); }

 private:
  friend class TDIRIDITimerThread;
  // Raises before anything changes when called from the timer's own thread.
  void CheckNotOnTimerThread() const;
  void StopThread() noexcept;
  void StartThreadIfDue();

  Cardinal FInterval = 1000;
  std::unique_ptr<TDIRIDITimerThread> FThread;
  // Written only while no timer thread runs; read by the timer thread.
  TDIRIDINotifyEvent FOnTimer;
  bool FEnabled = false;
};

}  // namespace diridi
