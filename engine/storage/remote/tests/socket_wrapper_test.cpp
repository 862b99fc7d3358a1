// The socket wrapper and the client socket: connecting, settings, errors
// and their texts, and closing a socket that another thread waits on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/error_context.h"
#include "engine/storage/remote/client_socket.h"
#include "engine/storage/remote/socket_errors.h"
#include "engine/storage/remote/socket_syscalls.h"
#include "engine/storage/remote/socket_wrapper.h"
#include "engine/storage/remote/tests/loopback_peer.h"

namespace diridi {
namespace {

using testing::kLoopbackAddress;

// Runs F and turns a socket exception into its text, so a test can compare one string whether or
// not F raised. When nothing is raised the result is the fixed "(no socket exception)", which a
// case table below uses as an expected value; an exception of another type passes through and
// fails the test.
std::string SocketErrorText(const std::function<void()>& F) {
  try {
    F();
  } catch (const EDIRIDISocketException& E) {
    return E.what();
  }
  return "(no socket exception)";
}

// A listening wrapper on an ephemeral loopback port, accepting by hand.
class TListener {
 public:
  // The system picks the port during Listen, so LocalPort is read only after it and kept for the
  // clients to aim at.
  TListener() {
    FWrapper.Listen("", kLoopbackAddress, "", 0, false);
    FPort = FWrapper.LocalPort();
  }
  Integer Port() const { return FPort; }
  // A negative descriptor becomes a null pointer, which tests check before using the result.
  // Otherwise a new wrapper around the descriptor goes to the caller, who owns it.
  std::unique_ptr<TDIRIDISocketWrapper> Accept() {
    const int Fd = FWrapper.Accept();
    return Fd < 0 ? nullptr : std::make_unique<TDIRIDISocketWrapper>(Fd);
  }

 private:
  TDIRIDISocketWrapper FWrapper;
  Integer FPort = 0;
};

// Compares the number of open descriptors before and after each test body. The body's locals are
// destroyed before TearDown runs, so every socket they own has to be closed by then; a test that
// opens a raw descriptor must close it itself.
class SocketWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { FDescriptors = testing::OpenDescriptorCount(); }
  void TearDown() override {
    EXPECT_EQ(testing::OpenDescriptorCount(), FDescriptors) << "a socket was left open";
  }

