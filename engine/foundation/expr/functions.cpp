/*
 * Routes a function token to the family that computes it and supplies the helpers that evaluate
 * arguments and store results in the token. The families are asked in turn until one claims the
 * operator.
 */
#include "engine/foundation/expr/functions.h"

#include <cstring>

#include "engine/foundation/expr/conversion_values.h"
#include "engine/foundation/expr/operators.h"

namespace diridi {

TDIRIDIExprToken* EvaluateArgument(TDIRIDIExprToken& Token, Integer Index,
                                   const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* Argument = Token.GetArgumentExpToken(Index);
  if (Argument != nullptr) EvaluateToken(*Argument, Context);
  return Argument;
}

void SetTextValue(TDIRIDIExprToken& Token, std::string_view Text, bool EmptyIsNull) {
  if (Text.empty() && EmptyIsNull) {
    SetNullValue(Token);
    return;
  }
  // The size is formed in 64 bits and checked before it is narrowed to Integer. The extra byte
  // holds the closing zero, so "abc" takes 4.
  const LargeInt Size = static_cast<LargeInt>(Text.size()) + 1;
  CheckComputedValueSize(Size);
  Token.IsNull = false;
  Token.SetDataSize(static_cast<Integer>(Size));
  std::memcpy(Token.Value(), Text.data(), Text.size());
  Token.Value()[Text.size()] = 0;
}

void SetIntegerValue(TDIRIDIExprToken& Token, Integer Value) {
  PutIntegerValue(ValueRoom(Token, 4), Value);
}

void EvaluateFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  if (EvaluateTextFunction(Token, Context)) return;
  if (EvaluateNumericFunction(Token, Context)) return;
  if (EvaluateDateFunction(Token, Context)) return;
  if (EvaluateConditionalFunction(Token, Context)) return;
  // The last family's answer is ignored, so an operator that no family claims raises no error
  // here.
  EvaluateExternalFunction(Token, Context);
}

}  // namespace diridi
