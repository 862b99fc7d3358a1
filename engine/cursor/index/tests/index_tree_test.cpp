// The index tree's shapes at their edges: the first key and the last, the
// first split, separators along the leftmost path, emptied leaves, interior
// merges and redistribution, root collapse; duplicate and missing keys; the
// key violation's index name; the key-size limit with the RecordID suffix.
#include "engine/cursor/index/index_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "engine/cursor/index/tests/index_tree_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {
namespace {

using testing::Bytes;
using testing::kByName;
using testing::NumberedName;
using testing::CheckTree;
using testing::RaisedCode;
using testing::TreeField;
using testing::TTreeIndex;
using testing::TTreeShape;
using testing::TTreeTable;

class IndexTreeTest : public testing::NameTreeTest {
 protected:
  void SetUp() override { Table.AddRecords(1000); }

  Bytes KeyOf(const std::string& Text) { return testing::MakeKey(Table, kByName, {Text}); }
  void Insert(int N) { Tree.InsertIndexKey(Key(N).data(), N + 1); }
  void Delete(int N) { Tree.DeleteIndexKey(Key(N).data()); }

  TTreeShape Sound() {
    TTreeShape Shape = CheckTree(Table);
    EXPECT_EQ(Shape.Fault, "");
    return Shape;
  }

  // The tree is sound, three levels deep at least, and holds exactly
  // Expected: each key under its record number.
  void ExpectDeepTreeHolding(const std::map<Bytes, Integer>& Expected) {
    const TTreeShape Shape = Sound();
    EXPECT_GE(Shape.Levels, 3);
    std::map<Bytes, Integer> Held;
    for (const testing::TTreeEntry& E : Shape.Entries) Held[E.Key] = E.RecordNumber;
    EXPECT_EQ(Held, Expected);
  }

  TDIRIDIPage& Page(Integer Number) {
    TDIRIDIBuffer* Buffer = nullptr;
    Table.Index().GetBuffer(nullptr, Tree.IndexPos(), Number, false, DIRIDI_DIRECTION_NONE, Buffer);
    Table.Index().PutBuffer(Buffer);
    return *static_cast<TDIRIDIPage*>(Buffer);
  }

