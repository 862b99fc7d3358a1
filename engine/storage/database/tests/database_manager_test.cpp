// Databases: sharing table managers, creating, renaming and deleting
// tables, transactions, and the registry of cursors and statements. Every
// test runs on a directory database and on the in-memory database.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_system.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/locks/table_lock_manager.h"

namespace diridi {
namespace {

using testing::AppendRecord;
using testing::RaisedBy;
using testing::ReadID;
using testing::TTestDatabase;

// Runs each test twice, with GetParam() false for a directory database and true for the in-memory
// one. Db owns the session and its files, while Database is the manager that the tests call
// directly when the helpers of Db don't offer the arguments they need.
class DatabaseManagerTest : public ::testing::TestWithParam<bool> {
 protected:
  // The last argument but one marks a system open. Such an open raises neither UseCount nor
  // ClientUseCount, and a table held by it alone doesn't keep the database busy.
  TDIRIDITableManager* OpenSystem(const AnsiString& Name) {
    return Database.OpenTable(Name, "", false, false, false, false, true, true);
  }

  TTestDatabase Db{GetParam()};
  // Must stay below Db: members are initialised in the order of declaration, and this reference is
  // taken from Db.
  TDIRIDIDatabaseManager& Database = Db.Database();
};

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, DatabaseManagerTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Memory" : "Disk"; });

TEST_P(DatabaseManagerTest, OneTableManagerServesEveryOpenOfATable) {
  Db.CreateTable("orders");
  TDIRIDITableManager* First = Db.Open("orders");
  // Spaces around the name and the case of its letters don't matter, so this finds the manager
  // already open instead of making a second one for the same files.
  TDIRIDITableManager* Second = Db.Open(" ORDERS ");
  EXPECT_EQ(First, Second);
  EXPECT_EQ(First->UseCount(), 2);
  EXPECT_EQ(First->ClientUseCount(), 2);
  // A result set alone does not count as a client; a system open counts
  // as nothing.
  EXPECT_EQ(Database.OpenTable("orders", "", false, false, true, false, false, true), First);
  EXPECT_EQ(First->ClientUseCount(), 2);
  EXPECT_EQ(OpenSystem("orders"), First);
  // Two ordinary opens and the result set make 3; the system open just above added nothing.
  EXPECT_EQ(First->UseCount(), 3);
  // Gives back the result set's use, 3 down to 2, and the two closes that follow bring it to 0.
  // The system open gets no close of its own, yet no table stays open afterwards.
  Database.CloseTable(First, false, true, false, false);
  Db.Close(First);
  Db.Close(First);
  EXPECT_FALSE(Database.HasOpenTables());
  // One close more than there were counted opens raises an error instead of passing unnoticed.
  EXPECT_EQ(RaisedBy([&] { Db.Close(First); }).Code, DIRIDI_OSENOENT);
}

TEST_P(DatabaseManagerTest, AnExclusiveOpenExcludesEveryOtherOpen) {
  Db.CreateTable("orders");
  TDIRIDITableManager* Shared = Db.Open("orders");
  EXPECT_EQ(RaisedBy([&] { Db.Open("orders", true); }).Code, DIRIDI_OSEACCES);
  Db.Close(Shared);
  TDIRIDITableManager* Exclusive = Db.Open("orders", true);
  // The error also carries the table's name, so the whole result is kept here and not just its
  // code.
  const auto Refused = RaisedBy([&] { Db.Open("orders"); });
  EXPECT_EQ(Refused.Code, DIRIDI_OSEACCES);
  EXPECT_EQ(Refused.TableName, "orders");
  Db.Close(Exclusive);
}

TEST_P(DatabaseManagerTest, ATableHeldOnlyByATransactionReopensExclusively) {
  Db.CreateTable("orders");
  Database.StartTransaction(false, {"orders"});  // opens it as a system open
  TDIRIDITableManager* Held = Database.FindTableManager("orders");
  ASSERT_NE(Held, nullptr);
  // The transaction's open is a system open, so the table has no users although its manager exists
  // and takes part in the transaction.
  EXPECT_EQ(Held->UseCount(), 0);
  EXPECT_TRUE(Held->InTransaction());
  // With a use count of 0 nobody stands in the way, so the same manager is switched to exclusive.
  // With one ordinary open this call would raise DIRIDI_OSEACCES, as in the test before.
  TDIRIDITableManager* Exclusive = Db.Open("orders", true);
  EXPECT_EQ(Exclusive, Held);
  EXPECT_TRUE(Exclusive->Exclusive());
  Db.Close(Exclusive);
  EXPECT_NE(Database.FindTableManager("orders"), nullptr);  // the transaction holds it
  // The second argument, true, ends the transaction. That removes the last hold on the table, so
  // its manager goes too.
  Database.CommitTransaction(false, true, false);
  EXPECT_FALSE(Database.HasOpenTables());
}

TEST_P(DatabaseManagerTest, CreatingATableInUseIsRefused) {
  Db.CreateTable("orders");
  // An ordinary open by the same database is enough to block creating, deleting and renaming; no
  // second session is needed.
  TDIRIDITableManager* T = Db.Open("orders");
  EXPECT_EQ(RaisedBy([&] {
              Database.CreateTable("orders", testing::TestTableDefinition(false), false, false);
            }).Code,
            DIRIDI_OSEACCES);
  EXPECT_EQ(RaisedBy([&] { Database.DeleteTable("orders"); }).Code, DIRIDI_OSEACCES);
  EXPECT_EQ(RaisedBy([&] { Database.RenameTable("orders", &Database, "sales", false); }).Code,
            DIRIDI_OSEACCES);
  Db.Close(T);
}

TEST_P(DatabaseManagerTest, TablesAreListedRenamedAndDeleted) {
  // Only c gets BLOB fields, and with them a .blb file, so the rename and delete below have all
  // three files of a table to deal with.
  for (const char* Name : {"b", "a", "c"}) Db.CreateTable(Name, std::string(Name) == "c");
  std::vector<AnsiString> Names;
  Database.ListTableNames(Names, false);
  // Sorted first, so the test doesn't depend on the order in which the names are listed.
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<AnsiString>{"a", "b", "c"}));

