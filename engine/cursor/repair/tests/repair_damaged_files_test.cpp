// Verify and repair of "stock" tables whose files were damaged byte by byte
// at chosen places, as a disk or a stray write damages them: the damage is
// made in the files themselves, never through the engine. Each case says
// what the ordinary open makes of it, what verify reports (the files left
// as they were), what repair keeps and what it logs, and that the table
// verifies clean afterwards.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/cursor/repair/tests/repair_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/remote/tests/remote_test_support.h"
#include "engine/storage/table/blob_header.h"
#include "engine/storage/table/index_header.h"
#include "engine/storage/table/index_page_format.h"

namespace diridi {
namespace {

using testing::kStock;
using testing::RunRepair;
using testing::TRepairReport;
using testing::TTestDatabase;
using Lines = std::vector<AnsiString>;

// Where things lie in the files of a stock table.
struct TStockLayout {
  LargeInt DataHeader = 0;
  Integer RecordSize = 0;
  LargeInt BlobHeader = BlobHeaderSize;
  Integer BlockSize = 0;
  LargeInt IndexHeader = IndexFileHeaderSize;
  Integer PageSize = 0;
  Word CodeOffset = 0;
  Word NotesOffset = 0;

  LargeInt Record(Integer Number) const { return DataHeader + LargeInt{Number - 1} * RecordSize; }
  LargeInt Block(Integer Number) const { return BlobHeader + LargeInt{Number - 1} * BlockSize; }
  LargeInt Page(Integer Number) const { return IndexHeader + LargeInt{Number - 1} * PageSize; }
};

class RepairDamagedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeStockTable(Db.Database());
    TDIRIDITableManager* Table = Db.Open(kStock, true);
    Layout.DataHeader = Table->DataFile().HeaderSize();
    Layout.RecordSize = Table->DataFile().IOBlockSize();
    Layout.BlockSize = Table->BlobFile().IOBlockSize();
    Layout.PageSize = Table->IndexFile().IOBlockSize();
    Layout.CodeOffset = Table->GetFieldDefinitionByName("Code")->Offset;
    Layout.NotesOffset = Table->GetFieldDefinitionByName("Notes")->Offset;
    Db.Close(Table);
  }

  // Bytes Count at Offset of the table's file with Extension.
  std::string Bytes(const char* Extension, LargeInt Offset, std::size_t Count) {
    return Db.ReadFileBytes(kStock + Extension).substr(static_cast<std::size_t>(Offset), Count);
  }
  void Patch(const char* Extension, LargeInt Offset, const std::string& With) {
    std::string File = Db.ReadFileBytes(kStock + Extension);
    File.replace(static_cast<std::size_t>(Offset), With.size(), With);
    Db.WriteFileBytes(kStock + Extension, File);
  }
  Integer IntegerAt(const char* Extension, LargeInt Offset) {
    const std::string Four = Bytes(Extension, Offset, 4);
    return GetInt32LE(reinterpret_cast<const Byte*>(Four.data()));
  }
  void PatchInteger(const char* Extension, LargeInt Offset, Integer Value) {
    std::string Four(4, '\0');
    PutInt32LE(reinterpret_cast<Byte*>(Four.data()), Value);
    Patch(Extension, Offset, Four);
  }

  AnsiString Files() { return Db.FileDigest("stock.dat") + Db.FileDigest("stock.idx") + Db.FileDigest("stock.blb"); }

  // Verify reports Verified and changes nothing; repair logs Repaired; the
  // table then verifies clean.
  void ExpectFound(const Lines& Verified, const Lines& Repaired) {
    const AnsiString Damaged = Files();
    const TRepairReport Verify = RunRepair(Db.Database(), true);
    EXPECT_FALSE(Verify.Valid);
    EXPECT_EQ(Verify.Lines, Verified);
    EXPECT_EQ(Files(), Damaged) << "verifying changed the files";
    const TRepairReport Repair = RunRepair(Db.Database(), false);
    EXPECT_FALSE(Repair.Valid);
    EXPECT_EQ(Repair.Lines, Repaired);
    const TRepairReport After = RunRepair(Db.Database(), true);
    EXPECT_TRUE(After.Valid);
    EXPECT_EQ(After.Lines, Lines{});
  }

