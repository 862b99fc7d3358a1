// The current record, the record header of a record buffer, the index
// position and the primary index of a table whose index file was missing.
// The visible sequence and the position before the first record belong to
// navigation (navigation/).
#include <algorithm>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

// Moves records between the table and the cursor's own buffer and keeps the cursor's picture of
// its active index. SetCurrentRecord checks a physical record number and holds the table for
// reading while RefreshCurrentRecord copies the record in, from a run already in memory or through
// the table manager, and computes the expression fields. SelectIndexPos copies an index definition
// into the key fields that the rest of the cursor uses. RebuildPrimaryIndex refills index 0 from
// the data file and is called during an open, before that index is selected.
constexpr Integer kStatusOffset = 0;
constexpr Integer kRecordNoOffset = 1;
constexpr Integer kRecordIDOffset = 5;
constexpr Integer kRecordHashOffset = 9;
// Status takes byte 0, the record number bytes 1 to 4, the ID bytes 5 to 8 and the 16-byte digest
// bytes 9 to 24, so the header is 25 bytes. A change to one offset stops the build here.
static_assert(kRecordHashOffset + static_cast<Integer>(sizeof(TMD5Digest)) == RecordHeaderSize);
// The RecordID key: presence byte and the ID.
constexpr Integer kRecordIDKeySize = 5;
// Offset of a blob field's signature after its presence byte and block.
constexpr Integer kBlobSignatureOffset = 5;

}  // namespace

// ---- Record header of a record buffer ----

Byte TDIRIDICursor::GetRecordStatus(const Byte* RecordBuffer) { return RecordBuffer[kStatusOffset]; }
void TDIRIDICursor::PutRecordStatus(Byte* RecordBuffer, Byte Value) { RecordBuffer[kStatusOffset] = Value; }
// The number starts at an odd offset, so it is read through the little-endian helper and not by
// casting the pointer.
Integer TDIRIDICursor::GetRecordNo(const Byte* RecordBuffer) { return GetInt32LE(RecordBuffer + kRecordNoOffset); }
void TDIRIDICursor::PutRecordNo(Byte* RecordBuffer, Integer Value) {
  PutInt32LE(RecordBuffer + kRecordNoOffset, Value);
}
Integer TDIRIDICursor::GetRecordID(const Byte* RecordBuffer) { return GetInt32LE(RecordBuffer + kRecordIDOffset); }
void TDIRIDICursor::PutRecordID(Byte* RecordBuffer, Integer Value) {
  PutInt32LE(RecordBuffer + kRecordIDOffset, Value);
}
// Copied byte by byte because the digest starts at offset 9, where a cast pointer could be
// misaligned.
TMD5Digest TDIRIDICursor::GetRecordHash(const Byte* RecordBuffer) {
  TMD5Digest Digest;
  std::copy_n(RecordBuffer + kRecordHashOffset, sizeof(TMD5Digest), reinterpret_cast<Byte*>(&Digest));
  return Digest;
}
void TDIRIDICursor::PutRecordHash(Byte* RecordBuffer, const TMD5Digest& Value) {
  std::copy_n(reinterpret_cast<const Byte*>(&Value), sizeof(TMD5Digest), RecordBuffer + kRecordHashOffset);
}

namespace {

// FieldNum is used as a position in either list. Physical fields come from the table manager;
// without one, the cursor's own copies answer even if physical fields were asked for. The
// reference is borrowed from whichever list was used.
const TDIRIDIFieldDefinition& BlobField(const TDIRIDICursor& Cursor, Word FieldNum,
                                        bool UsePhysicalFields) {
  const TDIRIDIFieldDefinition* Field =
      UsePhysicalFields && Cursor.TableManager() != nullptr
          ? Cursor.TableManager()->GetFieldDefinitionByPos(FieldNum)
          : Cursor.FieldDefinition(FieldNum);
  if (Field == nullptr) Cursor.RaiseCursorError(DIRIDI_OUTOFRANGE);
  return *Field;
}

}  // namespace

// For a field at offset 30 the presence byte is at 30, the block at 31 to 34 and the signature at
// 35 to 38. The buffer must reach that far; nothing here checks it.
Integer TDIRIDICursor::GetBlobSignature(Word FieldNum, const Byte* RecordBuffer,
                                        bool UsePhysicalFields) const {
  return GetInt32LE(RecordBuffer + BlobField(*this, FieldNum, UsePhysicalFields).Offset +
                    kBlobSignatureOffset);
}

void TDIRIDICursor::PutBlobSignature(Word FieldNum, Byte* RecordBuffer, bool UsePhysicalFields,
                                     Integer Value) const {
  PutInt32LE(RecordBuffer + BlobField(*this, FieldNum, UsePhysicalFields).Offset + kBlobSignatureOffset,
             Value);
}

// Presence 1 means the field has a value. The block and signature after it are left as they are,
// so the caller has to fill them.
void TDIRIDICursor::ResetBlobNull(Word FieldNum, Byte* RecordBuffer, bool UsePhysicalFields) const {
  RecordBuffer[BlobField(*this, FieldNum, UsePhysicalFields).Offset] = 1;
}

