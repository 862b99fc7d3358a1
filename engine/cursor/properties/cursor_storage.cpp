// The cursor's primitives over the free chains of its table's files
// (records, index pages, blob blocks), the path record of its index
// descents, and the space its table's blobs take.
#include <unordered_set>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {

// ---- Records on the free record chain ----

TDIRIDIRecord* TDIRIDICursor::AllocateRecord() {
  // TakeRecordSlot needs the slot's old status to tell whether it carries a chain link, so the
  // record is marked used only after that call returns.
  TDIRIDIRecord* Record = TakeRecordSlot();
  Record->SetStatus(RecordStatusUsed);
  PutRecordNo(Record->Buffer(), Record->Number());
  return Record;
}

// Takes the slot the table manager offers next and moves the free head past it. The status is left
// as found, so the caller has to set it.
TDIRIDIRecord* TDIRIDICursor::TakeRecordSlot() {
  const Integer Number = FTableManager->GetNextFreeRecordNumber();
  TDIRIDIRecord* Record = nullptr;
  FTableManager->GetRecord(nullptr, Number, false, 0, Record);
  if (Record == nullptr) RaiseCursorError(DIRIDI_READERR);
  Record->BeforeChange();
  // A free slot passes its link on to the head: if record 7 is taken and links to 4, the head
  // becomes 4. A slot of another status carries no link, so the head becomes 0.
  FTableManager->SetNextFreeRecordNumber(Record->Status() == RecordStatusFree ? Record->NextFreeNumber() : 0);
  Record->SetIsDirty(true);
  return Record;
}

// Puts the record at the front of the free chain. With cached updates only its status changes, and
// neither the link nor the table's head is touched.
void TDIRIDICursor::ReleaseRecord(TDIRIDIRecord& Record) {
  Record.BeforeChange();
  Record.SetStatus(RecordStatusFree);
  if (!FCachedUpdates) {
    const Integer Head = FTableManager->GetNextFreeRecordNumber();
    // A head one past the records in the file names no free slot, so the link is stored as 0, the
    // end of the chain. With 10 records used, a head of 11 gives link 0 and a head of 4 stays 4.
    Record.SetNextFreeNumber(Head == FTableManager->PhysicalRecordsUsed() + 1 ? 0 : Head);
    FTableManager->SetNextFreeRecordNumber(Record.Number());
  }
  Record.SetIsDirty(true);
}

// ---- Path record of the index descents ----

Integer TDIRIDICursor::CurParentPage() const { return FParentPages[FCurIndexLevel]; }
void TDIRIDICursor::SetCurParentPage(Integer Value) { FParentPages[FCurIndexLevel] = Value; }
Integer TDIRIDICursor::CurIndexKeyCounter() const { return FIndexKeyCounters[FCurIndexLevel]; }
void TDIRIDICursor::SetCurIndexKeyCounter(Integer Value) { FIndexKeyCounters[FCurIndexLevel] = Value; }

void TDIRIDICursor::IndexLevelDown() {
  // A descent that keeps going down, as through pages that link in a circle, ends here with an
  // error.
  if (FCurIndexLevel >= MaxTreeLevels) RaiseCursorError(DIRIDI_INDEXCORRUPT);
  ++FCurIndexLevel;
}

void TDIRIDICursor::IndexLevelUp() {
  // Level 1 is the floor, so a call made there changes nothing.
  if (FCurIndexLevel > 1) --FCurIndexLevel;
}

// Empties the slots of every level but leaves FCurIndexLevel where it stands.
void TDIRIDICursor::ClearParentPages() { FParentPages.fill(0); }
void TDIRIDICursor::ClearIndexKeyCounters() { FIndexKeyCounters.fill(0); }

// ---- Space of the blobs ----

LargeInt TDIRIDICursor::GetBlobSpaceUsed() {
  if (FTableManager == nullptr || !FTableManager->HasBlobFields()) return 0;
  const LargeInt BlockSize = FTableManager->BlobBlockSize();
  const LargeInt BufferSize = FTableManager->BlobBlockBufferSize();
  std::vector<const TDIRIDIFieldDefinition*> BlobFields;
  for (Integer Pos = 1; Pos <= FTableManager->FieldCount(); ++Pos) {
    const TDIRIDIFieldDefinition* Field = FTableManager->GetFieldDefinitionByPos(Pos);
    if (Field->DataType == DIRIDI_BLOB) BlobFields.push_back(Field);
  }
  LargeInt Total = 0;
  BeginTableRead();
  try {
    const Integer Used = FTableManager->PhysicalRecordsUsed();
    const Integer Blocks = FTableManager->PhysicalBlocksUsed();
    for (Integer Number = 1; Number <= Used; ++Number) {
      TDIRIDIRecord* Record = nullptr;
      FTableManager->GetRecord(nullptr, Number, true, 1, Record);
      if (Record == nullptr) RaiseCursorError(DIRIDI_READERR);
      // First block numbers are gathered so that the record can be given back before any block is
      // fetched.
      std::vector<Integer> FirstBlocks;
      if (Record->Status() != RecordStatusFree) {
        for (const TDIRIDIFieldDefinition* Field : BlobFields) {
          const Byte* Value = Record->Buffer() + Field->Offset;
          // A blob field starts with one byte that is zero when there is nothing to count,
          // followed by its first block number in four bytes.
          const Integer First = GetInt32LE(Value + 1);
          if (Value[0] != 0 && First > 0) FirstBlocks.push_back(First);
        }
      }
      FTableManager->PutRecord(Record);
      for (const Integer First : FirstBlocks) {
        // A block number past the file belongs to a damaged record, which
        // verification reports; it takes no room.
        if (First > Blocks) continue;
        TDIRIDIBlock* Block = nullptr;
        FTableManager->GetBlock(nullptr, First, false, 0, Block);
        const LargeInt Length = Block->TotalLength();
        FTableManager->PutBlock(Block);
        // Rounds up to whole blocks by what a block can hold, then counts each at its full size.
        // If blocks of 1024 bytes held 1000, a blob of 2500 would take 3 blocks, or 3072 bytes.
        if (Length > 0) Total += (Length + BufferSize - 1) / BufferSize * BlockSize;
      }
    }
    // The free chain, followed at most once round the file.
    std::unordered_set<Integer> Seen;
    // A number outside the file or one already seen ends the walk, so a chain 5, 8, 5 counts two
    // blocks and stops.
    for (Integer Free = FTableManager->GetNextFreeBlockNumber();
         Free >= 1 && Free <= Blocks && Seen.insert(Free).second;) {
      Total += BlockSize;
      TDIRIDIBlock* Block = nullptr;
      FTableManager->GetBlock(nullptr, Free, false, 0, Block);
      Free = Block->NextNumber();
      FTableManager->PutBlock(Block);
    }
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
  return Total;
}

}  // namespace diridi
