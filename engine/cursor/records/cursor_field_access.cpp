// Field values of record buffers and the look-ups of field definitions,
// among the cursor's own definitions and among the table's stored ones.
#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/records/field_data.h"
#include "engine/cursor/records/field_lookup.h"
#include "engine/foundation/values/number_text.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {

namespace {

// Slot 0 is unused: positions 1 .. Count.
TDIRIDIFieldList OwnFields(const std::array<std::unique_ptr<TDIRIDIFieldDefinition>, MaxFieldCount + 1>& Slots,
                           Word Count) {
  return TDIRIDIFieldList(Slots).subspan(1, Count);
}

}  // namespace

// ---- Counts ----

Integer TDIRIDICursor::PhysicalRecordSize() const { return FTableManager != nullptr ? FTableManager->RecordSize() : 0; }
Integer TDIRIDICursor::PhysicalFieldCount() const { return FTableManager != nullptr ? FTableManager->FieldCount() : 0; }
Integer TDIRIDICursor::BlobFieldCount() const { return FTableManager != nullptr ? FTableManager->BlobFieldCount() : 0; }

// ---- Values ----

void TDIRIDICursor::GetField(Word FieldNum, const Byte* RecordBuffer, void* FieldBuffer, bool& IsBlank) {
  ReadFieldData(*GetFieldDefinition(FieldNum), RecordBuffer, IsBlank, FieldBuffer);
}

void TDIRIDICursor::GetPhysicalField(Word FieldNum, const Byte* RecordBuffer, void* FieldBuffer, bool& IsBlank) {
  ReadFieldData(*GetPhysicalFieldDefinition(FieldNum), RecordBuffer, IsBlank, FieldBuffer);
}

void TDIRIDICursor::PutField(Word FieldNum, Byte* RecordBuffer, const void* FieldBuffer, bool WriteToExpressions,
                             bool BlobEmpty) {
  const TDIRIDIFieldDefinition& Definition = *GetFieldDefinition(FieldNum);
  if (FieldBuffer == nullptr && EmptiedBlobForNull(FieldNum, Definition, RecordBuffer, false)) [[unlikely]] return;
  WriteField(Definition, RecordBuffer, FieldBuffer, WriteToExpressions, BlobEmpty);
}

void TDIRIDICursor::PutPhysicalField(Word FieldNum, Byte* RecordBuffer, const void* FieldBuffer, bool BlobEmpty) {
  // The usual case, an open table not being altered, looks the position
  // up in place.
  TDIRIDIFieldDefinition* Definition = FTableManager != nullptr && !FAlteringStructure
                                           ? FTableManager->GetFieldDefinitionByPos(FieldNum)
                                           : GetPhysicalFieldDefinition(FieldNum);
  if (FieldBuffer == nullptr && EmptiedBlobForNull(FieldNum, *Definition, RecordBuffer, true)) [[unlikely]] return;
  WriteField(*Definition, RecordBuffer, FieldBuffer, false, BlobEmpty);
}

// A NULL written over a BLOB field that names a chain, or a blob open in
// this record buffer, empties the blob: the chain stays with the record
// and is written again, empty and with a new signature, when the record
// is posted (as a truncation to 0 bytes does). Keeping the block number
// with its signature cleared would leave the record naming a chain that
// is no longer its own, and every later read of it would fail as corrupt.
// A field without a chain takes the plain NULL (false).
bool TDIRIDICursor::EmptiedBlobForNull(Word FieldNum, const TDIRIDIFieldDefinition& Definition, Byte* RecordBuffer,
                                       bool UsePhysicalFields) {
  if (Definition.DataType != DIRIDI_BLOB || Definition.ExpressionField || IsPseudoField(Definition)) return false;
  const Integer Value = GetBlobFieldValue(RecordBuffer, Definition);
  if (Value == 0) return false;
  if (Value > 0) {
    // The engine's own open: a cancelled edit closes it again, and a later
    // write of the application takes it over.
    Integer Size = 0;
    OpenBlob(FieldNum, RecordBuffer, DIRIDI_BLOB_READWRITE, UsePhysicalFields, true, Size, false);
  } else if (BlobBuffers() == nullptr || BlobBuffers()->FindObject(-Value) == nullptr) {
    return false;
  }
  // An open blob changes only when it was opened for writing, as with
  // any write.
  TruncateBlob(FieldNum, RecordBuffer, 0, UsePhysicalFields);
  return true;
}

void TDIRIDICursor::WriteField(const TDIRIDIFieldDefinition& Definition, Byte* RecordBuffer, const void* FieldBuffer,
                               bool WriteToExpressions, bool BlobEmpty) {
  const TDIRIDIFieldWriteRules Rules{static_cast<Cardinal>(FLocaleID), FSuppressFieldTrimming};
  if (WriteFieldData(Definition, RecordBuffer, BlobEmpty, WriteToExpressions, FieldBuffer, Rules) &&
      FHasExpressionFields) {
    CalculateExpressionFields(RecordBuffer);
  }
}

