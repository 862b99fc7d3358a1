// The data module against the stand-in for the point-of-sale server: the
// connection with the server's clock, options through the server, logins
// and their audit rows, the newer-build check and the installer.
#include "backoffice/data/data_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "backoffice/data/data_messages.h"
#include "backoffice/data/program_options.h"
#include "backoffice/data/tests/data_test_support.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/components/table/table.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/storage/engine/engine_error.h"

namespace backoffice {
namespace {

using testing::TModuleHome;
using testing::TSharedStandIn;

// Date-times here are counted in days, so a second is 1/86400; the tests allow 5 of these between
// clock readings.
constexpr double kSecond = 1.0 / 86400.0;

struct TAuditRow {
  std::string Type, Table, ItemID, Description, UserCode, OverrideBy;
  double ChangeDate = 0;
  bool AmountNull = true;
  diridi::Currency Amount;
};

// The last rows of "Audit", newest last.
std::vector<TAuditRow> LastAuditRows(int Count) {
  diridi::TDIRIDITable T(nullptr);
  testing::OpenAppTable(T, u"Audit", u"By Number");
  std::vector<TAuditRow> Rows;
  // Walks back from the end and inserts each row at the front, so the result runs from oldest to
  // newest. Stopping at Bof gives fewer rows when the table holds fewer than Count, which the
  // callers catch with ASSERT_EQ on the size.
  T.Last();
  for (int I = 0; I < Count && !T.Bof(); ++I) {
    TAuditRow R;
    auto Text = [&](const char16_t* F) { return diridi::MessageText(T.FieldByName(F)->AsString()); };
    R.Type = Text(u"Type");
    R.Table = Text(u"Table");
    R.ItemID = Text(u"Item ID");
    R.Description = Text(u"Description");
    R.UserCode = Text(u"User Code");
    R.OverrideBy = Text(u"Override By");
    R.ChangeDate = T.FieldByName(u"Change Date")->AsDateTime();
    R.AmountNull = T.FieldByName(u"Deleted Amount")->IsNull();
    if (!R.AmountNull) R.Amount = T.FieldByName(u"Deleted Amount")->AsCurrency();
    Rows.insert(Rows.begin(), R);
    T.Prior();
  }
  T.Close();
  return Rows;
}

// One test server serves the whole suite, while Home is made anew for each test. Home is
// constructed before SetUp runs, so it must cope with a null server by taking port 0; the
// assertion in SetUp then ends the test before its body.
class DataModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TSharedStandIn::Start(); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }
  void SetUp() override { ASSERT_NE(TSharedStandIn::Server(), nullptr); }

  // A connected module as start-up leaves it.
  TDataModuleMain& Started(std::vector<diridi::AnsiString> Arguments = {}) {
    // EXPECT rather than ASSERT, because an ASSERT needs a function returning void. A failure
    // prints the messages shown during start-up.
    EXPECT_TRUE(CreateDataModule(Arguments)) << ::testing::PrintToString(Home.Messages());
    return *DataModuleMain;
  }

  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
};

TEST_F(DataModuleTest, StartUpConnectsAndTakesTheServersClock) {
  TDataModuleMain& M = Started();
  EXPECT_FALSE(M.ServerName().empty());
  EXPECT_EQ(M.ServerAddress(), "127.0.0.1");
  EXPECT_EQ(M.RemoteDatabaseName(), "POS Data");
  EXPECT_TRUE(M.DatabaseApp().Connected());
  EXPECT_TRUE(M.DatabaseSystem().Connected());
  EXPECT_EQ(diridi::MessageText(M.DatabaseSystem().RemoteDatabase()), "POS System Data");
  EXPECT_FALSE(M.tblProgramOptions().Active());
  EXPECT_FALSE(M.tblAudit().Active());
  EXPECT_EQ(GetAppDatabase(), &M.DatabaseApp());
  EXPECT_EQ(GetSystemDatabase(), &M.DatabaseSystem());
  // The stand-in's clock began at 1 March 2024 10:00; the program's follows it.
  const double Server = GetServerDateTime();
  EXPECT_LT(std::fabs(diridi::Now() - Server), 5 * kSecond);
  // 45352 is 1 March 2024, and 10.0 / 24 adds ten hours. The upper limit is the next midnight, so
  // the check holds for up to 14 hours after the server's clock began.
  EXPECT_GT(Server, 45352.0 + 10.0 / 24 - kSecond);
  EXPECT_LT(Server, 45353.0);
  EXPECT_TRUE(Home.Messages().empty());
}

