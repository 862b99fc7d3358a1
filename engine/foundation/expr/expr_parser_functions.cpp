// The function calls of the expression grammar: aggregates, built-in
// functions, CASE and custom functions.
#include <iterator>

#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_node_helpers.h"
#include "engine/foundation/expr/function_definition.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {

namespace {

// What follows the name of a built-in function.
enum class TSyntax : Byte {
  One,            // ( e5 )
  Two,            // ( e5 Keyword|, e5 )
  TwoComma,       // ( e5 , e5 ), only ","
  Substring,      // ( e5 FROM|, e5 [ FOR|, e5 ] )
  Replace,        // ( e5 WITH|, e5 IN|, e5 )
  Cast,           // ( e1 AS|, type )
  Trim,           // ( LEADING|TRAILING|BOTH e8 FROM|, e5 )
  TrimBlanks,     // ( e5 ), trimming blanks
  Extract,        // ( part FROM|, e5 )
  RoundTruncate,  // ( e5 [ TO|, e8 ] )
  Nothing,        // nothing, or ( )
  Rand,           // nothing, ( ), or ( [RANGE] e5 )
  IfThenElse,     // ( e1 THEN|, e1 ELSE|, e1 )
  NullIf,         // ( e1 , e1 )
  Coalesce,       // ( e1 { , e1 } )
  // CASE ... END has no parentheses around it, so ParseCase reads it before the check for "(".
  Case,
  TextSearch,     // ( e5 IN|, e8 )
  OnePrimary      // ( e8 )
};

// One row per accepted spelling. The rows are positional, so a row that presets a result type must
// still fill the Keyword place, with nullptr where its syntax reads no keyword from the table.
struct TBuiltIn {
  const char* Name;
  TDIRIDIExprOperator Operator;
  TSyntax Syntax;
  const char* Keyword = nullptr;  // the separator of TSyntax::Two
  Byte ResultType = 0;            // preset fixed result type, 0 = none
  Byte ResultSubType = 0;
};

// The order is significant: the index of a name is added to eoEXTRACTYEAR to get the operator, so
// DAY at index 3 becomes eoEXTRACTYEAR + 3. A new or moved name needs the same change in the
// operator enumeration.
constexpr const char* kExtractParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                         "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};

// Several spellings may share one operator, as POS and POSITION do. The operators given for TRIM
// and EXTRACT are only starting values, because the word after the parenthesis decides the final
// one. Rows without a result type leave it unset at this stage.
constexpr TBuiltIn kBuiltIns[] = {
    {"LOWER", eoLOWER, TSyntax::One},
    {"LCASE", eoLOWER, TSyntax::One},
    {"UPPER", eoUPPER, TSyntax::One},
    {"UCASE", eoUPPER, TSyntax::One},
    {"LEFT", eoLEFT, TSyntax::Two, "FOR"},
    {"RIGHT", eoRIGHT, TSyntax::Two, "FOR"},
    {"REPEAT", eoREPEAT, TSyntax::Two, "FOR"},
    {"CONCAT", eoCONCAT, TSyntax::Two, "WITH"},
    {"LENGTH", eoLENGTH, TSyntax::One, nullptr, DIRIDI_INTEGER},
    {"SUBSTRING", eoSUBSTRING, TSyntax::Substring},
    {"REPLACE", eoREPLACE, TSyntax::Replace},
    {"POS", eoPOS, TSyntax::Two, "IN", DIRIDI_INTEGER},
    {"POSITION", eoPOS, TSyntax::Two, "IN", DIRIDI_INTEGER},
    {"OCCURS", eoOCCURS, TSyntax::Two, "IN", DIRIDI_INTEGER},
    {"CAST", eoCAST, TSyntax::Cast},
    {"TRIM", eoTRIMBOTH, TSyntax::Trim},
    {"LTRIM", eoTRIMLEADING, TSyntax::TrimBlanks},
    {"RTRIM", eoTRIMTRAILING, TSyntax::TrimBlanks},
    {"ALLTRIM", eoTRIMBOTH, TSyntax::TrimBlanks},
    {"EXTRACT", eoEXTRACTYEAR, TSyntax::Extract, nullptr, DIRIDI_INTEGER},
    {"YEARSFROMMSECS", eoMSECSYEARS, TSyntax::One, nullptr, DIRIDI_INTEGER},
    {"DAYSFROMMSECS", eoMSECSDAYS, TSyntax::One, nullptr, DIRIDI_INTEGER},
    {"HOURSFROMMSECS", eoMSECSHOURS, TSyntax::One, nullptr, DIRIDI_INTEGER},
    {"MINSFROMMSECS", eoMSECSMINS, TSyntax::One, nullptr, DIRIDI_INTEGER},
    {"SECSFROMMSECS", eoMSECSSECS, TSyntax::One, nullptr, DIRIDI_INTEGER},
    {"MSECSFROMMSECS", eoMSECSMSECS, TSyntax::One, nullptr, DIRIDI_INTEGER},
    {"ABS", eoABS, TSyntax::One},
    {"ROUND", eoROUND, TSyntax::RoundTruncate},
    {"TRUNCATE", eoTRUNCATE, TSyntax::RoundTruncate},
    {"TRUNC", eoTRUNCATE, TSyntax::RoundTruncate},
    {"MOD", eoMOD, TSyntax::TwoComma},
    {"ATAN2", eoATAN2, TSyntax::TwoComma, nullptr, DIRIDI_FLOAT},
    {"POWER", eoPOWER, TSyntax::Two, "TO", DIRIDI_FLOAT},
    {"ACOS", eoACOS, TSyntax::One, nullptr, DIRIDI_FLOAT},
    {"ASIN", eoASIN, TSyntax::One, nullptr, DIRIDI_FLOAT},
    {"ATAN", eoATAN, TSyntax::One, nullptr, DIRIDI_FLOAT},
    {"CEILING", eoCEILING, TSyntax::One, nullptr, DIRIDI_LARGEINT},
    {"CEIL", eoCEILING, TSyntax::One, nullptr, DIRIDI_LARGEINT},
    {"COS", eoCOS, TSyntax::One, nullptr, DIRIDI_FLOAT},
    {"COT", eoCOT, TSyntax::One, nullptr, DIRIDI_FLOAT},
    {"DEGREES", eoDEGREES, TSyntax::One, nullptr, DIRIDI_FLOAT},
    {"EXP", eoEXP, TSyntax::One, nullptr, DIRIDI_FLOAT},
    {"FLOOR", eoFLOOR, TSyntax::One, nullptr, DIRIDI_LARGEINT},
    {"LOG", eoLOG, TSyntax::One, nullptr, DIRIDI_FLOAT},
    {"LOG10", eoLOG10, TSyntax::One, nullptr, DIRIDI_FLOAT},
    {"RADIANS", eoRADIANS, TSyntax::One, nullptr, DIRIDI_FLOAT},
    {"SIGN", eoSIGN, TSyntax::One, nullptr, DIRIDI_INTEGER},
    {"SIN", eoSIN, TSyntax::One, nullptr, DIRIDI_FLOAT},
    {"SQRT", eoSQRT, TSyntax::One, nullptr, DIRIDI_FLOAT},
    {"TAN", eoTAN, TSyntax::One, nullptr, DIRIDI_FLOAT},
    {"PI", eoPI, TSyntax::Nothing, nullptr, DIRIDI_FLOAT},
    {"RAND", eoRAND, TSyntax::Rand, nullptr, DIRIDI_FLOAT},
    {"IF", eoIF, TSyntax::IfThenElse},
    {"IFNULL", eoIFNULL, TSyntax::IfThenElse},
    {"NULLIF", eoNULLIF, TSyntax::NullIf},
    {"COALESCE", eoCOALESCE, TSyntax::Coalesce},
    {"CASE", eoCASE, TSyntax::Case},
    {"TEXTSEARCH", eoTEXTSEARCH, TSyntax::TextSearch, nullptr, DIRIDI_BOOLEAN},
    {"TEXTOCCURS", eoTEXTOCCURS, TSyntax::TextSearch, nullptr, DIRIDI_INTEGER},
    {"LASTAUTOINC", eoLASTAUTOINC, TSyntax::OnePrimary, nullptr, DIRIDI_INTEGER},
    {"IDENT_CURRENT", eoIDENTCURRENT, TSyntax::OnePrimary, nullptr, DIRIDI_INTEGER},
    {"CURRENT_DATE", eoCURDATE, TSyntax::Nothing, nullptr, DIRIDI_DATE},
    {"CURRENT_TIME", eoCURTIME, TSyntax::Nothing, nullptr, DIRIDI_TIME},
    {"CURRENT_TIMESTAMP", eoCURTIMESTAMP, TSyntax::Nothing, nullptr, DIRIDI_TIMESTAMP},
    {"CURRENT_GUID", eoCURGUID, TSyntax::Nothing, nullptr, DIRIDI_STRING, DIRIDI_GUID},
};

// Compares without regard to ASCII case and returns the first match. The result points into the
// constant table, so nobody frees it.
const TBuiltIn* FindBuiltIn(const AnsiString& Name) {
  for (const TBuiltIn& BuiltIn : kBuiltIns) {
    if (SameTextAscii(Name, BuiltIn.Name)) return &BuiltIn;
  }
  return nullptr;
}

AnsiString SeparatorPhrase(const char* Keyword) { return AnsiString(Keyword) + " or ,"; }

}  // namespace

