// The cursor's position moves (first, last, skip, seek, no record, re-find)
// in index and physical order, the visibility check of the current record,
// and the visible sequence that ranges and filters leave.
#include <limits>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/cursor_steps.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {

using R = TDIRIDIStepResult;

// ---- The visible sequence ----

void TDIRIDICursor::RefreshRangeAndFilters() {
  if (FTableManager == nullptr) return;
  FRecordsInUsePending = false;
  // Another user's change: the active filters' bitmaps are built again,
  // in physical order too.
  if (FFiltersInEffect || (IsPhysicalNavigation() && AnyFilterActive())) RefreshFilterBitmaps();
  CalcRangeSequenceNumbers();
  if (IsPhysicalNavigation()) {
    // Physical order walks the filter bitmap: the active filters' records
    // (which are in use), else every record in use, listed when next read.
    FFiltersInEffect = true;
    if (AnyFilterActive()) return;
    FRecordsInUsePending = true;
  }
}

void TDIRIDICursor::MakeRecordsInUseList() {
  FRecordsInUsePending = false;
  if (FTableManager == nullptr || FFilterBitmap == nullptr) return;
  const Integer Used = PhysicalRecordsUsed();
  try {
    if (ListRecordsInUseOffFreeChain(Used)) return;
    ReadRecordsInUse(Used);
  } catch (...) {
    // Asked for again at the next read.
    FRecordsInUsePending = true;
    throw;
  }
}

bool TDIRIDICursor::ListRecordsInUseOffFreeChain(Integer Used) {
  // Every record a deletion frees goes on the data file's free chain and
  // leaves the header's count of records in use, in the same change (a
  // cursor collecting cached updates frees records off the chain, but
  // counts them out all the same). So while the header and the caches are
  // the table's own, a chain of free records as long as the count leaves
  // over holds every free record, and the rest are in use: only the chain
  // is read. A header that disagrees with itself or with its chain is left
  // to the full read.
  if (!HeaderCountsTrusted(Used)) return false;
  TDIRIDITableManager& Table = *FTableManager;
  const TDIRIDIDataHeader& Header = Table.DataFile().Header();
  const Integer InUse = Header.RecordCount;
  if (InUse < 0 || InUse > Used) return false;
  const Integer Free = Used - InUse;
  // Chain records lie anywhere: past a quarter of the table, one pass in
  // file order reads hardly more.
  if (Free > Used / 4 + 1) return false;
  if ((Header.NextFreeRecord == 0) != (Free == 0)) return false;
  FFilterBitmap->SetBitCount(Used);
  FFilterBitmap->SetBits();
  Integer Listed = 0;
  Integer Number = Header.NextFreeRecord;
  while (Number != 0) {
    // Outside the file, met before (a loop), or longer than the count:
    // a chain not to be trusted.
    if (Number < 1 || Number > Used || Listed == Free || !FFilterBitmap->BitSet(Number)) break;
    TDIRIDIRecord* Stored = nullptr;
    Table.GetRecord(nullptr, Number, false, DIRIDI_DIRECTION_NONE, Stored);
    if (Stored == nullptr) RaiseCursorError(DIRIDI_READERR);
    const bool OnChain = Stored->Status() == RecordStatusFree;
    const Integer Next = Stored->NextFreeNumber();
    Table.PutRecord(Stored);
    if (!OnChain) break;
    FFilterBitmap->ClearBit(Number);
    ++Listed;
    Number = Next;
  }
  if (Number == 0 && Listed == Free) {
    FFilterRecordCount = InUse;
    return true;
  }
  FFilterBitmap->ClearBits();
  return false;
}

bool TDIRIDICursor::HeaderCountsTrusted(Integer Used) {
  TDIRIDITableManager& Table = *FTableManager;
  if (Used <= 0 || !Table.SeesTableAsStored()) return false;
  const TDIRIDIDataHeader& Header = Table.DataFile().Header();
  // A verification may read another count or length of records than the
  // header's.
  return Used == Header.NextEndingRecord - 1 && Table.DataFile().RecordLength() == Header.RecordLength;
}

bool TDIRIDICursor::SetToBeginUnlisted() {
  if (!FRecordsInUsePending || !IsPhysicalNavigation() || FCachedUpdates || FFilterBitmap == nullptr ||
      FTableManager == nullptr) {
    return false;
  }
  const Integer Used = PhysicalRecordsUsed();
  if (!HeaderCountsTrusted(Used)) return false;
  const TDIRIDIDataHeader& Header = FTableManager->DataFile().Header();
  if (Header.RecordCount != Used || Header.NextFreeRecord != 0) return false;
  // No record is free: the first is the first visible one, and nothing
  // stands before it.
  FBeginMark = {};
  FSequenceNumber = 0;
  FBOF = false;
  FEOF = false;
  FCurRecordNumber = 1;
  RefreshCurrentRecord(DIRIDI_DIRECTION_FORWARD);
  if (FCurrentRecord == nullptr || FCurrentRecord->Number() != 1 ||
      GetRecordStatus(FCurrentRecord->Buffer()) == RecordStatusFree) {
    return false;
  }
  FBOF = true;
  return true;
}

