/*
 * Tests the spin lock routines that work on a bare Integer, the interlocked functions and the two
 * lock classes. The bare word is 0 when free, counts the readers when positive and is -1 while a
 * writer holds it, so the tests can set or read the state directly. Tests that need contention
 * start threads and join them before checking the final state.
 */
#include "engine/foundation/os/rw_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "engine/foundation/os/os_system.h"

namespace diridi {
namespace {

TEST(SpinLockWord, ZeroTimeoutFailsWithoutATry) {
  Integer Word = 0;  // free: a try would have taken it
  EXPECT_FALSE(SpinLockAcquireRead(Word, 0));
  EXPECT_FALSE(SpinLockAcquireWrite(Word, 0));
  EXPECT_EQ(Word, 0);
}

TEST(SpinLockWord, ReadersCountAndAWriterExcludesThem) {
  Integer Word = 0;
  EXPECT_TRUE(SpinLockAcquireRead(Word, 10));
  EXPECT_TRUE(SpinLockAcquireRead(Word, 10));
  EXPECT_EQ(Word, 2);
  // Two readers make the word 2, and a writer needs it at 0, so the attempt runs out its 20 ms.
  EXPECT_FALSE(SpinLockAcquireWrite(Word, 20));
  EXPECT_FALSE(SpinLockReleaseWrite(Word));  // readers inside: refused, unchanged
  EXPECT_EQ(Word, 2);
  EXPECT_TRUE(SpinLockReleaseRead(Word));
  EXPECT_TRUE(SpinLockReleaseRead(Word));
  EXPECT_FALSE(SpinLockReleaseRead(Word));  // 0
  EXPECT_TRUE(SpinLockAcquireWrite(Word, 10));
  EXPECT_EQ(Word, -1);
  EXPECT_FALSE(SpinLockReleaseRead(Word));  // -1
  EXPECT_FALSE(SpinLockAcquireRead(Word, 20));
  EXPECT_EQ(Word, -1);
  EXPECT_TRUE(SpinLockReleaseWrite(Word));
  EXPECT_EQ(Word, 0);
}

TEST(SpinLockWord, AFiniteWaitEndsAfterItsTimeout) {
  // Starting at -1 stands for a writer that never leaves, so the timeout alone can end the wait.
  Integer Word = -1;
  const Cardinal Start = TickCount();
  EXPECT_FALSE(SpinLockAcquireRead(Word, 50));
  const Cardinal Took = TickCountDiff(Start, TickCount());
  EXPECT_GE(Took, 50u);
  EXPECT_LT(Took, 10000u);
}

TEST(SpinLockWord, AnUnlimitedWaitLastsUntilTheWriterLeaves) {
  Integer Word = -1;
  std::thread Writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SpinLockReleaseWrite(Word);
  });
  EXPECT_TRUE(SpinLockAcquireRead(Word, InfiniteTimeout));
  Writer.join();
  EXPECT_EQ(Word, 1);
}

TEST(SpinLockWord, InterlockedRoutines) {
  Integer Value = 5;
  // The second argument is the new value and the third the expected one; the result is the value
  // before the call, swapped or not.
  EXPECT_EQ(InterlockedCompareExchangeInt(Value, 9, 4), 5);  // no swap
  EXPECT_EQ(Value, 5);
  EXPECT_EQ(InterlockedCompareExchangeInt(Value, 9, 5), 5);
  EXPECT_EQ(Value, 9);
  EXPECT_EQ(InterlockedIncrementInt(Value), 10);
  EXPECT_EQ(InterlockedDecrementInt(Value), 9);
  Integer Top = std::numeric_limits<Integer>::max();
  // Increment returns the new value and wraps from the largest Integer to the smallest.
  EXPECT_EQ(InterlockedIncrementInt(Top), std::numeric_limits<Integer>::min());
}

