// Windows locale identifiers and the ICU locales behind them.
//
// Table files and string lists carry Windows locale IDs (LCIDs): the low 16
// bits are the language ID (10 bits primary language, 6 bits sub-language
// shifted left by 10), the next 16 bits the sort ID. Locale 0 means "no
// locale": text is ordered by its bytes.
//
// The engine supports the LCIDs of a fixed table; each entry names the ICU
// locale (with its collation keyword where the Windows sort ID picks an
// alternative sort, as German phone book or traditional Spanish) that the
// engine's comparison and case mapping use. The table is constant; the
// pointers handed out live for the whole program. The user's default locale
// (used where the engine compares names without a table's locale) is set in
// one place, SetUserDefaultLocaleID. Every function may be called from any
// thread.
#pragma once

#include <span>

#include "engine/foundation/base_types.h"

namespace diridi {

struct TLocaleIDMapping {
  Cardinal LocaleID;
  const char* Tag;      // language tag, such as "en-US" or "de-DE"
  const char* ICUName;  // ICU locale, such as "en_US" or "de_DE@collation=phonebook"
};

// The supported locale IDs, in ascending order of LocaleID.
std::span<const TLocaleIDMapping> LocaleIDMappings();

// The mapping of one locale ID, or nullptr when the engine does not know it.
const TLocaleIDMapping* FindLocaleIDMapping(Cardinal LocaleID);

// True when the locale ID is in the table and ICU opens a collator for it.
bool IsValidLocaleID(Cardinal LocaleID);

// The user's default locale (0x0409, English (United States), unless set).
Cardinal UserDefaultLocaleID();
void SetUserDefaultLocaleID(Cardinal LocaleID);

constexpr Cardinal MakeLocaleID(Word LanguageID, Word SortID) {
  return (static_cast<Cardinal>(SortID) << 16) | LanguageID;
}

constexpr Word MakeLanguageID(Byte Primary, Word Sub) {
  return static_cast<Word>((static_cast<Cardinal>(Sub) << 10) | Primary);
}

constexpr Word PrimaryLanguageID(Word LanguageID) { return LanguageID & 0x3FF; }
constexpr Word SubLanguageID(Word LanguageID) { return (LanguageID >> 10) & 0x3F; }

// The language ID and sort ID parts of a locale ID.
constexpr Word LanguageIDOf(Cardinal LocaleID) { return static_cast<Word>(LocaleID & 0xFFFF); }
constexpr Word SortIDOf(Cardinal LocaleID) { return static_cast<Word>(LocaleID >> 16); }

}  // namespace diridi
