// Altering tables: the strategy each change calls for, seen in the files
// that change and the records that move; records carried over and
// converted; the data-lost notices with their causes and contexts; an
// operation abandoned or failed leaving the files as they were; backups
// kept or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "engine/cursor/blobs/tests/cursor_docs_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/rebuild/tests/rebuild_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::DirectorySnapshot;
using testing::ItemRow;
using testing::ItemsTable;
using testing::MakeItems;
using testing::NewCursor;
using testing::ReadRows;
using testing::TFileScratchDir;
using testing::TNewTable;
using testing::TTestDatabase;

using TFiles = std::map<std::string, std::string>;

// The notices a callback saw, answered as the test asks.
struct TLostLog {
  // Cause and context of each call in the order they came, repeats included, so a test can compare
  // both the count and the sequence.
  std::vector<std::pair<Byte, AnsiString>> Notices;
  bool Continue = true;
  // With StopAsking set at the first notice, the operation goes on but a log of six expected
  // notices holds just one.
  bool StopAskingAfter = false;  // set StopAsking with the first notice
  bool Throw = false;

  // Data is the log registered beside this function. Continue and StopAsking are the engine's own
  // variables, and what is written to them is the answer; the log's member of the same name is
  // reached through Self.
  static void Callback(void* Data, Byte Cause, const AnsiString& Context, bool& Continue, bool& StopAsking) {
    auto& Self = *static_cast<TLostLog*>(Data);
    Self.Notices.emplace_back(Cause, Context);
    // The notice is recorded before the throw, so a test can still see what was reported. Neither
    // answer is written on this path.
    if (Self.Throw) throw std::runtime_error("the callback failed");
    Continue = Self.Continue;
    StopAsking = Self.StopAskingAfter;
  }
};

// One text of each row.
template <class TText>
std::vector<std::string> Texts(const std::vector<ItemRow>& Rows, const TText& Text) {
  // Text is applied row by row without reordering, so the result lines up with Column only when
  // Rows is in physical order too.
  std::vector<std::string> Result;
  for (const ItemRow& Row : Rows) Result.push_back(Text(Row));
  return Result;
}

// Each test makes "items", changes a copy of its definitions, calls Alter, and reads the outcome
// back through Files, Rows and Column. Log carries the answers into the alteration and the notices
// out of it. Its settings last until a test assigns a new TLostLog, so a second Alter in the same
// test otherwise adds to the first one's notices.
class CursorAlterTest : public ::testing::Test {
 protected:
  // The session's private directory is one of its own, so a test can check that an alteration
  // leaves nothing behind there, apart from the table's files.
  CursorAlterTest() : Db(false) { Db.Session().SetPrivateDirectory(Private.EngineDir()); }

