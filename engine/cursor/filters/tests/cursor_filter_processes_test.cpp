// A filter of one process follows the records another process adds: the
// writer's change is noticed when the reader next takes the table's read
// lock, and the filters' bitmaps are built again. The child is forked
// before the parent opens anything and paced through a pipe.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/filters/tests/filter_test_table.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi {
namespace {

using filtertest::Members;
using testing::NewCursor;
using testing::TChildProcess;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;
using testing::TTestValue;
using TChannel = TChildProcess::TChannel;

void AddOrder(TTestTable& Table, Integer Id, Integer Qty, double Amount) {
  Table.InsertRow({{"ID", TTestValue(LargeInt{Id})}, {"Qty", TTestValue(LargeInt{Qty})}, {"Amount", TTestValue(Amount)}});
}

TEST(CursorFilterProcessesTest, AFilterFollowsRecordsAnotherProcessAdds) {
  testing::TFileScratchDir Dir;
  const AnsiString Shared = Dir.EngineDir();
  TChildProcess Child([&](TChannel& Channel) {
    if (Channel.Receive() != 'A') return 1;
    TTestDatabase Db(false, Shared);
    TTestTable Table(Db.Database(), "orders");
    for (Integer Id = 100; Id < 103; ++Id) AddOrder(Table, Id, 5, 1.0);
    AddOrder(Table, 103, 6, 1.0);
    Channel.Send('B');
    return 0;
  });
  TChannel& Channel = Child.Channel();
  TTestDatabase Mine(false, Shared);
  Mine.Session().SetStrictChangeDetection(true);
  TTestTable Table(Mine.Database(), "orders",
                   {TestField("ID", DIRIDI_INTEGER), TestField("Qty", DIRIDI_INTEGER), TestField("Amount", DIRIDI_FLOAT)},
                   {TTestIndex{"ByQty", {"Qty"}}});
  for (Integer Id = 1; Id <= 20; ++Id) AddOrder(Table, Id, Id % 10, 2.0);
  TDIRIDICursor& Cursor = NewCursor(Mine.Database(), "orders");
  Cursor.OpenCursor(false, false);
  Integer Index = 0;
  Integer Scan = 0;
  Cursor.AddFilter(nullptr, "Qty = 5", nullptr, false, nullptr, false, false, false, false, Index);
  Cursor.AddFilter(nullptr, "Amount < 1.5 OR ID = 5", nullptr, false, nullptr, false, false, false, false, Scan);
  Cursor.ActivateFilter(Index);
  EXPECT_EQ(Members(*Cursor.FilterBitmap()), (std::vector<Integer>{5, 15}));

  Channel.Send('A');
  ASSERT_EQ(Channel.Receive(), 'B');
  Cursor.BeginTableRead();
  Cursor.ReadUnlockTable();
  EXPECT_EQ(Members(*Cursor.FilterBitmap()), (std::vector<Integer>{5, 15, 21, 22, 23}));
  EXPECT_EQ(Cursor.FilteredRecordCount(), 5);

  // Both filters: the index condition and the scanned one, ANDed.
  Cursor.ActivateFilter(Scan);
  EXPECT_EQ(Members(*Cursor.FilterBitmap()), (std::vector<Integer>{5, 21, 22, 23}));
  EXPECT_EQ(Child.Wait(), 0);
}

}  // namespace
}  // namespace diridi
