// Read-write locks: a spinning one on a 32-bit lock word, and a blocking one
// on two semaphores; with the atomic routines they rest on.
//
// The lock word: a value >= 0 is the number of readers inside, -1 one writer
// inside. The word routines work on any naturally aligned 32-bit variable
// that is otherwise touched only through these routines. Their Timeout (ms)
// is unsigned: 0 fails at once without even a try, InfiniteTimeout waits
// without limit. Between failed tries against a writer (or, for a writer,
// against anybody inside) they yield the processor; a compare-and-swap that
// lost a race retries at once. Every swap is a full barrier.
//
// TDIRIDIReadWriteSpinLock suits very short sections. TDIRIDIReadWriteLock
// blocks in the OS: FReadSemaphore (count 1, maximum 4096) guards
// FReaderCount; FWriteSemaphore (count 1, maximum 1) is held by one writer,
// or by all readers together from the first one's entry to the last one's
// exit. Neither lock prefers readers or writers, and neither is re-entrant:
// a thread that holds the write side and enters again waits on itself until
// its time-out.
//
// Any thread may use any lock; a lock protects nothing but its own state.
#pragma once

#include <atomic>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/os/sync_objects.h"

namespace diridi {

// Atomic primitives: a locked compare-and-swap returning the previous value,
// and locked increment and decrement returning the new value (wrapping).
Integer InterlockedCompareExchangeInt(Integer& Target, Integer NewValue, Integer Comparand);
Integer InterlockedIncrementInt(Integer& Counter);
Integer InterlockedDecrementInt(Integer& Counter);

bool SpinLockAcquireRead(Integer& Lock, Cardinal Timeout);
// False, changing nothing, when no reader is inside (0 or -1).
bool SpinLockReleaseRead(Integer& Lock);
bool SpinLockAcquireWrite(Integer& Lock, Cardinal Timeout);
// False, changing nothing, unless a writer is inside.
bool SpinLockReleaseWrite(Integer& Lock);

class TDIRIDIReadWriteSpinLock : public TDIRIDIBaseObject {
 public:
  TDIRIDIReadWriteSpinLock() = default;
  TDIRIDIReadWriteSpinLock(const TDIRIDIReadWriteSpinLock&) = delete;
  TDIRIDIReadWriteSpinLock& operator=(const TDIRIDIReadWriteSpinLock&) = delete;

  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

  // The lock word as it stands (for diagnostics and tests).
  Integer Value() const;

 private:
  alignas(std::atomic_ref<Integer>::required_alignment) Integer FValue = 0;
};

class TDIRIDIReadWriteLock : public TDIRIDIBaseObject {
 public:
  TDIRIDIReadWriteLock();
  TDIRIDIReadWriteLock(const TDIRIDIReadWriteLock&) = delete;
  TDIRIDIReadWriteLock& operator=(const TDIRIDIReadWriteLock&) = delete;

  // False, with the count as it was, when the writer did not leave within
  // WaitTimeout (or the guard could not be had within it).
  bool EnterRead(Cardinal WaitTimeout);
  bool LeaveRead();
  // True exactly when the wait gave wrSignaled.
  bool EnterWrite(Cardinal WaitTimeout);
  bool LeaveWrite();

  // Readers inside (for diagnostics and tests).
  Integer ReaderCount() const { return FReaderCount.load(std::memory_order_relaxed); }

 private:
  TDIRIDISemaphore FReadSemaphore;
  TDIRIDISemaphore FWriteSemaphore;
  // Changed only under FReadSemaphore; atomic so that it can be read without.
  std::atomic<Integer> FReaderCount{0};
};

// Holds the read side of a read-write lock for the life of a scope, waiting
// as long as it takes.
class TReadLockGuard {
 public:
  explicit TReadLockGuard(TDIRIDIReadWriteLock& Lock) : FLock(Lock) { FLock.EnterRead(InfiniteTimeout); }
  ~TReadLockGuard() { FLock.LeaveRead(); }
  TReadLockGuard(const TReadLockGuard&) = delete;
  TReadLockGuard& operator=(const TReadLockGuard&) = delete;

 private:
  TDIRIDIReadWriteLock& FLock;
};

// Holds the write side of a read-write lock for the life of a scope.
class TWriteLockGuard {
 public:
  explicit TWriteLockGuard(TDIRIDIReadWriteLock& Lock) : FLock(Lock) { FLock.EnterWrite(InfiniteTimeout); }
  ~TWriteLockGuard() { FLock.LeaveWrite(); }
  TWriteLockGuard(const TWriteLockGuard&) = delete;
  TWriteLockGuard& operator=(const TWriteLockGuard&) = delete;

 private:
  TDIRIDIReadWriteLock& FLock;
};

}  // namespace diridi
