// The verifier's rules for function nodes: argument checks and result
// types of the built-in functions, aggregates, CASE and custom functions.
#include <algorithm>
#include <limits>
#include <string>

#include "engine/foundation/expr/expr_node_helpers.h"
#include "engine/foundation/expr/expr_shape.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/function_definition.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {

namespace {

// The node takes the argument's type, subtype, size and decimals; a BLOB
// argument gives a Memo.
void TakeArgumentType(TDIRIDIExprToken& Node, const TDIRIDIExprToken& Argument) {
  Node.DataType = Argument.DataType;
  // A BLOB becomes a Memo even when its own subtype is 0.
  Node.SubType = Argument.DataType == DIRIDI_BLOB ? DIRIDI_MEMO : Argument.SubType;
  Node.DataDecimals = Argument.DataDecimals;
  Node.SetDataSize(Argument.DataSize());
}

// SUM, RUNSUM and AVG widen small integers and integers.
void SetSumResultType(TDIRIDIExprToken& Node, const TDIRIDIExprToken& Argument) {
  // A total can outgrow the type of its items: two Word values of 60000 add up to 120000, which no
  // longer fits a Word but fits an Integer. An argument of unknown type gives a Float.
  switch (Argument.DataType) {
    case 0:
      SetResultType(Node, DIRIDI_FLOAT);
      break;
    case DIRIDI_SMALLINT:
    case DIRIDI_WORD:
      SetResultType(Node, DIRIDI_INTEGER);
      break;
    case DIRIDI_INTEGER:
      SetResultType(Node, DIRIDI_LARGEINT);
      break;
    default:
      // Types not listed above, LargeInt and Float among them, keep their own type, size and
      // decimals.
      TakeArgumentType(Node, Argument);
      break;
  }
}

// Text results: String and String give a String, any BLOB a Memo; a value
// of unknown type takes its partner's type.
void SetTextResultType(TDIRIDIExprToken& Node, const TDIRIDIExprToken& A,
                       const TDIRIDIExprToken& B) {
  // The size is left to the caller. An unknown value joined with a String gives a String; if both
  // are unknown, the result stays unknown.
  if (A.DataType == DIRIDI_BLOB || B.DataType == DIRIDI_BLOB) {
    Node.DataType = DIRIDI_BLOB;
    Node.SubType = DIRIDI_MEMO;
  } else {
    Node.DataType = A.DataType != 0 ? A.DataType : B.DataType;
    Node.SubType = 0;
  }
  Node.DataDecimals = 0;
}

// The value of an integer constant, or nothing.
bool IntegerConstant(const TDIRIDIExprToken& Token, LargeInt& Value) {
  // On false, Value is left untouched, so callers need a starting value of their own.
  if (Token.TokenType != etCONST || Token.IsNull) return false;
  switch (Token.DataType) {
    case DIRIDI_SMALLINT:
      // The low byte comes first. The bytes FF FF read as -1 here and as 65535 in the Word case
      // below.
      Value = static_cast<std::int16_t>(Token.Value()[0] | (Token.Value()[1] << 8));
      return true;
    case DIRIDI_WORD:
      Value = static_cast<std::uint16_t>(Token.Value()[0] | (Token.Value()[1] << 8));
      return true;
    case DIRIDI_INTEGER:
      Value = GetInt32LE(Token.Value());
      return true;
    case DIRIDI_LARGEINT:
      Value = static_cast<LargeInt>(GetUInt64LE(Token.Value()));
      return true;
    default:
      return false;
  }
}

}  // namespace