  // The Code of each record in use, by record number.
  std::map<Integer, LargeInt> Codes() {
    testing::TTestTable Table(Db.Database(), kStock);
    std::map<Integer, LargeInt> Found;
    for (const Integer N : Table.RecordNumbers()) Found[N] = std::get<LargeInt>(Table.Get(Table.Read(N), "Code"));
    return Found;
  }

  // The memo of each row, by its Code, as a cursor reads them.
  std::map<LargeInt, std::string> MemosByCode() {
    testing::TTestTable Table(Db.Database(), kStock);
    TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), kStock);
    Cursor.OpenCursor(false, false);
    Cursor.SetToBegin();
    std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
    std::map<LargeInt, std::string> Found;
    while (Cursor.GetNextRecord(Record.data()) == 0) {
      Found[std::get<LargeInt>(Table.Get(Record, "Code"))] =
          testing::ReadBlob(Cursor, Record, Table.Field("Notes").FieldNum);
    }
    delete &Cursor;
    return Found;
  }

  std::string Memo(Integer Number) { return testing::StockMemo(Db.Database(), Number); }

  TTestDatabase Db{false};
  TStockLayout Layout;
};

// ---- A key copied onto another row ----

const Lines kKeyCopiedVerified = {
    "Checksum for physical record # 3 (logical record ID of 3) is invalid and the data is most likely corrupted",
    "Indexes do not match record data and are invalid"};

TEST_F(RepairDamagedFilesTest, ARowWhoseKeyWasCopiedFromALaterRowIsTheOneRemovedNotTheIntactRow) {
  // Record 3 takes record 8's Code: the damaged record comes first.
  Patch(".dat", Layout.Record(3) + Layout.CodeOffset, Bytes(".dat", Layout.Record(8) + Layout.CodeOffset, 5));
  ExpectFound(kKeyCopiedVerified,
              {"Checksum for physical record # 3 (logical record ID of 3) is invalid and the data is most likely "
               "corrupted, error fixed",
               "Indexes do not match record data and are invalid, starting to fix indexes",
               "Error rebuilding index keys for physical record # 3 (logical record ID of 3), error fixed but "
               "physical record deleted",
               "Invalid indexes fixed", "Invalid total record count of 60, error fixed"});
  const std::map<Integer, LargeInt> Found = Codes();
  EXPECT_EQ(Found.size(), 59u);
  EXPECT_EQ(Found.count(3), 0u);
  ASSERT_EQ(Found.count(8), 1u);
  EXPECT_EQ(Found.at(8), 80);
  EXPECT_EQ(MemosByCode().at(80), testing::LongMemo(8)) << "the intact row keeps its memo";
}

TEST_F(RepairDamagedFilesTest, ARowWhoseKeyWasCopiedFromAnEarlierRowIsRemoved) {
  // Record 8 takes record 3's Code: the damaged record comes last.
  Patch(".dat", Layout.Record(8) + Layout.CodeOffset, Bytes(".dat", Layout.Record(3) + Layout.CodeOffset, 5));
  ExpectFound({"Checksum for physical record # 8 (logical record ID of 8) is invalid and the data is most likely "
               "corrupted",
               "Indexes do not match record data and are invalid"},
              {"Checksum for physical record # 8 (logical record ID of 8) is invalid and the data is most likely "
               "corrupted, error fixed",
               "Indexes do not match record data and are invalid, starting to fix indexes",
               "Error rebuilding index keys for physical record # 8 (logical record ID of 8), error fixed but "
               "physical record deleted",
               "Invalid indexes fixed", "Invalid total record count of 60, error fixed"});
  const std::map<Integer, LargeInt> Found = Codes();
  EXPECT_EQ(Found.count(8), 0u);
  ASSERT_EQ(Found.count(3), 1u);
  EXPECT_EQ(Found.at(3), 30);
}

