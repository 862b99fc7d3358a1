// Positioning of a local cursor: before the first and after the last
// record, logical record numbers, bookmarks, the record of another cursor,
// the re-finding of the current record, and the numbers and counts that
// describe the position.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/cursor_steps.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using R = TDIRIDIStepResult;

}  // namespace

// ---- Numbers and counts ----

// A cursor without a local table (a remote one) answers from the last
// cursor information it received.
Integer TDIRIDICursor::RecordNumber() const {
  if (IsRemote() || FTableManager == nullptr) return FSequenceNumber;
  if (FSequenceNumber == UncountedSequence && !(FBOF && FEOF)) {
    // Counting reads the index but leaves the position as it is.
    auto& Self = const_cast<TDIRIDICursor&>(*this);
    TDIRIDITableReadBracket Read(Self);
    TDIRIDICursorSteps(Self, false).CountSequence();
  }
  if ((FBOF && FEOF) || FSequenceNumber <= 0) return 0;
  return FSequenceNumber - FBeginSequenceNumber + 1;
}

Integer TDIRIDICursor::RecordCount() const {
  if (IsRemote() || FTableManager == nullptr) return FRecordCount;
  if (FFiltersInEffect) {
    // Physical order without filters shows every record in use, which the
    // table counts: the list of them need not be made for that.
    if (FRecordsInUsePending) return FTableManager->RecordCount();
    return FFilterRecordCount;
  }
  if (FBeginSequenceNumber <= 0 || FEndSequenceNumber <= 0) return 0;
  return std::max(FEndSequenceNumber - FBeginSequenceNumber + 1, 0);
}

void TDIRIDICursor::SetTotalRecordCount(Integer Value) {
  if (FTableManager != nullptr) FTableManager->SetRecordCount(Value);
}

Word TDIRIDICursor::BookmarkSize() const { return IsPhysicalNavigation() ? 4 : FKeySize; }

void TDIRIDICursor::CheckError(Word ErrorCode, const AnsiString& ErrorMsg) const {
  if (ErrorCode == 0) return;
  GetEngineManager().RaiseError(ErrorCode, SessionManager()->GetRemoteLocation(), {}, ProperDatabaseName(),
                                ProperTableName(), {}, {}, ErrorMsg);
}

// ---- Before the first, after the last ----

void TDIRIDICursor::SetToBegin() {
  CheckOpen();
  if (IsRemote()) return RemoteSetToBegin();
  if (FTableManager == nullptr) return;
  TDIRIDITableReadBracket Read(*this);
  // Still where the last one left it, nothing changed since.
  if (BeginMarkHolds()) return;
  // Listing every record in use would cost a pass over a bitmap as large
  // as the table.
  if (SetToBeginUnlisted()) return;
  SetToFirst();
  RefreshCurrentRecord(DIRIDI_DIRECTION_FORWARD);
  const TEntryMark Taken = MarkEntry(FCurLeafNumber, FCurKeyCounter, FCurRecordNumber);
  VerifyCurrentRecord(DIRIDI_DIRECTION_FORWARD);
  if (OnWholeIndexFirstKey(Taken)) {
    // The step back from the index's first key finds nothing before it
    // and comes back to it: the record read stays current, before it.
    FBOF = true;
    NoteBeginMark();
    return;
  }
  // The step back off the first record usually stays on it: read under
  // the same read lock with the table's stamps unchanged, it stands as read.
  const bool FoundVisible = !FBOF && !FEOF;
  const TEntryMark First = MarkEntry(FCurLeafNumber, FCurKeyCounter, FCurRecordNumber);
  SkipRecords(-1);
  const bool Stands = StillHoldsRecord(First);
  if (!Stands) RefreshCurrentRecord(DIRIDI_DIRECTION_BACKWARD);
  // Before the record the forward check found visible, the record and the
  // view as they were then: the backward check would find it visible again
  // and leave the cursor as it is.
  if (!(Stands && FoundVisible && FBOF && !FEOF && First.FilterStamp == FFilterViewStamp)) {
    VerifyCurrentRecord(DIRIDI_DIRECTION_BACKWARD);
  }
  NoteBeginMark();
}

