/*
 * Produces tokens on demand by moving one read offset over a private copy of the text. NextToken
 * passes blanks and comments, fixes the token's start and picks a scanner from its first
 * character; the token is then the span from FTokenStart to FReadPos, cut out as a string when
 * someone asks for it. NextLine keeps line number, line start and column offset in step, and the
 * columns in errors depend on that. SetExpression has to come first, then NextToken. The marks and
 * the saved token are further offsets into the same text, and the error methods report from this
 * state through RaiseAt.
 */
#include "engine/foundation/expr/expr_tokenizer.h"

#include <cstring>

#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/char_classes.h"
#include "engine/foundation/text/sql_text.h"

namespace diridi {

namespace {

bool IsLineBreak(char Ch) { return Ch == '\r' || Ch == '\n'; }

bool IsExponentChar(char Ch) { return Ch == 'E' || Ch == 'e'; }

}  // namespace

void TDIRIDIExprTokenizer::SetExpression(const AnsiString& ExpressionBuffer, Integer LineOffset,
                                         Integer ColumnOffset) {
  // CharAt answers '\0' past the end and the scanners stop on it, so a zero byte inside the text
  // would look like its end while the size said otherwise. Cutting here makes the two agree.
  const std::size_t Zero = ExpressionBuffer.find('\0');
  FExpression = Zero == AnsiString::npos ? ExpressionBuffer : ExpressionBuffer.substr(0, Zero);
  FReadPos = FTokenStart = FPrevTokenEnd = FLineStart = 0;
  // Marks left over from an earlier text would cut a wrong span out of the new one.
  FSavedTokenStart = FSavedLineStart = FStatementMark = FExpressionMark = 0;
  FCurLine = FSavedLine = LineOffset;
  FColumnOffset = FSavedColumnOffset = ColumnOffset;
  FTokenKind = kTokenEnd;
}

Integer TDIRIDIExprTokenizer::NextLine(Integer Pos) {
  // CR LF counts as one break. In "a\r\nb" Pos goes from 1 to 3, the line rises by one, and "b"
  // gets column 3 - 3 + 1 = 1.
  if (CharAt(Pos) == '\r' && CharAt(Pos + 1) == '\n') {
    Pos += 2;
  } else {
    ++Pos;
  }
  ++FCurLine;
  FColumnOffset = 1;
  FLineStart = Pos;
  return Pos;
}

void TDIRIDIExprTokenizer::SkipBlanksAndComments() {
  for (;;) {
    const char Ch = CharAt(FReadPos);
    if (Ch == '\0') return;
    // Tested before blanks, because CR and LF are blank codes too and would otherwise be passed
    // without counting a line.
    if (IsLineBreak(Ch)) {
      FReadPos = NextLine(FReadPos);
    } else if (IsBlankChar(Ch)) {
      ++FReadPos;
    } else if (Ch == '-' && CharAt(FReadPos + 1) == '-') {
      while (CharAt(FReadPos) != '\0' && !IsLineBreak(CharAt(FReadPos))) ++FReadPos;
    } else if (Ch == '/' && CharAt(FReadPos + 1) == '*') {
      const std::size_t Close = FExpression.find("*/", static_cast<std::size_t>(FReadPos) + 2);
      if (Close == AnsiString::npos) {
        // The open comment is the token the error names, to the end of its line.
        FTokenStart = FReadPos;
        while (CharAt(FReadPos) != '\0' && !IsLineBreak(CharAt(FReadPos))) ++FReadPos;
        ExpectedTokenError('/');
      }
      const Integer End = static_cast<Integer>(Close) + 2;
      // The comment is walked rather than jumped over, so that line breaks inside it are counted.
      // A CR LF step of two cannot overshoot End, since the last two characters are the closing
      // pair.
      while (FReadPos < End) {
        FReadPos = IsLineBreak(CharAt(FReadPos)) ? NextLine(FReadPos) : FReadPos + 1;
      }
    } else {
      return;
    }
  }
}

// Starts on the opening character and leaves FReadPos just behind the closing one. With 'a''b' the
// quote at offset 2 is followed by another, so reading resumes at 4; the quote at 5 stands alone
// and the token ends at 6.
void TDIRIDIExprTokenizer::ScanQuoted(char Closing) {
  ++FReadPos;
  for (;;) {
    const char Ch = CharAt(FReadPos);
    if (Ch == '\0' || IsLineBreak(Ch)) ExpectedTokenError(static_cast<Byte>(Closing));
    ++FReadPos;
    if (Ch != Closing) continue;
    // Brackets have no escape; a doubled quote stands for one.
    if (Closing != ']' && CharAt(FReadPos) == Closing) {
      ++FReadPos;
      continue;
    }
    return;
  }
}

// Finds where a number ends and whether it is a float. "12" stays an integer, "1.5E-3" is one
// float, and ".5.2" gives ".5" and then ".2", because the form with a leading dot takes no second
// one.
void TDIRIDIExprTokenizer::ScanNumber() {
  const bool LeadingDot = CharAt(FReadPos) == '.';
  FTokenKind = LeadingDot ? kTokenFloat : kTokenInteger;
  if (LeadingDot) ++FReadPos;
  while (IsDigitChar(CharAt(FReadPos))) ++FReadPos;
  if (!LeadingDot) {
    const char Ch = CharAt(FReadPos);
    if (Ch != '.' && !IsExponentChar(Ch)) return;
    FTokenKind = kTokenFloat;
  }
  for (;;) {
    const char Ch = CharAt(FReadPos);
    // At least one character has been passed by now, so the index is not negative. In "1E+5-2" the
    // plus follows "E" and is taken; the minus follows "5" and ends the number.
    const char Previous = CharAt(FReadPos - 1);
    if (IsDigitChar(Ch) || IsExponentChar(Ch) || (Ch == '.' && !LeadingDot) ||
        ((Ch == '+' || Ch == '-') && IsExponentChar(Previous))) {
      ++FReadPos;
    } else {
      return;
    }
  }
}

Byte TDIRIDIExprTokenizer::NextToken() {
  // Taken before blanks are skipped, so that statement and expression texts end right behind their
  // last token, without trailing blanks or comments.
  FPrevTokenEnd = FReadPos;
  SkipBlanksAndComments();
  FTokenStart = FReadPos;
  const char Ch = CharAt(FReadPos);
  if (Ch == '\0') {
    FTokenKind = kTokenEnd;
  } else if (IsIdentStartChar(Ch)) {
    FTokenKind = kTokenIdentifier;
    ++FReadPos;
    while (IsIdentChar(CharAt(FReadPos)) || IsIdentSpecialChar(CharAt(FReadPos))) ++FReadPos;
  } else if (Ch == '[') {
    FTokenKind = kTokenBracketedName;
    ScanQuoted(']');
  } else if (Ch == '\'') {
    FTokenKind = kTokenString;
    ScanQuoted('\'');
  } else if (Ch == '"') {
    FTokenKind = kTokenQuotedName;
    ScanQuoted('"');
  } else if (Ch == '#') {
    FTokenKind = kTokenCharCode;
    ++FReadPos;
    while (IsDigitChar(CharAt(FReadPos))) ++FReadPos;
  } else if (IsDigitChar(Ch) || (Ch == '.' && IsDigitChar(CharAt(FReadPos + 1)))) {
    ScanNumber();
  } else {
    // Codes 1 to 7 are blanks and were skipped, so a punctuation code cannot be mistaken for one
    // of the named kinds. "<=" arrives as two tokens.
    FTokenKind = static_cast<Byte>(Ch);
    ++FReadPos;
  }
  return FTokenKind;
}

AnsiString TDIRIDIExprTokenizer::TokenLiteralString() const {
  return FExpression.substr(static_cast<std::size_t>(FTokenStart),
                            static_cast<std::size_t>(FReadPos - FTokenStart));
}

AnsiString TDIRIDIExprTokenizer::SaveTokenLiteralString() const {
  // A negative length would become a huge unsigned one and substr would run to the end of the
  // text.
  if (FReadPos < FSavedTokenStart) return AnsiString();
  return FExpression.substr(static_cast<std::size_t>(FSavedTokenStart),
                            static_cast<std::size_t>(FReadPos - FSavedTokenStart));
}

AnsiString TDIRIDIExprTokenizer::TokenAsString() const {
  AnsiString Text = TokenLiteralString();
  if (FTokenKind == kTokenBracketedName || FTokenKind == kTokenString ||
      FTokenKind == kTokenQuotedName) {
    Text = Text.size() >= 2 ? Text.substr(1, Text.size() - 2) : AnsiString();
  }
  return UndoubleQuotes(FTokenKind == kTokenString ? '\'' : '\0', Text);
}

bool TDIRIDIExprTokenizer::TokenIsSymbol() const {
  return FTokenKind == kTokenIdentifier || FTokenKind == kTokenBracketedName ||
         FTokenKind == kTokenQuotedName;
}

bool TDIRIDIExprTokenizer::CheckTokenSymbol(const char* Value) const {
  if (FTokenKind != kTokenIdentifier) return false;
  // Compares on a view, so testing a keyword builds no substring.
  return SameTextAscii(std::string_view(FExpression).substr(static_cast<std::size_t>(FTokenStart),
                                                            static_cast<std::size_t>(FReadPos - FTokenStart)),
                       Value);
}

bool TDIRIDIExprTokenizer::CheckTokenString(const char* Value) const {
  return FTokenKind == kTokenString && SameTextAscii(TokenAsString(), Value);
}

bool TDIRIDIExprTokenizer::SkipToken(Byte Value) {
  // On a mismatch nothing moves, so callers can probe for an optional token.
  if (!CheckToken(Value)) return false;
  NextToken();
  return true;
}

void TDIRIDIExprTokenizer::ErrorIfNotToken(Byte Value) const {
  if (!CheckToken(Value)) ExpectedTokenError(Value);
}

void TDIRIDIExprTokenizer::ErrorIfNotSkipToken(Byte Value) {
  // Raises before reading on, so the error names the offending token.
  ErrorIfNotToken(Value);
  NextToken();
}

void TDIRIDIExprTokenizer::ErrorIfNotSymbol(const char* Value) const {
  if (!CheckTokenSymbol(Value)) ExpectedExpressionError(Value, false);
}

AnsiString TDIRIDIExprTokenizer::StatementAsString() const {
  // For "a + b FROM" marked at 0, with FROM current, FPrevTokenEnd is 5 and the result is "a + b".
  if (FPrevTokenEnd < FStatementMark) return AnsiString();
  return FExpression.substr(static_cast<std::size_t>(FStatementMark),
                            static_cast<std::size_t>(FPrevTokenEnd - FStatementMark));
}

AnsiString TDIRIDIExprTokenizer::ExpressionAsString() const {
  if (FPrevTokenEnd < FExpressionMark) return AnsiString();
  return RemoveLineBreaks(FExpression.substr(static_cast<std::size_t>(FExpressionMark),
                                             static_cast<std::size_t>(FPrevTokenEnd - FExpressionMark)));
}

void TDIRIDIExprTokenizer::MarkSaveToken() {
  // These four belong together: a saved column is only right with the line start and offset of its
  // own line.
  FSavedTokenStart = FTokenStart;
  FSavedLine = FCurLine;
  FSavedLineStart = FLineStart;
  FSavedColumnOffset = FColumnOffset;
}

TDIRIDIExprToken* TDIRIDIExprTokenizer::GetNewExpToken() const {
  auto* Token = new TDIRIDIExprToken;
  // The literal can span several tokens: with "-" saved and "5" current it is "-5".
  Token->TokenLiteral = SaveTokenLiteralString();
  Token->Line = CurSaveTokenLine();
  Token->Column = CurSaveTokenColumn();
  Token->SourceObject = FObjectContext;
  return Token;
}

void TDIRIDIExprTokenizer::RaiseAt(const AnsiString& Message, bool Saved) const {
  RaiseExprError(Saved ? CurSaveTokenLine() : FCurLine, Saved ? CurSaveTokenColumn() : CurColumn(),
                 Message);
}

void TDIRIDIExprTokenizer::ExpectedTokenError(Byte Value) const {
  const AnsiString Expected(1, static_cast<char>(Value));
  // Looks at the character, not at FTokenKind, because an unclosed comment raises this while the
  // kind still belongs to the previous token.
  const char First = CharAt(FTokenStart);
  if (First == '\0' || IsLineBreak(First)) RaiseAt("Missing " + Expected, false);
  RaiseAt("Expected " + Expected + " but instead found " + TokenLiteralString(), false);
}

void TDIRIDIExprTokenizer::ExpectedExpressionError(const AnsiString& Expected, bool Saved) const {
  if (FTokenKind == kTokenEnd) RaiseAt("Missing " + Expected, Saved);
  RaiseAt("Expected " + Expected + " but instead found " +
              (Saved ? SaveTokenLiteralString() : TokenLiteralString()),
          Saved);
}

void TDIRIDIExprTokenizer::InvalidExpressionError(bool Saved) const {
  RaiseAt("Invalid expression " + (Saved ? SaveTokenLiteralString() : TokenLiteralString()) +
              " found ",
          Saved);
}

void TDIRIDIExprTokenizer::GeneralError(const AnsiString& Message, bool Saved) const {
  RaiseAt(Message, Saved);
}

}  // namespace diridi