  // Deletes every key of the leaf Leaf.
  void EmptyLeaf(const TTreeShape& Shape, Integer Leaf) {
    for (const Bytes& K : Shape.LeafKeys.at(Leaf)) Tree.DeleteIndexKey(K.data());
  }
};

TEST_F(IndexTreeTest, TheFirstKeyMakesARootLeafAndTheLastLeavesNoRoot) {
  EXPECT_FALSE(Tree.KeyExists(Key(1).data()));
  Insert(1);
  TTreeShape Shape = Sound();
  EXPECT_EQ(Shape.RootType, DIRIDI_ROOT_LEAF_PAGE);
  EXPECT_EQ(Shape.Levels, 1);
  EXPECT_TRUE(Tree.KeyExists(Key(1).data()));
  const Integer Root = Tree.GetRootPageNumber();

  Delete(1);
  EXPECT_EQ(Tree.GetRootPageNumber(), 0);
  EXPECT_FALSE(Tree.KeyExists(Key(1).data()));
  EXPECT_EQ(Table.Index().Header().NextFreePage, Root) << "the page went to the free chain";

  // The next first key takes the freed page instead of a new one.
  const Integer Used = Table.Index().IOBlocksUsed();
  Insert(2);
  EXPECT_EQ(Tree.GetRootPageNumber(), Root);
  EXPECT_EQ(Table.Index().IOBlocksUsed(), Used);
  EXPECT_EQ(Table.Index().Header().NextFreePage, 0);
}

TEST_F(IndexTreeTest, TheFirstSplitOfARootLeafMakesARootOfTwoEntries) {
  for (int N = 1; N <= 6; ++N) Insert(N);
  EXPECT_EQ(Sound().Levels, 1);
  Insert(7);  // seven entries in a page that holds six: 4 and 3
  const TTreeShape Shape = Sound();
  ASSERT_EQ(Shape.Levels, 2);
  EXPECT_EQ(Shape.RootType, DIRIDI_ROOT_INTERIOR_PAGE);
  const Integer Root = Tree.GetRootPageNumber();
  TDIRIDIPage& R = Page(Root);
  ASSERT_EQ(R.NumberOfKeys(), 2);
  EXPECT_EQ(R.GetLowerKeyCount(1), 4);
  EXPECT_EQ(R.GetLowerKeyCount(2), 3);
  const auto& Leaves = Shape.LevelPages[1];
  ASSERT_EQ(Leaves.size(), 2u);
  EXPECT_EQ(Shape.LeafKeys.at(Leaves[0]).size(), 4u);
  EXPECT_EQ(Shape.LeafKeys.at(Leaves[1]).size(), 3u);
  EXPECT_EQ(Page(Leaves[0]).PageType(), DIRIDI_LEAF_PAGE);
  EXPECT_EQ(std::memcmp(R.GetKey(2), Key(5).data(), Tree.KeySize()), 0) << "the right page's first key";
}

TEST_F(IndexTreeTest, ASmallestKeyBecomesTheSeparatorOnTheWholeLeftmostPath) {
  for (int N = 100; N < 200; ++N) Insert(N);
  ASSERT_GE(Sound().Levels, 3);
  Tree.InsertIndexKey(KeyOf("a").data(), 999);
  const TTreeShape Shape = Sound();  // separators equal their children's first keys
  for (const auto& Level : Shape.LevelPages) {
    EXPECT_EQ(std::memcmp(Page(Level.front()).GetKey(1), KeyOf("a").data(), Tree.KeySize()), 0);
  }
}

TEST_F(IndexTreeTest, AnEmptiedLeafLeavesWithItsParentEntryAndTheSiblingsKeepTheirs) {
  for (int N = 1; N <= 14; ++N) Insert(N);  // leaves of 4, 4, 6 ... under one root
  TTreeShape Before = Sound();
  ASSERT_EQ(Before.Levels, 2);
  const auto Leaves = Before.LevelPages[1];
  ASSERT_GE(Leaves.size(), 3u);
  const Integer Root = Tree.GetRootPageNumber();
  const Integer RootKeys = Page(Root).NumberOfKeys();
  const Integer LeftCount = Page(Root).GetLowerKeyCount(1);
  const Integer RightCount = Page(Root).GetLowerKeyCount(3);

  EmptyLeaf(Before, Leaves[1]);
  const TTreeShape After = Sound();
  EXPECT_EQ(Page(Root).NumberOfKeys(), RootKeys - 1);
  EXPECT_EQ(Page(Root).GetRecordNumber(1), Leaves[0]);
  EXPECT_EQ(Page(Root).GetRecordNumber(2), Leaves[2]);
  EXPECT_EQ(Page(Root).GetLowerKeyCount(1), LeftCount);
  EXPECT_EQ(Page(Root).GetLowerKeyCount(2), RightCount);
  EXPECT_EQ(After.LeafKeys.at(Leaves[0]), Before.LeafKeys.at(Leaves[0]));
  EXPECT_EQ(After.LeafKeys.at(Leaves[2]), Before.LeafKeys.at(Leaves[2]));
  EXPECT_EQ(Page(Leaves[0]).RightNumber(), Leaves[2]);
  EXPECT_EQ(Page(Leaves[2]).LeftNumber(), Leaves[0]);
  EXPECT_EQ(Table.Index().Header().NextFreePage, Leaves[1]);
}

// Interior pages at level 2 of a three-level tree filled in key order hold
// four entries each (a full page of six splits 4 and 3).
class IndexTreeInteriorTest : public IndexTreeTest {
 protected:
  void SetUp() override {
    IndexTreeTest::SetUp();
    for (int N = 1; N <= 80; ++N) Insert(N);
    const TTreeShape Shape = Sound();
    ASSERT_EQ(Shape.Levels, 3);
    Interior = Shape.LevelPages[1];
    ASSERT_GE(Interior.size(), 4u);
    for (size_t I = 0; I + 1 < Interior.size(); ++I) ASSERT_EQ(Page(Interior[I]).NumberOfKeys(), 4);
  }

