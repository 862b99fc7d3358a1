// TDIRIDIExprTokenizer: the lexical layer of the expression language and of
// the engine's SQL dialect.
//
// It holds a private copy of one text and reads it token by token, keeping
// line and column numbers for error reports. The expression parser
// (expr_parser.h) builds on it, and the SQL engine drives the same object to
// parse whole statements, so every behaviour here is part of the SQL
// language as well. It also raises the parser's three kinds of syntax error
// (expected token, expected expression, invalid expression), each as the
// owner's engine error code with the table and database names, the line and
// column of the offending token and a message ending in " in " + the error
// context.
//
// Token kinds (CurrentToken()):
//   0  end of text (reading does not advance past it)
//   1  identifier: A-Z, a-z, "_" or a byte 128-254, then any of those,
//      digits and "!", "$", "@"
//   2  [bracketed name], no escape
//   3  'string', '' inside standing for one quote
//   4  "quoted name", "" inside standing for one double quote
//   5  # followed by zero or more digits (character code)
//   6  integer: digits
//   7  float: an integer followed by ".", "E" or "e", or "." and a digit;
//      it continues over digits, ".", "E", "e", and over "+" or "-" right
//      after "E" or "e" (the leading-"." form takes no further ".")
//   any other: one punctuation character, its own code
// Strings and names end at the end of their line. Blanks are the codes 1
// to 32; LF, CR and CR LF each end a line. "--" starts a comment to the end
// of the line, "/*" one up to and including the next "*/".
//
// Columns: the caller's column offset applies on the first line; after any
// line break columns count from 1.
//
// Threads: one tokenizer serves one cursor or statement, one thread at a
// time.
#pragma once

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_error_reporter.h"

namespace diridi {

class TDIRIDIExprToken;

// Kinds of token other than punctuation.
inline constexpr Byte kTokenEnd = 0;
inline constexpr Byte kTokenIdentifier = 1;
inline constexpr Byte kTokenBracketedName = 2;
inline constexpr Byte kTokenString = 3;
inline constexpr Byte kTokenQuotedName = 4;
inline constexpr Byte kTokenCharCode = 5;
inline constexpr Byte kTokenInteger = 6;
inline constexpr Byte kTokenFloat = 7;

// The error settings (code, names, context) come from the base and are set
// by the owner before parsing.
class TDIRIDIExprTokenizer : public TDIRIDIExprErrorReporter {
 public:
  TDIRIDIExprTokenizer() = default;

  // ---- The text ----
  // Copies the text up to its first zero byte and sets every position to
  // its start; reported lines start at LineOffset, columns on the first
  // line at ColumnOffset. No token is read yet: call NextToken first.
  void SetExpression(const AnsiString& ExpressionBuffer, Integer LineOffset, Integer ColumnOffset);
  const AnsiString& Expression() const { return FExpression; }

  // ---- Reading ----
  // Skips blanks and comments, reads one token and makes it current;
  // returns its kind. An unterminated string, name or block comment raises
  // the expected-token error for its closing character.
  Byte NextToken();
  Byte CurrentToken() const { return FTokenKind; }
  Integer CurLine() const { return FCurLine; }
  Integer CurColumn() const { return FTokenStart - FLineStart + FColumnOffset; }
  Integer CurSaveTokenLine() const { return FSavedLine; }
  Integer CurSaveTokenColumn() const { return FSavedTokenStart - FSavedLineStart + FSavedColumnOffset; }

  // The raw text of the current token (quotes included).
  AnsiString TokenLiteralString() const;
  // The raw text from the saved token's start to the end of the current
  // token, blanks between tokens included.
  AnsiString SaveTokenLiteralString() const;
  // The current token without its quotes or brackets (kinds 2, 3, 4), a
  // doubled quote inside undone.
  AnsiString TokenAsString() const;

