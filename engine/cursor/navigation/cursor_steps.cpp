// The moves of a local cursor's position along its active index and in
// physical record order.
#include "engine/cursor/navigation/cursor_steps.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using R = TDIRIDIStepResult;

// Keys of an index walk between starting to load a record's buffer and
// reading it; its cache slot starts loading twice as far ahead.
constexpr Integer kPrefetchDistance = 8;

bool IsRootType(Byte Type) { return Type == DIRIDI_ROOT_INTERIOR_PAGE || Type == DIRIDI_ROOT_LEAF_PAGE; }
bool IsChildType(Byte Type) { return Type == DIRIDI_INTERIOR_PAGE || Type == DIRIDI_LEAF_PAGE; }

}  // namespace

TDIRIDICursorSteps::TDIRIDICursorSteps(TDIRIDICursor& Cursor, bool CheckChanges)
    : C(Cursor), FTable(*Cursor.FTableManager), FCheckChanges(CheckChanges) {}

void TDIRIDICursorSteps::RaiseCorrupt() const { C.RaiseCursorError(DIRIDI_INDEXCORRUPT); }

TDIRIDIIndexTree& TDIRIDICursorSteps::Tree() {
  std::unique_ptr<TDIRIDIIndexTree>& Tree = C.FNavigationTree;
  if (Tree == nullptr) Tree = std::make_unique<TDIRIDIIndexTree>(&FTable.IndexFile(), &FTable.DataFile(), &C);
  if (Tree->IndexPos() != C.FIndexPos || Tree->KeySize() != C.FKeySize) Tree->SelectIndex(C.FIndexPos);
  return *Tree;
}

void TDIRIDICursorSteps::AbsorbChange() {
  // The caches may drop what another user changed: nothing stays held.
  FLeaf.Release();
  C.SynchLastUpdateStamps();
  C.RefreshRangeAndFilters();
  C.RepositionByKey();
}

// ---- Keys ----

const Byte* TDIRIDICursorSteps::CurrentKey() const {
  if (C.FCurLeafNumber == 0 || C.FCurKey.size() != C.FKeySize) return nullptr;
  return C.FCurKey.data();
}

Integer TDIRIDICursorSteps::CompareKeys(const Byte* Key1, const Byte* Key2) {
  return Tree().CompareKeys(Key1, Key2, C.FKeySize);
}

bool TDIRIDICursorSteps::Filtered() const { return C.FFiltersInEffect && C.FFilterBitmap != nullptr; }

bool TDIRIDICursorSteps::RecordVisible(Integer RecordNumber) const {
  C.ListRecordsInUse();
  return !Filtered() || C.FFilterBitmap->BitSet(RecordNumber);
}

bool TDIRIDICursorSteps::InRange(const Byte* Key) {
  if (Key == nullptr) return false;
  if (!C.FRangeInEffect) return true;
  return CompareKeys(Key, C.FBeginBuffer.data()) >= 0 && CompareKeys(Key, C.FEndBuffer.data()) <= 0;
}

bool TDIRIDICursorSteps::KeyVisible() const {
  const Byte* Key = CurrentKey();
  return Key != nullptr && const_cast<TDIRIDICursorSteps*>(this)->InRange(Key) && RecordVisible(C.FCurRecordNumber);
}

// ---- Pages ----

bool TDIRIDICursorSteps::FetchPage(Integer PageNumber, TIndexPageRef& Page) {
  if (PageNumber < 1 || PageNumber > FTable.IndexFile().GetIOBlocksUsed()) RaiseCorrupt();
  // A fetch that meets another user's change empties the cache, held pages
  // included: nothing may be held across one.
  Page.Release();
  FLeaf.Release();
  TDIRIDIPage* Fetched = nullptr;
  if (!FTable.GetPage(FCheckChanges ? &C : nullptr, C.FIndexPos, PageNumber, Fetched)) return false;
  if (Fetched == nullptr) RaiseCorrupt();
  Page = TIndexPageRef(&FTable.IndexFile(), Fetched);
  // A cached page keeps the key layout of the index that loaded it.
  if (Page->KeySize() != C.FKeySize) RaiseCorrupt();
  return true;
}

