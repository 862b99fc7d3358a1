// Filters of a cursor on a real table: records in the data file, keys in
// the index trees; every filter's records against a record-by-record
// evaluation, the index conditions answered from the trees.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/filters/cursor_filter_host.h"
#include "engine/cursor/filters/tests/filter_test_table.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/records/field_data.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/operators.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using filtertest::Members;
using testing::CreateTestTable;
using testing::NewCursor;
using testing::TNewTable;
using testing::TTestDatabase;

TDIRIDIIndexDefinition SecondaryIndex(const AnsiString& Name, Word FieldNum, bool Descending = false) {
  TDIRIDIIndexDefinition Index;
  Index.IndexName = Name;
  Index.KeyFieldCount = 1;
  Index.KeyFields[0] = FieldNum;
  Index.KeyDescendingFields[0] = Descending;
  Index.KeyDescending = Descending;
  return Index;
}

// "orders": ID, Name (String 20), Qty, Amount (Float); indexes on Qty
// (descending) and Name. Records written through the table manager with
// their keys, some deleted again.
class CursorFilterTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TNewTable Table;
    Table.Fields.push_back(TNewTable::NewField(3, "Qty", DIRIDI_INTEGER, 0, 0));
    Table.Fields.push_back(TNewTable::NewField(4, "Amount", DIRIDI_FLOAT, 0, 0));
    Table.IndexCount = 2;
    Table.Indexes[1] = SecondaryIndex("ByQty", 3, true);
    Table.Indexes[2] = SecondaryIndex("ByName", 2);
    CreateTestTable(Db.Database(), "orders", Table);
    Cursor.OpenCursor(false, false);
    HostOf = std::make_unique<TDIRIDICursorFilterHost>(Cursor);
    std::mt19937 Random(11);
    const char* const Names[] = {"Smith", "Smythe", "Jones", "Adams", "Sm", "Baker", ""};
    for (Integer I = 1; I <= 400; ++I) {
      const Integer Qty = static_cast<Integer>(Random() % 12);
      Append(I, Names[Random() % 7], Qty == 11 ? nullptr : &Qty, (Random() % 2000) / 2.0);
    }
  }

  void Append(Integer Id, const char* Name, const Integer* Qty, double Amount) {
    TDIRIDITableManager& Manager = *Cursor.TableManager();
    Manager.WriteLockTable();
    TDIRIDIRecord* Record = nullptr;
    const Integer Number = Manager.PhysicalRecordsUsed() + 1;
    Manager.GetRecord(nullptr, Number, false, 0, Record);
    Record->SetStatus(0);
    Record->SetID(Manager.GetNextRecordID());
    const TDIRIDIFieldWriteRules Rules;
    WriteFieldData(*Manager.GetFieldDefinitionByNumber(1), Record->Buffer(), false, false, &Id, Rules);
    WriteFieldData(*Manager.GetFieldDefinitionByNumber(2), Record->Buffer(), false, false, Name, Rules);
    WriteFieldData(*Manager.GetFieldDefinitionByNumber(3), Record->Buffer(), false, false, Qty, Rules);
    WriteFieldData(*Manager.GetFieldDefinitionByNumber(4), Record->Buffer(), false, false, &Amount, Rules);
    Record->SetIsDirty(true);
    const std::vector<Byte> Buffer(Record->Buffer(), Record->Buffer() + Record->Size());
    Manager.PutRecord(Record);
    Manager.IncRecordCount();
    const Byte Saved = Cursor.IndexPos();
    for (Integer IndexPos = 0; IndexPos <= 2; ++IndexPos) {
      Cursor.SelectIndexPos(static_cast<Byte>(IndexPos));
      std::vector<Byte> Key(Cursor.KeySize());
      Host().BuildRecordKey(Buffer.data(), Key.data());
      TDIRIDIIndexTree Tree(&Manager.IndexFile(), &Manager.DataFile());
      Tree.SelectIndex(IndexPos);
      Tree.InsertIndexKey(Key.data(), Number);
    }
    Cursor.SelectIndexPos(Saved);
    Manager.FlushBuffers(false, true, true, false, false);
    Manager.WriteUnlockTable();
  }

  std::vector<Integer> BruteForce(TDIRIDIExprToken* Tree) {
    std::vector<Integer> Passing;
    for (Integer Number = 1; Number <= Cursor.PhysicalRecordsUsed(); ++Number) {
      const Byte* Buffer = Host().ReadPhysicalRecord(Number);
      if (Buffer == nullptr) continue;
      EvaluateExpression(Tree, const_cast<Byte*>(Buffer), &Host(), GetFilterFieldValue, 0);
      if (!Tree->IsNull && TokenIsTrue(*Tree)) Passing.push_back(Number);
    }
    return Passing;
  }

  TTestDatabase Db{true};
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders");
  // The host of a cursor that is open.
  std::unique_ptr<TDIRIDICursorFilterHost> HostOf;
  TDIRIDICursorFilterHost& Host() { return *HostOf; }
};

