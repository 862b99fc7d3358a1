// TDIRIDIExprVerifier: the type checker of expression trees.
//
// It walks a freshly parsed tree once, bottom-up: resolves column tokens
// through its owner's field callback, checks that every operand and
// argument has an acceptable data type, converts date and time literals
// compared with date and time values, optionally rewrites bare boolean or
// integer values into comparisons with TRUE, and fills in each node's
// result DataType, SubType, DataSize and DataDecimals, so that the
// evaluator never meets an ill-typed tree. Every node visited gets its
// parent in UpperExpToken.
//
// A cursor verifies its filters with it; the SQL engine verifies its
// statement expressions and uses its error routines and type checks for
// column definitions. Failures raise the owner's engine error code with the
// table and database names, the line and column of the token named and a
// message ending in " in " + the error context. A tree interrupted by an
// error may be partly retyped or rewritten; its owner frees it.
//
// Threads: one verifier serves one cursor or statement, one thread at a
// time.
#pragma once

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_error_reporter.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_type_sets.h"

namespace diridi {

// Looks a column up by the token's name (and alias) and fills its
// DataType, SubType, DataSize, DataDecimals, FieldNumber and DataSource;
// false when the name is no column.
using TDIRIDIExprFieldCallback = bool (*)(TDIRIDIBaseObject* ClientData,
                                          TDIRIDIExprToken& FieldToken);

// What a query of the SQL engine does for the verifier when it is the field
// callback's client data: LASTAUTOINC and IDENT_CURRENT name a table that
// the query must open as an extra source table.
class TDIRIDIExprQueryContext {
 public:
  virtual ~TDIRIDIExprQueryContext() = default;
  // Creates a source table of the query for TableName, keeps it among the
  // query's extra tables (the query owns it) and returns it.
  virtual TDIRIDIBaseObject* AddExtraSourceTable(const AnsiString& TableName) = 0;
};

// The error settings (code, names, context) come from the base.
class TDIRIDIExprVerifier : public TDIRIDIExprErrorReporter {
 public:
  explicit TDIRIDIExprVerifier(TDIRIDIBaseObject* Owner = nullptr) : FOwner(Owner) {}

  TDIRIDIBaseObject* Owner() const { return FOwner; }
  void SetFieldCallback(TDIRIDIBaseObject* ClientData, TDIRIDIExprFieldCallback FieldCallback) {
    FFieldClientData = ClientData;
    FFieldCallback = FieldCallback;
  }

  // Verifies the whole tree below ExpToken (filters: both flags true).
  // TransformBooleans turns a bare boolean or integer value that stands
  // where a condition belongs into a comparison with TRUE;
  // AllowUnknownTypes lets a value of unknown type (NULL, an unbound
  // parameter) pass every type check.
  void VerifyExpression(TDIRIDIExprToken* ExpToken, bool TransformBooleans, bool AllowUnknownTypes);

  // ---- Type checks: each raises ExpectedTypesError on failure ----
  void CheckTypes(const TDIRIDIExprToken& ExpToken, const TDIRIDITypeSet& Valid,
                  bool AllowUnknownTypes) const;
  void CheckUnaryTypes(const TDIRIDIExprToken& ExpToken, bool AllowUnknownTypes) const;
  void CheckBinaryTypes(TDIRIDIExprOperator Operator, const TDIRIDIExprToken& LeftExpToken,
                        const TDIRIDIExprToken& RightExpToken, bool AllowUnknownTypes) const;
  // Two values that end up in one place (a custom-function parameter and
  // its argument, neighbouring results of IF, COALESCE, CASE ...).
  void CheckArgumentTypes(const TDIRIDIExprToken& LeftExpToken,
                          const TDIRIDIExprToken& RightExpToken, bool AllowUnknownTypes) const;
  void CheckCastTypes(const TDIRIDIExprToken& SourceToken, const TDIRIDIExprToken& DestToken,
                      bool AllowUnknownTypes) const;
  // A String value against the String group, anything else against Memo.
  void CheckStringTypes(const TDIRIDIExprToken& ExpToken, bool AllowUnknownTypes) const;
  void CheckBlobTypes(const TDIRIDIExprToken& ExpToken, bool AllowUnknownTypes) const;
  void CheckStringNumericDateTimeTypes(const TDIRIDIExprToken& ExpToken,
                                       bool AllowUnknownTypes) const;
  void CheckBooleanTypes(const TDIRIDIExprToken& ExpToken, bool AllowUnknownTypes) const;
  void CheckNumericTypes(const TDIRIDIExprToken& ExpToken, bool AllowUnknownTypes) const;
  void CheckNumericDateTimeTypes(const TDIRIDIExprToken& ExpToken, bool AllowUnknownTypes) const;
  void CheckIntegerTypes(const TDIRIDIExprToken& ExpToken, bool AllowUnknownTypes) const;
  void CheckDateTimeTypes(const TDIRIDIExprToken& ExpToken, bool AllowUnknownTypes) const;

