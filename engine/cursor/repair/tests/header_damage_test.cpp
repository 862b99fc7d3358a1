// Damage to a data file's header and field definitions, made byte by byte
// in a real table's file: verifying reports it without reading outside a
// record; a repair keeps every record's bytes where they were written, or
// refuses with the error for it and leaves the files as they were.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/cursor/repair/tests/repair_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/remote/tests/remote_test_support.h"

namespace diridi {
namespace {

using testing::kStock;
using testing::kStockRows;
using testing::MakeStockTable;
using testing::RunRepair;
using testing::TRepairReport;
using testing::TTestDatabase;
using Lines = std::vector<AnsiString>;

// Stock's definitions: Code (1), Name (2), Serial (3), Notes (4).
std::size_t DefinitionByte(Integer Position, std::size_t Offset) {
  return 512 + static_cast<std::size_t>(Position - 1) * 768 + Offset;
}
constexpr std::size_t kLength = 166;
constexpr std::size_t kDataType = 164;
constexpr std::size_t kOffset = 172;
constexpr std::size_t kCompression = 479;
constexpr std::size_t kLocaleID = 189;

void Poke(TTestDatabase& Db, std::size_t At, std::initializer_list<Byte> Values) {
  std::string Bytes = Db.ReadFileBytes("stock.dat");
  for (const Byte Value : Values) Bytes.at(At++) = static_cast<char>(Value);
  Db.WriteFileBytes("stock.dat", Bytes);
}

AnsiString StockFiles(TTestDatabase& Db) {
  return Db.FileDigest("stock.dat") + Db.FileDigest("stock.idx") + Db.FileDigest("stock.blb");
}

Word OpenError(TTestDatabase& Db) {
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), kStock);
  const Word Code = testing::EngineErrorOf([&] { Cursor.OpenCursor(false, false); });
  delete &Cursor;
  return Code;
}

// Every row as the good table has it: Code 10 i, Name "item i", Serial i;
// the secondary indexes kept.
void ExpectStockRows(TTestDatabase& Db, Integer Indexes = 2) {
  testing::TTestTable Table(Db.Database(), kStock);
  const std::vector<Integer> Numbers = Table.RecordNumbers();
  ASSERT_EQ(Numbers.size(), static_cast<std::size_t>(kStockRows));
  for (const Integer N : Numbers) {
    const std::vector<Byte> Record = Table.Read(N);
    EXPECT_EQ(Table.Get(Record, "Code"), testing::TTestValue{LargeInt{N * 10}}) << N;
    EXPECT_EQ(Table.Get(Record, "Name"), testing::TTestValue{AnsiString("item " + std::to_string(N))}) << N;
    EXPECT_EQ(Table.Get(Record, "Serial"), testing::TTestValue{LargeInt{N}}) << N;
  }
  EXPECT_EQ(Table.Manager().IndexCount(), Indexes);
}

void ExpectVerifiesClean(TTestDatabase& Db) {
  const TRepairReport After = RunRepair(Db.Database(), true);
  EXPECT_TRUE(After.Valid);
  EXPECT_EQ(After.Lines, Lines{});
}

// A field's length that no longer fits the room its offsets give it: the
// room, which the records were written with, tells the length.
TEST(HeaderDamageTest, ADamagedLengthIsTakenFromTheRoomTheRecordsGiveTheField) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database());
  Poke(Db, DefinitionByte(2, kLength), {0xA8, 0x04});  // 20 -> 1192
  EXPECT_EQ(OpenError(Db), DIRIDI_HEADERCORRUPT);
  const AnsiString Damaged = StockFiles(Db);

  const TRepairReport Verified = RunRepair(Db.Database(), true);
  EXPECT_FALSE(Verified.Valid);
  EXPECT_EQ(Verified.Lines, Lines{"Invalid field length for field Name in table header (1192)"});
  EXPECT_EQ(StockFiles(Db), Damaged);

  const TRepairReport Repaired = RunRepair(Db.Database(), false);
  EXPECT_FALSE(Repaired.Valid);
  EXPECT_EQ(Repaired.Lines, Lines{"Invalid field length for field Name in table header (1192), error fixed"});
  ExpectVerifiesClean(Db);
  ExpectStockRows(Db);
}

// One changed byte puts a field's offset far past the record: verifying
// reads no field through it, and a repair puts the field back where the
// other definitions and the record length have it.
TEST(HeaderDamageTest, AnOffsetPastTheRecordIsNeverReadAndIsRepaired) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database());
  Poke(Db, DefinitionByte(3, kOffset) + 1, {0xF0});
  EXPECT_EQ(OpenError(Db), DIRIDI_HEADERCORRUPT);
  const AnsiString Damaged = StockFiles(Db);

  const TRepairReport Verified = RunRepair(Db.Database(), true);
  EXPECT_FALSE(Verified.Valid);
  EXPECT_EQ(Verified.Lines, Lines{"Invalid field offset for field Serial in table header"});
  EXPECT_EQ(StockFiles(Db), Damaged);

  const TRepairReport Repaired = RunRepair(Db.Database(), false);
  EXPECT_EQ(Repaired.Lines, Lines{"Invalid field offset for field Serial in table header, error fixed"});
  ExpectVerifiesClean(Db);
  ExpectStockRows(Db);
}

