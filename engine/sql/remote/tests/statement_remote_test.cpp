// A statement of a remote session against a scripted server: the bytes of
// its five requests and the reading of their replies at every version
// boundary, the server's callbacks and their answers, the result cursor
// opened from the prepare reply, the transaction state mirrored, the rule
// for sending a request again, and malformed replies.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/sql/remote/statement_messages.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::RequestValues;
using testing::TLoopbackPeer;
using testing::TPeerConnection;
using testing::TPeerIdentity;
using testing::TPeerLog;
using testing::TPeerTable;
using testing::TValueList;
using testing::TValues;

// Drives a client statement over loopback connections against a peer whose replies the tests pack
// themselves, then compares what the client sent with what it shows afterwards. A test puts a
// handler under a request code, makes the statement through NewStatement, which connects and opens
// the database when needed, and prepares before it executes. The peer logs a request before
// answering it, so Seen and Codes also show requests that were refused or dropped. Tests that loop
// over server versions tear down statement, session and database pointer at the end of a round,
// because the next round has another peer.
constexpr Integer kDatabaseID = 12;
constexpr Integer kFirstStatement = 44;

// Scaled is the version number times 10000: 42400 is 4.24 and 40900 is 4.09.
Currency Version(LargeInt Scaled) { return Currency::FromScaled(Scaled); }

// One logged request in two forms: its values taken apart for most comparisons, and its bytes as
// received for checking header offsets and for loading the request a second time.
struct TSeen {
  Word Code = 0;
  TValueList Values;
  std::vector<Byte> Raw;
};

// A server that serves a session over any number of connections (a
// reconnect resumes it), opens the database "Store" as 12, numbers
// statements from 44, and answers everything else as the test scripts it
// (default: an empty reply). DropOn: the first request of that code is
// read and the connection dropped without a reply.
class TStatementPeer {
 public:
  using THandler = std::function<void(TPeerConnection&)>;

  // The lambda holds this, so the peer must stay where it was built for as long as connections are
  // served.
  explicit TStatementPeer(TPeerIdentity Identity = {})
      : FIdentity(Identity), FPeer([this](TPeerConnection& C) { Serve(C); }) {}

  Integer Port() { return FPeer.Port(); }
  // The matches are copies in order of arrival. With no match the result is empty, and the at(0)
  // the tests use on it throws instead of reading past the end.
  std::vector<TSeen> Seen(Word Code) {
    std::vector<TSeen> Found;
    for (const TSeen& Each : Log.Items()) {
      if (Each.Code == Code) Found.push_back(Each);
    }
    return Found;
  }
  // Repeats are kept. The connection parameters do not show up here, because Serve answers them
  // before it logs.
  std::vector<Word> Codes() {
    std::vector<Word> Found;
    for (const TSeen& Each : Log.Items()) Found.push_back(Each.Code);
    return Found;
  }

  // A handler has to send its own reply, since Serve goes straight on to the next request after
  // calling it. Set or replace one before the client call that leads to its request: the map has
  // no lock, and Serve looks into it while handling a request.
  std::map<Word, THandler> Handlers;
  TPeerLog<TSeen> Log;
  // Zero drops nothing. It is atomic because the test sets it while Serve reads it from the
  // connection's side.
  std::atomic<Word> DropOn{0};

 private:
  // Runs once per connection and ends when no further request comes or the connection is dropped.
  // What must outlast a reconnect, such as the log and the next statement number, is therefore
  // kept in the object and not in this function.
  void Serve(TPeerConnection& C) {
    C.Channel().SetPeerVersion(DIRIDI_ENGINE_VERSION);
    while (C.NextRequest()) {
      const Word Code = C.RequestCode();
      // The version a test plays reaches the client here, through the identity in the connect
      // reply. Answering before the log keeps this handshake out of the request lists that the
      // tests compare.
      if (Code == REQUEST_CONNECTPARAMS) {
        testing::PackConnectReply(C.BeginReply(), FIdentity);
        C.SendReply();
        continue;
      }
      // Logging comes before the drop and before the handler, so a request that gets an error or
      // no reply at all still counts as received.
      Log.Add({Code, RequestValues(C.Request()), C.RawRequest()});
      // These two are logged but get no reply; the loop just reads on.
      if (Code == REQUEST_PING || Code == REQUEST_LOGOUT) continue;
      if (DropOn.load() == Code) {
        // Cleared before the connection goes, so the same request arriving on a later connection
        // would be answered normally and show up as a second entry in the log.
        DropOn = 0;
        C.Drop();
        return;
      }
      // Making the log entry has already read through the request's values, so the request is
      // loaded afresh from its raw bytes before the handler gets it.
      if (auto Found = Handlers.find(Code); Found != Handlers.end()) {
        // The handler reads the request's values itself.
        C.Request().Load(C.RawRequest().data(), static_cast<Integer>(C.RawRequest().size()),
                         C.Channel().IncomingCoding());
        Found->second(C);
        continue;
      }
      TDIRIDIOutgoingMessage& Reply = C.BeginReply();
      if (Code == REQUEST_OPENDATADIR) {
        Reply.PackInteger(kDatabaseID);
        Reply.PackBoolean(false);
      } else if (Code == REQUEST_CREATESTMT) {
        // The first statement gets 44, the next 45. The counter belongs to the peer, so numbering
        // goes on across connections.
        Reply.PackInteger(FNextStatement++);
      }
      C.SendReply();
    }
  }

  TPeerIdentity FIdentity;
  std::atomic<Integer> FNextStatement{kFirstStatement};
  // Declared last on purpose: members are built in order of declaration and destroyed in reverse,
  // so the log, handlers and counters that Serve uses exist before this peer does and outlive it.
  TLoopbackPeer FPeer;
};

// The head of a prepare reply as a server of version PeerVersion writes it.
void PackHead(TDIRIDIOutgoingMessage& M, Byte Type, bool Live, bool InPlace, bool SelectAll, Integer Parameters,
              Currency PeerVersion) {
  // The head is filled in full whatever the version; PackPrepareReplyHead gets PeerVersion to
  // choose the form. With 3 parameters given, ThePrepareReplyIsReadAtEachVersion expects the
  // client to read 0 at 40300 and 3 at 40400.
  TDIRIDIPrepareReplyHead Head;
  Head.StatementType = Type;
  Head.IsLiveResult = Live;
  Head.InPlaceResult = InPlace;
  Head.SelectAllColumns = SelectAll;
  Head.ParametersCount = Parameters;
  PackPrepareReplyHead(M, Head, PeerVersion);
}

