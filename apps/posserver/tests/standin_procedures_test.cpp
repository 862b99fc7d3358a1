// The stand-in's users and remote procedures through remote sessions, as
// the store's programs call them: both users log in with their rights,
// each procedure answers as its result table says and with its own result
// parameters only, and "SetupDB" refuses directories outside the
// application's root.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "apps/posserver/tests/standin_test_support.h"
#include "engine/foundation/os/path_mapping.h"

namespace {

namespace fs = std::filesystem;
using diridi::ToWide;
using posserver::testing::ErrorText;
using posserver::testing::TRemoteClient;

class StandInProceduresTest : public posserver::testing::StandInSuite {
 protected:
  static void SetUpTestSuite() { StartStandIn({.Name = "STORE1", .StartTime = posserver::testing::kStandInStart}); }

  // "RegApp" with the parameters the data creator sends; its Result.
  static int Register(TRemoteClient& Client, const std::string& Code, const std::string& Root) {
    Client.AddString("Code", Code);
    Client.AddString("Description", "Pellmore");
    Client.AddString("Root Directory", Root);
    Client.AddString("Backup Directory", "Backup");
    Client.AddString("System Data Directory", "System Data");
    Client.AddString("Sample Data Directory", "Sample Data");
    Client.Call("RegApp");
    return Client.Params().ParamByName(u"Result")->AsInteger();
  }
  // "SetupDB" after whatever the session's parameters hold; its Result.
  static bool SetUpDatabase(TRemoteClient& Client, const std::string& Code, const std::string& Name,
                            const std::string& Directory) {
    Client.AddString("Code", Code);
    Client.AddString("Description", "Pellmore Data");
    Client.AddString("DataName", Name);
    Client.AddString("Directory", Directory);
    Client.Call("SetupDB");
    EXPECT_EQ(Client.ParamNames(), std::vector<std::string>{"Result"});
    EXPECT_EQ(Client.Params().ParamByName(u"Result")->DataType(), diridi::ftBoolean);
    return Client.Params().ParamByName(u"Result")->AsBoolean();
  }
  static std::string StoreRoot() { return Home->Root() + "/c/Pellmore"; }
  // The databases the server has, and the directory of one.
  static std::vector<std::string> ServedDatabases() {
    TRemoteClient Admin = AdminClient();
    diridi::TStringList List;
    Admin.Session().GetRemoteDatabaseNames(List);
    return Names(List);
  }
  static std::string DirectoryOf(const std::string& Database) {
    TRemoteClient Admin = AdminClient();
    diridi::WideString Description, Path;
    Admin.Session().GetRemoteDatabase(ToWide(Database), Description, Path);
    return diridi::EnginePathToOSPath(diridi::ToAnsi(Path));
  }
};

TEST_F(StandInProceduresTest, BothUsersLogInWithTheirRights) {
  TRemoteClient App = AppClient();
  for (const char* Database : {"POS Data", "POS Sample", "POS System Data"}) {
    diridi::TStringList Tables;
    App.Session().GetTableNames(ToWide(Database), Tables);
    EXPECT_GT(Tables.Count(), 0) << Database;
  }
  TRemoteClient Install = InstallClient();
  diridi::TStringList Tables;
  Install.Session().GetTableNames(u"Install", Tables);
  EXPECT_EQ(Names(Tables), std::vector<std::string>{"Installables"});

  // Each has its own databases and procedures only.
  EXPECT_NE(ErrorText([&] { App.Open("Install", "AppInstall"); }), "");
  EXPECT_NE(ErrorText([&] { Install.Open("POS Data", "InstallData"); }), "");
  EXPECT_NE(ErrorText([&] { App.Call("RegApp"); }), "");
  EXPECT_NE(ErrorText([&] { Install.Call("GetDateTime"); }), "");
  EXPECT_NE(ErrorText([&] {
              TRemoteClient Wrong(Server->MainPort(), "POS User", "wrong", "Wrong");
              diridi::TStringList List;
              Wrong.Session().GetTableNames(u"POS Data", List);
            }),
            "");
  // The administrator's password is no longer the default one.
  EXPECT_NE(ErrorText([&] {
              TRemoteClient Default(Server->AdminPort(), "Admin", "DBAdmin", "Default", true);
              diridi::TStringList List;
              Default.Session().GetRemoteDatabaseNames(List);
            }),
            "");
}

// The stand-in never serves with the administrator's default password,
// not even when told to set it.
TEST(StandInAdminPasswordTest, TheDefaultPasswordIsRefusedAndNothingServes) {
  pellmore::testing::TTestHome Home("standin-default");
  const diridi::TProgramResult R =
      Home.Run(pellmore::testing::PosServerProgram(),
               {"stand-in", Home.File("posserver"), "--main-port", "0", "--admin-port", "0", "--discovery-port", "0",
                "--admin-password", "DBAdmin"},
               {}, 30);
  EXPECT_EQ(R.Status, 2) << R.Err;
  EXPECT_NE(R.Err.find("default password"), std::string::npos) << R.Err;
  EXPECT_EQ(R.Out.find("main port"), std::string::npos) << R.Out;
}

TEST_F(StandInProceduresTest, GetDateTimeRunsOnFromTheStartTimeOnOneSession) {
  TRemoteClient App = AppClient();
  diridi::TDateTime Start = 0;
  ASSERT_TRUE(diridi::TryEncodeDateTime(2024, 3, 1, 10, 0, 0, 0, Start));
  // The reply of each call stays in the parameters for the next one.
  App.Call("GetDateTime");
  ASSERT_EQ(App.ParamNames(), std::vector<std::string>{"Result"});
  const diridi::TDateTime First = App.Params().ParamByName(u"Result")->AsDateTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  App.Call("GetDateTime");
  ASSERT_EQ(App.ParamNames(), std::vector<std::string>{"Result"});
  const diridi::TDateTime Second = App.Params().ParamByName(u"Result")->AsDateTime();
  EXPECT_GE(First, Start);
  EXPECT_LT(First, Start + 1.0 / 24);  // the stand-in started less than an hour ago
  EXPECT_GT(Second, First);
}

TEST_F(StandInProceduresTest, ServerIDNamesTheServerAndDropsWhatCameWithIt) {
  TRemoteClient App = AppClient();
  App.AddString("Code", "POS");
  App.Call("ServerID");
  EXPECT_EQ(App.ParamNames(), std::vector<std::string>{"ComputerID"});
  EXPECT_EQ(App.Params().ParamByName(u"ComputerID")->AsString(), u"STORE1");
}

TEST_F(StandInProceduresTest, RegAppAnswersWithItsResultCodes) {
  TRemoteClient Install = InstallClient();
  struct TCase {
    const char* Code;
    const char* Root;
    int Result;
  };
  const TCase Cases[] = {
      {"", "c:\\Pellmore", 0},             // no code
      {"TST", "Pellmore", 0},              // no drive
      {"TST", "\\Pellmore", 0},            // no drive either
      {"TST", "c:\\Pellmore\\..\\x", 0},   // a root that goes up
      {"T[1]", "c:\\Pellmore", 0},         // a code the file cannot hold
      {"TST", "c:\\Pellmore", 1},          // registered
      {"TST", "d:\\Elsewhere", 3},         // already registered: kept as it was
      {"tst", "c:\\Pellmore", 3},          // codes in any case
  };
  for (const TCase& C : Cases) {
    Install.Params().Clear();
    EXPECT_EQ(Register(Install, C.Code, C.Root), C.Result) << C.Code << " " << C.Root;
    EXPECT_EQ(Install.ParamNames(), std::vector<std::string>{"Result"});
    EXPECT_EQ(Install.Params().ParamByName(u"Result")->DataType(), diridi::ftInteger);
  }
  // The registrations file cannot be written: 2.
  const std::string File = Server->ConfigDir() + "/registrations.ini";
  const std::string Aside = File + ".aside";
  fs::rename(File, Aside);
  fs::create_directory(File);
  Install.Params().Clear();
  EXPECT_EQ(Register(Install, "TS2", "c:\\Pellmore"), 2);
  fs::remove(File);
  fs::rename(Aside, File);
  Install.Params().Clear();
  EXPECT_EQ(Register(Install, "TS2", "c:\\Pellmore"), 1);
}

TEST_F(StandInProceduresTest, SetupDBAfterRegAppOnOneSessionServesTheDirectoryOrReadsFalse) {
  // As the data creator calls them: the four parameters of "SetupDB" go
  // after the integer "Result" of "RegApp".
  TRemoteClient Install = InstallClient();
  ASSERT_EQ(Register(Install, "POS", "c:\\Pellmore"), 1);
  ASSERT_EQ(Install.ParamNames(), std::vector<std::string>{"Result"});
  EXPECT_TRUE(SetUpDatabase(Install, "POS", "POS Extra", "Extra Data"));
  EXPECT_TRUE(fs::is_directory(StoreRoot() + "/Extra Data"));
  EXPECT_EQ(DirectoryOf("POS Extra"), StoreRoot() + "/Extra Data");

  // Served, to the application's user, who may make tables there.
  {
    TRemoteClient App = AppClient();
    diridi::TDIRIDIDatabase& Extra = App.Open("POS Extra", "Extra");
    Extra.Execute(u"CREATE TABLE Note (Line VARCHAR(20))");
    Extra.Execute(u"INSERT INTO Note VALUES ('kept')");
  }
  EXPECT_TRUE(fs::exists(StoreRoot() + "/Extra Data/Note.dat"));

  // Installs are re-run: registered again (3), the same database again.
  ASSERT_EQ(Register(Install, "POS", "c:\\Pellmore"), 3);
  EXPECT_TRUE(SetUpDatabase(Install, "POS", "POS Extra", "Extra Data"));
  // A failing "SetupDB" after "RegApp" (3, which reads as true) reads false.
  ASSERT_EQ(Register(Install, "POS", "c:\\Pellmore"), 3);
  EXPECT_FALSE(SetUpDatabase(Install, "POS", "POS Outside", "..\\Outside"));
  EXPECT_FALSE(fs::exists(Home->Root() + "/c/Outside"));

  // "UnRegApp" answers nothing, is recorded, and takes the databases its
  // application set up away from the server (their files stay).
  Install.Params().Clear();
  Install.AddString("Code", "POS");
  Install.Call("UnRegApp");
  EXPECT_TRUE(Install.ParamNames().empty());
  EXPECT_EQ(Server->UnRegAppCalls(), std::vector<std::string>{"POS"});
  const std::vector<std::string> Served = ServedDatabases();
  EXPECT_EQ(std::count(Served.begin(), Served.end(), "POS Extra"), 0);
  EXPECT_EQ(std::count(Served.begin(), Served.end(), "POS Data"), 1);
  EXPECT_TRUE(fs::exists(StoreRoot() + "/Extra Data/Note.dat"));
  Install.Params().Clear();
  EXPECT_EQ(Register(Install, "POS", "c:\\Pellmore"), 1);  // gone, so new again
  // An application that was never registered: nothing, but recorded.
  Install.Params().Clear();
  Install.AddString("Code", "NONE");
  Install.Call("UnRegApp");
  EXPECT_EQ(Server->UnRegAppCalls(), (std::vector<std::string>{"POS", "NONE"}));
}

TEST_F(StandInProceduresTest, SetupDBRefusesDirectoriesOutsideTheRootAndNamesServedElsewhere) {
  TRemoteClient Install = InstallClient();
  ASSERT_EQ(Register(Install, "REF", "c:\\Pellmore"), 1);
  struct TCase {
    const char* Code;
    const char* Name;
    const char* Directory;
    bool Result;
    const char* Made;  // the directory it serves, under the root's drive; "" for none
  };
  const TCase Cases[] = {
      {"REF", "Ref 1", "\\Absolute", false, ""},
      {"REF", "Ref 2", "/absolute", false, ""},
      {"REF", "Ref 3", "c:Drive", false, ""},
      {"REF", "Ref 4", "D:\\Drive", false, ""},
      {"REF", "Ref 5", "..\\Up", false, ""},
      {"REF", "Ref 6", "In\\..\\..\\Up", false, ""},
      {"REF", "Ref 7", "", false, ""},
      {"REF", "Ref 8", ".", false, ""},
      {"REF", "Ref 9", "In\\..", false, ""},
      {"REF", "", "Nameless", false, ""},
      {"NOPE", "Ref 10", "Unregistered", false, ""},
      {"REF", "POS Sample", "Other Place", false, ""},            // served from another directory
      {"REF", "POS Sample", "Sample Data", true, "Pellmore/Sample Data"},  // the same one
      {"REF", "Ref 11", "Fresh\\.\\Sub\\", true, "Pellmore/Fresh/Sub"},
      {"REF", "Ref 11", "Fresh/Sub", true, "Pellmore/Fresh/Sub"},  // again, the same
      {"REF", "ref 11", "Fresh\\Other", false, ""},                // a name served elsewhere
      {"REF", "Ref 12", "In\\..\\Inside", true, "Pellmore/Inside"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + " in \"" + C.Directory + "\"");
    Install.Params().Clear();
    EXPECT_EQ(SetUpDatabase(Install, C.Code, C.Name, C.Directory), C.Result);
    if (*C.Made != '\0') EXPECT_EQ(DirectoryOf(C.Name), Home->Root() + "/c/" + C.Made);
  }
  // Nothing was made for a refusal: no database, no directory.
  const std::vector<std::string> Served = ServedDatabases();
  for (const char* Name : {"Ref 1", "Ref 2", "Ref 3", "Ref 4", "Ref 5", "Ref 6", "Ref 7", "Ref 8", "Ref 9",
                           "Ref 10"}) {
    EXPECT_EQ(std::count(Served.begin(), Served.end(), Name), 0) << Name;
  }
  EXPECT_EQ(DirectoryOf("POS Sample"), StoreRoot() + "/Sample Data");
  for (const char* Path : {"/c/Up", "/c/Absolute", "/c/Pellmore/Drive", "/c/Pellmore/Nameless",
                           "/c/Pellmore/Unregistered", "/c/Pellmore/Other Place", "/c/Pellmore/Fresh/Other",
                           "/d"}) {
    EXPECT_FALSE(fs::exists(Home->Root() + Path)) << Path;
  }
}

}  // namespace