  int FDescriptors = 0;
};

TEST_F(SocketWrapperTest, ConnectsSendsReceivesAndReportsAddresses) {
  TListener Listener;
  std::vector<std::string> Events;  // outlives the client whose handlers fill it
  TDIRIDIClientSocket Client;
  Client.SetOnConnecting([&](auto*, auto*) { Events.push_back("connecting"); });
  Client.SetOnConnect([&](auto*, auto*) { Events.push_back("connect"); });
  Client.SetOnDisconnect([&](auto*, auto*) { Events.push_back("disconnect"); });
  Client.SetAddress(kLoopbackAddress);
  Client.SetPort(Listener.Port());
  // Open returns before anyone has called Accept, because the kernel completes the handshake and
  // queues the connection on the listening socket. That is why one thread can play both sides
  // here.
  Client.Open();
  EXPECT_TRUE(Client.Opened());
  auto Server = Listener.Accept();
  ASSERT_TRUE(Server);

  TDIRIDIClientSocketWrapper& W = Client.SocketWrapper();
  EXPECT_EQ(W.SendBuffer("hello", 5), 5);
  ASSERT_TRUE(Server->WaitForData(5000));
  // Zero-filled so that the five received bytes are followed by a terminator and can be compared
  // as a C string.
  char Got[16] = {};
  EXPECT_EQ(Server->ReceiveBuffer(Got, sizeof Got), 5);
  EXPECT_STREQ(Got, "hello");
  EXPECT_FALSE(W.WaitForData(0)) << "nothing to read yet";

  EXPECT_EQ(W.RemoteAddress(), kLoopbackAddress);
  EXPECT_EQ(W.RemotePort(), Listener.Port());
  EXPECT_EQ(W.LocalAddress(), kLoopbackAddress);
  // The two ends mirror each other: the port the server sees as remote is the one the client was
  // given locally.
  EXPECT_EQ(Server->RemotePort(), W.LocalPort());
  EXPECT_FALSE(W.LocalHost().empty());

  Client.Close();
  EXPECT_FALSE(Client.Opened());
  EXPECT_EQ(Events, (std::vector<std::string>{"connecting", "connect", "disconnect"}));
  EXPECT_EQ(Server->ReceiveBuffer(Got, sizeof Got), 0) << "the peer closed";

  // A closed wrapper moves nothing and knows no addresses.
  EXPECT_EQ(W.SendBuffer("x", 1), 0);
  EXPECT_EQ(W.ReceiveBuffer(Got, 1), 0);
  // The closed values differ by side: the local port reads -1, while the remote port reads 0.
  EXPECT_EQ(W.LocalPort(), -1);
  EXPECT_EQ(W.LocalAddress(), "");
  EXPECT_EQ(W.RemotePort(), 0);
  EXPECT_EQ(W.RemoteAddress(), "");
  EXPECT_EQ(W.Socket(), -1);
}

TEST_F(SocketWrapperTest, ABoundedReceiveWaitsInOneCallAndLeavesLaterReadsUnbounded) {
  TListener Listener;
  TDIRIDIClientSocket Client;
  Client.SetAddress(kLoopbackAddress);
  Client.SetPort(Listener.Port());
  Client.Open();
  auto Server = Listener.Accept();
  ASSERT_TRUE(Server);
  TDIRIDIClientSocketWrapper& W = Client.SocketWrapper();
  // Declared after Open, so the poll counter below sees only the receives and nothing from
  // connecting.
  TScopedSocketSyscalls Restore;
  // Static so that the hook, which captures nothing, can reach it. Its value would survive a
  // repeated run of the test, hence the reset on the next line.
  static std::atomic<int> Polls{0};
  Polls = 0;
  SocketSyscalls().Poll = [](pollfd* P, nfds_t N, int T) {
    ++Polls;
    return DefaultSocketSyscalls().Poll(P, N, T);
  };
  char Got[16] = {};

  // Nothing comes: the wait ends after its limit, not before, and the
  // socket stays open.
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(W.ReceiveWithin(Got, sizeof Got, 150), TDIRIDISocketWrapper::NoDataWaiting);
  // The lower bound is 10 ms under the 150 ms limit, to allow for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(140));
  EXPECT_TRUE(W.Connected());
  EXPECT_EQ(W.ReceiveWithin(Got, sizeof Got, 0), TDIRIDISocketWrapper::NoDataWaiting) << "0 does not wait";

  // Bytes already here, and bytes that come during the wait.
  ASSERT_EQ(Server->SendBuffer("ab", 2), 2);
  // Gives the two bytes time to arrive, so that this receive finds them waiting, unlike the next
  // one.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(W.ReceiveWithin(Got, sizeof Got, 5000), 2);
  // Sends from another thread about 50 ms later, when the receive below is normally already
  // waiting; it must return on arrival instead of using up its 5000 ms.
  auto Late = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Server->SendBuffer("cde", 3);
  });
  EXPECT_EQ(W.ReceiveWithin(Got, sizeof Got, 5000), 3);
  EXPECT_EQ(std::string(Got, 3), "cde");
  EXPECT_EQ(Late.get(), 3);

  // A plain receive after a bounded one waits past the old limit.
  auto Later = std::async(std::launch::async, [&] {
    // The byte leaves at about 400 ms. The bounded receive gives up at about 100 ms, so the plain
    // one has to wait some 300 ms more; if the 100 ms limit had stuck to the socket, it would end
    // at about 200 ms with nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return Server->SendBuffer("f", 1);
  });
  EXPECT_EQ(W.ReceiveWithin(Got, sizeof Got, 100), TDIRIDISocketWrapper::NoDataWaiting);
  EXPECT_EQ(W.ReceiveBuffer(Got, sizeof Got), 1);
  EXPECT_EQ(Got[0], 'f');
  EXPECT_EQ(Later.get(), 1);
  // Counts over all the receives above, bounded and plain: the time limit must be kept without a
  // separate poll before the read.
  EXPECT_EQ(Polls.load(), 0) << "no wait polled";

  // The peer closes: 0, as for any receive.
  Server->Disconnect();
  EXPECT_EQ(W.ReceiveWithin(Got, sizeof Got, 5000), 0);
}