  TDIRIDITableManager* C = Db.Open("c");
  AppendRecord(*C, 3);
  Db.Close(C);
  Database.RenameTable("c.dat", &Database, "sales", false);
  EXPECT_FALSE(Db.FileExists("c.dat"));
  EXPECT_TRUE(Db.FileExists("sales.dat"));
  EXPECT_TRUE(Db.FileExists("sales.idx"));
  EXPECT_TRUE(Db.FileExists("sales.blb"));
  TDIRIDITableManager* Sales = Db.Open("sales");
  EXPECT_EQ(ReadID(*Sales, 1), 3);
  Db.Close(Sales);

  // With the backup extensions an older backup of that name is replaced.
  Db.WriteFileBytes("a.dbk", "old backup");
  // With the last argument true, b's files become a.dbk and a.ibk instead of a.dat and a.idx. That
  // is why the target may carry the name of a table that exists.
  Database.RenameTable("b", &Database, "a", true);
  EXPECT_FALSE(Db.FileExists("b.dat"));
  EXPECT_TRUE(Db.FileExists("a.dat"));  // untouched
  EXPECT_TRUE(Db.FileExists("a.ibk"));
  EXPECT_NE(Db.ReadFileBytes("a.dbk"), "old backup");

  Database.DeleteTable("sales");
  EXPECT_FALSE(Db.FileExists("sales.dat"));
  EXPECT_FALSE(Db.FileExists("sales.idx"));
  EXPECT_FALSE(Db.FileExists("sales.blb"));
  EXPECT_EQ(RaisedBy([&] { Database.DeleteTable("sales"); }).Code, DIRIDI_OSENOENT);
}

TEST_P(DatabaseManagerTest, TableExistsLooksAtOpenTablesFirst) {
  Db.CreateTable("orders");
  EXPECT_TRUE(Database.TableExists("orders", false, false));
  EXPECT_TRUE(Database.TableExists("orders.dat", false, false));
  // The second argument, true, asks about open tables only, so the file on disk or in memory
  // doesn't count. The same question is answered with true once the table is open.
  EXPECT_FALSE(Database.TableExists("orders.dat", true, false));  // not open
  EXPECT_FALSE(Database.TableExists("missing", false, false));
  TDIRIDITableManager* T = Db.Open("ORDERS");
  EXPECT_TRUE(Database.TableExists("orders.dat", true, false));
  // A name with a path is refused, even when only open tables are asked.
  EXPECT_EQ(RaisedBy([&] { Database.TableExists("store\\orders.dat", true, false); }).Code,
            DIRIDI_OSEACCES);
  Db.Close(T);
}

