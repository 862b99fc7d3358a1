// A cursor's table name, its open and close, callbacks across them, and
// change detection through the shared table's update stamps.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/storage/table/key_encoding.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using testing::AppendRecord;
using testing::CreateTestTable;
using testing::NewCursor;
using testing::RaisedBy;
using testing::TTestDatabase;

// Takes a cursor through naming, opening, closing and reopening, and checks what each step leaves
// behind in the cursor and its database. Each test runs on a disk database and on one in memory,
// chosen by the bool parameter. Names, roles and access flags are set on a closed cursor and take
// effect when it opens; closing drops the table manager, the fields and the callbacks. Tests that
// need rows append them through the table manager, beneath the cursor, which is also how one
// cursor's write becomes a change for another to detect.
class CursorLifecycleTest : public ::testing::TestWithParam<bool> {
 protected:
  CursorLifecycleTest() : Db(GetParam()) {}
  TDIRIDIDatabaseManager& Database() { return Db.Database(); }
  TTestDatabase Db;
};

TEST_P(CursorLifecycleTest, TableNameLosesTheDataExtensionAndIsCutTo60) {
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders.dat");
  EXPECT_EQ(Cursor.TableName(), "orders");
  Cursor.SetTableName("orders.txt");
  EXPECT_EQ(Cursor.TableName(), "orders.txt");
  // 74 characters go in and 60 come out, with no trace of the extension.
  Cursor.SetTableName(AnsiString(70, 'x') + ".dat");
  EXPECT_EQ(Cursor.TableName(), AnsiString(60, 'x'));
  // ProperTableName gives the error name without its directory and extension, so this path is
  // reported as Shown.
  Cursor.SetErrorTableName("c:\\x\\Shown.dat");
  EXPECT_EQ(Cursor.ProperTableName(), "Shown");
  Cursor.SetErrorTableName("");
  EXPECT_EQ(Cursor.ProperTableName(), AnsiString(60, 'x'));
}