TEST_F(CursorFilterTableTest, EveryFilterMatchesRecordByRecordEvaluation) {
  struct TCase {
    const char* Text;
    TDIRIDIOptimizeLevel Level;
  };
  const TCase Cases[] = {
      {"Qty = 5", olFull},
      {"Qty > 5", olFull},
      {"Qty <= 3", olFull},
      {"Qty <> 4", olFull},
      {"Qty IS NULL", olFull},
      {"Qty IN (1, 2, 10)", olFull},
      {"Qty BETWEEN 3 AND 7", olFull},
      {"Name = 'Smith'", olFull},
      {"Name = 'Sm*'", olFull},
      {"Name LIKE 'Sm%'", olFull},
      {"Name > 'Jones'", olFull},
      {"Name IS NULL", olFull},
      {"ID < 40", olNone},
      {"Amount > 500", olNone},
      {"(Qty = 7) AND (Amount > 500)", olPartial},
      {"Qty = 2 OR Name = 'Adams'", olFull},
      {"NOT (Qty > 2)", olPartial},
  };
  for (const TCase& C : Cases) {
    Integer Handle = 0;
    Cursor.AddFilter(nullptr, C.Text, nullptr, false, nullptr, false, false, false, false, Handle);
    TDIRIDIFilter* Filter = Cursor.FindFilter(Handle);
    EXPECT_EQ(Filter->OptimizeLevel(), C.Level) << C.Text;
    Cursor.ActivateFilter(Handle);
    EXPECT_TRUE(Cursor.FiltersInEffect());
    EXPECT_EQ(Members(*Cursor.FilterBitmap()), BruteForce(Filter->FilterTokens())) << C.Text;
    EXPECT_EQ(Cursor.FilteredRecordCount(), static_cast<Integer>(Members(*Cursor.FilterBitmap()).size()));
    EXPECT_EQ(Cursor.IndexPos(), 0) << C.Text;
    Cursor.DropFilter(Handle, false);
  }
  EXPECT_FALSE(Cursor.FiltersInEffect());
}

TEST_F(CursorFilterTableTest, KeyListFollowsTheCurrentIndex) {
  GetEngineManager().SetFilterIndexThreshhold(5);
  Cursor.SelectIndexPos(2);
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, "ID <= 12", nullptr, false, nullptr, false, false, false, false, Handle);
  Cursor.ActivateFilter(Handle);
  const TDIRIDIFilterKeyList& Keys = Cursor.FilterSet().FilterKeys();
  ASSERT_EQ(Keys.Count(), 12);
  EXPECT_EQ(Keys.IndexPos(), 2);
  std::string Previous;
  for (const TDIRIDIFilterKey& Entry : Keys.Keys()) {
    const std::string Name(reinterpret_cast<const char*>(Entry.Key.data() + 1));
    EXPECT_LE(Previous, Name);
    Previous = Name;
  }
}

TEST_F(CursorFilterTableTest, ClosingTheCursorDropsItsFilters) {
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, "Qty = 1", nullptr, false, nullptr, false, false, false, false, Handle);
  Cursor.ActivateFilter(Handle);
  HostOf.reset();
  Cursor.CloseCursor(false);
  EXPECT_FALSE(Cursor.FiltersInEffect());
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.FilterOptimizeLevel(), olNone);
  EXPECT_TRUE(Cursor.FilterSet().Filters().empty());
}

}  // namespace
}  // namespace diridi
