// Kinds that query plans and filters report: how far a condition is served by
// indexes, how two tables are joined, and how a query merges into a result.
// The numeric values travel in messages and plan texts; keep them.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

enum TDIRIDIOptimizeLevel : Byte { olNone = 0, olPartial = 1, olFull = 2 };

enum TDIRIDIJoinType : Byte {
  jtNone = 0,  // cartesian: no condition
  jtInner = 1,
  jtLeftOuter = 2,
  jtRightOuter = 3,
  jtFullOuter = 4
};

enum TDIRIDIMergeType : Byte {
  mtNone = 0,  // the first query of a statement
  mtUnion = 1,
  mtUnionAll = 2,
  mtIntersect = 3,
  mtIntersectAll = 4,
  mtExcept = 5,
  mtExceptAll = 6
};

}  // namespace diridi
