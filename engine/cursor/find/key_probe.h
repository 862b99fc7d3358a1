// TDIRIDIKeyProbe: the records whose key in one stored index of a cursor's
// table equals a given key over its leading bytes, for a join that looks
// up each source record's values in its target's index.
//
// The probe reads the index through its own tree, whatever index or order
// the cursor itself stands in, and leaves the cursor's position, range and
// filters alone. Each probe descends once to the first equal key (through
// the tree's search of whole keys when keys order as their bytes) and
// walks the equal ones along the leaves; the numbers come back in
// ascending record order (the order of the cursor's physical sequence).
//
// Change detection: each probe is one read bracket of the cursor
// (BeginTableRead .. ReadUnlockTable), as a record read is: other users'
// changes are taken in first, and a page missing from the cache is read
// under the table's read lock. A damaged tree raises 8965.
//
// Ownership: the caller's; the cursor must stay open for the probe's life.
// Threads: one thread at a time, as the cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

class TDIRIDICursor;
class TDIRIDIIndexTree;
class TIndexPageRef;

class TDIRIDIKeyProbe {
 public:
  // Over stored index IndexPos (0 primary, 1..IndexCount secondary) of
  // Cursor's table, a local open cursor.
  TDIRIDIKeyProbe(TDIRIDICursor& Cursor, Integer IndexPos);
  ~TDIRIDIKeyProbe();
  TDIRIDIKeyProbe(const TDIRIDIKeyProbe&) = delete;
  TDIRIDIKeyProbe& operator=(const TDIRIDIKeyProbe&) = delete;

  TDIRIDICursor& Cursor() const { return FCursor; }
  const TDIRIDIIndexDefinition& Definition() const { return FDefinition; }
  Integer IndexPos() const { return FIndexPos; }
  // Bytes of the key parts (presence byte and value) of the index's first
  // FieldCount key fields.
  Word PrefixLength(Integer FieldCount) const;

  // Numbers := the records whose keys compare equal to Key over its first
  // Length bytes (1 .. KeySize), ascending.
  void EqualKeys(const Byte* Key, Word Length, std::vector<Integer>& Numbers);
  // Where the last EqualKeys found its first record through the tree's
  // search (Leaf 0: none found, or found along the key walk).
  struct TFirstFound {
    Integer Leaf = 0;
    Integer Entry = 0;
    Integer RecordNumber = 0;
  };
  const TFirstFound& FirstFound() const { return FFirstFound; }

  // The same for Count keys at once (key I at Keys + I * Stride), in one
  // read bracket: the records of key I are Numbers[Spans[I].first ..
  // Spans[I].second). Visited in the order of their bytes when the
  // index's keys order so; a key that lies in the leaf the last one ended
  // in is sought in that leaf alone. Answers false when a page read found
  // the table changed meanwhile (the numbers would then mix the table's
  // states: the caller looks them up again).
  using TSpan = std::pair<std::size_t, std::size_t>;
  // The walk stops (false, Numbers then holding more than MostNumbers)
  // once the keys looked up so far found more than MostNumbers records.
  bool EqualKeysOfMany(const Byte* Keys, std::size_t Stride, Integer Count, Word Length, std::vector<Integer>& Numbers,
                       std::vector<TSpan>& Spans, std::size_t MostNumbers = SIZE_MAX);

  // Records := the first Size bytes of each record of Numbers as the
  // table holds it now, one after the other (a record's shorter stored
  // form padded with zeros), in one read bracket. False when a read found
  // the table changed meanwhile (Records then mix the table's states).
  bool ReadRecords(const std::vector<Integer>& Numbers, std::size_t Size, std::vector<Byte>& Records);

  // The table's data and index stamps as this cursor sees them; Unchanged
  // takes in other users' changes first (a read bracket of its own).
  struct TStamps {
    Integer Data = 0;
    Integer Index = 0;
  };
  TStamps Stamps() const;
  bool Unchanged(const TStamps& Then);

  // The same answer (the records of each key in ascending order) within
  // the records of Among alone (ascending): each of those is read and its
  // key built, instead of a walk of the index, for a set much smaller
  // than the records the keys find. Records := the record of each of
  // Numbers, Size bytes each (as ReadRecords), when Size is not 0. Only
  // for keys that order as their bytes (KeysOrderAsBytes) and a Length
  // of at most 8. False when the table's stamps are no longer Then (Among
  // was taken from an older state) or a read found the table changed.
  bool KeysOrderAsBytes() const;
  bool EqualKeysAmong(const TStamps& Then, const std::vector<Integer>& Among, const Byte* Keys, std::size_t Stride,
                      Integer Count, Word Length, std::vector<Integer>& Numbers, std::vector<TSpan>& Spans,
                      std::size_t Size, std::vector<Byte>& Records);

  // Keeps in Numbers only the records (read from the table as they stand)
  // for which Keep answers true; a record no longer in use goes.
  using TRecordTest = bool (*)(void* Context, const Byte* Record);
  void KeepRecords(std::vector<Integer>& Numbers, TRecordTest Keep, void* Context);

 private:
  // Through the tree's search of whole keys (bytewise keys only); false
  // when a page read found the table changed.
  bool SeekEqualKeys(const Byte* Key, Word Length, std::vector<Integer>& Numbers);
  // SeekEqualKeys starting from Leaf when it holds the key, else from a
  // descent; Leaf := the leaf the walk ended in (kept for the next key).
  // Stop: the entry of Leaf the last walk stopped on (0: none), when the
  // key sought is above the last one; the walk sets it anew.
  bool SeekEqualKeysFrom(TIndexPageRef& Leaf, Integer& Stop, const Byte* Key, Word Length,
                         std::vector<Integer>& Numbers);
  // Entries from Entry of Leaf on while they equal Key (Leaf stays held on
  // the last leaf read, or empty after the index's last); *Stop := the
  // entry of Leaf found above the key (0: the walk ran off the leaf).
  void CollectEqual(TIndexPageRef& Leaf, Integer Entry, const Byte* Key, Word Length, std::vector<Integer>& Numbers,
                    Integer* Stop = nullptr);
  // Along the key walk of filters, any key order.
  void WalkEqualKeys(const Byte* Key, Word Length, std::vector<Integer>& Numbers);

  TDIRIDICursor& FCursor;
  const Integer FIndexPos;
  TDIRIDIIndexDefinition FDefinition;
  std::unique_ptr<TDIRIDIIndexTree> FTree;
  // The sought key padded to a whole key.
  std::vector<Byte> FSought;
  // The keys of EqualKeysOfMany in their order.
  std::vector<Integer> FOrder;
  std::vector<Integer> FOne;
  std::vector<std::pair<std::uint64_t, Integer>> FSortKeys;
  TFirstFound FFirstFound;
  // EqualKeysAmong's keys of the records read: (key, number, where the
  // record was put).
  struct TKeyedRecord {
    std::uint64_t Key;
    Integer Number;
    std::uint32_t At;
  };
  std::vector<TKeyedRecord> FKeyed;
  std::vector<Byte> FRead;
};

}  // namespace diridi
