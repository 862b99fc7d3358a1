// Table and database locks between two lock managers of one database in
// one process (two sessions): who excludes whom, what each call returns and
// which states it leaves, the errors with their names, and locks given back
// when a manager goes. Each test runs on a directory and on the in-memory
// database.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "engine/foundation/os/os_system.h"
#include "engine/storage/locks/lock_wait.h"
#include "engine/storage/locks/tests/lock_test_support.h"

namespace diridi {
namespace {

using testing::RaisedBy;
using testing::TLockTestDatabase;

using enum TDIRIDILockState;

class TableLockTest : public ::testing::TestWithParam<bool> {
 protected:
  TableLockTest() {
    // Refusals are checked with one try; reads with a few seconds, since
    // two readers may draw the same byte and must then draw again.
    Engine->SetReadLockTimeout(5);
    Engine->SetWriteLockTimeout(0);
    Engine->SetTransLockTimeout(0);
    for (const char* Name : {"a", "b"}) Database.AddTableFile(Name);
    Mine = Database.OpenLockManager();
    Theirs = Database.OpenLockManager();
    A = Mine->AddTable("a");
    B = Mine->AddTable("b");
    TheirA = Theirs->AddTable("a");
    TheirB = Theirs->AddTable("b");
  }

  TDIRIDIScopedEngineManager Engine{true};
  TLockTestDatabase Database{GetParam()};
  std::unique_ptr<TDIRIDIDatabaseLockManager> Mine;
  std::unique_ptr<TDIRIDIDatabaseLockManager> Theirs;
  TDIRIDITableLockManager* A = nullptr;
  TDIRIDITableLockManager* B = nullptr;
  TDIRIDITableLockManager* TheirA = nullptr;
  TDIRIDITableLockManager* TheirB = nullptr;
};

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, TableLockTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "Memory" : "Disk";
                         });

TEST_P(TableLockTest, ReadersShareATableAndAWriterExcludesThem) {
  EXPECT_TRUE(A->ReadLock());
  EXPECT_EQ(A->LockStates(), (TDIRIDILockStates{lsReadLocked}));
  EXPECT_GE(A->ReadLockSlot(), 1);
  EXPECT_LE(A->ReadLockSlot(), 65534);
  EXPECT_FALSE(A->ReadLock());  // held already: nothing more taken
  EXPECT_TRUE(TheirA->ReadLock());

  const auto Refused = RaisedBy([&] { TheirA->WriteLock(false); });
  EXPECT_EQ(Refused.Code, DIRIDI_WRITELOCK);
  EXPECT_EQ(Refused.TableName, "a");
  EXPECT_EQ(Refused.DatabaseName, Database.Owner().ProperDatabaseName());
}

TEST_P(TableLockTest, AWriterExcludesReadersAndWritersOfItsTableOnly) {
  EXPECT_FALSE(A->WriteLock(false));  // no transaction byte taken
  EXPECT_EQ(A->LockStates(), (TDIRIDILockStates{lsWriteLocked}));
  Engine->SetReadLockTimeout(0);
  EXPECT_EQ(RaisedBy([&] { TheirA->ReadLock(); }).Code, DIRIDI_READLOCK);
  EXPECT_EQ(RaisedBy([&] { TheirA->WriteLock(false); }).Code, DIRIDI_WRITELOCK);
  EXPECT_TRUE(TheirA->HeldStates().Empty());
  EXPECT_FALSE(TheirB->WriteLock(false));  // another table is free

  A->WriteUnlock(false);
  EXPECT_TRUE(A->LockStates().Empty());
  EXPECT_TRUE(TheirA->ReadLock());
  TheirA->ReadUnlock();
  EXPECT_TRUE(TheirA->HeldStates().Empty());
  EXPECT_FALSE(TheirA->WriteLock(false));
}

TEST_P(TableLockTest, ReadLockUnderAWriteLockTakesAndGivesBackNothing) {
  A->WriteLock(false);
  EXPECT_FALSE(A->ReadLock());
  EXPECT_EQ(A->LockStates(), (TDIRIDILockStates{lsWriteLocked}));
  A->ReadUnlock();
  EXPECT_EQ(A->LockStates(), (TDIRIDILockStates{lsWriteLocked}));
  EXPECT_EQ(RaisedBy([&] { TheirA->WriteLock(false); }).Code, DIRIDI_WRITELOCK);
}

