// Condition placement and join ordering at each execution.
#include "engine/sql/execution/condition_placement.h"

#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/filter_prep.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/values/number_text.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/join_graph.h"
#include "engine/sql/preparation/select_preparation.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/referenced_tables.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/plan_text.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

namespace {

bool IsAnd(const TDIRIDIExprToken* Token) { return Token->TokenType == etBINARY && Token->TokenOperator == eoAND; }

// Equal levels stay as they are and mixed ones become partial: full with none gives partial, as
// does full with partial.
TDIRIDIOptimizeLevel CombineLevels(TDIRIDIOptimizeLevel A, TDIRIDIOptimizeLevel B) {
  return A == B ? A : olPartial;
}

// A full level must stay full, and a partial one may stay partial or become full. From none, any
// level is accepted.
bool NotWorse(TDIRIDIOptimizeLevel Before, TDIRIDIOptimizeLevel After) {
  switch (Before) {
    case olFull:
      return After == olFull;
    case olPartial:
      return After != olNone;
    default:
      return true;
  }
}

// Searches both operands and the arguments of the whole tree. A missing node, a constant or a
// field whose table isn't found counts as 0, so it never raises the result.
Word HighestJoinOrder(const TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Node) {
  if (Node == nullptr) return 0;
  Word Highest = 0;
  if (Node->TokenType == etFIELD) {
    if (const TDIRIDISourceTable* Table = ColumnSourceTable(Query, *Node)) Highest = Table->FJoinOrder;
  }
  Highest = std::max(Highest, HighestJoinOrder(Query, Node->LeftExpToken));
  Highest = std::max(Highest, HighestJoinOrder(Query, Node->RightExpToken));
  for (Integer I = 0; I < Node->ArgumentCount(); ++I) {
    Highest = std::max(Highest, HighestJoinOrder(Query, Node->GetArgumentExpToken(I)));
  }
  return Highest;
}

// Asks each join's target cursor how well it can optimize the join's condition, and stores the
// answer in the join as well as combining it. Starting from full, the result is full only when
// every condition is, or when there is none; otherwise it is partial. The filter tree built for
// the question is freed at the end of each turn.
TDIRIDIOptimizeLevel GetJoinOptimizeLevel(TDIRIDIQueryManager& Query) {
  TDIRIDIOptimizeLevel Level = olFull;
  for (TDIRIDISourceTable* Table : Query.FSourceTables) {
    for (TDIRIDIJoin* Join : Table->FJoins) {
      if (Join->FJoinTokens == nullptr) continue;
      TDIRIDIExprTreePtr Filter(Join->BuildNextJoinFilter(Join->FJoinTokens));
      Join->FJoinOptimizeLevel = Join->FTargetTable->FCursor->GetExpressionOptimizeLevel(Filter.get(), false);
      Level = CombineLevels(Level, Join->FJoinOptimizeLevel);
    }
  }
  return Level;
}

// A join can be evaluated only once the tables its condition reads have a row. With the target at
// order 2, a condition reading orders 1 and 2 passes, but one reading order 3 makes the whole
// arrangement unusable. A join without a condition yields 0 and passes.
bool JoinConditionsReadEarlierTables(const TDIRIDIQueryManager& Query) {
  for (const TDIRIDISourceTable* Table : Query.FSourceTables) {
    for (const TDIRIDIJoin* Join : Table->FJoins) {
      if (HighestJoinOrder(Query, Join->FJoinTokens) > Join->FTargetTable->FJoinOrder) return false;
    }
  }
  return true;
}

// Places the conditions of one WHERE tree in one pass. Pass 1 takes those an index can help, any
// other pass takes those it can't. The running cost is kept in the query, not here, so a later
// pass can weigh its filters against those of pass 1.
class TConditionPlacer {
 public:
  TConditionPlacer(TDIRIDIQueryManager& Query, Byte Pass) : FQuery(Query), FPass(Pass) {}

  void Walk(TDIRIDIExprToken* Node) {
    if (Node == nullptr) return;
    AnsiString Tables;
    const bool Several = GetReferencedTables(FQuery, Node, Tables);
    if (Several) {
      // Both sides of an AND must hold, so each can be placed on its own, even on different
      // tables.
      if (IsAnd(Node)) {
        Walk(Node->LeftExpToken);
        Walk(Node->RightExpToken);
        return;
      }
      if (Node->TokenType == etUNARY) {
        Walk(Node->LeftExpToken);
        return;
      }
      if (Node->TokenType == etEXTBINARY) FQuery.ExecuteError("Internal error: table filter error");
      return;
    }
    TDIRIDISourceTable* Table = FQuery.FindSourceTable(Tables);
    if (Table == nullptr) {
      FQuery.ExecuteError("Internal error: table correlation name " + Tables + " referenced in WHERE clause is " +
                          "not defined in the FROM clause");
    }
    Place(Node, *Table);
  }

 private:
  bool Plan() const { return FQuery.GeneratePlan(); }

