// TDIRIDILocaleStringList: a sorted list of 8-bit strings, each with an
// object slot, whose order and look-ups follow a locale rather than byte
// order. Stop-word lists of full-text indexes, word lists and other name
// lists are locale string lists.
//
// Order and look-ups compare whole strings without regard to case with
// CompareLocaleStr under LocaleID (0: bytes, after system upper-casing). A
// new list is sorted, ignores duplicates (adding a string equal under the
// locale to one already there changes nothing) and has locale 0. Changing
// the locale of a sorted list re-sorts it, so that look-ups stay right.
//
// The object slot of a string is either an engine object that the list does
// not own, or a plain number (a word's occurrence count or offset); the
// caller that fills it knows which. Indexes are 0-based; an index outside
// the list raises EDIRIDIError "List index out of bounds (<index>)".
//
// DefaultStopWords are the stop words of a full-text index that gives none
// of its own, in their fixed order.
//
// Threads: a list belongs to one owner, whose lock protects it; the
// constant table may be read by any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"

namespace diridi {

inline constexpr std::array<const char*, 22> DefaultStopWords{
    "A",  "AN", "AND", "BE",   "FOR", "HOW",  "IN",   "IS",   "IT",    "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

// What a sorted list does with a string equal to one it holds.
enum TDIRIDIDuplicates : Byte { dupIgnore, dupAccept, dupError };

class TDIRIDILocaleStringList : public TDIRIDIBaseObject {
 public:
  TDIRIDILocaleStringList() = default;
  TDIRIDILocaleStringList(const TDIRIDILocaleStringList&) = delete;
  TDIRIDILocaleStringList& operator=(const TDIRIDILocaleStringList&) = delete;

  Integer LocaleID() const { return FLocaleID; }
  void SetLocaleID(Integer Value);
  bool Sorted() const { return FSorted; }
  // Turning sorting on sorts the list.
  void SetSorted(bool Value);
  TDIRIDIDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDIRIDIDuplicates Value) { FDuplicates = Value; }

  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  Integer Capacity() const { return static_cast<Integer>(FItems.capacity()); }
  void SetCapacity(Integer Value);

  const AnsiString& GetString(Integer Index) const;
  // Raises EDIRIDIError "Operation not allowed on sorted list" when sorted.
  void SetString(Integer Index, const AnsiString& Value);
  TDIRIDIBaseObject* GetObject(Integer Index) const;
  void SetObject(Integer Index, TDIRIDIBaseObject* Value);
  // The object slot read and written as a number.
  std::intptr_t GetObjectValue(Integer Index) const;
  void SetObjectValue(Integer Index, std::intptr_t Value);

  // Sorted: inserts S at its place and returns the index; an equal string
  // already there gives its index and changes nothing (dupIgnore), raises
  // EDIRIDIError "String list does not allow duplicates" (dupError) or goes
  // in before it (dupAccept). Unsorted: appends.
  Integer Add(const AnsiString& S);
  Integer AddObject(const AnsiString& S, TDIRIDIBaseObject* Object);
  Integer AddObjectValue(const AnsiString& S, std::intptr_t Value);
  // Unsorted lists only (Index may be Count); a sorted list raises.
  void Insert(Integer Index, const AnsiString& S);
  void Delete(Integer Index);
  void Clear();
  // The index of a string equal to S under the locale, or -1.
  Integer IndexOf(const AnsiString& S) const;
  // Clears, then adds every string of Source with its object, by this
  // list's own sort and duplicate rules.
  void Assign(const TDIRIDILocaleStringList& Source);

  // Binary search of a sorted list. True when a string equals S; Index is
  // then its position (the first of equal ones when duplicates are
  // accepted), else the position where S would be inserted.
  virtual bool Find(const AnsiString& S, Integer& Index) const;
  // Re-sorts the strings by the locale comparison.
  virtual void Sort();
  // As Find, except that a list string ending in "*" matches every S that
  // starts with its characters before the "*".
  virtual bool FindUsingPartials(const AnsiString& S, Integer& Index) const;
  // As Find, comparing only the first PartialLength characters, with the
  // search starting at the Index given rather than at 0.
  virtual bool FindPartial(const AnsiString& S, Integer& Index, Integer PartialLength) const;

  // The list's comparison of two strings: -1, 0 or 1.
  Integer CompareStrings(const AnsiString& A, const AnsiString& B,
                         Integer PartialLength = 0) const;

 private:
  struct TItem {
    AnsiString String;
    std::intptr_t Object = 0;
  };

  template <typename TCompare>
  bool Search(const AnsiString& S, Integer& Index, Integer Low, TCompare Compare) const;
  void CheckIndex(Integer Index, Integer Limit) const;
  Integer AddItem(const AnsiString& S, std::intptr_t Object);
  void InsertItem(Integer Index, const AnsiString& S, std::intptr_t Object);

  std::vector<TItem> FItems;
  Integer FLocaleID = 0;
  bool FSorted = true;
  TDIRIDIDuplicates FDuplicates = dupIgnore;
};

// True when both lists are absent, False when one is; otherwise True when
// they have the same count and every string equals the one at the same
// position under the locale, without regard to case.
bool LocaleStringListsEqual(Integer LocaleID, const TDIRIDILocaleStringList* A,
                            const TDIRIDILocaleStringList* B);

}  // namespace diridi
