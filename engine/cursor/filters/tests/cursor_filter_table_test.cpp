// Filters of a cursor on a real table: records in the data file, keys in
// the index trees (the test-table fixture); every filter's records against
// a record-by-record evaluation, the index conditions answered from the
// trees.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/filters/cursor_filter_host.h"
#include "engine/cursor/filters/tests/filter_test_table.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/operators.h"

namespace diridi {
namespace {

using filtertest::Members;
using testing::NewCursor;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;
using testing::TTestValue;

// "orders": ID, Name (String 20), Qty, Amount (Float); indexes on Qty
// (descending), on Name and on Name without case; some records deleted.
class CursorFilterTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Table = std::make_unique<TTestTable>(
        Db.Database(), "orders",
        std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 20),
                                            TestField("Qty", DIRIDI_INTEGER), TestField("Amount", DIRIDI_FLOAT)},
        std::vector<TTestIndex>{{"ByQty", {"Qty"}, false, false, {true}},
                                {"ByName", {"Name"}},
                                {"ByNameNoCase", {"Name"}, false, true}},
        testing::TTestTableOptions{0, 1024, {}});
    std::mt19937 Random(11);
    const char* const Names[] = {"Smith", "smith", "Smythe", "Jones", "Adams", "Sm", "Baker", ""};
    for (Integer I = 1; I <= 400; ++I) {
      const Integer Qty = static_cast<Integer>(Random() % 12);
      Table->InsertRow({{"ID", TTestValue(LargeInt{I})},
                        {"Name", TTestValue(AnsiString(Names[Random() % 8]))},
                        {"Qty", Qty == 11 ? TTestValue() : TTestValue(LargeInt{Qty})},
                        {"Amount", TTestValue((Random() % 2000) / 2.0)}});
    }
    for (Integer Number = 7; Number <= 400; Number += 13) Table->Delete(Number);
    Cursor.OpenCursor(false, false);
    Host = std::make_unique<TDIRIDICursorFilterHost>(Cursor);
  }

  std::vector<Integer> BruteForce(TDIRIDIExprToken* Tree) {
    std::vector<Integer> Passing;
    for (Integer Number = 1; Number <= Cursor.PhysicalRecordsUsed(); ++Number) {
      const Byte* Buffer = Host->ReadPhysicalRecord(Number);
      if (Buffer == nullptr) continue;
      EvaluateExpression(Tree, const_cast<Byte*>(Buffer), Host.get(), GetFilterFieldValue, 0);
      if (!Tree->IsNull && TokenIsTrue(*Tree)) Passing.push_back(Number);
    }
    return Passing;
  }

  TTestDatabase Db{true};
  std::unique_ptr<TTestTable> Table;
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders");
  std::unique_ptr<TDIRIDICursorFilterHost> Host;
};

TEST_F(CursorFilterTableTest, EveryFilterMatchesRecordByRecordEvaluation) {
  struct TCase {
    const char* Text;
    bool CaseInsensitive;
    TDIRIDIOptimizeLevel Level;
  };
  const TCase Cases[] = {
      {"Qty = 5", false, olFull},
      {"Qty > 5", false, olFull},
      {"Qty <= 3", false, olFull},
      {"Qty <> 4", false, olFull},
      {"Qty IS NULL", false, olFull},
      {"Qty IN (1, 2, 10)", false, olFull},
      {"Qty BETWEEN 3 AND 7", false, olFull},
      {"Qty NOT BETWEEN 3 AND 7", false, olFull},
      {"Name = 'Smith'", false, olFull},
      {"Name = 'smith'", true, olFull},
      {"UPPER(Name) = UPPER('smith')", false, olFull},
      {"Name = 'Sm*'", false, olFull},
      {"Name LIKE 'Sm%'", false, olFull},
      {"Name > 'Jones'", false, olFull},
      {"Name < 'Jones'", false, olFull},
      {"Name IS NULL", false, olFull},
      {"ID < 40", false, olNone},  // the primary index is on RecordID
      {"Amount > 500", false, olNone},
      {"(Qty = 7) AND (Amount > 500)", false, olPartial},
      {"Qty = 2 OR Name = 'Adams'", false, olFull},
      {"NOT (Qty > 2)", false, olPartial},
  };
  // In index order and in physical record order, where the records are
  // visited in the order of their numbers.
  for (const Byte Order : {Byte{0}, PhysicalIndexPos}) {
    Cursor.SetIndexPos(Order);
    for (const TCase& C : Cases) {
      SCOPED_TRACE(C.Text);
      Integer Handle = 0;
      Cursor.AddFilter(nullptr, C.Text, nullptr, false, nullptr, false, false, C.CaseInsensitive, false, Handle);
      TDIRIDIFilter* Filter = Cursor.FindFilter(Handle);
      EXPECT_EQ(Filter->OptimizeLevel(), C.Level);
      Cursor.ActivateFilter(Handle);
      EXPECT_TRUE(Cursor.FiltersInEffect());
      const std::vector<Integer> Expected = BruteForce(Filter->FilterTokens());
      EXPECT_EQ(Members(*Cursor.FilterBitmap()), Expected);
      EXPECT_EQ(Cursor.FilteredRecordCount(), static_cast<Integer>(Expected.size()));
      EXPECT_EQ(Cursor.IndexPos(), Order);
      if (Order == PhysicalIndexPos) {
        std::vector<Integer> Visited;
        std::vector<Byte> Buffer(Cursor.RecordSize());
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(Buffer.data()) == 0) Visited.push_back(Cursor.PhysicalRecordNumber());
        EXPECT_EQ(Visited, Expected);
      }
      Cursor.DropFilter(Handle, false);
    }
  }
  EXPECT_TRUE(Cursor.FiltersInEffect());  // physical order
  Cursor.SetIndexPos(0);
  EXPECT_FALSE(Cursor.FiltersInEffect());
}