  // Removes the last Count leaves under Interior page I.
  void RemoveLeaves(size_t I, int Count) {
    for (int Removed = 0; Removed < Count; ++Removed) {
      const TTreeShape Shape = Sound();
      EmptyLeaf(Shape, Shape.Children.at(Interior[I]).back());
    }
  }
  bool Present(Integer PageNumber) {
    const std::vector<Integer> Level = Sound().LevelPages[1];
    return std::find(Level.begin(), Level.end(), PageNumber) != Level.end();
  }

  std::vector<Integer> Interior;
};

TEST_F(IndexTreeInteriorTest, BelowHalfWithALeftSiblingTooFullToMergeSharesOut) {
  RemoveLeaves(1, 2);  // 2 + 4 entries do not fit a page of 6: 3 and 3
  EXPECT_TRUE(Present(Interior[1]));
  EXPECT_EQ(Page(Interior[0]).NumberOfKeys(), 3);
  EXPECT_EQ(Page(Interior[1]).NumberOfKeys(), 3);
}

TEST_F(IndexTreeInteriorTest, BelowHalfMergesIntoItsLeftSiblingWhenBothFit) {
  RemoveLeaves(1, 2);  // shares out 3 and 3 first
  RemoveLeaves(1, 1);  // then 2 + 3 fit: all go to the left sibling
  EXPECT_FALSE(Present(Interior[1]));
  EXPECT_EQ(Page(Interior[0]).NumberOfKeys(), 5);
  EXPECT_EQ(Page(Interior[0]).RightNumber(), Interior[2]);
  EXPECT_EQ(Page(Interior[2]).LeftNumber(), Interior[0]);
}

TEST_F(IndexTreeInteriorTest, TheFirstChildWorksWithItsRightSibling) {
  RemoveLeaves(0, 2);  // 2 + 4: shared out, the first child keeps 6 div 2
  EXPECT_EQ(Page(Interior[0]).NumberOfKeys(), 3);
  EXPECT_EQ(Page(Interior[1]).NumberOfKeys(), 3);
  RemoveLeaves(0, 1);  // 2 + 3: merged into the right sibling
  EXPECT_FALSE(Present(Interior[0]));
  EXPECT_EQ(Page(Interior[1]).NumberOfKeys(), 5);
  EXPECT_EQ(Page(Interior[1]).LeftNumber(), 0);
  EXPECT_EQ(Sound().LevelPages[1].front(), Interior[1]);
}

TEST_F(IndexTreeTest, ARootLeftWithOneChildHandsTheRootOver) {
  for (int N = 1; N <= 10; ++N) Insert(N);  // leaves 4 and 6 under the root
  TTreeShape Shape = Sound();
  ASSERT_EQ(Shape.Levels, 2);
  const Integer OldRoot = Tree.GetRootPageNumber();
  const Integer Survivor = Shape.LevelPages[1][1];
  EmptyLeaf(Shape, Shape.LevelPages[1][0]);
  Shape = Sound();
  EXPECT_EQ(Shape.Levels, 1);
  EXPECT_EQ(Tree.GetRootPageNumber(), Survivor);
  EXPECT_EQ(Shape.RootType, DIRIDI_ROOT_LEAF_PAGE);
  EXPECT_EQ(Table.Index().Header().NextFreePage, OldRoot);
  EXPECT_EQ(Shape.Entries.size(), 6u);
}

TEST_F(IndexTreeTest, ATreeFilledAndEmptiedEndsWithoutRootAndEveryPageFree) {
  for (int N = 1; N <= 200; ++N) Insert(N);
  const Integer Pages = Sound().Pages;
  for (int N = 1; N <= 200; ++N) {
    Delete((N * 37) % 200 + 1);
    ASSERT_EQ(CheckTree(Table).Fault, "") << N;
  }
  EXPECT_EQ(Tree.GetRootPageNumber(), 0);
  // Every page of the tree is on the free chain: refilling grows no file.
  const Integer Used = Table.Index().IOBlocksUsed();
  EXPECT_GE(Used, Pages);
  for (int N = 1; N <= 200; ++N) Insert(N);
  EXPECT_EQ(Table.Index().IOBlocksUsed(), Used);
  Sound();
}

TEST_F(IndexTreeTest, AKeyAlreadyThereIsRefusedAndChangesNothing) {
  for (int N = 1; N <= 50; ++N) Insert(N);
  const TTreeShape Before = Sound();
  EXPECT_EQ(RaisedCode([&] { Tree.InsertIndexKey(Key(20).data(), 77); }), DIRIDI_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { Tree.InsertIndexKey(Key(1).data(), 1); }), DIRIDI_INDEXCORRUPT);
  const TTreeShape After = Sound();  // counts unchanged as well
  ASSERT_EQ(After.Entries.size(), Before.Entries.size());
  EXPECT_EQ(After.Entries[19].RecordNumber, 21);
}

