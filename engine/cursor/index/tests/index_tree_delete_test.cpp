// Removals that follow the last one on its kept path: the pages and bytes
// they leave are those of removals that each search from the root, the
// path is taken only while its pages stand as that removal left them, and
// a key that is not there is still refused with nothing changed.
#include "engine/cursor/index/index_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/index/tests/index_tree_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/table/index_page_format.h"

namespace diridi {
namespace {

using testing::Bytes;
using testing::CheckTree;
using testing::MakeKey;
using testing::NumberedName;
using testing::RaisedCode;
using testing::TreeField;
using testing::TTreeIndex;
using testing::TTreeShape;
using testing::TTreeTable;

// One table of 152-byte names (six to a 1024-byte page, so that a few
// hundred keys make three levels and more) under Index.
struct TNamedTable {
  explicit TNamedTable(const TTreeIndex& Index)
      : Index(Index), Table({TreeField("Name", DIRIDI_STRING, 150)}, 1024, {Index}) {
    Table.AddRecords(2000);
  }

  Bytes Key(int N) { return MakeKey(Table, Index, {NumberedName(N)}, N + 1); }
  void Insert(int N) { Table.Tree().InsertIndexKey(Key(N).data(), N + 1); }
  void Delete(int N) { Table.Tree().DeleteIndexKey(Key(N).data()); }
  // A removal that searches from the root: selecting the index again
  // forgets every kept path.
  void DeleteBySearch(int N) {
    Table.Tree().SelectIndex(Table.Tree().IndexPos());
    Delete(N);
  }

  // The index file's pages and header as written.
  Bytes FileBytes() {
    Table.Flush();
    Bytes All(static_cast<size_t>(Table.Index().FileSize()));
    Table.Index().ReadAt(0, All.data(), static_cast<Integer>(All.size()), false);
    return All;
  }

  TTreeIndex Index;
  TTreeTable Table;
};

struct TRemovalCase {
  const char* Name;
  TTreeIndex Index;
};

class IndexTreeDeleteOrderTest : public ::testing::TestWithParam<TRemovalCase> {
 protected:
  // Every key of 1 .. 600 removed in Order from one tree that keeps its
  // paths and from one whose removals all search from the root: both stay
  // sound and their files stay the same byte for byte.
  void ExpectTheBytesOfSearchedRemovals(const std::vector<int>& Order) {
    ASSERT_EQ(Order.size(), 600u);
    TNamedTable Kept(GetParam().Index);
    TNamedTable Searched(GetParam().Index);
    for (TNamedTable* T : {&Kept, &Searched}) {
      for (int N = 1; N <= 600; ++N) T->Insert((N * 7919) % 600 + 1);
    }
    for (size_t I = 0; I < Order.size(); ++I) {
      Kept.Delete(Order[I]);
      Searched.DeleteBySearch(Order[I]);
      if (I % 50 == 49 || I + 1 == Order.size()) {
        const TTreeShape Shape = CheckTree(Kept.Table);
        ASSERT_EQ(Shape.Fault, "") << "after " << I + 1;
        ASSERT_EQ(Shape.Entries.size(), 600 - I - 1);
        ASSERT_EQ(Kept.FileBytes(), Searched.FileBytes()) << "after " << I + 1;
      }
    }
    EXPECT_EQ(Kept.Table.Tree().GetRootPageNumber(), 0);
  }
};

// Runs removed upwards and downwards, whole leaves emptied, interior pages
// merged and shared out, the root handed down and the tree emptied.
TEST_P(IndexTreeDeleteOrderTest, RemovalsInKeyOrderLeaveTheBytesOfSearchedOnes) {
  std::vector<int> Order;
  for (int N = 101; N <= 300; ++N) Order.push_back(N);      // upwards, over many leaves
  for (int N = 450; N > 320; --N) Order.push_back(N);       // downwards
  for (int N = 451; N <= 600; N += 3) Order.push_back(N);   // every third key
  for (int N = 1; N <= 100; N += 2) Order.push_back(N);     // every other key
  for (int N = 2; N <= 100; N += 2) Order.push_back(N);
  for (int N = 451; N <= 600; ++N) {
    if ((N - 451) % 3 != 0) Order.push_back(N);
  }
  for (int N = 301; N <= 320; ++N) Order.push_back(N);
  ExpectTheBytesOfSearchedRemovals(Order);
}

// Keys in no order (a secondary index's under a range of records), each
// mostly outside the leaf of the one before, now and then right beside it
// or in the same leaf.
TEST_P(IndexTreeDeleteOrderTest, RemovalsInNoOrderLeaveTheBytesOfSearchedOnes) {
  std::vector<int> Order;
  for (int N = 0; N < 600; ++N) {
    const int Key = (N * 337) % 600 + 1;
    Order.push_back(Key);
  }
  // Pairs of neighbours one after the other: the second lies in the span
  // the first left, or just past it.
  for (size_t I = 0; I + 1 < Order.size(); I += 7) {
    const auto Next = std::find(Order.begin() + static_cast<long>(I) + 1, Order.end(), Order[I] + 1);
    if (Next != Order.end()) std::iter_swap(Order.begin() + static_cast<long>(I) + 1, Next);
  }
  ExpectTheBytesOfSearchedRemovals(Order);
}

// The keys of N1 .. in Table's index, one after the other, and their
// order.
struct TKeyBatch {
  TKeyBatch(TNamedTable& Table, const std::vector<int>& Numbers) {
    for (const int N : Numbers) {
      const Bytes Key = Table.Key(N);
      Keys.insert(Keys.end(), Key.begin(), Key.end());
    }
    Table.Table.Tree().SortKeys(Keys.data(), static_cast<Integer>(Numbers.size()), Order);
  }
  void RemoveFrom(TNamedTable& Table) const { Table.Table.Tree().DeleteIndexKeys(Keys.data(), Order); }

