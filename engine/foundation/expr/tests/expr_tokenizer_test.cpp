/*
 * Drives the expression tokenizer directly: SetExpression loads a text with a starting line and
 * column, NextToken steps through it, and the current token is compared by kind, literal, unquoted
 * text and position. A mark set on a token lets later calls read a longer text that began there,
 * so the order of marking and stepping decides what comes back. Error wording is reached in two
 * ways, through a whole filter parse and by calling the error routines, with CatchParseError
 * handing back the result as a TParseError.
 */
#include "engine/foundation/expr/expr_tokenizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/tests/expr_parse_support.h"

namespace diridi {
namespace {

using namespace exprtest;

// "kind:literal" for every token of Text, up to the end.
std::vector<std::string> Tokens(const std::string& Text) {
  TDIRIDIExprTokenizer Tokenizer;
  Tokenizer.SetExpression(Text, 1, 1);
  std::vector<std::string> Result;
  while (Tokenizer.NextToken() != kTokenEnd) {
    const Byte Kind = Tokenizer.CurrentToken();
    // Kinds below 8 print as a digit and the others as their own character, so 12-3 reads 6:12,
    // -:-, 6:3.
    const std::string Name = Kind < 8 ? std::to_string(Kind) : std::string(1, static_cast<char>(Kind));
    Result.push_back(Name + ":" + Tokenizer.TokenLiteralString());
  }
  return Result;
}

TEST(ExprTokenizerTest, KindsAndLiterals) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Tokens;
  };
  // Quotes, brackets and doubled quotes stay in the literal. A number that starts with a digit
  // swallows further points, so 1.2.3 is one token, while .5.3 splits into .5 and .3. In a--x the
  // two dashes open a comment, which hides the x.
  const TCase Cases[] = {
      {"Name_1$!@ x", {"1:Name_1$!@", "1:x"}},
      {"[first name] [AND]", {"2:[first name]", "2:[AND]"}},
      {"'O''Brien'", {"3:'O''Brien'"}},
      {"\"quo\"\"ted\"", {"4:\"quo\"\"ted\""}},
      {"#65 # #", {"5:#65", "5:#", "5:#"}},
      {"12-3", {"6:12", "-:-", "6:3"}},
      {"2147483648", {"6:2147483648"}},
      {"1e3 .5 1.5E+3 1e-2", {"7:1e3", "7:.5", "7:1.5E+3", "7:1e-2"}},
      {"1.2.3", {"7:1.2.3"}},
      {".5.3", {"7:.5", "7:.3"}},
      {"1+2", {"6:1", "+:+", "6:2"}},
      {"a.b", {"1:a", ".:.", "1:b"}},
      {"x < > 5", {"1:x", "<:<", ">:>", "6:5"}},
      {"a -- comment\r\n+ b", {"1:a", "+:+", "1:b"}},
      {"a /* one\ntwo */ = /**/ b", {"1:a", "=:=", "1:b"}},
      {"a--x", {"1:a"}},
      {"\xC4rger \xFF", {"1:\xC4rger", "\xFF:\xFF"}},
      {"", {}},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(Tokens(Case.Text), Case.Tokens) << Case.Text;
  }
}

TEST(ExprTokenizerTest, TokenTextWithoutQuotes) {
  struct TCase {
    const char* Text;
    const char* AsString;
  };
  const TCase Cases[] = {{"'O''Brien'", "O'Brien"},
                         {"\"a\"\"b\"", "a\"b"},
                         {"[a b]", "a b"},
                         {"''", ""},
                         {"Name", "Name"}};
  for (const TCase& Case : Cases) {
    TDIRIDIExprTokenizer Tokenizer;
    Tokenizer.SetExpression(Case.Text, 1, 1);
    // One step is enough, because each text is a single token.
    Tokenizer.NextToken();
    EXPECT_EQ(Tokenizer.TokenAsString(), Case.AsString) << Case.Text;
  }
}

TEST(ExprTokenizerTest, LinesAndColumns) {
  TDIRIDIExprTokenizer Tokenizer;
  // The caller's offsets apply on the first line only.
  Tokenizer.SetExpression("ab cd\r\n  ef\rg\n\nh", 3, 10);
  const std::vector<std::pair<Integer, Integer>> Expected = {
      {3, 10}, {3, 13}, {4, 3}, {5, 1}, {7, 1}};
  for (const auto& [Line, Column] : Expected) {
    Tokenizer.NextToken();
    EXPECT_EQ(Tokenizer.CurLine(), Line) << Tokenizer.TokenLiteralString();
    EXPECT_EQ(Tokenizer.CurColumn(), Column) << Tokenizer.TokenLiteralString();
  }
  EXPECT_EQ(Tokenizer.NextToken(), kTokenEnd);
  EXPECT_EQ(Tokenizer.NextToken(), kTokenEnd);  // stays at the end
}

TEST(ExprTokenizerTest, SavedTokenKeepsItsOwnColumnAcrossLines) {
  TDIRIDIExprTokenizer Tokenizer;
  Tokenizer.SetExpression("  IS\n NOT NULL", 1, 5);
  Tokenizer.NextToken();
  // Marked while on IS, whose column is 7: two blanks after the starting column 5.
  Tokenizer.MarkSaveToken();
  Tokenizer.NextToken();
  Tokenizer.NextToken();
  EXPECT_EQ(Tokenizer.SaveTokenLiteralString(), "IS\n NOT NULL");
  EXPECT_EQ(Tokenizer.CurSaveTokenLine(), 1);
  EXPECT_EQ(Tokenizer.CurSaveTokenColumn(), 7);
  // The new token takes the marked range, not the current NULL, and the caller must free it.
  std::unique_ptr<TDIRIDIExprToken> Token(Tokenizer.GetNewExpToken());
  EXPECT_EQ(Token->TokenLiteral, "IS\n NOT NULL");
  EXPECT_EQ(Token->Line, 1);
  EXPECT_EQ(Token->Column, 7);
}

