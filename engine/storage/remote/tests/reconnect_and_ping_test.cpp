// A remote session that loses its connection resumes its server session on
// a new one and resends the request that failed; the ping thread keeps an
// idle session's connection busy, never inside another exchange.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/remote/tests/session_test_support.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::RequestValues;
using testing::TLoopbackPeer;
using testing::TPeerConnection;
using testing::TPeerIdentity;
using testing::TPeerLog;
using testing::TValues;

using testing::TValueList;

constexpr Word kRequest = REQUEST_SETTOBEGIN;

struct TPingSeen {
  Word Code = 0;
  TValueList Values;
  std::vector<Byte> Raw;
};

// A peer that serves sessions over any number of connections: a connect or
// reconnect request starts a connection (plain; enciphered afterwards when
// the session is), logins are accepted, every other request is logged and
// answered with the Integer 99 unless the peer is told to drop the
// connection half way through its reply.
class TResumingPeer {
 public:
  explicit TResumingPeer(bool Encrypted = false)
      : FCipher(testing::MakeSessionCipher(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD)),
        FEncrypted(Encrypted),
        FPeer([this](TPeerConnection& C) { Serve(C); }) {}

  Integer Port() { return FPeer.Port(); }
  TPeerLog<TPingSeen> Log;
  std::atomic<int> DropsLeft{0};
  // A table password callback comes before the dropped reply.
  std::atomic<bool> CallbackBeforeDrop{false};
  std::atomic<bool> Silent{false};

 private:
  void Serve(TPeerConnection& C) {
    while (C.NextRequest()) {
      const Word Code = C.RequestCode();
      if (Code == REQUEST_CONNECTPARAMS) {
        testing::PackConnectReply(C.BeginReply(), TPeerIdentity{});
        C.SendReply();
        Encipher(C);
        continue;
      }
      Log.Add({Code, RequestValues(C.Request()), C.RawRequest()});
      if (Code == REQUEST_RECONNECT) {
        C.Reply();
        Encipher(C);
        continue;
      }
      if (Code == REQUEST_LOGIN || Code == REQUEST_PING || Code == REQUEST_LOGOUT) {
        if (Code == REQUEST_LOGIN) C.Reply();
        continue;
      }
      if (Silent.load()) continue;
      if (DropsLeft.load() > 0 && CallbackBeforeDrop.load()) {
        TDIRIDITablePasswordCallback Callback;
        if (!C.Callback(Callback)) return;
        Log.Add({REQUEST_CALLBACKRESPONSE, {}, C.RawRequest()});
      }
      C.BeginReply().PackInteger(99);
      if (DropsLeft.load() > 0) {
        --DropsLeft;
        C.Channel().EndPack();
        C.SendRaw(C.Channel().Request().Data(), 24);
        C.Drop();
        return;
      }
      C.SendReply();
    }
  }
  void Encipher(TPeerConnection& C) {
    if (!FEncrypted) return;
    C.Channel().SetCipher(&FCipher);
    C.Channel().SetIsEncrypted(true);
  }

  TDIRIDICryptoContext FCipher;
  bool FEncrypted;
  TLoopbackPeer FPeer;
};

struct TReconnectHook {
  int Calls = 0;
  bool Continue = true;
  bool StopAsking = false;
  static void Ask(void* Data, bool& Continue, bool& StopAsking) {
    auto* Self = static_cast<TReconnectHook*>(Data);
    ++Self->Calls;
    Continue = Self->Continue;
    StopAsking = Self->StopAsking;
  }
};

class ReconnectTest : public testing::RemoteSessionTest {
 protected:
  void Start(TResumingPeer& Peer) {
    Aim(Peer.Port());
    Session->Remote().SetReconnectCallback(&Hook, &TReconnectHook::Ask);
    Session->Remote().Connect();
    Session->Remote().Login();
  }
  Integer Request() {
    TDIRIDIRemoteRequest Request(*Session);
    Request.Begin(kRequest).PackString("values of the request");
    Request.Exchange();
    return Request.Reply().UnpackInteger();
  }
  std::vector<Word> Codes(const std::vector<TPingSeen>& Seen) {
    std::vector<Word> Result;
    for (const TPingSeen& S : Seen) Result.push_back(S.Code);
    return Result;
  }

  TReconnectHook Hook;
};

