// The cursor's locks within one process: record and table locks shared by
// the cursors of one database and met by another session, what an
// exclusive cursor skips, semaphores, the read and write brackets, and the
// refresh a lock makes when it shows another user's change.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/locks/table_lock_manager.h"

namespace diridi {
namespace {

using testing::AppendRecord;
using testing::CreateTestTable;
using testing::NewCursor;
using testing::RaisedBy;
using testing::TTestDatabase;

// Whether Cursor's table holds a lock-file lock of its own (a read lock
// left behind would keep every other process's writers out).
bool HoldsTableLock(TDIRIDICursor& Cursor) {
  TDIRIDITableLockManager* Locks = Cursor.TableManager()->TableLockManager();
  return Locks != nullptr && !Locks->HeldStates().Empty();
}

class CursorLocksTest : public ::testing::Test {
 protected:
  CursorLocksTest() : Db(false) {
    CreateTestTable(Db.Database(), "orders");
    TDIRIDICursor& Filler = Open();
    for (Integer I = 1; I <= 3; ++I) AppendRecord(*Filler.TableManager(), I * 10);
    delete &Filler;
  }

  TDIRIDICursor& Open(bool Exclusive = false) { return Open(Db.Database(), Exclusive); }
  static TDIRIDICursor& Open(TDIRIDIDatabaseManager& Database, bool Exclusive = false) {
    TDIRIDICursor& Cursor = NewCursor(Database, "orders", Exclusive);
    Cursor.OpenCursor(false, false);
    return Cursor;
  }

  TTestDatabase Db;
};

TEST_F(CursorLocksTest, ARecordLockIsTheCurrentRecordsAndSharedByTheDatabasesCursors) {
  TDIRIDICursor& Mine = Open();
  TDIRIDICursor& Sibling = Open();
  Mine.SetCurrentRecord(2);
  EXPECT_FALSE(Mine.RecordIsLocked());
  Mine.LockRecord(0);
  EXPECT_TRUE(Mine.RecordIsLocked());
  EXPECT_TRUE(Mine.TableManager()->RecordIsLocked(2));
  // Taking the record lock leaves no read lock behind.
  EXPECT_FALSE(HoldsTableLock(Mine));

  // The second time, and from another cursor of the same database.
  try {
    Mine.LockRecord(2);
    ADD_FAILURE() << "a record locked twice";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_RECLOCKFAILED);
    EXPECT_NE(std::string(E.what()).find("Cannot lock record in the table 'orders'"), std::string::npos)
        << E.what();
  }
  EXPECT_EQ(RaisedBy([&] { Sibling.LockRecord(2); }).Code, DIRIDI_RECLOCKFAILED);
  Sibling.SetCurrentRecord(2);
  EXPECT_TRUE(Sibling.RecordIsLocked());

  // A table lock is refused while a record is locked.
  EXPECT_EQ(RaisedBy([&] { Sibling.LockTable(); }).Code, DIRIDI_LOCKED);
  EXPECT_FALSE(Mine.TableIsLocked());

