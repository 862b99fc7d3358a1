// Builds expression trees directly for the tests of the evaluator, the
// functions and filter preparation, and a fake record that answers the
// field callback.
//
// Every builder returns a raw token that becomes part of the tree it is
// passed to; the test owns the root through a TDIRIDIExprTreePtr.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/tests/value_bytes_support.h"

namespace diridi::testing_support {

// Puts a value into a token: type, subtype, decimals, size and bytes.
inline void SetValue(TDIRIDIExprToken& T, const TVal& V) {
  T.DataType = V.Type;
  T.SubType = V.SubType;
  T.DataDecimals = V.Decimals;
  T.SetDataSize(V.Size);
  if (T.ValueBufferSize() < static_cast<Integer>(V.Bytes.size())) T.SetDataSize(static_cast<Integer>(V.Bytes.size()));
  std::memset(T.Value(), 0, static_cast<size_t>(T.ValueBufferSize()));
  if (!V.Bytes.empty()) std::memcpy(T.Value(), V.Bytes.data(), V.Bytes.size());
  T.SetDataSize(V.Size);
  T.IsNull = false;
}

inline TDIRIDIExprToken* NewToken(TDIRIDIExprTokenType Type, TDIRIDIExprOperator Operator,
                                  const std::string& Literal = "") {
  auto* T = new TDIRIDIExprToken();
  T->TokenType = Type;
  T->TokenOperator = Operator;
  T->TokenLiteral = Literal;
  return T;
}

inline TDIRIDIExprToken* Const(const TVal& V) {
  TDIRIDIExprToken* T = NewToken(etCONST, eoCONST, "const");
  SetValue(*T, V);
  return T;
}

// A NULL constant of a type (0: the untyped NULL literal).
inline TDIRIDIExprToken* Null(Byte Type = 0, Word Size = 0) {
  TDIRIDIExprToken* T = NewToken(etCONST, eoCONST, "NULL");
  T->DataType = Type;
  T->SetDataSize(Size);
  T->IsNull = true;
  return T;
}

// An operand: a value, or NULL of a type (0: the untyped NULL literal).
struct TOperand {
  std::optional<TVal> Value;
  Byte NullType = 0;
  Word NullSize = 0;
};
inline TOperand V(const TVal& Value) { return TOperand{Value}; }
inline TOperand NullOf(Byte Type = 0, Word Size = 0) { return TOperand{std::nullopt, Type, Size}; }
// A NULL String column: its buffer holds the empty text.
inline TOperand NullText() { return NullOf(DIRIDI_STRING, 1); }

// Puts an operand into a token.
inline void LoadOperand(TDIRIDIExprToken& T, const TOperand& O) {
  if (O.Value.has_value()) {
    SetValue(T, *O.Value);
    return;
  }
  T.DataType = O.NullType;
  T.SetDataSize(O.NullSize);
  std::memset(T.Value(), 0, static_cast<size_t>(T.ValueBufferSize()));
  T.IsNull = true;
}

// A constant token holding an operand.
inline TDIRIDIExprToken* OperandToken(const TOperand& O) {
  return O.Value.has_value() ? Const(*O.Value) : Null(O.NullType, O.NullSize);
}

inline TDIRIDIExprToken* Field(const std::string& Name, Byte Type, Word Size, Byte SubType = 0) {
  TDIRIDIExprToken* T = NewToken(etFIELD, eoFIELD, Name);
  T->FieldName = Name;
  T->DataType = Type;
  T->SubType = SubType;
  T->SetDataSize(Size);
  return T;
}

inline TDIRIDIExprToken* Typed(TDIRIDIExprToken* T, Byte Type, Integer Size, Byte SubType = 0) {
  T->DataType = Type;
  T->SubType = SubType;
  T->SetDataSize(Size);
  return T;
}

inline TDIRIDIExprToken* Unary(TDIRIDIExprOperator Op, TDIRIDIExprToken* Operand, Byte Type,
                               Integer Size) {
  TDIRIDIExprToken* T = NewToken(etUNARY, Op);
  T->LeftExpToken = Operand;
  return Typed(T, Type, Size);
}

inline TDIRIDIExprToken* Binary(TDIRIDIExprOperator Op, TDIRIDIExprToken* L, TDIRIDIExprToken* R,
                                Byte Type = DIRIDI_BOOLEAN, Integer Size = 2) {
  TDIRIDIExprToken* T = NewToken(etBINARY, Op);
  T->LeftExpToken = L;
  T->RightExpToken = R;
  return Typed(T, Type, Size);
}

inline TDIRIDIExprToken* WithArgs(TDIRIDIExprToken* T, std::initializer_list<TDIRIDIExprToken*> Args) {
  for (TDIRIDIExprToken* A : Args) T->AddArgumentExpToken(A);
  return T;
}

inline TDIRIDIExprToken* Ext(TDIRIDIExprOperator Op, std::initializer_list<TDIRIDIExprToken*> Args) {
  return Typed(WithArgs(NewToken(etEXTBINARY, Op), Args), DIRIDI_BOOLEAN, 2);
}

inline TDIRIDIExprToken* Func(TDIRIDIExprOperator Op, std::initializer_list<TDIRIDIExprToken*> Args,
                              Byte Type, Integer Size, Byte SubType = 0,
                              const std::string& Literal = "") {
  return Typed(WithArgs(NewToken(etFUNC, Op, Literal), Args), Type, Size, SubType);
}

// Column values of one record by name; a missing entry is NULL. Counts the
// columns read.
struct TFakeRecord {
  std::map<std::string, TVal> Values;
  int Reads = 0;
};

// The field callback over a TFakeRecord passed as the record argument. A
// String takes its text length + 1 as its size, as the cursor's does.
inline void FakeFieldCallback(void*, void* RecordArgument, TDIRIDIExprToken& Token) {
  auto* Record = static_cast<TFakeRecord*>(RecordArgument);
  ++Record->Reads;
  auto Found = Record->Values.find(Token.FieldName);
  if (Found == Record->Values.end()) {
    const Byte Type = Token.DataType;
    std::memset(Token.Value(), 0, static_cast<size_t>(Token.ValueBufferSize()));
    if (Type == DIRIDI_STRING) Token.SetDataSize(1);
    Token.IsNull = true;
    return;
  }
  TVal V = Found->second;
  if (V.Type == DIRIDI_STRING) V.Size = static_cast<Word>(std::strlen(reinterpret_cast<const char*>(V.Bytes.data())) + 1);
  const Byte SubType = Token.SubType;
  SetValue(Token, V);
  Token.SubType = SubType;
}

// Evaluates a tree over a fake record (nullptr: no record) with locale 0.
inline void Evaluate(TDIRIDIExprToken* Root, TFakeRecord* Record = nullptr) {
  TFakeRecord Empty;
  EvaluateExpression(Root, Record != nullptr ? Record : &Empty, nullptr, FakeFieldCallback, 0);
}

// The value a token holds, as a TVal of its own type and size.
inline TVal ValueOf(const TDIRIDIExprToken& T) {
  TVal V{T.DataType, static_cast<Word>(T.DataSize()), T.DataDecimals, {}, T.SubType};
  V.Bytes.assign(T.Value(), T.Value() + std::min(T.DataSize(), T.ValueBufferSize()));
  return V;
}

// Whether a token holds Expected (nullopt: NULL). Text compares up to the
// zero byte, fixed types their bytes.
inline ::testing::AssertionResult HoldsValue(const TDIRIDIExprToken& T, const std::optional<TVal>& Expected) {
  if (!Expected.has_value()) {
    if (T.IsNull) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected NULL, got " << Describe(ValueOf(T));
  }
  if (T.IsNull) return ::testing::AssertionFailure() << "expected " << Describe(*Expected) << ", got NULL";
  const TVal& E = *Expected;
  if (E.Type == DIRIDI_STRING || (E.Type == DIRIDI_BLOB && E.SubType == DIRIDI_MEMO)) {
    const std::string Want(reinterpret_cast<const char*>(E.Bytes.data()));
    const std::string Got(reinterpret_cast<const char*>(T.Value()));
    if (Want == Got && T.DataType == E.Type) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected '" << Want << "' (" << int(E.Type) << "), got '" << Got
                                         << "' (" << int(T.DataType) << ")";
  }
  if (T.ValueBufferSize() >= static_cast<Integer>(E.Bytes.size()) &&
      std::memcmp(T.Value(), E.Bytes.data(), E.Bytes.size()) == 0) {
    return ::testing::AssertionSuccess();
  }
  TVal Got = E;
  Got.Bytes.assign(T.Value(), T.Value() + std::min<size_t>(E.Bytes.size(), static_cast<size_t>(T.ValueBufferSize())));
  return ::testing::AssertionFailure() << "expected " << Describe(E) << ", got " << Describe(Got);
}

}  // namespace diridi::testing_support