TDIRIDIStepResult TDIRIDICursorSteps::HoldLeaf(TIndexPageRef Page) {
  // A leaf that lost its keys or its kind since the position was taken was
  // changed under the cursor.
  if (!IsLeafPageType(Page->PageType()) || Page->NumberOfKeys() == 0) {
    if (FCheckChanges) return R::Changed;
    RaiseCorrupt();
  }
  FLeaf = std::move(Page);
  return R::Moved;
}

TDIRIDIStepResult TDIRIDICursorSteps::FetchLeaf(Integer PageNumber) {
  if (FLeaf && FLeaf.Number() == PageNumber) return R::Moved;
  TIndexPageRef Page;
  if (!FetchPage(PageNumber, Page)) return R::Changed;
  return HoldLeaf(std::move(Page));
}

void TDIRIDICursorSteps::TakeEntry(Integer KeyCounter, Integer Sequence) {
  TDIRIDIPage& Leaf = *FLeaf;
  C.FCurLeafNumber = Leaf.Number();
  C.FCurKeyCounter = KeyCounter;
  C.FSequenceNumber = Sequence;
  C.FCurRecordNumber = Leaf.GetRecordNumber(KeyCounter);
  const Byte* Key = Leaf.GetKey(KeyCounter);
  C.FCurKey.assign(Key, Key + Leaf.KeySize());
  C.FCurrentPageTaken = false;
}

TDIRIDICursorSteps::TPosition TDIRIDICursorSteps::Save() const {
  return {C.FCurLeafNumber, C.FCurKeyCounter, C.FSequenceNumber};
}

TDIRIDIStepResult TDIRIDICursorSteps::Restore(const TPosition& Position) {
  const R Result = FetchLeaf(Position.PageNumber);
  if (Result != R::Moved) return Result;
  TakeEntry(std::clamp(Position.KeyCounter, 1, FLeaf->NumberOfKeys()), Position.Sequence);
  return R::Moved;
}

TDIRIDIStepResult TDIRIDICursorSteps::RefetchCurrentPage() {
  const Integer Number = C.FCurLeafNumber;
  if (Number == 0) return R::None;
  const R Result = FetchLeaf(Number);
  if (Result != R::Moved) return Result;
  TakeEntry(std::clamp(C.FCurKeyCounter, 1, FLeaf->NumberOfKeys()), C.FSequenceNumber);
  return R::Moved;
}

TDIRIDIStepResult TDIRIDICursorSteps::HoldCurrentLeaf() {
  if (FLeaf && FLeaf.Number() == C.FCurLeafNumber) return R::Moved;
  return RefetchCurrentPage();
}

// ---- Descents ----

template <typename TPick>
TDIRIDIStepResult TDIRIDICursorSteps::Descend(TPick Pick) {
  Integer Number = FTable.GetRootPageNumber(C.FIndexPos);
  if (Number == 0) return R::None;
  for (Integer Level = 1;; ++Level) {
    if (Level > MaxIndexLevels) RaiseCorrupt();
    TIndexPageRef Page;
    if (!FetchPage(Number, Page)) return R::Changed;
    const Byte Type = Page->PageType();
    if (!(Level == 1 ? IsRootType(Type) : IsChildType(Type))) RaiseCorrupt();
    const Integer Count = Page->NumberOfKeys();
    if (Count == 0) RaiseCorrupt();
    const bool Leaf = IsLeafPageType(Type);
    const auto [Entry, Position] = Pick(*Page, Count, Leaf);
    if (Leaf) {
      FLeaf = std::move(Page);
      TakeEntry(Entry, Position);
      return R::Moved;
    }
    Number = Page->GetRecordNumber(Entry);
  }
}

