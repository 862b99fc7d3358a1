#include "engine/foundation/containers/sparse_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "engine/foundation/exceptions.h"

namespace diridi {
namespace {

constexpr Integer kMax = std::numeric_limits<Integer>::max();  // 2^31 - 1

Integer CountNodes(const TDIRIDISparseBitmapNode* node) {
  if (node == nullptr) return 0;
  Integer total = 1;
  for (Integer i = 1; i < node->NumNodes(); ++i) total += CountNodes(node->Node(i));
  return total;
}

// Every node's bit i is set exactly when child i is non-empty, and a node's
// upper node is its parent.
void CheckStructure(const TDIRIDISparseBitmapNode* node) {
  EXPECT_EQ(node->NodeCapacity() % 32, 0);
  EXPECT_EQ(node->ObjectCapacity() % 32, 0);
  if (node->Level() == 3) return;
  for (Integer i = 1; i <= 256; ++i) {
    const TDIRIDISparseBitmapNode* child = node->Node(i);
    if (node->Bitmap().BitSet(i)) {
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(child->UpperNode(), node);
      EXPECT_EQ(child->Level(), node->Level() + 1);
      EXPECT_GT(child->Bitmap().TotalBitsSet(), 0);
      CheckStructure(child);
    } else if (child != nullptr) {
      EXPECT_FALSE(node->Minimal()) << "an empty child was kept by a minimal bitmap";
      EXPECT_EQ(child->Bitmap().TotalBitsSet(), 0);
    }
  }
}

// Brute-force answers from an ordered set, with the bitmap's rules: forward
// searches start below BitCount and stay at or below it; backward searches
// start below Value.
struct Oracle {
  std::set<Integer> Members;
  Integer BitCount = 0;

