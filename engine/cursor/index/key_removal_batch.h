// TDIRIDIKeyRemovalBatch: the keys of deleted records still to be taken
// out of their indexes, queued one record after the other and removed
// together, each index's keys in their order.
//
// Deleting the records of a range one by one takes each record's key out
// of every index at once; the keys of a secondary index are then scattered
// over its leaves, and every removal pays a descent to a leaf that is
// mostly not in the processor's caches. Queued and sorted, they are taken
// out walking the leaves forward: the keys that fall in one leaf leave it
// together, found by one descent (TDIRIDIIndexTree::DeleteIndexKeys).
//
// The batch owns its keys; the trees it is given are the caller's. One
// thread at a time, as its cursor.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIIndexTree;

class TDIRIDIKeyRemovalBatch {
 public:
  // The queue of one index: its position and key size.
  struct TIndex {
    Integer IndexPos;
    Word KeySize;
  };
  explicit TDIRIDIKeyRemovalBatch(const std::vector<TIndex>& Indexes);

  std::size_t IndexCount() const { return FLists.size(); }
  Integer IndexPos(std::size_t List) const { return FLists[List].IndexPos; }
  // Room for the key of the record being queued in list List (KeySize
  // bytes, valid until the next call).
  Byte* KeyRoom(std::size_t List);
  // The record's keys are queued in every list: they stay.
  void RecordQueued() { ++FRecords; }
  // Drops the keys put in since the last RecordQueued (the record's change
  // was taken back).
  void DropUnqueued();
  std::size_t Records() const { return FRecords; }
  bool Empty() const { return FRecords == 0; }
  // The bytes the queued keys take.
  std::size_t Bytes() const;

  // Removes the queued keys from the trees TreeOf gives for each index
  // position, each index's in ascending order, then empties the batch. A
  // key that is not in its index raises 8965 as DeleteIndexKey does; the
  // batch then keeps what it held, and the caller takes back the change.
  void RemoveAll(const std::function<TDIRIDIIndexTree&(Integer)>& TreeOf);
  // Forgets every queued key.
  void Clear();

 private:
  struct TList {
    Integer IndexPos = 0;
    std::size_t KeySize = 0;
    std::vector<Byte> Keys;
  };
  std::vector<TList> FLists;
  std::size_t FRecords = 0;
};

}  // namespace diridi