// A result cursor's part of a prepare reply: identity (server cursor 31),
// the peer table's static information, cursor information, index 0.
void PackResultCursor(TDIRIDIOutgoingMessage& M, bool ResultSet, bool SourceTable, bool WithStatic,
                      Currency PeerVersion) {
  // The values carry no names, so their order is the format: the server's cursor number, the name,
  // four flags, the static information, the cursor information and the index byte. Moving one line
  // makes the client read the wrong value.
  M.PackInteger(31);
  M.PackString("result");
  M.PackBoolean(true);
  // This flag is the opposite of the last one: a canned result sends true here and false for
  // SourceTable, a live result the reverse.
  M.PackBoolean(!SourceTable);
  M.PackBoolean(ResultSet);
  M.PackBoolean(SourceTable);
  // The second argument follows the version, since the table password belongs to the static
  // information from OpenCursorTablePassword on.
  if (WithStatic) TPeerTable().PackStaticInfo(M, PeerVersion >= remote_version::OpenCursorTablePassword);
  testing::PackCursorInfo(M, 5);
  M.PackByte(0);
}

// Two result fields: ID and Name as the peer table has them.
void PackFields(TDIRIDIOutgoingMessage& M) {
  const TPeerTable Table;
  // The count must equal the number of slots the loop writes, one for each field of the peer
  // table.
  M.PackWord(2);
  std::array<Byte, FieldDefinitionSize> Slot{};
  for (TDIRIDIFieldDefinition Field : Table.Fields) {
    // The origin is built before the name changes, so it keeps the stored name: Name becomes RName
    // with the origin orders.Name. The R lets a test tell fields read from the reply from fields
    // taken from the table's own information.
    Field.FieldOrigin = "orders." + Field.FieldName;
    Field.FieldName = "R" + Field.FieldName;
    // The slot is reused, so it is cleared first to keep bytes of the previous field, such as the
    // end of a longer name, out of the next one.
    Slot.fill(0);
    PackFieldDefinition(Field, Slot.data(), TFieldDefinitionForm::Whole);
    M.Pack(Slot.data(), FieldDefinitionSize);
  }
}

// Holds one statement and one database at a time. The database belongs to the session, so it is
// not deleted here, and a test that closes the session must also clear the pointer.
class StatementRemoteTest : public testing::RemoteSessionTest {
 protected:
  // The statement goes before the session that holds its database.
  void TearDown() override {
    // Deleting null is harmless, which matters because many tests have already deleted the
    // statement and cleared the pointer.
    delete Statement;
    Statement = nullptr;
    RemoteSessionTest::TearDown();
  }

  TDIRIDIDatabaseManager& Open(TStatementPeer& Peer) {
    ConnectAndLogin(Peer.Port());
    Database = Session->OpenDatabase("Store", "", false, false, true);
    return *Database;
  }
  // Opens the database only the first time. An earlier statement is overwritten and not deleted,
  // so a test that wants a second one deletes the first before calling this.
  TDIRIDIStatementManager& NewStatement(TStatementPeer& Peer) {
    if (Database == nullptr) Open(Peer);
    // The constructor itself sends the create request and takes the number from the reply, so it
    // can throw when the server refuses.
    Statement = new TDIRIDIStatementManager(Database);
    return *Statement;
  }
  // Runs the statement with Params.
  TDIRIDICursor* Execute(const TDIRIDIParameterBlock& Params = {}, bool GeneratePlan = false,
                         AnsiString* Plan = nullptr, bool WantProgress = false, bool WantDataLost = false,
                         bool WantLog = false) {
    TDIRIDICursor* Result = nullptr;
    // A marker text: if it is still there after the call, no plan was written, which an empty
    // string could not show.
    AnsiString Text = "given";
    Statement->ExecuteStatement(Result, Params, GeneratePlan, Text, WantProgress, WantDataLost, WantLog);
    if (Plan != nullptr) *Plan = Text;
    return Result;
  }
  // Includes the databases the client opens for results, so a canned result raises it from 1 to 2.
  // Tests use it to see that a result and its database are gone.
  Integer OpenDatabases() { return static_cast<Integer>(Session->OpenDatabaseManagers().size()); }

  TDIRIDIDatabaseManager* Database = nullptr;
  TDIRIDIStatementManager* Statement = nullptr;
};

// ---- Create and free ----

TEST_F(StatementRemoteTest, AStatementIsCreatedAndFreedOnTheServer) {
  TStatementPeer Peer;
  TDIRIDIStatementManager& S = NewStatement(Peer);
  EXPECT_TRUE(S.IsRemote());
  EXPECT_EQ(S.RemoteID(), kFirstStatement);
  EXPECT_EQ(S.DataQuery(), nullptr);
  EXPECT_EQ(Database->StatementManagerCount(), 1);
  const auto Created = Peer.Seen(REQUEST_CREATESTMT);
  ASSERT_EQ(Created.size(), 1u);
  EXPECT_EQ(Created[0].Values, TValueList(TValues().Int(kDatabaseID)));
  // The whole request: code 790 at offset 21, one value of 4 bytes.
  ASSERT_GE(Created[0].Raw.size(), 35u);
  // The code goes low byte first: 0x16 is 22 and 0x03 is 3, and 3 * 256 + 22 = 790.
  EXPECT_EQ(testing::Slice(Created[0].Raw.data(), 21, 23), testing::Bytes({0x16, 0x03}));
  // The first number, 8, covers what follows it: a length of 4 bytes and a value of 4 bytes. The 4
  // is that value's length and the last four bytes are the database number 12, low byte first.
  EXPECT_EQ(testing::Slice(Created[0].Raw.data(), 23, 35),
            testing::Bytes({8, 0, 0, 0, 4, 0, 0, 0, kDatabaseID, 0, 0, 0}));
  delete Statement;
  Statement = nullptr;
  // The log is filled on the peer's side, so the test waits until its last entry is the free
  // request. Taking back() is allowed because login, open and create are logged already.
  EXPECT_EQ(Peer.Log.WaitUntil([](const auto& Items) { return Items.back().Code == REQUEST_FREESTMT; }).back().Values,
            TValueList(TValues().Int(kFirstStatement)));
  EXPECT_EQ(Database->StatementManagerCount(), 0);
}

TEST_F(StatementRemoteTest, ACreateTheServerRefusesLeavesNothingRegistered) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_CREATESTMT] = [](TPeerConnection& C) { C.ReplyError(DIRIDI_NOSUCHFILTER); };
  Open(Peer);
  // The error leaves the constructor, so there is no statement to delete and the language releases
  // the memory. What remains to be checked is that the database's count went back to 0.
  EXPECT_EQ(EngineErrorOf([&] { new TDIRIDIStatementManager(Database); }), DIRIDI_NOSUCHFILTER);
  EXPECT_EQ(Database->StatementManagerCount(), 0);
}