TDIRIDIStepResult TDIRIDICursorSteps::DescendEdge(bool ToFirst) {
  Integer Logical = 1;
  return Descend([&](TDIRIDIPage& Page, Integer Count, bool) {
    const Integer Entry = ToFirst ? 1 : Count;
    Logical += Page.GetPageKeyCount(Entry);
    return std::pair{Entry, Logical};
  });
}

TDIRIDIStepResult TDIRIDICursorSteps::DescendKey(const Byte* Key, TDIRIDIIndexSearch Search, bool& Found) {
  Found = false;
  TDIRIDIIndexPosition Position;
  TIndexPageRef Leaf;
  FLeaf.Release();  // the descent's fetches check for changes
  if (!Tree().FindKey(Key, C.FKeySize, Search, false, Position, Leaf)) return R::Changed;
  if (Position.PageNumber == 0) return R::None;
  const R Result = HoldLeaf(std::move(Leaf));
  if (Result != R::Moved) return Result;
  TakeEntry(std::clamp(Position.KeyCounter, 1, FLeaf->NumberOfKeys()), TDIRIDICursor::UncountedSequence);
  Found = Position.Found;
  return R::Moved;
}

void TDIRIDICursorSteps::CountSequence() {
  C.FSequenceNumber = 0;
  const Byte* Key = CurrentKey();
  if (Key == nullptr || C.IsPhysicalNavigation()) return;
  // A descent that meets another user's change (the caches emptied) is
  // made again.
  for (Integer Attempt = 0; Attempt < 8; ++Attempt) {
    TDIRIDIIndexPosition Position;
    if (!Tree().FindKey(Key, C.FKeySize, TDIRIDIIndexSearch::Exact, true, Position)) continue;
    if (Position.Found) C.FSequenceNumber = Position.LogicalPosition;
    return;
  }
}

TDIRIDIStepResult TDIRIDICursorSteps::DescendSequence(Integer Sequence) {
  // Keys before the page being searched.
  Integer Before = 0;
  return Descend([&](TDIRIDIPage& Page, Integer Count, bool Leaf) {
    if (Leaf) {
      const Integer Entry = std::clamp(Sequence - Before, 1, Count);
      return std::pair{Entry, Before + Entry};
    }
    Integer Entry = 1;
    for (; Entry < Count; ++Entry) {
      const Integer Below = Page.GetLowerKeyCount(Entry);
      if (Before + Below >= Sequence) break;
      Before += Below;
    }
    return std::pair{Entry, Integer{0}};
  });
}

// ---- Steps ----

Integer TDIRIDICursorSteps::NextSequence(Integer Delta) const {
  return C.FSequenceNumber == TDIRIDICursor::UncountedSequence ? C.FSequenceNumber : C.FSequenceNumber + Delta;
}

void TDIRIDICursorSteps::PrefetchRecordsAhead(TDIRIDIPage& Leaf, bool Forward) const {
  // An index walk reads records in key order, spread over the data file.
  const Integer Keys = Leaf.NumberOfKeys();
  const Integer Ahead = Forward ? kPrefetchDistance : -kPrefetchDistance;
  const Integer Near = C.FCurKeyCounter + Ahead;
  const Integer Far = Near + Ahead;
  const TDIRIDIDataFile& File = FTable.DataFile();
  if (Far >= 1 && Far <= Keys) File.PrefetchBuffer(Leaf.GetRecordNumber(Far));
  if (Near >= 1 && Near <= Keys) File.PrefetchCachedBuffer(Leaf.GetRecordNumber(Near));
}

