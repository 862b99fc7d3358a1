// Navigation in filter-key mode: when the active filters let only a few
// records through, the sorted list of their keys in the active index
// stands for the view, so that a move goes from entry to entry instead of
// walking every key the filters reject. Each entry reached is sought in the
// index (SeekFilterKey), which gives the cursor the same position, logical
// number included, that a walk would: the two ways agree on every result.
//
// The list is the cursor's FFilterKeys, filled by the filter set when the
// filtered records are at most FilterIndexThreshhold percent of the table
// and rebuilt with the filter bitmaps. A list that no longer matches the view (its count
// differs from the filtered count, or an entry is no longer in the index)
// is not trusted: the move walks the index instead.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter_keys.h"
#include "engine/cursor/navigation/cursor_steps.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using R = TDIRIDIStepResult;

}  // namespace

bool TDIRIDICursor::FilterKeyMode() const {
  if (!FFiltersInEffect || FFilterSet == nullptr || FTableManager == nullptr || IsPhysicalNavigation() ||
      FRangeInEffect) {
    return false;
  }
  const TDIRIDIFilterKeyList& List = FFilterKeys;
  return List.Built() && List.IndexPos() == FIndexPos && List.Count() > 0 && List.Count() == FFilterRecordCount;
}

void TDIRIDICursor::NoteFilterWalkStart(Integer Leaf, Integer Entry, Integer RecordNumber) {
  if (Leaf == 0 || FTableManager == nullptr) {
    FFilterWalkStart = {};
    return;
  }
  FFilterWalkStart = MarkEntry(Leaf, Entry, RecordNumber);
}

bool TDIRIDICursor::WalkStartNames(Integer Index) const {
  const TEntryMark& Start = FFilterWalkStart;
  return Start.Leaf != 0 && Index >= 0 && Index < FFilterKeys.Count() && Start.IndexPos == FIndexPos &&
         Start.RecordNumber == FFilterKeys.Keys()[static_cast<std::size_t>(Index)].RecordNumber &&
         FFilterKeys.KeySize() == FKeySize && MarkStampsStand(Start);
}

// A seek of entry Index's key that the filters' last walk already found:
// its leaf is taken from there (once) while the table's stamps stand and
// the leaf still holds the key.
bool TDIRIDICursor::EnterWalkedFilterKey(Integer Index, const Byte* Key) {
  const TEntryMark Start = std::exchange(FFilterWalkStart, TEntryMark{});
  if (Start.Leaf == 0 || Start.IndexPos != FIndexPos ||
      Start.RecordNumber != FFilterKeys.Keys()[static_cast<std::size_t>(Index)].RecordNumber ||
      !MarkStampsStand(Start) || FFilterKeys.KeySize() != FKeySize) {
    return false;
  }
  if (TDIRIDICursorSteps::EnterEntry(*this, Start.Leaf, Start.Entry, Key, Start.RecordNumber) != R::Moved) {
    return false;
  }
  NoteEntryHeld();
  FFilterKeyPos = Index;
  FBOF = false;
  FEOF = false;
  return true;
}

bool TDIRIDICursor::SeekFilterKey(Integer Index) {
  const TDIRIDIFilterKeyList& List = FFilterKeys;
  if (Index < 0 || Index >= List.Count()) return false;
  // A copy: a move that meets another user's change rebuilds the list.
  const Byte* Stored = List.KeyAt(Index);
  if (List.KeySize() < 0 || static_cast<std::size_t>(List.KeySize()) > sizeof(TDIRIDIKeyBuffer)) return false;
  TDIRIDIKeyBuffer Key;
  std::copy_n(Stored, List.KeySize(), Key.data());
  if (EnterWalkedFilterKey(Index, Key.data())) return true;
  bool Found = false;
  const R Result = TDIRIDICursorSteps::Run(
      *this, [&](TDIRIDICursorSteps& Steps) { return Steps.Seek(Key.data(), false, Found); });
  if (Result != R::Moved || !Found) return false;
  NoteEntryHeld();
  FindFilterKey(Key.data(), FFilterKeyPos);
  FBOF = false;
  FEOF = false;
  return true;
}

// Where the leaf still holds the entry the cursor stands on, a seek of its
// key would only find it again (a statement reads its one row after a
// SetToBegin that went to it and off the list's front).
int TDIRIDICursor::StayOnFilterKey(Integer Index, Integer Current) {
  if (Index != Current) return 0;
  if (!EntryStillHeld()) {
    const R Held = TDIRIDICursorSteps::CurrentEntryHeld(*this);
    if (Held == R::Changed) return -1;
    if (Held != R::Moved) return 0;
    NoteEntryHeld();
  }
  FFilterKeyPos = Index;
  FBOF = false;
  FEOF = false;
  return 1;
}

void TDIRIDICursor::NoteEntryHeld() { FHeldEntry = MarkEntry(FCurLeafNumber, FCurKeyCounter, FCurRecordNumber); }

