// IF, IFNULL, COALESCE, NULLIF and CASE: only the branch taken is
// evaluated, and its value is cast into the node's common type.
#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/expr/functions.h"
#include "engine/foundation/expr/operators.h"

namespace diridi {

namespace {

void TakeBranch(TDIRIDIExprToken& Token, Integer Index, const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* Branch = EvaluateArgument(Token, Index, Context);
  if (Branch == nullptr) {
    SetNullValue(Token);
    return;
  }
  CastTokenValue(Token, *Branch);
}

void Coalesce(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  for (Integer I = 0; I < Token.ArgumentCount(); ++I) {
    TDIRIDIExprToken* Argument = EvaluateArgument(Token, I, Context);
    if (Argument != nullptr && !Argument->IsNull) {
      CastTokenValue(Token, *Argument);
      return;
    }
  }
  SetNullValue(Token);
}

// NULLIF(a, b): NULL when a equals b (NULL equals NULL), else a. The third
// argument is the Boolean the verifier adds as room for the comparison.
void NullIf(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* A = EvaluateArgument(Token, 0, Context);
  TDIRIDIExprToken* B = EvaluateArgument(Token, 1, Context);
  if (A == nullptr || B == nullptr) {
    SetNullValue(Token);
    return;
  }
  TDIRIDIExprToken Local;
  TDIRIDIExprToken* Scratch = Token.GetArgumentExpToken(2);
  if (Scratch == nullptr) Scratch = &Local;
  SetBooleanValue(*Scratch, false);
  EvaluateBinaryOperator(eoEQ, *A, *B, *Scratch, Context.Locale);
  if (TokenIsTrue(*Scratch)) {
    SetNullValue(Token);
  } else {
    Token.CopyValue(*A);
  }
}

// CASE: argument 0 holds the conditions, argument 1 the results with the
// ELSE result last.
void Case(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* Options = Token.GetArgumentExpToken(0);
  TDIRIDIExprToken* Results = Token.GetArgumentExpToken(1);
  if (Options == nullptr || Results == nullptr) {
    SetNullValue(Token);
    return;
  }
  Integer Chosen = Options->ArgumentCount();
  for (Integer I = 0; I < Options->ArgumentCount(); ++I) {
    TDIRIDIExprToken* Condition = EvaluateArgument(*Options, I, Context);
    if (Condition != nullptr && !Condition->IsNull && TokenIsTrue(*Condition)) {
      Chosen = I;
      break;
    }
  }
  TDIRIDIExprToken* Result = EvaluateArgument(*Results, Chosen, Context);
  if (Result == nullptr) {
    SetNullValue(Token);
    return;
  }
  CastTokenValue(Token, *Result);
}

}  // namespace

bool EvaluateConditionalFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  switch (Token.TokenOperator) {
    case eoIF: {
      TDIRIDIExprToken* Condition = EvaluateArgument(Token, 0, Context);
      // A NULL condition holds 0 and takes the ELSE branch.
      TakeBranch(Token, Condition != nullptr && TokenIsTrue(*Condition) ? 1 : 2, Context);
      return true;
    }
    case eoIFNULL: {
      TDIRIDIExprToken* Tested = EvaluateArgument(Token, 0, Context);
      TakeBranch(Token, Tested == nullptr || Tested->IsNull ? 1 : 2, Context);
      return true;
    }
    case eoCOALESCE:
      Coalesce(Token, Context);
      return true;
    case eoNULLIF:
      NullIf(Token, Context);
      return true;
    case eoCASE:
      Case(Token, Context);
      return true;
    default:
      return false;
  }
}

}  // namespace diridi
