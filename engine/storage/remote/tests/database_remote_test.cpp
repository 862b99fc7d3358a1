// The remote paths of a database through its session, against the scripted
// loopback peer: table names and existence, transactions, backup, backup
// information and restore with the server's progress and log callbacks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/remote/callback_messages.h"
#include "engine/storage/remote/tests/session_test_support.h"

namespace diridi {
namespace {

using testing::RequestValues;
using testing::TLoopbackPeer;
using testing::TPeerConnection;
using testing::TPeerIdentity;
using testing::TPeerLog;
using testing::TValues;

using testing::TValueList;
using TSeen = testing::TSeenRequest;

// The peer hands out this number when a database is opened, and the tests then expect it as the
// first value of every later database request whose values they check.
constexpr Integer kDatabaseID = 12;

// Opens the database "Store" as 12; sends a stepped-progress and a log
// callback before each backup or restore reply; answers the other requests
// with what each test scripts.
class TDatabasePeer : public testing::TScriptedPeer {
 public:
  explicit TDatabasePeer(TPeerIdentity Identity = {})
      : TScriptedPeer(Identity, [](TPeerConnection& C, Word Code) {
          // The open reply is an Integer and then a Boolean; returning true marks the request as
          // answered here, so no scripted reply follows.
          if (Code == REQUEST_OPENDATADIR) {
            auto& Reply = C.BeginReply();
            Reply.PackInteger(kDatabaseID);
            Reply.PackBoolean(false);
            C.SendReply();
            return true;
          }
          // Callbacks have to leave before the reply, so they are sent here, and the false below
          // then passes the request on to the test's script. Each such request yields one step and
          // one line, which the counts in the tests rely on.
          if (Code == REQUEST_BACKUP || Code == REQUEST_RESTORE || Code == REQUEST_TABLEEXISTS) {
            TDIRIDISteppedProgressCallback Step;
            Step.Step = "Customers (data)";
            Step.Percent = 50;
            C.Callback(Step);
            TDIRIDILogMessageCallback Line;
            Line.Message = "Customers done";
            C.Callback(Line);
          }
          return false;
        }) {}
};

struct THooks {
  std::vector<std::pair<std::string, Word>> Steps;
  std::vector<std::string> Lines;
  static void Step(void* Data, const AnsiString& Text, Word Percent) {
    static_cast<THooks*>(Data)->Steps.emplace_back(Text, Percent);
  }
  static void Line(void* Data, const AnsiString& Text) {
    static_cast<THooks*>(Data)->Lines.push_back(Text);
  }
};

class DatabaseRemoteTest : public testing::RemoteSessionTest {
 protected:
  // The hooks are registered only once the database is open. The opening itself is entry 0 of the
  // peer's log, so a test's first request after Open is number 1.
  TDIRIDIDatabaseManager* Open(TDatabasePeer& Peer) {
    ConnectAndLogin(Peer.Port(), "clerk", "pw");
    TDIRIDIDatabaseManager* Database = Session->OpenDatabase("Store", "", false, false, true);
    Database->SetSteppedProgressCallback(&Hooks, &THooks::Step);
    Database->SetLogCallback(&Hooks, &THooks::Line);
    return Database;
  }
  // Number counts from 0, so Request(Peer, 1) waits for two entries. If the wait ends with fewer,
  // an empty request is returned and the caller's comparison fails, where indexing would run past
  // the end.
  TSeen Request(TDatabasePeer& Peer, std::size_t Number) {
    const auto Seen = Peer.Log.WaitFor(Number + 1);
    return Seen.size() > Number ? Seen[Number] : TSeen{};
  }