  // Alters "items" to Table (the test's definitions), with the log's
  // answers.
  void Alter(const TNewTable& Table, bool SuppressBackups = false) {
    // The cursor comes as a reference to a heap object that the caller must delete, so both the
    // normal exit and the catch below do it.
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items", true);
    Cursor.SetDataLostCallback(&Log, &TLostLog::Callback);
    try {
      // The cursor is handed over without being opened here, and it must be closed again however
      // the call ends. An abandoned alteration returns normally, so callers tell it from a
      // completed one by the files and the log.
      Cursor.AlterTable(Table.LocaleID, Table.UserMajorVersion, Table.UserMinorVersion, Table.Encrypted,
                        Table.Password, Table.Description, Table.IndexPageSize, Table.BlobBlockSize,
                        Table.LastAutoIncID, Table.StopWords, Table.SpaceChars, Table.IncludeChars, SuppressBackups,
                        false, false, Table.Fields, Table.IndexCount, Table.Indexes);
    } catch (...) {
      // EXPECT rather than ASSERT: a fatal assertion would return from here, leaking the cursor
      // and swallowing the exception the test is waiting for.
      EXPECT_FALSE(Cursor.IsOpen());
      delete &Cursor;
      throw;
    }
    EXPECT_FALSE(Cursor.IsOpen());
    delete &Cursor;
  }
  // The default is the order of the records in the file, which lets a plain comparison also prove
  // that no record changed its relative place. An index position reads through that index instead
  // and so shows which records it holds.
  std::vector<ItemRow> Rows(Byte IndexPos = PhysicalIndexPos) {
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items");
    std::vector<ItemRow> Result = ReadRows(Cursor, IndexPos);
    delete &Cursor;
    return Result;
  }
  // Keyed by file name, so at() fails the test when a file is missing and count() shows whether a
  // backup exists.
  TFiles Files() { return DirectorySnapshot(Db.OSFile("")); }
  // A field of each record of "items" in physical order as text (a
  // String's characters, an Integer's number, a memo's contents; "" for
  // NULL); position 0 gives the record IDs.
  std::vector<std::string> Column(Word Pos) {
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items");
    Cursor.OpenCursor(false, false);
    std::vector<Byte> Record(Cursor.RecordSize());
    std::vector<std::string> Values;
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == 0) {
      // Position 0 names no field, so the loop goes on before FieldDefinition could be asked for
      // it.
      if (Pos == 0) {
        Values.push_back(std::to_string(TDIRIDICursor::GetRecordID(Record.data())));
        continue;
      }
      const Byte Type = Cursor.FieldDefinition(Pos)->DataType;
      // A fresh zeroed buffer for each record: the zeros end a String's text and keep the tail of
      // a longer earlier value from showing.
      std::vector<Byte> Value(600, 0);
      bool Blank = true;
      // For a blob only Blank is wanted from this call; the contents follow through ReadBlobField.
      Cursor.GetField(Pos, Record.data(), Type == DIRIDI_BLOB ? nullptr : Value.data(), Blank);
      // Tested before the type, since a NULL has no value to convert. A NULL and an empty String
      // therefore look the same in the result.
      if (Blank) {
        Values.emplace_back();
      } else if (Type == DIRIDI_INTEGER) {
        Values.push_back(std::to_string(GetInt32LE(Value.data())));
      } else if (Type == DIRIDI_BLOB) {
        // The vector is taken whole, not up to a zero byte, so its size after the read must be the
        // memo's length and not the 600 it started with.
        Cursor.ReadBlobField(Pos, Record.data(), false, Value);
        Values.emplace_back(Value.begin(), Value.end());
      } else {
        Values.emplace_back(reinterpret_cast<char*>(Value.data()));
      }
    }
    Cursor.CloseCursor(false);
    delete &Cursor;
    return Values;
  }

  // Declared before Db, so it is destroyed after it: the directory the session was given outlasts
  // the session.
  TFileScratchDir Private;
  TTestDatabase Db;
  TLostLog Log;
};

TEST_F(CursorAlterTest, ANameOrDescriptionRewritesOnlyTheDefinitionsAndHeader) {
  MakeItems(Db.Database(), 12, 4);
  const TFiles Before = Files();
  const std::vector<ItemRow> Rows1 = Rows();
  // ItemsTable gives the definitions the table already has. With the field numbers and types
  // untouched, only names and the description differ.
  TNewTable Table = ItemsTable();
  Table.Fields[1].FieldName = "Title";
  Table.Description = "renamed";
  Table.Indexes[1].IndexName = "ByTitle";
  Alter(Table);
  const TFiles After = Files();
  EXPECT_EQ(After.at("items.idx") == Before.at("items.idx"), false) << "the index name is in the index file";
  EXPECT_EQ(After.at("items.blb"), Before.at("items.blb"));
  // The sum is 0 only if none of the three backups exists.
  EXPECT_EQ(After.count("items.dbk") + After.count("items.ibk") + After.count("items.bbk"), 0u);
  EXPECT_EQ(Rows(), Rows1);
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items");
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.FieldDefinition(2)->FieldName, "Title");
  EXPECT_EQ(Cursor.Description(), "renamed");
  // Twelve records were made and nine are live, so a rebuild would show 9 here, as it does when a
  // field is added.
  EXPECT_EQ(Cursor.PhysicalRecordsUsed(), 12) << "no record moved: the free ones are still there";
  Cursor.CloseCursor(false);
  delete &Cursor;
}

