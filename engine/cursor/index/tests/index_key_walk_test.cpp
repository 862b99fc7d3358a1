// Counting and walking the keys of an index tree by a leading part of the
// key, where many keys compare equal to the bound across several pages:
// every count and every walk against the sorted keys of the whole tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/index/index_key_walk.h"
#include "engine/cursor/index/visited_pages.h"
#include "engine/cursor/index/tests/index_tree_test_support.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {
namespace {

using testing::Bytes;
using testing::CheckTree;
using testing::IntegerKey;
using testing::TreeField;
using testing::TTreeIndex;
using testing::TTreeShape;
using testing::TTreeTable;

struct TConfig {
  bool Descending;
  bool NoKeyStatistics;
};

class IndexKeyWalkTest : public ::testing::TestWithParam<TConfig> {
 protected:
  void SetUp() override {
    Table.Tree().SelectIndex(1);
    std::mt19937 Random(5);
    const std::vector<std::optional<std::string>> Names = {"Sa", "Sm", "Smith", "Smythe", "Sn", std::nullopt, "Ta"};
    for (Integer Number = 1; Number <= 700; ++Number) {
      const Bytes Key = testing::MakeKey(Table, Index, {Names[Random() % Names.size()]}, Number);
      Table.Tree().InsertIndexKey(Key.data(), Number);
    }
    Shape = CheckTree(Table);
    ASSERT_EQ(Shape.Fault, "");
    ASSERT_GE(Shape.Levels, 3);
  }

  // The bound: presence byte and the first Characters of Text (nullopt:
  // the NULL key, one byte).
  Bytes Bound(const std::optional<std::string>& Text, Word& Length) {
    Bytes Key(Table.Tree().KeySize(), 0);
    if (!Text) {
      Length = 1;
      return Key;
    }
    Key[0] = 1;
    std::copy(Text->begin(), Text->end(), Key.begin() + 1);
    Length = static_cast<Word>(1 + Text->size());
    return Key;
  }

