// Which source tables an expression reads: the tests the join reduction
// and the optimiser decide with.
//
// The referenced tables of an expression are the correlation names of the
// tables its columns belong to, written as one text with ";" between the
// names (sorted, without regard to case). An expression references
// "several tables" when that set holds two different names, with one
// exception: a comparison whose two sides both hold columns is several only
// when one of its sides is (a join condition between two tables is one
// condition, not a multi-table one). A sub-select IN or NOT IN always
// counts as several.
//
// Pure functions over a query's trees; one thread, as the statement.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIQueryManager;
class TDIRIDISourceTable;
class TDIRIDIExprToken;

// The source table a column token belongs to: the table its DataSource
// names once bound, else the one its correlation name and name find in
// the query that parsed it (Query when that is unknown); nullptr for a
// column of no table.
TDIRIDISourceTable* ColumnSourceTable(const TDIRIDIQueryManager& Query, const TDIRIDIExprToken& Column);

// The referenced tables of Token into Tables; True when several.
bool GetReferencedTables(const TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Token, AnsiString& Tables);

// The union of two referenced-table texts; True when it holds two
// different names.
bool MergeReferencedTables(const AnsiString& A, const AnsiString& B, AnsiString& Merged);

// Through NOT, AND and OR: a comparison both of whose sides hold columns
// of different tables, a LIKE whose first two arguments hold columns of
// different tables, or another extended predicate whose first argument
// holds columns and a further one columns of another table.
bool HasCrossTableComparison(const TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Token);

// The comparison operators =, <>, >, <, >=, <=.
bool IsComparisonOperator(const TDIRIDIExprToken* Token);

}  // namespace diridi
