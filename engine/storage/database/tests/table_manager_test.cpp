// Table managers in one process: files, locks, transactions, change
// detection and passwords. Every test runs on a directory database and on
// the in-memory database; two sessions of one engine stand in for two
// users (they meet through the shared file objects' lock tables).
#include <gtest/gtest.h>

#include "engine/foundation/error_codes.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/locks/table_lock_manager.h"

namespace diridi {
namespace {

using testing::AppendRecord;
using testing::AppendRecordUnlocked;
using testing::OpenFileDigest;
using testing::RaisedBy;
using testing::ReadID;
using testing::TTestDatabase;

class TableManagerTest : public ::testing::TestWithParam<bool> {
 protected:
  TTestDatabase Db{GetParam()};
  TDIRIDIDatabaseManager& Database = Db.Database();

  // Whether Table's session is refused a lock of Record (one it gets is
  // given back at once).
  static bool LockRefused(TDIRIDITableManager& Table, Integer Record) {
    const bool Refused = RaisedBy([&] { Table.LockRecord(Record); }).Code == DIRIDI_RECLOCKFAILED;
    if (!Refused) Table.UnlockRecord(Record);
    Table.ReadUnlockTable();
    return Refused;
  }
};

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, TableManagerTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Memory" : "Disk"; });

TEST_P(TableManagerTest, CreatesOpensAndClosesItsFiles) {
  Db.CreateTable("orders");
  Db.CreateTable("notes", true);
  EXPECT_TRUE(Db.FileExists("orders.dat"));
  EXPECT_TRUE(Db.FileExists("orders.idx"));
  EXPECT_FALSE(Db.FileExists("orders.blb"));  // no BLOB fields
  EXPECT_TRUE(Db.FileExists("notes.blb"));
  EXPECT_FALSE(Database.HasOpenTables());

  TDIRIDITableManager* Orders = Db.Open("orders");
  EXPECT_TRUE(Orders->IsOpen());
  EXPECT_EQ(Orders->UseCount(), 1);
  EXPECT_EQ(Orders->FieldCount(), 2);
  EXPECT_EQ(Orders->Description(), "test table");
  EXPECT_TRUE(Orders->AutoPrimaryIndex());
  EXPECT_FALSE(Orders->MissingIndex());
  ASSERT_NE(Orders->TableLockManager(), nullptr);  // shared: a lock file slot
  EXPECT_EQ(Orders->TableLockManager()->TableName(), "orders");
  AppendRecord(*Orders, 41);
  AppendRecord(*Orders, 42);
  EXPECT_EQ(Orders->RecordCount(), 2);
  Db.Close(Orders);
  EXPECT_FALSE(Database.HasOpenTables());

  TDIRIDITableManager* Again = Db.Open("ORDERS", true);
  EXPECT_EQ(Again->TableLockManager(), nullptr);  // exclusive: none
  EXPECT_EQ(Again->RecordCount(), 2);
  EXPECT_EQ(ReadID(*Again, 2), 42);
  Db.Close(Again);
}

// The header copies are what the table holds now, unwritten changes
// included; a table without BLOB fields hands out no blob header.
TEST_P(TableManagerTest, HeaderCopiesFollowTheTable) {
  Db.CreateTable("orders");
  Db.CreateTable("notes", true);
  TDIRIDITableManager* Orders = Db.Open("orders");
  TDIRIDITableManager* Notes = Db.Open("notes");
  AppendRecord(*Orders, 41);
  TDIRIDIDataHeader Data;
  Orders->GetDataHeader(Data);
  EXPECT_EQ(Data.RecordCount, 1);
  EXPECT_EQ(Data.FieldCount, 2);
  TDIRIDIIndexHeader Index;
  Orders->GetIndexHeader(Index);
  EXPECT_EQ(Index.FileSignature, Orders->IndexFile().Header().FileSignature);

  TDIRIDIBlobHeader Blob;
  Blob.NextEndingBlock = -7;
  Orders->GetBlobHeader(Blob);
  EXPECT_EQ(Blob.NextEndingBlock, -7);  // left alone
  Notes->GetBlobHeader(Blob);
  EXPECT_EQ(Blob, Notes->BlobFile().Header());
  Db.Close(Notes);
  Db.Close(Orders);
}

TEST_P(TableManagerTest, AMissingIndexFileIsMadeAnewWithTheTwoDefaultIndexes) {
  Db.CreateTable("orders");
  ASSERT_EQ(Db.Engine().DeleteFile(Db.Directory() + "orders.idx", Db.InMemory()), 0);
  TDIRIDITableManager* Orders = Db.Open("orders");
  EXPECT_TRUE(Orders->MissingIndex());
  EXPECT_TRUE(Db.FileExists("orders.idx"));
  EXPECT_EQ(Orders->IndexCount(), 0);
  EXPECT_TRUE(Orders->AutoPrimaryIndex());
  EXPECT_EQ(Orders->GetIndexDefinition(TextIndexPos).IndexName, "Sys Text");
  EXPECT_EQ(Orders->GetIndexDefinition(TextIndexPos).KeySize, 68);
  Db.Close(Orders);
  TDIRIDITableManager* Reopened = Db.Open("orders");
  EXPECT_FALSE(Reopened->MissingIndex());
  Db.Close(Reopened);
}

// A file that another user holds open makes the create fail; the create
// then removes only what it made itself. Before, every file of the name
// that existed was deleted, the other user's included.
TEST_P(TableManagerTest, AFailedCreateDeletesOnlyTheFilesItMade) {
  struct TCase {
    const char* Held;
    std::vector<const char*> Kept;
  };
  const TCase Cases[] = {{"orders.idx", {"orders.idx", "orders.blb"}},
                         {"orders.dat", {"orders.dat", "orders.idx", "orders.blb"}}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Held);
    for (const char* Name : Case.Kept) Db.WriteFileBytes(Name, std::string("keep ") + Name);
    TDIRIDIEngineFile Holder;
    Holder.SetInMemory(Db.InMemory());
    Holder.SetFileName(Db.Directory() + Case.Held);
    Holder.OpenFile();

    EXPECT_EQ(RaisedBy([&] {
                Database.CreateTable("orders", testing::TestTableDefinition(true), false, false);
              }).Code,
              DIRIDI_OSEACCES);
    EXPECT_FALSE(Database.HasOpenTables());
    Holder.CloseFile();
    for (const char* Name : Case.Kept) {
      EXPECT_EQ(Db.ReadFileBytes(Name), std::string("keep ") + Name) << Name;
    }
    if (std::string(Case.Held) == "orders.idx") {
      EXPECT_FALSE(Db.FileExists("orders.dat"));  // made by the create: gone again
    }
    for (const char* Name : {"orders.dat", "orders.idx", "orders.blb"}) {
      Db.Engine().DeleteFile(Db.Directory() + Name, Db.InMemory());
    }
  }
}

TEST_P(TableManagerTest, RecordLocksOfOneTableManager) {
  Db.CreateTable("orders");
  TDIRIDITableManager* T = Db.Open("orders");
  EXPECT_EQ(RaisedBy([&] { T->LockRecord(0); }).Code, DIRIDI_RECLOCKFAILED);
  T->LockRecord(5);
  EXPECT_TRUE(T->RecordIsLocked(5));
  EXPECT_FALSE(T->RecordIsLocked(0));
  const auto Again = RaisedBy([&] { T->LockRecord(5); });
  EXPECT_EQ(Again.Code, DIRIDI_RECLOCKFAILED);
  EXPECT_EQ(Again.TableName, "orders");
  EXPECT_EQ(RaisedBy([&] { T->LockTable(); }).Code, DIRIDI_LOCKED);  // a record is locked

  // A locked record grows the set beyond its first 8,192 records.
  T->LockRecord(100000);
  EXPECT_TRUE(T->RecordIsLocked(100000));
  T->UnlockRecord(100000);
  T->UnlockRecord(5);
  EXPECT_EQ(RaisedBy([&] { T->UnlockRecord(5); }).Code, DIRIDI_UNLOCKFAILED);
  T->ReadUnlockTable();

  T->LockTable();
  EXPECT_TRUE(T->TableIsLocked());
  EXPECT_EQ(RaisedBy([&] { T->LockTable(); }).Code, DIRIDI_LOCKED);
  EXPECT_FALSE(T->LockRecord(7));  // the table lock covers it
  EXPECT_FALSE(T->RecordIsLocked(7));
  T->UnlockTable();
  EXPECT_EQ(RaisedBy([&] { T->UnlockTable(); }).Code, DIRIDI_UNLOCKFAILED);
  Db.Close(T);
}

TEST_P(TableManagerTest, ARecordLockedInOneSessionIsRefusedInAnother) {
  Db.CreateTable("orders");
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  TDIRIDITableManager* Mine = Db.Open("orders");
  TDIRIDITableManager* Theirs = Other.OpenTable("orders", "", false, false, false, false, false, true);
  Mine->LockRecord(3);
  const auto Refused = RaisedBy([&] { Theirs->LockRecord(3); });
  EXPECT_EQ(Refused.Code, DIRIDI_RECLOCKFAILED);
  EXPECT_FALSE(Theirs->RecordIsLocked(3));
  // The refused try gave its read lock back: the holder can write.
  EXPECT_FALSE(Theirs->TableLockManager()->LockStates().Contains(TDIRIDILockState::lsReadLocked));
  Mine->ReadUnlockTable();
  AppendRecord(*Mine, 1);
  Theirs->LockRecord(4);  // another record is free
  EXPECT_EQ(RaisedBy([&] { Theirs->LockTable(); }).Code, DIRIDI_LOCKED);
  Mine->UnlockRecord(3);
  Theirs->LockRecord(3);
  Theirs->UnlockAll(false);
  EXPECT_FALSE(Theirs->RecordIsLocked(3));
  EXPECT_FALSE(Theirs->RecordIsLocked(4));
  Theirs->ReadUnlockTable();
  Other.CloseTable(Theirs, false, false, false, false);
  Db.Close(Mine);
}

TEST_P(TableManagerTest, AnUnlockInsideATransactionHoldsTheRecordUntilItEnds) {
  Db.CreateTable("orders");
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  TDIRIDITableManager* Mine = Db.Open("orders");
  TDIRIDITableManager* Theirs = Other.OpenTable("orders", "", false, false, false, false, false, true);

  Database.StartTransaction(false, {"orders"});
  Mine->LockRecord(3);
  Mine->UnlockRecord(3);
  EXPECT_FALSE(Mine->RecordIsLocked(3));
  EXPECT_TRUE(Mine->TransactionRecordLocks().BitSet(3));
  EXPECT_EQ(RaisedBy([&] { Theirs->LockRecord(3); }).Code, DIRIDI_RECLOCKFAILED);
  // Locking it again needs no new physical lock.
  Mine->LockRecord(3);
  EXPECT_TRUE(Mine->RecordIsLocked(3));
  EXPECT_FALSE(Mine->TransactionRecordLocks().BitSet(3));
  Mine->UnlockRecord(3);
  Mine->ReadUnlockTable();
  Database.CommitTransaction(false, true, false);
  EXPECT_FALSE(Mine->TransactionRecordLocks().BitSet(3));
  Theirs->LockRecord(3);
  Theirs->UnlockRecord(3);
  Theirs->ReadUnlockTable();
  Other.CloseTable(Theirs, false, false, false, false);
  Db.Close(Mine);
}

// The commit gives back every lock the transaction kept, far apart in the
// set as an UPDATE of many rows leaves them, and only those: a record locked
// again inside the transaction stays held.
TEST_P(TableManagerTest, ACommitFreesEveryKeptRecordLockAndKeepsTheHeldOnes) {
  Db.CreateTable("orders");
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  TDIRIDITableManager* Mine = Db.Open("orders");
  TDIRIDITableManager* Theirs = Other.OpenTable("orders", "", false, false, false, false, false, true);
  const auto TheirsRefused = [&](Integer Record) { return LockRefused(*Theirs, Record); };
  // Runs (one across two leaves of the set, one at its end) and single
  // records.
  std::vector<Integer> Kept = {2, 3, 300, 70000, 70001};
  for (Integer Record = 250; Record <= 262; ++Record) Kept.push_back(Record);
  Kept.push_back(264);

  Database.StartTransaction(false, {"orders"});
  for (const Integer Record : Kept) {
    Mine->LockRecord(Record);
    Mine->UnlockRecord(Record);
  }
  Mine->LockRecord(300);  // held again: no longer kept
  Mine->ReadUnlockTable();
  for (const Integer Record : Kept) EXPECT_TRUE(TheirsRefused(Record)) << Record;
  Database.CommitTransaction(false, true, false);

  Integer Any = 0;
  EXPECT_FALSE(Mine->TransactionRecordLocks().NextBitSet(Any));
  EXPECT_TRUE(Mine->RecordIsLocked(300));
  EXPECT_TRUE(TheirsRefused(300));
  for (const Integer Record : Kept) {
    if (Record != 300) EXPECT_FALSE(TheirsRefused(Record)) << Record;
  }
  // A new transaction starts with nothing kept.
  Database.StartTransaction(false, {"orders"});
  Mine->LockRecord(3);
  EXPECT_TRUE(Mine->RecordIsLocked(3));
  Mine->UnlockRecord(3);
  Mine->UnlockRecord(300);
  Mine->ReadUnlockTable();
  Database.CommitTransaction(false, true, false);
  for (const Integer Record : {3, 300}) EXPECT_FALSE(TheirsRefused(Record)) << Record;
  Other.CloseTable(Theirs, false, false, false, false);
  Db.Close(Mine);
}

// An UPDATE's rows inside its transaction and under the write lock: each
// row's lock is let go into the transaction's kept locks, a kept row locked
// again takes no new lock, a row the other session holds is refused with
// nothing kept, and the commit frees the rows.
TEST_P(TableManagerTest, RowLocksUnderTheWriteLockInATransactionAreKeptUntilTheCommit) {
  Db.CreateTable("orders");
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  TDIRIDITableManager* Mine = Db.Open("orders");
  TDIRIDITableManager* Theirs = Other.OpenTable("orders", "", false, false, false, false, false, true);
  Theirs->LockRecord(20);
  Theirs->ReadUnlockTable();

  Database.StartTransaction(false, {"orders"});
  Mine->WriteLockTable();
  for (Integer Record = 10; Record <= 14; ++Record) {
    EXPECT_FALSE(Mine->LockRecord(Record));
    EXPECT_TRUE(Mine->RecordIsLocked(Record));
    Mine->UnlockRecord(Record);
    EXPECT_FALSE(Mine->RecordIsLocked(Record));
    EXPECT_TRUE(Mine->TransactionRecordLocks().BitSet(Record));
  }
  Mine->LockRecord(12);
  EXPECT_TRUE(Mine->RecordIsLocked(12));
  EXPECT_FALSE(Mine->TransactionRecordLocks().BitSet(12));
  EXPECT_EQ(RaisedBy([&] { Mine->LockRecord(12); }).Code, DIRIDI_RECLOCKFAILED);
  Mine->UnlockRecord(12);
  EXPECT_TRUE(Mine->TransactionRecordLocks().BitSet(12));
  EXPECT_EQ(RaisedBy([&] { Mine->LockRecord(20); }).Code, DIRIDI_RECLOCKFAILED);
  EXPECT_FALSE(Mine->RecordIsLocked(20));
  EXPECT_FALSE(Mine->TransactionRecordLocks().BitSet(20));
  EXPECT_EQ(RaisedBy([&] { Mine->UnlockRecord(15); }).Code, DIRIDI_UNLOCKFAILED);
  Mine->WriteUnlockTable();
  for (Integer Record = 10; Record <= 14; ++Record) EXPECT_TRUE(LockRefused(*Theirs, Record)) << Record;
  Database.CommitTransaction(false, true, false);

  Integer Any = 0;
  EXPECT_FALSE(Mine->TransactionRecordLocks().NextBitSet(Any));
  for (Integer Record = 10; Record <= 14; ++Record) EXPECT_FALSE(LockRefused(*Theirs, Record)) << Record;
  Theirs->UnlockRecord(20);
  Theirs->ReadUnlockTable();
  Other.CloseTable(Theirs, false, false, false, false);
  Db.Close(Mine);
}

// A statement's record lock under its write lock takes no read lock: it
// still meets the other session's lock (refused after the retries, nothing
// held), and its own lock is a real one that the other session meets until
// it is let go.
TEST_P(TableManagerTest, ARecordLockUnderTheWriteLockMeetsTheOtherSessionsLocks) {
  Db.CreateTable("orders");
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  TDIRIDITableManager* Mine = Db.Open("orders");
  TDIRIDITableManager* Theirs = Other.OpenTable("orders", "", false, false, false, false, false, true);
  Theirs->LockRecord(4);
  Theirs->ReadUnlockTable();

  Mine->WriteLockTable();
  EXPECT_EQ(RaisedBy([&] { Mine->LockRecord(4); }).Code, DIRIDI_RECLOCKFAILED);
  EXPECT_FALSE(Mine->RecordIsLocked(4));
  EXPECT_TRUE(Mine->TableLockManager()->LockStates().Contains(TDIRIDILockState::lsWriteLocked));
  EXPECT_FALSE(Mine->LockRecord(5));
  EXPECT_TRUE(Mine->RecordIsLocked(5));
  EXPECT_EQ(RaisedBy([&] { Mine->LockRecord(5); }).Code, DIRIDI_RECLOCKFAILED);
  Mine->WriteUnlockTable();

  EXPECT_EQ(RaisedBy([&] { Theirs->LockRecord(5); }).Code, DIRIDI_RECLOCKFAILED);
  Mine->UnlockRecord(5);
  EXPECT_FALSE(Mine->RecordIsLocked(5));
  EXPECT_EQ(RaisedBy([&] { Mine->UnlockRecord(5); }).Code, DIRIDI_UNLOCKFAILED);
  Theirs->LockRecord(5);
  Theirs->UnlockAll(false);
  Theirs->ReadUnlockTable();
  Mine->LockRecord(4);
  Mine->UnlockRecord(4);
  Mine->ReadUnlockTable();
  Other.CloseTable(Theirs, false, false, false, false);
  Db.Close(Mine);
}

// Several records locked at once, some let go in a transaction: each is
// held, refused to the other session and let go on its own, and the
// transaction's end and UnlockAll give back exactly what they hold.
TEST_P(TableManagerTest, SeveralRecordLocksInAndOutOfATransactionComeFreeEachInTurn) {
  Db.CreateTable("orders");
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  TDIRIDITableManager* Mine = Db.Open("orders");
  TDIRIDITableManager* Theirs = Other.OpenTable("orders", "", false, false, false, false, false, true);
  const auto TheirsRefused = [&](Integer Record) { return LockRefused(*Theirs, Record); };

  for (const Integer Record : {3, 1, 7}) Mine->LockRecord(Record);
  Mine->UnlockRecord(3);  // the first one goes while the others stay
  Mine->ReadUnlockTable();
  EXPECT_FALSE(Mine->RecordIsLocked(3));
  EXPECT_TRUE(Mine->RecordIsLocked(1));
  EXPECT_TRUE(Mine->RecordIsLocked(7));
  EXPECT_EQ(RaisedBy([&] { Mine->UnlockRecord(3); }).Code, DIRIDI_UNLOCKFAILED);
  EXPECT_EQ(RaisedBy([&] { Mine->LockRecord(7); }).Code, DIRIDI_RECLOCKFAILED);
  EXPECT_EQ(RaisedBy([&] { Mine->LockTable(); }).Code, DIRIDI_LOCKED);
  EXPECT_FALSE(TheirsRefused(3));
  Mine->LockRecord(3);
  Mine->ReadUnlockTable();
  for (const Integer Record : {1, 3, 7}) EXPECT_TRUE(TheirsRefused(Record)) << Record;
  EXPECT_FALSE(TheirsRefused(2));

  Database.StartTransaction(false, {"orders"});
  Mine->LockRecord(9);
  Mine->UnlockRecord(7);
  Mine->UnlockRecord(9);
  Mine->ReadUnlockTable();
  EXPECT_FALSE(Mine->RecordIsLocked(7));
  EXPECT_FALSE(Mine->RecordIsLocked(9));
  EXPECT_TRUE(Mine->TransactionRecordLocks().BitSet(7));
  EXPECT_TRUE(Mine->TransactionRecordLocks().BitSet(9));
  for (const Integer Record : {1, 3, 7, 9}) EXPECT_TRUE(TheirsRefused(Record)) << Record;
  Database.RollbackTransaction(false);
  // The kept ones went with the transaction; 1 and 3 were never let go.
  EXPECT_FALSE(TheirsRefused(7));
  EXPECT_FALSE(TheirsRefused(9));
  EXPECT_TRUE(TheirsRefused(1));
  EXPECT_TRUE(TheirsRefused(3));
  EXPECT_TRUE(Mine->RecordIsLocked(1));
  EXPECT_TRUE(Mine->RecordIsLocked(3));

  Mine->UnlockAll(false);
  EXPECT_FALSE(Mine->RecordIsLocked(1));
  EXPECT_FALSE(Mine->RecordIsLocked(3));
  for (const Integer Record : {1, 3, 7, 9}) EXPECT_FALSE(TheirsRefused(Record)) << Record;
  Mine->LockTable();
  EXPECT_TRUE(TheirsRefused(5));
  Mine->UnlockTable();
  EXPECT_FALSE(TheirsRefused(5));
  Other.CloseTable(Theirs, false, false, false, false);
  Db.Close(Mine);
}

TEST_P(TableManagerTest, SemaphoresOutsideTheirRangeAreRefusedWithoutError) {
  Db.CreateTable("orders");
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  TDIRIDITableManager* Mine = Db.Open("orders");
  TDIRIDITableManager* Theirs = Other.OpenTable("orders", "", false, false, false, false, false, true);
  EXPECT_FALSE(Mine->LockSemaphore(0));
  EXPECT_FALSE(Mine->LockSemaphore(1025));
  EXPECT_FALSE(Mine->UnlockSemaphore(1025));
  EXPECT_TRUE(Mine->LockSemaphore(1024));
  EXPECT_TRUE(Mine->LockSemaphore(1));
  EXPECT_FALSE(Theirs->LockSemaphore(1));  // every try refused: False
  EXPECT_TRUE(Theirs->LockSemaphore(2));
  EXPECT_TRUE(Mine->UnlockSemaphore(1));
  EXPECT_TRUE(Theirs->LockSemaphore(1));
  // The last close gives every semaphore back.
  Other.CloseTable(Theirs, false, false, false, false);
  EXPECT_TRUE(Mine->LockSemaphore(2));
  Db.Close(Mine);
}

TEST_P(TableManagerTest, AnotherSessionsWriteIsSeenThroughChangeDetection) {
  Db.CreateTable("orders");
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  TDIRIDITableManager* Reader = Db.Open("orders");
  TDIRIDITableManager* Writer = Other.OpenTable("orders", "", false, false, false, false, false, true);
  EXPECT_FALSE(Reader->ReadLockTable());
  Reader->ReadUnlockTable();
  AppendRecord(*Writer, 7);
  EXPECT_EQ(Reader->RecordCount(), 0);  // not looked yet
  EXPECT_TRUE(Reader->ReadLockTable());
  EXPECT_EQ(Reader->RecordCount(), 1);
  EXPECT_EQ(ReadID(*Reader, 1), 7);
  Reader->ReadUnlockTable();
  EXPECT_FALSE(Reader->ReadLockTable());  // nothing new
  Reader->ReadUnlockTable();

  // Cached records are dropped, not served stale.
  testing::UpdateRecord(*Writer, 1, 8);
  EXPECT_TRUE(Reader->PerformChangeDetection());
  EXPECT_EQ(ReadID(*Reader, 1), 8);
  Other.CloseTable(Writer, false, false, false, false);
  Db.Close(Reader);
}

// Index pages written alone still move the data header's stamp, which is
// the only one other users compare.
TEST_P(TableManagerTest, WritingOnlyIndexPagesMovesTheDataStamp) {
  Db.CreateTable("orders");
  TDIRIDITableManager* T = Db.Open("orders");
  const Integer DataStamp = T->LastDataUpdateStamp();
  const Integer IndexStamp = T->LastIndexUpdateStamp();
  T->WriteLockTable();
  TDIRIDIPage* Page = nullptr;
  ASSERT_TRUE(T->GetPage(nullptr, 0, T->PhysicalPagesUsed() + 1, Page));
  Page->SetPageType(DIRIDI_LEAF_PAGE);
  Page->SetIsDirty(true);
  T->PutPage(Page);
  T->FlushBuffers(false, false, false, false, false);
  T->WriteUnlockTable();
  EXPECT_GT(T->LastIndexUpdateStamp(), IndexStamp);
  EXPECT_GT(T->LastDataUpdateStamp(), DataStamp);
  Db.Close(T);
}

TEST_P(TableManagerTest, KeptOpenTablesStayOpenAndRefuseExclusiveOpens) {
  Db.CreateTable("orders");
  Database.SetKeepTablesOpen(true);
  TDIRIDITableManager* T = Db.Open("orders");
  Db.Close(T);
  ASSERT_EQ(Database.FindTableManager("orders"), T);
  EXPECT_TRUE(T->IsOpen());
  EXPECT_TRUE(T->DataFile().IsOpen());
  EXPECT_EQ(T->UseCount(), 0);
  EXPECT_EQ(RaisedBy([&] { Db.Open("orders", true); }).Code, DIRIDI_OSEACCES);
  EXPECT_EQ(Db.Open("orders"), T);
  Db.Close(T);
  // A kept table can still be deleted: its files close first.
  Database.DeleteTable("orders");
  EXPECT_FALSE(Db.FileExists("orders.dat"));
  EXPECT_FALSE(Database.HasOpenTables());
}

struct TTransactionCase {
  bool Exclusive;
  bool Blob;
};

// A rollback drops every change: the files are byte for byte as they were,
// even when the changes outgrow the cache of an exclusive table (which
// outside a transaction would write to make room).
TEST_P(TableManagerTest, ARollbackLeavesTheFilesByteIdentical) {
  Db.Engine().SetMaxDataBufferSize(256);  // a few records
  for (const TTransactionCase Case : {TTransactionCase{true, false}, TTransactionCase{false, true}}) {
    SCOPED_TRACE(Case.Exclusive ? "exclusive" : "shared");
    Db.CreateTable("orders", Case.Blob);
    TDIRIDITableManager* T = Db.Open("orders", Case.Exclusive);
    for (Integer I = 1; I <= 3; ++I) AppendRecord(*T, I);
    T->FlushBuffers(false, true, true, true, false);
    const AnsiString Data = OpenFileDigest(T->DataFile());
    const AnsiString Index = OpenFileDigest(T->IndexFile());

    Database.StartTransaction(false, {});
    ASSERT_TRUE(T->InTransaction());
    T->WriteLockTable();
    for (Integer I = 4; I <= 200; ++I) AppendRecordUnlocked(*T, I);
    T->FlushBuffers(true, true, true, true, true);  // in a transaction: writes nothing
    T->WriteUnlockTable();
    EXPECT_EQ(T->RecordCount(), 200);
    EXPECT_EQ(OpenFileDigest(T->DataFile()), Data);
    Database.RollbackTransaction(false);

    EXPECT_FALSE(T->InTransaction());
    EXPECT_EQ(OpenFileDigest(T->DataFile()), Data);
    EXPECT_EQ(OpenFileDigest(T->IndexFile()), Index);
    EXPECT_EQ(T->RecordCount(), 3);
    EXPECT_EQ(ReadID(*T, 3), 3);
    EXPECT_EQ(ReadID(*T, 4), 0);

    // The same changes committed are there after a reopen.
    Database.StartTransaction(false, {});
    T->WriteLockTable();
    for (Integer I = 4; I <= 200; ++I) AppendRecordUnlocked(*T, I);
    T->WriteUnlockTable();
    Database.CommitTransaction(true, true, false);
    Db.Close(T);
    TDIRIDITableManager* Reopened = Db.Open("orders");
    EXPECT_EQ(Reopened->RecordCount(), 200);
    EXPECT_EQ(ReadID(*Reopened, 200), 200);
    Db.Close(Reopened);
    Database.DeleteTable("orders");
  }
}

TEST_P(TableManagerTest, ACommitThatKeepsTheLocksWritesAndGoesOn) {
  Db.CreateTable("orders");
  TDIRIDITableManager* T = Db.Open("orders");
  Database.StartTransaction(false, {"orders"});
  T->LockRecord(1);
  T->UnlockRecord(1);
  T->ReadUnlockTable();
  T->WriteLockTable();
  AppendRecordUnlocked(*T, 5);
  T->WriteUnlockTable();
  Database.CommitTransaction(false, false, false);
  EXPECT_TRUE(Database.InTransaction());
  EXPECT_TRUE(T->InTransaction());
  EXPECT_TRUE(T->TransactionRecordLocks().BitSet(1));  // still held
  // Written: another session sees the record.
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  TDIRIDITableManager* Theirs = Other.OpenTable("orders", "", false, false, false, false, false, true);
  EXPECT_EQ(Theirs->RecordCount(), 1);
  Database.RollbackTransaction(false);  // nothing left to drop
  EXPECT_EQ(T->RecordCount(), 1);
  Other.CloseTable(Theirs, false, false, false, false);
  Db.Close(T);
}

struct TPasswordHook {
  TDIRIDISessionManager* Session = nullptr;
  std::vector<AnsiString> Answers;
  int Asked = 0;
};

bool SupplyPassword(void* ClientData) {
  auto* Hook = static_cast<TPasswordHook*>(ClientData);
  if (Hook->Asked >= static_cast<int>(Hook->Answers.size())) return false;
  Hook->Session->AddPassword(Hook->Answers[static_cast<std::size_t>(Hook->Asked++)]);
  return true;
}

TEST_P(TableManagerTest, AnEncryptedTableOpensOnlyWithItsPassword) {
  Db.CreateTable("secret", true, "open sesame");
  EXPECT_TRUE(Db.Session().CheckForPassword("open sesame"));  // the create added it
  TDIRIDITableManager* T = Db.Open("secret");
  EXPECT_TRUE(T->Encrypted());
  EXPECT_EQ(T->Password(), "open sesame");
  AppendRecord(*T, 0x5A5A5A5A);
  Db.Close(T);
  EXPECT_EQ(Db.ReadFileBytes("secret.dat").find("ZZZZ"), std::string::npos);  // enciphered

  Db.Session().DeleteAllPasswords();
  const auto Refused = RaisedBy([&] { Db.Open("secret"); });
  EXPECT_EQ(Refused.Code, DIRIDI_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(Refused.TableName, "secret");
  EXPECT_FALSE(Database.HasOpenTables());

  // The hook is asked until a password fits or it gives up.
  TPasswordHook Hook{&Db.Session(), {"wrong", "open sesame"}};
  Db.Session().SetPasswordCallback(&Hook, &SupplyPassword);
  TDIRIDITableManager* Opened = Db.Open("secret");
  EXPECT_EQ(Hook.Asked, 2);
  EXPECT_EQ(ReadID(*Opened, 1), 0x5A5A5A5A);
  Db.Close(Opened);
}

}  // namespace
}  // namespace diridi
