// The server's side of the statement requests, tested against the client's:
// a peer that unpacks the client's requests with the server's functions,
// runs them on statements of a local database of its own, and packs the
// replies with the server's functions; the client is a remote statement of
// this engine. Also the requests' round trips at old versions, malformed
// requests, the callbacks by statement type, and a result cursor packed
// from a local table and read by the client.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/result_set_packing.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/remote/statement_messages.h"
#include "engine/sql/remote/statement_server.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/files/tests/file_test_support.h"
#include "engine/storage/remote/error_reply.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/tests/session_test_support.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::TLoopbackPeer;
using testing::TPeerConnection;
using testing::TPeerIdentity;

// Both peers in these tests hand out this number when the client opens a database. The client
// sends it back with its create statement request, and TStatementServer refuses any other, so a
// client that lost or mixed up the handle would fail there.
constexpr Integer kServerDatabaseID = 12;

// A message as its receiver holds it: Build packs its values.
template <typename TBuild>
std::unique_ptr<TDIRIDIIncomingMessage> Received(TBuild Build) {
  // The size and bytes are read only after EndPack. The receiving side must begin unpacking with
  // the same size and the same coding, so a default TDIRIDIMessageCoding stands on both ends.
  // Whatever Build packed is then read back in the order it was packed.
  TDIRIDIOutgoingMessage Out;
  Out.BeginPack();
  Build(Out);
  Out.EndPack(TDIRIDIMessageCoding{});
  auto In = std::make_unique<TDIRIDIIncomingMessage>();
  std::copy_n(Out.Data(), Out.TotalSize(), In->PrepareReceive(Out.TotalSize()));
  In->BeginUnpack(Out.TotalSize(), TDIRIDIMessageCoding{});
  return In;
}

// A server of the statement requests over a local database of its own,
// in this same engine. What happens while a statement runs can be
// scripted (DuringExecute), to call its callbacks as a running statement
// would.
class TStatementServer {
 public:
  TStatementServer()
      : FSession(GetEngineManager().StartSession()),
        FPeer([this](TPeerConnection& C) { Serve(C); }) {
    // The peer already exists here, but a test learns its port only from the finished object, so
    // FDatabase is set before a test's client can ask for a statement.
    FDatabase = FSession->OpenDatabase("", FDir.EngineDir(), false, false, false);
  }
  ~TStatementServer() {
    // The peer is closed first so that no request is being served while the statements go. The
    // statements go before the session, because they were created over FDatabase, which the
    // session opened.
    FPeer.Close();
    std::lock_guard Guard(FLock);
    FStatements.clear();
    GetEngineManager().CloseSession(FSession);
  }

  Integer Port() { return FPeer.Port(); }
  TDIRIDIDatabaseManager& Database() { return *FDatabase; }
  // The lock covers only the lookup, so the pointer stays good only until the client frees that
  // handle. An unknown or freed handle gives null.
  TDIRIDIStatementManager* Statement(Integer Handle) {
    std::lock_guard Guard(FLock);
    auto Found = FStatements.find(Handle);
    return Found == FStatements.end() ? nullptr : Found->second.get();
  }
  Integer StatementCount() {
    std::lock_guard Guard(FLock);
    return static_cast<Integer>(FStatements.size());
  }

  // Called in the thread that serves the peer, after the callbacks are attached and before the
  // statement runs. Set it before the client executes; what it records can be read once the
  // client's Execute has returned, as the reply is sent later than this call.
  std::function<void(TDIRIDIStatementManager&, TDIRIDIStatementCallbackSender&)> DuringExecute;
  // Each sender reads this through a function instead of a copied value, so a change counts in the
  // middle of a running statement.
  std::atomic<bool> Ending{false};

 private:
  struct TDeleter {
    void operator()(TDIRIDIStatementManager* S) const { delete S; }
  };

