// The table of block numbers a change keeps: emptied from the numbers it was
// given, it is empty whether they were taken out one by one or it was wiped
// whole, and whatever numbers the caller left out do not survive.
#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/table/block_table.h"

namespace diridi {
namespace {

TEST(BlockTableTest, ClearNumbersEmptiesTheTable) {
  int Value = 0;
  struct TCase {
    const char* Name;
    Integer Grown;   // numbers inserted and erased first, so that the table is large
    Integer Count;   // numbers held when it is cleared
    Integer Given;   // of them, given to ClearNumbers
  };
  const TCase Cases[] = {
      {"few in a large table", 4000, 3, 3},
      {"clustered neighbours", 4000, 16, 16},
      {"many", 0, 12, 12},
      {"one left out", 4000, 5, 4},
      {"none given", 4000, 5, 0},
      {"empty", 0, 0, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TBlockTable<int> Table;
    for (Integer N = 1; N <= Case.Grown; ++N) Table.Insert(N, &Value);
    for (Integer N = 1; N <= Case.Grown; ++N) ASSERT_TRUE(Table.Erase(N));
    std::vector<Integer> Numbers;
    for (Integer I = 0; I < Case.Count; ++I) Numbers.push_back(I * 3 + 1);
    for (const Integer N : Numbers) Table.Insert(N, &Value);
    const std::size_t Slots = Table.SlotCount();

    Table.ClearNumbers(static_cast<std::size_t>(Case.Given),
                       [&](std::size_t I) { return Numbers[I]; });
    EXPECT_TRUE(Table.Empty());
    EXPECT_EQ(Table.SlotCount(), Slots);  // kept for the next change
    for (Integer N = 1; N <= Case.Count * 3 + 1; ++N) EXPECT_FALSE(Table.Contains(N)) << N;
    std::size_t Visited = 0;
    Table.ForEach([&](Integer, int*) { ++Visited; });
    EXPECT_EQ(Visited, 0u);

    // Usable as before: what goes in next is found, nothing else.
    for (const Integer N : Numbers) Table.Insert(N + 1, &Value);
    for (const Integer N : Numbers) {
      EXPECT_TRUE(Table.Contains(N + 1));
      EXPECT_FALSE(Table.Contains(N));
    }
    EXPECT_EQ(Table.Size(), Numbers.size());
  }
}

}  // namespace
}  // namespace diridi