TDIRIDIStepResult TDIRIDICursorSteps::StepKey(bool Forward) {
  const R Held = HoldCurrentLeaf();
  if (Held != R::Moved) return Held;
  TDIRIDIPage& Page = *FLeaf;
  if (Forward) {
    if (C.FCurKeyCounter < Page.NumberOfKeys()) {
      TakeEntry(C.FCurKeyCounter + 1, NextSequence(1));
      PrefetchRecordsAhead(Page, true);
      return R::Moved;
    }
    const Integer Right = Page.RightNumber();
    if (Right == 0) return R::None;
    const Integer Sequence = NextSequence(1);
    PassLeaf(Page.Number(), Right, true);
    const R Result = FetchLeaf(Right);
    if (Result != R::Moved) return R::Changed;
    TakeEntry(1, Sequence);
    return R::Moved;
  }
  if (C.FCurKeyCounter > 1) {
    TakeEntry(C.FCurKeyCounter - 1, NextSequence(-1));
    PrefetchRecordsAhead(Page, false);
    return R::Moved;
  }
  const Integer Left = Page.LeftNumber();
  if (Left == 0) return R::None;
  const Integer Sequence = NextSequence(-1);
  PassLeaf(Page.Number(), Left, false);
  const R Result = FetchLeaf(Left);
  if (Result != R::Moved) return R::Changed;
  TakeEntry(FLeaf->NumberOfKeys(), Sequence);
  return R::Moved;
}

void TDIRIDICursorSteps::PassLeaf(Integer From, Integer To, bool Forward) {
  // A walk enters each leaf once: one that links to itself, or a walk that
  // enters more leaves than the file has pages, runs in a circle.
  if (C.FWalkLeaf != From || C.FWalkForward != Forward) C.FWalkLeaves = 0;
  C.FWalkLeaf = To;
  C.FWalkForward = Forward;
  if (To == From || ++C.FWalkLeaves > FTable.IndexFile().GetIOBlocksUsed()) RaiseCorrupt();
}

TDIRIDIStepResult TDIRIDICursorSteps::StepVisible(bool Forward) {
  for (;;) {
    const R Result = StepKey(Forward);
    if (Result != R::Moved) return Result;
    if (C.FRangeInEffect) {
      const Byte* Key = CurrentKey();
      if (Forward ? CompareKeys(Key, C.FEndBuffer.data()) > 0 : CompareKeys(Key, C.FBeginBuffer.data()) < 0)
        return R::None;
    }
    if (RecordVisible(C.FCurRecordNumber)) return R::Moved;
  }
}

TDIRIDIStepResult TDIRIDICursorSteps::ReturnToVisible(const TPosition& Saved, bool SavedVisible, bool Forward) {
  if (SavedVisible) return Restore(Saved);
  return StepVisible(!Forward);
}

TDIRIDIStepResult TDIRIDICursorSteps::SettleOnVisible(bool Forward) {
  if (KeyVisible()) return R::Moved;
  return StepVisible(Forward);
}

// ---- Index order moves ----

TDIRIDIStepResult TDIRIDICursorSteps::First() {
  if (!C.FRangeInEffect) {
    const R Result = DescendEdge(true);
    return Result == R::Moved ? SettleOnVisible(true) : Result;
  }
  bool Found = false;
  R Result = DescendKey(C.FBeginBuffer.data(), TDIRIDIIndexSearch::LowerBound, Found);
  if (Result != R::Moved) return Result;
  // A lower-bound search ends on the last key of its leaf when every key
  // there is below the begin key: the first one at or above it follows.
  if (CompareKeys(CurrentKey(), C.FBeginBuffer.data()) < 0) {
    Result = StepKey(true);
    if (Result != R::Moved) return Result;
  }
  if (CompareKeys(CurrentKey(), C.FEndBuffer.data()) > 0) return R::None;
  return SettleOnVisible(true);
}

