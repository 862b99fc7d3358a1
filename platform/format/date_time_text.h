// Dates and times as the programs print and read them.
//
// A date-time is a TDateTime: days since 30 December 1899, the fraction the
// time of day (date_time.h). Every routine here takes only date-times of the
// years 1 to 9999 (after rounding to the millisecond); one outside them, NaN
// or an infinity raises EDIRIDIConvertError "'%s' is not a valid date and
// time" with the value's text.
//
// Patterns are those of the foundation's formatter (date_format.h), read
// without regard to case: "m/d/yyyy h:nn am/pm", "dddd", "h:nn  ss:zzz",
// "yyyy-mm-dd", "YYYY-MM-DDHH:MM AM/PM", "yymmddhhnn". "m" or "mm" right
// after an hour means minutes; "am/pm" and "a/p" print in the case written
// and put the hours before them on a 12-hour clock; "ampm" prints the
// settings' AM or PM text. An empty pattern is the general form: the short
// date, then a blank and the long time unless the time is midnight.
//
// Names, separators and formats come from the given settings or the
// program's regional settings (regional_settings.h). The readers take the
// regional short date and time (the foundation's StrToDateA family) and
// raise EDIRIDIConvertError for text that is not one.
//
// Not thread-safe where the program's regional settings are read: the
// user-interface thread's routines.
#pragma once

#include <string_view>

#include "engine/foundation/base_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/format_settings.h"

namespace diridi {

// The first and last instants the routines take: 1 January 1, 00:00, and
// 31 December 9999, 23:59:59.999.
inline constexpr TDateTime MinDateTime = -693593.0;
inline constexpr TDateTime MaxDateTime = 2958465.99999998842;

bool IsValidDateTime(TDateTime Value);
// Raises for a value IsValidDateTime refuses.
void CheckDateTime(TDateTime Value);

// Raise EDIRIDIConvertError for parts that name no date or time.
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec);
TDIRIDIDateParts DecodeDateTimeChecked(TDateTime Value);

// The day (midnight) and the time of day of a date-time.
TDateTime DateOf(TDateTime Value);
TDateTime TimeOf(TDateTime Value);

AnsiString FormatDateTime(std::string_view Pattern, TDateTime Value);
AnsiString FormatDateTime(std::string_view Pattern, TDateTime Value, const TDIRIDIFormatSettings& Settings);
// The general form, the short date and the long time.
AnsiString DateTimeToStr(TDateTime Value);
AnsiString DateToStr(TDateTime Value);
AnsiString TimeToStr(TDateTime Value);

// The regional short date, time, and date with time.
TDateTime StrToDate(std::string_view Text);
TDateTime StrToTime(std::string_view Text);
TDateTime StrToDateTime(std::string_view Text);
bool TryStrToDateTime(std::string_view Text, TDateTime& Value);

}  // namespace diridi