// An insert after a check takes the check's path while nothing changed,
// and searches again when a page changed since (a key put in beside it,
// splits, a new root) or the path was kept for another key: the tree ends
// holding every key under its record, sound.
TEST_F(IndexTreeTest, AnInsertTakesTheCheckedPathOnlyWhileItStillHolds) {
  std::map<Bytes, Integer> Expected;
  const auto Put = [&](int N, const TDIRIDIIndexInsertPath* Path) {
    if (Path != nullptr) {
      Tree.InsertIndexKey(Key(N).data(), N + 1, *Path);
    } else {
      Tree.InsertIndexKey(Key(N).data(), N + 1);
    }
    Expected[Key(N)] = N + 1;
  };
  TDIRIDIIndexInsertPath Path;
  for (int Step = 0; Step < 300; ++Step) {
    const int N = 2 * ((Step * 7919) % 300 + 1);
    switch (Step % 3) {
      case 0:  // at once
        ASSERT_FALSE(Tree.KeyExists(Key(N).data(), Path));
        Put(N, &Path);
        break;
      case 1:  // the key just before it goes in first
        ASSERT_FALSE(Tree.KeyExists(Key(N).data(), Path));
        Put(N - 1, nullptr);
        Put(N, &Path);
        break;
      default:  // kept for the key just after it
        Tree.KeyExists(Key(N + 1).data(), Path);
        Put(N, &Path);
        break;
    }
    ASSERT_EQ(CheckTree(Table).Fault, "") << "step " << Step;
  }
  ExpectDeepTreeHolding(Expected);
  // A key there keeps no path, and an insert of it is still refused.
  EXPECT_TRUE(Tree.KeyExists(Key(2).data(), Path));
  EXPECT_EQ(Path.Level, 0);
  EXPECT_EQ(RaisedCode([&] { Tree.InsertIndexKey(Key(2).data(), 9, Path); }), DIRIDI_INDEXCORRUPT);
}