  Bytes Keys;
  TDIRIDIIndexTree::TKeyOrder Order;
};

// Keys removed together in batches (runs over many leaves that empty whole
// leaves and merge interior pages, every third key, keys one or two to a
// leaf, at last every key left) leave the tree sound and its file byte
// for byte as removals one by one leave it.
TEST_P(IndexTreeDeleteOrderTest, KeysRemovedTogetherLeaveTheBytesOfRemovalsOneByOne) {
  TNamedTable Together(GetParam().Index);
  TNamedTable Searched(GetParam().Index);
  for (TNamedTable* T : {&Together, &Searched}) {
    for (int N = 1; N <= 600; ++N) T->Insert((N * 7919) % 600 + 1);
  }
  std::set<int> Left;
  for (int N = 1; N <= 600; ++N) Left.insert(N);
  std::vector<std::vector<int>> Batches(4);
  for (int N = 101; N <= 300; ++N) Batches[0].push_back(N);
  for (int N = 451; N <= 600; N += 3) Batches[1].push_back(N);
  for (int N = 0; N < 600; N += 9) {
    const int Key = (N * 337) % 600 + 1;
    if ((Key < 101 || Key > 300) && (Key < 451 || (Key - 451) % 3 != 0)) Batches[2].push_back(Key);
  }
  for (size_t B = 0; B < Batches.size(); ++B) {
    SCOPED_TRACE(B);
    if (B == 3) Batches[3].assign(Left.begin(), Left.end());
    const TKeyBatch Batch(Together, Batches[B]);
    Batch.RemoveFrom(Together);
    for (const int N : Batches[B]) {
      Searched.DeleteBySearch(N);
      Left.erase(N);
    }
    const TTreeShape Shape = CheckTree(Together.Table);
    ASSERT_EQ(Shape.Fault, "");
    ASSERT_EQ(Shape.Entries.size(), Left.size());
    ASSERT_EQ(Together.FileBytes(), Searched.FileBytes());
  }
  EXPECT_EQ(Together.Table.Tree().GetRootPageNumber(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Indexes, IndexTreeDeleteOrderTest,
    ::testing::Values(TRemovalCase{"Unique", TTreeIndex{"ByName", {1}, true}},
                      TRemovalCase{"NonUnique", TTreeIndex{"ByName", {1}, false}},
                      TRemovalCase{"Compressed", TTreeIndex{"ByName", {1}, false, DIRIDI_COMPRESS_FULL}},
                      TRemovalCase{"NoStatistics", TTreeIndex{"ByName", {1}, true, 0, true}}),
    [](const ::testing::TestParamInfo<TRemovalCase>& Info) { return std::string(Info.param.Name); });

class IndexTreeDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int N = 1; N <= 600; ++N) Put(T.Table.Tree(), N);
  }

