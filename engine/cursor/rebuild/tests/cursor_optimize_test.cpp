// Optimising and copying tables through a cursor: the records in the
// chosen order with their IDs, no free space left, backups kept or not,
// the old table untouched by a failure, and copies of the visible records,
// fields and indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/rebuild/tests/rebuild_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/table/index_page_format.h"

namespace diridi {
namespace {

using testing::DirectorySnapshot;
using testing::NewCursor;
using testing::TestField;
using testing::TFileScratchDir;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;
using testing::TTestValue;

using testing::ItemName;
using testing::ItemRow;
using testing::MakeItems;
using testing::ReadRows;

// The database is made with false, so its tables are real files in a directory of their own, while
// the session's work files go to Private. The tests can therefore snapshot each directory
// separately: the database's for what a table became, Private's for a half-built table left
// behind.
class CursorOptimizeTest : public ::testing::Test {
 protected:
  CursorOptimizeTest() : Db(false) { Db.Session().SetPrivateDirectory(Private.EngineDir()); }

  // Exclusive by default because OptimizeTable refuses a shared cursor with DIRIDI_NEEDEXCLACCESS.
  // The cursor comes back as a reference to a heap object: each test deletes it itself, before the
  // fixture takes the database down.
  TDIRIDICursor& Items(bool Exclusive = true) { return NewCursor(Db.Database(), "items", Exclusive); }

