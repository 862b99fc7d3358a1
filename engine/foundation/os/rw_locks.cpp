#include "engine/foundation/os/rw_locks.h"

#include <limits>

#include "engine/foundation/os/os_system.h"

namespace diridi {

namespace {

using TWord = std::atomic_ref<Integer>;

Integer WrappedAdd(Integer Value, Integer Delta) {
  return static_cast<Integer>(static_cast<Cardinal>(Value) + static_cast<Cardinal>(Delta));
}

// The shared loop of both acquires. CanTake says whether the word lets this
// kind of user in and Next gives the word afterwards. The clock starts at the
// first refused try, so an acquire that gets in at once, the usual case, never
// reads it; that try does not yield either, so a lock that is free a moment
// later costs no time slice.
template <typename TCanTake, typename TNext>
bool SpinAcquire(Integer& Lock, Cardinal Timeout, TCanTake CanTake, TNext Next) {
  TWord Word(Lock);
  bool Refused = false;
  Cardinal Start = 0;
  Cardinal Elapsed = 0;
  while (Timeout == InfiniteTimeout || Elapsed < Timeout) {
    Integer Value = Word.load(std::memory_order_relaxed);
    if (CanTake(Value)) {
      if (Word.compare_exchange_strong(Value, Next(Value), std::memory_order_seq_cst)) return true;
      // Another thread changed the word between the read and the swap.
    } else if (!Refused) {
      Refused = true;
      Start = TickCount();
    } else {
      YieldThread();
      Elapsed = TickCountDiff(Start, TickCount());
    }
  }
  return false;
}

}  // namespace

Integer InterlockedCompareExchangeInt(Integer& Target, Integer NewValue, Integer Comparand) {
  TWord(Target).compare_exchange_strong(Comparand, NewValue, std::memory_order_seq_cst);
  return Comparand;  // the previous value, whether or not the swap took
}

Integer InterlockedIncrementInt(Integer& Counter) {
  return WrappedAdd(TWord(Counter).fetch_add(1, std::memory_order_seq_cst), 1);
}

Integer InterlockedDecrementInt(Integer& Counter) {
  return WrappedAdd(TWord(Counter).fetch_sub(1, std::memory_order_seq_cst), -1);
}

bool SpinLockAcquireRead(Integer& Lock, Cardinal Timeout) {
  return SpinAcquire(
      Lock, Timeout,
      [](Integer Value) { return Value >= 0 && Value < std::numeric_limits<Integer>::max(); },
      [](Integer Value) { return Value + 1; });
}

bool SpinLockReleaseRead(Integer& Lock) {
  TWord Word(Lock);
  for (;;) {
    Integer Value = Word.load(std::memory_order_relaxed);
    if (Value <= 0) return false;
    if (Word.compare_exchange_strong(Value, Value - 1, std::memory_order_seq_cst)) return true;
  }
}

bool SpinLockAcquireWrite(Integer& Lock, Cardinal Timeout) {
  return SpinAcquire(
      Lock, Timeout, [](Integer Value) { return Value == 0; }, [](Integer) { return -1; });
}

bool SpinLockReleaseWrite(Integer& Lock) {
  Integer Expected = -1;
  return TWord(Lock).compare_exchange_strong(Expected, 0, std::memory_order_seq_cst);
}

void TDIRIDIReadWriteSpinLock::BeginRead() { SpinLockAcquireRead(FValue, InfiniteTimeout); }

void TDIRIDIReadWriteSpinLock::EndRead() { SpinLockReleaseRead(FValue); }

void TDIRIDIReadWriteSpinLock::BeginWrite() { SpinLockAcquireWrite(FValue, InfiniteTimeout); }

void TDIRIDIReadWriteSpinLock::EndWrite() { SpinLockReleaseWrite(FValue); }

Integer TDIRIDIReadWriteSpinLock::Value() const {
  return TWord(const_cast<Integer&>(FValue)).load(std::memory_order_seq_cst);
}

TDIRIDIReadWriteLock::TDIRIDIReadWriteLock() : FReadSemaphore(1, 4096), FWriteSemaphore(1, 1) {}

bool TDIRIDIReadWriteLock::EnterRead(Cardinal WaitTimeout) {
  // Without the guard the reader is neither counted nor may it release it.
  if (FReadSemaphore.WaitFor(WaitTimeout) != wrSignaled) return false;
  const Integer Count = FReaderCount.load(std::memory_order_relaxed) + 1;
  FReaderCount.store(Count, std::memory_order_relaxed);
  bool Entered = true;
  // The first reader takes the write side for all readers; later readers
  // queue on the guard behind it meanwhile.
  if (Count == 1 && FWriteSemaphore.WaitFor(WaitTimeout) != wrSignaled) {
    FReaderCount.store(Count - 1, std::memory_order_relaxed);
    Entered = false;
  }
  FReadSemaphore.Release();
  return Entered;
}

bool TDIRIDIReadWriteLock::LeaveRead() {
  FReadSemaphore.WaitFor(InfiniteTimeout);
  const Integer Count = FReaderCount.load(std::memory_order_relaxed);
  // A leave without a reader inside would drive the count below zero and let
  // the next reader in past a writer; it changes nothing instead.
  const bool Inside = Count > 0;
  if (Inside) {
    FReaderCount.store(Count - 1, std::memory_order_relaxed);
    if (Count == 1) FWriteSemaphore.Release();
  }
  FReadSemaphore.Release();
  return Inside;
}

bool TDIRIDIReadWriteLock::EnterWrite(Cardinal WaitTimeout) { return FWriteSemaphore.WaitFor(WaitTimeout) == wrSignaled; }

bool TDIRIDIReadWriteLock::LeaveWrite() { return FWriteSemaphore.Release(); }

}  // namespace diridi