  // Answers requests one at a time until NextRequest returns false. A handler unpacks with the
  // server's functions, works on a statement looked up by its handle, and begins its reply only
  // when the work is done. A throw from a handler is turned into the reply.
  void Serve(TPeerConnection& C) {
    TDIRIDIRemoteChannel& Channel = C.Channel();
    while (C.NextRequest()) {
      const Word Code = C.RequestCode();
      // The layouts of the prepare and execute messages depend on the client's version, so the
      // same value must go to both the unpacking and the packing of a request.
      const Currency Client = Channel.PeerVersion();
      TDIRIDIIncomingMessage& Request = C.Request();
      try {
        switch (Code) {
          case REQUEST_CONNECTPARAMS:
            testing::PackConnectReply(C.BeginReply(), TPeerIdentity{});
            break;
          case REQUEST_OPENDATADIR:
            C.BeginReply().PackInteger(kServerDatabaseID);
            // BeginReply starts the message that Channel.Request() then refers to, so this boolean
            // is appended behind the database handle. The client reads the two in that order.
            Channel.Request().PackBoolean(false);
            break;
          case REQUEST_CREATESTMT: {
            if (UnpackCreateStatementRequest(Request) != kServerDatabaseID) {
              GetEngineManager().RaiseError(DIRIDI_OSUNKNOWN);
            }
            // The statement is built before the lock is taken and before a handle is used up, so a
            // failing constructor leaves the map and the numbering as they were.
            std::unique_ptr<TDIRIDIStatementManager, TDeleter> New(new TDIRIDIStatementManager(FDatabase));
            std::lock_guard Guard(FLock);
            // Handles start at 1 and only count up, so a freed number does not come back to mean
            // another statement. A new server's first statement is 1, which the first test relies
            // on.
            const Integer Handle = FNextHandle++;
            FStatements[Handle] = std::move(New);
            PackCreateStatementReply(C.BeginReply(), Handle);
            break;
          }
          case REQUEST_PREPARESTMT: {
            TDIRIDIPrepareRequest Prepare;
            UnpackPrepareRequest(Request, Prepare, Client);
            TDIRIDIStatementManager& S = Found(Prepare.StatementHandle);
            PrepareForClient(S, Prepare);
            PackPrepareStatementReply(C.BeginReply(), S, 0, 0, Client);
            break;
          }
          case REQUEST_EXECUTESTMT: {
            TDIRIDIExecuteRequest Execute;
            UnpackExecuteRequest(Request, Execute, Client);
            TDIRIDIStatementManager& S = Found(Execute.StatementHandle);
            // The sender works on the same channel as the reply. The callbacks' messages must
            // therefore all be exchanged before BeginReply is called for the execute reply below.
            TDIRIDIStatementCallbackSender Sender(Channel, [this] { return Ending.load(); });
            // The client's three Want flags and the statement's type together decide which
            // callbacks are set. This has to come before DuringExecute, which lets a test look at
            // the result or attach others.
            Sender.AttachExecute(S, Execute.WantProgress, Execute.WantDataLost, Execute.WantLog);
            if (DuringExecute) DuringExecute(S, Sender);
            TDIRIDICursor* Result = nullptr;
            AnsiString Plan;
            ExecuteForClient(S, Execute, Result, Plan);
            TDIRIDIStatementCallbackSender::Detach(S);
            PackExecuteStatementReply(C.BeginReply(), S, Result, Plan, Execute.GeneratePlan, Client);
            break;
          }
          case REQUEST_FREESTMT: {
            const Integer Handle = UnpackFreeStatementRequest(Request);
            std::lock_guard Guard(FLock);
            // Erasing a handle that is not in the map does nothing, so freeing twice still gets
            // the same empty reply.
            FStatements.erase(Handle);
            C.BeginReply();
            break;
          }
          default:
            // A request the switch does not name gets an empty reply, so that a client waiting for
            // an answer can go on.
            C.BeginReply();
            break;
        }
      } catch (...) {
        // The error travels as an ordinary reply and the loop continues, so the connection
        // outlives a failed statement. The error test depends on this: after its parse error it
        // prepares a COMMIT on the same statement.
        PackExceptionReply(Channel.Request(), std::current_exception(), Client);
      }
      // A logout is not answered. The loop goes back to NextRequest, which decides whether the
      // connection is over.
      if (Code == REQUEST_LOGOUT) continue;
      C.SendReply();
    }
  }

  TDIRIDIStatementManager& Found(Integer Handle) {
    TDIRIDIStatementManager* S = Statement(Handle);
    // The raise ends up in Serve's catch, so a client with a bad handle gets an engine error as
    // its reply and no null is passed on.
    if (S == nullptr) GetEngineManager().RaiseError(DIRIDI_OSUNKNOWN);
    return *S;
  }

  testing::TFileScratchDir FDir;
  TDIRIDISessionManager* FSession;
  TDIRIDIDatabaseManager* FDatabase = nullptr;
  std::mutex FLock;
  std::map<Integer, std::unique_ptr<TDIRIDIStatementManager, TDeleter>> FStatements;  // guarded by FLock
  Integer FNextHandle = 1;
  // Declared last, so it is built after the members that Serve uses and destroyed before them.
  // Keep it last when adding members.
  TLoopbackPeer FPeer;
};

class StatementServerTest : public testing::RemoteSessionTest {
 protected:
  // This runs after the test's body, when a server or peer declared there is already gone. A test
  // that wants the server to see the statement freed must delete it in the body and set the
  // pointer to null, which makes the delete here do nothing.
  void TearDown() override {
    delete Statement;
    Statement = nullptr;
    RemoteSessionTest::TearDown();
  }
  // The session must be logged in before the database is opened, and the statement needs that
  // database. The constructor of the statement already asks the server for a handle, so RemoteID
  // is set when this returns.
  TDIRIDIStatementManager& Connect(TStatementServer& Server) {
    ConnectAndLogin(Server.Port());
    Database = Session->OpenDatabase("Store", "", false, false, true);
    Statement = new TDIRIDIStatementManager(Database);
    return *Statement;
  }
  // Runs the prepared statement without parameters and without asking for a plan, and drops the
  // result. The three flags travel in the request and come out as the Want flags given to
  // AttachExecute on the server.
  void Execute(bool WantProgress = false, bool WantDataLost = false, bool WantLog = false) {
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    Statement->ExecuteStatement(Result, {}, false, Plan, WantProgress, WantDataLost, WantLog);
  }