void TDIRIDIExprVerifier::VerifyFunction(TDIRIDIExprToken& Node) {
  // Works in two stages. CAST, CASE and custom functions decide for themselves which arguments are
  // walked and return early; for the others all arguments are walked first, then checked, and the
  // result type is derived from them.
  const bool Unknown = FAllowUnknownTypes;
  // Dereferences without a test, so it is only for arguments the function must have. Optional ones
  // are asked for with HasArgument first.
  auto Argument = [&Node](Integer Index) -> TDIRIDIExprToken& {
    return *Node.GetArgumentExpToken(Index);
  };
  auto HasArgument = [&Node](Integer Index) { return Node.GetArgumentExpToken(Index) != nullptr; };
  const TDIRIDIExprOperator Operator = Node.TokenOperator;

  switch (Operator) {
    case eoCAST:
      // The size arguments are read as constants, never walked.
      Verify(&Argument(0), &Node);
      // The CAST node itself carries the target type, so it serves as the destination of the
      // check.
      CheckCastTypes(Argument(0), Node, Unknown);
      VerifyDataTypeToken(Node);
      // Comes last because the rewrite turns Node into the comparison and moves the CAST into its
      // left operand. A CAST to Boolean directly under AND is such a case.
      RewriteBoolean(Node);
      return;
    case eoCASE:
      VerifyCase(Node);
      return;
    case eoCUSTOMFUNC:
      VerifyCustomFunction(Node);
      return;
    default:
      break;
  }

  VerifyArguments(Node);
  switch (Operator) {
    case eoSUM:
    case eoRUNSUM:
    case eoAVG:
      if (Operator == eoAVG) {
        // AVG also accepts dates and times, which SUM and RUNSUM refuse.
        CheckNumericDateTimeTypes(Argument(0), Unknown);
      } else {
        CheckNumericTypes(Argument(0), Unknown);
      }
      SetSumResultType(Node, Argument(0));
      break;
    case eoCOUNT:
      // The argument may be of any type, and the star of COUNT(*) passes because VerifyField
      // leaves it alone.
      SetResultType(Node, DIRIDI_INTEGER);
      break;
    case eoMIN:
    case eoMAX:
      CheckStringNumericDateTimeTypes(Argument(0), Unknown);
      // An argument of unknown type gets this far only when unknown types are allowed; it then
      // gives a Float, so the result always has a type.
      if (Argument(0).DataType == 0) {
        SetResultType(Node, DIRIDI_FLOAT);
      } else {
        TakeArgumentType(Node, Argument(0));
        // The smallest or largest value of an autoincrement column is a plain number, so that
        // subtype is dropped. Other subtypes are kept.
        if (Node.SubType == DIRIDI_AUTOINC) Node.SubType = 0;
      }
      break;
    case eoSTDDEV:
      CheckNumericTypes(Argument(0), Unknown);
      SetResultType(Node, DIRIDI_FLOAT);
      break;
    case eoLIST:
      CheckStringTypes(Argument(0), Unknown);
      if (HasArgument(1)) CheckStringTypes(Argument(1), Unknown);
      // A Memo whether the items are Strings or Memos, unlike UPPER, which follows its argument.
      SetResultType(Node, DIRIDI_BLOB, DIRIDI_MEMO);
      break;
    case eoUPPER:
    case eoLOWER:
      CheckStringTypes(Argument(0), Unknown);
      TakeArgumentType(Node, Argument(0));
      break;
    case eoSUBSTRING:
      CheckStringTypes(Argument(0), Unknown);
      CheckIntegerTypes(Argument(1), Unknown);
      if (HasArgument(2)) CheckIntegerTypes(Argument(2), Unknown);
      // The source's size is kept as an upper bound, since a substring cannot be longer than its
      // source.
      TakeArgumentType(Node, Argument(0));
      break;
    case eoREPLACE:
      for (Integer I = 0; I < 3; ++I) CheckStringTypes(Argument(I), Unknown);
      // The result follows the third argument, not the first, so the argument order matters here.
      TakeArgumentType(Node, Argument(2));
      break;
    case eoPOS:
    case eoOCCURS:
      CheckStringTypes(Argument(0), Unknown);
      CheckStringTypes(Argument(1), Unknown);
      SetResultType(Node, DIRIDI_INTEGER);
      break;
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
      CheckStringTypes(Argument(0), Unknown);
      CheckStringTypes(Argument(1), Unknown);
      // The second argument decides the result type; the first only has to be text.
      TakeArgumentType(Node, Argument(1));
      break;
    case eoLENGTH:
      CheckStringTypes(Argument(0), Unknown);
      SetResultType(Node, DIRIDI_INTEGER);
      break;
    case eoLEFT:
    case eoRIGHT:
      CheckStringTypes(Argument(0), Unknown);
      CheckIntegerTypes(Argument(1), Unknown);
      TakeArgumentType(Node, Argument(0));
      break;
    case eoREPEAT: {
      CheckStringTypes(Argument(0), Unknown);
      CheckIntegerTypes(Argument(1), Unknown);
      TakeArgumentType(Node, Argument(0));
      LargeInt Count = 0;
      // Only a constant count can be worked into the size now. With any other count, the node
      // keeps the size taken from the text argument.
      if (IntegerConstant(Argument(1), Count)) {
        // Worked out in 64 bits: a large count must not wrap to a small or
        // negative size.
        const LargeInt Size = (LargeInt{Argument(0).DataSize()} - 1) * std::max<LargeInt>(Count, 0) + 1;
        // Each size includes one byte for the terminator, counted once in the result. Size 11
        // repeated 3 times gives 10 * 3 + 1 = 31, and a count of 0 or less gives 1. Size 11
        // repeated 300000000 times gives 3000000001, which is beyond an Integer and raises the
        // error.
        if (Size > std::numeric_limits<Integer>::max() || Size < 1) {
          GeneralError(&Node, "Result of " + Node.TokenLiteral + " too large");
        }
        Node.SetDataSize(static_cast<Integer>(Size));
      }
      break;
    }
    case eoCONCAT: {
      CheckStringTypes(Argument(0), Unknown);
      CheckStringTypes(Argument(1), Unknown);
      SetTextResultType(Node, Argument(0), Argument(1));
      // One of the two terminators is dropped: sizes 11 and 6 give 16. The sum is formed in 64
      // bits so that the limit can be tested before narrowing.
      const LargeInt Size = LargeInt{Argument(0).DataSize()} + Argument(1).DataSize() - 1;
      if (Size > std::numeric_limits<Integer>::max()) {
        GeneralError(&Node, "Result of " + Node.TokenLiteral + " too large");
      }
      // Two operands of size 0 would give -1, which is lifted to 0.
      Node.SetDataSize(static_cast<Integer>(std::max<LargeInt>(Size, 0)));
      break;
    }
    case eoABS:
      CheckNumericTypes(Argument(0), Unknown);
      TakeArgumentType(Node, Argument(0));
      break;
    case eoROUND:
    case eoTRUNCATE:
      CheckNumericTypes(Argument(0), Unknown);
      if (HasArgument(1)) CheckIntegerTypes(Argument(1), Unknown);
      TakeArgumentType(Node, Argument(0));
      break;
    case eoMOD: {
      CheckIntegerTypes(Argument(0), Unknown);
      CheckIntegerTypes(Argument(1), Unknown);
      // One LargeInt operand is enough to make the result a LargeInt; smaller integer types give
      // an Integer.
      const bool Large =
          Argument(0).DataType == DIRIDI_LARGEINT || Argument(1).DataType == DIRIDI_LARGEINT;
      SetResultType(Node, Large ? DIRIDI_LARGEINT : DIRIDI_INTEGER);
      break;
    }
    case eoATAN2:
    case eoPOWER:
      CheckNumericTypes(Argument(0), Unknown);
      CheckNumericTypes(Argument(1), Unknown);
      SetResultType(Node, DIRIDI_FLOAT);
      break;
    case eoCEILING:
    case eoFLOOR:
      CheckNumericTypes(Argument(0), Unknown);
      // A Float rounded to a whole number can lie outside the range of an Integer.
      SetResultType(Node, DIRIDI_LARGEINT);
      break;
    case eoSIGN:
      CheckNumericTypes(Argument(0), Unknown);
      SetResultType(Node, DIRIDI_INTEGER);
      break;
    case eoPI:
      SetResultType(Node, DIRIDI_FLOAT);
      break;
    case eoRAND:
      if (HasArgument(0)) CheckIntegerTypes(Argument(0), Unknown);
      SetResultType(Node, DIRIDI_FLOAT);
      break;
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
      CheckStringTypes(Argument(0), Unknown);
      CheckStringTypes(Argument(1), Unknown);
      // The second argument must be a column itself; an expression over a column is refused even
      // if it yields text.
      CheckFieldTokenType(Argument(1));
      if (Operator == eoTEXTSEARCH) {
        SetResultType(Node, DIRIDI_BOOLEAN);
        // The type has to be set first, because the rewrite tests it. Standing alone as a filter,
        // the search becomes a comparison with TRUE.
        RewriteBoolean(Node);
      } else {
        SetResultType(Node, DIRIDI_INTEGER);
      }
      break;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
      VerifyTableNameArgument(Node);
      break;
    case eoIF:
      // The condition may be Boolean or an integer. It takes no part in the result type, which
      // comes from arguments 1 and 2.
      CheckBooleanTypes(Argument(0), Unknown);
      VerifyCommonResultType(Node, 1, 2, "IF");
      break;
    case eoIFNULL:
      // Argument 0 has been walked but its type is not checked, and it has no influence on the
      // result type.
      VerifyCommonResultType(Node, 1, 2, "IFNULL");
      break;
    case eoCOALESCE:
      VerifyCommonResultType(Node, 0, Node.ArgumentCount() - 1, "COALESCE");
      break;
    case eoNULLIF:
      VerifyCommonResultType(Node, 0, 1, "NULLIF");
      // Exactly two arguments means the extra one has not been added yet, so verifying the same
      // tree again does not add another.
      if (Node.ArgumentCount() == 2) {
        // Working storage of the evaluator.
        auto* Scratch = new TDIRIDIExprToken;
        AddArgument(Node, Scratch);
        Scratch->TokenType = etCONST;
        Scratch->TokenOperator = eoCONST;
        Scratch->UpperExpToken = &Node;
        Scratch->Line = Node.Line;
        Scratch->Column = Node.Column;
        SetResultType(*Scratch, DIRIDI_BOOLEAN);
      }
      break;
    case eoCASEOPTION:
      // Only checks the conditions and sets no result type; VerifyCase takes the type of the whole
      // CASE from the results node.
      for (Integer I = 0; I < Node.ArgumentCount(); ++I) CheckBooleanTypes(Argument(I), Unknown);
      break;
    case eoCASERESULT:
      VerifyCommonResultType(Node, 0, Node.ArgumentCount() - 1, "CASE..THEN");
      break;
    default:
      // The range tests depend on the order of TDIRIDIExprOperator: an operator inserted between
      // the two ends would be treated as one of the group.
      if (Operator >= eoEXTRACTYEAR && Operator <= eoEXTRACTMSECOND) {
        VerifyExtractArgument(Argument(0));
        SetResultType(Node, DIRIDI_INTEGER);
      } else if (Operator >= eoMSECSYEARS && Operator <= eoMSECSMSECS) {
        CheckNumericTypes(Argument(0), Unknown);
        SetResultType(Node, DIRIDI_INTEGER);
      } else if (IsOneArgumentFloatFunction(Operator)) {
        CheckNumericTypes(Argument(0), Unknown);
        SetResultType(Node, DIRIDI_FLOAT);
      }
      // CURRENT_DATE and the like keep the type the parser gave them.
      break;
  }
}