TEST_F(CursorFilterTableTest, KeyListFollowsTheCurrentIndex) {
  GetEngineManager().SetFilterIndexThreshhold(5);
  Cursor.SelectIndexPos(2);
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, "Qty = 3 AND Amount < 300", nullptr, false, nullptr, false, false, false, false, Handle);
  Cursor.ActivateFilter(Handle);
  const TDIRIDIFilterKeyList& Keys = Cursor.FilterSet().FilterKeys();
  ASSERT_GT(Keys.Count(), 0);
  EXPECT_EQ(Keys.Count(), Cursor.FilteredRecordCount());
  EXPECT_EQ(Keys.IndexPos(), 2);
  std::string Previous;
  for (const TDIRIDIFilterKey& Entry : Keys.Keys()) {
    const std::string Name(reinterpret_cast<const char*>(Entry.Key.data() + 1));
    EXPECT_LE(Previous, Name);
    Previous = Name;
  }
}

TEST_F(CursorFilterTableTest, TheCursorsFilterKeysAreTheListInUse) {
  GetEngineManager().SetFilterIndexThreshhold(5);
  Cursor.SelectIndexPos(2);
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, "Qty = 3 AND Amount < 300", nullptr, false, nullptr, false, false, false, false, Handle);
  Cursor.ActivateFilter(Handle);
  // The cursor's own list is the one the filters filled and navigation reads.
  const TDIRIDIFilterKeyList& Keys = Cursor.FilterKeys();
  ASSERT_GT(Keys.Count(), 1);
  EXPECT_EQ(&Keys, &Cursor.FilterSet().FilterKeys());
  EXPECT_EQ(Keys.Count(), Cursor.FilteredRecordCount());
  for (Integer I = 0; I < Keys.Count(); ++I) {
    Integer Index = -1;
    EXPECT_TRUE(Cursor.FindFilterKey(Keys.Keys()[static_cast<size_t>(I)].Key.data(), Index));
    EXPECT_EQ(Index, I);
  }
  // A key below every entry is not there and would go first; one above
  // every entry would go last.
  std::vector<Byte> Low(Keys.Keys().front().Key.size(), 0);
  std::vector<Byte> High(Low.size(), 0xFF);
  Integer Index = -1;
  EXPECT_FALSE(Cursor.FindFilterKey(Low.data(), Index));
  EXPECT_EQ(Index, 0);
  EXPECT_FALSE(Cursor.FindFilterKey(High.data(), Index));
  EXPECT_EQ(Index, Keys.Count());
  Cursor.DropFilter(Handle, false);
  EXPECT_FALSE(Cursor.FilterKeys().Built());
}

TEST_F(CursorFilterTableTest, ClosingTheCursorDropsItsFilters) {
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, "Qty = 1", nullptr, false, nullptr, false, false, false, false, Handle);
  Cursor.ActivateFilter(Handle);
  Host.reset();
  Cursor.CloseCursor(false);
  EXPECT_FALSE(Cursor.FiltersInEffect());
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.FilterOptimizeLevel(), olNone);
  EXPECT_TRUE(Cursor.FilterSet().Filters().empty());
}

}  // namespace
}  // namespace diridi