  TDIRIDIDatabaseManager* Database = nullptr;
  TDIRIDIStatementManager* Statement = nullptr;
};

TEST_F(StatementServerTest, AStatementsLifeRunsOnTheServer) {
  TStatementServer Server;
  TDIRIDIStatementManager& S = Connect(Server);
  EXPECT_EQ(S.RemoteID(), 1);
  ASSERT_NE(Server.Statement(1), nullptr);
  S.PrepareStatement("START TRANSACTION", 1, 1);
  EXPECT_EQ(S.StatementType(), qtStartTransaction);
  EXPECT_EQ(S.TableName(), "");
  Execute();
  // Both ends in a transaction.
  EXPECT_TRUE(Server.Database().InTransaction());
  EXPECT_TRUE(Database->InTransaction());
  S.PrepareStatement("ROLLBACK WORK", 1, 1);
  Execute();
  EXPECT_FALSE(Server.Database().InTransaction());
  EXPECT_FALSE(Database->InTransaction());
  // Deleted here while the server still runs, so that the free request can be seen to empty its
  // map.
  delete Statement;
  Statement = nullptr;
  EXPECT_EQ(Server.StatementCount(), 0);
}

TEST_F(StatementServerTest, TheServersErrorsReachTheClientWithTheirPositions) {
  TStatementServer Server;
  TDIRIDIStatementManager& S = Connect(Server);
  try {
    S.PrepareStatement("SELECT a\n  FROM 5", 4, 7);
    FAIL() << "no error";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_SQLPARSE);
    EXPECT_EQ(E.ErrorMessage(), "Expected table name but instead found 5 in SELECT SQL statement");
    EXPECT_EQ(E.ErrorLine(), 5);
    EXPECT_EQ(E.ErrorColumn(), 8);
  }
  // Preparing a COMMIT works without a transaction; only running it fails. The message is compared
  // with the name of the server's database, which shows that the error was raised there and not by
  // the client.
  S.PrepareStatement("COMMIT", 1, 1);
  try {
    Execute();
    FAIL() << "no error";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_SQLEXEC);
    EXPECT_EQ(E.ErrorMessage(),
              "No transaction in progress for " + Server.Database().ProperDatabaseName() + " database");
  }
}

TEST_F(StatementServerTest, ATransactionsTablesTravelToTheClient) {
  TStatementServer Server;
  {
    // The block ends the helper object before the client connects. The table itself has to outlast
    // it, as the second START TRANSACTION below names it.
    testing::TTestTable Orders(Server.Database(), "orders", {testing::TestField("ID", DIRIDI_INTEGER)});
  }
  TDIRIDIStatementManager& S = Connect(Server);
  S.PrepareStatement("START TRANSACTION WITH missing", 1, 1);
  // The server cannot take a table it does not have: nothing changes on
  // either side.
  EXPECT_NE(EngineErrorOf([&] { Execute(); }), 0);
  EXPECT_FALSE(Server.Database().InTransaction());
  EXPECT_FALSE(Database->InTransaction());
  S.PrepareStatement("START TRANSACTION WITH orders", 1, 1);
  Execute();
  EXPECT_TRUE(Server.Database().RestrictedTransaction());
  EXPECT_TRUE(Database->InTransaction());
  EXPECT_TRUE(Database->RestrictedTransaction());
  S.PrepareStatement("COMMIT", 1, 1);
  Execute();
  EXPECT_FALSE(Database->InTransaction());
}

// A running statement's callbacks go through the sender's forwarders to
// the client's hooks.
TEST_F(StatementServerTest, ARunningStatementsCallbacksReachTheClientsHooks) {
  TStatementServer Server;
  TDIRIDIStatementManager& S = Connect(Server);
  S.PrepareStatement("START TRANSACTION", 1, 1);
  std::vector<std::string> Seen;
  // AttachExecute has already run with all three flags set, so "none" shows that the statement's
  // type decides and not the flags alone. AttachSaveResult sets the progress callback whatever the
  // type. DoProgress(42) then goes through the sender and the channel to the client's hook, which
  // records "progress 42".
  Server.DuringExecute = [&](TDIRIDIStatementManager& Running, TDIRIDIStatementCallbackSender& Sender) {
    // START TRANSACTION takes no callbacks.
    Seen.push_back(Running.HasAbortProgressCallback() || Running.HasProgressCallback() ? "attached" : "none");
    Sender.AttachSaveResult(Running, true);
    Running.DoProgress(42);
  };
  std::vector<std::string> Client;
  // The hook is a plain function pointer, so the lambda captures nothing and gets its list through
  // the data pointer. The list must live until the statement has run.
  S.SetProgressCallback(&Client, [](void* D, Word Percent) {
    static_cast<std::vector<std::string>*>(D)->push_back("progress " + std::to_string(Percent));
  });
  Execute(true, true, true);
  EXPECT_EQ(Seen, std::vector<std::string>{"none"});
  EXPECT_EQ(Client, std::vector<std::string>{"progress 42"});
  EXPECT_TRUE(Database->InTransaction());
}

