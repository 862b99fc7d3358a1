// The free record chain as a cursor takes and returns records, the path
// record of index descents, and the blob space of a table without blobs.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using testing::CreateTestTable;
using testing::NewCursor;
using testing::RaisedBy;
using testing::TTestDatabase;

TEST(CursorStorageTest, RecordsComeFromTheFreeChainBeforeTheEnd) {
  TTestDatabase Db(true);
  CreateTestTable(Db.Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders", true);
  Cursor.OpenCursor(false, false);
  TDIRIDITableManager& Table = *Cursor.TableManager();
  // Allocates a record, checks that it is marked used and that its buffer carries its own number,
  // then hands it back to the table manager. The number is copied first because the record is not
  // touched after PutRecord.
  const auto Take = [&] {
    TDIRIDIRecord* Record = Cursor.AllocateRecord();
    const Integer Number = Record->Number();
    EXPECT_EQ(Record->Status(), RecordStatusUsed);
    EXPECT_EQ(TDIRIDICursor::GetRecordNo(Record->Buffer()), Number);
    Table.PutRecord(Record);
    return Number;
  };
  // Fetches a record by number and releases it to the head of the free chain; the PutRecord pairs
  // with the GetRecord.
  const auto Give = [&](Integer Number) {
    TDIRIDIRecord* Record = nullptr;
    Table.GetRecord(nullptr, Number, false, 0, Record);
    Cursor.ReleaseRecord(*Record);
    Table.PutRecord(Record);
  };
  EXPECT_EQ(Take(), 1);
  EXPECT_EQ(Take(), 2);
  EXPECT_EQ(Take(), 3);
  Give(2);
  EXPECT_EQ(Cursor.NextFreeRecordNumber(), 2);
  Give(3);
  EXPECT_EQ(Cursor.NextFreeRecordNumber(), 3);
  // Last released, first taken; then the end of the file again.
  EXPECT_EQ(Take(), 3);
  EXPECT_EQ(Take(), 2);
  // Records 3 and 2 are in use again and the chain is empty, so the file grows to record 4.
  EXPECT_EQ(Take(), 4);
  EXPECT_EQ(Cursor.PhysicalRecordsUsed(), 4);
}

TEST(CursorStorageTest, ThePathRecordStaysWithinItsLevels) {
  TTestDatabase Db(true);
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders");
  Cursor.SetCurIndexLevel(1);
  Cursor.SetCurParentPage(7);
  Cursor.SetCurIndexKeyCounter(3);
  // Each level has its own parent page and key counter: level 2 shows parent page 0, and the 9 set
  // there must not disturb the 7 of level 1.
  Cursor.IndexLevelDown();
  EXPECT_EQ(Cursor.CurParentPage(), 0);
  Cursor.SetCurParentPage(9);
  Cursor.IndexLevelUp();
  // The second step up finds no level above 1 and stays there.
  Cursor.IndexLevelUp();
  EXPECT_EQ(Cursor.CurIndexLevel(), 1);
  EXPECT_EQ(Cursor.CurParentPage(), 7);
  EXPECT_EQ(Cursor.CurIndexKeyCounter(), 3);
  // From the deepest level a further step down would leave the path record, so it is reported as
  // index corruption.
  Cursor.SetCurIndexLevel(MaxTreeLevels);
  EXPECT_EQ(RaisedBy([&] { Cursor.IndexLevelDown(); }).Code, DIRIDI_INDEXCORRUPT);
  Cursor.ClearParentPages();
  Cursor.SetCurIndexLevel(1);
  EXPECT_EQ(Cursor.CurParentPage(), 0);
}

TEST(CursorStorageTest, ATableWithoutBlobsUsesNoBlobSpace) {
  TTestDatabase Db(true);
  CreateTestTable(Db.Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders");
  // Asked before the cursor is opened, the answer is 0 and not an error.
  EXPECT_EQ(Cursor.GetBlobSpaceUsed(), 0);
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.GetBlobSpaceUsed(), 0);
}

}  // namespace
}  // namespace diridi
