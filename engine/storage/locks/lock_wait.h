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
// A thread may have a watcher (TDIRIDILockWaitWatcher): a server installs
// one for the request a connection thread serves. Every wait of that thread
// tells it, after the first refusal, which database's lock it waits for
// and when the wait ends, and asks it between tries whether to go on: a
// request whose client is gone, or a server that stops, ends its waits at
// once (the wait then ends as refused, with the lock's usual error). The
// pauses between tries are slept in short slices for that reason.
//
// Everything here runs on the calling thread and keeps no shared state but
// the thread's own watcher.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

// Puts the calling thread to sleep for Milliseconds (nothing for 0).
void SleepMilliseconds(Cardinal Milliseconds);

// Watches the lock waits of the threads it is installed on.
class TDIRIDILockWaitWatcher {
 public:
  virtual ~TDIRIDILockWaitWatcher() = default;
  // A wait for a lock of the database in Directory began (the lock was
  // refused once); WaitEnds follows whatever its outcome. Directory is
  // empty for a lock of no database.
  virtual void WaitBegins(const AnsiString& Directory) = 0;
  virtual void WaitEnds() = 0;
  // Asked between tries: false ends the wait at once, refused.
  virtual bool KeepWaiting() = 0;
};

// The calling thread's watcher, or nullptr.
TDIRIDILockWaitWatcher* CurrentLockWaitWatcher();

// Makes Watcher (nullptr: none) the calling thread's for the life of this
// object; the one before comes back afterwards.
class TDIRIDILockWaitWatch {
 public:
  explicit TDIRIDILockWaitWatch(TDIRIDILockWaitWatcher* Watcher);
  ~TDIRIDILockWaitWatch();
  TDIRIDILockWaitWatch(const TDIRIDILockWaitWatch&) = delete;
  TDIRIDILockWaitWatch& operator=(const TDIRIDILockWaitWatch&) = delete;

 private:
  TDIRIDILockWaitWatcher* const FPrevious;
};

// One wait as the calling thread's watcher sees it, from the first refusal
// to the end of the wait. Directory is called once, and only when the
// thread has a watcher.
class TDIRIDIWatchedWait {
 public:
  template <typename TDirectory>
  explicit TDIRIDIWatchedWait(TDirectory&& Directory) : FWatcher(CurrentLockWaitWatcher()) {
    if (FWatcher != nullptr) FWatcher->WaitBegins(Directory());
  }
  ~TDIRIDIWatchedWait();
  TDIRIDIWatchedWait(const TDIRIDIWatchedWait&) = delete;
  TDIRIDIWatchedWait& operator=(const TDIRIDIWatchedWait&) = delete;

  // True while the watcher (if any) lets the wait go on.
  bool KeepWaiting() const { return FWatcher == nullptr || FWatcher->KeepWaiting(); }
  // Sleeps Milliseconds in short slices, asking KeepWaiting before each:
  // false, at once, when the wait is to end.
  bool Sleep(Cardinal Milliseconds) const;

 private:
  TDIRIDILockWaitWatcher* const FWatcher;
};

// The directory of a wait that names no database.
inline AnsiString NoLockDirectory() { return {}; }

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
// first refusal (false). A limit of 0 allows one try. Directory (a callable)
// gives the directory of the database whose lock is awaited, for the
// thread's watcher, which may also end the wait early (false).
template <typename TDirectory, typename TTry>
bool PollLock(Cardinal TimeoutMs, TDirectory&& Directory, TTry&& Try) {
  if (Try()) return true;
  const TDIRIDIWatchedWait Watched(Directory);
  TDIRIDILockBackoff Backoff(TimeoutMs);
  while (Backoff.Wait()) {
    if (!Watched.KeepWaiting()) return false;
    if (Try()) return true;
  }
  return false;
}

template <typename TTry>
bool PollLock(Cardinal TimeoutMs, TTry&& Try) {
  return PollLock(TimeoutMs, NoLockDirectory, Try);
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
// succeeds, false when every try was refused or the thread's watcher ended
// the wait (Directory as for PollLock).
template <typename TDirectory, typename TTry, typename TAfterRefusal, typename TBeforeRetry>
bool RetryLock(const TDIRIDILockRetrySettings& Settings, TDirectory&& Directory, TTry&& Try,
               TAfterRefusal&& AfterRefusal, TBeforeRetry&& BeforeRetry) {
  if (Try()) return true;
  AfterRefusal();
  const TDIRIDIWatchedWait Watched(Directory);
  for (Integer Retries = 0; Retries < Settings.LockRetries; ++Retries) {
    if (!Watched.Sleep(Settings.LockWait)) return false;
    BeforeRetry();
    if (Try()) return true;
    AfterRefusal();
  }
  return false;
}

template <typename TTry, typename TAfterRefusal, typename TBeforeRetry>
bool RetryLock(const TDIRIDILockRetrySettings& Settings, TTry&& Try, TAfterRefusal&& AfterRefusal,
               TBeforeRetry&& BeforeRetry) {
  return RetryLock(Settings, NoLockDirectory, Try, AfterRefusal, BeforeRetry);
}

template <typename TDirectory, typename TTry>
bool RetryLock(const TDIRIDILockRetrySettings& Settings, TDirectory&& Directory, TTry&& Try) {
  return RetryLock(Settings, Directory, Try, [] {}, [] {});
}

template <typename TTry>
bool RetryLock(const TDIRIDILockRetrySettings& Settings, TTry&& Try) {
  return RetryLock(Settings, NoLockDirectory, Try, [] {}, [] {});
}

}  // namespace diridi