  // ---- Token kinds: each raises ExpectedTokenTypesError ----
  void CheckFieldTokenType(const TDIRIDIExprToken& ExpToken) const;
  void CheckConstantTokenType(const TDIRIDIExprToken& ExpToken) const;
  void CheckFieldConstantTokenType(const TDIRIDIExprToken& ExpToken) const;

  // Fixes DataSize and DataDecimals of a token carrying an SQL type (a
  // CAST node, a column definition) and checks its length and scale.
  void VerifyDataTypeToken(TDIRIDIExprToken& ExpToken) const;
  // When LeftToken is a date, time or timestamp and RightToken a String
  // constant, converts the constant in place into the left token's type;
  // text that does not convert raises ExpectedTypesError (date/time group)
  // at the constant.
  void VerifyDateTimeLiteral(const TDIRIDIExprToken& LeftToken, TDIRIDIExprToken& RightToken) const;

  // ---- Errors ----
  [[noreturn]] void ExpectedTypesError(const TDIRIDIExprToken& ExpToken,
                                       const TDIRIDITypeSet& Expected) const;
  [[noreturn]] void ExpectedTokenTypesError(const TDIRIDIExprToken& ExpToken,
                                            const TDIRIDITokenKinds& ExpectedTokenTypes) const;
  [[noreturn]] void ExpectedExpressionError(const TDIRIDIExprToken& ExpToken,
                                            const AnsiString& ExpectedExpression) const;
  [[noreturn]] void GeneralError(Integer Line, Integer Column, const AnsiString& ErrorMessage) const;
  // At the rightmost position within ExpToken.
  [[noreturn]] void GeneralError(TDIRIDIExprToken* ExpToken, const AnsiString& ErrorMessage) const;

  // ---- Tree predicates for filter preparation and the optimiser ----
  static bool IsCaseFunctionToken(const TDIRIDIExprToken* ExpToken);
  static bool IsCaseFunctionOfField(const TDIRIDIExprToken* ExpToken);
  static bool IsTextSearchToken(const TDIRIDIExprToken* ExpToken);

 private:
  void Verify(TDIRIDIExprToken* Node, TDIRIDIExprToken* Parent);
  void VerifyUnary(TDIRIDIExprToken& Node);
  void VerifyBinary(TDIRIDIExprToken& Node);
  void VerifyExtendedBinary(TDIRIDIExprToken& Node);
  void VerifyField(TDIRIDIExprToken& Node);
  // expr_verifier_functions.cpp
  void VerifyFunction(TDIRIDIExprToken& Node);
  void VerifyArguments(TDIRIDIExprToken& Node, Integer First = 0);
  void VerifyCustomFunction(TDIRIDIExprToken& Node);
  void VerifyCase(TDIRIDIExprToken& Node);
  // The arguments First..Last must meet in one result type.
  void VerifyCommonResultType(TDIRIDIExprToken& Node, Integer First, Integer Last,
                              const char* Name);
  void VerifyExtractArgument(TDIRIDIExprToken& Argument);
  void VerifyTableNameArgument(TDIRIDIExprToken& Node);
  // Converts a String constant's text into a Date, Time or Timestamp value
  // in place; false (the constant unchanged) when the text is no such value.
  static bool ConvertDateTimeText(TDIRIDIExprToken& Constant, Byte DataType);
  // expr_verifier_types.cpp
  void SetBinaryResultType(TDIRIDIExprToken& Node) const;
  void RewriteBoolean(TDIRIDIExprToken& Node) const;

  TDIRIDIBaseObject* FOwner;
  TDIRIDIBaseObject* FFieldClientData = nullptr;
  TDIRIDIExprFieldCallback FFieldCallback = nullptr;
  // The flags of the walk under way.
  bool FTransformBooleans = false;
  bool FAllowUnknownTypes = false;
};

}  // namespace diridi