TEST_F(ReconnectTest, ADroppedReplyIsFollowedByAReconnectAndTheSameBytes) {
  for (bool Encrypted : {false, true}) {
    TResumingPeer Peer(Encrypted);
    Session->SetIsEncrypted(Encrypted);
    Hook.Calls = 0;
    Start(Peer);
    Peer.DropsLeft = 1;
    EXPECT_EQ(Request(), 99);
    EXPECT_EQ(Hook.Calls, 1);
    const auto Seen = Peer.Log.WaitFor(4);
    ASSERT_EQ(Codes(Seen), (std::vector<Word>{REQUEST_LOGIN, kRequest, REQUEST_RECONNECT, kRequest}));
    EXPECT_EQ(Seen[3].Raw, Seen[1].Raw) << "the resent request differs";
    const std::string Name = GetLocalComputerName() + std::to_string(GetProcessIDA());
    const TValueList Expected = TValues()
                                    .Raw({0xD4, 0xAD, 0, 0, 0, 0, 0, 0})
                                    .Int(7)
                                    .Bool(Encrypted)
                                    .Str(Name)
                                    .Int(static_cast<Integer>(GetThreadIDA()))
                                    .Str("{SESSION-7}");
    EXPECT_EQ(Seen[2].Values, Expected);
    // The reconnect itself travels plain: its code is readable at byte 21.
    EXPECT_EQ(GetUInt16LE(Seen[2].Raw.data() + 21), REQUEST_RECONNECT);
    Session->Remote().Disconnect();
  }
}

TEST_F(ReconnectTest, ACallbackAnswerNeverTakesThePlaceOfTheRequestToResend) {
  TResumingPeer Peer;
  Start(Peer);
  Peer.DropsLeft = 1;
  Peer.CallbackBeforeDrop = true;
  EXPECT_EQ(Request(), 99);
  const auto Seen = Peer.Log.WaitFor(5);
  ASSERT_EQ(Codes(Seen), (std::vector<Word>{REQUEST_LOGIN, kRequest, REQUEST_CALLBACKRESPONSE,
                                            REQUEST_RECONNECT, kRequest}));
  EXPECT_EQ(Seen[4].Raw, Seen[1].Raw);
}

TEST_F(ReconnectTest, AfterChaosDisconnectTheNextRequestReconnectsOnce) {
  TResumingPeer Peer;
  Start(Peer);
  Session->Remote().ChaosDisconnect();
  EXPECT_TRUE(Session->Connected());
  EXPECT_EQ(Request(), 99);
  EXPECT_EQ(Hook.Calls, 1);
  EXPECT_EQ(Codes(Peer.Log.WaitFor(3)),
            (std::vector<Word>{REQUEST_LOGIN, REQUEST_RECONNECT, kRequest}));
  EXPECT_TRUE(Session->LoggedIn());
}

TEST_F(ReconnectTest, ALogoutThatCannotBeSentReconnectsAndSendsItOnce) {
  TResumingPeer Peer;
  Start(Peer);
  Session->Remote().ChaosDisconnect();
  Session->Remote().Logout();
  EXPECT_EQ(Hook.Calls, 1);
  EXPECT_FALSE(Session->LoggedIn());
  EXPECT_FALSE(Session->Connected());
  EXPECT_EQ(Codes(Peer.Log.WaitFor(3)),
            (std::vector<Word>{REQUEST_LOGIN, REQUEST_RECONNECT, REQUEST_LOGOUT}));
  // A logout the user declines to reconnect for raises nothing.
  TResumingPeer Other;
  Start(Other);
  Hook.Continue = false;
  Session->Remote().ChaosDisconnect();
  Session->Remote().Logout();
  EXPECT_EQ(Hook.Calls, 2);
}

TEST_F(ReconnectTest, StopAskingMakesLaterLossesAbortWithoutAsking) {
  TResumingPeer Peer;
  Start(Peer);
  Hook.Continue = false;
  Hook.StopAsking = true;
  Session->Remote().ChaosDisconnect();
  EXPECT_EQ(EngineErrorOf([&] { Request(); }), DIRIDI_REMOTECOMMLOST);
  EXPECT_EQ(Hook.Calls, 1);
  EXPECT_FALSE(Session->Connected());
  EXPECT_TRUE(Session->LoggedIn());
  // The next request meets the broken connection at its start: a silent
  // abort, without asking again.
  EXPECT_THROW(Request(), EDIRIDIAbort);
  EXPECT_EQ(Hook.Calls, 1);
  // A new Connect asks again.
  Session->Remote().Connect();
  EXPECT_FALSE(Session->Remote().ReconnectStopAsking());
}