// Consumes one token on success and nothing on failure, which lets callers use it to test for an
// optional argument as well as for a required separator.
bool TDIRIDIExprParser::SkipSeparator(const char* Keyword) {
  if (!CheckTokenSymbol(Keyword) && !CheckToken(',')) return false;
  NextToken();
  return true;
}

void TDIRIDIExprParser::RequireSeparator(const char* Keyword, const char* What) {
  if (!SkipSeparator(Keyword)) ExpectedExpressionError(What, false);
}

// Reads the opening parenthesis itself when one stands there. CURRENT_DATE and CURRENT_DATE() are
// both accepted, while CURRENT_DATE(1) fails at the missing ")".
void TDIRIDIExprParser::SkipEmptyParentheses() {
  if (SkipToken('(')) ErrorIfNotSkipToken(')');
}

TDIRIDIExprToken* TDIRIDIExprParser::ParseAggregate(TDIRIDIExprOperator Operator,
                                                    TDIRIDIParseOptions Options) {
  // Checked before a node is allocated or a token is consumed.
  if (!Options.Has(pmAllowAggregates)) InvalidExpressionError(false);
  const TDIRIDIParseOptions Inner = Options.Without(pmAllowAllFields);
  // The mark is taken while the function name is still the current token; NextToken below moves
  // past it.
  MarkSaveToken();
  TDIRIDIExprTreePtr Node(NewNode(etFUNC, Operator));
  // Only these three operators get a type here; for the other aggregates it stays as NewNode left
  // it.
  if (Operator == eoCOUNT) SetResultType(*Node, DIRIDI_INTEGER);
  if (Operator == eoSTDDEV) SetResultType(*Node, DIRIDI_FLOAT);
  if (Operator == eoLIST) SetResultType(*Node, DIRIDI_BLOB, DIRIDI_MEMO);
  NextToken();
  ErrorIfNotSkipToken('(');
  // COUNT(*) counts rows.
  AddArgument(*Node, Level5(Operator == eoCOUNT ? Inner.With(pmAllowAllFields) : Inner));
  // LIST alone takes an optional second argument. For another aggregate a comma here fails the
  // check for ")".
  if (Operator == eoLIST && SkipToken(',')) AddArgument(*Node, Level5(Inner));
  ErrorIfNotSkipToken(')');
  return Node.release();
}

