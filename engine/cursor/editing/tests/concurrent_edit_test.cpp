// Two users editing one record of a disk table: two sessions of one
// process, and two processes. A locked read after the other user's lock
// ended succeeds unless the record changed; a change written from a copy
// read without a lock never overwrites the other user's later change, nor a
// record the other user holds. The remote cursor answers the same cases
// against a real server (engine/cursor/remote/tests).
#include <gtest/gtest.h>

#include "engine/cursor/editing/tests/concurrent_edit_cases.h"
#include "engine/cursor/editing/tests/editing_test_support.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/database/session_manager.h"

namespace diridi {
namespace {

using testing::EditCodeOf;
using testing::OpenItems;
using testing::PutName;
using testing::ReadSecond;
using testing::StoredName;
using testing::TChildProcess;
using testing::TEditingTable;
using testing::TTestDatabase;
using TChannel = TChildProcess::TChannel;

void AppendThree(TEditingTable& Items, TDIRIDICursor& Cursor) {
  for (Integer Code = 1; Code <= 3; ++Code) {
    std::vector<Byte> Row = Items.Row(Code, "row");
    Cursor.AppendRecord(Row.data(), false, true, false, false, false);
  }
}

// Second changes the second record to "other session" while First's copy
// of it sits in First's caches (First's strict change detection off);
// that stale copy.
std::vector<Byte> StaleCachedCopy(TDIRIDICursor& First, TDIRIDICursor& Second) {
  First.SessionManager()->SetStrictChangeDetection(false);
  ReadSecond(First);
  std::vector<Byte> Theirs = ReadSecond(Second);
  EXPECT_EQ(Second.GetCurrentRecord(Theirs.data(), true), 0);
  PutName(Second, Theirs, "other session");
  Second.ModifyRecord(Theirs.data(), true, false, false);
  std::vector<Byte> Cached = ReadSecond(First);
  EXPECT_NE(StoredName(First), "other session") << "the cached copy was expected";
  return Cached;
}

class ConcurrentEditTest : public ::testing::Test {
 protected:
  ConcurrentEditTest() : Db(false), Items(Db.Database()) {
    testing::PrepareEditSession(Db.Session());
    First = &OpenItems(Db.Database());
    AppendThree(Items, *First);
    TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
    testing::PrepareEditSession(*Other.SessionManager());
    Second = &OpenItems(Other);
  }
  ~ConcurrentEditTest() override {
    delete Second;
    delete First;
  }