  THooks Hooks;
};

TEST_F(DatabaseRemoteTest, TableNamesAndExistence) {
  TDatabasePeer Peer;
  Peer.Replies[REQUEST_GETTABLENAMES] = [](auto& M) {
    M.PackInteger(2);
    M.PackString("Orders");
    M.PackString("Customers");
  };
  Peer.Replies[REQUEST_TABLEEXISTS] = [](auto& M) { M.PackBoolean(true); };
  TDIRIDIDatabaseManager* Database = Open(Peer);
  // The stale entry shows that the call replaces the list's content and does not append to it.
  std::vector<AnsiString> Names = {"stale"};
  Database->ListTableNames(Names);
  EXPECT_EQ(Names, (std::vector<AnsiString>{"Orders", "Customers"}));  // the server's order
  EXPECT_EQ(Request(Peer, 1).Code, REQUEST_GETTABLENAMES);
  EXPECT_EQ(Request(Peer, 1).Values, TValueList(TValues().Int(kDatabaseID)));
  EXPECT_TRUE(Database->TableExists("Orders", false, false));
  EXPECT_EQ(Request(Peer, 2).Code, REQUEST_TABLEEXISTS);
  EXPECT_EQ(Request(Peer, 2).Values, TValueList(TValues().Int(kDatabaseID).Str("Orders")));
  // One step and not two: the peer sends callbacks for the existence request but none for the
  // table names.
  EXPECT_EQ(Hooks.Steps, (std::vector<std::pair<std::string, Word>>{{"Customers (data)", 50}}));
  EXPECT_EQ(Hooks.Lines, std::vector<std::string>{"Customers done"});
}

TEST_F(DatabaseRemoteTest, ANameListLongerThanItsReplyIsRefused) {
  TDatabasePeer Peer;
  Peer.Replies[REQUEST_GETTABLENAMES] = [](auto& M) {
    // The count promises a million names but the values hold one, so the second read finds nothing
    // left. The call is expected to fail, and not even the one readable name may reach the
    // caller's list.
    M.PackInteger(1000000);
    M.PackString("Orders");
  };
  TDIRIDIDatabaseManager* Database = Open(Peer);
  std::vector<AnsiString> Names;
  EXPECT_EQ(testing::EngineErrorOf([&] { Database->ListTableNames(Names); }), DIRIDI_UNCOMPRESS);
  EXPECT_TRUE(Names.empty());
}

TEST_F(DatabaseRemoteTest, TransactionsCarryTheirValues) {
  TDatabasePeer Peer;
  TDIRIDIDatabaseManager* Database = Open(Peer);
  Database->StartTransaction(false, {});
  Database->CommitTransaction(true, false, false);  // locks kept: still in a transaction
  // The commit left the transaction active, so this rollback still has one to end; only after it
  // is InTransaction expected to be false.
  Database->RollbackTransaction(false);
  EXPECT_FALSE(Database->InTransaction());
  EXPECT_EQ(Request(Peer, 1).Code, REQUEST_STARTTRANS);
  // The 0 is the length of the empty table list; the Boolean given to StartTransaction does not
  // travel.
  EXPECT_EQ(Request(Peer, 1).Values, TValueList(TValues().Int(kDatabaseID).Int(0)));
  EXPECT_EQ(Request(Peer, 2).Code, REQUEST_COMMITTRANS);
  EXPECT_EQ(Request(Peer, 2).Values, TValueList(TValues().Int(kDatabaseID).Bool(false).Bool(true)));
  EXPECT_EQ(Request(Peer, 3).Code, REQUEST_ROLLBACKTRANS);
  EXPECT_EQ(Request(Peer, 3).Values, TValueList(TValues().Int(kDatabaseID)));
}

TEST_F(DatabaseRemoteTest, AServerBefore406GetsNoTableList) {
  TPeerIdentity Old;
  // Versions are scaled by 10,000, so 40500 is 4.05, just below the first version that gets the
  // list.
  Old.Version = Currency::FromScaled(40500);
  TDatabasePeer Peer(Old);
  TDIRIDIDatabaseManager* Database = Open(Peer);
  Database->StartTransaction(false, {});
  // Even the 0 for an empty list is left out here, unlike in the request to a current server.
  EXPECT_EQ(Request(Peer, 1).Values, TValueList(TValues().Int(kDatabaseID)));
}

TEST_F(DatabaseRemoteTest, BackupInformationAndRestoreOnTheServer) {
  TDatabasePeer Peer;
  Peer.Replies[REQUEST_BACKUP] = [](auto& M) { M.PackBoolean(true); };
  // The reply holds the call's result, the description, the date, and then a count followed by
  // that many table names.
  Peer.Replies[REQUEST_BACKUPINFO] = [](auto& M) {
    M.PackBoolean(true);
    M.PackString("Friday");
    M.PackDateTime(45000.5);
    M.PackInteger(1);
    M.PackString("Customers");
  };
  Peer.Replies[REQUEST_RESTORE] = [](auto& M) { M.PackBoolean(false); };
  TDIRIDIDatabaseManager* Database = Open(Peer);

  // The arguments travel in call order behind the database number, with the table list written as
  // its count, 2, and then its names.
  EXPECT_TRUE(Database->Backup("/backups/fri.bkp", "Friday", 6, {"Customers", "Orders"}, true, false));
  EXPECT_EQ(Request(Peer, 1).Code, REQUEST_BACKUP);
  EXPECT_EQ(Request(Peer, 1).Values, TValueList(TValues()
                                                   .Int(kDatabaseID)
                                                   .Str("/backups/fri.bkp")
                                                   .Str("Friday")
                                                   .Byte1(6)
                                                   .Int(2)
                                                   .Str("Customers")
                                                   .Str("Orders")
                                                   .Bool(true)
                                                   .Bool(false)));
  EXPECT_EQ(Hooks.Steps.size(), 1u);
  EXPECT_EQ(Hooks.Lines.size(), 1u);

  AnsiString Description;
  TDateTime When = 0;
  std::vector<AnsiString> Tables;
  EXPECT_TRUE(Database->BackupInfo("/backups/fri.bkp", Description, When, Tables));
  EXPECT_EQ(Description, "Friday");
  EXPECT_EQ(When, 45000.5);
  EXPECT_EQ(Tables, std::vector<AnsiString>{"Customers"});
  EXPECT_EQ(Request(Peer, 2).Values, TValueList(TValues().Int(kDatabaseID).Str("/backups/fri.bkp")));

  EXPECT_FALSE(Database->Restore("/backups/fri.bkp", {"Customers"}, false, true));
  EXPECT_EQ(Request(Peer, 3).Code, REQUEST_RESTORE);
  EXPECT_EQ(Request(Peer, 3).Values, TValueList(TValues()
                                                   .Int(kDatabaseID)
                                                   .Str("/backups/fri.bkp")
                                                   .Int(1)
                                                   .Str("Customers")
                                                   .Bool(false)
                                                   .Bool(true)));
  // The hooks gather over the whole test: one line from the backup, none from the backup
  // information, one from the restore.
  EXPECT_EQ(Hooks.Lines.size(), 2u);
}

}  // namespace
}  // namespace diridi
