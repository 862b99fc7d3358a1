// The blob operations of TDIRIDICursor: the rules of cursor_blobs.h over
// the cursor's blob handle table, its fields and its table's files.
#include <string>
#include <vector>

#include "engine/cursor/blobs/cursor_blob_access.h"
#include "engine/cursor/blobs/cursor_blobs.h"
#include "engine/cursor/core/cursor.h"

namespace diridi {

namespace {

// The rules, for the length of one call.
class TBlobCall {
 public:
  // FAccess must stay declared before FBlobs, which keeps a reference to it and so needs it built
  // first and destroyed last. The handle table belongs to the cursor, so a blob opened through one
  // TBlobCall is found by the next.
  explicit TBlobCall(TDIRIDICursor& Cursor) : FAccess(Cursor), FBlobs(*Cursor.BlobBuffers(), FAccess) {}
  // The pointer is good only until the end of the full expression that made the temporary, so it
  // must not be stored.
  TDIRIDICursorBlobs* operator->() { return &FBlobs; }

 private:
  TDIRIDICursorBlobAccess FAccess;
  TDIRIDICursorBlobs FBlobs;
};

}  // namespace

// The returned buffer lives in the cursor's handle table, not in the temporary, and stays valid
// until the blob is closed.
TDIRIDIBlobBuffer& TDIRIDICursor::FindBlobBuffer(Integer Handle) {
  CheckOpen();
  return TBlobCall(*this)->FindBlobBuffer(Handle);
}

void TDIRIDICursor::OpenBlob(Word FieldNum, Byte* RecordBuffer, Byte Mode, bool UsePhysicalFields, bool SystemBlob,
                             Integer& NewSize, bool NoRemoteCall) {
  CheckOpen();
  // The rules store the mode as given, so an unknown one is stopped here, before NewSize or the
  // record is touched.
  if (Mode != DIRIDI_BLOB_READ && Mode != DIRIDI_BLOB_READWRITE && Mode != DIRIDI_BLOB_COPY) {
    RaiseBadArgument("blob open mode " + std::to_string(Mode));
  }
  TBlobCall(*this)->OpenBlob(FieldNum, RecordBuffer, Mode, UsePhysicalFields, SystemBlob, NewSize, NoRemoteCall);
}

void TDIRIDICursor::FreeBlob(Word FieldNum, Byte* RecordBuffer, bool UsePhysicalFields, bool SystemBlob) {
  CheckOpen();
  TBlobCall(*this)->FreeBlob(FieldNum, RecordBuffer, UsePhysicalFields, SystemBlob);
}

void TDIRIDICursor::GetBlob(Word FieldNum, Byte* RecordBuffer, Integer Offset, Byte* Buffer, Integer ReadBytes,
                            Integer& ActualBytes, bool UsePhysicalFields) {
  CheckOpen();
  TBlobCall(*this)->GetBlob(FieldNum, RecordBuffer, Offset, Buffer, ReadBytes, ActualBytes, UsePhysicalFields);
}

void TDIRIDICursor::PutBlob(Word FieldNum, Byte* RecordBuffer, Integer Offset, const Byte* Buffer,
                            Integer WriteBytes, bool UsePhysicalFields) {
  CheckOpen();
  TBlobCall(*this)->PutBlob(FieldNum, RecordBuffer, Offset, Buffer, WriteBytes, UsePhysicalFields);
}

void TDIRIDICursor::TruncateBlob(Word FieldNum, Byte* RecordBuffer, Integer NewBytes, bool UsePhysicalFields) {
  CheckOpen();
  TBlobCall(*this)->TruncateBlob(FieldNum, RecordBuffer, NewBytes, UsePhysicalFields);
}

void TDIRIDICursor::GetBlobSize(Word FieldNum, Byte* RecordBuffer, Integer& Size, bool UsePhysicalFields) {
  CheckOpen();
  TBlobCall(*this)->GetBlobSize(FieldNum, RecordBuffer, Size, UsePhysicalFields);
}

// A block number or an unknown handle gives false, but a field number that names no BLOB field
// still raises.
bool TDIRIDICursor::ValidBlobHandle(Word FieldNum, const Byte* RecordBuffer, bool UsePhysicalFields) {
  return TBlobCall(*this)->ValidBlobHandle(FieldNum, RecordBuffer, UsePhysicalFields);
}

void TDIRIDICursor::ReadBlobField(Word FieldNum, Byte* RecordBuffer, bool UsePhysicalFields,
                                  std::vector<Byte>& Contents) {
  TBlobCall(*this)->ReadBlobField(FieldNum, RecordBuffer, UsePhysicalFields, Contents);
}

// The emptied blobs stay open and dirty; their chains change only when WriteDirtyBlobs runs.
void TDIRIDICursor::DeleteAllBlobs(Byte* RecordBuffer) { TBlobCall(*this)->DeleteAllBlobs(RecordBuffer); }

void TDIRIDICursor::CopyBlobBlocks(const Byte* SourceRecordBuffer, Byte* DestRecordBuffer, bool UsePhysicalFields) {
  TBlobCall(*this)->CopyBlobBlocks(SourceRecordBuffer, DestRecordBuffer, UsePhysicalFields);
}

// A new blob has block number 0 until WriteDirtyBlobs has made its chain, so the record can
// receive the final number only after that. Taking over the record's old chain, by contrast, has
// to happen before the write.
void TDIRIDICursor::UpdateBlobBlocks(Byte* RecordBuffer, bool ReuseBlockNumbers, bool UsePhysicalFields) {
  TBlobCall(*this)->UpdateBlobBlocks(RecordBuffer, ReuseBlockNumbers, UsePhysicalFields);
}

// Must run before the dirty blobs are written, since a later read compares the record's signature
// with the one in the chain's first block.
void TDIRIDICursor::UpdateBlobSignatures(Byte* RecordBuffer, bool UsePhysicalFields) {
  TBlobCall(*this)->UpdateBlobSignatures(RecordBuffer, UsePhysicalFields);
}

bool TDIRIDICursor::WriteDirtyBlobs() { return TBlobCall(*this)->WriteDirtyBlobs(); }

void TDIRIDICursor::CancelAllBlobs(Byte* RecordBuffer) { TBlobCall(*this)->CancelAllBlobs(RecordBuffer); }

// No record buffer is passed, so fields that show a closed blob's handle are not reset here.
void TDIRIDICursor::FreeAllBlobs(bool ForceFree, bool NoRemoteCall) {
  CheckOpen();
  TBlobCall(*this)->FreeAllBlobs(ForceFree, NoRemoteCall);
}

// The remote counterpart of WriteDirtyBlobs: the same dirty blobs go into the message instead of
// into chains.
void TDIRIDICursor::PackDirtyBlobs(TDIRIDIOutgoingMessage& Message) { TBlobCall(*this)->PackDirtyBlobs(Message); }

void TDIRIDICursor::CreateBlobCopies(Byte* RecordBuffer, bool UsePhysicalFields) {
  TBlobCall(*this)->CreateBlobCopies(RecordBuffer, UsePhysicalFields);
}

// Gives back one use for each open blob the record's fields show, such as those CreateBlobCopies
// added.
void TDIRIDICursor::ReleaseRecordBlobs(Byte* RecordBuffer, bool UsePhysicalFields) {
  TBlobCall(*this)->ReleaseRecordBlobs(RecordBuffer, UsePhysicalFields);
}

// A blob chain being read asks for the blocks it still needs before each
// block fetch; GetBlocksToReadAhead answers the blob file with them.
void TDIRIDICursor::SetBlocksToReadAhead(Integer BlocksNeeded) {
  // The count never falls below one block: 7 stays 7, while 0 or a negative number becomes 1.
  FReadAheadBlocks = BlocksNeeded > 0 ? BlocksNeeded : 1;
}

}  // namespace diridi
