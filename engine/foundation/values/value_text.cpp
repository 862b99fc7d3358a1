/*
 * Converts dates, times, booleans, floats and currency to a text form that does not depend on the
 * current format settings, and reads that form back. The parsing sits in Try helpers that report
 * failure by returning false. The readers wrap them and raise a conversion error quoting the
 * input, and the validity tests wrap the same helpers and drop the value, so both agree on what is
 * valid. The writers split a date-time into parts once and append these with fixed widths. A final
 * function picks the validity test that suits a field's data type.
 */
#include "engine/foundation/values/value_text.h"

#include <string>

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/number_text.h"

namespace diridi {

namespace {

// The %s in these messages is filled with the caller's complete text, not with the part that
// failed to parse.
constexpr std::string_view kInvalidDate = "'%s' is not a valid date";
constexpr std::string_view kInvalidTime = "'%s' is not a valid time";
constexpr std::string_view kInvalidDateTime = "'%s' is not a valid date and time";
constexpr std::string_view kInvalidBoolean = "'%s' is not a valid boolean";
constexpr std::string_view kInvalidFloat = "'%s' is not a valid floating point value";

// Zero padding gives the year 5 as "0005", so dates with years up to 9999 have equal length and
// sort as text in date order.
void AppendDate(std::string& out, const TDIRIDIDateParts& parts) {
  AppendZeroPadded(out, parts.Year, 4);
  out += '-';
  AppendZeroPadded(out, parts.Month, 2);
  out += '-';
  AppendZeroPadded(out, parts.Day, 2);
}

void AppendTime(std::string& out, bool militaryTime, const TDIRIDIDateParts& parts) {
  int hour = parts.Hour;
  bool pm = false;
  if (!militaryTime) {
    pm = hour >= 12;
    // The order matters: noon first drops from 12 to 0 and is then lifted back to 12 by the next
    // step, together with midnight. So 0 gives 12 AM, 12 gives 12 PM and 13 gives 01 PM.
    if (pm) hour -= 12;
    if (hour == 0) hour = 12;
  }
  AppendZeroPadded(out, hour, 2);
  out += ':';
  AppendZeroPadded(out, parts.Min, 2);
  // Seconds are written whenever anything below the minute is set, so that
  // 10:05:00.500 does not lose its half second.
  if (parts.Sec != 0 || parts.MSec != 0) {
    out += ':';
    AppendZeroPadded(out, parts.Sec, 2);
    if (parts.MSec != 0) {
      out += '.';
      AppendZeroPadded(out, parts.MSec, 3);
    }
  }
  if (!militaryTime) out += pm ? " PM" : " AM";
}

// Splits at the first two dashes and leaves the rest to the integer parser, so a third dash ends
// up in the day text and makes it fail. The number of digits is free, and TryEncodeDate decides
// whether the parts form a real date.
bool TryDate(std::string_view text, TDateTime& result) {
  const std::size_t first = text.find('-');
  if (first == std::string_view::npos) return false;
  const std::string_view rest = text.substr(first + 1);
  const std::size_t second = rest.find('-');
  if (second == std::string_view::npos) return false;
  Integer year = 0;
  Integer month = 0;
  Integer day = 0;
  if (!TryStrToInt(text.substr(0, first), year) || !TryStrToInt(rest.substr(0, second), month) ||
      !TryStrToInt(rest.substr(second + 1), day)) {
    return false;
  }
  return TryEncodeDate(year, month, day, result);
}

bool TryTime(std::string_view text, TDateTime& result) {
  std::string work(text);
  // The mark is searched in the upper-case copy but erased from work by the same position, so both
  // strings must keep the same length.
  const std::string upper = AsciiUpperText(text);
  bool twelveHour = false;
  int offset = 0;
  std::size_t at = upper.find("AM");
  if (at != std::string::npos) {
    twelveHour = true;
  } else if ((at = upper.find("PM")) != std::string::npos) {
    twelveHour = true;
    offset = 12;
  }
  // Removes one mark, wherever it stands. A second one stays in the text and makes an integer
  // parse fail.
  if (twelveHour) work.erase(at, 2);
  // Erasing "PM" from "10:05 PM" leaves "10:05 ", and TryStrToInt refuses a trailing blank, so
  // trimming has to come after the erase.
  const std::string_view trimmed = TrimBlanks(work);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view rest = trimmed.substr(colon + 1);
  Integer hour = 0;
  Integer minute = 0;
  Integer second = 0;
  Integer msec = 0;
  if (!TryStrToInt(trimmed.substr(0, colon), hour)) return false;
  const std::size_t colon2 = rest.find(':');
  // Without a second colon the text after the first is the minute, and seconds and milliseconds
  // stay 0.
  if (colon2 == std::string_view::npos) {
    if (!TryStrToInt(rest, minute)) return false;
  } else {
    if (!TryStrToInt(rest.substr(0, colon2), minute)) return false;
    const std::string_view seconds = rest.substr(colon2 + 1);
    // The digits after the point are read as an integer count of milliseconds, so ".7" is 7 ms and
    // ".500" is 500 ms.
    const std::size_t dot = seconds.find('.');
    if (dot == std::string_view::npos) {
      if (!TryStrToInt(seconds, second)) return false;
    } else if (!TryStrToInt(seconds.substr(0, dot), second) ||
               !TryStrToInt(seconds.substr(dot + 1), msec)) {
      return false;
    }
  }
  if (twelveHour) {
    // Hour 12 is the exception on the 12-hour clock: 12 AM becomes 0, and 12 PM stays 12 with no
    // offset added.
    if (hour == 12) {
      if (offset == 0) hour = 0;
    } else if (hour < 0 || hour > 23) {
      // The check must come before the addition, since adding 12 to an hour near the Integer
      // maximum would overflow, which is undefined for signed numbers. Hours pushed past 23 by the
      // offset, as in "13:00 PM", are left for TryEncodeTime to refuse.
      return false;
    } else {
      hour += offset;
    }
  }
  return TryEncodeTime(hour, minute, second, msec, result);
}

bool TryDateTime(std::string_view text, TDateTime& result) {
  // The first blank separates date and time, so in "2024-03-07 10:05 PM" the time part keeps its
  // own blank and its mark.
  const std::size_t blank = text.find(' ');
  if (blank != std::string_view::npos) {
    const std::string_view datePart = text.substr(0, blank);
    // A time on the 12-hour clock ("10:05 PM") holds a blank too; it is a
    // time alone, not a date followed by a time.
    if (datePart.find('-') == std::string_view::npos &&
        datePart.find(':') != std::string_view::npos) {
      return TryTime(text, result);
    }
    TDateTime date = 0;
    TDateTime time = 0;
    // Both halves are parsed into locals, so result stays unchanged if either of them fails.
    if (!TryDate(datePart, date) || !TryTime(text.substr(blank + 1), time)) return false;
    // The date counts whole days and the time is a fraction of a day, so their sum is the
    // date-time.
    result = date + time;
    return true;
  }
  // Without a blank there is a single part, and a colon tells a time from a date.
  if (text.find(':') != std::string_view::npos) return TryTime(text, result);
  return TryDate(text, result);
}

bool TryBoolean(std::string_view text, bool& result) {
  // The whole text has to match apart from case; blanks are not trimmed, and result is left alone
  // when neither word matches.
  if (SameTextAscii(text, "TRUE")) {
    result = true;
    return true;
  }
  if (SameTextAscii(text, "FALSE")) {
    result = false;
    return true;
  }
  return false;
}

// A "." of the text stands for the calling thread's decimal separator, which
// the standard parsers read.
bool TryAnsiFloat(std::string_view text, double& result) {
  return TryStrToFloatDec(text, '.', result);
}

bool TryAnsiCurr(std::string_view text, Currency& result) {
  return TryStrToCurrDec(text, '.', result);
}

}  // namespace

// ---- writers ----

AnsiString DateToAnsiStr(TDateTime Value) {
  std::string out;
  // Decoding covers the time as well, so a value that rounds up to midnight shows the next day,
  // the same date that DateTimeToAnsiStr writes.
  AppendDate(out, DecodeDateTime(Value));
  return out;
}

AnsiString TimeToAnsiStr(bool MilitaryTime, TDateTime Value) {
  std::string out;
  AppendTime(out, MilitaryTime, DecodeDateTime(Value));
  return out;
}

AnsiString DateTimeToAnsiStr(bool MilitaryTime, TDateTime Value) {
  // One split for both halves, so a time that rounds up into the next day
  // moves the date with it.
  const TDIRIDIDateParts parts = DecodeDateTime(Value);
  std::string out;
  AppendDate(out, parts);
  out += ' ';
  AppendTime(out, MilitaryTime, parts);
  return out;
}

AnsiString BooleanToAnsiStr(bool Value) { return Value ? "True" : "False"; }

// The writer takes the given point literally, so the text is the same under any current separator.
AnsiString FloatToAnsiStr(double Value) { return FloatToStrDec('.', Value); }

AnsiString CurrToAnsiStr(Currency Value) { return CurrToStrDec('.', Value); }

// ---- readers ----

TDateTime AnsiStrToDate(std::string_view Text) {
  TDateTime result = 0;
  // ConvertErrorFmt leaves by raising EDIRIDIConvertError, so the return below is reached with a
  // parsed value only. The other readers follow the same pattern.
  if (!TryDate(Text, result)) ConvertErrorFmt(kInvalidDate, {Text});
  return result;
}

TDateTime AnsiStrToTime(std::string_view Text) {
  TDateTime result = 0;
  if (!TryTime(Text, result)) ConvertErrorFmt(kInvalidTime, {Text});
  return result;
}

TDateTime AnsiStrToDateTime(std::string_view Text) {
  TDateTime result = 0;
  if (!TryDateTime(Text, result)) ConvertErrorFmt(kInvalidDateTime, {Text});
  return result;
}

bool AnsiStrToBoolean(std::string_view Text) {
  bool result = false;
  if (!TryBoolean(Text, result)) ConvertErrorFmt(kInvalidBoolean, {Text});
  return result;
}

double AnsiStrToFloat(std::string_view Text) {
  double result = 0;
  if (!TryAnsiFloat(Text, result)) ConvertErrorFmt(kInvalidFloat, {Text});
  return result;
}

Currency AnsiStrToCurr(std::string_view Text) {
  Currency result;
  // Currency shares the message for floats, so the text of an error does not tell which of the two
  // readers raised it.
  if (!TryAnsiCurr(Text, result)) ConvertErrorFmt(kInvalidFloat, {Text});
  return result;
}

// ---- validity tests ----

bool IsValidAnsiBooleanStr(std::string_view Text) {
  bool ignored = false;
  // Calling the helper directly gives the answer without raising and catching an error for bad
  // input.
  return TryBoolean(Text, ignored);
}

bool IsValidAnsiFloatStr(std::string_view Text) {
  double ignored = 0;
  return TryAnsiFloat(Text, ignored);
}

bool IsValidAnsiCurrStr(std::string_view Text) {
  Currency ignored;
  return TryAnsiCurr(Text, ignored);
}

bool IsValidAnsiDateStr(std::string_view Text) {
  TDateTime ignored = 0;
  return TryDate(Text, ignored);
}

bool IsValidAnsiTimeStr(std::string_view Text) {
  TDateTime ignored = 0;
  return TryTime(Text, ignored);
}

bool IsValidAnsiDateTimeStr(std::string_view Text) {
  TDateTime ignored = 0;
  return TryDateTime(Text, ignored);
}

bool IsValidIntegerStr(std::string_view Text) {
  Integer ignored = 0;
  return TryStrToInt(Text, ignored);
}

bool IsValidSmallIntStr(std::string_view Text) {
  Integer value = 0;
  // The text is parsed as a 32-bit Integer first and then held against the narrower range: "70000"
  // parses but fails here, while "2147483648" already fails in the parser.
  return TryStrToInt(Text, value) && value >= -32768 && value <= 32767;
}

bool IsValidWordStr(std::string_view Text) {
  Integer value = 0;
  // A minus sign is not refused as such; "-1" parses and then fails the lower bound, whereas "-0"
  // gives 0 and passes.
  return TryStrToInt(Text, value) && value >= 0 && value <= 65535;
}

bool IsValidLargeIntStr(std::string_view Text) {
  LargeInt ignored = 0;
  return TryStrToInt64(Text, ignored);
}

bool IsValidFieldValueText(std::string_view Text, Byte DataType) {
  // Empty text is valid for every type, and this has to be decided before the switch, where a blob
  // refuses all text and the parsers reject an empty string.
  if (Text.empty()) return true;
  switch (DataType) {
    case DIRIDI_DATE:
      // The keyword is valid as field text, but AnsiStrToDate cannot read it, so a caller must
      // handle it before converting. The same goes for the keywords of the time and timestamp
      // types.
      return SameTextAscii(Text, "CURRENT_DATE") || IsValidAnsiDateStr(Text);
    case DIRIDI_BLOB:
      return false;
    case DIRIDI_BOOLEAN:
      return IsValidAnsiBooleanStr(Text);
    case DIRIDI_SMALLINT:
      return IsValidSmallIntStr(Text);
    case DIRIDI_INTEGER:
      return IsValidIntegerStr(Text);
    case DIRIDI_FLOAT:
      return IsValidAnsiFloatStr(Text);
    case DIRIDI_BCD:
      // BCD fields are held to the Currency reader, so a number beyond the Currency range is
      // invalid here even if a float could hold it.
      return IsValidAnsiCurrStr(Text);
    case DIRIDI_TIME:
      return SameTextAscii(Text, "CURRENT_TIME") || IsValidAnsiTimeStr(Text);
    case DIRIDI_TIMESTAMP:
      // A timestamp accepts the widest set: any of the three keywords, a date, a time, or both
      // together.
      return SameTextAscii(Text, "CURRENT_TIMESTAMP") || SameTextAscii(Text, "CURRENT_DATE") ||
             SameTextAscii(Text, "CURRENT_TIME") || IsValidAnsiDateStr(Text) ||
             IsValidAnsiDateTimeStr(Text) || IsValidAnsiTimeStr(Text);
    case DIRIDI_WORD:
      return IsValidWordStr(Text);
    case DIRIDI_LARGEINT:
      return IsValidLargeIntStr(Text);
    default:
      // Types not listed above, such as strings and bytes, have no format to break. A new type
      // that needs checking has to get its own case, or any text will pass.
      return true;
  }
}

}  // namespace diridi
