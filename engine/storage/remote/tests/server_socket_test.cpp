// The server socket: accepting, the thread cache, counting, the table of
// active threads, and closing while connections are being served.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/storage/engine/engine_error.h"
#include "engine/storage/remote/client_socket.h"
#include "engine/storage/remote/server_socket.h"
#include "engine/storage/remote/socket_errors.h"
#include "engine/storage/remote/tests/loopback_peer.h"

namespace diridi {
namespace {

using testing::kLoopbackAddress;

// Waits for a condition that other threads bring about; False when it did
// not come within the time.
bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs = 10000) {
  // The deadline is taken from the steady clock, so a change of the system time cannot shorten or
  // stretch the wait.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // The condition is tested before the deadline, so one that already holds returns without
  // sleeping, and one that comes true during the last sleep still counts.
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Echoes what it receives until the client closes.
class TEchoThread : public TDIRIDIServerClientThread {
 public:
  using TDIRIDIServerClientThread::TDIRIDIServerClientThread;
  // The thread has to be stopped while this class is still whole: once the base destructor runs,
  // the override of ProcessConnection is gone, and a thread still inside it would use a partly
  // destroyed object.
  ~TEchoThread() override { TerminateAndWait(); }

 protected:
  void ProcessConnection() override {
    TDIRIDIServerClientSocketWrapper* Socket = ClientSocketWrapper();
    Byte Buffer[256];
    for (;;) {
      // Zero means the client closed and a negative value means an error; both end the service, as
      // does a short send. A message longer than 256 bytes is echoed in several pieces.
      const Integer Got = Socket->ReceiveBuffer(Buffer, sizeof Buffer);
      if (Got <= 0 || Socket->SendBuffer(Buffer, Got) != Got) return;
    }
  }
};

// The counters are atomic because the test thread polls them while the server's events raise them.
// A test compares them after an Echoes call, a WaitUntil or a Close, since connecting and hanging
// up take effect on the server with a delay.
class ServerSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both baselines are taken before the server exists, so TearDown can compare against a state
    // without its threads and sockets.
    FDescriptors = testing::OpenDescriptorCount();
    FThreads = testing::ThreadCount();
    Server = std::make_unique<TDIRIDIServerSocket>();
    Server->SetAddress(kLoopbackAddress);
    Server->SetOnGetThread([this](TDIRIDIServerSocketWrapper* Sender, TDIRIDIServerClientThread*& T) {
      // The handler hands its thread back through the reference T. ThreadsMade therefore counts
      // new threads, and it stands still when a connection is given to an idle one.
      T = new TEchoThread(Sender);
      ++ThreadsMade;
    });
    Server->SetOnThreadStart([this](auto*, auto*) { ++ThreadsStarted; });
    Server->SetOnThreadEnd([this](auto*, auto*) { ++ThreadsEnded; });
    Server->SetOnClientConnect([this](auto*, auto*) { ++Connects; });
    Server->SetOnClientDisconnect([this](auto*, auto*) { ++Disconnects; });
  }
  void TearDown() override {
    // The clients hang up first, then the server goes, and then the leftovers are counted. The
    // server must go here and not with the fixture's members: it is declared before the counters,
    // so it would be destroyed after them while its handlers still refer to them.
    Clients.clear();
    Server.reset();
    // Threads kept in the cache end with the server too, so by now the starts and ends must match.
    EXPECT_EQ(ThreadsStarted.load(), ThreadsEnded.load()) << "a connection thread outlived the server";
    EXPECT_TRUE(testing::WaitForThreadCount(FThreads)) << "a thread was left behind";
    EXPECT_EQ(testing::OpenDescriptorCount(), FDescriptors) << "a socket was left open";
  }

  // The fixture sets no port, so the number is read from the listening socket, which means after
  // Open.
  Integer Port() { return Server->SocketWrapper().LocalPort(); }

  // A connected client whose connection a server thread is serving.
  TDIRIDIClientSocket& Connect() {
    auto Client = std::make_unique<TDIRIDIClientSocket>();
    Client->SetAddress(kLoopbackAddress);
    Client->SetPort(Port());
    Client->Open();
    // The vector holds pointers, so the returned reference stays valid while more clients are
    // added, until Clients is cleared.
    Clients.push_back(std::move(Client));
    return *Clients.back();
  }

  // True when the connection echoes a byte (a thread serves it).
  static bool Echoes(TDIRIDIClientSocket& Client) {
    // In starts with a value other than Out, so a receive that wrote nothing cannot pass for an
    // echo.
    Byte Out = 0x5A;
    Byte In = 0;
    if (Client.SocketWrapper().SendBuffer(&Out, 1) != 1) return false;
    return Client.SocketWrapper().ReceiveBuffer(&In, 1) == 1 && In == Out;
  }

