/*
 * Drives TDIRIDIDatabase against files in a scratch directory: naming, connecting, temporary
 * databases, transactions, backup and restore, and the tie to its session. A typical test names a
 * database, points it at the directory and opens it, which opens the default session as well and
 * makes the engine's own object available through Handle(). Databases built on the stack belong to
 * the test, while those the session makes in OpenDatabase are counted and freed by the session.
 * Events go into local vectors that are compared whole, so both order and number count.
 */
#include "engine/components/session/database.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/components/testing/components_test_support.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::ComponentsTest;
using testing::ErrorOf;
using testing::Items;
using testing::TEngineDir;

class DatabaseTest : public ComponentsTest {
 protected:
  // A table of the test fields made directly in the database's files.
  void MakeTable(TDIRIDIDatabase& Db, const AnsiString& Name) {
    // Handle() is null until the database has been opened, so callers must open Db before they ask
    // for a table.
    TDIRIDIDatabaseManager* M = Db.Handle();
    TDIRIDITableManager* T = M->CreateTable(Name, testing::TestTableDefinition(false), false, false);
    // The new table comes back open; it is closed at once so that the transactions, backups and
    // restores that follow do not meet a table still in use.
    M->CloseTable(T, false, false, false, false);
  }

  // As a fixture member this outlives the databases on a test's stack, so they are destroyed while
  // the directory object still exists.
  TEngineDir Dir;
};

TEST_F(DatabaseTest, Defaults) {
  TDIRIDIDatabase Db(nullptr);
  EXPECT_EQ(Db.EngineVersion(), u"4.45 Build 5");
  EXPECT_FALSE(Db.Connected());
  EXPECT_EQ(Db.DatabaseName(), u"");
  EXPECT_TRUE(Db.KeepConnection());
  EXPECT_FALSE(Db.KeepTablesOpen());
  EXPECT_EQ(Db.SessionName(), u"Default");
  EXPECT_EQ(Db.Session(), Session());
  EXPECT_TRUE(Db.StoreConnected());
  EXPECT_FALSE(Db.InTransaction());
  EXPECT_EQ(Db.Handle(), nullptr);
  EXPECT_FALSE(Db.Temporary());
  // A database without a name, and never opened, already counts for its session.
  EXPECT_EQ(Session()->DatabaseCount(), 1);
}

TEST_F(DatabaseTest, NamesAreNormalisedAndChecked) {
  TDIRIDIDatabase Db(nullptr);
  // Outer backslashes are stripped and the inner blank stays; the directory below has its slashes
  // turned into backslashes and loses the last one.
  Db.SetRemoteDatabase(u"\\POS Data\\");
  EXPECT_EQ(Db.RemoteDatabase(), u"POS Data");
  Db.SetDirectory(u"c:/Pellmore/Data/");
  EXPECT_EQ(Db.Directory(), u"c:\\Pellmore\\Data");
  // The message shows backslashes although slashes were given, so the name is normalised before it
  // is checked.
  EXPECT_EQ(ErrorOf([&] { Db.SetDatabaseName(u"c:/Pellmore/Data"); }),
            "Database name 'c:\\Pellmore\\Data' is not valid");
  Db.SetDatabaseName(u"Shop");
  // Both databases belong to the default session, where names must differ by more than case.
  TDIRIDIDatabase Twin(nullptr);
  EXPECT_EQ(ErrorOf([&] { Twin.SetDatabaseName(u"SHOP"); }), "Database name 'SHOP' already exists");

  Db.SetDirectory(Dir.Path());
  Db.Open();
  const std::string Open = "Cannot perform this operation on an open database";
  EXPECT_EQ(ErrorOf([&] { Db.SetDatabaseName(u"Other"); }), Open);
  // Assigning the name it already has passes even while open; only a real change is refused.
  EXPECT_EQ(ErrorOf([&] { Db.SetDatabaseName(u"Shop"); }), "");
  EXPECT_EQ(ErrorOf([&] { Db.SetDirectory(u"x"); }), Open);
  EXPECT_EQ(ErrorOf([&] { Db.SetRemoteDatabase(u"x"); }), Open);
  EXPECT_EQ(ErrorOf([&] { Db.SetSessionName(u"x"); }), Open);
  // KeepTablesOpen refuses even its current value while open.
  EXPECT_EQ(ErrorOf([&] { Db.SetKeepTablesOpen(false); }), Open);
}