TEST_F(DataModuleTest, SampleArgumentsOpenTheSampleDatabase) {
  TDataModuleMain& M = Started({"sample"});
  EXPECT_EQ(M.RemoteDatabaseName(), "POS Sample");
  EXPECT_EQ(diridi::MessageText(M.DatabaseApp().RemoteDatabase()), "POS Sample");
}

TEST_F(DataModuleTest, NoServerEndsStartUpWithTheConnectionMessage) {
  diridi::TScopedVariables Closed{{"PELLMORE_SERVER_MAIN_PORT", "1"}};
  EXPECT_FALSE(CreateDataModule({}));
  ASSERT_EQ(Home.Messages().size(), 1u);
  const std::string Text = Home.Messages()[0];
  EXPECT_EQ(Text.rfind("Data connection error: \n", 0), 0u) << Text;
  EXPECT_NE(Text.find("\nCheck database server log for more information."), std::string::npos);
  // The module object still exists after the failed start, which is why its server name can be
  // read here.
  EXPECT_EQ(Text, DataConnectionErrorMessage(DataModuleMain->ServerName()));
  EXPECT_EQ(Home.Boxes().Shown()[0].Type, diridi::mtError);
}

TEST_F(DataModuleTest, OptionsOfEveryTypeThroughTheServer) {
  TDataModuleMain& M = Started();
  M.SetAppOptionString("NR Test String", "smtp.example.test");
  M.SetAppOptionBoolean("NR Test Boolean", true);
  M.SetAppOptionInteger("NR Test Integer", 587);
  M.SetAppOptionCurrency("NR Test Currency", diridi::Currency::FromScaled(125000));
  // 45352.5 is noon on 1 March 2024. Its half day is exact in binary and short in decimal, so the
  // trip through text can be compared with plain equality.
  M.SetAppOptionDateTime("NR Test DateTime", 45352.5);
  EXPECT_EQ(M.GetAppOptionString("NR Test String"), "smtp.example.test");
  EXPECT_TRUE(M.GetAppOptionBoolean("NR Test Boolean", false));
  EXPECT_EQ(M.GetAppOptionInteger("NR Test Integer"), 587);
  EXPECT_EQ(M.GetAppOptionCurrency("NR Test Currency").Scaled, 125000);
  EXPECT_EQ(M.GetAppOptionDateTime("NR Test DateTime"), 45352.5);
  // Stored as text.
  EXPECT_EQ(M.GetAppOptionString("NR Test Boolean"), "T");
  EXPECT_EQ(M.GetAppOptionString("NR Test Integer"), "587");
  // Missing rows.
  EXPECT_EQ(M.GetAppOptionString("NR Missing"), "");
  // Asked with both defaults, so a reader that ignored the default would fail one of the two.
  EXPECT_TRUE(M.GetAppOptionBoolean("NR Missing", true));
  EXPECT_FALSE(M.GetAppOptionBoolean("NR Missing", false));
  EXPECT_EQ(M.GetAppOptionInteger("NR Missing"), 0);
  EXPECT_EQ(M.GetAppOptionDateTime("NR Missing"), 0);
  EXPECT_FALSE(M.DoesPropertyExist("NR Missing"));
  // A second write changes the row.
  M.SetAppOptionInteger("NR Test Integer", 25);
  EXPECT_EQ(M.GetAppOptionInteger("NR Test Integer"), 25);
  EXPECT_FALSE(M.tblProgramOptions().Active());
}

