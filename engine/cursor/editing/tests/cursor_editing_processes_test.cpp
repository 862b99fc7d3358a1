// Two processes appending to one table at the same time: every row of
// both ends up once in the table and once in every index, and each process
// sees the other's rows when its read lock shows the change. The child is
// forked before the parent opens anything and paced through pipes.
#include <gtest/gtest.h>

#include <set>

#include "engine/cursor/editing/tests/editing_test_support.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using testing::OpenItems;
using testing::TChildProcess;
using testing::TEditingTable;
using testing::TTestDatabase;
using TChannel = TChildProcess::TChannel;

// Enough rows for the two writers to interleave many times over and for
// the tables to grow several index levels while both write (about 20 s in
// the sanitizer build).
constexpr Integer kRowsEach = 10000;

// Appends the rows with Codes First .. First + kRowsEach - 1.
void AppendRows(TEditingTable& Items, TDIRIDICursor& Cursor, Integer First) {
  for (Integer Code = First; Code < First + kRowsEach; ++Code) {
    std::vector<Byte> Row = Items.Row(Code, "row");
    Cursor.AppendRecord(Row.data(), false, true, false, false, false);
  }
}

// The Codes of the records Cursor sees, read after its read lock brought
// its view up to date.
std::multiset<Integer> SeenCodes(TEditingTable& Items, TDIRIDICursor& Cursor) {
  std::multiset<Integer> Codes;
  Cursor.ReadLockTable();
  const Integer Used = Cursor.PhysicalRecordsUsed();
  const Integer Count = Cursor.TotalRecordCount();
  Cursor.ReadUnlockTable();
  for (Integer N = 1; N <= Used; ++N) {
    Cursor.SetCurrentRecord(N);
    if (TDIRIDICursor::GetRecordStatus(Cursor.CurrentRecord()->Buffer()) == 0) {
      Codes.insert(Items.Code(Cursor.CurrentRecord()->Buffer()));
    }
  }
  if (static_cast<Integer>(Codes.size()) != Count) Codes.insert(-1);
  return Codes;
}

std::multiset<Integer> AllCodes() {
  std::multiset<Integer> Codes;
  for (Integer Code = 0; Code < 2 * kRowsEach; ++Code) Codes.insert(Code);
  return Codes;
}

int ChildAppends(TChannel& Channel, const AnsiString& Directory) {
  if (Channel.Receive() != 'S') return 1;
  TTestDatabase Db(false, Directory);
  TEditingTable Items(Db.Database(), false);
  TDIRIDICursor& Cursor = OpenItems(Db.Database());
  Channel.Send('R');
  if (Channel.Receive() != 'G') return 2;
  AppendRows(Items, Cursor, kRowsEach);
  Channel.Send('D');
  if (Channel.Receive() != 'D') return 3;
  return SeenCodes(Items, Cursor) == AllCodes() ? 0 : 4;
}

TEST(CursorEditingProcessesTest, TwoProcessesAppendingKeepEveryRowOnceInEveryIndex) {
  testing::TFileScratchDir Dir;
  const AnsiString Directory = Dir.EngineDir();
  TChildProcess Child([&](TChannel& Channel) { return ChildAppends(Channel, Directory); });
  TChannel& Channel = Child.Channel();
  TTestDatabase Db(false, Directory);
  TEditingTable Items(Db.Database());
  TDIRIDICursor& Cursor = OpenItems(Db.Database());
  Channel.Send('S');
  ASSERT_EQ(Channel.Receive(), 'R');
  Channel.Send('G');
  AppendRows(Items, Cursor, 0);
  ASSERT_EQ(Channel.Receive(), 'D');
  Channel.Send('D');
  EXPECT_EQ(SeenCodes(Items, Cursor), AllCodes());
  EXPECT_EQ(Child.Wait(), 0);
  EXPECT_EQ(Items.CheckedRecords().size(), static_cast<std::size_t>(2 * kRowsEach));
}

}  // namespace
}  // namespace diridi
