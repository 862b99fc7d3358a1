/*
 * Holds a cursor's open blobs whole in memory and swaps what the record's field shows: opening
 * replaces the chain's block number with the buffer's negated handle, and the last release puts
 * the number back. Reads, writes and truncations find the buffer through that handle and change
 * memory only. Posting is a separate step that gives dirty buffers new signatures, then writes
 * them to chains or packs them into a message, and brings block numbers back into the record. Use
 * counts decide when FreeBlob deletes a buffer. Local opens run under a table read, while remote
 * ones take their contents from the server's reply.
 */
#include "engine/cursor/blobs/cursor_blobs.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {

namespace {

// The cursor's table read for the length of one blob operation.
class TTableRead {
 public:
  explicit TTableRead(TDIRIDIBlobCursor& Cursor) : FCursor(Cursor) { FCursor.BeginTableRead(); }
  // Runs on a throw as well, so a failed blob read does not leave the table locked.
  ~TTableRead() { FCursor.ReadUnlockTable(); }
  // A copy would unlock the same read twice.
  TTableRead(const TTableRead&) = delete;
  TTableRead& operator=(const TTableRead&) = delete;

 private:
  TDIRIDIBlobCursor& FCursor;
};

}  // namespace

TDIRIDICursorBlobs::TDIRIDICursorBlobs(TDIRIDIHandleObjects& BlobBuffers, TDIRIDIBlobCursor& Cursor)
    : FBlobBuffers(BlobBuffers), FCursor(Cursor) {}

// A field that exists but is not a BLOB raises the same error as a number outside the list.
// RaiseBlobError does not return, so the result is a usable definition.
const TDIRIDIFieldDefinition& TDIRIDICursorBlobs::BlobField(Word FieldNum, bool UsePhysicalFields) {
  const TDIRIDIFieldDefinition* Field = FCursor.BlobFieldListDefinition(FieldNum, UsePhysicalFields);
  if (Field == nullptr || Field->DataType != DIRIDI_BLOB) {
    FCursor.RaiseBlobError(DIRIDI_OUTOFRANGE, std::to_string(FieldNum));
  }
  return *Field;
}

TDIRIDIBlobBuffer* TDIRIDICursorBlobs::OpenBlobOfField(Integer Value) const {
  // Zero and positive values are block numbers, not handles. The smallest Integer is refused
  // because its negation would overflow; otherwise -3 looks up handle 3.
  if (Value >= 0 || Value == std::numeric_limits<Integer>::min()) return nullptr;
  return static_cast<TDIRIDIBlobBuffer*>(FBlobBuffers.FindObject(-Value));
}

// For callers that need an open blob: it raises where OpenBlobOfField returns null.
TDIRIDIBlobBuffer& TDIRIDICursorBlobs::BlobOfField(Integer Value) {
  if (Value >= 0) FCursor.RaiseBlobError(DIRIDI_INVALIDBLOBHANDLE);
  TDIRIDIBlobBuffer* Blob = OpenBlobOfField(Value);
  if (Blob == nullptr) FCursor.RaiseBlobError(DIRIDI_INVALIDBLOBHANDLE);
  return *Blob;
}

// Takes the handle itself, such as 3, not the negated form a record field shows.
TDIRIDIBlobBuffer& TDIRIDICursorBlobs::FindBlobBuffer(Integer Handle) {
  auto* Blob = static_cast<TDIRIDIBlobBuffer*>(FBlobBuffers.FindObject(Handle));
  if (Blob == nullptr) FCursor.RaiseBlobError(DIRIDI_INVALIDBLOBHANDLE);
  return *Blob;
}

// Returns a snapshot of the table, so a caller can close blobs while walking the list.
std::vector<TDIRIDIBlobBuffer*> TDIRIDICursorBlobs::OpenBlobs() const {
  std::vector<TDIRIDIBlobBuffer*> Blobs;
  Integer Handle = 0;
  TDIRIDIHandleObject* Object = nullptr;
  while (FBlobBuffers.NextObject(Handle, Object)) Blobs.push_back(static_cast<TDIRIDIBlobBuffer*>(Object));
  return Blobs;
}

void TDIRIDICursorBlobs::CloseBlob(TDIRIDIBlobBuffer* Blob) {
  // Taken out of the table before deletion, so that no handle leads to a dead buffer.
  FBlobBuffers.RemoveObject(Blob, false);
  delete Blob;
}