void TDIRIDICursor::ReadRecordsInUse(Integer Used) {
  FFilterBitmap->ClearBits();
  FFilterBitmap->SetBitCount(Used);
  FFilterRecordCount = 0;
  for (Integer Number = 1; Number <= Used; ++Number) {
    // The whole set is made anew, so the reads need not ask about
    // other users (which would hold the table's read lock).
    TDIRIDIRecord* Stored = nullptr;
    FTableManager->GetRecord(nullptr, Number, true, DIRIDI_DIRECTION_FORWARD, Stored);
    if (Stored == nullptr) RaiseCursorError(DIRIDI_READERR);
    const bool InUse = Stored->Status() != RecordStatusFree;
    FTableManager->PutRecord(Stored);
    if (InUse) {
      FFilterBitmap->SetBit(Number);
      ++FFilterRecordCount;
    }
  }
}

// ---- Moves ----

void TDIRIDICursor::SetToNoRecord() {
  FSequenceNumber = 0;
  FBeginSequenceNumber = 0;
  FEndSequenceNumber = 0;
  FFilterRecordCount = 0;
  FBOF = true;
  FEOF = true;
  FCurLeafNumber = 0;
  FCurrentPageTaken = false;
  FCurKeyCounter = 0;
  FCurRecordNumber = 0;
  FFilterKeyPos = 0;
}

void TDIRIDICursor::SetToFirst() {
  if (FTableManager == nullptr) return;
  if (IsPhysicalNavigation()) {
    TDIRIDICursorSteps(*this, true).PhysicalFirst();
    if (FCurRecordNumber == 0) SetToNoRecord();
    return;
  }
  if (FilterKeyMode() && FilterKeyEdge(false)) return;
  if (TotalRecordCount() == 0 ||
      TDIRIDICursorSteps::Run(*this, [](TDIRIDICursorSteps& Steps) { return Steps.First(); }) != R::Moved) {
    SetToNoRecord();
    return;
  }
  FBOF = false;
  FEOF = false;
}

void TDIRIDICursor::SetToLast() {
  if (FTableManager == nullptr) return;
  if (IsPhysicalNavigation()) {
    TDIRIDICursorSteps(*this, true).PhysicalLast();
    if (FCurRecordNumber == 0) SetToNoRecord();
    return;
  }
  if (FilterKeyMode() && FilterKeyEdge(true)) return;
  if (TotalRecordCount() == 0 ||
      TDIRIDICursorSteps::Run(*this, [](TDIRIDICursorSteps& Steps) { return Steps.Last(); }) != R::Moved) {
    SetToNoRecord();
    return;
  }
  FBOF = false;
  FEOF = false;
}

void TDIRIDICursor::SkipRecords(Integer N) {
  CheckOpen();
  CheckLocalOnly();
  if (N == 0) return;
  // A skip back by the lowest Integer has no positive count: it ends
  // before the first record as any other skip that far back does.
  if (N == std::numeric_limits<Integer>::min()) N = -std::numeric_limits<Integer>::max();
  if (IsPhysicalNavigation()) {
    ListRecordsInUse();
    if (FFilterRecordCount == 0) {
      SetToNoRecord();
    } else {
      TDIRIDICursorSteps(*this, true).PhysicalSkip(N);
    }
    return;
  }
  if (FilterKeyMode() && FilterKeySkip(N)) return;
  if (TDIRIDICursorSteps::Run(*this, [N](TDIRIDICursorSteps& Steps) { return Steps.Skip(N); }) != R::Moved) {
    SetToNoRecord();
  }
}

