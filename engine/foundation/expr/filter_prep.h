// Filter-expression preparation: the executable copy of a verified
// expression that table filters and the SQL engine's WHERE and join
// conditions evaluate.
//
// In the copy
//   - every subtree without columns is computed once and replaced by a
//     constant, converted to the type of what it is compared with;
//   - = and <> against a string constant ending in "*" (unless the filter
//     switches the wildcard off), and LIKE with a pattern that is a plain
//     prefix followed by "%", become comparisons of a leading part of the
//     text (PartialLength); a lone "*" or "%" matches every record;
//   - comparisons of UPPER (or LOWER) of a column with UPPER (or LOWER) of
//     something else are marked case-insensitive, and the filter's own
//     case-insensitive option is carried into the string comparisons.
//
// Folding never changes what a comparison means. A constant that its
// column's type cannot hold exactly (IntegerColumn = 3.7, SmallIntColumn <
// 40000, DateColumn = a timestamp past midnight) is still converted to the
// column's type, so that index ranges can be built from it, but the
// comparison around it is adjusted: = becomes never true, <> always true,
// and < <= > >= move their bound to the nearest value of the column's type
// on the right side (IntegerColumn < 3.7 is IntegerColumn <= 3). IN drops
// members no column value can equal; BETWEEN moves its bounds likewise.
// Such a constant also carries InvalidValue when it lay outside the
// column's range.
//
// Ownership: PrepareFilterExpression returns a new tree that the caller
// owns (free it with FreeExpression); it shares no token with the source
// tree, which the caller may free at once. Each node's UpperExpToken leads
// to its parent in the new tree.
//
// Threads: one tree at a time per thread, as the evaluator.
#pragma once

#include <string_view>

#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/expr_token.h"

namespace diridi {

// The prepared copy of Token (nil for a nil tree, and for kinds the parser
// never makes). OwnerArgument, FieldCallback and Locale are handed to the
// evaluator when constants are folded; CaseInsensitive is the filter's
// option to compare text without regard to case; NoPartialMatch switches
// the "*" wildcard off.
TDIRIDIExprToken* PrepareFilterExpression(TDIRIDIExprToken* Token, void* OwnerArgument,
                                          TDIRIDIFieldCallback FieldCallback, Cardinal Locale,
                                          bool CaseInsensitive, bool NoPartialMatch);

// A new constant holding the value of the field-free Expression, converted
// to Reference's type, subtype, size and decimals unless it is text or
// already of that type. InvalidValue is set when the value lay outside the
// reference type's range (the nearest limit is held). The caller owns the
// token.
TDIRIDIExprToken* EvaluateConstExpression(TDIRIDIExprToken* Reference, TDIRIDIExprToken* Expression,
                                          void* RecordArgument, void* OwnerArgument,
                                          TDIRIDIFieldCallback FieldCallback, Cardinal Locale);

// Whether Text is a prefix followed by a run of the Wildcard: not empty,
// and either Wildcard characters only (Wildcard not being Escape), or not
// starting with the Wildcard, ending with an unescaped one, with every
// earlier Wildcard followed by another or escaped. Escape 0: none.
bool IsPrefixPattern(std::string_view Text, char Wildcard, char Escape);

}  // namespace diridi
