// UpgradeTable on tables of the file versions 0 to 5 written by the older
// table writer: the log, the old files kept under the upgrade extensions,
// the values, blobs and blob signatures carried over, the full-text
// parameters of a version-5 table, an encrypted table, and a table that is
// already current.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/blobs/tests/cursor_docs_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/repair/tests/repair_test_support.h"
#include "engine/cursor/testing/older_table_writer.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/cursor/upgrade/field_upgrade.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/format_settings.h"
#include "engine/storage/remote/tests/remote_test_support.h"

namespace diridi {
namespace {

using testing::Int32Value;
using testing::Int64Value;
using testing::OlderField;
using testing::TextValue;
using testing::TOlderTable;
using testing::TTestDatabase;
using Lines = std::vector<AnsiString>;

// Writes tables in the older formats, upgrades them through a cursor and checks the log, the files
// on disk and the values read back. PartsTable supplies the common content, and Upgrade runs the
// engine while collecting its log and progress texts in a TLog. The main test runs once per older
// version. The cases after it change one thing each, such as encryption, the text parameter pages
// or the version byte, and the last one calls the value text conversion directly without a table.
const std::string kLongNote(1200, 'n');

// Name String 20, Qty Integer, Price BCD(2), Serial auto-increment, Notes
// memo, RecordHash String 10 (a reserved name), Pic BLOB of an unknown
// subtype; six slots, the third free; a unique primary index on Name and
// ByQty.
TOlderTable PartsTable(Byte Version) {
  TOlderTable T;
  T.Version = Version;
  // Blocks of 500 bytes become blocks of 504, whose chains are packed
  // anew; blocks of 512 stay block for block.
  T.BlobBlockSize = Version % 2 == 0 ? 500 : 512;
  // Indexes and the blob reads below use field numbers counted from 1, while T.Fields counts from
  // 0. Qty is therefore field 2 but T.Fields[1], and Notes and Pic are fields 5 and 7.
  T.Fields = {OlderField("Name", DIRIDI_STRING, 20), OlderField("Qty", DIRIDI_INTEGER),
              OlderField("Price", DIRIDI_BCD), OlderField("Serial", DIRIDI_INTEGER, 0, DIRIDI_AUTOINC),
              OlderField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO), OlderField("RecordHash", DIRIDI_STRING, 10),
              OlderField("Pic", DIRIDI_BLOB, 0, 5)};
  T.Fields[1].Minimum = "1";
  T.Fields[2].Decimals = 2;
  T.Indexes = {testing::TOlderIndex{"", {1}, true}, testing::TOlderIndex{"ByQty", {2}}};
  T.LastAutoInc = 6;
  T.LastBlobSignature = 4;
  for (Integer Slot = 1; Slot <= 6; ++Slot) {
    // Before version 5 the price is stored as a scaled 64-bit integer, 24690 for slot 2. For
    // version 5 the 34 zero bytes merely hold the place until the loop below puts in a real BCD
    // zero.
    const std::string Price = Version < 5 ? Int64Value(Slot * 12345) : std::string(34, '\0');
    // Even slots get a note of 1201 bytes, which needs three blocks at either block size, and odd
    // slots one that fits in a single block. Only slot 5 has a picture; elsewhere Pic is null.
    T.Rows.push_back({TextValue("part " + std::to_string(Slot), 21), Int32Value(Slot * 10), Price,
                      Int32Value(Slot), Slot % 2 == 0 ? testing::TOlderValue(kLongNote + std::to_string(Slot))
                                                      : testing::TOlderValue("note " + std::to_string(Slot)),
                      TextValue("h" + std::to_string(Slot), 11),
                      Slot == 5 ? testing::TOlderValue(std::string("\x01\x02\x03", 3)) : std::nullopt});
  }
  if (Version == 5) {
    for (auto& Row : T.Rows) {
      // The 34-byte BCD record of the price.
      std::string Bcd(34, '\0');
      CurrencyToBcd(2, reinterpret_cast<Byte*>(Bcd.data()), Currency::FromScaled(0));
      Row[2] = Bcd;
    }
  }
  // Slot 3 keeps its row and its note although it is free, so the upgrade still counts six records
  // and that note's block, while the finished table has five records.
  T.FreeSlots = {3};
  return T;
}

// Both callbacks receive the same TLog as Data, so it must outlive the cursor they are set on.
struct TLog {
  std::vector<AnsiString> Lines;
  std::vector<AnsiString> Steps;
  static void Line(void* Data, const AnsiString& Text) { static_cast<TLog*>(Data)->Lines.push_back(Text); }
  static void Step(void* Data, const AnsiString& Text, Word) {
    auto& Steps = static_cast<TLog*>(Data)->Steps;
    // A step may be reported many times in a row; a text is kept only when it differs from the one
    // before.
    if (Steps.empty() || Steps.back() != Text) Steps.push_back(Text);
  }
};

// Upgrades the table through a cursor of its own and returns what was logged. The cursor is
// deleted on both paths, before Log goes away, and an engine error is passed on to the test.
TLog Upgrade(TTestDatabase& Db, const AnsiString& Name) {
  TLog Log;
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), Name, true);
  Cursor.SetLogCallback(&Log, &TLog::Line);
  Cursor.SetSteppedProgressCallback(&Log, &TLog::Step);
  try {
    Cursor.UpgradeTable(true, true);
  } catch (...) {
    delete &Cursor;
    throw;
  }
  delete &Cursor;
  return Log;
}