// Looks the current token up in the table, creates the node with its preset type, then reads the
// arguments as the row's syntax directs. An unknown name returns nullptr with no token consumed,
// so the caller can still read it as something else. Once a name matches there is no way back: a
// missing parenthesis or separator is an error. The tree pointer frees the partial node when an
// error leaves the function.
TDIRIDIExprToken* TDIRIDIExprParser::ParseBuiltInFunction(TDIRIDIParseOptions Options) {
  const TBuiltIn* BuiltIn = FindBuiltIn(TokenLiteralString());
  if (BuiltIn == nullptr) return nullptr;
  const TDIRIDIParseOptions Inner = Options.Without(pmAllowAllFields);
  MarkSaveToken();
  TDIRIDIExprTreePtr Node(NewNode(etFUNC, BuiltIn->Operator));
  if (BuiltIn->ResultType != 0) SetResultType(*Node, BuiltIn->ResultType, BuiltIn->ResultSubType);
  NextToken();

  // These syntaxes can stand without parentheses, so they must return before the "(" that the
  // remaining ones require.
  switch (BuiltIn->Syntax) {
    case TSyntax::Nothing:
      SkipEmptyParentheses();
      return Node.release();
    case TSyntax::Rand:
      if (SkipToken('(')) {
        if (!CheckToken(')')) {
          // RANGE is optional and leaves no trace in the arguments: RAND(RANGE 10) and RAND(10)
          // both get the single argument 10. In this place the word is taken as the keyword, not
          // as the start of the expression.
          if (CheckTokenSymbol("RANGE")) NextToken();
          AddArgument(*Node, Level5(Inner));
        }
        ErrorIfNotSkipToken(')');
      }
      return Node.release();
    case TSyntax::Case:
      return ParseCase(Node.release(), Inner);
    default:
      break;
  }

  ErrorIfNotSkipToken('(');
  // Arguments are stored in the order they are written. Most are read at e5, which stops before
  // comparisons and predicates. This matters where IN is the separator: in POS(a IN b), e4 would
  // take IN as the start of an IN predicate, while e5 leaves it for RequireSeparator.
  switch (BuiltIn->Syntax) {
    case TSyntax::One:
      AddArgument(*Node, Level5(Inner));
      break;
    case TSyntax::Two:
      AddArgument(*Node, Level5(Inner));
      // The temporary phrase lives until the end of the full expression, so the pointer stays
      // valid during the call.
      RequireSeparator(BuiltIn->Keyword, SeparatorPhrase(BuiltIn->Keyword).c_str());
      AddArgument(*Node, Level5(Inner));
      break;
    case TSyntax::TwoComma:
      AddArgument(*Node, Level5(Inner));
      // The rows with this syntax have no keyword, so the separator helpers, which compare against
      // one, cannot be used here.
      ErrorIfNotSkipToken(',');
      AddArgument(*Node, Level5(Inner));
      break;
    case TSyntax::Substring:
      AddArgument(*Node, Level5(Inner));
      RequireSeparator("FROM", "FROM or ,");
      AddArgument(*Node, Level5(Inner));
      // The third argument is optional, so code that reads the tree must expect either two or
      // three.
      if (SkipSeparator("FOR")) AddArgument(*Node, Level5(Inner));
      break;
    case TSyntax::Replace:
      AddArgument(*Node, Level5(Inner));
      RequireSeparator("WITH", "WITH or ,");
      AddArgument(*Node, Level5(Inner));
      RequireSeparator("IN", "IN or ,");
      AddArgument(*Node, Level5(Inner));
      break;
    case TSyntax::Cast:
      AddArgument(*Node, Level1(Inner));
      RequireSeparator("AS", "AS or ,");
      // The value has to be added first, because the type's length, or precision and scale, go in
      // as arguments 1 and 2, after the value at 0. The target type is written into the CAST node
      // itself, and a missing type name is an error.
      ParseDataTypeExpression(*Node, Inner, false);
      break;
    case TSyntax::Trim:
      // One of the three words is required and replaces the operator from the table. The
      // characters to trim become the first argument and the text the second.
      if (CheckTokenSymbol("LEADING")) {
        Node->TokenOperator = eoTRIMLEADING;
      } else if (CheckTokenSymbol("TRAILING")) {
        Node->TokenOperator = eoTRIMTRAILING;
      } else if (CheckTokenSymbol("BOTH")) {
        Node->TokenOperator = eoTRIMBOTH;
      } else {
        ExpectedExpressionError("LEADING, TRAILING, or BOTH", false);
      }
      NextToken();
      AddArgument(*Node, Level8(Inner));
      RequireSeparator("FROM", "FROM or ,");
      AddArgument(*Node, Level5(Inner));
      break;
    case TSyntax::TrimBlanks: {
      // Builds the argument that TRIM would have read from the text, so LTRIM(x) gets the same
      // operator and argument order as TRIM(LEADING ' ' FROM x). The node joins the tree before it
      // is filled, so it already has an owner if a later step fails. It takes the function's
      // position, having none of its own.
      auto* Blank = new TDIRIDIExprToken;
      AddArgument(*Node, Blank);
      Blank->TokenType = etCONST;
      Blank->TokenOperator = eoCONST;
      Blank->TokenLiteral.assign(1, ' ');
      Blank->DataType = DIRIDI_STRING;
      Blank->Line = Node->Line;
      Blank->Column = Node->Column;
      Blank->SourceObject = Node->SourceObject;
      SetStringValue(*Blank, " ");
      AddArgument(*Node, Level5(Inner));
      break;
    }
    case TSyntax::Extract: {
      // Part ends either on the matching name or at the end of the array; the second case raises
      // the error before the operator is computed.
      const auto* Part = std::begin(kExtractParts);
      while (Part != std::end(kExtractParts) && !CheckTokenSymbol(*Part)) ++Part;
      if (Part == std::end(kExtractParts)) {
        ExpectedExpressionError(
            "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND",
            false);
      }
      Node->TokenOperator =
          static_cast<TDIRIDIExprOperator>(eoEXTRACTYEAR + (Part - std::begin(kExtractParts)));
      NextToken();
      RequireSeparator("FROM", "FROM or ,");
      AddArgument(*Node, Level5(Inner));
      break;
    }
    case TSyntax::RoundTruncate:
      AddArgument(*Node, Level5(Inner));
      // The second argument is a single primary, so a computed one needs parentheses: after
      // ROUND(x, 1 the parser expects ")" and rejects a following + 1, but ROUND(x, (1 + 1)) is
      // accepted.
      if (SkipSeparator("TO")) AddArgument(*Node, Level8(Inner));
      break;
    case TSyntax::IfThenElse: {
      // IF alone keeps the caller's options, predicates added.
      const TDIRIDIParseOptions Arguments = BuiltIn->Operator == eoIF
                                                ? Options.With(pmAllowExtPredicates)
                                                : Inner;
      // IFNULL shares this syntax and so also takes three arguments, but with the reduced options.
      AddArgument(*Node, Level1(Arguments));
      RequireSeparator("THEN", "THEN or ,");
      AddArgument(*Node, Level1(Arguments));
      RequireSeparator("ELSE", "ELSE or ,");
      AddArgument(*Node, Level1(Arguments));
      break;
    }
    case TSyntax::NullIf:
      AddArgument(*Node, Level1(Inner));
      if (!SkipToken(',')) ExpectedExpressionError(",", false);
      AddArgument(*Node, Level1(Inner));
      break;
    case TSyntax::Coalesce:
      // One argument is enough; the loop adds one more for each comma.
      AddArgument(*Node, Level1(Inner));
      while (SkipToken(',')) AddArgument(*Node, Level1(Inner));
      break;
    case TSyntax::TextSearch:
      AddArgument(*Node, Level5(Inner));
      RequireSeparator("IN", "IN or ,");
      AddArgument(*Node, Level8(Inner));
      break;
    case TSyntax::OnePrimary:
      AddArgument(*Node, Level8(Inner));
      break;
    default:
      break;
  }
  ErrorIfNotSkipToken(')');
  return Node.release();
}