TEST_F(DataModuleTest, OptionEdgeCases) {
  TDataModuleMain& M = Started();
  // The sample holds "Show Improper Shutdown Message" = "T".
  EXPECT_TRUE(M.GetAppOptionBoolean("Show Improper Shutdown Message", false));
  M.SetAppOptionString("NR Shutdown Lower", "t");
  M.SetAppOptionString("NR Shutdown Word", "True");
  EXPECT_TRUE(M.GetAppOptionBoolean("NR Shutdown Lower", false));
  // The default is true, so the false answer shows that the stored word was read and not taken as
  // "T".
  EXPECT_FALSE(M.GetAppOptionBoolean("NR Shutdown Word", true));
  M.SetAppOptionString("NR Unreadable", "abc");
  EXPECT_EQ(M.GetAppOptionDateTime("NR Unreadable"), 0);
  EXPECT_THROW(M.GetAppOptionInteger("NR Unreadable"), diridi::EDIRIDIConvertError);
  EXPECT_THROW(M.GetAppOptionCurrency("NR Unreadable"), diridi::EDIRIDIConvertError);
  // The two conversion errors above must not leave the table open.
  EXPECT_FALSE(M.tblProgramOptions().Active());
  // A new row keeps its key as written; any capitalisation finds it.
  M.SetAppOptionString("NR Mixed Case Key", "v1");
  EXPECT_EQ(M.GetAppOptionString("nr mixed case KEY"), "v1");
  // This write must change the row the first one made, whatever the capitalisation, or the old
  // value could still be found.
  M.SetAppOptionString("NR MIXED CASE KEY", "v2");
  EXPECT_EQ(M.GetAppOptionString("NR Mixed Case Key"), "v2");
  EXPECT_TRUE(M.RenameProperty("nr mixed case key", "NR Renamed Key"));
  EXPECT_FALSE(M.DoesPropertyExist("NR Mixed Case Key"));
  EXPECT_EQ(M.GetAppOptionString("NR Renamed Key"), "v2");
  EXPECT_FALSE(M.RenameProperty("NR Never There", "NR Other"));
  // The exact key text is kept.
  diridi::TDIRIDITable T(nullptr);
  // Read from the table itself, because lookups through the module ignore capitalisation and could
  // not show how the key is written.
  testing::OpenAppTable(T, u"ProgramOptions", u"By Property");
  ASSERT_TRUE(T.FindKey({diridi::Variant(u"nr renamed key")}));
  EXPECT_EQ(diridi::MessageText(T.FieldByName(u"Property")->AsString()), "NR Renamed Key");
  T.Close();
}

TEST_F(DataModuleTest, CheckUserLogin) {
  TDataModuleMain& M = Started();
  struct TCase {
    const char* Password;
    const char* Code;
    bool ByPassword;
    bool VerifyIsAdmin;
    bool IdentityVerified;
    bool Expected;
    const char* Name;
    diridi::Integer Group;
  };
  const TCase Cases[] = {
      {"813", "", true, false, false, true, "Morgan Reed", 1},     // PIN
      {"813", "", true, true, false, true, "Morgan Reed", 1},      // PIN, administrator
      {"4721", "", true, false, false, true, "Dana Cole", 2},      // part time
      {"4721", "", true, true, false, false, "", 0},               // not an administrator
      {"5150", "", true, false, false, false, "", 0},              // former employee
      {"999", "", true, false, false, false, "", 0},               // unknown PIN
      {"", "", true, false, false, false, "", 0},                  // nothing typed
      {"813", "100", false, true, false, true, "Morgan Reed", 1},  // code and password
      {"814", "100", false, false, false, false, "", 0},           // wrong password
      {"813", "999", false, false, false, false, "", 0},           // unknown code
      {"", "100", false, false, false, false, "", 0},
      // The old fingerprint marker is an ordinary (wrong) password now.
      {"~~kqd~5TmrbHy", "100", true, false, false, false, "", 0},
      {"~~kqd~5TmrbHy", "100", false, false, false, false, "", 0},
      // A verified identity: by code, no password compared.
      {"", "100", true, true, true, true, "Morgan Reed", 1},
      {"", "300", true, false, true, false, "", 0},
      {"", "999", true, false, true, false, "", 0},
      {"", "200", true, true, true, false, "", 0},
  };
  for (const TCase& C : Cases) {
    // The code is both input and result: a login by PIN starts with it empty and must bring back
    // the staff code. Fresh variables keep one case's results out of the next.
    diridi::AnsiString Code = C.Code;
    diridi::AnsiString Name;
    diridi::Integer Group = 0;
    const bool Result = M.CheckUserLogin(C.Password, Code, Name, Group, C.ByPassword, C.VerifyIsAdmin, C.IdentityVerified);
    EXPECT_EQ(Result, C.Expected) << C.Password << "/" << C.Code;
    if (Result) {
      EXPECT_EQ(Name, C.Name);
      EXPECT_EQ(Group, C.Group);
      EXPECT_FALSE(Code.empty());
    }
    // Checked for each case, since a refusal must close the staff table just as a success does.
    EXPECT_FALSE(M.tblStaff().Active());
  }
}