  // A filter's costs (its keys counted in the index) are read by the plan,
  // weighed against other filters in a join, and choose between the sides
  // of an AND; a lone condition of a table read alone needs none.
  bool NeedsCosts(const TDIRIDIExprToken* Prepared) const {
    return Plan() || FQuery.FJoinedResult || HasAnd(Prepared);
  }
  static bool HasAnd(const TDIRIDIExprToken* Node) {
    if (Node == nullptr) return false;
    return IsAnd(Node) || HasAnd(Node->LeftExpToken) || HasAnd(Node->RightExpToken);
  }

  // Prepared gives up the tree only after the cursor has accepted it, so it still owns the tree if
  // AddFilter raises. Afterwards Prepared is empty and must not be used; Handle names the new
  // filter.
  TDIRIDIFilter& AddFilter(TDIRIDISourceTable& Table, TDIRIDIExprTreePtr& Prepared, Integer& Handle) {
    TDIRIDICursor& Cursor = *Table.FCursor;
    Cursor.AddFilter(&FQuery, nullptr, Prepared.get(), true, nullptr, true, NeedsCosts(Prepared.get()), false, false,
                     Handle);
    Prepared.release();
    return *Cursor.FindFilter(Handle);
  }

  static LargeInt CostOf(const TDIRIDIFilter& Filter) {
    return Filter.FilterTokens() != nullptr ? Filter.FilterTokens()->OptimizeCost : 0;
  }

  // Adds the filter's cost to the query's total, which Place later uses as the limit for filters
  // without an index.
  void AsFilter(TDIRIDIExprToken* Node, TDIRIDISourceTable& Table, TDIRIDIExprTreePtr& Prepared) {
    Integer Handle = 0;
    TDIRIDIFilter& Filter = AddFilter(Table, Prepared, Handle);
    FQuery.FTotalWhereCost += CostOf(Filter);
    FQuery.FWhereCostSet = true;
    if (Plan()) PlanFilterCondition(FQuery, Node, Filter, Table);
    Table.FCursor->ActivateFilter(Handle);
  }

  // The condition is tested row by row in the form a filter would test it
  // (LIKE '%' true for a blank, a NULL literal typed by its column), so
  // that a canned result gives the rows a live one does.
  void AsTempScan(TDIRIDIExprToken* Node) {
    TDIRIDIExprToken* Copy = Prepare(Node).release();
    // The copy becomes a branch of the scan expression, so it must not keep a link to a former
    // parent.
    Copy->UpperExpToken = nullptr;
    AddAndExpression(FQuery.FTempScanExpressionTokens, Copy);
    FQuery.FHasTempScanExpressions = true;
  }

  TDIRIDIExprTreePtr Prepare(TDIRIDIExprToken* Node) {
    return TDIRIDIExprTreePtr(PrepareFilterExpression(Node, &FQuery, &TDIRIDIQueryManager::SourceFieldValueCallback,
                                                      FQuery.EvaluationLocale(), false, false));
  }

  void Place(TDIRIDIExprToken* Node, TDIRIDISourceTable& Table) {
    TDIRIDIExprTreePtr Prepared = Prepare(Node);
    // These results take every condition as a filter before the pass is looked at, so a second
    // pass would add the same filters again.
    if (FQuery.FLiveResult || FQuery.FSimpleFunctionResult) {
      AsFilter(Node, Table, Prepared);
      return;
    }
    const bool Joined = FQuery.FJoinedResult && FQuery.FSourceTables.Count() > 1;
    // Filtering the inner side of a left outer join early would change its matches: with b.x = 5
    // applied to b first, a row that matched only b.x = 3 would appear unmatched, with NULLs. Such
    // conditions are therefore tested on the joined rows.
    const bool Outer = Joined && IsUnderLeftOuterJoin(FQuery, &Table);
    const TDIRIDIOptimizeLevel Level = Table.FCursor->GetExpressionOptimizeLevel(Prepared.get(), false);
    if (Level != olNone) {
      if (FPass != 1) return;
      if (Outer) {
        AsTempScan(Node);
        if (Plan()) PlanOuterCondition(FQuery, Node, Table);
        return;
      }
      AsFilter(Node, Table, Prepared);
      return;
    }
    if (FPass == 1) return;
    if (Outer) {
      AsTempScan(Node);
      if (Plan()) PlanOuterCondition(FQuery, Node, Table);
      return;
    }
    if (!Joined) {
      AsTempScan(Node);
      if (Plan()) PlanScanCondition(FQuery, Node, Level, Table);
      return;
    }
    // The filter has to be added before its cost is known. With a total of 4000, a cost of 9000
    // drops it again in favour of the row test, while 3000 keeps it and raises the limit for the
    // next condition to 7000. With no cost recorded yet, the first filter is kept whatever it
    // costs.
    Integer Handle = 0;
    TDIRIDIFilter& Filter = AddFilter(Table, Prepared, Handle);
    const LargeInt Cost = CostOf(Filter);
    if (FQuery.FWhereCostSet && Cost > FQuery.FTotalWhereCost) {
      Table.FCursor->DropFilter(Handle, false);
      AsTempScan(Node);
      if (Plan()) PlanScanCondition(FQuery, Node, Level, Table);
      return;
    }
    FQuery.FTotalWhereCost += Cost;
    FQuery.FWhereCostSet = true;
    if (Plan()) PlanFilterCondition(FQuery, Node, Filter, Table);
    Table.FCursor->ActivateFilter(Handle);
  }

