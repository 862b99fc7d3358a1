// TDIRIDIFilterKeyList: the sorted keys of the records that pass a cursor's
// filters, kept while they are few, so that navigation in index order need
// not walk the whole index.
//
// Each entry holds a record's key of the index the list was built for and
// the cursor whose key order sorts it (CompareFilterKey). Keys of one index
// are unique (a non-unique index ends its keys with the record's ID).
//
// One thread at a time, as the cursor.
#pragma once

#include <vector>

#include "engine/cursor/filters/filter_host.h"
#include "engine/foundation/base_types.h"

namespace diridi {

struct TDIRIDIFilterKey {
  std::vector<Byte> Key;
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

  void Clear();
  void Start(Integer IndexPos);
  void Append(TDIRIDIFilterHost& Cursor, const Byte* Key, Integer KeySize, Integer RecordNumber);
  void Sort();
  // Binary searches by key; Remove is false when the key is not there.
  Integer Find(const Byte* Key) const;
  bool Remove(const Byte* Key);
  void Insert(TDIRIDIFilterHost& Cursor, const Byte* Key, Integer KeySize, Integer RecordNumber);
  // The first entry not below Key.
  size_t LowerBound(const Byte* Key) const;

 private:

  Integer FIndexPos = -1;
  std::vector<TDIRIDIFilterKey> FKeys;
};

}  // namespace diridi
