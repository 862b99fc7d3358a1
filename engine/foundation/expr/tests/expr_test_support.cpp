/*
 * Builds expression tokens and small trees by hand, so that tests can use them without a parser.
 * Each builder returns a token made with new, which the caller owns. Operands and arguments are
 * linked and not copied, so they belong to the tree from then on and are freed with its root.
 * TextOf and IntegerOf read a stored value back.
 */
#include "engine/foundation/expr/tests/expr_test_support.h"

#include <cstring>

#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi::exprtest {

TDIRIDIExprToken* StringConst(const std::string& Text, const std::string& Literal) {
  auto* Token = new TDIRIDIExprToken;
  Token->TokenType = etCONST;
  // Without a Literal the text is put in single quotes, so StringConst("x") gets the literal 'x'.
  Token->TokenLiteral = Literal.empty() ? "'" + Text + "'" : Literal;
  Token->DataType = DIRIDI_STRING;
  // The size has to be set before the value is written, since it decides the buffer. It includes
  // the closing zero, which memcpy copies too: "x" takes 2 bytes.
  Token->SetDataSize(static_cast<Integer>(Text.size()) + 1);
  std::memcpy(Token->Value(), Text.c_str(), Text.size() + 1);
  return Token;
}

TDIRIDIExprToken* IntegerConst(Integer Value) {
  auto* Token = new TDIRIDIExprToken;
  Token->TokenType = etCONST;
  Token->TokenLiteral = std::to_string(Value);
  Token->DataType = DIRIDI_INTEGER;
  Token->SetDataSize(4);
  PutInt32LE(Token->Value(), Value);
  return Token;
}

TDIRIDIExprToken* Field(const std::string& Name, Byte DataType, Integer DataSize) {
  auto* Token = new TDIRIDIExprToken;
  Token->TokenType = etFIELD;
  Token->TokenLiteral = Name;
  Token->FieldName = Name;
  Token->DataType = DataType;
  Token->SetDataSize(DataSize);
  return Token;
}

TDIRIDIExprToken* Binary(TDIRIDIExprOperator Operator, const std::string& Literal,
                         TDIRIDIExprToken* Left, TDIRIDIExprToken* Right) {
  auto* Token = new TDIRIDIExprToken;
  Token->TokenType = etBINARY;
  Token->TokenOperator = Operator;
  Token->TokenLiteral = Literal;
  Token->LeftExpToken = Left;
  Token->RightExpToken = Right;
  return Token;
}

TDIRIDIExprToken* Unary(TDIRIDIExprOperator Operator, const std::string& Literal,
                        TDIRIDIExprToken* Operand) {
  auto* Token = new TDIRIDIExprToken;
  Token->TokenType = etUNARY;
  Token->TokenOperator = Operator;
  Token->TokenLiteral = Literal;
  // A sole operand goes on the left; the right link is not set.
  Token->LeftExpToken = Operand;
  return Token;
}

TDIRIDIExprToken* WithArgs(TDIRIDIExprTokenType Kind, TDIRIDIExprOperator Operator,
                           const std::string& Literal,
                           std::initializer_list<TDIRIDIExprToken*> Arguments) {
  auto* Token = new TDIRIDIExprToken;
  Token->TokenType = Kind;
  Token->TokenOperator = Operator;
  Token->TokenLiteral = Literal;
  // Null entries are added as well, so they count as arguments and the later ones keep their
  // positions.
  for (TDIRIDIExprToken* Argument : Arguments) Token->AddArgumentExpToken(Argument);
  return Token;
}

std::string TextOf(const TDIRIDIExprToken& Token) {
  return std::string(reinterpret_cast<const char*>(Token.Value()));
}

Integer IntegerOf(const TDIRIDIExprToken& Token) { return GetInt32LE(Token.Value()); }

}  // namespace diridi::exprtest