  // Must stay declared before Db: members are built in order and destroyed in reverse, so the
  // session's private directory outlives the session.
  TFileScratchDir Private;
  TTestDatabase Db;
};

TEST_F(CursorOptimizeTest, RecordsComeInTheIndexOrderWithTheirIDsAndNoFreeSpace) {
  std::vector<ItemRow> Rows = MakeItems(Db.Database(), 300, /*DeleteEvery=*/7);
  TDIRIDICursor& Cursor = Items();
  std::vector<Word> Percents;
  // The lambda captures nothing and receives the vector through the Data pointer, so Percents has
  // to outlive the OptimizeTable call.
  Cursor.SetProgressCallback(&Percents, [](void* Data, Word Percent) {
    static_cast<std::vector<Word>*>(Data)->push_back(Percent);
  });
  const Integer Written = Cursor.OptimizeTable("ByName", false, false);
  EXPECT_EQ(Written, static_cast<Integer>(Rows.size()));
  // Rows sharing a name are ordered by ID, so the expected order has no ties left for std::sort to
  // settle arbitrarily.
  std::sort(Rows.begin(), Rows.end(), [](const ItemRow& A, const ItemRow& B) {
    return A.Name != B.Name ? A.Name < B.Name : A.ID < B.ID;
  });
  EXPECT_EQ(ReadRows(Cursor, PhysicalIndexPos), Rows) << "physical order is the Name index's now";
  Cursor.OpenCursor(false, false);
  // As many physical records in use as were written means that no slot of a deleted row was
  // carried over.
  EXPECT_EQ(Cursor.PhysicalRecordsUsed(), Written);
  EXPECT_EQ(Cursor.IndexCount(), 1);
  Cursor.CloseCursor(false);
  ASSERT_FALSE(Percents.empty());
  EXPECT_TRUE(std::is_sorted(Percents.begin(), Percents.end()));
  // Lower percentages may repeat, but 100 is reported once and last, so a caller can take it as
  // the end.
  EXPECT_EQ(std::count(Percents.begin(), Percents.end(), 100), 1);
  EXPECT_EQ(Percents.back(), 100);
  // The old files stand beside the new ones; nothing is left in the work
  // database.
  EXPECT_TRUE(Db.FileExists("items.dbk"));
  EXPECT_TRUE(Db.FileExists("items.ibk"));
  EXPECT_TRUE(Db.FileExists("items.bbk"));
  EXPECT_TRUE(DirectorySnapshot(Private.OSFile("")).empty());
  delete &Cursor;
}

TEST_F(CursorOptimizeTest, SuppressedBackupsLeaveNoOldFiles) {
  MakeItems(Db.Database(), 20, 0);
  TDIRIDICursor& Cursor = Items();
  // The second argument suppresses the backups; the test above passes false and finds the three
  // old files.
  EXPECT_EQ(Cursor.OptimizeTable("", true, false), 20);
  EXPECT_FALSE(Db.FileExists("items.dbk"));
  EXPECT_FALSE(Db.FileExists("items.ibk"));
  EXPECT_FALSE(Db.FileExists("items.bbk"));
  delete &Cursor;
}

TEST_F(CursorOptimizeTest, RefusalsAndFailuresLeaveTheTableAsItWas) {
  MakeItems(Db.Database(), 20, 3);
  // Taken before the cursors are made and compared only after all four failures, so a change by
  // any of them would show.
  const auto Before = DirectorySnapshot(Db.OSFile(""));
  TDIRIDICursor& Shared = Items(false);
  EXPECT_EQ(testing::RaisedBy([&] { Shared.OptimizeTable("", true, false); }).Code, DIRIDI_NEEDEXCLACCESS);
  TDIRIDICursor& Cursor = Items();
  Cursor.OpenCursor(false, false);
  // Exclusive access is not enough: the cursor must also be closed when the call is made, hence
  // the open and close around this check.
  EXPECT_EQ(testing::RaisedBy([&] { Cursor.OptimizeTable("", true, false); }).Code, DIRIDI_TABLEOPEN);
  Cursor.CloseCursor(false);
  EXPECT_EQ(testing::RaisedBy([&] { Cursor.OptimizeTable("NoSuchIndex", true, false); }).Code,
            DIRIDI_INVALIDINDEXNAME);
  // A failure half way through the copy (here the progress callback's).
  Db.Session().SetProgress(50);
  // The exception is thrown from inside the copying and must pass through OptimizeTable unchanged,
  // after the new table has been begun but before it takes the old one's place.
  Cursor.SetProgressCallback(nullptr, [](void*, Word) { throw std::runtime_error("stop"); });
  EXPECT_THROW(Cursor.OptimizeTable("", true, true), std::runtime_error);
  EXPECT_FALSE(Cursor.IsOpen());
  EXPECT_EQ(DirectorySnapshot(Db.OSFile("")), Before);
  EXPECT_TRUE(DirectorySnapshot(Private.OSFile("")).empty()) << "the half-built table went";
  delete &Cursor;
  delete &Shared;
}

TEST_F(CursorOptimizeTest, InMemoryTheWorkTableLivesUnderTemp) {
  TTestDatabase Memory(true);
  MakeItems(Memory.Database(), 50, 4);
  TDIRIDICursor& Cursor = NewCursor(Memory.Database(), "items", true);
  // Position 0 reads by the primary index rather than in physical order, so the rows must compare
  // equal before and after however the records were moved.
  const std::vector<ItemRow> Before = ReadRows(Cursor, 0);
  EXPECT_EQ(Cursor.OptimizeTable("", false, false), static_cast<Integer>(Before.size()));
  EXPECT_EQ(ReadRows(Cursor, 0), Before);
  EXPECT_TRUE(Memory.FileExists("items.dbk"));
  std::vector<AnsiString> Names;
  Memory.Engine().GetFileNames(true, "Temp\\*", false, true, Names);
  EXPECT_EQ(Names, std::vector<AnsiString>{"diridi.lck"}) << "only the work database's lock file";
  delete &Cursor;
}

// Makes the second entry of the first leaf of index IndexPos name the
// record the first entry names: that record is named twice, and the one
// the entry named before is named by no entry.
void NameARecordTwice(TTestDatabase& Db, const AnsiString& Name, Integer IndexPos) {
  TDIRIDITableManager* Table = Db.Open(Name, true);
  Table->WriteLockTable();
  Integer Number = Table->GetRootPageNumber(IndexPos);
  TDIRIDIPage* Page = nullptr;
  // Walks down the left edge of the tree. In a page above the leaves, entry 1 holds the number of
  // a child page; it is read before the page is given back. A tree of a single page is a root leaf
  // and ends the loop at once. The leaf stays held after the break, until the PutPage below.
  for (;;) {
    ASSERT_TRUE(Table->GetPage(nullptr, IndexPos, Number, Page));
    if (Page->PageType() == DIRIDI_LEAF_PAGE || Page->PageType() == DIRIDI_ROOT_LEAF_PAGE) break;
    Number = Page->GetRecordNumber(1);
    Table->PutPage(Page);
  }
  ASSERT_GE(Page->NumberOfKeys(), 2);
  ASSERT_NE(Page->GetRecordNumber(1), Page->GetRecordNumber(2));
  // With entries naming records 5 and 9, both name 5 afterwards and 9 is named by none. The number
  // of keys is unchanged, so counting entries would not reveal the damage.
  Page->SetRecordNumber(2, Page->GetRecordNumber(1));
  Page->SetIsDirty(true);
  Table->PutPage(Page);
  // Flushed before the lock goes and the table closes, so that the damage is in the files when the
  // caller takes its snapshot.
  Table->FlushBuffers(false, true, true, true, false);
  Table->WriteUnlockTable();
  Db.Close(Table);
}

// Optimising by an index that names a record twice would copy it twice and
// lose the record left out: the damage is refused (8965) before anything
// changes, whether the records go in bulk (no blob) or one by one.
TEST_F(CursorOptimizeTest, AnIndexNamingARecordTwiceIsRefusedAndTheTableKept) {
  {
    // The inner block ends this table object's life before the loop opens the same table
    // exclusively.
    TTestTable Plain(Db.Database(), "plain", {TestField("ID", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 20)},
                     {TTestIndex{"ByName", {"Name"}, false, false, {}}});
    for (Integer I = 1; I <= 300; ++I) {
      Plain.InsertRow({{"ID", LargeInt{I}}, {"Name", AnsiString(ItemName(I) + std::to_string(I))}});
    }
  }
  MakeItems(Db.Database(), 300, 0);
  for (const char* Name : {"plain", "items"}) {
    SCOPED_TRACE(Name);
    NameARecordTwice(Db, Name, 1);
    // Taken after the damage: the refusal has to keep the damaged table byte for byte, not mend
    // it.
    const auto Before = DirectorySnapshot(Db.OSFile(""));
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), Name, true);
    EXPECT_EQ(testing::RaisedBy([&] { Cursor.OptimizeTable("ByName", true, false); }).Code, DIRIDI_INDEXCORRUPT);
    EXPECT_EQ(DirectorySnapshot(Db.OSFile("")), Before);
    EXPECT_TRUE(DirectorySnapshot(Private.OSFile("")).empty()) << "the half-built table went";
    // By an index still sound, the same table optimises with every record.
    Cursor.OpenCursor(false, false);
    // The count is read while the cursor is open, and the cursor is closed again because
    // OptimizeTable refuses an open one.
    const Integer Count = Cursor.RecordCount();
    Cursor.CloseCursor(false);
    EXPECT_EQ(Cursor.OptimizeTable("", true, false), Count);
    delete &Cursor;
  }
}