TEST_F(StatementRemoteTest, AFreeTheServerRefusesOrCannotReceiveIsIgnored) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_FREESTMT] = [](TPeerConnection& C) { C.ReplyError(DIRIDI_NOSUCHFILTER); };
  NewStatement(Peer);
  // The refusal stays inside Reset, and the statement counts as freed all the same: neither the
  // second Reset nor the destructor sends the request again, and the count stays 1.
  EXPECT_NO_THROW(Statement->Reset());
  EXPECT_EQ(Peer.Seen(REQUEST_FREESTMT).size(), 1u);
  // A second Reset sends nothing more.
  EXPECT_NO_THROW(Statement->Reset());
  delete Statement;
  Statement = nullptr;
  EXPECT_EQ(Peer.Seen(REQUEST_FREESTMT).size(), 1u);
  // On a connection that is down nothing is sent, nothing reconnects.
  NewStatement(Peer);
  // Freeing a statement must not bring a closed connection back to life. The destructor then works
  // locally, so the count of free requests stays at the 1 from the first statement.
  Session->Remote().Disconnect();
  delete Statement;
  Statement = nullptr;
  EXPECT_EQ(Peer.Seen(REQUEST_FREESTMT).size(), 1u);
}

// ---- Prepare ----

TEST_F(StatementRemoteTest, ThePrepareRequestCarriesLineAndColumnFrom409) {
  struct TCase {
    LargeInt Server;
    bool LineColumn;
  };
  // One version just below the boundary and one exactly on it, so moving the check by a single
  // step fails one of the two.
  for (const TCase Case : {TCase{40800, false}, TCase{40900, true}}) {
    SCOPED_TRACE(Case.Server);
    TPeerIdentity Identity;
    Identity.Version = Version(Case.Server);
    TStatementPeer Peer(Identity);
    // The handler refers to Identity and Case, so both must live as long as the peer. Identity is
    // declared before Peer and therefore destroyed after it.
    Peer.Handlers[REQUEST_PREPARESTMT] = [&](TPeerConnection& C) {
      PackHead(C.BeginReply(), qtCommit, false, false, false, 0, Identity.Version);
      // Between BeginReply and SendReply, the channel's Request is the reply being written, so the
      // name is appended behind the head. C.Request(), by contrast, is the message that came in.
      PackStatementTableName(C.Channel().Request(), "");
      C.SendReply();
    };
    TDIRIDIStatementManager& S = NewStatement(Peer);
    S.SetWantLiveResult(true);
    S.SetMaxNumOfRows(25);
    S.PrepareStatement("COMMIT", 3, 9);
    TValues Expected;
    Expected.Int(kFirstStatement).Int(6).Str("COMMIT").Bool(true).Int(25);
    if (Case.LineColumn) Expected.Int(3).Int(9);
    EXPECT_EQ(Peer.Seen(REQUEST_PREPARESTMT).at(0).Values, Expected.Get());
    // The order matters: the statement uses the database and the session holds the database.
    // Clearing the pointer at the end makes the next NewStatement open the database again, through
    // the new session and on the next round's peer.
    delete Statement;
    Statement = nullptr;
    Engine->CloseSession(Session);
    Session = Engine->StartSession();
    Database = nullptr;
  }
}

TEST_F(StatementRemoteTest, ThePrepareReplyIsReadAtEachVersion) {
  struct TCase {
    LargeInt Server;
    Integer Parameters;    // as read
    const char* TableName;  // as read
  };
  // The table name is read from 4.01 and the parameter count from 4.04. At 40000 the name is in
  // the reply all the same, so the client has to leave a trailing value unread without failing.
  for (const TCase Case : {TCase{40000, 0, ""}, TCase{40100, 0, "orders"}, TCase{40300, 0, "orders"},
                           TCase{40400, 3, "orders"}, TCase{44500, 3, "orders"}}) {
    SCOPED_TRACE(Case.Server);
    TPeerIdentity Identity;
    Identity.Version = Version(Case.Server);
    TStatementPeer Peer(Identity);
    Peer.Handlers[REQUEST_PREPARESTMT] = [&](TPeerConnection& C) {
      PackHead(C.BeginReply(), qtUpdate, true, false, false, 3, Identity.Version);
      // The server writes the table name for every client.
      PackStatementTableName(C.Channel().Request(), "orders");
      C.SendReply();
    };
    TDIRIDIStatementManager& S = NewStatement(Peer);
    S.PrepareStatement("UPDATE orders SET a = ?, b = ?, c = ?", 1, 1);
    EXPECT_EQ(S.StatementType(), qtUpdate);
    EXPECT_TRUE(S.IsLiveResult());
    EXPECT_EQ(S.ParametersCount(), Case.Parameters);
    EXPECT_EQ(S.TableName(), Case.TableName);
    EXPECT_EQ(S.ResultCursor(), nullptr);
    delete Statement;
    Statement = nullptr;
    Engine->CloseSession(Session);
    Session = Engine->StartSession();
    Database = nullptr;
  }
}

TEST_F(StatementRemoteTest, ACannedResultIsOpenedInRemoteQueryWithoutARequest) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_PREPARESTMT] = [](TPeerConnection& C) {
    // Neither live nor in place, but with all columns: after such a head comes the result cursor
    // directly, with no database part before it and no field definitions behind it.
    PackHead(C.BeginReply(), qtSelect, false, false, true, 0, DIRIDI_ENGINE_VERSION);
    PackResultCursor(C.Channel().Request(), true, false, true, DIRIDI_ENGINE_VERSION);
    C.SendReply();
  };
  TDIRIDIStatementManager& S = NewStatement(Peer);
  ASSERT_EQ(OpenDatabases(), 1);
  S.PrepareStatement("SELECT * FROM orders", 1, 1);
  TDIRIDICursor* Result = S.ResultCursor();
  ASSERT_NE(Result, nullptr);
  EXPECT_TRUE(Result->IsOpen());
  EXPECT_EQ(Result->RemoteID(), 31);
  EXPECT_EQ(Result->TableName(), "result");
  EXPECT_TRUE(Result->ResultSet());
  EXPECT_EQ(Result->DatabaseManager()->Name(), RemoteQueryDatabaseName);
  // Zero because this database exists on the client alone; the server gave no handle for it.
  EXPECT_EQ(Result->DatabaseManager()->RemoteID(), 0);
  EXPECT_EQ(Result->FieldCount(), 2);
  EXPECT_EQ(Result->RecordCount(), 30);
  EXPECT_EQ(S.LocaleID(), 0);
  EXPECT_EQ(OpenDatabases(), 2);
  // No open, cursor or database request went out for it.
  EXPECT_EQ(Peer.Codes(), (std::vector<Word>{REQUEST_LOGIN, REQUEST_OPENDATADIR, REQUEST_CREATESTMT,
                                             REQUEST_PREPARESTMT}));

  // An execution refreshes the same cursor from the reply.
  Peer.Handlers[REQUEST_EXECUTESTMT] = [](TPeerConnection& C) {
    TDIRIDIExecuteReplyHead Head;
    Head.ExecutionTime = 0.25;
    Head.RowsAffected = 7;
    PackExecuteReplyHead(C.BeginReply(), Head, false, DIRIDI_ENGINE_VERSION);
    testing::TPeerCursorInfo Info;
    Info.RecordCount = 7;
    Info.BookmarkSize = 5;
    testing::PackCursorInfo(C.Channel().Request(), Info);
    C.SendReply();
  };
  // The same pointer comes back, so a caller may hold the cursor across executions. Only its
  // information is renewed: the record count goes from the 30 of the prepare reply to 7.
  EXPECT_EQ(Execute(), Result);
  EXPECT_EQ(S.RowsAffected(), 7);
  EXPECT_DOUBLE_EQ(S.ExecutionTime(), 0.25);
  EXPECT_EQ(Result->RecordCount(), 7);
  EXPECT_FALSE(Result->FiltersInEffect());

  // Freeing the statement closes the result and its database.
  delete Statement;
  Statement = nullptr;
  EXPECT_EQ(OpenDatabases(), 1);
  // Closing the result is local work for the client; the server's cursor gets no request of its
  // own.
  EXPECT_TRUE(Peer.Seen(REQUEST_FREECURSOR).empty());
  EXPECT_TRUE(Peer.Seen(REQUEST_CLOSECURSOR).empty());
}

