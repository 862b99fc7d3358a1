// Table creation, alteration, maintenance operations, naming and table
// properties.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/components/params/params.h"
#include "engine/components/testing/dataset_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

using testing::DataSetFixture;
using testing::ErrorOf;

// Checks how tables are created, altered, maintained and described through the component, on real
// files in the fixture's directory. Most tests make the Items table with MakeItems and then reach
// it through fresh components from NewTable, so that what they see comes from the file and not
// from definitions still in memory. Failures are checked twice over: for the error itself and for
// what is left behind, where DBFlags at 0 and a null Database show that the component has let go
// of the database.
class TableStructureTest : public DataSetFixture {
 protected:
  // Returns 0 when the call succeeds, so a test for "not 0" means the engine refused. Other
  // exception types pass through and fail the test.
  Word EngineCode(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EDIRIDIEngineError& E) {
      return E.ErrorCode();
    }
    return 0;
  }
  // Compares the name without its extension, so any one of a table's files is enough to count as
  // existing.
  bool TableFileExists(const std::string& Name) {
    for (const auto& E : std::filesystem::directory_iterator(Dir.OSPath())) {
      if (E.path().stem() == Name) return true;
    }
    return false;
  }
};

TEST_F(TableStructureTest, TableNameWithAPathSetsTheDatabase) {
  struct Case {
    std::u16string Given, Database, Table;
  };
  // Forward slashes come out as backslashes and the database part keeps its closing separator. The
  // last case has no path and must leave the database name "Shop" alone.
  for (const Case& C : std::vector<Case>{{u"c:\\Data\\Shop\\Items", u"c:\\Data\\Shop\\", u"Items"},
                                         {u"c:/Data/Shop/Items", u"c:\\Data\\Shop\\", u"Items"},
                                         {u"\\\\srv\\x\\T", u"\\\\srv\\x\\", u"T"},
                                         {u"Items", u"Shop", u"Items"}}) {
    TDIRIDITable T(nullptr);
    T.SetDatabaseName(u"Shop");
    T.SetTableName(C.Given);
    EXPECT_EQ(T.DatabaseName(), C.Database);
    EXPECT_EQ(T.TableName(), C.Table);
  }
}

// The primary is defined after ByText on purpose, so that BuildStructure has to move it. A second
// component reads the order back from the file.
TEST_F(TableStructureTest, PrimaryIndexDefinedSecondIsMadeThePrimary) {
  TDIRIDITable& T = NewTable(u"Codes");
  T.TableFieldDefs().Add(u"Code", ftString, 10, true);
  T.TableFieldDefs().Add(u"Text", ftString, 30);
  T.IndexDefs().Add(u"ByText", u"Text", {});
  T.IndexDefs().Add(u"", u"Code", {ixPrimary, ixUnique});
  T.CreateTable();
  TDIRIDITable& U = NewTable(u"Codes");
  U.UpdateIndexDefs();
  ASSERT_EQ(U.IndexDefs().Count(), 2);
  EXPECT_TRUE(U.IndexDefs().Items(0)->Options().Contains(ixPrimary));
  EXPECT_EQ(U.IndexDefs().Items(0)->Fields(), u"Code");
  EXPECT_EQ(U.IndexDefs().Items(1)->Name(), u"ByText");
  U.Open();
  EXPECT_EQ(U.IndexFields(0)->FieldName(), u"Code");
}

