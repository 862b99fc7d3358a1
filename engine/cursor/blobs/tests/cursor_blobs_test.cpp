// Blob handles over a stand-in table (blob_test_table.h): opens shared by
// use counts, the three modes, reads and writes of the memory copy, the
// write-back of chains by posting, and a chain changed or damaged under
// the reader.
#include <gtest/gtest.h>

#include <string>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/blobs/tests/blob_test_table.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi::testing {
namespace {

std::vector<Byte> TextBytes(const std::string& S) { return {S.begin(), S.end()}; }

class CursorBlobsTest : public ::testing::Test {
 protected:
  // Record 1 (ID 11) with Notes = Initial, posted and read back.
  TRecordImage Posted(const std::vector<Byte>& Initial) {
    // The stored image is read back, so the field holds a block number when a test starts, not the
    // handle used for writing.
    TRecordImage Record = T.NewRecord(1, 11);
    T.Write(Record, kNotes, Initial);
    T.Post(Record);
    return T.Read(1);
  }
  Integer FieldValue(const TRecordImage& Record, Word FieldNum) const {
    return GetBlobFieldValue(Record.data(), T.Field(FieldNum));
  }

  TBlobTable T;
};

TEST_F(CursorBlobsTest, SecondOpenSharesTheBlobUntilTheLastFree) {
  TRecordImage Record = Posted(TextBytes("shared words"));
  const Integer Block = FieldValue(Record, kNotes);
  Integer Size = 0;
  T.Blobs.OpenBlob(kNotes, Record.data(), DIRIDI_BLOB_READ, false, false, Size, false);
  // While a blob is open its field holds the handle negated. The second open sees the negative
  // value, finds the same blob and only adds a use, so the handle stays the same and one object is
  // open.
  const Integer Handle = -FieldValue(Record, kNotes);
  T.Blobs.OpenBlob(kNotes, Record.data(), DIRIDI_BLOB_READ, false, false, Size, false);
  EXPECT_EQ(-FieldValue(Record, kNotes), Handle);
  EXPECT_EQ(Size, 12);
  EXPECT_EQ(T.OpenCount(), 1);
  EXPECT_EQ(T.FReadDepth, 0) << "every table read ended";

  // Two opens need two frees. The first only lowers the count, and the second closes the blob and
  // puts the block number back. A third finds a block number where a handle should be and is
  // refused.
  T.Blobs.FreeBlob(kNotes, Record.data(), false, false);
  EXPECT_TRUE(T.Blobs.ValidBlobHandle(kNotes, Record.data(), false));
  T.Blobs.FreeBlob(kNotes, Record.data(), false, false);
  EXPECT_EQ(FieldValue(Record, kNotes), Block);
  EXPECT_FALSE(BlobFieldIsBlank(Record.data(), T.Field(kNotes)));
  EXPECT_EQ(T.OpenCount(), 0);
  EXPECT_EQ(ErrorOf([&] { T.Blobs.FreeBlob(kNotes, Record.data(), false, false); }), DIRIDI_INVALIDBLOBHANDLE);
}

TEST_F(CursorBlobsTest, HandleErrors) {
  TRecordImage Record = T.NewRecord(1, 11);
  Integer Size = 0;
  // A negative value reads as handle 7, which nobody opened. OpenBlob reports that with a
  // different code than the calls that need an open blob.
  PutBlobFieldValue(Record.data(), T.Field(kNotes), -7);
  EXPECT_EQ(ErrorOf([&] { T.Blobs.OpenBlob(kNotes, Record.data(), 1, false, false, Size, false); }),
            DIRIDI_INVALIDBLOBOFFSET);
  EXPECT_EQ(ErrorOf([&] { T.Blobs.GetBlobSize(kNotes, Record.data(), Size, false); }), DIRIDI_INVALIDBLOBHANDLE);
  EXPECT_EQ(ErrorOf([&] { T.Blobs.FindBlobBuffer(7); }), DIRIDI_INVALIDBLOBHANDLE);
  EXPECT_EQ(ErrorOf([&] { T.Blobs.OpenBlob(kCount, Record.data(), 1, false, false, Size, false); }),
            DIRIDI_OUTOFRANGE)
      << "not a BLOB field";
  EXPECT_EQ(T.OpenCount(), 0);
}

TEST_F(CursorBlobsTest, OnlyAReadWriteOpenChangesTheBlob) {
  TRecordImage Record = Posted(TextBytes("fixed"));
  Integer Size = 0;
  T.Blobs.OpenBlob(kNotes, Record.data(), DIRIDI_BLOB_READ, false, false, Size, false);
  const std::vector<Byte> More = TextBytes("more");
  // Writing to a blob opened for reading raises no error. The call has no effect, the blob stays
  // clean, and WriteDirtyBlobs returns false because it has nothing to write.
  T.Blobs.PutBlob(kNotes, Record.data(), 0, More.data(), 4, false);
  T.Blobs.TruncateBlob(kNotes, Record.data(), 1, false);
  EXPECT_EQ(T.Blobs.FindBlobBuffer(-FieldValue(Record, kNotes)).IsDirty(), false);
  EXPECT_FALSE(T.Blobs.WriteDirtyBlobs());
  T.Blobs.FreeBlob(kNotes, Record.data(), false, false);
  // The blob was closed just before, so this open reads the chain again and shows the stored
  // contents, not a memory copy.
  EXPECT_EQ(T.Contents(Record, kNotes), TextBytes("fixed"));
}

TEST_F(CursorBlobsTest, PutGrowsWithZerosAndTruncateEmptiesTheField) {
  TRecordImage Record = T.NewRecord(1, 11);
  Integer Size = 0;
  T.Blobs.OpenBlob(kNotes, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
  EXPECT_TRUE(BlobFieldIsBlank(Record.data(), T.Field(kNotes))) << "an empty blob is blank";
  const std::vector<Byte> Tail = TextBytes("xy");
  // The blob is empty, so writing 2 bytes at offset 3 makes it 5 long, with bytes 0 to 2 filled
  // with zeros.
  T.Blobs.PutBlob(kNotes, Record.data(), 3, Tail.data(), 2, false);
  EXPECT_FALSE(BlobFieldIsBlank(Record.data(), T.Field(kNotes)));
  // The filler is neither zero nor text, so zeros found later must have come from the blob. Asking
  // for 8 bytes returns the 5 that exist.
  std::vector<Byte> Got(8, 0xEE);
  Integer Actual = 0;
  T.Blobs.GetBlob(kNotes, Record.data(), 0, Got.data(), 8, Actual, false);
  ASSERT_EQ(Actual, 5);
  EXPECT_EQ(std::vector<Byte>(Got.begin(), Got.begin() + 5), (std::vector<Byte>{0, 0, 0, 'x', 'y'}));
  T.Blobs.TruncateBlob(kNotes, Record.data(), 0, false);
  EXPECT_TRUE(BlobFieldIsBlank(Record.data(), T.Field(kNotes)));
  // Offset plus length would pass the largest 32-bit value, and the call is refused before the
  // blob grows.
  EXPECT_EQ(ErrorOf([&] { T.Blobs.PutBlob(kNotes, Record.data(), 0x7FFFFFFF, Tail.data(), 2, false); }),
            DIRIDI_INVALIDBLOBLEN);
  EXPECT_EQ(ErrorOf([&] { T.Blobs.TruncateBlob(kNotes, Record.data(), -1, false); }), DIRIDI_INVALIDBLOBLEN);
}

TEST_F(CursorBlobsTest, GetBlobBounds) {
  TRecordImage Record = Posted(TextBytes("0123456789"));
  Integer Size = 0;
  T.Blobs.OpenBlob(kNotes, Record.data(), DIRIDI_BLOB_READ, false, false, Size, false);
  struct TCase {
    Integer Offset, ReadBytes, Actual;
  };
  // The blob is 10 bytes long. Offset 8 with 5 wanted gives the last 2, while offset 10 or beyond
  // gives 0 bytes and no error. In the last case the sum of offset and count would overflow 32
  // bits. It has to yield 0 too, as Got holds only 16 bytes.
  for (const TCase& C : {TCase{0, 4, 4}, TCase{0, 10, 10}, TCase{8, 5, 2}, TCase{9, 1, 1}, TCase{10, 5, 0},
                         TCase{11, 5, 0}, TCase{3, 0, 0}, TCase{0x7FFFFFF0, 0x7FFFFFF0, 0}}) {
    std::vector<Byte> Got(16, 0);
    // Starting at -1 shows that GetBlob sets the count even when it reads nothing.
    Integer Actual = -1;
    T.Blobs.GetBlob(kNotes, Record.data(), C.Offset, Got.data(), C.ReadBytes, Actual, false);
    EXPECT_EQ(Actual, C.Actual) << C.Offset << "+" << C.ReadBytes;
    // Each digit equals its own offset, so the first byte tells where the read began.
    if (Actual > 0) EXPECT_EQ(Got[0], '0' + C.Offset);
  }
  Integer Actual = 0;
  Byte One = 0;
  // Past the end is merely empty, but a negative offset is an error.
  EXPECT_EQ(ErrorOf([&] { T.Blobs.GetBlob(kNotes, Record.data(), -1, &One, 1, Actual, false); }),
            DIRIDI_INVALIDBLOBOFFSET);
}

TEST_F(CursorBlobsTest, The257thOpenBlobIsRefusedWithTheOpenBlobLimit) {
  std::vector<TRecordImage> Records;
  // Each blob needs a record of its own, since opening the same field again would share a handle
  // and never reach the limit. The vector is complete before Last refers into it.
  for (Integer I = 1; I <= MaxOpenBlobs + 1; ++I) Records.push_back(T.NewRecord(I, I));
  Integer Size = 0;
  for (Integer I = 0; I < MaxOpenBlobs; ++I) {
    T.Blobs.OpenBlob(kNotes, Records[I].data(), DIRIDI_BLOB_READ, false, false, Size, false);
  }
  TRecordImage& Last = Records.back();
  EXPECT_EQ(ErrorOf([&] { T.Blobs.OpenBlob(kNotes, Last.data(), DIRIDI_BLOB_READ, false, false, Size, false); }),
            DIRIDI_OPENBLOBLIMIT);
  // The refused open leaves no trace: the field keeps its 0, no further blob is open, and the
  // table read has been ended.
  EXPECT_EQ(FieldValue(Last, kNotes), 0);
  EXPECT_EQ(T.OpenCount(), MaxOpenBlobs);
  EXPECT_EQ(T.FReadDepth, 0);
  T.Blobs.FreeBlob(kNotes, Records[0].data(), false, false);
  T.Blobs.OpenBlob(kNotes, Last.data(), DIRIDI_BLOB_READ, false, false, Size, false);
  // The first record opened got handle 1, and freeing it makes that number the next one given out.
  EXPECT_EQ(-FieldValue(Last, kNotes), 1) << "the freed handle comes back first";
}

TEST_F(CursorBlobsTest, ChainsOfEverySizeRoundTrip) {
  // The sizes are taken from the file's data part, so the block edge is hit exactly, with the last
  // byte of one block and the first byte of the next.
  const Integer DataPart = T.File().BufferSize();
  Integer RecordNumber = 0;
  for (Word FieldNum : {kNotes, kPicture}) {
    for (Integer Size : {0, 1, DataPart, DataPart + 1, 1000000}) {
      SCOPED_TRACE("field " + std::to_string(FieldNum) + ", " + std::to_string(Size) + " bytes");
      ++RecordNumber;
      // The record number is the seed, so records differ in contents and a chain read from the
      // wrong record would not compare equal. Picture takes the same sizes through compression.
      const std::vector<Byte> Bytes = PatternBytes(Size, RecordNumber);
      TRecordImage Record = T.NewRecord(RecordNumber, RecordNumber + 100);
      T.Write(Record, FieldNum, Bytes);
      T.Post(Record);
      TRecordImage Again = T.Read(RecordNumber);
      EXPECT_EQ(T.Contents(Again, FieldNum), Bytes);
      // Contents leaves the blob open, so it is freed here before the next record.
      T.Blobs.FreeBlob(FieldNum, Again.data(), false, false);
    }
  }
  // Nobody else wrote to the table, so no read may have taken a chain for a changed one.
  EXPECT_EQ(T.FChangedChains, 0);
}

TEST_F(CursorBlobsTest, OneBlockHoldsExactlyItsDataPart) {
  const Integer DataPart = T.File().BufferSize();
  TRecordImage Record = T.NewRecord(1, 11);
  T.Write(Record, kNotes, PatternBytes(DataPart, 1));
  T.Post(Record);
  EXPECT_EQ(T.File().IOBlocksUsed(), 1);
  TRecordImage Second = T.NewRecord(2, 12);
  // One byte too many costs a whole second block: 1 block from the first record plus 2 from this
  // one makes 3.
  T.Write(Second, kNotes, PatternBytes(DataPart + 1, 2));
  T.Post(Second);
  EXPECT_EQ(T.File().IOBlocksUsed(), 3);
}

// Another writer rewrites record 1's Notes as a posting does: a new
// signature in the chain's first block and in the stored record.
void RewriteElsewhere(TBlobTable& T, const std::vector<Byte>& Bytes) {
  // Works on its own image of the record, so the caller's copy keeps the old signature. Post
  // closes every open blob, so the caller's blob must not be open at this point.
  TRecordImage Other = T.Read(1);
  T.Write(Other, kNotes, Bytes);
  T.Post(Other);
}

TEST_F(CursorBlobsTest, ABlobRewrittenAfterTheRecordWasReadIsReadFromTheNewChain) {
  TRecordImage Stale = Posted(PatternBytes(1500, 1));
  RewriteElsewhere(T, PatternBytes(2500, 2));
  // The signature in Stale no longer matches the chain's first block. The first read is refused
  // and counted, the current block number and signature are fetched from the stored record, and
  // the second read succeeds.
  EXPECT_EQ(T.Contents(Stale, kNotes), PatternBytes(2500, 2));
  EXPECT_EQ(T.FChangedChains, 1);
  EXPECT_EQ(GetBlobFieldSignature(Stale.data(), T.Field(kNotes)), GetBlobFieldSignature(T.Read(1).data(), T.Field(kNotes)));
  T.Blobs.FreeBlob(kNotes, Stale.data(), false, false);
  // Freeing puts back the block number now in the stored record, so the stale image names the
  // current chain from here on.
  EXPECT_EQ(FieldValue(Stale, kNotes), FieldValue(T.Read(1), kNotes));
}

TEST_F(CursorBlobsTest, ABlobOfARecordDeletedOrReplacedMeanwhileIsGone) {
  for (bool Replaced : {false, true}) {
    SCOPED_TRACE(Replaced ? "replaced" : "deleted");
    TRecordImage Stale = Posted(TextBytes("old words"));
    // The rewrite gives the chain a new signature. That mismatch is what sends the open to the
    // stored record, where it finds the record gone.
    RewriteElsewhere(T, TextBytes("emptied"));
    TRecordImage Now = T.Read(1);
    if (Replaced) {
      // Byte 5 starts the record ID. With 99 in place of 11 the slot is in use again, but by
      // another record. No blob is open, so the post only stores the image.
      PutInt32LE(Now.data() + 5, 99);
      TRecordImage Copy = Now;
      T.Post(Copy);
    } else {
      T.MarkFree(1);
    }
    const TRecordImage Before = Stale;
    Integer Size = 0;
    EXPECT_EQ(ErrorOf([&] { T.Blobs.OpenBlob(kNotes, Stale.data(), 1, false, false, Size, false); }),
              DIRIDI_KEYORRECDELETED);
    // The failed open has to give back the record unchanged, with neither a handle nor a new
    // signature in it.
    EXPECT_EQ(Stale, Before);
    EXPECT_EQ(T.OpenCount(), 0);
    EXPECT_EQ(T.FReadDepth, 0);
  }
}

// Changes block Number of File in place.
void DamageBlock(TDIRIDIBlobFile& File, Integer Number, const std::function<void(TDIRIDIBlock&)>& Damage) {
  // The change is made in the file's own block buffer, where the next open finds it.
  TDIRIDIBlock* Block = nullptr;
  ASSERT_TRUE(File.GetBlock(nullptr, Number, 1, Block));
  Damage(*Block);
  File.PutBlock(Block);
}

TEST_F(CursorBlobsTest, DamagedChainsFailTheOpenAndLeaveNothingOpen) {
  struct TCase {
    const char* Name;
    // Block numbers of the three-block chain: 1, 2, 3.
    Integer Block;
    std::function<void(TDIRIDIBlock&)> Damage;
    Word Code;
  };
  // The links are checked apart from the data. A next number that loops, leaves the file or ends
  // too early is corruption, as is a negative length. When the links hold but the blocks cannot
  // supply the total length, the error is the end of the blob: with 10 bytes in block 2 the chain
  // falls short of its three full parts.
  const TCase Cases[] = {
      {"loop back to the first block", 2, [](TDIRIDIBlock& B) { B.SetNextNumber(1); }, DIRIDI_MEMOCORRUPT},
      {"link past the file", 2, [](TDIRIDIBlock& B) { B.SetNextNumber(1000); }, DIRIDI_MEMOCORRUPT},
      {"chain cut short", 1, [](TDIRIDIBlock& B) { B.SetNextNumber(0); }, DIRIDI_MEMOCORRUPT},
      {"length beyond the file", 1, [](TDIRIDIBlock& B) { B.SetTotalLength(0x7FFFFFFF); }, DIRIDI_ENDOFBLOB},
      {"block holding fewer bytes", 2, [](TDIRIDIBlock& B) { B.SetLength(10); }, DIRIDI_ENDOFBLOB},
      {"negative length", 1, [](TDIRIDIBlock& B) { B.SetTotalLength(-5); }, DIRIDI_MEMOCORRUPT},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new table for each case keeps one damage from reaching the next and makes the chain start
    // at block 1 again, which the block numbers in the cases rely on.
    TBlobTable Table;
    TRecordImage Record = Table.NewRecord(1, 11);
    Table.Write(Record, kNotes, PatternBytes(3 * Table.File().BufferSize(), 3));
    Table.Post(Record);
    Record = Table.Read(1);
    ASSERT_EQ(GetBlobFieldValue(Record.data(), Table.Field(kNotes)), 1);
    DamageBlock(Table.File(), C.Block, C.Damage);
    Integer Size = 0;
    EXPECT_EQ(ErrorOf([&] { Table.Blobs.OpenBlob(kNotes, Record.data(), 1, false, false, Size, false); }), C.Code);
    EXPECT_EQ(Table.OpenCount(), 0);
    // The field holds the block number again and not a dead handle, so the record can still be
    // used after the error.
    EXPECT_EQ(GetBlobFieldValue(Record.data(), Table.Field(kNotes)), 1);
  }
}

}  // namespace
}  // namespace diridi::testing