TEST_F(StatementRemoteTest, ALiveResultsDatabaseLearnsItsHandleFrom424) {
  struct TCase {
    LargeInt Server;
    const char* DatabaseName;
    Integer RemoteID;
  };
  // A database the client never opened takes the handle (4.24 on); the
  // client's own keeps its own.
  for (const TCase Case : {TCase{42300, "Shop", 0}, TCase{42400, "Shop", 77}, TCase{42400, "Store", kDatabaseID}}) {
    SCOPED_TRACE(std::to_string(Case.Server) + Case.DatabaseName);
    TPeerIdentity Identity;
    Identity.Version = Version(Case.Server);
    TStatementPeer Peer(Identity);
    Peer.Handlers[REQUEST_PREPARESTMT] = [&](TPeerConnection& C) {
      PackHead(C.BeginReply(), qtSelect, true, true, false, 0, Identity.Version);
      TDIRIDIOutgoingMessage& M = C.Channel().Request();
      // The reply offers handle 77 whatever the name. The client uses it for Shop from 4.24, has 0
      // for Shop at 4.23, and keeps its own 12 for Store, which it opened itself.
      PackResultDatabase(M, Case.DatabaseName, 77, Identity.Version);
      PackResultCursor(M, true, true, true, Identity.Version);
      // Needed because the head said that not all columns are selected. Leaving it out turns this
      // into the malformed reply of case 4 in AMalformedPrepareReplyLeavesNothingOpen.
      PackFields(M);
      C.SendReply();
    };
    TDIRIDIStatementManager& S = NewStatement(Peer);
    S.SetWantLiveResult(true);
    S.PrepareStatement("SELECT ID, Name FROM orders", 1, 1);
    TDIRIDICursor* Result = S.ResultCursor();
    ASSERT_NE(Result, nullptr);
    EXPECT_TRUE(S.IsLiveResult());
    EXPECT_TRUE(S.InPlaceResult());
    EXPECT_EQ(Result->DatabaseManager()->Name(), Case.DatabaseName);
    EXPECT_EQ(Result->DatabaseManager()->RemoteID(), Case.RemoteID);
    // Its fields came from the reply.
    ASSERT_EQ(Result->FieldCount(), 2);
    EXPECT_EQ(Result->FieldDefinition(2)->FieldName, "RName");
    delete Statement;
    Statement = nullptr;
    Engine->CloseSession(Session);
    Session = Engine->StartSession();
    Database = nullptr;
  }
}

TEST_F(StatementRemoteTest, ALiveResultOfAllColumnsMapsTheTablesOwnFields) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_PREPARESTMT] = [](TPeerConnection& C) {
    // With all columns selected no field definitions follow, and the client takes the fields from
    // the table's static information. That is why the second field is called Name here and not
    // RName.
    PackHead(C.BeginReply(), qtSelect, true, true, true, 0, DIRIDI_ENGINE_VERSION);
    TDIRIDIOutgoingMessage& M = C.Channel().Request();
    PackResultDatabase(M, "Store", kDatabaseID, DIRIDI_ENGINE_VERSION);
    PackResultCursor(M, true, true, true, DIRIDI_ENGINE_VERSION);
    C.SendReply();
  };
  TDIRIDIStatementManager& S = NewStatement(Peer);
  S.PrepareStatement("SELECT * FROM orders", 1, 1);
  ASSERT_NE(S.ResultCursor(), nullptr);
  EXPECT_TRUE(S.SelectAllColumns());
  EXPECT_EQ(S.ResultCursor()->FieldDefinition(2)->FieldName, "Name");
  // The result lives in the client's own database, used once more.
  EXPECT_EQ(S.ResultCursor()->DatabaseManager(), Database);
  // One use is the client's own open and the other is the result's. Deleting the statement gives
  // back the second and leaves the database open for the client.
  EXPECT_EQ(Database->UseCount(), 2);
  delete Statement;
  Statement = nullptr;
  EXPECT_EQ(Database->UseCount(), 1);
}

// A prepare reply that fails half-way leaves no result cursor and no
// database open; a second prepare replaces the first result.
TEST_F(StatementRemoteTest, AMalformedPrepareReplyLeavesNothingOpen) {
  TStatementPeer Peer;
  // Read by the handler on the peer's side and changed by the test between prepares, so one peer
  // can send every shape.
  std::atomic<int> Shape{0};
  Peer.Handlers[REQUEST_PREPARESTMT] = [&](TPeerConnection& C) {
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    switch (Shape.load()) {
      case 0:  // a statement type no statement has
        PackHead(M, 23, false, false, false, 0, DIRIDI_ENGINE_VERSION);
        break;
      case 1:
        PackHead(M, 0, false, false, false, 0, DIRIDI_ENGINE_VERSION);
        break;
      case 2:  // a negative parameter count
        PackHead(M, qtDelete, false, false, false, -1, DIRIDI_ENGINE_VERSION);
        break;
      case 3:  // a SELECT whose cursor information is cut short
        PackHead(M, qtSelect, false, false, true, 0, DIRIDI_ENGINE_VERSION);
        // Written by hand to stop in the middle. The flags are those of a canned result from
        // PackResultCursor, and the static information is whole, so the failure comes late, after
        // much of the cursor has been read.
        M.PackInteger(31);
        M.PackString("result");
        M.PackBoolean(true);
        M.PackBoolean(true);
        M.PackBoolean(true);
        M.PackBoolean(false);
        TPeerTable().PackStaticInfo(M, true);
        M.PackInteger(1);
        break;
      case 4:  // a live SELECT without its field definitions
        // Shop is a database the client had not opened, so the failure must also undo whatever was
        // opened for it: the count of open databases has to be 1 again.
        PackHead(M, qtSelect, true, true, false, 0, DIRIDI_ENGINE_VERSION);
        PackResultDatabase(M, "Shop", 77, DIRIDI_ENGINE_VERSION);
        PackResultCursor(M, true, true, true, DIRIDI_ENGINE_VERSION);
        break;
      default:  // a good one
        PackHead(M, qtSelect, false, false, true, 0, DIRIDI_ENGINE_VERSION);
        PackResultCursor(M, true, false, true, DIRIDI_ENGINE_VERSION);
        break;
    }
    C.SendReply();
  };
  TDIRIDIStatementManager& S = NewStatement(Peer);
  for (int I = 0; I < 5; ++I) {
    SCOPED_TRACE(I);
    Shape = I;
    EXPECT_EQ(EngineErrorOf([&] { S.PrepareStatement("SELECT a FROM t", 1, 1); }), DIRIDI_UNCOMPRESS);
    EXPECT_EQ(S.ResultCursor(), nullptr);
    EXPECT_EQ(OpenDatabases(), 1);
    // Even the type is not kept, though cases 2 to 4 carry a valid one in the head: after a failed
    // prepare the statement looks unprepared.
    EXPECT_EQ(S.StatementType(), 0);
  }
  Shape = 5;
  S.PrepareStatement("SELECT a FROM t", 1, 1);
  TDIRIDICursor* First = S.ResultCursor();
  ASSERT_NE(First, nullptr);
  S.PrepareStatement("SELECT a FROM t", 1, 1);
  // Only checked for being there. Comparing it with First would prove nothing, since the new
  // cursor may be given the memory of the old one.
  EXPECT_NE(S.ResultCursor(), nullptr);
  EXPECT_EQ(OpenDatabases(), 2);
  // An error after a good one closes the good one's result too.
  Shape = 3;
  EXPECT_EQ(EngineErrorOf([&] { S.PrepareStatement("SELECT a FROM t", 1, 1); }), DIRIDI_UNCOMPRESS);
  EXPECT_EQ(S.ResultCursor(), nullptr);
  EXPECT_EQ(OpenDatabases(), 1);
}

