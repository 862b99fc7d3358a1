// Searches of the index tree: the leaf position each search chooses, the
// logical positions that the lower-key counts give, a concurrent change
// reported by the cursor, and trees that outlive their files' reopening
// and a cache of a single page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/index/tests/index_tree_test_support.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {
namespace {

using testing::Bytes;
using testing::kByName;
using testing::NumberedName;
using testing::CheckTree;
using testing::TreeField;
using testing::TTreeIndex;
using testing::TTreeShape;
using testing::TTreeTable;
using TSearch = TDIRIDIIndexSearch;

// Keys k00010, k00020 ... k00400 in leaves of at most six, three levels.
class IndexTreeSearchTest : public testing::NameTreeTest {
 protected:
  void SetUp() override {
    for (int N = 10; N <= 400; N += 10) Tree.InsertIndexKey(Key(N).data(), N);
    Shape = CheckTree(Table);
    ASSERT_EQ(Shape.Fault, "");
    ASSERT_EQ(Shape.Levels, 3);
  }

  // The leaf position the search rules give for Probe: the leaf whose
  // first key is the last at or below Probe (the first leaf when none is),
  // then the rule of the search inside that leaf. Returns the global
  // 1-based rank of the key reached (0: in front of the leaf's first key).
  Integer Expected(int Probe, TSearch Search, bool& Found) {
    const auto& Leaves = Shape.LevelPages.back();
    size_t Leaf = 0;
    Integer Before = 0;
    for (size_t I = 1; I < Leaves.size(); ++I) {
      if (First(Leaves[I]) > Probe) break;
      Before += static_cast<Integer>(Shape.LeafKeys.at(Leaves[Leaf]).size());
      Leaf = I;
    }
    const Integer Count = static_cast<Integer>(Shape.LeafKeys.at(Leaves[Leaf]).size());
    Integer Below = 0;  // keys of the leaf below Probe
    Found = false;
    for (Integer K = 1; K <= Count; ++K) {
      const int Value = ValueAt(Leaves[Leaf], K);
      if (Value == Probe) Found = true;
      if (Value < Probe) Below = K;
    }
    if (Found) return Before + Below + 1;
    const Integer Above = Below + 1;
    switch (Search) {
      case TSearch::Exact:
      case TSearch::SeekSoft:
      case TSearch::LowerBound:
        return Before + (Above <= Count ? Above : Count);
      case TSearch::InsertPosition:
        return Before + Below;
      default:
        return Before + (Below > 0 ? Below : 1);
    }
  }

  int ValueAt(Integer Leaf, Integer K) {
    const Bytes& Key = Shape.LeafKeys.at(Leaf)[static_cast<size_t>(K - 1)];
    return std::stoi(std::string(reinterpret_cast<const char*>(&Key[2]), 5));
  }
  int First(Integer Leaf) { return ValueAt(Leaf, 1); }

