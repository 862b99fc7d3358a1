// Peers that connect and do not log in, or send slowly, on a real server:
// they neither fill the connection limit nor take a thread each, each is
// dropped at its deadline, and a real client logs in and works meanwhile.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/server/config/config_defaults.h"
#include "engine/server/load/tests/load_support.h"
#include "engine/server/testing/real_server_peer.h"
#include "engine/storage/remote/outgoing_message.h"

namespace diridi {
namespace {

using testing::kClerk;
using testing::kClerkPassword;
using testing::kVersion445;
using testing::PlainFrame;
using testing::TMainServer;
using testing::TRawClient;
using testing::TRawSocket;
using testing::WaitFor;
using TFloodClock = std::chrono::steady_clock;

// True when the server has closed Socket already (checked without waiting
// beyond WaitMs).
bool ClosedWithin(int Socket, int WaitMs) {
  pollfd Poll{Socket, POLLIN, 0};
  if (::poll(&Poll, 1, WaitMs) <= 0) return false;
  Byte Next = 0;
  const ssize_t N = ::recv(Socket, &Next, 1, MSG_DONTWAIT);
  return N == 0 || (N < 0 && errno == ECONNRESET);
}

// Sends Bytes one a second through Socket until the server closes it or
// they are all out; the seconds it took the server to close it, or -1.
double SecondsUntilClosedWhileTrickling(int Socket, const std::vector<Byte>& Bytes) {
  const auto Start = TFloodClock::now();
  for (Byte B : Bytes) {
    if (::send(Socket, &B, 1, MSG_NOSIGNAL) != 1 || ClosedWithin(Socket, 1000)) {
      return std::chrono::duration<double>(TFloodClock::now() - Start).count();
    }
  }
  return -1;
}

class ConnectionFloodTest : public ::testing::Test {
 protected:
  TDIRIDIServerConfiguration& Config() { return S.Server->Configuration(); }
  TDIRIDIServerSocketWrapper& MainPort() { return S.Server->MainServer().SocketWrapper(); }

  void SetServer(const std::function<void(TDIRIDIServerConfig&)>& Change) {
    TDIRIDIServerConfig Settings;
    Config().GetServer(Settings);
    Change(Settings);
    Config().ModifyServer(Settings);
  }
  void SetPending(Word LoginTimeout, Word Max, Word PerAddress) {
    Config().SetLoginTimeout(LoginTimeout);
    Config().SetMaxPendingConnections(Max);
    Config().SetMaxPendingConnectionsPerAddress(PerAddress);
  }

  // A clerk from From logs in and is served: its database opens and a
  // request is answered.
  ::testing::AssertionResult ClerkIsServed(const char* From = "127.0.0.1") {
    try {
      TRawClient C(S.Port, DIRIDI_ENGINE_VERSION, From);
      if (C.Connect() == 0) return ::testing::AssertionFailure() << "connection refused";
      if (const Word Code = C.Login(kClerk, kClerkPassword); Code != 0) {
        return ::testing::AssertionFailure() << "login refused: " << Code;
      }
      C.OpenDatabase("Store");
      if (const Word Code = C.Call(REQUEST_GETSERVERNAME).Code(); Code != 0) {
        return ::testing::AssertionFailure() << "request refused: " << Code;
      }
    } catch (const std::exception& E) {
      return ::testing::AssertionFailure() << E.what();
    }
    return ::testing::AssertionSuccess();
  }

  // Silent connections from From, Count of them.
  std::vector<std::unique_ptr<TRawSocket>> Silent(const char* From, int Count) {
    std::vector<std::unique_ptr<TRawSocket>> Sockets;
    for (int I = 0; I < Count; ++I) {
      Sockets.push_back(std::make_unique<TRawSocket>(S.Port, From));
      EXPECT_TRUE(Sockets.back()->Open());
    }
    return Sockets;
  }
  // How many of Sockets the server has not closed.
  static int OpenNow(const std::vector<std::unique_ptr<TRawSocket>>& Sockets) {
    int Open = 0;
    for (const auto& Socket : Sockets) Open += ClosedWithin(Socket->Descriptor(), 0) ? 0 : 1;
    return Open;
  }
  // The same once the server has had the time to close those it refuses
  // (up to 20 s, as it goes through them one by one), when at most Expected
  // are left.
  static int OpenOnceRefused(const std::vector<std::unique_ptr<TRawSocket>>& Sockets, int Expected) {
    WaitFor([&] { return OpenNow(Sockets) <= Expected; });
    return OpenNow(Sockets);
  }
  // The same after a while in which nothing should close.
  static int StillOpen(const std::vector<std::unique_ptr<TRawSocket>>& Sockets) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return OpenNow(Sockets);
  }