bool TDIRIDICursor::StillHoldsRecord(const TEntryMark& Read) const {
  return Read.RecordNumber >= 1 && Read.RecordNumber == FCurRecordNumber && FCurrentRecord != nullptr &&
         FCurrentRecord->Number() == FCurRecordNumber && !FHasExpressionFields && MarkStampsStand(Read) &&
         Read.BlobStamp == FTableManager->LastBlobUpdateStamp();
}

bool TDIRIDICursor::OnWholeIndexFirstKey(const TEntryMark& Taken) const {
  // Without a range or filters the first move lands on the index's first
  // key, which the check kept when it is where that move left the cursor.
  return !FBOF && !FEOF && !IsPhysicalNavigation() && FIndexPos != NoIndexPos && !FRangeInEffect &&
         !FFiltersInEffect && !FHasExpressionFields && !FCachedUpdates && !FilterKeyMode() && FCurKeyCounter == 1 &&
         FCurLeafNumber > 0 && Taken.Leaf == FCurLeafNumber && Taken.Entry == FCurKeyCounter &&
         Taken.RecordNumber == FCurRecordNumber && FCurRecordNumber > 0 && MarkStampsStand(Taken) &&
         FCurrentRecord != nullptr && FCurrentRecord->Number() == FCurRecordNumber;
}

void TDIRIDICursor::NoteBeginMark() {
  FBeginMark = {};
  if (FTableManager == nullptr || !FBOF || FEOF || IsPhysicalNavigation() || FIndexPos == NoIndexPos ||
      FRangeInEffect || FHasExpressionFields || FCachedUpdates || FCurRecordNumber < 1 ||
      FCurLeafNumber < 1 || FCurKeyCounter < 1 || FCurrentRecord == nullptr) {
    return;
  }
  FBeginMark = MarkEntry(FCurLeafNumber, FCurKeyCounter, FCurRecordNumber);
}

TDIRIDICursor::TEntryMark TDIRIDICursor::MarkEntry(Integer Leaf, Integer Entry, Integer RecordNumber) const {
  return {FIndexPos,
          Leaf,
          Entry,
          RecordNumber,
          FTableManager->LastDataUpdateStamp(),
          FTableManager->LastIndexUpdateStamp(),
          FTableManager->LastBlobUpdateStamp(),
          FFilterViewStamp};
}

bool TDIRIDICursor::MarkStampsStand(const TEntryMark& Mark) const {
  return Mark.DataStamp == FTableManager->LastDataUpdateStamp() &&
         Mark.IndexStamp == FTableManager->LastIndexUpdateStamp();
}

bool TDIRIDICursor::BeginMarkHolds() const {
  const TEntryMark& Mark = FBeginMark;
  return Mark.RecordNumber != 0 && FBOF && !FEOF && Mark.IndexPos == FIndexPos && !IsPhysicalNavigation() &&
         !FRangeInEffect && !FHasExpressionFields && !FCachedUpdates && Mark.Leaf == FCurLeafNumber &&
         Mark.Entry == FCurKeyCounter && Mark.RecordNumber == FCurRecordNumber && FCurrentRecord != nullptr &&
         FCurrentRecord->Number() == FCurRecordNumber && MarkStampsStand(Mark) &&
         Mark.BlobStamp == FTableManager->LastBlobUpdateStamp() && Mark.FilterStamp == FFilterViewStamp;
}

void TDIRIDICursor::SetToEnd() {
  CheckOpen();
  if (IsRemote()) return RemoteSetToEnd();
  if (FTableManager == nullptr) return;
  TDIRIDITableReadBracket Read(*this);
  SetToLast();
  RefreshCurrentRecord(DIRIDI_DIRECTION_BACKWARD);
  VerifyCurrentRecord(DIRIDI_DIRECTION_BACKWARD);
  SkipRecords(1);
  RefreshCurrentRecord(DIRIDI_DIRECTION_FORWARD);
  VerifyCurrentRecord(DIRIDI_DIRECTION_FORWARD);
}

// ---- Logical and physical record numbers ----