// Each refused name must leave the old one in place; the open after the loop proves that the
// cursor still finds its table.
TEST_P(CursorLifecycleTest, ATableNameWithAPathOrDrivePartOrNulIsRefusedNotCut) {
  CreateTestTable(Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders");
  // The last two names are given with their lengths, 9 and 7, because a string built from the bare
  // literal would end at the first NUL and the case would be lost.
  for (const AnsiString& Name : {AnsiString("some\\dir\\orders.dat"), AnsiString("../orders"),
                                 AnsiString("/etc/orders"), AnsiString("C:orders"),
                                 AnsiString("x\0/orders", 9), AnsiString("orders\0", 7)}) {
    SCOPED_TRACE(Name);
    const auto Raised = RaisedBy([&] { Cursor.SetTableName(Name); });
    EXPECT_EQ(Raised.Code, DIRIDI_OSEACCES);
    EXPECT_EQ(Raised.DatabaseName, Database().ProperDatabaseName());
    // The cursor keeps the name it had.
    EXPECT_EQ(Cursor.TableName(), "orders");
  }
  Cursor.OpenCursor(false, false);
  EXPECT_TRUE(Cursor.IsOpen());
  Cursor.CloseCursor(true);
  // A new name for the table is held to the same rule.
  EXPECT_EQ(RaisedBy([&] { Cursor.RenameTable("../elsewhere"); }).Code, DIRIDI_OSEACCES);
  EXPECT_EQ(Cursor.TableName(), "orders");
}

// Looks at a cursor just after its open, then checks that a second open and a second close change
// nothing.
TEST_P(CursorLifecycleTest, OpensOnThePrimaryIndexWithItsOwnFieldCopies) {
  CreateTestTable(Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders");
  Cursor.OpenCursor(false, false);
  ASSERT_TRUE(Cursor.IsOpen());
  ASSERT_NE(Cursor.TableManager(), nullptr);
  EXPECT_EQ(Cursor.IndexPos(), 0);
  EXPECT_FALSE(Cursor.IsPhysicalNavigation());
  // The key is one leading byte and the 4 bytes of an Integer, the same form the missing index
  // test builds by hand.
  EXPECT_EQ(Cursor.KeySize(), 5);
  EXPECT_TRUE(Cursor.KeyUnique());
  EXPECT_TRUE(Cursor.IsBOF());
  EXPECT_EQ(Cursor.FieldCount(), 2);
  ASSERT_NE(Cursor.FieldDefinition(2), nullptr);
  EXPECT_EQ(Cursor.FieldDefinition(2)->FieldName, "Name");
  EXPECT_EQ(Cursor.FieldDefinition(2)->FieldOrigin, "orders.Name");
  EXPECT_EQ(Cursor.FieldDefinition(2)->OriginFieldNum, 2);
  EXPECT_EQ(Cursor.FieldDefinition(3), nullptr);
  // The copy is the cursor's own.
  EXPECT_NE(Cursor.FieldDefinition(1), Cursor.TableManager()->GetFieldDefinitionByPos(1));
  ASSERT_NE(Cursor.CurrentRecord(), nullptr);
  EXPECT_EQ(Cursor.RecordSize(), Cursor.TableManager()->RecordBufferSize());

  // Opening again does nothing; so does closing twice.
  TDIRIDITableManager* Manager = Cursor.TableManager();
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.TableManager(), Manager);
  // Had the second open added a use, one close would not be enough to release the manager, and the
  // lookup at the end would still find it.
  EXPECT_EQ(Manager->UseCount(), 1);
  Cursor.CloseCursor(false);
  Cursor.CloseCursor(false);
  EXPECT_FALSE(Cursor.IsOpen());
  EXPECT_EQ(Cursor.TableManager(), nullptr);
  EXPECT_EQ(Cursor.FieldCount(), 0);
  EXPECT_EQ(Cursor.CurrentRecord(), nullptr);
  // The last close also takes the manager out of the database, so the pointer kept in Manager must
  // not be used from here on.
  EXPECT_EQ(Database().FindTableManager("orders"), nullptr);
}

// The role is set before the open because the open picks the index: a source table is read in
// physical order, and a cursor that repairs starts on no index at all.
TEST_P(CursorLifecycleTest, RolesChooseTheStartingIndex) {
  CreateTestTable(Database(), "orders");
  TDIRIDICursor& Source = NewCursor(Database(), "orders");
  Source.SetSourceTable(true);
  Source.OpenCursor(false, false);
  EXPECT_TRUE(Source.IsPhysicalNavigation());
  TDIRIDICursor& Repair = NewCursor(Database(), "orders");
  Repair.SetRepairing(true);
  Repair.OpenCursor(false, false);
  EXPECT_EQ(Repair.IndexPos(), NoIndexPos);
}

// The new name is a plain one, so the refusal is due to the open table alone. The error carries
// the name the cursor has, not the one asked for.
TEST_P(CursorLifecycleTest, TableNameOfAnOpenCursorCannotChange) {
  CreateTestTable(Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders");
  Cursor.OpenCursor(false, false);
  const auto Raised = RaisedBy([&] { Cursor.SetTableName("other"); });
  EXPECT_EQ(Raised.Code, DIRIDI_TABLEOPEN);
  EXPECT_EQ(Raised.TableName, "orders");
  EXPECT_EQ(Cursor.TableName(), "orders");
}

// No table is created here, so the open fails, and it must leave neither a manager nor an index
// position behind.
TEST_P(CursorLifecycleTest, AFailedOpenLeavesTheCursorClosed) {
  TDIRIDICursor& Cursor = NewCursor(Database(), "missing");
  EXPECT_EQ(RaisedBy([&] { Cursor.OpenCursor(false, false); }).Code, DIRIDI_OSENOENT);
  EXPECT_FALSE(Cursor.IsOpen());
  EXPECT_EQ(Cursor.TableManager(), nullptr);
  EXPECT_EQ(Cursor.IndexPos(), NoIndexPos);
}

// Serves as the client object of the callbacks, so a test can tell from the counts which object a
// call reached.
struct TCallbackLog {
  Integer Progress = 0;
  Integer Logs = 0;
};

// The client pointer arrives untyped, so whoever registers these callbacks must pass a
// TCallbackLog.
void CountProgress(void* ClientData, Word) { ++static_cast<TCallbackLog*>(ClientData)->Progress; }
void CountLog(void* ClientData, const AnsiString&) { ++static_cast<TCallbackLog*>(ClientData)->Logs; }

TEST_P(CursorLifecycleTest, CallbacksSurviveOpenButNotClose) {
  CreateTestTable(Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders");
  TCallbackLog First;
  TCallbackLog Second;
  Cursor.SetProgressCallback(&First, &CountProgress);
  Cursor.SetLogCallback(&First, &CountLog);
  Cursor.OpenCursor(false, false);
  Cursor.DoProgress(10);
  Cursor.DoLog("line");
  // The database hands its cursors a new client object.
  Database().CheckCallbacks(&Second);
  // Only the client object was replaced and the function stayed, so this call counts in Second
  // while First stays at 1.
  Cursor.DoProgress(20);
  EXPECT_EQ(First.Progress, 1);
  EXPECT_EQ(First.Logs, 1);
  EXPECT_EQ(Second.Progress, 1);
  Cursor.CloseCursor(false);
  // The callbacks are gone after the close, so these calls reach neither object and must do no
  // harm.
  Cursor.DoProgress(30);
  Cursor.DoLog("after");
  EXPECT_EQ(Second.Progress, 1);
  EXPECT_EQ(Second.Logs, 0);
}

// The reader reports a change once the writer has appended, DetectTableChanges takes it in, and
// the next question is answered with no. The exclusive cursor reports nothing even after an append
// to its own table.
TEST_P(CursorLifecycleTest, ASharedCursorSeesOtherWritesAnExclusiveOneNever) {
  CreateTestTable(Database(), "orders");
  TDIRIDICursor& Reader = NewCursor(Database(), "orders");
  TDIRIDICursor& Writer = NewCursor(Database(), "orders");
  Reader.OpenCursor(false, false);
  Writer.OpenCursor(false, false);
  EXPECT_FALSE(Reader.PerformChangeDetection());
  AppendRecord(*Writer.TableManager(), 5);
  EXPECT_TRUE(Reader.PerformChangeDetection());
  Reader.DetectTableChanges();
  EXPECT_FALSE(Reader.PerformChangeDetection());
  EXPECT_EQ(Reader.TotalRecordCount(), 1);
  // Both shared cursors are closed first, because the exclusive open below needs the table to
  // itself.
  Reader.CloseCursor(false);
  Writer.CloseCursor(false);

  TDIRIDICursor& Alone = NewCursor(Database(), "orders", true);
  Alone.OpenCursor(false, false);
  AppendRecord(*Alone.TableManager(), 6);
  EXPECT_FALSE(Alone.PerformChangeDetection());
}

// The table is neither created nor opened: the checks go by the cursor's own flags, and their
// errors can still name the table and the database.
TEST_P(CursorLifecycleTest, MaintenanceChecksNameTheTable) {
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders");
  const auto NotExclusive = RaisedBy([&] { Cursor.CheckExclusive(); });
  EXPECT_EQ(NotExclusive.Code, DIRIDI_NEEDEXCLACCESS);
  EXPECT_EQ(NotExclusive.TableName, "orders");
  EXPECT_EQ(NotExclusive.DatabaseName, Database().ProperDatabaseName());
  Cursor.SetReadOnly(true);
  EXPECT_EQ(RaisedBy([&] { Cursor.CheckNotReadOnly(); }).Code, DIRIDI_OSEACCES);
  Cursor.SetExclusive(true);
  // Code 0 means that RaisedBy caught nothing, so the check now passes.
  EXPECT_EQ(RaisedBy([&] { Cursor.CheckExclusive(); }).Code, 0);
}

// The table holds one row, so position 1 is the stored record and position 2 lies past the end.
// The first byte of the ID field tells them apart: 1 in the row, 0 in the empty record.
TEST_P(CursorLifecycleTest, CurrentRecordOutsideTheTableIsEmpty) {
  CreateTestTable(Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders");
  Cursor.OpenCursor(false, false);
  AppendRecord(*Cursor.TableManager(), 42);
  Cursor.SetCurrentRecord(1);
  EXPECT_EQ(Cursor.PhysicalRecordNumber(), 1);
  const Word IDOffset = Cursor.FieldDefinition(1)->Offset;
  EXPECT_EQ(Cursor.CurrentRecord()->Buffer()[IDOffset], 1);
  EXPECT_EQ(TDIRIDICursor::GetRecordNo(Cursor.CurrentRecord()->Buffer()), 1);
  EXPECT_EQ(TDIRIDICursor::GetRecordID(Cursor.CurrentRecord()->Buffer()), 1);
  Cursor.SetCurrentRecord(2);
  // The empty record still has its full size, so code that reads fields at their offsets stays
  // inside the buffer.
  EXPECT_EQ(Cursor.CurrentRecord()->Size(), Cursor.RecordSize());
  EXPECT_EQ(Cursor.CurrentRecord()->Buffer()[IDOffset], 0);
}

// Reset closes the cursor but keeps it registered, as the count of 1 shows, so the same object can
// be opened again.
TEST_P(CursorLifecycleTest, ACursorItsDatabaseResetsIsClosedAndCanOpenAgain) {
  CreateTestTable(Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders");
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.TextStopWords().Count(), 22);
  Database().Reset(true);
  EXPECT_FALSE(Cursor.IsOpen());
  EXPECT_EQ(Database().FindTableManager("orders"), nullptr);
  EXPECT_EQ(Database().CursorCount(), 1);
  Cursor.OpenCursor(false, false);
  // Still 22 and not 44: the second open does not add the stop words on top of the first set.
  EXPECT_EQ(Cursor.TextStopWords().Count(), 22);
  EXPECT_EQ(Cursor.IndexPos(), 0);
}

TEST_P(CursorLifecycleTest, AMissingIndexFileGetsItsPrimaryIndexBack) {
  if (GetParam()) GTEST_SKIP() << "only a disk file can go missing";
  CreateTestTable(Database(), "orders");
  {
    TDIRIDICursor& Filler = NewCursor(Database(), "orders");
    Filler.OpenCursor(false, false);
    for (Integer Value : {10, 20, 30}) AppendRecord(*Filler.TableManager(), Value);
    // The cursor that wrote the rows is deleted so that the table is closed before its index file
    // is removed.
    delete &Filler;
  }
  ASSERT_EQ(std::remove(Db.OSFile("orders.idx").c_str()), 0);
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders");
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.IndexPos(), 0);
  // A separate tree over the same files looks into the rebuilt index directly, without going
  // through the cursor.
  TDIRIDIIndexTree Tree(&Cursor.TableManager()->IndexFile(), &Cursor.TableManager()->DataFile());
  Tree.SelectIndex(0);
  // The three rows have the IDs 1 to 3. ID 4 is the counter-check: a lookup that found everything
  // would fail on it.
  for (Integer ID = 1; ID <= 4; ++ID) {
    // The leading byte is 1 and the ID fills the other four, giving the 5 byte key of the primary
    // index.
    std::array<Byte, 5> Key{1};
    IntegerToKey(ID, &Key[1]);
    EXPECT_EQ(Tree.KeyExists(Key.data()), ID <= 3) << ID;
  }
}

// False runs the suite on disk and true in memory. The generator turns the parameter into the
// test's suffix, which GoogleTest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, CursorLifecycleTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "Memory" : "Disk";
                         });

}  // namespace
}  // namespace diridi
