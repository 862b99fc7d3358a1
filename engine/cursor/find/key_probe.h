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

#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

class TDIRIDICursor;
class TDIRIDIIndexTree;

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

  // Keeps in Numbers only the records (read from the table as they stand)
  // for which Keep answers true; a record no longer in use goes.
  using TRecordTest = bool (*)(void* Context, const Byte* Record);
  void KeepRecords(std::vector<Integer>& Numbers, TRecordTest Keep, void* Context);

 private:
  // Through the tree's search of whole keys (bytewise keys only); false
  // when a page read found the table changed.
  bool SeekEqualKeys(const Byte* Key, Word Length, std::vector<Integer>& Numbers);
  // Along the key walk of filters, any key order.
  void WalkEqualKeys(const Byte* Key, Word Length, std::vector<Integer>& Numbers);

  TDIRIDICursor& FCursor;
  const Integer FIndexPos;
  TDIRIDIIndexDefinition FDefinition;
  std::unique_ptr<TDIRIDIIndexTree> FTree;
  // The sought key padded to a whole key.
  std::vector<Byte> FSought;
};

}  // namespace diridi
