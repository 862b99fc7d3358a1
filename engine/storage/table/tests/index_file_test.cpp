// The index file: the bytes of a fresh file at their offsets, the checks
// made when it is opened, the header's writes, stamps and clearing, header
// repair through a cursor, encryption, and a remote table's definitions.
// Each runs on a disk file and on a file of the in-memory database.
#include "engine/storage/table/index_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/table/tests/index_file_test_support.h"
#include "engine/storage/table/tests/index_test_support.h"

namespace diridi {
namespace {

using testing::Raised;
using testing::TFakeCursor;
using testing::TFileScratchDir;
using testing::TIndexTable;
using Bytes = std::vector<Byte>;

// The bool parameter is true for the in-memory run. The members depend on their order: Table's
// file names come from Dir, so Dir must be built first, and in teardown Table goes before Dir and
// Manager.
class IndexFileTest : public ::testing::TestWithParam<bool> {
 protected:
  TDIRIDIScopedEngineManager Manager{true};
  TFileScratchDir Dir;
  TIndexTable Table{GetParam(), GetParam() ? AnsiString("Temp\\orders.dat") : Dir.EngineFile("orders.dat"),
                    GetParam() ? AnsiString("Temp\\orders.idx") : Dir.EngineFile("orders.idx")};

  // Opens the index file through a handle of its own and returns the error code raised, or 0 when
  // the open succeeds. Table's own handle takes no part, so a test can close that one and patch
  // the bytes between calls.
  Word OpenError() {
    auto File = Table.NewIndexFile();
    return Raised([&] { File->OpenFile(); }).Code;
  }
};

TEST_P(IndexFileTest, AFreshFileHasTheHeaderBytesAtTheirOffsets) {
  Table.Create();
  Table.Close();
  const Bytes B = Table.IndexBytes();
  // 512 header bytes plus 32 definition slots of 768 bytes: 512 + 24576 = 25088. Pages would
  // follow from there, and a fresh file has none.
  ASSERT_EQ(B.size(), 25088u);
  TMD5Digest Signature{};
  MD5OfString(DIRIDI_ENGINE_SIGNATURE, Signature);
  EXPECT_EQ(GetInt32LE(&B[0]), 1) << "one forced header write";
  EXPECT_EQ(GetInt32LE(&B[4]), 0);
  EXPECT_EQ(B[8], 6);
  EXPECT_EQ(Bytes(B.begin() + 9, B.begin() + 25), Bytes(Signature.begin(), Signature.end()));
  EXPECT_EQ(GetInt32LE(&B[25]), 0);  // NextFreePage
  EXPECT_EQ(GetInt32LE(&B[29]), 1);  // NextEndingPage
  EXPECT_EQ(B[33], 0);               // IndexCount
  // The rest of the header, root page numbers included, is zero because no index has a page yet.
  for (int I = 34; I < 512; ++I) ASSERT_EQ(B[I], 0) << I;

  // Slot 0: the automatic primary index on RecordID.
  EXPECT_EQ(B[512], 0);                        // no name
  EXPECT_EQ(GetUInt16LE(&B[512 + 61]), 5);     // KeySize
  EXPECT_EQ(B[512 + 128], 1);                  // unique
  EXPECT_EQ(B[512 + 129], 0);                  // no compression
  EXPECT_EQ(B[512 + 130], 1);                  // one key field
  EXPECT_EQ(GetUInt16LE(&B[512 + 259]), 0xFFFF);
  EXPECT_EQ(B[512 + 515], 0);                  // key statistics kept
  // Slots 1 to 30, bytes 1280 to 24319, belong to secondary indexes and stay zero until one is
  // defined.
  for (int I = 512 + 768; I < 512 + 31 * 768; ++I) ASSERT_EQ(B[I], 0) << I;
  // Slot 31: the full-text index without fields.
  const int T = 512 + 31 * 768;
  EXPECT_EQ(T, 24320);
  // Names are stored with a length byte in front: 8, then the eight characters compared on the
  // next line.
  EXPECT_EQ(B[T], 8);
  EXPECT_EQ(std::memcmp(&B[T + 1], "Sys Text", 8), 0);
  EXPECT_EQ(GetUInt16LE(&B[T + 61]), 68);
  EXPECT_EQ(B[T + 128], 0);
  EXPECT_EQ(B[T + 129], 3);
  EXPECT_EQ(B[T + 130], 0);
  EXPECT_EQ(B[T + 515], 1);
}

TEST_P(IndexFileTest, ReopeningReadsWhatWasCreated) {
  auto ByName = testing::IndexOn(testing::TTestFields().Add("Name", DIRIDI_STRING, 20), "ByName", {1}, false,
                                 DIRIDI_COMPRESS_FULL);
  Table.Create(2048, false, {ByName});
  Table.Reopen();
  EXPECT_EQ(Table.Index->IndexCount(), 1);
  EXPECT_EQ(Table.Index->GetIndexDefinition(1), ByName);
  EXPECT_TRUE(Table.Index->AutoPrimaryIndex());
  EXPECT_EQ(Table.Index->IOBlockSize(), 2048);
  // A page keeps 13 of its bytes for itself: 2048 - 13 = 2035. The header size below does not vary
  // with the page size.
  EXPECT_EQ(Table.Index->BufferSize(), 2035);
  EXPECT_EQ(Table.Index->HeaderSize(), 25088);
  EXPECT_EQ(Table.Index->IOBlocksUsed(), 0);
  // Still the stamp of the one write at creation; closing and reopening added no further header
  // write.
  EXPECT_EQ(Table.Index->LastUpdateStamp(), 1);
  // Raised gives code 0 when the call throws nothing, so this expects the header to pass its
  // check.
  EXPECT_EQ(Raised([&] { Table.Index->CheckHeader(); }).Code, 0);
}

TEST_P(IndexFileTest, OpeningChecksVersionSignatureAndSizes) {
  // One damaged file: Patch overwrites the bytes at Offset, and opening the result must raise
  // Code. Name tells a failing case apart in the output.
  struct TCase {
    const char* Name;
    LargeInt Offset;
    Bytes Patch;
    Word Code;
  };
  Bytes BigKey(2);
  // The limit works out as (4096 - 13) / 3 = 1361, so a key of 1400 bytes is refused for this page
  // size.
  PutUInt16LE(BigKey.data(), 1400);  // above (4096 - 13) / 3
  // Four zero bytes make NextEndingPage 0, while a file without pages already holds 1.
  Bytes NoPages(4);
  Bytes TooManyPages(4);
  PutInt32LE(TooManyPages.data(), -7);
  // An older version has an error code of its own; a newer one is reported like a foreign
  // signature. Offset 12 lies inside the digest at bytes 9 to 24, so one changed byte is enough.
  // An index count of 31 would run past the secondary slots 1 to 30 into the full-text slot.
  const TCase Cases[] = {
      {"version 5", 8, {5}, DIRIDI_OLDVERSION},
      {"version 7", 8, {7}, DIRIDI_BADSIGNATURE},
      {"version 200", 8, {200}, DIRIDI_BADSIGNATURE},
      {"foreign signature", 12, {0x55}, DIRIDI_BADSIGNATURE},
      {"31 indexes", 33, {31}, DIRIDI_HEADERCORRUPT},
      {"no next page", 29, NoPages, DIRIDI_HEADERCORRUPT},
      {"negative next page", 29, TooManyPages, DIRIDI_HEADERCORRUPT},
      {"primary key too large for the page", 512 + 61, BigKey, DIRIDI_HEADERCORRUPT},
      {"full-text compression 9", 24320 + 129, {9}, DIRIDI_HEADERCORRUPT},
      {"129 key fields", 512 + 130, {129}, DIRIDI_HEADERCORRUPT},
  };
  Table.Create();
  Table.Index->CloseFile();  // the data file stays open: it gives the page size
  const Bytes Sound = Table.IndexBytes();
  for (const TCase& C : Cases) {
    // The whole sound image goes back first, so each case carries just its own damage and not that
    // of the cases before it.
    Table.PatchIndex(0, Sound);
    Table.PatchIndex(C.Offset, C.Patch);
    EXPECT_EQ(OpenError(), C.Code) << C.Name;
  }
  // The undamaged image must still open, which shows that the errors above came from the patches
  // and not from the copying.
  Table.PatchIndex(0, Sound);
  EXPECT_EQ(OpenError(), 0);
}

TEST_P(IndexFileTest, AFileCutInsideItsDefinitionsIsAReadError) {
  Table.Create();
  Table.Index->CloseFile();
  const Bytes Sound = Table.IndexBytes();
  {
    // The inner block ends the writer's life before OpenError opens the same file.
    TDIRIDIEngineFile Writer;
    Writer.SetInMemory(GetParam());
    Writer.SetFileName(GetParam() ? AnsiString("Temp\\orders.idx") : Dir.EngineFile("orders.idx"));
    Writer.OpenFile();
    // Byte 1000 is past the 512-byte header but inside slot 0, which runs from 512 to 1279. The
    // header can therefore be read in full and the definitions cannot.
    Writer.Seek(1000, 0);
    // Writing no bytes ends the file at the current position; this is what makes the cut.
    Writer.Write(nullptr, 0);
  }
  EXPECT_EQ(OpenError(), DIRIDI_READERR);
}

TEST_P(IndexFileTest, HeaderWritesCountTheStampAndReachOtherHandles) {
  Table.Create();
  auto Other = Table.NewIndexFile();
  Other->OpenFile();
  EXPECT_FALSE(Table.Index->WriteHeader(false)) << "nothing changed";
  // The root page is 0 already. Setting a value the header holds must not mark it dirty, or a call
  // without effect would cause a write and a new stamp.
  Table.Index->SetRootPageNumber(3, 0);
  EXPECT_FALSE(Table.Index->HeaderDirty());
  Table.Index->SetIndexCount(0);
  Table.Index->SetNextFreePageNumber(0);
  EXPECT_FALSE(Table.Index->CheckForChanges());
  // Cleared first, so that the check after the next call shows UpdateHeaderStamp itself setting
  // the owner's flag.
  Table.Owner.FWrittenTo = false;
  Table.Index->UpdateHeaderStamp();
  EXPECT_TRUE(Table.Owner.FWrittenTo);
  EXPECT_TRUE(Table.Index->WriteHeader(false));
  // Creation left the stamp at 1; UpdateHeaderStamp and the header write together bring it to 3.
  EXPECT_EQ(Table.Index->LastUpdateStamp(), 3);
  // The other handle still holds the old stamp, finds a different one in the file and takes it
  // over. That is why the second call reports no change.
  EXPECT_TRUE(Other->CheckForChanges());
  EXPECT_EQ(Other->LastUpdateStamp(), 3);
  EXPECT_FALSE(Other->CheckForChanges());
}

// What an undone change gives back of the header and the definitions: the
// header always, the slots when the change altered them, whatever the
// changes before it did (the saved state is re-used from change to change).
TEST_P(IndexFileTest, AnUndoneChangeGivesBackTheHeaderAndTheSlotsAsTheyWereAtItsStart) {
  auto ByName = testing::IndexOn(testing::TTestFields().Add("Name", DIRIDI_STRING, 20), "ByName", {1}, false,
                                 DIRIDI_COMPRESS_FULL);
  Table.Create(4096, false, {ByName});
  TDIRIDIIndexFile& File = *Table.Index;
  // A snapshot for comparing the file's state before and after an undo. The dirty flags are part
  // of it, so an undo that restored the values but left the header marked dirty would fail.
  struct TState {
    std::vector<TDIRIDIIndexDefinition> Slots;
    std::vector<Integer> Header;
    bool DefinitionsDirty;
    bool operator==(const TState&) const = default;
  };
  const auto State = [&File] {
    TState Made;
    for (Integer Pos = 0; Pos < IndexSlotCount; ++Pos) Made.Slots.push_back(File.GetIndexDefinition(Pos));
    const TDIRIDIIndexHeader& H = File.Header();
    Made.Header = {H.UpdateStamp, H.NextFreePage, H.NextEndingPage, H.IndexCount, H.IsDirty ? 1 : 0};
    Made.Header.insert(Made.Header.end(), H.RootPages.begin(), H.RootPages.end());
    Made.Header.insert(Made.Header.end(), H.DataRootPages.begin(), H.DataRootPages.end());
    Made.DefinitionsDirty = File.DefinitionsDirty();
    return Made;
  };
  // A changed copy; slot 1 itself keeps its name until the copy is handed to
  // UpdateIndexDefinition.
  TDIRIDIIndexDefinition Renamed = File.GetIndexDefinition(1);
  Renamed.IndexName = "ByNameToo";

  // The header alone changed.
  const TState Start = State();
  File.BeginChange();
  File.SetRootPageNumber(1, 7);
  File.SetDataRootPageNumber(2, 9);
  File.UpdateHeaderStamp();
  File.UndoChange();
  EXPECT_EQ(State(), Start);

  // The slots changed too.
  File.BeginChange();
  // Rename, deletion and count are undone in one step, so the result must be the slot as it was at
  // BeginChange, not the renamed one in between.
  File.UpdateIndexDefinition(1, Renamed);
  File.DeleteIndex(1, true);
  File.SetIndexCount(0);
  File.UndoChange();
  EXPECT_EQ(State(), Start);
  EXPECT_EQ(File.GetIndexDefinition(1).IndexName, "ByName");

  // A kept change of the slots, then an undone change of the header: the
  // slots stay as the kept change left them.
  File.BeginChange();
  File.UpdateIndexDefinition(1, Renamed);
  File.EndChange();
  const TState Renaming = State();
  // Without a real difference here, the comparisons with Renaming below could not tell a correct
  // undo from one that went back too far.
  ASSERT_NE(Renaming, Start);
  File.BeginChange();
  // This change leaves the slots alone. An undo that also restored slots saved by an earlier
  // change would bring back "ByName" and lose the kept rename.
  File.SetRootPageNumber(0, 5);
  File.UndoChange();
  EXPECT_EQ(State(), Renaming);
  File.BeginChange();
  // Now the slots change again, so they must be saved afresh: the undo has to return to
  // "ByNameToo", not to a copy from an earlier change.
  File.SetIndexDefinition(1, ByName);
  File.UndoChange();
  EXPECT_EQ(State(), Renaming);
  EXPECT_EQ(File.GetIndexDefinition(1).IndexName, "ByNameToo");

  // Nested changes give back each its own start.
  File.BeginChange();
  File.SetRootPageNumber(1, 3);
  // Taken inside the outer change, with root page 3 already set. The inner undo must stop here,
  // and the outer one then goes back to Renaming.
  const TState Outer = State();
  File.BeginChange();
  File.DeleteIndex(1, true);
  File.UndoChange();
  EXPECT_EQ(State(), Outer);
  File.UndoChange();
  EXPECT_EQ(State(), Renaming);
}

TEST_P(IndexFileTest, AppendedPagesGrowTheFileAndClearingCutsThemOff) {
  Table.Create();
  // Page numbers start at 1. Asking for the page that equals NextEndingPage appends it and moves
  // the counter on, so three rounds take it from 1 to 4.
  for (Integer N = 1; N <= 3; ++N) {
    TDIRIDIBuffer* B = nullptr;
    ASSERT_TRUE(Table.Index->GetBuffer(nullptr, 0, N, false, 0, B));
    auto* Page = static_cast<TDIRIDIPage*>(B);
    Page->SetPageType(DIRIDI_ROOT_LEAF_PAGE);
    Integer K = 0;
    const Byte Key[5] = {1, 0x80, 0, 0, static_cast<Byte>(N)};
    // InsertKey sets K to the position of the new key, which SetRecordNumber then needs.
    Page->InsertKey(Key, K);
    Page->SetRecordNumber(K, N);
    Table.Index->PutBuffer(Page);
  }
  Table.Index->SetRootPageNumber(0, 1);
  Table.Index->SetNextFreePageNumber(2);
  EXPECT_EQ(Table.Index->Header().NextEndingPage, 4);
  Table.Index->FlushBuffers();
  Table.Index->WriteHeader(false);
  // Three pages of 4096 bytes after the fixed part: 25088 + 12288 = 37376.
  EXPECT_EQ(Table.IndexBytes().size(), 25088u + 3 * 4096);
  Table.Index->ClearHeader();
  EXPECT_EQ(Table.IndexBytes().size(), 25088u);
  const TDIRIDIIndexHeader& H = Table.Index->Header();
  EXPECT_EQ(H.NextEndingPage, 1);
  EXPECT_EQ(H.NextFreePage, 0);
  EXPECT_EQ(H.UpdateStamp, 0);
  EXPECT_EQ(H.RootPages[0], 0);
  // The file has been cut, but the reset header still waits to be written.
  EXPECT_TRUE(H.IsDirty);
  EXPECT_EQ(Table.Index->GetIndexDefinition(31).IndexName, "Sys Text") << "definitions stay";
}

TEST_P(IndexFileTest, AppendingPastTheLargestFileIsTableFull) {
  Table.Create();
  Table.Index->CloseFile();
  // Patched while the handle is closed, so that the next open reads the counter at its largest
  // value.
  Table.PatchIndexInt32(29, std::numeric_limits<Integer>::max());  // NextEndingPage
  Table.Index->OpenFile();
  TDIRIDIBuffer* B = nullptr;
  EXPECT_EQ(Raised([&] {
              // The page asked for equals NextEndingPage, so this is an append, and counting on
              // would overflow. The refusal must come before the counter moves, as the last check
              // shows.
              Table.Index->GetBuffer(nullptr, 0, std::numeric_limits<Integer>::max(), false, 0, B);
            }).Code,
            DIRIDI_TABLEFULL);
  EXPECT_EQ(Table.Index->Header().NextEndingPage, std::numeric_limits<Integer>::max());
}

TEST_P(IndexFileTest, RepairLogsThroughTheCursorAndVerifyingChangesNothing) {
  Table.Create();
  // NextEndingPage is 1 in a file without pages, so root page 5 points past the end.
  Table.Index->SetRootPageNumber(0, 5);  // the file has no pages
  TFakeCursor Cursor;
  EXPECT_EQ(Raised([&] { Table.Index->CheckHeader(); }).Code, DIRIDI_HEADERCORRUPT);
  // With true as second argument the fault is logged but not mended, and the definitions stay
  // unmarked. The result is false in the repairing call too, so the log text and the dirty flag
  // tell the two apart.
  EXPECT_FALSE(Table.Index->RepairHeader(&Cursor, true));
  // The message ends in a blank because the primary index has no name to put there.
  EXPECT_EQ(Cursor.FLog, std::vector<AnsiString>{"Invalid root page pointer for index "});
  EXPECT_FALSE(Table.Index->DefinitionsDirty());
  EXPECT_FALSE(Table.Index->RepairHeader(&Cursor, false));
  EXPECT_EQ(Cursor.FLog.back(), "Invalid root page pointer for index , error fixed");
  EXPECT_TRUE(Table.Index->DefinitionsDirty());
  EXPECT_FALSE(Table.Index->RepairHeader(nullptr, true)) << "no cursor: nothing logged";
}

TEST_P(IndexFileTest, AnEncryptedTableEnciphersHeaderDefinitionsAndPages) {
  Table.Owner.SetPassword("secret");
  Table.Create(4096, true);
  TDIRIDIBuffer* B = nullptr;
  ASSERT_TRUE(Table.Index->GetBuffer(nullptr, 0, 1, false, 0, B));
  auto* Page = static_cast<TDIRIDIPage*>(B);
  Page->SetPageType(DIRIDI_ROOT_LEAF_PAGE);
  Integer K = 0;
  const Byte Key[5] = {1, 0x80, 0, 0, 7};
  Page->InsertKey(Key, K);
  Page->SetRecordNumber(K, 7);
  Table.Index->PutBuffer(Page);
  Table.Index->FlushBuffers();
  Table.Index->WriteHeader(false);
  Table.Close();

  // The raw bytes are read at offsets whose plain values are known: the version, the key size of
  // slot 0 and the type byte that starts page 1.
  const Bytes B2 = Table.IndexBytes();
  EXPECT_NE(B2[8], 6) << "the header is enciphered";
  EXPECT_NE(GetUInt16LE(&B2[512 + 61]), 5) << "the definitions are enciphered";
  EXPECT_NE(B2[25088], DIRIDI_ROOT_LEAF_PAGE) << "the page is enciphered";

  Table.Reopen();
  EXPECT_EQ(Table.Index->Header().NextEndingPage, 2);
  EXPECT_TRUE(Table.Index->AutoPrimaryIndex());
  // The page has to be fetched anew after the reopening; the pointer from before the close must
  // not be used again.
  ASSERT_TRUE(Table.Index->GetBuffer(nullptr, 0, 1, false, 0, B));
  Page = static_cast<TDIRIDIPage*>(B);
  EXPECT_EQ(Page->NumberOfKeys(), 1);
  EXPECT_EQ(Page->GetRecordNumber(1), 7);
  EXPECT_EQ(std::memcmp(Page->GetKey(1), Key, 5), 0);
  Table.Index->PutBuffer(Page);
}

TEST_P(IndexFileTest, ARemoteTablesDefinitionsAreCheckedLikeAnOpenedFile) {
  Table.Create();
  // The indexed field comes fourth, after a string, an integer and a memo, so its definition
  // differs from one on a leading field.
  auto ByCode = testing::IndexOn(testing::TTestFields().Add("N", DIRIDI_STRING, 20).Add("Q", DIRIDI_INTEGER)
                                     .Add("M", DIRIDI_BLOB, 0, DIRIDI_MEMO).Add("Code", DIRIDI_STRING, 10),
                                 "ByCode", {4});
  Table.Index->AddSecondaryIndex(ByCode);
  // Taken after the index was added, so the count at byte 33 is 1.
  const std::array<Byte, IndexHeaderSize> Header = Table.Index->GetHeader();
  // The message packs just the slots in use: primary, one secondary, then full-text. Slot 31
  // travels as the third definition, and the receiver has to put it back in its place.
  Bytes Definitions(3 * IndexDefinitionSize);
  for (int I = 0; I < 2; ++I) WriteIndexDefinition(Table.Index->GetIndexDefinition(I), &Definitions[I * 768]);
  WriteIndexDefinition(Table.Index->GetIndexDefinition(31), &Definitions[2 * 768]);

  auto Remote = Table.NewIndexFile();
  Remote->UnpackStaticTableInfo(Header.data(), Definitions.data(), static_cast<Integer>(Definitions.size()));
  EXPECT_EQ(Remote->IndexCount(), 1);
  EXPECT_EQ(Remote->GetIndexDefinition(1), ByCode);
  EXPECT_EQ(Remote->GetIndexDefinition(31).IndexName, "Sys Text");

  EXPECT_EQ(Raised([&] {
              // An index count of 1 calls for three definitions, 2304 bytes; this length offers
              // 1536.
              Remote->UnpackStaticTableInfo(Header.data(), Definitions.data(), 2 * IndexDefinitionSize);
            }).Code,
            DIRIDI_HEADERCORRUPT)
      << "a message too short for its index count";
  std::array<Byte, IndexHeaderSize> Damaged = Header;
  // Byte 33 is the index count, and 200 is far more than there are slots.
  Damaged[33] = 200;
  EXPECT_EQ(Raised([&] {
              Remote->UnpackStaticTableInfo(Damaged.data(), Definitions.data(),
                                            static_cast<Integer>(Definitions.size()));
            }).Code,
            DIRIDI_HEADERCORRUPT);
  EXPECT_EQ(Remote->IndexCount(), 1) << "a refused message changes nothing";
}

// The lambda turns the parameter into the suffix of the test name, so a failure shows which kind
// of file it came from.
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, IndexFileTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Memory" : "Disk"; });

}  // namespace
}  // namespace diridi