// ---- The sender by itself, over a peer's channel ----

class TSenderPeer {
 public:
  // A peer with no database behind it: its replies are fixed, and OnExecute stands in for the
  // running statement. This tests the sender's messages apart from any real SQL.
  explicit TSenderPeer(std::function<void(TPeerConnection&)> OnExecute)
      : FOnExecute(std::move(OnExecute)), FPeer([this](TPeerConnection& C) { Serve(C); }) {}
  Integer Port() { return FPeer.Port(); }

 private:
  void Serve(TPeerConnection& C) {
    while (C.NextRequest()) {
      const Word Code = C.RequestCode();
      if (Code == REQUEST_CONNECTPARAMS) {
        testing::PackConnectReply(C.BeginReply(), TPeerIdentity{});
      } else if (Code == REQUEST_OPENDATADIR) {
        C.BeginReply().PackInteger(kServerDatabaseID);
        C.Channel().Request().PackBoolean(false);
      } else if (Code == REQUEST_CREATESTMT) {
        C.BeginReply().PackInteger(3);
      } else if (Code == REQUEST_PREPARESTMT) {
        TDIRIDIPrepareReplyHead Head;
        TDIRIDIPrepareRequest Request;
        UnpackPrepareRequest(C.Request(), Request, C.Channel().PeerVersion());
        // The SQL text is itself the number of the statement type to report, so a test chooses the
        // type by preparing for example "6". Text that does not start with a number makes
        // std::stoi throw.
        Head.StatementType = static_cast<Byte>(std::stoi(Request.SQLText));
        PackPrepareReplyHead(C.BeginReply(), Head, C.Channel().PeerVersion());
        PackStatementTableName(C.Channel().Request(), "t");
      } else if (Code == REQUEST_EXECUTESTMT) {
        // The callbacks must be sent and answered before the reply is begun, since both use this
        // connection's channel and the client takes the execute reply as the end of the run.
        FOnExecute(C);
        PackExecuteReplyHead(C.BeginReply(), {}, false, C.Channel().PeerVersion());
      } else if (Code == REQUEST_LOGOUT) {
        continue;
      } else {
        C.BeginReply();
      }
      C.SendReply();
    }
  }

  std::function<void(TPeerConnection&)> FOnExecute;
  TLoopbackPeer FPeer;
};

// All hooks write to one list, so a test checks the order across the kinds of callback as well as
// their values.
struct TClientHooks {
  std::vector<std::string> Calls;
};

void SetClientHooks(TDIRIDIStatementManager& S, TClientHooks& Hooks) {
  S.SetProgressCallback(&Hooks, [](void* D, Word P) {
    static_cast<TClientHooks*>(D)->Calls.push_back("progress " + std::to_string(P));
  });
  S.SetAbortProgressCallback(&Hooks, [](void* D, Word P, bool& Abort) {
    static_cast<TClientHooks*>(D)->Calls.push_back("abort " + std::to_string(P));
    // The answer depends on the value, so that both answers are seen to travel: 20 gives false and
    // 70 gives true.
    Abort = P >= 50;
  });
  S.SetSteppedProgressCallback(&Hooks, [](void* D, const AnsiString& Step, Word P) {
    static_cast<TClientHooks*>(D)->Calls.push_back(Step + " " + std::to_string(P));
  });
  S.SetLogCallback(&Hooks, [](void* D, const AnsiString& M) {
    static_cast<TClientHooks*>(D)->Calls.push_back("log " + M);
  });
  S.SetDataLostCallback(&Hooks, [](void* D, Byte Cause, const AnsiString& Context, bool& Continue, bool& Stop) {
    static_cast<TClientHooks*>(D)->Calls.push_back("lost " + std::to_string(Cause) + " " + Context);
    // Only cause 1 is answered with Continue, while Stop is true for every cause. The two answers
    // thus differ for cause 2, and a mix-up of them in the reply would show.
    Continue = Cause == 1;
    Stop = true;
  });
}

