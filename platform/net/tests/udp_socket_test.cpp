// Datagrams on loopback in the Qt event loop: a broadcast to
// 127.255.255.255 from a chosen local address, answered to the sender's
// address at the reply port; reads cut at n bytes; the adapter list and
// discovery's endpoints from the environment.
#include "platform/net/udp_socket.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <optional>

#include "platform/net/network_adapters.h"
#include "platform/testing/scratch.h"

namespace diridi {
namespace {

// Registered during static initialisation, before the tests run, because sockets with handlers
// need the application object. GoogleTest owns the environment and deletes it; the variable exists
// just to make the call happen.
[[maybe_unused]] ::testing::Environment* const gCoreApp =
    ::testing::AddGlobalTestEnvironment(new TQtTestApplication<QCoreApplication>);

// Runs the event loop until Done() or five seconds.
void RunLoopUntil(const std::function<bool()>& Done) {
  QEventLoop Loop;
  QTimer Poll;
  // Done runs every 5 ms inside the loop, so it may do work itself, such as calling Receive.
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    if (Done()) Loop.quit();
  });
  // A timeout ends the loop without reporting anything, so callers must check the outcome
  // themselves afterwards.
  QTimer::singleShot(5000, &Loop, &QEventLoop::quit);
  Poll.start(5);
  Loop.exec();
}

TEST(UdpSocketTest, BroadcastFromAChosenAddressIsAnsweredAtTheReplyPort) {
  // The server side: bound to the loopback broadcast address, answering
  // each request to the sender's address at the reply port.
  TUdpSocket Server;
  // Port 0 lets the system pick a free port, read back on the next line, so the test does not
  // depend on a fixed port being free.
  Server.Bind("127.255.255.255", 0);
  const Word RequestPort = Server.LocalPort();
  TUdpSocket Listen;  // the requester's listening socket, on all addresses
  Listen.Bind("0.0.0.0", 0);
  const Word ReplyPort = Listen.LocalPort();

  // The handlers hold these locals by reference. They run only while RunLoopUntil spins the loop,
  // when the locals are still alive.
  TDatagram Request;
  TUdpSocket Answer;
  Server.SetOnDataAvailable([&] {
    while (Server.Receive(1024, Request)) Answer.SendTo(Request.SenderAddress, ReplyPort, "dbsFound:TEST`22007~22008#4.45");
  });
  std::vector<TDatagram> Replies;
  Listen.SetOnDataAvailable([&] {
    TDatagram D;
    while (Listen.Receive(1024, D)) Replies.push_back(D);
  });

  TUdpSocket Send;
  // This fixes the source address the server sees, and so the address it answers to.
  Send.Bind("127.0.0.1", 0);
  Send.EnableBroadcast();
  std::string Error;
  // The loop is not running yet; the datagram waits in the server's socket until RunLoopUntil
  // starts it.
  ASSERT_TRUE(Send.SendTo("127.255.255.255", RequestPort, "Helloooo dbserver:POS", &Error)) << Error;
  RunLoopUntil([&] { return !Replies.empty(); });

  // The server's last Receive found nothing and answered false, but a failed Receive leaves its
  // output alone, so Request still holds the datagram read before it.
  EXPECT_EQ(Request.Data, "Helloooo dbserver:POS");
  EXPECT_EQ(Request.SenderAddress, "127.0.0.1");
  EXPECT_EQ(Request.SenderPort, Send.LocalPort());
  // Stops the test here on a timeout, since the lines below index the first reply.
  ASSERT_EQ(Replies.size(), 1u);
  EXPECT_EQ(Replies[0].Data, "dbsFound:TEST`22007~22008#4.45");
  // Answer was never bound; the system chose this source address because the destination is on
  // loopback.
  EXPECT_EQ(Replies[0].SenderAddress, "127.0.0.1");
  EXPECT_EQ(Send.LocalAddress(), "127.0.0.1");
}

TEST(UdpSocketTest, ReadsAtMostNBytesAndRefusesWhatItCannotDo) {
  TUdpSocket Listen;
  Listen.Bind("127.0.0.1", 0);
  TUdpSocket Send;
  ASSERT_TRUE(Send.SendTo("127.0.0.1", Listen.LocalPort(), std::string(2000, 'x') + "\0tail"));
  TDatagram D;
  // No handler is set here: Receive is polled directly, and answers false until the datagram has
  // arrived.
  RunLoopUntil([&] { return Listen.Receive(1024, D); });
  EXPECT_EQ(D.Data, std::string(1024, 'x'));
  EXPECT_FALSE(Listen.Receive(1024, D));  // the rest went with the datagram

  std::string Error;
  TUdpSocket NoBroadcast;
  EXPECT_FALSE(NoBroadcast.SendTo("127.255.255.255", Listen.LocalPort(), "x", &Error));
  EXPECT_FALSE(Error.empty());
  // The text is rejected before any system call, so Error now holds the parse message in place of
  // the earlier system text.
  EXPECT_FALSE(NoBroadcast.SendTo("server.example", 22009, "x", &Error));
  EXPECT_EQ(Error, "'server.example' is not an IPv4 address");
  TUdpSocket Taken;
  // Five parts fail the address parse, so bind is never called; the next case parses and is
  // refused by bind itself.
  EXPECT_THROW(Taken.Bind("127.0.0.1.5", 0), ESocketError);
  EXPECT_THROW(Taken.Bind("192.0.2.1", 0), ESocketError);  // no address of this computer
}