// With a start position of 0, rfind can match at the beginning only, so the rest of the text is
// not searched.
bool StartsWith(const AnsiString& Text, const AnsiString& Start) { return Text.rfind(Start, 0) == 0; }

// The lines without those that carry a date and time.
Lines Timeless(const Lines& All) {
  Lines Result;
  for (const AnsiString& Line : All) {
    if (Line.find(" started at ") == AnsiString::npos && Line.find(" completed at ") == AnsiString::npos) {
      Result.push_back(Line);
    }
  }
  return Result;
}

class TableUpgradeTest : public ::testing::TestWithParam<Byte> {};

TEST_P(TableUpgradeTest, AnOlderTableIsUpgradedWithItsValuesAndVerifiesClean) {
  const Byte Version = GetParam();
  TTestDatabase Db(false);
  const TOlderTable Older = PartsTable(Version);
  testing::WriteOlderTable(Older, Db.OSFile("parts"));
  // The old files are read before the upgrade, because afterwards their names belong to the new
  // table. The bytes are later compared with the files kept under the upgrade extensions.
  const std::string OldData = Db.ReadFileBytes("parts.dat");
  const std::string OldIndex = Db.ReadFileBytes("parts.idx");
  const std::string OldBlob = Db.ReadFileBytes("parts.blb");

  const TLog Log = Upgrade(Db, "parts");
  // A fatal check, since front() and back() below need a list that is not empty.
  ASSERT_GE(Log.Lines.size(), 4u);
  EXPECT_TRUE(StartsWith(Log.Lines.front(), "Upgrade of table parts to version 4.00 started at "));
  EXPECT_TRUE(StartsWith(Log.Lines.back(), "Upgrade of table parts to version 4.00 completed at "));
  // Comes to 13: one block for each odd slot's note, three for each even slot's and one for the
  // picture. The free slot 3 is included.
  const Integer Blocks = 1 + 3 + 1 + 3 + 1 + 3 + 1;  // the notes of slots 1..6 and the picture
  // The order matters. The last three lines come from the repair run: the new table is built
  // without index keys and with a record count of 0, and the repair sets both right.
  EXPECT_EQ(Timeless(Log.Lines),
            (Lines{"Field name 'RecordHash' is a reserved field name and has been changed to '_RecordHash'",
                   "Field definitions of parts upgraded to latest table version 4.00",
                   "6 records of parts upgraded to latest table version 4.00",
                   "Index definitions of parts upgraded to latest table version 4.00",
                   "BLOB header of parts upgraded to latest table version 4.00",
                   std::to_string(Blocks) + " BLOB blocks of parts upgraded to latest table version 4.00",
                   "Indexes do not match record data and are invalid, starting to fix indexes",
                   "Invalid indexes fixed", "Invalid total record count of 0, error fixed"}));
  EXPECT_EQ(Log.Steps.front(), "Upgrading field definitions for parts");
  EXPECT_EQ(Db.ReadFileBytes("parts.dup"), OldData);
  EXPECT_EQ(Db.ReadFileBytes("parts.iup"), OldIndex);
  EXPECT_EQ(Db.ReadFileBytes("parts.bup"), OldBlob);

  // A further run over the upgraded table has to find nothing to report.
  const testing::TRepairReport Verified = testing::RunRepair(Db.Database(), true, false, false, false, "parts");
  EXPECT_TRUE(Verified.Valid);
  EXPECT_EQ(Verified.Lines, Lines{});

  testing::TTestTable Table(Db.Database(), "parts");
  // Records keep their slot numbers. The free slot stays a gap, so record 4 is not moved down to
  // 3.
  EXPECT_EQ(Table.RecordNumbers(), (std::vector<Integer>{1, 2, 4, 5, 6}));
  EXPECT_EQ(Table.Manager().RecordCount(), 5);
  EXPECT_EQ(Table.Field("_RecordHash").DataType, DIRIDI_STRING);
  // The unknown subtype 5 is turned into 0.
  EXPECT_EQ(Table.Field("Pic").SubType, 0);
  EXPECT_EQ(Table.Field("Qty").Minimum, "1");
  const Integer BlobFields = 2;
  for (const Integer Slot : {1, 2, 4, 5, 6}) {
    SCOPED_TRACE(Slot);
    const std::vector<Byte> Record = Table.Read(Slot);
    EXPECT_EQ(std::get<AnsiString>(Table.Get(Record, "Name")), "part " + std::to_string(Slot));
    EXPECT_EQ(std::get<LargeInt>(Table.Get(Record, "Qty")), Slot * 10);
    EXPECT_EQ(std::get<LargeInt>(Table.Get(Record, "Serial")), Slot);
    // Version 5 rows hold a price of zero, so they are left out here. The BCD value starts one
    // byte after the field's offset.
    if (Version < 5) {
      EXPECT_EQ(BcdToCurrency(Record.data() + Table.Field("Price").Offset + 1).Scaled, Slot * 12345);
    }
    const Integer Signature = GetBlobFieldSignature(Record.data(), Table.Field("Notes"));
    // Up to version 3, signatures are numbered by slot and blob field, two to a slot. Slot 4's
    // note gets (4 - 1) * 2 + 1 = 7, and the numbers 5 and 6 of the free slot stay unused.
    if (Version <= 3) {
      EXPECT_EQ(Signature, (Slot - 1) * BlobFields + 1);
    }
  }
  // The last signature is 2 * 6 = 12, the number belonging to slot 6's Pic, although that field is
  // null.
  if (Version <= 3) EXPECT_EQ(Table.Manager().GetLastBlobSignature(), BlobFields * 6);
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "parts");
  Cursor.OpenCursor(false, false);
  std::vector<Byte> Second = Table.Read(2);
  // This note spans three blocks, so reading it whole shows that the chain links survived the
  // upgrade.
  EXPECT_EQ(testing::ReadBlob(Cursor, Second, 5), kLongNote + "2");
  std::vector<Byte> Fifth = Table.Read(5);
  EXPECT_EQ(testing::ReadBlob(Cursor, Fifth, 7), std::string("\x01\x02\x03", 3));
  delete &Cursor;
}