TEST_P(TableLockTest, WriteLockTakesTheTransactionByteFirstAndGivesItBack) {
  EXPECT_TRUE(A->WriteLock(true));
  EXPECT_EQ(A->LockStates(), (TDIRIDILockStates{lsWriteLocked, lsTransLocked}));
  EXPECT_FALSE(A->WriteLock(true));  // held already
  const auto Refused = RaisedBy([&] { TheirA->TransLock(); });
  EXPECT_EQ(Refused.Code, DIRIDI_TRANSLOCK);
  EXPECT_EQ(Refused.DatabaseName, Database.Owner().ProperDatabaseName());

  A->WriteUnlock(false);  // the byte stays
  EXPECT_EQ(A->LockStates(), (TDIRIDILockStates{lsTransLocked}));
  EXPECT_EQ(RaisedBy([&] { TheirA->TransLock(); }).Code, DIRIDI_TRANSLOCK);
  EXPECT_FALSE(A->WriteLock(true));  // the byte was held: this call took none
  A->WriteUnlock(true);
  EXPECT_TRUE(A->LockStates().Empty());
  EXPECT_TRUE(TheirA->TransLock());
  EXPECT_FALSE(TheirA->TransLock());
  TheirA->TransUnlock();
  EXPECT_TRUE(TheirA->HeldStates().Empty());
}

TEST_P(TableLockTest, AFailedWriteLockGivesBackOnlyTheByteItTook) {
  TheirA->ReadLock();  // the write region cannot be had

  // The byte this call took goes back, and the states are as before.
  EXPECT_EQ(RaisedBy([&] { A->WriteLock(true); }).Code, DIRIDI_WRITELOCK);
  EXPECT_TRUE(A->LockStates().Empty());
  EXPECT_TRUE(TheirB->TransLock());  // (another table, untouched)
  EXPECT_TRUE(TheirA->TransLock());
  TheirA->TransUnlock();

  // A byte held before the call belongs to a running transaction: it stays.
  EXPECT_TRUE(A->TransLock());
  EXPECT_EQ(RaisedBy([&] { A->WriteLock(true); }).Code, DIRIDI_WRITELOCK);
  EXPECT_EQ(A->LockStates(), (TDIRIDILockStates{lsTransLocked}));
  EXPECT_EQ(RaisedBy([&] { TheirA->TransLock(); }).Code, DIRIDI_TRANSLOCK);
}

TEST_P(TableLockTest, AWriteLockRefusedItsTransactionByteTakesNothing) {
  EXPECT_TRUE(TheirA->TransLock());
  EXPECT_EQ(RaisedBy([&] { A->WriteLock(true); }).Code, DIRIDI_WRITELOCK);
  EXPECT_TRUE(A->LockStates().Empty());
  EXPECT_FALSE(TheirA->WriteLock(false));  // the write region stayed free
  TheirA->WriteUnlock(true);
  EXPECT_TRUE(TheirA->HeldStates().Empty());
  EXPECT_TRUE(A->WriteLock(true));
  EXPECT_EQ(A->LockStates(), (TDIRIDILockStates{lsWriteLocked, lsTransLocked}));
  A->WriteUnlock(true);
  EXPECT_TRUE(A->LockStates().Empty());
}

// A writer that finds the region held waits for it with the transaction
// byte held, and has both once the holder lets go.
TEST_P(TableLockTest, AWriteLockWaitsForTheRegionHoldingItsTransactionByte) {
  Engine->SetWriteLockTimeout(30);
  EXPECT_TRUE(TheirA->ReadLock());
  std::thread Reader([&] {
    SleepMilliseconds(50);
    TheirA->ReadUnlock();
  });
  EXPECT_TRUE(A->WriteLock(true));
  Reader.join();
  EXPECT_EQ(A->LockStates(), (TDIRIDILockStates{lsWriteLocked, lsTransLocked}));
  Engine->SetTransLockTimeout(0);
  EXPECT_EQ(RaisedBy([&] { TheirA->TransLock(); }).Code, DIRIDI_TRANSLOCK);
  A->WriteUnlock(true);
  EXPECT_TRUE(TheirA->TransLock());
}

