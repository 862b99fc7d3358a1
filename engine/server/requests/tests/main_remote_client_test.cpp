// The engine's own remote client against the real server: a remote
// session, its database, cursors and statements do over the main port
// what they do locally.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/server/requests/tests/main_remote_fixture.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using testing::CodeOf;
using testing::kAllRights;
using testing::RightBit;
using testing::TMainServer;
using testing::CreateItems;
using testing::IDOf;
using testing::NameOf;
using testing::PutRow;
using testing::ReadIDs;
using testing::TRemoteClient;

// The names "n1" to "nCount", in that order.
std::vector<AnsiString> NumberedNames(int Count) {
  std::vector<AnsiString> Names;
  for (int I = 1; I <= Count; ++I) Names.push_back("n" + std::to_string(I));
  return Names;
}

TEST(MainRemoteClientTest, ARemoteCursorCreatesAppendsReadsSearchesAndChangesRecordsOnTheServer) {
  TMainServer S;
  TRemoteClient Client(S);
  TDIRIDICursor& Cursor = CreateItems(Client, {"echo", "delta", "charlie", "bravo", "alpha"});
  EXPECT_EQ(Cursor.RecordCount(), 5);
  EXPECT_EQ(ReadIDs(Cursor), (std::vector<Integer>{1, 2, 3, 4, 5}));

  Cursor.SetIndexName("ByName");
  EXPECT_EQ(ReadIDs(Cursor), (std::vector<Integer>{5, 4, 3, 2, 1}));

  // Find by the key of a record holding the name.
  std::vector<Byte> Record(Cursor.RecordSize());
  std::vector<Byte> Key(MaxKeyBufferSize);
  PutRow(Cursor, Record, 0, "charlie");
  Cursor.GetKeyValues(Record.data(), Key.data());
  std::vector<Byte> Found(Cursor.RecordSize());
  EXPECT_TRUE(Cursor.Find(true, Key.data(), 1, false, 0, Found.data()));
  EXPECT_EQ(IDOf(Cursor, Found), 3);
  PutRow(Cursor, Record, 0, "zulu");
  Cursor.GetKeyValues(Record.data(), Key.data());
  EXPECT_FALSE(Cursor.Find(true, Key.data(), 1, false, 0, nullptr));

  // A range over the names bravo..delta.
  std::vector<Byte> Low(MaxKeyBufferSize), High(MaxKeyBufferSize);
  PutRow(Cursor, Record, 0, "bravo");
  Cursor.GetKeyValues(Record.data(), Low.data());
  PutRow(Cursor, Record, 0, "delta");
  Cursor.GetKeyValues(Record.data(), High.data());
  Cursor.SetRange(true, Low.data(), 1, High.data(), 1);
  EXPECT_EQ(Cursor.RecordCount(), 3);
  EXPECT_EQ(ReadIDs(Cursor), (std::vector<Integer>{4, 3, 2}));
  Cursor.ResetRange();
  EXPECT_EQ(Cursor.RecordCount(), 5);

  // Change the first record by name, delete the last.
  Cursor.SetToBegin();
  ASSERT_EQ(Cursor.GetNextRecord(Record.data()), 0);
  ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), true), 0);
  const AnsiString Renamed = "yankee";
  Cursor.PutField(2, Record.data(), Renamed.c_str(), false, false);
  Cursor.ModifyRecord(Record.data(), true, true, false);
  Cursor.SetToEnd();
  ASSERT_EQ(Cursor.GetPriorRecord(Record.data()), 0);
  EXPECT_EQ(NameOf(Cursor, Record), "yankee");
  Cursor.DeleteRecord(Record.data(), true);
  EXPECT_EQ(Cursor.RecordCount(), 4);

  // Another session of the server sees what this one wrote.
  TRemoteClient Other(S);
  TDIRIDICursor& Reader = Other.Cursor("Items");
  Reader.OpenCursor(false, false);
  EXPECT_EQ(ReadIDs(Reader), (std::vector<Integer>{1, 2, 3, 4}));
}

