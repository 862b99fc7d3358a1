// Keys of deleted records removed together, each index's in order.
#include "engine/cursor/index/key_removal_batch.h"

#include <algorithm>

#include "engine/cursor/index/index_tree.h"

namespace diridi {

TDIRIDIKeyRemovalBatch::TDIRIDIKeyRemovalBatch(const std::vector<TIndex>& Indexes) {
  FLists.reserve(Indexes.size());
  for (const TIndex& Index : Indexes) {
    TList List;
    List.IndexPos = Index.IndexPos;
    List.KeySize = Index.KeySize;
    FLists.push_back(std::move(List));
  }
}

Byte* TDIRIDIKeyRemovalBatch::KeyRoom(std::size_t List) {
  TList& L = FLists[List];
  // The record's key goes right after the last record's, whatever an
  // earlier attempt left there. The room grows by doubling: past the
  // queued keys it holds nothing.
  const std::size_t At = FRecords * L.KeySize;
  if (L.Keys.size() < At + L.KeySize) L.Keys.resize(std::max(At + L.KeySize, 2 * L.Keys.size()));
  return L.Keys.data() + At;
}

void TDIRIDIKeyRemovalBatch::DropUnqueued() {
  // Only the queued records' keys are ever read: what lies past them is
  // overwritten by the next record's.
}

std::size_t TDIRIDIKeyRemovalBatch::Bytes() const {
  std::size_t Total = 0;
  for (const TList& L : FLists) Total += FRecords * L.KeySize;
  return Total;
}

void TDIRIDIKeyRemovalBatch::RemoveAll(const std::function<TDIRIDIIndexTree&(Integer)>& TreeOf) {
  DropUnqueued();
  TDIRIDIIndexTree::TKeyOrder Order;
  for (const TList& L : FLists) {
    if (FRecords == 0) break;
    TDIRIDIIndexTree& Tree = TreeOf(L.IndexPos);
    if (Tree.KeySize() != L.KeySize) Tree.RaiseCorrupt();
    const auto Count = static_cast<Integer>(FRecords);
    Tree.SortKeys(L.Keys.data(), Count, Order);
    Tree.DeleteIndexKeys(L.Keys.data(), Order);
  }
  Clear();
}

void TDIRIDIKeyRemovalBatch::Clear() {
  for (TList& L : FLists) L.Keys.clear();
  FRecords = 0;
}

}  // namespace diridi