TEST_F(CursorAlterTest, AnAddedIndexIsBuiltWithoutMovingRecordsAndTheOldIndexFileIsKept) {
  MakeItems(Db.Database(), 12, 4);
  const TFiles Before = Files();
  TNewTable Table = ItemsTable();
  // IndexCount counts the secondary indexes, which start at slot 1: ByName is 1 and the new ByID
  // is 2. Slot 0 is the primary index and is not counted.
  Table.IndexCount = 2;
  Table.Indexes[2].IndexName = "ByID";
  Table.Indexes[2].KeyUnique = true;
  // KeyFields holds field numbers, here the 1 of ID.
  Table.Indexes[2].KeyFields[0] = 1;
  Alter(Table);
  const TFiles After = Files();
  EXPECT_EQ(After.at("items.dat"), Before.at("items.dat"));
  EXPECT_EQ(After.at("items.blb"), Before.at("items.blb"));
  // Only the index file was replaced, so it alone has a backup, and that backup must equal the old
  // file.
  EXPECT_EQ(After.at("items.ibk"), Before.at("items.idx"));
  EXPECT_EQ(After.count("items.dbk"), 0u);
  std::vector<ItemRow> ByID = Rows(2);
  // The size is asserted first because an empty or short result would also pass as sorted.
  ASSERT_EQ(ByID.size(), 9u);
  EXPECT_TRUE(std::is_sorted(ByID.begin(), ByID.end(), [](const ItemRow& A, const ItemRow& B) { return A.ID < B.ID; }));
  // Whatever the build put in the private directory must be gone once the alteration succeeds.
  EXPECT_TRUE(DirectorySnapshot(Private.OSFile("")).empty());
}

TEST_F(CursorAlterTest, AnAddedFieldRebuildsTheTableKeepingBackupsAndRenumbering) {
  const std::vector<ItemRow> Before = MakeItems(Db.Database(), 12, 4);
  const TFiles Old = Files();
  TNewTable Table = ItemsTable();
  // Fields in a new order, numbered as the caller likes: the data follows
  // the numbers, the stored numbers become the positions.
  Table.Fields = {TNewTable::NewField(1, "ID", DIRIDI_INTEGER, 0, 0), TNewTable::NewField(9, "Extra", DIRIDI_INTEGER, 0, 0),
                  TNewTable::NewField(2, "Name", DIRIDI_STRING, 0, 20), TNewTable::NewField(3, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 0)};
  // No old field has the number 9, so Extra has no data to carry and takes 5 in all nine records.
  Table.Fields[1].Default = "5";
  Alter(Table);
  // Each old number, 1, 2 and 3, still has a field, so nothing is lost and a purely new field
  // raises no notice.
  EXPECT_TRUE(Log.Notices.empty());
  const TFiles New = Files();
  EXPECT_EQ(New.at("items.dbk"), Old.at("items.dat"));
  EXPECT_EQ(New.at("items.ibk"), Old.at("items.idx"));
  EXPECT_EQ(New.at("items.bbk"), Old.at("items.blb"));
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items");
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.PhysicalRecordsUsed(), 9) << "the free records are gone";
  // The numbers given were 1, 9, 2, 3 in that order; stored they must read 1, 2, 3, 4.
  for (Word Pos = 1; Pos <= 4; ++Pos) EXPECT_EQ(Cursor.FieldDefinition(Pos)->FieldNum, Pos);
  // The index was defined on number 2. Name now stands third, so its key must be rewritten to 3,
  // or it would index Extra.
  EXPECT_EQ(Cursor.GetIndexDefinition(1)->KeyFields[0], 3) << "ByName follows Name to position 3";
  EXPECT_EQ(Cursor.GetIndexDefinition(TextIndexPos)->KeyFields[0], 4);
  Cursor.CloseCursor(false);
  delete &Cursor;
  // Record IDs must survive the rebuild even though closing the gaps changes the records' physical
  // numbers.
  EXPECT_EQ(Column(0), Texts(Before, [](const ItemRow& R) { return std::to_string(R.RecordID); }));
  EXPECT_EQ(Column(1), Texts(Before, [](const ItemRow& R) { return std::to_string(R.ID); }));
  EXPECT_EQ(Column(2), std::vector<std::string>(Before.size(), "5")) << "a new field takes its default";
  EXPECT_EQ(Column(3), Texts(Before, [](const ItemRow& R) { return R.Name; }));
  EXPECT_EQ(Column(4), Texts(Before, [](const ItemRow& R) { return R.Notes; }));
}

