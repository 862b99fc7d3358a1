// Connection, resumption, login and logout on both ports of a real server.
#include "engine/server/requests/tests/real_server_support.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine/foundation/os/os_system.h"
#include "engine/server/connection/server_thread.h"
#include "engine/server/sessions/server_session.h"

namespace diridi {
namespace {

using testing::ErrorOf;
using testing::kVersion420;
using testing::kVersion423;
using testing::kVersion438;
using testing::kVersion445;
using testing::TWireClient;

class HandshakeTest : public testing::RealServerTest {
 protected:
  // A user with all rights on nothing, limited to MaxConnect connections.
  void AddUser(const AnsiString& Name, Word MaxConnect = 10, bool Admin = false) {
    ASSERT_TRUE(Config().AddUser(Name, "pw", "", Admin, MaxConnect));
  }
  // The log record with Text; fails when there is none.
  TDIRIDILogRecord Logged(const AnsiString& Text) {
    std::vector<TDIRIDILogRecord> Found;
    Eventually([&] { return !(Found = E.Log.With(Text)).empty(); });
    if (Found.empty()) {
      ADD_FAILURE() << "not logged: " << Text;
      return {};
    }
    return Found.back();
  }
};

TEST_F(HandshakeTest, ConnectReplyItemsFollowTheClientVersion) {
  struct TCase {
    Currency Version;
    bool Build;
    bool UniqueID;
  };
  for (const TCase& Case : {TCase{kVersion420, false, false}, TCase{kVersion423, true, false},
                            TCase{kVersion438, true, true}, TCase{kVersion445, true, true}}) {
    SCOPED_TRACE(Case.Version.Scaled);
    TWireClient C(MainPort());
    TDIRIDIIncomingMessage& R = C.Connect(Case.Version);
    ASSERT_EQ(R.Code(), 0);
    EXPECT_GT(R.UnpackInteger(), 0);
    EXPECT_EQ(R.UnpackCurrency(), kVersion445);
    if (Case.Build) EXPECT_EQ(R.UnpackInteger(), 5);
    EXPECT_EQ(R.UnpackString(), "DIRIDIVCLCS");
    if (Case.UniqueID) EXPECT_FALSE(R.UnpackString().empty());
    EXPECT_EQ(R.RemainingSize(), 0);
  }
  EXPECT_EQ(Logged("Connection accepted").EventType, leConnect);
}

TEST_F(HandshakeTest, RefusedConnectionsAnswerTheirCodeWithoutItemsLogAndClose) {
  struct TCase {
    const char* Name;
    bool AdminPort;
    Currency Version;
    bool Encrypted;
    std::function<void()> Arrange;
    Word Code;
    const char* Text;
    TLogEventType EventType;
  };
  TDIRIDIServerConfig Blocked;
  const std::vector<TCase> Cases{
      {"old client", false, Currency::FromScaled(33000), false, {}, DIRIDI_REMOTEVERSION,
       "Connection rejected, incorrect client version", leVersionMismatch},
      {"newer client", false, Currency::FromScaled(50000), true, {}, DIRIDI_REMOTEVERSION,
       "Connection rejected, incorrect client version", leVersionMismatch},
      {"admin old client", true, Currency::FromScaled(33000), true, {}, DIRIDI_REMOTEVERSION,
       "Admin connection rejected, incorrect client version", leVersionMismatch},
      {"admin plain", true, kVersion445, false, {}, DIRIDI_REMOTEENCRYPTREQ,
       "Admin connection rejected, encrypted connection required", leEncryptionMismatch},
      {"blocked", false, kVersion445, false,
       [&] {
         E.M->GetServerConfig(Blocked);
         Blocked.BlockedAddresses = {"127.*"};
         E.M->ModifyServerConfig(Blocked);
       },
       DIRIDI_REMOTEADDRESSBLOCK, "Connection rejected, address is blocked", leAddressBlock},
      {"admin blocked", true, kVersion445, true, {}, DIRIDI_REMOTEADDRESSBLOCK,
       "Admin connection rejected, address is blocked", leAddressBlock},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (Case.Arrange) Case.Arrange();
    TWireClient C(Case.AdminPort ? AdminPort() : MainPort());
    TDIRIDIIncomingMessage& R = C.Connect(Case.Version, Case.Encrypted);
    EXPECT_EQ(R.Code(), Case.Code);
    EXPECT_EQ(R.RemainingSize(), 0);
    EXPECT_TRUE(C.ServerClosed());
    const TDIRIDILogRecord Record = Logged(Case.Text);
    EXPECT_EQ(Record.Category, lcWarning);
    EXPECT_EQ(Record.EventType, Case.EventType);
  }
  EXPECT_EQ(Server().GetServerSessionCount(), 0);
}

TEST_F(HandshakeTest, VersionsFourPointAnythingPass) {
  for (Currency Version : {Currency::FromScaled(40600), kVersion445, Currency::FromScaled(49999)}) {
    TWireClient C(MainPort());
    EXPECT_EQ(C.Connect(Version).Code(), 0);
  }
}

TEST_F(HandshakeTest, EncryptedOnlyServerRefusesPlainClients) {
  Start([](TDIRIDIServerSettings& S) { S.ServerEncryptedOnly = true; });
  TWireClient Plain(MainPort());
  EXPECT_EQ(Plain.Connect(kVersion445, false).Code(), DIRIDI_REMOTEENCRYPTREQ);
  Logged("Connection rejected, encrypted connection required");
  TWireClient Encrypted(MainPort());
  EXPECT_EQ(Encrypted.Connect(kVersion445, true).Code(), 0);
}

TEST_F(HandshakeTest, MaxConnectionsCountsConnectedMainSessionsAndReconnectsNeedASlot) {
  TDIRIDIServerConfig Settings;
  E.M->GetServerConfig(Settings);
  Settings.MaxConnections = 1;
  E.M->ModifyServerConfig(Settings);
  AddUser("Clerk");
  Integer Handle = 0;
  AnsiString ID;
  {
    TWireClient First(MainPort());
    Handle = First.Open();
    ID = First.UniqueID;
    ASSERT_EQ(First.Login("Clerk", "pw"), 0);
    // An administration session is never counted.
    TWireClient Admin(AdminPort());
    EXPECT_EQ(Admin.Connect(kVersion445, true).Code(), 0);
    TWireClient Second(MainPort());
    EXPECT_EQ(Second.Connect(kVersion445).Code(), DIRIDI_REMOTEMAXCONNECT);
    Logged("Connection rejected, max connections reached");
    // The first connection still holds the only slot: its own resumption
    // on another connection is refused too.
    TWireClient Resume(MainPort());
    EXPECT_EQ(Resume.Reconnect(Handle, ID), DIRIDI_REMOTEMAXCONNECT);
    EXPECT_EQ(Logged("Re-connection rejected, max connections reached").ClientSession, Handle);
  }
  ASSERT_TRUE(Eventually([&] { return Server().GetConnectedServerSessionCount() == 0; }));
  TWireClient Resume(MainPort());
  EXPECT_EQ(Resume.Reconnect(Handle, ID), 0);
  Logged("Re-connection accepted");
}

TEST_F(HandshakeTest, LoginOutcomesAndTheirLogLines) {
  AddUser("Clerk");
  AddUser("Admin2", 10, true);
  TWireClient C(MainPort());
  C.Open();
  EXPECT_EQ(C.Login("Clerk", "wrong"), DIRIDI_REMOTEINVLOGIN);
  EXPECT_EQ(Logged("Invalid login").EventType, leInvalidLogin);
  EXPECT_EQ(C.Login("Nobody", "pw"), DIRIDI_REMOTEINVLOGIN);
  // Two refusals keep the connection: the third try may succeed.
  EXPECT_EQ(C.Login("Clerk", "pw"), 0);
  const TDIRIDILogRecord Login = Logged("Login");
  EXPECT_EQ(Login.EventType, leLogin);
  EXPECT_EQ(Login.ClientUser, "Clerk");

  // The administration port wants an administrator.
  TWireClient A(AdminPort());
  A.Open(true);
  EXPECT_EQ(A.Login("Clerk", "pw"), DIRIDI_REMOTENOTADMIN);
  EXPECT_EQ(Logged("Invalid admin login").EventType, leInvalidLogin);
  EXPECT_EQ(A.Login("Admin2", "wrong"), DIRIDI_REMOTEINVLOGIN);
  EXPECT_EQ(A.Login("Admin2", "pw"), 0);
  Logged("Admin login");
}

TEST_F(HandshakeTest, TheThirdRefusedLoginClosesTheConnection) {
  TWireClient C(MainPort());
  C.Open();
  EXPECT_EQ(C.Login("Admin", "x"), DIRIDI_REMOTEINVLOGIN);
  EXPECT_EQ(C.Login("Admin", "y"), DIRIDI_REMOTEINVLOGIN);
  EXPECT_EQ(C.Login("Admin", "z"), DIRIDI_REMOTEINVLOGIN);
  EXPECT_TRUE(C.ServerClosed());
  // The session had no user: it went with its connection.
  EXPECT_TRUE(Eventually([&] { return Server().GetServerSessionCount() == 0; }));
}

TEST_F(HandshakeTest, DenyLoginsRefusesARightPassword) {
  AddUser("Clerk");
  TDIRIDIServerConfig Settings;
  E.M->GetServerConfig(Settings);
  Settings.DenyLogins = true;
  E.M->ModifyServerConfig(Settings);
  TWireClient C(MainPort());
  C.Open();
  EXPECT_EQ(C.Login("Clerk", "pw"), DIRIDI_REMOTENOLOGIN);
  const TDIRIDILogRecord Record = Logged("Login denied");
  EXPECT_EQ(Record.EventType, leLoginDenied);
  EXPECT_EQ(Record.ClientUser, "Clerk");
  // The administration port ignores the switch.
  TWireClient A(AdminPort());
  A.Open(true);
  EXPECT_EQ(A.Login(DIRIDI_DEFAULT_ADMIN_USER, DIRIDI_DEFAULT_ADMIN_PASSWORD), 0);
}

TEST_F(HandshakeTest, MalformedLoginBlocksAreInvalidLogins) {
  AddUser("Clerk");
  struct TCase {
    const char* Name;
    std::vector<Byte> Block;
    Integer StatedSize;
  };
  const std::vector<TCase> Cases{
      // User length 200 in an 8-byte block.
      {"user past the end", {200, 'C', 'l', 'e', 'r', 'k', 0, 0}, 8},
      // Password length 9 reaching past the block.
      {"password past the end", {5, 'C', 'l', 'e', 'r', 'k', 9, 'p'}, 8},
      {"size not the block's", {5, 'C', 'l', 'e', 'r', 'k', 2, 'p', 'w', 0, 0, 0, 0, 0, 0, 0}, 24},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TWireClient C(MainPort());
    C.Open();
    EXPECT_EQ(C.LoginBlock(Case.Block, Case.StatedSize), DIRIDI_REMOTEINVLOGIN);
  }
}

// A limit of 0 admits nobody: a user of 0 connections cannot log in on
// either port (a way to suspend an account), a server of 0 connections
// takes no main-port session, and the administration port, which has no
// server-wide limit, still serves administrators.
TEST_F(HandshakeTest, ALimitOfZeroAdmitsNoConnection) {
  AddUser("Suspended", 0);
  AddUser("Chief", 0, true);
  TWireClient Main(MainPort());
  Main.Open();
  EXPECT_EQ(Main.Login("Suspended", "pw"), DIRIDI_REMOTEMAXCONNECT);
  Logged("Connection rejected, max user connections reached");
  TWireClient Admin(AdminPort());
  ASSERT_EQ(Admin.Connect(kVersion445, true).Code(), 0);
  EXPECT_EQ(Admin.Login("Chief", "pw"), DIRIDI_REMOTEMAXCONNECT);
  Logged("Admin connection rejected, max user connections reached");

  TDIRIDIServerConfig Settings;
  E.M->GetServerConfig(Settings);
  Settings.MaxConnections = 0;
  E.M->ModifyServerConfig(Settings);
  TWireClient Refused(MainPort());
  EXPECT_EQ(Refused.Connect(kVersion445).Code(), DIRIDI_REMOTEMAXCONNECT);
  EXPECT_EQ(Admin.Login(DIRIDI_DEFAULT_ADMIN_USER, DIRIDI_DEFAULT_ADMIN_PASSWORD), 0);
}

TEST_F(HandshakeTest, UserMaxConnectionsCountsEachSessionOnceAndNeverDrifts) {
  AddUser("Clerk", 1);
  TWireClient A(MainPort());
  const Integer HandleA = A.Open();
  const AnsiString IDA = A.UniqueID;
  ASSERT_EQ(A.Login("Clerk", "pw"), 0);
  {
    TWireClient B(MainPort());
    B.Open();
    EXPECT_EQ(B.Login("Clerk", "pw"), DIRIDI_REMOTEMAXCONNECT);
    Logged("Connection rejected, max user connections reached");
  }
  // A's connection breaks: its count is given back, B's refusals gave none.
  A.Socket.Disconnect();
  ASSERT_TRUE(Eventually([&] { return Server().GetConnectedServerSessionCount() == 0; }));
  TWireClient C(MainPort());
  C.Open();
  ASSERT_EQ(C.Login("Clerk", "pw"), 0);
  // Resuming A needs a count of its own: refused, and closed.
  TWireClient Resume(MainPort());
  EXPECT_EQ(Resume.Reconnect(HandleA, IDA), DIRIDI_REMOTEMAXCONNECT);
  EXPECT_TRUE(Resume.ServerClosed());
  // C still holds the only count: the refused resumption released nothing.
  {
    TWireClient D(MainPort());
    D.Open();
    EXPECT_EQ(D.Login("Clerk", "pw"), DIRIDI_REMOTEMAXCONNECT);
  }
  // C logs out: exactly one count is free again.
  C.Send(REQUEST_LOGOUT);
  EXPECT_TRUE(C.ServerClosed());
  TWireClient Again(MainPort());
  EXPECT_EQ(Again.Reconnect(HandleA, IDA), 0);
  TWireClient F(MainPort());
  F.Open();
  EXPECT_EQ(F.Login("Clerk", "pw"), DIRIDI_REMOTEMAXCONNECT);
}

TEST_F(HandshakeTest, ReconnectRefusals) {
  AddUser("Clerk");
  Integer AdminHandle = 0;
  AnsiString AdminID;
  {
    TWireClient A(AdminPort());
    AdminHandle = A.Open(true);
    AdminID = A.UniqueID;
    ASSERT_EQ(A.Login(DIRIDI_DEFAULT_ADMIN_USER, DIRIDI_DEFAULT_ADMIN_PASSWORD), 0);
  }
  Integer Handle = 0;
  AnsiString ID;
  {
    TWireClient M(MainPort());
    Handle = M.Open();
    ID = M.UniqueID;
    ASSERT_EQ(M.Login("Clerk", "pw"), 0);
  }
  ASSERT_TRUE(Eventually([&] { return Server().GetConnectedServerSessionCount() == 0; }));
  {
    // A handle of the other port, on either port.
    TWireClient C(MainPort());
    EXPECT_EQ(C.Reconnect(AdminHandle, AdminID), DIRIDI_REMOTECONNECT);
    EXPECT_TRUE(C.ServerClosed());
    EXPECT_EQ(Logged("Re-connection rejected, session not found").ClientSession, AdminHandle);
    TWireClient D(AdminPort());
    EXPECT_EQ(D.Reconnect(Handle, ID, kVersion445, true), DIRIDI_REMOTECONNECT);
    Logged("Admin re-connection rejected, session not found");
  }
  {
    // A wrong identity.
    TWireClient C(MainPort());
    EXPECT_EQ(C.Reconnect(Handle, "{not mine}"), DIRIDI_REMOTECONNECT);
  }
  {
    // The administration port wants encryption.
    TWireClient C(AdminPort());
    EXPECT_EQ(C.Reconnect(AdminHandle, AdminID, kVersion445, false), DIRIDI_REMOTEENCRYPTREQ);
    Logged("Admin re-connection rejected, encrypted connection required");
  }
  {
    // The session was given a unique ID: a peer that claims an old version
    // and gives process and thread instead resumes nothing.
    TWireClient C(MainPort());
    EXPECT_EQ(C.Reconnect(Handle, {}, kVersion420), DIRIDI_REMOTECONNECT);
    EXPECT_TRUE(C.ServerClosed());
  }
  {
    // A session of an old client, which was given no unique ID, is
    // identified by process and thread.
    Integer OldHandle = 0;
    {
      TWireClient Old(MainPort(), kVersion420);
      ASSERT_EQ(Old.Connect(kVersion420, false, "OLDTILL 77", 5).Code(), 0);
      OldHandle = Old.Channel.Reply().UnpackInteger();
      ASSERT_EQ(Old.Login("Clerk", "pw"), 0);
    }
    ASSERT_TRUE(Eventually([&] { return Server().GetConnectedServerSessionCount() == 0; }));
    TWireClient Other(MainPort());
    EXPECT_EQ(Other.Reconnect(OldHandle, {}, kVersion420, false, "OLDTILL 77", 6), DIRIDI_REMOTECONNECT);
    TWireClient C(MainPort());
    EXPECT_EQ(C.Reconnect(OldHandle, {}, kVersion420, false, "OLDTILL 77", 5), 0);
    EXPECT_EQ(Server().GetConnectedServerSessionCount(), 1);
    TDIRIDIServerSessionInfo Info;
    for (Integer N = 1; Server().GetServerSessionInfo(N, Info) && Info.SessionID != OldHandle; ++N) {
    }
    EXPECT_EQ(Info.SessionID, OldHandle);
    EXPECT_EQ(Info.UserName, "Clerk");
    EXPECT_FALSE(Info.UserAddress.empty());
  }
  {
    TWireClient C(AdminPort());
    EXPECT_EQ(C.Reconnect(AdminHandle, AdminID, kVersion445, true), 0);
    Logged("Admin re-connection accepted");
    EXPECT_EQ(C.Call(REQUEST_GETSERVERNAME).Code(), 0);
  }
}

// The engine's own client gives the server its computer name and process
// ID as process text and its thread's ID: anyone on the network can know
// them. A session that was given a unique ID is resumed with that ID only,
// whatever version the peer claims: such a peer neither takes the session
// over, live or dead, nor cancels the request it runs.
TEST_F(HandshakeTest, AClaimedOldVersionTakesOverNoSessionThatWasGivenAUniqueID) {
  AddUser("Clerk");
  TDIRIDISessionManager& Victim = RemoteSession(MainPort(), "Clerk", "pw");
  Victim.Remote().Connect();
  Victim.Remote().Login();
  const Integer Handle = Victim.RemoteID();
  const AnsiString Process = GetLocalComputerName() + std::to_string(GetProcessIDA());
  const Integer Thread = static_cast<Integer>(GetThreadIDA());
  const auto Hijack = [&](Currency Version) {
    TWireClient Thief(MainPort(), Version);
    return Thief.Reconnect(Handle, {}, Version, false, Process, Thread);
  };
  const auto VictimConnection = [&] {
    TDIRIDIBaseSession* S = nullptr;
    return Server().FindSession(Handle, S, 0, {}, {}, false, 30, false) ? S->Thread() : nullptr;
  };
  TDIRIDIBaseServerThread* Connection = VictimConnection();
  ASSERT_NE(Connection, nullptr);

  // Live and idle.
  for (Currency Version : {kVersion420, kVersion423, Currency::FromScaled(43700)}) {
    SCOPED_TRACE(Version.Scaled);
    EXPECT_EQ(Hijack(Version), DIRIDI_REMOTECONNECT);
    EXPECT_EQ(VictimConnection(), Connection);
  }
  // Live and busy in a request: the request is not cancelled (the peer
  // only learns that the session is busy).
  TDIRIDIBaseSession* Held = nullptr;
  ASSERT_TRUE(Server().FindSession(Handle, Held, 0, {}, {}, false, 30, true));
  EXPECT_EQ(Hijack(kVersion420), 10243);
  EXPECT_EQ(VictimConnection(), Connection);
  EXPECT_TRUE(Connection->ClientSocketWrapper()->Connected());
  Server().UnlockSession(Held);
  EXPECT_NO_THROW(Victim.AddPassword("first"));

  // Dead: its connection is gone.
  Server().DisconnectServerSession(Handle);
  ASSERT_TRUE(Eventually([&] { return VictimConnection() == nullptr; }));
  EXPECT_EQ(Hijack(kVersion420), DIRIDI_REMOTECONNECT);
  EXPECT_EQ(VictimConnection(), nullptr);
  EXPECT_EQ(Logged("Re-connection rejected, session not found").ClientSession, Handle);

  // The client itself resumes it with its unique ID, and works on.
  EXPECT_NO_THROW(Victim.AddPassword("second"));
  EXPECT_EQ(Logged("Re-connection accepted").ClientUser, "Clerk");
  EXPECT_NE(VictimConnection(), nullptr);
  EXPECT_EQ(Server().GetServerSessionCount(), 1);
}

TEST_F(HandshakeTest, AdministratorLimitsAndBlockedResumptions) {
  AddUser("Boss", 1, true);
  Integer Handle = 0;
  AnsiString ID;
  {
    TWireClient A(AdminPort());
    Handle = A.Open(true);
    ID = A.UniqueID;
    ASSERT_EQ(A.Login("Boss", "pw"), 0);
    TWireClient B(AdminPort());
    B.Open(true);
    EXPECT_EQ(B.Login("Boss", "pw"), DIRIDI_REMOTEMAXCONNECT);
    EXPECT_EQ(Logged("Admin connection rejected, max user connections reached").EventType,
              leMaxConnect);
  }
  // A's connection is gone; another login takes Boss's only count.
  ASSERT_TRUE(Eventually([&] { return E.Log.With("Admin connection closed").size() >= 2; }));
  TWireClient C(AdminPort());
  C.Open(true);
  ASSERT_EQ(C.Login("Boss", "pw"), 0);
  {
    TWireClient Resume(AdminPort());
    EXPECT_EQ(Resume.Reconnect(Handle, ID, kVersion445, true), DIRIDI_REMOTEMAXCONNECT);
    Logged("Admin re-connection rejected, max user connections reached");
  }
  TDIRIDIServerConfig Settings;
  E.M->GetServerConfig(Settings);
  Settings.BlockedAddresses = {"127.0.0.1"};
  E.M->ModifyServerConfig(Settings);
  {
    TWireClient Main(MainPort());
    EXPECT_EQ(Main.Reconnect(Handle, ID), DIRIDI_REMOTEADDRESSBLOCK);
    Logged("Re-connection rejected, address is blocked");
    TWireClient Resume(AdminPort());
    EXPECT_EQ(Resume.Reconnect(Handle, ID, kVersion445, true), DIRIDI_REMOTEADDRESSBLOCK);
    Logged("Admin re-connection rejected, address is blocked");
  }
  Start([](TDIRIDIServerSettings& S) { S.ServerEncryptedOnly = true; });
  TWireClient Plain(MainPort());
  EXPECT_EQ(Plain.Reconnect(1, "{any}"), DIRIDI_REMOTEENCRYPTREQ);
  Logged("Re-connection rejected, encrypted connection required");
}

TEST_F(HandshakeTest, FiftyPasswordGuessersLogNoOneInAndDoNotBlockAValidLogin) {
  AddUser("Clerk");
  // The guessers and the valid client share one address: the bound on
  // connections not logged in from one address is not what is tried here.
  Config().SetMaxPendingConnectionsPerAddress(100);
  for (bool Admin : {false, true}) {
    SCOPED_TRACE(Admin ? "administration port" : "main port");
    const Integer Port = Admin ? AdminPort() : MainPort();
    std::atomic<int> Accepted{0};
    std::atomic<int> Closed{0};
    std::vector<std::thread> Guessers;
    for (int I = 0; I < 50; ++I) {
      Guessers.emplace_back([&, I] {
        try {
          TWireClient C(Port);
          C.Open(Admin, "GUESSER " + std::to_string(I), I);
          for (int Try = 0; Try < 3; ++Try) {
            if (C.Login(Admin ? "Admin" : "Clerk", "guess" + std::to_string(Try)) == 0) ++Accepted;
          }
          if (C.ServerClosed()) ++Closed;
        } catch (...) {
        }
      });
    }
    TWireClient Valid(Port);
    Valid.Open(Admin);
    EXPECT_EQ(Admin ? Valid.Login(DIRIDI_DEFAULT_ADMIN_USER, DIRIDI_DEFAULT_ADMIN_PASSWORD)
                    : Valid.Login("Clerk", "pw"),
              0);
    for (std::thread& T : Guessers) T.join();
    EXPECT_EQ(Accepted, 0);
    EXPECT_EQ(Closed, 50);
    // Of the main port, only the valid session is left (after its own
    // connection ends, as a dead session).
    EXPECT_TRUE(Eventually([&] { return Server().GetServerSessionCount() == 1; }));
  }
}

TEST_F(HandshakeTest, LogoutEndsTheSessionWithoutAReply) {
  AddUser("Clerk");
  TWireClient C(MainPort());
  C.Open();
  ASSERT_EQ(C.Login("Clerk", "pw"), 0);
  C.Send(REQUEST_LOGOUT);
  EXPECT_TRUE(C.ServerClosed());
  EXPECT_EQ(Logged("Logout").ClientUser, "Clerk");
  EXPECT_TRUE(Eventually([&] { return Server().GetServerSessionCount() == 0; }));

  // Without a session: closed, nothing sent.
  TWireClient Bare(MainPort());
  Bare.Send(REQUEST_LOGOUT);
  EXPECT_TRUE(Bare.ServerClosed());

  TWireClient A(AdminPort());
  A.Open(true);
  ASSERT_EQ(A.Login(DIRIDI_DEFAULT_ADMIN_USER, DIRIDI_DEFAULT_ADMIN_PASSWORD), 0);
  A.Send(REQUEST_LOGOUT);
  EXPECT_TRUE(A.ServerClosed());
  Logged("Admin logout");
}

// A LOGOUT that meets its session busy (a request of another connection,
// a callback still open) is not lost: the session ends as soon as its
// holder releases it, the user's connection is given back and nothing can
// resume it, on both ports.
TEST_F(HandshakeTest, ALogoutMeetingItsSessionBusyTakesEffectOnceTheSessionIsFree) {
  AddUser("Clerk", 1);
  AddUser("Boss", 1, true);
  struct TCase {
    bool AdminPort;
    const char* User;
    const char* LogoutText;
  };
  for (const TCase& Case : {TCase{false, "Clerk", "Logout"}, TCase{true, "Boss", "Admin logout"}}) {
    SCOPED_TRACE(Case.LogoutText);
    const Integer Port = Case.AdminPort ? AdminPort() : MainPort();
    const auto Exists = [&](Integer Handle) {
      TDIRIDIBaseSession* S = nullptr;
      return Server().FindSession(Handle, S, 0, {}, {}, false, 30, false);
    };
    TWireClient C(Port);
    const Integer Handle = C.Open(Case.AdminPort);
    const AnsiString ID = C.UniqueID;
    ASSERT_EQ(C.Login(Case.User, "pw"), 0);

    TDIRIDIBaseSession* Held = nullptr;
    ASSERT_TRUE(Server().FindSession(Handle, Held, 0, {}, {}, false, 30, true));
    C.Send(REQUEST_LOGOUT);
    EXPECT_TRUE(C.ServerClosed());
    // The connection ended; the session waits for its holder.
    ASSERT_TRUE(Eventually([&] { return Held->LogoutPending(); }));
    EXPECT_TRUE(Exists(Handle));
    EXPECT_TRUE(E.Log.With(Case.LogoutText).empty());

    Server().UnlockSession(Held);
    EXPECT_FALSE(Exists(Handle));
    EXPECT_EQ(Logged(Case.LogoutText).ClientUser, Case.User);
    E.Log.Clear();
    // Nothing to resume; the user's only connection is free again.
    TWireClient Resume(Port);
    EXPECT_EQ(Resume.Reconnect(Handle, ID, kVersion445, Case.AdminPort), DIRIDI_REMOTECONNECT);
    TWireClient Again(Port);
    Again.Open(Case.AdminPort);
    EXPECT_EQ(Again.Login(Case.User, "pw"), 0);
  }
}

// Two hundred clients connecting at the same moment are all accepted: none
// is turned away because the others arrived together.
TEST_F(HandshakeTest, ABurstOfConnectionsIsAcceptedWhole) {
  constexpr int kClients = 200;
  TDIRIDIServerConfig Settings;
  E.M->GetServerConfig(Settings);
  Settings.MaxConnections = kClients;
  E.M->ModifyServerConfig(Settings);
  // They all come from one address and none logs in: the bounds on such
  // connections make room for them, and on a loaded machine the burst may
  // outlast the time given to log in.
  Config().SetMaxPendingConnections(kClients);
  Config().SetMaxPendingConnectionsPerAddress(kClients);
  Config().SetLoginTimeout(0);
  std::atomic<int> Ready{0};
  std::atomic<bool> Go{false};
  std::vector<Integer> Handles(kClients, 0);
  std::vector<std::unique_ptr<TWireClient>> Clients(kClients);
  std::vector<std::thread> Threads;
  for (int I = 0; I < kClients; ++I) {
    Threads.emplace_back([&, I] {
      ++Ready;
      while (!Go) std::this_thread::yield();
      try {
        Clients[I] = std::make_unique<TWireClient>(MainPort());
        Handles[I] = Clients[I]->Open();
      } catch (const std::exception&) {
      }
    });
  }
  while (Ready < kClients) std::this_thread::yield();
  Go = true;
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(std::count(Handles.begin(), Handles.end(), 0), 0);
  EXPECT_EQ(Server().GetServerSessionCount(), kClients);
}

TEST_F(HandshakeTest, AConnectionServesOneSessionOnly) {
  AddUser("Clerk");
  for (Word Code : {REQUEST_CONNECTPARAMS, REQUEST_RECONNECT}) {
    SCOPED_TRACE(Code);
    TWireClient C(MainPort());
    const Integer Handle = C.Open();
    ASSERT_EQ(C.Login("Clerk", "pw"), 0);
    TDIRIDIIncomingMessage& R = C.Call(Code, [&](TDIRIDIOutgoingMessage& M) {
      M.PackCurrency(kVersion445);
      if (Code == REQUEST_RECONNECT) M.PackInteger(Handle);
      M.PackBoolean(false);
      M.PackString("TILL1 4242");
      M.PackInteger(7);
      if (Code == REQUEST_RECONNECT) M.PackString(C.UniqueID);
    });
    EXPECT_EQ(R.Code(), DIRIDI_REMOTEINVREQUEST);
    EXPECT_TRUE(C.ServerClosed());
    // The session stays, dead, as after any lost connection.
    EXPECT_TRUE(Eventually([&] { return Server().GetConnectedServerSessionCount() == 0; }));
    EXPECT_EQ(Server().GetServerSessionCount(), 1);
    EXPECT_TRUE(Server().RemoveServerSession(Handle));
  }
}

TEST_F(HandshakeTest, RequestsBeforeLoginGetTheInvalidRequestReply) {
  TWireClient C(AdminPort());
  C.Open(true);
  EXPECT_EQ(C.Call(REQUEST_GETSERVERNAME).Code(), DIRIDI_REMOTEINVREQUEST);
  TWireClient Bare(AdminPort());
  Bare.Channel.SetInitializingConnection(false);
  EXPECT_EQ(Bare.Call(REQUEST_LOGIN, [](TDIRIDIOutgoingMessage& M) { M.PackInteger(0); }).Code(),
            DIRIDI_REMOTEINVREQUEST);
}

TEST_F(HandshakeTest, TheEngineRemoteSessionConnectsLogsInAndOut) {
  AddUser("Clerk");
  TDIRIDISessionManager& S = RemoteSession(MainPort(), "Clerk", "pw", true);
  S.Remote().Connect();
  S.Remote().Login();
  EXPECT_TRUE(S.LoggedIn());
  EXPECT_EQ(S.RemoteEngineBuildNumber(), 5);
  EXPECT_FALSE(S.RemoteUniqueID().empty());
  EXPECT_EQ(Server().GetConnectedServerSessionCount(), 1);
  S.Remote().Logout();
  EXPECT_TRUE(Eventually([&] { return Server().GetServerSessionCount() == 0; }));

  TDIRIDISessionManager& Bad = RemoteSession(MainPort(), "Clerk", "nope");
  Bad.Remote().Connect();
  // Refused, and with no login hook to ask for other credentials the
  // client gives up silently.
  EXPECT_ANY_THROW(Bad.Remote().Login());
  EXPECT_FALSE(Bad.LoggedIn());
  EXPECT_EQ(Logged("Invalid login").ClientUser, "Clerk");
}

}  // namespace
}  // namespace diridi