TEST_F(DataModuleTest, LoginsWriteTheirAuditRowsWithoutThePassword) {
  TDataModuleMain& M = Started();
  ASSERT_TRUE(M.LoginUser("", "813", true, true));
  EXPECT_EQ(M.UserID(), "100");
  EXPECT_EQ(M.UserName(), "Morgan Reed");
  EXPECT_EQ(M.UserGroup(), 1);
  EXPECT_LT(std::fabs(M.LastLoginDateTime() - diridi::Now()), 5 * kSecond);
  EXPECT_FALSE(M.TimerInactiveLogin().Enabled());

  // The refusal also signs out the user logged in just before: code and name become empty and the
  // group becomes kNoUserGroup.
  EXPECT_FALSE(M.LoginUser("", "4242", true, true));
  EXPECT_EQ(M.UserID(), "");
  EXPECT_EQ(M.UserName(), "");
  EXPECT_EQ(M.UserGroup(), kNoUserGroup);

  // Newest last: Rows[0] belongs to the accepted login, Rows[1] to the refused one.
  const std::vector<TAuditRow> Rows = LastAuditRows(2);
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0].Type, "Access");
  EXPECT_EQ(Rows[0].Description, "Program: Office\r\nUser: 100- Morgan Reed logged in.");
  EXPECT_EQ(Rows[1].Type, "Access");
  // The four-digit PIN appears as eight asterisks, so the row shows neither its digits nor its
  // length.
  EXPECT_EQ(Rows[1].Description, "Program: Office\r\nAccess denied using password ********");
  for (const TAuditRow& R : Rows) {
    EXPECT_EQ(R.Table, "");
    EXPECT_EQ(R.ItemID, "");
    // The user code stays empty even for the accepted login; the user is named in the description
    // instead.
    EXPECT_EQ(R.UserCode, "");
    EXPECT_EQ(R.OverrideBy, "");
    EXPECT_TRUE(R.AmountNull);
    EXPECT_LT(std::fabs(R.ChangeDate - GetServerDateTime()), 5 * kSecond);
    EXPECT_EQ(R.Description.find("4242"), std::string::npos);
  }

  // A verified fingerprint logs in by code alone.
  ASSERT_TRUE(M.LoginUser("100", "", false, true, true));
  EXPECT_EQ(M.UserID(), "100");
  M.ClearUserLogin();
  EXPECT_EQ(M.UserID(), "");
  EXPECT_EQ(M.UserGroup(), kNoUserGroup);
}