TEST_F(CursorAlterTest, DataLostCausesAndContexts) {
  MakeItems(Db.Database(), 6, 0);
  using TNotices = std::vector<std::pair<Byte, AnsiString>>;
  // The full-text index is keyed on Notes, so its definition has to be emptied along with the
  // field.
  const auto DropNotes = [](TNewTable& T) {
    T.Fields.pop_back();
    T.Indexes[TextIndexPos] = TDIRIDIIndexDefinition();
  };
  // ID loses its data (no field keeps its number 1) and takes its default
  // 1 in every record, which a unique index refuses from the second on.
  TNotices Duplicates;
  // Record 1 gives (3, ID) alone because its default 1 is the first key. Records 2 to 6 give (3,
  // ID) and then (1, Unique), which makes 11 notices for six records.
  for (int Record = 1; Record <= 6; ++Record) {
    Duplicates.emplace_back(3, "ID");
    if (Record > 1) Duplicates.emplace_back(1, "Unique");
  }
  struct TCase {
    const char* What;
    std::function<void(TNewTable&)> Change;
    bool StopAsking;
    TNotices Expected;
  };
  // The causes seen here are 1 for a key a unique index refuses, 2 for a value beyond a field's
  // limit, 3 for a field whose data has nowhere to go and 4 for a value that does not convert. The
  // context names the index for cause 1 and the field for the others.
  const std::vector<TCase> Cases = {
      {"a dropped field, once per record", DropNotes, false, TNotices(6, {3, "Notes"})},
      {"a dropped field until StopAsking", DropNotes, true, TNotices{{3, "Notes"}}},
      {"names are no numbers",
       [](TNewTable& T) {
         // The number 2 is kept, so the engine tries to convert the old names instead of treating
         // the field as dropped, which would be cause 3.
         T.Fields[1] = TNewTable::NewField(2, "Name", DIRIDI_INTEGER, 0, 0);
         T.IndexCount = 0;
       },
       false, TNotices(6, {4, "Name"})},
      {"a maximum below IDs 4 to 6", [](TNewTable& T) { T.Fields[0].Maximum = "3"; }, false, TNotices(3, {2, "ID"})},
      {"a key violation",
       [](TNewTable& T) {
         // Renumbering ID cuts it off from its old data although the name stays, because data
         // follows the number. The unique index below must then use 7 as well.
         T.Fields[0].FieldNum = 7;
         T.Fields[0].Default = "1";
         T.IndexCount = 2;
         T.Indexes[1].KeyFields[0] = 2;
         T.Indexes[2].IndexName = "Unique";
         T.Indexes[2].KeyUnique = true;
         T.Indexes[2].KeyFields[0] = 7;
       },
       false, Duplicates},
  };
  const TFiles Master = Files();
  std::map<std::string, std::string> Saved;
  // The bytes are read separately from the snapshot because they are written back after each case.
  for (const auto& Entry : Master) Saved[Entry.first] = testing::ReadFileBytesOf(Db.OSFile(Entry.first));
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TNewTable Table = ItemsTable();
    Case.Change(Table);
    // Abandoned at the first notice: the files stay as they were.
    Log = TLostLog();
    Log.Continue = false;
    Log.StopAskingAfter = Case.StopAsking;
    Alter(Table);
    // Only the first expected notice may appear: answering Continue with false must end the work
    // at once, before a second record or check is reported.
    EXPECT_EQ(Log.Notices, TNotices{Case.Expected[0]});
    EXPECT_EQ(Files(), Master);
    EXPECT_TRUE(DirectorySnapshot(Private.OSFile("")).empty());
    // Continued: every notice, and the table altered.
    Log = TLostLog();
    Log.StopAskingAfter = Case.StopAsking;
    Alter(Table);
    // With StopAsking this is still one notice for six records, yet the table must have been
    // altered all the same.
    EXPECT_EQ(Log.Notices, Case.Expected);
    EXPECT_NE(Files(), Master);
    // Everything is removed first, backups included, since the saved set has no entries that would
    // overwrite them. The next case then starts from the same table.
    for (const auto& Entry : Files()) std::remove(Db.OSFile(Entry.first).c_str());
    for (const auto& [Name, Bytes] : Saved) testing::WriteFileBytesTo(Db.OSFile(Name), Bytes);
  }
}

