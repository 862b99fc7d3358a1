// An index built at once from its sorted keys against the same keys
// inserted one by one in random order: the two trees hold the same entries,
// key for key and record for record; the built one keeps every invariant
// the checker walks (every interior page at least half full), verifies
// clean, finds each key, and takes later inserts and deletes as any tree
// does. Unique and non-unique keys, every compression, small and large
// pages, the full-text index without key statistics and a descending
// field in a locale. Keys out of order or repeated are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/index/tests/index_tree_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {
namespace {

using testing::Bytes;
using testing::CheckTree;
using testing::RaisedCode;
using testing::TreeField;
using testing::TTreeEntry;
using testing::TTreeIndex;
using testing::TTreeShape;
using testing::TTreeTable;

struct TBuildConfig {
  const char* Name;
  Integer PageSize;
  Word TextLength;
  bool Unique;
  Byte Compression;
  bool FullText;
  Cardinal LocaleID;
  bool Descending;
  Integer Keys;
};

std::string RandomText(std::mt19937& Random, Integer MaxLength) {
  static const char* const kStems[] = {"", "al", "alpha", "beta", "gam", "\xE9t\xE9", "Zed"};
  std::string Text = kStems[Random() % 7];
  const Integer Length = static_cast<Integer>(Random() % static_cast<unsigned>(MaxLength + 1));
  while (static_cast<Integer>(Text.size()) < Length) Text += "abcAB"[Random() % 5];
  Text.resize(std::min<size_t>(Text.size(), static_cast<size_t>(MaxLength)));
  return Text;
}

struct TEntries {
  std::vector<Bytes> Keys;
  std::vector<Integer> Records;
};

// Distinct random keys (as the active index compares them) and their
// records, in the order they were made.
TEntries MakeEntries(TTreeTable& Table, const TTreeIndex& Index, const TBuildConfig& C) {
  TDIRIDIIndexTree& Tree = Table.Tree();
  const auto Less = [&Tree](const Bytes& A, const Bytes& B) {
    return Tree.CompareKeys(A.data(), B.data(), Tree.KeySize()) < 0;
  };
  std::set<Bytes, decltype(Less)> Seen(Less);
  std::mt19937 Random(4711u + static_cast<unsigned>(C.PageSize) + C.TextLength + C.Keys);
  TEntries E;
  for (Integer Record = 1; static_cast<Integer>(E.Keys.size()) < C.Keys; ++Record) {
    Bytes Key = C.FullText ? testing::MakeTextKey(static_cast<Word>(1 + Random() % 3), RandomText(Random, 20),
                                                  1 + static_cast<Integer>(Random() % 5000))
                           : testing::MakeKey(Table, Index, {RandomText(Random, C.TextLength)}, Record);
    if (!Seen.insert(Key).second) continue;
    E.Keys.push_back(std::move(Key));
    E.Records.push_back(Record);
  }
  return E;
}

class IndexTreeBuildTest : public ::testing::TestWithParam<TBuildConfig> {
 protected:
  TTreeIndex Index() const {
    const TBuildConfig& C = GetParam();
    return TTreeIndex("ByText", {1}, C.Unique, C.Compression, false, {C.Descending});
  }
  std::unique_ptr<TTreeTable> NewTable() const {
    const TBuildConfig& C = GetParam();
    auto Table = std::make_unique<TTreeTable>(std::vector<TDIRIDIFieldDefinition>{TreeField("Text", DIRIDI_STRING,
                                                                                             C.TextLength)},
                                              C.PageSize, std::vector<TTreeIndex>{Index()}, std::nullopt,
                                              C.LocaleID);
    Table->AddRecords(4 * C.Keys + 100);
    if (C.FullText) Table->Tree().SelectIndex(TextIndexPos);
    return Table;
  }
};

TEST_P(IndexTreeBuildTest, TheBuiltTreeEqualsTheInsertedOneKeyForKey) {
  const TBuildConfig& C = GetParam();
  std::vector<TTreeEntry> Inserted;
  {
    auto Table = NewTable();
    const TEntries E = MakeEntries(*Table, Index(), C);
    std::vector<std::size_t> Order(E.Keys.size());
    for (std::size_t I = 0; I < Order.size(); ++I) Order[I] = I;
    std::shuffle(Order.begin(), Order.end(), std::mt19937(99));
    for (std::size_t I : Order) Table->Tree().InsertIndexKey(E.Keys[I].data(), E.Records[I]);
    const TTreeShape Shape = CheckTree(*Table);
    ASSERT_EQ(Shape.Fault, "");
    Inserted = Shape.Entries;
  }
  auto Table = NewTable();
  TDIRIDIIndexTree& Tree = Table->Tree();
  const TEntries E = MakeEntries(*Table, Index(), C);
  Bytes Flat;
  for (const Bytes& K : E.Keys) Flat.insert(Flat.end(), K.begin(), K.end());
  TDIRIDIIndexTree::TKeyOrder Order;
  Tree.SortKeys(Flat.data(), static_cast<Integer>(E.Keys.size()), Order);
  Bytes SortedKeys;
  std::vector<Integer> SortedRecords;
  for (Integer I : Order) {
    SortedKeys.insert(SortedKeys.end(), E.Keys[static_cast<std::size_t>(I)].begin(),
                      E.Keys[static_cast<std::size_t>(I)].end());
    SortedRecords.push_back(E.Records[static_cast<std::size_t>(I)]);
  }
  const Integer PagesBefore = Table->Index().IOBlocksUsed();
  Tree.BuildIndex(SortedKeys.data(), SortedRecords.data(), static_cast<Integer>(SortedRecords.size()));

  TTreeShape Shape = CheckTree(*Table);
  ASSERT_EQ(Shape.Fault, "");
  ASSERT_EQ(Shape.Entries.size(), Inserted.size());
  for (std::size_t I = 0; I < Inserted.size(); ++I) {
    ASSERT_EQ(Shape.Entries[I].Key, Inserted[I].Key) << I;
    ASSERT_EQ(Shape.Entries[I].RecordNumber, Inserted[I].RecordNumber) << I;
  }
  EXPECT_GE(Shape.Levels, 2);
  // Pages were taken in order, from the end of the file: leaves first.
  EXPECT_EQ(Shape.LevelPages.back().front(), PagesBefore + 1);
  EXPECT_TRUE(Tree.VerifyIndexPage(Tree.GetRootPageNumber(), nullptr, static_cast<Integer>(E.Keys.size())));
  for (std::size_t I = 0; I < E.Keys.size(); I += 7) {
    ASSERT_TRUE(Tree.KeyExistsForRecord(E.Keys[I].data(), E.Records[I])) << I;
  }

  // The built tree takes later changes as any tree does.
  std::mt19937 Random(7);
  for (std::size_t I = 0; I < E.Keys.size(); I += 3) Tree.DeleteIndexKey(E.Keys[I].data());
  for (std::size_t I = 0; I < E.Keys.size(); I += 6) Tree.InsertIndexKey(E.Keys[I].data(), E.Records[I]);
  Shape = CheckTree(*Table);
  ASSERT_EQ(Shape.Fault, "");
  std::size_t Expected = 0;
  for (std::size_t I = 0; I < E.Keys.size(); ++I) Expected += (I % 3 != 0 || I % 6 == 0) ? 1 : 0;
  EXPECT_EQ(Shape.Entries.size(), Expected);
}

// A new index in a file with nothing cached is written page by page past
// the cache; one in a file with a free page goes through the cache and
// takes that page first. Both give the same tree, key for key.
TEST_P(IndexTreeBuildTest, ABuildThroughTheCacheGivesTheSameTreeAsOneWrittenStraight) {
  const TBuildConfig& C = GetParam();
  std::vector<TTreeShape> Shapes;
  for (const bool FreePageFirst : {false, true}) {
    SCOPED_TRACE(FreePageFirst ? "through the cache" : "straight");
    auto Table = NewTable();
    TDIRIDIIndexTree& Tree = Table->Tree();
    const TEntries E = MakeEntries(*Table, Index(), C);
    if (FreePageFirst) {
      Tree.InsertIndexKey(E.Keys[0].data(), E.Records[0]);
      Tree.DeleteIndexKey(E.Keys[0].data());
      ASSERT_NE(Table->Index().Header().NextFreePage, 0);
    }
    Bytes Flat;
    for (const Bytes& K : E.Keys) Flat.insert(Flat.end(), K.begin(), K.end());
    TDIRIDIIndexTree::TKeyOrder Order;
    Tree.SortKeys(Flat.data(), static_cast<Integer>(E.Keys.size()), Order);
    std::size_t Next = 0;
    Tree.BuildIndex(static_cast<Integer>(Order.size()), [&](const Byte*& Key, Integer& Record) {
      if (Next >= Order.size()) return false;
      const auto At = static_cast<std::size_t>(Order[Next++]);
      Key = E.Keys[At].data();
      Record = E.Records[At];
      return true;
    });
    Shapes.push_back(CheckTree(*Table));
    ASSERT_EQ(Shapes.back().Fault, "");
    EXPECT_EQ(Table->Index().Header().NextFreePage, 0);
    EXPECT_TRUE(Tree.VerifyIndexPage(Tree.GetRootPageNumber(), nullptr, static_cast<Integer>(E.Keys.size())));
  }
  ASSERT_EQ(Shapes[0].Entries.size(), Shapes[1].Entries.size());
  for (std::size_t I = 0; I < Shapes[0].Entries.size(); ++I) {
    ASSERT_EQ(Shapes[0].Entries[I].Key, Shapes[1].Entries[I].Key) << I;
    ASSERT_EQ(Shapes[0].Entries[I].RecordNumber, Shapes[1].Entries[I].RecordNumber) << I;
  }
  EXPECT_EQ(Shapes[0].Levels, Shapes[1].Levels);
}

TEST_P(IndexTreeBuildTest, KeysOutOfOrderOrRepeatedAreRefused) {
  const TBuildConfig& C = GetParam();
  auto Table = NewTable();
  TDIRIDIIndexTree& Tree = Table->Tree();
  TEntries E = MakeEntries(*Table, Index(), C);
  E.Keys.resize(3);
  std::sort(E.Keys.begin(), E.Keys.end(), [&Tree](const Bytes& A, const Bytes& B) {
    return Tree.CompareKeys(A.data(), B.data(), Tree.KeySize()) < 0;
  });
  for (const auto& Keys : {std::vector<Bytes>{E.Keys[1], E.Keys[0], E.Keys[2]},
                           std::vector<Bytes>{E.Keys[0], E.Keys[1], E.Keys[1]}}) {
    Bytes Flat;
    for (const Bytes& K : Keys) Flat.insert(Flat.end(), K.begin(), K.end());
    const Integer Records[3] = {1, 2, 3};
    EXPECT_EQ(RaisedCode([&] { Tree.BuildIndex(Flat.data(), Records, 3); }), DIRIDI_INDEXCORRUPT);
    EXPECT_EQ(Tree.GetRootPageNumber(), 0);
  }
  // An index that has keys already is not built over.
  Tree.InsertIndexKey(E.Keys[0].data(), 1);
  EXPECT_EQ(RaisedCode([&] { Tree.BuildIndex(E.Keys[1].data(), E.Records.data(), 1); }), DIRIDI_INDEXCORRUPT);
}

// Large sets of keys in byte order are sorted through buckets of their
// leading bits, as many as the keys call for: every shape of key (short, sharing their leading bytes,
// differing only past the eighth byte, repeated) comes out in the order
// the comparer gives, each key once.
TEST(IndexTreeSortKeysTest, LargeSetsInByteOrderComeOutAsTheComparerOrdersThem) {
  const TTreeIndex ByText("ByText", {1}, false);
  const TTreeIndex ByNumber("ByNumber", {2}, true);
  TTreeTable Table({TreeField("Text", DIRIDI_STRING, 40), TreeField("Number", DIRIDI_INTEGER)}, 4096,
                   {ByText, ByNumber});
  std::mt19937 Random(2024);
  const auto Padded = [](Integer N) {
    std::string Text = std::to_string(N);
    return std::string(8 - Text.size(), '0') + Text;
  };
  const auto Letters = [&](std::size_t Length) {
    std::string Text;
    while (Text.size() < Length) Text += static_cast<char>('a' + Random() % 26);
    return Text;
  };
  struct TCase {
    const char* Name;
    Integer Pos;  // index position: 1 text, 2 number
    std::function<std::string(Integer)> Value;
  };
  const std::vector<TCase> Cases = {
      {"random text", 1, [&](Integer) { return Letters(1 + Random() % 30); }},
      {"one stem, then random", 1, [&](Integer) { return "stemstemstem" + Letters(Random() % 6); }},
      {"a few values, many records", 1, [&](Integer) { return std::string(1, "abc"[Random() % 3]); }},
      {"short keys, all numbers", 2, [&](Integer N) { return std::to_string(static_cast<int>(N * 7919 % 100003) - 50000); }},
      {"short keys, close together", 2, [&](Integer N) { return std::to_string(1000000 + (N * 31 % 5000)); }},
      {"already in order", 1, [&](Integer N) { return Padded(N); }},
      {"in order, one stem", 1, [&](Integer N) { return "stemstemstem" + Padded(N); }},
      {"in order but the last two", 1, [&](Integer N) { return "stemstemstem" + Padded(N < 8999 ? N : 18999 - N); }},
      {"in order, each twice", 1, [&](Integer N) { return Padded((N + 1) / 2); }},
  };
  for (const TCase& Case : Cases) {
    for (const Integer Count : {4096, 9000, 40000}) {
      SCOPED_TRACE(std::string(Case.Name) + ", " + std::to_string(Count));
      TDIRIDIIndexTree& Tree = Table.Tree();
      Tree.SelectIndex(Case.Pos);
      ASSERT_TRUE(Tree.Comparer().Bytewise());
      const std::size_t Size = Tree.KeySize();
      Bytes Flat;
      for (Integer N = 1; N <= Count; ++N) {
        const Bytes Key = MakeKey(Table, Case.Pos == 1 ? ByText : ByNumber, {Case.Value(N)}, N % 700);
        ASSERT_EQ(Key.size(), Size);
        Flat.insert(Flat.end(), Key.begin(), Key.end());
      }
      TDIRIDIIndexTree::TKeyOrder Order;
      const bool Checked = Tree.SortKeys(Flat.data(), Count, Order);
      std::vector<Integer> Expected(static_cast<std::size_t>(Count));
      std::iota(Expected.begin(), Expected.end(), 0);
      std::stable_sort(Expected.begin(), Expected.end(), [&](Integer A, Integer B) {
        return Tree.CompareKeys(Flat.data() + static_cast<std::size_t>(A) * Size,
                                Flat.data() + static_cast<std::size_t>(B) * Size, static_cast<Word>(Size)) < 0;
      });
      ASSERT_EQ(Order.size(), Expected.size());
      std::vector<Integer> Seen(Order.begin(), Order.end());
      std::sort(Seen.begin(), Seen.end());
      for (std::size_t I = 0; I < Seen.size(); ++I) ASSERT_EQ(Seen[I], static_cast<Integer>(I));
      for (std::size_t I = 0; I < Order.size(); ++I) {
        // Equal keys may come in either order: their bytes are compared.
        ASSERT_EQ(0, std::memcmp(Flat.data() + static_cast<std::size_t>(Order[I]) * Size,
                                 Flat.data() + static_cast<std::size_t>(Expected[I]) * Size, Size))
            << I;
      }
      // Said checked only when each key comes strictly after the one before.
      bool Strict = true;
      for (std::size_t I = 1; I < Order.size(); ++I) {
        Strict = Strict && Tree.CompareKeys(Flat.data() + static_cast<std::size_t>(Order[I - 1]) * Size,
                                            Flat.data() + static_cast<std::size_t>(Order[I]) * Size,
                                            static_cast<Word>(Size)) < 0;
      }
      EXPECT_EQ(Checked, Strict);
    }
  }
}

const TBuildConfig kBuildConfigs[] = {
    {"unique, uncompressed, 1024", 1024, 120, true, DIRIDI_COMPRESS_NONE, false, 0, false, 600},
    {"unique, duplicate bytes, 1024", 1024, 120, true, DIRIDI_COMPRESS_DUPLICATE, false, 0, false, 600},
    {"non-unique, full compression, 1024", 1024, 40, false, DIRIDI_COMPRESS_FULL, false, 0, false, 1500},
    {"unique, trailing zeros, 16384", 16384, 1200, true, DIRIDI_COMPRESS_TRAILING, false, 0, false, 300},
    {"non-unique, uncompressed, 16384", 16384, 1200, false, DIRIDI_COMPRESS_NONE, false, 0, false, 300},
    {"two keys to an interior page", 1024, 330, true, DIRIDI_COMPRESS_NONE, false, 0, false, 200},
    {"full-text, no key statistics", 1024, 40, false, DIRIDI_COMPRESS_FULL, true, 0, false, 1500},
    {"locale, descending, non-unique", 1024, 100, false, DIRIDI_COMPRESS_DUPLICATE, false, 0x0409, true, 800},
};

INSTANTIATE_TEST_SUITE_P(Configurations, IndexTreeBuildTest, ::testing::ValuesIn(kBuildConfigs),
                         [](const ::testing::TestParamInfo<TBuildConfig>& Info) {
                           return "Config" + std::to_string(Info.index);
                         });

}  // namespace
}  // namespace diridi