TDIRIDIStepResult TDIRIDICursorSteps::Last() {
  if (!C.FRangeInEffect) {
    const R Result = DescendEdge(false);
    return Result == R::Moved ? SettleOnVisible(false) : Result;
  }
  bool Found = false;
  R Result = DescendKey(C.FEndBuffer.data(), TDIRIDIIndexSearch::UpperBound, Found);
  if (Result != R::Moved) return Result;
  if (CompareKeys(CurrentKey(), C.FEndBuffer.data()) > 0) {
    Result = StepKey(false);
    if (Result != R::Moved) return Result;
  }
  if (CompareKeys(CurrentKey(), C.FBeginBuffer.data()) < 0) return R::None;
  return SettleOnVisible(false);
}

TDIRIDIStepResult TDIRIDICursorSteps::Skip(Integer N) {
  if (N == 0) return R::Moved;
  R Result = RefetchCurrentPage();
  if (Result != R::Moved) return Result;
  const bool Forward = N > 0;
  TPosition LastVisible = Save();
  bool LastVisibleValid = KeyVisible();
  for (Integer Count = Forward ? N : -N; Count > 0; --Count) {
    Result = StepVisible(Forward);
    if (Result == R::Changed) return Result;
    if (Result == R::None) {
      Result = ReturnToVisible(LastVisible, LastVisibleValid, Forward);
      if (Result != R::Moved) return Result;
      C.FEOF = Forward;
      C.FBOF = !Forward;
      return R::Moved;
    }
    LastVisible = Save();
    LastVisibleValid = true;
    C.FBOF = false;
    C.FEOF = false;
  }
  return R::Moved;
}

TDIRIDIStepResult TDIRIDICursorSteps::Seek(const Byte* Key, bool IsSoftSeek, bool& Found) {
  Found = false;
  if (C.FRangeInEffect) {
    // A key outside the range goes to its first or last key as SetToFirst
    // and SetToLast do, cracks cleared.
    const bool Below = CompareKeys(Key, C.FBeginBuffer.data()) < 0;
    if (Below || CompareKeys(Key, C.FEndBuffer.data()) > 0) {
      const R Result = Below ? First() : Last();
      if (Result == R::Moved) {
        C.FBOF = false;
        C.FEOF = false;
      }
      return Result;
    }
  }
  const TPosition Old = Save();
  const bool HadPosition = CurrentKey() != nullptr;
  bool Equal = false;
  R Result = DescendKey(Key, IsSoftSeek ? TDIRIDIIndexSearch::SeekSoft : TDIRIDIIndexSearch::Exact, Equal);
  if (Result != R::Moved) return Result;
  if (Equal && KeyVisible()) {
    Found = true;
    C.FBOF = false;
    C.FEOF = false;
    return R::Moved;
  }
  if (!IsSoftSeek) {
    // The position stays where it was.
    if (!HadPosition) return R::None;
    Result = Restore(Old);
    return Result == R::Moved ? R::None : Result;
  }
  if (CompareKeys(CurrentKey(), Key) >= 0 && KeyVisible()) {
    C.FBOF = false;
    C.FEOF = false;
    return R::Moved;
  }
  const TPosition Reached = Save();
  const bool ReachedVisible = KeyVisible();
  Result = StepVisible(true);
  if (Result == R::Changed) return Result;
  if (Result == R::None) {
    Result = ReturnToVisible(Reached, ReachedVisible, true);
    if (Result != R::Moved) return Result;
    C.FEOF = true;
    C.FBOF = false;
    return R::Moved;
  }
  C.FBOF = false;
  C.FEOF = false;
  return R::Moved;
}

TDIRIDIStepResult TDIRIDICursorSteps::ToSequence(Integer Sequence) {
  R Result = DescendSequence(Sequence);
  if (Result != R::Moved) return Result;
  C.FBOF = false;
  C.FEOF = false;
  if (KeyVisible()) return R::Moved;
  const TPosition Reached = Save();
  Result = StepVisible(true);
  if (Result != R::None) return Result;
  Result = ReturnToVisible(Reached, false, true);
  if (Result == R::Moved) C.FEOF = true;
  return Result;
}