  void Put(TDIRIDIIndexTree& By, int N) {
    By.InsertIndexKey(T.Key(N).data(), N + 1);
    Expected[T.Key(N)] = N + 1;
  }
  void Take(TDIRIDIIndexTree& By, int N) {
    By.DeleteIndexKey(T.Key(N).data());
    Expected.erase(T.Key(N));
  }

  // The tree is sound and holds exactly Expected.
  void ExpectHolding() {
    const TTreeShape Shape = CheckTree(T.Table);
    ASSERT_EQ(Shape.Fault, "");
    std::map<Bytes, Integer> Held;
    for (const testing::TTreeEntry& E : Shape.Entries) Held[E.Key] = E.RecordNumber;
    EXPECT_EQ(Held, Expected);
  }

  TNamedTable T{TTreeIndex{"ByName", {1}, true}};
  std::map<Bytes, Integer> Expected;
};

// A run of removals in key order takes the last one's path, but only while
// its pages hold what that removal left: keys put in or taken out by
// another tree over the same file, a key put back beside the last one,
// pages read again after the cache was dropped, and pages written back all
// make it search afresh.
TEST_F(IndexTreeDeleteTest, ARemovalAfterTheLastTakesItsPathOnlyWhileItsPagesStand) {
  TDIRIDIIndexTree& Tree = T.Table.Tree();
  TDIRIDIIndexTree Other(&T.Table.Index(), &T.Table.Data());
  Other.SelectIndex(Tree.IndexPos());
  for (int N = 1; N <= 600; ++N) {
    if (Expected.count(T.Key(N)) == 0) continue;
    Take(Tree, N);
    switch (N % 40) {
      case 3:  // the next key taken out by another tree
        if (N < 600) Take(Other, N + 1);
        break;
      case 11:  // the last key put back by another tree
        Put(Other, N);
        break;
      case 19:  // the last key put back by this tree, the next taken at once
        Put(Tree, N);
        Take(Tree, N);
        break;
      case 27:  // the cache dropped, as after another session's change
        T.Table.Flush();
        T.Table.Index().FreeBuffers();
        break;
      case 35:  // pages written back
        T.Table.Flush();
        break;
      default:
        break;
    }
    ASSERT_EQ(CheckTree(T.Table).Fault, "") << "after " << N;
  }
  ExpectHolding();
  EXPECT_FALSE(Expected.empty());
}

// After a removal whose path is kept, a key that is not there (the one
// just removed, a gap in its leaf or further on, one past every key) is
// refused with 8965 and the tree keeps every key.
TEST_F(IndexTreeDeleteTest, AMissingKeyAfterAKeptPathIs8965AndChangesNothing) {
  TDIRIDIIndexTree& Tree = T.Table.Tree();
  for (int N = 200; N <= 260; N += 2) Take(Tree, N);
  const std::pair<int, int> Cases[] = {{301, 301}, {201, 202}, {259, 260}, {229, 240}, {599, 1000}};
  for (const auto& [Last, Missing] : Cases) {
    Take(Tree, Last);
    EXPECT_EQ(RaisedCode([&] { T.Delete(Missing); }), DIRIDI_INDEXCORRUPT) << Missing;
    ExpectHolding();
  }
  Take(Tree, 261);
  ExpectHolding();
}

// A batch holding a key that is not there (one taken out before, the same
// key twice, one past every key) raises 8965 at that key: the keys before
// it are out, those after it still in, and the tree sound.
TEST_F(IndexTreeDeleteTest, AMissingKeyInABatchIs8965AtThatKey) {
  TDIRIDIIndexTree& Tree = T.Table.Tree();
  Take(Tree, 205);
  struct TCase {
    std::vector<int> Batch;
    std::vector<int> Removed;
  };
  const TCase Cases[] = {{{206, 201, 205, 203, 202}, {201, 202, 203}},
                         {{300, 299, 300, 301}, {299, 300}},
                         {{700, 400, 401}, {400, 401}}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(::testing::PrintToString(Case.Batch));
    const TKeyBatch Batch(T, Case.Batch);
    EXPECT_EQ(RaisedCode([&] { Batch.RemoveFrom(T); }), DIRIDI_INDEXCORRUPT);
    for (const int N : Case.Removed) Expected.erase(T.Key(N));
    ExpectHolding();
  }
}

}  // namespace
}  // namespace diridi