  std::unique_ptr<TDIRIDIServerSocket> Server;
  std::vector<std::unique_ptr<TDIRIDIClientSocket>> Clients;
  std::atomic<int> ThreadsMade{0};
  std::atomic<int> ThreadsStarted{0};
  std::atomic<int> ThreadsEnded{0};
  std::atomic<int> Connects{0};
  std::atomic<int> Disconnects{0};

 private:
  int FDescriptors = 0;
  int FThreads = 0;
};

TEST_F(ServerSocketTest, TheThreadCacheKeepsTenOfFifteenThreads) {
  EXPECT_EQ(Server->ThreadCacheSize(), 10);
  Server->Open();
  // The echo proves that a thread has taken up the connection; without it the counts below could
  // be read too early.
  for (int I = 0; I < 15; ++I) ASSERT_TRUE(Echoes(Connect())) << I;
  EXPECT_EQ(Server->SocketWrapper().ActiveThreads(), 15);
  EXPECT_EQ(Server->SocketWrapper().ActiveConnections(), 15);
  EXPECT_EQ(ThreadsMade.load(), 15);

  Clients.clear();
  // The server notices the hang-ups in its own time, hence the waits. Of 15 threads the cache
  // keeps 10, so 15 - 10 = 5 must end.
  ASSERT_TRUE(WaitUntil([&] { return ThreadsEnded.load() == 5; }));
  ASSERT_TRUE(WaitUntil([&] { return Server->SocketWrapper().IdleThreads() == 10; }));
  EXPECT_EQ(Server->SocketWrapper().ActiveThreads(), 0);
  EXPECT_EQ(Server->SocketWrapper().ActiveConnections(), 0);
  EXPECT_EQ(Disconnects.load(), 15);

  // The next connection is served by an idle thread; none is made.
  ASSERT_TRUE(Echoes(Connect()));
  EXPECT_EQ(ThreadsMade.load(), 15);
  // One of the ten idle threads took the connection: 10 - 1 = 9 idle and 1 active.
  EXPECT_EQ(Server->SocketWrapper().IdleThreads(), 9);
  EXPECT_EQ(Server->SocketWrapper().ActiveThreads(), 1);
}

TEST_F(ServerSocketTest, ConnectionsAreCountedFromAcceptToClose) {
  Server->Open();
  TDIRIDIClientSocket& First = Connect();
  TDIRIDIClientSocket& Second = Connect();
  ASSERT_TRUE(Echoes(First));
  ASSERT_TRUE(Echoes(Second));
  EXPECT_EQ(Server->SocketWrapper().ActiveConnections(), 2);
  EXPECT_EQ(Connects.load(), 2);
  First.Close();
  // The count falls only once the server side has seen the close, some time after Close returns on
  // the client.
  ASSERT_TRUE(WaitUntil([&] { return Server->SocketWrapper().ActiveConnections() == 1; }));
  // This is read without a wait, so the disconnect event must come no later than the drop in the
  // count.
  EXPECT_EQ(Disconnects.load(), 1);
  EXPECT_TRUE(Echoes(Second));
}

TEST_F(ServerSocketTest, ClosingWhileConnectionsAreServedEndsEveryThread) {
  Server->Open();
  for (int I = 0; I < 5; ++I) ASSERT_TRUE(Echoes(Connect()));
  ASSERT_EQ(Server->SocketWrapper().ActiveThreads(), 5);

  std::atomic<int> AcceptsDuringClose{0};
  std::atomic<int> AcceptResult{0};
  TDIRIDIServerSocketWrapper* Wrapper = &Server->SocketWrapper();
  // This replaces the fixture's handler, so it has to count Disconnects itself.
  Server->SetOnClientDisconnect([&, Wrapper](auto*, auto*) {
    ++Disconnects;
    if (Wrapper->Disconnecting()) {
      ++AcceptsDuringClose;
      AcceptResult = Wrapper->Accept();  // must not block
    }
  });
  const auto Started = std::chrono::steady_clock::now();
  Server->Close();
  // The five clients are still open here. A Close that waited for them to hang up would run past
  // this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(10));

  EXPECT_FALSE(Server->Opened());
  EXPECT_EQ(Server->SocketWrapper().ActiveThreads(), 0);
  // Closing empties the cache as well: threads that finish during the close are not kept as idle
  // ones.
  EXPECT_EQ(Server->SocketWrapper().IdleThreads(), 0);
  EXPECT_EQ(Server->SocketWrapper().ActiveConnections(), 0);
  EXPECT_EQ(ThreadsEnded.load(), 5);
  EXPECT_EQ(AcceptsDuringClose.load(), 5);
  // An Accept made while the server is disconnecting returns -1 at once, even from inside an event
  // handler.
  EXPECT_EQ(AcceptResult.load(), -1);
  for (auto& Client : Clients) {
    Byte B;
    EXPECT_EQ(Client->SocketWrapper().ReceiveBuffer(&B, 1), 0) << "the server closed it";
  }

  // The handler above refers to this frame; the connections served after it
  // (and closed by TearDown) get the fixture's own again.
  Server->SetOnClientDisconnect([this](auto*, auto*) { ++Disconnects; });
  // A closed server opens again.
  Server->Open();
  EXPECT_TRUE(Echoes(Connect()));
}