// ---- Blob chains ----

// One damaged header field of a block of record 8's four-block memo chain
// that the chain still reads whole through.
struct TWholeChainDamage {
  const char* Name;
  std::size_t Block;  // in chain order, from 0
  Integer Offset;     // in the block header: 0 back link, 4 onward link, 10 signature
  Integer Value;      // written there
};

class RepairWholeChainTest : public RepairDamagedFilesTest, public ::testing::WithParamInterface<TWholeChainDamage> {};

TEST_P(RepairWholeChainTest, AChainThatStillReadsWholeIsKeptWhole) {
  const TWholeChainDamage& Damage = GetParam();
  const std::string Before = Memo(8);
  std::vector<Integer> Chain;
  {
    TDIRIDITableManager* Table = Db.Open(kStock, true);
    Chain = testing::MemoChain(*Table, 8);
    Db.Close(Table);
  }
  ASSERT_EQ(Chain.size(), 4u);
  const Integer Block = Chain[Damage.Block];
  PatchInteger(".blb", Layout.Block(Block) + Damage.Offset, Damage.Value);
  ASSERT_EQ(Memo(8), Before);
  ExpectFound({"Invalid intra-block pointer in BLOB file for physical record # 8 (logical record ID of 8)"},
              {"Invalid intra-block pointer in BLOB file for physical record # 8 (logical record ID of 8), error "
               "fixed"});
  EXPECT_EQ(Memo(8), Before);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, RepairWholeChainTest,
    ::testing::Values(
        // The third block claims to head a chain of its own.
        TWholeChainDamage{"SignatureInTheMiddle", 2, 10, 0x5a5a},
        // The third block links back to a block outside the file.
        TWholeChainDamage{"BackLinkInTheMiddle", 2, 0, 100000},
        // The last block links on past the end of the file, after the
        // chain's bytes are all read.
        TWholeChainDamage{"OnwardLinkOfTheLastBlock", 3, 4, 100000}),
    [](const ::testing::TestParamInfo<TWholeChainDamage>& Info) { return std::string(Info.param.Name); });

TEST_F(RepairDamagedFilesTest, AChainCutShortSaysHowManyBytesOfWhichFieldAndRecordWereLost) {
  std::vector<Integer> Chain;
  {
    TDIRIDITableManager* Table = Db.Open(kStock, true);
    Chain = testing::MemoChain(*Table, 12);
    Db.Close(Table);
  }
  ASSERT_EQ(Chain.size(), 4u);
  // The second block's link onward points past the end of the file.
  PatchInteger(".blb", Layout.Block(Chain[1]) + 4, 100000);
  const Integer Kept = 2 * (Layout.BlockSize - BlockHeaderSize);
  ExpectFound({"Invalid intra-block pointer in BLOB file for physical record # 12 (logical record ID of 12)",
               "BLOB size mismatch in BLOB file for physical record # 12 (logical record ID of 12)"},
              {"Invalid intra-block pointer in BLOB file for physical record # 12 (logical record ID of 12), error "
               "fixed",
               "BLOB size mismatch in BLOB file for physical record # 12 (logical record ID of 12), error fixed",
               "BLOB field Notes of physical record # 12 (logical record ID of 12) cut from 1500 to " +
                   std::to_string(Kept) + " bytes, " + std::to_string(1500 - Kept) + " bytes lost"});
  EXPECT_EQ(Memo(12), testing::LongMemo(12).substr(0, static_cast<std::size_t>(Kept)));
}

TEST_F(RepairDamagedFilesTest, ABlobReferenceThatIsDroppedSaysWhichFieldOfWhichRecordWasLost) {
  // Record 16's memo reference points past the end of the blob file.
  PatchInteger(".dat", Layout.Record(16) + Layout.NotesOffset + 1, 100000);
  ExpectFound({"Invalid BLOB offset into BLOB file for physical record # 16 (logical record ID of 16)"},
              {"Invalid BLOB offset into BLOB file for physical record # 16(logical record ID of 16), error fixed",
               "BLOB field Notes of physical record # 16 (logical record ID of 16) lost"});
  EXPECT_EQ(Memo(16), "");
}

