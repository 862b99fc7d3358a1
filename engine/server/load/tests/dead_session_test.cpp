// What a client that dies, or a server that stops, leaves the others: a
// real server on loopback, clients of the engine on threads of this
// process, and clients in child processes (this test program run again)
// killed by their pid.
//
// - A dead session keeps its transaction and its locks for the grace only
//   when another session waits for them; then they are given up, and the
//   client, resuming its session, learns so on its cursors.
// - A request waiting for a lock ends as soon as its client is gone, and
//   the user's connection goes with it.
// - A stop ends every lock wait at once and rolls back what was open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/foundation/error_codes.h"
#include "engine/server/load/tests/load_support.h"
#include "engine/server/requests/tests/main_remote_fixture.h"
#include "engine/server/testing/real_server_peer.h"
#include "engine/storage/remote/error_reply.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {
namespace {

using testing::CodeOf;
using testing::TMainServer;
using testing::TRawClient;
using testing::TRemoteClient;
using testing::WaitFor;

constexpr const char* kDeadChildVariable = "PELLMORE_DEAD_SESSION_CHILD";
constexpr const char* kDeadTill = "Till";
constexpr const char* kDeadTillPassword = "tillpw";
// The fake clock's step past the default grace.
constexpr LargeInt kPastTheGrace = (kDefaultDeadLockGrace + 1) * 1000;

// The child's setting: the server's port and the scratch directory it
// reports to.
struct TChildSetting {
  Integer Port = 0;
  std::string Scratch;
};

bool ReadChildSetting(TChildSetting& Setting) {
  const char* Value = std::getenv(kDeadChildVariable);
  if (Value == nullptr) return false;
  const std::string Text = Value;
  const std::size_t Colon = Text.find(':');
  Setting.Port = std::stoi(Text.substr(0, Colon));
  Setting.Scratch = Text.substr(Colon + 1);
  return true;
}

// Writes Text to Scratch/Name whole (through a rename), for the parent.
void ReportToParent(const std::string& Scratch, const std::string& Name, const std::string& Text) {
  const std::string Path = Scratch + "/" + Name;
  std::ofstream(Path + ".part") << Text;
  std::filesystem::rename(Path + ".part", Path);
}

[[noreturn]] void WaitToBeKilled() {
  for (;;) ::pause();
}

void AppendItem(TDIRIDICursor& Cursor, Integer ID) {
  std::vector<Byte> Record(Cursor.RecordSize());
  testing::PutRow(Cursor, Record, ID, "row " + std::to_string(ID));
  Cursor.AppendRecord(Record.data(), true, true, false, false, false);
}

// What a child tells the parent of its session: the handles it would
// resume with.
struct TChildSession {
  Integer Session = 0;
  AnsiString UniqueID;
  Integer Database = 0;
  Integer Cursor = 0;
};

std::string DescribeSession(TRemoteClient& Client, TDIRIDICursor& Cursor) {
  std::ostringstream Text;
  Text << Client.Session->RemoteID() << ' ' << Client.Session->RemoteUniqueID() << ' '
       << Client.Database->RemoteID() << ' ' << Cursor.RemoteID();
  return Text.str();
}

TChildSession ReadChildSession(const std::string& Path) {
  TChildSession Session;
  std::ifstream(Path) >> Session.Session >> Session.UniqueID >> Session.Database >> Session.Cursor;
  return Session;
}

// The children. Each runs only as a child of the tests below, logs in at
// the parent's server, does its part and waits to be killed.

// A child's session at the parent's server, with "Items" open.
struct TChildClient {
  TChildClient(const TChildSetting& Setting, const AnsiString& User, const AnsiString& Password)
      : Client(Setting.Port, User, Password), Cursor(Client.Cursor("Items")) {
    Cursor.OpenCursor(false, false);
  }

