// The blob steps of posting, cancelling and closing a record, over the
// stand-in table of blob_test_table.h.
#include <gtest/gtest.h>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/blobs/tests/blob_test_table.h"
#include "engine/foundation/error_codes.h"

namespace diridi::testing {
namespace {

std::vector<Byte> Text(const std::string& S) { return {S.begin(), S.end()}; }

class BlobPostingTest : public ::testing::Test {
 protected:
  // Writes both BLOB fields, Picture empty unless given, and posts them. The image comes from the
  // stored record, so its BLOB fields hold block numbers and no blob is open in it.
  TRecordImage Posted(Integer RecordNumber, const std::vector<Byte>& Notes, const std::vector<Byte>& Picture = {}) {
    TRecordImage Record = T.NewRecord(RecordNumber, RecordNumber + 10);
    T.Write(Record, kNotes, Notes);
    T.Write(Record, kPicture, Picture);
    T.Post(Record);
    return T.Read(RecordNumber);
  }
  Integer Value(const TRecordImage& Record, Word FieldNum) const {
    return GetBlobFieldValue(Record.data(), T.Field(FieldNum));
  }
  // An open blob's field holds its handle negated, a closed one's its block number, so this works
  // only while the field is open.
  TDIRIDIBlobBuffer& Open(const TRecordImage& Record, Word FieldNum) {
    return T.Blobs.FindBlobBuffer(-Value(Record, FieldNum));
  }
  void OpenField(TRecordImage& Record, Word FieldNum, Byte Mode, bool SystemBlob) {
    Integer Size = 0;
    T.Blobs.OpenBlob(FieldNum, Record.data(), Mode, false, SystemBlob, Size, false);
  }
  // The header is copied before PutBlock, because the block belongs to the file's buffers again
  // after that call.
  TDIRIDIBlockHeader BlockHeader(Integer Number) {
    TDIRIDIBlock* Block = nullptr;
    EXPECT_TRUE(T.File().GetBlock(nullptr, Number, 1, Block));
    const TDIRIDIBlockHeader Header = Block->Header();
    T.File().PutBlock(Block);
    return Header;
  }