void TDIRIDICursorBlobs::ShowHandle(Byte* RecordBuffer, const TDIRIDIFieldDefinition& Field,
                                    const TDIRIDIBlobBuffer& Blob) {
  // The presence byte follows the size: handle 5 with 10 bytes stores -5 as present, and with 0
  // bytes stores -5 as NULL.
  PutBlobFieldValue(RecordBuffer, Field, -Blob.Handle(), Blob.Size() == 0);
}

template <typename TAction>
void TDIRIDICursorBlobs::ForEachBlobField(bool UsePhysicalFields, TAction Action) {
  const Integer Count = FCursor.BlobFieldListCount(UsePhysicalFields);
  // The counter is an Integer because a Word would wrap to 0 if Count were its largest value, and
  // the loop would not end.
  for (Integer FieldNum = 1; FieldNum <= Count; ++FieldNum) {
    const TDIRIDIFieldDefinition* Field = FCursor.BlobFieldListDefinition(static_cast<Word>(FieldNum), UsePhysicalFields);
    if (Field != nullptr && Field->DataType == DIRIDI_BLOB) Action(static_cast<Word>(FieldNum), *Field);
  }
}

// ---- One field ----

void TDIRIDICursorBlobs::OpenBlob(Word FieldNum, Byte* RecordBuffer, Byte Mode, bool UsePhysicalFields,
                                  bool SystemBlob, Integer& NewSize, bool NoRemoteCall) {
  NewSize = 0;
  const bool Remote = FCursor.IsRemoteBlobCursor();
  // Held until the function returns, so the field lookup and the chain read see the table under
  // one lock. A remote cursor has no local table to lock.
  std::optional<TTableRead> Read;
  if (!Remote) Read.emplace(FCursor);
  const TDIRIDIFieldDefinition& Field = BlobField(FieldNum, UsePhysicalFields);
  const Integer Value = GetBlobFieldValue(RecordBuffer, Field);
  // A field that already shows a live handle shares its buffer: nothing is read again, unposted
  // changes are visible, and the mode of the first open stays in force.
  if (TDIRIDIBlobBuffer* Open = Value < 0 ? OpenBlobOfField(Value) : nullptr) {
    // The application taking over a blob the engine opened for writing
    // takes the engine's open rather than adding one.
    if (Mode == DIRIDI_BLOB_READWRITE && Open->EngineAllocated() && !SystemBlob) {
      Open->SetEngineAllocated(false);
    } else {
      // Each added use needs its own release: after two opens the first FreeBlob leaves the count
      // at 1 and the blob open.
      Open->IncUseCount();
    }
    NewSize = Open->Size();
    return;
  }
  // A remote record read without a request may name the server's blob.
  if (Value < 0 && !(Remote && NoRemoteCall)) FCursor.RaiseBlobError(DIRIDI_INVALIDBLOBOFFSET);
  // Refused before the server is asked: it would hold a blob this side
  // could not name.
  if (static_cast<Integer>(OpenBlobs().size()) >= MaxOpenBlobs) FCursor.RaiseBlobError(DIRIDI_OPENBLOBLIMIT);

  std::vector<Byte> Contents;
  if (Remote) {
    // May replace RecordBuffer with the server's record, which is why the original Value was saved
    // before and the server's blob is read from the field after.
    FCursor.RemoteOpenBlob(FieldNum, RecordBuffer, Mode, UsePhysicalFields, SystemBlob, NoRemoteCall, Contents);
  }
  auto Made = std::make_unique<TDIRIDIBlobBuffer>(FCursor.BlobFileCursor());
  Made->SetFieldDefinition(&Field);
  // Kept so that closing can put back what the field held before the open.
  Made->SetBlockNumber(Value);
  Made->SetRecordNumber(RecordBufferNumber(RecordBuffer));
  Made->SetOpenMode(Mode);
  Made->SetEngineAllocated(SystemBlob);
  Made->SetSignature(GetBlobFieldSignature(RecordBuffer, Field));
  // The server's field names its blob by a negated handle too: -12 there gives remote ID 12.
  if (Remote) Made->SetRemoteID(-GetBlobFieldValue(RecordBuffer, Field));
  // The unique_ptr still owns the buffer here, so a failure to add it frees it. Once added and
  // released, it is removed through CloseBlob.
  FBlobBuffers.AddObject(Made.get(), false);
  TDIRIDIBlobBuffer* Blob = Made.release();
  try {
    if (Remote) {
      Blob->SetSize(static_cast<Integer>(Contents.size()));
      std::copy(Contents.begin(), Contents.end(), Blob->Buffer());
      // The contents equal the server's, so they must not count as changed and be sent back by the
      // next post.
      Blob->SetIsDirty(false);
    } else {
      ReadBlobContents(*Blob, RecordBuffer, Field);
    }
    Blob->IncUseCount();
    // The words as opened are what the full-text index holds for this
    // record until it is posted.
    if (!Remote && FCursor.IsTextIndexField(Field)) Blob->SaveBuffer();
    // Comes after the contents are in, since the presence byte depends on their size. If loading
    // fails, the record never shows the handle of the buffer deleted below.
    ShowHandle(RecordBuffer, Field, *Blob);
    NewSize = Blob->Size();
  } catch (...) {
    CloseBlob(Blob);
    throw;
  }
}

