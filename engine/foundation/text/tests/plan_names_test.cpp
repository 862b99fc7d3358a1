/*
 * Pins the exact words given for optimize levels, join types and merge types, including the empty
 * text for values that have none.
 */
#include "engine/foundation/text/plan_names.h"

#include <gtest/gtest.h>

namespace diridi {
namespace {

TEST(PlanNames, OptimizeLevels) {
  EXPECT_EQ(OptimizeLevelToStr(olNone), "UN-OPTIMIZED");
  EXPECT_EQ(OptimizeLevelToStr(olPartial), "PARTIALLY-OPTIMIZED");
  EXPECT_EQ(OptimizeLevelToStr(olFull), "OPTIMIZED");
}

TEST(PlanNames, JoinTypes) {
  EXPECT_EQ(JoinTypeToStr(jtNone), "CARTESIAN JOIN");
  EXPECT_EQ(JoinTypeToStr(jtInner), "INNER JOIN");
  EXPECT_EQ(JoinTypeToStr(jtLeftOuter), "LEFT OUTER JOIN");
  EXPECT_EQ(JoinTypeToStr(jtRightOuter), "");
  EXPECT_EQ(JoinTypeToStr(jtFullOuter), "");
  EXPECT_EQ(JoinTypeToStr(static_cast<TDIRIDIJoinType>(9)), "");
}

TEST(PlanNames, MergeTypes) {
  // Indexed by the numeric merge type, so the table also fixes the enumeration's order.
  const char* Expected[] = {"", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT",
                            "EXCEPT ALL", ""};
  // Runs one past mtExceptAll (6), so 7 checks an unknown value.
  for (int I = 0; I <= 7; ++I)
    EXPECT_EQ(MergeTypeToStr(static_cast<TDIRIDIMergeType>(I)), Expected[I]) << I;
  static_assert(mtExceptAll == 6 && jtFullOuter == 4 && olFull == 2);
}

}  // namespace
}  // namespace diridi
