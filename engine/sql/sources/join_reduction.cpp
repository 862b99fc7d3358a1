// The reduction of a join condition, run once during preparation: the parts
// a filter on the target cannot serve leave the join.
//
// Walking from the top, a part may stay, go to the query's WHERE clause, or
// go to the target's join scan tokens. A part below an OR is inside an OR;
// the part that is the whole condition is whole; a part is optimisable when
// the target's cursor gives it, built as a filter, a level other than
// olNone. The common rule R for a part:
//   several tables                      scan tokens
//   inner join                          WHERE, unless inside an OR (stays)
//   left outer join                     scan tokens when whole, not inside
//                                       an OR and not optimisable; stays
//                                       otherwise
//   any other join                      stays
// and by kind of part:
//   NOT                                 rule R (another join: stays)
//   comparison, columns on both sides   scan tokens when several tables,
//                                       else stays
//   comparison, columns on one side     columns brought to the left, rule R
//   other comparison                    stays
//   OR over several tables              scan tokens
//   AND, OR without a cross-table       inner: WHERE unless inside an OR;
//   comparison                          left outer: as rule R's; else:
//   AND, OR with one, any other join    into both sides; a node losing one
//                                       side is replaced by the other, one
//                                       losing both goes too
//   extended predicate, function        rule R
//   anything else                       stays
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/referenced_tables.h"
#include "engine/sql/sources/source_table.h"

namespace diridi {

namespace {

enum class TPlace { Stay, Where, Scan };

class TJoinReduction {
 public:
  explicit TJoinReduction(TDIRIDIJoin& Join) : FJoin(Join), FQuery(*Join.QueryManager()) {}

  // Reduces the part in Slot; True when it was moved away (Slot is then
  // empty).
  bool Reduce(TDIRIDIExprToken*& Slot, bool InsideOr, bool Whole) {
    TDIRIDIExprToken* Part = Slot;
    if (Part == nullptr) return false;
    if (Part->TokenType == etUNARY && Part->TokenOperator == eoNOT) {
      // In a join of another type everything stays.
      return Place(Slot, IsInnerOrLeft() ? RuleR(Part, InsideOr, Whole) : TPlace::Stay);
    }
    if (IsComparisonOperator(Part)) {
      const bool LeftColumns = ExpressionHasFields(Part->LeftExpToken);
      const bool RightColumns = ExpressionHasFields(Part->RightExpToken);
      if (LeftColumns && RightColumns) return Place(Slot, Several(Part) ? TPlace::Scan : TPlace::Stay);
      if (!LeftColumns && !RightColumns) return false;
      if (RightColumns) ReverseCompareExpression(*Part);
      return Place(Slot, RuleR(Part, InsideOr, Whole));
    }
    if (Part->TokenType == etBINARY && (Part->TokenOperator == eoAND || Part->TokenOperator == eoOR)) {
      const bool IsOr = Part->TokenOperator == eoOR;
      if (IsOr && Several(Part)) return Place(Slot, TPlace::Scan);
      const bool CrossTable =
          HasCrossTableComparison(FQuery, Part->LeftExpToken) || HasCrossTableComparison(FQuery, Part->RightExpToken);
      if (!CrossTable && FJoin.FJoinType == jtInner) return Place(Slot, InsideOr ? TPlace::Stay : TPlace::Where);
      if (!CrossTable && FJoin.FJoinType == jtLeftOuter) {
        return Place(Slot, Whole && !InsideOr && !Optimisable(Part) ? TPlace::Scan : TPlace::Stay);
      }
      const bool ChildrenInsideOr = InsideOr || IsOr;
      const bool LeftMoved = Reduce(Part->LeftExpToken, ChildrenInsideOr, false);
      const bool RightMoved = Reduce(Part->RightExpToken, ChildrenInsideOr, false);
      if (LeftMoved && RightMoved) {
        Slot = nullptr;
        FreeExpression(Part);
        return true;
      }
      if (LeftMoved || RightMoved) {
        TDIRIDIExprToken* Remaining = LeftMoved ? Part->RightExpToken : Part->LeftExpToken;
        (LeftMoved ? Part->RightExpToken : Part->LeftExpToken) = nullptr;
        Remaining->UpperExpToken = Part->UpperExpToken;
        Slot = Remaining;
        FreeExpression(Part);
      }
      return false;
    }
    if (Part->TokenType == etEXTBINARY || Part->TokenType == etFUNC) {
      return Place(Slot, RuleR(Part, InsideOr, Whole));
    }
    return false;
  }

 private:
  bool IsInnerOrLeft() const { return FJoin.FJoinType == jtInner || FJoin.FJoinType == jtLeftOuter; }

  bool Several(const TDIRIDIExprToken* Part) const {
    AnsiString Tables;
    return GetReferencedTables(FQuery, Part, Tables);
  }

  bool Optimisable(TDIRIDIExprToken* Part) {
    TDIRIDICursor* Cursor = FJoin.FTargetTable->FCursor;
    if (Cursor == nullptr || !Cursor->IsOpen()) return false;
    TDIRIDIExprTreePtr Filter(FJoin.BuildNextJoinFilter(Part));
    return Cursor->GetExpressionOptimizeLevel(Filter.get(), false) != olNone;
  }

  TPlace RuleR(TDIRIDIExprToken* Part, bool InsideOr, bool Whole) {
    if (Several(Part)) return TPlace::Scan;
    switch (FJoin.FJoinType) {
      case jtInner:
        return InsideOr ? TPlace::Stay : TPlace::Where;
      case jtLeftOuter:
        return Whole && !InsideOr && !Optimisable(Part) ? TPlace::Scan : TPlace::Stay;
      default:
        return TPlace::Stay;
    }
  }

  // Moves the part in Slot where Place says; True when it left.
  bool Place(TDIRIDIExprToken*& Slot, TPlace Where) {
    if (Where == TPlace::Stay) return false;
    TDIRIDIExprToken* Part = Slot;
    Slot = nullptr;
    Part->UpperExpToken = nullptr;
    if (Where == TPlace::Where) {
      AddAndExpression(FQuery.FWhereExpressionTokens, Part);
      FQuery.FHasWhereExpression = true;
    } else {
      FJoin.FTargetTable->AddJoinScanTokens(Part);
    }
    return true;
  }

  TDIRIDIJoin& FJoin;
  TDIRIDIQueryManager& FQuery;
};

}  // namespace

void TDIRIDIJoin::ReduceJoinExpression() {
  if (FJoinTokens == nullptr) return;
  TJoinReduction(*this).Reduce(FJoinTokens, false, true);
}

}  // namespace diridi
