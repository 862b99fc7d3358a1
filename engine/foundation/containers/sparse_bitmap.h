// TDIRIDISparseBitmap: a set of record numbers 1 .. 2^31 - 1 held as a tree
// of 256-bit nodes.
//
// It holds the record sets of filters and ranges, the records and blocks a
// repair has met, the records a table manager has locked, and the result sets
// the filter optimiser combines. A node at level L (0..3) covers 256 children
// of span 2^24, 2^16, 256 or 1 numbers; at levels 0-2 bit i of a node says
// "child i is non-empty", at level 3 bit i is the member itself. A set of k
// members costs at most one node per level on each member's path; with
// Minimal on, a subtree that becomes empty is freed at once.
//
// BitCount is the highest number the forward searches and the set operations
// consider; the owner sets it (for instance to the table's record count). The
// backward searches start below the Value given, whatever BitCount is. No
// Integer lies above 2^31 - 1, so a backward search never reaches that
// number; a caller that needs it tests it with BitSet.
//
// Optionally an object is stored with a member (at level 3). When the bitmap
// owns objects it deletes an object whose bit is cleared and asked to free it,
// whose bit is dropped by a set operation, or that is still stored when the
// bitmap is freed. Assign copies stored objects only into a bitmap that does
// not own objects, so no object ever has two owners.
//
// Assign shares the source's tree instead of copying it, when both bitmaps
// are minimal, of the same kind and shape, and the source stores no objects;
// the first change to either side then copies the tree for that side alone
// (a change that changes nothing copies nothing). A filter's records can so
// pass to the filter set and on to the cursor without a copy at each step.
// The number of members is kept as bits are set and cleared, and counted
// again only after a set operation.
//
// A bitmap told to keep small sets as lists (KeepSmallSetsAsLists) holds a
// set of at most its list limit members, none with an object, as a sorted
// array of numbers instead of a tree: a sparse set of k members then costs
// 4k bytes and no node, and building or freeing it touches no node. Every
// operation reads and changes both forms alike; a list that would grow
// beyond the limit, take an object, or be inverted or filled becomes a tree
// (and stays one until the set is emptied). A list travels with Assign
// (shared until either side changes it; a short one is copied instead into
// a list the target holds alone) and Swap into any bitmap. Emptying a list
// held alone keeps its storage for the next members. The node
// structure (RootNode) of a bitmap holding a list is an empty root.
//
// The bitmap owns its nodes (a shared tree goes when its last bitmap lets
// go of it). It takes no locks: one thread at a time, under its owner's
// serialisation, and bitmaps sharing a tree are in one thread's care.
// Numbers outside 1 .. 2^31 - 1 (or outside the root's range) read as
// non-members, and setting one raises EDIRIDIError.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/bitmap.h"

namespace diridi {

class TDIRIDISparseBitmapNode : public TDIRIDIBaseObject {
 public:
  static constexpr Integer BitsPerNode = 256;
  static constexpr Integer MaxLevel = 3;

  TDIRIDISparseBitmapNode(Integer Level, TDIRIDISparseBitmapNode* UpperNode, bool Minimal,
                          bool OwnsObjects);
  ~TDIRIDISparseBitmapNode() override;
  TDIRIDISparseBitmapNode(const TDIRIDISparseBitmapNode&) = delete;
  TDIRIDISparseBitmapNode& operator=(const TDIRIDISparseBitmapNode&) = delete;

  Integer Level() const { return FLevel; }
  const TDIRIDIBitmap& Bitmap() const { return FBitmap; }
  TDIRIDISparseBitmapNode* UpperNode() const { return FUpperNode; }
  bool Minimal() const { return FMinimal; }
  bool OwnsObjects() const { return FOwnsObjects; }
  // Child 1..256, or null when there is none.
  TDIRIDISparseBitmapNode* Node(Integer Index) const;
  Integer NumNodes() const { return FNumNodes; }
  Integer NodeCapacity() const { return Integer(FNodes.size()); }
  Integer NumObjects() const { return FNumObjects; }

  // Nodes come from a small per-thread store of freed nodes, so that
  // building and dropping filter bitmaps over and over costs no heap call
  // per node.
  static void* operator new(std::size_t Size);
  static void operator delete(void* Node, std::size_t Size);
  Integer ObjectCapacity() const { return Integer(FObjects.size()); }

  // Numbers covered by one child, and by the whole node.
  std::int64_t Span() const { return std::int64_t(1) << (8 * (MaxLevel - FLevel)); }
  std::int64_t Range() const { return Span() * BitsPerNode; }

 private:
  friend class TDIRIDISparseBitmap;