TEST_F(StatementServerTest, TheSenderSendsWhatTheClientReadsAndReadsWhatItAnswers) {
  std::vector<std::string> ServerSide;
  std::atomic<bool> Ending{false};
  TSenderPeer Peer([&](TPeerConnection& C) {
    TDIRIDIStatementCallbackSender Sender(C.Channel(), [&] { return Ending.load(); });
    Sender.SendProgress(5);
    bool Abort = false;
    Sender.SendAbortProgress(20, Abort);
    ServerSide.push_back(Abort ? "abort" : "go on");
    // Abort is still false from the answer to 20, so a true after this call can only come from the
    // client's answer to 70.
    Sender.SendAbortProgress(70, Abort);
    ServerSide.push_back(Abort ? "abort" : "go on");
    Sender.SendSteppedProgress("Repairing", 40);
    Sender.SendLog("fixed");
    bool Continue = false;
    bool Stop = false;
    Sender.SendDataLost(1, "field a", Continue, Stop);
    ServerSide.push_back(std::string(Continue ? "continue" : "stop") + (Stop ? " quiet" : ""));
    // Continue comes in true from the previous call and the client answers false for cause 2. The
    // expected "stop quiet" shows that the answer overwrites what was there.
    Sender.SendDataLost(2, "field b", Continue, Stop);
    ServerSide.push_back(std::string(Continue ? "continue" : "stop") + (Stop ? " quiet" : ""));
    // A connection that is ending sends nothing and stops what runs.
    Ending = true;
    // Abort and, below, Continue are set to the opposite of what is expected. The sender itself
    // must change them, as no client is asked: 80, "field c" and 90 are absent from the client's
    // calls.
    Abort = false;
    Sender.SendAbortProgress(80, Abort);
    ServerSide.push_back(Abort ? "abort" : "go on");
    Continue = true;
    Sender.SendDataLost(3, "field c", Continue, Stop);
    ServerSide.push_back(Continue ? "continue" : "stop");
    Sender.SendProgress(90);
    Ending = false;
  });
  ConnectAndLogin(Peer.Port());
  Database = Session->OpenDatabase("Store", "", false, false, true);
  Statement = new TDIRIDIStatementManager(Database);
  Statement->PrepareStatement("6", 1, 1);
  TClientHooks Hooks;
  SetClientHooks(*Statement, Hooks);
  // No callbacks are asked for here, yet the client's hooks are called: this peer does not read
  // the Want flags, and the client serves the callback messages that arrive before the reply.
  Execute();
  EXPECT_EQ(Hooks.Calls, (std::vector<std::string>{"progress 5", "abort 20", "abort 70", "Repairing 40",
                                                   "log fixed", "lost 1 field a", "lost 2 field b"}));
  EXPECT_EQ(ServerSide, (std::vector<std::string>{"go on", "abort", "continue quiet", "stop quiet", "abort", "stop"}));
}

TEST(StatementCallbacksTest, EachTypeSendsTheCallbacksItsClientAskedFor) {
  testing::TTestDatabase Db(true);
  TDIRIDIRemoteEvents Events;
  // The channel is not connected to anything. Attaching only sets callbacks on the statement and
  // sends nothing, so this is enough here.
  TDIRIDIRemoteChannel Channel(Events);
  TDIRIDIStatementCallbackSender Sender(Channel);
  // Which callbacks each type takes with every Want flag set, and which
  // flag each depends on.
  struct TCase {
    const char* SQL;
    bool AbortProgress;
    bool Progress;
    bool Stepped;
    bool DataLost;
    bool Log;
  };
  const TCase Cases[] = {
      {"DELETE FROM t", true, false, false, false, false},
      {"UPDATE t SET a = 1", true, false, false, false, false},
      {"INSERT INTO t VALUES (1)", true, false, false, false, false},
      {"SELECT a FROM t", true, false, false, false, false},
      {"ALTER TABLE t ADD a INTEGER", false, true, false, true, false},
      {"CREATE INDEX i ON t (a)", false, true, false, true, false},
      {"OPTIMIZE TABLE t", false, true, false, false, false},
      {"EXPORT TABLE t TO x", false, true, false, false, false},
      {"IMPORT TABLE t FROM x", false, true, false, false, false},
      {"VERIFY TABLE t", false, false, true, false, true},
      {"REPAIR TABLE t", false, false, true, false, true},
      {"UPGRADE TABLE t", false, false, true, false, true},
      {"CREATE TABLE t (a INTEGER)", false, false, false, false, false},
      {"EMPTY TABLE t", false, false, false, false, false},
      {"DROP TABLE t", false, false, false, false, false},
      {"COMMIT", false, false, false, false, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.SQL);
    TDIRIDIStatementManager S(&Db.Database());
    // Parsing is enough to give the statement its type. It is neither prepared nor run, so the
    // table t need not exist.
    S.ParseStatement(Case.SQL, 1, 1);
    // A log callback is set beforehand so that the false in the Log column means something:
    // AttachExecute has to remove it for the types that do not log.
    S.SetLogCallback(nullptr, [](void*, const AnsiString&) {});
    Sender.AttachExecute(S, true, true, true);
    EXPECT_EQ(S.HasAbortProgressCallback(), Case.AbortProgress);
    EXPECT_EQ(S.HasProgressCallback(), Case.Progress);
    EXPECT_EQ(S.HasSteppedProgressCallback(), Case.Stepped);
    EXPECT_EQ(S.HasDataLostCallback(), Case.DataLost);
    EXPECT_EQ(S.HasLogCallback(), Case.Log) << "others are switched off";
    // With only the data lost flag set, all three kinds of progress must be off, which shows that
    // they share the WantProgress flag. Callbacks left from the call above must be gone too.
    Sender.AttachExecute(S, false, true, false);
    EXPECT_FALSE(S.HasAbortProgressCallback());
    EXPECT_FALSE(S.HasProgressCallback());
    EXPECT_FALSE(S.HasSteppedProgressCallback());
    EXPECT_EQ(S.HasDataLostCallback(), Case.DataLost);
    EXPECT_FALSE(S.HasLogCallback());
    // Saving a result takes progress whatever the type, even for COMMIT, and drops the data lost
    // callback that the previous attach may have left.
    Sender.AttachSaveResult(S, true);
    EXPECT_TRUE(S.HasProgressCallback());
    EXPECT_FALSE(S.HasDataLostCallback());
    TDIRIDIStatementCallbackSender::Detach(S);
    EXPECT_FALSE(S.HasProgressCallback());
    Db.Database().RemoveStatementManager(&S);
  }
}

