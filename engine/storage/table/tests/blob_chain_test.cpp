// Blob chains: contents of every awkward size stored and read back through
// a blob buffer, compressed and not, on disk and in memory; rewrites that
// keep a chain; and chains damaged in each way a reader can meet.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/blob_buffer.h"
#include "engine/storage/table/blob_chain.h"
#include "engine/storage/table/tests/blob_test_support.h"

namespace diridi {
namespace {

using testing::Raised;
using testing::TBlobFileFixture;

std::vector<Byte> Contents(Integer Size, bool Compressible, unsigned Seed = 1) {
  std::vector<Byte> Bytes(static_cast<std::size_t>(Size));
  std::mt19937 Random(Seed);
  for (Integer I = 0; I < Size; ++I) {
    Bytes[static_cast<std::size_t>(I)] = Compressible ? static_cast<Byte>("blob text "[I % 10])
                                                      : static_cast<Byte>(Random());
  }
  return Bytes;
}

// A BLOB field that stores its contents at compression Level.
TDIRIDIFieldDefinition BlobField(Byte Level) {
  TDIRIDIFieldDefinition Field;
  Field.FieldNum = 1;
  Field.FieldName = "Notes";
  Field.DataType = DIRIDI_BLOB;
  Field.SubType = DIRIDI_MEMO;
  Field.DataSize = 8;
  Field.Compression = Level;
  return Field;
}

void Fill(TDIRIDIBlobBuffer& Blob, const std::vector<Byte>& Bytes) {
  Blob.SetSize(static_cast<Integer>(Bytes.size()));
  std::copy(Bytes.begin(), Bytes.end(), Blob.Buffer());
}

std::vector<Byte> Held(const TDIRIDIBlobBuffer& Blob) {
  return std::vector<Byte>(Blob.Buffer(), Blob.Buffer() + Blob.Size());
}

class BlobChainTest : public ::testing::TestWithParam<bool>, protected TBlobFileFixture {
 public:
  BlobChainTest() : TBlobFileFixture(GetParam()) {}

  // The header of block N as the cache holds it.
  TDIRIDIBlockHeader BlockAt(TDIRIDIBlobFile& File, Integer N) {
    TDIRIDIBlock* Block = nullptr;
    EXPECT_TRUE(File.GetBlock(nullptr, N, 1, Block));
    const TDIRIDIBlockHeader Header = Block->Header();
    File.PutBlock(Block);
    return Header;
  }

  // Writes Bytes as a new chain and returns its first block.
  Integer Store(TDIRIDIBlobFile& File, const std::vector<Byte>& Bytes, Integer Signature) {
    Integer First = 0;
    WriteBlobChain(File, First, Signature, Bytes.data(), static_cast<Integer>(Bytes.size()));
    return First;
  }

  // Every block of the file is free to take: no walk left one held.
  void NoneHeld(TDIRIDIBlobFile& File, const char* What) {
    for (Integer N = 1; N <= File.IOBlocksUsed(); ++N) {
      TDIRIDIBlock* Block = nullptr;
      ASSERT_TRUE(File.GetBlock(nullptr, N, 1, Block));
      EXPECT_EQ(Block->UseCount(), 1) << What << ": block " << N;
      File.PutBlock(Block);
    }
  }

