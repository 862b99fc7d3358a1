/*
 * Sets up a parser with the error details of a filter, parses text into an owned tree, and turns
 * trees into short strings, so that tests can compare structures as text.
 */
#include "engine/foundation/expr/tests/expr_parse_support.h"

#include "engine/foundation/error_codes.h"

namespace diridi::exprtest {

void SetUpFilterParser(TDIRIDIExprParser& Parser) {
  Parser.SetErrorCode(DIRIDI_INVALIDFILTER);
  Parser.SetErrorContext("filter expression");
  Parser.SetErrorTableName("customer");
  Parser.SetErrorDBName("db");
}

TDIRIDIExprTreePtr ParseFilter(const std::string& Text, TDIRIDIParseOptions Options) {
  TDIRIDIExprParser Parser;
  SetUpFilterParser(Parser);
  return TDIRIDIExprTreePtr(Parser.ParseWholeExpression(Text, Options));
}

TParseError FilterError(const std::string& Text, TDIRIDIParseOptions Options) {
  return CatchParseError([&] { ParseFilter(Text, Options); });
}

std::string Dump(const TDIRIDIExprToken* Root) {
  if (Root == nullptr) return "nil";
  switch (Root->TokenType) {
    case etUNARY:
      // The literal of a unary minus already names its operand, so -a comes out as "(-a a)".
      return "(" + Root->TokenLiteral + " " + Dump(Root->LeftExpToken) + ")";
    case etBINARY:
    case etCOMPARE:
      return "(" + Root->TokenLiteral + " " + Dump(Root->LeftExpToken) + " " +
             Dump(Root->RightExpToken) + ")";
    case etEXTBINARY:
    case etFUNC: {
      std::string Text = Root->TokenLiteral + "[";
      // Arguments count from 0, and a call without any gives empty brackets, as in "PI[]".
      for (Integer I = 0; I < Root->ArgumentCount(); ++I) {
        if (I > 0) Text += ",";
        Text += Dump(Root->GetArgumentExpToken(I));
      }
      return Text + "]";
    }
    case etFIELD:
      return Root->SourceAlias.empty() ? Root->FieldName
                                       : Root->SourceAlias + "." + Root->FieldName;
    case etCONST:
      // A constant written as '' can be flagged null too; it keeps its literal here so that it
      // stays distinct from NULL.
      return Root->IsNull && Root->TokenLiteral != "''" ? "NULL" : Root->TokenLiteral;
    default:
      return "?";
  }
}

}  // namespace diridi::exprtest