// Versions 0, 2 and 4 have blocks of 500 bytes and go through the repacking of chains; 1, 3 and 5
// have 512 and are copied block for block. Version 5 is also the one with prices stored as BCD.
INSTANTIATE_TEST_SUITE_P(Versions, TableUpgradeTest, ::testing::Values(0, 1, 2, 3, 4, 5));

TEST(TableUpgradeCasesTest, AnEncryptedTableNeedsItsPasswordAndStaysEncrypted) {
  TTestDatabase Db(false);
  TOlderTable Older = PartsTable(3);
  Older.Encrypted = true;
  Older.Password = "s3cret";
  testing::WriteOlderTable(Older, Db.OSFile("parts"));
  const std::string OldData = Db.ReadFileBytes("parts.dat");
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "parts", true);
  // The session does not know the password yet, so the upgrade must fail. The checks after it show
  // that the data file is unchanged and that no old copy was left behind.
  EXPECT_EQ(testing::EngineErrorOf([&] { Cursor.UpgradeTable(false, false); }), DIRIDI_NOTSUFFTABLERIGHTS);
  delete &Cursor;
  EXPECT_EQ(Db.ReadFileBytes("parts.dat"), OldData);
  EXPECT_FALSE(Db.FileExists("parts.dup"));

  // From here the session holds the password, and the same files can be upgraded.
  Db.Session().AddPassword("s3cret");
  Upgrade(Db, "parts");
  EXPECT_TRUE(testing::RunRepair(Db.Database(), true, false, false, false, "parts").Valid);
  testing::TTestTable Table(Db.Database(), "parts");
  EXPECT_TRUE(Table.Manager().Encrypted());
  EXPECT_EQ(std::get<AnsiString>(Table.Get(Table.Read(4), "Name")), "part 4");
  // Slot 4 is in use and its name was just read through the table, so finding the plain text in
  // the file would mean the records were written unenciphered.
  const std::string NewData = Db.ReadFileBytes("parts.dat");
  EXPECT_EQ(NewData.find("part 4"), std::string::npos) << "the records are enciphered";
}

