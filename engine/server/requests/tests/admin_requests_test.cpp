// The administration port's requests on a real server, through the
// engine's own remote administration and, for exact items, by hand.
#include "engine/server/requests/tests/real_server_support.h"

#include <sys/stat.h>

#include <fstream>

#include "engine/server/sessions/server_session.h"
#include "engine/storage/remote/remote_admin.h"

namespace diridi {
namespace {

using testing::ErrorOf;
using testing::kVersion445;
using testing::TWireClient;

// Runs the administration port's requests against a live server and checks both the answers and
// what the server keeps. The tests share the administrator session A: a call through A changes
// something, and the result is read back through the same port or taken directly from Config(),
// Server() or the test environment E. Refused calls go through ErrorOf, which yields the engine's
// error code for comparison. Where the engine's own client is no use, as for an old version, an
// unknown code or a request cut short, a TWireClient packs the items itself and must connect and
// log in first.
class AdminRequestsTest : public testing::RealServerTest {
 protected:
  // A is a reference and can only be bound here, so AdminSession() runs once the base class is
  // constructed and before any SetUp().
  AdminRequestsTest() : A(AdminSession()) {}
  TDIRIDISessionManager& A;
};

TEST_F(AdminRequestsTest, UsersAndTheirErrors) {
  AddRemoteUser(A, "Clerk", "pw", "Front desk", false, 3);
  AnsiString Password, Description;
  // The outputs start at the opposite of what is expected, so a call that leaves them unfilled
  // fails the checks below.
  bool IsAdministrator = true;
  Word MaxConnections = 0;
  // The user was added as "Clerk" and is found as "clerk": names are matched without regard to
  // case.
  GetRemoteUser(A, "clerk", Password, Description, IsAdministrator, MaxConnections);
  EXPECT_EQ(Password, "pw");
  EXPECT_EQ(Description, "Front desk");
  EXPECT_FALSE(IsAdministrator);
  EXPECT_EQ(MaxConnections, 3);
  ModifyRemoteUser(A, "Clerk", "pw2", "Back office", true, 5);
  GetRemoteUser(A, "Clerk", Password, Description, IsAdministrator, MaxConnections);
  EXPECT_EQ(Password, "pw2");
  EXPECT_TRUE(IsAdministrator);
  std::vector<AnsiString> Names;
  GetRemoteUserNames(A, Names);
  // The comparison includes order and spelling. Admin is there without having been added by the
  // test, and "Clerk" keeps the case it was added with, not that of the lookup.
  EXPECT_EQ(Names, (std::vector<AnsiString>{"Admin", "Clerk"}));

  struct TCase {
    const char* Name;
    std::function<void()> Operation;
    Word Code;
  };
  // These rows need Clerk to exist still: "CLERK" is a duplicate only because names match without
  // case. The lambdas capture by reference, so "get unknown" writes to the same variables as the
  // calls above.
  const std::vector<TCase> Cases{
      {"empty name", [&] { AddRemoteUser(A, "", "pw", "", false, 1); }, DIRIDI_REMOTEINVUSER},
      {"duplicate", [&] { AddRemoteUser(A, "CLERK", "pw", "", false, 1); }, DIRIDI_REMOTEDUPUSER},
      {"modify unknown", [&] { ModifyRemoteUser(A, "Ghost", "pw", "", false, 1); },
       DIRIDI_REMOTENOUSER},
      {"delete unknown", [&] { DeleteRemoteUser(A, "Ghost"); }, DIRIDI_REMOTENOUSER},
      {"get unknown",
       [&] { GetRemoteUser(A, "Ghost", Password, Description, IsAdministrator, MaxConnections); },
       DIRIDI_REMOTENOUSER},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // EXPECT, not ASSERT, lets the remaining rows run after a mismatch, and the trace names the
    // row that failed.
    EXPECT_EQ(ErrorOf(Case.Operation), Case.Code);
  }
  // Refusals are logged with the administrator's name.
  bool Logged = false;
  // One record must meet all three conditions at once. rfind with position 0 is a prefix test, so
  // the text may go on after the bracket with any code.
  for (const TDIRIDILogRecord& R : E.Log.Records()) {
    Logged |= R.Text.rfind("Engine error [", 0) == 0 && R.ClientUser == "Admin" && R.Category == lcError;
  }
  EXPECT_TRUE(Logged);
  DeleteRemoteUser(A, "clerk");
  // Names still holds two entries from the earlier call. Expecting exactly one shows that the call
  // replaces the list and does not append to it.
  GetRemoteUserNames(A, Names);
  EXPECT_EQ(Names, (std::vector<AnsiString>{"Admin"}));
}

TEST_F(AdminRequestsTest, AnOldClientsUserGetsOneHundredConnections) {
  TWireClient C(AdminPort());
  // Scaled values are in ten-thousandths, so 40600 is 4.06. The second argument asks for
  // encryption, without which this port refuses the connection.
  TDIRIDIIncomingMessage& R = C.Connect(Currency::FromScaled(40600), true);
  ASSERT_EQ(R.Code(), 0);
  ASSERT_EQ(C.Login(DIRIDI_DEFAULT_ADMIN_USER, DIRIDI_DEFAULT_ADMIN_PASSWORD), 0);
  // The four items are name, password, description and administrator flag, in that order. No
  // connection limit is sent, so the server has to supply one.
  EXPECT_EQ(C.Call(REQUEST_ADDUSER, [](TDIRIDIOutgoingMessage& M) {
               M.PackString("Old");
               M.PackString("pw");
               M.PackString("");
               M.PackBoolean(false);
             }).Code(),
            0);
  // Reply items carry no names and have to be unpacked in the order in which the server packed
  // them.
  TDIRIDIIncomingMessage& Got = C.Call(REQUEST_GETUSER, [](TDIRIDIOutgoingMessage& M) { M.PackString("Old"); });
  ASSERT_EQ(Got.Code(), 0);
  EXPECT_EQ(Got.UnpackString(), "pw");
  EXPECT_EQ(Got.UnpackString(), "");
  EXPECT_FALSE(Got.UnpackBoolean());
  EXPECT_EQ(Got.RemainingSize(), 0);  // no MaxConnections for a 4.06 client
  AnsiString Password, Description;
  bool IsAdministrator = false;
  Word MaxConnections = 0;
  // The reply to this client leaves the limit out, so the stored value is read from the
  // configuration itself.
  ASSERT_TRUE(Config().GetUser("Old", Password, Description, IsAdministrator, MaxConnections));
  EXPECT_EQ(MaxConnections, 100);
}

TEST_F(AdminRequestsTest, DatabasesTheirUsersAndErrors) {
  const AnsiString Path = E.Dir.File("store");
  AddRemoteDatabase(A, "Store", "Shop data", Path);
  AnsiString Description, ServerPath;
  GetRemoteDatabase(A, "store", Description, ServerPath);
  EXPECT_EQ(Description, "Shop data");
  EXPECT_FALSE(ServerPath.empty());
  // This test makes no Clerk account: rights can be granted to a name that is not a user of the
  // server.
  AddRemoteDatabaseUser(A, "Store", "Clerk", 0x0F);
  EXPECT_EQ(GetRemoteDatabaseUser(A, "Store", "clerk"), 0x0F);
  // The new rights replace the old ones. Had they been added to 0x0F, the next read would still
  // give 0x0F instead of 0x01.
  ModifyRemoteDatabaseUser(A, "Store", "Clerk", 0x01);
  EXPECT_EQ(GetRemoteDatabaseUser(A, "Store", "Clerk"), 0x01);
  std::vector<AnsiString> Names;
  GetRemoteDatabaseUserNames(A, "Store", Names);
  EXPECT_EQ(Names, (std::vector<AnsiString>{"Clerk"}));
  GetRemoteDatabaseNames(A, Names);
  EXPECT_EQ(Names, (std::vector<AnsiString>{"Store"}));

  // A directory below a plain file can never be made.
  const AnsiString File = E.Dir.File("plain");
  // The temporary stream is closed at the end of this statement, so the file is on disk before any
  // case tries to use it as a directory.
  std::ofstream(File) << "x";
  struct TCase {
    const char* Name;
    std::function<void()> Operation;
    Word Code;
  };
  // An unknown database is reported ahead of its user: "Ghost" with "Clerk" gives
  // DIRIDI_REMOTENODB, while "Store" with "Ghost" gives DIRIDI_REMOTENODBUSER. The reserved and
  // empty names are refused although Path itself is usable, so the name alone decides there.
  const std::vector<TCase> Cases{
      {"engine's own name", [&] { AddRemoteDatabase(A, "remote_query", "", Path); }, DIRIDI_REMOTEINVDB},
      {"memory", [&] { AddRemoteDatabase(A, "MEMORY", "", Path); }, DIRIDI_REMOTEINVDB},
      {"empty", [&] { AddRemoteDatabase(A, "", "", Path); }, DIRIDI_REMOTEINVDB},
      {"bad directory", [&] { AddRemoteDatabase(A, "Other", "", File + "/sub"); }, DIRIDI_REMOTEINVDB},
      {"duplicate", [&] { AddRemoteDatabase(A, "STORE", "", Path); }, DIRIDI_REMOTEDUPDB},
      {"modify unknown", [&] { ModifyRemoteDatabase(A, "Ghost", "", Path); }, DIRIDI_REMOTENODB},
      {"modify bad directory", [&] { ModifyRemoteDatabase(A, "Store", "", File + "/sub"); },
       DIRIDI_REMOTEINVDB},
      {"delete unknown", [&] { DeleteRemoteDatabase(A, "Ghost"); }, DIRIDI_REMOTENODB},
      {"get unknown", [&] { GetRemoteDatabase(A, "Ghost", Description, ServerPath); }, DIRIDI_REMOTENODB},
      {"users of unknown", [&] { GetRemoteDatabaseUserNames(A, "Ghost", Names); }, DIRIDI_REMOTENODB},
      {"empty user", [&] { AddRemoteDatabaseUser(A, "Store", "", 1); }, DIRIDI_REMOTEINVDBUSER},
      {"user of unknown", [&] { AddRemoteDatabaseUser(A, "Ghost", "Clerk", 1); }, DIRIDI_REMOTENODB},
      {"duplicate user", [&] { AddRemoteDatabaseUser(A, "Store", "CLERK", 1); }, DIRIDI_REMOTEDUPDBUSER},
      {"modify unknown user", [&] { ModifyRemoteDatabaseUser(A, "Store", "Ghost", 1); },
       DIRIDI_REMOTENODBUSER},
      {"delete unknown user", [&] { DeleteRemoteDatabaseUser(A, "Store", "Ghost"); },
       DIRIDI_REMOTENODBUSER},
      {"get unknown user", [&] { GetRemoteDatabaseUser(A, "Store", "Ghost"); }, DIRIDI_REMOTENODBUSER},
      {"get user of unknown", [&] { GetRemoteDatabaseUser(A, "Ghost", "Clerk"); }, DIRIDI_REMOTENODB},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(ErrorOf(Case.Operation), Case.Code);
  }
  // The user goes first, because once the database is deleted the same call would be refused with
  // DIRIDI_REMOTENODB.
  DeleteRemoteDatabaseUser(A, "Store", "Clerk");
  DeleteRemoteDatabase(A, "Store");
  // An empty list also shows that none of the refused additions, such as "Other", left an entry
  // behind.
  GetRemoteDatabaseNames(A, Names);
  EXPECT_TRUE(Names.empty());
}

TEST_F(AdminRequestsTest, ProceduresTheirUsersAndErrors) {
  AddRemoteProcedure(A, "Post", "Posts a sale");
  AnsiString Description;
  GetRemoteProcedure(A, "post", Description);
  EXPECT_EQ(Description, "Posts a sale");
  ModifyRemoteProcedure(A, "Post", "Posts");
  GetRemoteProcedure(A, "Post", Description);
  EXPECT_EQ(Description, "Posts");
  AddRemoteProcedureUser(A, "Post", "Clerk", 1);
  EXPECT_EQ(GetRemoteProcedureUser(A, "Post", "Clerk"), 1);
  std::vector<AnsiString> Names;
  GetRemoteProcedureUserNames(A, "Post", Names);
  EXPECT_EQ(Names, (std::vector<AnsiString>{"Clerk"}));
  GetRemoteProcedureNames(A, Names);
  EXPECT_EQ(Names, (std::vector<AnsiString>{"Post"}));
  struct TCase {
    const char* Name;
    std::function<void()> Operation;
    Word Code;
  };
  // The codes follow the pattern of databases: 11300 whenever the procedure is unknown, even if a
  // user is named too, and 11303 only when the procedure exists but the user does not.
  const std::vector<TCase> Cases{
      {"empty", [&] { AddRemoteProcedure(A, "", ""); }, 11299},
      {"duplicate", [&] { AddRemoteProcedure(A, "POST", ""); }, 11301},
      {"modify unknown", [&] { ModifyRemoteProcedure(A, "Ghost", ""); }, 11300},
      {"delete unknown", [&] { DeleteRemoteProcedure(A, "Ghost"); }, 11300},
      {"get unknown", [&] { GetRemoteProcedure(A, "Ghost", Description); }, 11300},
      {"users of unknown", [&] { GetRemoteProcedureUserNames(A, "Ghost", Names); }, 11300},
      {"empty user", [&] { AddRemoteProcedureUser(A, "Post", "", 1); }, 11302},
      {"user of unknown", [&] { AddRemoteProcedureUser(A, "Ghost", "Clerk", 1); }, 11300},
      {"duplicate user", [&] { AddRemoteProcedureUser(A, "Post", "clerk", 1); }, 11304},
      {"modify unknown user", [&] { ModifyRemoteProcedureUser(A, "Post", "Ghost", 1); }, 11303},
      {"delete unknown user", [&] { DeleteRemoteProcedureUser(A, "Post", "Ghost"); }, 11303},
      {"get unknown user", [&] { GetRemoteProcedureUser(A, "Post", "Ghost"); }, 11303},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(ErrorOf(Case.Operation), Case.Code);
  }
  DeleteRemoteProcedureUser(A, "Post", "Clerk");
  DeleteRemoteProcedure(A, "Post");
  GetRemoteProcedureNames(A, Names);
  EXPECT_TRUE(Names.empty());
}

TEST_F(AdminRequestsTest, EventsRoundTripWithTheirLastRun) {
  TDIRIDIServerEventInfo Event;
  Event.EventDescription = "Nightly";
  Event.EventRunType = 4;
  Event.EventStartDate = 45000;
  Event.EventEndDate = 46000;
  Event.EventStartTime = 0.25;
  Event.EventEndTime = 0.75;
  Event.EventInterval = 2;
  Event.EventDays[1] = true;
  Event.EventDayOfMonth = 36;
  Event.EventDayOfWeek = 6;
  Event.EventMonths[11] = true;
  AddRemoteEvent(A, "Backup", Event);
  // The run is recorded directly in the configuration, as the server's side of the event; the
  // remote calls below only read its result.
  ASSERT_TRUE(Config().ModifyEventInProgress("Backup", true));
  ASSERT_TRUE(Config().ModifyEventLastRun("Backup"));
  TDIRIDIServerEventInfo Read;
  GetRemoteEvent(A, "backup", Read);
  // The event was sent without a last run, so the expected record takes it from the test clock.
  // That clock moves only when told to, which makes an exact comparison possible.
  Event.EventLastRun = E.Clock.Now();
  EXPECT_EQ(Read, Event);
  Event.EventInterval = 9;
  ModifyRemoteEvent(A, "Backup", Event);
  GetRemoteEvent(A, "Backup", Read);
  EXPECT_EQ(Read.EventInterval, 9);
  EXPECT_EQ(Read.EventLastRun, Event.EventLastRun);  // kept by a modification
  std::vector<AnsiString> Names;
  GetRemoteEventNames(A, Names);
  EXPECT_EQ(Names, (std::vector<AnsiString>{"Backup"}));
  // Three codes cover the refusals: 11305 for an empty name, 11307 for a name already taken in any
  // case, and 11306 for an unknown event, whatever the operation.
  EXPECT_EQ(ErrorOf([&] { AddRemoteEvent(A, "", Event); }), 11305);
  EXPECT_EQ(ErrorOf([&] { AddRemoteEvent(A, "BACKUP", Event); }), 11307);
  EXPECT_EQ(ErrorOf([&] { ModifyRemoteEvent(A, "Ghost", Event); }), 11306);
  EXPECT_EQ(ErrorOf([&] { GetRemoteEvent(A, "Ghost", Read); }), 11306);
  EXPECT_EQ(ErrorOf([&] { DeleteRemoteEvent(A, "Ghost"); }), 11306);
  DeleteRemoteEvent(A, "Backup");
  GetRemoteEventNames(A, Names);
  EXPECT_TRUE(Names.empty());
}

TEST_F(AdminRequestsTest, ConfigurationTimeoutIsAtLeastSixtyAndTheSweepFollows) {
  TDIRIDIServerConfig Settings;
  // A modification sends the whole record, so the current settings are fetched first and only the
  // fields under test are changed.
  GetRemoteConfig(A, Settings);
  Settings.ConnectTimeout = 10;
  Settings.DeadSessionInterval = 7;
  Settings.MaxConnections = 12;
  Settings.AuthorizedAddresses = {"127.*", "10.*"};
  Settings.BlockedAddresses = {"10.0.0.9"};
  ModifyRemoteConfig(A, Settings);
  TDIRIDIServerConfig Read;
  GetRemoteConfig(A, Read);
  EXPECT_EQ(Read.ConnectTimeout, 60);
  // With the one adjusted field set to its raised value, 60 instead of 10, comparing whole records
  // proves that the other settings came back as sent.
  Settings.ConnectTimeout = 60;
  EXPECT_EQ(Read, Settings);
  // The interval is set in seconds and the timer counts milliseconds: 7 becomes 7000. The running
  // timer takes it over without a restart of the server.
  EXPECT_EQ(Server().DeadSessionTimer().Interval(), 7000u);
  EXPECT_EQ(Config().Timeout(), 60);
}

TEST_F(AdminRequestsTest, ServerFacts) {
  EXPECT_EQ(GetRemoteServerName(A), "TestServer");
  EXPECT_EQ(GetRemoteServerDescription(A), "Server of the tests");
  EXPECT_EQ(GetRemoteMainAddress(A), "127.0.0.1");
  EXPECT_EQ(GetRemoteAdminAddress(A), "127.0.0.1");
  EXPECT_EQ(GetRemoteMainPort(A), Server().MainPort());
  EXPECT_EQ(GetRemoteAdminPort(A), Server().AdminPort());
  EXPECT_EQ(GetRemoteMemoryUsage(A), 0.0);
  EXPECT_EQ(GetRemoteDateTime(A), E.Clock.Now());
  EXPECT_EQ(GetRemoteUTCDateTime(A), E.Clock.UTCNow());
  // The clock advances in milliseconds and up time is given in whole seconds, so 5000 reads as 5.
  E.Clock.Advance(5000);
  EXPECT_EQ(GetRemoteUpTime(A), 5);
  // The main port stops; this port stays, and starts it again.
  const Integer Stopped = MainPort();
  StopRemoteServer(A);
  // -1 marks a stopped main port, as distinct from 0, which is a port that has just started.
  EXPECT_EQ(GetRemoteUpTime(A), -1);
  EXPECT_ANY_THROW(TWireClient{Stopped});
  StartRemoteServer(A);
  // Up time counts from the latest start, so the 5 seconds from before the stop are gone.
  EXPECT_EQ(GetRemoteUpTime(A), 0);
  // The port is asked for again instead of reusing Stopped, so the test does not depend on the
  // number staying the same.
  TWireClient C(MainPort());
  EXPECT_EQ(C.Connect(kVersion445).Code(), 0);
}

TEST_F(AdminRequestsTest, RequestsTheAdministrationPortDoesNotKnow) {
  TWireClient C(AdminPort());
  C.Open(true);
  // Login has to succeed first: before it, even a known request is answered with
  // DIRIDI_REMOTEINVREQUEST, and the loop below would prove nothing.
  ASSERT_EQ(C.Login(DIRIDI_DEFAULT_ADMIN_USER, DIRIDI_DEFAULT_ADMIN_PASSWORD), 0);
  // Drops the records of connecting and logging in, so that the empty log checked after the loop
  // speaks for the unknown requests alone.
  E.Log.Clear();
  for (Word Code : {REQUEST_GETMAINTHREADCACHESIZE, REQUEST_GETADMINTHREADCACHESIZE, REQUEST_OPENDATADIR,
                    Word{4000}}) {
    SCOPED_TRACE(Code);
    EXPECT_EQ(C.Call(Code).Code(), DIRIDI_REMOTEINVREQUEST);
  }
  EXPECT_TRUE(E.Log.Records().empty());
  // The same connection still serves a known request, so the refusals have not closed it.
  EXPECT_EQ(C.Call(REQUEST_SESSIONPARAMS).Code(), 0);
  // A request cut short is a malformed one, answered, and the port goes on.
  EXPECT_EQ(C.Call(REQUEST_GETUSER).Code(), DIRIDI_UNCOMPRESS);
  EXPECT_EQ(C.Call(REQUEST_GETSERVERNAME).UnpackString(), "TestServer");
}

TEST_F(AdminRequestsTest, SessionsOfTheMainPort) {
  ASSERT_TRUE(Config().AddUser("Clerk", "pw", "", false, 5));
  TWireClient Main(MainPort());
  const Integer Handle = Main.Open();
  ASSERT_EQ(Main.Login("Clerk", "pw"), 0);
  // Only the main port's session counts; A, which is connected too, is left out of both numbers.
  EXPECT_EQ(GetRemoteSessionCount(A), 1);
  EXPECT_EQ(GetRemoteConnectedSessionCount(A), 1);
  TDIRIDIServerSessionInfo Info;
  // Sessions are numbered from 1, so with a single session 2 is already past the end. That call
  // returns false and resets Info to its defaults, clearing Clerk's data from the call before.
  ASSERT_TRUE(GetRemoteSessionInfo(A, 1, Info));
  EXPECT_EQ(Info.SessionID, Handle);
  EXPECT_EQ(Info.UserName, "Clerk");
  EXPECT_EQ(Info.UserAddress, "127.0.0.1");
  EXPECT_EQ(Info.CreatedOn, E.Clock.Now());
  EXPECT_FALSE(GetRemoteSessionInfo(A, 2, Info));
  EXPECT_EQ(Info, TDIRIDIServerSessionInfo{});

  // An administration session is not the port's to cut.
  EXPECT_FALSE(DisconnectRemoteSession(A, A.RemoteID()));
  EXPECT_FALSE(RemoveRemoteSession(A, A.RemoteID()));
  // Disconnecting keeps the logged-in session, dead.
  EXPECT_TRUE(DisconnectRemoteSession(A, Handle));
  EXPECT_TRUE(Main.ServerClosed());
  // The two counts part here: the connected count drops to 0, while the total stays at 1 until the
  // dead session is removed.
  EXPECT_EQ(GetRemoteConnectedSessionCount(A), 0);
  EXPECT_EQ(GetRemoteSessionCount(A), 1);
  EXPECT_TRUE(RemoveRemoteSession(A, Handle));
  EXPECT_EQ(GetRemoteSessionCount(A), 0);
  // Removing a session that is already gone returns false and raises no error.
  EXPECT_FALSE(RemoveRemoteSession(A, Handle));
}

}  // namespace
}  // namespace diridi
