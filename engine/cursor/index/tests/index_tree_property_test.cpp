// Random insert and delete sequences against a model: after every step the
// whole tree is walked (keys sorted, separators equal to their children's
// first keys, lower-key counts adding up, sibling links in order, fills in
// bounds) and must hold exactly the model's keys. Unique and non-unique
// keys, every compression, 1024- and 16384-byte pages, the full-text index
// without key statistics, a locale with a descending field, and pages so
// small that an interior page holds two keys. Seeded: a failure names the
// configuration, the seed and the step.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/index/tests/index_tree_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/table/index_page.h"

namespace diridi {
namespace {

using testing::Bytes;
using testing::CheckTree;
using testing::RaisedCode;
using testing::TreeField;
using testing::TTreeIndex;
using testing::TTreeShape;
using testing::TTreeTable;

struct TTreeConfig {
  const char* Name;
  Integer PageSize;
  Word TextLength;      // String field of the index
  bool Unique;
  Byte Compression;
  bool FullText;        // the full-text index instead (its own key form)
  Cardinal LocaleID;
  bool Descending;
  Integer Target;       // keys before the sequence turns to deleting
  Integer Steps;
  Integer Levels;       // depth the sequence must reach
};

// Texts from a small alphabet with shared stems, so that equal values,
// common prefixes and trailing zeros all occur.
std::string RandomKeyText(std::mt19937& Random, Integer MaxLength) {
  static const char* const kStems[] = {"", "al", "alpha", "beta", "gam", "\xE9t\xE9", "Zed"};
  std::string Text = kStems[Random() % 7];
  const Integer Length = static_cast<Integer>(Random() % static_cast<unsigned>(MaxLength + 1));
  while (static_cast<Integer>(Text.size()) < Length) Text += "abcAB"[Random() % 5];
  Text.resize(std::min<size_t>(Text.size(), static_cast<size_t>(MaxLength)));
  return Text;
}

class IndexTreePropertyTest : public ::testing::TestWithParam<TTreeConfig> {};

TEST_P(IndexTreePropertyTest, RandomChangesKeepEveryInvariant) {
  const TTreeConfig& C = GetParam();
  const TTreeIndex Index("ByText", {1}, C.Unique, C.Compression, false, {C.Descending});
  TTreeTable Table({TreeField("Text", DIRIDI_STRING, C.TextLength)}, C.PageSize, {Index}, std::nullopt,
                   C.LocaleID);
  Table.AddRecords(C.Steps + 1);
  TDIRIDIIndexTree& Tree = Table.Tree();
  if (C.FullText) Tree.SelectIndex(TextIndexPos);

  const auto Less = [&Tree](const Bytes& A, const Bytes& B) {
    return Tree.CompareKeys(A.data(), B.data(), Tree.KeySize()) < 0;
  };
  std::map<Bytes, Integer, decltype(Less)> Model(Less);
  const unsigned Seed = 20240611u + static_cast<unsigned>(C.PageSize) + C.TextLength;
  std::mt19937 Random(Seed);
  Integer NextRecord = 1;

  const auto NewKey = [&]() -> Bytes {
    const Integer ID = NextRecord;
    if (C.FullText) {
      const Word Field = static_cast<Word>(1 + Random() % 3);
      return testing::MakeTextKey(Field, RandomKeyText(Random, 20), 1 + static_cast<Integer>(Random() % 50));
    }
    return testing::MakeKey(Table, Index, {RandomKeyText(Random, C.TextLength)}, ID);
  };
  const auto Existing = [&]() -> Bytes {
    auto It = Model.begin();
    std::advance(It, static_cast<long>(Random() % Model.size()));
    return It->first;
  };

  Integer MaxLevels = 0;
  Integer Run = 0;
  Bytes RunKey;
  bool Growing = true;
  Integer Refused = 0;
  for (Integer Step = 1; Step <= C.Steps; ++Step) {
    SCOPED_TRACE(std::string(C.Name) + " seed " + std::to_string(Seed) + " step " + std::to_string(Step));
    if (static_cast<Integer>(Model.size()) >= C.Target) Growing = false;
    if (!Growing && Model.empty()) Growing = true;
    const bool Insert = Model.empty() || (Random() % 10) < (Growing ? 8u : 2u);
    if (Insert) {
      const Bytes Key = (Random() % 25 == 0 && !Model.empty()) ? Existing() : NewKey();
      const Integer Record = NextRecord++;
      if (Model.count(Key) != 0) {
        ASSERT_EQ(RaisedCode([&] { Tree.InsertIndexKey(Key.data(), Record); }), DIRIDI_INDEXCORRUPT);
        ++Refused;
      } else {
        Tree.InsertIndexKey(Key.data(), Record);
        Model.emplace(Key, Record);
      }
    } else if (Random() % 20 == 0) {
      const Bytes Key = NewKey();
      if (Model.count(Key) == 0) {
        ASSERT_EQ(RaisedCode([&] { Tree.DeleteIndexKey(Key.data()); }), DIRIDI_INDEXCORRUPT);
      }
    } else {
      // Deleting runs of neighbouring keys empties whole leaves, which is
      // what makes interior pages merge and share out.
      if (Run == 0 && Random() % 4 == 0) {
        Run = 5 + static_cast<Integer>(Random() % 60);
        RunKey = Existing();
      }
      auto It = Run > 0 ? Model.lower_bound(RunKey) : Model.end();
      if (It == Model.end()) {
        Run = 0;
        It = Model.find(Existing());
      } else {
        --Run;
      }
      const Bytes Key = It->first;
      Tree.DeleteIndexKey(Key.data());
      Model.erase(It);
    }

    const TTreeShape Shape = CheckTree(Table);
    ASSERT_EQ(Shape.Fault, "");
    MaxLevels = std::max(MaxLevels, Shape.Levels);
    ASSERT_EQ(Shape.Entries.size(), Model.size());
    auto It = Model.begin();
    for (const auto& Entry : Shape.Entries) {
      ASSERT_EQ(Entry.Key, It->first);
      ASSERT_EQ(Entry.RecordNumber, It->second);
      ++It;
    }
    if (Step % 50 == 0 && !Model.empty()) {
      ASSERT_TRUE(Tree.VerifyIndexPage(Tree.GetRootPageNumber(), nullptr, static_cast<Integer>(Model.size())));
      const Bytes Key = Existing();
      ASSERT_TRUE(Tree.KeyExistsForRecord(Key.data(), Model.at(Key)));
    }
  }
  EXPECT_GE(MaxLevels, C.Levels) << "the sequence grew the tree that deep";
  EXPECT_GT(Refused, 0) << "the sequence tried keys already present";
}

// Key sizes per configuration (key area 1011 or 16371 bytes), small enough
// pages that emptied leaves make interior pages merge and share out:
//   String(120) unique          122: 8 to a leaf, 7 to an interior page
//   String(100) non-unique      106: 9 and 8
//   String(40) non-unique        46: 20 and 18 (more when compressed)
//   String(1200), 16384 bytes  1202/1206: 13 to a page uncompressed
//   String(330) unique          332: 3 to a leaf, 2 to an interior page
//   full-text                    68: 14 to a page, no key statistics
const TTreeConfig kConfigs[] = {
    {"unique, uncompressed, 1024", 1024, 120, true, DIRIDI_COMPRESS_NONE, false, 0, false, 250, 900, 3},
    {"unique, duplicate bytes, 1024", 1024, 120, true, DIRIDI_COMPRESS_DUPLICATE, false, 0, false, 250, 900, 3},
    {"non-unique, uncompressed, 1024", 1024, 100, false, DIRIDI_COMPRESS_NONE, false, 0, false, 300, 1000, 3},
    {"non-unique, full compression, 1024", 1024, 40, false, DIRIDI_COMPRESS_FULL, false, 0, false, 400, 1200, 2},
    {"unique, trailing zeros, 16384", 16384, 1200, true, DIRIDI_COMPRESS_TRAILING, false, 0, false, 150, 500, 3},
    {"non-unique, full compression, 16384", 16384, 1200, false, DIRIDI_COMPRESS_FULL, false, 0, false, 150, 500, 3},
    {"non-unique, uncompressed, 16384", 16384, 1200, false, DIRIDI_COMPRESS_NONE, false, 0, false, 150, 500, 3},
    {"two keys to an interior page", 1024, 330, true, DIRIDI_COMPRESS_NONE, false, 0, false, 50, 300, 3},
    {"full-text, no key statistics", 1024, 40, false, DIRIDI_COMPRESS_FULL, true, 0, false, 400, 1200, 2},
    {"locale, descending, non-unique", 1024, 100, false, DIRIDI_COMPRESS_DUPLICATE, false, 0x0409, true, 250, 900, 2},
};

// Every page of the index as a reader of the cache sees it: the page
// header, the entries and the changed and waiting marks.
std::vector<Bytes> CachedPages(TTreeTable& Table) {
  std::vector<Bytes> Pages;
  TDIRIDIIndexFile& File = Table.Index();
  for (Integer N = 1; N < File.Header().NextEndingPage; ++N) {
    TDIRIDIBuffer* B = nullptr;
    EXPECT_TRUE(File.GetBuffer(nullptr, 0, N, false, 0, B));
    auto& Page = static_cast<TDIRIDIPage&>(*B);
    Bytes Seen(Page.Buffer(), Page.Buffer() + Page.Size());
    for (const Integer Field : {Integer{Page.PageType()}, Page.NumberOfKeys(), Page.LeftNumber(), Page.RightNumber(),
                                Page.CompressedSize(), Integer{Page.IsDirty()}, Integer{Page.WriteFlag()}}) {
      for (int Shift = 0; Shift < 32; Shift += 8) Seen.push_back(static_cast<Byte>(Field >> Shift));
    }
    File.PutBuffer(B);
    Pages.push_back(std::move(Seen));
  }
  return Pages;
}

// Changes that put keys into pages already holding unwritten changes (as a
// transaction's pages do) and are then undone leave every page as it was,
// byte for byte and mark for mark: keys put into a page with room, keys
// that split their page and its parents, counts raised on the way down, a
// key put at the very end, several keys into one page in one change.
TEST(IndexTreeUndoTest, UndoneInsertsLeaveEveryPageAsItWas) {
  for (const Byte Compression : {DIRIDI_COMPRESS_NONE, DIRIDI_COMPRESS_FULL}) {
    SCOPED_TRACE(Compression == DIRIDI_COMPRESS_NONE ? "uncompressed" : "compressed");
    const TTreeIndex Index("ByText", {1}, true, Compression, false, {false});
    TTreeTable Table({TreeField("Text", DIRIDI_STRING, 120)}, 1024, {Index});
    Table.AddRecords(900);
    TDIRIDIIndexTree& Tree = Table.Tree();
    TDIRIDIIndexFile& File = Table.Index();
    std::mt19937 Random(77123u);
    std::set<std::string> Used;
    const auto NewText = [&](bool Last) {
      std::string Text;
      do {
        Text = Last ? "zz" + std::to_string(1000 + Used.size()) : RandomKeyText(Random, 60);
      } while (!Used.insert(Text).second);
      return Text;
    };
    Integer Record = 0;
    const auto Insert = [&](bool Last) {
      ++Record;
      const Bytes Key = testing::MakeKey(Table, Index, {NewText(Last)}, Record);
      Tree.InsertIndexKey(Key.data(), Record);
    };
    for (int I = 0; I < 40; ++I) Insert(false);
    Integer Splits = 0;
    for (int Trial = 0; Trial < 120; ++Trial) {
      SCOPED_TRACE("trial " + std::to_string(Trial));
      const std::vector<Bytes> Before = CachedPages(Table);
      const Integer Pages = File.Header().NextEndingPage;
      File.BeginChange();
      const int Keys = 1 + static_cast<int>(Random() % 3);
      for (int K = 0; K < Keys; ++K) Insert(Trial % 7 == 3);
      if (File.Header().NextEndingPage > Pages) ++Splits;
      File.UndoChange();
      ASSERT_EQ(CachedPages(Table), Before);
      ASSERT_EQ(CheckTree(Table).Fault, "");
      // The tree grows by a key kept, its pages left unwritten.
      File.BeginChange();
      Insert(Trial % 5 == 0);
      File.EndChange();
    }
    EXPECT_GT(Splits, 5) << "some undone changes split pages";
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, IndexTreePropertyTest, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<TTreeConfig>& Info) {
                           return "Config" + std::to_string(Info.index);
                         });

}  // namespace
}  // namespace diridi
