/*
 * Checks how filter texts are parsed into trees of expression tokens and how faulty texts are
 * reported. Most tests pass a text to ParseFilter and compare the tree, which Dump renders in
 * prefix form, or look at the fields of single tokens. Faulty texts go through FilterError, which
 * hands back the code, message, line and column of the failure. Two tests drive a
 * TDIRIDIExprParser by hand, in the order SetUpFilterParser, SetExpression, NextToken,
 * ParseExpression1, because they look at the token on which the parser stopped.
 */
#include "engine/foundation/expr/expr_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/function_definition.h"
#include "engine/foundation/expr/tests/expr_parse_support.h"
#include "engine/foundation/expr/tests/expr_test_support.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {
namespace {

using namespace exprtest;

TEST(ExprParserTest, GrammarLevels) {
  struct TCase {
    const char* Text;
    const char* Tree;
  };
  // Round brackets show a node with operands as (literal left right), square brackets a node with
  // an argument list. The nesting gives the precedence: a = 1 + 2 * 3 becomes (= a (+ 1 (* 2 3))),
  // so * binds tighter than +, and + tighter than =. Equal levels group to the left, hence (- (- a
  // b) c). The AND inside BETWEEN belongs to the predicate, and only the next AND joins
  // conditions. A bracketed or double-quoted word is a name even if it spells a keyword.
  const TCase Cases[] = {
      {"a OR b AND c", "(OR a (AND b c))"},
      {"a AND b OR c", "(OR (AND a b) c)"},
      {"a OR b OR c", "(OR (OR a b) c)"},
      {"NOT a = 1", "(NOT (= a 1))"},
      {"NOT a AND b", "(AND (NOT a) b)"},
      {"a = 1 + 2 * 3", "(= a (+ 1 (* 2 3)))"},
      {"(a + b) * c", "(* (+ a b) c)"},
      {"a - b - c", "(- (- a b) c)"},
      {"12-3", "(- 12 3)"},
      {"a MOD 2 / b", "(/ (MOD a 2) b)"},
      {"x || 'y' || z", "(|| (|| x 'y') z)"},
      {"-a * +5", "(* (-a a) (+5 5))"},
      {"- 5", "(-5 5)"},
      {"x <> 5", "(<> x 5)"},
      {"x < > 5", "(< > x 5)"},
      {"x >< 5", "(>< x 5)"},
      {"x <= 5 OR x >= 6 OR x < 1 OR x > 2",
       "(OR (OR (OR (<= x 5) (>= x 6)) (< x 1)) (> x 2))"},
      {"Name LIKE 'Sm%' ESCAPE '\\'", "LIKE[Name,'Sm%','\\']"},
      {"Name NOT LIKE 'Sm%'", "NOT LIKE[Name,'Sm%']"},
      {"a BETWEEN 1 AND 2 AND b", "(AND BETWEEN[a,1,2] b)"},
      {"a NOT BETWEEN 1 + 1 AND 2", "NOT BETWEEN[a,(+ 1 1),2]"},
      {"a IN (1, 2, 'x')", "IN[a,1,2,'x']"},
      {"a NOT IN (1)", "NOT IN[a,1]"},
      {"a IS NULL", "(IS NULL a NULL)"},
      {"a IS NOT NULL", "(IS NOT NULL a NULL)"},
      {"[first name] = 'x'", "(= first name 'x')"},
      {"[AND] AND \"OR\"", "(AND AND OR)"},
      {"[ padded ] = 1", "(= padded 1)"},
      {"Name = ''", "(= Name '')"},
      {"NOT NOT", "(NOT NOT)"},
      {"a = TRUE OR b = false OR c IS NULL OR d = NULL",
       "(OR (OR (OR (= a TRUE) (= b false)) (IS NULL c NULL)) (= d NULL))"},
  };
  for (const TCase& Case : Cases) {
    TDIRIDIExprTreePtr Tree = ParseFilter(Case.Text);
    EXPECT_EQ(Dump(Tree.get()), Case.Tree) << Case.Text;
  }
}

TEST(ExprParserTest, ComparisonOperatorsAndResultTypes) {
  struct TCase {
    const char* Text;
    TDIRIDIExprOperator Operator;
  };
  // The three spellings of "not equal" share eoNE, although each node keeps its own spelling as
  // the literal. IS NULL and IS NOT NULL reuse eoEQ and eoNE, so the operator alone does not tell
  // x IS NULL from x = NULL.
  const TCase Cases[] = {{"x = 5", eoEQ},  {"x <> 5", eoNE}, {"x < > 5", eoNE}, {"x >< 5", eoNE},
                         {"x < 5", eoLT},  {"x <= 5", eoLE}, {"x > 5", eoGT},   {"x >= 5", eoGE},
                         {"x IS NULL", eoEQ}, {"x IS NOT NULL", eoNE}};
  for (const TCase& Case : Cases) {
    TDIRIDIExprTreePtr Tree = ParseFilter(Case.Text);
    EXPECT_EQ(Tree->TokenType, etBINARY) << Case.Text;
    EXPECT_EQ(Tree->TokenOperator, Case.Operator) << Case.Text;
    EXPECT_EQ(Tree->DataType, DIRIDI_BOOLEAN) << Case.Text;
  }
  // IS NULL still gets a right operand: a token with an empty literal, data type 0 and IsNull set.
  // Dump prints NULL for it, so code that looks for this operand has to test IsNull and not the
  // literal.
  TDIRIDIExprTreePtr IsNull = ParseFilter("x IS NULL");
  EXPECT_EQ(IsNull->RightExpToken->TokenLiteral, "");
  EXPECT_TRUE(IsNull->RightExpToken->IsNull);
  EXPECT_EQ(IsNull->RightExpToken->DataType, 0);
}

TEST(ExprParserTest, OnlyOneComparisonPerLevel) {
  TDIRIDIExprParser Parser;
  SetUpFilterParser(Parser);
  Parser.SetExpression("a = b = c", 1, 1);
  // ParseExpression1 starts from the current token, so the first one has to be read beforehand.
  Parser.NextToken();
  TDIRIDIExprTreePtr Tree(Parser.ParseExpression1(kFilterOptions));
  EXPECT_EQ(Dump(Tree.get()), "(= a b)");
  // The second = is left as the current token and raises no error here; it is up to the caller to
  // see that text remains.
  EXPECT_TRUE(Parser.CheckToken('='));
}

TEST(ExprParserTest, Constants) {
  struct TCase {
    const char* Text;
    Byte DataType;
    Integer DataSize;
    const char* Bytes;  // the value's first bytes as text, or nullptr
  };
  // The size of a string counts its closing zero: O'Brien has 7 characters and takes 8 bytes. #0
  // is a string of one zero character, so it has size 2 but reads as empty text. Whole numbers
  // take the smallest type that fits: 2147483647 is the largest 32-bit value, one more needs 8
  // bytes, and twenty nines exceed 64 bits and become a float. An exponent or a decimal point
  // gives a float at once.
  const TCase Cases[] = {
      {"'O''Brien'", DIRIDI_STRING, 8, "O'Brien"},
      {"#65", DIRIDI_STRING, 2, "A"},
      {"#0", DIRIDI_STRING, 2, ""},
      {"2147483647", DIRIDI_INTEGER, 4, nullptr},
      {"2147483648", DIRIDI_LARGEINT, 8, nullptr},
      {"99999999999999999999", DIRIDI_FLOAT, 8, nullptr},
      {"1e3", DIRIDI_FLOAT, 8, nullptr},
      {".5", DIRIDI_FLOAT, 8, nullptr},
      {"TRUE", DIRIDI_BOOLEAN, 2, "\x01"},
      {"FALSE", DIRIDI_BOOLEAN, 2, ""},
  };
  for (const TCase& Case : Cases) {
    TDIRIDIExprTreePtr Tree = ParseFilter(Case.Text);
    EXPECT_EQ(Tree->TokenType, etCONST) << Case.Text;
    EXPECT_EQ(Tree->DataType, Case.DataType) << Case.Text;
    EXPECT_EQ(Tree->DataSize(), Case.DataSize) << Case.Text;
    EXPECT_FALSE(Tree->IsNull) << Case.Text;
    // TextOf reads up to the first zero byte, which also suits the two-byte booleans: TRUE reads
    // as the single byte 1 and FALSE as empty text. The numeric rows hold nullptr, and four of
    // them are decoded below.
    if (Case.Bytes != nullptr) {
      EXPECT_EQ(TextOf(*Tree), Case.Bytes) << Case.Text;
    }
  }
  // The temporary tree lives until the end of the full expression, so the pointer from Value() is
  // still valid while the number is decoded.
  EXPECT_EQ(GetInt32LE(ParseFilter("2147483647")->Value()), 2147483647);
  EXPECT_EQ(static_cast<LargeInt>(GetUInt64LE(ParseFilter("2147483648")->Value())), 2147483648LL);
  EXPECT_EQ(GetDoubleLE(ParseFilter("1e3")->Value()), 1000.0);
  EXPECT_EQ(GetDoubleLE(ParseFilter(".5")->Value()), 0.5);
  // An empty literal counts as null, unlike #0 in the table above, which also reads as empty text
  // but has IsNull false.
  TDIRIDIExprTreePtr Empty = ParseFilter("''");
  EXPECT_TRUE(Empty->IsNull);
  TDIRIDIExprTreePtr Null = ParseFilter("NULL");
  EXPECT_TRUE(Null->IsNull);
  EXPECT_EQ(Null->DataType, 0);
}

TEST(ExprParserTest, PositionsAndLiterals) {
  TDIRIDIExprTreePtr Tree = ParseFilter("a = 1 AND\n  b IS NOT NULL");
  EXPECT_EQ(Tree->Line, 1);
  EXPECT_EQ(Tree->Column, 7);
  const TDIRIDIExprToken* IsNotNull = Tree->RightExpToken;
  // The three words are joined into one literal, and the position is that of the first word.
  EXPECT_EQ(IsNotNull->TokenLiteral, "IS NOT NULL");
  EXPECT_EQ(IsNotNull->Line, 2);
  EXPECT_EQ(IsNotNull->Column, 5);
  EXPECT_EQ(IsNotNull->LeftExpToken->Column, 3);
  TDIRIDIExprTreePtr Unary = ParseFilter("- 5");
  // The sign is joined to the operand's literal without the blank of the source, and the node
  // takes over the operand's data type.
  EXPECT_EQ(Unary->TokenLiteral, "-5");
  EXPECT_EQ(Unary->DataType, DIRIDI_INTEGER);
}

TEST(ExprParserTest, SyntaxErrors) {
  struct TCase {
    const char* Text;
    const char* Message;
    Integer Column;
  };
  // An error points at the token that could not be used. When the text ends too early, the column
  // is one past its last character: "a = " has 4 characters and reports 5, "(a = 1" has 6 and
  // reports 7. A lone | is noticed at the token after it, so "a | b" reports column 5. A malformed
  // number such as 1.2.3 is quoted whole, and 1e999 fails because it exceeds the range of a
  // double.
  const TCase Cases[] = {
      {"", "Missing expression in filter expression", 1},
      {"a = ", "Missing expression in filter expression", 5},
      {"a = )", "Expected expression but instead found ) in filter expression", 5},
      {"#256", "Expected character constant but instead found #256 in filter expression", 1},
      {"a = #", "Expected character constant but instead found # in filter expression", 5},
      {"x = 1.2.3", "Expected numeric expression but instead found 1.2.3 in filter expression", 5},
      {"x = 1e", "Expected numeric expression but instead found 1e in filter expression", 5},
      {"x = 1e999", "Expected numeric expression but instead found 1e999 in filter expression", 5},
      {"(a = 1", "Missing ) in filter expression", 7},
      {"a | b", "Expected | but instead found b in filter expression", 5},
      {"a IS b", "Expected NULL or NOT but instead found b in filter expression", 6},
      {"a IS NOT b", "Expected NULL but instead found b in filter expression", 10},
      {"a NOT b", "Expected expression but instead found b in filter expression", 7},
      {"a BETWEEN 1 OR 2", "Expected AND but instead found OR in filter expression", 13},
      {"a IN 1", "Expected ( but instead found 1 in filter expression", 6},
      {"- -5", "Expected expression but instead found - in filter expression", 3},
      {"a = 1 Smith", "Expected end of expression but instead found Smith in filter expression",
       7},
      {"a = 1)", "Expected end of expression but instead found ) in filter expression", 6},
      {"a = ?", "Invalid expression ? found  in filter expression", 5},
      {"* = 1", "Invalid expression * found  in filter expression", 1},
      {"t.a = 1", "Invalid expression . found  in filter expression", 2},
      {"SUM(a) > 1", "Invalid expression SUM found  in filter expression", 1},
      {"a IN (SELECT b FROM t)", "Invalid expression SELECT found  in filter expression", 7},
  };
  for (const TCase& Case : Cases) {
    const TParseError Error = FilterError(Case.Text);
    EXPECT_EQ(Error.Code, DIRIDI_INVALIDFILTER) << Case.Text;
    EXPECT_EQ(Error.Message, Case.Message) << Case.Text;
    EXPECT_EQ(Error.Line, 1) << Case.Text;
    EXPECT_EQ(Error.Column, Case.Column) << Case.Text;
  }
}

TEST(ExprParserTest, ExtendedPredicatesNeedTheirOption) {
  for (const char* Text : {"a IN (1)", "a LIKE 'x'", "a BETWEEN 1 AND 2", "a IS NULL",
                           "a NOT LIKE 'x'"}) {
    // Empty options turn off the predicates that parse in the tests above. The error stands at
    // column 3, on the word after "a ", which for NOT LIKE is the NOT.
    const TParseError Error = FilterError(Text, TDIRIDIParseOptions{});
    EXPECT_EQ(Error.Column, 3) << Text;
    // With a start position of 0, rfind can match only at the beginning, so this is a test for a
    // prefix.
    EXPECT_EQ(Error.Message.rfind("Invalid expression ", 0), 0u) << Text;
  }
}

TEST(ExprParserTest, AParseStopsAtTheFirstTokenThatCannotContinue) {
  TDIRIDIExprParser Parser;
  SetUpFilterParser(Parser);
  Parser.SetExpression("Name = 'x' Smith", 1, 1);
  Parser.NextToken();
  TDIRIDIExprTreePtr Tree(Parser.ParseExpression1(kFilterOptions));
  EXPECT_EQ(Dump(Tree.get()), "(= Name 'x')");
  // The trailing word is left as the current token without an error. In SyntaxErrors a similar
  // text, "a = 1 Smith", is refused with "Expected end of expression", so the check for the end
  // lies outside ParseExpression1.
  EXPECT_TRUE(Parser.CheckTokenSymbol("Smith"));
}

TEST(ExprParserTest, TableQualifiersAndAllColumns) {
  const TDIRIDIParseOptions Select{pmAllowAllFields, pmAllowTableQualifier, pmAllowAggregates};
  struct TCase {
    const char* Text;
    const char* Tree;
    const char* Literal;
  };
  // The tree shows the names as resolved, without brackets and with .dat taken off the table name,
  // while TokenLiteral keeps the source text, including the blanks around the dot.
  const TCase Cases[] = {
      {"t.Name", "t.Name", "t.Name"},
      {"[Cust.dat] . [First Name]", "Cust.First Name", "[Cust.dat] . [First Name]"},
      {"t.*", "t.*", "t.*"},
      {"*", "*", "*"},
      {"COUNT(*)", "COUNT[*]", "COUNT"},
  };
  for (const TCase& Case : Cases) {
    TDIRIDIExprTreePtr Tree = ParseFilter(Case.Text, Select);
    EXPECT_EQ(Dump(Tree.get()), Case.Tree) << Case.Text;
    EXPECT_EQ(Tree->TokenLiteral, Case.Literal) << Case.Text;
  }
  // "*" reaches only the first operand, and nothing is built over it.
  EXPECT_EQ(FilterError("* + 1", Select).Column, 3);
  EXPECT_EQ(FilterError("1 + *", Select).Message, "Invalid expression * found  in filter expression");
  // COUNT accepts * as its argument, but UPPER does not; the error points at the * in column 7.
  EXPECT_EQ(FilterError("UPPER(*)", Select).Column, 7);
  EXPECT_EQ(FilterError("t.'x'", Select).Message,
            "Expected identifier but instead found 'x' in filter expression");
}

TEST(ExprParserTest, NestingIsLimited) {
  // The column name is the innermost primary.
  const std::string Deep =
      std::string(kMaxParseNesting - 1, '(') + "a" + std::string(kMaxParseNesting - 1, ')');
  EXPECT_EQ(Dump(ParseFilter(Deep).get()), "a");
  // One more pair puts kMaxParseNesting parentheses before the name. The name is then the first
  // primary over the limit, which is why the error stands at column kMaxParseNesting + 1.
  const std::string TooDeep = "(" + Deep + ")";
  TParseError Error = FilterError(TooDeep);
  EXPECT_EQ(Error.Code, DIRIDI_INVALIDFILTER);
  EXPECT_EQ(Error.Message, "Expression nested more than 256 levels deep in filter expression");
  EXPECT_EQ(Error.Column, kMaxParseNesting + 1);
  // A long chain nests no primaries but builds a deep tree.
  std::string Chain = "a = 0";
  // n terms: n - 1 OR nodes above a comparison and its operands, n + 1 deep.
  for (Integer I = 1; I < kMaxParsedExprDepth; ++I) Chain += " OR a = " + std::to_string(I);
  // The chain has kMaxParsedExprDepth terms, so by the count above its tree is one level too deep.
  Error = FilterError(Chain);
  EXPECT_EQ(Error.Message, "Expression more than 1008 operators deep in filter expression");
  // One term fewer makes a tree of exactly kMaxParsedExprDepth levels, which is still accepted.
  std::string Shorter = "a = 0";
  for (Integer I = 1; I < kMaxParsedExprDepth - 1; ++I) Shorter += " OR a = " + std::to_string(I);
  EXPECT_NE(ParseFilter(Shorter), nullptr);
  // Signs and NOT nest through primaries too: no stack overflow either way.
  std::string Nots;
  for (int I = 0; I < 5000; ++I) Nots += "NOT (";
  EXPECT_EQ(FilterError(Nots + "a").Code, DIRIDI_INVALIDFILTER);
}

TEST(ExprParserTest, CaseBuildsConditionAndResultLists) {
  // A CASE node has two arguments, the list of conditions and the list of results. The simple form
  // is turned into comparisons, so x WHEN 1 becomes x = 1 with the literal "=", which the source
  // does not contain. Without ELSE a NULL result is added, so the THEN list is one entry longer
  // than the WHEN list.
  TDIRIDIExprTreePtr Simple = ParseFilter("CASE x WHEN 1 THEN 'a' END");
  EXPECT_EQ(Dump(Simple.get()), "CASE[WHEN[(= x 1)],THEN['a',NULL]]");
  const TDIRIDIExprToken* Condition = Simple->GetArgumentExpToken(0)->GetArgumentExpToken(0);
  EXPECT_EQ(Condition->TokenLiteral, "=");
  TDIRIDIExprTreePtr Searched =
      ParseFilter("CASE WHEN a > 1 THEN 1 WHEN b THEN 2 ELSE 3 END");
  EXPECT_EQ(Dump(Searched.get()), "CASE[WHEN[(> a 1),b],THEN[1,2,3]]");
  TDIRIDIExprTreePtr Copies = ParseFilter("CASE x + 1 WHEN 1 THEN 2 WHEN 3 THEN 4 END");
  const TDIRIDIExprToken* Options = Copies->GetArgumentExpToken(0);
  // Each comparison needs its own copy of x + 1, since a node shared by two parents would be freed
  // twice along with the tree.
  EXPECT_NE(Options->GetArgumentExpToken(0)->LeftExpToken,
            Options->GetArgumentExpToken(1)->LeftExpToken);
  EXPECT_EQ(FilterError("CASE x THEN 1 END").Message,
            "Expected WHEN but instead found THEN in filter expression");
  EXPECT_EQ(FilterError("CASE WHEN a 1 END").Message,
            "Expected THEN but instead found 1 in filter expression");
  // At the end of the text there is no token to quote, so the message says what is missing, as it
  // does for an unclosed parenthesis.
  EXPECT_EQ(FilterError("CASE WHEN a THEN 1").Message, "Missing END in filter expression");
}

}  // namespace
}  // namespace diridi
