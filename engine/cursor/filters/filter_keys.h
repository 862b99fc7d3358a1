// TDIRIDIFilterKeyList: the sorted keys of the records that pass a cursor's
// filters, kept while they are few, so that navigation in index order need
// not walk the whole index.
//
// Every key of the list has the size of the index's keys; the bytes of all
// keys lie one after another in one store, and each entry views its key
// there, so that a list of n keys costs a couple of allocations, not n.
// Entries are sorted by the key order of the cursor the list was started for
// (its CompareFilterKeys). Keys of one index are unique (a non-unique index
// ends its keys with the record's ID).
//
// One thread at a time, as the cursor.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engine/cursor/filters/filter_host.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/sparse_bitmap.h"

namespace diridi {

struct TDIRIDIFilterKey {
  std::span<const Byte> Key;  // in the list's store: valid until it changes
  TDIRIDIFilterHost* Cursor = nullptr;
  Integer RecordNumber = 0;
};

// -1, 0 or 1 as Entry's key sorts before, equal to or after Key, through
// the entry's cursor over its key size.
Integer CompareFilterKey(const TDIRIDIFilterKey& Entry, const Byte* Key);

class TDIRIDIFilterKeyList {
 public:
  bool Built() const { return FIndexPos >= 0; }
  // The index the list was built for; -1 when there is no list.
  Integer IndexPos() const { return FIndexPos; }
  const std::vector<TDIRIDIFilterKey>& Keys() const { return FKeys; }
  Integer Count() const { return static_cast<Integer>(FKeys.size()); }
  Integer KeySize() const { return FKeySize; }
  // The key of entry Index (0 .. Count - 1), KeySize bytes.
  const Byte* KeyAt(Integer Index) const { return FKeys[static_cast<std::size_t>(Index)].Key.data(); }

  void Clear();
  // An empty list for index IndexPos of Cursor, whose keys are KeySize bytes.
  void Start(TDIRIDIFilterHost& Cursor, Integer IndexPos, Integer KeySize);
  // Room for Count keys.
  void Reserve(Integer Count);
  void Append(const Byte* Key, Integer RecordNumber);
  // The keys in Store (KeySize bytes each, for Records one by one, in key
  // order) become the list; Store gets the list's old bytes, emptied.
  void Adopt(std::vector<Byte>& Store, const std::vector<Integer>& Records);
  void Sort();
  // Sorts unless the entries are in key order already.
  void SortIfNeeded();
  // After a sort: drops an entry whose record is the one before it (the
  // same record met twice has the same key, so repeats lie side by side).
  void RemoveRepeats();
  // -1, 0 or 1 as entry Index's key sorts before, equal to or after Key.
  Integer Compare(Integer Index, const Byte* Key) const;
  // Binary searches by key; Remove is false when the key is not there.
  Integer Find(const Byte* Key) const;
  bool Remove(const Byte* Key);
  void Insert(const Byte* Key, Integer RecordNumber);
  // The first entry not below Key.
  size_t LowerBound(const Byte* Key) const;

 private:
  // Drops the bytes of removed entries once they are most of the store.
  void Compact();
  // Room for one more key; entries are pointed at a moved store.
  void Grow();
  void MoveStore(std::size_t Capacity);

  Integer FIndexPos = -1;
  Integer FKeySize = 0;
  TDIRIDIFilterHost* FCursor = nullptr;
  std::vector<Byte> FStore;
  std::vector<TDIRIDIFilterKey> FKeys;
};

// The keys a filter's index walks meet (CollectKeysInRange), kept while a
// filter set activates its filters so that the key list of the cursor's
// own index comes from them instead of from reading every passing record.
//
// A walk of the target index itself gives its keys as they are. A walk of
// another, non-unique index gives the target's keys only when the target
// is the automatic RecordID index: the walked keys end with the RecordID,
// which is all that index's key holds. Other walks are not kept; Fill then
// finds records missing and the caller reads them as before.
class TDIRIDIWalkedKeys {
 public:
  // Keeps keys for index TargetPos of Host, at most Limit of them (more:
  // the capture is given up).
  void Start(TDIRIDIFilterHost& Host, Integer TargetPos, Integer Limit);
  void Stop();
  bool Active() const { return FHost != nullptr; }
  // At the start of a walk of the host's current index: whether its keys
  // are kept.
  bool BeginWalk();
  void Note(const Byte* Key, Integer RecordNumber);
  // The entries whose record is in Bitmap into List (started for the
  // target index), in key order without repeats, when they are exactly the
  // Count records of Bitmap; false (List left to the caller) otherwise.
  // It may hand the kept keys over to List: once per capture.
  bool Fill(const TDIRIDISparseBitmap& Bitmap, Integer Count, TDIRIDIFilterKeyList& List);

 private:
  enum class TWalkMode { Skip, Same, RecordID };

  TDIRIDIFilterHost* FHost = nullptr;
  Integer FTargetPos = -1;
  Integer FKeySize = 0;
  Integer FLimit = 0;
  bool FTargetIsRecordID = false;
  bool FOverflow = false;
  TWalkMode FMode = TWalkMode::Skip;
  // The walks whose keys are kept, and whether each gave the target's own
  // keys: a single such walk gives them in key order, without repeats.
  Integer FWalks = 0;
  bool FAllSame = true;
  // Where the RecordID's key bytes begin in the walked index's keys.
  Integer FSuffixOffset = 0;
  std::vector<Byte> FKeys;
  std::vector<Integer> FRecords;
};

}  // namespace diridi
