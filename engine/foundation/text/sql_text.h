// SQL text forms of the engine's strings.
//
// QuotedSQLStr writes a text as a literal that the engine's expression parser
// reads back: printable runs in single quotes (a quote doubled), control
// characters as "#" and their decimal code, the parts joined by "+".
// UndoubleQuotes undoes the doubling inside a quoted token; RemoveLineBreaks
// drops CR and LF. All are pure functions, callable from any thread.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

// "O'Brien" -> 'O''Brien'; "a\r\nb" -> 'a'+#13+#10+'b'; "" -> ''; "\r" -> ''+#13.
AnsiString QuotedSQLStr(const AnsiString& Text);

// Replaces every doubled QuoteChar by one, looking for pairs from the end of
// the text. A QuoteChar other than '"' and '\'' undoes doubled double quotes
// and doubled single quotes alike.
AnsiString UndoubleQuotes(char QuoteChar, const AnsiString& Text);

// The text without any CR or LF.
AnsiString RemoveLineBreaks(const AnsiString& Text);

}  // namespace diridi