bool TDIRIDICursor::SetToRecordNumber(Integer Value) {
  CheckOpen();
  if (IsRemote()) return RemoteSetToRecordNumber(Value);
  if (FTableManager == nullptr) return false;
  TDIRIDITableReadBracket Read(*this);
  SetToSequenceNumber(Value);
  RefreshCurrentRecord(DIRIDI_DIRECTION_FORWARD);
  VerifyCurrentRecord(DIRIDI_DIRECTION_FORWARD);
  return RecordNumber() == Value;
}

void TDIRIDICursor::SetToSequenceNumber(Integer Value) {
  if (RecordCount() == 0) {
    SetToNoRecord();
    return;
  }
  if (IsPhysicalNavigation()) {
    // Physical order keeps no logical numbers: the Value-th visible record.
    ListRecordsInUse();
    FBOF = false;
    FEOF = false;
    FSequenceNumber = 0;
    FCurRecordNumber = 0;
    Integer Number = 0;
    for (Integer Passed = 0; Passed < Value; ++Passed) {
      Integer Next = Number;
      if (!FFilterBitmap->NextBitSet(Next)) {
        FEOF = true;
        break;
      }
      Number = Next;
    }
    FCurRecordNumber = Number;
    if (FCurRecordNumber == 0) SetToFirst();
    return;
  }
  SetToFirst();
  if (FBOF && FEOF) return;
  if (Value < RecordNumber()) {
    FBOF = true;
    FEOF = false;
    return;
  }
  SetToLast();
  if (FBOF && FEOF) return;
  if (Value > RecordNumber()) {
    FEOF = true;
    FBOF = false;
    return;
  }
  if (FilterKeyMode() && FilterKeySequence(Value)) return;
  const Integer Sequence = Value + FBeginSequenceNumber - 1;
  if (TDIRIDICursorSteps::Run(*this, [Sequence](TDIRIDICursorSteps& Steps) { return Steps.ToSequence(Sequence); }) !=
      R::Moved) {
    SetToNoRecord();
  }
}

void TDIRIDICursor::SetToPhysicalRecordNumber(Integer Value) {
  if (!IsPhysicalNavigation() || Value == 0) return;
  FBOF = false;
  FEOF = false;
  FSequenceNumber = 0;
  FCurRecordNumber = std::clamp(Value, 1, std::max(PhysicalRecordsUsed(), 1));
  TDIRIDICursorSteps(*this, true).NearestPhysical();
  if (FCurRecordNumber == 0) SetToNoRecord();
}

// ---- Bookmarks ----

void TDIRIDICursor::GetBookmark(Byte* BookmarkBuffer) {
  CheckOpen();
  if (IsPhysicalNavigation()) {
    PutInt32LE(BookmarkBuffer, FCurRecordNumber);
    return;
  }
  if (IsRemote()) {
    std::memcpy(BookmarkBuffer, FBookmarkBuffer.data(), FKeySize);
    return;
  }
  // The current key as TDIRIDICursorSteps::CurrentKey gives it, read here
  // without setting up the steps: a bookmark is taken for every record a
  // dataset fetches.
  const Byte* Key =
      FTableManager != nullptr && FCurLeafNumber != 0 && FCurKey.size() == FKeySize ? FCurKey.data() : nullptr;
  if (Key == nullptr) {
    std::memset(BookmarkBuffer, 0, FKeySize);
  } else {
    std::memcpy(BookmarkBuffer, Key, FKeySize);
  }
}

Integer TDIRIDICursor::GetRecordPosition(Byte* BookmarkBuffer) {
  // The usual local case, a counted position on a key of the current leaf,
  // answered here; everything else as the two calls answer it.
  if (FTableManager != nullptr && FSequenceNumber > 0 && !(FBOF && FEOF) && !IsPhysicalNavigation() &&
      FCurLeafNumber != 0 && FCurKey.size() == FKeySize && !IsRemote()) {
    std::memcpy(BookmarkBuffer, FCurKey.data(), FKeySize);
    return FSequenceNumber - FBeginSequenceNumber + 1;
  }
  const Integer Number = RecordNumber();
  GetBookmark(BookmarkBuffer);
  return Number;
}

void TDIRIDICursor::ClearBookmark(Byte* BookmarkBuffer) const { std::memset(BookmarkBuffer, 0, BookmarkSize()); }

