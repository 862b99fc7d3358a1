// ForceRefresh of a local cursor: after changes made outside it, its
// filtered view is rebuilt and it stays on the record it was on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/tests/navigation_test_table.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

using testing::TTestDatabase;
using testing::TTestValue;

TEST(CursorForceRefreshTest, TheCursorKeepsItsRecordInTheRefreshedView) {
  TTestDatabase Db(true);
  auto Table = testing::MakeNavigationTable(Db.Database(), "parts");
  // Code -> Qty, with the record numbers of the rows.
  std::map<LargeInt, LargeInt> Rows;
  std::map<LargeInt, Integer> Numbers;
  const auto Insert = [&](LargeInt Code, LargeInt Qty) {
    Rows[Code] = Qty;
    Numbers[Code] = Table->InsertRow({{"Code", TTestValue(Code)}, {"Name", TTestValue(AnsiString("p"))},
                                      {"Qty", TTestValue(Qty)}});
  };
  for (LargeInt Code = 10; Code <= 200; Code += 10) Insert(Code, (Code / 10) % 3);
  // The codes the filter lets through, in the order of ByCode.
  const auto Visible = [&] {
    std::vector<LargeInt> Codes;
    for (const auto& [Code, Qty] : Rows) {
      if (Qty > 0) Codes.push_back(Code);
    }
    return Codes;
  };

  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "parts");
  Cursor.OpenCursor(false, false);
  testing::UseIndex(Cursor, 1);
  Integer Filter = 0;
  Cursor.AddFilter(nullptr, "Qty > 0", nullptr, false, nullptr, false, false, false, false, Filter);
  Cursor.ActivateFilter(Filter);
  std::vector<Byte> Key(5, 0);
  Key[0] = 1;
  IntegerToKey(100, Key.data() + 1);
  Cursor.BeginTableRead();
  ASSERT_TRUE(Cursor.SeekKey(Key.data(), false, false));
  Cursor.RefreshCurrentRecord(1);
  Cursor.ReadUnlockTable();
  ASSERT_EQ(testing::CurrentRecordNo(Cursor), Numbers[100]);

  // Records before it come and go, passing the filter or not.
  Insert(5, 1);
  Insert(15, 0);
  Insert(25, 2);
  Insert(105, 1);
  Table->Delete(Numbers[20]);
  Rows.erase(20);
  Table->Delete(Numbers[40]);
  Rows.erase(40);

  Cursor.ForceRefresh();
  EXPECT_EQ(Cursor.RecordCount(), static_cast<Integer>(Visible().size()));
  EXPECT_EQ(testing::CurrentRecordNo(Cursor), Numbers[100]);
  // The filter's records were gathered again: the record added right
  // after it is next, and the one it skips is still skipped.
  testing::Skip(Cursor, 1);
  EXPECT_EQ(testing::CurrentRecordNo(Cursor), Numbers[105]);
  testing::Skip(Cursor, -1);
  EXPECT_EQ(testing::CurrentRecordNo(Cursor), Numbers[100]);
  testing::Skip(Cursor, -1);
  EXPECT_EQ(testing::CurrentRecordNo(Cursor), Numbers[80]);
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