  TTreeShape Shape;
};

TEST_F(IndexTreeSearchTest, EverySearchReachesThePositionOfItsRule) {
  const TSearch Searches[] = {TSearch::Exact,      TSearch::SeekSoft,   TSearch::SeekNotSoft,   TSearch::LowerBound,
                              TSearch::UpperBound, TSearch::InsertPosition, TSearch::DeletePosition};
  for (int Probe = 5; Probe <= 405; Probe += 5) {
    for (TSearch Search : Searches) {
      SCOPED_TRACE("probe " + std::to_string(Probe) + " search " + std::to_string(static_cast<int>(Search)));
      bool Found = false;
      const Integer Rank = Expected(Probe, Search, Found);
      TDIRIDIIndexPosition Position;
      ASSERT_TRUE(Tree.FindKey(Key(Probe).data(), Tree.KeySize(), Search, true, Position));
      EXPECT_EQ(Position.Found, Found);
      if (Search == TSearch::InsertPosition && Rank == 0) {
        EXPECT_EQ(Position.KeyCounter, 0);
        continue;
      }
      // The entry reached is the one of that rank, and the counting search
      // says so through the lower-key counts.
      ASSERT_GE(Position.KeyCounter, Search == TSearch::InsertPosition ? 0 : 1);
      const int Reached = static_cast<int>(Shape.Entries[static_cast<size_t>(Rank - 1)].RecordNumber);
      if (Position.KeyCounter > 0) {
        EXPECT_EQ(ValueAt(Position.PageNumber, Position.KeyCounter), Reached);
        EXPECT_EQ(Position.LogicalPosition, Rank);
      }
    }
  }
}

TEST_F(IndexTreeSearchTest, LogicalPositionsFollowTheKeysThroughChanges) {
  // Remove every third key and add keys in between: each key's logical
  // position stays its rank.
  for (int N = 30; N <= 400; N += 30) Tree.DeleteIndexKey(Key(N).data());
  for (int N = 15; N <= 400; N += 50) Tree.InsertIndexKey(Key(N).data(), N);
  Shape = CheckTree(Table);
  ASSERT_EQ(Shape.Fault, "");
  for (size_t I = 0; I < Shape.Entries.size(); ++I) {
    TDIRIDIIndexPosition Position;
    ASSERT_TRUE(Tree.FindKey(Shape.Entries[I].Key.data(), Tree.KeySize(), TSearch::Exact, true, Position));
    EXPECT_TRUE(Position.Found);
    EXPECT_EQ(Position.LogicalPosition, static_cast<Integer>(I + 1));
  }
}

TEST_F(IndexTreeSearchTest, APartialKeyFindsAKeyWithThoseLeadingBytes) {
  // "k0012" over its 6 bytes (presence byte and five characters) matches
  // k00120 .. k00129, of which k00120 is in the index.
  Bytes Partial = Key(120);
  TDIRIDIIndexPosition Position;
  ASSERT_TRUE(Tree.FindKey(Partial.data(), 6, TSearch::Exact, true, Position));
  EXPECT_TRUE(Position.Found);
  EXPECT_EQ(ValueAt(Position.PageNumber, Position.KeyCounter), 120);
  Partial[4] = '4';  // "k0041": no key starts so
  Partial[5] = '1';
  ASSERT_TRUE(Tree.FindKey(Partial.data(), 6, TSearch::Exact, true, Position));
  EXPECT_FALSE(Position.Found);
}

TEST_F(IndexTreeSearchTest, ASearchStopsWhenTheCursorReportsAChangeByAnotherProcess) {
  Table.Reopen();  // nothing cached: the first page read asks the cursor
  Table.Cursor().FChanged = true;
  TDIRIDIIndexPosition Position;
  EXPECT_FALSE(Tree.FindKey(Key(100).data(), Tree.KeySize(), TSearch::Exact, true, Position));
  // Changes and checks run under the write lock and ask no one.
  EXPECT_TRUE(Tree.KeyExists(Key(100).data()));
  Table.Cursor().FChanged = false;
  EXPECT_TRUE(Tree.FindKey(Key(100).data(), Tree.KeySize(), TSearch::Exact, true, Position));
  EXPECT_TRUE(Position.Found);
}

TEST_F(IndexTreeSearchTest, AnEmptyIndexFindsNothing) {
  for (int N = 10; N <= 400; N += 10) Tree.DeleteIndexKey(Key(N).data());
  TDIRIDIIndexPosition Position;
  ASSERT_TRUE(Tree.FindKey(Key(100).data(), Tree.KeySize(), TSearch::SeekSoft, true, Position));
  EXPECT_EQ(Position.PageNumber, 0);
  EXPECT_FALSE(Position.Found);
  EXPECT_FALSE(Tree.KeyExists(Key(100).data()));
  EXPECT_FALSE(Tree.KeyExistsForRecord(Key(100).data(), 100));
}

TEST(IndexTreeFileTest, ATreeOnDiskReadsBackAfterReopening) {
  const TTreeIndex ByCode{"ByCode", {1}, false, DIRIDI_COMPRESS_FULL};
  TTreeTable Table({TreeField("Code", DIRIDI_STRING, 30)}, 1024, {ByCode}, std::nullopt, 0, false);
  Table.AddRecords(600);
  TDIRIDIIndexTree& Tree = Table.Tree();
  for (Integer ID = 1; ID <= 600; ++ID) {
    Tree.InsertIndexKey(testing::MakeKey(Table, ByCode, {"code" + std::to_string(ID % 97)}, ID).data(), ID);
  }
  for (Integer ID = 1; ID <= 600; ID += 3) {
    Tree.DeleteIndexKey(testing::MakeKey(Table, ByCode, {"code" + std::to_string(ID % 97)}, ID).data());
  }
  const TTreeShape Before = CheckTree(Table);
  ASSERT_EQ(Before.Fault, "");
  Table.Reopen();
  const TTreeShape After = CheckTree(Table);
  ASSERT_EQ(After.Fault, "");
  ASSERT_EQ(After.Entries.size(), 400u);
  for (size_t I = 0; I < After.Entries.size(); ++I) {
    EXPECT_EQ(After.Entries[I].Key, Before.Entries[I].Key);
    EXPECT_TRUE(Tree.KeyExistsForRecord(After.Entries[I].Key.data(), After.Entries[I].RecordNumber));
  }
  EXPECT_TRUE(Tree.VerifyIndexPage(Tree.GetRootPageNumber(), nullptr, 400));
}

TEST(IndexTreeFileTest, ACacheOfOnePageServesSplitsAndMerges) {
  const TTreeIndex ByName{"ByName", {1}, true};
  TTreeTable Table({TreeField("Name", DIRIDI_STRING, 150)}, 1024, {ByName});
  GetEngineManager().SetMaxIndexBufferCount(1);
  Table.Reopen();
  TDIRIDIIndexTree& Tree = Table.Tree();
  for (int N = 1; N <= 150; ++N) Tree.InsertIndexKey(testing::MakeKey(Table, ByName, {NumberedName(N)}).data(), N);
  ASSERT_EQ(CheckTree(Table).Fault, "");
  for (int N = 1; N <= 150; N += 2) Tree.DeleteIndexKey(testing::MakeKey(Table, ByName, {NumberedName(N)}).data());
  for (int N = 2; N <= 100; N += 2) Tree.DeleteIndexKey(testing::MakeKey(Table, ByName, {NumberedName(N)}).data());
  const TTreeShape Shape = CheckTree(Table);
  EXPECT_EQ(Shape.Fault, "");
  EXPECT_EQ(Shape.Entries.size(), 25u);
}

// The first eight bytes at At as one number in their order, as a
// descent's hint carries them.
std::uint64_t LeadingWordOf(const Byte* At) {
  std::uint64_t Word = 0;
  for (int I = 0; I < 8; ++I) Word = Word << 8 | At[I];
  return Word;
}

// Hints a descent may bring to Page, sound and unsound alike: the page's
// own bounds and count, bounds around the probe, bounds far below or above
// every key, bounds upside down, an empty range, and counts far from the
// page's.
std::vector<TDIRIDIIndexTree::TChildHint> HintsFor(TDIRIDIPage& Page, const Bytes& Probe) {
  const Integer Count = Page.NumberOfKeys();
  const std::uint64_t First = LeadingWordOf(Page.GetKey(1));
  const std::uint64_t Last = LeadingWordOf(Page.GetKey(Count));
  Bytes Padded = Probe;  // a probe may be shorter than eight bytes
  Padded.resize(std::max<size_t>(Padded.size(), 8));
  const std::uint64_t Sought = LeadingWordOf(Padded.data());
  const std::uint64_t Max = ~std::uint64_t{0};
  return {{First, Last + 1, true, Count},      {First, Last + 1, true, 1},   {First, Last + 1, true, 100000},
          {Sought, Sought + 1, true, Count},   {Sought - 1, Sought, true, Count},
          {0, First, true, Count},             {Last, Max, true, Count},      {Last, First, true, Count},
          {First, First, true, Count},         {0, Max, true, Count},         {First, 0, false, Count}};
}

// Every search rule on every page of Shape, for every Step-th probe over
// every prefix length from Shortest on, against a plain bisection through
// the comparer: the position and the equality agree, whatever hint of a
// parent the search is given.
void CheckPageSearches(TDIRIDIIndexTree& Tree, const TTreeShape& Shape, const std::vector<Bytes>& Probes,
                       size_t Step, Word Shortest = 0) {
  const TSearch Searches[] = {TSearch::Exact,      TSearch::SeekSoft,       TSearch::SeekNotSoft,
                              TSearch::LowerBound, TSearch::UpperBound,     TSearch::InsertPosition,
                              TSearch::DeletePosition};
  for (const auto& Level : Shape.LevelPages) {
    for (Integer Number : Level) {
      TIndexPageRef Page = Tree.MustFetchPage(Number);
      const Integer Count = Page->NumberOfKeys();
      for (size_t P = 0; P < Probes.size(); P += Step) {
        for (Word Length = Shortest; Length <= Tree.KeySize(); ++Length) {
          // The bisection the search makes, comparing through the comparer.
          Integer Low = 1, High = Count, Equal = 0;
          while (Low <= High && Equal == 0) {
            const Integer Middle = (Low + High) / 2;
            const Integer Result = Tree.CompareKeys(Page->GetKey(Middle), Probes[P].data(), Length);
            if (Result == 0) {
              Equal = Middle;
            } else if (Result < 0) {
              Low = Middle + 1;
            } else {
              High = Middle - 1;
            }
          }
          for (TSearch Search : Searches) {
            bool Found = false;
            const Integer Position = Tree.SearchIndexPage(*Page, Probes[P].data(), Length, Search, Found);
            ASSERT_EQ(Found, Equal != 0) << "page " << Number << " probe " << P << " length " << Length;
            if (Found) {
              ASSERT_EQ(Position, Equal);
            } else if (IsInteriorPageType(Page->PageType())) {
              ASSERT_EQ(Position, High > 0 ? High : 1);
            } else if (Search == TSearch::InsertPosition) {
              ASSERT_EQ(Position, High);
            } else if (Search == TSearch::Exact || Search == TSearch::SeekSoft || Search == TSearch::LowerBound) {
              ASSERT_EQ(Position, Low <= Count ? Low : Count);
            } else {
              ASSERT_EQ(Position, High > 0 ? High : 1);
            }
            for (const TDIRIDIIndexTree::TChildHint& Hint : HintsFor(*Page, Probes[P])) {
              bool HintedFound = false;
              ASSERT_EQ(Tree.SearchIndexPage(*Page, Probes[P].data(), Length, Search, HintedFound, &Hint), Position)
                  << "page " << Number << " probe " << P << " length " << Length << " hint " << Hint.Low << ".."
                  << Hint.High << " of " << Hint.Count;
              ASSERT_EQ(HintedFound, Found);
            }
          }
        }
      }
    }
  }
}

// The page search against a plain bisection through the comparer, on
// every page of trees whose keys are shorter than, as long as and longer
// than eight bytes, and of texts that all share their start (so that keys
// first differ in their second eight bytes or past them), over every
// prefix length: the position and the equality agree for every search
// rule.
TEST(IndexTreePageSearchTest, EveryPageSearchAgreesWithABisectionThroughTheComparer) {
  struct TConfig {
    const char* Name;
    Byte DataType;
    Word Length;
    bool Unique;
    std::string Start = "";
  };
  const TConfig Configs[] = {{"integer unique", DIRIDI_INTEGER, 0, true},
                             {"integer with record IDs", DIRIDI_INTEGER, 0, false},
                             {"string of 6", DIRIDI_STRING, 6, true},
                             {"string of 7 with record IDs", DIRIDI_STRING, 7, false},
                             {"string of 20", DIRIDI_STRING, 20, true},
                             {"string of 30 after a shared start of 4, with record IDs", DIRIDI_STRING, 30, false,
                              "Name"},
                             {"string of 30 after a shared start of 12", DIRIDI_STRING, 30, true, "SharedStart-"},
                             {"string of 30 after a shared start of 15", DIRIDI_STRING, 30, true,
                              "SharedStartOf15"}};
  for (const TConfig& Config : Configs) {
    SCOPED_TRACE(Config.Name);
    const TTreeIndex Index{"ByValue", {1}, Config.Unique};
    TTreeTable Table({TreeField("Value", Config.DataType, Config.Length)}, 1024, {Index});
    Table.AddRecords(300);
    TDIRIDIIndexTree& Tree = Table.Tree();
    const auto Value = [&Config](int N) -> std::optional<std::string> {
      if (N % 37 == 0) return std::nullopt;  // NULL sorts first
      if (Config.DataType == DIRIDI_INTEGER) return std::to_string((N * 7919) % 2001 - 1000);
      std::string Text = Config.Start;
      const int Own = Config.Length - static_cast<int>(Config.Start.size());
      for (int I = 0, V = N * 7919; I < 1 + N % Own; ++I, V /= 3) Text.push_back(static_cast<char>('a' + V % 3));
      return Text;
    };
    std::vector<Bytes> Keys;
    for (int N = 1; N <= 300; ++N) {
      const Bytes Key = testing::MakeKey(Table, Index, {Value(N)}, N);
      if (Config.Unique && Tree.KeyExists(Key.data())) continue;
      Tree.InsertIndexKey(Key.data(), N);
      Keys.push_back(Key);
    }
    const TTreeShape Shape = CheckTree(Table);
    ASSERT_EQ(Shape.Fault, "");
    ASSERT_GE(Shape.Levels, 2);
    // Probes: the keys themselves and each with its last byte one up.
    std::vector<Bytes> Probes = Keys;
    for (const Bytes& Key : Keys) {
      Bytes Next = Key;
      ++Next.back();
      Probes.push_back(Next);
    }
    CheckPageSearches(Tree, Shape, Probes, 7);
  }
}

// Pages of whole integer keys are searched from where the key's value
// places it between the page's first and last keys: keys spread evenly,
// in runs with gaps, in two far clusters, growing geometrically, and at
// the ends of the integer range, probed at every key, beside each, and
// beyond both ends, give the positions a bisection gives.
TEST(IndexTreePageSearchTest, IntegerPagesSearchedFromTheKeysPlaceAgreeWithABisection) {
  struct TSpread {
    const char* Name;
    std::vector<long long> Values;
  };
  std::vector<TSpread> Spreads(5);
  Spreads[0].Name = "consecutive";
  for (int N = 1; N <= 900; ++N) Spreads[0].Values.push_back(N);
  Spreads[1].Name = "runs with gaps";
  for (int N = 0; N < 900; ++N) Spreads[1].Values.push_back(2 * N + (N / 50) * 1000 + (N % 7 == 0 ? 1 : 0));
  Spreads[2].Name = "two far clusters";
  for (int N = 0; N < 450; ++N) {
    Spreads[2].Values.push_back(N);
    Spreads[2].Values.push_back(2000000000LL - N * 3);
  }
  Spreads[3].Name = "geometric";
  for (long long V = 1; V < 2000000000LL; V = V * 21 / 20 + 1) Spreads[3].Values.push_back(V);
  Spreads[4].Name = "range ends";
  for (int N = 0; N < 300; ++N) {
    Spreads[4].Values.push_back(-2147483647LL + N);
    Spreads[4].Values.push_back(2147483647LL - N);
    Spreads[4].Values.push_back(N - 150);
  }
  for (const TSpread& Spread : Spreads) {
    SCOPED_TRACE(Spread.Name);
    const TTreeIndex Index{"ByValue", {1}, true};
    TTreeTable Table({TreeField("Value", DIRIDI_INTEGER, 0)}, 1024, {Index});
    Table.AddRecords(static_cast<Integer>(Spread.Values.size()));
    TDIRIDIIndexTree& Tree = Table.Tree();
    std::vector<Bytes> Probes;
    const auto KeyOf = [&](long long V) { return testing::MakeKey(Table, Index, {std::to_string(V)}, 1); };
    Integer Number = 0;
    for (long long V : Spread.Values) {
      const Bytes Key = KeyOf(V);
      Tree.InsertIndexKey(Key.data(), ++Number);
      for (long long Near : {V - 1, V, V + 1}) {
        if (Near >= -2147483647LL && Near <= 2147483647LL) Probes.push_back(KeyOf(Near));
      }
    }
    Probes.push_back(testing::MakeKey(Table, Index, {std::nullopt}, 1));  // NULL: below every value
    const TTreeShape Shape = CheckTree(Table);
    ASSERT_EQ(Shape.Fault, "");
    ASSERT_GE(Shape.Levels, 2);
    CheckPageSearches(Tree, Shape, Probes, 1, Tree.KeySize());
    // A descent brings each page below the root the bounds and count its
    // parent gives, sound or (keys spread unevenly) a poor guess: every
    // key is found at its own entry, and no other probe finds one.
    for (const Bytes& Probe : Probes) {
      TDIRIDIIndexPosition Position;
      TIndexPageRef Leaf;
      ASSERT_TRUE(Tree.FindKey(Probe.data(), Tree.KeySize(), TSearch::LowerBound, true, Position, Leaf));
      const auto At = std::find_if(Shape.Entries.begin(), Shape.Entries.end(),
                                   [&Probe](const testing::TTreeEntry& Entry) { return Entry.Key == Probe; });
      ASSERT_EQ(Position.Found, At != Shape.Entries.end());
      if (Position.Found) {
        EXPECT_EQ(Leaf->GetRecordNumber(Position.KeyCounter), At->RecordNumber);
        EXPECT_EQ(Position.LogicalPosition, At - Shape.Entries.begin() + 1);
      }
    }
  }
}

}  // namespace
}  // namespace diridi