void TDIRIDIExprVerifier::VerifyExtractArgument(TDIRIDIExprToken& Argument) {
  if (Argument.TokenType == etCONST && Argument.DataType == DIRIDI_STRING && !Argument.IsNull) {
    // The first type that accepts the text wins, so the order decides: Timestamp is tried only
    // after Date and Time have both refused. A failed attempt leaves the constant as it was for
    // the next one.
    for (Byte Type : {DIRIDI_DATE, DIRIDI_TIME, DIRIDI_TIMESTAMP}) {
      if (ConvertDateTimeText(Argument, Type)) return;
    }
    ExpectedTypesError(Argument, DateTimeTypeSet());
  }
  // Reached by NULL constants and by anything that is not a text constant. An unknown type passes
  // only if the walk allows it.
  CheckDateTimeTypes(Argument, FAllowUnknownTypes);
}

void TDIRIDIExprVerifier::VerifyTableNameArgument(TDIRIDIExprToken& Node) {
  TDIRIDIExprToken& TableName = *Node.GetArgumentExpToken(0);
  // The name has to be a constant because the table is added to the query now, before any row
  // could supply a value.
  CheckConstantTokenType(TableName);
  CheckStringTypes(TableName, FAllowUnknownTypes);
  SetResultType(Node, DIRIDI_INTEGER);
  // A source already set is kept, so a second verification does not add the table again.
  if (Node.DataSource != nullptr) return;
  // The cast gives null when the client data is absent or is no query; the node then keeps a null
  // DataSource.
  if (auto* Query = dynamic_cast<TDIRIDIExprQueryContext*>(FFieldClientData)) {
    Node.DataSource =
        Query->AddExtraSourceTable(AnsiString(reinterpret_cast<const char*>(TableName.Value())));
  }
}