TEST(MainRemoteClientTest, FindBringsBackARecordLargerThanTheUsualOneWhole) {
  // The server reads a record of up to 1 KB on its handler's stack and a
  // larger one into a buffer of its own: both come back whole. Each text
  // field holds 500 characters.
  TMainServer S;
  TRemoteClient Client(S);
  constexpr Word kTextLength = 500;
  for (const Word Texts : {Word{1}, Word{4}}) {
    SCOPED_TRACE(Texts);
    const AnsiString TableName = "Wide" + std::to_string(Texts);
    testing::TNewTable Table = testing::ItemsTable();
    for (Word Field = 3; Field < 3 + Texts; ++Field) {
      Table.Fields.push_back(
          testing::TNewTable::NewField(Field, "Text" + std::to_string(Field), DIRIDI_STRING, 0, kTextLength));
    }
    TDIRIDICursor& Creator = Client.Cursor(TableName, true);
    Table.CreateOn(Creator);
    delete &Creator;
    TDIRIDICursor& Cursor = Client.Cursor(TableName);
    Cursor.OpenCursor(false, false);
    EXPECT_EQ(Cursor.RecordSize() > 1024, Texts > 1);
    std::vector<Byte> Record(Cursor.RecordSize());
    const auto TextOf = [](Integer ID, Word Field) {
      return AnsiString(kTextLength - 1, static_cast<char>('a' + ID * 4 + Field));
    };
    for (Integer ID = 1; ID <= 2; ++ID) {
      PutRow(Cursor, Record, ID, "name" + std::to_string(ID));
      for (Word Field = 3; Field < 3 + Texts; ++Field) {
        Cursor.PutField(Field, Record.data(), TextOf(ID, Field).c_str(), false, false);
      }
      Cursor.AppendRecord(Record.data(), true, true, false, false, false);
    }
    Cursor.SetIndexName("ByName");
    std::vector<Byte> Key(MaxKeyBufferSize);
    std::vector<Byte> Found(Cursor.RecordSize());
    std::vector<char> Text(kTextLength + 1u);
    for (Integer ID = 1; ID <= 2; ++ID) {
      PutRow(Cursor, Record, 0, "name" + std::to_string(ID));
      Cursor.GetKeyValues(Record.data(), Key.data());
      ASSERT_TRUE(Cursor.Find(true, Key.data(), 1, false, 0, Found.data()));
      EXPECT_EQ(IDOf(Cursor, Found), ID);
      for (Word Field = 3; Field < 3 + Texts; ++Field) {
        bool Blank = true;
        Cursor.GetField(Field, Found.data(), Text.data(), Blank);
        EXPECT_EQ(AnsiString(Text.data()), TextOf(ID, Field));
      }
    }
    delete &Cursor;
  }
}

TEST(MainRemoteClientTest, ReadAheadStopsAtTheEndOfTheTableWithItsResult) {
  TMainServer S;
  TRemoteClient Client(S);
  TDIRIDICursor& Cursor = CreateItems(Client, {"a", "b", "c", "d", "e", "f", "g"});
  Cursor.SetRecordsToRead(5);
  EXPECT_EQ(ReadIDs(Cursor), (std::vector<Integer>{1, 2, 3, 4, 5, 6, 7}));
  // Backwards from the end, and a forward read after a change of
  // direction starts where this cursor stands, not the server's.
  std::vector<Byte> Record(Cursor.RecordSize());
  Cursor.SetToEnd();
  ASSERT_EQ(Cursor.GetPriorRecord(Record.data()), 0);
  ASSERT_EQ(Cursor.GetPriorRecord(Record.data()), 0);
  EXPECT_EQ(IDOf(Cursor, Record), 6);
  ASSERT_EQ(Cursor.GetNextRecord(Record.data()), 0);
  EXPECT_EQ(IDOf(Cursor, Record), 7);
  EXPECT_EQ(Cursor.GetNextRecord(Record.data()), DIRIDI_EOF);
}