// ---- Requests at old versions, and malformed ones ----

TEST(StatementMessagesTest, RequestsRoundTripAtEveryVersion) {
  TDIRIDIScopedEngineManager Engine(true);
  // Versions are scaled by 10000, so 40900 is 4.09. The values lie on both sides of the points
  // where a layout changes: 40300 and 40400 for the parameter count, 40800 and 40900 for the
  // offsets, 41000 and 41100 for the plan. A new change of layout needs its own pair here.
  for (LargeInt Scaled : {40000, 40300, 40400, 40800, 40900, 41000, 41100, 42400, 44500}) {
    SCOPED_TRACE(Scaled);
    const Currency Peer = Currency::FromScaled(Scaled);
    TDIRIDIPrepareRequest Prepare;
    Prepare.StatementHandle = 9;
    Prepare.SQLText = "SELECT a\r\nFROM t";
    Prepare.WantLiveResult = true;
    Prepare.MaxNumOfRows = 40;
    Prepare.SQLLineOffset = 12;
    Prepare.SQLColumnOffset = 3;
    auto In = Received([&](TDIRIDIOutgoingMessage& M) { PackPrepareRequest(M, Prepare, Peer); });
    TDIRIDIPrepareRequest Read;
    UnpackPrepareRequest(*In, Read, Peer);
    EXPECT_EQ(Read.StatementHandle, 9);
    EXPECT_EQ(Read.SQLText, Prepare.SQLText);
    EXPECT_TRUE(Read.WantLiveResult);
    EXPECT_EQ(Read.MaxNumOfRows, 40);
    // A client older than 4.09 is taken to start at line 1, column 1.
    EXPECT_EQ(Read.SQLLineOffset, Scaled >= 40900 ? 12 : 1);
    EXPECT_EQ(Read.SQLColumnOffset, Scaled >= 40900 ? 3 : 1);
    // Nothing may be left over: a value packed for a version at which the reader does not expect
    // it would leave bytes here, even if all the values read were right.
    EXPECT_EQ(In->RemainingSize(), 0);

    TDIRIDIParameterBlock Params;
    AppendStringParameter(Params, "x");
    const std::vector<Byte> Blob = {1, 2};
    AppendBlobParameter(Params, DIRIDI_MEMO, &Blob);
    In = Received([&](TDIRIDIOutgoingMessage& M) { PackExecuteRequest(M, 9, Params, true, true, false, true, Peer); });
    TDIRIDIExecuteRequest Execute;
    UnpackExecuteRequest(*In, Execute, Peer);
    EXPECT_EQ(Execute.StatementHandle, 9);
    EXPECT_EQ(Execute.Params.Count(), 2);
    // Blobs counts only the BLOB parameters, so the second parameter's value is at 0.
    EXPECT_EQ(Execute.Params.Blobs.at(0), Blob);
    // An older client is taken to ask for no plan.
    EXPECT_EQ(Execute.GeneratePlan, Scaled >= 41100);
    EXPECT_TRUE(Execute.WantProgress);
    EXPECT_FALSE(Execute.WantDataLost);
    EXPECT_TRUE(Execute.WantLog);
    EXPECT_EQ(In->RemainingSize(), 0);

    TDIRIDIPrepareReplyHead Head;
    Head.StatementType = qtSelect;
    Head.IsLiveResult = true;
    Head.ParametersCount = 5;
    In = Received([&](TDIRIDIOutgoingMessage& M) {
      PackPrepareReplyHead(M, Head, Peer);
      PackResultDatabase(M, "Store", 8, Peer);
    });
    TDIRIDIPrepareReplyHead ReadHead;
    UnpackPrepareReplyHead(*In, ReadHead, Peer);
    // The comparison is strict: at 4.03 itself the count is not carried and reads as 0, and of the
    // versions tried 4.04 is the first to give 5.
    EXPECT_EQ(ReadHead.ParametersCount, Scaled > 40300 ? 5 : 0);
    AnsiString Name;
    // Starts at -1 so that the 0 expected below 4.24 must have been written by the unpacking.
    Integer Handle = -1;
    UnpackResultDatabase(*In, Name, Handle, Peer);
    EXPECT_EQ(Name, "Store");
    EXPECT_EQ(Handle, Scaled >= 42400 ? 8 : 0);
    EXPECT_EQ(In->RemainingSize(), 0);
  }
  TDIRIDISaveResultRequest Save{5, "Archive", "copy", true};
  auto In = Received([&](TDIRIDIOutgoingMessage& M) { PackSaveResultRequest(M, Save); });
  TDIRIDISaveResultRequest ReadSave;
  UnpackSaveResultRequest(*In, ReadSave);
  EXPECT_EQ(ReadSave.StatementHandle, 5);
  EXPECT_EQ(ReadSave.NewDatabaseName, "Archive");
  EXPECT_EQ(ReadSave.NewTableName, "copy");
  EXPECT_TRUE(ReadSave.SendProgress);
  // Three small messages share one buffer, so each read must take exactly its own bytes for the
  // next to come out right. These functions and the save request take no version.
  In = Received([](TDIRIDIOutgoingMessage& M) {
    PackCreateStatementRequest(M, 12);
    PackFreeStatementRequest(M, 13);
    PackCreateStatementReply(M, 14);
  });
  EXPECT_EQ(UnpackCreateStatementRequest(*In), 12);
  EXPECT_EQ(UnpackFreeStatementRequest(*In), 13);
  EXPECT_EQ(UnpackCreateStatementReply(*In), 14);
}