void TDIRIDICursorBlobs::ReadBlobContents(TDIRIDIBlobBuffer& Blob, Byte* RecordBuffer,
                                          const TDIRIDIFieldDefinition& Field) {
  if (FCursor.ReadBlobContents(Blob)) return;
  // The chain was rewritten after the record was read: follow the record
  // as the table holds it now, once.
  Integer BlockNumber = 0;
  Integer Signature = 0;
  // The record number finds the slot and the record ID proves it is still the same record;
  // otherwise the record is reported as deleted.
  if (!FCursor.ReadStoredBlobField(Blob.RecordNumber(), RecordBufferID(RecordBuffer), Field, BlockNumber,
                                   Signature)) {
    FCursor.RaiseBlobError(DIRIDI_KEYORRECDELETED);
  }
  // Record and buffer are corrected together. If the record named block 40 with signature 7 and
  // the table now holds 52 with 8, both take 52 and 8 before the second read.
  PutBlobFieldValue(RecordBuffer, Field, BlockNumber);
  PutBlobFieldSignature(RecordBuffer, Field, Signature);
  Blob.SetBlockNumber(BlockNumber);
  Blob.SetSignature(Signature);
  if (!FCursor.ReadBlobContents(Blob)) FCursor.RaiseBlobError(DIRIDI_MEMOCORRUPT);
}

void TDIRIDICursorBlobs::FreeBlob(Word FieldNum, Byte* RecordBuffer, bool UsePhysicalFields, bool SystemBlob) {
  const TDIRIDIFieldDefinition& Field = BlobField(FieldNum, UsePhysicalFields);
  TDIRIDIBlobBuffer& Blob = BlobOfField(GetBlobFieldValue(RecordBuffer, Field));
  Blob.DecUseCount();
  // Other users remain, so the record keeps showing the handle.
  if (Blob.UseCount() > 0) return;
  // The blob is closed here also when the server fails to close its own:
  // nothing could use it any more, and the server's error is raised.
  struct TClose {
    TDIRIDICursorBlobs& Blobs;
    TDIRIDIBlobBuffer& Blob;
    Byte* RecordBuffer;
    const TDIRIDIFieldDefinition& Field;
    ~TClose() {
      // The number is taken from the buffer before CloseBlob deletes it. It also replaces the
      // remote ID that the request below puts into the field.
      PutBlobFieldValue(RecordBuffer, Field, Blob.BlockNumber());
      Blobs.CloseBlob(&Blob);
    }
  } Close{*this, Blob, RecordBuffer, Field};
  if (FCursor.IsRemoteBlobCursor()) {
    // The server knows the blob by its own ID, so the field shows that for the request. The blank
    // state is passed on because a negative value would otherwise mark the field as present.
    PutBlobFieldValue(RecordBuffer, Field, -Blob.RemoteID(), BlobFieldIsBlank(RecordBuffer, Field));
    FCursor.RemoteFreeBlob(FieldNum, RecordBuffer, UsePhysicalFields, SystemBlob);
  }
}

