// The optimiser: levels, counts and costs, index choice and AND rewriting.
#include <gtest/gtest.h>

#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter_optimizer.h"
#include "engine/cursor/filters/tests/filter_test_table.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {
namespace {

using namespace filtertest;

// The fixture fills the table with 1000 records whose values give each test predictable key
// counts: QTY takes each value from 0 to 99 ten times, "smith" occurs 100 times, and ID and AMOUNT
// both run from 1 to 1000. Only ID is indexed at the start, at position 0, so each test adds the
// indexes it needs before it adds the filters that should use them.
class FilterOptimizerTest : public ::testing::Test {
 protected:
  FilterOptimizerTest() {
    Id = Table.AddField("ID", DIRIDI_INTEGER);
    Name = Table.AddField("NAME", DIRIDI_STRING, 20);
    Qty = Table.AddField("QTY", DIRIDI_INTEGER);
    Amount = Table.AddField("AMOUNT", DIRIDI_FLOAT);
    Note = Table.AddField("NOTE", DIRIDI_STRING, 40);
    Table.AddIndex({Id}, true);
    for (int I = 1; I <= 1000; ++I) {
      Table.AppendRecord({Num(I), Str(I % 10 == 0 ? "smith" : "Jones"), Num(I % 100), Num(I), Str("")});
    }
  }

  // The filter's tree after AddFilter (which classifies and rewrites).
  TDIRIDIFilter& Add(const char* Text, bool Costs = true, bool CaseInsensitive = false) {
    // Each call adds one more filter to the same set, so a test can also check the level of the
    // set as a whole.
    Integer Handle = 0;
    Filters.AddFilter(nullptr, Text, nullptr, false, nullptr, false, Costs, CaseInsensitive, false, Handle);
    return *Filters.FindFilter(Handle);
  }