  TDIRIDISparseBitmapNode* EnsureChild(Integer Index);
  void UseNodeIndex(Integer Index);
  void UseObjectIndex(Integer Index);
  void DropChild(Integer Index);
  void DropObject(Integer Index, bool FreeIt);
  void DropObjectsOfClearBits();
  void Clear();
  std::unique_ptr<TDIRIDISparseBitmapNode> Copy(TDIRIDISparseBitmapNode* Upper, bool Minimal,
                                                bool OwnsObjects) const;
  // Makes this node (same level) a copy of Source, reusing its own
  // children; it keeps its Minimal and OwnsObjects.
  void CopyFrom(const TDIRIDISparseBitmapNode& Source);
  std::int64_t CountMembers() const;

  // Positions are 1-based within this node's range. The forward searches
  // look above V, not beyond Limit; the backward searches look below V.
  bool NextSet(std::int64_t& V, std::int64_t Limit) const;
  bool NextClear(std::int64_t& V, std::int64_t Limit) const;
  bool PriorSet(std::int64_t& V) const;
  bool PriorClear(std::int64_t& V) const;
  void NextCount(std::int64_t& V, std::int64_t Limit, std::int64_t& Count, std::int64_t MaxBits,
                 bool& Counted) const;
  void PriorCount(std::int64_t& V, std::int64_t& Count, std::int64_t MaxBits,
                  bool& Counted) const;

  // Set operations over this node's first N numbers; the rest is cleared.
  // Each returns whether the node is non-empty afterwards. A null Source is
  // the empty set.
  bool AndNode(const TDIRIDISparseBitmapNode* Source, std::int64_t N);
  bool OrNode(const TDIRIDISparseBitmapNode* Source, std::int64_t N);
  bool NotNode(std::int64_t N);
  bool SetNode(std::int64_t N);
  template <typename Op>
  bool CutDenseOp(std::int64_t N, Op op);
  const TDIRIDISparseBitmapNode* SetChild(Integer Index) const;

  Integer FLevel;
  TDIRIDIBitmap FBitmap;
  TDIRIDISparseBitmapNode* FUpperNode;
  bool FMinimal;
  bool FOwnsObjects;
  // Both arrays grow in quanta of 32 entries; their sizes are the capacities.
  std::vector<std::unique_ptr<TDIRIDISparseBitmapNode>> FNodes;  // [0] unused
  Integer FNumNodes = 0;
  std::vector<TDIRIDIBaseObject*> FObjects;  // level 3 only; [0] unused
  Integer FNumObjects = 0;
};

class TDIRIDISparseBitmap : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDISparseBitmap(bool Minimal = true, bool OwnsObjects = true,
                               Integer InitialLevel = 0);
  ~TDIRIDISparseBitmap() override;
  TDIRIDISparseBitmap(const TDIRIDISparseBitmap&) = delete;
  TDIRIDISparseBitmap& operator=(const TDIRIDISparseBitmap&) = delete;

  Integer BitCount() const { return FBitCount; }
  void SetBitCount(Integer Value) {
    ++FChanges;
    FBitCount = Value;
  }
  const TDIRIDISparseBitmapNode* RootNode() const { return FRootNode.get(); }

  bool BitSet(Integer Value) const;
  bool BitSet(Integer Value, TDIRIDIBaseObject*& StoredObject) const;
  // A reader's note of the leaf its last look-up met, for look-ups that
  // mostly stay within one leaf (a walk through the numbers in order). It
  // holds for the bitmap that filled it while that bitmap is unchanged; a
  // note that does not hold is filled again. The reader owns it.
  struct TLookupHint {
    std::uint64_t Bitmap = 0;  // the bitmap's identity (0: none)
    std::uint64_t Changes = 0;
    const TDIRIDISparseBitmapNode* Leaf = nullptr;
    Integer First = 0;  // the leaf's first number
  };
  // BitSet(Value), through Hint and noting in it the leaf it met.
  bool BitSet(Integer Value, TLookupHint& Hint) const;
  void SetBit(Integer Value);
  void SetBit(Integer Value, TDIRIDIBaseObject* StoredObject, bool FreeStoredObject);
  void ClearBit(Integer Value, bool FreeStoredObject = true);
  Integer TotalBitsSet() const;

  // Adds the numbers First .. First + 255 whose bits are set in Words (bit
  // j of Words[i] stands for First + 32 * i + j); First is one more than a
  // multiple of 256. The bits are ORed into the node at once: no search per
  // number, and no node is made when Words are all clear.
  static constexpr Integer LeafWords = TDIRIDISparseBitmapNode::BitsPerNode / 32;
  void OrLeafBits(Integer First, const Cardinal (&Words)[LeafWords]);
  // Adds Count numbers, one node update per run of numbers in one node
  // (given in rising order: one per 256 numbers; repeats are allowed); a
  // number outside the bitmap's range raises as SetBit does, before
  // anything is added.
  void SetSortedBits(const Integer* Numbers, Integer Count);

  // Nothing when Value >= BitCount; else the lowest member (non-member)
  // above Value and not above BitCount.
  bool NextBitSet(Integer& Value) const;
  bool NextBitSet(Integer& Value, TDIRIDIBaseObject*& StoredObject) const;
  bool NextBitClear(Integer& Value) const;
  bool NextBitsSet(Integer& Value, Integer& ResultValue, Integer MaxBits) const;

