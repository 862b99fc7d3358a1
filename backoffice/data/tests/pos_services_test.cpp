// The data module's point-of-sale services against the stand-in's sample
// tables (permissions, the administrator test, the manager override,
// postal codes, the server's identifier, the production list of the sample
// pizza order) and workstation notices over
// loopback: broadcasts to 127.255.255.255 on this test's own ports.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "backoffice/data/data_module.h"
#include "backoffice/data/production_list.h"
#include "backoffice/data/tests/data_test_support.h"
#include "backoffice/data/workstation_notices.h"
#include "platform/net/udp_socket.h"

namespace backoffice {
namespace {

using testing::TModuleHome;
using testing::TSharedStandIn;

class PosServicesTest : public ::testing::Test {
 protected:
  // The name given here is the identifier that GetServerComputerID must return further down.
  static void SetUpTestSuite() { TSharedStandIn::Start("POSID7"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so the bodies can use DataModuleMain without
    // checking it. On failure the recorded message boxes are printed, as they may tell why the
    // module did not start.
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({})) << ::testing::PrintToString(Home.Messages());
  }
  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
};

TEST_F(PosServicesTest, PermissionsByGroup) {
  TDataModuleMain& M = *DataModuleMain;
  struct TCase {
    int Operation, Group;
    bool Permitted;
  };
  // Group 2 has a row denying operation 10; group 1 has none; group 7 is unknown.
  for (const TCase& C : std::vector<TCase>{{10, 1, true}, {11, 1, true}, {10, 2, false}, {11, 2, true}, {10, 7, false}}) {
    EXPECT_EQ(M.CheckPermission(C.Operation, C.Group), C.Permitted) << C.Operation << " " << C.Group;
  }
  // An empty user and the password 4721 log in the group 2 user, so operation 10 is denied by that
  // group's row, while 12 has no denying row.
  ASSERT_TRUE(M.LoginUser("", "4721", true, false));
  EXPECT_FALSE(M.CanUserDoOperation(10));
  EXPECT_TRUE(M.CanUserDoOperation(12));
}

TEST_F(PosServicesTest, AdministratorsAndUsers) {
  TDataModuleMain& M = *DataModuleMain;
  // Only 100 passes; the others fail for different reasons: the wrong group, no longer employed,
  // and not in the table at all.
  EXPECT_TRUE(M.CheckForAdmin("100"));
  EXPECT_FALSE(M.CheckForAdmin("200"));  // group 2
  EXPECT_FALSE(M.CheckForAdmin("300"));  // a former employee
  EXPECT_FALSE(M.CheckForAdmin("999"));
  EXPECT_FALSE(M.NoUsersYet());
}

TEST_F(PosServicesTest, ManagerOverrideAndItsDiscountGroups) {
  TDataModuleMain& M = *DataModuleMain;
  // A refused override must leave no manager group behind.
  EXPECT_FALSE(M.ManagerOverride("", "0000", true));
  EXPECT_EQ(M.LastManagerGroup(), kNoManagerGroup);
  ASSERT_TRUE(M.ManagerOverride("200", "4721", false));
  EXPECT_EQ(M.LastManagerGroup(), 2);
  // With a group list, the manager's group must stand between two semicolons. Group 2 is found in
  // ";1;2;", but not in ";12;", where it is only part of a number, nor in "2;", which has no
  // leading semicolon.
  EXPECT_TRUE(M.CanManagerOverride(-1, ";1;2;"));
  EXPECT_FALSE(M.CanManagerOverride(-1, ";12;"));
  EXPECT_FALSE(M.CanManagerOverride(-1, "2;"));
  // With an empty list the operation decides, by the same group permissions as above: group 2 is
  // denied 10 and allowed 11.
  EXPECT_FALSE(M.CanManagerOverride(10, ""));
  EXPECT_TRUE(M.CanManagerOverride(11, ""));
  // Clearing returns the manager's name and number and forgets both group and name, so the text
  // must be taken from this call.
  EXPECT_EQ(M.ClearManagerOverride(), "Dana Cole (200)");
  EXPECT_EQ(M.LastManagerGroup(), kNoManagerGroup);
  EXPECT_EQ(M.LastManagerName(), "");
  // The override is the manager's alone: the logged-in user is untouched.
  EXPECT_EQ(M.UserGroup(), kNoUserGroup);
}

TEST_F(PosServicesTest, PostalCodesAndTheServersIdentifier) {
  TDataModuleMain& M = *DataModuleMain;
  // Marker letters show that an empty postal code succeeds without touching the three outputs:
  // they still join to "csn".
  diridi::AnsiString City = "c", State = "s", Country = "n";
  EXPECT_TRUE(M.GetCityState("", City, State, Country));
  EXPECT_EQ(City + State + Country, "csn");
  EXPECT_TRUE(M.GetCityState("45502", City, State, Country));
  EXPECT_EQ(City, "Springfield");
  EXPECT_EQ(State, "OH");
  EXPECT_EQ(Country, "USA");
  // Neither the empty nor the known code may show a message, so the one recorded below belongs to
  // 99999.
  EXPECT_TRUE(Home.Messages().empty());
  EXPECT_FALSE(M.GetCityState("99999", City, State, Country));
  EXPECT_EQ(Home.Messages(),
            (std::vector<std::string>{"Invalid postal code.  This postal code is not found in database."}));
  EXPECT_EQ(M.GetServerComputerID(), "POSID7");
}

TEST_F(PosServicesTest, ProductionListOfTheSamplePizza) {
  // The "old" entry proves that the list is replaced, not appended to.
  std::vector<diridi::AnsiString> List{"old"};
  DataModuleMain->GetProductionList(9001, 1, &List);
  EXPECT_EQ(List, (std::vector<diridi::AnsiString>{"Hand Tossed Crust", "***>-Veggie Supreme",
                                                   "H1 Pepperoni         4.000", " Mushrooms           2.500",
                                                   "-NO ONIONS"}));
  // Nothing for a missing argument; an empty list for an unknown line.
  DataModuleMain->GetProductionList(0, 1, &List);
  EXPECT_EQ(List.size(), 5u);
  // Unlike the call with order 0, which left the five entries alone, this one clears the list.
  DataModuleMain->GetProductionList(9001, 99, &List);
  EXPECT_TRUE(List.empty());
}

TEST(ProductionListTest, WithoutTemplatesOrCrust) {
  const std::vector<TProductionOrderLine> Lines = {{"C1", " Thin Crust", 0, 1}, {"T9", "Add Olives", 1, 1}};
  // Without templates the order's own texts are used: the crust keeps its leading space and "Add
  // Olives" loses its "Add ".
  EXPECT_EQ(BuildProductionList(Lines, {}), (std::vector<diridi::AnsiString>{" Thin Crust", "Olives"}));
  TProductionTemplateRow Other;
  Other.CrustCode = "C7";
  // Once there are templates, one of them must match the crust: C7 is not C1, so nothing is
  // listed.
  EXPECT_TRUE(BuildProductionList(Lines, {Other}).empty());
  TProductionTemplateRow Single;
  Single.CrustCode = "C1";
  Single.SupremeCode = ".SINGLETOP";
  Single.ToppingCode = "T9";
  Single.IsTopping = true;
  Single.Description = "Olives";
  Single.Measurement = 3;
  Single.Position = 5;
  // The "T2" in the result comes from this order line, since the template's description is only
  // "Olives". The crust now loses the leading space it kept without templates.
  const std::vector<TProductionOrderLine> Modified = {{"C1", " Thin Crust", 0, 1}, {"T9", "  -T2 Olives", 3, 1}};
  EXPECT_EQ(BuildProductionList(Modified, {Single}),
            (std::vector<diridi::AnsiString>{"Thin Crust", "T2 Olives            1.000"}));
}

// ---- Notices ----

// A free UDP port of this computer.
diridi::Word FreePort() {
  diridi::TUdpSocket S;
  // Port 0 lets the system pick a free port. The socket goes out of scope on return, so the test
  // can bind the number itself.
  S.Bind("127.0.0.1", 0);
  return S.LocalPort();
}

// Done is tried before events are processed, so a condition that already holds returns at once.
// Handlers on this thread run only inside processEvents, which is why a plain sleep would not do.
// Done runs once a round and may consume data, as the callers that read sockets do.
template <typename F>
bool WaitFor(F Done) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < Until) {
    if (Done()) return true;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct TPosted {
  int Message;
  long WParam;
  bool MainOnly;
  bool operator==(const TPosted&) const = default;
};

class WorkstationNoticeTest : public ::testing::Test {
 protected:
  // The variables are set before a test body creates its notices objects. The ports are members
  // declared ahead, so they are already chosen here.
  WorkstationNoticeTest() {
    Variables.Set("PELLMORE_DISCOVERY_ADDRESS", "127.255.255.255");
    Variables.Set("PELLMORE_NOTICE_CLIENT_PORT", std::to_string(ClientPort));
    Variables.Set("PELLMORE_NOTICE_SERVER_PORT", std::to_string(ServerPort));
  }
  // Into is captured by reference and must stay alive as long as N can post.
  void Watch(TWorkstationNotices& N, std::vector<TPosted>& Into) {
    N.OnMessage = [&Into](int Message, long WParam, bool MainOnly) { Into.push_back({Message, WParam, MainOnly}); };
  }
  // What a plain socket on Port hears.
  std::vector<std::string> Heard(diridi::TUdpSocket& S) {
    std::vector<std::string> Data;
    // Reads until one wait brings nothing. What is returned is gone from the socket, so callers
    // that need several rounds add to a vector of their own.
    diridi::TDatagram D;
    while (S.Receive(200, D)) Data.push_back(D.Data);
    return Data;
  }
  void SendRaw(diridi::Word Port, const std::string& Text) {
    diridi::TUdpSocket S;
    // Sending to a broadcast address is refused unless the socket has asked for it.
    S.EnableBroadcast();
    ASSERT_TRUE(S.SendTo("127.255.255.255", Port, Text));
  }

  diridi::Word ClientPort = FreePort();
  diridi::Word ServerPort = FreePort();
  diridi::TScopedVariables Variables;
};

TEST_F(WorkstationNoticeTest, ReceivedNoticesOfEveryKindAndTheMalformed) {
  TWorkstationNotices N;
  N.ProgramFileName = "POS.EXE";
  std::vector<TPosted> Posted;
  Watch(N, Posted);
  const std::string Me = WorkstationName();
  struct TCase {
    std::string Datagram;
    std::vector<TPosted> Posts;
  };
  // A notice is a sender, "<", a kind, ":" and a value, ended by "\r\n". A table change posts -1
  // whatever the table, and is dropped when the sender is this workstation; an empty sender counts
  // as another one. Missing, non-numeric or overflowing numbers post nothing, nor does a notice
  // ended by "\n" alone.
  const std::vector<TCase> Cases = {
      {"OTHER<TAB:Orders;12\r\n", {{kTableChangedMessage, -1, false}}},
      {Me + "<TAB:Orders;12\r\n", {}},
      {"<TAB:Orders;12\r\n", {{kTableChangedMessage, -1, false}}},
      {"OTHER<DIS:5\r\n", {{kDisplayMessage, 5, true}}},
      {"OTHER<ION:1\r\n", {{kTicketWatchOnMessage, 1, false}}},
      {"OTHER<ION:x\r\n", {}},
      {"OTHER<DIS:\r\n", {}},
      {"OTHER<DIS:99999999999999999999\r\n", {}},
      {"OTHER<DIS:5", {}},
      {"OTHER DIS:5\r\n", {}},
      {"OTHER<DIS:5\n", {}},
      {"OTHER<ION:" + std::string(100, '1') + "\r\n", {}},
      {"\r\n", {}},
      {"", {}},
      {"OTHER<QON:POS.EXE\r\n", {}},
      {"OTHER<NOP:1\r\n", {}},
  };
  for (const TCase& C : Cases) {
    Posted.clear();
    N.HandleNotice(C.Datagram);
    EXPECT_EQ(Posted, C.Posts) << C.Datagram;
  }
}

TEST_F(WorkstationNoticeTest, OverLoopbackOnlyTheTicketMonitorAnswersItsQuery) {
  diridi::TUdpSocket Monitor;  // hears what goes to the ticket monitor's port
  Monitor.Bind("", ClientPort);
  diridi::TUdpSocket Others;
  Others.Bind("", ServerPort);

  TWorkstationNotices Watch1;
  // The program file name decides the port, so it is set before Listen: this one gets the client
  // port, POS.EXE the server port.
  Watch1.ProgramFileName = "TicketWatch.exe";
  std::vector<TPosted> WatchPosts;
  Watch(Watch1, WatchPosts);
  Watch1.Listen(true);
  ASSERT_EQ(Watch1.ListenPort(), ClientPort);

  TWorkstationNotices Pos;
  Pos.ProgramFileName = "POS.EXE";
  std::vector<TPosted> PosPosts;
  Watch(Pos, PosPosts);
  Pos.Listen(true);
  ASSERT_EQ(Pos.ListenPort(), ServerPort);

  // Another program named: no answer.
  SendRaw(ClientPort, "OTHER<QON:KITCHEN.EXE\r\n");
  // Waiting here also drains the first query, so Answers below starts with the second.
  ASSERT_TRUE(WaitFor([&] { return !Heard(Monitor).empty(); }));
  SendRaw(ServerPort, "OTHER<QON:POS.EXE\r\n");
  // The monitor named: it answers "ION:1" on its own port, and hears itself.
  SendRaw(ClientPort, "OTHER<QON:TICKETWATCH.EXE\r\n");
  ASSERT_TRUE(WaitFor([&] { return !WatchPosts.empty(); }));
  EXPECT_EQ(WatchPosts, (std::vector<TPosted>{{kTicketWatchOnMessage, 1, false}}));
  std::vector<std::string> Answers;
  // The query and its answer may arrive in different rounds, hence the collecting. An exact match
  // also shows that the KITCHEN.EXE query got no answer.
  ASSERT_TRUE(WaitFor([&] {
    for (std::string& D : Heard(Monitor)) Answers.push_back(D);
    return Answers.size() >= 2;
  }));
  EXPECT_EQ(Answers, (std::vector<std::string>{"OTHER<QON:TICKETWATCH.EXE\r\n", WorkstationName() + "<ION:1\r\n"}));
  EXPECT_TRUE(PosPosts.empty());

  // The module's senders: a table update to the other programs' port.
  ASSERT_TRUE(WaitFor([&] { return !Heard(Others).empty(); }));  // the query sent there
  TModuleHome Home{0};
  TDataModuleMain Module;
  // The earlier query was drained from Others just above, so this update must be the only datagram
  // in Table.
  EXPECT_TRUE(Module.SendNetworkTableUpdate("Orders", "1001"));
  std::vector<std::string> Table;
  ASSERT_TRUE(WaitFor([&] {
    for (std::string& D : Heard(Others)) Table.push_back(D);
    return !Table.empty();
  }));
  EXPECT_EQ(Table, (std::vector<std::string>{WorkstationName() + "<TAB:Orders;1001\r\n"}));
  EXPECT_TRUE(Home.Messages().empty());
  EXPECT_TRUE(PosPosts.empty());  // its own workstation's table update
}

}  // namespace
}  // namespace backoffice