TEST_F(CursorAlterTest, ContinuedNoticesKeepTheRecordsWithWhatCouldBeCarried) {
  MakeItems(Db.Database(), 6, 0);
  TNewTable Table = ItemsTable();
  // Name becomes a number: "pear1" and the like do not read; the field
  // keeps its default.
  Table.Fields[1] = TNewTable::NewField(2, "Name", DIRIDI_INTEGER, 0, 0);
  Table.Fields[1].Default = "-1";
  // ByName is dropped with the change of type; only the conversion is under test here.
  Table.IndexCount = 0;
  Alter(Table);
  // One notice per record, and all six records stay. A failed conversion costs the value, while a
  // refused key costs the record.
  EXPECT_EQ(Log.Notices, (std::vector<std::pair<Byte, AnsiString>>(6, {4, "Name"})));
  EXPECT_EQ(Column(2), std::vector<std::string>(6, "-1"));
}

TEST_F(CursorAlterTest, ValuesAreConvertedToTheNewTypes) {
  const std::vector<ItemRow> Before = MakeItems(Db.Database(), 6, 0);
  TNewTable Table = ItemsTable();
  // ID becomes text, Name a shorter text; the index on Name goes with it.
  Table.Fields[0] = TNewTable::NewField(1, "ID", DIRIDI_STRING, 0, 10);
  Table.Fields[1] = TNewTable::NewField(2, "Name", DIRIDI_STRING, 0, 4);
  Table.IndexCount = 0;
  Alter(Table);
  EXPECT_TRUE(Log.Notices.empty());
  EXPECT_EQ(Column(1), Texts(Before, [](const ItemRow& R) { return std::to_string(R.ID); }));
  // "pear1" becomes "pear": a text too long for the new length is cut and not reported as lost.
  EXPECT_EQ(Column(2), Texts(Before, [](const ItemRow& R) { return R.Name.substr(0, 4); }));
}

TEST_F(CursorAlterTest, AMemoCarriedIntoAStringIsCutToTheStringsLength) {
  MakeItems(Db.Database(), 5, 0);
  const std::vector<ItemRow> Before = Rows();
  TNewTable Table = ItemsTable();
  Table.Fields[2] = TNewTable::NewField(3, "Notes", DIRIDI_STRING, 0, 12);
  // Notes is no longer a memo, so the full-text index over it goes too.
  Table.Indexes[TextIndexPos] = TDIRIDIIndexDefinition();
  Alter(Table);
  EXPECT_TRUE(Log.Notices.empty());
  // A memo of 12 characters or fewer comes through unchanged, since substr returns what there is.
  EXPECT_EQ(Column(3), Texts(Before, [](const ItemRow& R) { return R.Notes.substr(0, 12); }));
}