// An insert just above the tree's last one goes in on that insert's path
// without a descent, but only while the path's pages hold what that insert
// left: keys put in or taken out by another tree over the same file, keys
// between the last one and the next (in its leaf or beyond a separator),
// splits, and pages read again after the cache was dropped all make it
// search afresh. The tree ends holding every key under its record, sound.
TEST_F(IndexTreeTest, AnInsertAfterTheLastTakesItsPathOnlyWhileItsPagesStand) {
  TDIRIDIIndexTree Other(&Table.Index(), &Table.Data());
  Other.SelectIndex(Tree.IndexPos());
  std::map<Bytes, Integer> Expected;
  const auto Put = [&](TDIRIDIIndexTree& By, int N) {
    ASSERT_TRUE(By.InsertIndexKeyIfAbsent(Key(N).data(), N + 1)) << N;
    Expected[Key(N)] = N + 1;
  };
  // Every third key first, so that later runs meet keys above the last.
  for (int N = 3; N <= 600; N += 3) Put(Tree, N);
  for (int N = 1; N <= 600; ++N) {
    if (N % 3 == 0) {
      // An equal key is refused, on the kept path or not.
      ASSERT_FALSE(Tree.InsertIndexKeyIfAbsent(Key(N).data(), 999)) << N;
      continue;
    }
    Put(Tree, N);
    switch (N % 50) {
      case 7:  // a key put in beside the last one by another tree
        if (N + 1 <= 600 && (N + 1) % 3 != 0) {
          Put(Other, N + 1);
          ++N;
        }
        break;
      case 17:  // the last key taken out by another tree
        Other.DeleteIndexKey(Key(N).data());
        Expected.erase(Key(N));
        break;
      case 29:  // the cache dropped, as after another session's change: every page read again
        Table.Flush();
        Table.Index().FreeBuffers();
        break;
      case 41:  // pages written back, then changed
        Table.Flush();
        break;
      default:
        break;
    }
    ASSERT_EQ(CheckTree(Table).Fault, "") << "after " << N;
  }
  ExpectDeepTreeHolding(Expected);
}

// Keys in scattered order, then a run above every key, then scattered
// again: each goes where the search puts it whichever way its descent
// places it (the check against a page's last entry is made only while keys
// come in ascending order), and a key already there is refused in every
// phase.
TEST_F(IndexTreeTest, ScatteredAndAscendingKeysInTurnGoWhereTheSearchPutsThem) {
  std::map<Bytes, Integer> Expected;
  const auto Put = [&](int N) {
    ASSERT_TRUE(Tree.InsertIndexKeyIfAbsent(Key(N).data(), N + 1)) << N;
    Expected[Key(N)] = N + 1;
  };
  const auto Scatter = [&](int From, int Count) {
    // 7 and 200 share no factor: every key of the block once, out of order.
    for (int I = 0; I < Count; ++I) Put(From + (I * 7) % 200);
  };
  Scatter(200, 200);
  ASSERT_FALSE(Tree.InsertIndexKeyIfAbsent(Key(399).data(), 999));
  for (int N = 400; N < 600; ++N) {
    Put(N);
    // The last key and one scattered below it again, now and then.
    if (N % 37 == 0) ASSERT_FALSE(Tree.InsertIndexKeyIfAbsent(Key(N).data(), 999)) << N;
    if (N % 53 == 0) ASSERT_FALSE(Tree.InsertIndexKeyIfAbsent(Key(N - 150).data(), 999)) << N;
  }
  Scatter(0, 200);
  ASSERT_FALSE(Tree.InsertIndexKeyIfAbsent(Key(599).data(), 999));
  for (int N = 600; N < 700; ++N) Put(N);
  ExpectDeepTreeHolding(Expected);
}

TEST_F(IndexTreeTest, DeletingAMissingKeyIs8965AndChangesNothing) {
  EXPECT_EQ(RaisedCode([&] { Delete(5); }), DIRIDI_INDEXCORRUPT) << "empty index";
  for (int N = 1; N <= 50; N += 2) Insert(N);
  EXPECT_EQ(RaisedCode([&] { Delete(6); }), DIRIDI_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { Tree.ReplaceIndexKey(Key(6).data(), Key(8).data(), 9); }), DIRIDI_INDEXCORRUPT);
  EXPECT_FALSE(Tree.KeyExists(Key(8).data()));
  EXPECT_EQ(Sound().Entries.size(), 25u);
  Tree.ReplaceIndexKey(Key(5).data(), Key(6).data(), 7);
  EXPECT_FALSE(Tree.KeyExists(Key(5).data()));
  EXPECT_TRUE(Tree.KeyExistsForRecord(Key(6).data(), 7));
}

