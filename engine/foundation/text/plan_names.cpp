/*
 * Turns plan enum values into fixed words, one switch per enum and no shared state. A value
 * without a case gives an empty string, not an error.
 */
#include "engine/foundation/text/plan_names.h"

namespace diridi {

AnsiString OptimizeLevelToStr(TDIRIDIOptimizeLevel Level) {
  switch (Level) {
    case olNone: return "UN-OPTIMIZED";
    case olPartial: return "PARTIALLY-OPTIMIZED";
    case olFull: return "OPTIMIZED";
  }
  // Reached only by a value outside the three cases, such as 3 cast to the type.
  return AnsiString();
}

AnsiString JoinTypeToStr(TDIRIDIJoinType JoinType) {
  switch (JoinType) {
    case jtNone: return "CARTESIAN JOIN";
    case jtInner: return "INNER JOIN";
    case jtLeftOuter: return "LEFT OUTER JOIN";
    default: return AnsiString();
  }
}

AnsiString MergeTypeToStr(TDIRIDIMergeType MergeType) {
  switch (MergeType) {
    case mtUnion: return "UNION";
    case mtUnionAll: return "UNION ALL";
    case mtIntersect: return "INTERSECT";
    case mtIntersectAll: return "INTERSECT ALL";
    case mtExcept: return "EXCEPT";
    case mtExceptAll: return "EXCEPT ALL";
    default: return AnsiString();
  }
}

}  // namespace diridi