  TMainServer S;
};

TEST_F(ConnectionFloodTest, PeersThatNeverLogInDoNotFillMaxConnections) {
  SetServer([](TDIRIDIServerConfig& C) { C.MaxConnections = 3; });
  std::vector<std::unique_ptr<TRawClient>> Idle;
  for (int I = 0; I < 10; ++I) {
    Idle.push_back(std::make_unique<TRawClient>(S.Port));
    ASSERT_EQ(Idle.back()->Connect(kVersion445).Code(), 0) << "peer " << I;
  }
  // The peers that only connected leave the limit to those who log in.
  std::vector<std::unique_ptr<TRawClient>> Clerks;
  for (int I = 0; I < 3; ++I) {
    ASSERT_NO_THROW(Clerks.push_back(S.Clerk())) << "clerk " << I;
    EXPECT_EQ(Clerks.back()->Call(REQUEST_GETSERVERNAME).Code(), 0);
  }
  // Three are logged in: a fourth is turned away at its connection, and a
  // peer that connected before is turned away at its login.
  TRawClient Extra(S.Port);
  EXPECT_EQ(Extra.Connect(kVersion445).Code(), DIRIDI_REMOTEMAXCONNECT);
  EXPECT_EQ(Idle[0]->Login(kClerk, kClerkPassword), DIRIDI_REMOTEMAXCONNECT);
  EXPECT_FALSE(S.E.Log.With("Connection rejected, max connections reached").empty());
  // A clerk leaves: the waiting peer's next login takes its place.
  const Integer Connected = S.Server->GetConnectedServerSessionCount();
  Clerks.pop_back();
  ASSERT_TRUE(WaitFor([&] { return S.Server->GetConnectedServerSessionCount() == Connected - 1; }));
  EXPECT_EQ(Idle[0]->Login(kClerk, kClerkPassword), 0);
  EXPECT_EQ(Idle[0]->Call(REQUEST_GETSERVERNAME).Code(), 0);
}

TEST_F(ConnectionFloodTest, AFloodOfSilentConnectionsLeavesARealClientServed) {
  SetPending(5, 40, 10);
  std::vector<std::unique_ptr<TRawSocket>> Flood = Silent("127.0.0.2", 200);
  // The flood holds no more connections, nor threads, than its address
  // may have.
  EXPECT_LE(OpenOnceRefused(Flood, 10), 10);
  EXPECT_LE(MainPort().ActiveThreads(), 10);
  for (int I = 0; I < 3; ++I) EXPECT_TRUE(ClerkIsServed()) << "round " << I;
  // Those held are dropped at their login deadline (the server's time-out
  // between requests is five minutes).
  EXPECT_EQ(OpenOnceRefused(Flood, 0), 0);
  EXPECT_FALSE(S.E.Log.With("Connection closed, no login in time").empty());
  EXPECT_TRUE(WaitFor([&] { return MainPort().ActiveThreads() == 0; }));
}

// A flood from more addresses than the bound in all makes room for: the
// connections held longest are closed for the new ones, so the flood holds
// no more than the bound and a client that comes now still logs in.
TEST_F(ConnectionFloodTest, SilentConnectionsFromManyAddressesAreBoundedInAll) {
  SetPending(30, 20, 5);
  std::vector<std::unique_ptr<TRawSocket>> Flood;
  for (const char* From : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}) {
    std::vector<std::unique_ptr<TRawSocket>> More = Silent(From, 8);
    EXPECT_EQ(OpenOnceRefused(More, 5), 5) << From;
    for (auto& Socket : More) Flood.push_back(std::move(Socket));
  }
  EXPECT_EQ(OpenOnceRefused(Flood, 20), 20);
  // The first addresses' connections made room for the last ones'.
  for (std::size_t I = 0; I < 8; ++I) EXPECT_TRUE(ClosedWithin(Flood[I]->Descriptor(), 0)) << I;
  EXPECT_TRUE(WaitFor([&] { return MainPort().ActiveThreads() <= 20; }));
  EXPECT_FALSE(S.E.Log.With("Connection closed, too many connections not logged in").empty());
  // The first client closes the oldest; once logged in it leaves its room
  // to the next.
  for (int I = 0; I < 3; ++I) EXPECT_TRUE(ClerkIsServed()) << "round " << I;
  EXPECT_EQ(StillOpen(Flood), 20 - 1);
}

