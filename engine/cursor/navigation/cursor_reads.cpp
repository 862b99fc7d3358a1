// Record reads of a local cursor (current, next, prior, a clone of the
// current one) and the read-ahead counts it gives the data file when its
// cache misses.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/cursor_steps.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/table/blob_buffer.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {

namespace {

// After a step and RefreshCurrentRecord: whether the record reached is
// visible without VerifyCurrentRecord's checks. A step in physical order
// lands only on members of the filter bitmap, and reading the record
// changes no bitmap: what remains to be seen is whether the record is in
// use.
bool SteppedOntoVisibleRecord(const TDIRIDICursor& Cursor) {
  return Cursor.IsPhysicalNavigation() && Cursor.FiltersInEffect() && !Cursor.IsBOF() && !Cursor.IsEOF() &&
         Cursor.PhysicalRecordNumber() >= 1 && Cursor.CurrentRecordBuffer() != nullptr &&
         Cursor.PhysicalRecordsUsed() != 0 &&
         TDIRIDICursor::GetRecordStatus(Cursor.CurrentRecordBuffer()) != RecordStatusFree;
}

}  // namespace

Word TDIRIDICursor::GetNextRecord(Byte* RecordBuffer) {
  CheckOpen();
  if (IsRemote()) return RemoteReadAhead(true, RecordBuffer);
  TDIRIDITableReadBracket Read(*this);
  if (FBOF && BeginMarkHolds()) {
    // SetToBegin read the first record and nothing changed since: the
    // cursor stands on it already.
    FBeginMark = {};
    FBOF = false;
  } else if (!TDIRIDICursorSteps::StepOntoNeighbour(*this, true) && !TDIRIDICursorSteps::StepAlongLeaf(*this, true)) {
    if (FBOF) {
      SetToFirst();
    } else {
      SkipRecords(1);
    }
    // A step past the last record leaves the cursor on it: the buffer read
    // from it stands while the table has not changed since.
    if (!(FEOF && !FBOF && !FCachedUpdates && StillHoldsRecord(FReadMark))) {
      RefreshCurrentRecord(DIRIDI_DIRECTION_FORWARD);
    }
    if (!SteppedOntoVisibleRecord(*this)) VerifyCurrentRecord(DIRIDI_DIRECTION_FORWARD);
  }
  if (FEOF) {
    if (RecordBuffer != nullptr) std::memset(RecordBuffer, 0, FRecordSize);
    return DIRIDI_EOF;
  }
  if (RecordBuffer != nullptr) std::memcpy(RecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
  return 0;
}

Word TDIRIDICursor::GetPriorRecord(Byte* RecordBuffer) {
  CheckOpen();
  if (IsRemote()) return RemoteReadAhead(false, RecordBuffer);
  TDIRIDITableReadBracket Read(*this);
  if (!TDIRIDICursorSteps::StepOntoNeighbour(*this, false) && !TDIRIDICursorSteps::StepAlongLeaf(*this, false)) {
    if (FEOF) {
      SetToLast();
    } else {
      SkipRecords(-1);
    }
    RefreshCurrentRecord(DIRIDI_DIRECTION_BACKWARD);
    if (!SteppedOntoVisibleRecord(*this)) VerifyCurrentRecord(DIRIDI_DIRECTION_BACKWARD);
  }
  if (FBOF) {
    if (RecordBuffer != nullptr) std::memset(RecordBuffer, 0, FRecordSize);
    return DIRIDI_BOF;
  }
  if (RecordBuffer != nullptr) std::memcpy(RecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
  return 0;
}

Word TDIRIDICursor::GetCurrentRecord(Byte* RecordBuffer, bool LockIt) {
  CheckOpen();
  if (IsRemote()) return RemoteGetCurrentRecord(RecordBuffer, LockIt);
  TDIRIDITableReadBracket Read(*this);
  if (LockIt && FCurRecordNumber != 0) LockCurrentForChange(RecordBuffer, nullptr);
  return CurrentRecordInto(RecordBuffer);
}

Word TDIRIDICursor::CurrentRecordInto(Byte* RecordBuffer) const {
  Word Result = 0;
  if (FBOF && FEOF) {
    Result = DIRIDI_NOCURRREC;
  } else if (FBOF) {
    Result = DIRIDI_BOF;
  } else if (FEOF) {
    Result = DIRIDI_EOF;
  }
  if (RecordBuffer != nullptr) {
    if (Result != 0) {
      std::memset(RecordBuffer, 0, FRecordSize);
    } else {
      std::memcpy(RecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
    }
  }
  return Result;
}

Word TDIRIDICursor::CloneCurrentRecord(Byte* RecordBuffer) {
  CheckOpen();
  if (IsRemote()) return RemoteCloneCurrentRecord(RecordBuffer);
  TDIRIDITableReadBracket Read(*this);
  RefreshCurrentRecord(0);
  VerifyCurrentRecord(0);
  if (FBOF && FEOF) return DIRIDI_NOCURRREC;
  if (RecordBuffer == nullptr) return 0;
  std::memset(RecordBuffer, 0, FRecordSize);
  const Byte* Source = FCurrentRecord->Buffer();
  std::vector<Byte> Value;
  for (Word Pos = 1; Pos <= FFieldCount; ++Pos) {
    const TDIRIDIFieldDefinition* Field = FieldDefinition(Pos);
    if (Field == nullptr) continue;
    bool Blank = true;
    Value.assign(static_cast<size_t>(Field->DataSize) + 8, 0);
    GetField(Pos, Source, Field->DataType == DIRIDI_BLOB ? nullptr : Value.data(), Blank);
    // A new record gets its own counter value when it is posted.
    if (Blank || Field->SubType == DIRIDI_AUTOINC) continue;
    if (Field->DataType == DIRIDI_BLOB) {
      // The field names the source's blob; opened as a copy it becomes a
      // blob of the new record with the same contents.
      std::memcpy(RecordBuffer + Field->Offset, Source + Field->Offset, static_cast<size_t>(Field->DataSize) + 1);
      Integer Size = 0;
      OpenBlob(Pos, RecordBuffer, DIRIDI_BLOB_COPY, false, false, Size, true);
      continue;
    }
    PutField(Pos, RecordBuffer, Value.data(), true, false);
  }
  return 0;
}

// ---- The current leaf ----

namespace {

// Gives a page back to the cache on every path.
class TCurrentLeafHold {
 public:
  TCurrentLeafHold(TDIRIDITableManager& Table, TDIRIDIPage* Page) : FTable(Table), FPage(Page) {}
  ~TCurrentLeafHold() { FTable.PutPage(FPage); }
  TCurrentLeafHold(const TCurrentLeafHold&) = delete;
  TCurrentLeafHold& operator=(const TCurrentLeafHold&) = delete;

 private:
  TDIRIDITableManager& FTable;
  TDIRIDIPage* FPage;
};

}  // namespace

TDIRIDIPage* TDIRIDICursor::HoldCurrentLeaf() const {
  if (FTableManager == nullptr || IsPhysicalNavigation() || FCurLeafNumber < 1 ||
      FCurLeafNumber > FTableManager->IndexFile().GetIOBlocksUsed())
    return nullptr;
  TDIRIDIPage* Leaf = nullptr;
  if (!FTableManager->GetPage(nullptr, FIndexPos, FCurLeafNumber, Leaf) || Leaf == nullptr) return nullptr;
  // The position's entry must still be there, in a leaf of this index.
  if (Leaf->KeySize() != FKeySize || !IsLeafPageType(Leaf->PageType()) || FCurKeyCounter < 1 ||
      FCurKeyCounter > Leaf->NumberOfKeys()) {
    FTableManager->PutPage(Leaf);
    return nullptr;
  }
  return Leaf;
}

TDIRIDIPage* TDIRIDICursor::CurrentPage() const {
  if (FCurrentPage == nullptr || FCurrentPageTaken) return FCurrentPage.get();
  FCurrentPage->Initialize(IsPhysicalNavigation() ? 0 : FIndexPos);
  FCurrentPage->SetNumber(0);
  if (TDIRIDIPage* Leaf = HoldCurrentLeaf(); Leaf != nullptr) {
    TCurrentLeafHold Hold(*FTableManager, Leaf);
    FCurrentPage->Copy(*Leaf);
  }
  FCurrentPageTaken = true;
  return FCurrentPage.get();
}

// ---- Read-ahead counts ----

Integer TDIRIDICursor::ReadAheadRun(Integer Count, Byte Direction) {
  // A read that goes on from where the last one asked, the same way and
  // no further than that one could have read, continues a run: the run's
  // read doubles. Any other read starts a run afresh, small, so that a
  // point read (or the first read after an open) loads about what it
  // needs, and a scan reaches the whole count after a few reads.
  const Integer Step = FCurRecordNumber - FReadAheadAt;
  const Integer Moved = Direction == DIRIDI_DIRECTION_FORWARD ? Step : -Step;
  const bool GoesOn = FReadAheadWindow > 0 && Direction == FReadAheadDirection && Moved >= 0 &&
                      Moved <= FReadAheadWindow + FReadAheadWindow / 4 + 2;
  if (!GoesOn) {
    FReadAheadWindow = std::min(kFirstReadAhead, Count);
  } else {
    FReadAheadWindow = FReadAheadWindow > Count / 2 ? Count : FReadAheadWindow * 2;
  }
  FReadAheadWindow = std::max(FReadAheadWindow, 1);
  FReadAheadAt = FCurRecordNumber;
  FReadAheadDirection = Direction;
  return FReadAheadWindow;
}

Integer TDIRIDICursor::GetRecordsToReadAhead(Byte Direction) {
  if (FTableManager == nullptr) return std::max(FReadAheadRecords, 1);
  const Integer Count = ReadAheadRun(std::max(FTableManager->DataFile().ReadAheadBuffers(), 1), Direction);
  const bool Upward = Direction == DIRIDI_DIRECTION_FORWARD;
  Integer Found = 1;
  if (IsPhysicalNavigation() && FRecordsInUsePending) {
    // Asked by the cache within a read: the list of records in use is not
    // made from here, and every record ahead counts as one.
    Found = Count;
  } else if (IsPhysicalNavigation()) {
    // Visible records ahead, stepping over short gaps of hidden ones.
    const Integer Last = FFilterBitmap->BitCount();
    const Integer GapLimit = Count / 4 + 2;
    Integer Gap = 0;
    for (Integer Number = FCurRecordNumber + (Upward ? 1 : -1); Found < Count && Number >= 1 && Number <= Last;
         Number += Upward ? 1 : -1) {
      if (FFilterBitmap->BitSet(Number)) {
        ++Found;
        Gap = 0;
      } else if (++Gap > GapLimit) {
        break;
      }
    }
  } else if (TDIRIDIPage* Leaf = HoldCurrentLeaf(); Leaf != nullptr) {
    // Entries of the current leaf whose records follow each other.
    TCurrentLeafHold Hold(*FTableManager, Leaf);
    const Integer Step = Upward ? 1 : -1;
    for (Integer Entry = FCurKeyCounter; Found < Count; Entry += Step) {
      const Integer Next = Entry + Step;
      if (Next < 1 || Next > Leaf->NumberOfKeys()) break;
      if (Leaf->GetRecordNumber(Next) != Leaf->GetRecordNumber(Entry) + Step) break;
      ++Found;
    }
  }
  const Integer Result = std::max(Found, FReadAheadRecords);
  ++FTotalReadAheads;
  FTotalSizeReadAheads += Result;
  return Result;
}

}  // namespace diridi
