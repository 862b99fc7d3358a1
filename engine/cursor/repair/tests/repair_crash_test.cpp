// A process killed part way through a run of appends (SIGKILL at one of its
// writes, after half of that write reached the file) leaves a table that
// verifies clean without a repair (its journal takes the torn change back),
// with every row appended before the run intact.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <set>

#include "engine/cursor/repair/tests/kill_at_write.h"
#include "engine/cursor/repair/tests/repair_test_support.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi {
namespace {

using testing::kStock;
using testing::TChildProcess;
using testing::TTestDatabase;
using TChannel = TChildProcess::TChannel;

int ChildAppendsUntilKilled(TChannel& Channel, const AnsiString& Directory, int KillAtWrite) {
  if (Channel.Receive() != 'S') return 1;
  TTestDatabase Db(false, Directory);
  testing::TTestTable Table(Db.Database(), kStock);
  testing::KillAtWrite(KillAtWrite, /*CountTruncations=*/false);
  testing::AppendStockRows(Db.Database(), Table, 9, 60);
  return 2;  // the kill never came
}

std::multiset<LargeInt> Codes(TTestDatabase& Db) {
  testing::TTestTable Table(Db.Database(), kStock);
  std::multiset<LargeInt> Result;
  for (const Integer N : Table.RecordNumbers()) {
    const testing::TTestValue Code = Table.Get(Table.Read(N), "Code");
    Result.insert(std::holds_alternative<LargeInt>(Code) ? std::get<LargeInt>(Code) : -1);
  }
  return Result;
}

TEST(RepairCrashTest, AppendsKilledAtAnyWriteLeaveATableThatVerifiesCleanWithoutRepair) {
  int Damaged = 0;
  for (const int KillAt : {1, 2, 3, 5, 8, 13, 21, 34, 55}) {
    SCOPED_TRACE(KillAt);
    testing::TFileScratchDir Dir;
    const AnsiString Directory = Dir.EngineDir();
    {
      TTestDatabase Db(false, Directory);
      testing::MakeStockTable(Db.Database(), 8);
    }
    TChildProcess Child([&](TChannel& Channel) { return ChildAppendsUntilKilled(Channel, Directory, KillAt); });
    Child.Channel().Send('S');
    ASSERT_EQ(Child.Wait(), -1) << "the child was to die by its signal";

    TTestDatabase Db(false, Directory);
    if (!testing::RunRepair(Db.Database(), true).Valid) ++Damaged;
    testing::RunRepair(Db.Database(), false);
    const testing::TRepairReport After = testing::RunRepair(Db.Database(), true);
    EXPECT_TRUE(After.Valid);
    EXPECT_EQ(After.Lines, std::vector<AnsiString>{});
    const std::multiset<LargeInt> Found = Codes(Db);
    for (LargeInt Code = 10; Code <= 80; Code += 10) EXPECT_EQ(Found.count(Code), 1u) << Code;
  }
  EXPECT_EQ(Damaged, 0) << "a kill point left a table that needed a repair";
}

}  // namespace
}  // namespace diridi