TEST(ExprTokenizerTest, MarksGiveStatementAndExpressionTexts) {
  TDIRIDIExprTokenizer Tokenizer;
  Tokenizer.SetExpression("SELECT a +\r\n b FROM t", 1, 1);
  Tokenizer.NextToken();
  Tokenizer.MarkStatement();
  Tokenizer.NextToken();
  Tokenizer.MarkExpression();
  for (int I = 0; I < 4; ++I) Tokenizer.NextToken();  // now on FROM's follower
  EXPECT_EQ(Tokenizer.TokenLiteralString(), "t");
  // The range stops before the current token, so t and the blank ahead of it are left out. The
  // line break inside is kept.
  EXPECT_EQ(Tokenizer.StatementAsString(), "SELECT a +\r\n b FROM");
  // Here the line break and the blank after it collapse into one blank.
  EXPECT_EQ(Tokenizer.ExpressionAsString(), "a + b FROM");
}

TEST(ExprTokenizerTest, KeywordsAreIdentifiersOnly) {
  TDIRIDIExprTokenizer Tokenizer;
  Tokenizer.SetExpression("and [AND] 'and'", 1, 1);
  Tokenizer.NextToken();
  EXPECT_TRUE(Tokenizer.CheckTokenSymbol("AND"));
  EXPECT_TRUE(Tokenizer.TokenIsSymbol());
  Tokenizer.NextToken();
  // Brackets make AND a plain name: still a symbol, but no longer matched as a keyword.
  EXPECT_FALSE(Tokenizer.CheckTokenSymbol("AND"));
  EXPECT_TRUE(Tokenizer.TokenIsSymbol());
  Tokenizer.NextToken();
  EXPECT_TRUE(Tokenizer.TokenIsString());
  EXPECT_TRUE(Tokenizer.CheckTokenString("AND"));
  EXPECT_FALSE(Tokenizer.TokenIsSymbol());
}

TEST(ExprTokenizerTest, UnterminatedLiteralsAndComments) {
  struct TCase {
    const char* Text;
    const char* Message;
    Integer Line;
    Integer Column;
  };
  const TCase Cases[] = {
      {"a = 'abc", "Expected ' but instead found 'abc in filter expression", 1, 5},
      {"a = 'ab\nc'", "Expected ' but instead found 'ab in filter expression", 1, 5},
      {"[first\nname]", "Expected ] but instead found [first in filter expression", 1, 1},
      {"x = \"abc", "Expected \" but instead found \"abc in filter expression", 1, 5},
      {"a\n = /* open", "Expected / but instead found /* open in filter expression", 2, 4},
  };
  for (const TCase& Case : Cases) {
    const TParseError Error = FilterError(Case.Text);
    EXPECT_EQ(Error.Code, DIRIDI_INVALIDFILTER) << Case.Text;
    EXPECT_EQ(Error.Message, Case.Message) << Case.Text;
    EXPECT_EQ(Error.Line, Case.Line) << Case.Text;
    EXPECT_EQ(Error.Column, Case.Column) << Case.Text;
  }
}

TEST(ExprTokenizerTest, ErrorRoutinesNameTheTokenOrTheEnd) {
  TDIRIDIExprTokenizer Tokenizer;
  Tokenizer.SetErrorCode(DIRIDI_SQLPARSE);
  Tokenizer.SetErrorContext("SQL statement");
  Tokenizer.SetExpression("SELECT x", 1, 1);
  Tokenizer.NextToken();
  Tokenizer.MarkSaveToken();
  Tokenizer.NextToken();
  TParseError Error = CatchParseError([&] { Tokenizer.ErrorIfNotSkipToken('('); });
  EXPECT_EQ(Error.Message, "Expected ( but instead found x in SQL statement");
  // With true the error quotes the text from the saved token on, at column 1; with false it quotes
  // only x, at column 8.
  Error = CatchParseError([&] { Tokenizer.ExpectedExpressionError("FROM", true); });
  EXPECT_EQ(Error.Message, "Expected FROM but instead found SELECT x in SQL statement");
  EXPECT_EQ(Error.Column, 1);
  Error = CatchParseError([&] { Tokenizer.InvalidExpressionError(false); });
  EXPECT_EQ(Error.Message, "Invalid expression x found  in SQL statement");
  EXPECT_EQ(Error.Column, 8);
  // Past the last token there is nothing to quote, so the wording changes from "Expected" to
  // "Missing".
  Tokenizer.NextToken();
  Error = CatchParseError([&] { Tokenizer.ErrorIfNotSymbol("FROM"); });
  EXPECT_EQ(Error.Message, "Missing FROM in SQL statement");
  Error = CatchParseError([&] { Tokenizer.ErrorIfNotToken(')'); });
  EXPECT_EQ(Error.Message, "Missing ) in SQL statement");
  EXPECT_EQ(Error.Code, DIRIDI_SQLPARSE);
}

}  // namespace
}  // namespace diridi
