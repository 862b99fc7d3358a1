// The user's regional settings: the locale the program runs under and the
// date, time and number formats that go with it.
//
// The locale comes from the environment (LC_ALL, then LC_TIME, then LANG);
// its Windows locale ID is looked up in the foundation's table of locale IDs
// ("en_GB.UTF-8" gives 0x0809). The C and POSIX locales, an unset
// environment and a locale the table lacks all give 1033 (English, United
// States). The formats are those the storage layer reads from ICU for that
// locale ID.
//
// RegionalSettings() is the program's one copy, seeded from the environment
// on first use; the program may change its items (short time format, AM/PM
// texts, negative currency format) at start-up. The formatting routines of
// this layer (date_time_text.h, number_format.h) read it unless given
// settings of their own. It is meant for the user-interface thread: nothing
// guards it against a second thread writing.
#pragma once

#include <string_view>

#include "engine/foundation/base_types.h"
#include "engine/foundation/values/format_settings.h"

namespace diridi {

struct TRegionalSettings {
  Cardinal LocaleID = 0x0409;
  TDIRIDIFormatSettings Formats;
};

// The locale ID of a POSIX locale name ("de_AT.UTF-8@euro", "C"); 1033 for
// C, POSIX, an empty name or a locale the table lacks.
Cardinal LocaleIDOfLocaleName(std::string_view LocaleName);

// The locale ID the environment names (see above).
Cardinal LocaleIDFromEnvironment();

// The settings of a locale ID.
TRegionalSettings RegionalSettingsOf(Cardinal LocaleID);

// The program's settings; the first call seeds them from the environment.
TRegionalSettings& RegionalSettings();

// Seeds the program's settings from the environment again (start-up, tests
// that change the environment).
void ReseedRegionalSettings();

// The sub-language of the user's locale (1 for en-US, 2 for en-GB).
Word UserDefaultSubLanguage();

}  // namespace diridi
