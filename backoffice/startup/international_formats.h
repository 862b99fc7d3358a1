// The display formats of the main program, chosen by the sub-language of
// the user's locale (English sub-languages: 1 United States, 2 United
// Kingdom, 3 Australia, 4 Canada, 6 Ireland; a C or POSIX locale counts as
// 1):
//
//   | sub-language | negative currency 1 | date and time        | short date | weekday, date and time       |
//   | 1            | yes                 | m/d/yyyy h:nn am/pm  | m/d/yy     | dddd - m/d/yyyy  h:nn ampm   |
//   | 2, 6         | no                  | d/m/yyyy h:nn am/pm  | d/m/yy     | dddd - d/m/yyyy  h:nn ampm   |
//   | 3, 4         | yes                 | d/m/yyyy h:nn am/pm  | d/m/yy     | dddd - d/m/yyyy  h:nn ampm   |
//   | any other    | no                  | empty                | empty      | empty                        |
//
// For the five listed sub-languages the regional short time format becomes
// "h:mm am/pm"; for every sub-language the AM and PM texts become "am" and
// "pm". An empty display format means the general date and time form.
//
// SetInternationalFormats sets the three formats and the regional settings
// (platform/format/regional_settings.h) once at start-up. The user-interface
// thread's.
#pragma once

#include "engine/foundation/base_types.h"

namespace backoffice {

struct TDisplayFormats {
  bool Known = false;                  // one of the five listed sub-languages
  bool NegativeCurrencyFormat1 = false;
  diridi::AnsiString DateTime;
  diridi::AnsiString ShortDate;
  diridi::AnsiString DayDateTime;
};

inline constexpr const char* kListedShortTimeFormat = "h:mm am/pm";

TDisplayFormats DisplayFormatsOf(diridi::Word SubLanguage);

// The formats in use (empty until SetInternationalFormats).
const diridi::AnsiString& DisplayDateTimeFormat();
const diridi::AnsiString& DisplayShortDateFormat();
const diridi::AnsiString& DisplayDayDateTimeFormat();

// By the sub-language of the user's locale, or the one given.
void SetInternationalFormats();
void SetInternationalFormats(diridi::Word SubLanguage);

}  // namespace backoffice