TEST_P(TableLockTest, TheDatabaseTransactionLockCoversEveryTable) {
  Mine->TransLockDatabase();
  for (TDIRIDITableLockManager* Table : {A, B}) {
    EXPECT_EQ(Table->LockStates(), (TDIRIDILockStates{lsTransLocked}));
    EXPECT_TRUE(Table->HeldStates().Empty());
  }
  // The table calls see the table as locked.
  EXPECT_FALSE(A->TransLock());
  EXPECT_FALSE(A->ReadLock());
  EXPECT_FALSE(B->WriteLock(true));  // only the write region is taken
  EXPECT_EQ(B->HeldStates(), (TDIRIDILockStates{lsWriteLocked}));
  B->WriteUnlock(true);  // gives back the region, not the database's byte
  A->TransUnlock();
  EXPECT_EQ(A->LockStates(), (TDIRIDILockStates{lsTransLocked}));

  // Every table's transaction byte and the database lock are taken.
  EXPECT_EQ(RaisedBy([&] { TheirA->TransLock(); }).Code, DIRIDI_TRANSLOCK);
  EXPECT_EQ(RaisedBy([&] { TheirB->WriteLock(true); }).Code, DIRIDI_WRITELOCK);
  EXPECT_TRUE(TheirB->HeldStates().Empty());
  const auto Refused = RaisedBy([&] { Theirs->TransLockDatabase(); });
  EXPECT_EQ(Refused.Code, DIRIDI_TRANSLOCK);
  EXPECT_EQ(Refused.DatabaseName, Database.Owner().ProperDatabaseName());

  // A table that turns up meanwhile is covered too.
  EXPECT_EQ(Mine->AddTable("c")->LockStates(), (TDIRIDILockStates{lsTransLocked}));

  Mine->TransUnlockDatabase();
  for (Integer I = 0; I < Mine->TableLockManagerCount(); ++I) {
    EXPECT_TRUE(Mine->TableLockManager(I)->LockStates().Empty());
  }
  EXPECT_TRUE(TheirA->TransLock());
  EXPECT_EQ(RaisedBy([&] { Mine->TransLockDatabase(); }).Code, DIRIDI_TRANSLOCK);
}

TEST_P(TableLockTest, TheDatabaseWriteLockAndTableWriteLocksExcludeEachOther) {
  TheirB->WriteLock(false);
  EXPECT_EQ(RaisedBy([&] { Mine->TransWriteLockDatabase(); }).Code, DIRIDI_TRANSLOCK);
  EXPECT_TRUE(A->LockStates().Empty());
  TheirB->WriteUnlock(false);

  Mine->TransWriteLockDatabase();
  EXPECT_EQ(A->LockStates(), (TDIRIDILockStates{lsWriteLocked}));
  EXPECT_FALSE(A->WriteLock(false));
  EXPECT_FALSE(A->ReadLock());
  Engine->SetReadLockTimeout(0);
  EXPECT_EQ(RaisedBy([&] { TheirA->ReadLock(); }).Code, DIRIDI_READLOCK);
  EXPECT_EQ(RaisedBy([&] { TheirB->WriteLock(false); }).Code, DIRIDI_WRITELOCK);
  // Transaction bytes are another region.
  EXPECT_TRUE(TheirA->TransLock());
  TheirA->TransUnlock();

  Mine->TransWriteUnlockDatabase();
  EXPECT_TRUE(A->LockStates().Empty());
  EXPECT_TRUE(TheirA->ReadLock());
  EXPECT_EQ(RaisedBy([&] { Mine->TransWriteUnlockDatabase(); }).Code, DIRIDI_TRANSUNLOCK);
}

TEST_P(TableLockTest, AManagerThatGoesGivesBackWhatItHolds) {
  A->WriteLock(true);
  B->ReadLock();
  EXPECT_EQ(RaisedBy([&] { TheirA->TransLock(); }).Code, DIRIDI_TRANSLOCK);
  Mine.reset();
  EXPECT_TRUE(TheirA->WriteLock(true));
  EXPECT_FALSE(TheirB->WriteLock(false));
  TheirA->WriteUnlock(true);
  TheirB->WriteUnlock(false);

  Mine = Database.OpenLockManager();
  Mine->TransLockDatabase();
  Mine->TransWriteLockDatabase();
  EXPECT_EQ(RaisedBy([&] { Theirs->TransLockDatabase(); }).Code, DIRIDI_TRANSLOCK);
  Mine.reset();
  Theirs->TransLockDatabase();
  Theirs->TransWriteLockDatabase();
}

TEST_P(TableLockTest, WaitsEndAtTheirLimit) {
  // A refused lock keeps trying until the limit and no longer.
  Engine->SetWriteLockTimeout(1);
  A->WriteLock(false);
  const Cardinal Start = TickCount();
  EXPECT_EQ(RaisedBy([&] { TheirA->WriteLock(false); }).Code, DIRIDI_WRITELOCK);
  EXPECT_GE(TickCountDiff(Start, TickCount()), 1000u);
}

}  // namespace
}  // namespace diridi
