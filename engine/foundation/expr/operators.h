// Operator evaluation: the values of unary, binary and string-comparison
// nodes whose operands already hold their values.
//
// The evaluator hands each operator node here with its operands; the
// routine writes the node's value (and NULL flag where the operator can
// give NULL). Which operand types an operator accepts, and the type of its
// result, the verifier decided beforehand; a pair it would refuse leaves
// the result untouched.
//
// NULL rules:
//   comparisons  NULL = NULL is True, NULL <> NULL False; a NULL against a
//                value: = False, <> True, orderings False; both NULL: >=
//                and <= True, > and < False. A String or BLOB left operand
//                of an ordering compares its text at once (a NULL holds the
//                empty text); against an untyped right operand > and < give
//                False while >= and <= compare with the empty text.
//   AND, OR, NOT the values decide (a NULL Boolean holds 0).
//   arithmetic   a NULL operand gives NULL with a zero value, except that
//                text concatenation treats NULL text as empty; division and
//                MOD by zero give NULL.
// Booleans are written 0 or 1.
//
// Arithmetic: integers wrap (32 bits for an Integer result, 64 for a
// LargeInt one) and never overflow into undefined behaviour; BCD works on
// Currency values (x 10,000 in 64 bits) and a result beyond their range
// raises EDIRIDIFloatError, as does a Float result that overflows from
// finite operands.
//
// Threads: the routines touch only the tokens passed; a tree is used by one
// thread at a time.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_token.h"

namespace diridi {

// The floating-point error of expression arithmetic: an overflow, or an
// invalid operation (the square root of a negative number, a float whose
// whole part no integer result can hold).
class EDIRIDIFloatError : public EDIRIDIError {
 public:
  using EDIRIDIError::EDIRIDIError;
};
[[noreturn]] void RaiseFloatOverflow();
[[noreturn]] void RaiseFloatInvalidOperation();

// The largest value an expression computes (concatenation, REPEAT,
// REPLACE); a larger one raises EDIRIDIError instead of exhausting memory.
inline constexpr LargeInt kMaxComputedValueSize = 64 * 1024 * 1024;
// Raises EDIRIDIError when Size exceeds kMaxComputedValueSize.
void CheckComputedValueSize(LargeInt Size);

// eoNOT, eoMINUS, eoPLUS.
void EvaluateUnaryOperator(TDIRIDIExprOperator Operator, TDIRIDIExprToken& Operand,
                           TDIRIDIExprToken& Result);

// Comparisons, eoAND, eoOR, eoADD, eoSUB, eoMUL, eoDIV, eoMOD. Locale is
// the table's or query's locale ID, used by text comparisons only.
void EvaluateBinaryOperator(TDIRIDIExprOperator Operator, TDIRIDIExprToken& Left,
                            TDIRIDIExprToken& Right, TDIRIDIExprToken& Result, Cardinal Locale);

// eoEQ and eoNE of a prepared comparison whose left operand is String or
// BLOB: only PartialLength leading characters count (0: all), and case is
// ignored when asked.
void EvaluateStringCompare(TDIRIDIExprOperator Operator, Integer PartialLength,
                           bool CaseInsensitive, TDIRIDIExprToken& Left, TDIRIDIExprToken& Right,
                           TDIRIDIExprToken& Result, Cardinal Locale);

// ---- helpers shared with the evaluator and the functions ----

// The token becomes NULL with its value zeroed (at least its type's size).
void SetNullValue(TDIRIDIExprToken& Token);
// Writes a Boolean 0 or 1.
void SetBooleanValue(TDIRIDIExprToken& Token, bool Value);
// The token's text: NULL reads as empty; otherwise the bytes before the
// first zero within DataSize.
std::string_view TokenText(const TDIRIDIExprToken& Token);
// Whether an operand's value counts as true: a non-zero Boolean or integer.
bool TokenIsTrue(const TDIRIDIExprToken& Token);
// Makes sure the value buffer holds at least Size bytes, growing DataSize
// to Size when it must.
Byte* ValueRoom(TDIRIDIExprToken& Token, Integer Size);

}  // namespace diridi
