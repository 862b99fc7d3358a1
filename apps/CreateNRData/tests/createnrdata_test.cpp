// The real CreateNRData, offscreen, against the stand-in on loopback with
// its sample data: what it leaves in the store's folders is read back
// through a remote session of the stand-in, which serves "POS Data" and
// "POS System Data" from the folders the program writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/posserver/tests/standin_test_support.h"
#include "datacreator/run/tests/creator_test_support.h"
#include "datacreator/tables/co_table_definitions.h"
#include "engine/components/engine/engine_component.h"
#include "engine/components/table/table.h"
#include "platform/report/template/template_loader.h"

namespace datacreator {
namespace {

using namespace diridi;

std::string Program() { return PELLMORE_CREATENRDATA_PROGRAM; }

// Members are built before the constructor body and destroyed after the destructor body, so the
// engine's components start once H exists and are finalized while it still does. The tests need
// them in this process too, because they open remote tables themselves.
class CreateNRDataTest : public ::testing::Test {
 protected:
  CreateNRDataTest() { InitializeComponents(); }
  ~CreateNRDataTest() override { FinalizeComponents(); }

  // Extra is appended after the discovery variables that lead the program to this home's server.
  // Seconds bounds the run, so a program that hangs fails the test instead of blocking the suite.
  TProgramResult Run(const std::vector<std::string>& Args, const std::vector<std::string>& Extra = {},
                     int Seconds = 120) {
    std::vector<std::string> Env = H.DiscoveryEnv();
    Env.insert(Env.end(), Extra.begin(), Extra.end());
    return H.Home.Run(Program(), Args, Env, Seconds);
  }
  // A final newline adds no empty entry, so "a\nb\n" gives two lines and an empty text gives none;
  // an empty line in between is kept.
  static std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Result;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) Result.push_back(Line);
    return Result;
  }
  // The per-user data folder of the program.
  std::string UserFolder() const { return H.Home.Home() + "/.local/share/CreateNRData"; }

  // gtest builds a new fixture object for each test, so each test gets an H of its own.
  testing::TCreatorHome H;
};

// A remote table of the stand-in.
std::unique_ptr<TDIRIDITable> RemoteTable(posserver::testing::TRemoteClient& Client, const char16_t* Database,
                                          const char16_t* Name) {
  // The table comes back closed and without an owner, so the caller's pointer alone frees it. It
  // finds its session by name, so Client must stay alive while the table is in use, and Database
  // is the alias given to Client.Open, not the name the server knows.
  auto T = std::make_unique<TDIRIDITable>(nullptr);
  T->SetSessionName(Client.Session().SessionName());
  T->SetDatabaseName(Database);
  T->SetTableName(Name);
  return T;
}

TEST_F(CreateNRDataTest, InstallRegistersCreatesTheTablesAndImportsTheTemplates) {
  pellmore::testing::TStandIn& Server = H.StartServer();
  const TProgramResult R = Run({"install"});
  ASSERT_EQ(R.Status, 0) << R.Out << R.Err;
  // The whole list is compared, so an extra line, such as an error after a successful step, fails
  // the test as well.
  EXPECT_EQ(Lines(R.Out),
            (std::vector<std::string>{"Connected to STANDIN", "POS was registered.", "2 reports were imported"}));
  EXPECT_EQ(FileBytes(UserFolder() + "/CreateNRData.log"), R.Out);
  const std::string Log = Server.Log();
  EXPECT_NE(Log.find("RegApp: POS registered, root c:\\Pellmore"), std::string::npos) << Log;
  EXPECT_NE(Log.find("SetupDB: POS Data already served from " + H.DataDir()), std::string::npos) << Log;
  EXPECT_TRUE(H.Waiting().empty());

  // The server's folders are read through a second, independent session. The aliases opened here
  // are the database names the RemoteTable calls below use.
  posserver::testing::TRemoteClient Client(Server.MainPort(), "POS User");
  Client.Open("POS Data", "AppDatabase");
  Client.Open("POS System Data", "SystemDatabase");
  for (const TCOTableDefinition& Definition : COTableDefinitions()) {
    SCOPED_TRACE(MessageText(Definition.Name));
    EXPECT_TRUE(H.HasTable(ToAnsi(Definition.Name)));
    auto T = RemoteTable(Client, u"AppDatabase", Definition.Name);
    T->UpdateFieldDefinitions();
    // The count is asserted, not just expected, because the loop below uses the definition's
    // positions to index the server's list.
    ASSERT_EQ(T->TableFieldDefs().Count(), static_cast<Integer>(Definition.Fields.size()));
    for (std::size_t I = 0; I < Definition.Fields.size(); ++I) {
      const TDIRIDIFieldDef& Field = *T->TableFieldDefs().Items(static_cast<Integer>(I));
      EXPECT_EQ(Field.Name(), Definition.Fields[I].Name);
      EXPECT_EQ(Field.DataType(), Definition.Fields[I].Type);
      EXPECT_EQ(Field.Size(), Definition.Fields[I].Size);
    }
    T->UpdateIndexDefs();
    ASSERT_EQ(T->IndexDefs().Count(), static_cast<Integer>(Definition.Indexes.size() + 1));
    for (std::size_t I = 0; I < Definition.Indexes.size(); ++I) {
      EXPECT_EQ(T->IndexDefs().Items(static_cast<Integer>(I + 1))->Name(), Definition.Indexes[I].Name);
    }
    T->Open();
    EXPECT_EQ(T->RecordCount(), 0);
    T->Close();
  }

  auto Items = RemoteTable(Client, u"SystemDatabase", u"ReportItem");
  Items->Open();
  std::map<WideString, Integer> Folders;
  for (Items->First(); !Items->Eof(); Items->Next()) {
    Folders[Items->FieldByName(u"Name")->AsString()] = Items->FieldByName(u"Folder Number")->AsInteger();
  }
  // "Staff" is a folder the import made (5); "Sales" is the sample folder 1.
  EXPECT_EQ(Folders, (std::map<WideString, Integer>{
                         {u"Daily Sales", 1}, {u"Customer List", 2}, {u"Staff List", 5}, {u"Product Sales", 1}}));
  // These are the two imported reports. Their templates are loaded through Items, which therefore
  // stays open until after the loop.
  for (const char* Name : {"Staff List", "Product Sales"}) {
    const TReportTemplate Template = LoadTemplateFromDatabase(*Items, Name);
    // The next check reads element 0, so an empty list has to end the test here.
    ASSERT_FALSE(Template.DataViews.empty()) << Name;
    EXPECT_EQ(Template.DataViews[0].PluginName, "daDIRIDI") << Name;
  }
  Items->Close();
}

