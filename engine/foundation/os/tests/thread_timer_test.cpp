/*
 * Tests a timer that fires its handler on a thread of its own, and the thread class underneath it.
 * Thread() gives nullptr unless the timer is enabled with a nonzero interval and a handler, so the
 * tests read it to learn whether a thread exists. Firings reach the test through TFiringProbe,
 * whose handler records what it saw and then signals an event. The probe is declared before the
 * timer, so the timer is destroyed first and its thread can't call into a dead probe.
 */
#include "engine/foundation/os/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_system.h"

namespace diridi {
namespace {

constexpr Cardinal TimerPatience = 5000;  // ms; only reached when something is broken
constexpr Cardinal Never = 600000;   // an interval no test ever waits out

// Counts firings and signals Fired after each.
struct TFiringProbe {
  // The fields are atomic because the timer's thread writes them while the test thread may read
  // them.
  std::atomic<int> Count{0};
  std::atomic<Cardinal> ThreadID{0};
  std::atomic<TDIRIDIBaseObject*> Sender{nullptr};
  TDIRIDIEvent Fired;

  TDIRIDINotifyEvent Handler() {
    return [this](TDIRIDIBaseObject* S) {
      Sender = S;
      ThreadID = GetThreadIDA();
      ++Count;
      // Signalled last, so that a test woken by Fired finds the fields already set.
      Fired.Signal();
    };
  }
};

TEST(ThreadTimer, StartsIdleWithItsDefaults) {
  TDIRIDIThreadTimer Timer;
  EXPECT_EQ(Timer.Interval(), 1000u);
  EXPECT_FALSE(Timer.Enabled());
  EXPECT_FALSE(Timer.OnTimer());
  EXPECT_EQ(Timer.Thread(), nullptr);
}

TEST(ThreadTimer, RunsOnlyWhenEnabledWithAnIntervalAndAHandler) {
  TFiringProbe Probe;
  struct TCase {
    const char* Name;
    bool Enabled;
    Cardinal Interval;
    bool Handler;
    bool Runs;
  };
  // Each row after the first takes away one condition, so a thread that still appears points to
  // the one ignored.
  const TCase Cases[] = {
      {"all set", true, Never, true, true},
      {"interval 0", true, 0, true, false},
      {"disabled", false, Never, true, false},
      {"no handler", true, Never, false, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDIRIDIThreadTimer Timer;
    Timer.SetInterval(C.Interval);
    if (C.Handler) Timer.SetOnTimer(Probe.Handler());
    Timer.SetEnabled(C.Enabled);
    EXPECT_EQ(Timer.Thread() != nullptr, C.Runs);
    if (C.Runs) {
      EXPECT_EQ(Timer.Thread()->Interval(), C.Interval);
    }
  }
}

TEST(ThreadTimer, FiresRepeatedlyOnItsOwnThreadWithTheTimerAsSender) {
  TFiringProbe Probe;
  TDIRIDIThreadTimer Timer;
  Timer.SetInterval(5);
  Timer.SetOnTimer(Probe.Handler());
  Timer.SetEnabled(true);
  for (int I = 0; I < 3; ++I) ASSERT_EQ(Probe.Fired.WaitFor(TimerPatience), wrSignaled);
  Timer.SetEnabled(false);
  EXPECT_EQ(Timer.Thread(), nullptr);
  // Firings between two waits merge into one signal, so the count may exceed the three waits but
  // never fall short.
  EXPECT_GE(Probe.Count.load(), 3);
  EXPECT_EQ(Probe.Sender.load(), &Timer);
  EXPECT_NE(Probe.ThreadID.load(), GetThreadIDA());

  // Once disabled (its thread joined), it fires no more.
  Probe.Fired.WaitFor(0);  // drop a signal left by the last firing
  const int After = Probe.Count.load();
  EXPECT_EQ(Probe.Fired.WaitFor(30), wrTimeout);
  EXPECT_EQ(Probe.Count.load(), After);
}

TEST(ThreadTimer, SettingTheSameValueKeepsTheThreadAndOnTimerRecreatesIt) {
  TFiringProbe Probe;
  TDIRIDIThreadTimer Timer;
  Timer.SetInterval(Never);
  Timer.SetOnTimer(Probe.Handler());
  Timer.SetEnabled(true);
  const TDIRIDITimerThread* First = Timer.Thread();
  ASSERT_NE(First, nullptr);
  const Cardinal FirstID = First->ThreadID();

  Timer.SetEnabled(true);
  Timer.SetInterval(Never);
  EXPECT_EQ(Timer.Thread(), First);
  EXPECT_EQ(Timer.Thread()->ThreadID(), FirstID);

  Timer.SetOnTimer(Probe.Handler());
  ASSERT_NE(Timer.Thread(), nullptr);
  // Thread IDs are compared instead of pointers, since a new thread object may be placed at the
  // old one's address.
  EXPECT_NE(Timer.Thread()->ThreadID(), FirstID);

  const Cardinal SecondID = Timer.Thread()->ThreadID();
  // This gives 599999 ms, a changed value that is still far too long to elapse during the test.
  Timer.SetInterval(Never - 1);
  ASSERT_NE(Timer.Thread(), nullptr);
  EXPECT_NE(Timer.Thread()->ThreadID(), SecondID);
  EXPECT_EQ(Timer.Thread()->Interval(), Never - 1);
  EXPECT_EQ(Probe.Count.load(), 0);
}

TEST(ThreadTimer, DisablingStopsAThreadInTheMiddleOfALongWait) {
  TFiringProbe Probe;
  auto Timer = std::make_unique<TDIRIDIThreadTimer>();
  Timer->SetInterval(Never);
  Timer->SetOnTimer(Probe.Handler());
  Timer->SetEnabled(true);
  Timer->SetEnabled(false);  // returns at once: Stop wakes the wait
  EXPECT_EQ(Timer->Thread(), nullptr);
  Timer->SetEnabled(true);
  Timer.reset();  // freeing an enabled timer stops it the same way
  EXPECT_EQ(Probe.Count.load(), 0);
}

TEST(ThreadTimer, ChangingTheTimerFromItsOwnHandlerRaisesAndChangesNothing) {
  TDIRIDIEvent Done;
  std::string Error;
  std::atomic<bool> Once{false};
  TDIRIDIThreadTimer Timer;  // stopped before what its handler refers to goes
  Timer.SetInterval(5);
  Timer.SetOnTimer([&](TDIRIDIBaseObject*) {
    // exchange returns the old value, so only the first firing goes on to change the timer.
    if (Once.exchange(true)) return;
    try {
      // This runs on the timer's own thread. A new interval means ending that thread and waiting
      // for it, and a thread can't wait for itself, hence EDEADLK.
      Timer.SetInterval(50);
    } catch (const EDIRIDIError& E) {
      Error = E.Message();
    }
    Done.Signal();
  });
  Timer.SetEnabled(true);
  ASSERT_EQ(Done.WaitFor(TimerPatience), wrSignaled);
  Timer.SetEnabled(false);
  EXPECT_EQ(Error, "Thread error: " + OSErrorMessage(EDEADLK) + " (" + std::to_string(EDEADLK) + ")");
  EXPECT_EQ(Timer.Interval(), 5u);
}

TEST(TimerThread, StopEndsItAtOnceWithoutFiring) {
  TFiringProbe Probe;
  TDIRIDIThreadTimer Timer;
  Timer.SetOnTimer(Probe.Handler());  // disabled: no thread of its own
  // Declared after Timer, so it is destroyed first, while the timer it was given still exists.
  TDIRIDITimerThread Thread(&Timer, Never);
  EXPECT_EQ(Thread.Priority(), tpLower);
  Thread.Start();
  // Stop may arrive before the new thread has begun to wait; the outcome must be the same, an exit
  // code of 0 and no firing.
  Thread.Stop();
  EXPECT_EQ(Thread.WaitFor(), 0);
  EXPECT_TRUE(Thread.Finished());
  EXPECT_EQ(Probe.Count.load(), 0);
}

TEST(TimerThread, FiresTheTimerItWasGiven) {
  TFiringProbe Probe;
  TDIRIDIThreadTimer Timer;
  Timer.SetOnTimer(Probe.Handler());
  TDIRIDITimerThread Thread(&Timer, 1);
  Thread.Start();
  ASSERT_EQ(Probe.Fired.WaitFor(TimerPatience), wrSignaled);
  EXPECT_EQ(Probe.Sender.load(), &Timer);
  // Freed while running: the destructor stops it and waits.
}

}  // namespace
}  // namespace diridi
