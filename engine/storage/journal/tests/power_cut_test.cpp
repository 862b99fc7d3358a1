// The power-cut model of the tests (recorded_disk.h) on plain files, and
// what it finds of a table's writes: with ForceBufferFlush every flush that
// returned survives a power cut, and no cut leaves a torn table.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "engine/foundation/os/os_file_names.h"
#include "engine/foundation/os/os_files.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/journal/tests/crash_replay.h"
#include "engine/storage/journal/table_journal.h"
#include "engine/storage/journal/tests/recorded_disk.h"

namespace diridi {
namespace {

using testing::TDiskCall;
using testing::TDiskImage;
using testing::TRecordedDisk;

void SyncDirectory(const std::string& Path) {
  const int Fd = OSSyscalls().Open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(OSSyscalls().FDataSync(Fd), 0);
  OSSyscalls().Close(Fd);
}

void WriteAt(TOSFileHandle Handle, const std::string& Bytes, LargeInt At) {
  ASSERT_EQ(FileWriteAtA(Handle, Bytes.data(), static_cast<Integer>(Bytes.size()), At),
            static_cast<Integer>(Bytes.size()));
}

TEST(PowerCutModelTest, AFileHoldsWhatWasSyncedAndANameStandsOnlyOnceItsDirectoryWasSynced) {
  testing::TScratchDir Dir;
  testing::WriteWholeFile(Dir.File("old"), "before");
  testing::TDiskRecorder Recorder(Dir.Path());
  const TOSFileHandle New = FileCreateA(Dir.File("new"), false, false);  // 0 create, 1 truncate
  ASSERT_NE(New, InvalidFileHandle);
  WriteAt(New, std::string(1024, 'a'), 0);                              // 2
  ASSERT_TRUE(FileFlushA(New));                                         // 3
  WriteAt(New, std::string(1024, 'b'), 0);                              // 4
  FileCloseA(New);
  const TOSFileHandle Old = FileOpenA(Dir.File("old"), false, false, false, false);
  WriteAt(Old, "AFTER!", 0);                                            // 5
  ASSERT_TRUE(FileFlushA(Old));                                         // 6
  FileCloseA(Old);
  ASSERT_TRUE(FileRenameA(Dir.File("old"), Dir.File("renamed")));       // 7
  SyncDirectory(Dir.Path());                                            // 8
  ASSERT_TRUE(FileDeleteA(Dir.File("new")));                            // 9
  Recorder.Stop();

  const TRecordedDisk Disk(Recorder.Recording());
  ASSERT_EQ(Disk.Calls().size(), 10u);
  EXPECT_EQ(Disk.Calls()[0].Kind, TDiskCall::Create);
  EXPECT_EQ(Disk.Calls()[8].Kind, TDiskCall::SyncDirectory);
  const auto None = [](std::size_t) { return false; };
  const auto All = [](std::size_t) { return true; };

  // Killed: everything before the kill is there.
  EXPECT_EQ(Disk.Killed(5, false), (TDiskImage{{"new", std::string(1024, 'b')}, {"old", "before"}}));
  EXPECT_EQ(Disk.Killed(5, true), (TDiskImage{{"new", std::string(1024, 'b')}, {"old", "AFTore"}}));
  // Cut after the sync of "new": its name was never synced.
  EXPECT_EQ(Disk.Cut(4, None), (TDiskImage{{"old", "before"}}));
  EXPECT_EQ(Disk.Cut(4, All), (TDiskImage{{"new", std::string(1024, 'a')}, {"old", "before"}}));
  // The unsynced second write may be lost even once the name is synced.
  EXPECT_EQ(Disk.Cut(9, None), (TDiskImage{{"new", std::string(1024, 'a')}, {"renamed", "AFTER!"}}));
  EXPECT_EQ(Disk.Cut(9, [](std::size_t I) { return I == 4; }),
            (TDiskImage{{"new", std::string(1024, 'b')}, {"renamed", "AFTER!"}}));
  // The delete was never synced: the file may still be there.
  EXPECT_EQ(Disk.Cut(10, None).count("new"), 1u);
  EXPECT_EQ(Disk.Cut(10, All).count("new"), 0u);
  // A torn write: the sectors before or after a boundary.
  ASSERT_EQ(Disk.Boundaries(4), std::vector<LargeInt>{512});
  const testing::TDiskTear Front{512, true};
  const testing::TDiskTear Back{512, false};
  EXPECT_EQ(Disk.Cut(5, All, &Front).at("new"), std::string(512, 'b') + std::string(512, 'a'));
  EXPECT_EQ(Disk.Cut(5, All, &Back).at("new"), std::string(512, 'a') + std::string(512, 'b'));
}

// A table of the storage tests (ID, Name), each step one record appended
// and flushed through the table manager.
testing::TCrashScenario AppendsScenario() {
  testing::TCrashScenario Scenario;
  Scenario.Name = "records appended, each flushed";
  Scenario.Setup = [](const AnsiString& Directory) {
    testing::TTestDatabase Db(false, Directory);
    Db.CreateTable("t");
    TDIRIDITableManager* Table = Db.Open("t");
    for (Integer Value = 1; Value <= 3; ++Value) testing::AppendRecord(*Table, Value);
    Db.Close(Table);
  };
  Scenario.Run = [](const AnsiString& Directory, bool Force, const std::function<void()>& Returned) {
    testing::TTestDatabase Db(false, Directory);
    Db.Session().SetForceBufferFlush(Force);
    TDIRIDITableManager* Table = Db.Open("t");
    for (Integer Value = 10; Value <= 12; ++Value) {
      testing::AppendRecord(*Table, Value);
      Returned();
    }
    testing::UpdateRecord(*Table, 2, 99);
    Returned();
    Db.Close(Table);
  };
  Scenario.State = [](const AnsiString& Directory) {
    testing::TTestDatabase Db(false, Directory);
    TDIRIDITableManager* Table = Db.Open("t");
    std::string State = "count " + std::to_string(Table->RecordCount()) + ":";
    for (Integer N = 1; N <= Table->PhysicalRecordsUsed(); ++N) State += " " + std::to_string(testing::ReadID(*Table, N));
    Db.Close(Table);
    return State;
  };
  return Scenario;
}

TEST(PowerCutTest, AppendsKilledAnywhereLeaveTheTableBeforeOrAfterEachFlush) {
  testing::TCrashOptions Options;
  const testing::TCrashReport Report = testing::RunCrashScenario(AppendsScenario(), Options);
  EXPECT_GT(Report.KillPoints, 8);
}

TEST(PowerCutTest, WithForceBufferFlushEveryFlushThatReturnedSurvivesAPowerCut) {
  testing::TCrashOptions Options;
  Options.ForceBufferFlush = true;
  Options.PowerCuts = true;
  const testing::TCrashReport Report = testing::RunCrashScenario(AppendsScenario(), Options);
  EXPECT_GT(Report.PowerDisks, 20);
}

// The model finds what the syncs that end a forced group are for: without
// them a flush that returned is lost to some power cuts.
TEST(PowerCutTest, WithoutTheSyncsOfAGroupsEndAPowerCutLosesAReturnedFlush) {
  testing::TCrashOptions Options;
  Options.ForceBufferFlush = true;
  Options.PowerCuts = true;
  struct TSyncsOff {
    TSyncsOff() { SetJournalDurabilitySyncsEnabled(false); }
    ~TSyncsOff() { SetJournalDurabilitySyncsEnabled(true); }
  };
  ::testing::TestPartResultArray Failures;
  {
    TSyncsOff Off;
    ::testing::ScopedFakeTestPartResultReporter Reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &Failures);
    testing::RunCrashScenario(AppendsScenario(), Options);
  }
  ASSERT_GT(Failures.size(), 0);
  for (int I = 0; I < Failures.size(); ++I) {
    EXPECT_NE(std::string(Failures.GetTestPartResult(I).message()).find("were to hold"), std::string::npos)
        << Failures.GetTestPartResult(I).message();
  }
}

}  // namespace
}  // namespace diridi
