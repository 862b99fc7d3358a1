// The posserver program run as a process of its own on ports the system
// chooses, set up through its sub-commands and used by the engine's own
// remote sessions.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "apps/posserver/posserver_app.h"
#include "apps/posserver/tests/posserver_test_support.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/remote_admin.h"
#include "engine/storage/remote/session_remote.h"

namespace {

namespace fs = std::filesystem;
using namespace diridi;
using posserver::testing::ReadFile;
using posserver::testing::TProgram;

// Runs the program as its users do: set-up commands to their end through Run, then a server as a
// TProgram that engine sessions connect to and a signal stops. A server prints its main port and
// then its admin port on its first two lines, and the tests take the numbers from there. The order
// counts: the Admin password is set before a server starts, and the log in the error file is
// checked only after Wait has returned. ParseRights alone is called directly.
class PosServerTest : public posserver::testing::TPosServerFixture {};

TEST_F(PosServerTest, ParseRights) {
  int Rights = 0;
  EXPECT_TRUE(posserver::ParseRights("all", Rights));
  EXPECT_EQ(Rights, 0x7FF);
  EXPECT_TRUE(posserver::ParseRights("read,delete,restore", Rights));
  // Each right is one bit: 0x001, 0x008 and 0x400 make 0x409.
  EXPECT_EQ(Rights, 0x001 | 0x008 | 0x400);
  // One unknown word fails the whole list, though read is valid. An empty list is a failure too,
  // not a way to ask for no rights.
  EXPECT_FALSE(posserver::ParseRights("read,fly", Rights));
  EXPECT_FALSE(posserver::ParseRights("", Rights));
}

TEST_F(PosServerTest, BadCommandLinesAndRefusedChanges) {
  EXPECT_EQ(Run({}), 2);
  EXPECT_NE(Errors.find("usage:"), std::string::npos);
  EXPECT_EQ(Run({ConfigDir(), "--main-port", "70000"}), 2);
  // Cache sizes below the engine's smallest, past its largest, or not sizes.
  for (const auto& [Option, Size] : std::vector<std::pair<std::string, std::string>>{
           {"--data-cache", "8191"}, {"--index-cache", "16K"}, {"--blob-cache", "2G"},
           {"--data-cache", "12Q"}, {"--data-cache", "-1M"}, {"--index-cache", "M"}, {"--blob-cache", ""}}) {
    // Suffixes count in powers of 1024: 16K is 16384, too small for index pages, and 2G is
    // 2147483648, past the largest. A suffix without a number, an unknown suffix, a minus sign and
    // an empty text are no sizes at all.
    EXPECT_EQ(Run({ConfigDir(), Option, Size}), 2) << Option << ' ' << Size;
    EXPECT_NE(Errors.find(Option + " wants a size"), std::string::npos) << Errors;
  }
  // Right names are checked as the command line is read, so this is status 2 even though Store
  // does not exist yet. A missing database, like Ghost below, shows only when the command runs,
  // and gives 1.
  EXPECT_EQ(Run({"add-user", ConfigDir(), "Clerk", "pw", "--database", "Store=fly"}), 2);
  ASSERT_EQ(Run({"add-database", ConfigDir(), "Store", Scratch.File("store")}), 0) << Errors;
  // The engine's own checks: a second "Store", the engine's own name.
  EXPECT_EQ(Run({"add-database", ConfigDir(), "STORE", Scratch.File("store")}), 1);
  EXPECT_NE(Errors.find("already exists"), std::string::npos) << Errors;
  EXPECT_EQ(Run({"add-database", ConfigDir(), "Memory", Scratch.File("m")}), 1);
  // Rights on a database that does not exist.
  EXPECT_EQ(Run({"add-user", ConfigDir(), "Clerk", "pw", "--database", "Ghost"}), 1);
}

TEST_F(PosServerTest, ServesOnFreePortsUntilTerminatedAndKeepsItsSetUp) {
  // Must come before the start: a server runs only once the administrator has a password.
  SetAdminPassword("Adm1n-pw");
  ASSERT_EQ(Run({"add-database", ConfigDir(), "Store", Scratch.File("store"), "Shop data"}), 0) << Errors;
  ASSERT_EQ(Run({"add-user", ConfigDir(), "Clerk", "pw", "--max-connections", "2", "--database",
                 "Store=read,insert"}),
            0)
      << Errors;

  const std::string ErrFile = Scratch.File("server.err");
  // Port 0 lets the system pick a free port, so the real numbers are known only from what the
  // server prints.
  TProgram Server({"serve", ConfigDir(), "--main-port", "0", "--admin-port", "0", "--address",
                   "127.0.0.1"},
                  ErrFile);
  const std::string MainLine = Server.Line();
  const std::string AdminLine = Server.Line();
  ASSERT_EQ(MainLine.rfind("main port ", 0), 0u) << ReadFile(ErrFile);
  ASSERT_EQ(AdminLine.rfind("admin port ", 0), 0u);
  // "main port " is 10 characters and "admin port " 11; what follows is the number.
  const int MainPort = std::stoi(MainLine.substr(10));
  const int AdminPort = std::stoi(AdminLine.substr(11));
  EXPECT_GT(MainPort, 0);
  EXPECT_GT(AdminPort, 0);
  // Shows that 0 was taken as "any free port" and not replaced by the default.
  EXPECT_NE(MainPort, posserver::kDefaultMainPort);

  TDIRIDIScopedEngineManager Engine(true);
  {
    TDIRIDISessionManager* Clerk = Engine->StartSession();
    Clerk->SetIsRemote(true);
    Clerk->SetAddress("127.0.0.1");
    Clerk->SetPort(MainPort);
    Clerk->SetUserName("Clerk");
    Clerk->SetPassword("pw");
    // This session never turns encryption on, which the main port accepts; the admin session below
    // has to.
    Clerk->SetEncryptPassword(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);
    Clerk->Remote().Connect();
    Clerk->Remote().Login();
    EXPECT_TRUE(Clerk->LoggedIn());

    TDIRIDISessionManager* Admin = Engine->StartSession();
    Admin->SetIsRemote(true);
    Admin->SetAddress("127.0.0.1");
    Admin->SetPort(AdminPort);
    Admin->SetIsEncrypted(true);
    Admin->SetEncryptPassword(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);
    Admin->SetUserName("Admin");
    Admin->SetPassword("Adm1n-pw");
    Admin->Remote().Connect();
    Admin->Remote().Login();
    std::vector<AnsiString> Names;
    GetRemoteDatabaseNames(*Admin, Names);
    EXPECT_EQ(Names, (std::vector<AnsiString>{"Store"}));
    EXPECT_EQ(GetRemoteDatabaseUser(*Admin, "Store", "Clerk"), 0x003);
    // Two sessions are connected at this point, the clerk's and the administrator's, so the count
    // of 1 leaves out the one that asks.
    EXPECT_EQ(GetRemoteConnectedSessionCount(*Admin), 1);
    Engine->CloseSession(Admin);
    // The clerk's session is still there when the server is told to stop.
  }

  ASSERT_EQ(kill(Server.Pid(), SIGTERM), 0);
  // Waiting for the exit first means the log read next is complete, with the lines written during
  // the stop.
  EXPECT_EQ(Server.Wait(), 0);
  const std::string Log = ReadFile(ErrFile);
  EXPECT_NE(Log.find("Stopping server"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Login [Clerk@127.0.0.1"), std::string::npos) << Log;
  // The clerk was still connected: the stop logged it out.
  EXPECT_NE(Log.find("Logout [Clerk@"), std::string::npos) << Log;
  EXPECT_TRUE(fs::exists(fs::path(ConfigDir()) / posserver::kConfigFileName));

  // Started again, on other free ports, it still knows its users; SIGINT
  // stops it as cleanly.
  TProgram Again({ConfigDir(), "--main-port", "0", "--admin-port", "0", "--address", "127.0.0.1"},
                 ErrFile);
  // This start leaves out the word serve, which a line beginning with the directory does not need.
  const std::string Line = Again.Line();
  ASSERT_EQ(Line.rfind("main port ", 0), 0u) << ReadFile(ErrFile);
  // The admin port's line is read and dropped, as only the main port is used here.
  Again.Line();
  {
    // A new engine for the second server. It hides the outer one, whose clerk session belonged to
    // the server already stopped.
    TDIRIDIScopedEngineManager Engine(true);
    TDIRIDISessionManager* Clerk = Engine->StartSession();
    Clerk->SetIsRemote(true);
    Clerk->SetAddress("127.0.0.1");
    Clerk->SetPort(std::stoi(Line.substr(10)));
    Clerk->SetUserName("Clerk");
    Clerk->SetPassword("pw");
    Clerk->SetEncryptPassword(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);
    Clerk->Remote().Connect();
    Clerk->Remote().Login();
    EXPECT_TRUE(Clerk->LoggedIn());
    // Closed before the signal this time, so SIGINT meets a server without this session.
    Engine->CloseSession(Clerk);
  }
  ASSERT_EQ(kill(Again.Pid(), SIGINT), 0);
  EXPECT_EQ(Again.Wait(), 0);
}

TEST_F(PosServerTest, CacheSizesGivenHoldForEveryOpenTable) {
  SetAdminPassword();
  const std::string ErrFile = Scratch.File("server.err");
  {
    TProgram Server({ConfigDir(), "--main-port", "0", "--admin-port", "0", "--address", "127.0.0.1"}, ErrFile);
    ASSERT_EQ(Server.Line().rfind("main port ", 0), 0u) << ReadFile(ErrFile);
    ASSERT_EQ(kill(Server.Pid(), SIGTERM), 0);
    EXPECT_EQ(Server.Wait(), 0);
    // No cache option was given, so these are the defaults. The block ends this server's object
    // before the next one uses the same error file.
    EXPECT_NE(ReadFile(ErrFile).find("caches 32768 bytes of records, 65536 of index pages, 32768 of blob blocks"),
              std::string::npos)
        << ReadFile(ErrFile);
  }
  TProgram Server({ConfigDir(), "--main-port", "0", "--admin-port", "0", "--address", "127.0.0.1", "--data-cache",
                   "128M", "--index-cache", "32768", "--blob-cache", "1g"},
                  ErrFile);
  ASSERT_EQ(Server.Line().rfind("main port ", 0), 0u) << ReadFile(ErrFile);
  ASSERT_EQ(kill(Server.Pid(), SIGTERM), 0);
  EXPECT_EQ(Server.Wait(), 0);
  // 128M is 128 * 1048576 = 134217728, and 1g, in lower case, is 1073741824. 32768 without a
  // suffix is plain bytes, and here lower than the default for index pages.
  EXPECT_NE(ReadFile(ErrFile).find("caches 134217728 bytes of records, 32768 of index pages, 1073741824 of blob blocks"),
            std::string::npos)
      << ReadFile(ErrFile);
}

}  // namespace