TEST(ReadWriteSpinLock, WritersAndReadersKeepDataConsistent) {
  TDIRIDIReadWriteSpinLock Lock;
  // A and B are plain longs, so the lock alone keeps the threads from racing on them. With a
  // working lock no reader can look between a writer's two increments, the moment when they
  // differ.
  long A = 0;
  long B = 0;
  std::atomic<bool> Torn{false};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 2; ++T) {
    Threads.emplace_back([&] {
      for (int I = 0; I < 20000; ++I) {
        Lock.BeginWrite();
        ++A;
        ++B;
        Lock.EndWrite();
      }
    });
    Threads.emplace_back([&] {
      for (int I = 0; I < 20000; ++I) {
        Lock.BeginRead();
        if (A != B) Torn = true;
        Lock.EndRead();
      }
    });
  }
  for (std::thread& T : Threads) T.join();
  EXPECT_FALSE(Torn);
  // Two writers add 20000 each; a lost update would leave less.
  EXPECT_EQ(A, 40000);
  EXPECT_EQ(Lock.Value(), 0);
}

TEST(ReadWriteLock, AReaderTimesOutWhileAWriterHoldsItAndLeavesTheCountAlone) {
  TDIRIDIReadWriteLock Lock;
  ASSERT_TRUE(Lock.EnterWrite(InfiniteTimeout));
  // Two readers at once: one waits for the writer while holding the count's
  // guard, the other for the guard itself; both give up, neither is counted.
  std::thread Reader([&] {
    const Cardinal Start = TickCount();
    EXPECT_FALSE(Lock.EnterRead(100));
    EXPECT_GE(TickCountDiff(Start, TickCount()), 95u);
  });
  std::thread Reader2([&] { EXPECT_FALSE(Lock.EnterRead(40)); });
  Reader.join();
  Reader2.join();
  EXPECT_EQ(Lock.ReaderCount(), 0);
  EXPECT_FALSE(Lock.EnterWrite(20));  // no re-entrance, not even for the writer
  EXPECT_TRUE(Lock.LeaveWrite());
  // Nothing of the failed attempt is left behind: readers and writers pass.
  EXPECT_TRUE(Lock.EnterRead(100));
  EXPECT_EQ(Lock.ReaderCount(), 1);
  EXPECT_TRUE(Lock.LeaveRead());
  EXPECT_TRUE(Lock.EnterWrite(100));
  EXPECT_TRUE(Lock.LeaveWrite());
}

TEST(ReadWriteLock, ReadersShareAndAWriterWaitsForTheLast) {
  TDIRIDIReadWriteLock Lock;
  ASSERT_TRUE(Lock.EnterRead(InfiniteTimeout));
  std::thread Second([&] {
    EXPECT_TRUE(Lock.EnterRead(100));  // a second reader passes at once
    EXPECT_TRUE(Lock.LeaveRead());
  });
  Second.join();
  EXPECT_EQ(Lock.ReaderCount(), 1);
  EXPECT_FALSE(Lock.EnterWrite(30));
  std::atomic<bool> Written{false};
  std::thread Writer([&] {
    if (Lock.EnterWrite(InfiniteTimeout)) {
      Written = true;
      Lock.LeaveWrite();
    }
  });
  // Gives the writer time to block; if the lock wrongly let it in, Written would show it here.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(Written);
  EXPECT_TRUE(Lock.LeaveRead());
  Writer.join();
  EXPECT_TRUE(Written);
  EXPECT_EQ(Lock.ReaderCount(), 0);
}

TEST(ReadWriteLock, AnUnbalancedLeaveChangesNothing) {
  TDIRIDIReadWriteLock Lock;
  EXPECT_FALSE(Lock.LeaveRead());
  EXPECT_EQ(Lock.ReaderCount(), 0);
  // A zero timeout still takes a free lock here, unlike the SpinLockAcquire functions, which fail
  // on 0 without trying.
  ASSERT_TRUE(Lock.EnterWrite(0));
  EXPECT_FALSE(Lock.EnterRead(20)) << "a stray leave let a reader past the writer";
  EXPECT_TRUE(Lock.LeaveWrite());
  // With the writer gone, the second leave has nothing to release and reports false.
  EXPECT_FALSE(Lock.LeaveWrite());
}

}  // namespace
}  // namespace diridi