TEST(IndexTreeKeyTest, ANonUniqueIndexTakesEqualValuesOfDistinctRecordsOnly) {
  const TTreeIndex ByCity{"ByCity", {1}, false, DIRIDI_COMPRESS_FULL};
  TTreeTable Table({TreeField("City", DIRIDI_STRING, 20)}, 1024, {ByCity});
  TDIRIDIIndexTree& Tree = Table.Tree();
  for (Integer ID = 1; ID <= 300; ++ID) Tree.InsertIndexKey(testing::MakeKey(Table, ByCity, {"Paris"}, ID).data(), ID);
  // A record ID used again after the counter wrapped gives the same key.
  EXPECT_EQ(RaisedCode([&] { Tree.InsertIndexKey(testing::MakeKey(Table, ByCity, {"Paris"}, 150).data(), 999); }),
            DIRIDI_INDEXCORRUPT);
  const TTreeShape Shape = CheckTree(Table);
  EXPECT_EQ(Shape.Fault, "");
  ASSERT_EQ(Shape.Entries.size(), 300u);
  for (size_t I = 0; I < Shape.Entries.size(); ++I) EXPECT_EQ(Shape.Entries[I].RecordNumber, Integer(I + 1));
}

TEST(IndexTreeKeyTest, AKeyViolationNamesTheIndexAndPrimaryForTheUnnamedOne) {
  TTreeTable Table({TreeField("Code", DIRIDI_INTEGER)}, 1024, {{"ByCode", {1}, true}},
                   TTreeIndex{"", {1}, true});
  for (Integer Pos : {0, 1}) {
    Table.Tree().SelectIndex(Pos);
    try {
      Table.Tree().RaiseKeyViolation();
      FAIL();
    } catch (const EDIRIDIEngineError& E) {
      const AnsiString Name = Pos == 0 ? "Primary" : "ByCode";
      EXPECT_EQ(E.ErrorCode(), DIRIDI_KEYVIOL);
      EXPECT_EQ(E.ErrorIndexName(), Name);
      EXPECT_EQ(E.ErrorTableName(), "Orders");
      EXPECT_EQ(E.ErrorDatabaseName(), "Shop");
      EXPECT_NE(std::string(E.what()).find("'" + Name + "'"), std::string::npos) << E.what();
    }
  }
}

TEST(IndexTreeKeyTest, TheKeySizeLimitsCountTheRecordIDSuffix) {
  // 1024-byte pages allow keys of (1024 - 13) div 3 = 337 bytes; a String
  // of 334 characters takes 336 alone and 340 with the suffix.
  {
    TTreeTable Table({TreeField("Text", DIRIDI_STRING, 334)}, 1024,
                     {{"Unique", {1}, true}, {"Shared", {1}, false}});
    Table.Tree().SelectIndex(1);
    EXPECT_EQ(Table.Tree().KeySize(), 336);
    EXPECT_EQ(RaisedCode([&] { Table.Tree().SelectIndex(2); }), DIRIDI_HEADERCORRUPT);
    EXPECT_EQ(Table.Tree().IndexPos(), 1) << "the refused index is not selected";
  }
  // 16384-byte pages stop at 4106: nine strings of 4106 bytes with their
  // presence bytes, 4110 with the suffix.
  std::vector<TDIRIDIFieldDefinition> Fields;
  std::vector<Word> Numbers;
  for (Word I = 1; I <= 8; ++I) {
    Fields.push_back(TreeField("Piece" + std::to_string(I), DIRIDI_STRING, 500));
    Numbers.push_back(I);
  }
  Fields.push_back(TreeField("Tail", DIRIDI_STRING, 88));
  Numbers.push_back(9);
  TTreeTable Table(Fields, 16384, {{"Unique", Numbers, true}, {"Shared", Numbers, false}});
  Table.Tree().SelectIndex(1);
  EXPECT_EQ(Table.Tree().KeySize(), 4106);
  EXPECT_EQ(RaisedCode([&] { Table.Tree().SelectIndex(2); }), DIRIDI_HEADERCORRUPT);
}