TEST_F(ReconnectTest, APeerThatStopsAnsweringReachesTheTimeoutHook) {
  TResumingPeer Peer;
  Start(Peer);
  Peer.Silent = true;
  Session->SetTimeOut(0);
  static int Asked = 0;
  Asked = 0;
  Session->Remote().SetTimeoutCallback(nullptr, [](void*, bool& Stay) { Stay = ++Asked < 2; });
  EXPECT_EQ(EngineErrorOf([&] { Request(); }), DIRIDI_REMOTECOMMLOST);
  EXPECT_EQ(Asked, 2);
  EXPECT_FALSE(Session->Connected());
  EXPECT_EQ(Hook.Calls, 0);  // a declined wait is no reconnection
}

// ---- A peer process killed mid-reply ----

// Reads one message from a raw socket; False at the end of the stream.
bool ReadMessage(int Socket) {
  Byte Prefix[20];
  std::size_t Got = 0;
  while (Got < sizeof Prefix) {
    const ssize_t N = read(Socket, Prefix + Got, sizeof Prefix - Got);
    if (N <= 0) return false;
    Got += static_cast<std::size_t>(N);
  }
  std::size_t Rest = static_cast<std::size_t>(GetInt32LE(Prefix + 16)) - sizeof Prefix;
  Byte Buffer[4096];
  while (Rest > 0) {
    const ssize_t N = read(Socket, Buffer, std::min(Rest, sizeof Buffer));
    if (N <= 0) return false;
    Rest -= static_cast<std::size_t>(N);
  }
  return true;
}

std::vector<Byte> Finished(Word Code, const std::function<void(TDIRIDIOutgoingMessage&)>& Values) {
  TDIRIDIOutgoingMessage Message;
  Message.SetCode(Code);
  Message.BeginPack();
  Values(Message);
  Message.EndPack(TDIRIDIMessageCoding{});
  return std::vector<Byte>(Message.Data(), Message.Data() + Message.TotalSize());
}

TEST_F(ReconnectTest, APeerProcessKilledMidReplyEndsInCommunicationLost) {
  // Every byte the child sends is made before it exists.
  const std::vector<Byte> ConnectReply =
      Finished(0, [](auto& M) { testing::PackConnectReply(M, TPeerIdentity{}); });
  const std::vector<Byte> LoginReply = Finished(0, [](auto&) {});
  const std::vector<Byte> Reply = Finished(0, [](auto& M) { M.PackString(std::string(500, 'r')); });

  const int Listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(Listener, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
  ASSERT_EQ(listen(Listener, 1), 0);
  socklen_t Length = sizeof Address;
  getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length);
  int Ready[2];
  ASSERT_EQ(pipe(Ready), 0);

  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // Plain system calls only: the child of a threaded process.
    const int Connection = accept(Listener, nullptr, nullptr);
    if (!ReadMessage(Connection)) _exit(1);
    (void)!write(Connection, ConnectReply.data(), ConnectReply.size());
    if (!ReadMessage(Connection)) _exit(1);
    (void)!write(Connection, LoginReply.data(), LoginReply.size());
    if (!ReadMessage(Connection)) _exit(1);
    (void)!write(Connection, Reply.data(), Reply.size() / 2);
    (void)!write(Ready[1], "x", 1);
    for (;;) pause();
  }
  close(Listener);
  close(Ready[1]);

  Aim(ntohs(Address.sin_port));
  Hook.Continue = false;
  Session->Remote().SetReconnectCallback(&Hook, &TReconnectHook::Ask);
  Session->Remote().Connect();
  Session->Remote().Login();
  auto Result = std::async(std::launch::async, [&] { return EngineErrorOf([&] { Request(); }); });
  char Byte1 = 0;
  EXPECT_EQ(read(Ready[0], &Byte1, 1), 1);
  kill(Child, SIGKILL);
  int Status = 0;
  EXPECT_EQ(waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFSIGNALED(Status));
  close(Ready[0]);
  EXPECT_EQ(Result.get(), DIRIDI_REMOTECOMMLOST);
  EXPECT_EQ(Hook.Calls, 1);
  EXPECT_FALSE(Session->Connected());
}

// ---- Pinging ----

class PingTest : public ReconnectTest {};