// Table names that would reach outside the database's directory, or name
// no file of their own, are refused by every operation that takes a table
// name, before any file is touched. The database sits one level down in a
// scratch directory, so that a name that got out would land in the
// scratch directory and be seen there.
TEST(DatabaseManagerNamesTest, NamesOutsideTheDatabaseAreRefusedByEveryOperation) {
  testing::TFileScratchDir Scratch;
  // The directory has to exist before the database is placed in it. It is also the one entry that
  // the check at the end expects to find in the scratch directory.
  ASSERT_EQ(::mkdir(Scratch.OSFile("db").c_str(), 0700), 0);
  for (const bool InMemory : {false, true}) {
    SCOPED_TRACE(InMemory ? "Memory" : "Disk");
    TTestDatabase Db(InMemory, Scratch.EngineFile("db"));
    TDIRIDIDatabaseManager& Database = Db.Database();
    Db.CreateTable("good");
    const TDIRIDITableDefinition Definition = testing::TestTableDefinition(false);
    // Some of these turn bad only once trimmed or stripped of the extension: "...dat" without
    // ".dat" leaves "..", and ".dat" leaves an empty name. The length 3 keeps the zero byte inside
    // "x\0y", which would otherwise end the string after the x.
    const AnsiString BadNames[] = {"..\\x",    "../x", "sub\\x",  "sub/x", "c:x",    "C:\\x", "..",
                                   "...dat", ".",   "",        "   ",  ".dat", " .. ", AnsiString("x\0y", 3),
                                   "\\x",     "/x"};
    for (const AnsiString& Name : BadNames) {
      SCOPED_TRACE("name '" + Name + "'");
      // Renaming is tried with the bad name as source and as target, the latter with and without
      // the backup extensions, and opening both as an ordinary and as a system open. A new
      // operation that takes a table name belongs in this list.
      const std::vector<std::function<void()>> Calls = {
          [&] { Database.CreateTable(Name, Definition, false, false); },
          [&] { Database.OpenTable(Name, "", false, false, false, false, false, true); },
          [&] { Database.OpenTable(Name, "", false, false, false, false, true, true); },
          [&] { Database.DeleteTable(Name); },
          [&] { Database.RenameTable(Name, &Database, "other", false); },
          [&] { Database.RenameTable("good", &Database, Name, false); },
          [&] { Database.RenameTable("good", &Database, Name, true); },
          [&] { Database.TableExists(Name, false, false); },
          [&] { Database.TableExists(Name, false, true); },
          [&] { Database.ReleaseUnusedTable(Name); },
          [&] { Database.StartTransaction(false, {Name}); },
      };
      for (std::size_t I = 0; I < Calls.size(); ++I) {
        SCOPED_TRACE("call " + std::to_string(I));
        const auto Raised = RaisedBy(Calls[I]);
        // The code tells a refused name from a table that wasn't found: deleting a missing table
        // raises DIRIDI_OSENOENT instead.
        EXPECT_EQ(Raised.Code, DIRIDI_OSEACCES);
        EXPECT_EQ(Raised.TableName, Name);
        // Matters most for StartTransaction, which must not leave a transaction running after it
        // has refused a name in its list.
        EXPECT_FALSE(Database.InTransaction());
      }
    }
    EXPECT_FALSE(Database.HasOpenTables());
    EXPECT_TRUE(Db.FileExists("good.dat")) << "a refused rename or delete touched the table";
    std::vector<AnsiString> Names;
    Database.ListTableNames(Names, false);
    EXPECT_EQ(Names, std::vector<AnsiString>{"good"});
  }
  // Nothing landed beside the database.
  std::vector<std::string> Beside;
  for (const auto& Entry : std::filesystem::directory_iterator(Scratch.OSFile(""))) {
    Beside.push_back(Entry.path().filename().string());
  }
  EXPECT_EQ(Beside, std::vector<std::string>{"db"});
}

