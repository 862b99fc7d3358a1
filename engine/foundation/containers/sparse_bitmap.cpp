#include "engine/foundation/containers/sparse_bitmap.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>

#include "engine/foundation/exceptions.h"

namespace diridi {
namespace {

constexpr Integer kArrayQuantum = 32;  // node and object array entries
constexpr Integer kNodeBits = TDIRIDISparseBitmapNode::BitsPerNode;
// Lists up to this many members are copied by Assign rather than shared.
constexpr std::size_t kCopiedListSize = 64;

Integer RoundUpToQuantum(Integer count) {
  return (count + kArrayQuantum - 1) / kArrayQuantum * kArrayQuantum;
}

[[noreturn]] void RaiseOutsideTheRange(Integer Value) {
  throw EDIRIDIError("Record number " + std::to_string(Value) + " outside the range of the sparse bitmap");
}

// The child c holding position v (v >= 1) of a node whose children span
// `span` numbers, and v's position p within it.
// Spans are powers of two (1, 2^8, 2^16, 2^24): shifts, not divisions.
inline void Locate(std::int64_t v, std::int64_t span, Integer& c, std::int64_t& p) {
  const int shift = std::countr_zero(static_cast<std::uint64_t>(span));
  c = Integer(((v - 1) >> shift) + 1);
  p = v - (std::int64_t(c - 1) << shift);
}

// A node's child bit, read in place (1 .. BitsPerNode, in range by
// construction).
inline bool ChildBit(const Cardinal* words, Integer c) {
  const Cardinal index = Cardinal(c - 1);
  return (words[index >> 5] >> (index & 31)) & 1;
}
inline void SetChildBit(Cardinal* words, Integer c) {
  const Cardinal index = Cardinal(c - 1);
  words[index >> 5] |= Cardinal(1) << (index & 31);
}

// Set bits of a word, without the population-count helper call a build
// for any x86-64 makes of std::popcount.
inline std::int64_t WordMembers(Cardinal word) {
  word = word - ((word >> 1) & 0x55555555u);
  word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
  word = (word + (word >> 4)) & 0x0F0F0F0Fu;
  return std::int64_t((word * 0x01010101u) >> 24);
}

// Freed nodes kept for reuse by the thread that frees them, up to a bound.
// The store is plain data, so it still works (by handing nodes straight back
// to the heap) while a thread's other objects are destroyed after it.
struct TNodeStore {
  void* Head = nullptr;
  std::size_t Count = 0;
  bool Closed = false;
};
constexpr std::size_t kStoreLimit = 4096;
thread_local TNodeStore gNodeStore;

// Empties the thread's store when the thread ends.
struct TNodeStoreCloser {
  ~TNodeStoreCloser() {
    TNodeStore& Store = gNodeStore;
    Store.Closed = true;
    while (Store.Head != nullptr) {
      void* Next = *static_cast<void**>(Store.Head);
      ::operator delete(Store.Head);
      Store.Head = Next;
    }
    Store.Count = 0;
  }
};
thread_local TNodeStoreCloser gNodeStoreCloser;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReuseNodes = false;  // let the sanitizer see every node's life
#else
constexpr bool kReuseNodes = true;
#endif

// Nodes emptied by ClearBit, kept whole (their arrays with them) for the
// next path the thread makes: a set that gains and loses one member over
// and over (a table's record locks) then builds no node each time. Only
// nodes without children or objects are kept, outside every tree.
constexpr std::size_t kRetiredLimit = 8;
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
constexpr bool kCheckRetired = true;
#else
constexpr bool kCheckRetired = false;
#endif
struct TRetiredNodes {
  TDIRIDISparseBitmapNode* Nodes[kRetiredLimit] = {};
  std::size_t Count = 0;
  ~TRetiredNodes() {
    while (Count > 0) delete Nodes[--Count];
  }
};
thread_local TRetiredNodes gRetiredNodes;

}  // namespace

// ---------------------------------------------------------------------------
// Node

void* TDIRIDISparseBitmapNode::operator new(std::size_t Size) {
  if (kReuseNodes && Size == sizeof(TDIRIDISparseBitmapNode)) {
    TNodeStore& Store = gNodeStore;
    if (Store.Head != nullptr) {
      void* Node = Store.Head;
      Store.Head = *static_cast<void**>(Node);
      --Store.Count;
      return Node;
    }
    (void)&gNodeStoreCloser;  // makes sure the closer exists for this thread
  }
  return ::operator new(Size);
}

void TDIRIDISparseBitmapNode::operator delete(void* Node, std::size_t Size) {
  if (Node == nullptr) return;
  TNodeStore& Store = gNodeStore;
  if (kReuseNodes && Size == sizeof(TDIRIDISparseBitmapNode) && !Store.Closed && Store.Count < kStoreLimit) {
    *static_cast<void**>(Node) = Store.Head;
    Store.Head = Node;
    ++Store.Count;
    return;
  }
  ::operator delete(Node);
}

TDIRIDISparseBitmapNode::TDIRIDISparseBitmapNode(Integer Level,
                                                 TDIRIDISparseBitmapNode* UpperNode,
                                                 bool Minimal, bool OwnsObjects)
    : FLevel(Level),
      FBitmap(kNodeBits),
      FUpperNode(UpperNode),
      FMinimal(Minimal),
      FOwnsObjects(OwnsObjects) {}

TDIRIDISparseBitmapNode::~TDIRIDISparseBitmapNode() {
  if (FOwnsObjects) {
    for (TDIRIDIBaseObject* object : FObjects) delete object;
  }
}

TDIRIDISparseBitmapNode* TDIRIDISparseBitmapNode::Node(Integer Index) const {
  if (Index < 1 || Index >= FNumNodes) return nullptr;
  return FNodes[std::size_t(Index)].get();
}

const TDIRIDISparseBitmapNode* TDIRIDISparseBitmapNode::SetChild(Integer Index) const {
  return FBitmap.BitSet(Index) ? Node(Index) : nullptr;
}

void TDIRIDISparseBitmapNode::UseNodeIndex(Integer Index) {
  FNumNodes = std::max(FNumNodes, Index + 1);
  if (FNumNodes > NodeCapacity()) {
    // Children are mostly added in rising order: the array at least
    // doubles, so that filling a node costs a few moves, not one per
    // quantum.
    const Integer Doubled = std::min(2 * NodeCapacity(), RoundUpToQuantum(BitsPerNode + 1));
    const Integer Wanted = std::max(RoundUpToQuantum(FNumNodes), Doubled);
    FNodes.resize(std::size_t(Wanted));
  }
}

void TDIRIDISparseBitmapNode::UseObjectIndex(Integer Index) {
  FNumObjects = std::max(FNumObjects, Index + 1);
  if (FNumObjects > ObjectCapacity()) {
    FObjects.resize(std::size_t(RoundUpToQuantum(FNumObjects)), nullptr);
  }
}

TDIRIDISparseBitmapNode* TDIRIDISparseBitmapNode::EnsureChild(Integer Index) {
  UseNodeIndex(Index);
  auto& slot = FNodes[std::size_t(Index)];
  if (!slot) {
    TRetiredNodes& Retired = gRetiredNodes;
    if (Retired.Count > 0) {
      TDIRIDISparseBitmapNode* Node = Retired.Nodes[--Retired.Count];
      Node->FLevel = FLevel + 1;
      Node->FUpperNode = this;
      Node->FMinimal = FMinimal;
      Node->FOwnsObjects = FOwnsObjects;
      slot.reset(Node);
    } else {
      slot = std::make_unique<TDIRIDISparseBitmapNode>(FLevel + 1, this, FMinimal, FOwnsObjects);
    }
  }
  return slot.get();
}

void TDIRIDISparseBitmapNode::DropObject(Integer Index, bool FreeIt) {
  if (Index < 1 || Index >= FNumObjects) return;
  TDIRIDIBaseObject*& slot = FObjects[std::size_t(Index)];
  if (slot != nullptr && FOwnsObjects && FreeIt) delete slot;
  slot = nullptr;
}

void TDIRIDISparseBitmapNode::DropObjectsOfClearBits() {
  for (Integer i = 1; i < FNumObjects; ++i) {
    if (FObjects[std::size_t(i)] != nullptr && !FBitmap.BitSet(i)) DropObject(i, true);
  }
}

// Removes child Index from the set: freed with Minimal, else emptied and kept.
void TDIRIDISparseBitmapNode::DropChild(Integer Index) {
  FBitmap.ClearBit(Index);
  if (Index < 1 || Index >= FNumNodes || !FNodes[std::size_t(Index)]) return;
  if (FMinimal) {
    FNodes[std::size_t(Index)].reset();
  } else {
    FNodes[std::size_t(Index)]->Clear();
  }
}

void TDIRIDISparseBitmapNode::Clear() {
  FBitmap.ClearBits();
  for (Integer i = 1; i < FNumObjects; ++i) DropObject(i, true);
  for (Integer i = 1; i < FNumNodes; ++i) DropChild(i);
}

std::unique_ptr<TDIRIDISparseBitmapNode> TDIRIDISparseBitmapNode::Copy(
    TDIRIDISparseBitmapNode* Upper, bool Minimal, bool OwnsObjects) const {
  auto copy = std::make_unique<TDIRIDISparseBitmapNode>(FLevel, Upper, Minimal, OwnsObjects);
  copy->FBitmap.Assign(FBitmap);
  if (FLevel == MaxLevel) {
    if (!OwnsObjects) {
      for (Integer i = 1; i < FNumObjects; ++i) {
        if (FObjects[std::size_t(i)] != nullptr && FBitmap.BitSet(i)) {
          copy->UseObjectIndex(i);
          copy->FObjects[std::size_t(i)] = FObjects[std::size_t(i)];
        }
      }
    }
    return copy;
  }
  for (Integer i = 1; i < FNumNodes; ++i) {
    if (const TDIRIDISparseBitmapNode* child = SetChild(i)) {
      copy->UseNodeIndex(i);
      copy->FNodes[std::size_t(i)] = child->Copy(copy.get(), Minimal, OwnsObjects);
    }
  }
  return copy;
}

void TDIRIDISparseBitmapNode::CopyFrom(const TDIRIDISparseBitmapNode& Source) {
  FBitmap.Assign(Source.FBitmap);
  if (FLevel == MaxLevel) {
    for (Integer i = 1; i < FNumObjects; ++i) DropObject(i, true);
    FNumObjects = 0;
    if (!FOwnsObjects) {
      for (Integer i = 1; i < Source.FNumObjects; ++i) {
        if (Source.FObjects[std::size_t(i)] != nullptr && Source.FBitmap.BitSet(i)) {
          UseObjectIndex(i);
          FObjects[std::size_t(i)] = Source.FObjects[std::size_t(i)];
        }
      }
    }
    return;
  }
  const Integer last = std::max(FNumNodes, Source.FNumNodes);
  Integer used = 0;
  for (Integer i = 1; i < last; ++i) {
    const TDIRIDISparseBitmapNode* other = ChildBit(Source.FBitmap.Words(), i) ? Source.Node(i) : nullptr;
    if (other == nullptr) {
      if (i < FNumNodes) FNodes[std::size_t(i)].reset();
      continue;
    }
    EnsureChild(i)->CopyFrom(*other);
    used = i + 1;
  }
  FNumNodes = used;
}

std::int64_t TDIRIDISparseBitmapNode::CountMembers() const {
  if (FLevel == MaxLevel) return FBitmap.TotalBitsSet();
  // Only the children whose bits are set are visited.
  std::int64_t total = 0;
  const Cardinal* const words = FBitmap.Words();
  for (Integer w = 0; w < FBitmap.FWordCount; ++w) {
    for (Cardinal word = words[std::size_t(w)]; word != 0; word &= word - 1) {
      const Integer i = w * 32 + std::countr_zero(word) + 1;
      if (const TDIRIDISparseBitmapNode* child = Node(i)) total += child->CountMembers();
    }
  }
  return total;
}

// --- searches --------------------------------------------------------------

bool TDIRIDISparseBitmapNode::NextSet(std::int64_t& V, std::int64_t Limit) const {
  if (FLevel == MaxLevel) return FBitmap.NextSetWithin(V, Limit);
  if (V >= Limit) return false;
  const std::int64_t span = Span();
  Integer c = 1;
  std::int64_t p = 0;
  if (V > 0) Locate(V, span, c, p);
  for (;;) {
    const std::int64_t base = span * (c - 1);
    if (base >= Limit) return false;
    if (const TDIRIDISparseBitmapNode* child = SetChild(c)) {
      std::int64_t r = p;
      if (child->NextSet(r, std::min(span, Limit - base))) {
        V = base + r;
        return true;
      }
    }
    std::int64_t next = c;
    if (!FBitmap.NextSetWithin(next, kNodeBits)) return false;
    c = Integer(next);
    p = 0;
  }
}

bool TDIRIDISparseBitmapNode::NextClear(std::int64_t& V, std::int64_t Limit) const {
  if (FLevel == MaxLevel) return FBitmap.NextClearWithin(V, Limit);
  if (V >= Limit) return false;
  const std::int64_t span = Span();
  Integer c = 1;
  std::int64_t p = 0;
  if (V > 0) Locate(V, span, c, p);
  for (; c <= kNodeBits; ++c, p = 0) {
    const std::int64_t base = span * (c - 1);
    if (base >= Limit) return false;
    if (p >= span) continue;
    const std::int64_t childLimit = std::min(span, Limit - base);
    const TDIRIDISparseBitmapNode* child = SetChild(c);
    if (child == nullptr) {
      // A child whose bit is clear holds no members at all.
      if (p + 1 > childLimit) return false;
      V = base + p + 1;
      return true;
    }
    std::int64_t r = p;
    if (child->NextClear(r, childLimit)) {
      V = base + r;
      return true;
    }
  }
  return false;
}

bool TDIRIDISparseBitmapNode::PriorSet(std::int64_t& V) const {
  if (FLevel == MaxLevel) return FBitmap.PriorSetWithin(V, kNodeBits);
  if (V <= 1) return false;
  const std::int64_t span = Span();
  Integer c;
  std::int64_t p;
  Locate(std::min(V - 1, Range()), span, c, p);
  std::int64_t below = p + 1;  // search child c below this position
  for (;;) {
    if (const TDIRIDISparseBitmapNode* child = SetChild(c)) {
      std::int64_t r = below;
      if (child->PriorSet(r)) {
        V = span * (c - 1) + r;
        return true;
      }
    }
    std::int64_t prior = c;
    if (!FBitmap.PriorSetWithin(prior, kNodeBits)) return false;
    c = Integer(prior);
    below = span + 1;
  }
}

bool TDIRIDISparseBitmapNode::PriorClear(std::int64_t& V) const {
  if (FLevel == MaxLevel) return FBitmap.PriorClearWithin(V, kNodeBits);
  if (V <= 1) return false;
  const std::int64_t span = Span();
  Integer c;
  std::int64_t p;
  Locate(std::min(V - 1, Range()), span, c, p);
  for (std::int64_t below = p + 1; c >= 1; --c, below = span + 1) {
    const TDIRIDISparseBitmapNode* child = SetChild(c);
    if (child == nullptr) {
      V = span * (c - 1) + below - 1;
      return true;
    }
    std::int64_t r = below;
    if (child->PriorClear(r)) {
      V = span * (c - 1) + r;
      return true;
    }
  }
  return false;
}

void TDIRIDISparseBitmapNode::NextCount(std::int64_t& V, std::int64_t Limit, std::int64_t& Count,
                                        std::int64_t MaxBits, bool& Counted) const {
  if (FLevel == MaxLevel) {
    FBitmap.NextCountWithin(V, Limit, Count, MaxBits, Counted);
    return;
  }
  if (V >= Limit) return;
  const std::int64_t span = Span();
  Integer c = 1;
  std::int64_t p = 0;
  if (V > 0) Locate(V, span, c, p);
  while (Count < MaxBits) {
    const std::int64_t base = span * (c - 1);
    if (base >= Limit) return;
    if (const TDIRIDISparseBitmapNode* child = SetChild(c)) {
      std::int64_t r = p;
      bool counted = false;
      child->NextCount(r, std::min(span, Limit - base), Count, MaxBits, counted);
      if (counted) {
        V = base + r;
        Counted = true;
      }
    }
    std::int64_t next = c;
    if (!FBitmap.NextSetWithin(next, kNodeBits)) return;
    c = Integer(next);
    p = 0;
  }
}

void TDIRIDISparseBitmapNode::PriorCount(std::int64_t& V, std::int64_t& Count,
                                         std::int64_t MaxBits, bool& Counted) const {
  if (FLevel == MaxLevel) {
    FBitmap.PriorCountWithin(V, kNodeBits, Count, MaxBits, Counted);
    return;
  }
  if (V <= 1) return;
  const std::int64_t span = Span();
  Integer c;
  std::int64_t p;
  Locate(std::min(V - 1, Range()), span, c, p);
  std::int64_t below = p + 1;
  while (Count < MaxBits) {
    if (const TDIRIDISparseBitmapNode* child = SetChild(c)) {
      std::int64_t r = below;
      bool counted = false;
      child->PriorCount(r, Count, MaxBits, counted);
      if (counted) {
        V = span * (c - 1) + r;
        Counted = true;
      }
    }
    std::int64_t prior = c;
    if (!FBitmap.PriorSetWithin(prior, kNodeBits)) return;
    c = Integer(prior);
    below = span + 1;
  }
}

// --- set operations ----------------------------------------------------------

// Runs a dense operation on a level-3 node with its map cut to the first N
// bits, so that the bits above N come out cleared; the map then returns to
// its full 256 bits. Nothing here can raise: the map's storage already holds
// 256 bits, and the operations only change bits.
template <typename Op>
bool TDIRIDISparseBitmapNode::CutDenseOp(std::int64_t N, Op op) {
  FBitmap.SetBitCount(Integer(N));
  op(FBitmap);
  FBitmap.SetBitCount(kNodeBits);
  if (FNumObjects > 0) DropObjectsOfClearBits();
  return FBitmap.AnyBitSet();
}

bool TDIRIDISparseBitmapNode::AndNode(const TDIRIDISparseBitmapNode* Source, std::int64_t N) {
  if (FLevel == MaxLevel) {
    return CutDenseOp(N, [Source](TDIRIDIBitmap& map) {
      if (Source != nullptr) {
        map.AndBits(Source->FBitmap);
      } else {
        map.ClearBits();
      }
    });
  }
  const std::int64_t span = Span();
  Integer c = 0;
  std::int64_t p = 0;
  if (N > 0) Locate(N, span, c, p);
  for (Integer i = 1; i < FNumNodes; ++i) {
    if (i > c) {
      DropChild(i);
      continue;
    }
    TDIRIDISparseBitmapNode* own = FBitmap.BitSet(i) ? FNodes[std::size_t(i)].get() : nullptr;
    if (own == nullptr) continue;
    const TDIRIDISparseBitmapNode* other = Source != nullptr ? Source->SetChild(i) : nullptr;
    if (other == nullptr || !own->AndNode(other, i < c ? span : p)) DropChild(i);
  }
  return FBitmap.AnyBitSet();
}

bool TDIRIDISparseBitmapNode::OrNode(const TDIRIDISparseBitmapNode* Source, std::int64_t N) {
  if (FLevel == MaxLevel) {
    return CutDenseOp(N, [Source](TDIRIDIBitmap& map) {
      if (Source != nullptr) map.OrBits(Source->FBitmap);
    });
  }
  const std::int64_t span = Span();
  Integer c = 0;
  std::int64_t p = 0;
  if (N > 0) Locate(N, span, c, p);
  const Integer last = std::max(FNumNodes - 1, Source != nullptr ? Source->FNumNodes - 1 : 0);
  for (Integer i = 1; i <= last; ++i) {
    if (i > c) {
      DropChild(i);
      continue;
    }
    const std::int64_t covered = i < c ? span : p;
    const TDIRIDISparseBitmapNode* other = Source != nullptr ? Source->SetChild(i) : nullptr;
    if (other != nullptr) {
      TDIRIDISparseBitmapNode* own = EnsureChild(i);
      if (own->OrNode(other, covered)) {
        FBitmap.SetBit(i);
      } else {
        DropChild(i);
      }
    } else if (i == c && FBitmap.BitSet(i)) {
      // Nothing to add, but the child is cut at N.
      if (!FNodes[std::size_t(i)]->OrNode(nullptr, covered)) DropChild(i);
    }
  }
  return FBitmap.AnyBitSet();
}

bool TDIRIDISparseBitmapNode::NotNode(std::int64_t N) {
  if (FLevel == MaxLevel) {
    return CutDenseOp(N, [](TDIRIDIBitmap& map) { map.NotBits(); });
  }
  const std::int64_t span = Span();
  Integer c = 0;
  std::int64_t p = 0;
  if (N > 0) Locate(N, span, c, p);
  for (Integer i = c + 1; i < FNumNodes; ++i) DropChild(i);
  for (Integer i = 1; i <= c; ++i) {
    // A child whose bit is clear is empty (or absent): its inverse is made.
    TDIRIDISparseBitmapNode* own = EnsureChild(i);
    if (own->NotNode(i < c ? span : p)) {
      FBitmap.SetBit(i);
    } else {
      DropChild(i);
    }
  }
  return FBitmap.AnyBitSet();
}

bool TDIRIDISparseBitmapNode::SetNode(std::int64_t N) {
  if (FLevel == MaxLevel) {
    return CutDenseOp(N, [](TDIRIDIBitmap& map) { map.SetBits(); });
  }
  const std::int64_t span = Span();
  Integer c = 0;
  std::int64_t p = 0;
  if (N > 0) Locate(N, span, c, p);
  for (Integer i = c + 1; i < FNumNodes; ++i) DropChild(i);
  for (Integer i = 1; i <= c; ++i) {
    EnsureChild(i)->SetNode(i < c ? span : p);
    FBitmap.SetBit(i);
  }
  return c > 0;
}

// ---------------------------------------------------------------------------
// Bitmap

namespace {

// The identities of the bitmaps made so far: none is ever given twice, so
// that a look-up hint never holds for a bitmap made where a freed one was.
std::atomic<std::uint64_t> gBitmapIdentities{0};

}  // namespace

TDIRIDISparseBitmap::TDIRIDISparseBitmap(bool Minimal, bool OwnsObjects, Integer InitialLevel)
    : FIdentity(gBitmapIdentities.fetch_add(1, std::memory_order_relaxed) + 1) {
  if (InitialLevel < 0 || InitialLevel > TDIRIDISparseBitmapNode::MaxLevel) {
    throw EDIRIDIError("Invalid sparse bitmap level (" + std::to_string(InitialLevel) + ")");
  }
  // Plain new, so that the node comes from the node store.
  FRootNode.reset(new TDIRIDISparseBitmapNode(InitialLevel, nullptr, Minimal, OwnsObjects));
}

TDIRIDISparseBitmap::~TDIRIDISparseBitmap() = default;

TDIRIDISparseBitmapNode& TDIRIDISparseBitmap::OwnRoot() {
  if (FRootNode.use_count() > 1) {
    const TDIRIDISparseBitmapNode& Shared = *FRootNode;
    FRootNode = std::shared_ptr<TDIRIDISparseBitmapNode>(
        Shared.Copy(nullptr, Shared.FMinimal, Shared.FOwnsObjects).release());
  }
  return *FRootNode;
}

void TDIRIDISparseBitmap::NewRoot() {
  const TDIRIDISparseBitmapNode& Old = *FRootNode;
  FRootNode.reset(new TDIRIDISparseBitmapNode(Old.FLevel, nullptr, Old.FMinimal, Old.FOwnsObjects));
}

std::int64_t TDIRIDISparseBitmap::CoveredCount() const {
  return std::clamp<std::int64_t>(FBitCount, 0, FRootNode->Range());
}

const TDIRIDISparseBitmapNode* TDIRIDISparseBitmap::FindLeaf(Integer Value,
                                                             Integer& Position) const {
  if (Value < 1 || Value > FRootNode->Range()) return nullptr;
  const TDIRIDISparseBitmapNode* node = FRootNode.get();
  std::int64_t v = Value;
  while (node->FLevel < TDIRIDISparseBitmapNode::MaxLevel) {
    Integer c;
    Locate(v, node->Span(), c, v);
    if (!ChildBit(node->FBitmap.Words(), c)) return nullptr;
    node = node->Node(c);
    if (node == nullptr) return nullptr;
  }
  Position = Integer(v);
  return node;
}

void TDIRIDISparseBitmap::TreeMembersOf(const TList& Numbers, std::int64_t Covered, TList& Kept) const {
  // A join's filter ANDed with a large one meets a different leaf at
  // nearly every number, each a wait for memory: the leaves of a group of
  // numbers are located first (the nodes above them are few and stay
  // cached) and fetched together, so that their waits overlap.
  constexpr std::size_t Group = 16;
  const TDIRIDISparseBitmapNode* Leaves[Group];
  Integer Positions[Group];
  Integer Values[Group];
  const TDIRIDISparseBitmapNode& Root = *FRootNode;
  const std::int64_t Limit = std::min<std::int64_t>(Covered, Root.Range());
  constexpr std::int64_t kParentRange = std::int64_t(kNodeBits) * kNodeBits;
  const TDIRIDISparseBitmapNode* Parent = nullptr;
  std::int64_t ParentKey = -1;
  std::size_t Next = 0;
  while (Next < Numbers.size()) {
    std::size_t Count = 0;
    bool Done = false;
    for (; Count < Group && Next < Numbers.size(); ++Next) {
      const Integer Number = Numbers[Next];
      if (Number > Covered) {
        Done = true;
        break;
      }
      if (Number < 1 || Number > Limit) continue;
      const TDIRIDISparseBitmapNode* Node = &Root;
      std::int64_t v = Number;
      if (Root.FLevel < TDIRIDISparseBitmapNode::MaxLevel) {
        // The leaf's parent covers kParentRange numbers: rising numbers
        // mostly share it with the one before.
        const std::int64_t Key = (v - 1) / kParentRange;
        if (Key != ParentKey) {
          ParentKey = Key;
          Parent = &Root;
          for (Integer Level = Root.FLevel; Parent != nullptr && Level < TDIRIDISparseBitmapNode::MaxLevel - 1;
               ++Level) {
            Integer c;
            Locate(v, Parent->Span(), c, v);
            Parent = ChildBit(Parent->FBitmap.Words(), c) ? Parent->Node(c) : nullptr;
          }
        }
        if (Parent == nullptr) continue;
        const std::int64_t InParent = (std::int64_t(Number) - 1) % kParentRange;
        const auto c = Integer(InParent / kNodeBits + 1);
        v = InParent % kNodeBits + 1;
        Node = ChildBit(Parent->FBitmap.Words(), c) ? Parent->Node(c) : nullptr;
      }
      if (Node == nullptr) continue;
      __builtin_prefetch(Node);
      __builtin_prefetch(reinterpret_cast<const char*>(Node) + 64);
      Leaves[Count] = Node;
      Positions[Count] = Integer(v);
      Values[Count] = Number;
      ++Count;
    }
    for (std::size_t I = 0; I < Count; ++I) {
      if (Leaves[I]->FBitmap.BitSet(Positions[I])) Kept.push_back(Values[I]);
    }
    if (Done) break;
  }
}

TDIRIDIBaseObject* TDIRIDISparseBitmap::ObjectAt(Integer Value) const {
  if (FList != nullptr) return nullptr;
  Integer p = 0;
  const TDIRIDISparseBitmapNode* leaf = FindLeaf(Value, p);
  if (leaf == nullptr || p >= leaf->FNumObjects) return nullptr;
  return leaf->FObjects[std::size_t(p)];
}

bool TDIRIDISparseBitmap::BitSet(Integer Value) const {
  if (FList != nullptr) return std::binary_search(FList->begin(), FList->end(), Value);
  Integer p = 0;
  const TDIRIDISparseBitmapNode* leaf = FindLeaf(Value, p);
  return leaf != nullptr && leaf->FBitmap.BitSet(p);
}

bool TDIRIDISparseBitmap::BitSet(Integer Value, TLookupHint& Hint) const {
  if (FList != nullptr) return BitSet(Value);
  if (Hint.Bitmap == FIdentity && Hint.Changes == FChanges && Hint.Leaf != nullptr && Value >= Hint.First &&
      Value - Hint.First < kNodeBits) {
    return Hint.Leaf->FBitmap.BitSet(Value - Hint.First + 1);
  }
  Integer p = 0;
  const TDIRIDISparseBitmapNode* leaf = FindLeaf(Value, p);
  if (leaf == nullptr) return false;
  Hint = {FIdentity, FChanges, leaf, Value - p + 1};
  return leaf->FBitmap.BitSet(p);
}

bool TDIRIDISparseBitmap::BitSet(Integer Value, TDIRIDIBaseObject*& StoredObject) const {
  const bool member = BitSet(Value);
  StoredObject = member ? ObjectAt(Value) : nullptr;
  return member;
}

void TDIRIDISparseBitmap::SetBit(Integer Value) { SetBit(Value, nullptr, false); }

TDIRIDISparseBitmapNode* TDIRIDISparseBitmap::MakeNode(Integer Value, Integer Level) {
  if (Value < 1 || Value > FRootNode->Range()) RaiseOutsideTheRange(Value);
  TDIRIDISparseBitmapNode* node = &OwnRoot();
  std::int64_t v = Value;
  while (node->FLevel < Level) {
    Integer c;
    Locate(v, node->Span(), c, v);
    TDIRIDISparseBitmapNode* child = node->EnsureChild(c);
    SetChildBit(node->FBitmap.Words(), c);
    node = child;
  }
  return node;
}

TDIRIDISparseBitmapNode* TDIRIDISparseBitmap::MakeLeaf(Integer Value, Integer& Position) {
  TDIRIDISparseBitmapNode* node = MakeNode(Value, TDIRIDISparseBitmapNode::MaxLevel);
  Position = Integer((std::int64_t(Value) - 1) % kNodeBits + 1);
  return node;
}

void TDIRIDISparseBitmap::SetBit(Integer Value, TDIRIDIBaseObject* StoredObject,
                                 bool FreeStoredObject) {
  ++FChanges;
  if (StoredObject == nullptr && UseList()) {
    if (Value < 1 || Value > FRootNode->Range()) RaiseOutsideTheRange(Value);
    if (AddToList(&Value, 1)) return;
    ListToTree();
  } else if (FList != nullptr) {
    ListToTree();
  }
  // A member already there costs a shared tree no copy.
  if (StoredObject == nullptr && SharesTree() && BitSet(Value)) return;
  Integer p = 0;
  TDIRIDISparseBitmapNode* node = MakeLeaf(Value, p);
  if (!ChildBit(node->FBitmap.Words(), p)) {
    SetChildBit(node->FBitmap.Words(), p);
    if (FMembers >= 0) ++FMembers;
  }
  if (StoredObject != nullptr) {
    FHoldsObjects = true;
    node->UseObjectIndex(p);
    if (node->FObjects[std::size_t(p)] != StoredObject) node->DropObject(p, FreeStoredObject);
    node->FObjects[std::size_t(p)] = StoredObject;
  }
}

// ORs Words into Leaf; the number of members added.
std::int64_t TDIRIDISparseBitmap::OrWords(Cardinal* Leaf, const Cardinal (&Words)[LeafWords]) {
  std::int64_t Added = 0;
  for (Integer I = 0; I < LeafWords; ++I) {
    Added += WordMembers(Words[I] & ~Leaf[I]);
    Leaf[I] |= Words[I];
  }
  return Added;
}

void TDIRIDISparseBitmap::OrLeafBits(Integer First, const Cardinal (&Words)[LeafWords]) {
  ++FChanges;
  Cardinal Any = 0;
  for (const Cardinal Word : Words) Any |= Word;
  if (Any == 0) return;
  if ((First - 1) % kNodeBits != 0) RaiseOutsideTheRange(First);
  if (UseList()) {
    if (First > FRootNode->Range()) RaiseOutsideTheRange(First);
    Integer Numbers[kNodeBits];
    Integer Count = 0;
    for (Integer I = 0; I < LeafWords; ++I) {
      for (Cardinal Word = Words[I]; Word != 0; Word &= Word - 1) {
        Numbers[Count++] = First + 32 * I + std::countr_zero(Word);
      }
    }
    if (AddToList(Numbers, Count)) return;
    ListToTree();
  }
  // First opens its leaf (a root at the last level covers only 256
  // numbers: First is then 1).
  Integer Unused = 0;
  const std::int64_t Added = OrWords(MakeLeaf(First, Unused)->FBitmap.Words(), Words);
  if (FMembers >= 0) FMembers += Added;
}

void TDIRIDISparseBitmap::SetSortedBits(const Integer* Numbers, Integer Count) {
  ++FChanges;
  if (Count <= 0) return;
  const std::int64_t Range = FRootNode->Range();
  for (Integer I = 0; I < Count; ++I) {
    if (Numbers[I] < 1 || Numbers[I] > Range) RaiseOutsideTheRange(Numbers[I]);
  }
  if (UseList()) {
    if (AddToList(Numbers, Count)) return;
    ListToTree();
  }
  SetSortedTreeBits(Numbers, Count);
}

void TDIRIDISparseBitmap::SetSortedTreeBits(const Integer* Numbers, Integer Count) {
  // The node above the leaves is kept from one leaf to the next while the
  // numbers stay within it, so that a leaf costs one step, not a descent.
  constexpr Integer kParentLevel = TDIRIDISparseBitmapNode::MaxLevel - 1;
  constexpr std::int64_t kParentRange = std::int64_t(kNodeBits) * kNodeBits;
  const bool Parents = FRootNode->FLevel <= kParentLevel;
  TDIRIDISparseBitmapNode* Parent = nullptr;
  std::int64_t ParentFirst = 0;
  std::int64_t Added = 0;
  Integer I = 0;
  while (I < Count) {
    const Integer First = (Numbers[I] - 1) / kNodeBits * kNodeBits + 1;
    Cardinal Words[LeafWords] = {};
    // A number out of order only starts another node's words.
    for (; I < Count && Numbers[I] >= First && Numbers[I] - First < kNodeBits; ++I) {
      const Integer Bit = Numbers[I] - First;
      Words[Bit >> 5] |= Cardinal(1) << (Bit & 31);
    }
    Cardinal* Leaf;
    if (!Parents) {
      Integer Unused = 0;
      Leaf = MakeLeaf(First, Unused)->FBitmap.Words();
    } else {
      if (Parent == nullptr || First < ParentFirst || First >= ParentFirst + kParentRange) {
        Parent = MakeNode(First, kParentLevel);
        ParentFirst = (std::int64_t(First) - 1) / kParentRange * kParentRange + 1;
      }
      const Integer Child = Integer((std::int64_t(First) - ParentFirst) / kNodeBits) + 1;
      Leaf = Parent->EnsureChild(Child)->FBitmap.Words();
      SetChildBit(Parent->FBitmap.Words(), Child);
    }
    Added += OrWords(Leaf, Words);
  }
  if (FMembers >= 0) FMembers += Added;
}

void TDIRIDISparseBitmap::ClearBit(Integer Value, bool FreeStoredObject) {
  ++FChanges;
  if (Value < 1 || Value > FRootNode->Range()) return;
  if (FList != nullptr) {
    // A non-member leaves a shared list as it is.
    const auto At = std::lower_bound(FList->begin(), FList->end(), Value);
    if (At == FList->end() || *At != Value) return;
    const auto Index = At - FList->begin();
    TList& List = OwnList();
    List.erase(List.begin() + Index);
    FMembers = std::int64_t(List.size());
    return;
  }
  // A shared tree holds no objects: a non-member leaves it as it is.
  if (SharesTree() && !BitSet(Value)) return;
  TDIRIDISparseBitmapNode* const root = &OwnRoot();
  TDIRIDISparseBitmapNode* node = root;
  Integer path[TDIRIDISparseBitmapNode::MaxLevel + 1] = {};
  std::int64_t v = Value;
  while (node->FLevel < TDIRIDISparseBitmapNode::MaxLevel) {
    Integer c;
    Locate(v, node->Span(), c, v);
    path[node->FLevel] = c;
    if (!ChildBit(node->FBitmap.Words(), c)) return;
    node = node->FNodes[std::size_t(c)].get();
  }
  const Integer p = Integer(v);
  if (node->FBitmap.BitSet(p)) {
    node->FBitmap.ClearBit(p);
    if (FMembers > 0) --FMembers;
  }
  node->DropObject(p, FreeStoredObject);
  // Empty nodes leave the tree on the way up. In a minimal set an empty
  // node has no children left (each went as it emptied): one without
  // objects is kept for reuse while there is room.
  while (node != root && !node->FBitmap.AnyBitSet()) {
    TDIRIDISparseBitmapNode* upper = node->FUpperNode;
    const Integer c = path[upper->FLevel];
    TRetiredNodes& Retired = gRetiredNodes;
    if (upper->FMinimal && node->FNumObjects == 0 && Retired.Count < kRetiredLimit) {
      if constexpr (kCheckRetired) {
        for (Integer i = 1; i < node->FNumNodes; ++i) {
          if (node->FNodes[std::size_t(i)]) {
            std::fprintf(stderr, "an emptied node of a minimal sparse bitmap still has a child\n");
            std::abort();
          }
        }
      }
      upper->FBitmap.ClearBit(c);
      node->FUpperNode = nullptr;
      node->FNumNodes = 0;
      Retired.Nodes[Retired.Count++] = upper->FNodes[std::size_t(c)].release();
    } else {
      upper->DropChild(c);
    }
    node = upper;
  }
}

Integer TDIRIDISparseBitmap::TotalBitsSet() const {
  if (FList != nullptr) return Integer(FList->size());
  if (FMembers < 0) FMembers = FRootNode->CountMembers();
  return Integer(std::min<std::int64_t>(FMembers, std::numeric_limits<Integer>::max()));
}

bool TDIRIDISparseBitmap::NextBitSet(Integer& Value) const {
  if (Value >= FBitCount) return false;
  if (FList != nullptr) {
    const auto At = std::upper_bound(FList->begin(), FList->end(), std::max<Integer>(Value, 0));
    if (At == FList->end() || *At > CoveredCount()) return false;
    Value = *At;
    return true;
  }
  std::int64_t v = std::max<Integer>(Value, 0);
  if (!FRootNode->NextSet(v, CoveredCount())) return false;
  Value = Integer(v);
  return true;
}

bool TDIRIDISparseBitmap::NextBitSet(Integer& Value, TDIRIDIBaseObject*& StoredObject) const {
  StoredObject = nullptr;
  if (!NextBitSet(Value)) return false;
  StoredObject = ObjectAt(Value);
  return true;
}

bool TDIRIDISparseBitmap::NextBitClear(Integer& Value) const {
  if (Value >= FBitCount) return false;
  if (FList != nullptr) {
    // The first number above Value that the run of members from there
    // does not take.
    std::int64_t Candidate = std::int64_t(std::max<Integer>(Value, 0)) + 1;
    auto At = std::lower_bound(FList->begin(), FList->end(), Candidate);
    for (; At != FList->end() && *At == Candidate; ++At) ++Candidate;
    if (Candidate > CoveredCount()) return false;
    Value = Integer(Candidate);
    return true;
  }
  std::int64_t v = std::max<Integer>(Value, 0);
  if (!FRootNode->NextClear(v, CoveredCount())) return false;
  Value = Integer(v);
  return true;
}

bool TDIRIDISparseBitmap::NextBitsSet(Integer& Value, Integer& ResultValue,
                                      Integer MaxBits) const {
  if (Value >= FBitCount) return false;
  if (FList != nullptr) {
    std::int64_t Count = ResultValue;
    bool Counted = false;
    const std::int64_t Covered = CoveredCount();
    for (auto At = std::upper_bound(FList->begin(), FList->end(), std::max<Integer>(Value, 0));
         Count < MaxBits && At != FList->end() && *At <= Covered; ++At) {
      Value = *At;
      ++Count;
      Counted = true;
    }
    ResultValue = Integer(Count);
    return Counted;
  }
  std::int64_t v = std::max<Integer>(Value, 0), count = ResultValue;
  bool counted = false;
  FRootNode->NextCount(v, CoveredCount(), count, MaxBits, counted);
  if (counted) Value = Integer(v);
  ResultValue = Integer(count);
  return counted;
}

bool TDIRIDISparseBitmap::PriorBitSet(Integer& Value) const {
  if (Value <= 0) return false;
  if (FList != nullptr) {
    const auto At = std::lower_bound(FList->begin(), FList->end(), Value);
    if (At == FList->begin()) return false;
    Value = *std::prev(At);
    return true;
  }
  std::int64_t v = Value;
  if (!FRootNode->PriorSet(v)) return false;
  Value = Integer(v);
  return true;
}

bool TDIRIDISparseBitmap::PriorBitSet(Integer& Value, TDIRIDIBaseObject*& StoredObject) const {
  StoredObject = nullptr;
  if (!PriorBitSet(Value)) return false;
  StoredObject = ObjectAt(Value);
  return true;
}

bool TDIRIDISparseBitmap::PriorBitClear(Integer& Value) const {
  if (Value <= 0) return false;
  if (FList != nullptr) {
    std::int64_t Candidate = std::min<std::int64_t>(std::int64_t(Value) - 1, FRootNode->Range());
    auto At = std::upper_bound(FList->begin(), FList->end(), Candidate);
    for (; At != FList->begin() && *std::prev(At) == Candidate; --At) --Candidate;
    if (Candidate < 1) return false;
    Value = Integer(Candidate);
    return true;
  }
  std::int64_t v = Value;
  if (!FRootNode->PriorClear(v)) return false;
  Value = Integer(v);
  return true;
}

bool TDIRIDISparseBitmap::PriorBitsSet(Integer& Value, Integer& ResultValue,
                                       Integer MaxBits) const {
  if (Value <= 0) return false;
  if (FList != nullptr) {
    std::int64_t Count = ResultValue;
    bool Counted = false;
    for (auto At = std::lower_bound(FList->begin(), FList->end(), Value); Count < MaxBits && At != FList->begin();) {
      --At;
      Value = *At;
      ++Count;
      Counted = true;
    }
    ResultValue = Integer(Count);
    return Counted;
  }
  std::int64_t v = Value, count = ResultValue;
  bool counted = false;
  FRootNode->PriorCount(v, count, MaxBits, counted);
  if (counted) Value = Integer(v);
  ResultValue = Integer(count);
  return counted;
}

// A copy of Source's members in a tree shaped like this one's, for the set
// operations between bitmaps made with different initial levels.
std::unique_ptr<TDIRIDISparseBitmap> TDIRIDISparseBitmap::ReshapedCopy(
    const TDIRIDISparseBitmap& Source) const {
  auto copy = std::make_unique<TDIRIDISparseBitmap>(true, false, FRootNode->FLevel);
  const std::int64_t limit = std::min(CoveredCount(), Source.FRootNode->Range());
  if (Source.FList != nullptr) {
    const TList& List = *Source.FList;
    const auto End = std::upper_bound(List.begin(), List.end(), limit);
    copy->SetSortedBits(List.data(), Integer(End - List.begin()));
    return copy;
  }
  std::int64_t v = 0;
  while (Source.FRootNode->NextSet(v, limit)) copy->SetBit(Integer(v));
  return copy;
}

void TDIRIDISparseBitmap::AndBits(const TDIRIDISparseBitmap& Source) {
  ++FChanges;
  const std::int64_t Covered = CoveredCount();
  if (FList != nullptr) {
    // The members within BitCount that Source has too, found from the
    // shorter of two lists (a join's filter of a few records against one
    // listing its whole table).
    TList Kept;
    if (Source.FList != nullptr && Source.FList->size() < FList->size()) {
      for (const Integer Number : *Source.FList) {
        if (Number > Covered) break;
        if (std::binary_search(FList->begin(), FList->end(), Number)) Kept.push_back(Number);
      }
    } else {
      Kept.reserve(FList->size());
      if (Source.FList != nullptr) {
        for (const Integer Number : *FList) {
          if (Number > Covered) break;
          if (Source.BitSet(Number)) Kept.push_back(Number);
        }
      } else {
        Source.TreeMembersOf(*FList, Covered, Kept);
      }
    }
    if (Kept.size() != FList->size()) TakeList(std::move(Kept));
    return;
  }
  if (Source.FList != nullptr && FListLimit > 0 && !FHoldsObjects &&
      std::int64_t(Source.FList->size()) <= FListLimit) {
    // The result lies within Source's list: it becomes this set's list.
    TList Kept;
    TreeMembersOf(*Source.FList, Covered, Kept);
    TakeList(std::move(Kept));
    return;
  }
  if (Source.FList != nullptr || Source.FRootNode->FLevel != FRootNode->FLevel) {
    AndBits(*ReshapedCopy(Source));
    return;
  }
  // Source keeps its tree, should this bitmap let go of it.
  OwnRoot().AndNode(Source.FRootNode.get(), CoveredCount());
  FMembers = -1;
}

void TDIRIDISparseBitmap::OrBits(const TDIRIDISparseBitmap& Source) {
  ++FChanges;
  if (Source.FList != nullptr && UseList()) {
    // Both lists within BitCount, merged while they fit.
    const std::int64_t Covered = CoveredCount();
    const TList& Own = *FList;
    const TList& Other = *Source.FList;
    const auto OwnEnd = std::upper_bound(Own.begin(), Own.end(), Covered);
    const auto OtherEnd = std::upper_bound(Other.begin(), Other.end(), Covered);
    if ((OwnEnd - Own.begin()) + (OtherEnd - Other.begin()) <= FListLimit) {
      TList Merged;
      Merged.reserve(std::size_t((OwnEnd - Own.begin()) + (OtherEnd - Other.begin())));
      std::set_union(Own.begin(), OwnEnd, Other.begin(), OtherEnd, std::back_inserter(Merged));
      TakeList(std::move(Merged));
      return;
    }
  }
  if (FList != nullptr) ListToTree();
  if (Source.FList != nullptr || Source.FRootNode->FLevel != FRootNode->FLevel) {
    OrBits(*ReshapedCopy(Source));
    return;
  }
  OwnRoot().OrNode(Source.FRootNode.get(), CoveredCount());
  FMembers = -1;
}

void TDIRIDISparseBitmap::NotBits() {
  ++FChanges;
  if (FList != nullptr) ListToTree();
  OwnRoot().NotNode(CoveredCount());
  FMembers = -1;
}

void TDIRIDISparseBitmap::SetBits() {
  ++FChanges;
  if (FList != nullptr) {
    FList.reset();  // the tree is empty
    FMembers = 0;
  }
  if (SharesTree()) NewRoot();
  FRootNode->SetNode(CoveredCount());
  FMembers = -1;
}

void TDIRIDISparseBitmap::ClearBits() {
  ++FChanges;
  // A list held by this bitmap alone is emptied in place, so that a set
  // rebuilt again and again (a filter reset for each new constant) keeps
  // its storage instead of freeing and allocating it every time.
  if (FList != nullptr && FList.use_count() == 1 && FListLimit > 0) {
    FList->clear();
  } else {
    FList.reset();
  }
  EmptyTree();
}

void TDIRIDISparseBitmap::EmptyTree() {
  FMembers = 0;
  FHoldsObjects = false;
  if (TreeShared()) {
    NewRoot();
    return;
  }
  TDIRIDISparseBitmapNode& root = *FRootNode;
  root.FBitmap.ClearBits();
  for (Integer i = 1; i < root.FNumObjects; ++i) root.DropObject(i, true);
  // No child lies at or beyond FNumNodes: a root that was once a large
  // tree is not walked over its whole capacity at every emptying.
  for (Integer i = 1; i < root.FNumNodes; ++i) root.FNodes[std::size_t(i)].reset();
}

bool TDIRIDISparseBitmap::CanShare(const TDIRIDISparseBitmap& Source) const {
  const TDIRIDISparseBitmapNode& Own = *FRootNode;
  const TDIRIDISparseBitmapNode& Other = *Source.FRootNode;
  return !Source.FHoldsObjects && Other.FMinimal && Own.FMinimal && Other.FOwnsObjects == Own.FOwnsObjects &&
         Other.FLevel == Own.FLevel;
}

void TDIRIDISparseBitmap::Assign(const TDIRIDISparseBitmap& Source) {
  ++FChanges;
  if (&Source == this) return;
  if (Source.FList != nullptr) {
    // A list holds no objects: any bitmap may share it. A short one is
    // copied into a list this bitmap holds alone instead: no allocation,
    // and neither side pays for the sharing's counts.
    EmptyTree();
    const TList& Members = *Source.FList;
    if (FList != nullptr && FList != Source.FList && FList.use_count() == 1 &&
        Members.size() <= kCopiedListSize) {
      FList->assign(Members.begin(), Members.end());
      FMembers = std::int64_t(Members.size());
      FBitCount = Source.FBitCount;
      return;
    }
    FList = Source.FList;
    FMembers = std::int64_t(FList->size());
    FBitCount = Source.FBitCount;
    return;
  }
  FList.reset();
  if (CanShare(Source)) {
    // Whatever this bitmap held goes with its tree (when no other holds it).
    FRootNode = Source.FRootNode;
    FBitCount = Source.FBitCount;
    FMembers = Source.FMembers;
    FHoldsObjects = false;
    return;
  }
  FMembers = Source.FMembers;
  FHoldsObjects = Source.FHoldsObjects && !FRootNode->FOwnsObjects;
  if (Source.FRootNode->FLevel == FRootNode->FLevel) {
    // The same shape: the tree is copied over the nodes already here.
    if (SharesTree()) NewRoot();
    FRootNode->CopyFrom(*Source.FRootNode);
    FBitCount = Source.FBitCount;
    return;
  }
  auto root = Source.FRootNode->Copy(nullptr, FRootNode->FMinimal, FRootNode->FOwnsObjects);
  FRootNode = std::shared_ptr<TDIRIDISparseBitmapNode>(root.release());
  FBitCount = Source.FBitCount;
}

void TDIRIDISparseBitmap::Swap(TDIRIDISparseBitmap& Other) {
  if (FRootNode->FMinimal != Other.FRootNode->FMinimal ||
      FRootNode->FOwnsObjects != Other.FRootNode->FOwnsObjects) {
    throw EDIRIDIError("Sparse bitmaps of different kinds cannot trade their members");
  }
  std::swap(FRootNode, Other.FRootNode);
  std::swap(FBitCount, Other.FBitCount);
  std::swap(FMembers, Other.FMembers);
  std::swap(FHoldsObjects, Other.FHoldsObjects);
  std::swap(FList, Other.FList);
  ++FChanges;
  ++Other.FChanges;
}

bool TDIRIDISparseBitmap::Empty() const {
  if (FList != nullptr) return FList->empty();
  return !FRootNode->FBitmap.AnyBitSet();
}

// ---- Lists ----

void TDIRIDISparseBitmap::KeepSmallSetsAsLists(Integer Limit) {
  ++FChanges;
  FListLimit = std::max<Integer>(Limit, 0);
}

bool TDIRIDISparseBitmap::UseList() {
  if (FList != nullptr) return true;
  if (FListLimit <= 0 || FHoldsObjects || FRootNode->FBitmap.AnyBitSet()) return false;
  FList = std::make_shared<TList>();
  FMembers = 0;
  return true;
}

TDIRIDISparseBitmap::TList& TDIRIDISparseBitmap::OwnList() {
  if (FList.use_count() > 1) FList = std::make_shared<TList>(*FList);
  return *FList;
}

void TDIRIDISparseBitmap::ListToTree() {
  const std::shared_ptr<TList> List = std::move(FList);
  FList.reset();
  FMembers = 0;
  SetSortedTreeBits(List->data(), Integer(List->size()));
}

bool TDIRIDISparseBitmap::AddToList(const Integer* Numbers, Integer Count) {
  if (Count <= 0) return true;
  const TList& Own = *FList;
  if (std::int64_t(Own.size()) + Count > FListLimit) {
    // Repeats of members may still fit; anything else does not.
    std::int64_t New = 0;
    for (Integer I = 0; I < Count; ++I) {
      if (!std::binary_search(Own.begin(), Own.end(), Numbers[I])) ++New;
    }
    if (std::int64_t(Own.size()) + New > FListLimit) return false;
    if (New == 0) return true;
  }
  if (Count == 1) {
    // One number: in place, and a member already changes nothing.
    const auto At = std::lower_bound(Own.begin(), Own.end(), Numbers[0]);
    if (At != Own.end() && *At == Numbers[0]) return true;
    const auto Index = At - Own.begin();
    TList& List = OwnList();
    List.insert(List.begin() + Index, Numbers[0]);
    FMembers = std::int64_t(List.size());
    return true;
  }
  const bool Sorted = std::is_sorted(Numbers, Numbers + Count);
  if (Sorted && (Own.empty() || Numbers[0] > Own.back())) {
    // Numbers above every member (the usual way a list is built): appended.
    TList& List = OwnList();
    const std::size_t Start = List.size();
    List.insert(List.end(), Numbers, Numbers + Count);
    List.erase(std::unique(List.begin() + std::ptrdiff_t(Start), List.end()), List.end());
    FMembers = std::int64_t(List.size());
    return true;
  }
  TList Added(Numbers, Numbers + Count);
  if (!Sorted) std::sort(Added.begin(), Added.end());
  TList Merged;
  Merged.reserve(Own.size() + Added.size());
  std::set_union(Own.begin(), Own.end(), Added.begin(), Added.end(), std::back_inserter(Merged));
  Merged.erase(std::unique(Merged.begin(), Merged.end()), Merged.end());
  TakeList(std::move(Merged));
  return true;
}

void TDIRIDISparseBitmap::TakeList(TList&& List) {
  if (FList == nullptr) EmptyTree();
  if (FList != nullptr && FList.use_count() == 1) {
    *FList = std::move(List);
  } else {
    FList = std::make_shared<TList>(std::move(List));
  }
  FMembers = std::int64_t(FList->size());
}

}  // namespace diridi