void TDIRIDICursorBlobs::GetBlob(Word FieldNum, Byte* RecordBuffer, Integer Offset, Byte* Buffer,
                                 Integer ReadBytes, Integer& ActualBytes, bool UsePhysicalFields) {
  ActualBytes = 0;
  const TDIRIDIFieldDefinition& Field = BlobField(FieldNum, UsePhysicalFields);
  TDIRIDIBlobBuffer& Blob = BlobOfField(GetBlobFieldValue(RecordBuffer, Field));
  if (Offset < 0) FCursor.RaiseBlobError(DIRIDI_INVALIDBLOBOFFSET);
  if (ReadBytes < 0) FCursor.RaiseBlobError(DIRIDI_INVALIDBLOBLEN);
  // Reading at or past the end is no error; ActualBytes stays 0 and Buffer is not touched.
  if (Offset >= Blob.Size()) return;
  // Cut to what is left: from a 10-byte blob, asking for 5 bytes at offset 8 gives 2.
  ActualBytes = static_cast<Integer>(std::min<LargeInt>(ReadBytes, LargeInt{Blob.Size()} - Offset));
  if (ActualBytes > 0) std::memcpy(Buffer, Blob.Buffer() + Offset, static_cast<size_t>(ActualBytes));
}

void TDIRIDICursorBlobs::PutBlob(Word FieldNum, Byte* RecordBuffer, Integer Offset, const Byte* Buffer,
                                 Integer WriteBytes, bool UsePhysicalFields) {
  const TDIRIDIFieldDefinition& Field = BlobField(FieldNum, UsePhysicalFields);
  TDIRIDIBlobBuffer& Blob = BlobOfField(GetBlobFieldValue(RecordBuffer, Field));
  // Writing to a blob opened for reading or as a copy is silently ignored, before the other
  // arguments are checked.
  if (Blob.OpenMode() != DIRIDI_BLOB_READWRITE) return;
  if (Offset < 0) FCursor.RaiseBlobError(DIRIDI_INVALIDBLOBOFFSET);
  // Checked before the contents grow: a blob is held whole in memory and
  // never outgrows MaxBlobSize.
  const LargeInt End = LargeInt{Offset} + WriteBytes;
  // End is formed in the wider LargeInt, so a large offset plus a length cannot wrap round and
  // pass the limit.
  if (WriteBytes < 0 || End > MaxBlobSize) FCursor.RaiseBlobError(DIRIDI_INVALIDBLOBLEN);
  Blob.SetIsDirty(true);
  // Only grows: 3 bytes at offset 4 of a 10-byte blob leave its size at 10, while 5 bytes at
  // offset 20 make it 25.
  if (End > Blob.Size()) Blob.SetSize(static_cast<Integer>(End));
  if (WriteBytes > 0) std::memcpy(Blob.Buffer() + Offset, Buffer, static_cast<size_t>(WriteBytes));
  // Refreshes the presence byte, so a NULL field becomes present once it has contents.
  ShowHandle(RecordBuffer, Field, Blob);
}

void TDIRIDICursorBlobs::TruncateBlob(Word FieldNum, Byte* RecordBuffer, Integer NewBytes, bool UsePhysicalFields) {
  const TDIRIDIFieldDefinition& Field = BlobField(FieldNum, UsePhysicalFields);
  TDIRIDIBlobBuffer& Blob = BlobOfField(GetBlobFieldValue(RecordBuffer, Field));
  if (Blob.OpenMode() != DIRIDI_BLOB_READWRITE) return;
  if (NewBytes < 0 || NewBytes > MaxBlobSize) FCursor.RaiseBlobError(DIRIDI_INVALIDBLOBLEN);
  Blob.SetIsDirty(true);
  // Sets the size in either direction, so NewBytes above the present size enlarges the blob. With
  // 0 the field turns NULL but keeps its handle.
  Blob.SetSize(NewBytes);
  ShowHandle(RecordBuffer, Field, Blob);
}

void TDIRIDICursorBlobs::GetBlobSize(Word FieldNum, Byte* RecordBuffer, Integer& Size, bool UsePhysicalFields) {
  const TDIRIDIFieldDefinition& Field = BlobField(FieldNum, UsePhysicalFields);
  Size = BlobOfField(GetBlobFieldValue(RecordBuffer, Field)).Size();
}

bool TDIRIDICursorBlobs::ValidBlobHandle(Word FieldNum, const Byte* RecordBuffer, bool UsePhysicalFields) {
  const TDIRIDIFieldDefinition& Field = BlobField(FieldNum, UsePhysicalFields);
  return OpenBlobOfField(GetBlobFieldValue(RecordBuffer, Field)) != nullptr;
}