TEST(MainRemoteClientTest, AScanThroughManyBlocksSeesEveryChangeMadeOnTheWay) {
  TMainServer S;
  TRemoteClient Client(S);
  TDIRIDICursor& Cursor = CreateItems(Client, NumberedNames(60));
  TDIRIDICursor& Other = Client.Cursor("Items");
  Other.OpenCursor(false, false);
  Cursor.SetRecordsToRead(5);
  std::vector<Byte> Record(Cursor.RecordSize());
  std::vector<Byte> OtherRecord(Other.RecordSize());
  std::vector<Integer> IDs;
  std::vector<AnsiString> Read;
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == 0) {
    const Integer ID = IDOf(Cursor, Record);
    IDs.push_back(ID);
    Read.push_back(NameOf(Cursor, Record));
    if (ID == 17) {
      // Records 21 to 25 may be on their way: another cursor of this
      // session changes one of them and appends a record.
      ASSERT_TRUE(Other.SetToRecordNumber(22));
      ASSERT_EQ(Other.GetCurrentRecord(OtherRecord.data(), false), 0);
      ASSERT_EQ(Other.GetCurrentRecord(OtherRecord.data(), true), 0);
      ASSERT_EQ(IDOf(Other, OtherRecord), 22);
      const AnsiString Changed = "changed22";
      Other.PutField(2, OtherRecord.data(), Changed.c_str(), false, false);
      Other.ModifyRecord(OtherRecord.data(), true, true, false);
      PutRow(Other, OtherRecord, 61, "n61");
      Other.AppendRecord(OtherRecord.data(), true, true, false, false, false);
    }
    if (ID == 33 || ID == 48) {
      // The scanning cursor changes its own record, and reads on.
      ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), true), 0);
      const AnsiString Changed = "changed" + std::to_string(ID);
      Cursor.PutField(2, Record.data(), Changed.c_str(), false, false);
      Cursor.ModifyRecord(Record.data(), true, true, false);
    }
  }
  std::vector<Integer> Expected(61);
  for (Integer I = 0; I < 61; ++I) Expected[I] = I + 1;
  EXPECT_EQ(IDs, Expected);
  ASSERT_EQ(Read.size(), 61u);
  EXPECT_EQ(Read[21], "changed22");
  EXPECT_EQ(Read[22], "n23");
  EXPECT_EQ(Read[60], "n61");
  // A second scan shows what the first one wrote.
  Cursor.SetToBegin();
  for (Integer I = 1; I <= 48; ++I) ASSERT_EQ(Cursor.GetNextRecord(Record.data()), 0);
  EXPECT_EQ(NameOf(Cursor, Record), "changed48");
  delete &Other;
}

// The server reads each block of a scan under one table read lock, let go
// when the block is read: another session's writes between the blocks
// land, and the scan goes on to its end.
TEST(MainRemoteClientTest, AnotherSessionWritesBetweenTheBlocksOfAScan) {
  TMainServer S;
  TRemoteClient Client(S);
  TDIRIDICursor& Cursor = CreateItems(Client, NumberedNames(40));
  Cursor.SetRecordsToRead(10);
  TRemoteClient Writer(S);
  TDIRIDICursor& Other = Writer.Cursor("Items");
  Other.OpenCursor(false, false);
  std::vector<Byte> Record(Cursor.RecordSize());
  std::vector<Byte> OtherRecord(Other.RecordSize());
  std::vector<Integer> IDs;
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == 0) {
    const Integer ID = IDOf(Cursor, Record);
    IDs.push_back(ID);
    // Mid-block for this cursor: the server has read the block.
    if (ID % 10 != 5) continue;
    ASSERT_TRUE(Other.SetToRecordNumber(ID));
    ASSERT_EQ(Other.GetCurrentRecord(OtherRecord.data(), false), 0);
    ASSERT_EQ(Other.GetCurrentRecord(OtherRecord.data(), true), 0);
    const AnsiString Changed = "w" + std::to_string(ID);
    Other.PutField(2, OtherRecord.data(), Changed.c_str(), false, false);
    Other.ModifyRecord(OtherRecord.data(), true, true, false);
    PutRow(Other, OtherRecord, 100 + ID, "a" + std::to_string(ID));
    Other.AppendRecord(OtherRecord.data(), true, true, false, false, false);
  }
  // The scan's own view of the table, all in its caches, need not show the
  // other session's writes; a new session sees every one of them.
  ASSERT_GE(IDs.size(), 40u);
  for (Integer I = 0; I < 40; ++I) EXPECT_EQ(IDs[I], I + 1);
  delete &Other;
  TRemoteClient Reader(S);
  TDIRIDICursor& Fresh = Reader.Cursor("Items");
  Fresh.OpenCursor(false, false);
  std::vector<Byte> FreshRecord(Fresh.RecordSize());
  std::vector<AnsiString> Read;
  Fresh.SetToBegin();
  while (Fresh.GetNextRecord(FreshRecord.data()) == 0) Read.push_back(NameOf(Fresh, FreshRecord));
  ASSERT_EQ(Read.size(), 44u);
  EXPECT_EQ(Read[4], "w5");
  EXPECT_EQ(Read[34], "w35");
  EXPECT_EQ(Read[43], "a35");
  delete &Fresh;
}

