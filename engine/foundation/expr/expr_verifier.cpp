/*
 * Checks and annotates an expression tree in one recursive pass. Verify links a node to its
 * parent, confirms its shape and dispatches on its kind; operands and arguments are verified
 * before their parent's types are checked, because those checks read what the walk stored below.
 * Nodes are changed in place, so the pointer a parent holds stays good even when a value turns
 * into a comparison. Text constants beside date or time values are converted before the two types
 * are compared. A failed type or kind check ends in one of the error routines, which raise and do
 * not return.
 */
#include "engine/foundation/expr/expr_verifier.h"

#include <cstring>
#include <string>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_shape.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/values/value_text.h"

namespace diridi {

// ---- The walk ----

void TDIRIDIExprVerifier::VerifyExpression(TDIRIDIExprToken* ExpToken, bool TransformBooleans,
                                           bool AllowUnknownTypes) {
  // Kept in members because the recursion passes only a node and its parent. They must be set
  // before Verify starts, and they hold their values until the next call replaces them.
  FTransformBooleans = TransformBooleans;
  FAllowUnknownTypes = AllowUnknownTypes;
  Verify(ExpToken, nullptr);
}

void TDIRIDIExprVerifier::Verify(TDIRIDIExprToken* Node, TDIRIDIExprToken* Parent) {
  // A missing node is accepted, so an empty argument slot passes through VerifyArguments without a
  // test there.
  if (Node == nullptr) return;
  // Linked before the dispatch because RewriteBoolean looks at the parent to decide whether a
  // value stands as a condition. The root gets a null parent, which counts as such a place.
  Node->UpperExpToken = Parent;
  if (Node->TokenType == etCOMPARE) return;  // prepared for filters, past verification
  // Hand-built and unpacked trees are checked before anything is read
  // through their operands.
  if (const char* Fault = TokenStructureFault(*Node)) {
    RaiseExprError(Node->Line, Node->Column,
            "Invalid expression " + Node->TokenLiteral + " (" + Fault + ")");
  }
  switch (Node->TokenType) {
    case etUNARY:
      VerifyUnary(*Node);
      break;
    case etBINARY:
      VerifyBinary(*Node);
      break;
    case etEXTBINARY:
      VerifyExtendedBinary(*Node);
      break;
    case etFIELD:
      VerifyField(*Node);
      break;
    case etCONST:
      // A constant already carries its type, so the only thing left is to see whether it stands as
      // a condition.
      RewriteBoolean(*Node);
      break;
    case etFUNC:
      VerifyFunction(*Node);
      break;
    default:
      break;
  }
}

void TDIRIDIExprVerifier::VerifyUnary(TDIRIDIExprToken& Node) {
  // The reference stays valid across Verify, since a rewrite changes the operand node itself. With
  // the boolean rewrite on, NOT Flag over an integer column first turns the operand into Flag =
  // TRUE, which then passes the Boolean check that the integer would have failed.
  TDIRIDIExprToken& Operand = *Node.LeftExpToken;
  Verify(&Operand, &Node);
  CheckUnaryTypes(Node, FAllowUnknownTypes);
  if (Node.TokenOperator == eoNOT) {
    // A truth value, whatever the operand's size (a parameter's is not
    // known yet).
    Node.DataType = DIRIDI_BOOLEAN;
    Node.SubType = 0;
    Node.SetDataSize(2);
  } else {
    // Other unary operators give back the operand's own type, so a negated Float stays a Float of
    // the same size.
    Node.DataType = Operand.DataType;
    Node.SubType = Operand.SubType;
    Node.SetDataSize(Operand.DataSize());
  }
  Node.DataDecimals = Operand.DataDecimals;
}

void TDIRIDIExprVerifier::CheckUnaryTypes(const TDIRIDIExprToken& ExpToken,
                                          bool AllowUnknownTypes) const {
  // Reads the operand's type, so the operand must exist and must have been verified already.
  const TDIRIDIExprToken& Operand = *ExpToken.LeftExpToken;
  if (ExpToken.TokenOperator == eoNOT) {
    // Stricter than CheckBooleanTypes: an integer operand is refused here unless the rewrite has
    // made it a comparison.
    CheckTypes(Operand, TDIRIDITypeSet({DIRIDI_BOOLEAN}, {0}), AllowUnknownTypes);
  } else {
    CheckNumericTypes(Operand, AllowUnknownTypes);
  }
}

void TDIRIDIExprVerifier::VerifyBinary(TDIRIDIExprToken& Node) {
  TDIRIDIExprToken& Left = *Node.LeftExpToken;
  TDIRIDIExprToken& Right = *Node.RightExpToken;
  Verify(&Left, &Node);
  Verify(&Right, &Node);
  // Tried in both directions because the literal may stand on either side. With a Date on the left
  // and a text constant on the right, the first call makes the constant a Date and the second
  // finds no String constant to convert. Both must come before CheckBinaryTypes, which would
  // otherwise see a String opposite a Date.
  VerifyDateTimeLiteral(Left, Right);
  VerifyDateTimeLiteral(Right, Left);
  CheckBinaryTypes(Node.TokenOperator, Left, Right, FAllowUnknownTypes);
  SetBinaryResultType(Node);
}

void TDIRIDIExprVerifier::VerifyExtendedBinary(TDIRIDIExprToken& Node) {
  // Argument 0 is the value under test and the others are what it is tested against. All are
  // walked first, so their types are known below.
  VerifyArguments(Node);
  TDIRIDIExprToken& Value = *Node.GetArgumentExpToken(0);
  switch (Node.TokenOperator) {
    case eoLIKE:
    case eoNOTLIKE:
      for (Integer I = 0; I < Node.ArgumentCount(); ++I) {
        // The value and every further argument must be text on their own; nothing is converted or
        // compared pairwise here.
        CheckStringTypes(*Node.GetArgumentExpToken(I), FAllowUnknownTypes);
      }
      break;
    default:
      // IN, BETWEEN and the sub-select: each item against the value, as
      // an equality.
      for (Integer I = 1; I < Node.ArgumentCount(); ++I) {
        TDIRIDIExprToken& Item = *Node.GetArgumentExpToken(I);
        // A text constant as the value takes the type of the first date or time item it meets. For
        // '2020-01-31' IN (DateA, DateB), the check against DateA makes the value a Date, and
        // DateB is then compared with a Date.
        VerifyDateTimeLiteral(Value, Item);
        VerifyDateTimeLiteral(Item, Value);
        CheckBinaryTypes(eoEQ, Value, Item, FAllowUnknownTypes);
      }
      break;
  }
  Node.DataType = DIRIDI_BOOLEAN;
  Node.SubType = 0;
  Node.SetDataSize(2);
  Node.DataDecimals = 0;
}

void TDIRIDIExprVerifier::VerifyField(TDIRIDIExprToken& Node) {
  // The star names no single column, so it is not looked up. Without a callback a field keeps the
  // type it already has and is not rewritten.
  if (Node.FieldName == "*" || FFieldCallback == nullptr) return;
  if (!FFieldCallback(FFieldClientData, Node)) {
    TDIRIDITokenKinds Kinds;
    Kinds.set(etFIELD);
    ExpectedTokenTypesError(Node, Kinds);
  }
  // Must follow the callback, because the rewrite depends on the data type the callback fills in.
  RewriteBoolean(Node);
}

void TDIRIDIExprVerifier::VerifyArguments(TDIRIDIExprToken& Node, Integer First) {
  // First lets VerifyCustomFunction skip the arguments it has already walked itself.
  for (Integer I = First; I < Node.ArgumentCount(); ++I) {
    Verify(Node.GetArgumentExpToken(I), &Node);
  }
}

// ---- The boolean rewrite ----

void TDIRIDIExprVerifier::RewriteBoolean(TDIRIDIExprToken& Node) const {
  if (!FTransformBooleans) return;
  // Only the data type is tested here, not the subtype.
  if (!BooleanLikeTypeSet().DataTypes.test(Node.DataType)) return;
  const TDIRIDIExprToken* Parent = Node.UpperExpToken;
  // A condition stands at the root or directly under NOT, AND or OR. In A AND B = 3 with integer
  // columns, A becomes A = TRUE, while B stays as it is because its parent is the equality.
  if (Parent != nullptr && Parent->TokenOperator != eoNOT && Parent->TokenOperator != eoAND &&
      Parent->TokenOperator != eoOR) {
    return;
  }
  // The parent keeps pointing at Node, so Node itself becomes the
  // comparison and a copy of it takes its place as the left operand.
  TDIRIDIExprTreePtr True(new TDIRIDIExprToken);
  // The constant stays in its smart pointer until the end, where release() hands it to Node.
  True->TokenType = etCONST;
  True->TokenOperator = eoCONST;
  True->TokenLiteral = "TRUE";
  True->DataType = DIRIDI_BOOLEAN;
  True->SetDataSize(2);
  True->Value()[0] = 1;
  // The made-up constant borrows the position of the original value, so an error raised at it
  // still points into the source text.
  True->Line = Node.Line;
  True->Column = Node.Column;
  True->SourceObject = Node.SourceObject;
  auto* Value = new TDIRIDIExprToken;
  Value->Copy(Node);
  Value->Line = Node.Line;
  Value->Column = Node.Column;
  Value->ParamExpToken = Node.ParamExpToken;
  Value->FunctionDefinition = Node.FunctionDefinition;
  Value->UpperExpToken = &Node;
  // Children must name the copy as their parent. After IF(A, B, C) becomes IF(A, B, C) = TRUE, a
  // walk up from B has to reach the IF before the comparison.
  if (Value->LeftExpToken != nullptr) Value->LeftExpToken->UpperExpToken = Value;
  if (Value->RightExpToken != nullptr) Value->RightExpToken->UpperExpToken = Value;
  for (Integer I = 0; I < Value->ArgumentCount(); ++I) {
    if (TDIRIDIExprToken* Argument = Value->GetArgumentExpToken(I)) Argument->UpperExpToken = Value;
  }
  // The copy now carries the arguments; the comparison uses only its left and right operands.
  Node.ArgumentExpTokens().Clear();
  Node.TokenType = etBINARY;
  Node.TokenOperator = eoEQ;
  Node.TokenLiteral.assign(1, '=');
  // Everything that marked the node as a column, parameter or function is reset, so later code
  // sees a plain comparison.
  Node.FieldName.clear();
  Node.SourceAlias.clear();
  Node.FieldNumber = 0;
  Node.DataSource = nullptr;
  Node.ParamExpToken = nullptr;
  Node.FunctionDefinition = nullptr;
  Node.IsNull = false;
  Node.DataType = DIRIDI_BOOLEAN;
  Node.SubType = 0;
  Node.DataDecimals = 0;
  Node.SetDataSize(2);
  Node.LeftExpToken = Value;
  True->UpperExpToken = &Node;
  Node.RightExpToken = True.release();
}

// ---- Date and time literals ----

void TDIRIDIExprVerifier::VerifyDateTimeLiteral(const TDIRIDIExprToken& LeftToken,
                                                TDIRIDIExprToken& RightToken) const {
  // Does nothing unless the pair fits, so callers can try both directions without testing first.
  if (!IsDateTimeType(LeftToken.DataType)) return;
  if (RightToken.TokenType != etCONST || RightToken.DataType != DIRIDI_STRING) return;
  if (!ConvertDateTimeText(RightToken, LeftToken.DataType)) {
    ExpectedTypesError(RightToken, DateTimeTypeSet());
  }
  // Has to follow the conversion, which sets the decimals to 0.
  RightToken.DataDecimals = LeftToken.DataDecimals;
}

bool TDIRIDIExprVerifier::ConvertDateTimeText(TDIRIDIExprToken& Constant, Byte DataType) {
  // The text is copied out first because the constant's value is overwritten further down.
  const AnsiString Text(reinterpret_cast<const char*>(Constant.Value()));
  // Eight bytes hold the largest form, the double of a Timestamp; Date and Time use four. The
  // constant is touched only after the conversion has succeeded, and VerifyExtractArgument relies
  // on that when it tries several types on one constant.
  Byte Stored[8] = {};
  try {
    if (DataType == DIRIDI_DATE) {
      PutInt32LE(Stored, DateTimeToStoredDate(AnsiStrToDate(Text)));
    } else if (DataType == DIRIDI_TIME) {
      PutInt32LE(Stored, DateTimeToStoredTime(AnsiStrToTime(Text)));
    } else {
      // Any type other than Date and Time is treated as a Timestamp, so callers must pass one of
      // the three.
      PutDoubleLE(Stored, DateTimeToStoredTimestamp(AnsiStrToDateTime(Text)));
    }
  } catch (const EDIRIDIException&) {
    // An engine exception means the text is no such value; exceptions of other kinds pass through
    // to the caller.
    return false;
  }
  const Integer Size = CalcDataSize(DataType, 0, 0);
  Constant.DataType = DataType;
  Constant.SubType = 0;
  Constant.DataDecimals = 0;
  // The size changes from that of the text to that of the new type before the bytes are copied. It
  // must not exceed the eight bytes of Stored.
  Constant.SetDataSize(Size);
  std::memcpy(Constant.Value(), Stored, static_cast<std::size_t>(Size));
  return true;
}

// ---- Type and kind checks ----

void TDIRIDIExprVerifier::CheckTypes(const TDIRIDIExprToken& ExpToken, const TDIRIDITypeSet& Valid,
                                     bool AllowUnknownTypes) const {
  // Data type 0 means unknown. When unknown types are not allowed, it has to be in the set like
  // any other type.
  if (AllowUnknownTypes && ExpToken.DataType == 0) return;
  if (!Valid.Contains(ExpToken.DataType, ExpToken.SubType)) ExpectedTypesError(ExpToken, Valid);
}

void TDIRIDIExprVerifier::CheckStringTypes(const TDIRIDIExprToken& ExpToken,
                                           bool AllowUnknownTypes) const {
  // The group is picked by data type because StringOrMemoTypeSet tests type and subtype separately
  // and would also pass a String of subtype 22 or a BLOB of subtype 0.
  CheckTypes(ExpToken, ExpToken.DataType == DIRIDI_STRING ? StringTypeSet() : MemoTypeSet(),
             AllowUnknownTypes);
}

void TDIRIDIExprVerifier::CheckBlobTypes(const TDIRIDIExprToken& ExpToken,
                                         bool AllowUnknownTypes) const {
  CheckTypes(ExpToken, BlobTypeSet(), AllowUnknownTypes);
}

void TDIRIDIExprVerifier::CheckStringNumericDateTimeTypes(const TDIRIDIExprToken& ExpToken,
                                                          bool AllowUnknownTypes) const {
  CheckTypes(ExpToken, OrderableTypeSet(), AllowUnknownTypes);
}

void TDIRIDIExprVerifier::CheckBooleanTypes(const TDIRIDIExprToken& ExpToken,
                                            bool AllowUnknownTypes) const {
  // Integers pass as conditions here, unlike under NOT.
  CheckTypes(ExpToken, BooleanLikeTypeSet(), AllowUnknownTypes);
}

void TDIRIDIExprVerifier::CheckNumericTypes(const TDIRIDIExprToken& ExpToken,
                                            bool AllowUnknownTypes) const {
  CheckTypes(ExpToken, NumericTypeSet(), AllowUnknownTypes);
}

void TDIRIDIExprVerifier::CheckNumericDateTimeTypes(const TDIRIDIExprToken& ExpToken,
                                                    bool AllowUnknownTypes) const {
  CheckTypes(ExpToken, NumericDateTimeTypeSet(), AllowUnknownTypes);
}

void TDIRIDIExprVerifier::CheckIntegerTypes(const TDIRIDIExprToken& ExpToken,
                                            bool AllowUnknownTypes) const {
  CheckTypes(ExpToken, IntegerTypeSet(), AllowUnknownTypes);
}

void TDIRIDIExprVerifier::CheckDateTimeTypes(const TDIRIDIExprToken& ExpToken,
                                             bool AllowUnknownTypes) const {
  // Text constants do not pass, so they must be converted before this check.
  CheckTypes(ExpToken, DateTimeTypeSet(), AllowUnknownTypes);
}

namespace {

TDIRIDITokenKinds KindsOf(std::initializer_list<TDIRIDIExprTokenType> Kinds) {
  TDIRIDITokenKinds Set;
  // Each kind serves as a bit position and must be below kExprTokenTypeCount, or set() throws. A
  // repeated kind has no effect.
  for (TDIRIDIExprTokenType Kind : Kinds) Set.set(Kind);
  return Set;
}

}  // namespace

void TDIRIDIExprVerifier::CheckFieldTokenType(const TDIRIDIExprToken& ExpToken) const {
  // Looks at the node's kind, not its type: a function applied to a column, such as UPPER(Name),
  // does not pass.
  if (ExpToken.TokenType != etFIELD) ExpectedTokenTypesError(ExpToken, KindsOf({etFIELD}));
}

void TDIRIDIExprVerifier::CheckConstantTokenType(const TDIRIDIExprToken& ExpToken) const {
  if (ExpToken.TokenType != etCONST) ExpectedTokenTypesError(ExpToken, KindsOf({etCONST}));
}

void TDIRIDIExprVerifier::CheckFieldConstantTokenType(const TDIRIDIExprToken& ExpToken) const {
  if (ExpToken.TokenType != etFIELD && ExpToken.TokenType != etCONST) {
    ExpectedTokenTypesError(ExpToken, KindsOf({etFIELD, etCONST}));
  }
}

// ---- Errors ----

void TDIRIDIExprVerifier::ExpectedTypesError(const TDIRIDIExprToken& ExpToken,
                                             const TDIRIDITypeSet& Expected) const {
  RaiseExprError(ExpToken.Line, ExpToken.Column,
          "Expected " + TypeListText(Expected) + " but instead found " + ExpToken.TokenLiteral);
}

void TDIRIDIExprVerifier::ExpectedTokenTypesError(const TDIRIDIExprToken& ExpToken,
                                                  const TDIRIDITokenKinds& ExpectedTokenTypes) const {
  RaiseExprError(ExpToken.Line, ExpToken.Column,
          "Expected " + TokenKindsText(ExpectedTokenTypes) + " but instead found " +
              ExpToken.TokenLiteral);
}

void TDIRIDIExprVerifier::ExpectedExpressionError(const TDIRIDIExprToken& ExpToken,
                                                  const AnsiString& ExpectedExpression) const {
  RaiseExprError(ExpToken.Line, ExpToken.Column,
          "Expected " + ExpectedExpression + " but instead found " + ExpToken.TokenLiteral);
}

void TDIRIDIExprVerifier::GeneralError(Integer Line, Integer Column,
                                       const AnsiString& ErrorMessage) const {
  RaiseExprError(Line, Column, ErrorMessage);
}

void TDIRIDIExprVerifier::GeneralError(TDIRIDIExprToken* ExpToken,
                                       const AnsiString& ErrorMessage) const {
  const TDIRIDIExprToken* At = FindLastPositionToken(ExpToken);
  RaiseExprError(At != nullptr ? At->Line : 0, At != nullptr ? At->Column : 0, ErrorMessage);
}

// ---- Predicates ----

bool TDIRIDIExprVerifier::IsCaseFunctionToken(const TDIRIDIExprToken* ExpToken) {
  // The null test comes first, so all three predicates accept a null token.
  return ExpToken != nullptr && ExpToken->TokenType == etFUNC &&
         (ExpToken->TokenOperator == eoUPPER || ExpToken->TokenOperator == eoLOWER);
}

bool TDIRIDIExprVerifier::IsCaseFunctionOfField(const TDIRIDIExprToken* ExpToken) {
  // True for UPPER(Name) with a column Name, false for UPPER('abc') and for UPPER over another
  // function.
  if (!IsCaseFunctionToken(ExpToken) || ExpToken->ArgumentCount() != 1) return false;
  const TDIRIDIExprToken* Argument = ExpToken->GetArgumentExpToken(0);
  return Argument != nullptr && Argument->TokenType == etFIELD;
}

bool TDIRIDIExprVerifier::IsTextSearchToken(const TDIRIDIExprToken* ExpToken) {
  // A search that RewriteBoolean has turned into a comparison no longer matches; its left operand
  // does.
  return ExpToken != nullptr && ExpToken->TokenType == etFUNC &&
         ExpToken->TokenOperator == eoTEXTSEARCH;
}

}  // namespace diridi
