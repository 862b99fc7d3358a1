// Peers that break the framing or the items on purpose, on both ports: each
// is answered or closed, none makes the server allocate what it only
// declares, and a client that behaves keeps being served meanwhile.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>

#include <functional>
#include <memory>
#include <vector>

#include "engine/server/config/config_defaults.h"
#include "engine/server/load/tests/load_support.h"
#include "engine/server/requests/tests/main_remote_fixture.h"
#include "engine/server/testing/real_server_peer.h"
#include "engine/storage/remote/message_header.h"
#include "engine/storage/remote/outgoing_message.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes allocated through it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace diridi {
namespace {

using testing::TMainServer;
using testing::TRawClient;
using testing::TRawSocket;
using testing::WaitFor;

// Bytes the process has allocated now.
std::size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 Info = ::mallinfo2();
  return Info.uordblks + Info.hblkhd;
#endif
}

constexpr std::size_t kMiB = 1024 * 1024;

// A whole plain request as it goes on the wire.
std::vector<Byte> Frame(Word Code, const TRawClient::TItems& Items = {}) {
  TDIRIDIOutgoingMessage M;
  M.SetCode(Code);
  M.BeginPack();
  if (Items) Items(M);
  M.EndPack(TDIRIDIMessageCoding{});
  return std::vector<Byte>(M.Data(), M.Data() + M.TotalSize());
}

void PutInteger(std::vector<Byte>& Bytes, std::size_t Offset, Integer Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(Value));  // little-endian machine
}

// The offset of the length of item Number (0 first) of a plain frame.
std::size_t ItemOffset(const std::vector<Byte>& Bytes, int Number) {
  std::size_t Offset = kMessageHeaderSize;
  for (int I = 0; I < Number; ++I) {
    Integer Length = 0;
    std::memcpy(&Length, Bytes.data() + Offset, sizeof(Length));
    Offset += 4 + static_cast<std::size_t>(Length);
  }
  return Offset;
}

// A raw client of the administration port, which takes enciphered
// connections only.
class TAdminClient : public TRawClient {
 public:
  explicit TAdminClient(Integer Port) : TRawClient(Port) {
    Cipher = testing::MakeSessionCipher(testing::kServerCipherPassword);
    Channel.SetCipher(&Cipher);
    Call(REQUEST_CONNECTPARAMS, [](TDIRIDIOutgoingMessage& M) {
      M.PackCurrency(DIRIDI_ENGINE_VERSION);
      M.PackBoolean(true);
      M.PackString("HOSTILEADMIN");
      M.PackInteger(1);
    });
    Channel.SetInitializingConnection(false);
    Channel.SetIsEncrypted(true);
  }
  ~TAdminClient() override {
    Channel.SetCipher(nullptr);
    Cipher.Free();
  }

  TDIRIDICryptoContext Cipher;
};

// The server with its administration port open too.
class HostilePeerTest : public ::testing::Test {
 protected:
  HostilePeerTest() {
    S.Server->StartAdminServer();
    AdminPort = S.Server->AdminServer().SocketWrapper().LocalPort();
    Baseline = AllocatedBytes();
  }

  Integer Port(bool Admin) const { return Admin ? AdminPort : S.Port; }

  // A raw client logged in on the port.
  std::unique_ptr<TRawClient> LoggedIn(bool Admin) {
    if (!Admin) return S.Clerk();
    auto Client = std::make_unique<TAdminClient>(AdminPort);
    if (Client->Login(DIRIDI_DEFAULT_ADMIN_USER, DIRIDI_DEFAULT_ADMIN_PASSWORD) != 0) {
      throw std::runtime_error("administrator refused");
    }
    return Client;
  }

  // A client that behaves is served on both ports.
  void ExpectServed() {
    for (bool Admin : {false, true}) {
      SCOPED_TRACE(Admin ? "administration port" : "main port");
      try {
        auto Client = LoggedIn(Admin);
        TDIRIDIIncomingMessage& Name = Client->Call(REQUEST_GETSERVERNAME);
        EXPECT_EQ(Name.Code(), 0);
        EXPECT_EQ(Name.UnpackString(), "TestServer");
      } catch (const std::exception& E) {
        ADD_FAILURE() << "not served: " << E.what();
      }
    }
  }

  // What was allocated since the test began stays under Bound.
  void ExpectAllocatedBelow(std::size_t Bound) {
    const std::size_t Now = AllocatedBytes();
    EXPECT_LT(Now > Baseline ? Now - Baseline : 0, Bound) << "allocated since the start";
  }

  TMainServer S;
  Integer AdminPort = 0;
  std::size_t Baseline = 0;
};

