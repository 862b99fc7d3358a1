// ConnectToServer against the stand-in for the point-of-sale server on
// loopback: one server is taken and logged in to, two stand-ins sharing the
// request port give the list, the servers not chosen are unregistered in
// normal mode only, remembered and local addresses make no broadcast, and
// setup mode connects only to this computer.
#include "backoffice/discovery/find_server.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>

#include "apps/testing/standin_process.h"
#include "apps/testing/test_home.h"
#include "backoffice/discovery/server_procedures.h"
#include "backoffice/discovery/tests/discovery_test_support.h"
#include "engine/components/session/session.h"
#include "platform/os/clock.h"

namespace backoffice {
namespace {

using namespace backoffice::testing;

// A silent wait short enough to give up soon where nothing answers, and
// the real wait after a reply, so that both stand-ins are heard.
constexpr TDiscoveryWaits kStandInWaits{400, 750, 50};

struct TConnection {
  bool Result = false;
  std::string ServerName;
  bool IsLocalServer = false;
  std::string Message;
  std::unique_ptr<diridi::TDIRIDISession> Session = std::make_unique<diridi::TDIRIDISession>(nullptr);
};

TConnection Connect(bool SetupMode) {
  TConnection C;
  C.Result = ConnectToServer("POS", SetupMode, C.ServerName, C.Session.get(), C.IsLocalServer, C.Message, false,
                             kStandInWaits);
  return C;
}

std::string RemoteUser(const TConnection& C) { return diridi::MessageText(C.Session->CurrentRemoteUser()); }

// One stand-in, STORE1.
class ConnectToServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Home = std::make_unique<pellmore::testing::TTestHome>("discovery-standin");
    ReplyPort = testing::FreeUdpPort();
    pellmore::testing::TStandInOptions Options;
    Options.Name = "STORE1";
    Options.ReplyPort = ReplyPort;
    Server = std::make_unique<pellmore::testing::TStandIn>(*Home, Options);
  }
  static void TearDownTestSuite() {
    if (Server != nullptr) {
      EXPECT_EQ(Server->Stop(), 0) << Server->Log();
    }
    Server.reset();
    Home.reset();
  }
  void SetUp() override { ASSERT_NE(Server, nullptr); }

  static inline std::unique_ptr<pellmore::testing::TTestHome> Home;
  static inline std::unique_ptr<pellmore::testing::TStandIn> Server;
  static inline diridi::Word ReplyPort = 0;
  TDiscoverySetting Setting{static_cast<diridi::Word>(Server ? Server->DiscoveryPort() : 0), ReplyPort,
                            Server ? Server->MainPort() : 0};
};

TEST_F(ConnectToServerTest, TheOneServerIsTakenUnaskedAndLoggedIn) {
  TDialogDriver Driver;
  TConnection C = Connect(false);
  ASSERT_TRUE(C.Result) << C.Message;
  EXPECT_EQ(C.Message, "Connected to STORE1");
  EXPECT_EQ(C.ServerName, "STORE1");
  EXPECT_FALSE(C.IsLocalServer);  // normal mode goes by the name
  EXPECT_FALSE(Driver.EverVisible());
  EXPECT_TRUE(Setting.Messages().empty());

  diridi::TDIRIDISession& S = *C.Session;
  EXPECT_TRUE(S.Active());
  EXPECT_EQ(RemoteUser(C), "POS User");
  EXPECT_EQ(S.SessionName(), u"AppSession");
  EXPECT_EQ(S.RemoteAddress(), u"127.0.0.1");
  EXPECT_EQ(S.RemotePort(), Server->MainPort());
  EXPECT_EQ(S.SessionType(), diridi::stRemote);
  EXPECT_FALSE(S.RemoteEncryption());
  EXPECT_EQ(S.RemoteEncryptionPassword(), u"gandle7384");
  EXPECT_EQ(S.RemotePassword(), u"quibzar");
  EXPECT_TRUE(S.RemotePing());
  EXPECT_TRUE(S.KeepConnections());

  // The main program's calls on it.
  EXPECT_EQ(CallServerID(S), "STORE1");
  S.RemoteParams().Clear();
  const diridi::TDateTime ServerTime = CallGetDateTime(S);
  EXPECT_LT(std::abs(ServerTime - diridi::Now()), 1.0 / 24);

  // The trace of the search names the stand-in's reply.
  const std::string Trace = Setting.TraceText();
  EXPECT_NE(Trace.find(" - Response 1: dbsFound:STORE1`" + std::to_string(Server->MainPort()) + "~" +
                       std::to_string(Server->AdminPort()) + "#"),
            std::string::npos)
      << Trace;
  EXPECT_NE(Trace.find("<>127.0.0.1<<\r\n"), std::string::npos) << Trace;
}