TEST_F(DatabaseTest, ConnectingNeedsANameAndAKnownSession) {
  TDIRIDIDatabase Db(nullptr);
  EXPECT_EQ(ErrorOf([&] { Db.Open(); }), "Database name is missing");
  Db.SetDatabaseName(u"Shop");
  // An unknown session name is accepted here without an error and is looked up only when the
  // database opens.
  Db.SetSessionName(u"Nowhere");
  EXPECT_EQ(ErrorOf([&] { Db.Open(); }), "Session name 'Nowhere' is not valid");
  EXPECT_FALSE(Db.Connected());
  // A directory that does not exist: the engine's error, not connected.
  Db.SetSessionName(u"Default");
  Db.SetDirectory(Dir.Path() + u"\\missing\\deeper");
  EXPECT_THROW(Db.Open(), EDIRIDIEngineError);
  EXPECT_FALSE(Db.Connected());
}

TEST_F(DatabaseTest, ConnectingOpensTheSessionAndFiresTheEvents) {
  TDIRIDIDatabase Db(nullptr);
  Db.SetDatabaseName(u"Shop");
  Db.SetDirectory(Dir.Path());
  std::vector<std::string> Seen;
  Db.BeforeConnect = [&](TComponent*) { Seen.push_back("before connect"); };
  Db.AfterConnect = [&](TComponent*) { Seen.push_back("after connect"); };
  Db.BeforeDisconnect = [&](TComponent*) { Seen.push_back("before disconnect"); };
  Db.AfterDisconnect = [&](TComponent*) { Seen.push_back("after disconnect"); };
  Db.Open();
  // Nothing opened the session explicitly: opening the database did.
  EXPECT_TRUE(Session()->Active());
  ASSERT_NE(Db.Handle(), nullptr);
  EXPECT_EQ(Db.Handle()->Name(), "Shop");
  Db.Close();
  EXPECT_EQ(Seen, (std::vector<std::string>{"before connect", "after connect",
                                            "before disconnect", "after disconnect"}));
}

TEST_F(DatabaseTest, TemporaryDatabasesByPathAndKeepConnections) {
  for (bool Keep : {false, true}) {
    SCOPED_TRACE(Keep);
    Session()->SetKeepConnections(Keep);
    // The path serves as the name. No database has it, so the session makes a temporary one with
    // that path as its directory and with the session's KeepConnections as its KeepConnection.
    TDIRIDIDatabase* Db = Session()->OpenDatabase(Dir.Path());
    EXPECT_TRUE(Db->Temporary());
    EXPECT_EQ(Db->Directory(), Dir.Path());
    EXPECT_EQ(Db->KeepConnection(), Keep);
    EXPECT_EQ(Db->RefCount(), 1);
    // A second open finds the same component.
    EXPECT_EQ(Session()->OpenDatabase(Dir.Path()), Db);
    EXPECT_EQ(Db->RefCount(), 2);
    // The count goes from 2 to 1, so the component must survive. The second close brings it to 0:
    // with Keep false that frees it, with Keep true it stays connected.
    Session()->CloseDatabase(Db);
    EXPECT_EQ(Session()->FindDatabase(Dir.Path()), Db);
    Session()->CloseDatabase(Db);
    if (Keep) {
      // This has to be an assertion that stops the test, because the next line uses Db, which
      // would be a dangling pointer if the session had freed it.
      ASSERT_EQ(Session()->FindDatabase(Dir.Path()), Db);
      EXPECT_TRUE(Db->Connected());
      // Not listed among the session's named databases; dropped once unused.
      TStringList Names;
      Session()->GetDatabaseNames(Names);
      EXPECT_EQ(Names.Count(), 0);
      Session()->DropConnections();
    }
    EXPECT_EQ(Session()->FindDatabase(Dir.Path()), nullptr);
    EXPECT_EQ(Session()->DatabaseCount(), 0);
  }
}

TEST_F(DatabaseTest, ANamedDatabaseTakesTheNameOfALeftoverTemporaryOne) {
  // A temporary database without a directory opens the current one: the
  // scratch directory stands in for it, so that its lock file goes there.
  struct TInDirectory {
    // The initialiser runs before the constructor's body changes the directory, so this holds the
    // old one. The destructor restores it even when a test step throws.
    std::filesystem::path Previous = std::filesystem::current_path();
    explicit TInDirectory(const std::string& Path) { std::filesystem::current_path(Path); }
    ~TInDirectory() { std::filesystem::current_path(Previous); }
  } InDirectory(Dir.OSPath());
  // Without this the close below would free the temporary database, and no leftover would hold the
  // name "Shop".
  Session()->SetKeepConnections(true);
  TDIRIDIDatabase* Temp = Session()->OpenDatabase(u"Shop");
  Session()->CloseDatabase(Temp);
  TDIRIDIDatabase Db(nullptr);
  Db.SetDatabaseName(u"Shop");  // the unused temporary one gives way
  EXPECT_EQ(Session()->FindDatabase(u"Shop"), &Db);
  EXPECT_EQ(Session()->DatabaseCount(), 1);
}