TEST_F(HostilePeerTest, FramesTheServerCannotTakeCloseTheConnection) {
  const Integer Largest = GetEngineManager().MaxRemoteMessageSize();
  struct TCase {
    const char* Name;
    std::function<void(std::vector<Byte>&)> Spoil;
  };
  const TCase Cases[] = {
      {"a signature of no engine", [](std::vector<Byte>& F) { F[0] ^= 0x5A; }},
      {"a total below the smallest message", [](std::vector<Byte>& F) { PutInteger(F, 16, 16); }},
      {"a total not a multiple of 8", [](std::vector<Byte>& F) { PutInteger(F, 16, 41); }},
      {"a negative total", [](std::vector<Byte>& F) { PutInteger(F, 16, -64); }},
      {"a total of 2 GB", [](std::vector<Byte>& F) { PutInteger(F, 16, 0x7FFFFFF8); }},
      {"a total above the largest message", [&](std::vector<Byte>& F) { PutInteger(F, 16, Largest + 8); }},
  };
  for (bool Admin : {false, true}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + (Admin ? " (administration port)" : " (main port)"));
      std::vector<Byte> Bytes = Frame(REQUEST_CONNECTPARAMS, [](TDIRIDIOutgoingMessage& M) {
        M.PackCurrency(DIRIDI_ENGINE_VERSION);
        M.PackBoolean(false);
        M.PackString("HOSTILE");
        M.PackInteger(1);
      });
      Case.Spoil(Bytes);
      TRawSocket Peer(Port(Admin));
      ASSERT_TRUE(Peer.Open());
      ASSERT_TRUE(Peer.Send(Bytes));
      EXPECT_TRUE(Peer.ClosedByServer());
    }
  }
  ExpectServed();
  ExpectAllocatedBelow(32 * kMiB);
}

TEST_F(HostilePeerTest, ADeclaredSizeIsNotAllocatedBeforeItsBytesArrive) {
  // Eight peers on each port announce the largest message there is and
  // send its first kilobyte only.
  const Integer Largest = GetEngineManager().MaxRemoteMessageSize();
  std::vector<std::unique_ptr<TRawSocket>> Peers;
  for (bool Admin : {false, true}) {
    for (int I = 0; I < 8; ++I) {
      std::vector<Byte> Bytes = Frame(REQUEST_CONNECTPARAMS, [](TDIRIDIOutgoingMessage& M) {
        M.Pack(std::vector<Byte>(1000, 7).data(), 1000);
      });
      PutInteger(Bytes, 16, Largest);
      auto Peer = std::make_unique<TRawSocket>(Port(Admin));
      ASSERT_TRUE(Peer->Open());
      ASSERT_TRUE(Peer->Send(Bytes));
      Peers.push_back(std::move(Peer));
    }
  }
  auto& Main = S.Server->MainServer().SocketWrapper();
  auto& AdminServer = S.Server->AdminServer().SocketWrapper();
  ASSERT_TRUE(WaitFor([&] { return Main.ActiveThreads() == 8 && AdminServer.ActiveThreads() == 8; }));
  // Each connection's thread has its prefix by now, or soon: an allocation
  // of the declared size would show within this wait.
  WaitFor([&] { return AllocatedBytes() > Baseline + 64 * kMiB; }, 2);
  ExpectAllocatedBelow(64 * kMiB);
  ExpectServed();
  Peers.clear();
  EXPECT_TRUE(WaitFor([&] { return Main.ActiveThreads() == 0 && AdminServer.ActiveThreads() == 0; }));
}

TEST_F(HostilePeerTest, APartialFrameHeldOpenBlocksNoOneAndEndsAtTheTimeOut) {
  TDIRIDIServerConfig Settings;
  S.Server->Configuration().GetServer(Settings);
  Settings.ConnectTimeout = 2;
  S.Server->Configuration().ModifyServer(Settings);
  const std::vector<Byte> Whole = Frame(REQUEST_CONNECTPARAMS, [](TDIRIDIOutgoingMessage& M) {
    M.PackCurrency(DIRIDI_ENGINE_VERSION);
    M.PackBoolean(false);
    M.PackString("LORIS");
    M.PackInteger(1);
  });
  // On each port: one peer stops inside the prefix, one inside the body,
  // and a logged-in client stops inside its next request.
  std::vector<std::unique_ptr<TRawSocket>> Peers;
  std::vector<std::unique_ptr<TRawClient>> Stalled;
  for (bool Admin : {false, true}) {
    for (std::size_t Cut : {std::size_t{10}, Whole.size() - 8}) {
      auto Peer = std::make_unique<TRawSocket>(Port(Admin));
      ASSERT_TRUE(Peer->Open());
      ASSERT_TRUE(Peer->Send(std::vector<Byte>(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Cut))));
      Peers.push_back(std::move(Peer));
    }
    auto Client = LoggedIn(Admin);
    const std::vector<Byte> Next = Frame(REQUEST_GETSERVERNAME);
    ASSERT_EQ(Client->Socket.SendBuffer(Next.data(), 24), 24);
    Stalled.push_back(std::move(Client));
  }
  // Meanwhile others are served, one after the other.
  for (int I = 0; I < 5; ++I) ExpectServed();
  for (std::unique_ptr<TRawSocket>& Peer : Peers) EXPECT_TRUE(Peer->ClosedByServer(20));
  for (std::unique_ptr<TRawClient>& Client : Stalled) {
    EXPECT_NE(Client->Channel.ReceiveMessage(), rrReceived);
  }
  auto& Main = S.Server->MainServer().SocketWrapper();
  auto& AdminServer = S.Server->AdminServer().SocketWrapper();
  EXPECT_TRUE(WaitFor([&] { return Main.ActiveThreads() == 0 && AdminServer.ActiveThreads() == 0; }));
}

}  // namespace
}  // namespace diridi