void TDIRIDIExprVerifier::VerifyCustomFunction(TDIRIDIExprToken& Node) {
  const TDIRIDIFunctionDefinition* Definition = FindFunctionDefinition(Node.TokenLiteral);
  // For a name without a definition the arguments are still walked, so their columns get resolved,
  // but nothing is checked against parameters.
  if (Definition == nullptr) {
    VerifyArguments(Node);
    return;
  }
  // The smaller count keeps both lists within bounds: with three parameters declared and two
  // arguments given, two pairs are checked.
  const Integer Declared = std::min<Integer>(Definition->ParamCount, Node.ArgumentCount());
  for (Integer I = 0; I < Declared; ++I) {
    TDIRIDIExprToken& Argument = *Node.GetArgumentExpToken(I);
    Verify(&Argument, &Node);
    // A temporary token plays the declared parameter, so the check for two values meeting in one
    // place can be reused. It takes the argument's position, so an error raised at either one
    // points to the argument.
    TDIRIDIExprToken Probe;
    // Parameters are numbered from 1 and arguments from 0, so argument 0 meets parameter 1.
    Probe.DataType = Definition->ParamType(I + 1);
    Probe.SubType = Definition->ParamSubType(I + 1);
    Probe.Line = Argument.Line;
    Probe.Column = Argument.Column;
    CheckArgumentTypes(Probe, Argument, FAllowUnknownTypes);
  }
  VerifyArguments(Node, Declared);
  // No result type is set here; the rewrite goes by the type the node already has.
  RewriteBoolean(Node);
}

