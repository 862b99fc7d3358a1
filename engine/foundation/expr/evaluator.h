// The expression evaluator: computes a verified expression tree for one
// record.
//
// Filters evaluate their tree once per candidate record, the cursor its
// computed columns, the SQL engine its conditions and select lists, filter
// preparation its field-free subtrees. The walk writes every token's Value
// and IsNull in place, bottom-up, so that the root holds the result and a
// tree evaluated for every record of a table reuses its buffers: nothing is
// allocated except for custom-function calls and text results that outgrow
// their token's buffer. AND, OR, IN, IF, IFNULL, COALESCE and CASE skip the
// subtrees whose value cannot matter, column reads included.
//
// Columns: every etFIELD token reached is handed to the field callback with
// the two opaque arguments the caller passed; the callback fills the
// token's Value and IsNull for the current record (a String token's
// DataSize becoming its text length + 1, a BLOB's its length, + 1 for a
// memo ending in a zero byte) and may set the token's DataSource. Without a
// callback a column raises engine error DIRIDI_SQLPARSE.
//
// The built-in functions are in functions.h; text search, LASTAUTOINC,
// sub-selects and custom functions reach later layers through the services
// of evaluator_services.h.
//
// Errors of the field callback, of the services and of the floating-point
// functions that do not give NULL pass to the caller unchanged; the tree is
// then left with partial values that the next evaluation overwrites.
//
// Threads: a tree is evaluated by one thread at a time.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_token.h"

namespace diridi {

// Fills FieldToken's value for the record that RecordArgument names.
using TDIRIDIFieldCallback = void (*)(void* OwnerArgument, void* RecordArgument,
                                      TDIRIDIExprToken& FieldToken);

// What one evaluation passes down the walk.
struct TDIRIDIEvalContext {
  void* RecordArgument = nullptr;
  void* OwnerArgument = nullptr;
  TDIRIDIFieldCallback FieldCallback = nullptr;
  Cardinal Locale = 0;  // comparisons, LIKE, UPPER and LOWER
};

// Evaluates the tree below Token (nil: nothing).
void EvaluateExpression(TDIRIDIExprToken* Token, void* RecordArgument, void* OwnerArgument,
                        TDIRIDIFieldCallback FieldCallback, Cardinal Locale);

// The walk itself, for a token that is known to be there.
void EvaluateToken(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context);

}  // namespace diridi
