// A process killed part way through a run of appends (SIGKILL at one of its
// writes, after half of that write reached the file) leaves a table that
// verifies clean without a repair (its journal takes the torn change back),
// with every row appended before the run intact; a repair killed anywhere
// leaves the table as it was or repaired.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <set>

#include "engine/cursor/rebuild/tests/kill_everywhere.h"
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

// A repair killed before each call that changes a file or a name, and in
// each write, with and without ForceBufferFlush, leaves the table as it
// was (verify finds what it found before) or as the repair makes it
// (verify finds nothing), every row kept.
TEST(RepairCrashTest, ARepairKilledAtAnyCallLeavesTheTableAsItWasOrRepaired) {
  testing::TFileScratchDir Dir;
  testing::TFileScratchDir Work;
  testing::TRepairReport Damaged;
  {
    TTestDatabase Db(false, Dir.EngineDir());
    testing::MakeStockTable(Db.Database(), 16);
    // A changed name that no longer matches its index entry: the indexes
    // are built again.
    testing::ChangeTable(Db, [](TDIRIDITableManager& Table) {
      testing::ChangeRecord(Table, 5, [](Byte* Record) { Record[25 + 5 + 2] ^= 0x01; });
    });
    Damaged = testing::RunRepair(Db.Database(), true);
    ASSERT_FALSE(Damaged.Valid);
  }
  testing::TKillEverywhere Kill(Dir, Work);
  Kill.Run(
      "repair",
      [](TDIRIDIDatabaseManager& Database) {
        testing::NewCursor(Database, kStock, true).RepairTable(false, false, false, false, false, false);
      },
      [&](TTestDatabase& Db, bool Ended) {
        const testing::TRepairReport Found = testing::RunRepair(Db.Database(), true);
        if (!Found.Valid && !Ended) {
          EXPECT_EQ(Found.Lines, Damaged.Lines);
        } else {
          EXPECT_TRUE(Found.Valid);
          EXPECT_EQ(Found.Lines, std::vector<AnsiString>{});
        }
        testing::TTestTable Table(Db.Database(), kStock);
        EXPECT_EQ(Table.RecordNumbers().size(), 16u);
      });
}

}  // namespace
}  // namespace diridi