TEST_F(PingTest, AnIdleSessionPingsOnlyAfterLoginAndStopsAtLogout) {
  TResumingPeer Peer;
  Session->SetPing(true);
  Session->SetPingInterval(1);
  EXPECT_FALSE(Session->Remote().HasPingThread());  // not logged in yet
  Start(Peer);
  EXPECT_TRUE(Session->Remote().HasPingThread());
  // The ping thread and the timer's thread.
  const int PingThreads = 2;
  const int Threads = testing::ThreadCount();
  // Two pings (two ticks) arrive while nothing else happens.
  auto Seen = Peer.Log.WaitFor(3);
  ASSERT_GE(Seen.size(), 3u);
  EXPECT_EQ(Codes(Seen), (std::vector<Word>{REQUEST_LOGIN, REQUEST_PING, REQUEST_PING}));
  EXPECT_TRUE(Seen[1].Values.empty());
  Session->Remote().Logout();
  EXPECT_FALSE(Session->Remote().HasPingThread());
  EXPECT_TRUE(testing::WaitForThreadCount(Threads - PingThreads));
  // Logout awaits no reply, so the peer may log it a moment later; no
  // ping may follow it.
  Seen = Peer.Log.WaitUntil([](const auto& Items) {
    return !Items.empty() && Items.back().Code == REQUEST_LOGOUT;
  });
  EXPECT_EQ(Seen.back().Code, REQUEST_LOGOUT);
}

TEST_F(PingTest, ChangingTheIntervalLeavesOnePingThread) {
  TResumingPeer Peer;
  Session->SetPing(true);
  Start(Peer);
  ASSERT_TRUE(Session->Remote().HasPingThread());
  const int Threads = testing::ThreadCount();
  Session->SetPingInterval(1);
  Session->SetPingInterval(2);
  EXPECT_TRUE(Session->Remote().HasPingThread());
  EXPECT_TRUE(testing::WaitForThreadCount(Threads));
  EXPECT_EQ(testing::ThreadCount(), Threads);
  Session->SetPing(false);
  EXPECT_FALSE(Session->Remote().HasPingThread());
}

TEST_F(PingTest, APingNeverComesInsideAnotherExchange) {
  // The peer holds its reply to a request until the test lets it go; a
  // tick comes meanwhile, and its ping must wait for the reply.
  std::promise<void> Release;
  std::shared_future<void> Released = Release.get_future().share();
  TPeerLog<std::string> Events;
  TLoopbackPeer Peer([&](TPeerConnection& C) {
    if (!testing::AcceptSession(C)) return;
    while (C.NextRequest()) {
      if (C.RequestCode() == REQUEST_PING) {
        Events.Add("ping");
        continue;
      }
      Events.Add("request");
      Released.wait();
      // Nothing may have arrived while the request was being served.
      Events.Add(C.Socket().WaitForData(0) ? "data inside the exchange" : "reply");
      C.BeginReply().PackInteger(99);
      C.SendReply();
    }
  });
  Aim(Peer);
  Session->SetPing(true);
  Session->SetPingInterval(1);
  Session->Remote().Connect();
  Session->Remote().Login();
  // Let the first ping pass, then start a request and wait for a tick
  // inside it.
  Events.WaitFor(1);
  auto Result = std::async(std::launch::async, [&] {
    TDIRIDIRemoteRequest Request(*Session);
    Request.Begin(kRequest);
    Request.Exchange();
    return Request.Reply().UnpackInteger();
  });
  for (auto Seen = Events.Items(); Seen.empty() || Seen.back() != "request";
       Seen = Events.Items()) {
    std::this_thread::yield();
  }
  while (!Session->Remote().Pinging()) std::this_thread::yield();
  Release.set_value();
  EXPECT_EQ(Result.get(), 99);
  // The ping that ticked inside the exchange goes out after its reply.
  std::vector<std::string> Seen = Events.Items();
  const auto Request = std::find(Seen.begin(), Seen.end(), "request") - Seen.begin();
  Seen = Events.WaitFor(static_cast<std::size_t>(Request) + 3);
  ASSERT_GE(Seen.size(), static_cast<std::size_t>(Request) + 3);
  EXPECT_EQ(Seen[Request + 1], "reply");
  EXPECT_EQ(Seen[Request + 2], "ping");
  Session->Remote().Logout();
}

}  // namespace
}  // namespace diridi
