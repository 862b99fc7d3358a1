// The components against a real server of the test process: a login it
// refuses, and a remote table in edit state when the server goes away
// (every way of closing it, the table, its database, its session, completes
// on this side, and once the server is back on its port the program opens
// everything again and reads, without being restarted itself).
#include <gtest/gtest.h>

#include <functional>

#include "engine/components/testing/dataset_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/manager/server_manager.h"
#include "engine/storage/remote/server_socket.h"

namespace diridi {
namespace {

using testing::DataSetFixture;
using testing::EngineCodeOf;

// A loopback port nothing listens on now, so that the server can be
// started on it again after a stop.
Integer UnusedLoopbackPort() {
  TDIRIDIServerSocket Probe;
  Probe.SetAddress("127.0.0.1");
  Probe.SetPort(0);
  Probe.SetOpened(true);
  const Integer Port = Probe.SocketWrapper().LocalPort();
  Probe.SetOpened(false);
  return Port;
}

class RealServerSessionTest : public DataSetFixture {
 protected:
  RealServerSessionTest() : DataSetFixture(true, UnusedLoopbackPort()) {}

  // "Items" open with a change pending: record 2 edited, or a record 9
  // being inserted.
  TDIRIDITable& EditItems(bool Insert = false) {
    MakeItems();
    TDIRIDITable& T = NewTable();
    T.Open();
    if (Insert) {
      T.Append();
      T.FieldByName(u"ID")->SetAsInteger(9);
    } else {
      EXPECT_TRUE(T.Locate(u"ID", Variant(2), {}));
      T.Edit();
    }
    T.FieldByName(u"Name")->SetAsString(u"Pending");
    return T;
  }
};

TEST_F(RealServerSessionTest, AWrongPasswordRaisesInvalidLoginWithItsText) {
  Session()->SetRemotePassword(u"not the password");
  try {
    Session()->Open();
    FAIL() << "the login was accepted";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_REMOTEINVLOGIN);
    EXPECT_NE(std::string(E.what()).find("the login information provided is invalid"), std::string::npos)
        << E.what();
  }
  EXPECT_FALSE(Session()->Active());
  // The right one logs in.
  Session()->SetRemotePassword(u"clerkpw");
  MakeItems();
  EXPECT_TRUE(Session()->Active());
}

struct TOutageCase {
  const char* Name;
  bool Insert;
  std::function<void(TDIRIDIDatabase&, TDIRIDITable&)> Close;
  friend void PrintTo(const TOutageCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class ServerOutageCloseTest : public RealServerSessionTest, public ::testing::WithParamInterface<TOutageCase> {};

TEST_P(ServerOutageCloseTest, ACloseCompletesAndTheProgramReconnectsAfterTheRestart) {
  TDIRIDITable& T = EditItems(GetParam().Insert);
  ASSERT_EQ(T.State(), GetParam().Insert ? dsInsert : dsEdit);
  Remote->Server().StopMainServer();

  // The close completes here; the edit it loses is reported by its error.
  const Word Code = EngineCodeOf([&] { GetParam().Close(*Db, T); });
  EXPECT_EQ(Code, DIRIDI_REMOTECONNECT);
  EXPECT_FALSE(T.Active());
  EXPECT_EQ(T.State(), dsInactive);
  // Closing the table again has nothing left to do; what is left open
  // closes on this side whatever the server is told.
  EXPECT_EQ(EngineCodeOf([&] { T.Close(); }), 0);
  EngineCodeOf([&] { Session()->Close(); });
  EXPECT_FALSE(Db->Connected());
  EXPECT_FALSE(Session()->Active());

  // Back on its port: the table opens again (the session and the database
  // too, or through the ones left open) and reads.
  Remote->Server().StartMainServer();
  T.Open();
  ASSERT_TRUE(T.Locate(u"ID", Variant(2), {}));
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Bread");
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 3, 4, 5}));
  T.Close();
}

// The server kept the session while its port was closed (a network outage
// rather than a restart): the session left open reconnects to it, and the
// cursor the table's close could not give back there is given back then.
TEST_F(RealServerSessionTest, AClosedTableOpensAgainThroughTheSessionItLeftOpen) {
  TDIRIDITable& T = EditItems();
  Remote->Server().StopMainServer();
  EXPECT_EQ(EngineCodeOf([&] { T.Close(); }), DIRIDI_REMOTECONNECT);
  EXPECT_FALSE(T.Active());
  EXPECT_TRUE(Session()->Active());
  Remote->Server().StartMainServer();
  T.Open();
  ASSERT_TRUE(T.Locate(u"ID", Variant(2), {}));
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Bread");
  // The lost edit's lock went with its cursor.
  T.Edit();
  T.FieldByName(u"Name")->SetAsString(u"Baguette");
  T.Post();
  T.Close();
  T.Open();
  ASSERT_TRUE(T.Locate(u"ID", Variant(2), {}));
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Baguette");
}

INSTANTIATE_TEST_SUITE_P(
    Closes, ServerOutageCloseTest,
    ::testing::Values(TOutageCase{"Table", false, [](TDIRIDIDatabase&, TDIRIDITable& T) { T.Close(); }},
                      TOutageCase{"TableInserting", true, [](TDIRIDIDatabase&, TDIRIDITable& T) { T.Close(); }},
                      TOutageCase{"Database", false,
                                  [](TDIRIDIDatabase& Db, TDIRIDITable&) { Db.SetConnected(false); }},
                      TOutageCase{"Session", false, [](TDIRIDIDatabase&, TDIRIDITable&) { Session()->Close(); }}),
    [](const ::testing::TestParamInfo<TOutageCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace diridi
