// Where each condition of a query runs at execution, and in which order
// the joined tables are read.
//
// Before each execution ResetExecutionState drops what the last one left:
// join filters, table filters, the temporary scan expression and the cost
// sums. ApplyWhereConditions then places the single-table conditions of
// the WHERE clause: pass 1 the ones the table's cursor can optimise (as
// filters, or per candidate row for a table read through an outer join),
// pass 0 the rest (as filters while they cost no more than the filters
// already placed, else per candidate row). OptimizeJoinOrder tries smaller
// tables as the driver, keeping a new order only when the join conditions
// stay at least as optimised.
//
// SELECT, UPDATE and DELETE share these steps.
//
// Threads: a statement is used by one thread at a time.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIQueryManager;

void ResetExecutionState(TDIRIDIQueryManager& Query);
void ApplyWhereConditions(TDIRIDIQueryManager& Query, Byte Pass);
void OptimizeJoinOrder(TDIRIDIQueryManager& Query);

}  // namespace diridi
