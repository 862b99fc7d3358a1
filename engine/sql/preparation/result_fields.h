// The result columns of a SELECT and the clauses checked against them:
// ORDER BY, GROUP BY, DISTINCT and HAVING.
//
// PrepareResultFields binds every result column (hidden aggregate columns
// appended, "*" expanded, types checked, names made unique), and replaces
// the aggregates inside expressions by references to the result columns
// that compute them. Such a reference is a column token whose DataSource is
// the TDIRIDIResultField; ResultFieldValueCallback reads it from a record
// of the result table.
//
// Threads: a statement is used by one thread at a time.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIQueryManager;
class TDIRIDIExprToken;
class TDIRIDIResultField;

// The most ORDER BY or GROUP BY columns the result's indexes hold beside
// the RecordID.
inline constexpr Integer MaxResultKeyColumns = 127;

void PrepareResultFields(TDIRIDIQueryManager& Query);
void VerifyOrderBy(TDIRIDIQueryManager& Query);
void VerifyGroupBy(TDIRIDIQueryManager& Query);
void VerifyDistinct(TDIRIDIQueryManager& Query);
void PrepareHaving(TDIRIDIQueryManager& Query);

// True when the column is an aggregate calculation (not an expression
// over aggregates).
bool IsAggregateColumn(const TDIRIDIResultField& Field);

// The evaluator's field callback for result-column references:
// RecordArgument is a record buffer of the query's result cursor.
void ResultFieldValueCallback(void* OwnerArgument, void* RecordArgument, TDIRIDIExprToken& FieldToken);

}  // namespace diridi