TDIRIDIStepResult TDIRIDICursorSteps::SeekExact(const Byte* Key, Word Length) {
  // Padded low after Length, the search key sorts just below the first
  // key that carries it.
  TDIRIDIKeyBuffer Low;
  std::copy_n(Key, C.FKeySize, Low.data());
  C.PadKeyLow(Low.data(), Length);
  TDIRIDIIndexPosition Position;
  TIndexPageRef Page;
  FLeaf.Release();
  if (!Tree().FindKey(Low.data(), static_cast<Word>(C.FKeySize), TDIRIDIIndexSearch::LowerBound, false, Position,
                      Page)) {
    return R::Changed;
  }
  Integer PageNumber = Position.PageNumber;
  Integer Counter = Position.KeyCounter;
  // A leaf whose keys all sort below the search leaves the answer to the
  // first key of its right sibling.
  for (Integer Hop = 0; Hop < 2 && PageNumber != 0; ++Hop) {
    if (Hop > 0 && !FetchPage(PageNumber, Page)) return R::Changed;
    if (!IsLeafPageType(Page->PageType()) || Page->NumberOfKeys() == 0) {
      if (FCheckChanges) return R::Changed;
      RaiseCorrupt();
    }
    Counter = std::clamp(Counter, 1, Page->NumberOfKeys());
    const Byte* Reached = Page->GetKey(Counter);
    if (Tree().CompareKeys(Reached, Low.data(), static_cast<Word>(C.FKeySize)) < 0) {
      if (Counter < Page->NumberOfKeys()) return R::None;
      PageNumber = Page->RightNumber();
      Counter = 1;
      continue;
    }
    if (Tree().CompareKeys(Reached, Key, Length) != 0) return R::None;
    FLeaf = std::move(Page);
    TakeEntry(Counter, C.FSequenceNumber);
    return R::Moved;
  }
  return R::None;
}

// ---- Physical order ----

// Physical order keeps no logical position.

void TDIRIDICursorSteps::PhysicalFirst() {
  C.ListRecordsInUse();
  Integer Number = 0;
  C.FSequenceNumber = 0;
  C.FBOF = false;
  C.FEOF = false;
  C.FCurRecordNumber = C.FFilterBitmap->NextBitSet(Number) ? Number : 0;
}

void TDIRIDICursorSteps::PhysicalLast() {
  C.ListRecordsInUse();
  Integer Number = FTable.PhysicalRecordsUsed() + 1;
  C.FSequenceNumber = 0;
  C.FBOF = false;
  C.FEOF = false;
  C.FCurRecordNumber = C.FFilterBitmap->PriorBitSet(Number) ? Number : 0;
}

void TDIRIDICursorSteps::PhysicalSkip(Integer N) {
  C.ListRecordsInUse();
  const bool Forward = N > 0;
  Integer Number = C.FCurRecordNumber;
  C.FSequenceNumber = 0;
  const TDIRIDISparseBitmap& Bitmap = *C.FFilterBitmap;
  for (Integer Count = Forward ? N : -N; Count > 0; --Count) {
    // Visible records mostly follow each other: the neighbour's own bit
    // is one look, a search through the bitmap for the next member many.
    const Integer Neighbour = Number + (Forward ? 1 : -1);
    if (Neighbour >= 1 && (!Forward || Neighbour <= Bitmap.BitCount()) && Bitmap.BitSet(Neighbour)) {
      Number = Neighbour;
      continue;
    }
    Integer Next = Number;
    if (!(Forward ? Bitmap.NextBitSet(Next) : Bitmap.PriorBitSet(Next))) {
      C.FEOF = Forward;
      C.FBOF = !Forward;
      break;
    }
    Number = Next;
  }
  C.FCurRecordNumber = Number;
}

