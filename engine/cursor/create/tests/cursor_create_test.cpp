// Creating, deleting, renaming and emptying tables through a cursor, and
// the properties of the tables made.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

using testing::AppendRecord;
using testing::CreateTestTable;
using testing::NewCursor;
using testing::RaisedBy;
using testing::TNewTable;
using testing::TTestDatabase;

// Runs each TEST_P against two kinds of database. The bool parameter goes to TTestDatabase: false
// for one on disk, true for one in memory, as the names given at the end of the file show.
class CursorCreateTest : public ::testing::TestWithParam<bool> {
 protected:
  CursorCreateTest() : Db(GetParam()) {}
  TDIRIDIDatabaseManager& Database() { return Db.Database(); }
  TTestDatabase Db;
};

TEST_P(CursorCreateTest, CreatesTheFilesAndClosesWithoutKeepOpen) {
  // The third argument asks for exclusive access. Creation needs it, as the "shared" case further
  // down shows.
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders", true);
  TNewTable().CreateOn(Cursor);
  EXPECT_FALSE(Cursor.IsOpen());
  EXPECT_TRUE(Db.FileExists("orders.dat"));
  EXPECT_TRUE(Db.FileExists("orders.idx"));
  // No BLOB fields, no blob file.
  EXPECT_FALSE(Db.FileExists("orders.blb"));
  // With the cursor closed again, the database no longer holds a table manager for the new table.
  EXPECT_EQ(Database().FindTableManager("orders"), nullptr);

  TNewTable WithMemo;
  WithMemo.Fields.push_back(TNewTable::NewField(3, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 0));
  WithMemo.BlobBlockSize = 100;  // rounded to 104
  WithMemo.KeepOpen = true;
  TDIRIDICursor& Memo = NewCursor(Database(), "notes", true);
  WithMemo.CreateOn(Memo);
  EXPECT_TRUE(Memo.IsOpen());
  EXPECT_TRUE(Db.FileExists("notes.blb"));
  EXPECT_EQ(Memo.BlobBlockSize(), 104);
  // 18 bytes of each block are not available to the buffer, which leaves 86 of the 104.
  EXPECT_EQ(Memo.BlobBlockBufferSize(), 104 - 18);
  EXPECT_EQ(Memo.FieldCount(), 3);
  // A table kept open after creation starts on slot 0, the primary index.
  EXPECT_EQ(Memo.IndexPos(), 0);
}