TEST_F(DatabaseTest, TransactionsAndTheirEvents) {
  TDIRIDIDatabase Db(nullptr);
  Db.SetDatabaseName(u"Shop");
  Db.SetDirectory(Dir.Path());
  std::vector<std::string> Seen;
  // The expected entry is "start" without "(in)": the handler runs before InTransaction() turns
  // true. The commit handler likewise finds it already false.
  Db.OnStartTransaction = [&](TDIRIDIDatabase* D) {
    Seen.push_back(D->InTransaction() ? "start (in)" : "start");
  };
  Db.OnCommit = [&](TDIRIDIDatabase* D) { Seen.push_back(D->InTransaction() ? "commit (in)" : "commit"); };
  Db.OnRollback = [&](TDIRIDIDatabase*) { Seen.push_back("rollback"); };
  const std::string Closed = "Cannot perform this operation on a closed database";
  EXPECT_EQ(ErrorOf([&] { Db.StartTransaction(); }), Closed);
  EXPECT_EQ(ErrorOf([&] { Db.Commit(); }), Closed);
  EXPECT_EQ(ErrorOf([&] { Db.Rollback(); }), Closed);
  Db.Open();
  EXPECT_EQ(ErrorOf([&] { Db.Commit(); }), "Database 'Shop' has no active transaction");
  EXPECT_EQ(ErrorOf([&] { Db.Rollback(); }), "Database 'Shop' has no active transaction");
  // The refused calls above fired no events, so the events come only after the checks for an open
  // database and an active transaction.
  EXPECT_TRUE(Seen.empty());
  Db.StartTransaction();
  EXPECT_TRUE(Db.InTransaction());
  EXPECT_EQ(ErrorOf([&] { Db.StartTransaction(); }), "Database 'Shop' already has an active transaction");
  Db.Commit();
  EXPECT_FALSE(Db.InTransaction());
  MakeTable(Db, "Items");
  TStringList Tables;
  Tables.Add(u"Items");
  // Passing a list limits the transaction to these tables, which the engine reports as a
  // restricted one.
  Db.StartTransaction(&Tables);
  EXPECT_TRUE(Db.Handle()->RestrictedTransaction());
  Db.Rollback();
  EXPECT_EQ(Seen, (std::vector<std::string>{"start", "commit", "start", "rollback"}));
}

TEST_F(DatabaseTest, BackupInfoAndRestoreWithProgressAndLog) {
  TDIRIDIDatabase Db(nullptr);
  Db.SetDatabaseName(u"Shop");
  Db.SetDirectory(Dir.Path());
  const std::string Closed = "Cannot perform this operation on a closed database";
  TStringList Tables;
  EXPECT_EQ(ErrorOf([&] { Db.Backup(u"x", u"", 0, Tables); }), Closed);
  Db.Open();
  MakeTable(Db, "Items");
  MakeTable(Db, "Staff");
  TStringList Names;
  Session()->GetTableNames(Dir.Path(), Names);
  std::vector<WideString> Found = Items(Names);
  // The test does not rely on the order in which the tables are listed, so it sorts them before
  // comparing.
  std::sort(Found.begin(), Found.end());
  EXPECT_EQ(Found, (std::vector<WideString>{u"Items", u"Staff"}));

  std::vector<WideString> Steps, Logs;
  Db.OnBackupProgress = [&](TDIRIDIDatabase*, const WideString& Step, Word) { Steps.push_back(Step); };
  Db.OnBackupLog = [&](TDIRIDIDatabase*, const WideString& Line) { Logs.push_back(Line); };
  Tables.Add(u"Items");
  Tables.Add(u"Staff");
  const WideString BackupName = Dir.Path() + u"\\shop.dbz";
  // Everything below reads this file, so a failed backup ends the test here.
  ASSERT_TRUE(Db.Backup(BackupName, u"nightly", 6, Tables));
  EXPECT_FALSE(Steps.empty());
  EXPECT_FALSE(Logs.empty());

  WideString Description;
  TDateTime When = 0;
  TStringList InBackup;
  ASSERT_TRUE(Db.BackupInfo(BackupName, Description, When, InBackup));
  EXPECT_EQ(Description, u"nightly");
  EXPECT_GT(When, 0);
  EXPECT_EQ(Items(InBackup), (std::vector<WideString>{u"Items", u"Staff"}));

  std::vector<WideString> RestoreSteps, RestoreLogs;
  Db.OnRestoreProgress = [&](TDIRIDIDatabase*, const WideString& Step, Word) {
    RestoreSteps.push_back(Step);
  };
  Db.OnRestoreLog = [&](TDIRIDIDatabase*, const WideString& Line) { RestoreLogs.push_back(Line); };
  TStringList One;
  // Restoring takes its own list, which may name just some of the tables in the backup.
  One.Add(u"Staff");
  EXPECT_TRUE(Db.Restore(BackupName, One));
  EXPECT_FALSE(RestoreSteps.empty());
  EXPECT_FALSE(RestoreLogs.empty());
  // The relays were taken off again.
  Steps.clear();
  // Progress is raised on the engine's object directly: a relay still attached from the backup
  // would put an entry into Steps.
  Db.Handle()->DoSteppedProgress("after", 100);
  EXPECT_TRUE(Steps.empty());
  // A missing backup file gives false rather than an exception.
  EXPECT_FALSE(Db.BackupInfo(Dir.Path() + u"\\none.dbz", Description, When, InBackup));
}