  bool Next(Integer& value, bool set) const {
    if (value >= BitCount) return false;
    Integer v = std::max(value, 0);
    if (set) {
      auto it = Members.upper_bound(v);
      if (it == Members.end() || *it > BitCount) return false;
      value = *it;
      return true;
    }
    for (Integer c = v + 1; c <= BitCount; ++c) {
      if (!Members.count(c)) {
        value = c;
        return true;
      }
    }
    return false;
  }
  bool Prior(Integer& value, bool set) const {
    if (value <= 0) return false;
    if (set) {
      auto it = Members.lower_bound(value);
      if (it == Members.begin()) return false;
      value = *std::prev(it);
      return true;
    }
    for (Integer c = value - 1; c >= 1; --c) {
      if (!Members.count(c)) {
        value = c;
        return true;
      }
    }
    return false;
  }
  bool NextCount(Integer& value, Integer& count, Integer max) const {
    if (value >= BitCount) return false;
    bool any = false;
    Integer v = value;
    while (count < max && Next(v, true)) {
      ++count;
      value = v;
      any = true;
    }
    return any;
  }
  bool PriorCount(Integer& value, Integer& count, Integer max) const {
    bool any = false;
    Integer v = value;
    while (count < max && Prior(v, true)) {
      ++count;
      value = v;
      any = true;
    }
    return any;
  }
};

std::vector<Integer> MembersOf(const TDIRIDISparseBitmap& bitmap) {
  std::vector<Integer> out;
  TDIRIDISparseBitmap probe;
  probe.Assign(bitmap);
  probe.SetBitCount(kMax);
  Integer v = 0;
  while (probe.NextBitSet(v)) out.push_back(v);
  // The search may or may not reach the last number of the range.
  if (probe.BitSet(kMax) && (out.empty() || out.back() != kMax)) out.push_back(kMax);
  return out;
}

TDIRIDISparseBitmap* Make(std::initializer_list<Integer> members, Integer bitCount) {
  auto* bitmap = new TDIRIDISparseBitmap();
  for (Integer m : members) bitmap->SetBit(m);
  bitmap->SetBitCount(bitCount);
  return bitmap;
}

TEST(SparseBitmap, ExtremeMembersCostFourNodesEachAndClearingFreesThem) {
  TDIRIDISparseBitmap bitmap;
  bitmap.SetBit(1);
  bitmap.SetBit(kMax);
  EXPECT_EQ(bitmap.TotalBitsSet(), 2);
  EXPECT_TRUE(bitmap.BitSet(1));
  EXPECT_TRUE(bitmap.BitSet(kMax));
  EXPECT_FALSE(bitmap.BitSet(kMax - 1));
  EXPECT_EQ(CountNodes(bitmap.RootNode()), 7);  // the shared root + 3 + 3
  CheckStructure(bitmap.RootNode());

  bitmap.ClearBit(1);
  EXPECT_EQ(CountNodes(bitmap.RootNode()), 4);
  bitmap.ClearBit(kMax);
  EXPECT_EQ(CountNodes(bitmap.RootNode()), 1);
  EXPECT_EQ(bitmap.RootNode()->Bitmap().TotalBitsSet(), 0);
  EXPECT_EQ(bitmap.TotalBitsSet(), 0);
}

// Nodes a cleared member empties serve later paths of any bitmap of the
// thread: members gained and lost over and over, in bitmaps of different
// kinds and root levels taking turns, leave each tree as a fresh one would
// be, with every node in its place and of its bitmap's kind.
TEST(SparseBitmap, EmptiedNodesServeLaterPathsOfAnyBitmap) {
  TDIRIDISparseBitmap locks;                     // minimal, owning objects
  TDIRIDISparseBitmap kept(true, false, 0);      // minimal, objects referenced
  TDIRIDISparseBitmap full(false, true, 0);      // keeps emptied nodes
  TDIRIDISparseBitmap low(true, true, 2);        // root at level 2
  const auto checkKinds = [](const TDIRIDISparseBitmapNode* node, bool minimal, bool owns, auto& self) -> void {
    EXPECT_EQ(node->Minimal(), minimal);
    EXPECT_EQ(node->OwnsObjects(), owns);
    for (Integer i = 1; i < node->NumNodes(); ++i) {
      if (node->Node(i) != nullptr) self(node->Node(i), minimal, owns, self);
    }
  };
  std::mt19937 random(5);
  for (Integer step = 0; step < 400; ++step) {
    const Integer a = 1 + Integer(random() % 2000000);
    const Integer b = 1 + Integer(random() % 65536);
    locks.SetBit(a);
    kept.SetBit(a + 1);
    full.SetBit(b);
    low.SetBit(b);
    EXPECT_EQ(CountNodes(locks.RootNode()), 4);
    EXPECT_EQ(CountNodes(low.RootNode()), 2);
    CheckStructure(locks.RootNode());
    CheckStructure(kept.RootNode());
    CheckStructure(low.RootNode());
    checkKinds(locks.RootNode(), true, true, checkKinds);
    checkKinds(kept.RootNode(), true, false, checkKinds);
    checkKinds(full.RootNode(), false, true, checkKinds);
    checkKinds(low.RootNode(), true, true, checkKinds);
    Integer v = 0;
    locks.SetBitCount(kMax);
    ASSERT_TRUE(locks.NextBitSet(v));
    EXPECT_EQ(v, a);
    EXPECT_FALSE(locks.NextBitSet(v));
    locks.ClearBit(a);
    kept.ClearBit(a + 1);
    full.ClearBit(b);
    low.ClearBit(b);
    EXPECT_EQ(CountNodes(locks.RootNode()), 1);
    EXPECT_EQ(CountNodes(kept.RootNode()), 1);
    EXPECT_EQ(CountNodes(low.RootNode()), 1);
    EXPECT_EQ(locks.TotalBitsSet() + kept.TotalBitsSet() + full.TotalBitsSet() + low.TotalBitsSet(), 0);
  }
}

TEST(SparseBitmap, NodeArraysGrowToTheIndexUsedInQuantaOf32) {
  TDIRIDISparseBitmap bitmap;
  bitmap.SetBit(1);
  EXPECT_EQ(bitmap.RootNode()->NumNodes(), 2);
  EXPECT_EQ(bitmap.RootNode()->NodeCapacity(), 32);
  bitmap.SetBit(kMax);  // root child 128
  EXPECT_EQ(bitmap.RootNode()->NumNodes(), 129);
  EXPECT_EQ(bitmap.RootNode()->NodeCapacity(), 160);
  bitmap.ClearBit(kMax);  // capacities never shrink
  EXPECT_EQ(bitmap.RootNode()->NodeCapacity(), 160);
}

TEST(SparseBitmap, ClearBitsLeavesTheRootAlone) {
  for (bool minimal : {true, false}) {
    TDIRIDISparseBitmap bitmap(minimal, true, 0);
    for (Integer v : {1, 300, 70000, 1 << 24, kMax}) bitmap.SetBit(v);
    bitmap.ClearBits();
    EXPECT_EQ(CountNodes(bitmap.RootNode()), 1);
    EXPECT_EQ(bitmap.TotalBitsSet(), 0);
    bitmap.SetBitCount(kMax);
    Integer v = 0;
    EXPECT_FALSE(bitmap.NextBitSet(v));
  }
}

TEST(SparseBitmap, ForwardSearchesStopAtBitCount) {
  std::unique_ptr<TDIRIDISparseBitmap> bitmap(Make({10, 20, 30}, 20));
  Integer v = 20;
  EXPECT_FALSE(bitmap->NextBitSet(v));  // 30 is a member, but above BitCount
  v = 10;
  ASSERT_TRUE(bitmap->NextBitSet(v));
  EXPECT_EQ(v, 20);
  v = 19;
  EXPECT_TRUE(bitmap->NextBitSet(v));
  v = 20;
  EXPECT_FALSE(bitmap->NextBitClear(v));
  Integer count = 0;
  v = 0;
  EXPECT_TRUE(bitmap->NextBitsSet(v, count, 10));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(v, 20);
  // Backward searches start below the value given, whatever BitCount is.
  v = 1000;
  ASSERT_TRUE(bitmap->PriorBitSet(v));
  EXPECT_EQ(v, 30);
  v = 0;
  EXPECT_FALSE(bitmap->PriorBitSet(v));
  v = 1;
  EXPECT_FALSE(bitmap->PriorBitClear(v));
}

TEST(SparseBitmap, CountingSearchesAcrossLevels) {
  std::unique_ptr<TDIRIDISparseBitmap> bitmap(
      Make({5, 70000, (1 << 24) + 1, 1 << 30}, kMax));
  Integer v = 0, count = 0;
  EXPECT_TRUE(bitmap->NextBitsSet(v, count, 3));
  EXPECT_EQ(v, (1 << 24) + 1);
  EXPECT_EQ(count, 3);

  v = 1 << 30;
  count = 0;
  EXPECT_TRUE(bitmap->PriorBitsSet(v, count, 2));
  EXPECT_EQ(v, 70000);
  EXPECT_EQ(count, 2);

  // The count runs on from where the caller left it.
  v = 5;
  count = 7;
  EXPECT_TRUE(bitmap->NextBitsSet(v, count, 100));
  EXPECT_EQ(count, 10);
  EXPECT_EQ(v, 1 << 30);
  v = 1 << 30;
  count = 0;
  EXPECT_FALSE(bitmap->NextBitsSet(v, count, 5));
  EXPECT_EQ(v, 1 << 30);
  EXPECT_EQ(count, 0);
}

TEST(SparseBitmap, AndKeepsCommonMembersWithinBitCount) {
  std::unique_ptr<TDIRIDISparseBitmap> a(Make({5, 999, 5000}, 1000));
  std::unique_ptr<TDIRIDISparseBitmap> b(Make({5, 5000}, 1000));
  a->AndBits(*b);
  EXPECT_EQ(MembersOf(*a), std::vector<Integer>({5}));
  CheckStructure(a->RootNode());
}

TEST(SparseBitmap, SetOperationsClearNumbersAboveBitCount) {
  const struct {
    const char* Name;
    std::initializer_list<Integer> Own, Other;
    Integer BitCount;
    std::vector<Integer> Expected;
  } cases[] = {
      {"or", {1, 256, 257, 2000}, {3, 300, 1500, 3000}, 1500, {1, 3, 256, 257, 300, 1500}},
      {"or into empty", {}, {7, 65536, 65537}, 65536, {7, 65536}},
      {"and", {1, 256, 257, 2000}, {256, 257, 2000}, 1999, {256, 257}},
      {"and empty", {1, 2, 3}, {}, 100, {}},
      {"not", {2, 4, 300}, {}, 6, {1, 3, 5, 6}},
      {"set", {9000}, {}, 5, {1, 2, 3, 4, 5}},
      {"or at zero count", {1, 2}, {3}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TDIRIDISparseBitmap> own(Make(c.Own, c.BitCount));
    std::unique_ptr<TDIRIDISparseBitmap> other(Make(c.Other, c.BitCount));
    const std::string name = c.Name;
    if (name.rfind("or", 0) == 0) own->OrBits(*other);
    if (name.rfind("and", 0) == 0) own->AndBits(*other);
    if (name == "not") own->NotBits();
    if (name == "set") own->SetBits();
    EXPECT_EQ(MembersOf(*own), c.Expected);
    EXPECT_EQ(own->TotalBitsSet(), Integer(c.Expected.size()));
    CheckStructure(own->RootNode());
  }
}

TEST(SparseBitmap, NotTwiceRestoresTheSetAndLeavesNoEmptyNodes) {
  std::unique_ptr<TDIRIDISparseBitmap> bitmap(Make({1, 255, 256, 65536, 65537, 200000}, 200000));
  const auto before = MembersOf(*bitmap);
  bitmap->NotBits();
  EXPECT_EQ(bitmap->TotalBitsSet(), 200000 - 6);
  bitmap->NotBits();
  EXPECT_EQ(MembersOf(*bitmap), before);
  CheckStructure(bitmap->RootNode());
}

TEST(SparseBitmap, AssignCopiesBitCountAndTree) {
  std::unique_ptr<TDIRIDISparseBitmap> source(Make({3, 70000, kMax}, 80000));
  TDIRIDISparseBitmap copy;
  copy.SetBit(12);
  copy.Assign(*source);
  EXPECT_EQ(copy.BitCount(), 80000);
  EXPECT_EQ(MembersOf(copy), MembersOf(*source));
  source->ClearBit(3);
  EXPECT_TRUE(copy.BitSet(3));  // a deep copy
  CheckStructure(copy.RootNode());
  copy.Assign(copy);
  EXPECT_EQ(copy.TotalBitsSet(), 3);
}

// Assign copies over the tree already there: whatever the target held
// before, it ends with exactly the source's members, BitCount and node
// count, and a sound structure.
TEST(SparseBitmap, AssignOverAnyEarlierTreeEqualsAFreshCopy) {
  const std::vector<std::vector<Integer>> sets = {
      {}, {1}, {kMax}, {1, kMax}, {255, 256, 257}, {65536, 65537, 1 << 24}, {3, 70000, 70001, 9000000}};
  for (bool minimal : {true, false}) {
    for (const auto& before : sets) {
      for (const auto& after : sets) {
        SCOPED_TRACE(testing::Message() << "minimal " << minimal << ", " << before.size() << " -> " << after.size());
        TDIRIDISparseBitmap target(minimal, true, 0);
        for (Integer m : before) target.SetBit(m);
        TDIRIDISparseBitmap source(minimal, true, 0);
        for (Integer m : after) source.SetBit(m);
        source.SetBitCount(123456);
        target.Assign(source);
        EXPECT_EQ(target.BitCount(), 123456);
        EXPECT_EQ(MembersOf(target), MembersOf(source));
        EXPECT_EQ(target.Empty(), after.empty());
        TDIRIDISparseBitmap fresh(minimal, true, 0);
        fresh.Assign(source);
        if (minimal) EXPECT_EQ(CountNodes(target.RootNode()), CountNodes(fresh.RootNode()));
        CheckStructure(target.RootNode());
        // The copy is deep and stays usable.
        target.SetBit(500);
        EXPECT_EQ(source.BitSet(500), std::find(after.begin(), after.end(), 500) != after.end());
        target.ClearBits();
        EXPECT_TRUE(target.Empty());
      }
    }
  }
}

TEST(SparseBitmap, SwapTradesMembersAndCountsOnlyBetweenLikeBitmaps) {
  std::unique_ptr<TDIRIDISparseBitmap> a(Make({3, 70000, 9000000}, 80000));
  std::unique_ptr<TDIRIDISparseBitmap> b(Make({9}, 10));
  a->Swap(*b);
  EXPECT_EQ(MembersOf(*a), std::vector<Integer>({9}));
  EXPECT_EQ(a->BitCount(), 10);
  EXPECT_EQ(MembersOf(*b), std::vector<Integer>({3, 70000, 9000000}));
  EXPECT_EQ(b->BitCount(), 80000);
  CheckStructure(a->RootNode());
  CheckStructure(b->RootNode());
  TDIRIDISparseBitmap referencing(true, false, 0);
  EXPECT_THROW(a->Swap(referencing), EDIRIDIError);
  EXPECT_EQ(MembersOf(*a), std::vector<Integer>({9}));
}

TEST(SparseBitmap, RootAtALowerLevelHoldsItsOwnRange) {
  TDIRIDISparseBitmap small(true, true, 3);  // numbers 1..256
  small.SetBit(256);
  EXPECT_THROW(small.SetBit(257), EDIRIDIError);
  EXPECT_FALSE(small.BitSet(257));
  EXPECT_THROW(TDIRIDISparseBitmap(true, true, 4), EDIRIDIError);

  // Set operations between different tree shapes go by member.
  small.SetBit(7);
  small.SetBitCount(256);
  std::unique_ptr<TDIRIDISparseBitmap> big(Make({7, 100, 5000}, 10000));
  small.OrBits(*big);
  EXPECT_EQ(MembersOf(small), std::vector<Integer>({7, 100, 256}));
  big->AndBits(small);
  EXPECT_EQ(MembersOf(*big), std::vector<Integer>({7, 100}));
}

TEST(SparseBitmap, SettingNumbersOutsideTheRangeIsRefused) {
  TDIRIDISparseBitmap bitmap;
  EXPECT_THROW(bitmap.SetBit(0), EDIRIDIError);
  EXPECT_THROW(bitmap.SetBit(-3), EDIRIDIError);
  EXPECT_FALSE(bitmap.BitSet(0));
  bitmap.ClearBit(-1);
  EXPECT_EQ(CountNodes(bitmap.RootNode()), 1);
}

TEST(SparseBitmap, NonMinimalBitmapKeepsEmptiedNodes) {
  TDIRIDISparseBitmap bitmap(false, true, 0);
  bitmap.SetBit(70000);
  bitmap.SetBit(kMax);
  bitmap.ClearBit(70000);
  EXPECT_EQ(CountNodes(bitmap.RootNode()), 7);
  CheckStructure(bitmap.RootNode());
  bitmap.SetBitCount(kMax);
  Integer v = 0;
  ASSERT_TRUE(bitmap.NextBitSet(v));
  EXPECT_EQ(v, kMax);
  v = kMax;
  EXPECT_FALSE(bitmap.PriorBitSet(v));
  v = 0;
  ASSERT_TRUE(bitmap.NextBitClear(v));
  EXPECT_EQ(v, 1);
  EXPECT_EQ(bitmap.TotalBitsSet(), 1);
}

// --- stored objects -------------------------------------------------------------

struct Tracked : TDIRIDIBaseObject {
  explicit Tracked(int& alive) : Alive(alive) { ++Alive; }
  ~Tracked() override { --Alive; }
  int& Alive;
};

TEST(SparseBitmap, OwnedObjectsAreFreedWithTheirBits) {
  int alive = 0;
  {
    TDIRIDISparseBitmap bitmap(true, true, 0);
    auto* a = new Tracked(alive);
    auto* b = new Tracked(alive);
    bitmap.SetBit(10, a, true);
    bitmap.SetBit(kMax, b, true);
    TDIRIDIBaseObject* found = nullptr;
    ASSERT_TRUE(bitmap.BitSet(10, found));
    EXPECT_EQ(found, a);
    bitmap.SetBitCount(kMax);
    Integer v = 0;
    ASSERT_TRUE(bitmap.NextBitSet(v, found));
    EXPECT_EQ(v, 10);
    EXPECT_EQ(found, a);
    v = kMax;
    ASSERT_TRUE(bitmap.PriorBitSet(v, found));
    EXPECT_EQ(found, a);

    // Replacing an object frees the old one only when asked.
    auto* c = new Tracked(alive);
    bitmap.SetBit(10, c, true);
    EXPECT_EQ(alive, 2);
    bitmap.SetBit(10, c, true);  // the same object again is kept
    EXPECT_EQ(alive, 2);

    bitmap.ClearBit(10, true);
    EXPECT_EQ(alive, 1);
    EXPECT_FALSE(bitmap.BitSet(10, found));
    EXPECT_EQ(found, nullptr);

    // A set operation that drops a bit drops its object too, also when the
    // node holding it stays (12 keeps the leaf alive).
    auto* d = new Tracked(alive);
    bitmap.SetBit(20, d, true);
    bitmap.SetBit(12);
    bitmap.SetBitCount(15);
    TDIRIDISparseBitmap empty;
    bitmap.OrBits(empty);
    EXPECT_FALSE(bitmap.BitSet(20));
    EXPECT_TRUE(bitmap.BitSet(12));
    EXPECT_EQ(alive, 0);  // the cut at 15 dropped 20 and 2^31 - 1 with their objects
    bitmap.SetBit(20);
    EXPECT_TRUE(bitmap.BitSet(20, found));  // no stale object comes back
    EXPECT_EQ(found, nullptr);
  }
  EXPECT_EQ(alive, 0);
}

TEST(SparseBitmap, UnownedObjectsAreOnlyReferenced) {
  int alive = 0;
  Tracked a(alive);
  {
    TDIRIDISparseBitmap bitmap(true, false, 0);
    bitmap.SetBit(5, &a, true);
    bitmap.ClearBit(5, true);
    bitmap.SetBit(6, &a, true);

    TDIRIDISparseBitmap referencing(true, false, 0);
    referencing.Assign(bitmap);
    TDIRIDIBaseObject* found = nullptr;
    ASSERT_TRUE(referencing.BitSet(6, found));
    EXPECT_EQ(found, &a);

    // An owning copy would give the object a second owner: it takes bits only.
    TDIRIDISparseBitmap owning(true, true, 0);
    owning.Assign(bitmap);
    ASSERT_TRUE(owning.BitSet(6, found));
    EXPECT_EQ(found, nullptr);
  }
  EXPECT_EQ(alive, 1);
}

TEST(SparseBitmap, AssignOverAnOwningBitmapFreesWhatItHeld) {
  int alive = 0;
  Tracked kept(alive);
  {
    TDIRIDISparseBitmap owning(true, true, 0);
    owning.SetBit(5, new Tracked(alive), true);
    owning.SetBit(300, new Tracked(alive), true);
    TDIRIDISparseBitmap source(true, false, 0);
    source.SetBit(5, &kept, false);
    source.SetBitCount(1000);
    owning.Assign(source);
    EXPECT_EQ(alive, 1);  // both owned objects went; the source's is not taken
    TDIRIDIBaseObject* found = nullptr;
    ASSERT_TRUE(owning.BitSet(5, found));
    EXPECT_EQ(found, nullptr);
    EXPECT_FALSE(owning.BitSet(300));

    TDIRIDISparseBitmap referencing(true, false, 0);
    referencing.SetBit(7, &kept, false);
    referencing.Assign(source);
    ASSERT_TRUE(referencing.BitSet(5, found));
    EXPECT_EQ(found, &kept);
    EXPECT_FALSE(referencing.BitSet(7, found));
  }
  EXPECT_EQ(alive, 1);
}

// --- randomized cross-check --------------------------------------------------------

// Numbers clustered where the tree has its edges: node and level boundaries
// and the top of the range.
Integer Draw(std::mt19937& rng) {
  static const Integer anchors[] = {1, 256, 257, 65536, 65537, 1 << 24, (1 << 24) + 1,
                                    1 << 30, kMax - 300, kMax - 65536};
  const Integer anchor = anchors[rng() % std::size(anchors)];
  const Integer offset = Integer(rng() % 600);
  const std::int64_t v = std::int64_t(anchor) + offset - 300;
  return Integer(std::clamp<std::int64_t>(v, 1, kMax));
}

void CompareSearches(const TDIRIDISparseBitmap& bitmap, const Oracle& oracle, std::mt19937& rng) {
  ASSERT_EQ(bitmap.TotalBitsSet(), Integer(oracle.Members.size()));
  std::vector<Integer> starts = {0, -1, 1, oracle.BitCount, oracle.BitCount - 1, kMax};
  for (int i = 0; i < 40; ++i) starts.push_back(Draw(rng));
  for (Integer m : oracle.Members) {
    if (rng() % 4 == 0) starts.push_back(m);
  }
  for (Integer start : starts) {
    ASSERT_EQ(bitmap.BitSet(start), oracle.Members.count(start) > 0) << start;
    for (bool set : {true, false}) {
      Integer a = start, b = start;
      ASSERT_EQ(set ? bitmap.NextBitSet(a) : bitmap.NextBitClear(a), oracle.Next(b, set))
          << "next " << set << " from " << start;
      ASSERT_EQ(a, b) << "next " << set << " from " << start;
      a = b = start;
      ASSERT_EQ(set ? bitmap.PriorBitSet(a) : bitmap.PriorBitClear(a), oracle.Prior(b, set))
          << "prior " << set << " from " << start;
      ASSERT_EQ(a, b) << "prior " << set << " from " << start;
    }
    for (Integer max : {1, 2, 7, 50, 100000}) {
      Integer a = start, b = start, ca = 0, cb = 0;
      ASSERT_EQ(bitmap.NextBitsSet(a, ca, max), oracle.NextCount(b, cb, max));
      ASSERT_EQ(a, b) << "next count " << max << " from " << start;
      ASSERT_EQ(ca, cb);
      a = b = start;
      ca = cb = 0;
      ASSERT_EQ(bitmap.PriorBitsSet(a, ca, max), oracle.PriorCount(b, cb, max));
      ASSERT_EQ(a, b) << "prior count " << max << " from " << start;
      ASSERT_EQ(ca, cb);
    }
  }
}

TEST(SparseBitmap, RandomisedAgainstOrderedSet) {
  std::mt19937 rng(20240611);
  for (bool minimal : {true, false}) {
    TDIRIDISparseBitmap bitmap(minimal, true, 0);
    Oracle oracle;
    for (int round = 0; round < 30; ++round) {
      for (int i = 0; i < 200; ++i) {
        const Integer v = Draw(rng);
        if (rng() % 3 == 0) {
          bitmap.ClearBit(v);
          oracle.Members.erase(v);
        } else {
          bitmap.SetBit(v);
          oracle.Members.insert(v);
        }
      }
      const Integer counts[] = {kMax, Draw(rng), 0, 1 << 24};
      oracle.BitCount = counts[round % 4];
      bitmap.SetBitCount(oracle.BitCount);
      SCOPED_TRACE(testing::Message() << "round " << round << " minimal " << minimal);
      CompareSearches(bitmap, oracle, rng);
      CheckStructure(bitmap.RootNode());
    }
    // Emptying member by member frees everything below the root.
    for (Integer m : std::vector<Integer>(oracle.Members.begin(), oracle.Members.end())) {
      bitmap.ClearBit(m);
    }
    EXPECT_EQ(bitmap.TotalBitsSet(), 0);
    if (minimal) {
      EXPECT_EQ(CountNodes(bitmap.RootNode()), 1);
    }
  }
}

// Numbers added in bulk (whole nodes at once) give the same set and the
// same tree as adding them one by one, over whatever the bitmap held,
// whether they come in order or not.
TEST(SparseBitmap, NumbersAddedInBulkEqualNumbersAddedOneByOne) {
  std::mt19937 rng(4711);
  for (bool minimal : {true, false}) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round << " minimal " << minimal);
      // Dense runs, scattered numbers and the ends of the range.
      std::vector<Integer> numbers;
      const Integer base = round % 4 == 0 ? 1 : Integer(rng() % 5000000) + 1;
      for (int i = 0; i < 300; ++i) numbers.push_back(base + Integer(rng() % 2000));
      for (int i = 0; i < 40; ++i) numbers.push_back(Draw(rng));
      numbers.push_back(1);
      numbers.push_back(kMax);
      numbers.push_back(numbers[3]);  // a repeat
      if (round % 2 == 0) std::sort(numbers.begin(), numbers.end());
      TDIRIDISparseBitmap bulk(minimal, true, 0);
      TDIRIDISparseBitmap single(minimal, true, 0);
      for (int i = 0; i < 20; ++i) {
        const Integer before = base + Integer(rng() % 3000);
        bulk.SetBit(before);
        single.SetBit(before);
      }
      bulk.SetSortedBits(numbers.data(), Integer(numbers.size()));
      for (Integer n : numbers) single.SetBit(n);
      EXPECT_EQ(MembersOf(bulk), MembersOf(single));
      EXPECT_EQ(CountNodes(bulk.RootNode()), CountNodes(single.RootNode()));
      CheckStructure(bulk.RootNode());
    }
  }
  // A root at the last level: one node's words.
  TDIRIDISparseBitmap small(true, true, 3);
  const Integer some[] = {1, 2, 255, 256};
  small.SetSortedBits(some, 4);
  EXPECT_EQ(MembersOf(small), std::vector<Integer>({1, 2, 255, 256}));
  const Integer beyond[] = {5, 257};
  EXPECT_THROW(small.SetSortedBits(beyond, 2), EDIRIDIError);
  EXPECT_FALSE(small.BitSet(5));  // nothing added before the refusal
  // Clear words make no node; a misplaced first number is refused.
  TDIRIDISparseBitmap bitmap;
  const Cardinal none[TDIRIDISparseBitmap::LeafWords] = {};
  bitmap.OrLeafBits(513, none);
  EXPECT_EQ(CountNodes(bitmap.RootNode()), 1);
  const Cardinal words[TDIRIDISparseBitmap::LeafWords] = {0x5, 0, 0, 0, 0, 0, 0, 0x80000000u};
  EXPECT_THROW(bitmap.OrLeafBits(514, words), EDIRIDIError);
  bitmap.OrLeafBits(513, words);
  EXPECT_EQ(MembersOf(bitmap), std::vector<Integer>({513, 515, 768}));
  const Integer refused[] = {7, 0};
  EXPECT_THROW(bitmap.SetSortedBits(refused, 2), EDIRIDIError);
  EXPECT_FALSE(bitmap.BitSet(7));
}