  TTreeIndex Index{"ByName", {1}, false, 0, GetParam().NoKeyStatistics, {GetParam().Descending}};
  TTreeTable Table{{TreeField("Name", DIRIDI_STRING, 40)}, 1024, {Index}};
  TTreeShape Shape;
};

TEST_P(IndexKeyWalkTest, CountsAndWalksMatchTheSortedKeys) {
  TDIRIDIIndexKeyWalk Walk(Table.Tree(), Table.Index());
  const std::vector<std::optional<std::string>> Probes = {std::nullopt, "S",  "Sa", "Sm",  "Smi",
                                                          "Smith",      "Sn", "T",  "Zzz", "A"};
  for (const auto& Probe : Probes) {
    for (bool AfterEqual : {false, true}) {
      SCOPED_TRACE((Probe ? *Probe : std::string("NULL")) + (AfterEqual ? " at or below" : " below"));
      Word Length = 0;
      const Bytes Key = Bound(Probe, Length);
      Integer Expected = 0;
      for (const auto& Entry : Shape.Entries) {
        const Integer Result = Table.Tree().CompareKeys(Entry.Key.data(), Key.data(), Length);
        if (Result < 0 || (Result == 0 && AfterEqual)) ++Expected;
      }
      EXPECT_EQ(Walk.KeysBefore(Key.data(), Length, AfterEqual), Expected);
      std::vector<Integer> Visited;
      Walk.VisitKeys(Key.data(), Length, AfterEqual, [&](const Byte*, Integer RecordNumber) {
        Visited.push_back(RecordNumber);
        return true;
      });
      std::vector<Integer> Rest;
      for (size_t I = static_cast<size_t>(Expected); I < Shape.Entries.size(); ++I) {
        Rest.push_back(Shape.Entries[I].RecordNumber);
      }
      EXPECT_EQ(Visited, Rest);
    }
  }
  EXPECT_EQ(Walk.KeysBefore(nullptr, 0, true), static_cast<Integer>(Shape.Entries.size()));
  EXPECT_EQ(Walk.KeysBefore(nullptr, 0, false), 0);
}

// The keys a walk from Key over the whole key visits, next to the rest of
// the sorted entries from the first one not counted.
void ExpectWholeKeyWalk(TDIRIDIIndexKeyWalk& Walk, TDIRIDIIndexTree& Tree, const TTreeShape& Shape,
                        const Bytes& Key) {
  for (bool AfterEqual : {false, true}) {
    SCOPED_TRACE(AfterEqual ? "at or below" : "below");
    const auto Counted = std::partition_point(Shape.Entries.begin(), Shape.Entries.end(), [&](const auto& Entry) {
      const Integer Result = Tree.CompareKeys(Entry.Key.data(), Key.data(), Tree.KeySize());
      return Result < 0 || (Result == 0 && AfterEqual);
    });
    const auto First = static_cast<std::size_t>(Counted - Shape.Entries.begin());
    std::vector<Integer> Visited;
    Walk.VisitKeys(Key.data(), Tree.KeySize(), AfterEqual, [&](const Byte*, Integer RecordNumber) {
      Visited.push_back(RecordNumber);
      return Visited.size() < 3;
    });
    std::vector<Integer> Expected;
    for (std::size_t I = First; I < Shape.Entries.size() && Expected.size() < 3; ++I) {
      Expected.push_back(Shape.Entries[I].RecordNumber);
    }
    EXPECT_EQ(Visited, Expected);
    EXPECT_EQ(Walk.FirstVisited().RecordNumber, Expected.empty() ? 0 : Expected.front());
  }
}

// A bound over the whole key is placed by the tree's page search; the
// first keys of children (which the counting descent passes by) included.
TEST_P(IndexKeyWalkTest, WholeKeyWalksMatchTheSortedKeys) {
  TDIRIDIIndexKeyWalk Walk(Table.Tree(), Table.Index());
  for (std::size_t I = 0; I < Shape.Entries.size(); ++I) {
    SCOPED_TRACE("entry " + std::to_string(I));
    ExpectWholeKeyWalk(Walk, Table.Tree(), Shape, Shape.Entries[I].Key);
    // The same name with a record ID no entry has lies between entries.
    Bytes Between = Shape.Entries[I].Key;
    Between.back() ^= 0x01;
    ExpectWholeKeyWalk(Walk, Table.Tree(), Shape, Between);
  }
}

TEST(IndexKeyWalkWholeKey, AUniqueIntegerKeyIsFoundOrItsNextKeyGiven) {
  const TTreeIndex Index{"ById", {1}, true};
  TTreeTable Table{{TreeField("Id", DIRIDI_INTEGER, 4)}, 1024, {Index}};
  Table.Tree().SelectIndex(1);
  // Even ids only, so that every odd one is absent.
  for (Integer Id = 2; Id <= 12000; Id += 2) Table.Tree().InsertIndexKey(IntegerKey(Id).data(), Id / 2);
  const TTreeShape Shape = CheckTree(Table);
  ASSERT_EQ(Shape.Fault, "");
  ASSERT_GE(Shape.Levels, 3);
  TDIRIDIIndexKeyWalk Walk(Table.Tree(), Table.Index());
  for (Integer Id = -1; Id <= 12002; ++Id) {
    SCOPED_TRACE("id " + std::to_string(Id));
    ExpectWholeKeyWalk(Walk, Table.Tree(), Shape, IntegerKey(Id));
  }
}

TEST_P(IndexKeyWalkTest, AWalkStopsWhenTheVisitorSaysSo) {
  TDIRIDIIndexKeyWalk Walk(Table.Tree(), Table.Index());
  Integer Seen = 0;
  Walk.VisitKeys(nullptr, 0, false, [&](const Byte*, Integer) { return ++Seen < 5; });
  EXPECT_EQ(Seen, 5);
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexKeyWalkTest,
                         ::testing::Values(TConfig{false, false}, TConfig{true, false}, TConfig{false, true}));

TEST(IndexKeyWalkEmpty, AnEmptyIndexHasNoKeys) {
  const TTreeIndex Index{"ByName", {1}, false};
  TTreeTable Table{{TreeField("Name", DIRIDI_STRING, 10)}, 1024, {Index}};
  Table.Tree().SelectIndex(1);
  TDIRIDIIndexKeyWalk Walk(Table.Tree(), Table.Index());
  Byte Key[16] = {1, 'a'};
  EXPECT_EQ(Walk.KeysBefore(Key, 2, true), 0);
  bool Visited = false;
  Walk.VisitKeys(Key, 2, false, [&](const Byte*, Integer) { return Visited = true; });
  EXPECT_FALSE(Visited);
}

// A walk's guard against a damaged link: a page entered again is seen
// whether the walk had entered few pages or many, however they came.
TEST(VisitedPages, APageEnteredAgainIsSeenAtAnyLengthOfWalk) {
  for (const Integer Length : {1, 2, 15, 16, 17, 40, 1000}) {
    for (const Integer Again : {Integer{0}, Length / 2, Length - 1}) {
      TDIRIDIVisitedPages Visited;
      for (Integer I = 0; I < Length; ++I) ASSERT_TRUE(Visited.Enter(7 * I + 3)) << Length << " " << I;
      EXPECT_FALSE(Visited.Enter(7 * Again + 3)) << Length << " " << Again;
      EXPECT_TRUE(Visited.Enter(7 * Length + 3)) << Length;
      EXPECT_FALSE(Visited.Enter(7 * Length + 3)) << Length;
    }
  }
}

}  // namespace
}  // namespace diridi