TEST_F(StatementRemoteTest, TheServersParseErrorComesBackWithItsPosition) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_PREPARESTMT] = [](TPeerConnection& C) {
    TDIRIDIRemoteErrorContext Context;
    Context.DatabaseName = "Store";
    Context.Message = "Expected FROM but instead found b in SELECT SQL statement";
    Context.Line = 2;
    Context.Column = 5;
    C.ReplyError(DIRIDI_SQLPARSE, Context);
  };
  TDIRIDIStatementManager& S = NewStatement(Peer);
  try {
    S.PrepareStatement("SELECT a\n    b", 1, 1);
    FAIL() << "no error";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_SQLPARSE);
    EXPECT_EQ(E.ErrorLine(), 2);
    EXPECT_EQ(E.ErrorColumn(), 5);
    EXPECT_EQ(E.ErrorDatabaseName(), "Store");
  }
}

// ---- Execute ----

TDIRIDIParameterBlock ThreeParameters() {
  TDIRIDIParameterBlock Block;
  // No value pointer makes the parameter NULL. Together with a string and a BLOB this covers the
  // three ways a value is laid out in the request.
  AppendParameter(Block, DIRIDI_INTEGER, 0, 4, 0, nullptr);
  AppendStringParameter(Block, "ab");
  const std::vector<Byte> Blob = {9, 8, 7};
  AppendBlobParameter(Block, DIRIDI_GRAPHIC, &Blob);
  return Block;
}

TEST_F(StatementRemoteTest, TheExecuteRequestCarriesTheParametersAndThePlanFlagFrom411) {
  struct TCase {
    LargeInt Server;
    bool PlanFlag;
  };
  for (const TCase Case : {TCase{41000, false}, TCase{41100, true}}) {
    SCOPED_TRACE(Case.Server);
    TPeerIdentity Identity;
    Identity.Version = Version(Case.Server);
    TStatementPeer Peer(Identity);
    Peer.Handlers[REQUEST_PREPARESTMT] = [&](TPeerConnection& C) {
      // The count of 3 matches the three parameters the test passes to the execution.
      PackHead(C.BeginReply(), qtDelete, true, false, false, 3, Identity.Version);
      PackStatementTableName(C.Channel().Request(), "t");
      C.SendReply();
    };
    Peer.Handlers[REQUEST_EXECUTESTMT] = [&](TPeerConnection& C) {
      TDIRIDIExecuteReplyHead Head;
      Head.RowsAffected = 2;
      Head.Plan = "the plan\r\n";
      // The plan is put in at both versions, but the packer writes it only for a peer of 4.11 or
      // later. At 4.10 the reply holds none and the marker text survives.
      PackExecuteReplyHead(C.BeginReply(), Head, true, Identity.Version);
      C.SendReply();
    };
    TDIRIDIStatementManager& S = NewStatement(Peer);
    S.PrepareStatement("DELETE FROM t WHERE a = ? OR b = ? OR c = ?", 1, 1);
    AnsiString Plan;
    EXPECT_EQ(Execute(ThreeParameters(), true, &Plan, true, false, true), nullptr);
    EXPECT_EQ(S.RowsAffected(), 2);
    // An older server sends no plan: the caller's text stays.
    EXPECT_EQ(Plan, Case.PlanFlag ? "the plan\r\n" : "given");

    // A second block with the same content gives the expected definitions, so the test does not
    // depend on the block that went through the execution.
    const TDIRIDIParameterBlock Sent = ThreeParameters();
    std::array<Byte, FieldDefinitionSize> Slot{};
    TValues Expected;
    // The statement number and a two-byte count come first, then the definitions of all the
    // parameters, and after them the values in the same order.
    Expected.Int(kFirstStatement).Word2(3);
    for (const TDIRIDIFieldDefinition& Definition : Sent.Definitions) {
      PackFieldDefinition(Definition, Slot.data(), TFieldDefinitionForm::Whole);
      Expected.Raw(std::vector<Byte>(Slot.begin(), Slot.end()));
    }
    Expected.Raw({0, 0, 0, 0, 0});           // NULL Integer: presence 0, 4 zero bytes
    Expected.Raw({1, 'a', 'b', 0});          // the string and its terminator
    // The slot has 9 bytes: 1 for presence, 4 for the length of 3, low byte first, and 4 zeros.
    // The content is not in the slot but follows after the last parameter's slot.
    Expected.Raw({1, 3, 0, 0, 0, 0, 0, 0, 0});  // presence, length 3, the slot as zeros
    Expected.Raw({9, 8, 7});                // the BLOB's bytes
    if (Case.PlanFlag) Expected.Bool(true);
    // Progress, data lost and log, in the order of the arguments given to Execute above: true,
    // false, true.
    Expected.Bool(true).Bool(false).Bool(true);
    EXPECT_EQ(Peer.Seen(REQUEST_EXECUTESTMT).at(0).Values, Expected.Get());
    delete Statement;
    Statement = nullptr;
    Engine->CloseSession(Session);
    Session = Engine->StartSession();
    Database = nullptr;
  }
}