void TDIRIDIExprVerifier::VerifyCase(TDIRIDIExprToken& Node) {
  // Argument 0 gathers the conditions and argument 1 the results, each as a function node of its
  // own that comes back through VerifyFunction.
  TDIRIDIExprToken* Conditions = Node.GetArgumentExpToken(0);
  TDIRIDIExprToken* Results = Node.GetArgumentExpToken(1);
  Verify(Conditions, &Node);
  Verify(Results, &Node);
  // Copied only after the results were verified, since that step works out their common type. The
  // results node is not rewritten itself, because its parent's operator is eoCASE.
  Node.DataType = Results->DataType;
  Node.SubType = Results->SubType;
  Node.DataDecimals = Results->DataDecimals;
  Node.SetDataSize(Results->DataSize());
}

void TDIRIDIExprVerifier::VerifyCommonResultType(TDIRIDIExprToken& Node, Integer First,
                                                 Integer Last, const char* Name) {
  bool AnyValue = false;
  // At least one argument must be able to supply a type. If all are NULL, the error is raised even
  // when unknown types are allowed.
  for (Integer I = First; I <= Last; ++I) AnyValue |= !Node.GetArgumentExpToken(I)->IsNull;
  if (!AnyValue) {
    GeneralError(Node.GetArgumentExpToken(First),
                 AnsiString("At least one of the ") + Name +
                     " expression arguments must be a non-NULL value");
  }
  for (Integer I = First; I < Last; ++I) {
    TDIRIDIExprToken& This = *Node.GetArgumentExpToken(I);
    TDIRIDIExprToken& Next = *Node.GetArgumentExpToken(I + 1);
    // Neighbours are handled from left to right, so a conversion carries on. In COALESCE(DateCol,
    // '2020-01-31', '2020-02-01') the first step makes the second argument a Date, and that Date
    // then converts the third.
    VerifyDateTimeLiteral(This, Next);
    VerifyDateTimeLiteral(Next, This);
    // Unknown types pass here whatever the walk's flag says, so a NULL may stand next to a typed
    // value.
    CheckArgumentTypes(This, Next, true);
  }
  // A later argument takes over when its size or its decimals exceed those of the current choice;
  // on a tie the earlier one stays. Strings of sizes 11 and 21 give size 21. All four properties
  // come from the one chosen argument and are not mixed.
  const TDIRIDIExprToken* Widest = Node.GetArgumentExpToken(First);
  for (Integer I = First + 1; I <= Last; ++I) {
    const TDIRIDIExprToken* Candidate = Node.GetArgumentExpToken(I);
    if (Candidate->DataSize() > Widest->DataSize() ||
        Candidate->DataDecimals > Widest->DataDecimals) {
      Widest = Candidate;
    }
  }
  Node.DataType = Widest->DataType;
  Node.SubType = Widest->SubType;
  Node.DataDecimals = Widest->DataDecimals;
  Node.SetDataSize(Widest->DataSize());
  // Needs the result type set above. Afterwards Node may be a comparison without arguments, so a
  // caller must not assume it is still the function.
  RewriteBoolean(Node);
}

}  // namespace diridi