  Sibling.UnlockRecord(2, false);
  EXPECT_FALSE(Mine.RecordIsLocked());
  EXPECT_EQ(RaisedBy([&] { Mine.UnlockRecord(2, false); }).Code, DIRIDI_UNLOCKFAILED);
  delete &Sibling;
  delete &Mine;
}

TEST_F(CursorLocksTest, RecordZeroWithoutACurrentRecordIsRefused) {
  TDIRIDICursor& Cursor = Open();
  EXPECT_EQ(RaisedBy([&] { Cursor.LockRecord(0); }).Code, DIRIDI_RECLOCKFAILED);
  EXPECT_FALSE(Cursor.RecordIsLocked());
  delete &Cursor;
}

TEST_F(CursorLocksTest, TheTableLockIsHeldOnceAndCoversTheRecords) {
  TDIRIDICursor& Mine = Open();
  TDIRIDICursor& Sibling = Open();
  Mine.LockTable();
  EXPECT_TRUE(Mine.TableIsLocked());
  EXPECT_TRUE(Sibling.TableIsLocked());
  EXPECT_EQ(RaisedBy([&] { Sibling.LockTable(); }).Code, DIRIDI_LOCKED);
  Mine.LockRecord(1);  // under the table lock: nothing to take
  Mine.SetCurrentRecord(1);
  EXPECT_FALSE(Mine.RecordIsLocked());
  Mine.UnlockTable();
  EXPECT_FALSE(Sibling.TableIsLocked());
  EXPECT_EQ(RaisedBy([&] { Mine.UnlockTable(); }).Code, DIRIDI_UNLOCKFAILED);
  delete &Sibling;
  delete &Mine;
}

TEST_F(CursorLocksTest, AnotherSessionMeetsTheLocksThroughTheFile) {
  TDIRIDICursor& Mine = Open();
  TDIRIDICursor& Theirs = Open(Db.OpenSecondSession());
  Mine.LockRecord(3);
  EXPECT_EQ(RaisedBy([&] { Theirs.LockRecord(3); }).Code, DIRIDI_RECLOCKFAILED);
  EXPECT_EQ(RaisedBy([&] { Theirs.LockTable(); }).Code, DIRIDI_LOCKED);
  Theirs.LockRecord(2);
  Mine.UnlockRecord(3, false);
  Theirs.LockRecord(3);
  Theirs.UnlockRecord(3, false);
  Theirs.UnlockRecord(2, false);
  Theirs.LockTable();
  EXPECT_FALSE(Mine.TableIsLocked());  // the table lock is per session
  EXPECT_EQ(RaisedBy([&] { Mine.LockRecord(1); }).Code, DIRIDI_RECLOCKFAILED);
  EXPECT_EQ(RaisedBy([&] { Mine.LockTable(); }).Code, DIRIDI_LOCKED);
  Theirs.UnlockTable();
  Mine.LockTable();
  Mine.UnlockTable();
  delete &Theirs;
  delete &Mine;
}

TEST_F(CursorLocksTest, AnExclusiveCursorTakesNoLocksButItsSemaphores) {
  TDIRIDICursor& Cursor = Open(true);
  Cursor.SetCurrentRecord(1);
  Cursor.LockRecord(0);
  Cursor.LockRecord(0);  // nothing was taken, so nothing is held twice
  EXPECT_FALSE(Cursor.RecordIsLocked());
  Cursor.UnlockRecord(1, false);
  Cursor.LockTable();
  EXPECT_FALSE(Cursor.TableIsLocked());
  Cursor.UnlockTable();
  Cursor.ReadLockTable();
  EXPECT_FALSE(Cursor.ReadLockTableChanged());
  Cursor.ReadUnlockTable();
  Cursor.WriteLockTable();
  Cursor.WriteUnlockTable();
  EXPECT_TRUE(Cursor.LockSemaphore(7));
  EXPECT_TRUE(Cursor.TableManager()->SemaphoreIsLocked(7));
  EXPECT_TRUE(Cursor.UnlockSemaphore(7));
  delete &Cursor;
}

TEST_F(CursorLocksTest, SemaphoresOutsideTheirRangeAreFalseWithoutTouchingTheFiles) {
  TDIRIDICursor& Cursor = Open();
  TScopedOSSyscalls Saved;
  static int Calls;
  Calls = 0;
  OSSyscalls().LockControl = [](int Fd, int Command, struct flock* Lock) {
    ++Calls;
    return DefaultOSSyscalls().LockControl(Fd, Command, Lock);
  };
  for (Integer Semaphore : {-1, 0, 1025, 100000}) {
    SCOPED_TRACE(Semaphore);
    EXPECT_FALSE(Cursor.LockSemaphore(Semaphore));
    EXPECT_FALSE(Cursor.UnlockSemaphore(Semaphore));
  }
  EXPECT_EQ(Calls, 0);
  for (Integer Semaphore : {1, 1024}) {
    SCOPED_TRACE(Semaphore);
    EXPECT_TRUE(Cursor.LockSemaphore(Semaphore));
    EXPECT_TRUE(Cursor.UnlockSemaphore(Semaphore));
  }
  EXPECT_GT(Calls, 0);
  delete &Cursor;
}

TEST_F(CursorLocksTest, SemaphoresOfTwoSessionsExcludeEachOther) {
  TDIRIDICursor& Mine = Open();
  TDIRIDICursor& Theirs = Open(Db.OpenSecondSession());
  EXPECT_TRUE(Mine.LockSemaphore(5));
  EXPECT_FALSE(Theirs.LockSemaphore(5));
  EXPECT_TRUE(Theirs.LockSemaphore(6));
  EXPECT_FALSE(Mine.LockSemaphore(6));
  EXPECT_TRUE(Mine.UnlockSemaphore(5));
  EXPECT_TRUE(Theirs.LockSemaphore(5));
  delete &Theirs;
  delete &Mine;
}

TEST_F(CursorLocksTest, WithoutRetriesAContendedRecordFailsAfterOneTryWithoutSleeping) {
  TDIRIDICursor& Mine = Open();
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  TDIRIDICursor& Theirs = Open(Other);
  Mine.LockRecord(1);
  // A sleep of ten minutes would stop the test long before it ends.
  Other.SessionManager()->SetLockRetries(0);
  Other.SessionManager()->SetLockWait(60000);
  EXPECT_EQ(RaisedBy([&] { Theirs.LockRecord(1); }).Code, DIRIDI_RECLOCKFAILED);
  EXPECT_FALSE(HoldsTableLock(Theirs));
  delete &Theirs;
  delete &Mine;
}

TEST_F(CursorLocksTest, ReadLocksDoNotNestAndTheFirstUnlockEndsThem) {
  TDIRIDICursor& Cursor = Open();
  Cursor.ReadLockTable();
  EXPECT_TRUE(HoldsTableLock(Cursor));
  Cursor.ReadLockTable();
  Cursor.ReadUnlockTable();
  EXPECT_FALSE(HoldsTableLock(Cursor));
  Cursor.ReadUnlockTable();  // nothing left to give back

  Cursor.WriteLockTable();
  EXPECT_TRUE(Cursor.TableManager()->TableLockManager()->HeldStates().Contains(TDIRIDILockState::lsWriteLocked));
  Cursor.WriteUnlockTable();
  EXPECT_FALSE(HoldsTableLock(Cursor));
  delete &Cursor;
}

// A read that misses the caches takes the read lock and keeps it until the
// bracket ends; a change by another session refuses the buffer.
TEST_F(CursorLocksTest, ReadLockTableChangedKeepsTheLockAndReportsAnotherSessionsWrite) {
  TDIRIDICursor& Mine = Open();
  TDIRIDICursor& Theirs = Open(Db.OpenSecondSession());
  EXPECT_FALSE(Mine.ReadLockTableChanged());
  EXPECT_TRUE(HoldsTableLock(Mine));
  Mine.ReadUnlockTable();
  EXPECT_FALSE(HoldsTableLock(Mine));

  AppendRecord(*Theirs.TableManager(), 40);
  EXPECT_TRUE(Mine.ReadLockTableChanged());
  Mine.ReadUnlockTable();
  EXPECT_FALSE(Mine.ReadLockTableChanged());
  Mine.ReadUnlockTable();

  // A strict session holds the lock for the whole bracket already.
  Mine.SessionManager()->SetStrictChangeDetection(true);
  EXPECT_FALSE(Mine.ReadLockTableChanged());
  EXPECT_FALSE(HoldsTableLock(Mine));
  delete &Theirs;
  delete &Mine;
}

// Each lock that shows another session's change brings the cursor's
// stamps and visible records up to date.
TEST_F(CursorLocksTest, ALockThatShowsAChangeRefreshesTheView) {
  struct TCase {
    const char* Name;
    void (*Take)(TDIRIDICursor&);
    void (*Give)(TDIRIDICursor&);
  };
  const TCase Cases[] = {
      {"LockTable", [](TDIRIDICursor& C) { C.LockTable(); }, [](TDIRIDICursor& C) { C.UnlockTable(); }},
      {"LockRecord", [](TDIRIDICursor& C) { C.LockRecord(1); },
       [](TDIRIDICursor& C) { C.UnlockRecord(1, false); }},
      {"ReadLockTable", [](TDIRIDICursor& C) { C.ReadLockTable(); },
       [](TDIRIDICursor& C) { C.ReadUnlockTable(); }},
      {"WriteLockTable", [](TDIRIDICursor& C) { C.WriteLockTable(); },
       [](TDIRIDICursor& C) { C.WriteUnlockTable(); }},
  };
  TDIRIDICursor& Mine = Open();
  // The appended records get no index keys: the view is followed in
  // physical order, where every record in use is visible.
  Mine.SelectIndexPos(PhysicalIndexPos);
  Mine.RefreshRangeAndFilters();
  TDIRIDICursor& Theirs = Open(Db.OpenSecondSession());
  Integer Rows = 3;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const Integer Stamp = Mine.LastDataUpdateStamp();
    AppendRecord(*Theirs.TableManager(), 100 + Rows);
    ++Rows;
    EXPECT_EQ(Mine.EndSequenceNumber(), Rows - 1);
    Case.Take(Mine);
    EXPECT_NE(Mine.LastDataUpdateStamp(), Stamp);
    EXPECT_EQ(Mine.LastDataUpdateStamp(), Mine.TableManager()->LastDataUpdateStamp());
    EXPECT_EQ(Mine.EndSequenceNumber(), Rows);
    EXPECT_FALSE(Mine.PerformChangeDetection());
    Case.Give(Mine);
    EXPECT_FALSE(HoldsTableLock(Mine));
  }
  delete &Theirs;
  delete &Mine;
}

