#include "engine/foundation/text/sql_text.h"

#include <string>

namespace diridi {

AnsiString QuotedSQLStr(const AnsiString& Text) {
  AnsiString Out = "'";
  bool InQuotes = true;
  for (char Ch : Text) {
    const Byte B = static_cast<Byte>(Ch);
    if (B < 32) {
      if (InQuotes) {
        Out += '\'';
        InQuotes = false;
      }
      Out += "+#";
      Out += std::to_string(B);
    } else {
      if (!InQuotes) {
        Out += "+'";
        InQuotes = true;
      }
      Out += Ch;
      if (Ch == '\'') Out += '\'';
    }
  }
  if (InQuotes) Out += '\'';
  return Out;
}

AnsiString UndoubleQuotes(char QuoteChar, const AnsiString& Text) {
  const bool Both = QuoteChar != '"' && QuoteChar != '\'';
  auto IsQuote = [&](char Ch) { return Both ? (Ch == '"' || Ch == '\'') : Ch == QuoteChar; };
  AnsiString S = Text;
  // From the end: after a pair is made one, the search goes on before the
  // pair, so "''''" gives "''" and never collapses further.
  size_t I = S.size();
  while (I >= 2) {
    if (IsQuote(S[I - 1]) && S[I - 2] == S[I - 1]) {
      S.erase(I - 1, 1);
      I -= 2;
    } else {
      --I;
    }
  }
  return S;
}

AnsiString RemoveLineBreaks(const AnsiString& Text) {
  AnsiString Out;
  Out.reserve(Text.size());
  for (char Ch : Text)
    if (Ch != '\r' && Ch != '\n') Out += Ch;
  return Out;
}

}  // namespace diridi