void TDIRIDICursorSteps::NearestPhysical() {
  C.ListRecordsInUse();
  C.FSequenceNumber = 0;
  Integer Number = std::max(C.FCurRecordNumber, 1) - 1;
  if (C.FFilterBitmap->NextBitSet(Number)) {
    C.FCurRecordNumber = Number;
    return;
  }
  Number = C.FCurRecordNumber;
  C.FCurRecordNumber = C.FFilterBitmap->PriorBitSet(Number) ? Number : 0;
}

bool TDIRIDICursorSteps::StepOntoNeighbour(TDIRIDICursor& Cursor, bool Forward) {
  TDIRIDICursor& C = Cursor;
  if (!C.IsPhysicalNavigation() || C.FBOF || C.FEOF || !C.FFiltersInEffect || C.FFilterBitmap == nullptr ||
      C.FRecordsInUsePending || C.FFilterRecordCount == 0 || C.FCurrentRecord == nullptr || C.FTableManager == nullptr) {
    return false;
  }
  const TDIRIDISparseBitmap& Bitmap = *C.FFilterBitmap;
  const Integer Number = C.FCurRecordNumber + (Forward ? 1 : -1);
  if (Number < 1 || Number > Bitmap.BitCount() || Number > C.FTableManager->PhysicalRecordsUsed()) return false;
  // Without filters the bitmap lists the records in use, none above its
  // bit count: as many members as that count means every number up to it
  // is one (no record deleted since it was made), and no look is needed.
  const bool EveryNumberListed = Bitmap.TotalBitsSet() == Bitmap.BitCount() && !C.AnyFilterActive();
  if (!EveryNumberListed && !Bitmap.BitSet(Number, C.FFilterStepHint)) return false;
  // What PhysicalSkip and the reads after it do for this step.
  const Byte Direction = Forward ? DIRIDI_DIRECTION_FORWARD : DIRIDI_DIRECTION_BACKWARD;
  C.FCurRecordNumber = Number;
  C.FSequenceNumber = 0;
  // No loading ahead here: the look-up of a record some steps on waits for
  // its cache slot itself, and on whole-table scans cost more than it saved.
  C.RefreshCurrentRecord(Direction);
  // A record deleted since the bitmap was made is passed over.
  if (TDIRIDICursor::GetRecordStatus(C.FCurrentRecord->Buffer()) == RecordStatusFree) C.VerifyCurrentRecord(Direction);
  return true;
}

TDIRIDIStepResult TDIRIDICursorSteps::HoldEntry(Integer Leaf, Integer Entry, const Byte* Key, Integer RecordNumber) {
  if (C.IsPhysicalNavigation() || C.FIndexPos == NoIndexPos || Leaf < 1 || Entry < 1 ||
      Leaf > FTable.IndexFile().GetIOBlocksUsed()) {
    return R::None;
  }
  const R Held = FetchLeaf(Leaf);
  if (Held == R::Changed) {
    AbsorbChange();
    return R::Changed;
  }
  if (Held != R::Moved) return R::None;
  TDIRIDIPage& Page = *FLeaf;
  if (Entry > Page.NumberOfKeys() || Page.GetRecordNumber(Entry) != RecordNumber ||
      std::memcmp(Page.GetKey(Entry), Key, C.FKeySize) != 0) {
    return R::None;
  }
  return R::Moved;
}

TDIRIDIStepResult TDIRIDICursorSteps::CurrentEntryHeld(TDIRIDICursor& Cursor) {
  TDIRIDICursor& C = Cursor;
  if (C.FTableManager == nullptr || C.FCurKey.size() != C.FKeySize) return R::None;
  return TDIRIDICursorSteps(C, true).HoldEntry(C.FCurLeafNumber, C.FCurKeyCounter, C.FCurKey.data(),
                                               C.FCurRecordNumber);
}