TEST_P(DatabaseManagerTest, TemporaryNamesSkipTablesThatExist) {
  // The prefix is at most the first five characters of the thread's ID. With an ID of 1234567 it
  // is 12345, and the names tried are 123450.dat, then 123451.dat.
  const AnsiString Prefix = std::to_string(GetThreadIDA()).substr(0, 5);
  const AnsiString First = Database.GetTempTableName();
  EXPECT_EQ(First, Prefix + "0.dat");
  // Asking for a name doesn't reserve it; only the table created here makes the next call move on
  // from 0 to 1.
  Db.CreateTable(First);
  EXPECT_EQ(Database.GetTempTableName(), Prefix + "1.dat");
}

TEST_P(DatabaseManagerTest, ARestrictedTransactionLocksItsTablesInTableIDOrder) {
  for (const char* Name : {"a", "b", "x"}) Db.CreateTable(Name);
  // Slots are handed out at the first shared open: b before a.
  for (const char* Name : {"b", "a"}) Db.Close(Db.Open(Name));
  TDIRIDITableManager* X = Db.Open("x", true);  // exclusive: no slot

  // Static, so that the callback below can reach it without a capture. It therefore outlives the
  // run with the first parameter and has to be emptied for the second.
  static std::vector<AnsiString> Triggered;
  Triggered.clear();
  Db.Engine().SetTransactionTriggerCallback(
      nullptr, [](void*, Byte Type, TDIRIDISessionManager*, TDIRIDIDatabaseManager*,
                  const std::vector<AnsiString>* Tables) {
        // Writes the trigger's type and the number of tables, or "-" when there is no list. The
        // start with three tables gives "0:3" and the final commit "1:-".
        Triggered.push_back(std::to_string(Type) + ":" + (Tables ? std::to_string(Tables->size()) : "-"));
      });
  Database.StartTransaction(false, {"B.DAT", "a", "x"});
  EXPECT_TRUE(Database.RestrictedTransaction());
  const auto& Order = Database.TransactionTableManagers();
  ASSERT_EQ(Order.size(), 3u);
  // X comes first although it was listed last: it has no slot and so no place among the table IDs.
  // B and a follow by ID, and b got the lower one by being opened first. A common order keeps two
  // transactions from each waiting for a table the other has locked.
  EXPECT_EQ(Order[0], X);
  EXPECT_EQ(Order[1]->TableName(), "B");  // opened for the transaction, as listed
  EXPECT_EQ(Order[2]->TableName(), "a");
  EXPECT_LT(Order[1]->TableLockManager()->TableID(), Order[2]->TableLockManager()->TableID());
  EXPECT_TRUE(Order[1]->TableLockManager()->HeldStates().Contains(TDIRIDILockState::lsTransLocked));

  Database.CommitTransaction(false, false, false);  // keeps going, no trigger
  EXPECT_TRUE(Database.InTransaction());
  EXPECT_EQ(Triggered, std::vector<AnsiString>{"0:3"});
  Database.CommitTransaction(false, true, false);
  EXPECT_FALSE(Database.InTransaction());
  EXPECT_EQ(Triggered, (std::vector<AnsiString>{"0:3", "1:-"}));
  // The tables the transaction opened are closed again; x is still ours.
  EXPECT_EQ(Database.TableManagerCount(), 1);
  Db.Close(X);
}

TEST_P(DatabaseManagerTest, AFailedStartUndoesWhatItStarted) {
  Db.CreateTable("a");
  Db.CreateTable("b");
  // Opening a before b gives a the lower table ID, so the transaction below locks a first and then
  // fails on b. Only in that order is there a lock on a to give back.
  Db.Close(Db.Open("a"));
  Db.Close(Db.Open("b"));
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  // With no time to wait, a lock held by the other session is refused at once and the test doesn't
  // stall.
  Db.Engine().SetTransLockTimeout(0);
  // The other session holds b's transaction lock.
  Other.StartTransaction(false, {"b"});

  const auto Refused = RaisedBy([&] { Database.StartTransaction(false, {"a", "b"}); });
  EXPECT_EQ(Refused.Code, DIRIDI_TRANSLOCK);
  EXPECT_FALSE(Database.InTransaction());
  EXPECT_FALSE(Database.HasOpenTables());
  // a's transaction lock went back: the other session can take it.
  Other.RollbackTransaction(false);
  Other.StartTransaction(false, {"a", "b"});
  Other.CommitTransaction(false, true, false);

  // An unrestricted transaction needs the whole database.
  Other.StartTransaction(false, {});
  // Both sessions ask for the whole database here, so the second is refused although no table is
  // open or named.
  EXPECT_EQ(RaisedBy([&] { Database.StartTransaction(false, {}); }).Code, DIRIDI_TRANSLOCK);
  EXPECT_FALSE(Database.InTransaction());
  Other.RollbackTransaction(false);
  Database.StartTransaction(false, {});
  EXPECT_TRUE(Database.InTransaction());
  Database.RollbackTransaction(false);
}