// ---- Current record ----

namespace {

// A record that is not in the table: empty, of the cursor's record size.
void MakeEmptyRecord(TDIRIDIRecord& Record, Integer Size) {
  Record.SetSize(Size);
  std::fill_n(Record.Buffer(), Size, Byte{0});
  Record.SetNumber(0);
}

}  // namespace

void TDIRIDICursor::SetCurrentRecord(Integer RecNumber) {
  if (FCurrentRecord == nullptr) return;
  // The limit is physical, so a free record inside it is accepted. With 10 records used, 1 to 10
  // are read, while 0 and 11 give an empty record and leave FCurRecordNumber and the begin and end
  // flags alone.
  if (RecNumber < 1 || RecNumber > PhysicalRecordsUsed()) {
    MakeEmptyRecord(*FCurrentRecord, FRecordSize);
  } else {
    // From here each way out, normal or by exception, must pass ReadUnlockTable exactly once.
    BeginTableRead();
    try {
      FCurRecordNumber = RecNumber;
      RefreshCurrentRecord(0);
    } catch (...) {
      ReadUnlockTable();
      throw;
    }
    FBOF = false;
    FEOF = false;
    ReadUnlockTable();
    return;
  }
  // Reached only with the empty record; RefreshCurrentRecord has already done this for a record
  // that was read.
  CalculateExpressionFields(FCurrentRecord->Buffer());
}

void TDIRIDICursor::RefreshCurrentRecord(Byte Direction) {
  if (FCurrentRecord == nullptr) return;
  // Cleared first, so a read that throws cannot leave a mark vouching for a buffer that was not
  // filled.
  FReadMark = {};
  if (FCurRecordNumber < 1) {
    MakeEmptyRecord(*FCurrentRecord, FRecordSize);
  } else if (const Byte* Copied = RecordFromRun(Direction)) {
    FCurrentRecord->SetSize(FRecordSize);
    // The shorter length wins: a stored record of 120 bytes gives a cursor record of 100 just its
    // first 100, and a shorter one is not read past its end.
    std::copy_n(Copied, std::min(FTableManager->DataFile().RecordLength(), FRecordSize), FCurrentRecord->Buffer());
    FCurrentRecord->SetNumber(FCurRecordNumber);
    // With cached updates the number already in the stored header is kept, so it may differ from
    // the record's physical number.
    if (!FCachedUpdates) PutRecordNo(FCurrentRecord->Buffer(), FCurRecordNumber);
    FReadMark = MarkEntry(FCurLeafNumber, FCurKeyCounter, FCurRecordNumber);
  } else {
    TDIRIDIRecord* Stored = nullptr;
    // A read that finds the table changed meanwhile is made once more.
    if (!FTableManager->GetRecord(this, FCurRecordNumber, true, Direction, Stored)) {
      FTableManager->GetRecord(this, FCurRecordNumber, false, Direction, Stored);
    }
    // The result of the second read is not looked at; a null record is what counts as failure.
    if (Stored == nullptr) RaiseCursorError(DIRIDI_READERR);
    FCurrentRecord->SetSize(FRecordSize);
    std::copy_n(Stored->Buffer(), std::min(Stored->Size(), Integer{FRecordSize}), FCurrentRecord->Buffer());
    FCurrentRecord->SetNumber(FCurRecordNumber);
    if (!FCachedUpdates) PutRecordNo(FCurrentRecord->Buffer(), FCurRecordNumber);
    // The record goes back to the table manager once its bytes are copied, and Stored must not be
    // used after this.
    FTableManager->PutRecord(Stored);
    FReadMark = MarkEntry(FCurLeafNumber, FCurKeyCounter, FCurRecordNumber);
  }
  CalculateExpressionFields(FCurrentRecord->Buffer());
}

// ---- Index position and the steps that end an open ----

bool TDIRIDICursor::IndexExists(const AnsiString& NewName) const {
  return FTableManager != nullptr && FTableManager->IndexExists(NewName);
}