TEST_F(DataModuleTest, AuditRowsByType) {
  TDataModuleMain& M = Started();
  const diridi::Currency Amount = diridi::Currency::FromScaled(125000);
  // The two codes after the text are read back below as "User Code" and "Override By", in that
  // order.
  M.WriteAuditRecord(atDelete, "Order", "17", "Deleted an order", "100", "200", Amount);
  M.WriteAuditRecord(atChange, "Customer", "C1", "Changed", "100", "", Amount);
  M.WriteAuditRecord(atVoid, "Order", "18", "Voided", "100", "", diridi::Currency{});
  // 42 gets no type name of its own; the row must still be written, under "Unknown" and without
  // its amount.
  M.WriteAuditRecord(42, "", "", "odd", "", "", Amount);
  const std::vector<TAuditRow> Rows = LastAuditRows(4);
  ASSERT_EQ(Rows.size(), 4u);
  EXPECT_EQ(Rows[0].Type, "Delete");
  EXPECT_EQ(Rows[0].Table, "Order");
  EXPECT_EQ(Rows[0].ItemID, "17");
  EXPECT_EQ(Rows[0].Description, "Program: Office\r\nDeleted an order");
  EXPECT_EQ(Rows[0].UserCode, "100");
  EXPECT_EQ(Rows[0].OverrideBy, "200");
  EXPECT_FALSE(Rows[0].AmountNull);
  EXPECT_EQ(Rows[0].Amount.Scaled, 125000);
  EXPECT_EQ(Rows[1].Type, "Change");
  EXPECT_TRUE(Rows[1].AmountNull);  // only deletions, voids and discards keep one
  EXPECT_EQ(Rows[2].Type, "Void");
  EXPECT_TRUE(Rows[2].AmountNull);  // an amount of 0 is not written
  EXPECT_EQ(Rows[3].Type, "Unknown");
  EXPECT_TRUE(Rows[3].AmountNull);
  EXPECT_FALSE(M.tblAudit().Active());
}

TEST_F(DataModuleTest, AnAuditRowThatCannotBeWrittenIsToldNotRaised) {
  TDataModuleMain Module;  // a session to a port nothing listens on
  Module.sesAppSession().SetRemoteAddress(u"127.0.0.1");
  Module.sesAppSession().SetRemotePort(1);
  // The caller carries on when the row is lost: the error is shown as a message and goes no
  // further.
  EXPECT_NO_THROW(Module.WriteAuditRecord(atAccess, "", "", "lost", "", "", diridi::Currency{}));
  ASSERT_EQ(Home.Messages().size(), 1u);
  const std::string Text = Home.Messages()[0];
  const std::string Tail = "Could not write to audit file. \n\nUse Database Maintenance to repair your data.";
  // Only the ending is compared. std::min keeps substr in range, so a text shorter than Tail fails
  // the comparison instead of throwing.
  EXPECT_EQ(Text.substr(Text.size() - std::min(Text.size(), Tail.size())), Tail) << Text;
  EXPECT_FALSE(Module.tblAudit().Active());
}

TEST_F(DataModuleTest, RecordInUseWarnings) {
  TDataModuleMain Module;
  // Each engine error code has its own warning: 10258 for a row another user holds, 8708 for one
  // changed or deleted meanwhile.
  const std::pair<diridi::Word, std::string> Cases[] = {
      {10258, "Warning!|The program setting you are trying to delete is currently in use by another user.\r\r"},
      {8708, "Warning!|The program setting you are trying to delete was deleted (or changed) by another user."},
  };
  for (const auto& [Code, Expected] : Cases) {
    diridi::TDataAction Action = diridi::daFail;
    diridi::TDIRIDILastError Context;
    Context.ErrorNumber = Code;
    // The handler is called directly with a built error, so no second user has to hold the row.
    // Action starts as daFail, which shows that the handler itself sets daAbort.
    Module.tblProgramOptions().OnDeleteError(nullptr, diridi::EDIRIDIEngineError(Code, Context), Action);
    EXPECT_EQ(Action, diridi::daAbort);
    ASSERT_FALSE(Home.BigMessages().empty());
    EXPECT_EQ(Home.BigMessages().back(), Expected);
  }
  diridi::TDataAction Action = diridi::daFail;
  // An error that carries no engine code is shown with its own text in an ordinary message, not as
  // one of the warnings.
  Module.tblProgramOptions().OnDeleteError(nullptr, diridi::EDIRIDIError("Something else"), Action);
  EXPECT_EQ(Action, diridi::daAbort);
  EXPECT_EQ(Home.Messages(), std::vector<std::string>{"Something else"});
}