TEST_F(SocketWrapperTest, SettingsOfAnOpenSocket) {
  TListener Listener;
  int Connects = 0;
  TDIRIDIClientSocket Client;
  Client.SetOnConnect([&](auto*, auto*) { ++Connects; });
  Client.SetAddress(kLoopbackAddress);
  Client.SetPort(Listener.Port());
  Client.SetOpened(true);
  Client.SetOpened(true);
  EXPECT_EQ(Connects, 1) << "opening an open socket does nothing";

  // These four calls repeat what the socket already has, so they must pass without raising even
  // though it is open. The five after them bring a different value and are refused.
  Client.SetPort(Listener.Port());
  Client.SetAddress("127.0.0.1");
  Client.SetConnectTimeout(kDefaultConnectTimeout);
  Client.SetHost("");
  const std::string Refusal = kSocketIsOpen;
  EXPECT_EQ(SocketErrorText([&] { Client.SetPort(Listener.Port() + 1); }), Refusal);
  EXPECT_EQ(SocketErrorText([&] { Client.SetAddress("127.0.0.2"); }), Refusal);
  EXPECT_EQ(SocketErrorText([&] { Client.SetHost("localhost"); }), Refusal);
  EXPECT_EQ(SocketErrorText([&] { Client.SetService("http"); }), Refusal);
  EXPECT_EQ(SocketErrorText([&] { Client.SetConnectTimeout(1); }), Refusal);
  // A refused change must also leave the old value in place.
  EXPECT_EQ(Client.Port(), Listener.Port());

  Client.Close();
  Client.SetHost("LocalHost");
  Client.SetHost("localhost");
  EXPECT_EQ(Client.Host(), "LocalHost") << "a text equal but for case changes nothing";
  // Takes the finished connection off the listener's queue; the client has already closed its end.
  auto Server = Listener.Accept();
}

// With neither host nor address set, Open has to raise and leave the wrapper without a descriptor.
TEST_F(SocketWrapperTest, OpeningWithoutATarget) {
  TDIRIDIClientSocket Client;
  EXPECT_EQ(SocketErrorText([&] { Client.Open(); }), kSocketNoAddress);
  EXPECT_FALSE(Client.Opened());
  EXPECT_EQ(Client.SocketWrapper().Socket(), -1);
}