  TDIRIDIScopedEngineManager Engine;
  TRemoteClient Client;
  TDIRIDICursor& Cursor;
};

TEST(DeadSessionChild, HoldsATransactionUntilKilled) {
  TChildSetting Setting;
  if (!ReadChildSetting(Setting)) GTEST_SKIP() << "runs only as a child process";
  TChildClient Child(Setting, testing::kClerk, testing::kClerkPassword);
  Child.Client.Database->StartTransaction(false, {});
  AppendItem(Child.Cursor, 101);
  AppendItem(Child.Cursor, 102);
  ReportToParent(Setting.Scratch, "session", DescribeSession(Child.Client, Child.Cursor));
  WaitToBeKilled();
}

TEST(DeadSessionChild, LocksTheTableUntilKilled) {
  TChildSetting Setting;
  if (!ReadChildSetting(Setting)) GTEST_SKIP() << "runs only as a child process";
  TChildClient Child(Setting, testing::kClerk, testing::kClerkPassword);
  Child.Cursor.LockTable();
  ReportToParent(Setting.Scratch, "session", DescribeSession(Child.Client, Child.Cursor));
  WaitToBeKilled();
}

TEST(DeadSessionChild, WaitsForALockUntilKilled) {
  TChildSetting Setting;
  if (!ReadChildSetting(Setting)) GTEST_SKIP() << "runs only as a child process";
  TChildClient Child(Setting, kDeadTill, kDeadTillPassword);
  ReportToParent(Setting.Scratch, "waiting", "");
  // The parent holds the table: this waits until the parent kills it.
  AppendItem(Child.Cursor, 301);
  ::_exit(3);
}

// A child process of this program, killed (by its pid) at the latest when
// the object goes.
class TDeadSessionChild {
 public:
  TDeadSessionChild(const std::string& Test, Integer Port) {
    FPid = testing::SpawnSelf("DeadSessionChild." + Test, kDeadChildVariable,
                              std::to_string(Port) + ":" + FScratch.Path());
  }
  ~TDeadSessionChild() { Kill(); }
  TDeadSessionChild(const TDeadSessionChild&) = delete;
  TDeadSessionChild& operator=(const TDeadSessionChild&) = delete;

  bool Started() const { return FPid > 0; }
  // True once the child reported Name.
  bool WaitForReport(const std::string& Name) {
    return WaitFor([&] { return std::filesystem::exists(File(Name)); }, 120);
  }
  std::string File(const std::string& Name) const { return FScratch.File(Name); }
  // SIGKILL, then the child is reaped; True when it died of it.
  bool Kill() {
    if (FPid <= 0) return false;
    ::kill(FPid, SIGKILL);
    int Status = 0;
    const bool Reaped = ::waitpid(FPid, &Status, 0) == FPid;
    FPid = -1;
    return Reaped && WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL;
  }

 private:
  testing::TScratchDir FScratch;
  pid_t FPid = -1;
};

// An insert of one row on a thread of its own, through its own session;
// the error code it ended with (0 for none) once Done.
class TInsertThread {
 public:
  TInsertThread(TMainServer& Server, Integer ID) {
    FThread = std::thread([this, &Server, ID] {
      FCode = CodeOf([&] {
        TRemoteClient Client(Server);
        TDIRIDICursor& Cursor = Client.Cursor("Items");
        Cursor.OpenCursor(false, false);
        AppendItem(Cursor, ID);
        delete &Cursor;
        Client.Session->Remote().Logout();
      });
      FDone = true;
    });
  }
  ~TInsertThread() { Join(); }
  TInsertThread(const TInsertThread&) = delete;
  TInsertThread& operator=(const TInsertThread&) = delete;

  bool Done() const { return FDone.load(); }
  Word Code() const { return FCode.load(); }
  void Join() {
    if (FThread.joinable()) FThread.join();
  }