// ---- Copy ----

TEST_F(CursorOptimizeTest, ACopyHoldsTheVisibleRecordsAndTheIndexesAskedFor) {
  const std::vector<ItemRow> Rows = MakeItems(Db.Database(), 40, 0);
  TDIRIDICursor& Cursor = Items(false);
  Cursor.OpenCursor(false, false);
  Cursor.SetIndexName("ByName");
  // The range: names from "m" to "z".
  std::vector<Byte> Low(Cursor.KeySize(), 0);
  std::vector<Byte> High(Cursor.KeySize(), 0);
  // A key here starts with a byte of 1, followed by the name's characters and zeros to the end.
  // The bounds are thus 1 'm' 0 0 ... and 1 'z' 0 0 ...
  Low[0] = High[0] = 1;
  Low[1] = 'm';
  High[1] = 'z';
  Cursor.SetRange(true, Low.data(), 1, High.data(), 1);
  // The third argument asks for the indexes: "visible" ends up with one and "bare" with none. Both
  // copies are taken under the same range.
  Cursor.CopyTable("", "visible", true, false, true);
  Cursor.CopyTable("", "bare", false, false, true);
  Cursor.CloseCursor(false);

  std::vector<ItemRow> Visible;
  // Only the lower bound is tested, so this matches the range as long as the test rows hold no
  // name sorting after "z".
  std::copy_if(Rows.begin(), Rows.end(), std::back_inserter(Visible), [](const ItemRow& R) { return R.Name >= "m"; });
  std::sort(Visible.begin(), Visible.end(), [](const ItemRow& A, const ItemRow& B) {
    return A.Name != B.Name ? A.Name < B.Name : A.ID < B.ID;
  });
  TDIRIDICursor& Copy = NewCursor(Db.Database(), "visible");
  EXPECT_EQ(ReadRows(Copy, PhysicalIndexPos), Visible);
  Copy.OpenCursor(false, false);
  EXPECT_EQ(Copy.IndexCount(), 1);
  // The last ID is that of the 40 rows of the source, not the number of rows copied.
  EXPECT_EQ(Copy.LastRecordID(), 40);
  Copy.CloseCursor(false);
  TDIRIDICursor& Bare = NewCursor(Db.Database(), "bare");
  Bare.OpenCursor(false, false);
  EXPECT_EQ(Bare.IndexCount(), 0);
  EXPECT_TRUE(Bare.AutoPrimaryIndex());
  EXPECT_EQ(Bare.RecordCount(), static_cast<Integer>(Visible.size()));
  Bare.CloseCursor(false);
  delete &Bare;
  delete &Copy;
  delete &Cursor;
}