TEST_F(ConnectionFloodTest, ThePerAddressBoundRefusesTheExcessWhileAnotherAddressGetsIn) {
  SetPending(60, 100, 4);
  std::vector<std::unique_ptr<TRawSocket>> Held = Silent("127.0.0.1", 4);
  EXPECT_EQ(StillOpen(Held), 4);
  // The fifth from the same address is closed as it arrives.
  TRawSocket Fifth(S.Port, "127.0.0.1");
  EXPECT_TRUE(ClosedWithin(Fifth.Descriptor(), 20000));
  EXPECT_FALSE(
      S.E.Log.With("Connection rejected, too many connections not logged in from the address").empty());
  // Another address gets in.
  EXPECT_TRUE(ClerkIsServed("127.0.0.2"));
  // A connection that logs in no longer counts: four from one address log
  // in and a fifth of it is still taken.
  std::vector<std::unique_ptr<TRawClient>> LoggedIn;
  for (int I = 0; I < 4; ++I) {
    LoggedIn.push_back(std::make_unique<TRawClient>(S.Port, DIRIDI_ENGINE_VERSION, "127.0.0.3"));
    ASSERT_NE(LoggedIn.back()->Connect(), 0);
    ASSERT_EQ(LoggedIn.back()->Login(kClerk, kClerkPassword), 0);
  }
  EXPECT_TRUE(ClerkIsServed("127.0.0.3"));
  // One of the held goes: its address has room for one again.
  Held.pop_back();
  EXPECT_TRUE(WaitFor([&] {
    TRawSocket Again(S.Port, "127.0.0.1");
    return !ClosedWithin(Again.Descriptor(), 1000);
  }));
}

TEST_F(ConnectionFloodTest, ASlowSenderIsDroppedWithinItsDeadline) {
  const std::vector<Byte> Connect = PlainFrame(REQUEST_CONNECTPARAMS, [](TDIRIDIOutgoingMessage& M) {
    M.PackCurrency(DIRIDI_ENGINE_VERSION);
    M.PackBoolean(false);
    M.PackString("SLOW SENDER OF A LONG PROCESS TEXT");
    M.PackInteger(1);
  });
  {
    // Before its login: the connection's own deadline.
    SetPending(2, 100, 10);
    TRawSocket Slow(S.Port);
    const double Seconds = SecondsUntilClosedWhileTrickling(Slow.Descriptor(), Connect);
    EXPECT_GT(Seconds, 0) << "never closed";
    EXPECT_LT(Seconds, 2 + 8);
  }
  {
    // Logged in: the whole message within the server's time-out.
    SetPending(60, 100, 10);
    SetServer([](TDIRIDIServerConfig& C) { C.ConnectTimeout = 2; });
    std::unique_ptr<TRawClient> Clerk = S.Clerk();
    const std::vector<Byte> Request = PlainFrame(REQUEST_GETSERVERNAME, [](TDIRIDIOutgoingMessage& M) {
      M.PackString(AnsiString(40, 'x'));
    });
    const double Seconds = SecondsUntilClosedWhileTrickling(Clerk->Socket.Socket(), Request);
    EXPECT_GT(Seconds, 0) << "never closed";
    EXPECT_LT(Seconds, 2 + 8);
    // Others are served all the while.
    EXPECT_TRUE(ClerkIsServed());
  }
}

// Login callback of a person who takes longer to type than a connection
// may wait for its login.
bool SlowTypist(void*, AnsiString& User, AnsiString& Password) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  User = kClerk;
  Password = kClerkPassword;
  return true;
}

TEST_F(ConnectionFloodTest, ALoginAskedOfTheUserOutlastsTheConnectionsDeadline) {
  SetPending(1, 100, 10);
  TDIRIDISessionManager* Session = GetEngineManager().StartSession();
  Session->SetIsRemote(true);
  Session->SetAddress(testing::kLoopbackAddress);
  Session->SetPort(S.Port);
  Session->SetEncryptPassword(testing::kServerCipherPassword);
  Session->Remote().SetLoginCallback(nullptr, &SlowTypist);
  Session->Remote().Connect();
  EXPECT_NO_THROW(Session->Remote().Login());
  EXPECT_TRUE(Session->LoggedIn());
  EXPECT_NO_THROW(Session->OpenDatabase("Store", "", false, false, false));
  GetEngineManager().CloseSession(Session);
}

}  // namespace
}  // namespace diridi
