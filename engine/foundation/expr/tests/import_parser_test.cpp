/*
 * Feeds short import texts to TDIRIDIImportParser and checks the tokens, positions and error
 * messages that come back. The parser is driven by hand: NextToken moves to the next token, and
 * the other calls describe the token it stopped on. Lines are counted by the caller, who has to
 * call IncLine after each token of kind 10. The parsers here get a null engine, so errors arrive
 * as EDIRIDICodedError exceptions, which ErrorOf catches and hands back for inspection.
 */
#include "engine/foundation/expr/import_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/error_codes.h"

namespace diridi {
namespace {

// A delimiter token has the delimiter character itself as its kind, so ',' in an expected list is
// compared as a number next to kinds such as 1 and 3.
struct TToken {
  int Kind;
  std::string Text;
  bool operator==(const TToken&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TToken& T) {
  return Out << "{" << T.Kind << ", \"" << T.Text << "\"}";
}

// Every token up to the end of text, counting lines as an import does.
std::vector<TToken> Tokens(const char* Text, char Delimiter = ',') {
  TDIRIDIImportParser P(nullptr);
  P.SetFieldDelimiter(Delimiter);
  P.SetExpression(Text);
  std::vector<TToken> Result;
  // The limit of 100 tokens turns a parser that never reports the end into a failed comparison
  // instead of a hang.
  for (int Guard = 0; Guard < 100; ++Guard) {
    const char Kind = P.NextToken();
    // Stored before the test for the end, which is why each expected list closes with {0, ""}.
    Result.push_back({Kind, P.TokenAsString()});
    if (Kind == 0) break;
    // Only kind 10 counts a line, so a "\r\n" pair, which gives the tokens 13 and 10, advances the
    // count once.
    if (Kind == 10) P.IncLine();
  }
  return Result;
}

TEST(ImportParserTest, SplitsValuesDelimitersAndLineEnds) {
  struct TCase {
    const char* Text;
    char Delimiter;
    std::vector<TToken> Expected;
  };
  // An empty field gives no token of its own: "a,,b" shows just two delimiters in a row. Leading
  // spaces are dropped, but trailing spaces and tabs stay in the value. Within quotes only the
  // enclosing quote is undoubled, so 'a""b' keeps both double quotes, while unquoted text
  // undoubles both sorts.
  const TCase Cases[] = {
      {"a,'b,c',\"d\"\"e\"\n", ',',
       {{1, "a"}, {',', ","}, {3, "b,c"}, {',', ","}, {4, "d\"e"}, {10, "\n"}, {0, ""}}},
      {"a,,b", ',', {{1, "a"}, {',', ","}, {',', ","}, {1, "b"}, {0, ""}}},
      {"  x  ", ',', {{1, "x  "}, {0, ""}}},
      {"x'y", ',', {{1, "x'y"}, {0, ""}}},
      {"x''y\"\"z", ',', {{1, "x'y\"z"}, {0, ""}}},
      {"1\r\n2", ',', {{1, "1"}, {13, "\r"}, {10, "\n"}, {1, "2"}, {0, ""}}},
      {"'it''s'", ',', {{3, "it's"}, {0, ""}}},
      {"'a\"\"b'", ',', {{3, "a\"\"b"}, {0, ""}}},
      {"\ta\t;b", ';', {{1, "\ta\t"}, {';', ";"}, {1, "b"}, {0, ""}}},
      {"", ',', {{0, ""}}},
      // With a space as the delimiter, spaces are not skipped as blanks.
      {"a  b", ' ', {{1, "a"}, {' ', " "}, {' ', " "}, {1, "b"}, {0, ""}}},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(Tokens(C.Text, C.Delimiter), C.Expected) << C.Text;
  }
}

TEST(ImportParserTest, EndOfTextDoesNotAdvance) {
  TDIRIDIImportParser P(nullptr);
  P.SetExpression("a");
  EXPECT_EQ(P.NextToken(), 1);
  EXPECT_EQ(P.NextToken(), 0);
  EXPECT_EQ(P.NextToken(), 0);
}

TEST(ImportParserTest, LiteralKeepsQuotesAndColumnsCountFromLineStart) {
  TDIRIDIImportParser P(nullptr);
  P.SetExpression("ab,'c''d'\n  xy");
  P.NextToken();
  EXPECT_EQ(P.CurColumn(), 1);
  P.NextToken();
  EXPECT_EQ(P.CurColumn(), 3);
  P.NextToken();
  EXPECT_EQ(P.TokenLiteralString(), "'c''d'");
  EXPECT_EQ(P.CurColumn(), 4);
  EXPECT_EQ(P.NextToken(), 10);
  P.IncLine();
  EXPECT_EQ(P.NextToken(), 1);
  EXPECT_EQ(P.CurLine(), 2);
  EXPECT_EQ(P.CurColumn(), 3);
  EXPECT_EQ(P.TokenPtr()[0], 'x');
}

TEST(ImportParserTest, ChecksCompareKindsAndTextWithoutCase) {
  TDIRIDIImportParser P(nullptr);
  P.SetExpression("Null,'null',\"NULL\"");
  P.NextToken();
  // Unquoted text is a symbol (kind 1) and quoted text a string (kind 3), so an import can tell
  // the word Null from the value 'null'.
  EXPECT_TRUE(P.CheckTokenSymbol("NULL"));
  EXPECT_FALSE(P.CheckTokenString("NULL"));
  EXPECT_TRUE(P.CheckToken(1));
  P.NextToken();
  EXPECT_TRUE(P.CheckToken(','));
  P.NextToken();
  EXPECT_TRUE(P.CheckTokenString("Null"));
  EXPECT_FALSE(P.CheckTokenSymbol("Null"));
  // The first call steps over the second comma, the next reaches "NULL", whose double quotes also
  // make it a string.
  P.NextToken();
  P.NextToken();
  EXPECT_TRUE(P.CheckTokenString("null"));
}

// The error raised by F, as the foundation raises it without an engine.
template <typename F>
EDIRIDICodedError ErrorOf(F Call) {
  try {
    Call();
  } catch (const EDIRIDICodedError& E) {
    return E;
  }
  // Reached only when Call returns normally. ADD_FAILURE does not leave the function, so an error
  // with code 0 is returned for the caller's own checks.
  ADD_FAILURE() << "nothing raised";
  return EDIRIDICodedError(0, {});
}

TDIRIDIImportParser ImportParser() {
  TDIRIDIImportParser P(nullptr);
  P.ErrorCode = DIRIDI_IMPORTERROR;
  P.ErrorContext = "import data";
  P.ErrorTableName = "Customer";
  P.ErrorDBName = "Data";
  return P;
}

TEST(ImportParserTest, UnterminatedQuoteRaisesAtTheOpeningQuote) {
  // The quoted value is cut short by a line feed, by the end of the text and by a carriage return;
  // the three must report the same error.
  for (const char* Text : {"a,\n 'bc\nx", "a,\n 'bc", "a,\n 'bc\rx"}) {
    TDIRIDIImportParser P = ImportParser();
    P.SetExpression(Text);
    P.NextToken();
    P.NextToken();
    P.NextToken();
    P.IncLine();
    const EDIRIDICodedError E = ErrorOf([&] { P.NextToken(); });
    EXPECT_EQ(E.ErrorCode(), DIRIDI_IMPORTERROR);
    EXPECT_EQ(E.Details().Message, "Expected ' but instead found 'bc in import data");
    EXPECT_EQ(E.Details().Line, 2);
    EXPECT_EQ(E.Details().Column, 2);
    EXPECT_EQ(E.Details().TableName, "Customer");
    EXPECT_EQ(E.Details().DatabaseName, "Data");
  }
}

TEST(ImportParserTest, ErrorMessagesByRoutineAndPosition) {
  TDIRIDIImportParser P = ImportParser();
  P.SetExpression("abc\n");
  P.NextToken();
  // Raising an error does not consume the token, so the four checks in a row can all refer to abc.
  EXPECT_EQ(ErrorOf([&] { P.ExpectedTokenError(','); }).Details().Message,
            "Expected , but instead found abc in import data");
  EXPECT_EQ(ErrorOf([&] { P.ExpectedExpressionError("a value"); }).Details().Message,
            "Expected a value but instead found abc in import data");
  EXPECT_EQ(ErrorOf([&] { P.InvalidExpressionError(); }).Details().Message,
            "Invalid expression abc found  in import data");
  EXPECT_EQ(ErrorOf([&] { P.InvalidError("Too many fields"); }).Details().Message,
            "Too many fields in import data");
  // At a line end the token error reads "Missing", the expression error
  // only at the end of text.
  P.NextToken();
  EXPECT_EQ(ErrorOf([&] { P.ExpectedTokenError(','); }).Details().Message,
            "Missing , in import data");
  EXPECT_EQ(ErrorOf([&] { P.ExpectedExpressionError("a value"); }).Details().Message,
            "Expected a value but instead found \n in import data");
  P.NextToken();
  EXPECT_EQ(ErrorOf([&] { P.ExpectedExpressionError("a value"); }).Details().Message,
            "Missing a value in import data");
}

}  // namespace
}  // namespace diridi
