/*
 * Reads and writes one blob field of the active record through the engine cursor. The constructor
 * opens the blob, or joins content already changed in the current edit, and attaches the stream to
 * its dataset. Reads and writes then go straight to the cursor at FPosition. On destruction a
 * written blob stays open for the edit to post or cancel, while one merely read is freed. If the
 * dataset releases the stream first, later access raises an engine error.
 */
#include "engine/components/dataset/blob_stream.h"

#include "engine/components/dataset/dataset.h"
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

namespace {
constexpr Byte kBlobRead = 1;
constexpr Byte kBlobReadWrite = 2;
}  // namespace

TDIRIDIBlobStream::TDIRIDIBlobStream(TField* Field, TBlobStreamMode Mode)
    : FField(Field), FDataSet(dynamic_cast<TDIRIDIBaseDataSet*>(Field->DataSet())), FFieldNo(Field->FieldNo()) {
  if (FDataSet == nullptr) DatabaseError("Field '%s' is not a field of an engine dataset", {Field->DisplayName()});
  FBuffer = FDataSet->GetActiveRecordBuffer();
  FCursor = FDataSet->Handle();
  // Without a record or cursor the stream stays unopened: reads, writes and sizes give 0 instead
  // of failing.
  if (FBuffer == nullptr || FCursor == nullptr) return;
  // Copied now because Cursor() needs the names for its error after Release has cleared the
  // pointers.
  FDatabaseName = FCursor->ProperDatabaseName();
  FTableName = FCursor->ProperTableName();
  FFieldName = ToAnsi(Field->FieldName());
  FPhysicalFields = FDataSet->PhysicalFields();
  const TDataSetState State = FDataSet->State();
  // In these states the blob is opened and freed separately, even if the field counts as modified
  // in the edit.
  const bool Reading = State == dsFilter || State == dsOldValue;
  if (!Reading && FDataSet->BlobModified(Field)) {
    FOpened = true;  // the changed content is already open on the cursor
  } else {
    Byte OpenMode = kBlobRead;
    bool Write = Mode != bmRead;
    if (Write) {
      const bool Editing = State == dsEdit || State == dsInsert || State == dsSetKey;
      if (Field->ReadOnly()) DatabaseError("Field '%s' cannot be modified", {Field->DisplayName()});
      if (!Editing) {
        if (FDataSet->StrictBlobWrites()) DatabaseError("Dataset is not in edit or insert mode");
        // Outside an edit a write request either fails or, when the dataset is not strict, becomes
        // a read-only open.
        Write = false;
      }
      if (Write) OpenMode = kBlobReadWrite;
    }
    Integer Size = 0;
    FCursor->OpenBlob(static_cast<Word>(FFieldNo), FBuffer, OpenMode, FPhysicalFields, false, Size,
                      false);
    FOpened = true;
    FOpenedHere = true;
    // Returning here keeps a bmWrite stream outside an edit from truncating the stored content.
    if (!Write) {
      FDataSet->AttachBlobStream(this);
      return;
    }
  }
  // Truncating marks the stream modified, so opening with bmWrite and writing nothing still counts
  // as a change to empty.
  if (Mode == bmWrite) Truncate();
  FDataSet->AttachBlobStream(this);
}

TDIRIDIBlobStream::~TDIRIDIBlobStream() {
  // A released stream has no dataset pointer left, so this check must come first.
  if (!FOpened || FReleased) return;
  FDataSet->DetachBlobStream(this);
  try {
    const TDataSetState State = FDataSet->State();
    // Marked before the next test, which would otherwise free the blob just written and lose it
    // for the edit.
    if (FModified) FDataSet->SetBlobModified(FField);
    if (State == dsFilter || State == dsOldValue || !FDataSet->BlobModified(FField)) {
      FCursor->FreeBlob(static_cast<Word>(FFieldNo), FBuffer, FPhysicalFields, false);
    }
    if (FModified) FDataSet->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(FField));
  } catch (...) {
    // A destructor must not throw, so failures go to the dataset's handler.
    FDataSet->HandleException();
  }
}

void TDIRIDIBlobStream::Release() noexcept {
  if (!FOpened || FReleased) return;
  // A blob written in an edit belongs to the edit (posted or cancelled with
  // it); one the stream only read is given back here.
  if (FOpenedHere && !FModified) {
    try {
      FCursor->FreeBlob(static_cast<Word>(FFieldNo), FBuffer, FPhysicalFields, false);
    } catch (...) {
      // The cursor gave the blob up already.
    }
  }
  FReleased = true;
  FDataSet = nullptr;
  FCursor = nullptr;
  FBuffer = nullptr;
  FField = nullptr;
}

TDIRIDICursor& TDIRIDIBlobStream::Cursor() {
  if (FReleased) {
    GetEngineManager().RaiseError(DIRIDI_INVALIDBLOBHANDLE, {}, {}, FDatabaseName, FTableName, FFieldName);
  }
  return *FCursor;
}

Integer TDIRIDIBlobStream::Read(void* Buffer, Integer Count) {
  if (!FOpened) return 0;
  // Checked before Count, so a released stream raises an error even for an empty read.
  TDIRIDICursor& C = Cursor();
  if (Count <= 0) return 0;
  Integer Actual = 0;
  C.GetBlob(static_cast<Word>(FFieldNo), FBuffer, FPosition, static_cast<Byte*>(Buffer), Count, Actual,
            FPhysicalFields);
  // Advances by what was delivered, which can be less than Count.
  FPosition += Actual;
  return Actual;
}

Integer TDIRIDIBlobStream::Write(const void* Buffer, Integer Count) {
  if (!FOpened) return 0;
  Cursor().PutBlob(static_cast<Word>(FFieldNo), FBuffer, FPosition, static_cast<const Byte*>(Buffer), Count,
                   FPhysicalFields);
  FPosition += Count;
  FModified = true;
  return Count;
}

Integer TDIRIDIBlobStream::BlobSize() {
  if (!FOpened) return 0;
  Integer Size = 0;
  Cursor().GetBlobSize(static_cast<Word>(FFieldNo), FBuffer, Size, FPhysicalFields);
  return Size;
}

LargeInt TDIRIDIBlobStream::Seek(LargeInt Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: FPosition = static_cast<Integer>(Offset); break;
    case soCurrent: FPosition += static_cast<Integer>(Offset); break;
    // The end is asked from the cursor each time: with 100 bytes, an offset of -20 gives 80.
    case soEnd: FPosition = BlobSize() + static_cast<Integer>(Offset); break;
  }
  return FPosition;
}

void TDIRIDIBlobStream::SetSize(LargeInt Value) {
  if (!FOpened) return;
  const Integer NewSize = static_cast<Integer>(Value);
  const Integer Old = BlobSize();
  // Growing from 10 to 25 puts zero bytes at offset 25; shrinking to 4 cuts there. An equal size
  // leaves the content alone but still marks the stream modified.
  if (NewSize > Old) {
    Cursor().PutBlob(static_cast<Word>(FFieldNo), FBuffer, NewSize, nullptr, 0, FPhysicalFields);
  } else if (NewSize < Old) {
    Cursor().TruncateBlob(static_cast<Word>(FFieldNo), FBuffer, NewSize, FPhysicalFields);
  }
  FModified = true;
}

void TDIRIDIBlobStream::Truncate() {
  if (!FOpened) return;
  // Cuts at the current position, so what lies before it is kept.
  Cursor().TruncateBlob(static_cast<Word>(FFieldNo), FBuffer, FPosition, FPhysicalFields);
  FModified = true;
}

}  // namespace diridi
