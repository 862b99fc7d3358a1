// A compact text dump of a parsed statement, for tests and diagnostics.
//
// One line per part, indented two blanks per level of nesting: the query
// line (statement type and the flags and settings that differ from a fresh
// query), then its result columns, source tables, joins, conditions,
// orderings, targets, values, column and index definitions, each with the
// attributes that are set, then its sub-queries and merged queries.
// Expressions are written fully parenthesised, so that the tree's shape
// shows: (a > 1), (b AND c), SUM(x), t.a, ? for a parameter, {SELECT ...}
// for a sub-select.
//
// Pure functions; any thread, on a statement no other thread changes.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIQueryManager;
class TDIRIDIExprToken;

AnsiString DumpQuery(const TDIRIDIQueryManager& Query);
AnsiString DumpExpression(const TDIRIDIExprToken* Token);

}  // namespace diridi