  TBlobTable T;
};

TEST_F(BlobPostingTest, TruncatingAThreeBlockBlobKeepsItsChain) {
  // Three full data parts fill exactly three blocks. The empty Picture takes none, so the count of
  // 3 below is the Notes chain alone.
  TRecordImage Record = Posted(1, PatternBytes(3 * T.File().BufferSize(), 1));
  const Integer First = Value(Record, kNotes);
  const Integer OldSignature = GetBlobFieldSignature(Record.data(), T.Field(kNotes));
  // Record still carries the block number of the stored chain when the field is opened, so the
  // post rewrites that chain instead of starting a new one.
  T.Write(Record, kNotes, {});
  T.Post(Record);
  Record = T.Read(1);
  EXPECT_EQ(Value(Record, kNotes), First);
  const TDIRIDIBlockHeader Header = BlockHeader(First);
  EXPECT_EQ(Header.TotalLength, 0);
  EXPECT_NE(Header.NextNumber, 0) << "the chain stays for a later rewrite";
  EXPECT_NE(Header.Signature, OldSignature);
  EXPECT_EQ(Header.Signature, GetBlobFieldSignature(Record.data(), T.Field(kNotes)));
  EXPECT_EQ(T.File().IOBlocksUsed(), 3);
  EXPECT_TRUE(T.Contents(Record, kNotes).empty());
}

TEST_F(BlobPostingTest, DirtyBlobsOfTwoRecordsAreNotWritten) {
  TRecordImage A = T.NewRecord(1, 11);
  TRecordImage B = T.NewRecord(2, 12);
  T.Write(A, kNotes, Text("first"));
  T.Write(B, kNotes, Text("second"));
  // Blobs of only one record may be dirty at a write-back. The check comes before any block is
  // taken, so the file still has none in use afterwards.
  EXPECT_EQ(ErrorOf([&] { T.Blobs.WriteDirtyBlobs(); }), DIRIDI_MEMOCORRUPT);
  EXPECT_EQ(T.File().IOBlocksUsed(), 0);
}

TEST_F(BlobPostingTest, DeleteAllBlobsEmptiesEveryBlobField) {
  TRecordImage Record = Posted(1, Text("some notes"), PatternBytes(2000, 4));
  const Integer NotesChain = Value(Record, kNotes);
  const Integer PictureChain = Value(Record, kPicture);
  // No field was opened by the test: DeleteAllBlobs opens the two BLOB fields itself, marks them
  // as the engine's, and passes over the Integer field. The empty contents reach the chains only
  // with the post below.
  T.Blobs.DeleteAllBlobs(Record.data());
  EXPECT_EQ(T.OpenCount(), 2);
  EXPECT_TRUE(Open(Record, kNotes).EngineAllocated());
  // The words as opened remain for the full-text index.
  EXPECT_EQ(Open(Record, kNotes).OldSize(), 10);
  T.Post(Record);
  Record = T.Read(1);
  // The block numbers survive the deletion of the contents. Each chain stays with its record at a
  // total length of 0.
  EXPECT_EQ(Value(Record, kNotes), NotesChain);
  EXPECT_EQ(Value(Record, kPicture), PictureChain);
  EXPECT_EQ(BlockHeader(NotesChain).TotalLength, 0);
  EXPECT_EQ(BlockHeader(PictureChain).TotalLength, 0);
}

TEST_F(BlobPostingTest, CancelClosesTheEnginesOpensAndUnchangedBlobs) {
  TRecordImage Record = Posted(1, Text("notes"), Text("picture"));
  TRecordImage Other = Posted(2, Text("x"));
  OpenField(Record, kNotes, DIRIDI_BLOB_READWRITE, false);
  OpenField(Record, kPicture, DIRIDI_BLOB_READWRITE, false);
  const std::vector<Byte> Change = Text("changed");
  // Seven bytes replace the seven of "picture", so the size is unchanged. It is the write that
  // makes the blob count as changed, not a difference in length.
  T.Blobs.PutBlob(kPicture, Record.data(), 0, Change.data(), 7, false);
  T.Blobs.CancelAllBlobs(Record.data());
  EXPECT_GT(Value(Record, kNotes), 0) << "clean: closed";
  EXPECT_TRUE(T.Blobs.ValidBlobHandle(kPicture, Record.data(), false)) << "changed by the application: kept";

  // This time the open is the engine's own, and a change does not keep it: cancelling closes it
  // and puts the positive block number back into the field.
  OpenField(Other, kNotes, DIRIDI_BLOB_READWRITE, true);
  T.Blobs.PutBlob(kNotes, Other.data(), 1, Change.data(), 1, false);
  T.Blobs.CancelAllBlobs(Other.data());
  EXPECT_GT(Value(Other, kNotes), 0) << "the engine's changed open: closed";
}

TEST_F(BlobPostingTest, FreeAllBlobsFreesTheEnginesOpensUnlessForced) {
  TRecordImage A = Posted(1, Text("a"));
  TRecordImage B = Posted(2, Text("b"));
  OpenField(A, kNotes, DIRIDI_BLOB_READ, true);
  OpenField(B, kNotes, DIRIDI_BLOB_READ, false);
  // With false as the first argument only the engine's opens go, here that of record 1. The
  // application's open in record 2 needs the forced call further down.
  T.Blobs.FreeAllBlobs(false, false);
  EXPECT_EQ(T.OpenCount(), 1);
  EXPECT_TRUE(T.Blobs.ValidBlobHandle(kNotes, B.data(), false));
  T.Blobs.FreeAllBlobs(true, false);
  EXPECT_EQ(T.OpenCount(), 0);
}

TEST_F(BlobPostingTest, TheApplicationTakesOverTheEnginesOpenForWriting) {
  TRecordImage Record = Posted(1, Text("a"));
  OpenField(Record, kNotes, DIRIDI_BLOB_READWRITE, true);
  // The application's open does not add a use to the engine's but replaces it, so the count stays
  // at 1. The next open finds a blob that is already the application's and raises the count to 2.
  OpenField(Record, kNotes, DIRIDI_BLOB_READWRITE, false);
  TDIRIDIBlobBuffer& Blob = Open(Record, kNotes);
  EXPECT_FALSE(Blob.EngineAllocated());
  EXPECT_EQ(Blob.UseCount(), 1);
  OpenField(Record, kNotes, DIRIDI_BLOB_READ, false);
  EXPECT_EQ(Blob.UseCount(), 2);
}

TEST_F(BlobPostingTest, ReleaseRecordBlobsGivesBackOneUse) {
  TRecordImage Record = Posted(1, Text("notes"), Text("pic"));
  const Integer NotesChain = Value(Record, kNotes);
  OpenField(Record, kNotes, DIRIDI_BLOB_READ, false);
  OpenField(Record, kNotes, DIRIDI_BLOB_READ, false);
  OpenField(Record, kPicture, DIRIDI_BLOB_READ, false);
  // Notes has two uses and Picture one. The first release therefore closes Picture and leaves
  // Notes open with one use, and the second closes Notes and restores its block number.
  T.Blobs.ReleaseRecordBlobs(Record.data(), false);
  EXPECT_TRUE(T.Blobs.ValidBlobHandle(kNotes, Record.data(), false));
  EXPECT_FALSE(BlobFieldIsBlank(Record.data(), T.Field(kNotes)));
  EXPECT_GT(Value(Record, kPicture), 0);
  T.Blobs.ReleaseRecordBlobs(Record.data(), false);
  EXPECT_EQ(Value(Record, kNotes), NotesChain);
  EXPECT_EQ(T.OpenCount(), 0);
}

TEST_F(BlobPostingTest, CopiesAreNeverWrittenBack) {
  TRecordImage Record = Posted(1, Text("notes"));
  T.Blobs.CreateBlobCopies(Record.data(), false);
  EXPECT_EQ(Open(Record, kNotes).OpenMode(), DIRIDI_BLOB_COPY);
  EXPECT_EQ(T.OpenCount(), 2);
  // The flag is forced on to show that it is the copy mode, not a clean state, that keeps the blob
  // out of the write-back.
  Open(Record, kNotes).SetIsDirty(true);
  const Integer Handle = Value(Record, kNotes);
  T.Blobs.UpdateBlobSignatures(Record.data(), false);
  T.Blobs.UpdateBlobBlocks(Record.data(), false, false);
  EXPECT_FALSE(T.Blobs.WriteDirtyBlobs());
  // The field still holds the negative handle: UpdateBlobBlocks puts no block number in place of a
  // copy's handle.
  EXPECT_EQ(Value(Record, kNotes), Handle);
}

TEST_F(BlobPostingTest, ARecordInAFreedSlotRewritesTheSlotsChain) {
  TRecordImage Old = Posted(1, PatternBytes(1200, 5));
  const Integer Blocks = T.File().IOBlocksUsed();
  T.MarkFree(1);
  TRecordImage New = T.NewRecord(1, 40);
  T.Write(New, kNotes, PatternBytes(900, 6));
  // New's blob has no chain of its own yet. Taking over Old's block numbers must come before
  // WriteDirtyBlobs, which would otherwise allocate new blocks and leave the old ones behind. The
  // 900 bytes fit where 1200 were, so the block count does not move.
  T.Blobs.CopyBlobBlocks(Old.data(), New.data(), true);
  T.Blobs.UpdateBlobSignatures(New.data(), true);
  T.Blobs.UpdateBlobBlocks(New.data(), true, true);
  T.Blobs.WriteDirtyBlobs();
  // Block numbers go into the record after the write, while the blobs are still open. FreeAllBlobs
  // then closes them.
  T.Blobs.UpdateBlobBlocks(New.data(), false, true);
  T.Blobs.FreeAllBlobs(true, false);
  EXPECT_EQ(Value(New, kNotes), Value(Old, kNotes));
  EXPECT_EQ(T.File().IOBlocksUsed(), Blocks);
  EXPECT_EQ(T.Contents(New, kNotes), PatternBytes(900, 6));
}

TEST_F(BlobPostingTest, ReadBlobFieldLeavesTheRecordAsItCame) {
  TRecordImage Record = Posted(1, Text("memo text"));
  const TRecordImage Before = Record;
  std::vector<Byte> Contents;
  // The field was closed, so the blob is open only for the length of this call, and the record,
  // block number included, comes back byte for byte.
  T.Blobs.ReadBlobField(kNotes, Record.data(), false, Contents);
  EXPECT_EQ(Contents, Text("memo text"));
  EXPECT_EQ(Record, Before);
  EXPECT_EQ(T.OpenCount(), 0);

  // A blob open in the record stays open, with its changes.
  OpenField(Record, kNotes, DIRIDI_BLOB_READWRITE, false);
  const std::vector<Byte> More = Text("!");
  // "memo text" is 9 bytes long, so offset 9 appends. The next read returns the unposted "!" as
  // well, which shows that it takes the open blob's memory copy and not the chain, and it leaves
  // the use count at 1.
  T.Blobs.PutBlob(kNotes, Record.data(), 9, More.data(), 1, false);
  T.Blobs.ReadBlobField(kNotes, Record.data(), false, Contents);
  EXPECT_EQ(Contents, Text("memo text!"));
  EXPECT_EQ(Open(Record, kNotes).UseCount(), 1);
}

}  // namespace
}  // namespace diridi::testing
