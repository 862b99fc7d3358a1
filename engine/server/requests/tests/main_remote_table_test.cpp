// Table work of the engine's remote cursor against the real server: blobs,
// indexes with the server's progress, export and import files kept inside
// the database's directory, and the other maintenance requests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "engine/foundation/values/data_types.h"
#include "engine/server/requests/tests/main_remote_fixture.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {
namespace {

using testing::CodeOf;
using testing::CreateItems;
using testing::IDOf;
using testing::PutRow;
using testing::ReadIDs;
using testing::TMainServer;
using testing::TNewTable;
using testing::TRemoteClient;

// Each test starts its own server, connects one or more remote clients to it, and drives a table
// through their cursors. Tables come mostly from CreateItems, which numbers its rows from 1, and
// ReadIDs then rewinds the cursor and collects the IDs in its current order, so an expected list
// proves both content and order. Steps that change a whole table or its indexes first close the
// cursor and set it exclusive. Results are checked through the cursor, the client's database
// object or, for export, the file system.
bool FileExists(const std::string& Path) {
  struct stat Info {};
  return ::stat(Path.c_str(), &Info) == 0;
}

TEST(MainRemoteTableTest, AMemoWrittenByOneClientIsReadByAnother) {
  TMainServer S;
  TRemoteClient Writer(S);
  TNewTable Table;
  // The memo goes behind the default ID and Name, which makes it field 3, the number every blob
  // call below passes.
  Table.Fields.push_back(TNewTable::NewField(3, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 0));
  const std::vector<AnsiString> StopWords = {"and", "the"};
  // The table description takes the list's address, so StopWords has to live until CreateOn has
  // run.
  Table.StopWords = &StopWords;
  TDIRIDICursor& Creator = Writer.Cursor("Notes", true);
  Table.CreateOn(Creator);
  delete &Creator;

  TDIRIDICursor& Cursor = Writer.Cursor("Notes");
  Cursor.OpenCursor(false, false);
  std::vector<Byte> Record(Cursor.RecordSize());
  PutRow(Cursor, Record, 1, "first");
  const std::string Text(5000, 'x');
  Integer Size = 0;
  // The blob is opened on the record buffer before the append. A new record's memo starts at size
  // 0, PutBlob then writes 5000 bytes from offset 0, and AppendRecord stores them with the row.
  Cursor.OpenBlob(3, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
  EXPECT_EQ(Size, 0);
  Cursor.PutBlob(3, Record.data(), 0, reinterpret_cast<const Byte*>(Text.data()), static_cast<Integer>(Text.size()),
                 false);
  Cursor.AppendRecord(Record.data(), true, true, false, false, false);

  TRemoteClient Reader(S);
  TDIRIDICursor& Read = Reader.Cursor("Notes");
  Read.OpenCursor(false, false);
  std::vector<Byte> Got(Read.RecordSize());
  Read.SetToBegin();
  ASSERT_EQ(Read.GetNextRecord(Got.data()), 0);
  Read.OpenBlob(3, Got.data(), DIRIDI_BLOB_READ, false, false, Size, false);
  ASSERT_EQ(Size, static_cast<Integer>(Text.size()));
  // The buffer is sized from the Size that OpenBlob returned, because GetBlob is asked for exactly
  // that many bytes.
  std::string Back(static_cast<std::size_t>(Size), '\0');
  Integer Actual = 0;
  Read.GetBlob(3, Got.data(), 0, reinterpret_cast<Byte*>(Back.data()), Size, Actual, false);
  EXPECT_EQ(Actual, Size);
  EXPECT_EQ(Back, Text);
  Read.FreeBlob(3, Got.data(), false, false);

  // All of the cursor's blobs freed on the server: the memo opens again.
  ASSERT_EQ(Read.GetCurrentRecord(Got.data(), false), 0);
  Read.OpenBlob(3, Got.data(), DIRIDI_BLOB_READ, false, false, Size, false);
  EXPECT_EQ(CodeOf([&] { Read.FreeAllBlobs(true, false); }), 0);
  ASSERT_EQ(Read.GetCurrentRecord(Got.data(), false), 0);
  Read.OpenBlob(3, Got.data(), DIRIDI_BLOB_READ, false, false, Size, false);
  EXPECT_EQ(Size, static_cast<Integer>(Text.size()));
  Read.FreeAllBlobs(true, false);

  // The full-text parameters the table was made with come from the server.
  const TDIRIDILocaleStringList& Words = Read.TextStopWords();
  ASSERT_EQ(Words.Count(), 2);
  EXPECT_EQ(Words.GetString(0), "and");
  EXPECT_EQ(Words.GetString(1), "the");
}

// ClientData must point to an int, here the test's Progress. The Word is ignored, since only the
// number of calls matters.
void CountProgress(void* ClientData, Word) { ++*static_cast<int*>(ClientData); }

TEST(MainRemoteTableTest, IndexesAreBuiltAndDroppedOnTheServerWithItsProgress) {
  TMainServer S;
  TRemoteClient Client(S);
  TDIRIDICursor& Cursor = CreateItems(Client, {"c", "a", "b"});
  Cursor.CloseCursor(false);
  Cursor.SetExclusive(true);
  Cursor.OpenCursor(false, false);
  int Progress = 0;
  Cursor.SetProgressCallback(&Progress, &CountProgress);
  TDIRIDIIndexDefinition ByID;
  ByID.IndexName = "ByIDDown";
  ByID.KeyFieldCount = 1;
  // Key field 1 is ID, so this descending index reads 3, 2, 1 where the rows were appended as 1,
  // 2, 3.
  ByID.KeyFields[0] = 1;
  ByID.KeyDescending = true;
  ByID.KeyDescendingFields[0] = true;
  Cursor.AddSecondaryIndex(ByID, false, true, false);
  EXPECT_GT(Progress, 0);
  Cursor.SetIndexName("ByIDDown");
  EXPECT_EQ(ReadIDs(Cursor), (std::vector<Integer>{3, 2, 1}));
  Cursor.DeleteIndex("ByIDDown");
  // Comparing with a name that never existed shows the dropped index is reported just like an
  // unknown one, without fixing the code itself.
  EXPECT_EQ(CodeOf([&] { Cursor.SetIndexName("ByIDDown"); }), CodeOf([&] { Cursor.SetIndexName("NoSuchIndex"); }));
  Cursor.SetIndexName("ByName");
  // Rows 1, 2, 3 are named c, a, b, so name order a, b, c gives IDs 2, 3, 1.
  EXPECT_EQ(ReadIDs(Cursor), (std::vector<Integer>{2, 3, 1}));

  // A unique primary index on the name takes the automatic one's place.
  ASSERT_TRUE(Cursor.AutoPrimaryIndex());
  TDIRIDIIndexDefinition ByNamePrimary;
  ByNamePrimary.KeyFieldCount = 1;
  ByNamePrimary.KeyFields[0] = 2;
  ByNamePrimary.KeyUnique = true;
  Cursor.AddPrimaryIndex(ByNamePrimary, false, false, false);
  EXPECT_FALSE(Cursor.AutoPrimaryIndex());
  EXPECT_TRUE(Cursor.GetIndexDefinition(0)->KeyUnique);
  Cursor.SetIndexName("");
  // The primary index now sorts by name; the order of appending would have given 1, 2, 3.
  EXPECT_EQ(ReadIDs(Cursor), (std::vector<Integer>{2, 3, 1}));
}

TEST(MainRemoteTableTest, ExportAndImportFilesStayInsideTheDatabaseDirectory) {
  TMainServer S;
  TRemoteClient Client(S);
  TDIRIDICursor& Cursor = CreateItems(Client, {"a", "b"});
  const std::vector<TDIRIDIFieldDefinition> Fields = {*Cursor.FieldDefinition(1), *Cursor.FieldDefinition(2)};
  // These names cover a parent step, an absolute path, a drive letter, and a path that enters a
  // directory before climbing: a\..\.. ends one level above the start.
  for (const AnsiString& Name : {AnsiString("..\\outside.txt"), AnsiString("/tmp/outside.txt"),
                                 AnsiString("C:\\outside.txt"), AnsiString("a\\..\\..\\outside.txt")}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(CodeOf([&] { Cursor.ExportTable(Name, ',', Fields, "yyyy-mm-dd", "hh:nn", '.', true, false); }),
              DIRIDI_OSEACCES);
    EXPECT_EQ(CodeOf([&] { Cursor.ImportTable(Name, ',', Fields, "yyyy-mm-dd", "hh:nn", '.', true, false); }),
              DIRIDI_OSEACCES);
  }
  // The error code alone would not show a file created before the refusal, so the disk is checked
  // as well.
  EXPECT_FALSE(FileExists(S.E.Dir.File("outside.txt")));

  Cursor.ExportTable("items.txt", ',', Fields, "yyyy-mm-dd", "hh:nn", '.', true, false);
  EXPECT_TRUE(FileExists(S.StoreDir + "/items.txt"));
  Cursor.ImportTable("items.txt", ',', Fields, "yyyy-mm-dd", "hh:nn", '.', true, false);
  // Import adds to the rows already there: 1, 2 stay and the file's 1, 2 follow. The repeated IDs
  // are accepted because ID is not a key of this table.
  EXPECT_EQ(ReadIDs(Cursor), (std::vector<Integer>{1, 2, 1, 2}));
}

TEST(MainRemoteTableTest, EmptyCopyRenameAndDeleteRunOnTheServersFiles) {
  TMainServer S;
  TRemoteClient Client(S);
  TDIRIDICursor& Cursor = CreateItems(Client, {"a", "b", "c"});
  // The copy is made before the source is emptied, so the three rows read from it later show that
  // it has its own data.
  Cursor.CopyTable("Store", "Copied", true, false, true);
  Cursor.CloseCursor(false);
  Cursor.SetExclusive(true);
  Cursor.OpenCursor(false, false);
  Cursor.EmptyTable();
  EXPECT_EQ(Cursor.RecordCount(), 0);
  Cursor.CloseCursor(false);

  TDIRIDICursor& Copy = Client.Cursor("Copied");
  Copy.OpenCursor(false, false);
  EXPECT_EQ(ReadIDs(Copy), (std::vector<Integer>{1, 2, 3}));
  Copy.CloseCursor(false);
  Copy.SetExclusive(true);
  // The rename runs on a closed cursor set to exclusive, unlike EmptyTable above, which runs on an
  // open one.
  Copy.RenameTable("Renamed");
  EXPECT_TRUE(Client.Database->TableExists("Renamed", false, false));
  EXPECT_FALSE(Client.Database->TableExists("Copied", false, false));
  // The cursor is given the new name before DeleteTable, so that the delete meets the renamed
  // table.
  Copy.SetTableName("Renamed");
  Copy.DeleteTable();
  EXPECT_FALSE(Client.Database->TableExists("Renamed", false, false));
}

// A callback filter of the client judges the records the server's filter
// meets: odd IDs pass.
bool OddIDs(TDIRIDIBaseObject*, TDIRIDIBaseObject* FilterCursor, Integer, const Byte* Record, Integer) {
  auto* Cursor = dynamic_cast<TDIRIDICursor*>(FilterCursor);
  // A filter cursor of another type cannot decode the record, so the record is rejected.
  if (Cursor == nullptr) return false;
  std::vector<Byte> Copy(Record, Record + Cursor->RecordSize());
  // ID 3 leaves 1 and passes, ID 4 leaves 0 and fails. A blank ID comes back from IDOf as -1,
  // whose remainder in C++ is -1, so it fails too.
  return IDOf(*Cursor, Copy) % 2 == 1;
}

TEST(MainRemoteTableTest, ACallbackFilterAsksTheClientAboutEachRecord) {
  TMainServer S;
  TRemoteClient Client(S);
  TDIRIDICursor& Cursor = CreateItems(Client, {"a", "b", "c", "d", "e"});
  Integer Filter = 0;
  // AddFilter hands back the filter's handle in Filter, which the calls to activate and deactivate
  // it need.
  Cursor.AddFilter(nullptr, nullptr, nullptr, false, &OddIDs, false, false, false, false, Filter);
  Cursor.ActivateFilter(Filter);
  EXPECT_EQ(ReadIDs(Cursor), (std::vector<Integer>{1, 3, 5}));
  Cursor.DeactivateFilter(Filter);
  EXPECT_EQ(ReadIDs(Cursor).size(), 5u);
}

TEST(MainRemoteTableTest, AStreamSavedFromOneTableLoadsIntoAnother) {
  TMainServer S;
  TRemoteClient Client(S);
  TDIRIDICursor& Source = CreateItems(Client, {"a", "b", "c"});
  std::vector<Byte> Stream;
  Source.SaveToStream(Stream, 0, false);
  EXPECT_FALSE(Stream.empty());

  TDIRIDICursor& Creator = Client.Cursor("Target", true);
  // The target is made with the same fields and indexes as the source before the stream is loaded.
  testing::ItemsTable().CreateOn(Creator);
  delete &Creator;
  TDIRIDICursor& Target = Client.Cursor("Target");
  Target.OpenCursor(false, false);
  Target.LoadFromStream(Stream.data(), static_cast<Integer>(Stream.size()), 0, false, false);
  EXPECT_EQ(ReadIDs(Target), (std::vector<Integer>{1, 2, 3}));
}

}  // namespace
}  // namespace diridi