// Takes ownership of CaseNode and returns it with two arguments: the list of conditions, then the
// list of results, where equal indexes belong together. CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END
// gives the conditions x = 1 and x = 2 and the results 'a', 'b' and NULL. The last result is the
// ELSE value, or NULL when ELSE is absent.
TDIRIDIExprToken* TDIRIDIExprParser::ParseCase(TDIRIDIExprToken* CaseNode,
                                               TDIRIDIParseOptions Options) {
  // The CASE token is read; the three nodes stand at its position.
  TDIRIDIExprTreePtr Node(CaseNode);
  // Each list is attached to the CASE node at once, so the returned pointer does not own it. The
  // order of the two calls below fixes which argument holds which list.
  auto NewList = [&](TDIRIDIExprOperator Operator, const char* Literal) {
    auto* List = new TDIRIDIExprToken;
    AddArgument(*Node, List);
    List->TokenType = etFUNC;
    List->TokenOperator = Operator;
    List->TokenLiteral = Literal;
    List->Line = Node->Line;
    List->Column = Node->Column;
    List->SourceObject = Node->SourceObject;
    return List;
  };
  TDIRIDIExprToken* Conditions = NewList(eoCASEOPTION, "WHEN");
  TDIRIDIExprToken* Results = NewList(eoCASERESULT, "THEN");

  // Holds x of CASE x WHEN as a pattern for copying. It never becomes part of the returned tree
  // and is freed when the function ends.
  TDIRIDIExprTreePtr Operand;
  if (!CheckTokenSymbol("WHEN")) Operand.reset(Level1(Options));
  // Demands at least one WHEN, which the loop alone would not. The check leaves the token current,
  // so the loop condition still sees it.
  ErrorIfNotSymbol("WHEN");
  while (CheckTokenSymbol("WHEN")) {
    MarkSaveToken();
    if (Operand != nullptr) {
      // CASE x WHEN v: the condition x = v, over a copy of x each time.
      TDIRIDIExprToken* Equal = NewNode(etBINARY, eoEQ);
      // Attached before its operands are parsed, so that an error in the WHEN value frees the
      // half-built comparison along with the CASE node.
      AddArgument(*Conditions, Equal);
      // The literal is set by hand because the current token is WHEN; no "=" stands in the text.
      Equal->TokenLiteral.assign(1, '=');
      SetResultType(*Equal, DIRIDI_BOOLEAN);
      // Every comparison needs its own copy, since each tree frees its operands and a shared one
      // would be freed more than once.
      Equal->LeftExpToken = CopyExpression(Operand.get());
      NextToken();
      Equal->RightExpToken = Level1(Options);
    } else {
      NextToken();
      AddArgument(*Conditions, Level1(Options));
    }
    ErrorIfNotSymbol("THEN");
    NextToken();
    AddArgument(*Results, Level1(Options));
  }
  if (CheckTokenSymbol("ELSE")) {
    NextToken();
    AddArgument(*Results, Level1(Options));
  } else {
    // The result list is always one longer than the conditions.
    MarkSaveToken();
    TDIRIDIExprToken* Null = NewNode(etCONST, eoCONST);
    AddArgument(*Results, Null);
    Null->TokenLiteral = "NULL";
    Null->IsNull = true;
  }
  ErrorIfNotSymbol("END");
  NextToken();
  return Node.release();
}

// The definition supplies the result type and the exact number of arguments. With ParamCount 2,
// one argument fails at the missing comma and three fail at the missing ")". The parentheses are
// required even when ParamCount is 0, unlike those of built-in functions without arguments.
TDIRIDIExprToken* TDIRIDIExprParser::ParseCustomFunction(const TDIRIDIFunctionDefinition& Definition,
                                                         TDIRIDIParseOptions Options) {
  const TDIRIDIParseOptions Inner = Options.Without(pmAllowAllFields);
  MarkSaveToken();
  TDIRIDIExprTreePtr Node(NewNode(etFUNC, eoCUSTOMFUNC));
  Node->DataType = Definition.ResultType;
  Node->SubType = Definition.ResultSubType;
  Node->SetDataSize(GetMaxDataSize(Definition.ResultType, Definition.ResultSubType));
  NextToken();
  ErrorIfNotSkipToken('(');
  for (Integer I = 0; I < Definition.ParamCount; ++I) {
    if (I > 0) ErrorIfNotSkipToken(',');
    AddArgument(*Node, Level1(Inner));
  }
  ErrorIfNotSkipToken(')');
  return Node.release();
}

}  // namespace diridi
