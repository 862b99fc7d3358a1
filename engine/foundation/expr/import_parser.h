// TDIRIDIImportParser: the tokenizer of delimited text that a table import
// reads.
//
// It splits a block of text into values, field delimiters and line ends,
// undoes quoting and keeps the line and column of the current token for the
// import's error messages. It knows nothing of fields or records: the import
// decides what a token means.
//
// Token kinds (one character, returned by NextToken):
//   0              end of text; reading does not move past it
//   10 / 13        LF / CR (CR LF gives 13, then 10)
//   the delimiter  the field delimiter's own code
//   3              a value in single quotes ('' inside stands for ')
//   4              a value in double quotes ("" inside stands for ")
//   1              any other value: everything up to the next end of text,
//                  LF, CR or delimiter
// Spaces before a token are skipped (tabs are not); spaces inside or after
// an unquoted value belong to it. A quote opens a quoted value only as the
// first character after the skipped spaces; later quotes are kept as they
// are. When the delimiter itself is a space, no spaces are skipped, so that
// empty fields are not lost.
//
// Lines are not counted while scanning: the caller calls IncLine after it
// has consumed a line end.
//
// The parser does not copy the text: the buffer given to SetExpression must
// stay alive and unchanged while the parser reads it. One parser belongs to
// one import and is used by one thread at a time.
#pragma once

#include <string_view>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIImportParser : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDIImportParser(TDIRIDIBaseObject* Owner);

  TDIRIDIBaseObject* Owner() const { return FOwner; }

  char FieldDelimiter() const { return FFieldDelimiter; }
  void SetFieldDelimiter(char Value) { FFieldDelimiter = Value; }

  // What every raised error carries: the engine code (the import sets
  // DIRIDI_IMPORTERROR), the names of the database and table, and the phrase
  // that ends each message ("import data").
  Word ErrorCode = 0;
  AnsiString ErrorDBName;
  AnsiString ErrorTableName;
  AnsiString ErrorContext;

  // Reads ExpressionBuffer (zero-terminated) from its first character; line
  // 1, token kind 0. A null buffer reads as the empty text.
  void SetExpression(const char* ExpressionBuffer);

  // Skips spaces, scans one token and returns its kind. An unterminated
  // quoted value raises ExpectedTokenError for its quote character.
  char NextToken();
  // The current line now starts at the reading position.
  void IncLine();
  // IncLine Count times over.
  void IncLines(Integer Count) {
    if (Count <= 0) return;
    FCurLine += Count;
    FLineStart = FReadPos;
  }

  char TokenKind() const { return FTokenKind; }
  Integer CurLine() const { return FCurLine; }
  // 1-based column of the current token's start within its line.
  Integer CurColumn() const;
  const char* TokenPtr() const { return FTokenStart; }

  // The current token as written, quotes included.
  AnsiString TokenLiteralString() const;
  // The same, as a view of the parsed text.
  std::string_view TokenLiteral() const {
    if (FTokenStart == nullptr) return {};
    return {FTokenStart, static_cast<std::size_t>(FTokenEnd - FTokenStart)};
  }
  // The current token's value: quoted values without their quotes, doubled
  // quotes undone (for an unquoted value both kinds of doubled quotes).
  AnsiString TokenAsString() const;

  bool CheckToken(char Value) const { return FTokenKind == Value; }
  // An unquoted value equal to Value without regard to case.
  bool CheckTokenSymbol(std::string_view Value) const;
  // A quoted value (either quote) equal to Value without regard to case.
  bool CheckTokenString(std::string_view Value) const;

  // Each raises the engine error at the current token; see the .cpp for the
  // message forms.
  [[noreturn]] void ExpectedTokenError(char Expected) const;
  [[noreturn]] void ExpectedExpressionError(const AnsiString& What) const;
  [[noreturn]] void InvalidExpressionError() const;
  [[noreturn]] void InvalidError(const AnsiString& InvalidMessage) const;

 private:
  void ScanQuoted(char Quote);
  [[noreturn]] void Raise(const AnsiString& Message) const;
  bool TokenStartsAtLineEnd() const;

  TDIRIDIBaseObject* FOwner;
  char FFieldDelimiter = ',';
  const char* FText = nullptr;
  const char* FReadPos = nullptr;
  const char* FTokenStart = nullptr;
  // One past the current token's last character.
  const char* FTokenEnd = nullptr;
  const char* FLineStart = nullptr;
  char FTokenKind = 0;
  Integer FCurLine = 0;
};

}  // namespace diridi
