/*
 * Computes an expression tree by recursion, leaving each result in the token it belongs to.
 * EvaluateExpression packs the caller's arguments into one context, and EvaluateToken dispatches
 * on the token type: columns go to the field callback, functions to EvaluateFunction, and
 * operators to the helpers here, which evaluate their operands through EvaluateToken before
 * combining them. The parent token also serves as scratch space while IN and BETWEEN run their
 * comparisons, so its value is final only once EvaluateExtendedBinary has written the outcome.
 */
#include "engine/foundation/expr/evaluator.h"

#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/evaluator_services.h"
#include "engine/foundation/expr/functions.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/text/patterns.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {

namespace {

// The details carry the token's line and column, so the error points at the place of the column in
// the expression.
[[noreturn]] void RaiseColumnWithoutCallback(const TDIRIDIExprToken& Token) {
  TDIRIDIErrorDetails Details;
  Details.Message = "Internal error: Column \"" + Token.FieldName + "\" specified illegally";
  Details.Line = Token.Line;
  Details.Column = Token.Column;
  RaiseEngineError(DIRIDI_SQLPARSE, Details);
}

// A BLOB counts as text here whatever its subtype.
bool IsTextType(Byte DataType) { return DataType == DIRIDI_STRING || DataType == DIRIDI_BLOB; }

// AND and OR evaluate the right operand only when it can change the
// result.
void EvaluateLogical(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* Left = Token.LeftExpToken;
  TDIRIDIExprToken* Right = Token.RightExpToken;
  if (Left == nullptr || Right == nullptr) return;
  EvaluateToken(*Left, Context);
  const bool LeftTrue = TokenIsTrue(*Left);
  // One test covers both short cuts. For OR the right side is true, so a true left operand decides
  // the result; for AND it is false, so a left operand that is not true decides it. FALSE AND x
  // compares false with false and stores False without touching x, while TRUE AND x goes on to
  // evaluate x.
  if (LeftTrue == (Token.TokenOperator == eoOR)) {
    SetBooleanValue(Token, LeftTrue);
    return;
  }
  EvaluateToken(*Right, Context);
  EvaluateBinaryOperator(Token.TokenOperator, *Left, *Right, Token, Context.Locale);
}

void EvaluateBinary(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  if (Token.TokenOperator == eoAND || Token.TokenOperator == eoOR) {
    EvaluateLogical(Token, Context);
    return;
  }
  TDIRIDIExprToken* Left = Token.LeftExpToken;
  TDIRIDIExprToken* Right = Token.RightExpToken;
  if (Left == nullptr || Right == nullptr) return;
  EvaluateToken(*Left, Context);
  EvaluateToken(*Right, Context);
  // Only a comparison token whose left operand is text takes this path, the one that passes on
  // PartialLength and CaseInsensitive; other operand types go to the general operator below.
  if (Token.TokenType == etCOMPARE && IsTextType(Left->DataType)) {
    EvaluateStringCompare(Token.TokenOperator, Token.PartialLength, Token.CaseInsensitive, *Left,
                          *Right, Token, Context.Locale);
    return;
  }
  if (Token.TokenOperator == eoADD && IsTextType(Left->DataType) && IsTextType(Right->DataType)) {
    Token.DataDecimals = 0;
  }
  EvaluateBinaryOperator(Token.TokenOperator, *Left, *Right, Token, Context.Locale);
}

// Evaluates one argument and hands it back, or gives nullptr when the token has no argument at
// Index, which callers must test before using it.
TDIRIDIExprToken* EvaluatedArgument(TDIRIDIExprToken& Token, Integer Index,
                                    const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* Argument = Token.GetArgumentExpToken(Index);
  if (Argument != nullptr) EvaluateToken(*Argument, Context);
  return Argument;
}

bool EvaluateLike(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* Value = EvaluatedArgument(Token, 0, Context);
  TDIRIDIExprToken* Pattern = EvaluatedArgument(Token, 1, Context);
  TDIRIDIExprToken* Escape = EvaluatedArgument(Token, 2, Context);
  // A NULL value or pattern counts as no match rather than as NULL. The caller then applies the
  // negation, so NULL NOT LIKE 'a%' comes out True.
  if (Value == nullptr || Pattern == nullptr || Value->IsNull || Pattern->IsNull) return false;
  // Only the first byte of the escape text is used; a missing or NULL escape is passed on as 0.
  const char EscapeChar = Escape != nullptr && !Escape->IsNull ? static_cast<char>(Escape->Value()[0]) : 0;
  return StrMatchesLike(Context.Locale, reinterpret_cast<const char*>(Value->Value()),
                        reinterpret_cast<const char*>(Pattern->Value()), EscapeChar);
}

// The list members are evaluated in order up to the first one equal to the
// value.
bool EvaluateIn(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* Value = EvaluatedArgument(Token, 0, Context);
  if (Value == nullptr) return false;
  // Argument 0 is the value, so the list starts at 1. With no list members the loop does not run
  // and the result is False, which NOT IN turns into True.
  for (Integer I = 1; I < Token.ArgumentCount(); ++I) {
    TDIRIDIExprToken* Item = EvaluatedArgument(Token, I, Context);
    if (Item == nullptr) continue;
    // Token receives the outcome of each comparison, so it is set back to False first and nothing
    // left from the previous record or list member can pass for a match.
    SetBooleanValue(Token, false);
    EvaluateBinaryOperator(eoEQ, *Value, *Item, Token, Context.Locale);
    if (TokenIsTrue(Token)) return true;
  }
  return false;
}

// Both bounds are inclusive: 5 BETWEEN 5 AND 10 passes 5 >= 5 and then 5 <= 10. All three
// arguments are evaluated before the first comparison, even when the lower bound already rules the
// value out.
bool EvaluateBetween(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* Value = EvaluatedArgument(Token, 0, Context);
  TDIRIDIExprToken* Low = EvaluatedArgument(Token, 1, Context);
  TDIRIDIExprToken* High = EvaluatedArgument(Token, 2, Context);
  if (Value == nullptr || Low == nullptr || High == nullptr) return false;
  SetBooleanValue(Token, false);
  EvaluateBinaryOperator(eoGE, *Value, *Low, Token, Context.Locale);
  if (!TokenIsTrue(Token)) return false;
  EvaluateBinaryOperator(eoLE, *Value, *High, Token, Context.Locale);
  return TokenIsTrue(Token);
}

bool EvaluateSubSelectIn(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  // The result is not needed here, but the evaluation stores the outer value in the tree, where
  // SubSelectHasRows can reach it through Token. It must therefore come before that call.
  EvaluatedArgument(Token, 0, Context);
  TDIRIDIExprToken* SubSelect = Token.GetArgumentExpToken(1);
  TDIRIDIExprDataSources* Sources = InstalledExprDataSources();
  if (SubSelect == nullptr || Sources == nullptr) return false;
  return Sources->SubSelectHasRows(SubSelect->SourceObject, Token);
}

void EvaluateExtendedBinary(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  bool Result = false;
  bool Negate = false;
  switch (Token.TokenOperator) {
    case eoNOTLIKE:
      Negate = true;
      [[fallthrough]];
    case eoLIKE:
      Result = EvaluateLike(Token, Context);
      break;
    case eoNOTIN:
      Negate = true;
      [[fallthrough]];
    case eoIN:
      Result = EvaluateIn(Token, Context);
      break;
    case eoNOTSUBIN:
      Negate = true;
      [[fallthrough]];
    case eoSUBIN:
      Result = EvaluateSubSelectIn(Token, Context);
      break;
    case eoNOTBETWEEN:
      Negate = true;
      [[fallthrough]];
    case eoBETWEEN:
      Result = EvaluateBetween(Token, Context);
      break;
    default:
      return;
  }
  // Differing from Negate inverts the result for the NOT forms only: a match under NOT IN gives
  // true != true, hence False. This also overwrites whatever the comparisons left in Token.
  SetBooleanValue(Token, Result != Negate);
}

}  // namespace