// Adds an installer row of build 457 and starts modules with chosen versions against it. Its
// static SetUpTestSuite hides the inherited one, so it must call that first: the row can only be
// added once the server runs.
class NewerBuildTest : public DataModuleTest {
 protected:
  static void SetUpTestSuite() {
    DataModuleTest::SetUpTestSuite();
    const diridi::TProgramResult R = TSharedStandIn::Server()->Seed(
        {"--database", "Install", "--user", "SUser", "--row", "Installables;Program Name=NRCoreTest;Build Number=457"});
    ASSERT_EQ(R.Status, 0) << R.Out << R.Err;
  }

  diridi::TScratchDirectory Folder{"nr-program"};
  diridi::AnsiString EngineFolder() const { return diridi::OSPathToEnginePath(Folder.Dir()) + "\\"; }

  // Starts a fresh module each time, so one test can try several versions. Location and version
  // are set before StartUp, which compares the version's last part with the build number stored
  // for FileName.
  bool StartWith(const char* FileName, const char* Version) {
    FreeDataModule();
    DataModuleMain = new TDataModuleMain();
    DataModuleMain->SetProgramLocation(EngineFolder(), FileName, Folder.Dir() + "/NorvaleRemote");
    DataModuleMain->SetVersionText(Version);
    return DataModuleMain->StartUp();
  }
};

TEST_F(NewerBuildTest, ANewerBuildStartsTheInstallerAndEndsTheProgram) {
  const std::string Out = Folder.Dir() + "/setuply-args.txt";
  {
    // A shell script takes the installer's place and records its arguments. It writes to a
    // temporary name and renames that at the end, so the waiting loop below never sees a
    // half-written file. The block closes the stream before the script is run.
    std::ofstream Script(Folder.Dir() + "/Setuply.exe");
    Script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << Out << ".tmp' && mv '" << Out << ".tmp' '" << Out << "'\n";
  }
  std::filesystem::permissions(Folder.Dir() + "/Setuply.exe", std::filesystem::perms::owner_all);
  // Build 456 is lower than the stored 457, so start-up launches the installer and returns false
  // to end the program.
  EXPECT_FALSE(StartWith("NRCoreTest", "1.2.3.456"));
  // The installer runs as a process of its own; the test waits up to 200 times 50 ms, 10 seconds
  // in sleeps, for its output.
  for (int I = 0; I < 200 && !std::filesystem::exists(Out); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(diridi::FileBytes(Out), "u\n" + Folder.Dir() + "/NorvaleRemote\n");
  EXPECT_TRUE(Home.Messages().empty());
}

TEST_F(NewerBuildTest, NoNewerBuildOrNoInstaller) {
  // Only a higher stored build counts as newer: 457 against 457 starts normally.
  EXPECT_TRUE(StartWith("NRCoreTest", "1.2.3.457"));    // the same build
  EXPECT_TRUE(StartWith("Nothing Known", "1.2.3.1"));   // no row
  EXPECT_TRUE(StartWith("NRCoreTest", "1234"));         // no build in the version
  EXPECT_TRUE(Home.Messages().empty());
  // Newer, but "Setuply.exe" is missing: told, and start-up goes on.
  EXPECT_TRUE(StartWith("NRCoreTest", "1.2.3.456"));
  ASSERT_EQ(Home.Messages().size(), 1u);
  EXPECT_EQ(Home.Messages()[0], InstallerErrorMessage(DataModuleMain->LaunchErrorMessage()));
  EXPECT_FALSE(DataModuleMain->LaunchErrorMessage().empty());
}

TEST_F(NewerBuildTest, ProductionTemplatesArePresentWithTheirLibrary) {
  TDataModuleMain Module;
  Module.SetProgramLocation(EngineFolder(), "x", "");
  EXPECT_FALSE(Module.ProductionTemplates());
  // An empty file is enough for the answer to change, and the temporary stream closes it before
  // LoadProductionPlugin is called.
  std::ofstream(Folder.Dir() + "/Prepline.dll") << "";
  Module.LoadProductionPlugin();
  EXPECT_TRUE(Module.ProductionTemplates());
}

}  // namespace
}  // namespace backoffice