TEST_P(DatabaseManagerTest, ATableOpenedDuringAnUnrestrictedTransactionJoinsIt) {
  Db.CreateTable("orders");
  Database.StartTransaction(false, {});
  TDIRIDITableManager* T = Db.Open("orders");
  EXPECT_TRUE(T->InTransaction());
  EXPECT_TRUE(T->TableLockManager()->LockStates().Contains(TDIRIDILockState::lsTransLocked));
  T->WriteLockTable();
  testing::AppendRecordUnlocked(*T, 9);
  T->WriteUnlockTable();
  Database.RollbackTransaction(false);
  // The record was appended under the table's write lock and that lock released, but it still
  // belonged to the transaction. The rollback removes it, while T stays open and usable until it
  // is closed.
  EXPECT_EQ(T->RecordCount(), 0);
  Db.Close(T);
}

// Notes each reset, callback check and release in a log shared with the test, so that the order of
// the database's calls can be compared. The log must outlive the cursor, since the destructor
// writes to it.
class TFakeCursor : public TDIRIDIDatabaseCursor {
 public:
  TFakeCursor(Integer ID, std::vector<AnsiString>& Log, TDIRIDIDatabaseManager* Database)
      : FID(ID), FLog(Log), FDatabase(Database) {}
  ~TFakeCursor() override {
    FLog.push_back("free " + std::to_string(FID));
    FDatabase->RemoveCursor(this);  // harmless while the database frees it
  }
  Integer RemoteID() const override { return FID; }
  void Reset() override { FLog.push_back("reset " + std::to_string(FID)); }
  void CheckCallbacks(void* NewClientData) override { FLog.push_back("callbacks " + std::to_string(FID)); }

 private:
  Integer FID;
  std::vector<AnsiString>& FLog;
  TDIRIDIDatabaseManager* FDatabase;
};

// Unlike the fake cursor, it doesn't take itself off the database's list when destroyed, so it
// should be left for the database to free.
class TFakeStatement : public TDIRIDIDatabaseStatement {
 public:
  explicit TFakeStatement(std::vector<AnsiString>& Log) : FLog(Log) {}
  ~TFakeStatement() override { FLog.push_back("free statement"); }
  void Reset() override { FLog.push_back("reset statement"); }
  void CheckCallbacks(void*) override { FLog.push_back("callbacks statement"); }

 private:
  std::vector<AnsiString>& FLog;
};

TEST_P(DatabaseManagerTest, RegisteredCursorsAndStatementsAreResetAndFreedWithTheDatabase) {
  std::vector<AnsiString> Log;
  TDIRIDIDatabaseManager* Database = &Db.Database();
  // The database takes over what is added here and frees it on closing. Only Cursor8 is deleted by
  // the test, and its destructor takes it off the list so that it isn't freed twice.
  Database->AddCursor(new TFakeCursor(7, Log, Database));
  auto* Cursor8 = new TFakeCursor(8, Log, Database);
  Database->AddCursor(Cursor8);
  Database->AddStatementManager(new TFakeStatement(Log));
  EXPECT_EQ(Database->FindCursorByRemoteID(8), Cursor8);
  EXPECT_EQ(Database->FindCursorByRemoteID(9), nullptr);

  // A cursor freed on its own leaves the list.
  delete Cursor8;
  EXPECT_EQ(Database->CursorCount(), 1);

  int Data = 0;
  Database->SetSteppedProgressCallback(&Data, [](void*, const AnsiString&, Word) {});
  Database->CheckCallbacks(nullptr);
  Database->Reset(true);
  Log.clear();
  // Closes the database inside the test body, because Log is a local variable and would be gone by
  // the time the fixture's Db is torn down.
  Db.Session().CloseDatabase(Database, false);
  // Closed: reset, then freed (which resets once more).
  EXPECT_EQ(Log, (std::vector<AnsiString>{"reset statement", "reset statement", "free statement",
                                          "free 7"}));
}

}  // namespace
}  // namespace diridi
