// TDIRIDIExprParser: expression text to a tree of TDIRIDIExprToken nodes.
//
// One class serves two owners: a table cursor parses its filter
// expressions with it, and the SQL engine's statement manager drives its
// tokenizer through whole statements, calling the expression levels below
// wherever a statement holds an expression. The parser builds syntax only;
// the verifier (expr_verifier.h) checks types afterwards.
//
// Grammar (every level returns a tree; binary levels are left-associative):
//   e1 := e2 { OR e2 }                etBINARY eoOR
//   e2 := e3 { AND e3 }               etBINARY eoAND
//   e3 := NOT e4 | e4                 etUNARY eoNOT
//   e4 := e5 [ comparison ]           at most one: = <> >< < <= > >=,
//         [NOT] LIKE e5 [ESCAPE e8], [NOT] BETWEEN e5 AND e5,
//         [NOT] IN ( e5 {, e5} ),  [NOT] IN ( SELECT ... ),
//         IS [NOT] NULL
//   e5 := e6 { + e6 | - e6 | || e6 }  eoADD, eoSUB ("||" is eoADD)
//   e6 := e7 { * e7 | / e7 | MOD e7 }
//   e7 := + e8 | - e8 | e8            one sign at most
//   e8 := ( e1 ) | constant | ? | * | column | function | aggregate
//
// Ownership: every Parse... call returns a new tree that the caller owns
// and frees with FreeExpression; when parsing fails, whatever was built is
// freed before the error leaves, so the caller never holds a partial tree.
// Sub-select query objects belong to the query that the SQL engine hands
// them to.
//
// Nesting is limited: more than kMaxParseNesting nested primaries and
// sub-selects, or a tree deeper than kMaxParsedExprDepth, is a parse error
// rather than a stack overflow further on.
//
// Threads: one parser serves one cursor or statement, one thread at a time.
#pragma once

#include <initializer_list>

#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tokenizer.h"

namespace diridi {

class TDIRIDIExprParser;
struct TDIRIDIFunctionDefinition;

enum TDIRIDIParseModifier : Byte {
  pmAllowAggregates = 0,
  pmAllowAllFields = 1,
  pmAllowExtPredicates = 2,
  pmAllowParameters = 3,
  pmAllowSubSelects = 4,
  pmAllowTableQualifier = 5
};

// A set of parse modifiers; bit n is modifier n.
class TDIRIDIParseOptions {
 public:
  constexpr TDIRIDIParseOptions() = default;
  constexpr TDIRIDIParseOptions(std::initializer_list<TDIRIDIParseModifier> Modifiers) {
    for (TDIRIDIParseModifier Modifier : Modifiers) FBits |= Bit(Modifier);
  }
  constexpr bool Has(TDIRIDIParseModifier Modifier) const { return (FBits & Bit(Modifier)) != 0; }
  constexpr TDIRIDIParseOptions With(TDIRIDIParseModifier Modifier) const {
    return FromBits(static_cast<Byte>(FBits | Bit(Modifier)));
  }
  constexpr TDIRIDIParseOptions Without(TDIRIDIParseModifier Modifier) const {
    return FromBits(static_cast<Byte>(FBits & ~Bit(Modifier)));
  }
  constexpr Byte Bits() const { return FBits; }
  static constexpr TDIRIDIParseOptions FromBits(Byte Bits) {
    TDIRIDIParseOptions Options;
    Options.FBits = Bits;
    return Options;
  }
  constexpr bool operator==(const TDIRIDIParseOptions&) const = default;

 private:
  static constexpr Byte Bit(TDIRIDIParseModifier Modifier) { return static_cast<Byte>(1u << Modifier); }
  Byte FBits = 0;
};

// What the SQL engine's statement manager does for the parser when it owns
// it. The parser looks for this interface on its Owner.
class TDIRIDIExprStatementOwner {
 public:
  virtual ~TDIRIDIExprStatementOwner() = default;
  // Receives each "?" parameter token in order of appearance (the tree
  // keeps owning it).
  virtual void AddConstantParameter(TDIRIDIExprToken* Token) = 0;
  // Creates the query object of a sub-select, hands it to ParentQuery (the
  // parser's object context) to own, marks it as a sub-select that wants a
  // live result, and returns it.
  virtual TDIRIDIBaseObject* CreateSubSelectQuery(TDIRIDIBaseObject* ParentQuery) = 0;
  // Parses the sub-select, which starts at the parser's current token
  // ("SELECT"), with CallingQuery as its parent; the parser then stands on
  // the first token after it. Returns the statement's text.
  virtual AnsiString ParseSubSelectQuery(TDIRIDIExprParser& Parser, TDIRIDIBaseObject* SubQuery,
                                         TDIRIDIBaseObject* CallingQuery) = 0;
};

// How deep primaries may nest (parentheses, function arguments) in one
// parse.
inline constexpr Integer kMaxParseNesting = 256;

// How deep a parsed tree may be: below the engine's limit, so that the few
// levels the verifier and filter preparation add (a boolean value becomes a
// comparison with TRUE) still leave a tree that packs and unpacks.
inline constexpr Integer kMaxParsedExprDepth = kMaxExprDepth - 16;

class TDIRIDIExprParser : public TDIRIDIExprTokenizer {
 public:
  // Owner: the cursor of a filter or the statement manager of a statement
  // (never owned).
  explicit TDIRIDIExprParser(TDIRIDIBaseObject* Owner = nullptr) : FOwner(Owner) {}