// The locks of a statement that appends, as taken and given back per
// statement, in a disk and an in-memory database: another session that
// writes in between is seen by the next statement, a record or write lock
// the other session holds refuses the append with its error and leaves
// nothing held, and many record locks at once each meet the other session.
TEST(CursorStatementLocksTest, AppendsOfTwoSessionsMeetEachOthersLocksAndWrites) {
  for (const bool InMemory : {false, true}) {
    SCOPED_TRACE(InMemory ? "in memory" : "on disk");
    TTestDatabase Db(InMemory);
    CreateTestTable(Db.Database(), "orders");
    TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
    TDIRIDICursor& Mine = NewCursor(Db.Database(), "orders");
    Mine.OpenCursor(false, false);
    TDIRIDICursor& Theirs = NewCursor(Other, "orders");
    Theirs.OpenCursor(false, false);
    const Word IDOffset = Mine.TableManager()->GetFieldDefinitionByPos(1)->Offset;
    const auto Append = [&](TDIRIDICursor& Cursor, Integer Value) {
      std::vector<Byte> Row(Cursor.RecordSize(), 0);
      Row[IDOffset] = 1;
      PutInt32LE(Row.data() + IDOffset + 1, Value);
      Cursor.AppendRecord(Row.data(), false, false, false, false, false);
    };
    const auto StoredIDs = [&](TDIRIDICursor& Cursor) {
      TDIRIDITableManager& Table = *Cursor.TableManager();
      Table.ReadLockTable();
      std::vector<Integer> IDs;
      for (Integer Record = 1; Record <= Table.PhysicalRecordsUsed(); ++Record) {
        IDs.push_back(testing::ReadID(Table, Record));
      }
      Table.ReadUnlockTable();
      return IDs;
    };

    // Turn about: each append finds the slot after the other session's.
    for (Integer Value = 1; Value <= 6; ++Value) Append(Value % 2 == 1 ? Mine : Theirs, Value);
    const std::vector<Integer> SixRows{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(StoredIDs(Mine), SixRows);
    EXPECT_EQ(StoredIDs(Theirs), SixRows);

    // The other session holds the slot the append takes next.
    Mine.SessionManager()->SetLockRetries(0);
    Theirs.LockRecord(7);
    EXPECT_EQ(RaisedBy([&] { Append(Mine, 7); }).Code, DIRIDI_RECLOCKFAILED);
    EXPECT_FALSE(HoldsTableLock(Mine));
    EXPECT_FALSE(Mine.TableManager()->RecordIsLocked(7));
    EXPECT_EQ(RaisedBy([&] { Mine.LockRecord(7); }).Code, DIRIDI_RECLOCKFAILED);
    Theirs.UnlockRecord(7, false);
    Append(Mine, 7);

    // The other session writes: the append's write lock is refused.
    Db.Engine().SetWriteLockTimeout(0);
    Theirs.WriteLockTable();
    EXPECT_EQ(RaisedBy([&] { Append(Mine, 8); }).Code, DIRIDI_WRITELOCK);
    EXPECT_FALSE(HoldsTableLock(Mine));
    Theirs.WriteUnlockTable();
    Append(Mine, 8);
    Append(Theirs, 9);
    EXPECT_EQ(StoredIDs(Mine), (std::vector<Integer>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // More record locks at once than a file keeps without a tree.
    for (Integer Record = 1; Record <= 9; ++Record) Mine.LockRecord(Record);
    for (const Integer Record : {5, 1, 9, 3}) Mine.UnlockRecord(Record, false);
    for (Integer Record = 1; Record <= 9; ++Record) {
      const bool Free = Record == 5 || Record == 1 || Record == 9 || Record == 3;
      SCOPED_TRACE(Record);
      if (Free) {
        Theirs.LockRecord(Record);
      } else {
        EXPECT_EQ(RaisedBy([&] { Theirs.LockRecord(Record); }).Code, DIRIDI_RECLOCKFAILED);
      }
    }
    EXPECT_EQ(RaisedBy([&] { Mine.LockTable(); }).Code, DIRIDI_LOCKED);
    for (const Integer Record : {2, 4, 6, 7, 8}) Mine.UnlockRecord(Record, false);
    for (const Integer Record : {1, 3, 5, 9}) Theirs.UnlockRecord(Record, false);
    Mine.LockTable();
    EXPECT_EQ(RaisedBy([&] { Theirs.LockRecord(2); }).Code, DIRIDI_RECLOCKFAILED);
    Mine.UnlockTable();
    Theirs.LockRecord(2);
    Theirs.UnlockRecord(2, false);
    EXPECT_FALSE(HoldsTableLock(Mine));
    EXPECT_FALSE(HoldsTableLock(Theirs));
    delete &Theirs;
    delete &Mine;
  }
}

}  // namespace
}  // namespace diridi