TEST_F(CursorAlterTest, ANewUniqueIndexOverDuplicatesDropsTheLaterRecordsFromEveryIndex) {
  // Names repeat every 9 records (ItemName): a unique index on Name keeps
  // the first of each.
  const std::vector<ItemRow> Before = MakeItems(Db.Database(), 30, 0);
  TNewTable Table = ItemsTable();
  Table.IndexCount = 2;
  Table.Indexes[2].IndexName = "UniqueName";
  Table.Indexes[2].KeyUnique = true;
  Table.Indexes[2].KeyFields[0] = 2;
  const TFiles Old = Files();
  Alter(Table);
  // emplace leaves an existing entry alone, so walking the rows in physical order keeps the
  // earliest record of each name, the same one the engine should keep.
  std::map<std::string, ItemRow> First;
  for (const ItemRow& Row : Before) First.emplace(Row.Name, Row);
  const std::size_t Duplicates = Before.size() - First.size();
  // Without duplicates the expected list would be empty and the test would prove nothing.
  ASSERT_GT(Duplicates, 0u);
  EXPECT_EQ(Log.Notices, (std::vector<std::pair<Byte, AnsiString>>(Duplicates, {1, "UniqueName"})));
  std::vector<ItemRow> Kept;
  // The map iterates by name, so Kept is already in the order Seen is sorted into below. Names in
  // it are distinct, so no ties can upset the comparison, and a dropped record still present in
  // any index would make Seen longer.
  for (const auto& Entry : First) Kept.push_back(Entry.second);
  // Every index holds exactly the kept records.
  for (const Byte Pos : {Byte{0}, Byte{1}, Byte{2}, PhysicalIndexPos}) {
    std::vector<ItemRow> Seen = Rows(Pos);
    std::sort(Seen.begin(), Seen.end(), [](const ItemRow& A, const ItemRow& B) { return A.Name < B.Name; });
    EXPECT_EQ(Seen, Kept) << "index " << int(Pos);
  }
  // The dropped records' words left the full-text index with them.
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items");
  Cursor.OpenCursor(false, false);
  Integer Checked = 0;
  for (std::size_t I = 0; I < Before.size(); ++I) {
    const ItemRow& Row = Before[I];
    // A record without notes has no words, so its missing key would say nothing about the drop.
    if (Row.Notes.empty()) continue;
    // Compared by record ID because several rows share the name.
    const bool KeptRow = First.at(Row.Name).RecordID == Row.RecordID;
    // Records keep their places: the I-th made is record I + 1.
    EXPECT_EQ(testing::HasTextKey(Cursor, 3, "NOTES", Row.RecordID, static_cast<Integer>(I + 1)), KeptRow)
        << Row.RecordID;
    Checked += KeptRow ? 0 : 1;
  }
  EXPECT_GT(Checked, 0) << "some dropped records had words";
  Cursor.CloseCursor(false);
  delete &Cursor;
  // Records were dropped: all three old files are kept.
  const TFiles New = Files();
  EXPECT_EQ(New.at("items.dbk"), Old.at("items.dat"));
  EXPECT_EQ(New.at("items.ibk"), Old.at("items.idx"));
}

