#include "engine/components/dataset/blob_stream.h"

#include "engine/components/dataset/dataset.h"
#include "engine/cursor/core/cursor.h"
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
  if (FBuffer == nullptr || FDataSet->Handle() == nullptr) return;
  const TDataSetState State = FDataSet->State();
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
        Write = false;
      }
      if (Write) OpenMode = kBlobReadWrite;
    }
    Integer Size = 0;
    FDataSet->Handle()->OpenBlob(static_cast<Word>(FFieldNo), FBuffer, OpenMode, FDataSet->PhysicalFields(), false,
                                 Size, false);
    FOpened = true;
    if (!Write) return;
  }
  if (Mode == bmWrite) Truncate();
}

TDIRIDIBlobStream::~TDIRIDIBlobStream() {
  if (!FOpened) return;
  try {
    const TDataSetState State = FDataSet->State();
    if (FModified) FDataSet->SetBlobModified(FField);
    if (State == dsFilter || State == dsOldValue || !FDataSet->BlobModified(FField)) {
      FDataSet->Handle()->FreeBlob(static_cast<Word>(FFieldNo), FBuffer, FDataSet->PhysicalFields(), false);
    }
    if (FModified) FDataSet->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(FField));
  } catch (...) {
    FDataSet->HandleException();
  }
}

Integer TDIRIDIBlobStream::Read(void* Buffer, Integer Count) {
  if (!FOpened || Count <= 0) return 0;
  Integer Actual = 0;
  FDataSet->Handle()->GetBlob(static_cast<Word>(FFieldNo), FBuffer, FPosition, static_cast<Byte*>(Buffer), Count,
                              Actual, FDataSet->PhysicalFields());
  FPosition += Actual;
  return Actual;
}

Integer TDIRIDIBlobStream::Write(const void* Buffer, Integer Count) {
  if (!FOpened) return 0;
  FDataSet->Handle()->PutBlob(static_cast<Word>(FFieldNo), FBuffer, FPosition, static_cast<const Byte*>(Buffer),
                              Count, FDataSet->PhysicalFields());
  FPosition += Count;
  FModified = true;
  return Count;
}

Integer TDIRIDIBlobStream::BlobSize() {
  if (!FOpened) return 0;
  Integer Size = 0;
  FDataSet->Handle()->GetBlobSize(static_cast<Word>(FFieldNo), FBuffer, Size, FDataSet->PhysicalFields());
  return Size;
}

LargeInt TDIRIDIBlobStream::Seek(LargeInt Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: FPosition = static_cast<Integer>(Offset); break;
    case soCurrent: FPosition += static_cast<Integer>(Offset); break;
    case soEnd: FPosition = BlobSize() + static_cast<Integer>(Offset); break;
  }
  return FPosition;
}

void TDIRIDIBlobStream::SetSize(LargeInt Value) {
  if (!FOpened) return;
  const Integer NewSize = static_cast<Integer>(Value);
  const Integer Old = BlobSize();
  if (NewSize > Old) {
    FDataSet->Handle()->PutBlob(static_cast<Word>(FFieldNo), FBuffer, NewSize, nullptr, 0, FDataSet->PhysicalFields());
  } else if (NewSize < Old) {
    FDataSet->Handle()->TruncateBlob(static_cast<Word>(FFieldNo), FBuffer, NewSize, FDataSet->PhysicalFields());
  }
  FModified = true;
}

void TDIRIDIBlobStream::Truncate() {
  if (!FOpened) return;
  FDataSet->Handle()->TruncateBlob(static_cast<Word>(FFieldNo), FBuffer, FPosition, FDataSet->PhysicalFields());
  FModified = true;
}

}  // namespace diridi
