// Where the engine's locales come from: which locale IDs the system offers,
// their display names and their three-letter abbreviations.
//
// The system's locales are the default-sort entries of the Windows locale ID
// table (locale_ids.h) that ICU can serve. A locale's display name is ICU's
// English name in the Windows style "Language (Country)", such as "English
// (United States)" or "German (Germany)", converted to Windows-1252; its
// abbreviation is the one Windows gives it (ENU, DEU, FRA...), from a fixed
// table here. These are the names applications and SQL use to pick a locale,
// so they must stay distinct.
//
// Everything is returned by value; every function may be called from any
// thread.
#pragma once

#include <string_view>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

struct TLocaleDescription {
  Cardinal LocaleID = 0;
  AnsiString Name;
  AnsiString ShortName;
};

// The locales the system supports (default sorts only, as the OS enumerates
// them), in ascending order of ID, with their names and abbreviations. A
// locale for which no abbreviation can be found has an empty ShortName.
std::vector<TLocaleDescription> SupportedLocales();

// The English display name of a locale of the ID table; empty when the
// engine does not know the ID.
AnsiString LocaleDisplayName(Cardinal LocaleID);

// The Windows abbreviation of a locale's language and country: from the
// table when the ID is in it, else the first two letters of its ISO 639-1
// language and the first letter of its country, upper-cased; empty when the
// ID is unknown or its language has no two-letter code.
AnsiString LocaleAbbreviation(Cardinal LocaleID);

// Converts Unicode text to Windows-1252 without loss of meaning: bidi and
// other invisible format marks are dropped, a space without a code-page form
// (narrow or thin no-break space) becomes the no-break space 0xA0, and a
// character without a form is tried in its compatibility form (fullwidth
// yen sign -> yen sign). False when some character still has no form; Out
// is then unspecified.
bool UnicodeToAnsiText(std::u16string_view Text, AnsiString& Out);

}  // namespace diridi