  // Changes block N's header through the cache (a damaged chain).
  void Damage(TDIRIDIBlobFile& File, Integer N, void (*Change)(TDIRIDIBlock&)) {
    TDIRIDIBlock* Block = nullptr;
    ASSERT_TRUE(File.GetBlock(nullptr, N, 1, Block));
    Change(*Block);
    File.PutBlock(Block);
  }
};

// Each size through a blob buffer: written, flushed, the file closed and
// opened again, read back. Compression goes through the engine's hooks.
TEST_P(BlobChainTest, ContentsOfEverySizeComeBackAsTheyWere) {
  const Integer DataPart = 512 - 18;
  const Integer Sizes[] = {0, 1, DataPart, DataPart + 1, 1000000};
  for (const Byte Level : {Byte{0}, Byte{6}}) {
    for (const Integer Size : Sizes) {
      const std::string Label = "size " + std::to_string(Size) + " level " + std::to_string(Level);
      const std::vector<Byte> Bytes = Contents(Size, Size % 2 == 0, static_cast<unsigned>(Size));
      auto File = Create(512);
      const TDIRIDIFieldDefinition Field = BlobField(Level);
      TDIRIDIBlobBuffer Blob(&Cursor);
      Blob.SetFieldDefinition(&Field);
      Blob.SetSignature(77);
      Fill(Blob, Bytes);
      EXPECT_EQ(Blob.IsDirty(), Size > 0);
      Blob.WriteContents(*File);
      EXPECT_FALSE(Blob.IsDirty()) << Label;
      EXPECT_TRUE(Held(Blob) == Bytes) << Label;  // the buffer keeps the contents, not their stored form
      EXPECT_EQ(Blob.BlockNumber() != 0, Size > 0) << Label;
      File->FlushBuffers();
      File->WriteHeader(false);
      File->CloseFile();

      File = Open(512);
      TDIRIDIBlobBuffer Back(&Cursor);
      Back.SetFieldDefinition(&Field);
      Back.SetSignature(77);
      Back.SetBlockNumber(Blob.BlockNumber());
      Back.SetIsDirty(true);
      ASSERT_TRUE(Back.ReadContents(*File)) << Label;
      EXPECT_FALSE(Back.IsDirty());
      EXPECT_TRUE(Held(Back) == Bytes) << Label;
      if (Level == 0 && Size > 0) {
        const Integer Blocks = (Size + DataPart - 1) / DataPart;
        EXPECT_EQ(File->IOBlocksUsed(), Blocks) << Label;
        const TDIRIDIBlockHeader First = BlockAt(*File, 1);
        EXPECT_EQ(First.TotalLength, Size);
        EXPECT_EQ(First.Signature, 77);
        const TDIRIDIBlockHeader Last = BlockAt(*File, Blocks);
        EXPECT_EQ(Last.Length, Size - (Blocks - 1) * DataPart) << Label;
        EXPECT_EQ(Last.NextNumber, 0);
        if (Blocks > 1) {
          EXPECT_EQ(Last.PrevNumber, Blocks - 1);
          EXPECT_EQ(Last.Signature, 0);
          EXPECT_EQ(Last.TotalLength, 0);
        }
      }
    }
  }
}

// The stored length of a compressed blob is the hook's output, also when
// that is longer than the contents.
TEST_P(BlobChainTest, ACompressedBlobStoresWhatTheHookGives) {
  auto File = Create(128);
  const std::vector<Byte> Bytes = Contents(1000, false);
  std::vector<Byte> Packed;
  Manager->Compress(Bytes.data(), 1000, 9, Packed);
  ASSERT_GT(Packed.size(), Bytes.size());  // random bytes do not shrink
  const TDIRIDIFieldDefinition Field = BlobField(9);
  TDIRIDIBlobBuffer Blob(&Cursor);
  Blob.SetFieldDefinition(&Field);
  Fill(Blob, Bytes);
  Blob.WriteContents(*File);
  EXPECT_EQ(BlockAt(*File, Blob.BlockNumber()).TotalLength, static_cast<Integer>(Packed.size()));
  std::vector<Byte> Stored;
  ASSERT_TRUE(ReadBlobChain(*File, nullptr, Blob.BlockNumber(), 0, Stored));
  EXPECT_EQ(Stored, Packed);
}

TEST_P(BlobChainTest, ARewriteKeepsTheChainAndItsSpareBlocks) {
  auto File = Create(64);  // 46 data bytes a block
  const std::vector<Byte> Long = Contents(3 * 46, true);
  Integer First = Store(*File, Long, 1);
  ASSERT_EQ(File->IOBlocksUsed(), 3);
  const std::vector<Byte> Short = Contents(10, false);
  WriteBlobChain(*File, First, 2, Short.data(), 10);
  EXPECT_EQ(First, 1);
  EXPECT_EQ(File->IOBlocksUsed(), 3);
  const TDIRIDIBlockHeader Head = BlockAt(*File, 1);
  EXPECT_EQ(Head.Length, 10);
  EXPECT_EQ(Head.TotalLength, 10);
  EXPECT_EQ(Head.Signature, 2);
  EXPECT_EQ(Head.NextNumber, 2);  // the rest of the chain stays linked
  EXPECT_EQ(BlockAt(*File, 2).Length, 46);
  EXPECT_EQ(BlockAt(*File, 3).Length, 46);
  std::vector<Byte> Back;
  ASSERT_TRUE(ReadBlobChain(*File, &Cursor, First, 2, Back));
  EXPECT_EQ(Back, Short);

  // Growing again reuses the spare blocks before adding any.
  const std::vector<Byte> Longer = Contents(4 * 46 - 5, false, 9);
  WriteBlobChain(*File, First, 3, Longer.data(), static_cast<Integer>(Longer.size()));
  EXPECT_EQ(File->IOBlocksUsed(), 4);
  EXPECT_EQ(BlockAt(*File, 3).NextNumber, 4);
  EXPECT_EQ(BlockAt(*File, 4).PrevNumber, 3);
  ASSERT_TRUE(ReadBlobChain(*File, &Cursor, First, 3, Back));
  EXPECT_EQ(Back, Longer);

  // Emptied: the chain stays, holding nothing.
  TDIRIDIBlobBuffer Blob(&Cursor);
  Blob.SetBlockNumber(First);
  Blob.SetSignature(4);
  Blob.WriteContents(*File);
  EXPECT_EQ(Blob.BlockNumber(), First);
  EXPECT_EQ(BlockAt(*File, 1).TotalLength, 0);
  EXPECT_EQ(BlockAt(*File, 1).NextNumber, 2);
  ASSERT_TRUE(Blob.ReadContents(*File));
  EXPECT_EQ(Blob.Size(), 0);
}

TEST_P(BlobChainTest, AChainRewrittenBySomeoneElseIsReportedNotRead) {
  auto File = Create(64);
  const Integer First = Store(*File, Contents(100, true), 5);
  std::vector<Byte> Back{1, 2, 3};
  EXPECT_FALSE(ReadBlobChain(*File, &Cursor, First, 6, Back));  // another signature
  EXPECT_TRUE(Back.empty());
  File->FlushBuffers();
  File->FreeBuffers();  // the next fetch is a miss, which asks the cursor
  Cursor.FChanged = true;
  EXPECT_FALSE(ReadBlobChain(*File, &Cursor, First, 5, Back));
  EXPECT_EQ(Cursor.FChangeChecks, 1);
  Cursor.FChanged = false;
  EXPECT_TRUE(ReadBlobChain(*File, &Cursor, First, 5, Back));
  EXPECT_EQ(Back, Contents(100, true));
  EXPECT_TRUE(ReadBlobChain(*File, &Cursor, 0, 0, Back));  // no chain: no contents
  EXPECT_TRUE(Back.empty());
}

// A long chain is read in runs of consecutive blocks, as many as the
// cursor allows, and holds at most one block at a time.
TEST_P(BlobChainTest, ALongChainIsReadAhead) {
  auto File = Create(512);
  const std::vector<Byte> Bytes = Contents(100 * 494, false);
  const Integer First = Store(*File, Bytes, 1);
  File->FlushBuffers();
  File->FreeBuffers();
  Cursor.FReadAhead = 10;
  std::vector<Byte> Back;
  ASSERT_TRUE(ReadBlobChain(*File, &Cursor, First, 1, Back));
  EXPECT_EQ(Back, Bytes);
  EXPECT_EQ(File->Reads(), 1 + 10);  // the first block alone, then runs of 10
  EXPECT_LE(File->BufferCount(), File->GetMaxBufferCount());
}

TEST_P(BlobChainTest, ANewChainTakesTheFreeChainsHeadFirst) {
  auto File = Create(64);
  for (int N = 0; N < 3; ++N) File->PutBlock(File->AllocateBlock());
  Damage(*File, 2, [](TDIRIDIBlock& B) { B.SetNextNumber(3); });
  Damage(*File, 3, [](TDIRIDIBlock& B) { B.SetNextNumber(0); });
  File->SetNextFreeBlockNumber(2);
  EXPECT_EQ(File->GetNextFreeBlockNumber(), 2);
  const std::vector<Byte> Bytes = Contents(60, true);
  const Integer First = Store(*File, Bytes, 8);
  EXPECT_EQ(First, 2);
  EXPECT_EQ(BlockAt(*File, 2).NextNumber, 3);
  EXPECT_EQ(File->Header().NextFreeBlock, 0);
  EXPECT_EQ(File->GetNextFreeBlockNumber(), 4);
  EXPECT_EQ(File->IOBlocksUsed(), 3);
  std::vector<Byte> Back;
  ASSERT_TRUE(ReadBlobChain(*File, nullptr, First, 8, Back));
  EXPECT_EQ(Back, Bytes);

  File->SetNextFreeBlockNumber(9);  // outside the file
  EXPECT_EQ(Raised([&] { File->AllocateBlock(); }).Code, DIRIDI_MEMOCORRUPT);
}

// Each damage, and what reading the chain (and, where it applies,
// rewriting it) gives: never a loop, a read outside the file or an
// allocation the file cannot back.
TEST_P(BlobChainTest, ADamagedChainIsAnErrorNeverALoopOrAnOverrun) {
  const struct {
    const char* What;
    void (*Change)(TDIRIDIBlobFile&, BlobChainTest&);
    Word ReadCode;
    Word RewriteCode;
  } Cases[] = {
      {"a link back to the first block",
       [](TDIRIDIBlobFile& F, BlobChainTest& T) { T.Damage(F, 2, [](TDIRIDIBlock& B) { B.SetNextNumber(1); }); },
       DIRIDI_MEMOCORRUPT, DIRIDI_MEMOCORRUPT},
      {"a loop past the stored length, never followed",
       [](TDIRIDIBlobFile& F, BlobChainTest& T) { T.Damage(F, 3, [](TDIRIDIBlock& B) { B.SetNextNumber(1); }); },
       DIRIDI_NONE, DIRIDI_NONE},
      {"a block linked to itself",
       [](TDIRIDIBlobFile& F, BlobChainTest& T) { T.Damage(F, 2, [](TDIRIDIBlock& B) { B.SetNextNumber(2); }); },
       DIRIDI_MEMOCORRUPT, DIRIDI_MEMOCORRUPT},
      {"a link past the file",
       [](TDIRIDIBlobFile& F, BlobChainTest& T) { T.Damage(F, 2, [](TDIRIDIBlock& B) { B.SetNextNumber(4); }); },
       DIRIDI_MEMOCORRUPT, DIRIDI_MEMOCORRUPT},
      {"a negative link",
       [](TDIRIDIBlobFile& F, BlobChainTest& T) { T.Damage(F, 1, [](TDIRIDIBlock& B) { B.SetNextNumber(-2); }); },
       DIRIDI_MEMOCORRUPT, DIRIDI_MEMOCORRUPT},
      {"a chain cut short",
       [](TDIRIDIBlobFile& F, BlobChainTest& T) { T.Damage(F, 2, [](TDIRIDIBlock& B) { B.SetNextNumber(0); }); },
       DIRIDI_MEMOCORRUPT, DIRIDI_NONE},
      {"a block holding less than its share",
       [](TDIRIDIBlobFile& F, BlobChainTest& T) { T.Damage(F, 2, [](TDIRIDIBlock& B) { B.TruncateBlockData(10); }); },
       DIRIDI_ENDOFBLOB, DIRIDI_NONE},
      {"a negative stored length",
       [](TDIRIDIBlobFile& F, BlobChainTest& T) { T.Damage(F, 1, [](TDIRIDIBlock& B) { B.SetTotalLength(-1); }); },
       DIRIDI_MEMOCORRUPT, DIRIDI_NONE},
      {"a stored length no file of this size holds",
       [](TDIRIDIBlobFile& F, BlobChainTest& T) { T.Damage(F, 1, [](TDIRIDIBlock& B) { B.SetTotalLength(INT_MAX); }); },
       DIRIDI_ENDOFBLOB, DIRIDI_NONE},
  };
  for (const auto& C : Cases) {
    auto File = Create(64);
    const std::vector<Byte> Bytes = Contents(3 * 46, false);
    Integer First = Store(*File, Bytes, 1);
    ASSERT_EQ(First, 1);
    C.Change(*File, *this);
    std::vector<Byte> Back;
    EXPECT_EQ(Raised([&] { ReadBlobChain(*File, &Cursor, First, 1, Back); }).Code, C.ReadCode) << C.What;
    EXPECT_EQ(Raised([&] { WriteBlobChain(*File, First, 2, Bytes.data(), 3 * 46); }).Code, C.RewriteCode)
        << C.What;
    if (C.RewriteCode == DIRIDI_NONE) {  // a rewrite mends what it covers
      EXPECT_EQ(Raised([&] { ReadBlobChain(*File, &Cursor, First, 2, Back); }).Code, DIRIDI_NONE) << C.What;
      EXPECT_EQ(Back, Bytes) << C.What;
    }
    NoneHeld(*File, C.What);
  }
  // A record naming a block the file does not have.
  auto File = Create(64);
  std::vector<Byte> Back;
  for (const Integer Bad : {1, -1, INT_MAX}) {
    EXPECT_EQ(Raised([&] { ReadBlobChain(*File, &Cursor, Bad, 0, Back); }).Code, DIRIDI_MEMOCORRUPT) << Bad;
    Integer First = Bad;
    EXPECT_EQ(Raised([&] { WriteBlobChain(*File, First, 0, Back.data(), 0); }).Code, DIRIDI_MEMOCORRUPT) << Bad;
  }
}

// An application's compression hooks get the contents and give the stored
// form; the reader gets the contents back through the matching hook.
void XorCompress(void* ClientData, const void* In, Integer InBytes, Byte Level, std::vector<Byte>& Out) {
  ++*static_cast<int*>(ClientData);
  const auto* Bytes = static_cast<const Byte*>(In);
  Out.assign(Bytes, Bytes + InBytes);
  for (Byte& B : Out) B ^= 0x5A;
  Out.push_back(Level);
}
void XorDecompress(void* ClientData, const void* In, Integer InBytes, std::vector<Byte>& Out) {
  ++*static_cast<int*>(ClientData);
  const auto* Bytes = static_cast<const Byte*>(In);
  Out.assign(Bytes, Bytes + InBytes - 1);
  for (Byte& B : Out) B ^= 0x5A;
}

TEST_P(BlobChainTest, CompressionGoesThroughTheEnginesHooks) {
  int Calls = 0;
  Manager->SetCompressCallback(&Calls, XorCompress);
  Manager->SetDecompressCallback(&Calls, XorDecompress);
  auto File = Create(64);
  const std::vector<Byte> Bytes = Contents(100, true);
  const TDIRIDIFieldDefinition Field = BlobField(3);
  TDIRIDIBlobBuffer Blob(&Cursor);
  Blob.SetFieldDefinition(&Field);
  Fill(Blob, Bytes);
  Blob.WriteContents(*File);
  EXPECT_EQ(Calls, 1);
  std::vector<Byte> Stored;
  ASSERT_TRUE(ReadBlobChain(*File, nullptr, Blob.BlockNumber(), 0, Stored));
  ASSERT_EQ(Stored.size(), 101u);
  EXPECT_EQ(Stored[0], Bytes[0] ^ 0x5A);
  EXPECT_EQ(Stored[100], 3);  // the field's level reached the hook
  TDIRIDIBlobBuffer Back(&Cursor);
  Back.SetFieldDefinition(&Field);
  Back.SetBlockNumber(Blob.BlockNumber());
  ASSERT_TRUE(Back.ReadContents(*File));
  EXPECT_EQ(Calls, 2);
  EXPECT_EQ(Held(Back), Bytes);
}

// Stored bytes that do not inflate are the decompression hook's error.
TEST_P(BlobChainTest, StoredBytesThatDoNotInflateAreAnUncompressError) {
  auto File = Create(128);
  const Integer First = Store(*File, Contents(300, false), 3);
  const TDIRIDIFieldDefinition Field = BlobField(5);
  TDIRIDIBlobBuffer Blob(&Cursor);
  Blob.SetFieldDefinition(&Field);
  Blob.SetBlockNumber(First);
  Blob.SetSignature(3);
  EXPECT_EQ(Raised([&] { Blob.ReadContents(*File); }).Code, DIRIDI_UNCOMPRESS);
}

TEST_P(BlobChainTest, TheBufferTracksSizeUseAndItsSavedCopy) {
  TDIRIDIBlobBuffer Blob(&Cursor);
  EXPECT_FALSE(Blob.IsDirty());
  EXPECT_EQ(Blob.Cursor(), &Cursor);
  Fill(Blob, {1, 2, 3});
  Blob.SaveBuffer();
  Blob.SetIsDirty(false);
  Blob.SetSize(3);
  EXPECT_FALSE(Blob.IsDirty());  // the same size
  Blob.SetSize(5);
  EXPECT_TRUE(Blob.IsDirty());
  EXPECT_EQ(Held(Blob), (std::vector<Byte>{1, 2, 3, 0, 0}));
  Blob.SetSize(1);
  EXPECT_EQ(Held(Blob), (std::vector<Byte>{1}));
  EXPECT_EQ(Blob.OldSize(), 3);
  EXPECT_EQ(Blob.OldBuffer()[2], 3);
  EXPECT_EQ(Raised([&] { Blob.SetSize(-1); }).Code, DIRIDI_INVALIDBLOBLEN);
  EXPECT_EQ(Blob.Size(), 1);
  Blob.IncUseCount();
  Blob.DecUseCount();
  Blob.DecUseCount();
  EXPECT_EQ(Blob.UseCount(), 0);

  // In place, and only for a compressing field with contents.
  const TDIRIDIFieldDefinition Plain = BlobField(0);
  const TDIRIDIFieldDefinition Packed = BlobField(6);
  Blob.CompressBuffer();  // no field: nothing to do
  EXPECT_EQ(Held(Blob), (std::vector<Byte>{1}));
  Blob.SetFieldDefinition(&Plain);
  EXPECT_EQ(Blob.FieldDefinition(), &Plain);
  Blob.CompressBuffer();
  EXPECT_EQ(Held(Blob), (std::vector<Byte>{1}));
  Blob.SetFieldDefinition(&Packed);
  Fill(Blob, Contents(5000, true));
  Blob.SetIsDirty(false);
  Blob.CompressBuffer();
  EXPECT_LT(Blob.Size(), 5000);
  Blob.DecompressBuffer();
  EXPECT_EQ(Held(Blob), Contents(5000, true));
  EXPECT_FALSE(Blob.IsDirty());
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, BlobChainTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "InMemory" : "OnDisk";
                         });

}  // namespace
}  // namespace diridi
