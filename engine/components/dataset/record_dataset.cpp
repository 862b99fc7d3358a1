/*
 * Presents one record in engine-owned buffers as a dataset. Bind stores the cursor and the buffer
 * pointers, then opens or refreshes the dataset; opening builds the fields from the cursor's
 * definitions. Field reads and writes go through the cursor's field routines to the bound buffers,
 * which are not copied and must stay valid while they are used. FPosition alone models movement: 0
 * before the record, 1 on it, 2 after it. TDIRIDIRecord owns such a dataset and forwards to it.
 */
#include "engine/components/dataset/record_dataset.h"

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/crypto/md5.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

TDIRIDIRecordDataSet::~TDIRIDIRecordDataSet() {
  Destroying(true);
  try {
    // Closed here rather than left to the base destructor, where the overrides of this class,
    // InternalClose among them, would no longer be reached.
    Close();
  } catch (...) {
  }
}

void TDIRIDIRecordDataSet::Bind(TDIRIDICursor* Cursor, bool PhysicalFields, Integer RecordNumber,
                                Byte* RecordBuffer, Byte* OldRecordBuffer) {
  // A stream on the record shown so far goes with it.
  ReleaseBlobStreams();
  // Compared before the members are overwritten, so the close still runs with the old cursor and
  // layout. Another cursor or layout needs new fields; another buffer of the same cursor needs
  // only the refresh below.
  const bool Reopen = Active() && (Cursor != FHandle || PhysicalFields != FPhysicalFields);
  if (Reopen) Close();
  FHandle = Cursor;
  FPhysicalFields = PhysicalFields;
  FRecordNumber = RecordNumber;
  FRecordBuffer = RecordBuffer;
  FOldRecordBuffer = OldRecordBuffer;
  if (Active()) {
    // Every buffer of the list is the engine's record buffer.
    SetBufferCount(BufferCount());
    // Places the dataset on the record, so that a gmCurrent fetch gives grOK instead of an end.
    FPosition = 1;
    Refresh();
  } else {
    Open();
  }
}

void TDIRIDIRecordDataSet::ClearIndexInfo() {
  FIndexFieldMap.fill(0);
  FIndexFieldCount = 0;
  FCaseInsIndex = false;
  FKeySize = 0;
}

void TDIRIDIRecordDataSet::InternalInitFieldDefs() {
  ClearFieldDefs();
  if (FHandle == nullptr) return;
  const Integer Count = FPhysicalFields ? FHandle->PhysicalFieldCount() : FHandle->FieldCount();
  for (Integer I = 1; I <= Count; ++I) {
    const TDIRIDIFieldDefinition* D = FPhysicalFields ? FHandle->GetPhysicalFieldDefinition(static_cast<Word>(I))
                                                      : FHandle->FieldDefinition(I);
    // Hidden fields get no definition, so the list can be shorter than Count.
    if (D != nullptr && !D->Hidden) AddFieldDefFromEngine(*D);
  }
}

void TDIRIDIRecordDataSet::InternalOpen() {
  if (FHandle == nullptr) DatabaseError("Error creating table handle");
  InternalInitFieldDefs();
  ClearIndexInfo();
  Byte Pos = FHandle->IndexPos();
  // The physical order is looked up as index position 0. With NoIndexPos the index information
  // stays cleared.
  if (Pos == PhysicalIndexPos) Pos = 0;
  if (Pos != NoIndexPos) {
    const TDIRIDIIndexDefinition* D = FHandle->GetIndexDefinition(Pos);
    if (D != nullptr) {
      FCaseInsIndex = D->KeyCaseInsensitive;
      // FIndexFieldMap has 128 entries, so an index with more key fields is cut to the first 128.
      FIndexFieldCount = std::min<Integer>(D->KeyFieldCount, 128);
      for (Integer I = 0; I < FIndexFieldCount; ++I) {
        FIndexFieldMap[static_cast<std::size_t>(I)] = D->KeyFields[static_cast<std::size_t>(I)];
      }
      FKeySize = D->KeySize;
    }
  }
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // Before the record, so the first gmNext moves to 1 and returns grOK.
  FPosition = 0;
}

void TDIRIDIRecordDataSet::InternalClose() {
  // Undoes InternalOpen in reverse: the fields are unbound before they are destroyed. FHandle is
  // kept, so the dataset can be opened again on the same cursor.
  BindFields(false);
  DestroyFields();
  ClearIndexInfo();
}