// Header values that make the table unusable and that no repair can know
// the right value of: the open refuses, verifying reports them, a repair
// refuses with the same error and changes nothing.
TEST(HeaderDamageTest, ValuesNoRepairCanKnowAreReportedAndRefused) {
  struct TCase {
    const char* Name;
    std::size_t At;
    std::initializer_list<Byte> Values;
    Word Error;
    AnsiString Line;
  };
  const TCase Cases[] = {
      {"unknown locale", kLocaleID, {0x45, 0x23, 0x01, 0x00}, DIRIDI_CANNOTLOADLDDRV,
       "Invalid locale ID 74565 in table header"},
      {"compression 10", DefinitionByte(4, kCompression), {10}, DIRIDI_HEADERCORRUPT,
       "Invalid compression level for field Notes in table header"},
      {"compression 255", DefinitionByte(4, kCompression), {255}, DIRIDI_HEADERCORRUPT,
       "Invalid compression level for field Notes in table header"},
      {"unknown data type", DefinitionByte(3, kDataType), {0}, DIRIDI_HEADERCORRUPT,
       "Invalid field data type (Unknown) for field Serial in table header"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTestDatabase Db(false);
    MakeStockTable(Db.Database(), 12);
    Poke(Db, Case.At, Case.Values);
    EXPECT_EQ(OpenError(Db), Case.Error);
    const AnsiString Damaged = StockFiles(Db);

    const TRepairReport Verified = RunRepair(Db.Database(), true);
    EXPECT_FALSE(Verified.Valid);
    EXPECT_EQ(Verified.Lines, Lines{Case.Line});
    EXPECT_EQ(StockFiles(Db), Damaged);

    EXPECT_EQ(testing::EngineErrorOf([&] { RunRepair(Db.Database(), false); }), Case.Error);
    EXPECT_EQ(StockFiles(Db), Damaged) << "a refused repair changed the files";
  }
}

// A compression level that the stored blobs were not written with is a
// valid level: verifying finds it by the blobs that do not inflate.
TEST(HeaderDamageTest, BlobsThatDoNotInflateUnderTheFieldsLevelAreReported) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database(), 8);
  Poke(Db, DefinitionByte(4, kCompression), {6});
  const TRepairReport Verified = RunRepair(Db.Database(), true);
  EXPECT_FALSE(Verified.Valid);
  // Rows 1, 4, 5 and 8 have a memo.
  Lines Expected;
  for (const Integer Row : {1, 4, 5, 8}) {
    Expected.push_back("Unexpected error 'DIRIDI Engine Error # 15002 Error uncompressing data' during verification for physical record # " +
                       std::to_string(Row) + " (logical record ID of " + std::to_string(Row) +
                       "), continuing with verification");
  }
  EXPECT_EQ(Verified.Lines, Expected);
}

// A header counting far more records than the file holds: verifying reads
// only the records there are and reports the count, taking no memory for
// the missing ones (sized by the count, the check of keys alone would ask
// for gigabytes); a repair sets the count from the file.
TEST(HeaderDamageTest, ARecordCountPastTheFileIsReportedAndOnlyTheRecordsThereAreRead) {
  constexpr std::size_t kNextEndingRecord = 29;
  TTestDatabase Db(false);
  MakeStockTable(Db.Database());
  Poke(Db, kNextEndingRecord, {0xF0, 0xFF, 0xFF, 0x7F});
  EXPECT_EQ(OpenError(Db), DIRIDI_HEADERCORRUPT);
  const AnsiString Damaged = StockFiles(Db);

  const TRepairReport Verified = RunRepair(Db.Database(), true);
  EXPECT_FALSE(Verified.Valid);
  EXPECT_EQ(Verified.Lines, Lines{"Physical record count not correct"});
  EXPECT_EQ(StockFiles(Db), Damaged);

  const TRepairReport Repaired = RunRepair(Db.Database(), false);
  EXPECT_FALSE(Repaired.Valid);
  EXPECT_EQ(Repaired.Lines, Lines{"Physical record count not correct, error fixed"});
  ExpectVerifiesClean(Db);
  ExpectStockRows(Db);
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

using testing::kStock;
using testing::MakeStockTable;
using testing::RunRepair;
using testing::TRepairReport;
using testing::TTestDatabase;

std::string CutIndexFile(TTestDatabase& Db, std::size_t Size) {
  std::string Bytes = Db.ReadFileBytes("stock.idx");
  EXPECT_GT(Bytes.size(), Size);
  Bytes.resize(Size);
  Db.WriteFileBytes("stock.idx", Bytes);
  return Bytes;
}

std::vector<AnsiString> IndexNames(TTestDatabase& Db) {
  testing::TTestTable Table(Db.Database(), kStock);
  std::vector<AnsiString> Names;
  for (Integer Pos = 1; Pos <= Table.Manager().IndexCount(); ++Pos) {
    Names.push_back(Table.Manager().GetIndexDefinition(Pos).IndexName);
  }
  return Names;
}

// An index file cut short inside its definitions is never thrown away: the
// open refuses it as it is, verifying reports it, and a repair keeps it
// under the backup name and builds the indexes again from the definitions
// it still holds whole.
TEST(IndexFileDamageTest, AnIndexFileCutInsideItsDefinitionsIsKeptAndRebuiltFromWhatItHolds) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database());
  // Slots 0 (primary) and 1 (ByCode) whole, 2 (ByName) cut.
  const std::string Damaged = CutIndexFile(Db, 512 + 2 * 768 + 100);
  EXPECT_EQ(OpenError(Db), DIRIDI_READERR);
  EXPECT_EQ(Db.ReadFileBytes("stock.idx"), Damaged);
  EXPECT_FALSE(Db.FileExists("stock.ibk"));

  const TRepairReport Verified = RunRepair(Db.Database(), true);
  EXPECT_FALSE(Verified.Valid);
  ASSERT_FALSE(Verified.Lines.empty());
  EXPECT_EQ(Verified.Lines.front(), "Index definitions cut short in index file");
  EXPECT_EQ(Verified.Lines.back(), "Indexes do not match record data and are invalid");
  EXPECT_EQ(Db.ReadFileBytes("stock.idx"), Damaged);

  const TRepairReport Repaired = RunRepair(Db.Database(), false);
  EXPECT_FALSE(Repaired.Valid);
  ASSERT_FALSE(Repaired.Lines.empty());
  EXPECT_EQ(Repaired.Lines.front(), "Index definitions cut short in index file, error fixed");
  EXPECT_EQ(Db.ReadFileBytes("stock.ibk"), Damaged);
  ExpectVerifiesClean(Db);
  EXPECT_EQ(IndexNames(Db), std::vector<AnsiString>{"ByCode"});
  ExpectStockRows(Db, 1);
}

