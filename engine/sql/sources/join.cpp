// A join's own operations: its condition, its direction, what it depends
// on, and its filter on the target.
#include "engine/sql/sources/join.h"

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/hash_join.h"
#include "engine/sql/sources/key_join.h"
#include "engine/sql/sources/referenced_tables.h"
#include "engine/sql/sources/source_table.h"

namespace diridi {

namespace {

// Swaps the sides of each comparison and mirrors its operator, so the condition keeps its meaning:
// s.a < t.b becomes t.b > s.a. Only NOT, AND and OR are descended into; another node that is no
// comparison stays as it is.
void FlipComparisons(TDIRIDIExprToken* Token) {
  if (Token == nullptr) return;
  switch (Token->TokenOperator) {
    case eoNOT:
      FlipComparisons(Token->LeftExpToken);
      return;
    case eoAND:
    case eoOR:
      FlipComparisons(Token->LeftExpToken);
      FlipComparisons(Token->RightExpToken);
      return;
    default:
      if (IsComparisonOperator(Token)) ReverseCompareExpression(*Token);
      return;
  }
}

bool HasComparisonOn(const TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Token,
                     const TDIRIDISourceTable* ParentTable) {
  if (Token == nullptr) return false;
  switch (Token->TokenOperator) {
    case eoNOT:
      return HasComparisonOn(Query, Token->LeftExpToken, ParentTable);
    case eoAND:
    case eoOR:
      return HasComparisonOn(Query, Token->LeftExpToken, ParentTable) ||
             HasComparisonOn(Query, Token->RightExpToken, ParentTable);
    default:
      break;
  }
  if (!IsComparisonOperator(Token)) return false;
  for (TDIRIDIExprToken* Side : {Token->LeftExpToken, Token->RightExpToken}) {
    // Only the first column found on a side counts. A side that mixes columns of two tables
    // reports just one of them, and a side without columns reports none.
    const TDIRIDIExprToken* Column = FindFirstFieldToken(Side);
    if (Column != nullptr && ColumnSourceTable(Query, *Column) == ParentTable) return true;
  }
  return false;
}

}  // namespace

TDIRIDIJoin::TDIRIDIJoin(TDIRIDISourceTable* Owner, TDIRIDIJoinType JoinType, TDIRIDIExprToken* NextJoinToken,
                         TDIRIDISourceTable* TargetTable)
    : FSourceTable(Owner), FJoinType(JoinType), FTargetTable(TargetTable), FJoinTokens(NextJoinToken) {}

TDIRIDIJoin::~TDIRIDIJoin() {
  // The filter's constants remember parts of the condition: it goes first.
  try {
    // An exception leaving a destructor would end the program. A failed drop is swallowed, and the
    // condition is still freed below.
    DropJoinFilter();
  } catch (...) {
  }
  FreeExpression(FJoinTokens);
}

TDIRIDIQueryManager* TDIRIDIJoin::QueryManager() const { return FSourceTable->FQueryManager; }

TDIRIDIExprToken* TDIRIDIJoin::ExtractJoinTokens() {
  TDIRIDIExprToken* Tokens = FJoinTokens;
  // The caller now owns the tree; cleared here, or the destructor would free it a second time.
  FJoinTokens = nullptr;
  return Tokens;
}

void TDIRIDIJoin::AddJoinTokens(TDIRIDIJoinType JoinType, TDIRIDIExprToken* NextJoinToken) {
  if (NextJoinToken == nullptr) return;
  AddAndExpression(FJoinTokens, NextJoinToken);
  FJoinType = JoinType;
}

void TDIRIDIJoin::FlipJoinTokens() { FlipComparisons(FJoinTokens); }

bool TDIRIDIJoin::DependsUpon(const TDIRIDISourceTable* ParentTable) const {
  return DependsUpon(ParentTable, 0);
}

bool TDIRIDIJoin::DependsUpon(const TDIRIDISourceTable* ParentTable, Integer Depth) const {
  const TDIRIDIQueryManager& Query = *QueryManager();
  if (HasComparisonOn(Query, FJoinTokens, ParentTable)) return true;
  // The joins below form a tree; a damaged graph must not loop for ever.
  if (FTargetTable == nullptr || Depth > Query.FSourceTables.Count()) return false;
  // The dependency is transitive: if this join leads to B, and a join of B compares with a column
  // of C, this join depends upon C too.
  for (const TDIRIDIJoin* Join : FTargetTable->FJoins) {
    if (Join->DependsUpon(ParentTable, Depth + 1)) return true;
  }
  return false;
}

void TDIRIDIJoin::DropJoinFilter() {
  if (FJoinFilterHandle != 0 && FTargetTable != nullptr && FTargetTable->FCursor != nullptr) {
    FTargetTable->FCursor->DropFilter(FJoinFilterHandle, false);
  }
  // With the handle at 0 the next BuildJoinFilter makes a new filter, and a second drop finds
  // nothing to remove.
  FJoinFilterHandle = 0;
  if (FHashJoin != nullptr || FKeyJoin != nullptr) {
    FHashJoin.reset();
    FKeyJoin.reset();
    // BuildJoinFilter had the target read through lists obtained from these two objects. Once they
    // are gone the target must go back to reading its cursor.
    if (FTargetTable != nullptr) FTargetTable->StopReadingThrough();
  }
}

}  // namespace diridi
