// The join graph of a query, built at preparation, and its re-rooting.
//
// Every source table is joined to the next one in FROM order (cartesian),
// the JOIN clauses become typed joins, RIGHT OUTER joins are re-rooted into
// LEFT OUTER ones, redundant links go, and the comparisons of the WHERE
// clause that join two tables move into the graph (ExtractWhereJoins) while
// the conditions that span tables otherwise go to the query's scan
// expression. MakeDriverTable re-roots the graph at a table; the optimiser
// uses it to try smaller tables as the driver (execution/condition_placement.h).
//
// SELECT, UPDATE and DELETE share all of it.
//
// Errors: the verifier's (11949 at the expression or table) for faulty
// JOIN clauses; 11950 "Internal error: ..." for an inconsistent graph.
//
// Threads: a statement is used by one thread at a time.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/text/plan_types.h"

namespace diridi {

class TDIRIDIQueryManager;
class TDIRIDISourceTable;

void BuildCartesianJoins(TDIRIDIQueryManager& Query);
void AddJoinExpressions(TDIRIDIQueryManager& Query);
void ConvertRightOuterJoins(TDIRIDIQueryManager& Query);
void VerifyJoinTargets(TDIRIDIQueryManager& Query);
// Moves join conditions of the WHERE clause into the graph (unless
// NoWhereJoins) and conditions over several tables into the scan
// expression.
void ExtractWhereJoins(TDIRIDIQueryManager& Query, bool NoWhereJoins);
// Re-roots the graph so that Table is read before the table joining to it
// with a join of Kind (3: right outer, else inner, else cartesian).
void MakeDriverTable(TDIRIDIQueryManager& Query, TDIRIDIJoinType Kind, TDIRIDISourceTable* Table);
// The join graph of a canned SELECT, UPDATE or DELETE, in the order
// preparation builds it: cartesian chain, JOIN clauses, right outer joins
// converted.
void BuildJoinGraph(TDIRIDIQueryManager& Query);
// True when Table is the target of a left outer join, directly or through
// the inner joins above it.
bool IsUnderLeftOuterJoin(const TDIRIDIQueryManager& Query, const TDIRIDISourceTable* Table);

}  // namespace diridi