// Whole definitions but pages missing at the end: the file opens, and a
// repair builds every index again.
TEST(IndexFileDamageTest, AnIndexFileMissingPagesKeepsEveryIndexDefinition) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database());
  const std::string Damaged = CutIndexFile(Db, 512 + 32 * 768 + 1024);
  const TRepairReport Verified = RunRepair(Db.Database(), true);
  EXPECT_FALSE(Verified.Valid);
  EXPECT_EQ(Db.ReadFileBytes("stock.idx"), Damaged);
  RunRepair(Db.Database(), false);
  ExpectVerifiesClean(Db);
  EXPECT_EQ(IndexNames(Db), (std::vector<AnsiString>{"ByCode", "ByName"}));
  ExpectStockRows(Db);
}

// A file cut inside its header holds no definition any more: the open
// refuses it as it is, verifying reports it without a change, and a repair
// keeps it under the backup name, says which definitions it could not
// bring back, and builds the automatic primary index.
TEST(IndexFileDamageTest, AnIndexFileCutInsideItsHeaderIsRefusedReportedAndItsLossLogged) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database());
  const std::string Damaged = CutIndexFile(Db, 300);
  EXPECT_EQ(OpenError(Db), DIRIDI_READERR);
  EXPECT_TRUE(Db.ReadFileBytes("stock.idx") == Damaged);
  EXPECT_FALSE(Db.FileExists("stock.ibk"));

  const TRepairReport Verified = RunRepair(Db.Database(), true);
  EXPECT_FALSE(Verified.Valid);
  EXPECT_EQ(Verified.Lines, (std::vector<AnsiString>{"Index file cut short in its header",
                                                      "Indexes do not match record data and are invalid"}));
  EXPECT_TRUE(Db.ReadFileBytes("stock.idx") == Damaged);
  EXPECT_FALSE(Db.FileExists("stock.ibk"));

  const TRepairReport Repaired = RunRepair(Db.Database(), false);
  EXPECT_FALSE(Repaired.Valid);
  EXPECT_EQ(Repaired.Lines,
            (std::vector<AnsiString>{"Index file cut short in its header, error fixed: the definitions of its primary "
                                     "index, of its 2 secondary indexes and of its full-text index could not be "
                                     "brought back",
                                     "Indexes do not match record data and are invalid, starting to fix indexes",
                                     "Invalid indexes fixed"}));
  EXPECT_TRUE(Db.ReadFileBytes("stock.ibk") == Damaged);
  ExpectVerifiesClean(Db);
  EXPECT_EQ(IndexNames(Db), std::vector<AnsiString>{});
  ExpectStockRows(Db, 0);
}

// Cut before the count of its indexes, the log cannot say how many there
// were.
TEST(IndexFileDamageTest, AnIndexFileCutBeforeItsIndexCountSaysItsSecondaryIndexesWereLost) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database());
  CutIndexFile(Db, 20);
  const TRepairReport Repaired = RunRepair(Db.Database(), false);
  ASSERT_FALSE(Repaired.Lines.empty());
  EXPECT_EQ(Repaired.Lines.front(),
            "Index file cut short in its header, error fixed: the definitions of its primary index, of its secondary "
            "indexes and of its full-text index could not be brought back");
  ExpectVerifiesClean(Db);
}

}  // namespace
}  // namespace diridi
