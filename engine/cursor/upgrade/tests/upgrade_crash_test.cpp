// A process killed at any point of an upgrade loses nothing: until the new
// table stands whole under the table's name, the old files keep their bytes
// under their own names or the upgrade names. The next look at the table
// finds it whole: the old one, which the upgrade run again brings up, or
// the new one, which verifies clean without a repair.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "engine/cursor/rebuild/rebuild_pause.h"
#include "engine/cursor/rebuild/tests/rebuild_test_support.h"
#include "engine/cursor/repair/tests/repair_test_support.h"
#include "engine/cursor/testing/older_table_writer.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi {
namespace {

using testing::TChildProcess;
using testing::TTestDatabase;
using TChannel = TChildProcess::TChannel;

const char* gKillAt = nullptr;

void KillAtPoint(const char* Point) {
  if (gKillAt != nullptr && std::strcmp(Point, gKillAt) == 0) ::kill(::getpid(), SIGKILL);
}

testing::TOlderTable SmallTable() {
  testing::TOlderTable T;
  T.Version = 3;
  T.Fields = {testing::OlderField("Name", DIRIDI_STRING, 20),
              testing::OlderField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO)};
  T.Indexes = {testing::TOlderIndex{"", {1}, true}};
  T.LastAutoInc = 4;
  for (Integer Slot = 1; Slot <= 4; ++Slot) {
    T.Rows.push_back({testing::TextValue("row " + std::to_string(Slot), 21),
                      testing::TOlderValue(std::string(700, static_cast<char>('a' + Slot)))});
  }
  return T;
}

// The upgrade builds its new table in the user's temporary directory; the
// child keeps that under the test's own scratch directory, so that what its
// killed upgrade leaves there goes with the test.
int ChildUpgrades(TChannel& Channel, const AnsiString& Directory, const std::string& TempDirectory,
                  const char* Point) {
  if (Channel.Receive() != 'S') return 1;
  if (::setenv("TMPDIR", TempDirectory.c_str(), 1) != 0) return 3;
  TTestDatabase Db(false, Directory);
  gKillAt = Point;
  SetRebuildPauseHook(KillAtPoint);
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "parts", true);
  Cursor.UpgradeTable(false, false);
  return 2;  // the kill never came
}

TEST(UpgradeCrashTest, AKilledUpgradeLeavesTheOldFilesWholeUntilTheNewTableStands) {
  for (const char* Point : {"Copy.Record", "Copy.Done", "Swap.Brought", "Swap.Intent", "Swap.Aside", "Swap.Placed",
                            "Swap.Done"}) {
    SCOPED_TRACE(Point);
    testing::TFileScratchDir Dir;
    testing::TScratchDir ChildTemp;
    const AnsiString Directory = Dir.EngineDir();
    testing::WriteOlderTable(SmallTable(), Dir.OSFile("parts"));
    const auto Before = testing::DirectorySnapshot(Dir.OSFile(""));
    TChildProcess Child([&](TChannel& Channel) { return ChildUpgrades(Channel, Directory, ChildTemp.Path(), Point); });
    Child.Channel().Send('S');
    ASSERT_EQ(Child.Wait(), -1) << "the child was to die at the point";

    // Every old file is there, byte for byte, under its own name or its
    // upgrade name.
    const auto Killed = testing::DirectorySnapshot(Dir.OSFile(""));
    const std::map<std::string, std::string> Kept = {{"parts.dat", "parts.dup"}, {"parts.idx", "parts.iup"},
                                                     {"parts.blb", "parts.bup"}};
    for (const auto& [Own, Upgrade] : Kept) {
      const std::string& Old = Before.at(Own);
      EXPECT_TRUE((Killed.count(Own) != 0 && Killed.at(Own) == Old) ||
                  (Killed.count(Upgrade) != 0 && Killed.at(Upgrade) == Old))
          << Own;
    }
    // The upgrade run again finishes what the killed one left: it finds the
    // new table whole (from the intent on) or upgrades the old one. Either
    // way the table verifies clean without a repair.
    TTestDatabase Db(false, Directory);
    TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "parts", true);
    testing::TRepairReport Again;
    Cursor.SetLogCallback(&Again, &testing::TRepairReport::Log);
    Cursor.UpgradeTable(false, false);
    delete &Cursor;
    const std::string At = Point;
    const bool Finished = At.rfind("Swap.", 0) == 0 && At != "Swap.Brought";
    ASSERT_FALSE(Again.Lines.empty());
    EXPECT_EQ(Again.Lines.front().find("already at the highest table version") != AnsiString::npos, Finished);
    const auto After = testing::DirectorySnapshot(Dir.OSFile(""));
    for (const auto& [Own, Upgrade] : Kept) EXPECT_EQ(After.at(Upgrade), Before.at(Own)) << Own;
    const testing::TRepairReport Verified = testing::RunRepair(Db.Database(), true, false, false, false, "parts");
    EXPECT_TRUE(Verified.Valid);
    EXPECT_EQ(Verified.Lines, std::vector<AnsiString>{});
    testing::TTestTable Table(Db.Database(), "parts");
    EXPECT_EQ(Table.RecordNumbers().size(), 4u);
  }
}

}  // namespace
}  // namespace diridi