TEST_F(TableStructureTest, RefusedDefinitionsWriteNothing) {
  struct Case {
    const char* What;
    std::function<void(TDIRIDITable&)> Define;
    std::string Error;
  };
  const std::vector<Case> Cases{
      {"two primaries",
       [](TDIRIDITable& T) {
         T.TableFieldDefs().Add(u"A", ftInteger);
         T.IndexDefs().Add(u"", u"A", {ixPrimary});
         T.IndexDefs().Add(u"Second", u"A", {ixPrimary});
       },
       "Only one primary index allowed per table"},
      {"1,025 fields",
       [](TDIRIDITable& T) {
         // One more than the limit of 1024. The loop starts at 1, so the names run from F1 to
         // F1025.
         for (Integer I = 1; I <= 1025; ++I) T.TableFieldDefs().Add(u"F" + Wide(std::to_string(I)), ftInteger);
       },
       "Too many field definitions (1025); a table has at most 1024"},
      {"31 secondary indexes",
       [](TDIRIDITable& T) {
         T.TableFieldDefs().Add(u"A", ftInteger);
         for (Integer I = 1; I <= 31; ++I) T.IndexDefs().Add(u"I" + Wide(std::to_string(I)), u"A", {});
       },
       "Too many secondary indexes (31); a table has at most 30"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TDIRIDITable& T = NewTable(u"Refused");
    C.Define(T);
    EXPECT_EQ(ErrorOf([&] { T.CreateTable(); }), C.Error);
    // The same component is used again: the refused definitions are still in it, and altering must
    // meet the same check as creating.
    EXPECT_EQ(ErrorOf([&] { T.AlterTable(); }), C.Error);
    EXPECT_FALSE(TableFileExists("Refused"));
    // The check comes before the database is claimed, so the component has no database even for a
    // moment.
    EXPECT_EQ(T.Database(), nullptr);
  }
  // 30 secondary indexes and a primary are allowed.
  TDIRIDITable& T = NewTable(u"Wide");
  T.TableFieldDefs().Add(u"A", ftInteger);
  T.IndexDefs().Add(u"", u"A", {ixPrimary});
  for (Integer I = 1; I <= 30; ++I) T.IndexDefs().Add(u"I" + Wide(std::to_string(I)), u"A", {});
  T.CreateTable();
  EXPECT_TRUE(T.Exists());
}

// The new definition has a single field called Other. Finding five records and the Name field
// afterwards shows that the old file was not overwritten.
TEST_F(TableStructureTest, CreatingAnExistingTableFailsAndLeavesIt) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.TableFieldDefs().Add(u"Other", ftInteger);
  EXPECT_EQ(EngineCode([&] { T.CreateTable(); }), DIRIDI_TABLEEXISTS);
  EXPECT_EQ(T.Database(), nullptr);
  TDIRIDITable& U = NewTable();
  U.Open();
  EXPECT_EQ(U.RecordCount(), 5);
  EXPECT_NE(U.FindField(u"Name"), nullptr);
}

TEST_F(TableStructureTest, AlterTableNumbersNewFieldsAfterTheHighest) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  // Loads the stored definitions first. Altering with Extra alone would describe a table of one
  // field.
  T.UpdateIndexDefs();
  T.TableFieldDefs().Add(u"Extra", ftInteger);
  EXPECT_EQ(T.TableFieldDefs().Find(u"Extra")->FieldNo(), 0);
  std::vector<Word> Progress;
  T.OnAlterProgress = [&](TDIRIDIDataSet*, Word P) { Progress.push_back(P); };
  T.AlterTable();
  // The five stored fields hold numbers 1 to 5, and the 0 seen above is replaced by the next one.
  EXPECT_EQ(T.TableFieldDefs().Find(u"Extra")->FieldNo(), 6);
  T.Open();
  EXPECT_EQ(T.RecordCount(), 5);
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Apple");
  // Rows that were there before the alteration have no value for the new field.
  EXPECT_TRUE(T.FieldByName(u"Extra")->IsNull());
}

TEST_F(TableStructureTest, ExistsOpensTheDatabaseOfAClosedTable) {
  MakeItems();
  Db->Close();
  TDIRIDITable& T = NewTable();
  EXPECT_TRUE(T.Exists());
  EXPECT_FALSE(NewTable(u"Nope").Exists());
  // An empty table name gives false here and raises no error, unlike opening such a table.
  EXPECT_FALSE(NewTable(u"").Exists());
}