TEST(NetworkAdaptersTest, RealInterfacesAndTheLoopbackSeam) {
  const std::vector<TNetworkAdapter> All = GetNetworkAdapters();
  ASSERT_FALSE(All.empty());
  const TNetworkAdapter* Lo = nullptr;
  for (const TNetworkAdapter& A : All) {
    EXPECT_FALSE(A.Addresses.empty()) << A.Name;
    EXPECT_EQ(A.MAC.size(), 17u) << A.Name;
    if (A.Loopback) Lo = &A;
  }
  ASSERT_NE(Lo, nullptr);
  EXPECT_EQ(Lo->Addresses[0], (std::pair<std::string, std::string>{"127.0.0.1", "255.0.0.0"}));
  EXPECT_EQ(Lo->MAC, "00-00-00-00-00-00");

  {
    // The reply port "0" lies below the accepted range and falls back to 22010, while 40009 is
    // taken as given. The 127.x destination makes DiscoveryAdapters pick loopback.
    TScopedVariables Seams{{"PELLMORE_DISCOVERY_ADDRESS", "127.255.255.255"},
                           {"PELLMORE_DISCOVERY_REQUEST_PORT", "40009"},
                           {"PELLMORE_DISCOVERY_REPLY_PORT", "0"}};
    EXPECT_EQ(DiscoveryBroadcastAddress(), "127.255.255.255");
    EXPECT_EQ(DiscoveryRequestPort(), 40009);
    EXPECT_EQ(DiscoveryReplyPort(), 22010);
    const std::vector<TNetworkAdapter> Offered = DiscoveryAdapters();
    ASSERT_EQ(Offered.size(), 1u);
    EXPECT_TRUE(Offered[0].Loopback);
  }
  TScopedVariables Address{{"PELLMORE_DISCOVERY_ADDRESS", "not an address"}};
  EXPECT_EQ(DiscoveryBroadcastAddress(), "255.255.255.255");
  EXPECT_EQ(DiscoveryRequestPort(), 22009);
  for (const TNetworkAdapter& A : DiscoveryAdapters()) EXPECT_FALSE(A.Loopback);
}

TEST(NetworkAdaptersTest, TypedServerPortsFromTheEnvironment) {
  {
    TScopedVariables Unset{{"PELLMORE_SERVER_MAIN_PORT", nullptr}, {"PELLMORE_SERVER_ADMIN_PORT", nullptr}};
    EXPECT_EQ(TypedServerMainPort(), 22007);
    EXPECT_EQ(TypedServerAdminPort(), 22008);
  }
  // 65536 is one above the highest port, so the administration port keeps its default while the
  // main port changes.
  TScopedVariables Seams{{"PELLMORE_SERVER_MAIN_PORT", "41007"}, {"PELLMORE_SERVER_ADMIN_PORT", "65536"}};
  EXPECT_EQ(TypedServerMainPort(), 41007);
  EXPECT_EQ(TypedServerAdminPort(), 22008);
}

// Whether an address reaches this computer, from the address alone.
TEST(NetworkAdaptersTest, ThisComputersAddresses) {
  for (const char* Own : {"127.0.0.1", "127.1.2.3", "127.255.255.254"}) EXPECT_TRUE(IsThisComputersAddress(Own)) << Own;
  for (const TNetworkAdapter& A : GetNetworkAdapters()) {
    // Each listed address must survive the trip from text to number and be found again in a
    // freshly read list.
    for (const auto& [Address, Mask] : A.Addresses) EXPECT_TRUE(IsThisComputersAddress(Address)) << Address;
  }
  for (const char* Other : {"", "localhost", "192.0.2.1", "203.0.113.9", "127.0.0", "0.0.0.0", "0.0.0.0x"}) {
    EXPECT_FALSE(IsThisComputersAddress(Other)) << Other;
  }
}

// What the stand-in's discovery responder answers: loopback senders only.
TEST(NetworkAdaptersTest, LoopbackAddressesAreThoseOf127Slash8) {
  const std::pair<const char*, bool> Cases[] = {
      {"127.0.0.1", true},   {"127.255.255.254", true}, {"127.1.2.3", true},  {"128.0.0.1", false},
      {"10.0.0.1", false},   {"0.0.0.0", false},        {"", false},          {"::1", false},
      {"127.0.0.1 ", false}, {"1270.0.0.1", false},     {"localhost", false}, {"127.0.0", false},
  };
  for (const auto& [Address, Loopback] : Cases) EXPECT_EQ(IsLoopbackAddress(Address), Loopback) << Address;
}

}  // namespace
}  // namespace diridi