TEST_F(DatabaseTest, ClosingTheSessionFreesTemporaryAndClosesNamedDatabases) {
  TDIRIDIDatabase Db(nullptr);
  Db.SetDatabaseName(u"Shop");
  Db.SetDirectory(Dir.Path());
  Db.Open();
  Session()->SetKeepConnections(true);
  TDIRIDIDatabase* Temp = Session()->OpenDatabase(Dir.Path());
  ASSERT_NE(Temp, nullptr);
  // Db belongs to the test and is only closed, but the temporary database is freed. Temp dangles
  // from here on, hence the lookup by path instead of a use of the pointer.
  Session()->Close();
  EXPECT_FALSE(Db.Connected());
  EXPECT_EQ(Session()->FindDatabase(Dir.Path()), nullptr);
}

TEST_F(DatabaseTest, ADatabaseOfAFreedSessionMovesToTheDefault) {
  // Made with new so that the test can delete the session while the database that uses it is still
  // alive and open.
  auto* S = new TDIRIDISession(nullptr);
  S->SetSessionName(u"Own");
  TDIRIDIDatabase Db(nullptr);
  Db.SetSessionName(u"Own");
  Db.SetDatabaseName(u"Shop");
  Db.SetDirectory(Dir.Path());
  Db.Open();
  EXPECT_EQ(Db.Session(), S);
  delete S;
  EXPECT_FALSE(Db.Connected());
  EXPECT_EQ(Db.Session(), Session());
  // The name is now empty, not "Default", yet it still leads to the default session. Database name
  // and directory are kept, so Db can simply be opened again.
  EXPECT_EQ(Db.SessionName(), u"");
  Db.Open();
  EXPECT_TRUE(Db.Connected());
}

TEST_F(DatabaseTest, DroppingKeepConnectionClosesAnUnusedDatabase) {
  TDIRIDIDatabase Db(nullptr);
  Db.SetDatabaseName(u"Shop");
  Db.SetDirectory(Dir.Path());
  Db.Open();
  Db.SetKeepConnection(true);
  EXPECT_TRUE(Db.Connected());
  // Db was opened with Open() and has no user counted by OpenDatabase, so nothing holds the
  // connection once KeepConnection is off.
  Db.SetKeepConnection(false);
  EXPECT_FALSE(Db.Connected());
  // A database in use by OpenDatabase stays open until its last user goes.
  TDIRIDIDatabase* Used = Session()->OpenDatabase(u"Shop");
  EXPECT_EQ(Used, &Db);
  Db.SetKeepConnection(false);
  EXPECT_TRUE(Db.Connected());
  Session()->CloseDatabase(&Db);
  EXPECT_FALSE(Db.Connected());
  EXPECT_EQ(Session()->FindDatabase(u"Shop"), &Db);  // not temporary: closed, kept
}

TEST_F(DatabaseTest, DatabaseNamesAreTheSortedNamedOnes) {
  TDIRIDIDatabase B(nullptr);
  B.SetDatabaseName(u"beta");
  TDIRIDIDatabase A(nullptr);
  A.SetDatabaseName(u"Alpha");
  // Open and known to the session, but temporary, so the list below must leave it out.
  TDIRIDIDatabase* Temp = Session()->OpenDatabase(Dir.Path());
  TStringList Names;
  Session()->GetDatabaseNames(Names);
  EXPECT_EQ(Items(Names), (std::vector<WideString>{u"Alpha", u"beta"}));
  Session()->CloseDatabase(Temp);
}

TEST_F(DatabaseTest, TheMemoryDatabase) {
  TDIRIDIDatabase Db(nullptr);
  // No directory is given: the name alone selects the in-memory database.
  Db.SetDatabaseName(u"memory");
  Db.Open();
  EXPECT_TRUE(Db.Handle()->InMemory());
}

}  // namespace
}  // namespace diridi
