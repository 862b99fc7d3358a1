// Small builders of expression tokens and trees for the expression tests.
#pragma once

#include <string>

#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"

namespace diridi::exprtest {

// A String constant holding Text (DataSize = length + 1).
TDIRIDIExprToken* StringConst(const std::string& Text, const std::string& Literal = "");
TDIRIDIExprToken* IntegerConst(Integer Value);
TDIRIDIExprToken* Field(const std::string& Name, Byte DataType = 0, Integer DataSize = 0);
TDIRIDIExprToken* Binary(TDIRIDIExprOperator Operator, const std::string& Literal,
                         TDIRIDIExprToken* Left, TDIRIDIExprToken* Right);
TDIRIDIExprToken* Unary(TDIRIDIExprOperator Operator, const std::string& Literal,
                        TDIRIDIExprToken* Operand);
// A node of Kind with the given arguments (nullptr entries allowed).
TDIRIDIExprToken* WithArgs(TDIRIDIExprTokenType Kind, TDIRIDIExprOperator Operator,
                           const std::string& Literal,
                           std::initializer_list<TDIRIDIExprToken*> Arguments);

// The text of a String value buffer.
std::string TextOf(const TDIRIDIExprToken& Token);
Integer IntegerOf(const TDIRIDIExprToken& Token);

}  // namespace diridi::exprtest