  TDIRIDIQueryManager& FQuery;
  const Byte FPass;
};

}  // namespace

void ResetExecutionState(TDIRIDIQueryManager& Query) {
  Query.FWhereCostSet = false;
  Query.FTotalWhereCost = 0;
  for (TDIRIDISourceTable* Table : Query.FSourceTables) {
    for (TDIRIDIJoin* Join : Table->FJoins) {
      Join->DropJoinFilter();
      Join->FScanTokensGenerated = false;
    }
  }
  // Runs after every join has dropped its own filter, so that no join still holds one when the
  // cursors discard theirs.
  for (TDIRIDISourceTable* Table : Query.FSourceTables) {
    if (Table->IsOpen()) Table->FCursor->DropAllFilters();
    Table->FEndOfTable = false;
    Table->FBeginOfTable = false;
  }
  Query.FSubSelectFilterHandle = 0;
  FreeExpression(Query.FTempScanExpressionTokens);
  Query.FHasTempScanExpressions = false;
}

// Run pass 1 first, since its costs set the limit for the next, and call ResetExecutionState
// before a new execution so that filters and costs don't pile up.
void ApplyWhereConditions(TDIRIDIQueryManager& Query, Byte Pass) {
  TConditionPlacer(Query, Pass).Walk(Query.FWhereExpressionTokens);
}

// Tries to make the smallest inner-joined table the driver, keeping the change only if the joins
// optimize no worse and their conditions can still be evaluated. With a master of 10000 rows and
// candidates of 200 and 500, it tries 200 first, then 500 if that is refused.
void OptimizeJoinOrder(TDIRIDIQueryManager& Query) {
  const TDIRIDIOptimizeLevel Before = GetJoinOptimizeLevel(Query);
  if (Query.GeneratePlan()) PlanJoinOrdering(Query);
  Query.FLastSmallestTable.Clear();
  bool Attempted = false;
  bool Kept = false;
  bool HasJoinScanTokens = false;
  for (const TDIRIDISourceTable* Table : Query.FSourceTables) {
    if (Table->FJoinScanTokens != nullptr) HasJoinScanTokens = true;
  }
  const Integer Rounds = Query.FSourceTables.Count();
  for (Integer Round = 0; Round < Rounds && !Kept; ++Round) {
    if (Query.FNoJoinOptimizations || HasJoinScanTokens) break;
    TDIRIDISourceTable* Master = Query.MasterSourceTable();
    const Integer MasterCount = Master->FCursor->RecordCount();
    TDIRIDISourceTable* Candidate = nullptr;
    Integer CandidateCount = 0;
    for (TDIRIDISourceTable* Table : Query.FSourceTables) {
      TDIRIDISourceTable* Source = Query.FindJoinSource(jtInner, Table);
      if (Source == nullptr || IsUnderLeftOuterJoin(Query, Source) || Query.FLastSmallestTable.Find(Table) >= 0) {
        continue;
      }
      // Outside a SELECT, no table of the master's own join tree may take over as driver.
      if (Query.FQueryType != qtSelect &&
          (Table == Master || Query.GetJoinTreeRoot(Table) == Master)) {
        continue;
      }
      const Integer Count = Table->FCursor->RecordCount();
      if (Candidate == nullptr || Count < CandidateCount) {
        Candidate = Table;
        CandidateCount = Count;
      }
    }
    // The candidate is the smallest left, so if it doesn't beat the master no other can; an equal
    // count also stops the search.
    if (Candidate == nullptr || CandidateCount >= MasterCount) break;
    MakeDriverTable(Query, jtInner, Candidate);
    RenumberJoinOrders(Query);
    // Recorded before the check, so a refused table isn't picked again in the next round.
    Query.FLastSmallestTable.Add(Candidate);
    const TDIRIDIOptimizeLevel After = GetJoinOptimizeLevel(Query);
    if (NotWorse(Before, After) && JoinConditionsReadEarlierTables(Query)) {
      Kept = true;
      break;
    }
    // Puts the old driver back and renumbers, so the next round starts from a consistent order.
    MakeDriverTable(Query, jtInner, Master);
    RenumberJoinOrders(Query);
    Attempted = true;
  }
  if (!Query.GeneratePlan()) return;
  if (Kept) {
    PlanOptimizedJoinOrdering(Query);
    return;
  }
  if (!Attempted && Query.FNoJoinOptimizations) {
    Query.AddPlanLine("The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE "
                      "clause");
  } else {
    Query.AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
  }
  Query.AddPlanBlankLine();
}

}  // namespace diridi