  // Nothing when Value <= 0; else the highest member (non-member) below Value.
  bool PriorBitSet(Integer& Value) const;
  bool PriorBitSet(Integer& Value, TDIRIDIBaseObject*& StoredObject) const;
  bool PriorBitClear(Integer& Value) const;
  bool PriorBitsSet(Integer& Value, Integer& ResultValue, Integer MaxBits) const;

  // Over the numbers 1..BitCount of this bitmap; numbers above it end up
  // cleared.
  void AndBits(const TDIRIDISparseBitmap& Source);
  void OrBits(const TDIRIDISparseBitmap& Source);
  void NotBits();
  void SetBits();
  // Empties the set: the root is left alone, without children.
  void ClearBits();
  // Copies BitCount and the whole tree (shared until either side changes,
  // when it may be).
  void Assign(const TDIRIDISparseBitmap& Source);
  // Whether this bitmap's tree (or list) is also another bitmap's.
  bool SharesTree() const { return TreeShared() || (FList != nullptr && FList.use_count() > 1); }
  // From now on a set of at most Limit members without objects is kept
  // as a sorted list of numbers (0: always a tree, as by default).
  static constexpr Integer DefaultListLimit = 4096;
  void KeepSmallSetsAsLists(Integer Limit = DefaultListLimit);
  Integer ListLimit() const { return FListLimit; }
  // Whether the members are held as a list now.
  bool HoldsList() const { return FList != nullptr; }
  // The members in rising order while they are held as a list (whatever
  // BitCount is); null otherwise. Valid until the bitmap changes.
  const std::vector<Integer>* ListMembers() const { return FList.get(); }
  // Trades members, BitCount and tree with Other in constant time; both
  // must have been made with the same Minimal and OwnsObjects.
  void Swap(TDIRIDISparseBitmap& Other);
  // No member at all (whatever BitCount is).
  bool Empty() const;

 private:
  const TDIRIDISparseBitmapNode* FindLeaf(Integer Value, Integer& Position) const;
  // The leaf holding Value, made with the nodes above it when missing, and
  // Value's position in it; raises for a number outside the range.
  TDIRIDISparseBitmapNode* MakeLeaf(Integer Value, Integer& Position);
  // The node of level Level on Value's path, made with those above it.
  TDIRIDISparseBitmapNode* MakeNode(Integer Value, Integer Level);
  static std::int64_t OrWords(Cardinal* Leaf, const Cardinal (&Words)[LeafWords]);
  TDIRIDIBaseObject* ObjectAt(Integer Value) const;
  // The numbers of Numbers (rising) that the tree holds, none above
  // Covered, appended to Kept in their order.
  void TreeMembersOf(const std::vector<Integer>& Numbers, std::int64_t Covered, std::vector<Integer>& Kept) const;
  std::int64_t CoveredCount() const;
  std::unique_ptr<TDIRIDISparseBitmap> ReshapedCopy(const TDIRIDISparseBitmap& Source) const;
  // The root, made this bitmap's own first when another bitmap shares it.
  TDIRIDISparseBitmapNode& OwnRoot();
  // An empty root of the same level and kind in place of a shared one.
  void NewRoot();
  bool CanShare(const TDIRIDISparseBitmap& Source) const;
  bool TreeShared() const { return FRootNode.use_count() > 1; }
  // The tree emptied (a shared one let go of), objects dropped.
  void EmptyTree();
  void SetSortedTreeBits(const Integer* Numbers, Integer Count);

  // ---- Lists ----
  using TList = std::vector<Integer>;
  // Whether the members are (now) a list: true when one is held, or when
  // lists are kept and the set is empty and holds no objects (an empty
  // list is then started).
  bool UseList();
  // The list, made this bitmap's own first when another bitmap shares it.
  TList& OwnList();
  // The list's members put into the (empty) tree; the list let go of.
  void ListToTree();
  // Adds Count numbers (any order, repeats allowed) to the list; false,
  // with nothing changed, when the list would grow beyond the limit.
  bool AddToList(const Integer* Numbers, Integer Count);
  // Makes List (sorted, no repeats) the members, the tree emptied.
  void TakeList(TList&& List);

  // This bitmap apart from every other of the process, and a count moved
  // on by each call that may change it: what a look-up hint holds for.
  const std::uint64_t FIdentity;
  std::uint64_t FChanges = 0;
  Integer FBitCount = 0;
  std::shared_ptr<TDIRIDISparseBitmapNode> FRootNode;
  // Members in the tree; -1 when a set operation has left it to be counted.
  mutable std::int64_t FMembers = 0;
  // Set once an object is stored (until the set is emptied): such a tree is
  // never shared.
  bool FHoldsObjects = false;
  // The members in rising order while the set is held as a list (the tree
  // is then empty); null otherwise.
  std::shared_ptr<TList> FList;
  Integer FListLimit = 0;
};

}  // namespace diridi
