// The trace of a search, line by line, and where discovery's files live.
#include "backoffice/discovery/discovery_files.h"

#include <gtest/gtest.h>

#include "engine/foundation/os/path_mapping.h"
#include "platform/format/date_time_text.h"
#include "platform/os/clock.h"
#include "platform/testing/scratch.h"

namespace backoffice {
namespace {

// The clock hook is given a plain function, which carries no state of its own, so a test sets the
// time it wants here.
diridi::TDateTime gTraceTime = 0;
diridi::TDateTime TraceMachineTime() { return gTraceTime; }

// The test clock is in place for the whole life of each test. The destructor passes null again so
// that later tests do not go on reading gTraceTime.
class DiscoveryFilesTest : public ::testing::Test {
 protected:
  DiscoveryFilesTest() { diridi::SetMachineClockForTests(&TraceMachineTime, nullptr); }
  ~DiscoveryFilesTest() override { diridi::SetMachineClockForTests(nullptr, nullptr); }
  diridi::TScratchHome Home{"discovery-files"};
};

TEST_F(DiscoveryFilesTest, TraceLinesAndTheirFile) {
  TDiscoveryTrace Trace;
  gTraceTime = diridi::EncodeDateTime(2024, 3, 1, 9, 5, 7, 123);
  // The time is taken when a line is added, not when the file is written: this one keeps 9:05
  // although the clock then moves to 14:30. Hours are not padded, but milliseconds are, so 5
  // becomes 005.
  Trace.Add("Send broadcast");
  gTraceTime = diridi::EncodeDateTime(2024, 3, 1, 14, 30, 0, 5);
  Trace.Add("Response 1: dbsFound:S1`22007~22008#4.45<>127.0.0.1");
  // CR and LF each turn into "?", so a reply holding a line break stays on one line and cannot
  // pass for a separate entry.
  Trace.Add("Response 2: dbsFound:S1\r\n9:00  00:000 - forged<>127.0.0.1");
  Trace.Add("");
  EXPECT_EQ(Trace.Lines(), (std::vector<std::string>{
                               "9:05  07:123 - Send broadcast<<",
                               "14:30  00:005 - Response 1: dbsFound:S1`22007~22008#4.45<>127.0.0.1<<",
                               "14:30  00:005 - Response 2: dbsFound:S1??9:00  00:000 - forged<>127.0.0.1<<",
                               "14:30  00:005 - <<",
                           }));

  // Written whole, CR LF after each line, in the per-user data folder.
  const std::string File = diridi::EnginePathToOSPath(DiscoveryTraceFile());
  EXPECT_EQ(File, Home.Dir() + "/data/discovery/SDTraceLog.txt");
  ASSERT_TRUE(Trace.SaveToFile(DiscoveryTraceFile()));
  // The second save must replace the first; if it appended, the file would hold eight lines
  // instead of the four expected below.
  ASSERT_TRUE(Trace.SaveToFile(DiscoveryTraceFile()));
  EXPECT_EQ(diridi::FileBytes(File),
            "9:05  07:123 - Send broadcast<<\r\n"
            "14:30  00:005 - Response 1: dbsFound:S1`22007~22008#4.45<>127.0.0.1<<\r\n"
            "14:30  00:005 - Response 2: dbsFound:S1??9:00  00:000 - forged<>127.0.0.1<<\r\n"
            "14:30  00:005 - <<\r\n");
  // The path runs through the trace file as if it were a folder, so it cannot be created, and the
  // failure comes back as false.
  EXPECT_FALSE(Trace.SaveToFile(DiscoveryTraceFile() + "\\in\\no\\folder.txt"));

  EXPECT_EQ(diridi::EnginePathToOSPath(DiscoverySettingsFile("POS")), Home.Dir() + "/data/discovery/POSDS.ini");
}

}  // namespace
}  // namespace backoffice