// The tree is reused from record to record, so IsNull is cleared before a computed token is
// evaluated; otherwise a NULL from the previous record could survive. Constants are left out of
// that, since their IsNull is part of the value they were given.
void EvaluateToken(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  Token.InvalidValue = false;
  switch (Token.TokenType) {
    case etUNARY:
      Token.IsNull = false;
      if (Token.LeftExpToken == nullptr) return;
      EvaluateToken(*Token.LeftExpToken, Context);
      EvaluateUnaryOperator(Token.TokenOperator, *Token.LeftExpToken, Token);
      return;
    case etBINARY:
    case etCOMPARE:
      Token.IsNull = false;
      EvaluateBinary(Token, Context);
      return;
    case etEXTBINARY:
      Token.IsNull = false;
      EvaluateExtendedBinary(Token, Context);
      return;
    case etFIELD:
      Token.IsNull = false;
      if (Context.FieldCallback == nullptr) RaiseColumnWithoutCallback(Token);
      Context.FieldCallback(Context.OwnerArgument, Context.RecordArgument, Token);
      return;
    case etFUNC:
      Token.IsNull = false;
      EvaluateFunction(Token, Context);
      return;
    default:
      // Constants keep the value they were given.
      return;
  }
}

void EvaluateExpression(TDIRIDIExprToken* Token, void* RecordArgument, void* OwnerArgument,
                        TDIRIDIFieldCallback FieldCallback, Cardinal Locale) {
  if (Token == nullptr) return;
  // The context lives on this stack frame for the whole walk and is passed down by reference, so
  // nothing may keep a pointer to it after the call.
  const TDIRIDIEvalContext Context{RecordArgument, OwnerArgument, FieldCallback, Locale};
  EvaluateToken(*Token, Context);
}

}  // namespace diridi
