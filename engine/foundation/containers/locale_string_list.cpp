/*
 * Keeps strings and their object slots in one vector, found by binary search while the list is
 * sorted; IndexOf scans linearly when it is not. The Add methods and Assign go through AddItem,
 * which takes the position from Find and then applies the duplicate rule. Search is the shared
 * loop behind Find, FindUsingPartials and FindPartial, and it relies on the order Sort gives under
 * the current locale. That is why a sorted list refuses SetString and Insert, which could break
 * the order.
 */
#include "engine/foundation/containers/locale_string_list.h"

#include <algorithm>
#include <string>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/text/locale_compare.h"

namespace diridi {

namespace {

const char* const SortedListError = "Operation not allowed on sorted list";

}  // namespace

Integer TDIRIDILocaleStringList::CompareStrings(const AnsiString& A, const AnsiString& B,
                                                Integer PartialLength) const {
  return CompareLocaleStr(static_cast<Cardinal>(FLocaleID), A, B, true, PartialLength);
}

void TDIRIDILocaleStringList::CheckIndex(Integer Index, Integer Limit) const {
  if (Index < 0 || Index >= Limit) {
    throw EDIRIDIError("List index out of bounds (" + std::to_string(Index) + ")");
  }
}

void TDIRIDILocaleStringList::SetLocaleID(Integer Value) {
  if (Value == FLocaleID) return;
  // The new locale must be stored before sorting, because CompareStrings reads FLocaleID. Strings
  // that become equal under the new locale all stay, as Sort drops nothing.
  FLocaleID = Value;
  if (FSorted) Sort();
}

void TDIRIDILocaleStringList::SetSorted(bool Value) {
  if (Value == FSorted) return;
  // Sorting comes before the flag is set, so if Sort throws, the list still counts as unsorted.
  // Duplicates gathered while unsorted are kept, whatever FDuplicates says.
  if (Value) Sort();
  FSorted = Value;
}

void TDIRIDILocaleStringList::SetCapacity(Integer Value) {
  // Zero and negative values are ignored, and reserve never shrinks the vector, so this can only
  // raise the capacity.
  if (Value > 0) FItems.reserve(static_cast<size_t>(Value));
}

const AnsiString& TDIRIDILocaleStringList::GetString(Integer Index) const {
  CheckIndex(Index, Count());
  return FItems[static_cast<size_t>(Index)].String;
}

void TDIRIDILocaleStringList::SetString(Integer Index, const AnsiString& Value) {
  if (FSorted) throw EDIRIDIError(SortedListError);
  CheckIndex(Index, Count());
  FItems[static_cast<size_t>(Index)].String = Value;
}

TDIRIDIBaseObject* TDIRIDILocaleStringList::GetObject(Integer Index) const {
  return reinterpret_cast<TDIRIDIBaseObject*>(GetObjectValue(Index));
}

void TDIRIDILocaleStringList::SetObject(Integer Index, TDIRIDIBaseObject* Value) {
  SetObjectValue(Index, reinterpret_cast<std::intptr_t>(Value));
}

std::intptr_t TDIRIDILocaleStringList::GetObjectValue(Integer Index) const {
  CheckIndex(Index, Count());
  return FItems[static_cast<size_t>(Index)].Object;
}

void TDIRIDILocaleStringList::SetObjectValue(Integer Index, std::intptr_t Value) {
  // Allowed on a sorted list too, since the order depends on the strings alone.
  CheckIndex(Index, Count());
  FItems[static_cast<size_t>(Index)].Object = Value;
}

Integer TDIRIDILocaleStringList::AddItem(const AnsiString& S, std::intptr_t Object) {
  Integer Index = Count();
  // An unsorted list skips Find, so Index stays at Count and the string is appended. In a sorted
  // list Find sets Index to the insertion place even when it returns false.
  if (FSorted && Find(S, Index)) {
    switch (FDuplicates) {
      case dupIgnore:
        return Index;
      case dupError:
        throw EDIRIDIError("String list does not allow duplicates");
      case dupAccept:
        // Index is the first of the equal strings here, so the new one goes in before them.
        break;
    }
  }
  InsertItem(Index, S, Object);
  return Index;
}

void TDIRIDILocaleStringList::InsertItem(Integer Index, const AnsiString& S, std::intptr_t Object) {
  FItems.insert(FItems.begin() + Index, TItem{S, Object});
}

Integer TDIRIDILocaleStringList::Add(const AnsiString& S) { return AddItem(S, 0); }

Integer TDIRIDILocaleStringList::AddObject(const AnsiString& S, TDIRIDIBaseObject* Object) {
  return AddItem(S, reinterpret_cast<std::intptr_t>(Object));
}

Integer TDIRIDILocaleStringList::AddObjectValue(const AnsiString& S, std::intptr_t Value) {
  return AddItem(S, Value);
}

void TDIRIDILocaleStringList::Insert(Integer Index, const AnsiString& S) {
  if (FSorted) throw EDIRIDIError(SortedListError);
  // The limit is one above Count so that Index may equal Count, which appends.
  CheckIndex(Index, Count() + 1);
  InsertItem(Index, S, 0);
}

void TDIRIDILocaleStringList::Delete(Integer Index) {
  CheckIndex(Index, Count());
  FItems.erase(FItems.begin() + Index);
}

void TDIRIDILocaleStringList::Clear() { FItems.clear(); }

Integer TDIRIDILocaleStringList::IndexOf(const AnsiString& S) const {
  if (FSorted) {
    Integer Index = 0;
    return Find(S, Index) ? Index : -1;
  }
  for (Integer I = 0; I < Count(); ++I) {
    if (CompareStrings(FItems[static_cast<size_t>(I)].String, S) == 0) return I;
  }
  return -1;
}

void TDIRIDILocaleStringList::Assign(const TDIRIDILocaleStringList& Source) {
  // Clearing first would empty the source if it were this same list.
  if (&Source == this) return;
  Clear();
  SetCapacity(Source.Count());
  // Under dupError an equal string in Source throws part way, leaving the strings added so far in
  // the list.
  for (const TItem& Item : Source.FItems) AddItem(Item.String, Item.Object);
}

// Lower-bound search from Low to the end, which needs the items to be in the order Compare
// implies. Compare gets the list item first and the key second, so a negative result moves the
// search right. With a, b, b, c and key b, Mid is 1 and matches; under dupAccept Hi becomes 0,
// item a moves Lo to 1, and Index ends at 1, the first b.
template <typename TCompare>
bool TDIRIDILocaleStringList::Search(const AnsiString& S, Integer& Index, Integer Low,
                                     TCompare Compare) const {
  bool Result = false;
  Integer Lo = Low;
  Integer Hi = Count() - 1;
  while (Lo <= Hi) {
    const Integer Mid = Lo + (Hi - Lo) / 2;
    const Integer C = Compare(FItems[static_cast<size_t>(Mid)].String, S);
    if (C < 0) {
      Lo = Mid + 1;
    } else {
      Hi = Mid - 1;
      if (C == 0) {
        Result = true;
        // Without accepted duplicates one match is enough: Lo is now above Hi, which ends the loop
        // with Index at Mid.
        if (FDuplicates != dupAccept) Lo = Mid;
      }
    }
  }
  Index = Lo;
  return Result;
}

bool TDIRIDILocaleStringList::Find(const AnsiString& S, Integer& Index) const {
  return Search(S, Index, 0, [this](const AnsiString& Item, const AnsiString& Key) {
    return CompareStrings(Item, Key);
  });
}

bool TDIRIDILocaleStringList::FindUsingPartials(const AnsiString& S, Integer& Index) const {
  return Search(S, Index, 0, [this](const AnsiString& Item, const AnsiString& Key) -> Integer {
    if (Item.empty() || Item.back() != '*') return CompareStrings(Item, Key);
    // The prefix before the "*" is compared as the first characters of the
    // item itself, with no copy per comparison. Every text starts with the
    // empty prefix of a lone "*".
    const auto PrefixLength = static_cast<Integer>(Item.size() - 1);
    // Find compares whole strings with a length of 0, so passing 0 on would compare the "*" itself
    // instead of matching everything.
    if (PrefixLength == 0) return 0;
    return CompareStrings(Item, Key, PrefixLength);
  });
}

bool TDIRIDILocaleStringList::FindPartial(const AnsiString& S, Integer& Index,
                                          Integer PartialLength) const {
  // Index is both input and output: it is read as the start before Search overwrites it. A start
  // of Count or more leaves nothing to search, giving false with Index at Count.
  const Integer Low = std::clamp<Integer>(Index, 0, Count());
  return Search(S, Index, Low, [this, PartialLength](const AnsiString& Item, const AnsiString& Key) {
    return CompareStrings(Item, Key, PartialLength);
  });
}

void TDIRIDILocaleStringList::Sort() {
  if (FItems.size() < 2) return;
  // The stable sort keeps strings that compare equal in their earlier relative order.
  std::stable_sort(FItems.begin(), FItems.end(), [this](const TItem& A, const TItem& B) {
    return CompareStrings(A.String, B.String) < 0;
  });
}

bool LocaleStringListsEqual(Integer LocaleID, const TDIRIDILocaleStringList* A,
                            const TDIRIDILocaleStringList* B) {
  if (A == nullptr || B == nullptr) return A == B;
  // Equal counts also keep B's GetString below from raising an index error. The comparison uses
  // the LocaleID passed in, not the locale of either list.
  if (A->Count() != B->Count()) return false;
  for (Integer I = 0; I < A->Count(); ++I) {
    if (CompareLocaleStr(static_cast<Cardinal>(LocaleID), A->GetString(I), B->GetString(I), true) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace diridi