TRecordBuffer TDIRIDIRecordDataSet::GetActiveRecordBuffer() {
  return State() == dsOldValue ? FOldRecordBuffer : FRecordBuffer;
}

// Copies nothing, since the list's buffers are the bound record buffer itself. From position 0,
// gmNext gives 1 and grOK, then 2 and grEOF; gmPrior from there gives 1 and grOK, then 0 and
// grBOF.
TGetResult TDIRIDIRecordDataSet::GetRecord(TRecordBuffer, TGetMode GetMode, bool) {
  if (FHandle == nullptr) return grError;
  switch (GetMode) {
    case gmCurrent:
      if (FPosition == 1) return grOK;
      return FPosition > 1 ? grEOF : grBOF;
    case gmNext:
      ++FPosition;
      return FPosition < 2 ? grOK : grEOF;
    case gmPrior:
      --FPosition;
      return FPosition < 1 ? grBOF : grOK;
  }
  return grError;
}

bool TDIRIDIRecordDataSet::GetFieldData(TField* Field, void* Buffer) {
  TRecordBuffer Record = GetActiveRecordBuffer();
  // A field without a positive number has no place in the record image and reads as NULL, as does
  // any field while no cursor or buffer is bound.
  if (FHandle == nullptr || Record == nullptr || Field->FieldNo() <= 0) return false;
  bool IsBlank = true;
  if (FPhysicalFields) {
    FHandle->GetPhysicalField(static_cast<Word>(Field->FieldNo()), Record, Buffer, IsBlank);
  } else {
    FHandle->GetField(static_cast<Word>(Field->FieldNo()), Record, Buffer, IsBlank);
  }
  return !IsBlank;
}

void TDIRIDIRecordDataSet::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState S = State();
  if (S != dsEdit && S != dsInsert && S != dsSetKey) return;
  // Fields without a stored place write nothing, but the change event below is sent for them too.
  if (Field->FieldNo() > 0) {
    if (FPhysicalFields) {
      FHandle->PutPhysicalField(static_cast<Word>(Field->FieldNo()), FRecordBuffer, Buffer, false);
    } else {
      FHandle->PutField(static_cast<Word>(Field->FieldNo()), FRecordBuffer, Buffer, false, false);
    }
  }
  DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

void TDIRIDIRecordDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  // Old values cannot be changed; such a write is dropped without an error.
  if (State == dsOldValue) return;
  TDIRIDIBaseDataSet::SetStateFieldValue(State, Field, Value);
}

Integer TDIRIDIRecordDataSet::RecordID() {
  return FRecordBuffer != nullptr ? TDIRIDICursor::GetRecordID(FRecordBuffer) : 0;
}

WideString TDIRIDIRecordDataSet::RecordHash() {
  if (FRecordBuffer == nullptr) return {};
  return ToWide(MD5DigestToHex(TDIRIDICursor::GetRecordHash(FRecordBuffer)));
}

Integer TDIRIDIRecordDataSet::RecordSizeValue() const { return FHandle != nullptr ? FHandle->RecordSize() : 0; }

namespace components {

TDIRIDIRecord::TDIRIDIRecord() : FRecordDataSet(std::make_unique<TDIRIDIRecordDataSet>(nullptr)) {}

TDIRIDIRecord::~TDIRIDIRecord() = default;

void TDIRIDIRecord::GetFieldNames(TStrings& List) const {
  List.Clear();
  for (TField* F : FRecordDataSet->Fields()) List.Add(F->FieldName());
}

void TDIRIDIRecord::Bind(TDIRIDICursor* Cursor, Integer RecordNumber, bool PhysicalFields, Byte* RecordBuffer,
                         Byte* OldRecordBuffer) {
  // The two Bind methods order the record number and the physical-fields flag differently. Integer
  // and bool convert silently, so a mix-up would compile.
  FRecordDataSet->Bind(Cursor, PhysicalFields, RecordNumber, RecordBuffer, OldRecordBuffer);
}

void TDIRIDIRecord::EndEdit() {
  // Also covers a handler that has already posted or cancelled the edit itself: nothing is left to
  // end.
  if (!IsEditing()) return;
  if (FRecordDataSet->Modified()) {
    FRecordDataSet->Post();
  } else {
    FRecordDataSet->Cancel();
  }
}

}  // namespace components
}  // namespace diridi
