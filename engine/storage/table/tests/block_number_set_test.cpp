// The set of cached block numbers against std::set: random additions and
// removals, in small and wide ranges of numbers up to the largest, keep the
// same lowest and highest member and size.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <vector>

#include "engine/storage/table/block_number_set.h"

namespace diridi {
namespace {

TEST(BlockNumberSetTest, LowestAndHighestFollowEveryChange) {
  constexpr Integer kLargest = std::numeric_limits<Integer>::max();
  std::mt19937 Random(31u);
  for (const Integer Range : {Integer{8}, Integer{300}, Integer{100000}, kLargest}) {
    SCOPED_TRACE(Range);
    TBlockNumberSet Set;
    std::set<Integer> Model;
    for (int Step = 0; Step < 20000; ++Step) {
      const bool Add = Model.empty() || Random() % 5 < 3;
      if (Add) {
        Integer N = 1 + static_cast<Integer>(Random() % static_cast<unsigned>(Range));
        if (Step % 97 == 0) N = Range;  // the edge of the range too
        if (!Model.insert(N).second) continue;
        Set.Insert(N);
      } else {
        // The lowest or highest often: those are found again.
        auto It = Model.begin();
        switch (Random() % 3) {
          case 0:
            break;
          case 1:
            It = std::prev(Model.end());
            break;
          default:
            std::advance(It, Random() % Model.size());
        }
        Set.Erase(*It);
        Model.erase(It);
      }
      ASSERT_EQ(Set.Size(), Model.size());
      ASSERT_EQ(Set.Empty(), Model.empty());
      ASSERT_EQ(Set.Lowest(), Model.empty() ? 0 : *Model.begin());
      ASSERT_EQ(Set.Highest(), Model.empty() ? 0 : *Model.rbegin());
    }
    Set.Clear();
    EXPECT_TRUE(Set.Empty());
    EXPECT_EQ(Set.Lowest(), 0);
    Set.Insert(5);
    EXPECT_EQ(Set.Lowest(), 5);
    EXPECT_EQ(Set.Highest(), 5);
  }
}

}  // namespace
}  // namespace diridi