TEST_F(CursorAlterTest, ATableWithoutBlobsIsLoadedWithTheChecksOfAnAppendAndVerifiesClean) {
  // Notes dropped: the new table has no blobs and no words, and takes its
  // records in bulk. A maximum on ID, a new auto-increment field and a
  // unique index on Name check each record as an append would.
  const std::vector<ItemRow> Before = MakeItems(Db.Database(), 2000, 7);
  TNewTable Table = ItemsTable();
  Table.Fields.pop_back();
  Table.Indexes[TextIndexPos] = TDIRIDIIndexDefinition();
  // Values up to 1500 pass, so the records with higher IDs are refused by this check.
  Table.Fields[0].Maximum = "1500";
  // Number 4 is new, so nothing is carried into Seq and each stored record gets the next number.
  Table.Fields.push_back(TNewTable::NewField(4, "Seq", DIRIDI_INTEGER, DIRIDI_AUTOINC, 0));
  Table.IndexCount = 2;
  Table.Indexes[2].IndexName = "UniqueName";
  Table.Indexes[2].KeyUnique = true;
  Table.Indexes[2].KeyFields[0] = 2;
  Alter(Table);
  // Per record in physical order: the dropped field, then the first check
  // that fails.
  std::vector<std::pair<Byte, AnsiString>> Expected;
  std::vector<ItemRow> Kept;
  std::set<std::string> Names;
  // This models the engine's checks in order. A row with ID 1600 and a repeated name gives (3,
  // Notes) and (2, ID) but no key notice. Its name is not entered in Names either, because insert
  // runs only when the ID passes: a refused record must not reserve its key against a later one.
  for (const ItemRow& Row : Before) {
    Expected.emplace_back(3, "Notes");
    if (Row.ID > 1500) {
      Expected.emplace_back(2, "ID");
    } else if (!Names.insert(Row.Name).second) {
      Expected.emplace_back(1, "UniqueName");
    } else {
      ItemRow Carried = Row;
      // The altered table has no Notes, so the rows read back from it have that text empty.
      Carried.Notes.clear();
      Kept.push_back(Carried);
    }
  }
  EXPECT_EQ(Log.Notices, Expected);
  ASSERT_GT(Kept.size(), 1u);
  // Physical order first, which shows that the kept records were loaded in the order they were
  // taken.
  EXPECT_EQ(Rows(), Kept);
  for (const Byte Pos : {Byte{0}, Byte{1}, Byte{2}}) {
    std::vector<ItemRow> Seen = Rows(Pos);
    std::vector<ItemRow> Sorted = Kept;
    // Both sides are sorted the same way because each index has its own order. The kept names are
    // unique, so the sort is unambiguous.
    const auto ByName = [](const ItemRow& A, const ItemRow& B) { return A.Name < B.Name; };
    std::sort(Seen.begin(), Seen.end(), ByName);
    std::sort(Sorted.begin(), Sorted.end(), ByName);
    EXPECT_EQ(Seen, Sorted) << "index " << int(Pos);
  }
  // The auto-increment field counts the stored records.
  const std::vector<std::string> Seq = Column(3);
  // Steps of exactly 1 show that refused records use up no number; a gap would appear at the first
  // one that did. The starting number is left open.
  for (std::size_t I = 1; I < Seq.size(); ++I) EXPECT_EQ(std::stoi(Seq[I]), std::stoi(Seq[I - 1]) + 1);
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items", true);
  EXPECT_TRUE(Cursor.RepairTable(true, false, false, false, false, false));
  delete &Cursor;
}

TEST_F(CursorAlterTest, AManyRecordTableLoadedInBulkKeepsEveryRecordInEveryIndex) {
  // Without blobs, a field added: every record carried, each index built
  // at once over several levels, the table verifying clean.
  const std::vector<ItemRow> Before = MakeItems(Db.Database(), 3000, 0);
  TNewTable Table = ItemsTable();
  Table.Fields.pop_back();
  Table.Indexes[TextIndexPos] = TDIRIDIIndexDefinition();
  Table.Fields.push_back(TNewTable::NewField(4, "Extra", DIRIDI_INTEGER, 0, 0));
  Table.IndexCount = 2;
  Table.Indexes[2].IndexName = "ByID";
  Table.Indexes[2].KeyUnique = true;
  Table.Indexes[2].KeyFields[0] = 1;
  // Small pages hold few keys each, which pushes 3000 records to more levels.
  Table.IndexPageSize = 1024;
  Alter(Table);
  // The dropped Notes is reported for every record; the added Extra is not reported.
  EXPECT_EQ(Log.Notices, (std::vector<std::pair<Byte, AnsiString>>(Before.size(), {3, "Notes"})));
  std::vector<ItemRow> Expected = Before;
  for (ItemRow& Row : Expected) Row.Notes.clear();
  EXPECT_EQ(Rows(), Expected);
  std::vector<ItemRow> ByID = Rows(2);
  // No sorting is needed on either side here, so this checks the index's own order and not just
  // its contents.
  EXPECT_EQ(ByID, Expected) << "IDs were made in physical order";
  std::vector<ItemRow> ByName = Rows(1);
  // Equal names may stand in any order among themselves, so the size check that follows is what
  // catches a missing record.
  EXPECT_TRUE(std::is_sorted(ByName.begin(), ByName.end(),
                             [](const ItemRow& A, const ItemRow& B) { return A.Name < B.Name; }));
  EXPECT_EQ(ByName.size(), Expected.size());
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items", true);
  EXPECT_TRUE(Cursor.RepairTable(true, false, false, false, false, false));
  delete &Cursor;
}

