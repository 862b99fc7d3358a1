/*
 * Exercises a table that gives objects integer handles from 1 upward, covering numbering, capacity
 * errors, ownership, iteration, per-handle locks and array growth. The tests fill it with counting
 * objects and read the outcome through a shared live counter and, where wanted, a list to which
 * destructors append their handles. The fixture resets the counter first and expects zero once the
 * test's locals are gone. So an object left in the table is freed by the table's destructor, while
 * one that was taken out, or that lives on the stack, must not be stored there any more at that
 * point.
 */
#include "engine/foundation/containers/handle_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/foundation/exceptions.h"

namespace diridi {
namespace {

// Counts live objects, so a test sees exactly which objects were freed.
class TCountedObject : public TDIRIDIHandleObject {
 public:
  explicit TCountedObject(std::vector<Integer>* FreedHandles = nullptr) : FFreed(FreedHandles) {
    ++Live;
  }
  // Runs after a derived class's destructor, so the handle recorded is whatever that destructor
  // left in the object.
  ~TCountedObject() override {
    --Live;
    if (FFreed != nullptr) FFreed->push_back(Handle());
  }
  // A plain int is enough because the tests with threads create and free their objects on the main
  // thread.
  static inline int Live = 0;

 private:
  // Not owned, and must outlive the object; null means the free is not recorded.
  std::vector<Integer>* FFreed;
};

class HandleObjectsTest : public ::testing::Test {
 protected:
  // The counter is static, so without the reset a leak in one test would also fail the next ones.
  void SetUp() override { TCountedObject::Live = 0; }
  void TearDown() override { EXPECT_EQ(TCountedObject::Live, 0) << "objects leaked"; }
};

TEST_F(HandleObjectsTest, HandsOutTheLowestFreeHandleAgain) {
  TDIRIDIHandleObjects Table(64, false);
  auto* A = new TCountedObject;
  auto* B = new TCountedObject;
  auto* C = new TCountedObject;
  Table.AddObject(A, false);
  Table.AddObject(B, false);
  Table.AddObject(C, false);
  EXPECT_EQ(A->Handle(), 1);
  EXPECT_EQ(B->Handle(), 2);
  EXPECT_EQ(C->Handle(), 3);

  // Removal sets the object's handle to 0 and hands ownership back, which is why B is deleted at
  // the end while the other objects are left to the table.
  EXPECT_TRUE(Table.RemoveObject(B, false));
  EXPECT_EQ(B->Handle(), 0);
  auto* D = new TCountedObject;
  Table.AddObject(D, false);
  // Handle 2 is the gap below 3, so D fills it; with 1 to 3 taken again, E gets 4.
  EXPECT_EQ(D->Handle(), 2);
  auto* E = new TCountedObject;
  Table.AddObject(E, false);
  EXPECT_EQ(E->Handle(), 4);
  delete B;  // removed objects are the caller's again
}

TEST_F(HandleObjectsTest, FullTableRaisesTheCapacityErrorAtExactlyMaximumSize) {
  // With Size 1 the first object takes handle 1 and the second add already throws.
  for (Integer Size : {64, 100, 1}) {
    SCOPED_TRACE(Size);
    TDIRIDIHandleObjects Table(Size, false);
    for (Integer I = 1; I <= Size; ++I) {
      auto* Obj = new TCountedObject;
      Table.AddObject(Obj, false);
      ASSERT_EQ(Obj->Handle(), I);
    }
    // Lives on the stack and is destroyed before Table, so a failed add that still kept the
    // pointer would leave the table's destructor freeing a dead object.
    TCountedObject Extra;
    try {
      Table.AddObject(&Extra, false);
      FAIL() << "no capacity error";
    } catch (const EDIRIDIError& E) {
      EXPECT_EQ(E.Message(),
                "Handle objects container capacity (" + std::to_string(Size) + ") exceeded");
    }
    EXPECT_EQ(Extra.Handle(), 0);
    EXPECT_FALSE(Table.ObjectExists(Size + 1));
  }
}

TEST_F(HandleObjectsTest, EmptyTableHoldsNothing) {
  // Zero is an accepted maximum that leaves no handle to give; a negative maximum is refused by
  // the constructor.
  TDIRIDIHandleObjects Table(0, false);
  TCountedObject Obj;
  EXPECT_THROW(Table.AddObject(&Obj, false), EDIRIDIError);
  EXPECT_THROW(TDIRIDIHandleObjects(-1, false), EDIRIDIError);
}

TEST_F(HandleObjectsTest, InvalidAndFreeHandlesFindNothing) {
  TDIRIDIHandleObjects Table(32, false);
  auto* A = new TCountedObject;
  Table.AddObject(A, false);
  // Handles 2 and 32 are in range but free, 33 is the first past the maximum, and the rest lie
  // outside on either side.
  for (Integer H : {0, -1, 2, 32, 33, 1 << 30}) {
    SCOPED_TRACE(H);
    EXPECT_EQ(Table.FindObject(H), nullptr);
    EXPECT_FALSE(Table.ObjectExists(H));
  }
  EXPECT_EQ(Table.FindObject(1), A);
  EXPECT_TRUE(Table.ObjectExists(1));
}

TEST_F(HandleObjectsTest, RemoveObjectOfHandleZeroOrRemovedBefore) {
  TDIRIDIHandleObjects Table(32, false);
  auto* A = new TCountedObject;
  Table.AddObject(A, false);
  TCountedObject Loose;
  // Loose carries handle 0, so nothing is removed and the object stored under 1 stays where it is.
  EXPECT_FALSE(Table.RemoveObject(&Loose, false));
  EXPECT_TRUE(Table.ObjectExists(1));

  EXPECT_TRUE(Table.RemoveObject(A, false));
  // Removed before, but still carrying a handle number (ClearObject keeps it).
  A->SetHandle(1);
  // Slot 1 is empty by now, so the call reports false, yet it still resets the object's handle to
  // 0.
  EXPECT_FALSE(Table.RemoveObject(A, false));
  EXPECT_EQ(A->Handle(), 0);
  delete A;
}

TEST_F(HandleObjectsTest, ClearObjectFreesTheHandleAndKeepsTheNumber) {
  TDIRIDIHandleObjects Table(32, false);
  auto* A = new TCountedObject;
  Table.AddObject(A, false);
  Table.ClearObject(A);
  EXPECT_EQ(A->Handle(), 1);
  EXPECT_FALSE(Table.ObjectExists(1));
  EXPECT_EQ(Table.FindObject(1), nullptr);
  // SetObject puts it back under the number it kept.
  Table.SetObject(A);
  // A is stored again, so the table's destructor frees it and the test must not.
  EXPECT_EQ(Table.FindObject(1), A);
}

TEST_F(HandleObjectsTest, SetObjectStoresUnderItsOwnHandleAndReplacesWithoutFreeing) {
  TDIRIDIHandleObjects Table(32, false);
  auto* A = new TCountedObject;
  A->SetHandle(20);
  Table.SetObject(A);
  EXPECT_EQ(Table.FindObject(20), A);
  // Counts slots up to the highest handle used, including the unused index 0: 20 + 1 = 21,
  // although a single object is stored.
  EXPECT_EQ(Table.NumObjects(), 21);

  auto* B = new TCountedObject;
  B->SetHandle(20);
  // Overwrites the pointer in slot 20, so from here on the table no longer knows A and the test
  // has to delete it.
  Table.SetObject(B);
  EXPECT_EQ(Table.FindObject(20), B);
  EXPECT_EQ(TCountedObject::Live, 2);  // A was not freed
  delete A;

  TCountedObject Outside;
  // All three lie outside 1 to 32. Had one been stored, the table would end up freeing an object
  // that lives on the stack.
  for (Integer H : {0, 33, -5}) {
    Outside.SetHandle(H);
    Table.SetObject(&Outside);  // ignored
  }
  Integer H = 0;
  TDIRIDIHandleObject* Obj = nullptr;
  // H goes in as the last handle visited and comes out as the next one in use, so a walk starts
  // from 0. After 20 nothing follows and the call returns false.
  ASSERT_TRUE(Table.NextObject(H, Obj));
  EXPECT_EQ(H, 20);
  EXPECT_FALSE(Table.NextObject(H, Obj));
  // The next AddObject still starts from the lowest free handle.
  auto* C = new TCountedObject;
  Table.AddObject(C, false);
  EXPECT_EQ(C->Handle(), 1);
}

TEST_F(HandleObjectsTest, NextObjectWalksInHandleOrder) {
  TDIRIDIHandleObjects Table(256, false);
  std::vector<TCountedObject*> Objects;
  for (int I = 0; I < 10; ++I) {
    Objects.push_back(new TCountedObject);
    Table.AddObject(Objects.back(), false);
  }
  for (int I : {1, 4, 5, 8}) {
    Table.RemoveObject(Objects[static_cast<size_t>(I)], false);
    delete Objects[static_cast<size_t>(I)];
  }
  std::vector<Integer> Seen;
  Integer H = 0;
  TDIRIDIHandleObject* Obj = nullptr;
  while (Table.NextObject(H, Obj)) {
    EXPECT_EQ(Obj->Handle(), H);
    Seen.push_back(H);
  }
  // The call that ends the walk also sets the object pointer to null.
  EXPECT_EQ(Obj, nullptr);
  EXPECT_EQ(Seen, (std::vector<Integer>{1, 3, 4, 7, 8, 10}));
}

// An object that takes itself out of the table while it is being freed, as
// sessions and cursors do.
class TSelfRemovingObject : public TCountedObject {
 public:
  TSelfRemovingObject(TDIRIDIHandleObjects* Table, std::vector<Integer>* Freed, bool* RemoveResult)
      : TCountedObject(Freed), FTable(Table), FRemoveResult(RemoveResult) {}
  // Runs before the base destructor, so RemoveObject has already set the handle to 0 when the base
  // class records it.
  ~TSelfRemovingObject() override { *FRemoveResult = FTable->RemoveObject(this, true); }