// Besides 128 for none and 255 for physical order, only slots 0 to 31 pass. A bad position is
// refused before any field changes, so the old index stays selected.
void TDIRIDICursor::SelectIndexPos(Byte NewIndexPos) {
  // Only the stored slots, physical order and "none" are positions.
  if (NewIndexPos >= IndexSlotCount && NewIndexPos != PhysicalIndexPos && NewIndexPos != NoIndexPos) {
    RaiseCursorError(DIRIDI_INVALIDINDEXNAME, {}, std::to_string(NewIndexPos));
  }
  CheckOpen();
  FIndexPos = NewIndexPos;
  // Cleared in full, so an index with two key fields does not inherit entries 3 and 4 from a
  // longer one.
  FKeyFields.fill(0);
  FKeyFieldDefinitions.fill(nullptr);
  FKeyDescendingFields.fill(false);
  // Without a table manager the position is still recorded, but the index details stay blank.
  if (NewIndexPos == PhysicalIndexPos || NewIndexPos == NoIndexPos || FTableManager == nullptr) {
    FIndexName.clear();
    FKeySize = 0;
    FKeyFieldCount = 0;
    FKeyCompressionType = 0;
    FKeyDescending = false;
    FKeyUnique = false;
    FKeyCaseInsensitive = false;
    FNoKeyStatistics = false;
    return;
  }
  const TDIRIDIIndexDefinition& Definition = FTableManager->GetIndexDefinition(NewIndexPos);
  FIndexName = Definition.IndexName;
  FKeySize = Definition.KeySize;
  FKeyFieldCount = Definition.KeyFieldCount;
  FKeyCompressionType = Definition.KeyCompressionType;
  FKeyDescending = Definition.KeyDescending;
  FKeyUnique = Definition.KeyUnique;
  FKeyCaseInsensitive = Definition.KeyCaseInsensitive;
  FNoKeyStatistics = Definition.NoKeyStatistics;
  const Integer Count = std::min<Integer>(Definition.KeyFieldCount, MaxKeyFields);
  for (Integer I = 1; I <= Count; ++I) {
    // The definition counts its key fields from 0 and the cursor from 1: KeyFields[0] goes to
    // FKeyFields[1].
    const Word FieldNum = Definition.KeyFields[static_cast<std::size_t>(I - 1)];
    FKeyFields[static_cast<std::size_t>(I)] = FieldNum;
    FKeyDescendingFields[static_cast<std::size_t>(I)] =
        Definition.KeyDescendingFields[static_cast<std::size_t>(I - 1)];
    // The record ID and the record hash live in the record header and are not table fields, so
    // their entries stay nullptr; KeyFieldDefinition can supply a definition for them. The other
    // pointers belong to the table manager and not to the cursor's copies.
    if (FieldNum != RecordIDFieldNumber && FieldNum != RecordHashFieldNumber) {
      FKeyFieldDefinitions[static_cast<std::size_t>(I)] = FTableManager->GetFieldDefinitionByNumber(FieldNum);
    }
  }
}

const TDIRIDIFieldDefinition* TDIRIDICursor::KeyFieldDefinition(Word FieldNum) const {
  if (FieldNum == RecordIDFieldNumber || FieldNum == RecordHashFieldNumber) {
    return LookupKeyField(TDIRIDIKeyFieldLookup{}, FieldNum);
  }
  return FieldNum != 0 && FTableManager != nullptr ? FTableManager->GetFieldDefinitionByNumber(FieldNum) : nullptr;
}

void TDIRIDICursor::RebuildPrimaryIndex() {
  // A recreated index file holds only the RecordID primary index: its key
  // is the presence byte and the ID of every record in use.
  FTableManager->WriteLockTable();
  // The write lock is held until the flush is done, and a failure gives it back before the error
  // goes on to the open.
  try {
    TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile());
    Tree.SelectIndex(0);
    std::array<Byte, kRecordIDKeySize> Key{};
    const Integer Used = FTableManager->PhysicalRecordsUsed();
    for (Integer Number = 1; Number <= Used; ++Number) {
      TDIRIDIRecord* Stored = nullptr;
      FTableManager->GetRecord(nullptr, Number, true, 1, Stored);
      if (Stored == nullptr) RaiseCursorError(DIRIDI_READERR);
      // Status and ID are taken out before PutRecord hands the record back.
      const bool InUse = Stored->Status() != RecordStatusFree;
      const Integer ID = Stored->ID();
      FTableManager->PutRecord(Stored);
      if (!InUse) continue;
      Key.fill(0);
      // A record with ID 7 stored as number 3 gets the presence byte 1 followed by the encoded 7,
      // and the entry points to record 3.
      Key[0] = 1;
      IntegerToKey(ID, &Key[1]);
      Tree.InsertIndexKey(Key.data(), Number);
    }
    FTableManager->FlushBuffers(false, false, true, false, false);
  } catch (...) {
    FTableManager->WriteUnlockTable();
    throw;
  }
  FTableManager->WriteUnlockTable();
  // OpenLocal took the stamps before this rebuild; without taking them again the cursor could
  // mistake its own writes for another's change.
  SynchLastUpdateStamps();
}

// ---- Filters ----

bool TDIRIDICursor::FindFilterKey(const Byte* Key, Integer& Index) const {
  // Index is set even when the key is missing and is then the place where it would go. With keys
  // 10, 20 and 30, looking for 20 gives 1 and true, 25 gives 2 and false, and 40 gives 3 and
  // false, where the size test keeps Compare from running past the end.
  const size_t Position = FFilterKeys.LowerBound(Key);
  Index = static_cast<Integer>(Position);
  return Position < FFilterKeys.Keys().size() && FFilterKeys.Compare(static_cast<Integer>(Position), Key) == 0;
}

}  // namespace diridi