TEST(SparseBitmap, RandomisedSetOperationsAgainstOrderedSet) {
  std::mt19937 rng(77);
  auto randomSet = [&](Integer limit, int n) {
    std::set<Integer> s;
    for (int i = 0; i < n; ++i) s.insert(Integer(rng() % Cardinal(limit)) + 1);
    return s;
  };
  for (int round = 0; round < 40; ++round) {
    const bool wide = round % 2 == 0;
    const Integer limit = wide ? kMax : 140000;
    const auto a = randomSet(limit, 300), b = randomSet(limit, 300);
    // Dense operations (NOT, SET) build every node up to BitCount: keep it small.
    const Integer bitCount = wide ? Integer(rng() % Cardinal(kMax)) + 1 : Integer(rng() % 140000);
    TDIRIDISparseBitmap x, y;
    for (Integer v : a) x.SetBit(v);
    for (Integer v : b) y.SetBit(v);
    x.SetBitCount(bitCount);
    y.SetBitCount(Integer(rng() % 200));  // the source's BitCount plays no part
    std::set<Integer> expected;
    const int op = wide ? (round / 2) % 2 : (round / 2) % 4;  // AND, OR wide; all narrow
    switch (op) {
      case 0:
        x.AndBits(y);
        for (Integer v : a) {
          if (v <= bitCount && b.count(v)) expected.insert(v);
        }
        break;
      case 1:
        x.OrBits(y);
        for (Integer v : a) {
          if (v <= bitCount) expected.insert(v);
        }
        for (Integer v : b) {
          if (v <= bitCount) expected.insert(v);
        }
        break;
      case 2:
        x.NotBits();
        for (Integer v = 1; v <= bitCount; ++v) {
          if (!a.count(v)) expected.insert(v);
        }
        break;
      default:
        x.SetBits();
        for (Integer v = 1; v <= bitCount; ++v) expected.insert(v);
        break;
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " op " << op << " count " << bitCount);
    const auto got = MembersOf(x);
    ASSERT_EQ(got, std::vector<Integer>(expected.begin(), expected.end()));
    CheckStructure(x.RootNode());
  }
}


