// The program's clock with the server-time offset, the workstation name, the
// per-user data folder, starting programs, and the build's version.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/foundation/values/date_time.h"
#include "platform/os/clock.h"
#include "platform/os/program_info.h"
#include "platform/os/program_start.h"
#include "platform/testing/scratch.h"

namespace diridi {
namespace {

// The machine's clock as these tests see it: a fixed time, and a record of
// what the program asked the clock to be set to.
TDateTime gFakeMachineTime = 45000.25;
// Tests compare this with 0 to see that the machine's clock was left alone.
TDateTime gSetTo = 0;
TDateTime FakeMachineTime() { return gFakeMachineTime; }
bool RecordSet(TDateTime Value) {
  gSetTo = Value;
  return true;
}
// Fails with an errno value, from which the caller's error text is expected to be made.
bool RefuseSet(TDateTime) {
  errno = EPERM;
  return false;
}

// The clock functions and the offset outlive a test object, so the destructor puts them back;
// otherwise the next test would start with this one's time. Scratch is a member, so it is ready
// before the constructor body and goes after the destructor body.
class ClockTest : public ::testing::Test {
 protected:
  ClockTest() { SetMachineClockForTests(&FakeMachineTime, &RecordSet); }
  ~ClockTest() override {
    SetMachineClockForTests(nullptr, nullptr);
    ResetClockOffset();
    SetClockFunction(nullptr);
  }
  TScratchHome Scratch;
};

// Times count in days: 45001.5 - 45000.25 gives the offset 1.25. Half a day later the machine
// reads 45000.75 and the program 45002.0, which is exactly midnight, so Now and Today agree.
TEST_F(ClockTest, ServerTimeBecomesAnOffsetAndTheMachineClockStaysAlone) {
  EXPECT_EQ(Now(), 45000.25);
  ASSERT_TRUE(SetLocalTime(45001.5));
  EXPECT_EQ(gSetTo, 0);
  EXPECT_DOUBLE_EQ(ClockOffset(), 1.25);
  EXPECT_DOUBLE_EQ(Now(), 45001.5);
  gFakeMachineTime += 0.5;  // the machine's clock runs on; so does the program's
  EXPECT_DOUBLE_EQ(Now(), 45002.0);
  EXPECT_EQ(Today(), 45002.0);
  InstallEngineClock();
  EXPECT_DOUBLE_EQ(CurrentDateTime(), 45002.0);
}

// With the switch on, the time goes to the setter and the offset stays 0. A refusal by the setter
// comes back as false with the system's text.
TEST_F(ClockTest, MachineClockIsSetOnlyOnTheExplicitSwitch) {
  setenv("PELLMORE_SET_SYSTEM_CLOCK", "1", 1);
  ASSERT_TRUE(SetLocalTime(45010.0));
  EXPECT_EQ(gSetTo, 45010.0);
  EXPECT_EQ(ClockOffset(), 0);
  SetMachineClockForTests(&FakeMachineTime, &RefuseSet);
  std::string Error;
  EXPECT_FALSE(SetLocalTime(45011.0, &Error));
  EXPECT_EQ(Error, std::strerror(EPERM));
  setenv("PELLMORE_SET_SYSTEM_CLOCK", "yes", 1);  // only "1" switches
  gSetTo = 0;
  EXPECT_TRUE(SetLocalTime(45020.0));
  EXPECT_EQ(gSetTo, 0);
}

TEST(ProgramInfoTest, WorkstationNameIsTheHostNameCutTo15) {
  char Host[256] = {};
  // Leaves the last byte zero, so the name is terminated even when it is cut.
  gethostname(Host, sizeof Host - 1);
  EXPECT_EQ(GetWorkstationName(), std::string(Host).substr(0, 15));
}

TEST(ProgramInfoTest, VersionTextFollowsTheNumbers) {
  const TProgramVersion V = ProgramVersion();
  EXPECT_EQ(ProgramVersionText(), std::to_string(V.Major) + "." + std::to_string(V.Minor) + "." +
                                      std::to_string(V.Release) + "." + std::to_string(V.Build));
  EXPECT_GT(V.Build, 0);
}

TEST(ProgramInfoTest, UserDataFolderIsNamedAfterTheProgramFolder) {
  TScratchHome Scratch;
  // The trailing slash must not hide the name: the last folder, "Norvale", is what counts, and
  // asking for the path also makes the folder.
  EXPECT_EQ(UserDataFolderOSPath("/opt/pellmore/Norvale/"), Scratch.Dir() + "/data/Norvale");
  EXPECT_TRUE(std::filesystem::is_directory(Scratch.Dir() + "/data/Norvale"));
  const std::string Own = Scratch.Dir() + "/data/" + std::filesystem::path(ProgramFolder()).filename().string();
  // Without an argument the program's own folder gives the name.
  EXPECT_EQ(UserDataFolderOSPath(), Own);
  // The engine form goes back to the same folder through the path mapping.
  EXPECT_EQ(GetUserDataFolder().find('/'), std::string::npos);
  EXPECT_EQ(ProgramFolder(), std::filesystem::path(ProgramFilePath()).parent_path().string());
}

// The script writes each argument in angle brackets to a file beside itself and exits with 3. The
// brackets show where one argument ends, so split or joined arguments would be noticed.
TEST(ProgramStartTest, WaitsForTheExitCodeAndPassesArgumentsAsGiven) {
  TScratchHome Scratch;
  std::filesystem::create_directories(Scratch.Dir() + "/root/c/Pellmore");
  const std::string Script = Scratch.Dir() + "/root/c/Pellmore/Setuply.sh";
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is started.
  std::ofstream(Script) << "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done > \"$(dirname \"$0\")/args\"\nexit 3\n";
  std::filesystem::permissions(Script, std::filesystem::perms::owner_all);

  // The arguments cover quotes with a space inside, a Windows-1252 byte (E9, which arrives as C3
  // A9) and a variable name that a shell would have replaced.
  const TProgramStart R = StartProgram("C:\\Pellmore\\Setuply.sh", {"u", "\"c:\\My Programs\\x.exe\"", "caf\xe9", "$HOME"}, true);
  ASSERT_TRUE(R.Started) << R.Error;
  EXPECT_EQ(R.ExitCode, 3);
  std::ifstream In(Scratch.Dir() + "/root/c/Pellmore/args");
  std::stringstream S;
  S << In.rdbuf();
  EXPECT_EQ(S.str(), "<u><\"c:\\My Programs\\x.exe\"><caf\xc3\xa9><$HOME>");
}

// The program sleeps for 2 seconds, so returning in under 1 shows that nobody waited for it. The
// kill succeeds only while the pid exists, and it ends the sleep early.
TEST(ProgramStartTest, NotWaitingReturnsWhileTheProgramRuns) {
  TScratchHome Scratch;
  const auto Start = std::chrono::steady_clock::now();
  const TProgramStart R = StartProgram("/bin/sleep", {"2"}, false);
  ASSERT_TRUE(R.Started) << R.Error;
  EXPECT_GT(R.Pid, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(1));
  EXPECT_EQ(kill(R.Pid, SIGTERM), 0);
}

TEST(ProgramStartTest, MissingProgramIsAFailureWithTheSystemsText) {
  TScratchHome Scratch;
  const TProgramStart R = StartProgram("C:\\Pellmore\\Norvale\\Setuply.exe", {"u"}, true);
  EXPECT_FALSE(R.Started);
  // The message names the mapped path, with the drive as the folder "c", not the engine path that
  // was passed.
  EXPECT_EQ(R.Error, std::string(std::strerror(ENOENT)) + ": " + Scratch.Dir() + "/root/c/Pellmore/Norvale/Setuply.exe");
}

}  // namespace
}  // namespace diridi
