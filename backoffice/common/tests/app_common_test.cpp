// The text helpers, the report import's messages and running a program to
// its end.
#include "backoffice/common/app_common.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backoffice/common/execute_and_wait.h"
#include "backoffice/common/report_import.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/testing/scratch.h"

namespace backoffice {
namespace {

TEST(DigitsOnlyTest, RemovesNonDigitsFromTheExaminedStretchOnly) {
  struct TCase {
    const char* Text;
    diridi::Integer N;
    const char* Expected;
  };
  // In "12-45a7" with 5 the examined stretch is "12-45": the hyphen goes and "a7" stays as it is.
  // The 8-bit case is written as two literals because "\xe98" would be read as one longer hex
  // escape.
  const TCase Cases[] = {
      {"12-45a7", 5, "1245a7"},        // the hyphen goes; the letter lies past the stretch
      {"12-45a7", 0, "12457"},         // n <= 0: every character
      {"12-45a7", -3, "12457"},
      {"12-45a7", 7, "12457"},         // n not below the length
      {"12-45a7", 100, "12457"},
      {";1234567890?", 30, "1234567890"},
      {"ab", 1, "b"},
      {"", 5, ""},
      {"--", 1, "-"},
      {"9\xe9" "8", 0, "98"},          // an 8-bit letter is no digit
  };
  for (const TCase& C : Cases) EXPECT_EQ(DigitsOnly(C.Text, C.N), C.Expected) << C.Text << " " << C.N;
}

// Text that is already doubled is doubled again, two apostrophes becoming four: the helper does
// not try to recognise earlier doubling.
TEST(DigitsOnlyTest, DoubleApostrophes) {
  const std::pair<const char*, const char*> Cases[] = {
      {"", ""}, {"O'Brien", "O''Brien"}, {"''", "''''"}, {"none", "none"}, {"'a'", "''a''"}};
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(DoubleApostrophes(Text), Expected) << Text;
}

TEST(DigitsOnlyTest, ImportedReportsMessages) {
  EXPECT_EQ(ImportedReportsMessage(4, 4), "No reports were imported from the Auto Import folder.");
  EXPECT_EQ(ImportedReportsMessage(4, 7), "3 report(s) were successfully imported");
  EXPECT_EQ(ImportedReportsMessage(0, 1), "1 report(s) were successfully imported");
}

class ExecuteAndWaitTest : public ::testing::Test {
 protected:
  diridi::TScratchDirectory Scratch{"execute-wait"};
  // The file name is fixed, so a second call within one test replaces the first script.
  std::string Script(const std::string& Body) {
    const std::string Path = Scratch.Dir() + "/program.sh";
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before it is started.
    std::ofstream(Path) << "#!/bin/sh\n" << Body << "\n";
    std::filesystem::permissions(Path, std::filesystem::perms::owner_all);
    return Path;
  }
};

// The script prints each argument on a line of its own, so the file shows whether a blank, quotes
// or 1000 characters split or cut one. Exit code 7 can be confused neither with success nor with
// the -1 of a failed start.
TEST_F(ExecuteAndWaitTest, AnswersTheExitCodeAndPassesLongArgumentsWhole) {
  const std::string Out = Scratch.Dir() + "/args.txt";
  const std::string Program = Script("printf '%s\\n' \"$@\" > '" + Out + "'\nexit 7");
  const std::string Long(1000, 'x');
  EXPECT_EQ(ExecuteAndWait(diridi::OSPathToEnginePath(Program), {"u", Long, "with blank \"quoted\""}), 7);
  EXPECT_EQ(diridi::FileBytes(Out), "u\n" + Long + "\nwith blank \"quoted\"\n");
}

// Nothing is written at this path, so the start itself fails.
TEST_F(ExecuteAndWaitTest, MissingProgramGivesMinusOne) {
  EXPECT_EQ(ExecuteAndWait(diridi::OSPathToEnginePath(Scratch.Dir() + "/Tessaport.exe"), {}), -1);
}

}  // namespace
}  // namespace backoffice