// Setup mode: logged in as "SUser", and local because the address is this
// computer's, whatever name the reply gives; then the data creator's calls.
TEST_F(ConnectToServerTest, SetupModeJudgesTheAddressAndLogsInAsSUser) {
  TConnection C = Connect(true);
  ASSERT_TRUE(C.Result) << C.Message;
  EXPECT_EQ(C.Message, "Connected to STORE1");
  EXPECT_TRUE(C.IsLocalServer);
  EXPECT_EQ(RemoteUser(C), "SUser");

  diridi::TDIRIDISession& S = *C.Session;
  const diridi::Integer Registered =
      CallRegApp(S, {"POS", "Pellmore", "c:\\Pellmore", "Backup", "System Data", "Sample Data"});
  EXPECT_TRUE(Registered == 1 || Registered == 3) << Registered;
  // "SetupDB" goes after what "RegApp" returned.
  EXPECT_TRUE(CallSetupDB(S, "POS", "Pellmore Data", "POS Data", "Data"));
  // Setup mode writes no settings.
  EXPECT_EQ(Setting.SettingsText(), "");
}

TEST_F(ConnectToServerTest, ARememberedAddressMakesNoBroadcast) {
  TFakeServers Listener(Server->DiscoveryPort(), ReplyPort, {});
  Setting.Settings().WriteString("Database", "ServerIP", "127.0.0.1");
  TDialogDriver Driver;
  TConnection C = Connect(false);
  ASSERT_TRUE(C.Result) << C.Message;
  EXPECT_EQ(C.Message, "Connected to 127.0.0.1");
  EXPECT_TRUE(C.IsLocalServer);
  EXPECT_EQ(C.Session->RemotePort(), Server->MainPort());  // the typed address's main port
  EXPECT_EQ(RemoteUser(C), "POS User");
  EXPECT_TRUE(Listener.Requests().empty());
  EXPECT_FALSE(Driver.EverVisible());
  EXPECT_EQ(Setting.TraceText(), "");
}

TEST_F(ConnectToServerTest, LocalServerConnectsToThisComputerInBothModes) {
  TFakeServers Listener(Server->DiscoveryPort(), ReplyPort, {});
  Setting.Settings().WriteInteger("Database", "LocalServer", 1);
  for (const bool SetupMode : {false, true}) {
    TConnection C = Connect(SetupMode);
    ASSERT_TRUE(C.Result) << C.Message;
    EXPECT_EQ(C.ServerName, "127.0.0.1");
    EXPECT_TRUE(C.IsLocalServer);
    EXPECT_EQ(C.Session->RemoteAddress(), u"127.0.0.1");
    EXPECT_EQ(RemoteUser(C), SetupMode ? "SUser" : "POS User");
  }
  EXPECT_TRUE(Listener.Requests().empty());
}

// A session that cannot log in: the error's message, false.
TEST_F(ConnectToServerTest, AFailedLoginIsTheMessage) {
  TDiscoverySetting Closed(0, 0, testing::ClosedTcpPort());
  Closed.Settings().WriteString("Database", "ServerIP", "127.0.0.1");
  TConnection C = Connect(false);
  EXPECT_FALSE(C.Result);
  EXPECT_FALSE(C.Session->Active());
  EXPECT_NE(C.Message, "");
  EXPECT_EQ(C.Message.find("Connected"), std::string::npos);
}