// Keys that each sort after every key already there go in at the end of
// each page on the way down, for an index compared byte by byte and for a
// descending one (compared field by field); a key equal to the last one, to
// a separator or to the first, and one between two of them, still take the
// search: the equal ones are refused, the one between goes in its place.
TEST(IndexTreeKeyTest, AppendedKeysGoAtTheEndAndEqualOnesAreStillRefused) {
  for (const bool Down : {false, true}) {
    SCOPED_TRACE(Down ? "descending" : "ascending");
    const TTreeIndex ByName{"ByName", {1}, true, 0, false, {Down}};
    TTreeTable Table({TreeField("Name", DIRIDI_STRING, 150)}, 1024, {ByName});
    TDIRIDIIndexTree& Tree = Table.Tree();
    Table.AddRecords(200);
    // Key(N) sorts after Key(N - 1) in the index's own order.
    const auto Key = [&](int N) { return testing::MakeKey(Table, ByName, {NumberedName(Down ? 1000 - N : N)}); };
    for (int N = 2; N <= 120; N += 2) ASSERT_TRUE(Tree.InsertIndexKeyIfAbsent(Key(N).data(), N)) << N;
    TTreeShape Shape = CheckTree(Table);
    ASSERT_EQ(Shape.Fault, "");
    ASSERT_GE(Shape.Levels, 3);
    // The first key of the rightmost leaf is the last separator above it.
    const Bytes RightmostFirst = Shape.LeafKeys.at(Shape.LevelPages.back().back()).front();
    EXPECT_FALSE(Tree.InsertIndexKeyIfAbsent(RightmostFirst.data(), 999));
    for (const int N : {120, 2, 60}) EXPECT_FALSE(Tree.InsertIndexKeyIfAbsent(Key(N).data(), 999)) << N;
    EXPECT_TRUE(Tree.InsertIndexKeyIfAbsent(Key(119).data(), 119));
    EXPECT_TRUE(Tree.InsertIndexKeyIfAbsent(Key(121).data(), 121));
    Shape = CheckTree(Table);
    EXPECT_EQ(Shape.Fault, "");
    ASSERT_EQ(Shape.Entries.size(), 62u);
    EXPECT_EQ(Shape.Entries[58].Key, Key(118));
    EXPECT_EQ(Shape.Entries[59].RecordNumber, 119);
    EXPECT_EQ(Shape.Entries[60].RecordNumber, 120);
    EXPECT_EQ(Shape.Entries[61].RecordNumber, 121);
  }
}

TEST(IndexTreeKeyTest, ACompressedSplitMovesEntriesUntilBothHalvesFit) {
  // String(250) keys with trailing compression: a full text packs to 256
  // bytes, a one-letter text to 7. Three long texts and 34 short ones fill
  // a 1011-byte area; a fourth long one splits the page 20 and 19 by count,
  // which leaves the four long keys and 16 short ones (1136 bytes) on the
  // left until entries move right.
  const TTreeIndex ByText{"ByText", {1}, true, DIRIDI_COMPRESS_TRAILING};
  TTreeTable Table({TreeField("Text", DIRIDI_STRING, 250)}, 1024, {ByText});
  TDIRIDIIndexTree& Tree = Table.Tree();
  Integer Record = 1;
  const auto Insert = [&](const std::string& Text) {
    Tree.InsertIndexKey(testing::MakeKey(Table, ByText, {Text}).data(), Record++);
  };
  for (char C : {'a', 'b', 'c'}) Insert(std::string(250, C));
  for (int N = 0; N < 34; ++N) Insert(std::string(1, static_cast<char>('e' + N)));
  ASSERT_EQ(CheckTree(Table).Levels, 1);
  Insert(std::string(250, 'd'));
  const TTreeShape Shape = CheckTree(Table);
  EXPECT_EQ(Shape.Fault, "");  // no page overflows
  ASSERT_EQ(Shape.Levels, 2);
  EXPECT_EQ(Shape.LeafKeys.at(Shape.LevelPages[1][0]).size(), 3u) << "the long keys a, b, c";
  EXPECT_EQ(Shape.Entries.size(), 38u);
}

}  // namespace
}  // namespace diridi
