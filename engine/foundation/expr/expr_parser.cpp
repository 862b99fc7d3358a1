/*
 * A recursive descent parser that builds an expression tree from the token stream. Level1 to
 * Level8 each handle one binding strength, from OR down to single operands, and get their operands
 * from a tighter level; a parenthesis in Level8 leads back to Level1. A level starts with the
 * current token on its first operand and stops at the first token it cannot use, leaving that to
 * its caller. Unfinished trees sit in owning pointers, so an error raised midway frees them.
 * Nesting is limited while parsing, and the outermost entry measures the depth of the finished
 * tree.
 */
#include "engine/foundation/expr/expr_parser.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/expr/expr_node_helpers.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/function_definition.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/values/number_text.h"
#include "engine/foundation/values/value_text.h"

namespace diridi {

// Counts the primaries nested on the stack, the recursion every cycle of
// the grammar passes through.
class TDIRIDIExprParser::TNestingGuard {
 public:
  explicit TNestingGuard(TDIRIDIExprParser& Parser) : FParser(Parser) {
    if (++FParser.FNesting > kMaxParseNesting) {
      // Taken back before raising, because the destructor does not run for an object whose
      // constructor throws.
      --FParser.FNesting;
      FParser.GeneralError("Expression nested more than " + std::to_string(kMaxParseNesting) +
                               " levels deep",
                           false);
    }
  }
  ~TNestingGuard() { --FParser.FNesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

 private:
  TDIRIDIExprParser& FParser;
};

// ---- Public levels ----

template <typename TLevel>
TDIRIDIExprToken* TDIRIDIExprParser::Entry(TLevel Level, TDIRIDIParseOptions Options) {
  // Only the outermost call measures the finished tree; the levels call
  // each other directly.
  const bool Outermost = FEntries == 0;
  ++FEntries;
  TDIRIDIExprTreePtr Tree;
  try {
    Tree.reset((this->*Level)(Options));
  } catch (...) {
    // Restored on errors too; otherwise the next parse would count as an inner one and skip its
    // depth check.
    --FEntries;
    throw;
  }
  --FEntries;
  if (Outermost) CheckTreeDepth(Tree.get());
  return Tree.release();
}

// The public entries differ only in the level they start at: on "A + 1 = B", ParseExpression5
// stops at the "=", while ParseExpression4 takes the whole comparison.
TDIRIDIExprToken* TDIRIDIExprParser::ParseExpression1(TDIRIDIParseOptions ParseOptions) {
  return Entry(&TDIRIDIExprParser::Level1, ParseOptions);
}
TDIRIDIExprToken* TDIRIDIExprParser::ParseExpression2(TDIRIDIParseOptions ParseOptions) {
  return Entry(&TDIRIDIExprParser::Level2, ParseOptions);
}
TDIRIDIExprToken* TDIRIDIExprParser::ParseExpression3(TDIRIDIParseOptions ParseOptions) {
  return Entry(&TDIRIDIExprParser::Level3, ParseOptions);
}
TDIRIDIExprToken* TDIRIDIExprParser::ParseExpression4(TDIRIDIParseOptions ParseOptions) {
  return Entry(&TDIRIDIExprParser::Level4, ParseOptions);
}
TDIRIDIExprToken* TDIRIDIExprParser::ParseExpression5(TDIRIDIParseOptions ParseOptions) {
  return Entry(&TDIRIDIExprParser::Level5, ParseOptions);
}
TDIRIDIExprToken* TDIRIDIExprParser::ParseExpression6(TDIRIDIParseOptions ParseOptions) {
  return Entry(&TDIRIDIExprParser::Level6, ParseOptions);
}
TDIRIDIExprToken* TDIRIDIExprParser::ParseExpression7(TDIRIDIParseOptions ParseOptions) {
  return Entry(&TDIRIDIExprParser::Level7, ParseOptions);
}
TDIRIDIExprToken* TDIRIDIExprParser::ParseExpression8(TDIRIDIParseOptions ParseOptions) {
  return Entry(&TDIRIDIExprParser::Level8, ParseOptions);
}

TDIRIDIExprToken* TDIRIDIExprParser::ParseWholeExpression(const AnsiString& Text,
                                                          TDIRIDIParseOptions ParseOptions) {
  SetExpression(Text, 1, 1);
  // The levels look at the current token, so the first one has to be read before they start.
  NextToken();
  TDIRIDIExprTreePtr Tree(ParseExpression1(ParseOptions));
  // Without this check "A = 1 B" would be accepted as "A = 1" and the rest silently ignored.
  if (!CheckToken(kTokenEnd)) ExpectedExpressionError("end of expression", false);
  return Tree.release();
}

// Needed besides the nesting guard because operator chains add depth without nesting primaries: "1
// + 2 + 3 + 4" opens one primary at a time, yet its tree leans left and is 4 levels deep. The root
// counts as depth 1.
void TDIRIDIExprParser::CheckTreeDepth(const TDIRIDIExprToken* Root) const {
  // Iterative: the tree may already be too deep for a recursive walk.
  std::vector<std::pair<const TDIRIDIExprToken*, Integer>> Pending;
  if (Root != nullptr) Pending.emplace_back(Root, 1);
  while (!Pending.empty()) {
    const auto [Node, Depth] = Pending.back();
    Pending.pop_back();
    if (Depth > kMaxParsedExprDepth) {
      GeneralError("Expression more than " + std::to_string(kMaxParsedExprDepth) + " operators deep",
                   false);
    }
    if (Node->LeftExpToken != nullptr) Pending.emplace_back(Node->LeftExpToken, Depth + 1);
    if (Node->RightExpToken != nullptr) Pending.emplace_back(Node->RightExpToken, Depth + 1);
    for (Integer I = 0; I < Node->ArgumentCount(); ++I) {
      if (const TDIRIDIExprToken* Argument = Node->GetArgumentExpToken(I)) {
        Pending.emplace_back(Argument, Depth + 1);
      }
    }
  }
}

// ---- Node helpers ----

TDIRIDIExprToken* TDIRIDIExprParser::NewNode(TDIRIDIExprTokenType Kind,
                                             TDIRIDIExprOperator Operator) const {
  // Callers run MarkSaveToken on the first token of the construct before they make its node, and
  // they own the node until it is attached to a tree.
  TDIRIDIExprToken* Node = GetNewExpToken();
  Node->TokenType = Kind;
  Node->TokenOperator = Operator;
  return Node;
}

void TDIRIDIExprParser::CheckNotAllFields(const TDIRIDIExprToken* Left) const {
  // Refuses the all-fields "*" as the left operand of a binary operator or predicate. On the right
  // it is refused by parsing without pmAllowAllFields.
  if (Left != nullptr && Left->TokenType == etFIELD && Left->FieldName == "*") {
    InvalidExpressionError(false);
  }
}

namespace {

// Moves Left under a new binary node; the caller parses the right operand
// into the returned node, which now owns Left.
void TakeLeft(TDIRIDIExprTreePtr& Tree, TDIRIDIExprToken* Node) {
  // Tree gives up the old root before the reset, so the reset does not free what Node now owns.
  Node->LeftExpToken = Tree.release();
  Tree.reset(Node);
}

// Arithmetic nodes start with their left operand's type.
void TakeLeftType(TDIRIDIExprToken& Node) {
  // Needs the left operand attached. The right one is not parsed yet, so "1 + 2.5" starts with the
  // integer type of the 1.
  Node.DataType = Node.LeftExpToken->DataType;
  Node.SetDataSize(Node.LeftExpToken->DataSize());
}

}  // namespace

// ---- e1 .. e3 ----

TDIRIDIExprToken* TDIRIDIExprParser::Level1(TDIRIDIParseOptions Options) {
  TDIRIDIExprTreePtr Tree(Level2(Options));
  // Looping instead of recursing groups to the left: "A OR B OR C" becomes (A OR B) OR C.
  while (CheckTokenSymbol("OR")) {
    CheckNotAllFields(Tree.get());
    MarkSaveToken();
    // The new node takes over the left operand before the right one is parsed, so an error on the
    // right frees both.
    TakeLeft(Tree, NewNode(etBINARY, eoOR));
    SetResultType(*Tree, DIRIDI_BOOLEAN);
    NextToken();
    Tree->RightExpToken = Level2(Options.Without(pmAllowAllFields));
  }
  return Tree.release();
}

TDIRIDIExprToken* TDIRIDIExprParser::Level2(TDIRIDIParseOptions Options) {
  // Operands come from the next level, so AND binds tighter than OR: "A OR B AND C" becomes A OR
  // (B AND C).
  TDIRIDIExprTreePtr Tree(Level3(Options));
  while (CheckTokenSymbol("AND")) {
    CheckNotAllFields(Tree.get());
    MarkSaveToken();
    TakeLeft(Tree, NewNode(etBINARY, eoAND));
    SetResultType(*Tree, DIRIDI_BOOLEAN);
    NextToken();
    Tree->RightExpToken = Level3(Options.Without(pmAllowAllFields));
  }
  return Tree.release();
}

TDIRIDIExprToken* TDIRIDIExprParser::Level3(TDIRIDIParseOptions Options) {
  if (!CheckTokenSymbol("NOT")) return Level4(Options);
  MarkSaveToken();
  TDIRIDIExprTreePtr Node(NewNode(etUNARY, eoNOT));
  SetResultType(*Node, DIRIDI_BOOLEAN);
  NextToken();
  // The operand is a whole comparison, so "NOT A = B" negates A = B and not just A.
  Node->LeftExpToken = Level4(Options);
  return Node.release();
}

// ---- e4: comparisons and extended predicates ----

TDIRIDIExprToken* TDIRIDIExprParser::Level4(TDIRIDIParseOptions Options) {
  TDIRIDIExprTreePtr Left(Level5(Options));
  // Takes at most one comparison or predicate. In "A = B = C" the second "=" stays as the current
  // token for the caller to deal with.
  if (CheckToken('=') || CheckToken('<') || CheckToken('>')) {
    return ParseComparison(Left.release(), Options);
  }
  // A NOT found here follows an operand, so it belongs to NOT LIKE, NOT BETWEEN or NOT IN; a
  // leading NOT is taken by Level3.
  if (CheckTokenSymbol("LIKE") || CheckTokenSymbol("BETWEEN") || CheckTokenSymbol("IN") ||
      CheckTokenSymbol("IS") || CheckTokenSymbol("NOT")) {
    return ParseExtendedPredicate(Left.release(), Options);
  }
  return Left.release();
}

TDIRIDIExprToken* TDIRIDIExprParser::ParseComparison(TDIRIDIExprToken* Left,
                                                     TDIRIDIParseOptions Options) {
  // Takes ownership of Left at once, before any check that can raise.
  TDIRIDIExprTreePtr Tree(Left);
  CheckNotAllFields(Left);
  MarkSaveToken();
  // Made at the first character, so that a one-character operator keeps a
  // literal of its own; a second character widens it.
  TakeLeft(Tree, NewNode(etBINARY, eoEQ));
  SetResultType(*Tree, DIRIDI_BOOLEAN);
  const Byte First = CurrentToken();
  NextToken();
  if (First == '<' || First == '>') {
    TDIRIDIExprOperator Operator = First == '<' ? eoLT : eoGT;
    // Both "<>" and "><" become eoNE. An "=" in first place takes no second character, so "=<"
    // fails when its "<" is read as the right operand.
    const Byte Other = First == '<' ? '>' : '<';
    if (CheckToken(Other) || CheckToken('=')) {
      Operator = CheckToken(Other) ? eoNE : (First == '<' ? eoLE : eoGE);
      Tree->TokenLiteral = SaveTokenLiteralString();
      NextToken();
    }
    Tree->TokenOperator = Operator;
  }
  Tree->RightExpToken = Level5(Options.Without(pmAllowAllFields));
  return Tree.release();
}

TDIRIDIExprToken* TDIRIDIExprParser::ParseExtendedPredicate(TDIRIDIExprToken* Left,
                                                            TDIRIDIParseOptions Options) {
  TDIRIDIExprTreePtr Tree(Left);
  if (!Options.Has(pmAllowExtPredicates)) InvalidExpressionError(false);
  CheckNotAllFields(Left);
  const TDIRIDIParseOptions Right = Options.Without(pmAllowAllFields);
  // Marked before a NOT is skipped, so that the mark covers the negated predicate from its first
  // word.
  MarkSaveToken();
  const bool Negated = CheckTokenSymbol("NOT");
  if (Negated) {
    NextToken();
    // IS is missing from this list because its NOT comes after it, so "A NOT IS NULL" is refused.
    if (!CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("LIKE") && !CheckTokenSymbol("IN")) {
      ExpectedExpressionError("expression", false);
    }
  }

  if (CheckTokenSymbol("IS")) {
    NextToken();
    // IS NULL has no operator of its own: "A IS NULL" becomes a binary eoEQ node with a NULL
    // constant on the right, and "A IS NOT NULL" the same with eoNE.
    TDIRIDIExprOperator Operator = eoEQ;
    if (CheckTokenSymbol("NOT")) {
      Operator = eoNE;
      NextToken();
      if (!CheckTokenSymbol("NULL")) ExpectedExpressionError("NULL", false);
    } else if (!CheckTokenSymbol("NULL")) {
      ExpectedExpressionError("NULL or NOT", false);
    }
    TakeLeft(Tree, NewNode(etBINARY, Operator));
    SetResultType(*Tree, DIRIDI_BOOLEAN);
    // The NULL operand has no literal of its own: the node's spans it.
    auto* Null = new TDIRIDIExprToken;
    Null->TokenType = etCONST;
    Null->TokenOperator = eoCONST;
    Null->IsNull = true;
    Null->Line = CurLine();
    Null->Column = CurColumn();
    Null->SourceObject = ObjectContext();
    Tree->RightExpToken = Null;
    NextToken();
    return Tree.release();
  }

  if (CheckTokenSymbol("LIKE")) {
    TDIRIDIExprTreePtr Node(NewNode(etEXTBINARY, Negated ? eoNOTLIKE : eoLIKE));
    // Argument 0 is the tested value, 1 the pattern and 2 the escape text, so the argument count
    // tells whether ESCAPE was given.
    AddArgument(*Node, Tree.release());
    NextToken();
    AddArgument(*Node, Level5(Right));
    if (CheckTokenSymbol("ESCAPE")) {
      NextToken();
      AddArgument(*Node, Level8(Right));
    }
    return Node.release();
  }

  if (CheckTokenSymbol("BETWEEN")) {
    TDIRIDIExprTreePtr Node(NewNode(etEXTBINARY, Negated ? eoNOTBETWEEN : eoBETWEEN));
    AddArgument(*Node, Tree.release());
    NextToken();
    // The bounds are read at Level5, which does not take AND. In "A BETWEEN 1 AND 5 AND B" the
    // first AND therefore separates the bounds and the second is left for Level2.
    AddArgument(*Node, Level5(Right));
    ErrorIfNotSymbol("AND");
    NextToken();
    AddArgument(*Node, Level5(Right));
    return Node.release();
  }

  // IN
  TDIRIDIExprTreePtr Node(NewNode(etEXTBINARY, Negated ? eoNOTIN : eoIN));
  AddArgument(*Node, Tree.release());
  NextToken();
  ErrorIfNotSkipToken('(');
  // Only the token after the parenthesis tells the two forms apart. A sub-select becomes argument
  // 1 and changes the operator; a list adds one argument per value, so "A IN (1, 2, 3)" has 4
  // arguments.
  if (CheckTokenSymbol("SELECT")) {
    Node->TokenOperator = Negated ? eoNOTSUBIN : eoSUBIN;
    AddArgument(*Node, ParseSubSelect(Options));
  } else {
    ParseInList(*Node, Right);
  }
  ErrorIfNotSkipToken(')');
  return Node.release();
}

void TDIRIDIExprParser::ParseInList(TDIRIDIExprToken& Node, TDIRIDIParseOptions Options) {
  // The first value is required, so "IN ()" fails in Level8, which finds the ")" where an operand
  // is due.
  AddArgument(Node, Level5(Options));
  while (SkipToken(',')) AddArgument(Node, Level5(Options));
}

TDIRIDIExprToken* TDIRIDIExprParser::ParseSubSelect(TDIRIDIParseOptions Options) {
  // An owner that is not a statement owner cannot create the sub-query, so sub-selects are refused
  // for it whatever the options say.
  auto* StatementOwner = dynamic_cast<TDIRIDIExprStatementOwner*>(FOwner);
  if (!Options.Has(pmAllowSubSelects) || StatementOwner == nullptr) InvalidExpressionError(false);
  // A sub-select nests a whole statement: it counts as a level, so that
  // sub-selects nested without end stop at the limit as parentheses do.
  TNestingGuard Nesting(*this);
  MarkSaveToken();
  TDIRIDIExprTreePtr Token(NewNode(etFIELD, eoFIELD));
  TDIRIDIBaseObject* const CallingQuery = ObjectContext();
  TDIRIDIBaseObject* const SubQuery = StatementOwner->CreateSubSelectQuery(CallingQuery);
  // The sub-select's own expressions are trees of their own: their depth is
  // measured by their own outermost calls.
  const Integer SavedEntries = FEntries;
  // While the sub-select is parsed the sub-query is the object context. Both the normal and the
  // error path put the calling query and the saved entry count back, or the rest of the outer
  // expression would be parsed in the wrong context.
  SetObjectContext(SubQuery);
  FEntries = 0;
  AnsiString StatementText;
  try {
    // The owner works on this same parser and has to stop at the closing parenthesis, which
    // ParseExtendedPredicate checks next.
    StatementText = StatementOwner->ParseSubSelectQuery(*this, SubQuery, CallingQuery);
  } catch (...) {
    SetObjectContext(CallingQuery);
    FEntries = SavedEntries;
    throw;
  }
  SetObjectContext(CallingQuery);
  FEntries = SavedEntries;
  // In the tree the sub-select is a field token: its SourceObject is the sub-query instead of the
  // calling query, and its literal is the statement text.
  Token->SourceObject = SubQuery;
  Token->TokenLiteral = StatementText;
  return Token.release();
}

// ---- e5 .. e7 ----

TDIRIDIExprToken* TDIRIDIExprParser::Level5(TDIRIDIParseOptions Options) {
  TDIRIDIExprTreePtr Tree(Level6(Options));
  for (;;) {
    TDIRIDIExprOperator Operator;
    if (CheckToken('+')) {
      Operator = eoADD;
    } else if (CheckToken('-')) {
      Operator = eoSUB;
    } else if (CheckToken('|')) {
      // Concatenation shares eoADD with "+", so the operator alone does not tell the two apart.
      Operator = eoADD;
    } else {
      break;
    }
    CheckNotAllFields(Tree.get());
    MarkSaveToken();
    if (CheckToken('|')) {
      // Concatenation is two "|" tokens.
      NextToken();
      // Checked but not skipped: the NextToken shared with "+" and "-" below moves past the second
      // bar.
      ErrorIfNotToken('|');
    }
    TakeLeft(Tree, NewNode(etBINARY, Operator));
    TakeLeftType(*Tree);
    NextToken();
    Tree->RightExpToken = Level6(Options.Without(pmAllowAllFields));
  }
  return Tree.release();
}

TDIRIDIExprToken* TDIRIDIExprParser::Level6(TDIRIDIParseOptions Options) {
  TDIRIDIExprTreePtr Tree(Level7(Options));
  for (;;) {
    TDIRIDIExprOperator Operator;
    // After an operand "*" multiplies; where an operand is due, Level8 reads it as all fields.
    // MUL, DIV and MOD rank alike and group to the left.
    if (CheckToken('*')) {
      Operator = eoMUL;
    } else if (CheckToken('/')) {
      Operator = eoDIV;
    } else if (CheckTokenSymbol("MOD")) {
      Operator = eoMOD;
    } else {
      break;
    }
    CheckNotAllFields(Tree.get());
    MarkSaveToken();
    TakeLeft(Tree, NewNode(etBINARY, Operator));
    TakeLeftType(*Tree);
    NextToken();
    Tree->RightExpToken = Level7(Options.Without(pmAllowAllFields));
  }
  return Tree.release();
}

TDIRIDIExprToken* TDIRIDIExprParser::Level7(TDIRIDIParseOptions Options) {
  if (!CheckToken('+') && !CheckToken('-')) return Level8(Options);
  MarkSaveToken();
  const AnsiString Sign = TokenLiteralString();
  TDIRIDIExprTreePtr Node(NewNode(etUNARY, CheckToken('-') ? eoMINUS : eoPLUS));
  NextToken();
  // The sign applies to one primary, so "-A * B" is (-A) * B, and a second sign as in "- - A" is
  // refused by Level8.
  Node->LeftExpToken = Level8(Options);
  // Joined from the sign and the operand's literal, so blanks between them are lost: "- 5" gives
  // "-5".
  Node->TokenLiteral = Sign + Node->LeftExpToken->TokenLiteral;
  TakeLeftType(*Node);
  return Node.release();
}

// ---- e8: primaries ----

TDIRIDIExprToken* TDIRIDIExprParser::Level8(TDIRIDIParseOptions Options) {
  // Held until the primary is complete, so "((1))" counts 3 levels at its deepest point.
  TNestingGuard Nesting(*this);
  switch (CurrentToken()) {
    case '(': {
      NextToken();
      // Parentheses leave no node of their own; the grouping survives only in the shape of the
      // tree.
      TDIRIDIExprTreePtr Inner(Level1(Options.Without(pmAllowAllFields)));
      ErrorIfNotSkipToken(')');
      return Inner.release();
    }
    case kTokenString:
    case kTokenCharCode:
      return ParseConstant();
    case kTokenInteger:
    case kTokenFloat:
      return ParseNumber();
    case '?': {
      if (!Options.Has(pmAllowParameters)) InvalidExpressionError(false);
      MarkSaveToken();
      TDIRIDIExprTreePtr Parameter(NewNode(etCONST, eoCONST));
      Parameter->IsNull = true;
      // The owner is handed a plain pointer while the tree goes on owning the node. Under another
      // kind of owner the parameter simply stays a NULL constant.
      if (auto* StatementOwner = dynamic_cast<TDIRIDIExprStatementOwner*>(FOwner)) {
        StatementOwner->AddConstantParameter(Parameter.get());
      }
      NextToken();
      return Parameter.release();
    }
    case '*': {
      if (!Options.Has(pmAllowAllFields)) InvalidExpressionError(false);
      MarkSaveToken();
      TDIRIDIExprTreePtr AllFields(NewNode(etFIELD, eoFIELD));
      AllFields->FieldName.assign(1, '*');
      NextToken();
      return AllFields.release();
    }
    case kTokenBracketedName:
    case kTokenQuotedName:
      return ParseField(Options);
    case kTokenIdentifier:
      return ParseIdentifier(Options);
    default:
      ExpectedExpressionError("expression", false);
  }
}

TDIRIDIExprToken* TDIRIDIExprParser::ParseConstant() {
  MarkSaveToken();
  TDIRIDIExprTreePtr Const(NewNode(etCONST, eoCONST));
  Const->DataType = DIRIDI_STRING;
  if (CheckToken(kTokenString)) {
    const AnsiString Text = TokenAsString();
    // The empty string stands for NULL.
    Const->IsNull = Text.empty();
    SetStringValue(*Const, Text);
  } else {
    // "#" and a character code 0..255.
    const AnsiString Digits = TokenLiteralString().substr(1);
    Integer Code = 0;
    for (char Digit : Digits) {
      Code = Code * 10 + (Digit - '0');
      // Stops before a long run of digits can overflow. "#65" ends with code 65, while "#256"
      // leaves 256 and is refused below.
      if (Code > 255) break;
    }
    if (Digits.empty() || Code > 255) ExpectedExpressionError("character constant", false);
    // Sized by the string's length and not by its first zero byte, so "#0" gives a value of 2
    // bytes.
    SetStringValue(*Const, AnsiString(1, static_cast<char>(Code)));
  }
  NextToken();
  return Const.release();
}

TDIRIDIExprToken* TDIRIDIExprParser::ParseNumber() {
  MarkSaveToken();
  TDIRIDIExprTreePtr Const(NewNode(etCONST, eoCONST));
  const AnsiString Text = TokenLiteralString();
  Integer IntegerValue = 0;
  LargeInt LargeValue = 0;
  // Takes the narrowest type that fits: 3000000000 is too big for 32 bits and becomes a large
  // integer, and 10000000000000000000 is too big for 64 bits and becomes a float.
  if (CheckToken(kTokenInteger) && TryStrToInt(Text, IntegerValue)) {
    SetResultType(*Const, DIRIDI_INTEGER);
    // SetResultType has to come first, as it sizes the buffer that is written here.
    PutInt32LE(Const->Value(), IntegerValue);
  } else if (CheckToken(kTokenInteger) && TryStrToInt64(Text, LargeValue)) {
    SetResultType(*Const, DIRIDI_LARGEINT);
    PutUInt64LE(Const->Value(), static_cast<std::uint64_t>(LargeValue));
  } else {
    if (!IsValidAnsiFloatStr(Text)) ExpectedExpressionError("numeric expression", false);
    const double Value = AnsiStrToFloat(Text);
    // A number beyond the range of a double is refused rather than stored as infinity.
    if (!std::isfinite(Value)) ExpectedExpressionError("numeric expression", false);
    SetResultType(*Const, DIRIDI_FLOAT);
    PutDoubleLE(Const->Value(), Value);
  }
  NextToken();
  return Const.release();
}

TDIRIDIExprToken* TDIRIDIExprParser::ParseField(TDIRIDIParseOptions Options) {
  MarkSaveToken();
  const AnsiString Name(TrimBlanks(TokenAsString()));
  TDIRIDIExprTreePtr Field(NewNode(etFIELD, eoFIELD));
  // Provisional: if a "." follows, this name was the table and is replaced as the field name.
  Field->FieldName = Name;
  NextToken();
  if (!CheckToken('.')) return Field.release();
  if (!Options.Has(pmAllowTableQualifier)) InvalidExpressionError(false);
  NextToken();
  if (CheckToken('*')) {
    if (!Options.Has(pmAllowAllFields)) InvalidExpressionError(false);
    Field->FieldName.assign(1, '*');
  } else if (TokenIsSymbol()) {
    Field->FieldName = AnsiString(TrimBlanks(TokenAsString()));
  } else {
    ExpectedExpressionError("identifier", false);
  }
  // For "Customer.Name" the field name is Name and the alias Customer, with the data extension, if
  // present, taken off the table name.
  Field->SourceAlias = RemoveFileExt(Name, FDataExtension);
  Field->TokenLiteral = SaveTokenLiteralString();
  NextToken();
  return Field.release();
}

TDIRIDIExprToken* TDIRIDIExprParser::ParseIdentifier(TDIRIDIParseOptions Options) {
  // The order of the tests decides what a bare name means: aggregate, built-in function, TRUE or
  // FALSE, NULL, custom function and last a field. A field that shares one of these names has to
  // be bracketed or quoted, since Level8 sends those forms straight to ParseField.
  const AnsiString Name = TokenLiteralString();
  if (const TDIRIDIExprOperator Aggregate = AggregateNameToOperator(Name)) {
    return ParseAggregate(Aggregate, Options);
  }
  // A nil result means that no built-in function matched. The identifier must then still be the
  // current token, because the branches below mark and read it.
  if (TDIRIDIExprToken* Function = ParseBuiltInFunction(Options)) return Function;
  const bool IsTrue = SameTextAscii(Name, "TRUE");
  if (IsTrue || SameTextAscii(Name, "FALSE")) {
    MarkSaveToken();
    TDIRIDIExprTreePtr Const(NewNode(etCONST, eoCONST));
    SetResultType(*Const, DIRIDI_BOOLEAN);
    Const->Value()[0] = IsTrue ? 1 : 0;
    NextToken();
    return Const.release();
  }
  if (SameTextAscii(Name, "NULL")) {
    MarkSaveToken();
    TDIRIDIExprTreePtr Null(NewNode(etCONST, eoCONST));
    // Unlike TRUE and FALSE, a NULL constant is given no result type here.
    Null->IsNull = true;
    NextToken();
    return Null.release();
  }
  if (const TDIRIDIFunctionDefinition* Definition = FindFunctionDefinition(Name)) {
    return ParseCustomFunction(*Definition, Options);
  }
  return ParseField(Options);
}

}  // namespace diridi
