/*
 * Exercises the critical section, event and semaphore classes together with the routines that
 * reach such objects through handles. Exclusion is shown by starting a thread against a held
 * section and finding after a short sleep that it has not got through, or by counting under
 * contention. The event resets itself when a wait succeeds, and the semaphore counts between 0 and
 * its maximum. A wait with a zero timeout probes that state without blocking and, when it
 * succeeds, uses up the signal.
 */
#include "engine/foundation/os/sync_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_system.h"

namespace diridi {
namespace {

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  TDIRIDICriticalSection Section;
  Section.Enter();
  Section.Enter();  // the owner may enter again
  std::atomic<bool> OtherInside{false};
  std::thread Other([&] {
    TCriticalSectionGuard Guard(Section);
    OtherInside = true;
  });
  Section.Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(OtherInside) << "one Leave of two let another thread in";
  Section.Leave();
  Other.join();
  EXPECT_TRUE(OtherInside);
}

TEST(CriticalSection, KeepsACounterConsistent) {
  TDIRIDICriticalSection Section;
  long Counter = 0;
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T) {
    Threads.emplace_back([&] {
      for (int I = 0; I < 20000; ++I) {
        TCriticalSectionGuard Guard(Section);
        ++Counter;
      }
    });
  }
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Counter, 80000);
}

TEST(CriticalSection, NestedEntriesUnderContentionStayExclusive) {
  TDIRIDICriticalSection Section;
  std::atomic<int> Inside{0};
  std::atomic<bool> Overlap{false};
  long Counter = 0;
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T) {
    Threads.emplace_back([&] {
      for (int I = 0; I < 20000; ++I) {
        TCriticalSectionGuard Outer(Section);
        // fetch_add returns the count before the addition, so anything but 0 means another thread
        // was already inside.
        if (Inside.fetch_add(1) != 0) Overlap = true;
        {
          TCriticalSectionGuard Inner(Section);  // the owner's re-entry
          ++Counter;
        }
        // Still held after the inner leave: nobody else may be in here.
        if (I % 1000 == 0) std::this_thread::yield();
        // This must come before Outer leaves at the end of the loop body; otherwise the next
        // thread could enter, find 1 and report a false overlap.
        Inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& T : Threads) T.join();
  EXPECT_FALSE(Overlap);
  EXPECT_EQ(Counter, 80000);
}

TEST(CriticalSection, HandleRoutinesClearTheVariable) {
  TCriticalSectionHandle Handle = AllocCriticalSection();
  InitCriticalSection(Handle);
  EnterCritSection(Handle);
  LeaveCritSection(Handle);
  DeleteCritSection(Handle);
  FreeCriticalSection(Handle);
  EXPECT_EQ(Handle, nullptr);
  FreeCriticalSection(Handle);  // harmless on nothing
}

TEST(Event, IsCreatedUnsignaledAndTimesOut) {
  TDIRIDIEvent Event;
  EXPECT_EQ(Event.WaitFor(0), wrTimeout);
  const Cardinal Start = TickCount();
  EXPECT_EQ(Event.WaitFor(50), wrTimeout);
  EXPECT_GE(TickCountDiff(Start, TickCount()), 45u);
}

TEST(Event, ASignalReleasesOneWaiterAndResetsItself) {
  TDIRIDIEvent Event;
  Event.Signal();
  Event.Signal();  // setting a set event changes nothing
  EXPECT_EQ(Event.WaitFor(0), wrSignaled);
  EXPECT_EQ(Event.WaitFor(0), wrTimeout);

  std::atomic<int> Released{0};
  std::vector<std::thread> Waiters;
  for (int I = 0; I < 3; ++I) {
    Waiters.emplace_back([&] {
      if (Event.WaitFor(InfiniteTimeout) == wrSignaled) ++Released;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Event.Signal();
  for (int Wait = 0; Wait < 500 && Released == 0; ++Wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A wrong second release may come a little later than the first, so the count is checked only
  // after another pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Released, 1) << "one signal must release exactly one waiter";
  // Signals sent while the event is still set merge into one, so two more calls might not free the
  // two remaining waiters. Signalling goes on until all three are counted or the tries run out.
  for (int Wait = 0; Wait < 1000 && Released < 3; ++Wait) {
    Event.Signal();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::thread& T : Waiters) T.join();
  EXPECT_EQ(Released, 3);
}

TEST(Event, HandleRoutines) {
  TEventHandle Handle = CreateEventHandle();
  EXPECT_TRUE(SignalEventHandle(Handle));
  EXPECT_EQ(WaitForEventHandle(Handle, InfiniteTimeout), wrSignaled);
  CloseEventHandle(Handle);
  EXPECT_EQ(Handle, nullptr);
  // A closed handle gives wrFailed, which a caller can tell from wrTimeout.
  EXPECT_EQ(WaitForEventHandle(Handle, 0), wrFailed);
  EXPECT_FALSE(SignalEventHandle(Handle));
}

TEST(Semaphore, CountsUpToItsMaximum) {
  // The count goes from 1 to 2, the next release is refused, two waits bring it to 0 and the third
  // times out.
  TDIRIDISemaphore Semaphore(1, 2);
  EXPECT_TRUE(Semaphore.Release());
  EXPECT_FALSE(Semaphore.Release());  // beyond the maximum: refused, unchanged
  EXPECT_EQ(Semaphore.WaitFor(0), wrSignaled);
  EXPECT_EQ(Semaphore.WaitFor(0), wrSignaled);
  EXPECT_EQ(Semaphore.WaitFor(20), wrTimeout);
  EXPECT_TRUE(Semaphore.Release());
  EXPECT_EQ(Semaphore.WaitFor(InfiniteTimeout), wrSignaled);
}

TEST(Semaphore, AWaiterIsReleasedByAnotherThread) {
  TDIRIDISemaphore Semaphore(0, 1);
  std::thread Releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Semaphore.Release();
  });
  EXPECT_EQ(Semaphore.WaitFor(5000), wrSignaled);
  Releaser.join();
}

TEST(Semaphore, ImpossibleCountsAreRefused) {
  // Refused are a start above the maximum, a negative start and a maximum of 0. The handle routine
  // answers a start above the maximum with nullptr instead of an exception.
  EXPECT_THROW(TDIRIDISemaphore(2, 1), EDIRIDIError);
  EXPECT_THROW(TDIRIDISemaphore(-1, 1), EDIRIDIError);
  EXPECT_THROW(TDIRIDISemaphore(0, 0), EDIRIDIError);
  EXPECT_EQ(CreateSemaphoreHandle(3, 2), nullptr);
}

}  // namespace
}  // namespace diridi
