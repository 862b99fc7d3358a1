// posserver on a fresh install: refused until the administrator's password
// is set, on loopback unless told otherwise, its configuration private,
// held by one server at a time and enciphered under the password given.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/posserver/tests/posserver_test_support.h"
#include "engine/storage/engine/engine_error.h"

namespace posserver_safety_test {

using namespace posserver::testing;

class PosServerSafetyTest : public TPosServerFixture {};

// The local addresses (as /proc/net/tcp writes them, hex) on which Port
// listens.
std::vector<std::string> ListeningAddresses(int Port) {
  std::ifstream In("/proc/net/tcp");
  std::string Line;
  std::getline(In, Line);
  std::vector<std::string> Found;
  while (std::getline(In, Line)) {
    std::istringstream Fields(Line);
    std::string Slot, Local, Remote, State;
    Fields >> Slot >> Local >> Remote >> State;
    const std::size_t Colon = Local.find(':');
    if (State == "0A" && Colon != std::string::npos && std::stoi(Local.substr(Colon + 1), nullptr, 16) == Port) {
      Found.push_back(Local.substr(0, Colon));
    }
  }
  return Found;
}

TEST_F(PosServerSafetyTest, AFreshConfigurationIsRefusedUntilTheAdministratorsPasswordIsSet) {
  TProgram Fresh({ConfigDir(), "--main-port", "0", "--admin-port", "0"}, ServerErrFile());
  EXPECT_EQ(Fresh.Rest(), "") << "no port opened";
  EXPECT_EQ(Fresh.Wait(), 1);
  const std::string Refusal = ReadFile(ServerErrFile());
  EXPECT_NE(Refusal.find("Admin still has the default password"), std::string::npos) << Refusal;
  EXPECT_NE(Refusal.find("posserver set-password " + ConfigDir() + " Admin"), std::string::npos) << Refusal;
  // The fresh configuration is there to be set, readable by its owner alone.
  EXPECT_EQ(ModeOf(ConfigFile()), 0600u);
  EXPECT_EQ(ModeOf(ConfigDir()), 0700u);

  // The default password is no password to set again.
  EXPECT_EQ(Run({"set-password", ConfigDir(), "Admin", diridi::DIRIDI_DEFAULT_ADMIN_PASSWORD}), 1);
  EXPECT_NE(Errors.find("default password"), std::string::npos) << Errors;
  ASSERT_EQ(Run({"set-password", ConfigDir(), "Admin", "Adm1n-pw"}), 0) << Errors;
  EXPECT_EQ(Output, "password of Admin set\n");
  EXPECT_EQ(ModeOf(ConfigFile()), 0600u);

  // Now it serves, on loopback only.
  auto Server = StartServer();
  ASSERT_NE(Server, nullptr);
  EXPECT_EQ(ListeningAddresses(MainPort), std::vector<std::string>{"0100007F"});
  EXPECT_EQ(ListeningAddresses(AdminPort), std::vector<std::string>{"0100007F"});
  {
    diridi::TDIRIDIScopedEngineManager Engine(true);
    EXPECT_ANY_THROW(LogIn(Engine.Manager(), AdminPort, "Admin", diridi::DIRIDI_DEFAULT_ADMIN_PASSWORD, true));
    Engine->CloseSession(LogIn(Engine.Manager(), AdminPort, "Admin", "Adm1n-pw", true));
  }
  EXPECT_EQ(Server->Stop(), 0);
  const std::string Log = ReadFile(ServerErrFile());
  EXPECT_NE(Log.find("Starting server on address 127.0.0.1 and port"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Starting admin server on address 127.0.0.1 and port"), std::string::npos) << Log;

  // Another address only when asked for.
  Server = StartServer({"--address", "127.0.0.2"});
  ASSERT_NE(Server, nullptr);
  EXPECT_EQ(ListeningAddresses(MainPort), std::vector<std::string>{"0200007F"});
  EXPECT_EQ(Server->Stop(), 0);
}

TEST_F(PosServerSafetyTest, AnAdministratorOfOneselfAndNoDefaultOneOpensTheServerToo) {
  ASSERT_EQ(Run({"add-user", ConfigDir(), "Boss", "B0ss-pw", "--admin"}), 0) << Errors;
  // Admin is still there with its default password.
  EXPECT_EQ(Run({ConfigDir(), "--main-port", "0", "--admin-port", "0"}), 1);
  EXPECT_NE(Errors.find("posserver remove-user " + ConfigDir() + " Admin"), std::string::npos) << Errors;
  ASSERT_EQ(Run({"remove-user", ConfigDir(), "Admin"}), 0) << Errors;
  auto Server = StartServer();
  ASSERT_NE(Server, nullptr);
  EXPECT_EQ(Server->Stop(), 0);

  // An administrator is never given the default password, nor none.
  EXPECT_EQ(Run({"add-user", ConfigDir(), "Chief", diridi::DIRIDI_DEFAULT_ADMIN_PASSWORD, "--admin"}), 1);
  EXPECT_EQ(Run({"add-user", ConfigDir(), "Chief", "", "--admin"}), 1);
  diridi::TDIRIDIScopedEngineManager Engine(true);
  std::vector<diridi::AnsiString> Users;
  LoadConfiguration(ConfigFile())->GetUserList(Users);
  EXPECT_EQ(Users, std::vector<diridi::AnsiString>{"Boss"});
}

TEST_F(PosServerSafetyTest, ASecondServerOnOneConfigurationFailsAndTheFirstGoesOn) {
  SetAdminPassword();
  ASSERT_EQ(Run({"add-user", ConfigDir(), "Clerk", "pw"}), 0) << Errors;
  auto First = StartServer();
  ASSERT_NE(First, nullptr);

  // A second server, and any setup meanwhile, are refused at once.
  EXPECT_EQ(Run({"serve", ConfigDir(), "--main-port", "0", "--admin-port", "0"}), 1);
  EXPECT_EQ(Output, "");
  EXPECT_NE(Errors.find("in use by another server"), std::string::npos) << Errors;
  EXPECT_EQ(Run({"set-password", ConfigDir(), "Clerk", "new"}), 1);
  EXPECT_NE(Errors.find("in use by another server"), std::string::npos) << Errors;

  {
    diridi::TDIRIDIScopedEngineManager Engine(true);
    diridi::TDIRIDISessionManager* Clerk = LogIn(Engine.Manager(), MainPort, "Clerk", "pw");
    EXPECT_TRUE(Clerk->LoggedIn());
    Engine->CloseSession(Clerk);
  }
  EXPECT_EQ(First->Stop(), 0);
  EXPECT_EQ(Run({"set-password", ConfigDir(), "Clerk", "new"}), 0) << Errors;
}

TEST_F(PosServerSafetyTest, TheConfigurationPasswordEnciphersTheFileAndAWrongOneChangesNothing) {
  ASSERT_EQ(Run({"set-password", ConfigDir(), "Admin", "Adm1n-pw", "--config-password", "S3cret"}), 0) << Errors;
  const std::string Written = ReadFile(ConfigFile());
  {
    diridi::TDIRIDIScopedEngineManager Engine(true);
    EXPECT_ANY_THROW(LoadConfiguration(ConfigFile()));
    EXPECT_TRUE(LoadConfiguration(ConfigFile(), "S3cret")->LoginUser("Admin", "Adm1n-pw"));
  }

  // Without the password, or with another, neither a server nor a setup
  // touches the file: no defaults in its place.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"serve", ConfigDir(), "--main-port", "0", "--admin-port", "0"},
        std::vector<std::string>{"add-user", ConfigDir(), "Clerk", "pw", "--config-password", "other"}}) {
    EXPECT_EQ(Run(Args), 1) << Args[0];
    EXPECT_NE(Errors.find("cannot be read"), std::string::npos) << Errors;
    EXPECT_NE(Errors.find("--config-password"), std::string::npos) << Errors;
  }
  EXPECT_EQ(ReadFile(ConfigFile()), Written);
  EXPECT_FALSE(std::filesystem::exists(ConfigFile() + ".bad"));

  auto Server = StartServer({"--config-password", "S3cret"});
  ASSERT_NE(Server, nullptr);
  EXPECT_EQ(Server->Stop(), 0);
}

TEST_F(PosServerSafetyTest, AConfigurationDirectoryIsKeptPrivate) {
  std::filesystem::create_directory(ConfigDir());
  ASSERT_EQ(::chmod(ConfigDir().c_str(), 0755), 0);
  ASSERT_EQ(Run({"set-password", ConfigDir(), "Admin", "Adm1n-pw"}), 0) << Errors;
  EXPECT_EQ(ModeOf(ConfigDir()), 0700u);
  EXPECT_EQ(ModeOf(ConfigFile()), 0600u);
  // A path that is not a directory is refused.
  std::ofstream(Scratch.File("plain")) << "x";
  EXPECT_EQ(Run({"set-password", Scratch.File("plain"), "Admin", "Adm1n-pw"}), 1);
  EXPECT_NE(Errors.find("not a directory"), std::string::npos) << Errors;
}

}  // namespace posserver_safety_test