// Assign shares the tree; the first real change of either side gives that
// side a tree of its own, and changes that change nothing copy nothing.
// Bitmaps that store objects, or keep emptied nodes, are copied at once.
TEST(SparseBitmap, AssignSharesTheTreeUntilEitherSideChanges) {
  std::unique_ptr<TDIRIDISparseBitmap> source(Make({3, 70000, 9000000}, 10000000));
  TDIRIDISparseBitmap copy;
  copy.Assign(*source);
  EXPECT_TRUE(copy.SharesTree());
  EXPECT_TRUE(source->SharesTree());
  EXPECT_EQ(copy.RootNode(), source->RootNode());
  EXPECT_EQ(copy.TotalBitsSet(), 3);
  copy.SetBit(70000);  // a member already
  copy.ClearBit(4);    // not a member
  EXPECT_EQ(copy.RootNode(), source->RootNode());
  copy.ClearBit(70000);
  EXPECT_FALSE(copy.SharesTree());
  EXPECT_FALSE(source->SharesTree());
  EXPECT_EQ(MembersOf(copy), std::vector<Integer>({3, 9000000}));
  EXPECT_EQ(MembersOf(*source), std::vector<Integer>({3, 70000, 9000000}));
  CheckStructure(copy.RootNode());
  CheckStructure(source->RootNode());

  // The source changing first leaves the copy as it was.
  TDIRIDISparseBitmap second;
  second.Assign(*source);
  source->SetBit(12);
  EXPECT_EQ(MembersOf(second), std::vector<Integer>({3, 70000, 9000000}));
  EXPECT_EQ(MembersOf(*source), std::vector<Integer>({3, 12, 70000, 9000000}));
  // Emptying or filling a shared bitmap starts it afresh.
  TDIRIDISparseBitmap third;
  third.Assign(*source);
  third.ClearBits();
  EXPECT_TRUE(third.Empty());
  EXPECT_EQ(source->TotalBitsSet(), 4);
  third.Assign(*source);
  third.SetBitCount(10);
  third.SetBits();
  EXPECT_EQ(MembersOf(third), std::vector<Integer>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(source->TotalBitsSet(), 4);
  // The last holder of a tree frees it with itself.
  {
    TDIRIDISparseBitmap holder;
    holder.Assign(*source);
    source.reset();
    EXPECT_EQ(MembersOf(holder), std::vector<Integer>({3, 12, 70000, 9000000}));
  }

  int alive = 0;
  {
    TDIRIDISparseBitmap owning(true, true, 0);
    owning.SetBit(5, new Tracked(alive), true);
    TDIRIDISparseBitmap taker(true, true, 0);
    taker.Assign(owning);
    EXPECT_FALSE(taker.SharesTree());
    TDIRIDISparseBitmap keeping(false, true, 0);
    keeping.SetBit(9);
    TDIRIDISparseBitmap plain(false, true, 0);
    plain.Assign(keeping);
    EXPECT_FALSE(plain.SharesTree());
  }
  EXPECT_EQ(alive, 0);
}

// One step of a model test: op 0 or 1 sets a number from 1 to Limit, op 2
// or 3 clears one (mostly a member, so that clearing changes something), in
// the bitmap and in its ordered set alike.
void SetOrClearAtRandom(int op, TDIRIDISparseBitmap& x, std::set<Integer>& s, std::mt19937& rng, Integer limit) {
  Integer v = Integer(rng() % limit) + 1;
  if (op < 2) {
    x.SetBit(v);
    s.insert(v);
    return;
  }
  if (!s.empty() && rng() % 2 == 0) v = *std::next(s.begin(), std::ptrdiff_t(rng() % s.size()));
  x.ClearBit(v);
  s.erase(v);
}

// Bitmaps assigned from one another and changed in every way, against an
// ordered set each: members and counts agree after every step.
TEST(SparseBitmap, SharedTreesAndCountsAgainstOrderedSets) {
  std::mt19937 rng(515);
  constexpr int kBitmaps = 4;
  constexpr Integer kLimit = 1200;
  std::vector<std::unique_ptr<TDIRIDISparseBitmap>> bitmaps;
  std::vector<std::set<Integer>> sets(kBitmaps);
  for (int i = 0; i < kBitmaps; ++i) {
    bitmaps.push_back(std::make_unique<TDIRIDISparseBitmap>());
    bitmaps.back()->SetBitCount(kLimit);
  }
  auto pick = [&] { return int(rng() % kBitmaps); };
  auto number = [&] { return Integer(rng() % kLimit) + 1; };
  for (int step = 0; step < 1000; ++step) {
    const int a = pick(), b = pick();
    TDIRIDISparseBitmap& x = *bitmaps[std::size_t(a)];
    const TDIRIDISparseBitmap& y = *bitmaps[std::size_t(b)];
    std::set<Integer>& s = sets[std::size_t(a)];
    const std::set<Integer> t = sets[std::size_t(b)];
    const int op = int(rng() % 10);
    switch (op) {
      case 0:
      case 1:
      case 2:
      case 3:
        SetOrClearAtRandom(op, x, s, rng, kLimit);
        break;
      case 4: {
        std::vector<Integer> run;
        const Integer from = number();
        for (Integer v = from; v < from + 200 && v <= kLimit; v += Integer(rng() % 5) + 1) run.push_back(v);
        x.SetSortedBits(run.data(), Integer(run.size()));
        s.insert(run.begin(), run.end());
        break;
      }
      case 5:
      case 6:
        x.Assign(y);
        s = t;
        break;
      case 7:
        if (rng() % 2 == 0) {
          x.AndBits(y);
          std::set<Integer> both;
          for (Integer v : s) {
            if (t.count(v)) both.insert(v);
          }
          s = both;
        } else {
          x.OrBits(y);
          s.insert(t.begin(), t.end());
        }
        break;
      case 8:
        if (rng() % 4 == 0) {
          x.ClearBits();
          s.clear();
        } else {
          x.NotBits();
          std::set<Integer> inverse;
          for (Integer v = 1; v <= kLimit; ++v) {
            if (!s.count(v)) inverse.insert(v);
          }
          s = inverse;
        }
        break;
      default:
        bitmaps[std::size_t(a)]->Swap(*bitmaps[std::size_t(b)]);
        std::swap(sets[std::size_t(a)], sets[std::size_t(b)]);
        break;
    }
    SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
    for (int i = 0; i < kBitmaps; ++i) {
      const std::set<Integer>& expected = sets[std::size_t(i)];
      ASSERT_EQ(bitmaps[std::size_t(i)]->TotalBitsSet(), Integer(expected.size())) << "bitmap " << i;
      if (step % 50 == 0 || i == a) {
        ASSERT_EQ(MembersOf(*bitmaps[std::size_t(i)]), std::vector<Integer>(expected.begin(), expected.end()))
            << "bitmap " << i;
        CheckStructure(bitmaps[std::size_t(i)]->RootNode());
      }
    }
  }
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

// A bitmap keeping small sets as lists holds up to its limit members as a
// list, with no node below the root; growing beyond it, taking an object
// or being inverted makes a tree, and emptying it lets a list start again.
// A list is shared by Assign until either side changes it.
TEST(SparseBitmap, SmallSetsStayListsUntilTheyGrow) {
  TDIRIDISparseBitmap bitmap;
  bitmap.KeepSmallSetsAsLists(4);
  bitmap.SetBitCount(kMax);
  for (Integer v : {70000, 5, kMax - 1, 300}) bitmap.SetBit(v);
  bitmap.SetBit(5);  // a member already
  EXPECT_TRUE(bitmap.HoldsList());
  EXPECT_EQ(CountNodes(bitmap.RootNode()), 1);
  EXPECT_EQ(MembersOf(bitmap), std::vector<Integer>({5, 300, 70000, kMax - 1}));
  EXPECT_THROW(bitmap.SetBit(0), EDIRIDIError);
  bitmap.SetBit(6);
  EXPECT_FALSE(bitmap.HoldsList());
  EXPECT_EQ(MembersOf(bitmap), std::vector<Integer>({5, 6, 300, 70000, kMax - 1}));
  CheckStructure(bitmap.RootNode());
  bitmap.ClearBit(6);  // a tree stays a tree until emptied
  EXPECT_FALSE(bitmap.HoldsList());
  bitmap.ClearBits();
  const Integer run[] = {9, 3, 9, 12};
  bitmap.SetSortedBits(run, 4);
  EXPECT_TRUE(bitmap.HoldsList());
  EXPECT_EQ(MembersOf(bitmap), std::vector<Integer>({3, 9, 12}));
  // Searches for a non-member step over runs of members.
  bitmap.ClearBit(3);
  const Integer more[] = {10, 11};
  bitmap.SetSortedBits(more, 2);
  ASSERT_TRUE(bitmap.HoldsList());
  Integer v = 8;
  ASSERT_TRUE(bitmap.NextBitClear(v));
  EXPECT_EQ(v, 13);
  v = 13;
  ASSERT_TRUE(bitmap.PriorBitClear(v));
  EXPECT_EQ(v, 8);
  bitmap.ClearBit(10);
  bitmap.ClearBit(11);
  bitmap.SetBit(3);

  // Shared by Assign, copied for the side that changes.
  TDIRIDISparseBitmap plain;
  plain.Assign(bitmap);
  EXPECT_TRUE(plain.HoldsList());
  EXPECT_TRUE(plain.SharesTree());
  plain.ClearBit(4);  // not a member: nothing to copy
  EXPECT_TRUE(bitmap.SharesTree());
  plain.ClearBit(9);
  EXPECT_FALSE(bitmap.SharesTree());
  EXPECT_EQ(MembersOf(bitmap), std::vector<Integer>({3, 9, 12}));
  EXPECT_EQ(MembersOf(plain), std::vector<Integer>({3, 12}));
  plain.SetBit(13);  // a bitmap not keeping lists makes a tree as it grows
  EXPECT_FALSE(plain.HoldsList());
  EXPECT_EQ(MembersOf(plain), std::vector<Integer>({3, 12, 13}));
  CheckStructure(plain.RootNode());

  // An object makes a tree; emptied, the bitmap starts a list again.
  int alive = 0;
  bitmap.SetBit(20, new Tracked(alive), true);
  EXPECT_FALSE(bitmap.HoldsList());
  TDIRIDIBaseObject* stored = nullptr;
  EXPECT_TRUE(bitmap.BitSet(20, stored));
  EXPECT_NE(stored, nullptr);
  EXPECT_EQ(MembersOf(bitmap), std::vector<Integer>({3, 9, 12, 20}));
  bitmap.ClearBits();
  EXPECT_EQ(alive, 0);
  bitmap.SetBit(7);
  EXPECT_TRUE(bitmap.HoldsList());
  bitmap.SetBitCount(10);
  bitmap.NotBits();
  EXPECT_FALSE(bitmap.HoldsList());
  EXPECT_EQ(MembersOf(bitmap), std::vector<Integer>({1, 2, 3, 4, 5, 6, 8, 9, 10}));
}

// A set rebuilt over and over and passed on (a filter reset for each new
// constant, its records handed to the filter set and the cursor): a short
// list is copied into a list the target holds alone, a long one is still
// shared, and an emptied list takes new members; every side keeps its own
// members whatever the other does afterwards.
TEST(SparseBitmap, ShortListsRebuiltAndPassedOnKeepEachSidesMembers) {
  TDIRIDISparseBitmap source;
  source.KeepSmallSetsAsLists(200);
  TDIRIDISparseBitmap target;
  target.KeepSmallSetsAsLists();
  TDIRIDISparseBitmap plain;
  for (const Integer round : {1, 2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    source.ClearBits();
    source.SetBitCount(1000);
    source.SetBit(round * 10);
    source.SetBit(round * 10 + 1);
    ASSERT_TRUE(source.HoldsList());
    target.Assign(source);
    plain.Assign(target);
    EXPECT_EQ(MembersOf(target), std::vector<Integer>({round * 10, round * 10 + 1}));
    EXPECT_EQ(MembersOf(plain), std::vector<Integer>({round * 10, round * 10 + 1}));
    EXPECT_EQ(target.BitCount(), 1000);
    EXPECT_EQ(target.TotalBitsSet(), 2);
  }
  // Changing either side afterwards leaves the others alone.
  source.SetBit(500);
  target.ClearBit(41);
  EXPECT_EQ(MembersOf(source), std::vector<Integer>({40, 41, 500}));
  EXPECT_EQ(MembersOf(target), std::vector<Integer>({40}));
  EXPECT_EQ(MembersOf(plain), std::vector<Integer>({40, 41}));
  // A long list is shared, and copied only for the side that changes.
  source.ClearBits();
  std::vector<Integer> many;
  for (Integer v = 1; v <= 150; ++v) many.push_back(v * 3);
  source.SetSortedBits(many.data(), Integer(many.size()));
  ASSERT_TRUE(source.HoldsList());
  target.Assign(source);
  EXPECT_TRUE(target.SharesTree());
  target.ClearBit(3);
  EXPECT_EQ(MembersOf(source), many);
  EXPECT_EQ(MembersOf(target), std::vector<Integer>(many.begin() + 1, many.end()));
  // An emptied list is empty to every search, and grows into a tree as before.
  target.ClearBits();
  Integer v = 0;
  EXPECT_FALSE(target.NextBitSet(v));
  EXPECT_TRUE(target.Empty());
  EXPECT_EQ(target.TotalBitsSet(), 0);
  target.SetBitCount(100000);
  for (Integer n = 1; n <= TDIRIDISparseBitmap::DefaultListLimit + 1; ++n) target.SetBit(n * 2);
  EXPECT_FALSE(target.HoldsList());
  EXPECT_EQ(target.TotalBitsSet(), TDIRIDISparseBitmap::DefaultListLimit + 1);
}

// Bitmaps keeping lists of different limits, and one that never does,
// changed in every way and combined with one another, against an ordered
// set and its BitCount each: members, counts and every search agree after
// every step, whichever form each bitmap holds.
// A join's few records ANDed with a large filter: a list of many groups of
// numbers against a tree spread over many leaves, either side first; the
// list holds numbers of leaves the tree lacks, members of leaves it has,
// and numbers above BitCount.
TEST(SparseBitmap, ListAndedWithAWideTreeKeepsExactlyTheCommonMembers) {
  std::mt19937 rng(50);
  constexpr Integer kTreeLimit = 2000000;
  std::set<Integer> treeMembers;
  for (int i = 0; i < 20000; ++i) treeMembers.insert(Integer(rng() % kTreeLimit) + 1);
  std::vector<Integer> listed;
  for (const Integer member : treeMembers) {
    if (rng() % 8 == 0) listed.push_back(member);
  }
  for (int i = 0; i < 300; ++i) listed.push_back(Integer(rng() % (kTreeLimit + 500000)) + 1);
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  ASSERT_LE(listed.size(), std::size_t(TDIRIDISparseBitmap::DefaultListLimit));
  for (const Integer bitCount : {kTreeLimit, kTreeLimit / 2}) {
    std::vector<Integer> expected;
    for (const Integer number : listed) {
      if (number <= bitCount && treeMembers.count(number) != 0) expected.push_back(number);
    }
    for (const bool listFirst : {true, false}) {
      SCOPED_TRACE(testing::Message() << "BitCount " << bitCount << (listFirst ? ", list first" : ", tree first"));
      TDIRIDISparseBitmap tree;
      TDIRIDISparseBitmap list;
      list.KeepSmallSetsAsLists();
      tree.SetBitCount(kTreeLimit + 500000);
      list.SetBitCount(kTreeLimit + 500000);
      for (const Integer member : treeMembers) tree.SetBit(member);
      list.SetSortedBits(listed.data(), Integer(listed.size()));
      ASSERT_TRUE(list.HoldsList());
      ASSERT_FALSE(tree.HoldsList());
      TDIRIDISparseBitmap result;
      result.KeepSmallSetsAsLists();
      result.Assign(listFirst ? list : tree);
      result.SetBitCount(bitCount);
      result.AndBits(listFirst ? tree : list);
      EXPECT_EQ(MembersOf(result), expected);
      EXPECT_EQ(result.TotalBitsSet(), Integer(expected.size()));
    }
  }
}

// The same with trees whose root lies lower: a leaf's parent, or the leaf
// itself, is the root.
TEST(SparseBitmap, ListAndedWithATreeOfALowerRootKeepsTheCommonMembers) {
  for (const Integer level : {2, 3}) {
    SCOPED_TRACE(testing::Message() << "root level " << level);
    const Integer range = level == 3 ? 256 : 65536;
    TDIRIDISparseBitmap tree(true, true, level);
    tree.SetBitCount(range);
    std::vector<Integer> listed;
    std::vector<Integer> expected;
    for (Integer number = 1; number <= range; number += 7) {
      if (number % 2 == 1) tree.SetBit(number);
      if (number % 5 != 0) continue;
      listed.push_back(number);
      if (number % 2 == 1) expected.push_back(number);
    }
    TDIRIDISparseBitmap list;
    list.KeepSmallSetsAsLists();
    list.SetBitCount(range);
    list.SetSortedBits(listed.data(), Integer(listed.size()));
    ASSERT_TRUE(list.HoldsList());
    list.AndBits(tree);
    EXPECT_EQ(MembersOf(list), expected);
  }
}

TEST(SparseBitmap, ListsAndTreesAgainstOrderedSets) {
  std::mt19937 rng(2026);
  constexpr int kBitmaps = 4;
  constexpr Integer kLimit = 3000;
  const Integer limits[kBitmaps] = {8, 64, 64, 0};
  std::vector<std::unique_ptr<TDIRIDISparseBitmap>> bitmaps;
  std::vector<Oracle> oracles(kBitmaps);
  int alive = 0;
  for (int i = 0; i < kBitmaps; ++i) {
    bitmaps.push_back(std::make_unique<TDIRIDISparseBitmap>());
    bitmaps.back()->KeepSmallSetsAsLists(limits[i]);
    bitmaps.back()->SetBitCount(kLimit);
    oracles[std::size_t(i)].BitCount = kLimit;
  }
  auto number = [&] { return Integer(rng() % kLimit) + 1; };
  auto cut = [](std::set<Integer>& s, Integer bitCount) { s.erase(s.upper_bound(std::max(bitCount, 0)), s.end()); };
  int lists = 0;
  int trees = 0;
  // A look-up hint per bitmap, kept across the steps as a walk keeps one.
  std::vector<TDIRIDISparseBitmap::TLookupHint> hints(kBitmaps);
  for (int step = 0; step < 1500; ++step) {
    const int a = int(rng() % kBitmaps), b = int(rng() % kBitmaps);
    TDIRIDISparseBitmap& x = *bitmaps[std::size_t(a)];
    const TDIRIDISparseBitmap& y = *bitmaps[std::size_t(b)];
    Oracle& o = oracles[std::size_t(a)];
    std::set<Integer>& s = o.Members;
    const Oracle other = oracles[std::size_t(b)];
    const int op = int(rng() % 16);
    switch (op) {
      case 0:
      case 1:
      case 2:
      case 3:
        SetOrClearAtRandom(op, x, s, rng, kLimit);
        break;
      case 4: {
        // A few numbers in any order, with repeats.
        std::vector<Integer> run;
        const int n = 1 + int(rng() % (rng() % 10 == 0 ? 100 : 6));
        for (int i = 0; i < n; ++i) run.push_back(number());
        if (rng() % 3 == 0) {
          // A run of consecutive numbers, for the searches for a non-member.
          const Integer from = number();
          for (int i = 0; i < n; ++i) run[std::size_t(i)] = std::min(from + i, kLimit);
        }
        if (rng() % 2 == 0) std::sort(run.begin(), run.end());
        if (n > 1 && rng() % 3 == 0) run[1] = run[0];
        x.SetSortedBits(run.data(), Integer(run.size()));
        s.insert(run.begin(), run.end());
        break;
      }
      case 5: {
        const Integer first = Integer(rng() % ((kLimit + 255) / 256)) * 256 + 1;
        Cardinal words[TDIRIDISparseBitmap::LeafWords] = {};
        for (int i = 0, n = int(rng() % 5); i < n; ++i) {
          const Integer bit = Integer(rng() % 256);
          if (first + bit > kLimit) continue;
          words[bit / 32] |= Cardinal(1) << (bit % 32);
          s.insert(first + bit);
        }
        x.OrLeafBits(first, words);
        break;
      }
      case 6:
      case 7:
        x.Assign(y);
        o = other;
        break;
      case 8:
      case 9:
        x.AndBits(y);
        for (auto it = s.begin(); it != s.end();) it = other.Members.count(*it) ? std::next(it) : s.erase(it);
        cut(s, o.BitCount);
        break;
      case 10:
      case 11:
        x.OrBits(y);
        s.insert(other.Members.begin(), other.Members.end());
        cut(s, o.BitCount);
        break;
      case 12:
        if (rng() % 2 == 0) {
          x.ClearBits();
          s.clear();
        } else if (rng() % 2 == 0) {
          if (o.BitCount > kLimit) {  // an inverse within a small range
            o.BitCount = kLimit;
            x.SetBitCount(kLimit);
          }
          x.NotBits();
          std::set<Integer> inverse;
          for (Integer v = 1; v <= o.BitCount; ++v) {
            if (!s.count(v)) inverse.insert(v);
          }
          s = inverse;
        } else {
          x.SetBitCount(Integer(rng() % 40) + 1);
          o.BitCount = x.BitCount();
          x.SetBits();
          s.clear();
          for (Integer v = 1; v <= o.BitCount; ++v) s.insert(v);
        }
        break;
      case 13: {
        const Integer v = number();
        x.SetBit(v, new Tracked(alive), true);
        s.insert(v);
        break;
      }
      case 14: {
        const Integer counts[] = {kLimit, kLimit / 2, Integer(rng() % kLimit), kMax};
        o.BitCount = counts[rng() % 4];
        x.SetBitCount(o.BitCount);
        break;
      }
      default:
        bitmaps[std::size_t(a)]->Swap(*bitmaps[std::size_t(b)]);
        std::swap(oracles[std::size_t(a)], oracles[std::size_t(b)]);
        break;
    }
    SCOPED_TRACE(testing::Message() << "step " << step << " op " << op << " bitmap " << a << " from " << b);
    for (int i = 0; i < kBitmaps; ++i) {
      const TDIRIDISparseBitmap& bitmap = *bitmaps[std::size_t(i)];
      const Oracle& expected = oracles[std::size_t(i)];
      ASSERT_EQ(bitmap.TotalBitsSet(), Integer(expected.Members.size())) << "bitmap " << i;
      ASSERT_EQ(bitmap.BitCount(), expected.BitCount) << "bitmap " << i;
      ASSERT_EQ(bitmap.Empty(), expected.Members.empty()) << "bitmap " << i;
      // Numbers in order from a random one, through the kept hint.
      for (Integer v = number(), end = std::min(v + 3, kLimit); v <= end; ++v) {
        ASSERT_EQ(bitmap.BitSet(v, hints[std::size_t(i)]), bitmap.BitSet(v)) << "bitmap " << i << " number " << v;
      }
      if (bitmap.HoldsList()) {
        ++lists;
        EXPECT_EQ(CountNodes(bitmap.RootNode()), 1) << "bitmap " << i;
      } else {
        ++trees;
        CheckStructure(bitmap.RootNode());
      }
      if (i == a || step % 100 == 0) {
        ASSERT_EQ(MembersOf(bitmap), std::vector<Integer>(expected.Members.begin(), expected.Members.end()))
            << "bitmap " << i;
        // Every search while the set is small (a dense one costs the
        // ordered set a walk per search).
        if (expected.Members.size() <= 200) {
          CompareSearches(bitmap, expected, rng);
          ASSERT_FALSE(testing::Test::HasFatalFailure()) << "bitmap " << i;
        }
      }
    }
  }
  // Both forms were met often.
  EXPECT_GT(lists, 200) << trees;
  EXPECT_GT(trees, 1000) << lists;
  bitmaps.clear();
  EXPECT_EQ(alive, 0);
}

// A hint follows the bitmap it was filled by: a walk in order through
// leaves set and clear, a change under it, and a bitmap made in place of a
// freed one (at the same address, mostly) all read the set as it is.
TEST(SparseBitmap, LookupHintReadsTheSetAsItIs) {
  TDIRIDISparseBitmap::TLookupHint hint;
  auto first = std::make_unique<TDIRIDISparseBitmap>();
  first->SetBitCount(100000);
  for (Integer v = 1; v <= 100000; v += 3) first->SetBit(v);
  for (Integer v = 1; v <= 100000; ++v) {
    ASSERT_EQ(first->BitSet(v, hint), v % 3 == 1) << v;
  }
  // A change in the leaf the hint names, and one that frees that leaf.
  first->ClearBit(99997);
  EXPECT_FALSE(first->BitSet(99997, hint));
  first->SetBit(99998);
  EXPECT_TRUE(first->BitSet(99998, hint));
  for (Integer v = 99841; v <= 100000; ++v) first->ClearBit(v);
  for (Integer v = 99841; v <= 100000; ++v) ASSERT_FALSE(first->BitSet(v, hint)) << v;
  first.reset();
  auto second = std::make_unique<TDIRIDISparseBitmap>();
  second->SetBitCount(100000);
  second->SetBit(99842);
  EXPECT_TRUE(second->BitSet(99842, hint));
  EXPECT_FALSE(second->BitSet(99843, hint));
  EXPECT_FALSE(second->BitSet(1, hint));
  // Members traded and assigned: the leaf named is then another bitmap's.
  TDIRIDISparseBitmap a;
  TDIRIDISparseBitmap b;
  a.SetBitCount(1000);
  b.SetBitCount(1000);
  a.SetBit(10);
  b.SetBit(11);
  EXPECT_TRUE(a.BitSet(10, hint));
  a.Swap(b);
  EXPECT_FALSE(a.BitSet(10, hint));
  EXPECT_TRUE(a.BitSet(11, hint));
  EXPECT_TRUE(b.BitSet(10, hint));
  a.Assign(b);
  EXPECT_TRUE(a.BitSet(10, hint));
  EXPECT_FALSE(a.BitSet(11, hint));
  // A list holds no leaf: the hint is passed by.
  TDIRIDISparseBitmap list;
  list.KeepSmallSetsAsLists();
  list.SetBitCount(1000);
  list.SetBit(500);
  ASSERT_TRUE(list.HoldsList());
  EXPECT_TRUE(list.BitSet(500, hint));
  EXPECT_FALSE(list.BitSet(501, hint));
}

}  // namespace
}  // namespace diridi