TEST(TableUpgradeCasesTest, TextParameterPagesAreRenumberedInChainOrder) {
  TTestDatabase Db(false);
  TOlderTable Older = PartsTable(5);
  TDIRIDITextIndexParams Params;
  // The words alone come to 6190 characters, more than one page of 4096 bytes can hold, so the
  // parameters must be chained over several pages.
  for (Integer I = 0; I < 900; ++I) Params.StopWords.push_back("stop" + std::to_string(I));
  Params.SpaceChars.set(' ');
  Params.IncludeChars.set('-');
  Older.TextParams = Params;
  Older.TextFields = {1};
  // Three pages of the chain, scattered and out of order in the older file.
  Older.TextPages = {6, 2, 4};
  testing::WriteOlderTable(Older, Db.OSFile("parts"));
  const TLog Log = Upgrade(Db, "parts");
  // The repair logs this line when it has to replace bad parameters. A count of 0 shows that the
  // copied pages were accepted as they stood.
  EXPECT_EQ(std::count(Log.Lines.begin(), Log.Lines.end(),
                       AnsiString("Invalid or corrupt text indexing parameters in index, error fixed")),
            0);
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "parts");
  Cursor.OpenCursor(false, false);
  Cursor.GetTextIndexParams();
  // Collected into a set, so the comparison does not depend on the order in which the cursor
  // returns the words.
  std::set<AnsiString> Words;
  for (Integer I = 0; I < Cursor.TextStopWords().Count(); ++I) Words.insert(Cursor.TextStopWords().GetString(I));
  EXPECT_EQ(Words, std::set<AnsiString>(Params.StopWords.begin(), Params.StopWords.end()));
  EXPECT_TRUE(Cursor.TextIncludeChars().test('-'));
  EXPECT_TRUE(Cursor.IsTextIndexField(1));
  delete &Cursor;
  EXPECT_TRUE(testing::RunRepair(Db.Database(), true, false, false, false, "parts").Valid);
}

