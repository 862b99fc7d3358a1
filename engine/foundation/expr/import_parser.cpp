/*
 * Splits a zero-terminated buffer into tokens by moving pointers over it. SetExpression puts the
 * pointers at the start, each NextToken call moves the token's start and end forward, and the
 * other token methods read those two pointers and the kind. The caller reports line ends through
 * IncLine, on which the line and column in errors depend. Failures go through Raise, which adds
 * the position and context and does not return.
 */
#include "engine/foundation/expr/import_parser.h"

#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/text/win1252.h"

namespace diridi {

namespace {

constexpr char kEndOfText = 0;
constexpr char kLF = 10;
constexpr char kCR = 13;
// These kinds share one character with line ends and delimiters, which are returned as their own
// codes, so a field delimiter must differ from 1, 3 and 4.
constexpr char kValue = 1;
constexpr char kSingleQuoted = 3;
constexpr char kDoubleQuoted = 4;

bool IsLineEndOrEnd(char Ch) { return Ch == kEndOfText || Ch == kLF || Ch == kCR; }

// Text with every doubled Quote made single.
AnsiString UndoubleQuotes(std::string_view Text, char Quote) {
  AnsiString Result;
  Result.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    Result += Text[I];
    // The first quote of a pair is already copied and the second is skipped, so a''b becomes a'b
    // and three quotes in a row become two.
    if (Text[I] == Quote && I + 1 < Text.size() && Text[I + 1] == Quote) ++I;
  }
  return Result;
}

// Taken by value because the upper-casing changes the strings in place.
bool SameTextSystem(AnsiString A, AnsiString B) {
  if (A.size() != B.size()) return false;
  SystemUpperCase(A);
  SystemUpperCase(B);
  return A == B;
}

}  // namespace

TDIRIDIImportParser::TDIRIDIImportParser(TDIRIDIBaseObject* Owner) : FOwner(Owner) {}

void TDIRIDIImportParser::SetExpression(const char* ExpressionBuffer) {
  // Static, because the read pointers still refer to it after this method returns.
  static const char kEmpty[] = "";
  FText = ExpressionBuffer != nullptr ? ExpressionBuffer : kEmpty;
  FReadPos = FText;
  FTokenStart = FText;
  FTokenEnd = FText;
  FLineStart = FText;
  FTokenKind = kEndOfText;
  FCurLine = 1;
}

char TDIRIDIImportParser::NextToken() {
  if (FReadPos == nullptr) SetExpression(nullptr);
  if (FFieldDelimiter != ' ') {
    while (*FReadPos == ' ') ++FReadPos;
  }
  FTokenStart = FReadPos;
  const char Ch = *FReadPos;
  if (Ch == kEndOfText) {
    // The delimiter is tested before the quotes, so a quote character set as the delimiter
    // separates fields and opens no value.
    FTokenKind = kEndOfText;
  } else if (Ch == kLF || Ch == kCR || Ch == FFieldDelimiter) {
    FTokenKind = Ch;
    ++FReadPos;
  } else if (Ch == '\'' || Ch == '"') {
    ScanQuoted(Ch);
  } else {
    FTokenKind = kValue;
    while (!IsLineEndOrEnd(*FReadPos) && *FReadPos != FFieldDelimiter) ++FReadPos;
  }
  FTokenEnd = FReadPos;
  return FTokenKind;
}

// Reads from the opening quote at the read position to the closing one. A
// quote followed by another is a quote inside the value.
void TDIRIDIImportParser::ScanQuoted(char Quote) {
  FTokenKind = Quote == '\'' ? kSingleQuoted : kDoubleQuoted;
  ++FReadPos;
  for (;;) {
    const char Ch = *FReadPos;
    if (IsLineEndOrEnd(Ch)) {
      // The found text runs from the opening quote to the line's end.
      FTokenEnd = FReadPos;
      // This call does not return, so it also ends the loop; NextToken has not set the token's end
      // yet, hence the assignment above.
      ExpectedTokenError(Quote);
    }
    ++FReadPos;
    if (Ch == Quote) {
      // A quote with no second one behind it closes the value. Whatever follows it before the
      // delimiter starts the next token.
      if (*FReadPos != Quote) return;
      ++FReadPos;
    }
  }
}

void TDIRIDIImportParser::IncLine() {
  ++FCurLine;
  // For CR LF the call belongs after the LF; made after the CR, it would put the next line's
  // columns one too high.
  FLineStart = FReadPos;
}

Integer TDIRIDIImportParser::CurColumn() const {
  if (FTokenStart == nullptr || FLineStart == nullptr) return 0;
  return static_cast<Integer>(FTokenStart - FLineStart) + 1;
}

AnsiString TDIRIDIImportParser::TokenLiteralString() const {
  if (FTokenStart == nullptr) return AnsiString();
  return AnsiString(FTokenStart, FTokenEnd);
}

AnsiString TDIRIDIImportParser::TokenAsString() const {
  const AnsiString Literal = TokenLiteralString();
  if (FTokenKind == kSingleQuoted || FTokenKind == kDoubleQuoted) {
    // A lone opening quote has one character, and its size minus two would wrap around.
    const std::string_view Inner =
        Literal.size() >= 2 ? std::string_view(Literal).substr(1, Literal.size() - 2)
                            : std::string_view();
    return UndoubleQuotes(Inner, FTokenKind == kSingleQuoted ? '\'' : '"');
  }
  return UndoubleQuotes(UndoubleQuotes(Literal, '\''), '"');
}

bool TDIRIDIImportParser::CheckTokenSymbol(std::string_view Value) const {
  return FTokenKind == kValue && SameTextSystem(TokenAsString(), AnsiString(Value));
}

bool TDIRIDIImportParser::CheckTokenString(std::string_view Value) const {
  return (FTokenKind == kSingleQuoted || FTokenKind == kDoubleQuoted) &&
         SameTextSystem(TokenAsString(), AnsiString(Value));
}

bool TDIRIDIImportParser::TokenStartsAtLineEnd() const {
  return FTokenStart == nullptr || IsLineEndOrEnd(*FTokenStart);
}

// "Missing C in context" at a line end or the end of text, else "Expected C
// but instead found <token> in context".
void TDIRIDIImportParser::ExpectedTokenError(char Expected) const {
  const AnsiString What(1, Expected);
  if (TokenStartsAtLineEnd()) Raise("Missing " + What);
  Raise("Expected " + What + " but instead found " + TokenLiteralString());
}

// As ExpectedTokenError, but only the end of text reads "Missing".
void TDIRIDIImportParser::ExpectedExpressionError(const AnsiString& What) const {
  if (FTokenStart == nullptr || *FTokenStart == kEndOfText) Raise("Missing " + What);
  Raise("Expected " + What + " but instead found " + TokenLiteralString());
}

void TDIRIDIImportParser::InvalidExpressionError() const {
  Raise("Invalid expression " + TokenLiteralString() + " found ");
}

void TDIRIDIImportParser::InvalidError(const AnsiString& InvalidMessage) const {
  Raise(InvalidMessage);
}

void TDIRIDIImportParser::Raise(const AnsiString& Message) const {
  TDIRIDIErrorDetails Details;
  Details.DatabaseName = ErrorDBName;
  Details.TableName = ErrorTableName;
  Details.Message = Message + " in " + ErrorContext;
  Details.Line = FCurLine;
  Details.Column = CurColumn();
  RaiseEngineError(ErrorCode, Details);
}

}  // namespace diridi