TEST_F(CursorOptimizeTest, ACopyReplacesAnUnusedTableAndIsRefusedAnOpenOne) {
  MakeItems(Db.Database(), 10, 0);
  testing::CreateTestTable(Db.Database(), "target");
  TDIRIDICursor& Cursor = Items(false);
  Cursor.OpenCursor(false, false);
  TFileScratchDir Other;
  // The same table name in another directory is a different table: this copy lands there, while
  // the next one replaces the target in the cursor's own database.
  Cursor.CopyTable(Other.EngineDir(), "target", true, false, true);
  Cursor.CopyTable("", "target", true, false, true);
  TDIRIDICursor& Target = NewCursor(Db.Database(), "target");
  EXPECT_EQ(ReadRows(Target, 0).size(), 10u);
  Target.OpenCursor(false, false);
  // An open cursor on the target is enough to refuse the replacement, even though the source
  // cursor is only shared.
  EXPECT_EQ(testing::RaisedBy([&] { Cursor.CopyTable("", "target", true, false, true); }).Code, DIRIDI_OSEACCES);
  Target.CloseCursor(false);
  EXPECT_EQ(ReadRows(Target, 0).size(), 10u) << "the refused copy left the open target alone";
  EXPECT_TRUE(DirectorySnapshot(Other.OSFile("")).count("target.dat"));
  Cursor.CloseCursor(false);
  delete &Target;
  delete &Cursor;
}

TEST_F(CursorOptimizeTest, AHiddenFieldIsLeftOutAndTheOthersKeepTheirOrder) {
  MakeItems(Db.Database(), 5, 0);
  TDIRIDICursor& Cursor = Items(false);
  Cursor.OpenCursor(false, false);
  // A copy of the definition is changed and handed back through UpdateFieldDefinitionByPos, rather
  // than altering the cursor's own through the pointer.
  TDIRIDIFieldDefinition Name = *Cursor.GetPhysicalFieldDefinitionByPos(2);
  Name.Hidden = true;
  Cursor.UpdateFieldDefinitionByPos(2, Name);
  Cursor.CopyTable("", "nameless", false, false, true);
  Cursor.CloseCursor(false);
  TDIRIDICursor& Copy = NewCursor(Db.Database(), "nameless");
  Copy.OpenCursor(false, false);
  ASSERT_EQ(Copy.FieldCount(), 2);
  EXPECT_EQ(Copy.FieldDefinition(1)->FieldName, "ID");
  EXPECT_EQ(Copy.FieldDefinition(2)->FieldName, "Notes");
  // Field numbers are given afresh in the copy: Notes moves up to 2, closing the gap left by Name.
  EXPECT_EQ(Copy.FieldDefinition(2)->FieldNum, 2);
  Copy.CloseCursor(false);
  delete &Copy;
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
