// The built-in functions of the expression language, as the evaluator
// computes them (etFUNC tokens).
//
// Each family lives in a file of its own:
//   functions_text.cpp         UPPER, LOWER, SUBSTRING, REPLACE, POS, OCCURS,
//                              TRIM, LENGTH, LEFT, RIGHT, REPEAT, CONCAT, the
//                              aggregates and LIST
//   functions_numeric.cpp      ABS, ROUND, TRUNCATE, MOD, the float
//                              functions, CEILING, FLOOR, PI, RAND, SIGN
//   functions_date.cpp         EXTRACT, the ...FROMMSECS splits, CAST and the
//                              CURRENT_ values
//   functions_conditional.cpp  IF, IFNULL, COALESCE, NULLIF, CASE
//   functions_external.cpp     TEXTSEARCH, TEXTOCCURS, LASTAUTOINC and custom
//                              functions (through evaluator_services.h)
//
// Conventions: arguments are evaluated only as a function needs them (the
// conditional functions evaluate only the branch they take); NULL text
// reads as empty; most text functions turn an empty result into NULL; a
// text result's DataSize becomes its length + 1. A missing argument (a
// malformed tree) makes the result NULL rather than reading past the list.
// Sizes of computed text are checked in 64 bits against
// kMaxComputedValueSize (operators.h).
//
// Threads: as the evaluator's.
#pragma once

#include <string_view>

#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/expr_token.h"

namespace diridi {

// Computes an etFUNC token; operators without a function of their own (the
// EXISTS sub-selects, the CASE parts) leave the token as it is.
void EvaluateFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context);

// EXTRACT of the part that Result's operator names (eoEXTRACTYEAR ..
// eoEXTRACTMSECOND) from a Date, Time or Timestamp operand into Result (an
// Integer); a part the operand's type does not hold gives 0, a NULL operand
// NULL.
void EvaluateExtractFunction(TDIRIDIExprToken& Operand, TDIRIDIExprToken& Result);

// A registered custom function (eoCUSTOMFUNC); never raises: a missing
// definition or caller, no result or a failing function give NULL.
void EvaluateCustomFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context);

// ---- the families; each answers false for an operator it does not own ----

bool EvaluateTextFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context);
bool EvaluateNumericFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context);
bool EvaluateDateFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context);
bool EvaluateConditionalFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context);
bool EvaluateExternalFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context);

// ---- helpers of the families ----

// Argument Index evaluated, or nullptr when the list has no such entry.
TDIRIDIExprToken* EvaluateArgument(TDIRIDIExprToken& Token, Integer Index,
                                   const TDIRIDIEvalContext& Context);
// Writes Text as the token's text value (DataSize = length + 1); an empty
// text gives NULL when EmptyIsNull.
void SetTextValue(TDIRIDIExprToken& Token, std::string_view Text, bool EmptyIsNull);
// Writes an Integer value.
void SetIntegerValue(TDIRIDIExprToken& Token, Integer Value);

}  // namespace diridi