// A scan that has read on for a few blocks has the next block asked for
// early by the client and the one after made early by the server. Whatever
// comes next gets what it would get from a server that made nothing early:
// the block made early is given only to the request that asks for it, and
// for any other request the server's cursor goes back where its last
// reply left it.
TEST(MainRemoteClientTest, AScanInterruptedWhileBlocksAreMadeAheadGoesOnAsWithoutThem) {
  struct TCase {
    const char* Name;
    // Runs after the scan has read record 23 (blocks of 5: 26 to 30 on
    // their way, 31 to 35 made early); gives the IDs read afterwards.
    std::function<std::vector<Integer>(TRemoteClient&, TDIRIDICursor&)> Then;
    std::vector<Integer> Expected;
  };
  const auto ReadOn = [](TDIRIDICursor& Cursor, int Most) {
    std::vector<Byte> Record(Cursor.RecordSize());
    std::vector<Integer> IDs;
    while (static_cast<int>(IDs.size()) < Most && Cursor.GetNextRecord(Record.data()) == 0) {
      IDs.push_back(IDOf(Cursor, Record));
    }
    return IDs;
  };
  const std::vector<TCase> Cases = {
      {"back one record, then on",
       [&](TRemoteClient&, TDIRIDICursor& Cursor) {
         std::vector<Byte> Record(Cursor.RecordSize());
         EXPECT_EQ(Cursor.GetPriorRecord(Record.data()), 0);
         std::vector<Integer> IDs{IDOf(Cursor, Record)};
         for (Integer ID : ReadOn(Cursor, 14)) IDs.push_back(ID);
         return IDs;
       },
       {22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36}},
      {"a seek past the blocks made ahead",
       [&](TRemoteClient&, TDIRIDICursor& Cursor) {
         EXPECT_TRUE(Cursor.SetToRecordNumber(40));
         return ReadOn(Cursor, 3);
       },
       {41, 42, 43}},
      {"a block of the next records, which names no position",
       [&](TRemoteClient&, TDIRIDICursor& Cursor) {
         Integer Count = 3;
         std::vector<Byte> Records(static_cast<std::size_t>(Count) * Cursor.RecordSize());
         std::vector<Byte> Bookmarks(static_cast<std::size_t>(Count) * Cursor.BookmarkSize());
         Cursor.ReadNextRecordBlock(Count, Records.data(), Bookmarks.data());
         std::vector<Integer> IDs;
         for (Integer I = 0; I < Count; ++I) {
           const std::vector<Byte> One(Records.begin() + I * Cursor.RecordSize(),
                                       Records.begin() + (I + 1) * Cursor.RecordSize());
           IDs.push_back(IDOf(Cursor, One));
         }
         return IDs;
       },
       {24, 25, 26}},
      {"another cursor of the session renames a record made ahead",
       [&](TRemoteClient& Client, TDIRIDICursor& Cursor) {
         TDIRIDICursor& Other = Client.Cursor("Items");
         Other.OpenCursor(false, false);
         std::vector<Byte> Record(Other.RecordSize());
         EXPECT_TRUE(Other.SetToRecordNumber(32));
         EXPECT_EQ(Other.GetCurrentRecord(Record.data(), false), 0);
         EXPECT_EQ(Other.GetCurrentRecord(Record.data(), true), 0);
         const Integer NewID = 1032;
         const AnsiString NewName = "renamed";
         Other.PutField(1, Record.data(), &NewID, false, false);
         Other.PutField(2, Record.data(), NewName.c_str(), false, false);
         Other.ModifyRecord(Record.data(), true, true, false);
         delete &Other;
         return ReadOn(Cursor, 10);
       },
       {24, 25, 26, 27, 28, 29, 30, 31, 1032, 33}},
      {"the cursor closed and opened again",
       [&](TRemoteClient&, TDIRIDICursor& Cursor) {
         Cursor.CloseCursor(false);
         Cursor.OpenCursor(false, false);
         Cursor.SetRecordsToRead(5);
         return ReadIDs(Cursor);
       },
       [] {
         std::vector<Integer> All(60);
         for (Integer I = 0; I < 60; ++I) All[I] = I + 1;
         return All;
       }()},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TMainServer S;
    TRemoteClient Client(S);
    TDIRIDICursor& Cursor = CreateItems(Client, NumberedNames(60));
    Cursor.SetRecordsToRead(5);
    std::vector<Byte> Record(Cursor.RecordSize());
    Cursor.SetToBegin();
    for (Integer ID = 1; ID <= 23; ++ID) {
      ASSERT_EQ(Cursor.GetNextRecord(Record.data()), 0);
      ASSERT_EQ(IDOf(Cursor, Record), ID);
    }
    EXPECT_EQ(Case.Then(Client, Cursor), Case.Expected);
    // The scan ends where the table does.
    Cursor.SetToBegin();
    EXPECT_EQ(ReadOn(Cursor, 100).size(), 60u);
  }
}