TEST_F(TableStructureTest, MaintenanceClosedAndOpen) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  // Closed operations on a temporary cursor.
  T.CopyTable(Dir.Path(), u"Copy");
  EXPECT_TRUE(NewTable(u"Copy").Exists());
  EXPECT_TRUE(T.VerifyTable());
  EXPECT_TRUE(T.RepairTable());
  T.OptimizeTable();
  T.AddIndex(u"ByAmount", u"Amount", {}, {}, icNone);
  T.UpdateIndexDefs();
  // Items has a primary index and ByName, so ByAmount makes three. The count is back to two after
  // the deletion.
  EXPECT_EQ(T.IndexDefs().Count(), 3);
  T.DeleteIndex(u"ByAmount");
  T.UpdateIndexDefs();
  EXPECT_EQ(T.IndexDefs().Count(), 2);
  EXPECT_EQ(T.UserMajorVersion(), 1);
  EXPECT_EQ(T.IndexPageSize(), 4096);
  // Each closed operation above used a cursor of its own, and none of them may leave the database
  // in use.
  EXPECT_EQ(T.Database(), nullptr);

  TDIRIDITable& Copy = NewTable(u"Copy");
  Copy.RenameTable(u"Moved");
  EXPECT_EQ(Copy.TableName(), u"Moved");
  EXPECT_TRUE(Copy.Exists());
  Copy.DeleteTable();
  EXPECT_FALSE(Copy.Exists());

  // Open: the table's own cursor.
  T.SetExclusive(true);
  T.Open();
  EXPECT_EQ(ErrorOf([&] { T.DeleteTable(); }), "Cannot perform this operation on an open dataset");
  T.EmptyTable();
  EXPECT_TRUE(T.Eof());
  EXPECT_EQ(T.RecordCount(), 0);
  // The files keep a size of their own when no rows are left, while both record counts drop to 0.
  EXPECT_GT(T.TableSize(), 0);
  EXPECT_EQ(T.PhysicalRecordCount(), 0);
  EXPECT_FALSE(T.FullTableName().empty());
}

TEST_F(TableStructureTest, AFailingOperationReleasesItsCursorAndReason) {
  MakeItems();
  TDIRIDITable& Reader = NewTable();
  Reader.Open();  // shared: an exclusive operation cannot have the table
  TDIRIDITable& T = NewTable();
  EXPECT_NE(EngineCode([&] { T.EmptyTable(); }), 0);
  EXPECT_NE(EngineCode([&] { T.OptimizeTable(); }), 0);
  EXPECT_NE(EngineCode([&] { T.AddIndex(u"X", u"Qty", {}); }), 0);
  EXPECT_EQ(T.DBFlags(), 0);
  Reader.Close();
  // Nothing of T holds the table now.
  T.EmptyTable();
  T.SetExclusive(true);
  T.Open();
  EXPECT_EQ(T.RecordCount(), 0);
}

// Every operation that fails (the table held by another cursor, or its
// progress handler raising) leaves no temporary cursor and no use of the
// database behind: the database is closed and the table can be had alone.
TEST_F(TableStructureTest, EveryFailingOperationReleasesItsCursorAndReason) {
  MakeItems();
  struct Case {
    const char* Name;
    std::function<void(TDIRIDITable&)> Run;
  };
  // Reader's shared cursor makes these fail, since each needs the table exclusively.
  const std::vector<Case> HeldElsewhere = {
      {"DeleteIndex", [](TDIRIDITable& T) { T.DeleteIndex(u"ByName"); }},
      {"DeleteAllIndexes", [](TDIRIDITable& T) { T.DeleteAllIndexes(); }},
      {"DeleteTable", [](TDIRIDITable& T) { T.DeleteTable(); }},
      {"RenameTable", [](TDIRIDITable& T) { T.RenameTable(u"Other"); }},
      {"VerifyTable", [](TDIRIDITable& T) { T.VerifyTable(); }},
      {"RepairTable", [](TDIRIDITable& T) { T.RepairTable(true); }},
      {"UpgradeTable", [](TDIRIDITable& T) { T.UpgradeTable(); }},
      {"AlterTable", [](TDIRIDITable& T) {
         // The stored fields are read first, so that Extra is added to them and the failure comes
         // from the held table and not from the definitions.
         T.UpdateFieldDefinitions();
         T.TableFieldDefs().Add(u"Extra", ftInteger);
         T.AlterTable();
       }},
  };
  TDIRIDITable& Reader = NewTable();
  Reader.Open();
  for (const Case& C : HeldElsewhere) {
    SCOPED_TRACE(C.Name);
    TDIRIDITable& T = NewTable();
    EXPECT_NE(EngineCode([&] { C.Run(T); }), 0);
    EXPECT_EQ(T.DBFlags(), 0);
    EXPECT_EQ(T.Database(), nullptr);
    // This matters for RenameTable: the component may take the new name only after the engine has
    // made the change.
    EXPECT_EQ(T.TableName(), u"Items");
  }
  Reader.Close();

  // Raised by the operation's own progress handler.
  const std::vector<Case> Raising = {
      {"CopyTable", [](TDIRIDITable& T) {
         T.OnCopyProgress = [](TDIRIDIDataSet*, Word) { throw std::runtime_error("stop"); };
         T.CopyTable(T.DatabaseName(), u"Copy");
       }},
      {"AddIndex", [](TDIRIDITable& T) {
         T.OnIndexProgress = [](TDIRIDIDataSet*, Word) { throw std::runtime_error("stop"); };
         T.AddIndex(u"ByQty", u"Qty", {});
       }},
      {"OptimizeTable", [](TDIRIDITable& T) {
         T.OnOptimizeProgress = [](TDIRIDIDataSet*, Word) { throw std::runtime_error("stop"); };
         T.OptimizeTable();
       }},
      {"a property of a missing table", [](TDIRIDITable& T) {
         // No handler is involved in this case; the getter fails while its cursor is being made.
         T.SetTableName(u"Missing");
         (void)T.LocaleID();
       }},
  };
  for (const Case& C : Raising) {
    SCOPED_TRACE(C.Name);
    TDIRIDITable& T = NewTable();
    // The handlers throw std::runtime_error, which EngineCode does not catch, so the message is
    // compared here instead of a code.
    EXPECT_NE(ErrorOf([&] { C.Run(T); }), "");
    EXPECT_EQ(T.DBFlags(), 0);
    EXPECT_EQ(T.Database(), nullptr);
  }
  // Nothing holds the table now.
  TDIRIDITable& T = NewTable();
  // An exclusive open succeeds only if no cursor from the loops above is left. Five records and
  // five fields show that the failed operations changed nothing.
  T.SetExclusive(true);
  T.Open();
  EXPECT_EQ(T.RecordCount(), 5);
  EXPECT_EQ(T.FieldCount(), 5);
}

