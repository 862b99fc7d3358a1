// Damaged index trees: cycles of pages, a page met twice, pages of zeros,
// links past the file's end, a free chain into a page in use, a path deeper
// than 64 levels; every search and change stops with 8965 instead of
// looping, overflowing the stack or reading past the file. And the repair
// checks, which answer False for a tree that does not match.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "engine/cursor/index/index_tree.h"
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

// 80 keys in leaves of at most six: three levels.
class IndexTreeDamageTest : public testing::NameTreeTest {
 protected:
  void SetUp() override {
    Table.AddRecords(100);
    for (int N = 1; N <= 80; ++N) Tree.InsertIndexKey(Key(N).data(), N);
    Shape = CheckTree(Table);
    ASSERT_EQ(Shape.Fault, "");
    ASSERT_EQ(Shape.Levels, 3);
    Root = Tree.GetRootPageNumber();
  }

  // Changes page Number through the cache, as damage read from disk would
  // look once the page is cached.
  template <typename TChange>
  void Damage(Integer Number, TChange Change) {
    TDIRIDIBuffer* Buffer = nullptr;
    Table.Index().GetBuffer(nullptr, Tree.IndexPos(), Number, false, DIRIDI_DIRECTION_NONE, Buffer);
    Change(*static_cast<TDIRIDIPage*>(Buffer));
    Buffer->SetIsDirty(true);
    Table.Index().PutBuffer(Buffer);
  }

  // Every operation that walks from the root, with a key under the
  // damage.
  void ExpectEveryWalkRefused(int Under) {
    TDIRIDIIndexPosition Position;
    EXPECT_EQ(RaisedCode([&] { Tree.KeyExists(Key(Under).data()); }), DIRIDI_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { Tree.FindKey(Key(Under).data(), Tree.KeySize(), TDIRIDIIndexSearch::SeekSoft, true, Position); }),
              DIRIDI_INDEXCORRUPT);
    // A new key just after Under goes to Under's leaf.
    const Bytes After = testing::MakeKey(Table, kByName, {NumberedName(Under) + "x"});
    EXPECT_EQ(RaisedCode([&] { Tree.InsertIndexKey(After.data(), 1); }), DIRIDI_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { Tree.DeleteIndexKey(Key(Under).data()); }), DIRIDI_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { Tree.KeyExistsForRecord(Key(Under).data(), Under); }), DIRIDI_INDEXCORRUPT);
  }

  TTreeShape Shape;
  Integer Root = 0;
};

TEST_F(IndexTreeDamageTest, ACycleBackToTheRootIs8965) {
  // The first interior page's last entry leads back to the root.
  const Integer Interior = Shape.LevelPages[1][0];
  const Integer Entries = static_cast<Integer>(Shape.Children.at(Interior).size());
  Damage(Interior, [&](TDIRIDIPage& Page) { Page.SetRecordNumber(Entries, Root); });
  const Bytes& Under = Shape.LeafKeys.at(Shape.Children.at(Interior).back()).back();
  const int Value = std::stoi(std::string(reinterpret_cast<const char*>(&Under[2]), 5));
  ExpectEveryWalkRefused(Value);
  EXPECT_EQ(RaisedCode([&] { Tree.VerifyIndexPage(Root, nullptr, 80); }), DIRIDI_INDEXCORRUPT);
}

TEST_F(IndexTreeDamageTest, APageThatLeadsToItselfIs8965) {
  Damage(Root, [&](TDIRIDIPage& Page) { Page.SetRecordNumber(1, Root); });
  ExpectEveryWalkRefused(1);
  EXPECT_EQ(RaisedCode([&] { Tree.VerifyIndexPage(Root, nullptr, 80); }), DIRIDI_INDEXCORRUPT);
}

TEST_F(IndexTreeDamageTest, APageReachedTwiceIs8965ForTheWholeWalk) {
  // Two entries of one interior page share a child: no descent loops, but
  // the walk of the repair meets the child twice.
  const Integer Interior = Shape.LevelPages[1][0];
  const Integer First = Shape.Children.at(Interior)[0];
  Damage(Interior, [&](TDIRIDIPage& Page) { Page.SetRecordNumber(2, First); });
  EXPECT_EQ(RaisedCode([&] { Tree.VerifyIndexPage(Root, nullptr, 80); }), DIRIDI_INDEXCORRUPT);
}

TEST_F(IndexTreeDamageTest, APageOfZerosIs8965ToSearchesAndInvalidToTheRepair) {
  const Integer Leaf = Shape.LevelPages[2][3];
  const Bytes& Inside = Shape.LeafKeys.at(Leaf).front();
  const int Value = std::stoi(std::string(reinterpret_cast<const char*>(&Inside[2]), 5));
  Table.PatchPage(Leaf, 0, Bytes(1024, 0));
  ExpectEveryWalkRefused(Value);
  EXPECT_FALSE(Tree.VerifyIndexPage(Root, nullptr, 80));
  EXPECT_TRUE(Tree.KeyExists(Key(1).data())) << "pages elsewhere still answer";

  Table.PatchPage(Root, 0, Bytes(1024, 0));
  ExpectEveryWalkRefused(1);
  EXPECT_FALSE(Tree.VerifyIndexPage(Root, nullptr, 80));
}

