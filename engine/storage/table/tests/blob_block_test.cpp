// Blocks of a blob file: the transfers into and out of a block's data part
// and their bounds, the stored form of a block, and a damaged stored length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/blob_block.h"
#include "engine/storage/table/tests/blob_test_support.h"

namespace diridi {
namespace {

using testing::Raised;
using testing::TBlobFileFixture;

class BlobBlockTest : public ::testing::Test, protected TBlobFileFixture {
 protected:
  // A file of 64-byte blocks (46 data bytes each) holding one new block.
  void SetUp() override {
    File = Create(64);
    Block = File->AllocateBlock();
  }
  void TearDown() override {
    if (Block != nullptr) File->PutBlock(Block);
  }

  std::unique_ptr<TDIRIDIBlobFile> File;
  TDIRIDIBlock* Block = nullptr;
};

// Offset plus length must stay inside the data part: a transfer that starts
// inside it but runs past its end is refused, not done in part.
TEST_F(BlobBlockTest, TransfersStayInsideTheDataPart) {
  ASSERT_EQ(Block->Capacity(), 46);
  std::vector<Byte> Source(64, 0x5A);
  std::vector<Byte> Into(64 + 16, 0);
  const struct {
    Integer Offset;
    Integer Length;
    bool Allowed;
  } Cases[] = {
      {0, 46, true}, {0, 0, true},    {45, 1, true},   {46, 0, true},   {0, 47, false},
      {1, 46, false}, {40, 7, false}, {46, 1, false},  {-1, 1, false},  {0, -1, false},
      {0x7FFFFFFF, 1, false},         {1, 0x7FFFFFFF, false},
  };
  for (const auto& C : Cases) {
    const Word Expected = C.Allowed ? DIRIDI_NONE : DIRIDI_INVALIDBLOBLEN;
    EXPECT_EQ(Raised([&] { Block->PutBlockData(C.Offset, C.Length, Source.data()); }).Code, Expected)
        << "put " << C.Offset << "+" << C.Length;
    EXPECT_EQ(Raised([&] { Block->GetBlockData(C.Offset, C.Length, Into.data()); }).Code, Expected)
        << "get " << C.Offset << "+" << C.Length;
  }
  EXPECT_TRUE(std::all_of(Into.begin() + 46, Into.end(), [](Byte B) { return B == 0; }));
}

TEST_F(BlobBlockTest, PutGetAndTruncateFollowTheLength) {
  const Byte Text[] = "0123456789";
  EXPECT_EQ(Block->PutBlockData(0, 10, Text), 10);
  EXPECT_EQ(Block->Length(), 10);
  EXPECT_EQ(Block->PutBlockData(20, 5, Text), 5);  // past the end: the gap is zeros
  EXPECT_EQ(Block->Length(), 25);
  Byte Back[46];
  std::memset(Back, 0xEE, sizeof Back);
  EXPECT_EQ(Block->GetBlockData(0, 46, Back), 25);  // never past Length
  EXPECT_EQ(std::memcmp(Back, "0123456789\0\0\0\0\0\0\0\0\0\0" "01234", 25), 0);
  EXPECT_EQ(Back[25], 0xEE);
  EXPECT_EQ(Block->GetBlockData(22, 10, Back), 3);
  EXPECT_EQ(Block->GetBlockData(30, 10, Back), 0);

  Block->TruncateBlockData(4);
  EXPECT_EQ(Block->Length(), 4);
  EXPECT_EQ(Block->PutBlockData(8, 2, Text), 2);
  EXPECT_EQ(Block->GetBlockData(0, 10, Back), 10);
  EXPECT_EQ(std::memcmp(Back, "0123\0\0\0\0" "01", 10), 0);  // truncated bytes come back as zeros
  for (const Integer Bad : {46, 47, -1}) {
    EXPECT_EQ(Raised([&] { Block->TruncateBlockData(Bad); }).Code, DIRIDI_INVALIDBLOBLEN) << Bad;
  }
  EXPECT_EQ(Block->Length(), 10);
}

TEST_F(BlobBlockTest, AHeaderFieldChangedMarksTheBlockDirty) {
  File->PutBlock(Block);
  File->FlushBuffers();
  ASSERT_TRUE(File->GetBlock(nullptr, 1, 1, Block));
  ASSERT_FALSE(Block->IsDirty());
  Block->SetNextNumber(0);
  Block->SetLength(0);
  EXPECT_FALSE(Block->IsDirty());  // the same values
  const struct {
    const char* Field;
    void (*Change)(TDIRIDIBlock&);
  } Cases[] = {
      {"PrevNumber", [](TDIRIDIBlock& B) { B.SetPrevNumber(3); }},
      {"NextNumber", [](TDIRIDIBlock& B) { B.SetNextNumber(3); }},
      {"Length", [](TDIRIDIBlock& B) { B.SetLength(3); }},
      {"Signature", [](TDIRIDIBlock& B) { B.SetSignature(3); }},
      {"TotalLength", [](TDIRIDIBlock& B) { B.SetTotalLength(3); }},
  };
  for (const auto& C : Cases) {
    Block->SetIsDirty(false);
    C.Change(*Block);
    EXPECT_TRUE(Block->IsDirty()) << C.Field;
  }
}

TEST_F(BlobBlockTest, AStoredBlockIsItsHeaderItsBytesAndZeros) {
  Block->SetPrevNumber(0x0102);
  Block->SetNextNumber(0x0304);
  Block->SetSignature(-7);
  Block->SetTotalLength(0x11223344);
  const Byte Text[] = "abcdefgh";
  Block->PutBlockData(0, 8, Text);
  File->PutBlock(Block);
  Block = nullptr;
  File->FlushBuffers();
  File->WriteHeader(false);
  File->CloseFile();

  const std::vector<Byte> Stored = Bytes();
  ASSERT_EQ(Stored.size(), 512u + 64u);
  const Byte* B = Stored.data() + 512;
  const Byte Golden[26] = {0x02, 0x01, 0, 0, 0x04, 0x03, 0, 0, 8, 0, 0xF9, 0xFF, 0xFF,
                           0xFF, 0x44, 0x33, 0x22, 0x11, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  EXPECT_EQ(std::memcmp(B, Golden, sizeof Golden), 0);
  EXPECT_TRUE(std::all_of(B + 26, B + 64, [](Byte X) { return X == 0; }));
}

// A stored Length larger than the data part is a damaged block: reading
// its data is the blob file's corrupt error, never a read past the block.
TEST_F(BlobBlockTest, AStoredLengthBeyondTheDataPartIsCorrupt) {
  File->PutBlock(Block);
  Block = nullptr;
  File->FlushBuffers();
  File->WriteHeader(false);
  File->CloseFile();
  std::vector<Byte> Stored = Bytes();
  Stored[512 + 8] = 47;  // one byte more than the block holds
  SetBytes(Stored);

  File = Open(64);
  ASSERT_TRUE(File->GetBlock(nullptr, 1, 1, Block));
  EXPECT_EQ(Block->Length(), 47);
  Byte Back[46];
  const testing::TRaised R = Raised([&] { Block->GetBlockData(0, 46, Back); });
  EXPECT_EQ(R.Code, DIRIDI_MEMOCORRUPT);
  EXPECT_EQ(R.TableName, "Customer");
  EXPECT_EQ(R.DatabaseName, "Store");
  // Rewriting the block mends it.
  Block->PutBlockData(0, 3, Back);
  EXPECT_EQ(Block->GetBlockData(0, 46, Back), 3);
}

TEST_F(BlobBlockTest, ACopyTakesHeaderAndBytes) {
  const Byte Text[] = "copied";
  Block->PutBlockData(0, 6, Text);
  Block->SetSignature(42);
  Block->SetNextNumber(9);
  TDIRIDIBlock Other(File.get());
  Other.Copy(*Block);
  EXPECT_EQ(Other.Header(), Block->Header());
  EXPECT_EQ(Other.Number(), Block->Number());
  EXPECT_TRUE(Other.IsDirty());
  Byte Back[6];
  EXPECT_EQ(Other.GetBlockData(0, 6, Back), 6);
  EXPECT_EQ(std::memcmp(Back, Text, 6), 0);
  Other.Initialize(0);
  EXPECT_EQ(Other.Header(), TDIRIDIBlockHeader{});
  EXPECT_EQ(Other.Size(), 0);
  EXPECT_FALSE(Other.IsDirty());
}

}  // namespace
}  // namespace diridi