TEST_F(CursorAlterTest, AReindexThatFailsOrIsAbandonedLeavesTheFilesAsTheyWere) {
  MakeItems(Db.Database(), 30, 0);
  const TFiles Master = Files();
  TNewTable Table = ItemsTable();
  Table.IndexCount = 2;
  Table.Indexes[2].IndexName = "UniqueName";
  Table.Indexes[2].KeyUnique = true;
  Table.Indexes[2].KeyFields[0] = 2;
  // The exception starts in the callback at the first duplicate name and must pass through
  // AlterTable unchanged in type, with the half-built index discarded.
  Log.Throw = true;
  EXPECT_THROW(Alter(Table), std::runtime_error);
  EXPECT_EQ(Files(), Master);
  // A new log clears Throw and the notice recorded before the exception, which would otherwise
  // make the count below 2.
  Log = TLostLog();
  Log.Continue = false;
  Alter(Table);
  EXPECT_EQ(Log.Notices.size(), 1u);
  EXPECT_EQ(Files(), Master);
  EXPECT_TRUE(DirectorySnapshot(Private.OSFile("")).empty());
}

TEST_F(CursorAlterTest, ANewPasswordRewritesEveryRecordAndSuppressedBackupsGo) {
  const std::vector<ItemRow> Before = MakeItems(Db.Database(), 8, 3);
  const TFiles Old = Files();
  TNewTable Table = ItemsTable();
  Table.Encrypted = true;
  Table.Password = "secret";
  // The true suppresses the backups, so the old files must be gone and not just renamed.
  Alter(Table, true);
  const TFiles New = Files();
  EXPECT_NE(New.at("items.dat"), Old.at("items.dat"));
  EXPECT_EQ(New.count("items.dbk") + New.count("items.ibk") + New.count("items.bbk"), 0u);
  EXPECT_FALSE(Db.Session().CheckForPassword("secret")) << "the password was only borrowed";
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items");
  EXPECT_EQ(testing::RaisedBy([&] { Cursor.OpenCursor(false, false); }).Code, DIRIDI_NOTSUFFTABLERIGHTS);
  Db.Session().AddPassword("secret");
  // The same cursor is used again, so the refused open must have left it fit for another try. The
  // rows equal those from before, which shows the records are readable and complete under the new
  // password.
  EXPECT_EQ(ReadRows(Cursor, PhysicalIndexPos), Before);
  delete &Cursor;
}

TEST_F(CursorAlterTest, InMemoryTheOldTableGoesAndTheStructureIsCheckedFirst) {
  // A database of its own, because the fixture's Db is on disk. The fixture's Alter works on that
  // one, so AlterTable is called directly here.
  TTestDatabase Memory(true);
  MakeItems(Memory.Database(), 5, 0);
  TDIRIDICursor& Cursor = NewCursor(Memory.Database(), "items", true);
  TNewTable Table = ItemsTable();
  // A field name may not begin with a digit. The structure must be refused before anything is
  // changed, since the second call below alters the same table through the same cursor.
  Table.Fields.push_back(TNewTable::NewField(4, "4th", DIRIDI_INTEGER, 0, 0));
  EXPECT_EQ(testing::RaisedBy([&] {
              Cursor.AlterTable(0, 0, 0, false, "", "", 1024, 512, -1, nullptr, {}, {}, false, false, false,
                                Table.Fields, Table.IndexCount, Table.Indexes);
            }).Code,
            DIRIDI_INVALIDFIELDNAME);
  Table.Fields.back().FieldName = "Fourth";
  Cursor.AlterTable(0, 0, 0, false, "", "", 1024, 512, -1, nullptr, {}, {}, false, false, false, Table.Fields,
                    Table.IndexCount, Table.Indexes);
  // Backups were not suppressed in the call above, and still none is made for a table in memory.
  EXPECT_FALSE(Memory.FileExists("items.dbk"));
  Cursor.OpenCursor(false, false);
  // Three original fields and the added one, with all five records carried over.
  EXPECT_EQ(Cursor.FieldCount(), 4);
  EXPECT_EQ(Cursor.RecordCount(), 5);
  Cursor.CloseCursor(false);
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