void TDIRIDICursorBlobs::ReadBlobField(Word FieldNum, Byte* RecordBuffer, bool UsePhysicalFields,
                                       std::vector<Byte>& Contents) {
  const TDIRIDIFieldDefinition& Field = BlobField(FieldNum, UsePhysicalFields);
  // Saved because opening sets the presence byte from the size: a field that is present but empty
  // would otherwise come back as NULL.
  const Byte Presence = RecordBuffer[Field.Offset];
  Integer Size = 0;
  OpenBlob(FieldNum, RecordBuffer, DIRIDI_BLOB_READ, UsePhysicalFields, true, Size, false);
  const TDIRIDIBlobBuffer& Blob = BlobOfField(GetBlobFieldValue(RecordBuffer, Field));
  // Copied before the release, which may delete the buffer. If the field was already open, these
  // are the contents in memory, with changes not yet posted.
  Contents.assign(Blob.Buffer(), Blob.Buffer() + Blob.Size());
  FreeBlob(FieldNum, RecordBuffer, UsePhysicalFields, true);
  RecordBuffer[Field.Offset] = Presence;
}

// ---- Posting ----

void TDIRIDICursorBlobs::DeleteAllBlobs(Byte* RecordBuffer) {
  ForEachBlobField(true, [&](Word FieldNum, const TDIRIDIFieldDefinition&) {
    Integer Size = 0;
    // Opened for writing because TruncateBlob ignores any other mode. The blobs are left open,
    // empty and dirty for the post that follows.
    OpenBlob(FieldNum, RecordBuffer, DIRIDI_BLOB_READWRITE, true, true, Size, false);
    TruncateBlob(FieldNum, RecordBuffer, 0, true);
  });
}

void TDIRIDICursorBlobs::CopyBlobBlocks(const Byte* SourceRecordBuffer, Byte* DestRecordBuffer,
                                        bool UsePhysicalFields) {
  ForEachBlobField(UsePhysicalFields, [&](Word, const TDIRIDIFieldDefinition& Field) {
    // Value and signature are copied as a pair, because a chain is accepted only with the
    // signature it carries.
    PutBlobFieldValue(DestRecordBuffer, Field, GetBlobFieldValue(SourceRecordBuffer, Field));
    PutBlobFieldSignature(DestRecordBuffer, Field, GetBlobFieldSignature(SourceRecordBuffer, Field));
  });
}

void TDIRIDICursorBlobs::UpdateBlobBlocks(Byte* RecordBuffer, bool ReuseBlockNumbers, bool /*UsePhysicalFields*/) {
  for (TDIRIDIBlobBuffer* Blob : OpenBlobs()) {
    if (Blob->OpenMode() == DIRIDI_BLOB_COPY) continue;
    const TDIRIDIFieldDefinition& Field = *Blob->FieldDefinition();
    // With reuse, a blob at block 0 whose field holds 52 takes over chain 52, and a blob at block
    // 30 puts 30 into the field. Without reuse the blob's number goes into the field even when it
    // is 0.
    if (!ReuseBlockNumbers || Blob->BlockNumber() != 0) {
      PutBlobFieldValue(RecordBuffer, Field, Blob->BlockNumber());
    } else {
      // A record taking over a freed slot rewrites the slot's chain; a
      // handle in the field is no chain.
      const Integer Value = GetBlobFieldValue(RecordBuffer, Field);
      if (Value > 0) Blob->SetBlockNumber(Value);
    }
  }
}

void TDIRIDICursorBlobs::UpdateBlobSignatures(Byte* RecordBuffer, bool /*UsePhysicalFields*/) {
  for (TDIRIDIBlobBuffer* Blob : OpenBlobs()) {
    if (!Blob->IsDirty() || Blob->OpenMode() == DIRIDI_BLOB_COPY) continue;
    const Integer Signature = FCursor.NextBlobSignature();
    // The buffer and the record must carry the same new signature. A reader still holding the old
    // one then notices that the chain was rewritten.
    Blob->SetSignature(Signature);
    PutBlobFieldSignature(RecordBuffer, *Blob->FieldDefinition(), Signature);
  }
}

std::vector<TDIRIDIBlobBuffer*> TDIRIDICursorBlobs::DirtyBlobs() {
  std::vector<TDIRIDIBlobBuffer*> Dirty;
  for (TDIRIDIBlobBuffer* Blob : OpenBlobs()) {
    if (!Blob->IsDirty() || Blob->OpenMode() == DIRIDI_BLOB_COPY) continue;
    // One post covers one record, so each dirty blob must carry the record number of the first one
    // found.
    if (!Dirty.empty() && Blob->RecordNumber() != Dirty.front()->RecordNumber()) {
      FCursor.RaiseBlobError(DIRIDI_MEMOCORRUPT);
    }
    Dirty.push_back(Blob);
  }
  return Dirty;
}

