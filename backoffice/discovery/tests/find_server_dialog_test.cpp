// The discovery dialog against servers of the test on loopback: what it
// takes unasked, what it lists and ignores, the pages it shows (and that it
// stays invisible until then), the user's actions, the settings it keeps
// and the trace it writes.
#include "backoffice/discovery/find_server_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QTest>
#include <regex>

#include "backoffice/discovery/tests/discovery_test_support.h"
#include "platform/os/program_info.h"

namespace backoffice {
namespace {

using namespace backoffice::testing;

// Waits short enough for tests: a silent wait of 100 ms, 50 ms after a
// reply, and two repeats before the search gives up.
constexpr TDiscoveryWaits kShortWaits{100, 50, 50};

TFoundServer RunDialog(bool SetupMode, bool DetectOnly = false, const std::string& ServerName = "") {
  TFoundServer Found;
  Found.ServerName = ServerName;
  FindDatabaseServer("POS", SetupMode, Found.ServerName, Found.ServerVersion, Found.MainPort, Found.AdminPort,
                     DetectOnly, Found.Address, kShortWaits);
  return Found;
}

QString LabelText(TformFindDatabaseServer& F, const char* Name) {
  return F.findChild<QLabel*>(QString::fromLatin1(Name))->text();
}

bool Shown(TformFindDatabaseServer& F, const char* Name) {
  return !F.findChild<QWidget*>(QString::fromLatin1(Name))->isHidden();
}

// The events of the trace file, without their times.
std::vector<std::string> TraceEvents(const std::string& Text) {
  std::vector<std::string> Events;
  const std::regex Line(R"((\d{1,2}):(\d\d)  (\d\d):(\d\d\d) - (.*)<<)");
  std::size_t Start = 0;
  for (std::size_t End; (End = Text.find("\r\n", Start)) != std::string::npos; Start = End + 2) {
    std::smatch M;
    const std::string L = Text.substr(Start, End - Start);
    EXPECT_TRUE(std::regex_match(L, M, Line)) << L;
    Events.push_back(M.size() > 5 ? M[5].str() : L);
  }
  EXPECT_EQ(Start, Text.size()) << "the last line ends with CR LF";
  return Events;
}

TEST(FindServerDialogTest, OneServerIsTakenUnaskedWithoutShowingTheDialog) {
  TDiscoverySetting Setting;
  TFakeServers Servers(Setting.RequestPort(), Setting.ReplyPort(), {"dbsFound:SERVER1`41007~41008#4.45"});
  TDialogDriver Driver;
  const TFoundServer Found = RunDialog(false);

  EXPECT_EQ(Found.Address, "127.0.0.1");
  EXPECT_EQ(Found.ServerName, "SERVER1");
  EXPECT_EQ(Found.MainPort, 41007);
  EXPECT_EQ(Found.AdminPort, 41008);
  EXPECT_EQ(Found.ServerVersion, "4.45");
  EXPECT_FALSE(Driver.EverVisible());
  EXPECT_TRUE(Setting.Messages().empty());
  EXPECT_EQ(Servers.Requests(), std::vector<std::string>{"Helloooo dbserver:POS"});
  EXPECT_EQ(DiscoveryLocalAddress(), "0.0.0.0");

  // Remembered for the next start: the name, no typed address, and no
  // adapter (this computer offers one for loopback discovery).
  const diridi::TIniFile Ini = Setting.Settings();
  EXPECT_EQ(Ini.ReadString("Database", "LastServerName", ""), "SERVER1");
  EXPECT_FALSE(Ini.ValueExists("Database", "ServerIP"));
  EXPECT_FALSE(Ini.ValueExists("Network", "Adapter"));

  // The trace of the search; the close evaluates the replies once more.
  EXPECT_EQ(TraceEvents(Setting.TraceText()),
            (std::vector<std::string>{"Send broadcast", "Broadcast sent",
                                      "Response 1: dbsFound:SERVER1`41007~41008#4.45<>127.0.0.1", "No more responses",
                                      "", "No more responses", ""}));
}

TEST(FindServerDialogTest, ARememberedAdapterIsForgottenWithOneAdapter) {
  TDiscoverySetting Setting;
  TFakeServers Servers(Setting.RequestPort(), Setting.ReplyPort(), {"dbsFound:SERVER1`41007~41008#4.45"});
  Setting.Settings().WriteString("Network", "Adapter", "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(RunDialog(false).ServerName, "SERVER1");
  EXPECT_FALSE(Setting.Settings().ValueExists("Network", "Adapter"));
}

// "X" as the ninth character: kept in setup mode, ignored in normal mode
// (which then finds nothing and gives up).
TEST(FindServerDialogTest, XRepliesCountInSetupModeOnly) {
  TDiscoverySetting Setting;
  TFakeServers Servers(Setting.RequestPort(), Setting.ReplyPort(), {"dbsFoundX:SETUPONLY`41007~41008#4.45"});
  EXPECT_EQ(RunDialog(true).ServerName, "SETUPONLY");
  // Setup mode writes no settings.
  EXPECT_EQ(Setting.SettingsText(), "");

  TDialogDriver Driver;
  Driver.Then(OnPage(2), [](TformFindDatabaseServer& F) {
    EXPECT_TRUE(F.ServerList().empty());
    Click(F, "btnAbortConnection");
  });
  const TFoundServer Normal = RunDialog(false);
  EXPECT_TRUE(Driver.AllDone());
  EXPECT_EQ(Normal.Address, "");
  EXPECT_EQ(Servers.Requests().size(), 1u + 3u);
}

// Replies a server cannot be reached by are traced and left out; texts are
// cut at their zero byte and at 1024 bytes; a reply heard twice is listed
// once.
TEST(FindServerDialogTest, UnusableRepliesAreTracedAndIgnored) {
  using namespace std::string_literals;
  TDiscoverySetting Setting;
  const std::string Long = "dbsFound:LONG`41017~41018#" + std::string(2000, 'v');
  TFakeServers Servers(Setting.RequestPort(), Setting.ReplyPort(),
                       {"dbsFound:PORT0`0~41008", "dbsFound:NOSEPARATORS", "dbsFound:BIG`99999~1", "not a reply",
                        "dbsFound:GOOD`41007~41008#4.45", "dbsFound:GOOD`41007~41008#4.45", Long,
                        "dbsFound:ZERO`41027~41028\0junk"s});
  TDialogDriver Driver;
  std::vector<std::string> Lines;
  std::vector<std::string> Entries;
  Driver.Then(OnPage(2), [&](TformFindDatabaseServer& F) {
    Lines = ServerLines(F);
    Entries = F.ServerList();
    EXPECT_EQ(LabelText(F, "labMessage1"), "Multiple databases for this program found.");
    EXPECT_EQ(F.windowTitle(), "Select Data Server");
    Click(F, "btnAbortConnection");
  });
  EXPECT_EQ(RunDialog(false).Address, "");
  EXPECT_EQ(Lines, (std::vector<std::string>{"\\\\GOOD  - 127.0.0.1", "\\\\LONG  - 127.0.0.1", "\\\\ZERO  - 127.0.0.1"}));
  ASSERT_EQ(Entries.size(), 3u);
  EXPECT_EQ(Entries[1], "127.0.0.1=" + Long.substr(0, 1024));
  EXPECT_EQ(Entries[2], "127.0.0.1=dbsFound:ZERO`41027~41028");

  const std::vector<std::string> Events = TraceEvents(Setting.TraceText());
  const std::vector<std::string> Expected = {
      "Send broadcast",
      "Broadcast sent",
      "Response 1: dbsFound:PORT0`0~41008<>127.0.0.1",
      "Response 1 ignored: port out of range",
      "Response 2: dbsFound:NOSEPARATORS<>127.0.0.1",
      "Response 2 ignored: no server name and ports",
      "Response 3: dbsFound:BIG`99999~1<>127.0.0.1",
      "Response 3 ignored: port out of range",
      "Response 4: not a reply<>127.0.0.1",
      "Response 5: dbsFound:GOOD`41007~41008#4.45<>127.0.0.1",
      "Response 6: dbsFound:GOOD`41007~41008#4.45<>127.0.0.1",
      "Response 7: " + Long.substr(0, 1024) + "<>127.0.0.1",
      "Response 8: dbsFound:ZERO`41027~41028<>127.0.0.1",
      "No more responses",
      "",
  };
  ASSERT_GE(Events.size(), Expected.size());
  EXPECT_EQ(std::vector<std::string>(Events.begin(), Events.begin() + static_cast<long>(Expected.size())), Expected);
}

// A line of the list chooses its own reply, also when a repeated line was
// left out of the list.
TEST(FindServerDialogTest, AListLineChoosesItsOwnServer) {
  TDiscoverySetting Setting;
  TFakeServers Servers(Setting.RequestPort(), Setting.ReplyPort(),
                       {"dbsFound:S1`41007~41008#4.45", "dbsFound:S1`41007~41008#4.46", "dbsFound:S2`42007~42008#4.45"});
  TDialogDriver Driver;
  Driver.Then(OnPage(2), [](TformFindDatabaseServer& F) {
    EXPECT_EQ(F.ServerList().size(), 3u);
    EXPECT_EQ(ServerLines(F), (std::vector<std::string>{"\\\\S1  - 127.0.0.1", "\\\\S2  - 127.0.0.1"}));
    ChooseAndClose(F, "S2");
  });
  const TFoundServer Found = RunDialog(true);
  EXPECT_TRUE(Driver.AllDone());
  EXPECT_EQ(Found.ServerName, "S2");
  EXPECT_EQ(Found.MainPort, 42007);
}

TEST(FindServerDialogTest, ListPageInSetupModeWaitsForAChoice) {
  TDiscoverySetting Setting;
  TFakeServers Servers(Setting.RequestPort(), Setting.ReplyPort(),
                       {"dbsFound:S1`41007~41008#4.45", "dbsFound:S2`42007~42008#4.45"});
  TDialogDriver Driver;
  Driver.Then(OnPage(2), [](TformFindDatabaseServer& F) {
    EXPECT_EQ(LabelText(F, "labMessage1"), "Multiple Database Servers Found.");
    EXPECT_EQ(LabelText(F, "labMessage2"),
              "There is more than one computer running the Database Server. Only one computer can be used as the "
              "Database Server for this program. Select the correct computer below that should be used as your "
              "database server.");
    EXPECT_TRUE(Shown(F, "lbServers"));
    EXPECT_TRUE(Shown(F, "btnClose"));
    // Closing needs a server.
    Click(F, "btnClose");
  });
  Driver.Then(
      [](TformFindDatabaseServer& F) { return F.isVisible(); },
      [&Setting](TformFindDatabaseServer& F) {
        EXPECT_EQ(Setting.Messages(),
                  std::vector<std::string>{"A computer (database server) must be selected to continue."});
        // A double click chooses and closes.
        auto* List = F.findChild<QListWidget*>(QStringLiteral("lbServers"));
        QListWidgetItem* Item = List->item(0);
        const QPoint Centre = List->visualItemRect(Item).center();
        QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, Centre);
        QTest::mouseDClick(List->viewport(), Qt::LeftButton, {}, Centre);
      });
  const TFoundServer Found = RunDialog(true);
  EXPECT_TRUE(Driver.AllDone());
  EXPECT_EQ(Found.ServerName, "S1");
  EXPECT_EQ(Found.MainPort, 41007);
}

// The default server (ServerName in normal mode, this computer's name in
// setup mode) is taken unasked when one reply holds it; when two do, the
// user chooses.
TEST(FindServerDialogTest, DefaultServerIsTakenWhenItAloneMatches) {
  TDiscoverySetting Setting;
  TFakeServers Servers(Setting.RequestPort(), Setting.ReplyPort(),
                       {"dbsFound:S1`41007~41008#4.45", "dbsFound:S2`42007~42008#4.45"});
  Setting.Settings().WriteString("Database", "ServerName", "S2");
  {
    TDialogDriver Driver;
    const TFoundServer Found = RunDialog(false);
    EXPECT_EQ(Found.ServerName, "S2");
    EXPECT_FALSE(Driver.EverVisible());
  }

  const std::string Me = diridi::GetWorkstationName();
  Servers.SetReplies({"dbsFound:OTHER`41007~41008#4.45", "dbsFound:" + Me + "`42007~42008#4.45"});
  EXPECT_EQ(RunDialog(true).ServerName, Me);

  Servers.SetReplies({"dbsFound:S2`41007~41008#4.45", "dbsFound:S2-BACKUP`42007~42008#4.45"});
  Setting.Settings().WriteBool("Database", "ClearAppRegistries", false);  // no server to unregister on
  TDialogDriver Driver;
  Driver.Then(OnPage(2), [](TformFindDatabaseServer& F) {
    EXPECT_EQ(F.ServerIndex(), -2);
    EXPECT_EQ(LabelText(F, "labMessage2"),
              "There is more than one computer with data for this program. Select the correct computer below that is "
              "your database server. The servers not selected will have their data connection removed. (The data "
              "will not be deleted.)");
    ChooseAndClose(F, "S2-BACKUP");
  });
  // S2-BACKUP is not the default: the user is asked (and says yes).
  const TFoundServer Found = RunDialog(false);
  EXPECT_TRUE(Driver.AllDone());
  EXPECT_EQ(Found.ServerName, "S2-BACKUP");
  ASSERT_EQ(Setting.Messages().size(), 1u);
  EXPECT_EQ(Setting.Messages()[0].rfind("Normally this application should connect to server \"S2\"", 0), 0u);
}

// Nothing answers: after the first broadcast and the repeats the search
// gives up on the not-found page; an address may be typed there.
TEST(FindServerDialogTest, GivingUpShowsTheNotFoundPageWhereAnAddressCanBeTyped) {
  TDiscoverySetting Setting(0, 0, 41007);
  TFakeServers Servers(Setting.RequestPort(), Setting.ReplyPort(), {});
  TDialogDriver Driver;
  std::vector<int> Meter;
  Driver.Then(OnPage(1), [&](TformFindDatabaseServer& F) { Meter.push_back(F.Meter()); });
  Driver.Then(OnPage(2), [&](TformFindDatabaseServer& F) {
    EXPECT_EQ(LabelText(F, "labMessage1"), "A Database Server cannot be found on this network.");
    EXPECT_EQ(LabelText(F, "labMessage2"),
              "To correct this problem:\r\n1. Make sure this computer is connected to a network with a database "
              "server\r\n2. Make sure the database server computer is running\r\n3. Make sure this computer's "
              "firewall is not blocking communication with the database server computer (port 22009, UDP)");
    EXPECT_FALSE(Shown(F, "lbServers"));
    EXPECT_FALSE(Shown(F, "btnClose"));
    EXPECT_FALSE(Shown(F, "panelServerIP"));
    EXPECT_TRUE(F.MessageVisible());
    auto* Headline = F.findChild<QLabel*>(QStringLiteral("labMessage1"));
    QTest::mouseDClick(Headline, Qt::LeftButton);
    EXPECT_TRUE(Shown(F, "panelServerIP"));
    EXPECT_TRUE(Shown(F, "btnClose"));
    auto* Edit = F.findChild<QLineEdit*>(QStringLiteral("edComputerIP"));
    QTest::keyClicks(Edit, "10.1.2.3x");  // the mask refuses what is no address
    EXPECT_EQ(Edit->text(), "10.1.2.3");
    Click(F, "btnClose");
  });
  const TFoundServer Found = RunDialog(false);
  EXPECT_TRUE(Driver.AllDone());
  EXPECT_EQ(Meter, std::vector<int>{50});
  EXPECT_EQ(Servers.Requests().size(), 3u);
  EXPECT_EQ(Found.Address, "10.1.2.3");
  EXPECT_EQ(Found.ServerName, "10.1.2.3");
  EXPECT_EQ(Found.MainPort, 41007);
  EXPECT_EQ(Found.AdminPort, 22008);
  // A typed address is remembered: the next start searches no more.
  EXPECT_EQ(Setting.Settings().ReadString("Database", "ServerIP", ""), "10.1.2.3");
  EXPECT_EQ(Setting.Settings().ReadString("Database", "LastServerName", ""), "10.1.2.3");

  const std::vector<std::string> Events = TraceEvents(Setting.TraceText());
  EXPECT_EQ(std::count(Events.begin(), Events.end(), "Send broadcast"), 3);
  EXPECT_EQ(Events.back(), "");
}

TEST(FindServerDialogTest, StopSearchingGivesUpAndSearchAgainFindsALateServer) {
  TDiscoverySetting Setting;
  TFakeServers Servers(Setting.RequestPort(), Setting.ReplyPort(), {});
  TDialogDriver Driver;
  Driver.Then(OnPage(1), [](TformFindDatabaseServer& F) { Click(F, "btnStopSearching"); });
  Driver.Then(OnPage(2), [&Servers](TformFindDatabaseServer& F) {
    EXPECT_EQ(Servers.Requests().size(), 2u);
    Servers.SetReplies({"dbsFound:LATE`41007~41008#4.45"});
    Click(F, "btnSearchAgain");
  });
  const TFoundServer Found = RunDialog(false);
  EXPECT_TRUE(Driver.AllDone());
  EXPECT_EQ(Found.ServerName, "LATE");
  EXPECT_EQ(Driver.PagesShown(), (std::vector<int>{1, 2, 1}));
}

// The question when another server than the remembered one is found; "No"
// takes none and keeps the remembered name.
TEST(FindServerDialogTest, NewServerQuestionAndItsRefusal) {
  TDiscoverySetting Setting;
  TFakeServers Servers(Setting.RequestPort(), Setting.ReplyPort(), {"dbsFound:NEW`41007~41008#4.45"});
  Setting.Settings().WriteString("Database", "LastServerName", "OLD");
  Setting.Boxes().SetNextAnswer(diridi::mrNo);
  const TFoundServer Refused = RunDialog(false);
  EXPECT_EQ(Refused.Address, "");
  ASSERT_EQ(Setting.Boxes().Shown().size(), 1u);
  EXPECT_EQ(diridi::MessageText(Setting.Boxes().Shown()[0].Text),
            "Normally this application should connect to server \"OLD\" which is not found\n(or was not selected). A "
            "new server called \"NEW\" is found (or was selected).\n\nIF you have changed the data server and this is "
            "expected then select \"Yes\". If this is not expected then answer \"No\".\r\n\r\nDo you want to connect "
            "to the new server?");
  EXPECT_EQ(Setting.Boxes().Shown()[0].Type, diridi::mtWarning);
  EXPECT_EQ(Setting.Boxes().Shown()[0].Buttons, (diridi::TMsgDlgButtons{diridi::mbYes, diridi::mbNo}));
  EXPECT_EQ(Setting.Settings().ReadString("Database", "LastServerName", ""), "OLD");

  Setting.Boxes().SetNextAnswer(diridi::mrYes);
  EXPECT_EQ(RunDialog(false).Address, "127.0.0.1");
  EXPECT_EQ(Setting.Settings().ReadString("Database", "LastServerName", ""), "NEW");
}

// The check boxes appear with a click on the list page and are saved.
TEST(FindServerDialogTest, CheckBoxesOfTheListPageAreSaved) {
  TDiscoverySetting Setting;
  TFakeServers Servers(Setting.RequestPort(), Setting.ReplyPort(),
                       {"dbsFound:S1`41007~41008#4.45", "dbsFound:S2`42007~42008#4.45"});
  TDialogDriver Driver;
  Driver.Then(OnPage(2), [](TformFindDatabaseServer& F) {
    EXPECT_FALSE(Shown(F, "ckDoNotClear"));
    QTest::mouseClick(F.findChild<QWidget*>(QStringLiteral("tsServerList")), Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(Shown(F, "ckDoNotClear"));
    ASSERT_TRUE(Shown(F, "ckSaveDefault"));
    EXPECT_FALSE(F.findChild<QCheckBox*>(QStringLiteral("ckDoNotClear"))->isChecked());
    F.findChild<QCheckBox*>(QStringLiteral("ckDoNotClear"))->setChecked(true);
    F.findChild<QCheckBox*>(QStringLiteral("ckSaveDefault"))->setChecked(true);
    ChooseAndClose(F, "S1");
  });
  EXPECT_EQ(RunDialog(false).ServerName, "S1");
  EXPECT_TRUE(Driver.AllDone());
  const diridi::TIniFile Ini = Setting.Settings();
  EXPECT_EQ(Ini.ReadString("Database", "ClearAppRegistries", "?"), "0");
  EXPECT_EQ(Ini.ReadString("Database", "ServerName", ""), "S1");
}

TEST(FindServerDialogTest, DetectOnlyPrefersThisComputerAndWritesNothing) {
  TDiscoverySetting Setting;
  TFakeServers Servers(Setting.RequestPort(), Setting.ReplyPort(),
                       {"dbsFound:S1`41007~41008#4.45", "dbsFound:S2`42007~42008#4.45"});
  Setting.Settings().WriteString("Database", "LastServerName", "OTHER");
  const std::string Before = Setting.SettingsText();
  TDialogDriver Driver;
  const TFoundServer Found = RunDialog(false, true);
  EXPECT_EQ(Found.ServerName, "S1");  // the first from a 127 address
  EXPECT_FALSE(Driver.EverVisible());
  EXPECT_TRUE(Setting.Messages().empty());
  EXPECT_EQ(Setting.SettingsText(), Before);

  // Nothing found: it closes after the first silent wait, unseen.
  Servers.SetReplies({});
  EXPECT_EQ(RunDialog(false, true).Address, "");
  EXPECT_FALSE(Driver.EverVisible());
}

// A picture of the list page, written to PELLMORE_SCREENSHOT_DIR when set.
TEST(FindServerDialogTest, ListPagePicture) {
  TDiscoverySetting Setting;
  TFakeServers Servers(Setting.RequestPort(), Setting.ReplyPort(),
                       {"dbsFound:STORE1`41007~41008#4.45", "dbsFound:STORE2`42007~42008#4.45"});
  TDialogDriver Driver;
  QPixmap Picture;
  Driver.Then(OnPage(2), [&](TformFindDatabaseServer& F) {
    QTest::mouseClick(F.findChild<QWidget*>(QStringLiteral("tsServerList")), Qt::LeftButton, {}, QPoint(2, 2));
    ChooseServer(F, "STORE2");
    Picture = F.grab();
    Click(F, "btnAbortConnection");
  });
  RunDialog(false);
  ASSERT_FALSE(Picture.isNull());
  EXPECT_GT(Picture.width(), 300);
  const QByteArray Dir = qgetenv("PELLMORE_SCREENSHOT_DIR");
  if (!Dir.isEmpty()) {
    EXPECT_TRUE(Picture.save(QString::fromUtf8(Dir) + "/discovery_server_list.png"));
  }
}

}  // namespace
}  // namespace backoffice