// The second argument limits the run to connecting and importing: neither server call is logged
// and no central-office table appears, yet the waiting templates are still taken in.
TEST_F(CreateNRDataTest, InstallImportOnlyImports) {
  pellmore::testing::TStandIn& Server = H.StartServer();
  const TProgramResult R = Run({"install", "import"});
  ASSERT_EQ(R.Status, 0) << R.Out << R.Err;
  EXPECT_EQ(Lines(R.Out), (std::vector<std::string>{"Connected to STANDIN", "2 reports were imported"}));
  EXPECT_EQ(Server.Log().find("RegApp"), std::string::npos);
  EXPECT_EQ(Server.Log().find("SetupDB"), std::string::npos);
  for (const TCOTableDefinition& Definition : COTableDefinitions()) EXPECT_FALSE(H.HasTable(ToAnsi(Definition.Name)));
  EXPECT_TRUE(H.Waiting().empty());
}

TEST_F(CreateNRDataTest, LocalServerWithNoServerRunningFails) {
  // The settings must be in place before the program starts. An ofstream makes no folders, so the
  // folder is created first, and the temporary stream closes the file at the end of its statement.
  std::filesystem::create_directories(UserFolder());
  std::ofstream(UserFolder() + "/POSDS.ini") << "[Database]\nLocalServer=1\n";
  // The main port is one that was just found free, so the local connection meets no server.
  const TProgramResult R = Run({"install"}, {"PELLMORE_SERVER_MAIN_PORT=" + std::to_string(testing::FreeLoopbackPort(SOCK_STREAM))});
  EXPECT_NE(R.Status, 0) << R.Out << R.Err;
  const std::vector<std::string> Out = Lines(R.Out);
  ASSERT_EQ(Out.size(), 1u) << R.Out;
  // Searching backwards from position 0 only tests the beginning of the line, so npos means that
  // it does not start with these words.
  EXPECT_EQ(Out[0].rfind("Connected to", 0), std::string::npos);
  EXPECT_NE(Out[0].find("DIRIDI Engine Error"), std::string::npos) << Out[0];
  EXPECT_EQ(FileBytes(UserFolder() + "/CreateNRData.log"), R.Out);
  EXPECT_FALSE(std::filesystem::exists(H.DataDir()));
}

TEST_F(CreateNRDataTest, SilentInstallWithNoServerAnsweringEndsWithTheNotFoundError) {
  // Nobody answers on this request port; ten silent waits of 100 ms make
  // the whole search. A run that waited for a user would be killed at 30 s.
  const TProgramResult R =
      Run({"install"},
          {"PELLMORE_DISCOVERY_REQUEST_PORT=" + std::to_string(testing::FreeLoopbackPort(SOCK_DGRAM)),
           "PELLMORE_DISCOVERY_BROADCAST_WAIT=100"},
          30);
  // main returns 1 when RunCreateData gives false, so this is the program's own orderly failure.
  EXPECT_EQ(R.Status, 1) << R.Out << R.Err;
  EXPECT_EQ(Lines(R.Out), (std::vector<std::string>{"A Database Server cannot be found on this network."}));
  EXPECT_EQ(FileBytes(UserFolder() + "/CreateNRData.log"), R.Out);
  // The trace log may hold more than this message, so it is searched, while the run's log above
  // must equal the output.
  EXPECT_NE(FileBytes(UserFolder() + "/SDTraceLog.txt").find("A Database Server cannot be found on this network."),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(H.DataDir()));
}

}  // namespace
}  // namespace datacreator