TEST(MainRemoteClientTest, RecordBlocksAndFiltersWorkOnTheServersCursor) {
  TMainServer S;
  TRemoteClient Client(S);
  TDIRIDICursor& Cursor = CreateItems(Client, {"a", "b", "c", "d", "e"});
  Integer Count = 10;
  std::vector<Byte> Records(static_cast<std::size_t>(Count) * Cursor.RecordSize());
  std::vector<Byte> Bookmarks(static_cast<std::size_t>(Count) * Cursor.BookmarkSize());
  Cursor.ReadFirstRecordBlock(Count, Records.data(), Bookmarks.data());
  ASSERT_EQ(Count, 5);
  std::vector<Byte> Third(Records.begin() + 2 * Cursor.RecordSize(), Records.begin() + 3 * Cursor.RecordSize());
  EXPECT_EQ(IDOf(Cursor, Third), 3);

  Integer Filter = 0;
  Cursor.AddFilter(nullptr, "ID > 3", nullptr, true, nullptr, false, false, false, false, Filter);
  Cursor.ActivateFilter(Filter);
  EXPECT_EQ(ReadIDs(Cursor), (std::vector<Integer>{4, 5}));
  Cursor.DropFilter(Filter, false);
  EXPECT_EQ(ReadIDs(Cursor).size(), 5u);
}

TEST(MainRemoteClientTest, AUserWhoMayChangeNothingGetsTheTablesReadOnly) {
  TMainServer S(RightBit(drRead));
  {
    // The administrator makes the table.
    TRemoteClient Admin(S, "Admin", "DBAdmin");
    delete &CreateItems(Admin, {"a"});
  }
  TRemoteClient Client(S);
  TDIRIDICursor& Cursor = Client.Cursor("Items");
  Cursor.OpenCursor(false, false);
  EXPECT_TRUE(Cursor.ReadOnly());
  EXPECT_EQ(ReadIDs(Cursor), (std::vector<Integer>{1}));
}

TEST(MainRemoteClientTest, StatementsRunOnTheServerWithTheirTextInTheLogWhenTheyFail) {
  TMainServer S;
  TRemoteClient Client(S);
  TDIRIDICursor& Cursor = CreateItems(Client, {"a", "b"});
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  auto* Insert = new TDIRIDIStatementManager(Client.Database);
  Insert->PrepareStatement("INSERT INTO Items (ID, Name) VALUES (9, 'zulu')", 1, 1);
  Insert->ExecuteStatement(Result, {}, false, Plan, false, false, false);
  EXPECT_EQ(Insert->RowsAffected(), 1);
  delete Insert;
  Cursor.Refresh();
  EXPECT_EQ(ReadIDs(Cursor), (std::vector<Integer>{1, 2, 9}));

  // A failing statement is logged with its text.
  auto* Broken = new TDIRIDIStatementManager(Client.Database);
  EXPECT_EQ(CodeOf([&] { Broken->PrepareStatement("UPDATE SET", 1, 1); }), DIRIDI_SQLPARSE);
  delete Broken;
  bool Logged = false;
  for (const AnsiString& Text : S.E.Log.Texts()) {
    if (Text.find("Additional info [UPDATE SET]") != AnsiString::npos) Logged = true;
  }
  EXPECT_TRUE(Logged);

  // Transaction statements are logged.
  for (const char* SQL : {"START TRANSACTION", "COMMIT"}) {
    auto* Transaction = new TDIRIDIStatementManager(Client.Database);
    Transaction->PrepareStatement(SQL, 1, 1);
    Transaction->ExecuteStatement(Result, {}, false, Plan, false, false, false);
    delete Transaction;
  }
  EXPECT_EQ(S.E.Log.With("Transaction started [START TRANSACTION]").size(), 1u);
  EXPECT_EQ(S.E.Log.With("Transaction committed [COMMIT]").size(), 1u);
}

