// A hundred clients at once against a real server on loopback: 99 remote
// sessions of the engine, each on a thread of its own, and one child
// process killed while its request runs. Afterwards no row is lost, no
// session is left once the dead-session sweep has run, the server's
// connection threads are back in their caches and no descriptor is left
// open.
//
// PELLMORE_LOAD_ROUNDS scales the work of each client (default 2).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/foundation/values/data_types.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/load/tests/load_support.h"
#include "engine/server/requests/tests/main_remote_fixture.h"
#include "engine/server/testing/real_server_peer.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/storage/remote/procedure_params.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {
namespace {

using testing::CountDescriptors;
using testing::CountThreads;
using testing::TMainServer;
using testing::TRawClient;
using testing::TRemoteClient;
using testing::WaitFor;

constexpr int kClients = 100;
constexpr const char* kChildVariable = "PELLMORE_LOAD_CHILD";
constexpr const char* kTill = "Till";
constexpr const char* kTillPassword = "tillpw";

// The server procedures of the load: "Echo" answers its parameters, "Hold"
// tells the test it runs and waits until the test lets it go.
struct TProcedures {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Holding = false;
  bool Released = false;
  std::atomic<int> Echoed{0};

  static void Run(void* Data, TDIRIDISessionManager*, const AnsiString& Name,
                  const TDIRIDIProcedureParams& Params, TDIRIDIProcedureParams& Results) {
    auto* Self = static_cast<TProcedures*>(Data);
    if (Name == "Echo") {
      Results = Params;
      ++Self->Echoed;
      return;
    }
    std::unique_lock Guard(Self->Lock);
    Self->Holding = true;
    Self->Changed.notify_all();
    Self->Changed.wait_for(Guard, std::chrono::seconds(600), [&] { return Self->Released; });
  }
  bool WaitHolding() {
    std::unique_lock Guard(Lock);
    return Changed.wait_for(Guard, std::chrono::seconds(120), [&] { return Holding; });
  }
  void Release() {
    std::lock_guard Guard(Lock);
    Released = true;
    Changed.notify_all();
  }
};

// A gate the clients pass all at once.
class TGate {
 public:
  void Arrive() {
    std::lock_guard Guard(FLock);
    ++FArrived;
    FChanged.notify_all();
  }
  bool WaitArrived(int Count) {
    std::unique_lock Guard(FLock);
    return FChanged.wait_for(Guard, std::chrono::seconds(600), [&] { return FArrived >= Count; });
  }
  void Open() {
    std::lock_guard Guard(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  void WaitOpen() {
    std::unique_lock Guard(FLock);
    FChanged.wait_for(Guard, std::chrono::seconds(600), [&] { return FOpen; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FArrived = 0;
  bool FOpen = false;
};

// The rows a client owns: IDs Client * 1000 + Round.
Integer RowID(int Client, int Round) { return Client * 1000 + Round; }
AnsiString RowName(int Client, int Round, bool Changed) {
  return std::to_string(Client) + "-" + std::to_string(Round) + (Changed ? "-b" : "-a");
}

// Runs SQL with Params on Database; the rows it affected, and the result's
// record count when it has one.
Integer RunStatement(TDIRIDIDatabaseManager* Database, const AnsiString& SQL,
                     const TDIRIDIParameterBlock& Params, Integer* ResultRows = nullptr) {
  TDIRIDIStatementManager Statement(Database);
  Statement.PrepareStatement(SQL, 1, 1);
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  Statement.ExecuteStatement(Result, Params, false, Plan, false, false, false);
  if (ResultRows != nullptr) {
    *ResultRows = 0;
    if (Result != nullptr) {
      std::vector<Byte> Record(Result->RecordSize());
      Result->SetToBegin();
      while (Result->GetNextRecord(Record.data()) == 0) ++*ResultRows;
    }
  }
  return Statement.RowsAffected();
}

// One client's whole run; the errors it met, as text.
void RunClient(TMainServer& S, int Client, int Rounds, TGate& Gate, std::vector<std::string>& Errors,
               std::mutex& ErrorsLock) {
  const auto Fail = [&](const std::string& What) {
    std::lock_guard Guard(ErrorsLock);
    Errors.push_back("client " + std::to_string(Client) + ": " + What);
  };
  std::unique_ptr<TRemoteClient> C;
  try {
    // All connect at once.
    C = std::make_unique<TRemoteClient>(S);
  } catch (const std::exception& E) {
    Fail(std::string("login: ") + E.what());
    Gate.Arrive();
    return;
  }
  Gate.Arrive();
  Gate.WaitOpen();
  try {
    TDIRIDICursor& Cursor = C->Cursor("Items");
    Cursor.OpenCursor(false, false);
    std::vector<Byte> Record(Cursor.RecordSize());
    for (int Round = 0; Round < Rounds; ++Round) {
      // Append a row of its own.
      testing::PutRow(Cursor, Record, RowID(Client, Round), RowName(Client, Round, false));
      Cursor.AppendRecord(Record.data(), true, true, false, false, false);

      // Some clients lose their connection now and then: the next request
      // resumes the session (once by a dead socket found while sending,
      // once by a closed connection found before).
      if (Client % 10 == 0) {
        if (Round % 2 == 0) {
          C->Session->Remote().ChaosDisconnect();
        } else {
          C->Session->Remote().Disconnect();
        }
      }

      // Change it, then read its rows back with a parameterised SELECT.
      TDIRIDIParameterBlock Change;
      AppendStringParameter(Change, RowName(Client, Round, true));
      Integer ID = RowID(Client, Round);
      AppendParameter(Change, DIRIDI_INTEGER, 0, 4, 0, &ID);
      if (const Integer N = RunStatement(C->Database, "UPDATE Items SET Name = ? WHERE ID = ?", Change); N != 1) {
        Fail("update changed " + std::to_string(N) + " rows");
      }
      TDIRIDIParameterBlock Range;
      Integer Low = RowID(Client, 0);
      Integer High = RowID(Client + 1, 0);
      AppendParameter(Range, DIRIDI_INTEGER, 0, 4, 0, &Low);
      AppendParameter(Range, DIRIDI_INTEGER, 0, 4, 0, &High);
      Integer Found = 0;
      RunStatement(C->Database, "SELECT ID, Name FROM Items WHERE ID >= ? AND ID < ?", Range, &Found);
      if (Found != Round + 1) Fail("select found " + std::to_string(Found) + " rows");

      // A server procedure.
      TDIRIDIProcedureParams Out;
      CallRemoteProcedure(*C->Session, "Echo", testing::OneInteger(ID), Out);
      Integer Back = 0;
      if (Out.Count() == 1) std::memcpy(&Back, Out.Record.data() + 1, sizeof(Back));
      if (Back != ID) Fail("procedure answered " + std::to_string(Back));
    }
    // At the end, the whole table through the cursor.
    Cursor.Refresh();
    int Mine = 0;
    for (Integer Row : testing::ReadIDs(Cursor)) {
      if (Row / 1000 == Client) ++Mine;
    }
    if (Mine != Rounds) Fail("cursor read " + std::to_string(Mine) + " rows");
    delete &Cursor;
    C->Session->Remote().Logout();
  } catch (const std::exception& E) {
    Fail(E.what());
  }
}

// The child process: logs in as the till and runs "Hold", which the parent
// kills it in. Its scratch directory is the parent's to remove.
TEST(ServerLoadChild, HoldsAProcedureUntilKilled) {
  const char* Setting = std::getenv(kChildVariable);
  if (Setting == nullptr) GTEST_SKIP() << "runs only as the load test's child process";
  const std::string Value = Setting;
  const std::size_t Colon = Value.find(':');
  const Integer Port = std::stoi(Value.substr(0, Colon));
  const std::string Scratch = Value.substr(Colon + 1);
  std::ofstream(Scratch + "/child-was-here") << ::getpid();
  TDIRIDIScopedEngineManager Engine;
  TRawClient Client(Port);
  Client.Connect("LOADCHILD");
  ASSERT_EQ(Client.Login(kTill, kTillPassword), 0);
  // The reply never comes; the parent ends this process first, however
  // long the others take to log in.
  Client.Channel.SetTimeOut(3600);
  Client.Call(REQUEST_PROCEDURE, [](TDIRIDIOutgoingMessage& M) {
    M.PackString("Hold");
    M.PackWord(0);
  });
  // Not reached: the parent kills this process while the request runs.
  ::_exit(3);
}

TEST(ServerLoadTest, AHundredClientsWorkAtOnceAndLeaveNothingBehind) {
  const int Rounds = testing::CountFromEnvironment("PELLMORE_LOAD_ROUNDS", 2);
  TMainServer S;
  TDIRIDIServerConfiguration& Config = S.Server->Configuration();
  // The clients all come from one address and log in at once.
  Config.SetMaxPendingConnectionsPerAddress(kClients);
  Config.AddUser(kTill, kTillPassword, "", false, 1);
  Config.AddDatabaseUser("Store", kTill, testing::kAllRights);
  for (const char* Name : {"Echo", "Hold"}) {
    Config.AddProcedure(Name, "");
    Config.AddProcedureUser(Name, testing::kClerk, DIRIDI_RIGHT_EXECUTE);
    Config.AddProcedureUser(Name, kTill, DIRIDI_RIGHT_EXECUTE);
  }
  TProcedures Procedures;
  GetEngineManager().SetServerProcedureCallback(&Procedures, &TProcedures::Run);
  {
    TRemoteClient Maker(S);
    delete &testing::CreateItems(Maker, {});
    Maker.Session->Remote().Logout();
  }
  ASSERT_TRUE(WaitFor([&] { return S.Server->GetServerSessionCount() == 0; }));
  auto& MainPort = S.Server->MainServer().SocketWrapper();
  ASSERT_TRUE(WaitFor([&] { return MainPort.ActiveThreads() == 0; }));
  // What the process holds besides the server's idle connection threads.
  const int ThreadsBefore = CountThreads() - MainPort.IdleThreads();
  const int DescriptorsBefore = CountDescriptors();

  // The child logs in first and waits inside its request.
  testing::TScratchDir ChildScratch;
  const pid_t Child = testing::SpawnSelf("ServerLoadChild.*", kChildVariable,
                                         std::to_string(S.Port) + ":" + ChildScratch.Path());
  ASSERT_GT(Child, 0);
  bool ChildReaped = false;
  struct TChildGuard {
    pid_t Pid;
    bool& Reaped;
    ~TChildGuard() {
      if (Reaped) return;
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
  } ChildGuard{Child, ChildReaped};
  ASSERT_TRUE(Procedures.WaitHolding());

  // The dead-session sweep runs all the while, as it does on a server.
  S.Server->DeadSessionTimer().SetInterval(500);

  // The other 99 log in; the server then holds 100 sessions at once.
  TGate Gate;
  std::vector<std::string> Errors;
  std::mutex ErrorsLock;
  std::vector<std::thread> Clients;
  for (int Client = 1; Client < kClients; ++Client) {
    Clients.emplace_back([&, Client] { RunClient(S, Client, Rounds, Gate, Errors, ErrorsLock); });
  }
  ASSERT_TRUE(Gate.WaitArrived(kClients - 1));
  EXPECT_EQ(S.Server->GetConnectedServerSessionCount(), kClients);
  {
    // A 101st client is turned away.
    TRawClient Extra(S.Port);
    TDIRIDIIncomingMessage& Refused = Extra.Call(REQUEST_CONNECTPARAMS, [](TDIRIDIOutgoingMessage& M) {
      M.PackCurrency(DIRIDI_ENGINE_VERSION);
      M.PackBoolean(false);
      M.PackString("EXTRA");
      M.PackInteger(1);
    });
    EXPECT_EQ(Refused.Code(), DIRIDI_REMOTEMAXCONNECT);
  }

  // The child dies in the middle of its request; the procedure it ran
  // then ends and its reply finds no one.
  ASSERT_EQ(::kill(Child, SIGKILL), 0);
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ChildReaped = true;
  EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL);
  EXPECT_TRUE(std::filesystem::exists(ChildScratch.File("child-was-here")));
  Procedures.Release();
  EXPECT_TRUE(WaitFor([&] { return S.Server->GetConnectedServerSessionCount() == kClients - 1; }));

  Gate.Open();
  for (std::thread& T : Clients) T.join();
  for (const std::string& Error : Errors) ADD_FAILURE() << Error;
  // Nor did the server meet one.
  // Nor did the server meet one, but for a session busy beyond the
  // dispatch's wait (10243, with the sweep or a resumption holding it),
  // whose connection is closed and which the client resumes.
  for (const TDIRIDILogRecord& R : S.E.Log.Records()) {
    const bool Failure = R.Text.rfind("Engine error", 0) == 0 || R.Text.rfind("Internal error", 0) == 0;
    if (Failure && R.Text.find("# 10243 ") == AnsiString::npos) {
      ADD_FAILURE() << R.Text << " (request " << R.ClientRequest << ")";
    }
  }
  EXPECT_EQ(Procedures.Echoed.load(), (kClients - 1) * Rounds);

  // Every row is there with its change.
  {
    TRemoteClient Reader(S);
    TDIRIDICursor& Cursor = Reader.Cursor("Items");
    Cursor.OpenCursor(false, false);
    std::map<Integer, AnsiString> Rows;
    std::vector<Byte> Record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == 0) {
      Rows[testing::IDOf(Cursor, Record)] = testing::NameOf(Cursor, Record);
    }
    std::map<Integer, AnsiString> Expected;
    for (int Client = 1; Client < kClients; ++Client) {
      for (int Round = 0; Round < Rounds; ++Round) Expected[RowID(Client, Round)] = RowName(Client, Round, true);
    }
    EXPECT_EQ(Rows, Expected);
    delete &Cursor;
    Reader.Session->Remote().Logout();
  }

  // The child's session is left as a dead one (and so is a session whose
  // LOGOUT met it busy: the logout is not answered, so no one retries it);
  // a sweep with a short expiry takes them.
  EXPECT_TRUE(WaitFor([&] { return S.Server->GetConnectedServerSessionCount() == 0; }));
  // A LOGOUT is not answered, so a client does not wait for it: a session
  // being logged out is already disconnected but still listed until its
  // connection thread has freed it, and that thread goes idle only then.
  EXPECT_TRUE(WaitFor([&] { return MainPort.ActiveThreads() == 0; }));
  const Integer Dead = S.Server->GetServerSessionCount();
  EXPECT_GE(Dead, 1);
  TDIRIDIServerConfig Settings;
  Config.GetServer(Settings);
  Settings.DeadSessionExpires = 1;
  Config.ModifyServer(Settings);
  S.E.Clock.Advance(2000);
  S.Server->RemoveDeadSessions();
  EXPECT_EQ(S.Server->GetServerSessionCount(), 0);
  EXPECT_EQ(S.E.Log.With("Dead session removed").size(), static_cast<std::size_t>(Dead));

  // The server's threads are back to its listeners, timers and caches, and
  // every descriptor the load opened is closed again.
  EXPECT_TRUE(WaitFor([&] { return MainPort.ActiveThreads() == 0; }));
  EXPECT_LE(MainPort.IdleThreads(), MainPort.ThreadCacheSize());
  EXPECT_TRUE(WaitFor([&] { return CountThreads() - MainPort.IdleThreads() == ThreadsBefore; }))
      << CountThreads() << " threads, " << MainPort.IdleThreads() << " idle, " << ThreadsBefore
      << " before";
  EXPECT_TRUE(WaitFor([&] { return CountDescriptors() == DescriptorsBefore; }))
      << CountDescriptors() << " descriptors, " << DescriptorsBefore << " before";
  GetEngineManager().SetServerProcedureCallback(nullptr, nullptr);
}

}  // namespace
}  // namespace diridi