TEST_F(IndexTreeDamageTest, ALinkPastTheFileIs8965AndAppendsNothing) {
  const Integer Used = Table.Index().IOBlocksUsed();
  for (Integer Bad : {Used + 1, Used + 1000, -5}) {
    Damage(Root, [&](TDIRIDIPage& Page) { Page.SetRecordNumber(1, Bad); });
    ExpectEveryWalkRefused(1);
    EXPECT_FALSE(Tree.VerifyIndexPage(Root, nullptr, 80));
    EXPECT_EQ(Table.Index().IOBlocksUsed(), Used);
  }
}

TEST_F(IndexTreeDamageTest, AFreeChainIntoAPageInUseIs8965) {
  Table.Index().SetNextFreePageNumber(Shape.LevelPages[2][0]);
  // Keys k00081 ... fill the last leaf until it splits and takes a page.
  const Word Code = RaisedCode([&] {
    for (int N = 81; N <= 100; ++N) Tree.InsertIndexKey(Key(N).data(), N);
  });
  EXPECT_EQ(Code, DIRIDI_INDEXCORRUPT);
}

TEST_F(IndexTreeDamageTest, APathDeeperThan64LevelsIs8965) {
  // A chain of pages with one entry each, built by hand: root, interior
  // pages, one leaf.
  const auto Chain = [&](Integer Levels) {
    std::vector<TIndexPageRef> Pages;
    for (Integer L = 0; L < Levels; ++L) Pages.push_back(Tree.AllocateIndexPage());
    for (Integer L = 0; L < Levels; ++L) {
      TDIRIDIPage& Page = *Pages[static_cast<size_t>(L)];
      Page.SetPageType(L == 0 ? DIRIDI_ROOT_INTERIOR_PAGE : L + 1 == Levels ? DIRIDI_LEAF_PAGE : DIRIDI_INTERIOR_PAGE);
      Integer Counter = 0;
      Page.InsertKey(Key(1).data(), Counter);
      Page.SetRecordNumber(1, L + 1 == Levels ? 1 : Pages[static_cast<size_t>(L + 1)].Number());
      Page.SetLowerKeyCount(1, 1);
    }
    Table.Index().SetRootPageNumber(Tree.IndexPos(), Pages[0].Number());
  };
  Chain(64);
  EXPECT_TRUE(Tree.KeyExists(Key(1).data()));
  EXPECT_TRUE(Tree.VerifyIndexPage(Tree.GetRootPageNumber(), nullptr, 1));
  Chain(65);
  ExpectEveryWalkRefused(1);
  EXPECT_EQ(RaisedCode([&] { Tree.VerifyIndexPage(Tree.GetRootPageNumber(), nullptr, 1); }), DIRIDI_INDEXCORRUPT);
}

TEST_F(IndexTreeDamageTest, TheRepairChecksFindWhatDoesNotMatch) {
  EXPECT_TRUE(Tree.VerifyIndexPage(Root, nullptr, 80));
  EXPECT_FALSE(Tree.VerifyIndexPage(Root, nullptr, 79)) << "records in use";
  for (int N = 1; N <= 80; ++N) ASSERT_TRUE(Tree.KeyExistsForRecord(Key(N).data(), N));
  EXPECT_FALSE(Tree.KeyExistsForRecord(Key(5).data(), 6));
  EXPECT_FALSE(Tree.KeyExistsForRecord(Key(500).data(), 5));

  const Integer Interior = Shape.LevelPages[1][1];
  const Integer Leaf = Shape.Children.at(Interior)[1];
  struct TCase {
    const char* What;
    std::function<void(TDIRIDIPage&)> Change;
    Integer Page;
  } Cases[] = {
      {"a lower-key count", [](TDIRIDIPage& P) { P.SetLowerKeyCount(2, P.GetLowerKeyCount(2) + 1); }, Interior},
      {"a separator", [](TDIRIDIPage& P) { P.GetKey(2)[3] ^= 1; }, Interior},
      {"a record number past the records", [](TDIRIDIPage& P) { P.SetRecordNumber(1, 101); }, Leaf},
      {"a record number 0", [](TDIRIDIPage& P) { P.SetRecordNumber(1, 0); }, Leaf},
      {"keys out of order", [](TDIRIDIPage& P) { P.GetKey(3)[2] = 0; }, Leaf},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    Bytes Saved;
    Damage(C.Page, [&](TDIRIDIPage& P) {
      Saved.assign(P.GetKey(1), P.GetKey(1) + P.NumberOfKeys() * (Tree.KeySize() + 10));
      C.Change(P);
    });
    EXPECT_FALSE(Tree.VerifyIndexPage(Root, nullptr, 80));
    Damage(C.Page, [&](TDIRIDIPage& P) { std::copy(Saved.begin(), Saved.end(), P.GetKey(1)); });
    EXPECT_TRUE(Tree.VerifyIndexPage(Root, nullptr, 80));
  }
  // A separator between the two children's keys but unlike the first key
  // of its child: searches still find the keys below it, the record check
  // does not.
  const Bytes Below = Shape.LeafKeys.at(Leaf).front();
  Bytes Separator = Shape.LeafKeys.at(Shape.Children.at(Interior)[0]).back();
  Separator[Tree.KeySize() - 1] = 1;
  Damage(Interior, [&](TDIRIDIPage& P) { P.UpdateKey(Separator.data(), 2); });
  const int Value = std::stoi(std::string(reinterpret_cast<const char*>(&Below[2]), 5));
  EXPECT_TRUE(Tree.KeyExists(Below.data()));
  EXPECT_FALSE(Tree.KeyExistsForRecord(Below.data(), Value));
  EXPECT_FALSE(Tree.VerifyIndexPage(Root, nullptr, 80));
}