bool TDIRIDICursor::SeekKey(const Byte* Key, bool IsSoftSeek, bool RestoreCrack) {
  if (FTableManager == nullptr || IsPhysicalNavigation()) return false;
  const bool WasBOF = FBOF;
  const bool WasEOF = FEOF;
  bool Found = false;
  bool Moved = false;
  if (!(FilterKeyMode() && FilterKeySeek(Key, IsSoftSeek, Found, Moved))) {
    const R Result = TDIRIDICursorSteps::Run(
        *this, [&](TDIRIDICursorSteps& Steps) { return Steps.Seek(Key, IsSoftSeek, Found); });
    if (Result != R::Moved) {
      // An exact search that misses leaves the cursor as it was (also
      // within a range); anything else found no visible key at all.
      if (IsSoftSeek || (FRangeInEffect && RecordCount() == 0)) SetToNoRecord();
      return false;
    }
  } else if (!Moved) {
    return false;
  }
  if (RestoreCrack && !(FBOF && FEOF)) {
    if (WasBOF) {
      SkipRecords(-1);
      if (!FBOF) SkipRecords(1);
    } else if (WasEOF) {
      SkipRecords(1);
      if (!FEOF) SkipRecords(-1);
    }
    if (!(FBOF && FEOF)) {
      if (!WasBOF) FBOF = false;
      if (!WasEOF) FEOF = false;
    }
  }
  return Found;
}

void TDIRIDICursor::RepositionByKey() {
  if (FTableManager == nullptr) return;
  if (RecordCount() == 0) {
    SetToNoRecord();
    return;
  }
  if (FBOF != FEOF) {
    // Before the first or after the last record the position is that end,
    // not the record beside it: a record another user put in front of it
    // (or after it) is read next, as a cursor opened now reads it.
    const bool AtBegin = FBOF;
    if (AtBegin) {
      SetToFirst();
    } else {
      SetToLast();
    }
    if (!(FBOF && FEOF)) SkipRecords(AtBegin ? -1 : 1);
    return;
  }
  if (IsPhysicalNavigation()) {
    FSequenceNumber = 0;
    TDIRIDICursorSteps(*this, true).NearestPhysical();
    if (FCurRecordNumber == 0) SetToNoRecord();
    return;
  }
  TDIRIDIKeyBuffer Key;
  GetKeyValues(FCurrentRecord->Buffer(), Key.data());
  SeekKey(Key.data(), true, true);
}

// ---- Visibility of the current record ----

namespace {

// Whether the cursor's current record may be shown: in use, inside the
// range (its own key, which another user may have changed since the
// position was taken) and among the filtered records.
bool CurrentRecordVisible(TDIRIDICursor& Cursor, TDIRIDICursorSteps& Steps, const TDIRIDISparseBitmap* Bitmap) {
  const Integer Number = Cursor.PhysicalRecordNumber();
  if (Number < 1 || Cursor.PhysicalRecordsUsed() == 0) return false;
  const Byte* Record = Cursor.CurrentRecordBuffer();
  if (TDIRIDICursor::GetRecordStatus(Record) == RecordStatusFree) return false;
  if (Bitmap != nullptr && !Bitmap->BitSet(Number)) return false;
  if (Cursor.RangeInEffect() && !Cursor.IsPhysicalNavigation()) {
    TDIRIDIKeyBuffer Key;
    Cursor.GetKeyValues(Record, Key.data());
    if (!Steps.InRange(Key.data())) return false;
  }
  return true;
}

}  // namespace

void TDIRIDICursor::VerifyCurrentRecord(Byte Direction) {
  if (FTableManager == nullptr) return;
  if (PhysicalRecordsUsed() == 0) {
    FBOF = true;
    FEOF = true;
    return;
  }
  const bool Backward = Direction == DIRIDI_DIRECTION_BACKWARD;
  TDIRIDICursorSteps Steps(*this, true);
  ListRecordsInUse();
  const auto Visible = [&] {
    return CurrentRecordVisible(*this, Steps, FFiltersInEffect ? FFilterBitmap.get() : nullptr);
  };
  // A rejected record leaves the visible set.
  const auto Reject = [&] {
    if (FFiltersInEffect && FFilterBitmap->BitSet(FCurRecordNumber)) {
      FFilterBitmap->ClearBit(FCurRecordNumber);
      --FFilterRecordCount;
      // Its key leaves the filtered records' key list with it.
      if (FFilterSet != nullptr) FFilterSet->DeleteFilterKey(FCurrentRecord->Buffer());
    }
  };
  const auto Move = [&](bool Forward) {
    Reject();
    SkipRecords(Forward ? 1 : -1);
    RefreshCurrentRecord(Forward ? DIRIDI_DIRECTION_FORWARD : DIRIDI_DIRECTION_BACKWARD);
  };
  while (!(FBOF && FEOF) && !(Backward ? FBOF : FEOF)) {
    if (Visible()) return;
    Move(!Backward);
  }
  // The search turned: the first visible record the other way stands at
  // the crack.
  while (!(FBOF && FEOF) && !(Backward ? FEOF : FBOF)) {
    if (Visible()) {
      (Backward ? FBOF : FEOF) = true;
      return;
    }
    Move(Backward);
  }
  // Nothing is visible.
  FBOF = true;
  FEOF = true;
}

}  // namespace diridi
