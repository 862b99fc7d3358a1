// Waiting for a lock that somebody else holds.
//
// Byte-range locks never wait inside the OS: a refused lock is simply
// tried again. Two kinds of waits are built on that:
//
// - PollLock tries until a time limit runs out (the lock file's and the
//   tables' locks, whose limits are seconds). TDIRIDILockBackoff paces the
//   tries: the first few only give the processor away, since a clash with
//   another reader's byte or a lock about to be released clears at once;
//   later tries sleep a few milliseconds, so that a long wait neither burns
//   a processor nor overshoots its limit by more than one short sleep.
// - RetryLock makes a fixed number of tries with a fixed pause between
//   them: the session's LockRetries and LockWait, for record, table and
//   semaphore locks on a data file.
//
// Everything here runs on the calling thread and keeps no shared state.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

// Puts the calling thread to sleep for Milliseconds (nothing for 0).
void SleepMilliseconds(Cardinal Milliseconds);

class TDIRIDILockBackoff {
 public:
  // The time limit counts from now.
  explicit TDIRIDILockBackoff(Cardinal TimeoutMs);

  // Waits before the next try. False, without waiting, once the limit has
  // passed.
  bool Wait();

  Cardinal Tries() const { return FTries; }

 private:
  Cardinal FStart;
  Cardinal FTimeoutMs;
  Cardinal FTries = 0;
};

// Tries until Try returns true (true) or TimeoutMs have passed since the
// first refusal (false). A limit of 0 allows one try.
template <typename TTry>
bool PollLock(Cardinal TimeoutMs, TTry&& Try) {
  if (Try()) return true;
  TDIRIDILockBackoff Backoff(TimeoutMs);
  while (Backoff.Wait()) {
    if (Try()) return true;
  }
  return false;
}

// A session's retry settings for locks on a data file.
struct TDIRIDILockRetrySettings {
  Byte LockRetries = 15;  // tries after the first
  Word LockWait = 100;    // milliseconds between two tries
};

// Up to LockRetries + 1 tries of Try. After every refusal AfterRefusal runs
// (a caller gives back there what it must not hold while it waits, also
// after the last refusal); when a try is left, the thread sleeps LockWait
// milliseconds and BeforeRetry runs before that try. True once Try
// succeeds, false when every try was refused.
template <typename TTry, typename TAfterRefusal, typename TBeforeRetry>
bool RetryLock(const TDIRIDILockRetrySettings& Settings, TTry&& Try, TAfterRefusal&& AfterRefusal,
               TBeforeRetry&& BeforeRetry) {
  for (Integer Refusals = 0;; ++Refusals) {
    if (Try()) return true;
    AfterRefusal();
    if (Refusals >= Settings.LockRetries) return false;
    SleepMilliseconds(Settings.LockWait);
    BeforeRetry();
  }
}

template <typename TTry>
bool RetryLock(const TDIRIDILockRetrySettings& Settings, TTry&& Try) {
  return RetryLock(Settings, Try, [] {}, [] {});
}

}  // namespace diridi