TEST_F(StatementRemoteTest, AnExecutionWithoutParametersStillSendsACountOfNought) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_PREPARESTMT] = [](TPeerConnection& C) {
    PackHead(C.BeginReply(), qtCommit, false, false, false, 0, DIRIDI_ENGINE_VERSION);
    PackStatementTableName(C.Channel().Request(), "");
    C.SendReply();
  };
  Peer.Handlers[REQUEST_EXECUTESTMT] = [](TPeerConnection& C) {
    PackExecuteReplyHead(C.BeginReply(), {}, false, DIRIDI_ENGINE_VERSION);
    C.SendReply();
  };
  TDIRIDIStatementManager& S = NewStatement(Peer);
  S.PrepareStatement("COMMIT", 1, 1);
  AnsiString Plan;
  Execute({}, false, &Plan);
  // A current server sends a plan even when none was asked for, an empty one, and it replaces the
  // marker text. Compare the 4.10 case above, where the marker stays.
  EXPECT_EQ(Plan, "");
  EXPECT_EQ(Peer.Seen(REQUEST_EXECUTESTMT).at(0).Values,
            TValueList(TValues().Int(kFirstStatement).Word2(0).Bool(false).Bool(false).Bool(false).Bool(false)));
}

// The client's database mirrors the server's transaction state.
TEST_F(StatementRemoteTest, TransactionsAreMirroredOnTheClientsDatabase) {
  struct TCase {
    LargeInt Server;
    bool Restricted;
  };
  for (const TCase Case : {TCase{40500, false}, TCase{40600, true}}) {
    SCOPED_TRACE(Case.Server);
    TPeerIdentity Identity;
    Identity.Version = Version(Case.Server);
    TStatementPeer Peer(Identity);
    // Both handlers answer by this value, so the test sets it before each prepare of another kind.
    // The SQL text itself does not influence the peer.
    std::atomic<Byte> Type{qtStartTransaction};
    Peer.Handlers[REQUEST_PREPARESTMT] = [&](TPeerConnection& C) {
      PackHead(C.BeginReply(), Type.load(), false, false, false, 0, Identity.Version);
      PackStatementTableName(C.Channel().Request(), "");
      C.SendReply();
    };
    Peer.Handlers[REQUEST_EXECUTESTMT] = [&](TPeerConnection& C) {
      PackExecuteReplyHead(C.BeginReply(), {}, false, Identity.Version);
      // Only a start has a table list behind the head. Sending one after a commit or rollback
      // would put values in the reply that do not belong there.
      if (Type.load() == qtStartTransaction) {
        PackTransactionTables(C.Channel().Request(), {"orders", "items"}, Identity.Version);
      }
      C.SendReply();
    };
    TDIRIDIStatementManager& S = NewStatement(Peer);
    S.PrepareStatement("START TRANSACTION WITH orders, items", 1, 1);
    Execute();
    EXPECT_TRUE(Database->InTransaction());
    // Below 4.06 the reply does not tell the client which tables are meant, so the transaction
    // shows as unrestricted although the statement names two.
    EXPECT_EQ(Database->RestrictedTransaction(), Case.Restricted);
    // No transaction request of the database itself went out.
    EXPECT_TRUE(Peer.Seen(REQUEST_STARTTRANS).empty());
    // A second start while the client shows one changes nothing here.
    Execute();
    EXPECT_TRUE(Database->InTransaction());
    Type = qtCommit;
    S.PrepareStatement("COMMIT", 1, 1);
    Execute();
    EXPECT_FALSE(Database->InTransaction());
    // COMMIT and ROLLBACK while it shows none change nothing.
    Execute();
    EXPECT_FALSE(Database->InTransaction());
    Type = qtStartTransaction;
    S.PrepareStatement("START TRANSACTION", 1, 1);
    Execute();
    Type = qtRollback;
    S.PrepareStatement("ROLLBACK", 1, 1);
    Execute();
    EXPECT_FALSE(Database->InTransaction());
    EXPECT_TRUE(Peer.Seen(REQUEST_COMMITTRANS).empty());
    EXPECT_TRUE(Peer.Seen(REQUEST_ROLLBACKTRANS).empty());
    delete Statement;
    Statement = nullptr;
    Engine->CloseSession(Session);
    Session = Engine->StartSession();
    Database = nullptr;
  }
}

TEST_F(StatementRemoteTest, AMalformedTransactionListIsRefused) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_PREPARESTMT] = [](TPeerConnection& C) {
    PackHead(C.BeginReply(), qtStartTransaction, false, false, false, 0, DIRIDI_ENGINE_VERSION);
    PackStatementTableName(C.Channel().Request(), "");
    C.SendReply();
  };
  Peer.Handlers[REQUEST_EXECUTESTMT] = [](TPeerConnection& C) {
    PackExecuteReplyHead(C.BeginReply(), {}, false, DIRIDI_ENGINE_VERSION);
    // A count of a million with no names behind it. The client must end with an error when the
    // names run out, and the database must not show a transaction from a half-read reply.
    C.Channel().Request().PackInteger(1000000);  // more names than the reply holds
    C.SendReply();
  };
  TDIRIDIStatementManager& S = NewStatement(Peer);
  S.PrepareStatement("START TRANSACTION", 1, 1);
  EXPECT_EQ(EngineErrorOf([&] { Execute(); }), DIRIDI_UNCOMPRESS);
  EXPECT_FALSE(Database->InTransaction());
}

TEST_F(StatementRemoteTest, APlanWhoseLengthIsNotItsTextIsRefused) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_PREPARESTMT] = [](TPeerConnection& C) {
    PackHead(C.BeginReply(), qtCommit, false, false, false, 0, DIRIDI_ENGINE_VERSION);
    PackStatementTableName(C.Channel().Request(), "");
    C.SendReply();
  };
  Peer.Handlers[REQUEST_EXECUTESTMT] = [](TPeerConnection& C) {
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    M.PackDouble(0);
    M.PackInteger(0);
    // The length says 9 but the text has 5 letters. The head is written value by value here
    // because PackExecuteReplyHead would work out a matching length.
    M.PackInteger(9);
    M.PackString("short");
    C.SendReply();
  };
  TDIRIDIStatementManager& S = NewStatement(Peer);
  S.PrepareStatement("COMMIT", 1, 1);
  AnsiString Plan = "kept";
  TDIRIDICursor* Result = nullptr;
  EXPECT_EQ(EngineErrorOf([&] { S.ExecuteStatement(Result, {}, true, Plan, false, false, false); }),
            DIRIDI_UNCOMPRESS);
}

// ---- Callbacks ----

struct THooks {
  // Records the calls in order and holds the answers the hooks give to the two questions, abort
  // and data lost.
  std::vector<std::string> Calls;
  bool Abort = false;
  bool Continue = true;
  bool StopAsking = false;
};

