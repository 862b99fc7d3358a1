/*
 * Checks a set of positive integers kept as runs of neighbouring numbers, each run given by its
 * first and last member. Small tables of cases compare the exact runs after one change, since the
 * same members could be split into runs in a wrong way without BitSet noticing. A longer test then
 * applies random changes to the set and to a std::set side by side and compares the two at
 * intervals.
 */
#include "engine/foundation/containers/number_runs.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace diridi {
namespace {

std::vector<std::pair<Integer, Integer>> RunsOf(const TDIRIDINumberRuns& Set) {
  return {Set.Runs().begin(), Set.Runs().end()};
}

// Every answer of the runs against a std::set of the same members, and the
// runs in rising order, none empty and none touching the next.
void ExpectSameAs(const TDIRIDINumberRuns& Set, const std::set<Integer>& Model, Integer Top) {
  // Goes one past Top and starts at -1 to cover numbers that are never members. A failed ASSERT
  // leaves just this function, so the caller's loop goes on.
  for (Integer V = -1; V <= Top + 1; ++V) {
    ASSERT_EQ(Set.BitSet(V), Model.count(V) == 1) << V;
    // NextBitSet moves its argument to the first member strictly above it, as upper_bound does:
    // with runs {5..7} and {10..12}, 5 gives 6 and 7 gives 10.
    Integer Next = V;
    const auto Above = Model.upper_bound(V);
    ASSERT_EQ(Set.NextBitSet(Next), Above != Model.end()) << V;
    if (Above != Model.end()) ASSERT_EQ(Next, *Above) << V;
  }
  ASSERT_EQ(Set.Empty(), Model.empty());
  const std::vector<std::pair<Integer, Integer>> Runs = RunsOf(Set);
  for (std::size_t I = 0; I < Runs.size(); ++I) {
    ASSERT_LE(Runs[I].first, Runs[I].second);
    // After a run ending in 7 the next may start at 9 at the earliest, because a run starting at 8
    // should have been joined to it.
    if (I > 0) ASSERT_GT(Runs[I].first, Runs[I - 1].second + 1);
  }
}

TEST(NumberRunsTest, RisingNeighboursMakeOneRun) {
  TDIRIDINumberRuns Set;
  for (Integer V = 500; V < 10500; ++V) Set.Add(V);
  EXPECT_EQ(RunsOf(Set), (std::vector<std::pair<Integer, Integer>>{{500, 10499}}));
  EXPECT_TRUE(Set.BitSet(500));
  EXPECT_TRUE(Set.BitSet(10499));
  EXPECT_FALSE(Set.BitSet(499));
  EXPECT_FALSE(Set.BitSet(10500));
}

// The cases that join, split and trim runs, each from the runs {5..7} and
// {10..12}.
TEST(NumberRunsTest, AddAndRemoveKeepRunsApart) {
  struct TCase {
    const char* Name;
    bool Add;
    Integer Value;
    std::vector<std::pair<Integer, Integer>> Runs;
  };
  const std::vector<TCase> Cases = {
      {"add inside a run", true, 6, {{5, 7}, {10, 12}}},
      {"add before the first, apart", true, 2, {{2, 2}, {5, 7}, {10, 12}}},
      {"add just before a run", true, 4, {{4, 7}, {10, 12}}},
      {"add just after a run", true, 8, {{5, 8}, {10, 12}}},
      {"add the gap's last number", true, 9, {{5, 7}, {9, 12}}},
      {"add after the last, touching", true, 13, {{5, 7}, {10, 13}}},
      {"add after the last, apart", true, 20, {{5, 7}, {10, 12}, {20, 20}}},
      {"add zero", true, 0, {{5, 7}, {10, 12}}},
      {"add a negative number", true, -3, {{5, 7}, {10, 12}}},
      {"remove a non-member", false, 8, {{5, 7}, {10, 12}}},
      {"remove a run's first", false, 10, {{5, 7}, {11, 12}}},
      {"remove a run's last", false, 7, {{5, 6}, {10, 12}}},
      {"remove from a run's middle", false, 6, {{5, 5}, {7, 7}, {10, 12}}},
      {"remove below every run", false, 1, {{5, 7}, {10, 12}}},
  };
  for (const TCase& Case : Cases) {
    TDIRIDINumberRuns Set;
    // The higher run is built first, so 5 has to open a new run in front of an existing one.
    for (Integer V : {10, 11, 12, 5, 6, 7}) Set.Add(V);
    if (Case.Add) {
      Set.Add(Case.Value);
    } else {
      Set.Remove(Case.Value);
    }
    EXPECT_EQ(RunsOf(Set), Case.Runs) << Case.Name;
  }
  // The number that closes a gap of one joins the two runs.
  TDIRIDINumberRuns Set;
  for (Integer V : {3, 5}) Set.Add(V);
  // 4 touches both {3,3} and {5,5}, so two runs become {3,5}. Removing 3, 4 and 5 then shrinks
  // that run until it disappears.
  Set.Add(4);
  EXPECT_EQ(RunsOf(Set), (std::vector<std::pair<Integer, Integer>>{{3, 5}}));
  Set.Remove(3);
  Set.Remove(4);
  Set.Remove(5);
  EXPECT_TRUE(Set.Empty());
}

TEST(NumberRunsTest, RemoveBelowKeepsTheRest) {
  // The bound itself is kept: 6 trims {5,7} to {6,7}, 8 falls in the gap and drops the first run
  // whole, and 13 empties the set.
  const std::vector<std::pair<Integer, std::vector<std::pair<Integer, Integer>>>> Cases = {
      {1, {{5, 7}, {10, 12}}},   {5, {{5, 7}, {10, 12}}}, {6, {{6, 7}, {10, 12}}},
      {8, {{10, 12}}},           {11, {{11, 12}}},        {13, {}},
      {-4, {{5, 7}, {10, 12}}},
  };
  for (const auto& [Below, Runs] : Cases) {
    TDIRIDINumberRuns Set;
    for (Integer V : {5, 6, 7, 10, 11, 12}) Set.Add(V);
    Set.RemoveBelow(Below);
    EXPECT_EQ(RunsOf(Set), Runs) << Below;
  }
}

TEST(NumberRunsTest, AnyOrderAgreesWithASet) {
  // The fixed seed repeats the same steps each time, so a failure can be reproduced.
  std::mt19937 Random(7);
  constexpr Integer Top = 200;
  TDIRIDINumberRuns Set;
  std::set<Integer> Model;
  for (int Step = 0; Step < 4000; ++Step) {
    const Integer V = std::uniform_int_distribution<Integer>(1, Top)(Random);
    // Of ten equally likely values, one removes below V, three remove V and six add it, so the set
    // keeps refilling after the large cuts.
    switch (std::uniform_int_distribution<int>(0, 9)(Random)) {
      case 0:
        Set.RemoveBelow(V);
        // lower_bound leaves V itself in the model, matching RemoveBelow.
        Model.erase(Model.begin(), Model.lower_bound(V));
        break;
      case 1:
      case 2:
      case 3:
        Set.Remove(V);
        Model.erase(V);
        break;
      default:
        Set.Add(V);
        Model.insert(V);
    }
    // The comparison walks every number up to Top, so it is done at intervals, and once more after
    // the loop for the final state.
    if (Step % 97 == 0) ExpectSameAs(Set, Model, Top);
  }
  ExpectSameAs(Set, Model, Top);
  Set.Clear();
  EXPECT_TRUE(Set.Empty());
  EXPECT_FALSE(Set.BitSet(1));
}

}  // namespace
}  // namespace diridi