TEST(StatementMessagesTest, MalformedRequestsAreRefused) {
  TDIRIDIScopedEngineManager Engine(true);
  const auto Refused = [](std::function<void(TDIRIDIOutgoingMessage&)> Build,
                          std::function<void(TDIRIDIIncomingMessage&)> Read) {
    // The message is built outside EngineErrorOf, so an error raised by the packing fails the test
    // and does not count as a refusal by the reader.
    auto In = Received(Build);
    return EngineErrorOf([&] { Read(*In); });
  };
  const auto ReadPrepare = [](TDIRIDIIncomingMessage& M) {
    TDIRIDIPrepareRequest R;
    UnpackPrepareRequest(M, R, DIRIDI_ENGINE_VERSION);
  };
  const auto ReadExecute = [](TDIRIDIIncomingMessage& M) {
    TDIRIDIExecuteRequest R;
    UnpackExecuteRequest(M, R, DIRIDI_ENGINE_VERSION);
  };
  // The SQL text's length is not its length.
  EXPECT_EQ(Refused([](auto& M) {
              // Packed by hand in the current layout, as the client's packer would write a
              // matching length: handle, text length, text, live flag, row limit, line, column.
              // Only the 5 is wrong, as "SELECT" has 6 characters.
              M.PackInteger(1);
              M.PackInteger(5);
              M.PackString("SELECT");
              M.PackBoolean(false);
              M.PackInteger(-1);
              M.PackInteger(1);
              M.PackInteger(1);
            }, ReadPrepare), DIRIDI_UNCOMPRESS);
  EXPECT_EQ(Refused([](auto& M) {
              M.PackInteger(1);
              M.PackInteger(-1);
            }, ReadPrepare), DIRIDI_UNCOMPRESS);
  // Cut short.
  EXPECT_EQ(Refused([](auto& M) {
              M.PackInteger(1);
              // This length is right. The message ends after the text, so the reader runs out at
              // the live flag.
              M.PackInteger(6);
              M.PackString("SELECT");
            }, ReadPrepare), DIRIDI_UNCOMPRESS);
  // More parameters than a block takes.
  EXPECT_EQ(Refused([](auto& M) {
              M.PackInteger(1);
              M.PackWord(1024);
            }, ReadExecute), DIRIDI_UNCOMPRESS);
  // A parameter of a size its type cannot have.
  EXPECT_EQ(Refused([](auto& M) {
              M.PackInteger(1);
              M.PackWord(1);
              TDIRIDIFieldDefinition Definition;
              Definition.DataType = DIRIDI_INTEGER;
              Definition.DataSize = 600;
              std::array<Byte, FieldDefinitionSize> Slot{};
              PackFieldDefinition(Definition, Slot.data(), TFieldDefinitionForm::Whole);
              M.Pack(Slot.data(), FieldDefinitionSize);
            }, ReadExecute), DIRIDI_UNCOMPRESS);
  // A BLOB longer than what remains.
  EXPECT_EQ(Refused([](auto& M) {
              M.PackInteger(1);
              M.PackWord(1);
              TDIRIDIFieldDefinition Definition;
              Definition.DataType = DIRIDI_BLOB;
              Definition.DataSize = 8;
              std::array<Byte, FieldDefinitionSize> Slot{};
              PackFieldDefinition(Definition, Slot.data(), TFieldDefinitionForm::Whole);
              M.Pack(Slot.data(), FieldDefinitionSize);
              const Byte Value[9] = {1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
              // The parameter's value takes nine bytes, one more than its DataSize of 8. Only two
              // bytes follow, fewer than the length held in the value asks for.
              M.Pack(Value, 9);
              M.Pack(Value, 2);
            }, ReadExecute), DIRIDI_UNCOMPRESS);
  // The statement type of a prepare reply.
  for (Byte Type : {Byte{0}, Byte{23}, Byte{255}}) {
    EXPECT_EQ(Refused([&](auto& M) {
                TDIRIDIPrepareReplyHead Head;
                // The packing function writes the byte as it is given, so it is the client's
                // reading that has to refuse a type outside its range.
                Head.StatementType = Type;
                PackPrepareReplyHead(M, Head, DIRIDI_ENGINE_VERSION);
              }, [](auto& M) {
                TDIRIDIPrepareReplyHead Head;
                UnpackPrepareReplyHead(M, Head, DIRIDI_ENGINE_VERSION);
              }), DIRIDI_UNCOMPRESS) << int(Type);
  }
}

TEST(StatementServerRightsTest, CannedAndMemoryResultsGetEveryRight) {
  // 0x7FF is the eleven lowest bits set. Adding or removing a right changes this number.
  EXPECT_EQ(AllDatabaseRights(), 0x7FF);
}

// ---- A result cursor packed from a local table and read by the client ----

testing::TTestIndex ByName() {
  testing::TTestIndex Index;
  Index.Name = "ByName";
  Index.Fields = {"Name"};
  return Index;
}

TEST_F(StatementServerTest, AResultCursorPackedByTheServerIsReadByTheClient) {
  // Only the database of this server is used. The client connects to ResultPeer below, so the
  // statement comes from there.
  TStatementServer Server;
  testing::TTestTable Table(Server.Database(), "orders",
                            {testing::TestField("ID", DIRIDI_INTEGER), testing::TestField("Name", DIRIDI_STRING, 20)},
                            {ByName()});
  // The names n1 to n3 rise with the IDs, so the order by the ByName index is the order of
  // insertion and the second record is ID 2 either way.
  for (int I = 1; I <= 3; ++I) Table.InsertRow({{"ID", I}, {"Name", AnsiString("n") + std::to_string(I)}});
  // The server's result: a cursor of that table, a result set, moved to
  // its second record.
  auto* Cursor = new TDIRIDICursor(&Server.Database(), false);
  Cursor->SetTableName("orders");
  Cursor->SetResultSet(true);
  Cursor->OpenCursor(false, false);
  Cursor->SetIndexName("ByName");
  // The position starts before the first record, so two moves are needed to reach the second. The
  // index is set first, because the moves follow its order.
  Cursor->SetToBegin();
  Cursor->GetNextRecord(nullptr);
  Cursor->GetNextRecord(nullptr);

  // A peer whose prepare reply is the packed result.
  TLoopbackPeer ResultPeer([&](TPeerConnection& C) {
    while (C.NextRequest()) {
      const Word Code = C.RequestCode();
      if (Code == REQUEST_CONNECTPARAMS) {
        testing::PackConnectReply(C.BeginReply(), TPeerIdentity{});
      } else if (Code == REQUEST_OPENDATADIR) {
        C.BeginReply().PackInteger(kServerDatabaseID);
        C.Channel().Request().PackBoolean(false);
      } else if (Code == REQUEST_CREATESTMT) {
        C.BeginReply().PackInteger(3);
      } else if (Code == REQUEST_PREPARESTMT) {
        const Currency Client = C.Channel().PeerVersion();
        TDIRIDIPrepareReplyHead Head;
        Head.StatementType = qtSelect;
        PackPrepareReplyHead(C.BeginReply(), Head, Client);
        TDIRIDIOutgoingMessage& M = C.Channel().Request();
        // The parts must be packed in the order the client reads them: the head, the identity with
        // the remote handle 66, the table's description, the cursor's state, and last the index
        // position. The state must be taken after the moves above.
        PackCursorIdentity(M, *Cursor, 66);
        PackStaticTableInfo(M, *Cursor, Client);
        PackCursorInfo(M, *Cursor);
        M.PackByte(Cursor->IndexPos());
      } else if (Code == REQUEST_LOGOUT) {
        continue;
      } else {
        C.BeginReply();
      }
      C.SendReply();
    }
  });
  ConnectAndLogin(ResultPeer.Port());
  Database = Session->OpenDatabase("Store", "", false, false, true);
  Statement = new TDIRIDIStatementManager(Database);
  Statement->PrepareStatement("SELECT * FROM orders", 1, 1);
  TDIRIDICursor* Result = Statement->ResultCursor();
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result->RemoteID(), 66);
  EXPECT_EQ(Result->TableName(), "orders");
  ASSERT_EQ(Result->FieldCount(), 2);
  EXPECT_EQ(Result->FieldDefinition(2)->FieldName, "Name");
  // One byte more than the 20 characters the field was declared with.
  EXPECT_EQ(Result->FieldDefinition(2)->DataSize, 21);
  EXPECT_EQ(Result->IndexName(), "ByName");
  EXPECT_EQ(Result->RecordCount(), 3);
  EXPECT_EQ(Result->RecordNumber(), 2);
  EXPECT_EQ(Result->TotalRecordCount(), 3);
  EXPECT_EQ(Result->PhysicalRecordNumber(), Cursor->PhysicalRecordNumber());
  std::vector<Byte> Mine(Result->BookmarkSize());
  std::vector<Byte> Theirs(Cursor->BookmarkSize());
  Result->GetBookmark(Mine.data());
  Cursor->GetBookmark(Theirs.data());
  // Equal bookmarks show that the client's cursor stands on the same record under the same index,
  // which the record number alone would not prove.
  EXPECT_EQ(Mine, Theirs);
  // Deleted while ResultPeer still runs, so the client can still reach its peer. The server's
  // cursor goes last, after the client is done with it, and before the table and database it was
  // opened on.
  delete Statement;
  Statement = nullptr;
  delete Cursor;
}

}  // namespace
}  // namespace diridi