Integer TDIRIDICursor::CompareBookmarks(const Byte* FirstBuffer, const Byte* SecondBuffer) {
  if (IsPhysicalNavigation()) return CompareIntegers(GetInt32LE(FirstBuffer), GetInt32LE(SecondBuffer));
  if (FTableManager == nullptr) {
    const int Result = std::memcmp(FirstBuffer, SecondBuffer, FKeySize);
    return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
  }
  return TDIRIDICursorSteps(*this, true).CompareKeys(FirstBuffer, SecondBuffer);
}

bool TDIRIDICursor::SetToBookmark(const Byte* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection) {
  CheckOpen();
  if (IsRemote()) return RemoteSetToBookmark(BookmarkBuffer, NearSet, SuppressChangeDetection);
  if (FTableManager == nullptr) return false;
  if (!SuppressChangeDetection) BeginTableRead();
  try {
    if (IsPhysicalNavigation()) {
      SetToPhysicalRecordNumber(GetInt32LE(BookmarkBuffer));
    } else {
      SeekKey(BookmarkBuffer, true, NearSet);
    }
    RefreshCurrentRecord(DIRIDI_DIRECTION_FORWARD);
    VerifyCurrentRecord(DIRIDI_DIRECTION_FORWARD);
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
  if (NearSet) return true;
  if (FBOF && FEOF) return false;
  std::vector<Byte> Reached(std::max<Integer>(BookmarkSize(), 4));
  GetBookmark(Reached.data());
  return CompareBookmarks(Reached.data(), BookmarkBuffer) == 0;
}

void TDIRIDICursor::VerifyBookmarkPosition(const Byte* BookmarkBuffer, bool WasBOF, bool WasEOF) {
  if (FServerSynched) return;
  FBOF = WasBOF;
  FEOF = WasEOF;
  std::vector<Byte> Own(std::max<Integer>(BookmarkSize(), 4));
  GetBookmark(Own.data());
  if (std::memcmp(Own.data(), BookmarkBuffer, BookmarkSize()) != 0) SetToBookmark(BookmarkBuffer, true, false);
  FServerSynched = true;
}

// ---- Another cursor's record, the current record re-found ----

void TDIRIDICursor::SetToCursor(TDIRIDICursor& SourceCursor) {
  CheckOpen();
  if (IsRemote()) return RemoteSetToCursor(SourceCursor);
  if (FTableManager == nullptr) return;
  TDIRIDITableReadBracket Read(*this);
  const Byte* Source = SourceCursor.CurrentRecordBuffer();
  bool Confirmed = false;
  if (IsPhysicalNavigation()) {
    // Without a key, the record number names the record.
    const Integer Wanted = SourceCursor.PhysicalRecordNumber();
    ListRecordsInUse();
    if (Wanted >= 1 && FFilterBitmap->BitSet(Wanted)) {
      FBOF = false;
      FEOF = false;
      FCurRecordNumber = Wanted;
      Confirmed = true;
    }
    RefreshCurrentRecord(0);
    VerifyCurrentRecord(0);
    Confirmed = Confirmed && FCurRecordNumber == Wanted;
  } else if (Source != nullptr) {
    std::vector<Byte> Key(FKeySize);
    std::vector<Byte> Reached(FKeySize);
    GetKeyValues(Source, Key.data());
    const bool Found = SeekKey(Key.data(), false, false);
    RefreshCurrentRecord(0);
    VerifyCurrentRecord(0);
    if (Found && !(FBOF && FEOF)) {
      GetKeyValues(FCurrentRecord->Buffer(), Reached.data());
      Confirmed = std::memcmp(Key.data(), Reached.data(), FKeySize) == 0;
    }
  }
  if (!Confirmed) RaiseCursorError(DIRIDI_RECNOTFOUND);
}

void TDIRIDICursor::RepositionCurrentRecord() {
  if (FTableManager == nullptr) return;
  if (IsPhysicalNavigation() && FBOF == FEOF) {
    FSequenceNumber = 0;
    TDIRIDICursorSteps(*this, true).NearestPhysical();
    if (FCurRecordNumber == 0) SetToNoRecord();
  } else {
    RepositionByKey();
  }
  RefreshCurrentRecord(0);
  VerifyCurrentRecord(0);
}

}  // namespace diridi