// The statement gets the bare address of Hooks, so Hooks must stay in place for as long as an
// execution or save may call back.
void SetHooks(TDIRIDIStatementManager& S, THooks& Hooks) {
  S.SetProgressCallback(&Hooks, [](void* D, Word Percent) {
    static_cast<THooks*>(D)->Calls.push_back("progress " + std::to_string(Percent));
  });
  S.SetAbortProgressCallback(&Hooks, [](void* D, Word Percent, bool& Abort) {
    auto& H = *static_cast<THooks*>(D);
    // The incoming value is noted before the answer overwrites it. The word asked thus proves that
    // the server's proposal reached the hook.
    H.Calls.push_back("abort " + std::to_string(Percent) + (Abort ? " asked" : ""));
    Abort = H.Abort;
  });
  S.SetSteppedProgressCallback(&Hooks, [](void* D, const AnsiString& Step, Word Percent) {
    static_cast<THooks*>(D)->Calls.push_back(Step + " " + std::to_string(Percent));
  });
  S.SetLogCallback(&Hooks, [](void* D, const AnsiString& Message) {
    static_cast<THooks*>(D)->Calls.push_back("log " + Message);
  });
  S.SetDataLostCallback(&Hooks, [](void* D, Byte Cause, const AnsiString& Context, bool& Continue, bool& StopAsking) {
    auto& H = *static_cast<THooks*>(D);
    H.Calls.push_back("lost " + std::to_string(Cause) + " " + Context);
    Continue = H.Continue;
    StopAsking = H.StopAsking;
  });
}

// The server's callbacks during an execution: each hook is called, and the
// questions get the hooks' answers; the answers the peer read are logged.
class TCallbackScript {
 public:
  // Filled while the server side handles the execution. The test reads it after Execute has
  // returned, when the script has nothing more to add.
  std::vector<std::string> Answers;
  Word Extra = 0;  // a callback type to send before the reply

  // The callbacks go out one after another before the reply to the same request, so the client has
  // to deal with all five while it still waits for its result.
  void operator()(TPeerConnection& C) {
    TDIRIDIProgressCallback Progress;
    Progress.Percent = 10;
    C.Callback(Progress);
    TDIRIDIProgressAbortCallback Abort;
    Abort.Percent = 20;
    // The proposal goes out in the same object that receives the answer. Starting from true makes
    // a hook's false visible as "abort no".
    Abort.Abort = true;
    if (C.Callback(Abort)) Answers.push_back(std::string("abort ") + (Abort.Abort ? "yes" : "no"));
    TDIRIDISteppedProgressCallback Stepped;
    Stepped.Step = "Verifying";
    Stepped.Percent = 30;
    C.Callback(Stepped);
    TDIRIDILogMessageCallback Log;
    Log.Message = "a line";
    C.Callback(Log);
    TDIRIDIDataLostCallback Lost;
    Lost.Cause = 2;
    Lost.Context = "field x";
    Lost.Continue = true;
    Lost.StopAsking = false;
    if (C.Callback(Lost)) {
      Answers.push_back(std::string("lost ") + (Lost.Continue ? "continue" : "stop") +
                        (Lost.StopAsking ? " quiet" : ""));
    }
    // Sends the other callback type as the last message and leaves out the normal reply, because
    // the client is expected to end the exchange there.
    if (Extra != 0) {
      BeginCallback(C.BeginReply(DIRIDI_REMOTECALLBACK), Extra);
      C.SendReply();
      return;
    }
    PackExecuteReplyHead(C.BeginReply(), {}, false, DIRIDI_ENGINE_VERSION);
    C.SendReply();
  }
};

TEST_F(StatementRemoteTest, TheServersCallbacksReachTheHooksAndTheQuestionsAreAnswered) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_PREPARESTMT] = [](TPeerConnection& C) {
    PackHead(C.BeginReply(), qtAlterTable, true, false, false, 0, DIRIDI_ENGINE_VERSION);
    PackStatementTableName(C.Channel().Request(), "t");
    C.SendReply();
  };
  TCallbackScript Script;
  Peer.Handlers[REQUEST_EXECUTESTMT] = [&](TPeerConnection& C) { Script(C); };
  TDIRIDIStatementManager& S = NewStatement(Peer);
  S.PrepareStatement("ALTER TABLE t ADD x INTEGER", 1, 1);
  THooks Hooks;
  Hooks.Abort = false;
  Hooks.Continue = false;
  Hooks.StopAsking = true;
  SetHooks(S, Hooks);
  Execute({}, false, nullptr, true, true, true);
  EXPECT_EQ(Hooks.Calls, (std::vector<std::string>{"progress 10", "abort 20 asked", "Verifying 30", "log a line",
                                                   "lost 2 field x"}));
  // Both proposals are turned round: abort was offered as true and comes back false, continue was
  // offered as true and comes back false, and the wish to stop asking is added.
  EXPECT_EQ(Script.Answers, (std::vector<std::string>{"abort no", "lost stop quiet"}));
  // The answers came as callback responses; the request went once.
  EXPECT_EQ(Peer.Seen(REQUEST_EXECUTESTMT).size(), 1u);
}

TEST_F(StatementRemoteTest, QuestionsWithoutAHookAreAnsweredAsAsked) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_PREPARESTMT] = [](TPeerConnection& C) {
    PackHead(C.BeginReply(), qtAlterTable, true, false, false, 0, DIRIDI_ENGINE_VERSION);
    PackStatementTableName(C.Channel().Request(), "t");
    C.SendReply();
  };
  TCallbackScript Script;
  Peer.Handlers[REQUEST_EXECUTESTMT] = [&](TPeerConnection& C) { Script(C); };
  TDIRIDIStatementManager& S = NewStatement(Peer);
  S.PrepareStatement("ALTER TABLE t ADD x INTEGER", 1, 1);
  Execute();
  // Without hooks the proposals return unchanged: abort true gives yes, continue true with stop
  // asking false gives "lost continue".
  EXPECT_EQ(Script.Answers, (std::vector<std::string>{"abort yes", "lost continue"}));
}

TEST_F(StatementRemoteTest, AHookThatFailsIsAnsweredAsDeclinedAndItsErrorRaisedAfterwards) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_PREPARESTMT] = [](TPeerConnection& C) {
    PackHead(C.BeginReply(), qtAlterTable, true, false, false, 0, DIRIDI_ENGINE_VERSION);
    PackStatementTableName(C.Channel().Request(), "t");
    C.SendReply();
  };
  TCallbackScript Script;
  Peer.Handlers[REQUEST_EXECUTESTMT] = [&](TPeerConnection& C) { Script(C); };
  TDIRIDIStatementManager& S = NewStatement(Peer);
  S.PrepareStatement("ALTER TABLE t ADD x INTEGER", 1, 1);
  // The hook fails before it sets the flag. The exception may not break off the exchange, or the
  // server would wait for an answer; it is held back and leaves Execute once the reply has been
  // read.
  S.SetAbortProgressCallback(nullptr, [](void*, Word, bool&) { throw std::runtime_error("the hook failed"); });
  EXPECT_THROW(Execute(), std::runtime_error);
  // The abort question still gets its proposed value as answer, and the data lost question after
  // it is reached as well, which shows that the exchange went on past the failure.
  EXPECT_EQ(Script.Answers, (std::vector<std::string>{"abort yes", "lost continue"}));
  EXPECT_EQ(Peer.Seen(REQUEST_EXECUTESTMT).size(), 1u) << "never sent twice";
}