 private:
  std::atomic<bool> FDone{false};
  std::atomic<Word> FCode{0};
  std::thread FThread;
};

// The server with the table "Items" (no rows) and the user "Till", who may
// hold one connection at a time.
class DeadSessionLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDIRIDIServerConfiguration& Config = S.Server->Configuration();
    Config.AddUser(kDeadTill, kDeadTillPassword, "", false, 1);
    Config.AddDatabaseUser("Store", kDeadTill, testing::kAllRights);
    TRemoteClient Maker(S);
    delete &testing::CreateItems(Maker, {});
    Maker.Session->Remote().Logout();
    ASSERT_TRUE(WaitFor([&] { return S.Server->GetServerSessionCount() == 0; }));
  }

  // The IDs of "Items", read through a session of its own.
  std::vector<Integer> ItemIDs() {
    TRemoteClient Reader(S);
    TDIRIDICursor& Cursor = Reader.Cursor("Items");
    Cursor.OpenCursor(false, false);
    std::vector<Integer> IDs = testing::ReadIDs(Cursor);
    delete &Cursor;
    Reader.Session->Remote().Logout();
    std::sort(IDs.begin(), IDs.end());
    return IDs;
  }

  // Runs the child Test until it reports its session, kills it and waits
  // until its session is dead (its connection gone), the only one left.
  TChildSession KillAfterItsReport(const std::string& Test) {
    TDeadSessionChild Child(Test, S.Port);
    EXPECT_TRUE(Child.Started());
    if (!Child.WaitForReport("session")) {
      ADD_FAILURE() << "the child did not report";
      return {};
    }
    const TChildSession Dead = ReadChildSession(Child.File("session"));
    EXPECT_TRUE(Child.Kill());
    EXPECT_TRUE(WaitFor([&] {
      return S.Server->GetServerSessionCount() == 1 && S.Server->GetConnectedServerSessionCount() == 0;
    }));
    return Dead;
  }

  TMainServer S;
};

TEST_F(DeadSessionLockTest, AKilledClientsTransactionIsRolledBackForAWriterAfterTheGrace) {
  const TChildSession Dead = KillAfterItsReport("HoldsATransactionUntilKilled");
  ASSERT_FALSE(HasFailure());

  // Another client's insert waits for the dead session's transaction ...
  TInsertThread Writer(S, 1);
  ASSERT_TRUE(WaitFor([&] { return S.Server->LockWaits().Count() == 1; }));
  // ... which the dead session keeps while its grace runs (the server's
  // clock stands still) ...
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kDeadLockCheckInterval));
  EXPECT_FALSE(Writer.Done());
  // ... and loses once it has run out: the insert goes through.
  S.E.Clock.Advance(kPastTheGrace);
  ASSERT_TRUE(WaitFor([&] { return Writer.Done(); }, 20));
  EXPECT_EQ(Writer.Code(), 0);
  EXPECT_EQ(S.E.Log.With("Dead session's transaction rolled back [Store]").size(), 1u);
  EXPECT_EQ(ItemIDs(), std::vector<Integer>{1});

  // The client comes back: its session is there, and its cursor says that
  // the transaction was rolled back, as does a commit, until it rolls back.
  TRawClient Back(S.Port);
  ASSERT_EQ(Back.Reconnect(Dead.Session, Dead.UniqueID), 0);
  TDIRIDIIncomingMessage& Read =
      Back.Call(REQUEST_SETTOBEGIN, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Dead.Cursor); });
  ASSERT_EQ(Read.Code(), DIRIDI_REMOTEUNKNOWN);
  EXPECT_NE(UnpackErrorContext(Read, DIRIDI_ENGINE_VERSION).Message.find("rolled back"), AnsiString::npos);
  EXPECT_EQ(Back.Call(REQUEST_COMMITTRANS,
                      [&](TDIRIDIOutgoingMessage& M) {
                        M.PackInteger(Dead.Database);
                        M.PackBoolean(true);
                        M.PackBoolean(false);
                      })
                .Code(),
            DIRIDI_REMOTEUNKNOWN);
  EXPECT_EQ(Back.Call(REQUEST_ROLLBACKTRANS, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Dead.Database); })
                .Code(),
            0);
  EXPECT_EQ(
      Back.Call(REQUEST_SETTOBEGIN, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Dead.Cursor); }).Code(),
      0);
  EXPECT_EQ(ItemIDs(), std::vector<Integer>{1});
}

TEST_F(DeadSessionLockTest, AKilledClientsTableLockIsReleasedForAWriterAfterTheGrace) {
  const TChildSession Dead = KillAfterItsReport("LocksTheTableUntilKilled");
  ASSERT_FALSE(HasFailure());

  // A record lock is tried a few times only: the writer tries again until
  // it gets through.
  S.E.Clock.Advance(kPastTheGrace);
  bool Inserted = false;
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Inserted && std::chrono::steady_clock::now() < Until) {
    TInsertThread Writer(S, 2);
    Writer.Join();
    Inserted = Writer.Code() == 0;
  }
  EXPECT_TRUE(Inserted);
  EXPECT_EQ(S.E.Log.With("Dead session's locks released [Store]").size(), 1u);
  EXPECT_EQ(ItemIDs(), std::vector<Integer>{2});

  // Back, the client hears of it once.
  TRawClient Back(S.Port);
  ASSERT_EQ(Back.Reconnect(Dead.Session, Dead.UniqueID), 0);
  const auto SetToBegin = [&] {
    return Back.Call(REQUEST_SETTOBEGIN, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Dead.Cursor); })
        .Code();
  };
  EXPECT_EQ(SetToBegin(), DIRIDI_REMOTEUNKNOWN);
  EXPECT_EQ(SetToBegin(), 0);
}