TEST_P(CursorCreateTest, ATableWithoutPrimaryKeyGetsTheRecordIDIndex) {
  CreateTestTable(Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders");
  Cursor.OpenCursor(false, false);
  const TDIRIDIIndexDefinition& Primary = Cursor.TableManager()->GetIndexDefinition(0);
  EXPECT_EQ(Primary.IndexName, "");
  EXPECT_EQ(Primary.KeyFieldCount, 1);
  EXPECT_EQ(Primary.KeyFields[0], RecordIDFieldNumber);
  EXPECT_EQ(Primary.KeySize, 5);
  EXPECT_TRUE(Primary.KeyUnique);
  const TDIRIDIIndexDefinition& Text = Cursor.TableManager()->GetIndexDefinition(TextIndexPos);
  EXPECT_EQ(Text.IndexName, "Sys Text");
  // This size belongs to the fixed full-text definition. CompleteTextIndex does not add up key
  // parts for it.
  EXPECT_EQ(Text.KeySize, 68);
}

TEST_P(CursorCreateTest, PropertiesOfAClosedTableEqualThoseOfTheOpenTable) {
  TNewTable Table;
  Table.Description = "stock";
  Table.IndexPageSize = 2044;  // rounded to 2048
  Table.LastAutoIncID = 41;
  CreateTestTable(Database(), "stock", Table);
  TDIRIDICursor& Cursor = NewCursor(Database(), "stock");
  // One snapshot of the properties. The same getters fill it twice, so a value that depends on
  // whether the table is open shows up as a difference.
  struct TSeen {
    AnsiString Description, Version;
    Integer PageSize, BlockSize, Locale, AutoInc;
    Word Major, Minor;
    bool Encrypted;
    TDateTime Updated;
  };
  const auto Look = [&] {
    return TSeen{Cursor.Description(),    Cursor.VersionNum(),      Cursor.IndexPageSize(),
                 Cursor.BlobBlockSize(),  Cursor.LocaleID(),        Cursor.LastAutoIncID(),
                 Cursor.UserMajorVersion(), Cursor.UserMinorVersion(), Cursor.Encrypted(),
                 Cursor.LastUpdated()};
  };
  // Has to be taken before OpenCursor, while the getters still work on a closed table.
  const TSeen Closed = Look();
  Cursor.OpenCursor(false, false);
  const TSeen Open = Look();
  EXPECT_EQ(Closed.Description, "stock");
  EXPECT_EQ(Closed.Version, "4.00");
  EXPECT_EQ(Closed.PageSize, 2048);
  EXPECT_EQ(Closed.AutoInc, 41);
  // This test sets no version numbers, so 3 and 7 come from the test support's defaults.
  EXPECT_EQ(Closed.Major, 3);
  EXPECT_EQ(Closed.Minor, 7);
  EXPECT_EQ(Open.Description, Closed.Description);
  EXPECT_EQ(Open.Version, Closed.Version);
  EXPECT_EQ(Open.PageSize, Closed.PageSize);
  EXPECT_EQ(Open.BlockSize, Closed.BlockSize);
  EXPECT_EQ(Open.Locale, Closed.Locale);
  EXPECT_EQ(Open.AutoInc, Closed.AutoInc);
  EXPECT_EQ(Open.Major, Closed.Major);
  EXPECT_EQ(Open.Minor, Closed.Minor);
  EXPECT_EQ(Open.Encrypted, Closed.Encrypted);
  // Opening the table must not change its update time.
  EXPECT_DOUBLE_EQ(Open.Updated, Closed.Updated);
  // The index page header takes 13 bytes. CheckKeyIndex subtracts the same header when it works
  // out how large a key may be.
  EXPECT_EQ(Cursor.IndexPageBufferSize(), 2048 - 13);
}

TEST_P(CursorCreateTest, ClosedPropertiesOfAMissingOrForeignTable) {
  TDIRIDICursor& Cursor = NewCursor(Database(), "nothing");
  EXPECT_EQ(RaisedBy([&] { Cursor.Description(); }).Code, DIRIDI_OSENOENT);
  // A file that is there but holds no table, so the failure moves from a missing file to a bad
  // signature. The cursor is still closed, and SetTableName simply points it at the other name.
  Db.WriteFileBytes("foreign.dat", std::string(512, '\x07'));
  Cursor.SetTableName("foreign");
  const auto Raised = RaisedBy([&] { Cursor.VersionNum(); });
  EXPECT_EQ(Raised.Code, DIRIDI_BADSIGNATURE);
  EXPECT_EQ(Raised.TableName, "foreign");
}

TEST_P(CursorCreateTest, AnEncryptedTableNeedsItsPasswordEvenToDelete) {
  TNewTable Table;
  Table.Encrypted = true;
  Table.Password = "secret";
  CreateTestTable(Database(), "vault", Table);
  // The session must hold no password at this point, or the refusal below could not show.
  Db.Session().DeleteAllPasswords();
  TDIRIDICursor& Cursor = NewCursor(Database(), "vault");
  EXPECT_EQ(RaisedBy([&] { Cursor.DeleteTable(); }).Code, DIRIDI_NOTSUFFTABLERIGHTS);
  // The refusal has to come before any file is removed.
  EXPECT_TRUE(Db.FileExists("vault.dat"));
  Db.Session().AddPassword("secret");
  // Nothing was set on the cursor itself; it finds the password through the session.
  EXPECT_EQ(Cursor.Password(), "secret");
  EXPECT_TRUE(Cursor.Encrypted());
  Cursor.DeleteTable();
  EXPECT_FALSE(Db.FileExists("vault.dat"));
  EXPECT_FALSE(Db.FileExists("vault.idx"));
}

TEST_P(CursorCreateTest, AnExistingTableIsRefusedUnlessExistenceIsSkipped) {
  CreateTestTable(Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders", true);
  const auto Raised = RaisedBy([&] { TNewTable().CreateOn(Cursor); });
  EXPECT_EQ(Raised.Code, DIRIDI_TABLEEXISTS);
  EXPECT_EQ(Raised.TableName, "orders");
  // The creation is repeated with a plain catch because this part looks at the text of what().
  // ADD_FAILURE reports the case in which nothing is thrown.
  try {
    TNewTable().CreateOn(Cursor);
    ADD_FAILURE() << "the second creation went through";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_NE(AnsiString(E.what()).find("The table 'orders' already exists"), AnsiString::npos) << E.what();
  }
  TNewTable Again;
  // With the existence check skipped, creation goes through over the old table, and the new
  // description proves that the definition was replaced.
  Again.SkipExistence = true;
  Again.Description = "again";
  Again.CreateOn(Cursor);
  EXPECT_EQ(Cursor.Description(), "again");
}

TEST_P(CursorCreateTest, PreconditionsAndValidationComeBeforeAnyFile) {
  // Exclusive and ReadOnly set up the cursor, and Change spoils one thing in a definition that is
  // otherwise accepted, so the code can come from that one fault.
  struct TCase {
    const char* Name;
    bool Exclusive;
    bool ReadOnly;
    std::function<void(TNewTable&)> Change;
    Word Code;
  };
  // Sizes are rounded up to a multiple of 8 before they are checked. 16385 becomes 16392 and is
  // over the limit of 16384. 56 is already a multiple and stays below 64, whereas 60 would become
  // 64 and pass.
  const TCase Cases[] = {
      {"shared", false, false, [](TNewTable&) {}, DIRIDI_NEEDEXCLACCESS},
      {"read-only", true, true, [](TNewTable&) {}, DIRIDI_OSEACCES},
      {"password", true, false, [](TNewTable& T) { T.Encrypted = true; T.Password = "  "; }, DIRIDI_INVALIDPASSWORD},
      {"no fields", true, false, [](TNewTable& T) { T.Fields.clear(); }, DIRIDI_FLDLIMIT},
      {"page 16385", true, false, [](TNewTable& T) { T.IndexPageSize = 16385; }, DIRIDI_INDEXLIMIT},
      {"block 60", true, false, [](TNewTable& T) { T.BlobBlockSize = 56; }, DIRIDI_BLOBLIMIT},
      {"field name", true, false, [](TNewTable& T) { T.Fields[1].FieldName = "recordid"; }, DIRIDI_INVALIDFIELDNAME},
      {"key field", true, false,
       [](TNewTable& T) {
         // Slot 1 stays 0 and ends the key list, so field 2 in slot 2 stands behind the end and is
         // refused although the table has it.
         T.Indexes[0].KeyFields[0] = 1;
         T.Indexes[0].KeyFields[2] = 2;
       },
       DIRIDI_INVALIDIDXDESC},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TDIRIDICursor& Cursor = NewCursor(Database(), "fresh", Case.Exclusive);
    Cursor.SetReadOnly(Case.ReadOnly);
    TNewTable Table;
    Case.Change(Table);
    const auto Raised = RaisedBy([&] { Table.CreateOn(Cursor); });
    EXPECT_EQ(Raised.Code, Case.Code);
    // The precondition errors name the table too, not just those of the definition checks.
    EXPECT_EQ(Raised.TableName, "fresh");
    EXPECT_FALSE(Cursor.IsOpen());
    EXPECT_FALSE(Db.FileExists("fresh.dat"));
    EXPECT_FALSE(Db.FileExists("fresh.idx"));
    // Ends this cursor before the next round makes another one for the same table with different
    // access.
    delete &Cursor;
  }
}

TEST_P(CursorCreateTest, RenameAndEmpty) {
  CreateTestTable(Database(), "orders");
  {
    TDIRIDICursor& Filler = NewCursor(Database(), "orders");
    Filler.OpenCursor(false, false);
    AppendRecord(*Filler.TableManager(), 1);
    AppendRecord(*Filler.TableManager(), 2);
    // Lets go of the table before the rename, which is refused while the table is open, as shown
    // further down.
    delete &Filler;
  }
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders", true);
  Cursor.RenameTable("sales");
  EXPECT_FALSE(Db.FileExists("orders.dat"));
  EXPECT_TRUE(Db.FileExists("sales.dat"));
  EXPECT_TRUE(Db.FileExists("sales.idx"));
  // The cursor follows the table to its new name, so the OpenCursor below opens the renamed files.
  EXPECT_EQ(Cursor.TableName(), "sales");
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.TotalRecordCount(), 2);
  // The cursor's own open table is enough to block a rename.
  EXPECT_EQ(RaisedBy([&] { Cursor.RenameTable("again"); }).Code, DIRIDI_TABLEOPEN);
  // Unlike renaming, emptying works on the open table, provided the cursor has it exclusively.
  Cursor.EmptyTable();
  EXPECT_EQ(Cursor.TotalRecordCount(), 0);
  // No record space stays in use, so the two records are gone and not merely marked as deleted.
  EXPECT_EQ(Cursor.PhysicalRecordsUsed(), 0);
  EXPECT_TRUE(Cursor.IsBOF());
  // The exclusive cursor has to close before a second cursor can open the table.
  Cursor.CloseCursor(false);
  // The full-text parameters survive emptying.
  TDIRIDICursor& Reader = NewCursor(Database(), "sales");
  Reader.OpenCursor(false, false);
  EXPECT_EQ(Reader.TextStopWords().Count(), 22);
}

TEST_P(CursorCreateTest, EmptyingNeedsAnExclusiveWritableCursor) {
  CreateTestTable(Database(), "orders");
  // Without the third argument the cursor is shared: opening works, emptying is refused.
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders");
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(RaisedBy([&] { Cursor.EmptyTable(); }).Code, DIRIDI_NEEDEXCLACCESS);
}

TEST(CursorCreateFaultTest, AFailedWriteLeavesNoFileOfItsOwnAndKeepsOthers) {
  // The fault is planted in the operating system's open call, so this test runs on a disk database
  // alone and takes no parameter.
  TTestDatabase Db(false);
  // A blob file of the same name that this creation did not make.
  Db.WriteFileBytes("orders.blb", "not ours");
  TScopedOSSyscalls Restore;
  // Static so that the lambda below can use it without a capture; a lambda with captures would not
  // convert to the plain function pointer that Open holds.
  static int (*RealOpen)(const char*, int, mode_t) = OSSyscalls().Open;
  OSSyscalls().Open = [](const char* Path, int Flags, mode_t Mode) -> int {
    const std::string Name(Path);
    // Fails just the creation of a file ending in .idx. Other files, and opens without O_CREAT, go
    // through to the real call.
    if ((Flags & O_CREAT) != 0 && Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".idx") == 0) {
      errno = ENOSPC;
      return -1;
    }
    return RealOpen(Path, Flags, Mode);
  };
  TNewTable Table;
  // The memo makes the table need a blob file as well, so the existing orders.blb stands in the
  // way of the creation.
  Table.Fields.push_back(TNewTable::NewField(3, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 0));
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders", true);
  // Any error will do here; the point is what is left on disk.
  EXPECT_NE(RaisedBy([&] { Table.CreateOn(Cursor); }).Code, 0);
  EXPECT_FALSE(Cursor.IsOpen());
  OSSyscalls().Open = RealOpen;
  EXPECT_FALSE(Db.FileExists("orders.dat"));
  EXPECT_FALSE(Db.FileExists("orders.idx"));
  // Cleaning up after the failure may remove only files this creation made, so the foreign blob
  // file must keep its content.
  EXPECT_EQ(Db.ReadFileBytes("orders.blb"), "not ours");
}

// The generator gives the runs readable names, so a failure shows up as Disk or Memory instead of
// a number.
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, CursorCreateTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "Memory" : "Disk";
                         });

}  // namespace
}  // namespace diridi