TDIRIDIStepResult TDIRIDICursorSteps::EnterEntry(TDIRIDICursor& Cursor, Integer Leaf, Integer Entry, const Byte* Key,
                                                 Integer RecordNumber) {
  TDIRIDICursor& C = Cursor;
  if (C.FTableManager == nullptr || C.FKeySize == 0 || RecordNumber < 1) return R::None;
  TDIRIDICursorSteps Steps(C, true);
  if (!Steps.InRange(Key) || !Steps.RecordVisible(RecordNumber)) return R::None;
  const R Held = Steps.HoldEntry(Leaf, Entry, Key, RecordNumber);
  if (Held != R::Moved) return Held;
  Steps.TakeEntry(Entry, TDIRIDICursor::UncountedSequence);
  return R::Moved;
}

bool TDIRIDICursorSteps::PassLastKey(TDIRIDIPage& Leaf) {
  // What a skip past the index's last key leaves: the cursor on it, after
  // it, the record read from it standing while nothing changed since (the
  // visible record there is the one the crack keeps).
  if (Leaf.RightNumber() != 0 || C.FCachedUpdates || !C.StillHoldsRecord(C.FReadMark) || !KeyVisible() ||
      TDIRIDICursor::GetRecordStatus(C.FCurrentRecord->Buffer()) == RecordStatusFree) {
    return false;
  }
  C.FCurrentPageTaken = false;
  C.FEOF = true;
  return true;
}

bool TDIRIDICursorSteps::StepAlongLeaf(TDIRIDICursor& Cursor, bool Forward) {
  TDIRIDICursor& C = Cursor;
  if (C.IsPhysicalNavigation() || C.FIndexPos == NoIndexPos || C.FBOF || C.FEOF || C.FRangeInEffect ||
      C.FFiltersInEffect || C.FCurrentRecord == nullptr || C.FTableManager == nullptr || C.FCurLeafNumber < 1 ||
      C.FCurKeyCounter < 1 || C.FCurKey.size() != C.FKeySize || C.FilterKeyMode() ||
      C.FCurLeafNumber > C.FTableManager->IndexFile().GetIOBlocksUsed()) {
    return false;
  }
  const Byte Direction = Forward ? DIRIDI_DIRECTION_FORWARD : DIRIDI_DIRECTION_BACKWARD;
  {
    TDIRIDICursorSteps Steps(C, true);
    const R Held = Steps.FetchLeaf(C.FCurLeafNumber);
    if (Held == R::Changed) {
      // What a skip does when its first fetch meets a change: take up the
      // table's new state and step from the position found again.
      Steps.AbsorbChange();
      C.SkipRecords(Forward ? 1 : -1);
      C.RefreshCurrentRecord(Direction);
      C.VerifyCurrentRecord(Direction);
      return true;
    }
    if (Held != R::Moved) return false;
    TDIRIDIPage& Leaf = *Steps.FLeaf;
    const Integer Keys = Leaf.NumberOfKeys();
    const Integer Next = C.FCurKeyCounter + (Forward ? 1 : -1);
    // The position must still name the current record, and the step stay
    // in this leaf.
    if (C.FCurKeyCounter > Keys || Next < 1 || Leaf.GetRecordNumber(C.FCurKeyCounter) != C.FCurRecordNumber) {
      return false;
    }
    if (Next > Keys) return Forward && Steps.PassLastKey(Leaf);
    Steps.TakeEntry(Next, Steps.NextSequence(Forward ? 1 : -1));
    Steps.PrefetchRecordsAhead(Leaf, Forward);
  }
  C.RefreshCurrentRecord(Direction);
  // Without a range or filters a record in use is visible: the checks of
  // VerifyCurrentRecord are needed only for one freed meanwhile.
  if (C.FCurRecordNumber < 1 || C.FTableManager->PhysicalRecordsUsed() == 0 ||
      TDIRIDICursor::GetRecordStatus(C.FCurrentRecord->Buffer()) == RecordStatusFree) {
    C.VerifyCurrentRecord(Direction);
  }
  return true;
}

}  // namespace diridi
