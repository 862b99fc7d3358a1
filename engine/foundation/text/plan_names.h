// The texts of optimisation levels, join types and merge types as they appear
// in query plans. Pure functions, callable from any thread; the returned
// texts are fresh strings.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/text/plan_types.h"

namespace diridi {

// "UN-OPTIMIZED", "PARTIALLY-OPTIMIZED", "OPTIMIZED".
AnsiString OptimizeLevelToStr(TDIRIDIOptimizeLevel Level);

// "CARTESIAN JOIN", "INNER JOIN", "LEFT OUTER JOIN"; empty for the others
// (right joins are turned into left joins before a plan is written).
AnsiString JoinTypeToStr(TDIRIDIJoinType JoinType);

// "UNION" .. "EXCEPT ALL"; empty for mtNone and unknown values.
AnsiString MergeTypeToStr(TDIRIDIMergeType MergeType);

}  // namespace diridi
