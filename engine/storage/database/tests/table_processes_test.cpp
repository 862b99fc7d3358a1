// Table managers of different processes sharing one directory database:
// forked children open it with engines of their own, and the test paces
// them through pipes. The parent opens its own database only after
// forking, so that no child shares its open files (and their locks).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/locks/tests/lock_test_support.h"

namespace diridi {
namespace {

using testing::AppendRecord;
using testing::AppendRecordUnlocked;
using testing::OpenFileDigest;
using testing::RaisedBy;
using testing::ReadID;
using testing::TChildProcess;
using testing::TTestDatabase;
using TChannel = TChildProcess::TChannel;

// Each test constructs its TChildProcess first and only then calls Mine(), since that first call
// is what opens the parent's database. Both sides name the same scratch directory, and letters
// sent through the channel fix the order of their steps.
class TableProcessesTest : public ::testing::Test {
 protected:
  AnsiString Directory() const { return Dir.EngineDir(); }

  // The parent's database, made after the children were forked.
  TTestDatabase& Mine() {
    // False selects the directory database. An in-memory one would exist in one process only, so
    // the children could not share it.
    if (!FMine) FMine = std::make_unique<TTestDatabase>(false, Directory());
    return *FMine;
  }

  testing::TFileScratchDir Dir;

 private:
  // Declared after Dir and therefore destroyed before it, so the parent's database goes while its
  // directory still stands.
  std::unique_ptr<TTestDatabase> FMine;
};

// The child answers each step letter with three bytes: whether taking the read lock showed a
// change, the record count, and the ID of the last record. The parent has to read all three before
// its next step, or later expectations would meet left-over bytes.
TEST_F(TableProcessesTest, ChangesOfOneProcessAreSeenByTheOtherAndRollbacksAreNot) {
  TChildProcess Child([&](TChannel& Channel) {
    // Waiting for 'A' makes sure that the table and its first record exist before the child opens
    // it. Each failed wait returns its own exit code, which the parent sees in Wait().
    if (Channel.Receive() != 'A') return 1;
    TTestDatabase Db(false, Directory());
    TDIRIDITableManager* T = Db.Open("orders");
    // Numbers travel as single chars, so counts and IDs in these tests have to stay small; the
    // largest ID here is 20.
    Channel.Send(static_cast<char>(T->RecordCount()));
    for (const char Step : {'B', 'C', 'D'}) {
      if (Channel.Receive() != Step) return 2;
      const bool Changed = T->ReadLockTable();
      Channel.Send(Changed ? 'y' : 'n');
      Channel.Send(static_cast<char>(T->RecordCount()));
      Channel.Send(static_cast<char>(ReadID(*T, T->RecordCount())));
      T->ReadUnlockTable();
    }
    Db.Close(T);
    return 0;
  });
  TChannel& Channel = Child.Channel();
  Mine().CreateTable("orders");
  TDIRIDITableManager* T = Mine().Open("orders");
  AppendRecord(*T, 11);
  Channel.Send('A');
  EXPECT_EQ(Channel.Receive(), 1);

  AppendRecord(*T, 12);
  Channel.Send('B');
  EXPECT_EQ(Channel.Receive(), 'y');
  EXPECT_EQ(Channel.Receive(), 2);
  EXPECT_EQ(Channel.Receive(), 12);

  // Uncommitted work is neither written nor seen, and a rollback leaves
  // the files as they were.
  const AnsiString Data = OpenFileDigest(T->DataFile());
  TDIRIDIDatabaseManager& Database = Mine().Database();
  // The empty list still takes the already open table into the transaction.
  Database.StartTransaction(false, {});
  T->WriteLockTable();
  for (Integer I = 13; I <= 20; ++I) AppendRecordUnlocked(*T, I);
  T->WriteUnlockTable();
  // The parent's write lock is already given back, so the child can take its read lock in the
  // middle of the transaction. It must answer exactly as after 'B' apart from the flag: 2 records,
  // last ID 12.
  Channel.Send('C');
  EXPECT_EQ(Channel.Receive(), 'n');
  EXPECT_EQ(Channel.Receive(), 2);
  EXPECT_EQ(Channel.Receive(), 12);
  Database.RollbackTransaction(false);
  EXPECT_EQ(OpenFileDigest(T->DataFile()), Data);

  // Three appends on top of the 2 surviving records give 5, with 15 as the last ID. Any of the
  // eight rolled back records left behind would make the count larger.
  Database.StartTransaction(false, {"orders"});
  T->WriteLockTable();
  for (Integer I = 13; I <= 15; ++I) AppendRecordUnlocked(*T, I);
  T->WriteUnlockTable();
  Database.CommitTransaction(true, true, false);
  Channel.Send('D');
  EXPECT_EQ(Channel.Receive(), 'y');
  EXPECT_EQ(Channel.Receive(), 5);
  EXPECT_EQ(Channel.Receive(), 15);
  EXPECT_EQ(Child.Wait(), 0);
  Mine().Close(T);
}

TEST_F(TableProcessesTest, ALockedRecordFailsAfterTheConfiguredRetries) {
  TChildProcess Child([&](TChannel& Channel) {
    if (Channel.Receive() != 'G') return 1;
    TTestDatabase Db(false, Directory());
    TDIRIDITableManager* T = Db.Open("orders");
    T->LockRecord(3);
    // LockRecord leaves the table read locked as well. Giving that back leaves record 3 as the
    // only thing the parent can collide with.
    T->ReadUnlockTable();
    Channel.Send('L');
    if (Channel.Receive() != 'U') return 2;
    T->UnlockRecord(3);
    Channel.Send('u');
    // The child stays alive until 'E', so the parent's later success comes from UnlockRecord and
    // not from the process ending.
    return Channel.Receive() == 'E' ? 0 : 3;
  });
  Mine().CreateTable("orders");
  TDIRIDITableManager* T = Mine().Open("orders");
  Child.Channel().Send('G');
  ASSERT_EQ(Child.Channel().Receive(), 'L');

  Mine().Session().SetLockRetries(3);
  Mine().Session().SetLockWait(25);
  const Cardinal Start = TickCount();
  const auto Refused = RaisedBy([&] { T->LockRecord(3); });
  EXPECT_EQ(Refused.Code, DIRIDI_RECLOCKFAILED);
  EXPECT_EQ(Refused.TableName, "orders");
  // Only a lower bound is checked, 3 * 25 = 75 ms, because a loaded machine may sleep longer.
  EXPECT_GE(TickCountDiff(Start, TickCount()), 3u * 25u);  // three sleeps between four tries
  EXPECT_FALSE(T->RecordIsLocked(3));
  // The refusal concerned record 3 alone: its neighbour can be locked while the child still holds
  // 3.
  T->LockRecord(4);

  Child.Channel().Send('U');
  ASSERT_EQ(Child.Channel().Receive(), 'u');
  T->LockRecord(3);
  EXPECT_TRUE(T->RecordIsLocked(3));
  Child.Channel().Send('E');
  EXPECT_EQ(Child.Wait(), 0);
  Mine().Close(T);
}

TEST_F(TableProcessesTest, AWriteLockMakesTheOtherWaitAndTimeOut) {
  TChildProcess Child([&](TChannel& Channel) {
    if (Channel.Receive() != 'G') return 1;
    TTestDatabase Db(false, Directory());
    TDIRIDITableManager* T = Db.Open("orders");
    T->WriteLockTable();
    Channel.Send('W');
    if (Channel.Receive() != 'R') return 2;
    AppendRecordUnlocked(*T, 5);
    // The record is flushed before the write lock is let go, so the parent finds it in the files
    // as soon as its own wait succeeds.
    T->FlushBuffers(false, true, false, false, false);
    T->WriteUnlockTable();
    return Channel.Receive() == 'E' ? 0 : 3;
  });
  Mine().CreateTable("orders");
  TDIRIDITableManager* T = Mine().Open("orders");
  Child.Channel().Send('G');
  ASSERT_EQ(Child.Channel().Receive(), 'W');

  // The timeout counts seconds and the ticks are milliseconds, hence the 1000 below. The child is
  // blocked waiting for 'R', so the lock cannot come free during this second.
  Mine().Engine().SetWriteLockTimeout(1);
  const Cardinal Start = TickCount();
  const auto Refused = RaisedBy([&] { T->WriteLockTable(); });
  EXPECT_EQ(Refused.Code, DIRIDI_WRITELOCK);
  EXPECT_GE(TickCountDiff(Start, TickCount()), 1000u);
  EXPECT_TRUE(T->TableLockManager()->LockStates().Empty());  // nothing kept
  // With zero the read lock is refused without waiting, which shows that a write lock keeps
  // readers out too.
  Mine().Engine().SetReadLockTimeout(0);
  EXPECT_EQ(RaisedBy([&] { T->ReadLockTable(); }).Code, DIRIDI_READLOCK);

  // A wait that outlasts the other's hold gets the lock, and what the
  // other wrote meanwhile.
  Mine().Engine().SetWriteLockTimeout(60);
  Child.Channel().Send('R');
  // Like ReadLockTable, this returns whether a change was found, so the count is already up to
  // date on the next line.
  EXPECT_TRUE(T->WriteLockTable());
  EXPECT_EQ(T->RecordCount(), 1);
  T->WriteUnlockTable();
  Child.Channel().Send('E');
  EXPECT_EQ(Child.Wait(), 0);
  Mine().Close(T);
}

TEST_F(TableProcessesTest, The4097thTableIsRefused) {
  // The lock file is filled with 4,095 tables before the fork and before either engine opens the
  // directory, which leaves one slot.
  testing::WriteWholeFile(Dir.OSFile("diridi.lck"),
                          testing::LockFileBytes(3, testing::NumberedTables(4095)));
  TChildProcess Child([&](TChannel& Channel) {
    if (Channel.Receive() != 'G') return 1;
    TTestDatabase Db(false, Directory());
    TDIRIDITableManager* T = Db.Open("last");
    // The slot number does not fit in a char, so 4,000 is taken off: 4,096 arrives as 96.
    Channel.Send(static_cast<char>(T->TableLockManager()->TableID() - 4000));
    return Channel.Receive() == 'E' ? 0 : 2;
  });
  // Creating a table uses up no slot: after both creates the child's open still gets the last one.
  Mine().CreateTable("last");
  Mine().CreateTable("beyond");
  Child.Channel().Send('G');
  EXPECT_EQ(Child.Channel().Receive(), 96);  // slot 4,096
  const auto Refused = RaisedBy([&] { Mine().Open("beyond"); });
  EXPECT_EQ(Refused.Code, DIRIDI_DATABASEFULL);
  EXPECT_FALSE(Mine().Database().HasOpenTables());
  // Exclusive opens need no slot.
  Mine().Close(Mine().Open("beyond", true));
  Child.Channel().Send('E');
  EXPECT_EQ(Child.Wait(), 0);
}

TEST_F(TableProcessesTest, AKilledProcessBlocksNobodyAndKeepsWhatItCommitted) {
  TChildProcess Child([&](TChannel& Channel) {
    if (Channel.Receive() != 'G') return 1;
    TTestDatabase Db(false, Directory());
    TDIRIDIDatabaseManager& Database = Db.Database();
    TDIRIDITableManager* A = Db.Open("a");
    TDIRIDITableManager* B = Db.Open("b");
    TDIRIDITableManager* C = Db.Open("c");
    Database.StartTransaction(false, {});
    C->WriteLockTable();
    for (Integer I = 1; I <= 4; ++I) AppendRecordUnlocked(*C, I);
    C->WriteUnlockTable();
    Database.CommitTransaction(true, true, false);
    // Then it takes everything it can and dies holding it.
    Database.StartTransaction(false, {"c"});
    // Each kind of lock sits where the parent can probe it on its own: a record and a semaphore on
    // a, the table lock on b, the write lock on c.
    A->LockRecord(1);
    B->LockTable();
    A->LockSemaphore(7);
    C->WriteLockTable();
    // This append belongs to a transaction that never commits, so the parent must later count 4
    // records and not 5.
    AppendRecordUnlocked(*C, 99);
    Channel.Send('H');
    // SIGKILL cannot be caught, so no unlock, rollback or destructor runs in the child. Only the
    // end of the process can free its locks.
    if (Channel.Receive() == 'K') ::kill(::getpid(), SIGKILL);
    return 2;
  });
  TTestDatabase& Db = Mine();
  for (const char* Name : {"a", "b", "c"}) Db.CreateTable(Name);
  TDIRIDITableManager* A = Db.Open("a");
  TDIRIDITableManager* B = Db.Open("b");
  TDIRIDITableManager* C = Db.Open("c");
  Child.Channel().Send('G');
  ASSERT_EQ(Child.Channel().Receive(), 'H');

  // Zero timeouts and retries make the refusals below immediate. They also keep the successes
  // after the kill from being the result of waiting.
  Db.Engine().SetReadLockTimeout(0);
  Db.Engine().SetWriteLockTimeout(0);
  Db.Engine().SetTransLockTimeout(0);
  Db.Session().SetLockRetries(0);
  EXPECT_EQ(RaisedBy([&] { A->LockRecord(1); }).Code, DIRIDI_RECLOCKFAILED);
  A->ReadUnlockTable();
  EXPECT_EQ(RaisedBy([&] { B->LockTable(); }).Code, DIRIDI_LOCKED);
  EXPECT_FALSE(A->LockSemaphore(7));
  EXPECT_EQ(RaisedBy([&] { C->WriteLockTable(); }).Code, DIRIDI_WRITELOCK);

  Child.Channel().Send('K');
  EXPECT_EQ(Child.Wait(), -1);  // killed, not exited
  // Every wait is a single try: the locks are free at once.
  A->LockRecord(1);
  A->ReadUnlockTable();
  B->LockTable();
  EXPECT_TRUE(A->LockSemaphore(7));
  // The parent opened c while it was empty and has not locked it successfully since, so the
  // child's commit is first noticed here.
  EXPECT_TRUE(C->WriteLockTable());  // the change shows
  EXPECT_EQ(C->RecordCount(), 4);    // committed: there; uncommitted: not
  EXPECT_EQ(ReadID(*C, 4), 4);
  C->WriteUnlockTable();
  // The child died inside a transaction. Starting and committing an empty one with a zero
  // transaction lock timeout checks that nothing of it still stands in the way.
  Db.Database().StartTransaction(false, {});
  Db.Database().CommitTransaction(false, true, false);
  B->UnlockTable();
  for (TDIRIDITableManager* T : {A, B, C}) Db.Close(T);
}

}  // namespace
}  // namespace diridi