// ---- Index definitions and pages ----

TEST_F(RepairDamagedFilesTest, ASetRemoveFlagIsReportedAndTheIndexKept) {
  // The stored remove flag of slot 2 (ByName): never set on disk.
  Patch(".idx", IndexHeaderSize + 2 * IndexDefinitionSize + 517, std::string(1, '\x01'));
  // A finding in the definitions has the indexes built again.
  ExpectFound({"Invalid remove flag for index ByName", "Indexes do not match record data and are invalid"},
              {"Invalid remove flag for index ByName, error fixed",
               "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"});
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), kStock);
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.IndexCount(), 2);
  Cursor.SetIndexName("ByName");
  Cursor.SetToBegin();
  std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
  Integer Rows = 0;
  while (Cursor.GetNextRecord(Record.data()) == 0) ++Rows;
  EXPECT_EQ(Rows, testing::kStockRows);
  delete &Cursor;
}

// The leaves of index Pos in chain order, from the file.
std::vector<Integer> Leaves(TTestDatabase& Db, Integer Pos) {
  TDIRIDITableManager* Table = Db.Open(kStock, true);
  std::vector<Integer> Found;
  Integer Number = Table->GetRootPageNumber(Pos);
  TDIRIDIPage* Page = nullptr;
  for (;;) {
    Table->GetPage(nullptr, Pos, Number, Page);
    const bool Leaf = IsLeafPageType(Page->PageType());
    const Integer Next = Leaf ? Page->RightNumber() : Page->GetRecordNumber(1);
    Table->PutPage(Page);
    if (Leaf) Found.push_back(Number);
    if (Leaf && Next == 0) break;
    Number = Next;
  }
  Db.Close(Table);
  return Found;
}

// How a forward walk over index Name ends: the error code it raised (0 at
// the end of the table), after at most Limit steps (-1 when it never ended).
Integer ForwardWalkEnd(TTestDatabase& Db, const AnsiString& Name, Integer Limit) {
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), kStock);
  Integer End = -1;
  try {
    Cursor.OpenCursor(false, false);
    Cursor.SetIndexName(Name);
    Cursor.SetToBegin();
    std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
    for (Integer Step = 0; Step < Limit && End < 0; ++Step) {
      const Word Result = Cursor.GetNextRecord(Record.data());
      if (Result == DIRIDI_EOF) End = 0;
      else if (Result != 0) End = Result;
    }
  } catch (const EDIRIDIEngineError& E) {
    End = E.ErrorCode();
  }
  delete &Cursor;
  return End;
}

TEST_F(RepairDamagedFilesTest, AForwardWalkIntoACycleOfLeavesRaisesIndexCorrupt) {
  const std::vector<Integer> Chain = Leaves(Db, 2);
  ASSERT_GE(Chain.size(), 3u);
  // The third leaf links on to the first again.
  PatchInteger(".idx", Layout.Page(Chain[2]) + 7, Chain[0]);
  EXPECT_EQ(ForwardWalkEnd(Db, "ByName", 100000), DIRIDI_INDEXCORRUPT);
  ExpectFound({"Indexes do not match record data and are invalid"},
              {"Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"});
  EXPECT_EQ(ForwardWalkEnd(Db, "ByName", 100000), 0);
}

TEST_F(RepairDamagedFilesTest, ALeafLinkedToItselfRaisesIndexCorrupt) {
  const std::vector<Integer> Chain = Leaves(Db, 2);
  ASSERT_GE(Chain.size(), 2u);
  PatchInteger(".idx", Layout.Page(Chain[1]) + 7, Chain[1]);
  EXPECT_EQ(ForwardWalkEnd(Db, "ByName", 100000), DIRIDI_INDEXCORRUPT);
}

}  // namespace
}  // namespace diridi
