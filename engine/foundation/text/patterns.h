// The engine's two pattern matchers.
//
// StrMatchesLike is the SQL LIKE test of filters and queries: "%" stands for
// any run of characters, "_" for one character, and an optional escape
// character makes the next pattern character literal. Characters compare
// through CompareLocaleChar: case counts, and with a locale accents do not.
//
// MatchesWildcard is the matcher of file masks and of the server's address
// and rights patterns: "*" (or "%" in SQL mode) stands for any run of
// characters and, in SQL mode only, "_" for one character. Characters compare
// under the user's default locale, case-sensitive or not.
//
// Both are pure functions of their arguments and may be called from any
// thread. Neither recurses, and neither takes more than a number of steps
// proportional to the product of the two lengths.
#pragma once

#include <string_view>

#include "engine/foundation/base_types.h"

namespace diridi {

// The LIKE test on null-terminated texts (an embedded zero ends a text; a
// null pointer reads as the empty text). EscapeChar 0 means no escape
// character. An escape character that is the last character of the pattern
// escapes nothing and can match nothing, so such a pattern matches no text.
bool StrMatchesLike(Cardinal LocaleID, const char* Text, const char* Pattern, char EscapeChar);

// Compares two characters the way the wildcard matcher does: -1, 0 or 1.
Integer WildcardCompareChar(char A, char B, bool CaseSensitive);

// Matches Text against Pattern (whole texts, zeros included). Escape 0 means
// no escape character; an escape followed by a character makes that character
// literal, while an escape that is the last pattern character stands for
// itself. A run of wildcards matches the empty text too.
bool WildcardMatch(std::string_view Text, std::string_view Pattern, bool SQLMode, char Escape,
                   bool CaseSensitive);
bool MatchesWildcard(std::string_view Text, std::string_view Pattern, bool SQLMode, char Escape,
                     bool CaseSensitive);

}  // namespace diridi
