// The engine's own text form of values: the form of literals in SQL and
// filter text, of CAST to and from strings, of field default, minimum and
// maximum texts, and of the engine's public conversion methods. It does not
// depend on the locale:
//
//   Date       yyyy-mm-dd, the year zero-padded to 4 digits
//   Time       hh:nn, then ":ss" when the seconds or the milliseconds are not
//              0, then ".zzz" (3 digits) when the milliseconds are not 0;
//              on the 12-hour clock a blank and "AM" or "PM" follow
//   Date-time  date text, a blank, time text
//   Boolean    "True" / "False" (read in any case)
//   Float      the shortest text that reads back to the same double, "."
//              as decimal point (number_text.h)
//   Currency   up to four decimals, "." as decimal point
//
// Readers accept more than the writers write: a time's milliseconds are read
// as an integer (".5" is 5 ms, ".500" 500 ms), "AM"/"PM" may stand anywhere
// in a time, and a date-time may be a date alone or a time alone. Every
// reader raises EDIRIDIConvertError with the caller's whole text; the IsValid*
// tests never raise.
//
// Pure functions apart from the calling thread's decimal separator (used
// only to hand the float and Currency text to the standard parsers). Any
// thread.
#pragma once

#include <string_view>

#include "engine/foundation/base_types.h"

namespace diridi {

AnsiString DateToAnsiStr(TDateTime Value);
AnsiString TimeToAnsiStr(bool MilitaryTime, TDateTime Value);
AnsiString DateTimeToAnsiStr(bool MilitaryTime, TDateTime Value);
AnsiString BooleanToAnsiStr(bool Value);
AnsiString FloatToAnsiStr(double Value);
AnsiString CurrToAnsiStr(Currency Value);

TDateTime AnsiStrToDate(std::string_view Text);      // "'%s' is not a valid date"
TDateTime AnsiStrToTime(std::string_view Text);      // "'%s' is not a valid time"
TDateTime AnsiStrToDateTime(std::string_view Text);  // "'%s' is not a valid date and time"
bool AnsiStrToBoolean(std::string_view Text);        // "'%s' is not a valid boolean"
double AnsiStrToFloat(std::string_view Text);
Currency AnsiStrToCurr(std::string_view Text);

bool IsValidAnsiBooleanStr(std::string_view Text);
bool IsValidAnsiFloatStr(std::string_view Text);
bool IsValidAnsiCurrStr(std::string_view Text);
bool IsValidAnsiDateStr(std::string_view Text);
bool IsValidAnsiTimeStr(std::string_view Text);
bool IsValidAnsiDateTimeStr(std::string_view Text);

bool IsValidIntegerStr(std::string_view Text);   // any 32-bit integer
bool IsValidSmallIntStr(std::string_view Text);  // -32768 .. 32767
bool IsValidWordStr(std::string_view Text);      // 0 .. 65535
bool IsValidLargeIntStr(std::string_view Text);  // any 64-bit integer

// Whether a field's Minimum, Maximum or Default text can stand for a value
// of DataType: the empty text always; String, Bytes and VarBytes anything;
// BLOB nothing else; Date "CURRENT_DATE" or a date text, Time "CURRENT_TIME"
// or a time text, Timestamp those two, "CURRENT_TIMESTAMP" or any date,
// date-time or time text (the keywords in any case); the numeric types and
// Boolean their validity test (BCD a Currency text).
bool IsValidFieldValueText(std::string_view Text, Byte DataType);

}  // namespace diridi