TEST_F(SocketWrapperTest, ARefusedConnection) {
  // A bound socket that does not listen refuses every connection.
  const int Bound = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in Address is still zero, so bind picks a free one and getsockname below reads it
  // back. Keeping the socket bound until the end stops another program from taking the port and
  // accepting the connection.
  ASSERT_EQ(::bind(Bound, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
  socklen_t Length = sizeof Address;
  ::getsockname(Bound, reinterpret_cast<sockaddr*>(&Address), &Length);

  TDIRIDIClientSocket Client;
  Client.SetAddress(kLoopbackAddress);
  Client.SetPort(ntohs(Address.sin_port));
  // Cleared first, so that the 10061 found afterwards can only come from this Open.
  TDIRIDIErrorContext::SetSocketErrorNumber(0);
  EXPECT_EQ(SocketErrorText([&] { Client.Open(); }),
            "Socket error: Connection refused (10061), on API 'connect'");
  EXPECT_EQ(TDIRIDIErrorContext::PendingSocketErrorNumber(), 10061);
  EXPECT_FALSE(Client.Opened());
  EXPECT_FALSE(Client.SocketWrapper().Connected());
  EXPECT_EQ(Client.SocketWrapper().Socket(), -1);
  ::close(Bound);
}

TEST_F(SocketWrapperTest, AConnectionThatDoesNotAnswerInTime) {
  TScopedSocketSyscalls Restore;
  static std::atomic<int> PollTimeout{0};
  // The connection seems to be under way, so the wrapper goes on to wait for it. The Poll hook
  // then returns 0, the result of a wait that ran out, so the test takes no real time and sends
  // nothing over the network.
  SocketSyscalls().Connect = [](int, const sockaddr*, socklen_t) {
    errno = EINPROGRESS;
    return -1;
  };
  SocketSyscalls().Poll = [](pollfd*, nfds_t, int Timeout) {
    PollTimeout = Timeout;
    return 0;
  };
  TDIRIDIClientSocket Client;
  Client.SetAddress(kLoopbackAddress);
  Client.SetPort(9);
  Client.SetConnectTimeout(1234);
  EXPECT_EQ(SocketErrorText([&] { Client.Open(); }),
            "Socket error: Connection timed out (10060), on API 'connect'");
  // The timeout handed to Poll may be a little under 1234, since time spent before the wait can
  // count against the limit, but it must stay close to the configured value.
  EXPECT_LE(PollTimeout.load(), 1234);
  EXPECT_GT(PollTimeout.load(), 1000);
  EXPECT_FALSE(Client.Opened());
  EXPECT_EQ(Client.SocketWrapper().Socket(), -1);
}

TEST_F(SocketWrapperTest, NamesAndServicesAreResolvedThroughTheSeam) {
  TScopedSocketSyscalls Restore;
  // Fails for every name, so the result does not depend on the resolver of the machine running the
  // test.
  SocketSyscalls().GetAddrInfo = [](const char*, const char*, const addrinfo*, addrinfo** Result) {
    *Result = nullptr;
    return EAI_NONAME;
  };
  SocketSyscalls().GetServByName = [](const char* Name, const char*, servent* Entry, char*,
                                      std::size_t, servent** Result) {
    if (std::string(Name) != "pellmore") {
      *Result = nullptr;
      // Returning 0 with a null result is how getservbyname_r reports an unknown service, as
      // opposed to a failed lookup.
      return 0;
    }
    // The s_port field holds network byte order, so LookupService has to convert it back to give
    // 7777.
    Entry->s_port = htons(7777);
    *Result = Entry;
    return 0;
  };
  EXPECT_EQ(TDIRIDISocketWrapper::LookupName("no.such.host"), htonl(INADDR_ANY));
  EXPECT_EQ(TDIRIDISocketWrapper::LookupService("pellmore"), 7777);
  EXPECT_EQ(TDIRIDISocketWrapper::LookupService("unknown"), 0);

  // A name nobody knows reaches no server, not even one on this machine.
  TDIRIDIClientSocket Client;
  Client.SetHost("no.such.host");
  Client.SetPort(9);
  // LookupName yields INADDR_ANY for an unknown name, and on Linux a connect to that address
  // reaches the local machine. Open therefore has to fail with 10049 instead of trying it.
  EXPECT_EQ(SocketErrorText([&] { Client.Open(); }),
            "Socket error: Cannot assign requested address (10049), on API 'connect'");
}

TEST_F(SocketWrapperTest, FailedTransfersFireTheErrorEventThenDisconnect) {
  TListener Listener;
  struct TCase {
    const char* Name;
    bool Send;
    int Errno;
    bool HandlerClears;
    std::string Expected;
  };
  const TCase Cases[] = {
      {"send", true, EPIPE, false, "Socket error: Broken pipe (10058), on API 'send'"},
      {"recv", false, ECONNRESET, false,
       "Socket error: Connection reset by peer (10054), on API 'recv'"},
      {"send, cleared by the handler", true, EPIPE, true, "(no socket exception)"},
  };
  // One listener serves all the cases, but each case gets its own client and server, because a
  // failed transfer closes the client.
  for (const TCase& Case : Cases) {
    std::vector<std::pair<TDIRIDISocketError, Integer>> Seen;
    TDIRIDIClientSocket Client;
    Client.SetAddress(kLoopbackAddress);
    Client.SetPort(Listener.Port());
    Client.Open();
    auto Server = Listener.Accept();
    // Code is passed by reference: a handler that sets it to 0 suppresses the exception. Seen
    // takes its copy before that, so it holds the original number in every case.
    Client.SetOnError([&](auto*, auto*, TDIRIDISocketError Error, Integer& Code) {
      Seen.emplace_back(Error, Code);
      if (Case.HandlerClears) Code = 0;
    });
    // Installed after connecting, so that only the transfer under test fails.
    TScopedSocketSyscalls Restore;
    static int Errno;
    // Assigned separately because a static's initializer would run only for the first case.
    Errno = Case.Errno;
    SocketSyscalls().Send = [](int, const void*, std::size_t, int) -> ssize_t {
      errno = Errno;
      return -1;
    };
    SocketSyscalls().Recv = [](int, void*, std::size_t, int) -> ssize_t {
      errno = Errno;
      return -1;
    };
    Integer Result = 0;
    const std::string Text = SocketErrorText([&] {
      char Buffer[4] = {};
      Result = Case.Send ? Client.SocketWrapper().SendBuffer("abc", 3)
                         : Client.SocketWrapper().ReceiveBuffer(Buffer, 3);
    });
    EXPECT_EQ(Text, Case.Expected) << Case.Name;
    ASSERT_EQ(Seen.size(), 1u) << Case.Name;
    EXPECT_EQ(Seen[0].first, Case.Send ? eeSend : eeReceive) << Case.Name;
    EXPECT_EQ(Seen[0].second, Case.Errno == EPIPE ? 10058 : 10054) << Case.Name;
    // Only a cleared error lets the call return, and then with -1. In the other cases the
    // exception skips the assignment and Result stays 0.
    if (Case.HandlerClears) {
      EXPECT_EQ(Result, -1) << Case.Name;
    }
    // The socket closes even when the handler cleared the code, and LastErrorCode still keeps the
    // mapped number: 10058 for EPIPE.
    EXPECT_FALSE(Client.Opened()) << Case.Name;
    EXPECT_EQ(Client.SocketWrapper().LastErrorCode(), Seen[0].second);
  }
}

TEST_F(SocketWrapperTest, SendingToADeadPeerRaisesInsteadOfKillingTheProcess) {
  TListener Listener;
  TDIRIDIClientSocket Client;
  Client.SetAddress(kLoopbackAddress);
  Client.SetPort(Listener.Port());
  Client.Open();
  Listener.Accept().reset();  // the peer closes at once
  std::vector<char> Chunk(65536, 'x');
  std::string Text;
  // The first sends may succeed, because the kernel buffers them before the peer's reset arrives.
  // The loop repeats until a failure closes the client, with 1000 rounds as a bound.
  for (int I = 0; I < 1000 && Client.Opened(); ++I) {
    Text = SocketErrorText([&] { Client.SocketWrapper().SendBuffer(Chunk.data(), 65536); });
  }
  EXPECT_FALSE(Client.Opened());
  // Only the API name is checked, since the failure may surface as a broken pipe or as a
  // connection reset, depending on timing.
  EXPECT_NE(Text.find("on API 'send'"), std::string::npos) << Text;
}

// ---- Closing a socket another thread waits on ----

// Records, for the wrapped socket, whether its descriptor was closed while
// a receive was still inside the OS.
struct TCloseOrder {
  // Shared by the waiting thread and the closing one, hence atomics, and static because the hooks
  // capture nothing. Fd selects the one descriptor to watch; closing any other is passed on
  // unrecorded.
  static inline std::atomic<int> Fd{-1};
  static inline std::atomic<bool> Entered{false};
  static inline std::atomic<bool> Returned{false};
  static inline std::atomic<bool> ClosedTooEarly{false};
  static inline std::atomic<bool> Closed{false};

  // Resets the flags but not Fd, which the test sets right afterwards. Recv, Poll and Accept are
  // hooked alike, so the wait is tracked whichever of them it uses.
  static void Install(TSocketSyscalls& Calls) {
    Entered = Returned = ClosedTooEarly = Closed = false;
    Calls.Recv = [](int S, void* B, std::size_t N, int F) -> ssize_t {
      // Set just before the real call, so the closing thread may act a moment before this one
      // blocks. The close has to end the wait in either order.
      Entered = true;
      const ssize_t R = DefaultSocketSyscalls().Recv(S, B, N, F);
      Returned = true;
      return R;
    };
    Calls.Poll = [](pollfd* P, nfds_t N, int T) {
      Entered = true;
      const int R = DefaultSocketSyscalls().Poll(P, N, T);
      Returned = true;
      return R;
    };
    Calls.Accept = [](int S, sockaddr* A, socklen_t* L) {
      Entered = true;
      const int R = DefaultSocketSyscalls().Accept(S, A, L);
      Returned = true;
      return R;
    };
    Calls.Close = [](int S) {
      if (S == Fd) {
        // Closing a descriptor while a call is still inside the OS would free its number for reuse
        // by an unrelated socket. Returned is set only after the real call ends, so a close seen
        // before that is too early.
        if (!Returned) ClosedTooEarly = true;
        Closed = true;
      }
      return DefaultSocketSyscalls().Close(S);
    };
  }
};

TEST_F(SocketWrapperTest, ClosingEndsAWaitAtOnceAndClosesTheDescriptorAfterIt) {
  struct TCase {
    const char* Name;
    std::function<void(TDIRIDISocketWrapper&)> Wait;
  };
  // Closing looks different to each kind of wait: a receive returns 0, while WaitForData returns
  // true although no bytes came. With InfiniteTimeout only the close can end the latter.
  const TCase Cases[] = {
      {"receive",
       [](TDIRIDISocketWrapper& W) {
         char B[8];
         EXPECT_EQ(W.ReceiveBuffer(B, 8), 0);
       }},
      {"wait for data", [](TDIRIDISocketWrapper& W) { EXPECT_TRUE(W.WaitForData(InfiniteTimeout)); }},
  };
  for (const TCase& Case : Cases) {
    TListener Listener;
    TDIRIDIClientSocket Client;
    Client.SetAddress(kLoopbackAddress);
    Client.SetPort(Listener.Port());
    Client.Open();
    auto Server = Listener.Accept();
    TScopedSocketSyscalls Restore;
    TCloseOrder::Install(SocketSyscalls());
    // Read while the socket is open, since a closed wrapper reports -1 and the hook would then
    // match nothing.
    TCloseOrder::Fd = Client.SocketWrapper().Socket();

    auto Waiter = std::async(std::launch::async, [&] { Case.Wait(Client.SocketWrapper()); });
    while (!TCloseOrder::Entered) std::this_thread::yield();
    Client.Close();
    // Bounds the check to ten seconds, so a wait that the close does not end is reported as a
    // failure here.
    EXPECT_EQ(Waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready) << Case.Name;
    // Joins the waiter before the flags are read: whichever thread closes the descriptor, both are
    // done by now.
    Waiter.get();
    EXPECT_TRUE(TCloseOrder::Closed) << Case.Name;
    EXPECT_FALSE(TCloseOrder::ClosedTooEarly) << Case.Name;
  }
}

// The same order of events for a listening socket: the blocked Accept returns -1, and the
// descriptor is closed only after it has come back.
TEST_F(SocketWrapperTest, ClosingAListeningSocketEndsABlockingAccept) {
  TDIRIDISocketWrapper Listening;
  Listening.Listen("", kLoopbackAddress, "", 0, false);
  TScopedSocketSyscalls Restore;
  TCloseOrder::Install(SocketSyscalls());
  TCloseOrder::Fd = Listening.Socket();
  auto Acceptor = std::async(std::launch::async, [&] { return Listening.Accept(); });
  while (!TCloseOrder::Entered) std::this_thread::yield();
  Listening.Close();
  ASSERT_EQ(Acceptor.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(Acceptor.get(), -1);
  EXPECT_TRUE(TCloseOrder::Closed);
  EXPECT_FALSE(TCloseOrder::ClosedTooEarly);
}

// ---- Error numbers ----

TEST_F(SocketWrapperTest, ErrnoValuesMapOntoSocketErrorNumbers) {
  const std::pair<int, Integer> Cases[] = {
      {ETIMEDOUT, 10060}, {ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {EPIPE, 10058},
      {EADDRINUSE, 10048}, {EHOSTUNREACH, 10065}, {EWOULDBLOCK, 10035}, {EINTR, 10004},
      {ENOENT, ENOENT},  // not a socket error: kept
  };
  for (const auto& [Errno, Number] : Cases) EXPECT_EQ(SocketErrorFromErrno(Errno), Number) << Errno;
  // The text is looked up by the mapped number, not by the errno.
  EXPECT_EQ(SocketErrorMessage(10061, "connect"),
            "Socket error: Connection refused (10061), on API 'connect'");
}

}  // namespace
}  // namespace diridi