TEST_F(DeadSessionLockTest, AWaitEndsWhenItsClientIsKilledAndFreesTheUsersConnection) {
  // A live session holds a transaction: nothing of it is taken.
  TRemoteClient Holder(S);
  Holder.Database->StartTransaction(false, {});
  TDIRIDICursor& Held = Holder.Cursor("Items");
  Held.OpenCursor(false, false);
  AppendItem(Held, 5);

  TDeadSessionChild Child("WaitsForALockUntilKilled", S.Port);
  ASSERT_TRUE(Child.Started());
  ASSERT_TRUE(Child.WaitForReport("waiting"));
  ASSERT_TRUE(WaitFor([&] { return S.Server->LockWaits().Count() == 1; }, 60));
  ASSERT_TRUE(Child.Kill());

  // The killed client's request stops waiting, and its user, allowed one
  // connection, may connect again.
  EXPECT_TRUE(WaitFor([&] { return S.Server->LockWaits().Count() == 0; }, 10));
  EXPECT_TRUE(WaitFor(
      [&] {
        TRawClient Till(S.Port);
        Till.Connect();
        return Till.Login(kDeadTill, kDeadTillPassword) == 0;
      },
      10));
  S.E.Clock.Advance(kPastTheGrace);
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kDeadLockCheckInterval));
  Holder.Database->CommitTransaction(false, true, false);
  EXPECT_EQ(ItemIDs(), std::vector<Integer>{5});
  delete &Held;
}

TEST_F(DeadSessionLockTest, AConnectionThatEndsWhileItsSessionIsBusyGivesBackTheUsersConnection) {
  auto Till = std::make_unique<TRawClient>(S.Port);
  const Integer Handle = Till->Connect();
  ASSERT_EQ(Till->Login(kDeadTill, kDeadTillPassword), 0);
  // The session is held elsewhere when its connection ends: the
  // connection cannot disconnect it and only lets go of it.
  TDIRIDIServerSession* Busy = S.Server->AcquireServerSession(Handle, true);
  ASSERT_NE(Busy, nullptr);
  Till.reset();
  ASSERT_TRUE(WaitFor([&] { return !Busy->Connected(); }));
  S.Server->UnlockSession(Busy);
  TRawClient Again(S.Port);
  Again.Connect();
  EXPECT_EQ(Again.Login(kDeadTill, kDeadTillPassword), 0);
}

TEST_F(DeadSessionLockTest, AStopEndsEveryLockWaitAndRollsBackWhatWasOpen) {
  std::vector<Integer> Committed;
  {
    TRemoteClient Holder(S);
    Holder.Database->StartTransaction(false, {});
    TDIRIDICursor& Held = Holder.Cursor("Items");
    Held.OpenCursor(false, false);
    AppendItem(Held, 7);
    constexpr int kWriters = 3;
    std::vector<std::unique_ptr<TInsertThread>> Writers;
    for (int I = 0; I < kWriters; ++I) Writers.push_back(std::make_unique<TInsertThread>(S, 10 + I));
    ASSERT_TRUE(WaitFor([&] { return S.Server->LockWaits().Count() == kWriters; }, 60));

    // A generous bound: it guards against a hang, it measures nothing.
    const auto Start = std::chrono::steady_clock::now();
    S.Server->StopMainServer();
    S.E.M->Reset();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
    for (auto& Writer : Writers) {
      Writer->Join();
      EXPECT_NE(Writer->Code(), 0);
    }
  }
  // Started again on its configuration, the server has none of the rows.
  S.Server = &testing::StartServerEngine(S.E);
  S.Server->StartMainServer();
  S.Port = S.Server->MainServer().SocketWrapper().LocalPort();
  EXPECT_EQ(ItemIDs(), std::vector<Integer>{});
}

}  // namespace
}  // namespace diridi