TEST_F(TableStructureTest, FieldDefinitionsOfAClosedTable) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.UpdateFieldDefinitions();
  ASSERT_EQ(T.TableFieldDefs().Count(), 5);
  // Definitions count from 0, so this is the third field, Amount. For a BCD field the size is the
  // number of decimals.
  EXPECT_EQ(T.TableFieldDefs().Items(2)->DataType(), ftBCD);
  EXPECT_EQ(T.TableFieldDefs().Items(2)->Size(), 2);
  EXPECT_TRUE(T.TableFieldDefs().Items(0)->Required());
  EXPECT_EQ(T.FieldDefs().Count(), 5);
  TStringList Names;
  T.GetIndexNames(Names);
  // The primary index has an empty name and is listed first.
  EXPECT_EQ(Names.ToVector(), (std::vector<WideString>{u"", u"ByName"}));
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

class DefinitionsFromTableTest : public testing::DataSetFixture {};

TEST_F(DefinitionsFromTableTest, UpdateReadsTheTableAndCreateFieldMakesPersistentFields) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.TableFieldDefs().Update();
  ASSERT_EQ(T.TableFieldDefs().Count(), 5);
  T.IndexDefs().Update();
  EXPECT_EQ(T.IndexDefs().Count(), 2);
  // Persistent fields for two of the definitions: the dataset shows those.
  TField* Id = T.TableFieldDefs().Find(u"ID")->CreateField(nullptr, &T);
  TField* Name = T.TableFieldDefs().Find(u"Name")->CreateField(nullptr, &T);
  // The fields were created without an owner, so the test must free them. They outlive the Close
  // at the end, which still uses them.
  std::unique_ptr<TField> OwnId(Id), OwnName(Name);
  EXPECT_EQ(Name->Size(), 20);
  EXPECT_TRUE(Id->Required());
  T.Open();
  // Persistent fields replace the automatic ones, so the dataset shows two fields although the
  // table has five.
  EXPECT_EQ(T.FieldCount(), 2);
  EXPECT_EQ(Name->AsString(), u"Apple");
  // A parameter from a field and back into one.
  TDIRIDIParams Params;
  TDIRIDIParam* P = Params.AddParam();
  P->AssignField(*Name);
  EXPECT_EQ(P->Name(), u"Name");
  EXPECT_EQ(P->DataType(), ftString);
  EXPECT_EQ(P->AsString(), u"Apple");
  EXPECT_TRUE(P->Bound());
  // A field can be written only in an edit state. Changing the parameter does not touch the field;
  // the value arrives with AssignTo and reaches the table with Post.
  T.Edit();
  P->SetAsString(u"Apfel");
  P->AssignTo(*Name);
  T.Post();
  EXPECT_EQ(Name->AsString(), u"Apfel");
  T.Close();
}

}  // namespace
}  // namespace diridi