// Setup mode decides before any login: an address that is not this
// computer's gets none (here "0.0.0.0", typed on the not-found page, which
// would reach this computer if a connection were tried).
TEST_F(ConnectToServerTest, SetupModeMakesNoLoginToAServerElsewhere) {
  TDiscoverySetting Elsewhere(0, 0, Server->MainPort());
  TFakeServers Nobody(Elsewhere.RequestPort(), Elsewhere.ReplyPort(), {});
  TDialogDriver Driver;
  Driver.Then(OnPage(1), [](TformFindDatabaseServer& F) { Click(F, "btnStopSearching"); });
  Driver.Then(OnPage(2), [](TformFindDatabaseServer& F) {
    QTest::mouseDClick(F.findChild<QLabel*>(QStringLiteral("labMessage1")), Qt::LeftButton);
    QTest::keyClicks(F.findChild<QLineEdit*>(QStringLiteral("edComputerIP")), "0.0.0.0");
    Click(F, "btnClose");
  });
  TConnection C = Connect(true);
  EXPECT_TRUE(Driver.AllDone());
  EXPECT_FALSE(C.Result);
  EXPECT_FALSE(C.IsLocalServer);
  EXPECT_EQ(C.Message, "");
  EXPECT_FALSE(C.Session->Active());
  EXPECT_EQ(C.Session->RemoteUser(), u"");

  // Nobody chosen at all.
  Driver.Then(OnPage(1), [](TformFindDatabaseServer& F) { Click(F, "btnStopSearching"); });
  Driver.Then(OnPage(2), [](TformFindDatabaseServer& F) { Click(F, "btnAbortConnection"); });
  TConnection None = Connect(true);
  EXPECT_FALSE(None.Result);
  EXPECT_EQ(None.Message, "No Data Servers were selected.");
}

// Two stand-ins, STORE1 and STORE2, binding one request port.
class TwoStandInsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Home1 = std::make_unique<pellmore::testing::TTestHome>("discovery-store1");
    Home2 = std::make_unique<pellmore::testing::TTestHome>("discovery-store2");
    ReplyPort = testing::FreeUdpPort();
    pellmore::testing::TStandInOptions Options;
    Options.Name = "STORE1";
    Options.ReplyPort = ReplyPort;
    Store1 = std::make_unique<pellmore::testing::TStandIn>(*Home1, Options);
    // The second binds the first's request port.
    Options.Name = "STORE2";
    Options.DiscoveryPort = Store1->DiscoveryPort();
    Store2 = std::make_unique<pellmore::testing::TStandIn>(*Home2, Options);
  }
  static void TearDownTestSuite() {
    for (auto* S : {&Store1, &Store2}) {
      if (*S != nullptr) {
        EXPECT_EQ((*S)->Stop(), 0) << (*S)->Log();
      }
      S->reset();
    }
    Home1.reset();
    Home2.reset();
  }
  void SetUp() override {
    ASSERT_NE(Store1, nullptr);
    ASSERT_NE(Store2, nullptr);
    Calls1 = Store1->UnRegAppCalls().size();
    Calls2 = Store2->UnRegAppCalls().size();
  }
  // "UnRegApp" calls each stand-in had during the test.
  static std::size_t NewCalls(const pellmore::testing::TStandIn& S, std::size_t Before) {
    const std::vector<std::string> Calls = S.UnRegAppCalls();
    for (std::size_t I = Before; I < Calls.size(); ++I) EXPECT_EQ(Calls[I], "POS");
    return Calls.size() - Before;
  }
  // Connects through the list page, where both stand-ins are listed:
  // Before acts on the page, then Server is chosen.
  static TConnection ConnectTo(bool SetupMode, const std::string& Server,
                               std::function<void(TformFindDatabaseServer&)> Before = {}) {
    TDialogDriver Driver;
    Driver.Then(OnPage(2), [&](TformFindDatabaseServer& F) {
      std::vector<std::string> Lines = ServerLines(F);
      std::sort(Lines.begin(), Lines.end());
      EXPECT_EQ(Lines, (std::vector<std::string>{"\\\\STORE1  - 127.0.0.1", "\\\\STORE2  - 127.0.0.1"}));
      if (Before) Before(F);
      ChooseAndClose(F, Server);
    });
    TConnection C = Connect(SetupMode);
    EXPECT_TRUE(Driver.AllDone());
    return C;
  }

  static inline std::unique_ptr<pellmore::testing::TTestHome> Home1;
  static inline std::unique_ptr<pellmore::testing::TTestHome> Home2;
  static inline std::unique_ptr<pellmore::testing::TStandIn> Store1;
  static inline std::unique_ptr<pellmore::testing::TStandIn> Store2;
  static inline diridi::Word ReplyPort = 0;
  TDiscoverySetting Setting{static_cast<diridi::Word>(Store1 ? Store1->DiscoveryPort() : 0), ReplyPort};
  std::size_t Calls1 = 0;
  std::size_t Calls2 = 0;
};