TEST_F(StatementRemoteTest, ACallbackOfAnotherTypeEndsTheExchange) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_PREPARESTMT] = [](TPeerConnection& C) {
    PackHead(C.BeginReply(), qtAlterTable, true, false, false, 0, DIRIDI_ENGINE_VERSION);
    PackStatementTableName(C.Channel().Request(), "t");
    C.SendReply();
  };
  TCallbackScript Script;
  Script.Extra = ctFilterRecord;
  Peer.Handlers[REQUEST_EXECUTESTMT] = [&](TPeerConnection& C) { Script(C); };
  TDIRIDIStatementManager& S = NewStatement(Peer);
  S.PrepareStatement("ALTER TABLE t ADD x INTEGER", 1, 1);
  // Only some engine error is required; which code it is stays open.
  EXPECT_NE(EngineErrorOf([&] { Execute(); }), 0);
}

// ---- Save ----

TEST_F(StatementRemoteTest, SaveResultSendsItsRequestAndTakesProgress) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_SAVERESULT] = [](TPeerConnection& C) {
    TDIRIDIProgressCallback Progress;
    Progress.Percent = 50;
    C.Callback(Progress);
    C.Reply();
  };
  TDIRIDIStatementManager& S = NewStatement(Peer);
  THooks Hooks;
  SetHooks(S, Hooks);
  // No prepare comes first because the peer answers by request code alone. The test is about the
  // request's layout, and about progress being delivered outside an execution too.
  S.SaveResultToTable("Archive", "copy", true);
  EXPECT_EQ(Peer.Seen(REQUEST_SAVERESULT).at(0).Values,
            TValueList(TValues().Int(kFirstStatement).Str("Archive").Str("copy").Bool(true)));
  EXPECT_EQ(Hooks.Calls, std::vector<std::string>{"progress 50"});
}

// ---- Sending again ----

struct TReconnectHook {
  int Calls = 0;
  // Static, so that it fits a plain callback pointer; the object comes in through Data. It agrees
  // to each reconnect without ending the questions, so Calls counts how often the client asked.
  static void Ask(void* Data, bool& Continue, bool& StopAsking) {
    ++static_cast<TReconnectHook*>(Data)->Calls;
    Continue = true;
    StopAsking = false;
  }
};

// A request that went out whole may have run on the server: a lost reply
// is 11276 and the request is never sent again.
TEST_F(StatementRemoteTest, ARequestThatLeftIsNeverSentAgain) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_PREPARESTMT] = [](TPeerConnection& C) {
    PackHead(C.BeginReply(), qtDelete, true, false, false, 0, DIRIDI_ENGINE_VERSION);
    PackStatementTableName(C.Channel().Request(), "t");
    C.SendReply();
  };
  TReconnectHook Hook;
  TDIRIDIStatementManager& S = NewStatement(Peer);
  Session->Remote().SetReconnectCallback(&Hook, &TReconnectHook::Ask);
  S.PrepareStatement("DELETE FROM t", 1, 1);
  // The peer reads the whole request and then hangs up. For the client the DELETE may or may not
  // have run, and sending it again could run it twice.
  Peer.DropOn = REQUEST_EXECUTESTMT;
  EXPECT_EQ(EngineErrorOf([&] { Execute(); }), DIRIDI_REMOTECOMMLOST);
  EXPECT_EQ(Hook.Calls, 0);
  EXPECT_EQ(Peer.Seen(REQUEST_EXECUTESTMT).size(), 1u);
  EXPECT_TRUE(Peer.Seen(REQUEST_RECONNECT).empty());
  // The session stays down after the error: with no reconnect attempted, the hook was not even
  // asked.
  EXPECT_FALSE(Session->Connected());
}

// A request that never left is sent again, byte for byte, after the
// session reconnected.
TEST_F(StatementRemoteTest, ARequestThatNeverLeftIsSentAgainAfterAReconnect) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_PREPARESTMT] = [](TPeerConnection& C) {
    PackHead(C.BeginReply(), qtDelete, true, false, false, 0, DIRIDI_ENGINE_VERSION);
    PackStatementTableName(C.Channel().Request(), "t");
    C.SendReply();
  };
  Peer.Handlers[REQUEST_EXECUTESTMT] = [](TPeerConnection& C) {
    TDIRIDIExecuteReplyHead Head;
    Head.RowsAffected = 4;
    PackExecuteReplyHead(C.BeginReply(), Head, false, DIRIDI_ENGINE_VERSION);
    C.SendReply();
  };
  TReconnectHook Hook;
  TDIRIDIStatementManager& S = NewStatement(Peer);
  Session->Remote().SetReconnectCallback(&Hook, &TReconnectHook::Ask);
  S.PrepareStatement("DELETE FROM t WHERE a = ?", 1, 1);
  // Breaks the connection before the execution is sent, so nothing of that request can have
  // reached the server. This is the one difference from the test above, and it makes sending again
  // harmless.
  Session->Remote().ChaosDisconnect();
  TDIRIDIParameterBlock Block;
  const Integer Five = 5;
  AppendParameter(Block, DIRIDI_INTEGER, 0, 4, 0, &Five);
  Execute(Block);
  EXPECT_EQ(S.RowsAffected(), 4);
  EXPECT_EQ(Hook.Calls, 1);
  // Waits for login, open, create, prepare, reconnect and execute, six entries in all, before the
  // order is compared.
  const auto Seen = Peer.Log.WaitFor(6);
  EXPECT_EQ(Peer.Codes(), (std::vector<Word>{REQUEST_LOGIN, REQUEST_OPENDATADIR, REQUEST_CREATESTMT,
                                             REQUEST_PREPARESTMT, REQUEST_RECONNECT, REQUEST_EXECUTESTMT}));
  // The request as the client packed it: its parameter among its values.
  EXPECT_EQ(Peer.Seen(REQUEST_EXECUTESTMT).at(0).Values.at(3), testing::Bytes({1, 5, 0, 0, 0}));
}

TEST_F(StatementRemoteTest, ADeclinedReconnectIsALostConnection) {
  TStatementPeer Peer;
  Peer.Handlers[REQUEST_PREPARESTMT] = [](TPeerConnection& C) {
    PackHead(C.BeginReply(), qtDelete, true, false, false, 0, DIRIDI_ENGINE_VERSION);
    PackStatementTableName(C.Channel().Request(), "t");
    C.SendReply();
  };
  TDIRIDIStatementManager& S = NewStatement(Peer);
  // Needs no data pointer, as it keeps no state. Refusing gives the caller the same error code as
  // a lost reply, but here the peer has received no execution at all.
  Session->Remote().SetReconnectCallback(nullptr, [](void*, bool& Continue, bool&) { Continue = false; });
  S.PrepareStatement("DELETE FROM t", 1, 1);
  Session->Remote().ChaosDisconnect();
  EXPECT_EQ(EngineErrorOf([&] { Execute(); }), DIRIDI_REMOTECOMMLOST);
  EXPECT_TRUE(Peer.Seen(REQUEST_EXECUTESTMT).empty());
}

}  // namespace
}  // namespace diridi