// Saving a statement's result makes a table: the create right of the
// statement's database decides (the rights table of the dispatch test takes
// requests that begin with a database or cursor handle).
TEST(MainRemoteClientTest, SavingAResultNeedsTheCreateRight) {
  TMainServer S;
  TDIRIDIServerConfiguration& Config = S.Server->Configuration();
  Config.AddUser("Reader", "pw", "", false, 100);
  Config.AddDatabaseUser("Store", "Reader", kAllRights & ~RightBit(drCreate));
  TRemoteClient Clerk(S);
  delete &CreateItems(Clerk, {"a", "b"});
  TRemoteClient Reader(S, "Reader", "pw");
  struct TCase {
    TRemoteClient* Client;
    const char* Table;
    Word Expected;
  };
  for (const TCase& Case : {TCase{&Reader, "ReaderCopy", DIRIDI_REMOTENOTAUTH}, TCase{&Clerk, "ClerkCopy", 0}}) {
    SCOPED_TRACE(Case.Table);
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    auto* Select = new TDIRIDIStatementManager(Case.Client->Database);
    Select->PrepareStatement("SELECT ID, Name FROM Items", 1, 1);
    Select->ExecuteStatement(Result, {}, false, Plan, false, false, false);
    EXPECT_EQ(CodeOf([&] { Select->SaveResultToTable("Store", Case.Table, false); }), Case.Expected);
    delete Select;
    std::vector<AnsiString> Names;
    Clerk.Database->ListTableNames(Names);
    EXPECT_EQ(std::count(Names.begin(), Names.end(), AnsiString(Case.Table)), Case.Expected == 0 ? 1 : 0);
  }
}

TEST(MainRemoteClientTest, TheDatabasesTablesTransactionsAndBackupNamesGoThroughTheServer) {
  TMainServer S;
  TRemoteClient Client(S);
  delete &CreateItems(Client, {"a"});
  std::vector<AnsiString> Names;
  Client.Database->ListTableNames(Names);
  EXPECT_EQ(Names, (std::vector<AnsiString>{"Items"}));
  EXPECT_TRUE(Client.Database->TableExists("Items", false, false));
  EXPECT_FALSE(Client.Database->TableExists("Nothing", false, false));

  Client.Database->StartTransaction(false, {});
  Client.Database->RollbackTransaction(false);

  // A backup stays inside the database's directory.
  for (const AnsiString& Name : {AnsiString("..\\outside.bkp"), AnsiString("/tmp/outside.bkp"),
                                 AnsiString("C:outside.bkp"), AnsiString("sub\\..\\..\\x.bkp")}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(CodeOf([&] { Client.Database->Backup(Name, "", 0, {"Items"}, false, false); }), DIRIDI_OSEACCES);
  }
  EXPECT_TRUE(Client.Database->Backup("inside.bkp", "kept", 0, {"Items"}, false, false));
  AnsiString Description;
  TDateTime When = 0;
  std::vector<AnsiString> Tables;
  EXPECT_TRUE(Client.Database->BackupInfo("inside.bkp", Description, When, Tables));
  EXPECT_EQ(Description, "kept");
  EXPECT_EQ(Tables, (std::vector<AnsiString>{"Items"}));

  // A restore brings the table back as the backup holds it, and names
  // outside the directory are refused as for the backup.
  {
    TDIRIDICursor& Cursor = Client.Cursor("Items");
    Cursor.OpenCursor(false, false);
    std::vector<Byte> Record(Cursor.RecordSize());
    PutRow(Cursor, Record, 2, "b");
    Cursor.AppendRecord(Record.data(), true, true, false, false, false);
    EXPECT_EQ(ReadIDs(Cursor), (std::vector<Integer>{1, 2}));
    delete &Cursor;
  }
  EXPECT_EQ(CodeOf([&] { Client.Database->Restore("..\\outside.bkp", {"Items"}, false, false); }), DIRIDI_OSEACCES);
  EXPECT_TRUE(Client.Database->Restore("inside.bkp", {"Items"}, false, false));
  TDIRIDICursor& Restored = Client.Cursor("Items");
  Restored.OpenCursor(false, false);
  EXPECT_EQ(ReadIDs(Restored), (std::vector<Integer>{1}));
  delete &Restored;
}

}  // namespace
}  // namespace diridi