  // Filters is built on Table, so Table must be declared first; it is then also destroyed last.
  TFilterTestTable Table;
  TDIRIDICursorFilters Filters{Table};
  Word Id, Name, Qty, Amount, Note;
};

TEST_F(FilterOptimizerTest, LevelsOfComparisonsNotAndOr) {
  EXPECT_EQ(Add("QTY = 5").OptimizeLevel(), olNone);
  Table.AddIndex({Qty});
  EXPECT_EQ(Add("QTY = 5").OptimizeLevel(), olFull);
  EXPECT_EQ(Add("NOT (QTY = 5)").OptimizeLevel(), olPartial);
  // Costs are off here, so only the levels decide: Full AND None gives Partial, while Full OR None
  // gives None.
  EXPECT_EQ(Add("QTY = 5 AND AMOUNT > 3", false).OptimizeLevel(), olPartial);
  EXPECT_EQ(Add("QTY = 5 OR AMOUNT > 3", false).OptimizeLevel(), olNone);
  EXPECT_EQ(Add("QTY = 5 OR QTY IN (7, 8)", false).OptimizeLevel(), olFull);
  EXPECT_EQ(Add("QTY BETWEEN 1 AND 4").OptimizeLevel(), olFull);
  EXPECT_EQ(Add("QTY + 1 = 5").OptimizeLevel(), olNone);
  // A constant condition counts as Full although no index is involved.
  EXPECT_EQ(Add("1 = 1").OptimizeLevel(), olFull);
  EXPECT_EQ(Add("NAME LIKE '%s'").OptimizeLevel(), olNone);
  // Trying indexes during classification must leave the cursor on the index it had before.
  EXPECT_EQ(Table.CurrentIndexPos(), 0);
  // The first filter (no index then) is olNone, others olFull.
  EXPECT_EQ(Filters.FilterOptimizeLevel(), olPartial);
}

TEST_F(FilterOptimizerTest, CaseOfTheIndexMustMatchForStringsOnly) {
  const Integer CaseInsensitive = Table.AddIndex({Name}, false, true);
  EXPECT_EQ(Add("NAME = 'smith'").OptimizeLevel(), olNone);
  // The same comparison becomes Full once the filter itself ignores case, as the index does.
  EXPECT_EQ(Add("NAME = 'smith'", true, true).OptimizeLevel(), olFull);
  EXPECT_EQ(Add("UPPER(NAME) = UPPER('smith')").OptimizeLevel(), olFull);
  const Integer CaseSensitive = Table.AddIndex({Name});
  EXPECT_EQ(Add("NAME = 'smith'").OptimizeLevel(), olFull);

  // Both NAME indexes now exist, at positions 1 and 2, so the requested case alone decides which
  // one becomes current.
  TDIRIDIFilterOptimizer Optimizer(Table);
  ASSERT_TRUE(Optimizer.ChangeToIndexForFields(Name, true, false));
  EXPECT_EQ(Table.CurrentIndexPos(), CaseInsensitive);
  ASSERT_TRUE(Optimizer.ChangeToIndexForFields(Name, false, false));
  EXPECT_EQ(Table.CurrentIndexPos(), CaseSensitive);
  const Integer QtyIndex = Table.AddIndex({Qty}, false, true);
  // This index ignores case and the request does not, yet it is accepted because QTY is not a
  // string.
  ASSERT_TRUE(Optimizer.ChangeToIndexForFields(Qty, false, false));
  EXPECT_EQ(Table.CurrentIndexPos(), QtyIndex);
  // A failed search must leave the current index as it was.
  EXPECT_FALSE(Optimizer.ChangeToIndexForFields(Amount, false, false));
  EXPECT_EQ(Table.CurrentIndexPos(), QtyIndex);
}

TEST_F(FilterOptimizerTest, SmallestKeyWinsWhateverItsPosition) {
  const Integer Wide = Table.AddIndex({Qty, Name});  // 5 + 21 + 4
  // The narrowest key sits between two wider ones, so picking simply the first or the last match
  // would fail.
  const Integer Narrow = Table.AddIndex({Qty, Amount}, true);  // 5 + 9
  Table.AddIndex({Qty, Note}, true);
  TDIRIDIFilterOptimizer Optimizer(Table);
  ASSERT_TRUE(Optimizer.ChangeToIndexForFields(Qty, false, false));
  EXPECT_EQ(Table.CurrentIndexPos(), Narrow);
  EXPECT_GT(Table.FilterIndexDefinition(Wide).KeySize, Table.FilterIndexDefinition(Narrow).KeySize);
}

TEST_F(FilterOptimizerTest, CountsAndCosts) {
  Table.AddIndex({Qty});  // key size 9, uncompressed
  TDIRIDIExprToken* Tree = Add("QTY = 5").FilterTokens();
  EXPECT_EQ(Tree->OptimizeCount, 10);
  // Ten keys of 9 bytes make 90, and four tenths of that adds 36, so the cost is 126.
  EXPECT_EQ(Tree->OptimizeCost, 10 * 9 + 10 * 9 * 4 / 10);

  Tree = Add("QTY < 10").FilterTokens();
  EXPECT_EQ(Tree->OptimizeCount, 100);
  // Counted as all records less the equal ones: 1000 - 10.
  Tree = Add("QTY <> 5").FilterTokens();
  EXPECT_EQ(Tree->OptimizeCount, 990);
  Tree = Add("QTY IN (1, 2, 3)").FilterTokens();
  EXPECT_EQ(Tree->OptimizeCount, 30);
  Tree = Add("QTY BETWEEN 10 AND 19").FilterTokens();
  EXPECT_EQ(Tree->OptimizeCount, 200);  // the smaller of >= 10 (900) and <= 19 (200)

  // An unoptimisable condition reads every record: 1000 x 100 bytes.
  Tree = Add("AMOUNT > 3").FilterTokens();
  EXPECT_EQ(Tree->OptimizeLevel, olNone);
  EXPECT_EQ(Tree->OptimizeCount, 1000);
  EXPECT_EQ(Tree->OptimizeCost, 100000);
  Tree = Add("NOT (QTY = 5)").FilterTokens();
  // The 126 for the inner condition's keys stays, and reading its ten records of 100 bytes adds
  // 1000, which gives 1126.
  EXPECT_EQ(Tree->OptimizeCost, 126 + 10 * 100);

  const Integer Compressed = Table.AddIndex({Amount}, false, false, false, false, 3);  // key size 13
  Tree = Add("AMOUNT <= 10").FilterTokens();
  EXPECT_EQ(Table.FilterIndexDefinition(Compressed).KeySize, 13);
  EXPECT_EQ(Tree->OptimizeCount, 10);
  // Compression type 3 adds three tenths instead of four: 130 + 39 = 169.
  EXPECT_EQ(Tree->OptimizeCost, 130 + 130 * 3 / 10);
}

TEST_F(FilterOptimizerTest, NoKeyStatisticsGivesZeroCounts) {
  Table.AddIndex({Qty}, false, false, false, true);
  TDIRIDIExprToken* Tree = Add("QTY = 5").FilterTokens();
  // Missing statistics must not cost the condition its index, so the level stays Full although
  // count and cost are zero.
  EXPECT_EQ(Tree->OptimizeLevel, olFull);
  EXPECT_EQ(Tree->OptimizeCount, 0);
  EXPECT_EQ(Tree->OptimizeCost, 0);
}

TEST_F(FilterOptimizerTest, AndDemotesTheDearerIndexWhenReadingIsCheaper) {
  Table.AddIndex({Qty});
  Table.AddIndex({Id}, false);
  // ID = 7 yields one record (cost 100 to read); QTY < 90 900 keys.
  TDIRIDIFilter& Filter = Add("QTY < 90 AND ID = 7");
  TDIRIDIExprToken* Tree = Filter.FilterTokens();
  ASSERT_EQ(Tree->TokenOperator, eoAND);
  EXPECT_EQ(Tree->LeftExpToken->FieldName, "");  // rewritten: the ID condition first
  EXPECT_EQ(FindFirstFieldToken(Tree->LeftExpToken)->FieldName, "ID");
  EXPECT_TRUE(Filter.Rewritten());
  // Scanning 900 keys of 9 bytes would cost far more than the 100 bytes of the one record ID = 7
  // leaves, so the QTY condition gives up its index and takes that record's count and cost.
  EXPECT_EQ(Tree->RightExpToken->OptimizeLevel, olNone);
  EXPECT_EQ(Tree->RightExpToken->OptimizeCount, 1);
  EXPECT_EQ(Tree->RightExpToken->OptimizeCost, 100);
  EXPECT_EQ(Tree->OptimizeLevel, olPartial);
  EXPECT_EQ(Tree->OptimizeCount, 1);
}

TEST_F(FilterOptimizerTest, RewritingPutsTheCheapestConditionFirst) {
  Table.AddIndex({Qty});
  Table.AddIndex({Name});
  struct TCase {
    const char* Text;
    bool Costs;
    // Field name of the condition expected leftmost after rewriting.
    const char* First;
  };
  const TCase Cases[] = {
      {"AMOUNT * 2 > 5 AND QTY = 3", false, "QTY"},
      {"AMOUNT * 2 > 5 AND QTY = 3", true, "QTY"},
      {"AMOUNT > 5 AND ID > 3 AND QTY = 3", false, "ID"},  // both indexed: the first stays
      {"AMOUNT > 5 AND ID > 3 AND QTY = 3", true, "QTY"},   // 10 keys against 997
      {"NAME = 'smith' AND QTY > 2", true, "NAME"},  // 100 names against 970 quantities
      {"QTY > 2 AND NAME = 'smith'", true, "NAME"},
      {"(AMOUNT > 1 AND ID > 2) AND (AMOUNT < 9 AND QTY = 4)", true, "QTY"},
  };
  for (const TCase& C : Cases) {
    TDIRIDIFilter& Filter = Add(C.Text, C.Costs);
    // ANDs may nest on the left, so the walk goes down until it meets a node that is not an AND;
    // that is the first condition.
    TDIRIDIExprToken* Leftmost = Filter.FilterTokens();
    while (Leftmost->TokenOperator == eoAND) Leftmost = Leftmost->LeftExpToken;
    EXPECT_EQ(FindFirstFieldToken(Leftmost)->FieldName, C.First) << C.Text;
  }
  // The indexed condition already comes first, so nothing is swapped and the flag stays off.
  EXPECT_FALSE(Add("QTY = 3 AND AMOUNT > 5").Rewritten());
}

TEST_F(FilterOptimizerTest, CompareCostsPrefersIndexesOverCheaperScans) {
  TDIRIDIExprToken L;
  TDIRIDIExprToken R;
  L.OptimizeLevel = olFull;
  L.OptimizeCost = 500;
  R.OptimizeLevel = olNone;
  R.OptimizeCost = 100;
  // A Full condition at 500 beats an unindexed one at 100: cost only matters once both sides can
  // use an index.
  EXPECT_EQ(TDIRIDIFilterOptimizer::CompareCosts(&L, &R, true), &L);
  R.OptimizeLevel = olPartial;
  EXPECT_EQ(TDIRIDIFilterOptimizer::CompareCosts(&L, &R, true), &R);
  // With costs off, 500 against 100 no longer counts and the left side stays.
  EXPECT_EQ(TDIRIDIFilterOptimizer::CompareCosts(&L, &R, false), &L);
  L.OptimizeLevel = olNone;
  EXPECT_EQ(TDIRIDIFilterOptimizer::CompareCosts(&L, &R, false), &R);
  R.OptimizeCost = 500;
  L.OptimizeLevel = olPartial;
  R.OptimizeLevel = olFull;
  // At equal costs of 500 the Full right side is taken over the Partial left one.
  EXPECT_EQ(TDIRIDIFilterOptimizer::CompareCosts(&L, &R, true), &R);
}

TEST(FilterOptimizerLevels, AndOrTables) {
  const TDIRIDIOptimizeLevel N = olNone, P = olPartial, F = olFull;
  const TDIRIDIOptimizeLevel Levels[] = {N, P, F};
  // Rows are the left level and columns the right. AND is Full only for two Full sides and None
  // only for two None sides; OR takes the lower of the two levels.
  const TDIRIDIOptimizeLevel And[3][3] = {{N, P, P}, {P, P, P}, {P, P, F}};
  const TDIRIDIOptimizeLevel Or[3][3] = {{N, N, N}, {N, P, P}, {N, P, F}};
  for (int I = 0; I < 3; ++I) {
    for (int J = 0; J < 3; ++J) {
      EXPECT_EQ(EvaluateAndOptimizeLevels(Levels[I], Levels[J]), And[I][J]);
      EXPECT_EQ(EvaluateOrOptimizeLevels(Levels[I], Levels[J]), Or[I][J]);
    }
  }
}

}  // namespace
}  // namespace diridi