// A connection thread can be stopped before it ever runs (closing the
// server right after an accept); its connection must still be closed and
// the thread freed.
TEST_F(ServerSocketTest, ClosingCleansUpAfterAThreadThatNeverRan) {
  Server->SetOnGetThread([this](TDIRIDIServerSocketWrapper* Sender, TDIRIDIServerClientThread*& T) {
    T = new TEchoThread(Sender);
    T->Terminate();  // as if the close came before the thread was scheduled
    ++ThreadsMade;
  });
  Server->Open();
  TDIRIDIClientSocket& Client = Connect();
  // The close must come after the server has entered the thread in its table; otherwise there
  // might be no connection yet to clean up.
  ASSERT_TRUE(WaitUntil([&] { return Server->SocketWrapper().ActiveThreads() == 1; }));
  Server->Close();
  EXPECT_EQ(Server->SocketWrapper().ActiveConnections(), 0);
  EXPECT_EQ(Server->SocketWrapper().IdleThreads(), 0);
  // The disconnect event is raised for this connection too, although it was not echoing anything.
  EXPECT_EQ(Disconnects.load(), 1);
  Byte B;
  EXPECT_EQ(Client.SocketWrapper().ReceiveBuffer(&B, 1), 0);
}

TEST_F(ServerSocketTest, AFullTableOfActiveThreadsClosesTheNewConnection) {
  // The limit is set before Open because the setter refuses while the server is listening.
  Server->SetMaxNumThreads(1);
  Server->Open();
  TDIRIDIClientSocket& Served = Connect();
  ASSERT_TRUE(Echoes(Served));
  // Connecting succeeds for the client even though the table is full. The refusal shows up
  // afterwards, as a receive that returns 0.
  TDIRIDIClientSocket& Refused = Connect();
  Byte B = 1;
  EXPECT_EQ(Refused.SocketWrapper().ReceiveBuffer(&B, 1), 0) << "closed without being served";
  EXPECT_TRUE(Echoes(Served));
  // The refused connection may still be counted for a moment, so the count is waited for.
  ASSERT_TRUE(WaitUntil([&] { return Server->SocketWrapper().ActiveConnections() == 1; }));
  EXPECT_EQ(Server->SocketWrapper().ActiveThreads(), 1);
}

TEST_F(ServerSocketTest, SettingsWhileListening) {
  Server->Open();
  const std::string Refusal = kSocketIsOpen;
  try {
    // The setter refuses before it compares values, so even the current value raises the error
    // while listening.
    Server->SetMaxNumThreads(Server->MaxNumThreads());
    ADD_FAILURE() << "an equal value is refused too";
  } catch (const EDIRIDISocketException& E) {
    EXPECT_EQ(E.what(), Refusal);
  }
  // Unlike the thread limit, the cache size may change while the server listens.
  Server->SetThreadCacheSize(3);
  EXPECT_EQ(Server->ThreadCacheSize(), 3);
  Server->SetOpened(true);  // already listening: nothing happens
  Server->Close();
  Server->SetMaxNumThreads(100);
  EXPECT_EQ(Server->MaxNumThreads(), 100);
}

TEST_F(ServerSocketTest, APortInUseCannotBeBound) {
  Server->Open();
  TDIRIDIServerSocket Second;
  Second.SetAddress(kLoopbackAddress);
  // The same address and the port the first server was given make the second bind collide.
  Second.SetPort(Port());
  try {
    Second.Open();
    ADD_FAILURE() << "bound twice";
  } catch (const EDIRIDISocketException& E) {
    EXPECT_STREQ(E.what(), "Socket error: Address already in use (10048), on API 'bind'");
  }
  EXPECT_FALSE(Second.Opened());
  // A failed Open leaves no half-open socket behind: the handle is back at -1.
  EXPECT_EQ(Second.SocketWrapper().Socket(), -1);
}

}  // namespace
}  // namespace diridi
