// posserver's log (to standard error and a file, with date and time zone)
// and the dead-session settings it is started with.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "apps/posserver/tests/posserver_test_support.h"
#include "engine/storage/remote/remote_admin.h"

namespace posserver_log_test {

using namespace posserver::testing;

class PosServerLogTest : public TPosServerFixture {};

// The lines of Text that contain Part.
std::vector<std::string> LinesWith(const std::string& Text, const std::string& Part) {
  std::istringstream In(Text);
  std::vector<std::string> Found;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.find(Part) != std::string::npos) Found.push_back(Line);
  }
  return Found;
}

TEST_F(PosServerLogTest, TheLogGoesToAFileAsWellWithDateAndTimeZone) {
  SetAdminPassword();
  const std::string LogFile = Scratch.File("logs/server.log");
  std::filesystem::create_directory(Scratch.File("logs"));
  // A zone three hours east of UTC, named by the rule itself (no zone
  // database needed); an earlier run's lines stay.
  std::ofstream(LogFile) << "earlier\n";
  auto Server = StartServer({"--log", LogFile}, {"TZ=XYZ-3"});
  ASSERT_NE(Server, nullptr);
  EXPECT_EQ(Server->Stop(), 0);

  const std::string Logged = ReadFile(LogFile);
  EXPECT_EQ(Logged.rfind("earlier\n", 0), 0u);
  const std::vector<std::string> Starts = LinesWith(Logged, "Starting server on address 127.0.0.1");
  ASSERT_EQ(Starts.size(), 1u) << Logged;
  EXPECT_TRUE(std::regex_search(
      Starts[0], std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0300 information: Starting server on address)")))
      << Starts[0];
  EXPECT_EQ(LinesWith(Logged, "Stopping server").size(), 1u) << Logged;
  // Standard error has the same lines.
  EXPECT_EQ(LinesWith(ReadFile(ServerErrFile()), "Starting server on address 127.0.0.1"), Starts);

  // A log file that cannot be opened stops the start.
  EXPECT_EQ(Run({ConfigDir(), "--main-port", "0", "--admin-port", "0", "--log", Scratch.File("none/x.log")}), 1);
  EXPECT_EQ(Output, "");
  EXPECT_NE(Errors.find("none/x.log"), std::string::npos) << Errors;
}

TEST_F(PosServerLogTest, TheDeadSessionSettingsGivenAreKept) {
  SetAdminPassword();
  auto Server = StartServer({"--dead-session-expires", "600", "--max-dead-sessions", "3",
                             "--dead-session-interval", "5"});
  ASSERT_NE(Server, nullptr);
  {
    diridi::TDIRIDIScopedEngineManager Engine(true);
    diridi::TDIRIDISessionManager* Admin = LogIn(Engine.Manager(), AdminPort, "Admin", "Adm1n-pw", true);
    diridi::TDIRIDIServerConfig Settings;
    diridi::GetRemoteConfig(*Admin, Settings);
    EXPECT_EQ(Settings.DeadSessionExpires, 600);
    EXPECT_EQ(Settings.MaxDeadSessions, 3);
    EXPECT_EQ(Settings.DeadSessionInterval, 5);
    Engine->CloseSession(Admin);
  }
  EXPECT_EQ(Server->Stop(), 0);

  // Without the options the settings stay as they were kept.
  Server = StartServer();
  ASSERT_NE(Server, nullptr);
  EXPECT_EQ(Server->Stop(), 0);
  diridi::TDIRIDIScopedEngineManager Engine(true);
  auto Kept = LoadConfiguration(ConfigFile());
  EXPECT_EQ(Kept->DeadSessionExpires(), 600);
  EXPECT_EQ(Kept->MaxDeadSessions(), 3);
  EXPECT_EQ(Kept->DeadSessionInterval(), 5);
}

}  // namespace posserver_log_test