// Normal mode after an earlier run that chose STORE1 (and no
// ClearAppRegistries key): choosing STORE2 asks, then unregisters STORE1.
TEST_F(TwoStandInsTest, NormalModeUnregistersTheServerNotChosen) {
  Setting.Settings().WriteString("Database", "LastServerName", "STORE1");
  TConnection C = ConnectTo(false, "STORE2");
  ASSERT_TRUE(C.Result) << C.Message;
  EXPECT_EQ(C.Message, "Connected to STORE2");
  EXPECT_EQ(C.Session->RemotePort(), Store2->MainPort());
  EXPECT_EQ(RemoteUser(C), "POS User");
  ASSERT_EQ(Setting.Messages().size(), 1u);
  EXPECT_EQ(Setting.Messages()[0].rfind("Normally this application should connect to server \"STORE1\"", 0), 0u);
  EXPECT_EQ(NewCalls(*Store1, Calls1), 1u);
  EXPECT_EQ(NewCalls(*Store2, Calls2), 0u);
  EXPECT_EQ(Setting.Settings().ReadString("Database", "LastServerName", ""), "STORE2");
}

TEST_F(TwoStandInsTest, SetupModeUnregistersNothing) {
  TConnection C = ConnectTo(true, "STORE1");
  ASSERT_TRUE(C.Result) << C.Message;
  EXPECT_EQ(C.Message, "Connected to STORE1");
  EXPECT_TRUE(C.IsLocalServer);
  EXPECT_EQ(RemoteUser(C), "SUser");
  EXPECT_TRUE(Setting.Messages().empty());
  EXPECT_EQ(NewCalls(*Store1, Calls1), 0u);
  EXPECT_EQ(NewCalls(*Store2, Calls2), 0u);
}

// "Do not clear other servers" ticked on the list page keeps the other
// server's registration now, and is remembered.
TEST_F(TwoStandInsTest, DoNotClearKeepsTheOtherServer) {
  Setting.Settings().WriteString("Database", "LastServerName", "STORE1");
  TConnection C = ConnectTo(false, "STORE1", [](TformFindDatabaseServer& F) {
    QTest::mouseClick(F.findChild<QWidget*>(QStringLiteral("tsServerList")), Qt::LeftButton, {}, QPoint(2, 2));
    F.findChild<QCheckBox*>(QStringLiteral("ckDoNotClear"))->setChecked(true);
  });
  ASSERT_TRUE(C.Result) << C.Message;
  EXPECT_EQ(C.Message, "Connected to STORE1");
  EXPECT_EQ(NewCalls(*Store1, Calls1), 0u);
  EXPECT_EQ(NewCalls(*Store2, Calls2), 0u);
  EXPECT_EQ(Setting.Settings().ReadString("Database", "ClearAppRegistries", ""), "0");
}

// A listed server that cannot be reached: a warning, the others are still
// unregistered, and the chosen connection goes on.
TEST_F(TwoStandInsTest, AnUnreachableServerIsAWarningAndTheChoiceConnects) {
  TFakeServers Ghost(Store1->DiscoveryPort(), ReplyPort,
                     {"dbsFound:GHOST`" + std::to_string(testing::ClosedTcpPort()) + "~1#4.45"});
  Setting.Settings().WriteString("Database", "LastServerName", "STORE1");
  TDialogDriver Driver;
  Driver.Then(OnPage(2), [](TformFindDatabaseServer& F) {
    EXPECT_EQ(ServerLines(F).size(), 3u);
    ChooseAndClose(F, "STORE1");
  });
  TConnection C = Connect(false);
  EXPECT_TRUE(Driver.AllDone());
  ASSERT_TRUE(C.Result) << C.Message;
  EXPECT_EQ(C.Message, "Connected to STORE1");
  EXPECT_EQ(NewCalls(*Store1, Calls1), 0u);
  EXPECT_EQ(NewCalls(*Store2, Calls2), 1u);
  ASSERT_EQ(Setting.Boxes().Shown().size(), 1u);
  EXPECT_EQ(Setting.Boxes().Shown()[0].Type, diridi::mtWarning);
  EXPECT_NE(Setting.Messages()[0], "");
}

}  // namespace
}  // namespace backoffice