// ---- The cursor's own definitions ----

TDIRIDIFieldDefinition* TDIRIDICursor::GetFieldDefinition(Word FieldNum) {
  if (FAlteringStructure && !IsRemote()) return GetFieldDefinitionByNumber(FieldNum);
  return GetFieldDefinitionByPos(FieldNum);
}

TDIRIDIFieldDefinition* TDIRIDICursor::GetFieldDefinitionByNumber(Word FieldNum) {
  TDIRIDIFieldDefinition* Found = FindFieldByNumber(OwnFields(FFieldDefinitions, FFieldCount), FieldNum);
  if (Found == nullptr) RaiseNoSuchField(IntToStrA(FieldNum));
  return Found;
}

TDIRIDIFieldDefinition* TDIRIDICursor::GetFieldDefinitionByPos(Integer FieldIndex) {
  TDIRIDIFieldDefinition* Found = FindFieldByPos(OwnFields(FFieldDefinitions, FFieldCount), FieldIndex);
  if (Found == nullptr) RaiseNoSuchField(IntToStrA(FieldIndex));
  return Found;
}

TDIRIDIFieldDefinition* TDIRIDICursor::GetFieldDefinitionByName(const AnsiString& NameOfField) {
  TDIRIDIFieldDefinition* Found =
      FindFieldByName(OwnFields(FFieldDefinitions, FFieldCount), NameOfField, static_cast<Cardinal>(FLocaleID));
  if (Found == nullptr) RaiseNoSuchField(NameOfField);
  return Found;
}

bool TDIRIDICursor::FieldExists(const AnsiString& NameOfField) const {
  return FindFieldByName(OwnFields(FFieldDefinitions, FFieldCount), NameOfField, static_cast<Cardinal>(FLocaleID)) !=
         nullptr;
}

void TDIRIDICursor::UpdateFieldDefinitionByPos(Integer FieldIndex, const TDIRIDIFieldDefinition& Buffer) {
  *GetFieldDefinitionByPos(FieldIndex) = Buffer;
}

TDIRIDIFieldDefinition* TDIRIDICursor::GetPhysicalFieldDefinitionForFieldName(const AnsiString& NameOfField) {
  const TDIRIDIFieldDefinition* Field = GetFieldDefinitionByName(NameOfField);
  if (Field->OriginFieldNum == 0) return nullptr;
  return GetPhysicalFieldDefinitionByNumber(Field->OriginFieldNum);
}

// ---- The table's stored definitions ----

TDIRIDITableManager& TDIRIDICursor::FieldTableManager() const {
  if (FTableManager == nullptr) [[unlikely]] CheckOpen();
  return *FTableManager;
}

void TDIRIDICursor::RaiseNoSuchField(const AnsiString& Field) const {
  // A closed cursor has no fields at all: that, not the field, is wrong.
  if (FFieldCount == 0) CheckOpen();
  RaiseFieldOutOfRange(ErrorNames(), Field);
}

TDIRIDIFieldDefinition* TDIRIDICursor::GetPhysicalFieldDefinition(Word FieldNum) {
  if (FAlteringStructure && !IsRemote()) [[unlikely]] return GetPhysicalFieldDefinitionByNumber(FieldNum);
  return GetPhysicalFieldDefinitionByPos(FieldNum);
}

[[gnu::noinline]] TDIRIDIFieldDefinition* TDIRIDICursor::GetPhysicalFieldDefinitionByNumber(Word FieldNum) {
  TDIRIDIFieldDefinition* Found = FieldTableManager().GetFieldDefinitionByNumber(FieldNum);
  if (Found == nullptr) RaiseFieldOutOfRange(ErrorNames(), IntToStrA(FieldNum));
  return Found;
}

TDIRIDIFieldDefinition* TDIRIDICursor::GetPhysicalFieldDefinitionByPos(Integer FieldIndex) {
  return FieldTableManager().GetFieldDefinitionByPos(FieldIndex);
}

TDIRIDIFieldDefinition* TDIRIDICursor::GetPhysicalFieldDefinitionByName(const AnsiString& NameOfField) {
  TDIRIDIFieldDefinition* Found = FieldTableManager().GetFieldDefinitionByName(NameOfField);
  if (Found == nullptr) RaiseFieldOutOfRange(ErrorNames(), NameOfField);
  return Found;
}

Word TDIRIDICursor::GetPhysicalFieldNumber(const AnsiString& NameOfField) {
  return FieldTableManager().GetFieldNumber(NameOfField);
}

void TDIRIDICursor::UpdatePhysicalFieldDefinitionByPos(Integer FieldIndex, const TDIRIDIFieldDefinition& Buffer) {
  FieldTableManager().UpdateFieldDefinitionByPos(FieldIndex, Buffer);
}

}  // namespace diridi
