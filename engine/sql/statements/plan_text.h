// The sections of a statement's execution plan, in their exact wording.
//
// Each writer appends its entries to the statement's plan through
// TDIRIDIQueryManager::AddPlanLine (which wraps at 80 columns). The
// callers write only while the statement's GeneratePlan is set; with it
// off nothing here runs, nor the work that only a plan needs.
//
// Threads: a statement is used by one thread at a time.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/text/plan_types.h"

namespace diridi {

class TDIRIDIQueryManager;
class TDIRIDISourceTable;
class TDIRIDIExprToken;
class TDIRIDIFilter;

// The statement, sub-query or merge-query header. (A plan is asked for
// rarely: the plan's writers stay out of the executions' way.)
[[gnu::cold]] void PlanHeader(TDIRIDIQueryManager& Query);
// The statement footer (rows and seconds), or a sub-query's dashes.
[[gnu::cold]] void PlanFooter(TDIRIDIQueryManager& Query);
// "Tables Involved" with every source table's record count.
void PlanTablesInvolved(TDIRIDIQueryManager& Query);
// "Result Set Generation" for a live result (its index order) or a canned
// one (its shape and order).
void PlanLiveResult(TDIRIDIQueryManager& Query);
void PlanCannedResult(TDIRIDIQueryManager& Query);
// "WHERE Clause Execution" and its notes.
void PlanWhereHeader(TDIRIDIQueryManager& Query);
// One condition: as a filter on Table, as an outer-join candidate check,
// or as a scan condition of Table.
void PlanFilterCondition(TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Condition, const TDIRIDIFilter& Filter,
                         const TDIRIDISourceTable& Table);
void PlanOuterCondition(TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Condition,
                        const TDIRIDISourceTable& Table);
void PlanScanCondition(TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Condition, TDIRIDIOptimizeLevel Level,
                       const TDIRIDISourceTable& Table);
// The join description: driver table, then every join in source order.
AnsiString JoinDescription(const TDIRIDIQueryManager& Query);
void PlanJoinOrdering(TDIRIDIQueryManager& Query);
void PlanOptimizedJoinOrdering(TDIRIDIQueryManager& Query);
// "Scan Expression Execution" for the query's scan expression.
void PlanScanExpression(TDIRIDIQueryManager& Query);
// "Join Execution" with or without costs.
void PlanJoinExecution(TDIRIDIQueryManager& Query);
// "Sub-Query Execution" for a sub-query's filter.
void PlanSubQueryFilter(TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Condition, const TDIRIDIFilter& Filter);

}  // namespace diridi
