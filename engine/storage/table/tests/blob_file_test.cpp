// The blob file: the bytes of a fresh header, the checks made when it is
// opened, the cache values, the header check and repair, the update stamp,
// and the cipher of an encrypted table.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/blob_chain.h"
#include "engine/storage/table/blob_file.h"
#include "engine/storage/table/tests/blob_test_support.h"

namespace diridi {
namespace {

using testing::Raised;
using testing::TBlobFileFixture;

// Most tests make a file through the fixture, change it through its own calls or by overwriting
// its header, and compare the outcome with hand-worked numbers. Tests of the stored form close the
// file first and read it back as raw bytes, so the layout is checked without relying on the code
// that reads headers and blocks. Tests of counts, repair and limits put chosen values into the
// open file's header and watch what the checks make of them. The fixture's owner carries the
// cipher, its manager the engine settings and signature, and its cursor collects the repair log.
class BlobFileTest : public ::testing::Test, protected TBlobFileFixture {};

TEST_F(BlobFileTest, AFreshFileIsItsHeaderAlone) {
  auto File = Create(512);
  EXPECT_EQ(File->FileSize(), 512);
  EXPECT_EQ(File->IOBlocksUsed(), 0);
  EXPECT_TRUE(Owner.FWrittenTo);
  File->CloseFile();

  const std::vector<Byte> Stored = Bytes();
  ASSERT_EQ(Stored.size(), 512u);
  TMD5Digest Signature{};
  MD5OfString("DIRIDI.ENG", Signature);
  // The numbers are stored low byte first, so setting one byte is enough for each small value. The
  // signature digest fills bytes 9 to 24, NextFreeBlock starts at 25 and NextEndingBlock at 29.
  // Every byte not set here must be zero on disk.
  std::vector<Byte> Expected(512, 0);
  Expected[0] = 1;  // the update stamp of the first write
  Expected[8] = 6;  // the version
  std::copy(Signature.begin(), Signature.end(), Expected.begin() + 9);
  Expected[29] = 1;  // NextEndingBlock: no blocks yet
  EXPECT_EQ(Stored, Expected);
}

TEST_F(BlobFileTest, HeadersAndBlockHeadersKeepEveryField) {
  TDIRIDIBlobHeader Header;
  Header.UpdateStamp = -2;
  Header.VersionNum = 6;
  Header.FileSignature.fill(0xAB);
  Header.NextFreeBlock = 0x01020304;
  Header.NextEndingBlock = 0x7FFFFFFF;
  Header.IsDirty = true;
  Byte Bytes[BlobHeaderSize];
  // Filled with a non-zero pattern so that any byte WriteBlobHeader leaves untouched shows up in
  // the zero check of the tail below.
  std::memset(Bytes, 0xEE, sizeof Bytes);
  WriteBlobHeader(Header, Bytes);
  EXPECT_EQ(GetInt32LE(Bytes + 25), 0x01020304);
  EXPECT_EQ(Bytes[33], 0);  // the dirty flag is never stored
  EXPECT_TRUE(std::all_of(Bytes + 34, Bytes + BlobHeaderSize, [](Byte B) { return B == 0; }));
  TDIRIDIBlobHeader Back = ReadBlobHeader(Bytes);
  EXPECT_FALSE(Back.IsDirty);
  // The flag does not survive the round trip, so it is set by hand before the whole headers are
  // compared.
  Back.IsDirty = true;
  EXPECT_EQ(Back, Header);

  const TDIRIDIBlockHeader Block{7, -1, 0xFFFF, 123456, 0x7FFFFFFE};
  Byte BlockBytes[BlockHeaderSize];
  WriteBlockHeader(Block, BlockBytes);
  // The fields lie without padding at offsets 0, 4, 8, 10 and 14, 18 bytes in all. For example
  // 123456 is 0x0001E240 and is stored as 40 E2 01 00.
  const Byte Golden[BlockHeaderSize] = {7,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0x40, 0xE2, 1, 0, 0xFE, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(std::memcmp(BlockBytes, Golden, BlockHeaderSize), 0);
  EXPECT_EQ(ReadBlockHeader(BlockBytes), Block);
}

// A blob of 100 bytes in 64-byte blocks (46 data bytes each), byte by byte.
TEST_F(BlobFileTest, AStoredChainIsLaidOutBlockByBlock) {
  auto File = Create(64);
  std::vector<Byte> Contents(100);
  // 251 is prime, so the 100 values are all different, and a piece copied from the wrong offset
  // cannot match by chance.
  for (int I = 0; I < 100; ++I) Contents[static_cast<std::size_t>(I)] = static_cast<Byte>(I * 7 % 251);
  Integer First = 0;
  WriteBlobChain(*File, First, 5, Contents.data(), 100);
  File->FlushBuffers();
  File->WriteHeader(false);
  File->CloseFile();

  const std::vector<Byte> Stored = Bytes();
  // A 64-byte block less its 18-byte header leaves 46 data bytes, so 100 bytes split into 46, 46
  // and 8 and take three blocks.
  ASSERT_EQ(Stored.size(), 512u + 3 * 64u);
  EXPECT_EQ(GetInt32LE(Stored.data() + 29), 4);  // NextEndingBlock
  // Only the first block carries the signature 5 and the total of 100; later ones hold 0 in both.
  // A link of 0 marks either end of the chain. From is where the block's data starts in Contents:
  // 0, 46, 92.
  const struct {
    Integer Prev, Next;
    Word Length;
    Integer Signature, Total;
    int From;
  } Blocks[] = {{0, 2, 46, 5, 100, 0}, {1, 3, 46, 0, 0, 46}, {2, 0, 8, 0, 0, 92}};
  for (int N = 0; N < 3; ++N) {
    const Byte* Block = Stored.data() + 512 + 64 * N;
    const auto& E = Blocks[N];
    EXPECT_EQ(GetInt32LE(Block), E.Prev) << N;
    EXPECT_EQ(GetInt32LE(Block + 4), E.Next) << N;
    EXPECT_EQ(GetUInt16LE(Block + 8), E.Length) << N;
    EXPECT_EQ(GetInt32LE(Block + 10), E.Signature) << N;
    EXPECT_EQ(GetInt32LE(Block + 14), E.Total) << N;
    EXPECT_EQ(std::memcmp(Block + 18, Contents.data() + E.From, E.Length), 0) << N;
    // For the two full blocks this range is empty and passes at once. In the last one it covers
    // the 38 bytes behind the 8 that are used.
    EXPECT_TRUE(std::all_of(Block + 18 + E.Length, Block + 64, [](Byte B) { return B == 0; })) << N;
  }
}

// A header changed on disk, and the error opening it gives.
TEST_F(BlobFileTest, OpeningChecksVersionSignatureAndBlockSize) {
  Create(512)->CloseFile();
  const std::vector<Byte> Good = Bytes();
  // Each row damages the stored bytes or asks for another block size, and Code 0 means the file
  // must open. The block size is not in the header, so those rows leave the bytes alone. The sizes
  // mostly break one rule each: 56 and 65544 are multiples of 8 just outside the range, while 500
  // lies inside it but is not a multiple of 8.
  const struct {
    const char* What;
    Integer BlockSize;
    void (*Damage)(std::vector<Byte>&);
    Word Code;
  } Cases[] = {
      {"sound", 512, [](std::vector<Byte>&) {}, 0},
      {"older version", 512, [](std::vector<Byte>& B) { B[8] = 5; }, DIRIDI_OLDVERSION},
      {"version 0", 512, [](std::vector<Byte>& B) { B[8] = 0; }, DIRIDI_OLDVERSION},
      {"unknown version", 512, [](std::vector<Byte>& B) { B[8] = 7; }, DIRIDI_BADSIGNATURE},
      {"another signature", 512, [](std::vector<Byte>& B) { B[12] ^= 1; }, DIRIDI_BADSIGNATURE},
      {"truncated header", 512, [](std::vector<Byte>& B) { B.resize(100); }, DIRIDI_READERR},
      {"block size 0", 0, [](std::vector<Byte>&) {}, DIRIDI_HEADERCORRUPT},
      {"negative block size", -512, [](std::vector<Byte>&) {}, DIRIDI_HEADERCORRUPT},
      {"block size below 64", 56, [](std::vector<Byte>&) {}, DIRIDI_HEADERCORRUPT},
      {"block size above 65536", 65544, [](std::vector<Byte>&) {}, DIRIDI_HEADERCORRUPT},
      {"block size not a multiple of 8", 500, [](std::vector<Byte>&) {}, DIRIDI_HEADERCORRUPT},
      {"largest block size", 65536, [](std::vector<Byte>&) {}, 0},
      {"smallest block size", 64, [](std::vector<Byte>&) {}, 0},
  };
  for (const auto& C : Cases) {
    std::vector<Byte> Damaged = Good;
    C.Damage(Damaged);
    SetBytes(Damaged);
    // Make is used instead of Open so that the object outlives a failed OpenFile and can still be
    // asked whether it is open.
    auto File = Make(C.BlockSize, true);
    EXPECT_EQ(Raised([&] { File->OpenFile(); }).Code, C.Code) << C.What;
    EXPECT_EQ(File->IsOpen(), C.Code == 0) << C.What;  // a refused file is closed again
  }
}

// A file made under another engine signature opens when that is the
// engine's signature now, or when it carries the default one.
TEST_F(BlobFileTest, EitherTheCurrentOrTheDefaultSignatureIsAccepted) {
  Manager->SetSignature("OTHERSIGN!");
  Create(512)->CloseFile();
  EXPECT_EQ(Raised([&] { Open(512); }).Code, 0);
  // The stored digest now matches neither the engine's current signature nor the default one.
  Manager->SetSignature("THIRDSIGN!");
  EXPECT_EQ(Raised([&] { Open(512); }).Code, DIRIDI_BADSIGNATURE);

  Manager->SetSignature(AnsiString(DIRIDI_ENGINE_SIGNATURE));
  Create(512)->CloseFile();
  Manager->SetSignature("THIRDSIGN!");
  EXPECT_EQ(Raised([&] { Open(512); }).Code, 0);
}

TEST_F(BlobFileTest, CacheValuesFollowTheBlockSizeAndTheEngineSettings) {
  auto File = Create(512);
  EXPECT_EQ(File->IOBlockSize(), 512);
  // The block size less the 18-byte block header.
  EXPECT_EQ(File->BufferSize(), 494);
  EXPECT_EQ(File->HeaderSize(), 512);
  EXPECT_EQ(File->MRUBuffers(), 4);
  EXPECT_EQ(File->BufferExpand(), 32);
  EXPECT_EQ(File->ReadAheadBuffers(), 1);
  // Whole blocks only: 32768 / 494 gives 66.
  EXPECT_EQ(File->GetMaxBufferCount(), 32768 / 494);
  Manager->SetMaxBlobBufferCount(10);
  // The count limit of 10 is below the 66 that the size limit allows, so the smaller one wins.
  EXPECT_EQ(File->GetMaxBufferCount(), 10);
  Manager->SetMaxBlobBufferSize(100);  // less than one block's data part
  // 100 / 494 would give 0, but the cache must be able to hold at least one block.
  EXPECT_EQ(File->GetMaxBufferCount(), 1);
}

TEST_F(BlobFileTest, TheHeaderCheckWantsCountsThatTheFileBacks) {
  auto File = Create(512);
  for (int N = 0; N < 3; ++N) File->PutBlock(File->AllocateBlock());
  File->FlushBuffers();
  // With three blocks held, NextEnding may run from 1 to 4; counting fewer blocks than the file
  // holds is accepted. NextFree is 0 for no free block, or else must be at least 1 and below
  // NextEnding. So 3 passes with 4, while 4 with 4 and 1 with 1 each point one past the last
  // counted block.
  const struct {
    Integer NextFree;
    Integer NextEnding;
    Word Code;
  } Cases[] = {
      {0, 1, 0},
      {0, 4, 0},
      {3, 4, 0},
      {5, 4, DIRIDI_HEADERCORRUPT},  // free block 5 in a file of 3 blocks
      {4, 4, DIRIDI_HEADERCORRUPT},
      {1, 1, DIRIDI_HEADERCORRUPT},
      {-1, 4, DIRIDI_HEADERCORRUPT},
      {0, 0, DIRIDI_HEADERCORRUPT},
      {0, INT_MIN, DIRIDI_HEADERCORRUPT},
      {0, 5, DIRIDI_HEADERCORRUPT},  // four blocks counted, three held
      {0, INT_MAX, DIRIDI_HEADERCORRUPT},
  };
  for (const auto& C : Cases) {
    TDIRIDIBlobHeader Header = File->Header();
    Header.NextFreeBlock = C.NextFree;
    Header.NextEndingBlock = C.NextEnding;
    File->SetHeader(Header);
    EXPECT_EQ(Raised([&] { File->CheckHeader(); }).Code, C.Code) << C.NextFree << " " << C.NextEnding;
  }
}

TEST_F(BlobFileTest, RepairLogsEveryFindingAndFixesOnlyWhenAsked) {
  auto File = Create(512);
  TDIRIDIBlobHeader Header = File->Header();
  Header.NextFreeBlock = 9;
  Header.NextEndingBlock = 7;
  Header.VersionNum = 5;
  File->SetHeader(Header);
  // Two whole blocks and half of a third.
  File->Seek(512, 0);
  // Against these 2.5 blocks the header is wrong three ways: it counts six blocks, its free block
  // 9 does not exist, and its version is old.
  const std::vector<Byte> Blocks(2 * 512 + 256, 0x11);
  File->Write(Blocks.data(), static_cast<Integer>(Blocks.size()));

  EXPECT_FALSE(File->RepairHeader(&Cursor, true));
  // The old version is not among the findings; the fixing run below still sets it to 6.
  EXPECT_EQ(Cursor.FLog, (std::vector<AnsiString>{"BLOB blocks not aligned on even block size boundaries",
                                                  "Physical BLOB block count not correct",
                                                  "Invalid free BLOB block pointer in header"}));
  // With VerifyOnly set, neither the header nor the file's length may change.
  EXPECT_EQ(File->Header(), Header);
  EXPECT_EQ(File->GetSize(), 512 + 2 * 512 + 256);

  Cursor.FLog.clear();
  // The result tells whether the header was sound on entry, so a run that fixes everything still
  // returns false. Only the next run returns true.
  EXPECT_FALSE(File->RepairHeader(&Cursor, false));
  ASSERT_EQ(Cursor.FLog.size(), 3u);
  EXPECT_EQ(Cursor.FLog[0], "BLOB blocks not aligned on even block size boundaries, error fixed");
  // The trailing half block is cut off, 1792 bytes down to 1536. Two whole blocks remain, so
  // NextEndingBlock becomes 3, and the free pointer 9, now out of range, is reset to 0.
  EXPECT_EQ(File->GetSize(), 512 + 2 * 512);
  EXPECT_EQ(File->Header().NextEndingBlock, 3);
  EXPECT_EQ(File->Header().NextFreeBlock, 0);
  EXPECT_EQ(File->Header().VersionNum, 6);
  EXPECT_TRUE(File->Header().IsDirty);

  Cursor.FLog.clear();
  EXPECT_TRUE(File->RepairHeader(&Cursor, false));
  EXPECT_TRUE(Cursor.FLog.empty());
  EXPECT_NO_THROW(File->CheckHeader());
}

// Counts at the ends of their range are findings, never arithmetic that
// wraps; a count below 1 holds no blocks.
TEST_F(BlobFileTest, ExtremeCountsAreFindingsNotOverflows) {
  auto File = Create(64);
  for (const Integer Ending : {INT_MIN, -1, 0}) {
    TDIRIDIBlobHeader Header = File->Header();
    Header.NextEndingBlock = Ending;
    Header.NextFreeBlock = INT_MAX;
    File->SetHeader(Header);
    EXPECT_EQ(File->IOBlocksUsed(), 0) << Ending;
    EXPECT_EQ(File->FileSize(), 512) << Ending;
    Cursor.FLog.clear();
    EXPECT_FALSE(File->RepairHeader(&Cursor, true)) << Ending;
    // The block count and the free pointer. The file is its header alone, so there is no alignment
    // finding.
    EXPECT_EQ(Cursor.FLog.size(), 2u) << Ending;
    EXPECT_EQ(Raised([&] { File->CheckHeader(); }).Code, DIRIDI_HEADERCORRUPT) << Ending;
    // No free block is named any more, so AllocateBlock has to take a new number from the ending
    // count.
    Header.NextFreeBlock = 0;
    File->SetHeader(Header);
    TDIRIDIBlock* Block = File->AllocateBlock();
    // A count below 1 is treated as 1: the first block gets number 1 and the count moves on to 2.
    EXPECT_EQ(Block->Number(), 1) << Ending;
    File->PutBlock(Block);
    EXPECT_EQ(File->Header().NextEndingBlock, 2) << Ending;
    // Takes the file back to its bare header, so that the next count starts from the same state.
    File->ClearHeader();
  }
}

TEST_F(BlobFileTest, TheUpdateStampTellsAnotherUserOfAChange) {
  Create(512)->CloseFile();
  // Both are opened without exclusive use, so that two users can hold the same file at once.
  auto Mine = Open(512, false);
  auto Theirs = Open(512, false);
  EXPECT_FALSE(Mine->WriteHeader(false));  // clean: nothing written
  EXPECT_FALSE(Theirs->CheckForChanges());
  Mine->UpdateHeaderStamp();
  EXPECT_TRUE(Mine->Header().IsDirty);
  EXPECT_FALSE(Theirs->CheckForChanges());  // not on disk yet
  EXPECT_TRUE(Mine->WriteHeader(false));
  // Creating the file left stamp 1 on disk; UpdateHeaderStamp and the write after it together
  // bring it to 3.
  EXPECT_EQ(Mine->LastUpdateStamp(), 3);
  EXPECT_TRUE(Theirs->CheckForChanges());
  EXPECT_EQ(Theirs->LastUpdateStamp(), 3);
  // Seeing the change also took over the new stamp, so the same change is reported only once.
  EXPECT_FALSE(Theirs->CheckForChanges());
}

TEST_F(BlobFileTest, ClearingCutsTheFileAndStartsTheCountsAgain) {
  auto File = Create(128);
  for (int N = 0; N < 3; ++N) File->PutBlock(File->AllocateBlock());
  File->FlushBuffers();
  File->WriteHeader(false);
  EXPECT_EQ(File->GetSize(), 512 + 3 * 128);
  TDIRIDIBlobHeader Header = File->Header();
  // A non-zero free pointer, so that its reset by ClearHeader can be seen.
  Header.NextFreeBlock = 2;
  File->SetHeader(Header);
  File->ClearHeader();
  EXPECT_EQ(File->GetSize(), 512);
  EXPECT_EQ(File->Header().NextEndingBlock, 1);
  EXPECT_EQ(File->Header().NextFreeBlock, 0);
  EXPECT_EQ(File->Header().UpdateStamp, 0);
  EXPECT_EQ(File->BufferCount(), 0);
  EXPECT_TRUE(File->Header().IsDirty);
}

// Block numbers are 32-bit: the file is full before its counter could wrap.
TEST_F(BlobFileTest, TheLastBlockNumberIsRefusedAsAFullTable) {
  auto File = Create(64);
  TDIRIDIBlobHeader Header = File->Header();
  Header.NextEndingBlock = INT_MAX;
  File->SetHeader(Header);
  EXPECT_EQ(Raised([&] { File->AllocateBlock(); }).Code, DIRIDI_TABLEFULL);
  // The refused call must leave the count as it was.
  EXPECT_EQ(File->Header().NextEndingBlock, INT_MAX);
}

TEST_F(BlobFileTest, AnEncryptedTablesHeaderAndBlocksAreEnciphered) {
  // Set before Create, because Create already writes the header and that must go out enciphered.
  Owner.SetPassword("secret");
  auto File = Create(64);
  TDIRIDIBlock* Block = File->AllocateBlock();
  const Byte Text[] = "the contents of a blob";
  Block->PutBlockData(0, sizeof Text, Text);
  Block->SetTotalLength(sizeof Text);
  File->PutBlock(Block);
  File->FlushBuffers();
  File->WriteHeader(false);
  File->CloseFile();

  const std::vector<Byte> Stored = Bytes();
  ASSERT_EQ(Stored.size(), 512u + 64u);
  EXPECT_NE(Stored[8], 6);  // the version byte is not in the clear
  // The first 8 bytes of the text must not occur anywhere in the file.
  EXPECT_EQ(std::search(Stored.begin(), Stored.end(), Text, Text + 8), Stored.end());

  // The new object starts with an empty cache, so the header and the block below have to be read
  // from disk and deciphered.
  File = Open(64);
  EXPECT_EQ(File->IOBlocksUsed(), 1);
  ASSERT_TRUE(File->GetBlock(nullptr, 1, 1, Block));
  Byte Back[sizeof Text] = {};
  EXPECT_EQ(Block->GetBlockData(0, sizeof Text, Back), sizeof Text);
  EXPECT_EQ(std::memcmp(Back, Text, sizeof Text), 0);
  EXPECT_EQ(Block->TotalLength(), static_cast<Integer>(sizeof Text));
  File->PutBlock(Block);
  File->CloseFile();

  // Without the cipher the header reads as garbage.
  Owner.FCipher = TDIRIDICryptoContext();
  // Only some error is expected, not a certain one, since it depends on the garbage which check
  // fails first.
  EXPECT_NE(Raised([&] { Open(64); }).Code, 0);
}

}  // namespace
}  // namespace diridi
