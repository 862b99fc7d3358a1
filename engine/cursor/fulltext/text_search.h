// TEXTSEARCH and TEXTOCCURS over one field value, with the table's word
// rules (text_word_lists.h).
//
// Search words come from the search text with "*" kept; a word ending in
// "*" asks for value words beginning with its characters before the "*"
// (compared by the locale, so case does not matter), any other word for an
// equal value word. Stop words among the plain search words ask for
// nothing; a prefix word is never a stop word.
//
// One thread at a time, as the cursor.
#pragma once

#include <string_view>

#include "engine/cursor/fulltext/text_word_lists.h"
#include "engine/foundation/base_types.h"

namespace diridi {

// True when every search word is found in Value (an empty search: True).
bool TextSearch(const TDIRIDITextIndexSettings& Settings, const AnsiString& FieldName,
                std::string_view SearchWords, std::string_view Value);

// The occurrences in Value of all search words together: a prefix word
// counts every value word it begins.
Integer TextOccurs(const TDIRIDITextIndexSettings& Settings, const AnsiString& FieldName,
                   std::string_view SearchWords, std::string_view Value);

}  // namespace diridi
