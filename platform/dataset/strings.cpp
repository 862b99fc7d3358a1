/*
 * Keeps a list of strings and reports its changes. Each changing method edits the items and then
 * calls Changed, which fires OnChange at once or, inside a batch, only sets a flag for the
 * outermost EndUpdate. Bulk operations go through the virtual Add, so a sorted list applies its
 * own placing and duplicate rule to them.
 */
#include "platform/dataset/strings.h"

#include <algorithm>

#include "engine/foundation/exceptions.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

void TStrings::CheckIndex(Integer Index, Integer Limit) const {
  if (Index < 0 || Index >= Limit) {
    throw EDIRIDIError("List index out of bounds (" + std::to_string(Index) + ")");
  }
}

const WideString& TStrings::Strings(Integer Index) const {
  CheckIndex(Index, Count());
  return FItems[static_cast<std::size_t>(Index)];
}

void TStrings::SetStrings(Integer Index, const WideString& Value) {
  CheckIndex(Index, Count());
  FItems[static_cast<std::size_t>(Index)] = Value;
  Changed();
}

Integer TStrings::Add(const WideString& S) {
  FItems.push_back(S);
  Changed();
  return Count() - 1;
}

void TStrings::Insert(Integer Index, const WideString& S) {
  // The limit is one more than elsewhere, since inserting at Count() appends.
  CheckIndex(Index, Count() + 1);
  FItems.insert(FItems.begin() + Index, S);
  Changed();
}

void TStrings::Delete(Integer Index) {
  CheckIndex(Index, Count());
  FItems.erase(FItems.begin() + Index);
  Changed();
}

void TStrings::Clear() {
  // Clearing an empty list sends no notice.
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

Integer TStrings::IndexOf(const WideString& S) const {
  for (Integer I = 0; I < Count(); ++I) {
    // Scans from the front even when the list is sorted.
    if (SameText(FItems[static_cast<std::size_t>(I)], S)) return I;
  }
  return -1;
}

void TStrings::Assign(const TStrings& Source) {
  // Without this test, Clear would empty the source before it is copied.
  if (&Source == this) return;
  BeginUpdate();
  Clear();
  for (const WideString& S : Source.FItems) Add(S);
  EndUpdate();
}

void TStrings::AddStrings(const std::vector<WideString>& Values) {
  BeginUpdate();
  for (const WideString& S : Values) Add(S);
  EndUpdate();
}

WideString TStrings::Text() const {
  WideString Result;
  for (const WideString& S : FItems) {
    Result += S;
    Result += u"\r\n";
  }
  return Result;
}

void TStrings::SetText(const WideString& Value) {
  BeginUpdate();
  Clear();
  std::size_t Start = 0;
  std::size_t I = 0;
  while (I < Value.size()) {
    if (Value[I] == u'\r' || Value[I] == u'\n') {
      Add(Value.substr(Start, I - Start));
      // Counts CR LF as one break, so "a\r\n\r\nb" gives a, an empty string and b.
      if (Value[I] == u'\r' && I + 1 < Value.size() && Value[I + 1] == u'\n') ++I;
      Start = ++I;
      continue;
    }
    ++I;
  }
  // A break at the very end adds no empty string, so the output of Text reads back as the same
  // strings.
  if (Start < Value.size()) Add(Value.substr(Start));
  EndUpdate();
}

void TStrings::EndUpdate() {
  // A surplus call cannot take the count below zero.
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount == 0 && FChangedInUpdate) {
    // Cleared before the handler runs, so a batch the handler opens starts without a pending
    // change.
    FChangedInUpdate = false;
    if (OnChange) OnChange(*this);
  }
}

void TStrings::Changed() {
  if (FUpdateCount > 0) {
    FChangedInUpdate = true;
    return;
  }
  if (OnChange) OnChange(*this);
}

void TStringList::SetSorted(bool Value) {
  // Turning sorting off leaves the items in their sorted order.
  if (Value == FSorted) return;
  FSorted = Value;
  if (FSorted) Sort();
}

void TStringList::Sort() {
  // Strings that differ only in case keep their relative order.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const WideString& A, const WideString& B) { return CompareText(A, B) < 0; });
  Changed();
}

Integer TStringList::Add(const WideString& S) {
  if (!FSorted) return TStrings::Add(S);
  // Needs the list ordered by this same comparison. Adding "B" to A, b finds place 1, and
  // dupIgnore returns 1 with "b" kept.
  auto Place = std::lower_bound(FItems.begin(), FItems.end(), S,
                                [](const WideString& A, const WideString& B) { return CompareText(A, B) < 0; });
  if (Place != FItems.end() && CompareText(*Place, S) == 0) {
    if (FDuplicates == dupIgnore) return static_cast<Integer>(Place - FItems.begin());
    // Raised before anything is inserted, so the list stays as it was.
    if (FDuplicates == dupError) throw EDIRIDIError("String list does not allow duplicates");
  }
  // Taken before the insertion, which invalidates Place.
  const Integer Index = static_cast<Integer>(Place - FItems.begin());
  FItems.insert(Place, S);
  Changed();
  return Index;
}

}  // namespace diridi
