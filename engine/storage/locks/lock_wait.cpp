/*
 * Lets a thread wait for a refused lock by yielding, then sleeping, between tries. A backoff
 * measures elapsed ticks against its limit, while a watched wait asks the thread's watcher whether
 * to go on. The watcher sits in a thread-local pointer, so threads never see each other's.
 */
#include "engine/storage/locks/lock_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/foundation/os/os_system.h"

namespace diridi {

namespace {

// Tries that only yield before the first sleep, and the longest sleep.
constexpr Cardinal kYieldingTries = 4;
constexpr Cardinal kLongestSleepMs = 4;
// The longest slice of a watched pause between two tries.
constexpr Cardinal kWatchedSliceMs = 20;

thread_local TDIRIDILockWaitWatcher* tWatcher = nullptr;

}  // namespace

TDIRIDILockWaitWatcher* CurrentLockWaitWatcher() { return tWatcher; }

// Watches nest: destroy them in reverse order on the thread that made them, or a stale pointer
// comes back.
TDIRIDILockWaitWatch::TDIRIDILockWaitWatch(TDIRIDILockWaitWatcher* Watcher) : FPrevious(tWatcher) {
  tWatcher = Watcher;
}

TDIRIDILockWaitWatch::~TDIRIDILockWaitWatch() { tWatcher = FPrevious; }

TDIRIDIWatchedWait::~TDIRIDIWatchedWait() {
  if (FWatcher != nullptr) FWatcher->WaitEnds();
}

bool TDIRIDIWatchedWait::Sleep(Cardinal Milliseconds) const {
  if (FWatcher == nullptr) {
    SleepMilliseconds(Milliseconds);
    return true;
  }
  // 50 ms sleeps 20, 20 and 10; the fourth question, after the last slice, catches a stop before
  // the retry.
  for (;;) {
    if (!FWatcher->KeepWaiting()) return false;
    if (Milliseconds == 0) return true;
    const Cardinal Slice = std::min(Milliseconds, kWatchedSliceMs);
    SleepMilliseconds(Slice);
    Milliseconds -= Slice;
  }
}

void SleepMilliseconds(Cardinal Milliseconds) {
  if (Milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

TDIRIDILockBackoff::TDIRIDILockBackoff(Cardinal TimeoutMs)
    : FStart(TickCount()), FTimeoutMs(TimeoutMs) {}

bool TDIRIDILockBackoff::Wait() {
  const Cardinal Elapsed = TickCountDiff(FStart, TickCount());
  if (Elapsed >= FTimeoutMs) return false;
  ++FTries;
  if (FTries <= kYieldingTries) {
    YieldThread();
  } else {
    // 1, 2, 4, 4, ... milliseconds, never past the limit.
    const Cardinal Doublings = std::min<Cardinal>(FTries - kYieldingTries - 1, 2);
    // Capping Doublings at 2 also keeps the shift valid however many tries a long wait makes.
    const Cardinal Step = std::min<Cardinal>(Cardinal{1} << Doublings, kLongestSleepMs);
    // Elapsed is below the limit here, so the subtraction cannot wrap.
    SleepMilliseconds(std::min(Step, FTimeoutMs - Elapsed));
  }
  return true;
}

}  // namespace diridi
