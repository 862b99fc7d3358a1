// Date-time text under a format: the formatter, the format-driven readers of
// text import, and the readers of the locale's own date and time text.
//
// FormatDateTimeA writes a date-time under a pattern of the classic format
// letters (any case):
//   d dd        day of the month (dd zero-padded)
//   ddd dddd    short and long day name
//   m mm        month (mm zero-padded); right after an hour letter, minutes
//   mmm mmmm    short and long month name
//   yy yyyy     two-digit and four-digit year
//   h hh        hour (12-hour when an am/pm item follows before the next h)
//   n nn        minutes
//   s ss        seconds
//   z zzz       milliseconds (zzz zero-padded to 3 digits)
//   am/pm a/p   "am"/"pm" or "a"/"p", in the case written in the format
//   ampm        the settings' TimeAMString or TimePMString
//   / :         the settings' date and time separators
//   '...' "..." text written as it stands
// Any other character is written as it stands. Names and separators come
// from the given settings, or the calling thread's current ones.
//
// StrToDateFmt, StrToTimeFmt and StrToDateTimeFmt read text written under a
// caller-given date and time format (text import): the format gives the
// order of the parts and the one separator character; see the .cpp for the
// exact rules. A two-digit year is placed in the century chosen by the
// current settings' TwoDigitYearCenturyWindow and the current year of the
// engine's clock (date_time.h).
//
// StrToDateA, StrToTimeA, StrToDateTimeA read the locale's own short date
// and time text under the calling thread's settings: numbers separated by
// DateSeparator in the order of ShortDateFormat (a missing year is the
// current year), and hour, minute, optional second and milliseconds
// separated by TimeSeparator and DecimalSeparator, with an optional AM/PM
// marker (the settings' texts, or "AM"/"PM", any case) before or after.
//
// Every reader raises EDIRIDIConvertError with the caller's whole text:
// "'%s' is not a valid date", "... time", "... date and time". The IsValid*
// tests never raise. Thread-safe.
#pragma once

#include <string_view>

#include "engine/foundation/base_types.h"
#include "engine/foundation/values/format_settings.h"

namespace diridi {

AnsiString FormatDateTimeA(std::string_view Format, TDateTime Value);
AnsiString FormatDateTimeA(std::string_view Format, TDateTime Value,
                           const TDIRIDIFormatSettings& Settings);

TDateTime StrToDateFmt(std::string_view Text, std::string_view DateFormat);
TDateTime StrToTimeFmt(std::string_view Text, std::string_view TimeFormat);
TDateTime StrToDateTimeFmt(std::string_view Text, std::string_view DateFormat,
                           std::string_view TimeFormat);

TDateTime StrToDateA(std::string_view Text);
TDateTime StrToTimeA(std::string_view Text);
TDateTime StrToDateTimeA(std::string_view Text);
bool IsValidDateStr(std::string_view Text);
bool IsValidTimeStr(std::string_view Text);
bool IsValidDateTimeStr(std::string_view Text);

}  // namespace diridi