bool TDIRIDICursor::EntryStillHeld() const {
  // The key copy comes from the leaf with the entry (TakeEntry): with the
  // entry and the stamps unchanged it is the leaf's key still.
  const TEntryMark& Mark = FHeldEntry;
  return Mark.RecordNumber >= 1 && Mark.IndexPos == FIndexPos && Mark.Leaf == FCurLeafNumber &&
         Mark.Entry == FCurKeyCounter && Mark.RecordNumber == FCurRecordNumber && FCurKey.size() == FKeySize &&
         MarkStampsStand(Mark);
}

bool TDIRIDICursor::FindCurrentFilterKey(const Byte* Current, Integer& Index) const {
  // Keys of one index are unique, so the entry with the current key's bytes
  // and record is the one a search finds, when no entry before it sorts
  // level with it.
  const TDIRIDIFilterKeyList& List = FFilterKeys;
  const Integer Pos = FFilterKeyPos;
  if (Pos >= 0 && Pos < List.Count() && List.KeySize() == static_cast<Integer>(FKeySize) &&
      List.Keys()[static_cast<std::size_t>(Pos)].RecordNumber == FCurRecordNumber &&
      std::memcmp(List.KeyAt(Pos), Current, static_cast<std::size_t>(FKeySize)) == 0 &&
      (Pos == 0 || List.Compare(Pos - 1, Current) < 0)) {
    Index = Pos;
    return true;
  }
  return FindFilterKey(Current, Index);
}

bool TDIRIDICursor::FilterKeyEdge(bool Last) {
  const Integer Index = Last ? FFilterKeys.Count() - 1 : 0;
  // The filters' last walk started on this entry and nothing changed
  // since, and the cursor stands on another record (whose key, the table
  // unchanged, no entry of the list holds): the walk's leaf is entered, as
  // the search below would end in doing.
  if (WalkStartNames(Index) && FCurRecordNumber != FFilterWalkStart.RecordNumber) return SeekFilterKey(Index);
  const Byte* Current = TDIRIDICursorSteps(*this, true).CurrentKey();
  Integer Pos = 0;
  if (Current != nullptr && FindCurrentFilterKey(Current, Pos)) {
    const int Stayed = StayOnFilterKey(Index, Pos);
    if (Stayed != 0) return Stayed > 0;
  }
  return SeekFilterKey(Index);
}

bool TDIRIDICursor::FilterKeySkip(Integer N) {
  const TDIRIDIFilterKeyList& List = FFilterKeys;
  // The list's only entry, held where the cursor stands on it: a step
  // either way stays there, before or after it, as the search below finds.
  if (List.Count() == 1 && FFilterKeyPos == 0 && List.KeySize() == static_cast<Integer>(FKeySize) &&
      List.Keys().front().RecordNumber == FCurRecordNumber && EntryStillHeld() &&
      std::memcmp(List.KeyAt(0), FCurKey.data(), FKeySize) == 0) {
    FBOF = N < 0;
    FEOF = N > 0;
    return true;
  }
  // The entry of the current key: a record the list does not hold (one
  // the view just rejected) is left to the walk.
  const Byte* Current = TDIRIDICursorSteps(*this, true).CurrentKey();
  if (Current == nullptr) return false;
  Integer Pos = 0;
  if (!FindCurrentFilterKey(Current, Pos)) return false;
  const Integer Last = List.Count() - 1;
  const Integer Target = Pos + N;
  const Integer Reached = Target < 0 ? 0 : (Target > Last ? Last : Target);
  // A step off either end of the list stays on the current entry.
  const int Stayed = StayOnFilterKey(Reached, Pos);
  if (Stayed < 0 || (Stayed == 0 && !SeekFilterKey(Reached))) return false;
  FBOF = Target < 0;
  FEOF = Target > Last;
  return true;
}

bool TDIRIDICursor::FilterKeySeek(const Byte* Key, bool IsSoftSeek, bool& Found, bool& Moved) {
  const TDIRIDIFilterKeyList& List = FFilterKeys;
  Integer Pos = 0;
  Found = FindFilterKey(Key, Pos);
  Moved = Found || IsSoftSeek;
  if (!Moved) return true;
  if (Pos < List.Count()) return SeekFilterKey(Pos);
  // Beyond every entry: the last one, after it.
  if (!SeekFilterKey(List.Count() - 1)) return false;
  FEOF = true;
  return true;
}

bool TDIRIDICursor::FilterKeySequence(Integer Value) {
  // The logical numbers of the entries rise with the list: the first entry
  // at or after Value.
  Integer Low = 0;
  Integer High = FFilterKeys.Count() - 1;
  while (Low < High) {
    const Integer Middle = Low + (High - Low) / 2;
    if (!SeekFilterKey(Middle)) return false;
    if (RecordNumber() < Value) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return SeekFilterKey(Low);
}

}  // namespace diridi