  TTestDatabase Db;
  TEditingTable Items;
  TDIRIDICursor* First = nullptr;
  TDIRIDICursor* Second = nullptr;
};

TEST_F(ConcurrentEditTest, ALockedReadAfterTheOtherSessionsLockEndedFailsOnlyOnAChange) {
  testing::RunLockedReadCases(*First, *Second);
}

TEST_F(ConcurrentEditTest, AChangeFromACopyReadWithoutALockLosesNoOtherSessionsChange) {
  testing::RunUnlockedModifyCases(*First, *Second);
}

TEST_F(ConcurrentEditTest, ACopyFromTheCachesAfterTheOtherSessionsChangeIsStale) {
  testing::RunCachedCopyCase(*First, *Second);
}

// A locked read of a copy the caller read itself at a known data stamp
// (what UPDATE does for each row) skips reading the record again only
// while nothing was written since: a sibling cursor's change, or another
// session's change the lock takes in, still makes the copy stale.
TEST_F(ConcurrentEditTest, ALockOfACopyReadAtAStampReadsTheRecordAgainAfterAnyWrite) {
  // In physical order, as UPDATE reads: taking the lock repositions
  // nothing there, which would read the record again anyway.
  First->SetIndexPos(PhysicalIndexPos);
  // Nothing written since the read: the copy is locked as it is.
  std::vector<Byte> Copy = ReadSecond(*First);
  EXPECT_EQ(First->LockCurrentRecordAsRead(Copy.data(), First->TableDataUpdateStamp()), 0);
  EXPECT_TRUE(First->RecordIsLocked());
  PutName(*First, Copy, "locked as read");
  First->ModifyRecord(Copy.data(), true, false, false);
  EXPECT_EQ(StoredName(*Second), "locked as read");

  // A sibling cursor of the same session changed the record.
  TDIRIDICursor& Sibling = OpenItems(Db.Database());
  Copy = ReadSecond(*First);
  const Integer ReadStamp = First->TableDataUpdateStamp();
  std::vector<Byte> Theirs = ReadSecond(Sibling);
  ASSERT_EQ(Sibling.GetCurrentRecord(Theirs.data(), true), 0);
  PutName(Sibling, Theirs, "sibling");
  Sibling.ModifyRecord(Theirs.data(), true, false, false);
  EXPECT_EQ(EditCodeOf([&] { First->LockCurrentRecordAsRead(Copy.data(), ReadStamp); }), DIRIDI_KEYORRECDELETED);
  EXPECT_FALSE(First->RecordIsLocked());

  // The same after the cursor took the table's stamps as its own (as the
  // commit of a statement's rows does): it no longer sees the sibling's
  // change as one, but the stamp of its read still does.
  Copy = ReadSecond(*First);
  const Integer StampBeforeSibling = First->TableDataUpdateStamp();
  Theirs = ReadSecond(Sibling);
  ASSERT_EQ(Sibling.GetCurrentRecord(Theirs.data(), true), 0);
  PutName(Sibling, Theirs, "sibling again");
  Sibling.ModifyRecord(Theirs.data(), true, false, false);
  First->SynchLastUpdateStamps();
  EXPECT_EQ(EditCodeOf([&] { First->LockCurrentRecordAsRead(Copy.data(), StampBeforeSibling); }),
            DIRIDI_KEYORRECDELETED);
  EXPECT_FALSE(First->RecordIsLocked());
  delete &Sibling;

  // Another session changed it while the copy sat in this one's caches.
  std::vector<Byte> Cached = StaleCachedCopy(*First, *Second);
  EXPECT_EQ(EditCodeOf([&] { First->LockCurrentRecordAsRead(Cached.data(), First->TableDataUpdateStamp()); }),
            DIRIDI_KEYORRECDELETED);
  EXPECT_FALSE(First->RecordIsLocked());
  First->SessionManager()->SetStrictChangeDetection(true);
  EXPECT_EQ(StoredName(*First), "other session");
}

// A delete of a copy the caller read itself at a known data stamp (what
// DELETE does for each row) compares it with the record as read only while
// nothing was written since: a sibling cursor's change, or another
// session's change the delete's lock takes in, still refuses the delete.
TEST_F(ConcurrentEditTest, ADeleteOfACopyReadAtAStampReadsTheRecordAgainAfterAnyWrite) {
  // In physical order, as DELETE reads.
  First->SetIndexPos(PhysicalIndexPos);
  // The records the table holds, counted by a cursor of its own.
  const auto Stored = [&] {
    TDIRIDICursor& Counter = OpenItems(Db.Database());
    const Integer Count = Counter.RecordCount();
    delete &Counter;
    return Count;
  };
  // A sibling cursor of the same session changed the record.
  TDIRIDICursor& Sibling = OpenItems(Db.Database());
  std::vector<Byte> Copy = ReadSecond(*First);
  const Integer ReadStamp = First->TableDataUpdateStamp();
  std::vector<Byte> Theirs = ReadSecond(Sibling);
  ASSERT_EQ(Sibling.GetCurrentRecord(Theirs.data(), true), 0);
  PutName(Sibling, Theirs, "sibling");
  Sibling.ModifyRecord(Theirs.data(), true, false, false);
  EXPECT_EQ(EditCodeOf([&] { First->DeleteRecordAsRead(Copy.data(), false, ReadStamp); }), DIRIDI_KEYORRECDELETED);
  EXPECT_FALSE(First->RecordIsLocked());
  delete &Sibling;
  EXPECT_EQ(Stored(), 3);
  EXPECT_EQ(StoredName(*Second), "sibling");

  // Another session changed it while the copy sat in this one's caches.
  std::vector<Byte> Cached = StaleCachedCopy(*First, *Second);
  EXPECT_EQ(EditCodeOf([&] { First->DeleteRecordAsRead(Cached.data(), false, First->TableDataUpdateStamp()); }),
            DIRIDI_KEYORRECDELETED);
  EXPECT_FALSE(First->RecordIsLocked());
  First->SessionManager()->SetStrictChangeDetection(true);
  EXPECT_EQ(StoredName(*First), "other session");
  EXPECT_EQ(Stored(), 3);

  // Nothing written since the read: the copy is deleted as it is, and the
  // other session sees it gone.
  Copy = ReadSecond(*First);
  EXPECT_EQ(EditCodeOf([&] { First->DeleteRecordAsRead(Copy.data(), false, First->TableDataUpdateStamp()); }), 0);
  EXPECT_FALSE(First->RecordIsLocked());
  EXPECT_EQ(Stored(), 2);
  EXPECT_EQ(StoredName(*Second), "row");
}

// A locked read without a buffer compares the table's record with the
// cursor's own copy, and answers like the read with one.
TEST_F(ConcurrentEditTest, ALockedReadWithoutABufferChecksTheCursorsOwnCopy) {
  ReadSecond(*First);
  EXPECT_EQ(First->GetCurrentRecord(nullptr, true), 0);
  EXPECT_TRUE(First->RecordIsLocked());
  First->CancelRecord();
  EXPECT_FALSE(First->RecordIsLocked());
  First->SetToBegin();
  EXPECT_EQ(First->GetCurrentRecord(nullptr, true), DIRIDI_BOF);
}

// ---- Two processes ----

// The child is the first user: on each command it edits the second record
// and answers 'k' (or 'x' when that failed).
//   'L' reads it with its lock, 'C' cancels that edit,
//   'P' writes the name "first" and unlocks, 'Q' ends.
int ChildEdits(TChannel& Channel, const AnsiString& Directory) {
  if (Channel.Receive() != 'S') return 1;
  TTestDatabase Db(false, Directory);
  TEditingTable Items(Db.Database(), false);
  testing::PrepareEditSession(Db.Session());
  TDIRIDICursor& Cursor = OpenItems(Db.Database());
  std::vector<Byte> Mine;
  Channel.Send('R');
  for (char Command = Channel.Receive(); Command != 'Q' && Command != '\0'; Command = Channel.Receive()) {
    const Word Code = EditCodeOf([&] {
      switch (Command) {
        case 'L':
          Mine = ReadSecond(Cursor);
          if (Cursor.GetCurrentRecord(Mine.data(), true) != 0) throw std::runtime_error("no record");
          break;
        case 'C': Cursor.CancelRecord(); break;
        case 'P':
          PutName(Cursor, Mine, "first");
          Cursor.ModifyRecord(Mine.data(), true, false, false);
          break;
        default: break;
      }
    });
    Channel.Send(Code == 0 ? 'k' : 'x');
  }
  delete &Cursor;
  return 0;
}

TEST(ConcurrentEditProcessesTest, TheOtherProcessesLockAndChangeDecideAsInOneProcess) {
  testing::TFileScratchDir Dir;
  const AnsiString Directory = Dir.EngineDir();
  TChildProcess Child([&](TChannel& Channel) { return ChildEdits(Channel, Directory); });
  TChannel& Channel = Child.Channel();
  TTestDatabase Db(false, Directory);
  TEditingTable Items(Db.Database());
  testing::PrepareEditSession(Db.Session());
  TDIRIDICursor& Cursor = OpenItems(Db.Database());
  AppendThree(Items, Cursor);
  Channel.Send('S');
  ASSERT_EQ(Channel.Receive(), 'R');
  const auto Tell = [&](char Command) {
    Channel.Send(Command);
    return Channel.Receive();
  };

  // The child locked and cancelled: the copy read before is still good.
  std::vector<Byte> Copy = ReadSecond(Cursor);
  ASSERT_EQ(Tell('L'), 'k');
  ASSERT_EQ(Tell('C'), 'k');
  EXPECT_EQ(Cursor.GetCurrentRecord(Copy.data(), true), 0);
  Cursor.CancelRecord();

  // The child holds the record: a change without a lock is refused.
  Copy = ReadSecond(Cursor);
  ASSERT_EQ(Tell('L'), 'k');
  PutName(Cursor, Copy, "intruder");
  EXPECT_EQ(EditCodeOf([&] { Cursor.ModifyRecord(Copy.data(), true, false, false); }), DIRIDI_RECLOCKFAILED);

  // The child changed it since the copy was read: the copy is stale, for a
  // change and for a locked read alike.
  ASSERT_EQ(Tell('P'), 'k');
  PutName(Cursor, Copy, "stale");
  EXPECT_EQ(EditCodeOf([&] { Cursor.ModifyRecord(Copy.data(), true, false, false); }), DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(EditCodeOf([&] { Cursor.GetCurrentRecord(Copy.data(), true); }), DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(StoredName(Cursor), "first");
  Channel.Send('Q');
  delete &Cursor;
  EXPECT_EQ(Child.Wait(), 0);
}

}  // namespace
}  // namespace diridi