bool TDIRIDICursorBlobs::WriteDirtyBlobs() {
  // The whole list is gathered and checked before the first write, so blobs of mixed records raise
  // with nothing written.
  const std::vector<TDIRIDIBlobBuffer*> Dirty = DirtyBlobs();
  for (TDIRIDIBlobBuffer* Blob : Dirty) FCursor.WriteBlobContents(*Blob);
  return !Dirty.empty();
}

void TDIRIDICursorBlobs::PackDirtyBlobs(TDIRIDIOutgoingMessage& Message) {
  const std::vector<TDIRIDIBlobBuffer*> Dirty = DirtyBlobs();
  // The count comes first, then ID, flag, size and bytes for each blob; the reader has to unpack
  // in the same order. A blob of size 0 adds no bytes after its size.
  Message.PackInteger(static_cast<Integer>(Dirty.size()));
  for (const TDIRIDIBlobBuffer* Blob : Dirty) {
    Message.PackInteger(Blob->RemoteID());
    Message.PackBoolean(Blob->EngineAllocated());
    Message.PackInteger(Blob->Size());
    if (Blob->Size() > 0) Message.Pack(Blob->Buffer(), Blob->Size());
  }
}

void TDIRIDICursorBlobs::CancelAllBlobs(Byte* RecordBuffer) {
  ForEachBlobField(false, [&](Word FieldNum, const TDIRIDIFieldDefinition& Field) {
    TDIRIDIBlobBuffer* Blob = OpenBlobOfField(GetBlobFieldValue(RecordBuffer, Field));
    if (Blob == nullptr) return;
    // A blob the engine emptied (a NULL written over a memo) is blank, and
    // goes with the cancelled change all the same: left open, the next
    // post would write it.
    if (BlobFieldIsBlank(RecordBuffer, Field) && !Blob->EngineAllocated()) return;
    // Releases one use of blobs that are unchanged or were opened by the engine. A changed blob
    // that the application opened stays open for its owner to free.
    if (!Blob->IsDirty() || Blob->EngineAllocated()) FreeBlob(FieldNum, RecordBuffer, false, true);
  });
}

void TDIRIDICursorBlobs::FreeAllBlobs(bool ForceFree, bool NoRemoteCall) {
  // The server is asked first; if that fails, the blobs on this side are still open.
  if (FCursor.IsRemoteBlobCursor() && !NoRemoteCall) FCursor.RemoteFreeAllBlobs(ForceFree);
  for (TDIRIDIBlobBuffer* Blob : OpenBlobs()) {
    // Use counts are not consulted here. A field that still shows the handle of a closed blob must
    // not be used through it any more.
    if (ForceFree || Blob->EngineAllocated()) CloseBlob(Blob);
  }
}

void TDIRIDICursorBlobs::CreateBlobCopies(Byte* RecordBuffer, bool UsePhysicalFields) {
  ForEachBlobField(UsePhysicalFields, [&](Word FieldNum, const TDIRIDIFieldDefinition&) {
    Integer Size = 0;
    // NoRemoteCall is set, so a remote cursor takes each blob from the current reply, and the
    // field order here must match the order in that reply. A field that already shows an open blob
    // gains a use instead of a second buffer.
    OpenBlob(FieldNum, RecordBuffer, DIRIDI_BLOB_COPY, UsePhysicalFields, false, Size, true);
  });
}

void TDIRIDICursorBlobs::ReleaseRecordBlobs(Byte* RecordBuffer, bool UsePhysicalFields) {
  ForEachBlobField(UsePhysicalFields, [&](Word, const TDIRIDIFieldDefinition& Field) {
    TDIRIDIBlobBuffer* Blob = OpenBlobOfField(GetBlobFieldValue(RecordBuffer, Field));
    // Fields without an open blob are passed over, where FreeBlob would raise. The server is not
    // told of the release either.
    if (Blob == nullptr) return;
    Blob->DecUseCount();
    if (Blob->UseCount() > 0) {
      // The handle stays for the remaining users, and the field is marked present even if the blob
      // is empty.
      PutBlobFieldValue(RecordBuffer, Field, -Blob->Handle(), false);
      return;
    }
    // Put back while the buffer still exists, as CloseBlob deletes it.
    PutBlobFieldValue(RecordBuffer, Field, Blob->BlockNumber());
    CloseBlob(Blob);
  });
}

}  // namespace diridi
