// The date, time and number formats of a locale, and the calling thread's
// current formats.
//
// TDIRIDILocaleSettings is the engine's format-settings record: currency
// text and formats, separators, date and time formats, AM/PM texts, month
// and day names. It is only ever held in memory, so it is the foundation's
// per-thread settings record itself.
//
// GetDefaultLocaleSettings builds a locale's formats from ICU's data for it,
// in the engine's format letters (format_settings.h, date_format.h). Any item
// that ICU does not give, or gives in a form that Windows-1252 cannot hold
// (Japanese month names, Arabic separators), takes its fixed default; the
// date separator goes with the short date format it belongs to. Month and
// day names are taken all twelve (or seven) or none.
// Locale 0 (ANSI Standard) always gets the same fixed formats, independent of
// ICU.
//
// GetCurrentLocaleSettings and SetCurrentLocaleSettings read and write the
// format items of the CALLING THREAD's current settings only: the engine
// never switches formats process-wide, so a switch made for one table's
// upgrade is never seen by another thread.
//
// All functions may be called from any thread; results are returned by
// value or into the caller's record.
#pragma once

#include <string_view>

#include "engine/foundation/base_types.h"
#include "engine/foundation/values/format_settings.h"

namespace diridi {

using TDIRIDILocaleSettings = TDIRIDIFormatSettings;

// The formats of a locale; see above. An ID the engine does not know gets
// the fixed defaults of every item.
void GetDefaultLocaleSettings(Integer LocaleID, TDIRIDILocaleSettings& LocaleSettings);

// Copies the format items (not the two-digit-year window) of the calling
// thread's current settings into LocaleSettings, or from NewLocaleSettings
// into the calling thread's current settings.
void GetCurrentLocaleSettings(TDIRIDILocaleSettings& LocaleSettings);
void SetCurrentLocaleSettings(const TDIRIDILocaleSettings& NewLocaleSettings);

// Rewrites an ICU date pattern ("EEEE, MMMM d, y") in the engine's format
// letters ("dddd, mmmm d, yyyy"). Years are always written with four digits
// so that a date's text keeps its century; fields the engine's formatter has
// no letter for (eras, day periods) are left out; quoted text stays quoted.
// False when the pattern holds text without a Windows-1252 form.
bool ConvertICUDatePattern(std::u16string_view Pattern, AnsiString& Format);

// What an ICU time pattern says about the hour field: whether the locale
// writes a 12-hour clock and a leading zero, and the separator that follows
// the hour. False when the pattern has no hour field.
struct TTimePatternInfo {
  bool TwelveHour = false;
  bool LeadingZero = false;
  char Separator = '\0';  // '\0' when no single-byte separator follows
};
bool AnalyseICUTimePattern(std::u16string_view Pattern, TTimePatternInfo& Info);

// The separator that follows the first field of an ICU date pattern ('.' for
// "dd.MM.yy"); '\0' when there is none with a single-byte form.
char ICUDatePatternSeparator(std::u16string_view Pattern);

// The Windows currency format codes of an ICU currency pattern
// ("#,##0.00\u00A0\u00A4"): positive 0..3 ($1, 1$, $ 1, 1 $) and negative
// 0..15 (($1), -$1, $-1, ... (1 $)). False for a pattern that none of the
// codes describes.
bool ICUCurrencyFormats(std::u16string_view Pattern, Integer& CurrencyFormat,
                        Integer& NegCurrFormat);

}  // namespace diridi
