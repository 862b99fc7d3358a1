// A cursor whose table another process fills after the open: with strict
// change detection it sees the rows at once, its counts included; without
// it, it may see them late, but never one table through one index and
// another through the next. The child is forked before the parent opens
// anything and paced through a pipe.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/tests/navigation_test_table.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi {
namespace {

using testing::MakeNavigationTable;
using testing::NewCursor;
using testing::TChildProcess;
using testing::TTestDatabase;
using testing::TTestTable;
using TChannel = TChildProcess::TChannel;

constexpr Integer kRows = 21;

// The child fills "Items" up to kRows rows, from Code First on, when told
// to.
int FillItems(TChannel& Channel, const AnsiString& Directory, Integer First) {
  if (Channel.Receive() != 'A') return 1;
  TTestDatabase Db(false, Directory);
  TTestTable Table(Db.Database(), "Items");
  for (Integer Code = First; Code <= kRows; ++Code) {
    Table.InsertRow({{"Code", LargeInt{Code}}, {"Name", AnsiString("n") + std::to_string(Code % 7)},
                     {"Qty", LargeInt{Code % 4}}});
  }
  Channel.Send('B');
  return 0;
}

Integer CountInOrder(TDIRIDICursor& Cursor, Byte IndexPos) {
  Cursor.SetIndexPos(IndexPos);
  Cursor.SetToBegin();
  std::vector<Byte> Buffer(Cursor.RecordSize());
  Integer Count = 0;
  while (Cursor.GetNextRecord(Buffer.data()) == 0) ++Count;
  return Count;
}

// The child fills the table the parent's cursor was opened on (empty, or
// with one row). A strict session sees the rows at once, its total count
// included, before any read; a lazy one may go on showing what it saw
// through the order it was reading, but a switch to another order shows
// the table as it now is, and so does every order after it.
TEST(CursorNavigationProcessesTest, EveryOrderShowsTheSameTable) {
  for (const bool Strict : {true, false}) {
    for (const bool OneRow : {false, true}) {
      SCOPED_TRACE(Strict ? "strict" : "lazy");
      SCOPED_TRACE(OneRow ? "one row at the open" : "empty at the open");
      testing::TFileScratchDir Dir;
      const AnsiString Shared = Dir.EngineDir();
      TChildProcess Child([&](TChannel& Channel) { return FillItems(Channel, Shared, OneRow ? 2 : 1); });
      TChannel& Channel = Child.Channel();
      TTestDatabase Mine(false, Shared);
      Mine.Session().SetStrictChangeDetection(Strict);
      const Integer Before = OneRow ? 1 : 0;
      {
        auto Made = MakeNavigationTable(Mine.Database(), "Items");
        if (OneRow) Made->InsertRow({{"Code", LargeInt{1}}, {"Name", AnsiString("n1")}, {"Qty", LargeInt{1}}});
      }
      TDIRIDICursor& Cursor = NewCursor(Mine.Database(), "Items");
      Cursor.OpenCursor(false, false);
      ASSERT_EQ(CountInOrder(Cursor, 0), Before);
      Channel.Send('A');
      ASSERT_EQ(Channel.Receive(), 'B');
      ASSERT_EQ(Child.Wait(), 0);

      if (Strict) {
        EXPECT_EQ(Cursor.TotalRecordCount(), kRows);
        EXPECT_EQ(CountInOrder(Cursor, 0), kRows);
      } else {
        // Through the order read before: what the cache still holds.
        const Integer Stale = CountInOrder(Cursor, 0);
        EXPECT_TRUE(Stale == Before || Stale == kRows) << Stale;
      }
      for (const Byte IndexPos : {Byte{1}, Byte{2}, Byte{3}, Byte{4}, PhysicalIndexPos, Byte{0}}) {
        SCOPED_TRACE(static_cast<int>(IndexPos));
        EXPECT_EQ(CountInOrder(Cursor, IndexPos), kRows);
        EXPECT_EQ(Cursor.RecordCount(), kRows);
        EXPECT_EQ(Cursor.TotalRecordCount(), kRows);
      }
      Cursor.CloseCursor(false);
    }
  }
}

}  // namespace
}  // namespace diridi