 private:
  TDIRIDIHandleObjects* FTable;
  // Points outside the object, because the test reads the result after the object is gone.
  bool* FRemoveResult;
};

TEST_F(HandleObjectsTest, FreeObjectsFreesInHandleOrderAndSelfRemovalFindsTheHandleFree) {
  std::vector<Integer> Freed;
  // Starts as true, so the later check passes only if the destructor really wrote false.
  bool RemoveResult = true;
  {
    TDIRIDIHandleObjects Table(64, true);
    for (int I = 0; I < 3; ++I) Table.AddObject(new TCountedObject(&Freed), false);
    auto* Self = new TSelfRemovingObject(&Table, &Freed, &RemoveResult);
    Table.AddObject(Self, true);  // locked: the table must not release it while freeing
    Table.AddObject(new TCountedObject(&Freed), false);
    Table.FreeObjects();
    EXPECT_FALSE(RemoveResult);  // its handle was already free
    Integer H = 0;
    TDIRIDIHandleObject* Obj = nullptr;
    EXPECT_FALSE(Table.NextObject(H, Obj));
    // The lock was not released by the self-removal during FreeObjects.
    TCountedObject Next;
    Table.AddObject(&Next, false);
    ASSERT_EQ(Next.Handle(), 1);
    // Locks are found by the object's handle, so Next borrows number 4 to reach the lock taken for
    // Self. The failed lock and the successful unlock together show that it was still held.
    Next.SetHandle(4);
    EXPECT_FALSE(Table.LockObject(&Next, 1));
    EXPECT_TRUE(Table.UnlockObject(&Next));
    // Next really sits in slot 1, so its number must be put back before ClearObject; otherwise the
    // table would keep a pointer to a stack object.
    Next.SetHandle(1);
    Table.ClearObject(&Next);
  }
  // Each object reports the handle it carried when freed: FreeObjects leaves
  // handles in place, and the self-removing one (4) had set its own to 0.
  EXPECT_EQ(Freed, (std::vector<Integer>{1, 2, 3, 0, 5}));
}

TEST_F(HandleObjectsTest, DestructorFreesStoredObjectsButNotRemovedOnes) {
  auto Kept = std::make_unique<TCountedObject>();
  {
    TDIRIDIHandleObjects Table(16, false);
    Table.AddObject(new TCountedObject, false);
    Table.AddObject(Kept.get(), false);
    Table.AddObject(new TCountedObject, false);
    // Without this the table and the unique_ptr would both free the same object.
    Table.RemoveObject(Kept.get(), false);
    EXPECT_EQ(TCountedObject::Live, 3);
  }
  EXPECT_EQ(TCountedObject::Live, 1);
}

TEST_F(HandleObjectsTest, LocksOnlyOnLockableTables) {
  TDIRIDIHandleObjects Plain(32, false);
  auto* A = new TCountedObject;
  Plain.AddObject(A, true);  // AcquireLock is ignored when not lockable
  EXPECT_FALSE(Plain.LockObject(A, 0));
  EXPECT_FALSE(Plain.UnlockObject(A));

  TDIRIDIHandleObjects Lockable(32, true);
  auto* B = new TCountedObject;
  Lockable.AddObject(B, false);
  EXPECT_FALSE(Lockable.UnlockObject(B)) << "never locked";
  // Pairs of calls show the state: a lock is refused while held, even to the same thread, and an
  // unlock succeeds once per lock.
  EXPECT_TRUE(Lockable.LockObject(B, 0xFFFFFFFFu));
  EXPECT_FALSE(Lockable.LockObject(B, 1)) << "not re-entrant";
  EXPECT_TRUE(Lockable.UnlockObject(B));
  EXPECT_FALSE(Lockable.UnlockObject(B)) << "not held any more";

  TCountedObject Outside;
  for (Integer H : {0, 33, 20}) {  // 20: valid but never stored
    Outside.SetHandle(H);
    EXPECT_FALSE(Lockable.LockObject(&Outside, 1)) << H;
    EXPECT_FALSE(Lockable.UnlockObject(&Outside)) << H;
  }
}

TEST_F(HandleObjectsTest, AnObjectLockExcludesOtherThreads) {
  TDIRIDIHandleObjects Table(32, true);
  auto* A = new TCountedObject;
  Table.AddObject(A, true);
  // Starts as true so that the false seen below must come from the thread; the join makes the
  // value ready to read.
  std::atomic<bool> OtherGotIt{true};
  std::thread([&] { OtherGotIt = Table.LockObject(A, 20); }).join();
  EXPECT_FALSE(OtherGotIt.load());
  // Removal resets the handle to 0, so the number is set again before SetObject can store A in its
  // old slot.
  EXPECT_TRUE(Table.RemoveObject(A, true));  // releases the lock
  A->SetHandle(1);
  Table.SetObject(A);
  std::thread([&] {
    OtherGotIt = Table.LockObject(A, 1000);
    // The thread that took the lock gives it back, so nothing is held when the table is destroyed.
    if (OtherGotIt) Table.UnlockObject(A);
  }).join();
  EXPECT_TRUE(OtherGotIt.load());
}

TEST_F(HandleObjectsTest, ThreadsLockingTheSameObjectsTakeTurns) {
  TDIRIDIHandleObjects Table(256, true);
  std::vector<TCountedObject*> Objects;
  for (int I = 0; I < 16; ++I) {
    Objects.push_back(new TCountedObject);
    Table.AddObject(Objects.back(), false);
  }
  std::atomic<int> Taken{0};
  std::vector<std::thread> Threads;
  // A thread holds one object's lock at a time, so the threads cannot deadlock. A lock call that
  // failed would be skipped and leave Taken below 8 * 50 * 16 = 6400.
  for (int T = 0; T < 8; ++T) {
    Threads.emplace_back([&] {
      for (int Round = 0; Round < 50; ++Round) {
        for (TCountedObject* Obj : Objects) {
          if (Table.LockObject(Obj, 0xFFFFFFFFu)) {
            ++Taken;
            Table.UnlockObject(Obj);
          }
        }
      }
    });
  }
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Taken.load(), 8 * 50 * 16);
}

// A failed AddObject leaves the object outside the table, so the caller's
// freeing it is the only free.
TEST_F(HandleObjectsTest, FailedLockOnAddLeavesTheObjectOutOfTheTable) {
  TDIRIDIHandleObjects Table(32, true);
  auto* First = new TCountedObject;
  Table.AddObject(First, true);
  ASSERT_EQ(First->Handle(), 1);
  // Taken out without releasing its lock: the lock of handle 1 stays held.
  Table.RemoveObject(First, false);
  delete First;

  auto* Second = new TCountedObject;
  try {
    // Handle 1 is the lowest free one, but its lock is still held from First and is not
    // re-entrant, so the add fails after choosing the handle and has to undo that choice.
    Table.AddObject(Second, true);
    FAIL() << "no lock error";
  } catch (const EDIRIDIError& E) {
    EXPECT_EQ(E.Message(), "Cannot lock new handle object (1)");
  }
  EXPECT_EQ(Second->Handle(), 0);
  EXPECT_FALSE(Table.ObjectExists(1));
  EXPECT_EQ(Table.FindObject(1), nullptr);
  delete Second;  // the caller's cleanup; the table must not free it again

  // Handle 1 is free again and goes to the next object (without a lock).
  auto* Third = new TCountedObject;
  // Passing false skips the lock, so the add succeeds although the lock of handle 1 is still held.
  Table.AddObject(Third, false);
  EXPECT_EQ(Third->Handle(), 1);
}

TEST_F(HandleObjectsTest, ArraysGrowInQuantaOfASixteenthOfTheMaximum) {
  TDIRIDIHandleObjects Table(4096, true);
  // 4096 / 16 = 256 entries are added at a time, and none exist before the first add.
  EXPECT_EQ(Table.ObjectExpandCount(), 256);
  EXPECT_EQ(Table.ObjectCapacity(), 0);
  std::vector<Integer> Capacities;
  for (Integer I = 1; I <= 600; ++I) {
    Table.AddObject(new TCountedObject, false);
    // Samples both sides of each growth step: handle 255 needs 256 entries and still fits, 256
    // needs 257 and grows the arrays to 512, and 512 needs 513 and grows them to 768.
    if (I == 1 || I == 255 || I == 256 || I == 511 || I == 512) {
      Capacities.push_back(Table.ObjectCapacity());
    }
  }
  // Handle h needs h + 1 entries (index 0 unused).
  EXPECT_EQ(Capacities, (std::vector<Integer>{256, 256, 512, 512, 768}));
  EXPECT_EQ(Table.NumObjects(), 601);

  Table.SetNumObjects(10);  // lower: ignored
  EXPECT_EQ(Table.NumObjects(), 601);
  // 1000 entries are rounded up to the next multiple of 256, which is 1024.
  Table.SetNumObjects(1000);
  EXPECT_EQ(Table.NumObjects(), 1000);
  EXPECT_EQ(Table.ObjectCapacity(), 1024);
  // Locks of slots made before the growth survive it.
  auto* Obj = Table.FindObject(7);
  ASSERT_TRUE(Table.LockObject(Obj, 1));
  // 3000 is beyond the capacity of 1024, so the arrays must grow while the lock of handle 7 is
  // held.
  Table.SetNumObjects(3000);
  EXPECT_FALSE(Table.LockObject(Obj, 1));
  EXPECT_TRUE(Table.UnlockObject(Obj));
}

TEST_F(HandleObjectsTest, SmallTablesGrowOneSlotAtATime) {
  TDIRIDIHandleObjects Table(10, false);
  // 10 / 16 is 0 in whole numbers, so the step is held at a minimum of 1.
  EXPECT_EQ(Table.ObjectExpandCount(), 1);
  for (int I = 0; I < 10; ++I) Table.AddObject(new TCountedObject, false);
  // Handle 10 needs 11 entries because index 0 is unused, so the capacity ends one above the
  // maximum.
  EXPECT_EQ(Table.ObjectCapacity(), 11);
}

}  // namespace
}  // namespace diridi