  TDIRIDIBaseObject* Owner() const { return FOwner; }

  // The data-file extension that a table qualifier loses (".dat" unless the
  // owner sets the engine's own).
  const AnsiString& DataExtension() const { return FDataExtension; }
  void SetDataExtension(const AnsiString& Value) { FDataExtension = Value; }

  // The levels of the grammar. Each parses from the current token and stops
  // at the first token that cannot continue the expression, which stays
  // current; nothing checks that the text ends there.
  TDIRIDIExprToken* ParseExpression1(TDIRIDIParseOptions ParseOptions);
  TDIRIDIExprToken* ParseExpression2(TDIRIDIParseOptions ParseOptions);
  TDIRIDIExprToken* ParseExpression3(TDIRIDIParseOptions ParseOptions);
  TDIRIDIExprToken* ParseExpression4(TDIRIDIParseOptions ParseOptions);
  TDIRIDIExprToken* ParseExpression5(TDIRIDIParseOptions ParseOptions);
  TDIRIDIExprToken* ParseExpression6(TDIRIDIParseOptions ParseOptions);
  TDIRIDIExprToken* ParseExpression7(TDIRIDIParseOptions ParseOptions);
  TDIRIDIExprToken* ParseExpression8(TDIRIDIParseOptions ParseOptions);

  // Parses the whole of Text (lines and columns from 1) as one expression:
  // anything left after a complete expression is an error ("Expected end
  // of expression but instead found ..."). The way a filter text is read.
  TDIRIDIExprToken* ParseWholeExpression(const AnsiString& Text, TDIRIDIParseOptions ParseOptions);

  // Reads an SQL type name (and its length, or precision and scale, as
  // arguments 1 and 2 of FieldToken) into FieldToken's DataType and
  // SubType. Without a type name: false when IgnoreMissing, else the
  // expected-expression error for "SQL data type".
  bool ParseDataTypeExpression(TDIRIDIExprToken& FieldToken, TDIRIDIParseOptions ParseOptions,
                               bool IgnoreMissing);

 private:
  class TNestingGuard;

  TDIRIDIExprToken* Level1(TDIRIDIParseOptions Options);
  TDIRIDIExprToken* Level2(TDIRIDIParseOptions Options);
  TDIRIDIExprToken* Level3(TDIRIDIParseOptions Options);
  TDIRIDIExprToken* Level4(TDIRIDIParseOptions Options);
  TDIRIDIExprToken* Level5(TDIRIDIParseOptions Options);
  TDIRIDIExprToken* Level6(TDIRIDIParseOptions Options);
  TDIRIDIExprToken* Level7(TDIRIDIParseOptions Options);
  TDIRIDIExprToken* Level8(TDIRIDIParseOptions Options);
  // Runs one level as a public entry: outermost calls check the depth of
  // the finished tree.
  template <typename TLevel>
  TDIRIDIExprToken* Entry(TLevel Level, TDIRIDIParseOptions Options);
  void CheckTreeDepth(const TDIRIDIExprToken* Root) const;

  // Pieces of e4 and e8.
  TDIRIDIExprToken* ParseComparison(TDIRIDIExprToken* Left, TDIRIDIParseOptions Options);
  TDIRIDIExprToken* ParseExtendedPredicate(TDIRIDIExprToken* Left, TDIRIDIParseOptions Options);
  void ParseInList(TDIRIDIExprToken& Node, TDIRIDIParseOptions Options);
  TDIRIDIExprToken* ParseSubSelect(TDIRIDIParseOptions Options);
  TDIRIDIExprToken* ParseConstant();
  TDIRIDIExprToken* ParseNumber();
  TDIRIDIExprToken* ParseField(TDIRIDIParseOptions Options);
  TDIRIDIExprToken* ParseIdentifier(TDIRIDIParseOptions Options);

  // Functions (expr_parser_functions.cpp).
  TDIRIDIExprToken* ParseAggregate(TDIRIDIExprOperator Operator, TDIRIDIParseOptions Options);
  // nullptr when the identifier names no built-in function.
  TDIRIDIExprToken* ParseBuiltInFunction(TDIRIDIParseOptions Options);
  TDIRIDIExprToken* ParseCustomFunction(const TDIRIDIFunctionDefinition& Definition,
                                        TDIRIDIParseOptions Options);
  TDIRIDIExprToken* ParseCase(TDIRIDIExprToken* Node, TDIRIDIParseOptions Options);
  // Reads a separator: the keyword or ",". RequireSeparator raises the
  // expected-expression error for What when neither stands there.
  bool SkipSeparator(const char* Keyword);
  void RequireSeparator(const char* Keyword, const char* What);
  // "(" already read by the caller; nothing or "(" ")" for functions
  // without arguments.
  void SkipEmptyParentheses();

  TDIRIDIExprToken* NewNode(TDIRIDIExprTokenType Kind, TDIRIDIExprOperator Operator) const;
  void CheckNotAllFields(const TDIRIDIExprToken* Left) const;

  TDIRIDIBaseObject* FOwner;
  AnsiString FDataExtension = ".dat";
  Integer FNesting = 0;
  // Public level calls under way; the outermost one checks the tree depth.
  Integer FEntries = 0;
};

}  // namespace diridi
