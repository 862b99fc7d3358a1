/*
 * Holds date-times to the years 1 to 9999 and leaves the calendar arithmetic, formatting and
 * parsing to the foundation. Values made from parts pass through Encoded, and values to be split
 * or printed pass through CheckDateTime first. The printing routines meet in the FormatDateTime
 * that takes settings. The readers work the other way round: they lend the regional settings to
 * the foundation for the length of one call, since its StrTo...A routines take no settings
 * argument.
 */
#include "platform/format/date_time_text.h"

#include <cmath>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/values/date_format.h"
#include "engine/foundation/values/number_text.h"
#include "platform/format/regional_settings.h"

namespace diridi {

namespace {

[[noreturn]] void RaiseInvalidDateTime(TDateTime Value) {
  ConvertErrorFmt("'%s' is not a valid date and time", {FloatToStrDec('.', Value)});
}

// TDateTime from parts, or a conversion error naming them.
TDateTime Encoded(bool Ok, TDateTime Result, std::string_view What) {
  // Ok comes first because Result is still 0, a valid date, when encoding was refused.
  if (!Ok || !IsValidDateTime(Result)) ConvertErrorFmt("%s", {What});
  return Result;
}

const TDIRIDIFormatSettings& Regional() { return RegionalSettings().Formats; }

}  // namespace

bool IsValidDateTime(TDateTime Value) {
  // The limits are a day wider than the range because rounding to the millisecond can move a value
  // over a year's edge. 2958466.0 passes here and is refused by a check below.
  if (!std::isfinite(Value) || Value < MinDateTime - 1 || Value > MaxDateTime + 1) return false;
  TDIRIDITimeStamp Stamp;
  if (!TryDateTimeToTimeStamp(Value, Stamp)) return false;
  const TDIRIDIDateParts Parts = DecodeTimeStamp(Stamp);
  return Parts.Year >= 1 && Parts.Year <= 9999;
}

void CheckDateTime(TDateTime Value) {
  if (!IsValidDateTime(Value)) RaiseInvalidDateTime(Value);
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime Result = 0;
  // The year is tested first, so TryEncodeDate is not called for one outside the range.
  const bool Ok = Year >= 1 && Year <= 9999 && TryEncodeDate(Year, Month, Day, Result);
  return Encoded(Ok, Result, "Invalid argument to date encode");
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime Result = 0;
  const bool Ok = TryEncodeTime(Hour, Min, Sec, MSec, Result);
  return Encoded(Ok, Result, "Invalid argument to time encode");
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec) {
  TDateTime Result = 0;
  const bool Ok = Year >= 1 && Year <= 9999 && TryEncodeDateTime(Year, Month, Day, Hour, Min, Sec, MSec, Result);
  return Encoded(Ok, Result, "Invalid argument to date encode");
}

TDIRIDIDateParts DecodeDateTimeChecked(TDateTime Value) {
  CheckDateTime(Value);
  return DecodeDateTime(Value);
}

TDateTime DateOf(TDateTime Value) {
  CheckDateTime(Value);
  // Splitting the time stamp works below zero too: -1.25 is 18:00 on 28 December 1899, so its day
  // is -2, where truncation would give -1.
  return TimeStampToDateTime({0, DateTimeToTimeStamp(Value).Date});
}

TDateTime TimeOf(TDateTime Value) {
  CheckDateTime(Value);
  // DateDelta is the time stamp's day number for TDateTime 0, so the bare fraction remains.
  return TimeStampToDateTime({DateTimeToTimeStamp(Value).Time, DateDelta});
}

AnsiString FormatDateTime(std::string_view Pattern, TDateTime Value) {
  return FormatDateTime(Pattern, Value, Regional());
}

AnsiString FormatDateTime(std::string_view Pattern, TDateTime Value, const TDIRIDIFormatSettings& Settings) {
  CheckDateTime(Value);
  if (Pattern.empty()) {
    AnsiString Text = FormatDateTimeA(Settings.ShortDateFormat, Value, Settings);
    // Midnight is judged on whole milliseconds, as the formatter prints them.
    if (DateTimeToTimeStamp(Value).Time != 0) {
      Text += ' ';
      Text += FormatDateTimeA(Settings.LongTimeFormat, Value, Settings);
    }
    return Text;
  }
  return FormatDateTimeA(Pattern, Value, Settings);
}

AnsiString DateTimeToStr(TDateTime Value) { return FormatDateTime("", Value); }
AnsiString DateToStr(TDateTime Value) { return FormatDateTime(Regional().ShortDateFormat, Value); }
AnsiString TimeToStr(TDateTime Value) { return FormatDateTime(Regional().LongTimeFormat, Value); }

TDateTime StrToDate(std::string_view Text) {
  TDIRIDIFormatSettingsGuard Guard(Regional());
  return StrToDateA(Text);
}

TDateTime StrToTime(std::string_view Text) {
  TDIRIDIFormatSettingsGuard Guard(Regional());
  return StrToTimeA(Text);
}

TDateTime StrToDateTime(std::string_view Text) {
  TDIRIDIFormatSettingsGuard Guard(Regional());
  return StrToDateTimeA(Text);
}

bool TryStrToDateTime(std::string_view Text, TDateTime& Value) {
  TDIRIDIFormatSettingsGuard Guard(Regional());
  // Tested under the same guard as the conversion, so both go by the same formats. Value keeps its
  // content when the text is refused.
  if (!IsValidDateTimeStr(Text)) return false;
  Value = StrToDateTimeA(Text);
  return true;
}

}  // namespace diridi