TEST(IndexTreeDamageLinkTest, ALinkIntoAPageOfAnotherIndexIs8965) {
  // Cached pages keep the key size of the index that read them: a tree
  // led into the other index's page would read its entries past their end
  // (long keys over short entries) or as nonsense (short over long).
  const TTreeIndex ByCode{"ByCode", {2}, true};
  TTreeTable Table({TreeField("Name", DIRIDI_STRING, 150), TreeField("Code", DIRIDI_INTEGER)}, 1024,
                   {kByName, ByCode});
  Table.AddRecords(200);
  TDIRIDIIndexTree& Tree = Table.Tree();
  // Both trees of two levels or more, all their pages in the cache.
  const auto Fill = [&](Integer Pos, int Count) {
    Tree.SelectIndex(Pos);
    for (int N = 1; N <= Count; ++N) {
      const Bytes Key = Pos == 1 ? testing::MakeKey(Table, kByName, {NumberedName(N)})
                                 : testing::MakeKey(Table, ByCode, {std::to_string(N)});
      Tree.InsertIndexKey(Key.data(), N);
    }
    const TTreeShape Shape = CheckTree(Table);
    EXPECT_EQ(Shape.Fault, "");
    EXPECT_GE(Shape.Levels, 2);
    return Shape.LevelPages.back().front();
  };
  const Integer NameLeaf = Fill(1, 60);
  const Integer CodeLeaf = Fill(2, 200);
  for (const auto& [Pos, Foreign] : {std::pair{1, CodeLeaf}, std::pair{2, NameLeaf}}) {
    SCOPED_TRACE(Pos);
    Tree.SelectIndex(Pos);
    const Integer Root = Tree.GetRootPageNumber();
    TDIRIDIBuffer* Buffer = nullptr;
    Table.Index().GetBuffer(nullptr, Pos, Root, false, DIRIDI_DIRECTION_NONE, Buffer);
    static_cast<TDIRIDIPage*>(Buffer)->SetRecordNumber(1, Foreign);
    Buffer->SetIsDirty(true);
    Table.Index().PutBuffer(Buffer);
    const Bytes First = Pos == 1 ? testing::MakeKey(Table, kByName, {NumberedName(1)})
                                 : testing::MakeKey(Table, ByCode, {std::to_string(1)});
    EXPECT_EQ(RaisedCode([&] { Tree.KeyExists(First.data()); }), DIRIDI_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { Tree.DeleteIndexKey(First.data()); }), DIRIDI_INDEXCORRUPT);
    EXPECT_FALSE(Tree.VerifyIndexPage(Root, nullptr, Pos == 1 ? 60 : 200));
  }
}

TEST(IndexTreeDamageTextTest, AnIndexWithoutKeyStatisticsIgnoresTheCounts) {
  TTreeTable Table({TreeField("Notes", DIRIDI_STRING, 40)}, 1024);
  Table.AddRecords(50);
  TDIRIDIIndexTree& Tree = Table.Tree();
  Tree.SelectIndex(TextIndexPos);
  for (Integer ID = 1; ID <= 300; ++ID) Tree.InsertIndexKey(testing::MakeTextKey(1, "w" + std::to_string(ID), ID).data(), 1 + ID % 50);
  const TTreeShape Shape = CheckTree(Table);
  ASSERT_EQ(Shape.Fault, "");
  ASSERT_GE(Shape.Levels, 2);
  EXPECT_TRUE(Tree.VerifyIndexPage(Tree.GetRootPageNumber(), nullptr, 12345));
}

}  // namespace
}  // namespace diridi
