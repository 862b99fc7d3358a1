// Records appended a run at a time: each record as a row by row append
// puts it, the run in one change.
#include "engine/cursor/editing/batch_append.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {

namespace {

constexpr Integer kRunLimit = 256;
thread_local Integer tRunLimit = kRunLimit;
thread_local Integer tRunsWritten = 0;
thread_local Integer tRunsReplayed = 0;

}  // namespace

// ---- The run in one change ----

bool TDIRIDICursor::AppendRecordRun(const Byte* Records, Integer Count) {
  CheckOpen();
  CheckNotReadOnly();
  if (Count <= 0) return true;
  // Only where an append of its own would lock nothing, call no trigger
  // or error hook, and write nothing besides the slot and the keys.
  if (IsRemote() || !FExclusive || !FSuppressTriggers || FCachedUpdates || FHasValidityChecks ||
      FHasAutoIncFields || FKeyRemovalBatch != nullptr || FTableManager->HasBlobFields()) {
    return false;
  }
  EditIndexes();
  if (FEditTextIndex) return false;

  const auto Size = static_cast<std::size_t>(FRecordSize);
  // What each append leaves of the record it was shown before: nothing.
  FLastRecord->SetSize(FRecordSize);
  std::fill_n(FLastRecord->Buffer(), Size, Byte{0});
  FLastRecord->SetNumber(0);

  BeginTableWrite();
  const Integer DataStamp = FLastDataUpdateStamp;
  const Integer IndexStamp = FLastIndexUpdateStamp;
  const Integer BlobStamp = FLastBlobUpdateStamp;
  Integer LastNumber = 0;
  std::vector<Byte> LastStored;
  FTableManager->BeginChange();
  try {
    for (Integer I = 0; I < Count; ++I) {
      const Integer NewNumber = FTableManager->GetNextFreeRecordNumber();
      // A slot the table cannot lock is one it cannot take either.
      if (NewNumber < 1 || NewNumber > FTableManager->PhysicalRecordsUsed() + 1) {
        RaiseCursorError(DIRIDI_RECLOCKFAILED);
      }
      FScratchRecord->SetSize(FRecordSize);
      FScratchRecord->SetNumber(NewNumber);
      Byte* Scratch = FScratchRecord->Buffer();
      std::copy_n(Records + static_cast<std::size_t>(I) * Size, Size, Scratch);
      PutRecordNo(Scratch, 0);
      SetRecordID(Scratch, false);
      BuildInsertKeys(Scratch);
      InsertCheckedUniqueKeys(NewNumber);

      TDIRIDIRecord* Slot = TakeRecordSlot();
      try {
        if (Slot->Number() != NewNumber) RaiseCursorError(DIRIDI_READERR);
        const Integer SlotSize = Slot->Size();
        const Integer Copied = std::min<Integer>(SlotSize, FRecordSize);
        std::copy_n(Scratch, Copied, Slot->Buffer());
        std::fill(Slot->Buffer() + Copied, Slot->Buffer() + SlotSize, Byte{0});
        Slot->SetStatus(RecordStatusUsed);
        Slot->SetIsDirty(true);
        FTableManager->IncRecordCount();
        SetRecordID(Slot->Buffer(), true);
        InsertBuiltKeys(NewNumber, true);
        if (I + 1 == Count) {
          // The last record becomes the cursor's current one.
          LastStored.assign(Size, Byte{0});
          std::copy_n(Slot->Buffer(), Copied, LastStored.data());
        }
      } catch (...) {
        FTableManager->PutRecord(Slot);
        throw;
      }
      FTableManager->PutRecord(Slot);
      LastNumber = NewNumber;
      // What each append's flush does to an exclusive table: the headers'
      // stamps move on, once per record as the files keep them.
      FTableManager->UpdateHeaderStamps(true, true, false);
    }
    FTableManager->EndChange();
  } catch (...) {
    // The run is taken back whole; when even that fails, the table is in
    // no state to take the records again, and the error stands.
    bool Undone = true;
    try {
      FTableManager->UndoChange();
    } catch (...) {
      Undone = false;
    }
    FLastDataUpdateStamp = DataStamp;
    FLastIndexUpdateStamp = IndexStamp;
    FLastBlobUpdateStamp = BlobStamp;
    EndTableWrite();
    if (!Undone) throw;
    return false;
  }
  // The cursor's own writes are no change of another user.
  SynchLastUpdateStamps();
  FCurrentRecord->SetSize(FRecordSize);
  std::copy_n(LastStored.data(), Size, FCurrentRecord->Buffer());
  FCurrentRecord->SetNumber(LastNumber);
  PutRecordNo(FCurrentRecord->Buffer(), LastNumber);
  FCurRecordNumber = LastNumber;
  FBOF = false;
  FEOF = false;
  EndTableWrite();
  return true;
}

// ---- The writer's runs ----

TDIRIDIBatchAppend::TDIRIDIBatchAppend(TDIRIDICursor& Cursor)
    : FCursor(Cursor), FSize(static_cast<std::size_t>(Cursor.RecordSize())), FUnwinding(std::uncaught_exceptions()) {}

TDIRIDIBatchAppend::~TDIRIDIBatchAppend() {
  if (FCount == 0 || std::uncaught_exceptions() <= FUnwinding) return;
  try {
    Flush();
  } catch (...) {
    // The error on its way is the one the writer's caller sees.
  }
}

void TDIRIDIBatchAppend::Add(const Byte* Record) {
  const auto Limit = static_cast<std::size_t>(std::max<Integer>(tRunLimit, 1));
  // Room grows as rows come: most results of a prepared point look-up
  // hold one row.
  const std::size_t Needed = (static_cast<std::size_t>(FCount) + 1) * FSize;
  if (FRecords.size() < Needed) FRecords.resize(std::min(std::max(Needed, 2 * FRecords.size()), Limit * FSize));
  std::memcpy(FRecords.data() + static_cast<std::size_t>(FCount) * FSize, Record, FSize);
  if (static_cast<std::size_t>(++FCount) >= Limit) Flush();
}

void TDIRIDIBatchAppend::Flush() {
  // The records are let go first: a record that fails below stops the
  // writer, as its append would have, and the ones after it go with it.
  const Integer Count = std::exchange(FCount, 0);
  if (Count == 0) return;
  if (FCursor.AppendRecordRun(FRecords.data(), Count)) {
    ++tRunsWritten;
    return;
  }
  ++tRunsReplayed;
  std::vector<Byte> Record(FSize);
  for (Integer I = 0; I < Count; ++I) {
    std::memcpy(Record.data(), FRecords.data() + static_cast<std::size_t>(I) * FSize, FSize);
    FCursor.AppendRecord(Record.data(), false, false, false, true, false);
  }
}

Integer TDIRIDIBatchAppend::RunLimit() { return tRunLimit; }
void TDIRIDIBatchAppend::SetRunLimit(Integer Value) { tRunLimit = std::max<Integer>(Value, 1); }
Integer TDIRIDIBatchAppend::RunsWritten() { return tRunsWritten; }
Integer TDIRIDIBatchAppend::RunsReplayed() { return tRunsReplayed; }

}  // namespace diridi
