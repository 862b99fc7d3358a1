// The stand-in's discovery responder: a broadcast to 127.255.255.255 from
// a socket of its own reaches it, and its exact reply comes back to the
// requester's address at the reply port, never to the request's source
// port; two stand-ins named apart share the request port and both answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "apps/posserver/tests/standin_test_support.h"
#include "engine/components/engine/engine_instance.h"
#include "platform/net/udp_socket.h"

namespace {

using diridi::TDatagram;
using diridi::TUdpSocket;

// The datagrams that arrive on Socket within Seconds, until Count came.
std::vector<TDatagram> Arrivals(TUdpSocket& Socket, std::size_t Count, double Seconds = 10) {
  std::vector<TDatagram> Got;
  const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  while (Got.size() < Count && std::chrono::steady_clock::now() < End) {
    TDatagram D;
    if (Socket.Receive(1024, D)) {
      Got.push_back(D);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return Got;
}

class StandInDiscoveryTest : public posserver::testing::StandInSuite {
 protected:
  static void SetUpTestSuite() {
    // The requester's listening socket, on every address, gives the reply
    // port the stand-in answers to.
    Replies = std::make_unique<TUdpSocket>();
    Replies->Bind("0.0.0.0", 0);
    StartStandIn({.Name = "STORE1", .ReplyPort = Replies->LocalPort()});
  }
  static void TearDownTestSuite() {
    StandInSuite::TearDownTestSuite();
    Replies.reset();
  }
  static std::string Expected(const pellmore::testing::TStandIn& S) {
    return "dbsFound:" + S.Name() + "`" + std::to_string(S.MainPort()) + "~" + std::to_string(S.AdminPort()) + "#" +
           diridi::ToAnsi(diridi::TDIRIDIEngineInstance::EngineVersion());
  }
  // A request broadcast from a socket of its own on 127.0.0.1.
  static void Broadcast(TUdpSocket& From, const std::string& Request, int Port) {
    std::string Error;
    ASSERT_TRUE(From.SendTo("127.255.255.255", static_cast<diridi::Word>(Port), Request, &Error)) << Error;
  }

  static inline std::unique_ptr<TUdpSocket> Replies;
};

TEST_F(StandInDiscoveryTest, BroadcastReachesTheStandInAndItsExactReplyComesBack) {
  TUdpSocket From;
  From.Bind("127.0.0.1", 0);
  From.EnableBroadcast();
  Broadcast(From, "Helloooo dbserver:POS", Server->DiscoveryPort());
  const std::vector<TDatagram> Got = Arrivals(*Replies, 1);
  ASSERT_EQ(Got.size(), 1u) << Server->Log();
  EXPECT_EQ(Got[0].Data, Expected(*Server));
  EXPECT_EQ(Got[0].SenderAddress, "127.0.0.1");
  // Nothing goes back to the port the request came from.
  EXPECT_TRUE(Arrivals(From, 1, 0.3).empty());

  // Without an application code the request has no colon; it is answered
  // too. Datagrams of another form are not.
  Broadcast(From, "Helloooo dbserverX", Server->DiscoveryPort());
  Broadcast(From, "Hello dbserver:POS", Server->DiscoveryPort());
  Broadcast(From, "Helloooo dbserver", Server->DiscoveryPort());
  const std::vector<TDatagram> More = Arrivals(*Replies, 2, 2);
  ASSERT_EQ(More.size(), 1u);
  EXPECT_EQ(More[0].Data, Expected(*Server));
}

TEST_F(StandInDiscoveryTest, TwoStandInsNamedApartShareTheRequestPortAndBothAnswer) {
  pellmore::testing::TTestHome OtherHome("standin-other");
  pellmore::testing::TStandIn Other(OtherHome, {.Name = "STORE2",
                                                .DiscoveryPort = Server->DiscoveryPort(),
                                                .ReplyPort = Replies->LocalPort()});
  ASSERT_EQ(Other.DiscoveryPort(), Server->DiscoveryPort());
  TUdpSocket From;
  From.Bind("127.0.0.1", 0);
  From.EnableBroadcast();
  Broadcast(From, "Helloooo dbserver:POS", Server->DiscoveryPort());
  std::vector<std::string> Texts;
  for (const TDatagram& D : Arrivals(*Replies, 2)) Texts.push_back(D.Data);
  std::sort(Texts.begin(), Texts.end());
  EXPECT_EQ(Texts, (std::vector<std::string>{Expected(*Server), Expected(Other)}));
  EXPECT_EQ(Other.Stop(), 0) << Other.Log();
}

}  // namespace