TEST(TableUpgradeCasesTest, ATextParameterChainThatLoopsEndsWhereItLoops) {
  TTestDatabase Db(false);
  TOlderTable Older = PartsTable(5);
  TDIRIDITextIndexParams Params;
  for (Integer I = 0; I < 900; ++I) Params.StopWords.push_back("stop" + std::to_string(I));
  Older.TextParams = Params;
  Older.TextPages = {2, 4, 3};
  testing::WriteOlderTable(Older, Db.OSFile("parts"));
  // The second page links back to the first: the third is never reached.
  std::string Index = Db.ReadFileBytes("parts.idx");
  // Page 4 is the second of the chain and starts at 4 * 4096 = 16384. Its link to the next page is
  // the 32-bit number 7 bytes in, at 16391.
  PutInt32LE(reinterpret_cast<Byte*>(Index.data()) + 4 * 4096 + 7, 2);
  Db.WriteFileBytes("parts.idx", Index);
  const TLog Log = Upgrade(Db, "parts");
  // The upgrade must still finish. The cut-off parameters are carried over, and the repair run
  // finds and fixes them once.
  EXPECT_EQ(std::count(Log.Lines.begin(), Log.Lines.end(),
                       AnsiString("Invalid or corrupt text indexing parameters in index, error fixed")),
            1);
  EXPECT_TRUE(testing::RunRepair(Db.Database(), true, false, false, false, "parts").Valid);
}

TEST(TableUpgradeCasesTest, ACurrentOrLaterTableIsLeftAsItIs) {
  TTestDatabase Db(false);
  testing::MakeStockTable(Db.Database(), 3);
  const std::string Before = Db.ReadFileBytes("stock.dat");
  // The message is the whole log, so the upgrade is refused before its "started at" line is
  // written.
  EXPECT_EQ(Upgrade(Db, "stock").Lines,
            Lines{"stock is already at the highest table version of 4.00, upgrade aborted"});
  EXPECT_EQ(Db.ReadFileBytes("stock.dat"), Before);

  TOlderTable Later = PartsTable(0);
  testing::WriteOlderTable(Later, Db.OSFile("later"));
  std::string Bytes = Db.ReadFileBytes("later.dat");
  // Byte 8 of the data file holds the version. Setting it to 7 makes this version 0 table look
  // newer than the engine.
  Bytes[8] = 7;
  Db.WriteFileBytes("later.dat", Bytes);
  EXPECT_EQ(Upgrade(Db, "later").Lines,
            Lines{"later is already at a higher table version then the current engine version, upgrade aborted"});
  EXPECT_EQ(Db.ReadFileBytes("later.dat"), Bytes);
}

TEST(TableUpgradeCasesTest, ValueTextsOfTheTableLocaleBecomeTheEngineForms) {
  // The conversion reads older texts by the format settings in force, so these must be set before
  // the loop. With them "31.12.2020" is a date and "1,5" a number.
  TDIRIDIFormatSettings Settings = DefaultFormatSettings();
  Settings.ShortDateFormat = "dd.mm.yyyy";
  Settings.DateSeparator = '.';
  Settings.DecimalSeparator = ',';
  TDIRIDIFormatSettingsGuard Guard(Settings);
  // The data type decides the result: "1,5" becomes "1.5" as a float but stays unchanged as a
  // string. A timestamp given as a date alone gets no time added, and a text that cannot be read
  // as its type is returned as it was.
  const struct {
    Byte DataType;
    AnsiString Older;
    AnsiString Current;
  } Cases[] = {
      {DIRIDI_DATE, "DATE", "CURRENT_DATE"},
      {DIRIDI_DATE, "31.12.2020", "2020-12-31"},
      {DIRIDI_TIME, "time", "CURRENT_TIME"},
      {DIRIDI_TIME, "1:05:30 PM", "13:05:30"},
      {DIRIDI_TIMESTAMP, "NOW", "CURRENT_TIMESTAMP"},
      {DIRIDI_TIMESTAMP, "DATE", "CURRENT_DATE"},
      {DIRIDI_TIMESTAMP, "TIME", "CURRENT_TIME"},
      {DIRIDI_TIMESTAMP, "31.12.2020", "2020-12-31"},
      {DIRIDI_FLOAT, "1,5", "1.5"},
      {DIRIDI_BCD, "-12,25", "-12.25"},
      {DIRIDI_STRING, "1,5", "1,5"},
      {DIRIDI_DATE, "not a date", "not a date"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(UpgradeValueText(Case.DataType, Case.Older), Case.Current) << Case.Older;
}

}  // namespace
}  // namespace diridi