  bool TokenIsSymbol() const;  // kinds 1, 2, 4
  bool TokenIsString() const { return FTokenKind == kTokenString; }
  bool CheckToken(Byte Value) const { return FTokenKind == Value; }
  // An identifier (kind 1 only) equal to Value ignoring case: keywords are
  // never recognised inside brackets or quotes.
  bool CheckTokenSymbol(const char* Value) const;
  bool CheckTokenString(const char* Value) const;
  // Reads past the current token when it is of kind Value.
  bool SkipToken(Byte Value);
  void ErrorIfNotToken(Byte Value) const;
  void ErrorIfNotSkipToken(Byte Value);
  void ErrorIfNotSymbol(const char* Value) const;

  // ---- Marks ----
  void MarkStatement() { FStatementMark = FTokenStart; }
  void MarkExpression() { FExpressionMark = FTokenStart; }
  // The marks as they stand, to be put back after a statement nested in
  // another (a sub-select) has set its own.
  struct TMarks {
    Integer Statement = 0;
    Integer Expression = 0;
  };
  TMarks Marks() const { return {FStatementMark, FExpressionMark}; }
  void RestoreMarks(const TMarks& Value) {
    FStatementMark = Value.Statement;
    FExpressionMark = Value.Expression;
  }
  // The text from the mark to the end of the last token read before the
  // current one; the expression form without CR and LF.
  AnsiString StatementAsString() const;
  AnsiString ExpressionAsString() const;
  // Saves the current token's position for GetNewExpToken and for errors
  // reported at the saved token.
  void MarkSaveToken();

  // A new token whose literal is SaveTokenLiteralString, at the saved
  // token's line and column, with SourceObject = ObjectContext. The caller
  // owns it.
  TDIRIDIExprToken* GetNewExpToken() const;

  // The object given to new tokens as their SourceObject.
  TDIRIDIBaseObject* ObjectContext() const { return FObjectContext; }
  void SetObjectContext(TDIRIDIBaseObject* Value) { FObjectContext = Value; }

  // ---- Errors (all raise the owner's engine error) ----
  // At the current token: "Missing C in ..." when it starts with the end of
  // text, CR or LF, else "Expected C but instead found <token> in ...".
  [[noreturn]] void ExpectedTokenError(Byte Value) const;
  // At the saved or the current token: "Missing P in ..." at the end of the
  // text, else "Expected P but instead found <text> in ...", the text being
  // the saved span or the current token.
  [[noreturn]] void ExpectedExpressionError(const AnsiString& Expected, bool Saved) const;
  // "Invalid expression <text> found  in ..." at the saved or current token.
  [[noreturn]] void InvalidExpressionError(bool Saved) const;
  // Message + " in " + context at the saved or the current token.
  [[noreturn]] void GeneralError(const AnsiString& Message, bool Saved) const;

 private:
  char CharAt(Integer Pos) const {
    return Pos < static_cast<Integer>(FExpression.size()) ? FExpression[static_cast<size_t>(Pos)]
                                                          : '\0';
  }
  // Moves past a line break at Pos (CR, LF or CR LF) and starts a new line.
  Integer NextLine(Integer Pos);
  void SkipBlanksAndComments();
  void ScanQuoted(char Closing);
  void ScanNumber();
  [[noreturn]] void RaiseAt(const AnsiString& Message, bool Saved) const;

  TDIRIDIBaseObject* FObjectContext = nullptr;

  // Positions are offsets into FExpression.
  AnsiString FExpression;
  Integer FReadPos = 0;
  Integer FTokenStart = 0;
  Byte FTokenKind = kTokenEnd;
  Integer FPrevTokenEnd = 0;
  Integer FCurLine = 0;
  Integer FLineStart = 0;
  Integer FColumnOffset = 0;
  Integer FSavedTokenStart = 0;
  Integer FSavedLine = 0;
  Integer FSavedLineStart = 0;
  // Kept with the saved token, so that its column stays right after a line
  // break moved the current one.
  Integer FSavedColumnOffset = 0;
  Integer FStatementMark = 0;
  Integer FExpressionMark = 0;
};

}  // namespace diridi
