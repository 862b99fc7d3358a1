#include "engine/foundation/values/date_time.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/values/number_text.h"

namespace diridi {

namespace {

// Day number of 1 January 1970, to move between our day numbers and the
// civil-date algorithms, which count from there.
constexpr LargeInt kUnixEpochDay = 719163;

// The largest |TDateTime| whose day number still fits an Integer, with room
// for the rounding to milliseconds.
constexpr double kMaxDays = 2147483647.0 - DateDelta - 1;

std::atomic<TDIRIDIClockFunction> gClock{nullptr};

LargeInt FloorDiv(LargeInt a, LargeInt b) {
  LargeInt q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

LargeInt FloorMod(LargeInt a, LargeInt b) { return a - FloorDiv(a, b) * b; }

[[noreturn]] void InvalidTimeStamp(double value) {
  ConvertErrorFmt("'%s' is not a valid timestamp", {FloatToStrDec('.', value)});
}

// Splits a count of milliseconds from the start of day number firstDay.
bool SplitMSecs(double msecs, LargeInt firstDay, TDIRIDITimeStamp& result) {
  if (!std::isfinite(msecs)) return false;
  const double rounded = std::round(msecs);
  if (std::fabs(rounded) > 2147483648.0 * MSecsPerDay) return false;
  const auto whole = static_cast<LargeInt>(rounded);
  const LargeInt day = FloorDiv(whole, MSecsPerDay);
  const LargeInt date = day + firstDay;
  if (date < INT32_MIN || date > INT32_MAX) return false;
  result.Date = static_cast<Integer>(date);
  result.Time = static_cast<Integer>(whole - day * MSecsPerDay);
  return true;
}

LargeInt DayOf(TDateTime value) { return DateTimeToTimeStamp(value).Date; }

// The day number of a date-time with its calendar date.
struct CalendarDay {
  LargeInt Day = 0;
  LargeInt Year = 0;
  int Month = 0;
  int DayOfMonth = 0;
};

CalendarDay CalendarDayOf(TDateTime value) {
  CalendarDay result;
  result.Day = DayOf(value);
  DayNumberToCalendar(result.Day, result.Year, result.Month, result.DayOfMonth);
  return result;
}

int IsoDayOfWeekOfDay(LargeInt dayNumber) {
  return static_cast<int>(FloorMod(dayNumber - 1, 7)) + 1;  // day 1 was a Monday
}

LargeInt IsoWeekOneStartDay(LargeInt year) {
  const LargeInt january1 = CalendarToDayNumber(year, 1, 1);
  LargeInt monday = january1 + (8 - IsoDayOfWeekOfDay(january1)) % 7;
  if (monday - january1 > 3) monday -= 7;  // after 4 January
  return monday;
}

}  // namespace

// ---- clock ----

TDateTime SystemLocalDateTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The conversion to local time is asked again only when the second
  // changes: a table stamps its header at every write.
  // The second's day and its milliseconds are kept with it.
  thread_local std::time_t tConvertedSecond = -1;
  thread_local LargeInt tDay = 0;  // less DateDelta
  thread_local LargeInt tSecondMsecs = 0;
  const std::time_t seconds = now.tv_sec;
  if (seconds != tConvertedSecond) {
    std::tm local{};
    localtime_r(&seconds, &local);
    tDay = CalendarToDayNumber(LargeInt{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday) - DateDelta;
    // A leap second shows as second 60; keep it inside the minute.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    tSecondMsecs = LargeInt{local.tm_hour} * 3600000 + LargeInt{local.tm_min} * 60000 + LargeInt{second} * 1000;
    tConvertedSecond = seconds;
  }
  const LargeInt msecs = tSecondMsecs + now.tv_nsec / 1000000;
  return static_cast<double>(tDay) + static_cast<double>(msecs) / MSecsPerDay;
}

TDateTime CurrentDateTime() {
  const TDIRIDIClockFunction clock = gClock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : SystemLocalDateTime();
}

TDIRIDIClockFunction SetClockFunction(TDIRIDIClockFunction Clock) {
  return gClock.exchange(Clock, std::memory_order_acq_rel);
}

// ---- day number and milliseconds ----

bool TryDateTimeToTimeStamp(TDateTime Value, TDIRIDITimeStamp& Result) {
  if (!std::isfinite(Value) || std::fabs(Value) > kMaxDays) return false;
  return SplitMSecs(Value * MSecsPerDay, DateDelta, Result);
}

TDIRIDITimeStamp DateTimeToTimeStamp(TDateTime Value) {
  TDIRIDITimeStamp result;
  if (!TryDateTimeToTimeStamp(Value, result)) InvalidTimeStamp(Value);
  return result;
}

TDateTime TimeStampToDateTime(const TDIRIDITimeStamp& Value) {
  return static_cast<double>(LargeInt{Value.Date} - DateDelta) +
         static_cast<double>(Value.Time) / MSecsPerDay;
}

double TimeStampToMSecs(const TDIRIDITimeStamp& Value) {
  return static_cast<double>(Value.Date) * MSecsPerDay + static_cast<double>(Value.Time);
}

bool TryMSecsToTimeStamp(double MSecs, TDIRIDITimeStamp& Result) {
  return SplitMSecs(MSecs, 0, Result);
}

Integer DateTimeToStoredDate(TDateTime Value) { return DateTimeToTimeStamp(Value).Date; }
Integer DateTimeToStoredTime(TDateTime Value) { return DateTimeToTimeStamp(Value).Time; }
double DateTimeToStoredTimestamp(TDateTime Value) {
  return TimeStampToMSecs(DateTimeToTimeStamp(Value));
}

TDateTime StoredDateToDateTime(Integer DayNumber) {
  return static_cast<double>(LargeInt{DayNumber} - DateDelta);
}

TDateTime StoredTimeToDateTime(Integer MSecs) {
  return static_cast<double>(MSecs) / MSecsPerDay;
}

TDateTime StoredTimestampToDateTime(double MSecs) {
  TDIRIDITimeStamp split;
  if (!SplitMSecs(MSecs, 0, split)) InvalidTimeStamp(MSecs);
  return TimeStampToDateTime(split);
}

// ---- encoding and decoding ----

bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int DaysInAMonth(int Year, int Month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return (Month == 2 && IsLeapYear(Year)) ? 29 : kDays[Month - 1];
}

LargeInt CalendarToDayNumber(LargeInt Year, int Month, int Day) {
  const LargeInt y = Year - (Month <= 2 ? 1 : 0);
  const LargeInt era = (y >= 0 ? y : y - 399) / 400;
  const LargeInt yearOfEra = y - era * 400;
  const LargeInt dayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const LargeInt dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468 + kUnixEpochDay;
}

void DayNumberToCalendar(LargeInt DayNumber, LargeInt& Year, int& Month, int& Day) {
  const LargeInt z = DayNumber - kUnixEpochDay + 719468;
  const LargeInt era = (z >= 0 ? z : z - 146096) / 146097;
  const LargeInt dayOfEra = z - era * 146097;
  const LargeInt yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const LargeInt dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const LargeInt mp = (5 * dayOfYear + 2) / 153;
  Day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  Year = yearOfEra + era * 400 + (Month <= 2 ? 1 : 0);
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12) return false;
  if (Day < 1 || Day > DaysInAMonth(Year, Month)) return false;
  Result = static_cast<double>(CalendarToDayNumber(Year, Month, Day) - DateDelta);
  return true;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 ||
      MSec > 999) {
    return false;
  }
  Result = static_cast<double>(Hour * 3600000 + Min * 60000 + Sec * 1000 + MSec) / MSecsPerDay;
  return true;
}

bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec,
                       TDateTime& Result) {
  TDateTime date = 0;
  TDateTime time = 0;
  if (!TryEncodeDate(Year, Month, Day, date) || !TryEncodeTime(Hour, Min, Sec, MSec, time)) {
    return false;
  }
  Result = date + time;
  return true;
}

TDIRIDIDateParts DecodeTimeStamp(const TDIRIDITimeStamp& Value) {
  TDIRIDIDateParts parts;
  DayNumberToCalendar(Value.Date, parts.Year, parts.Month, parts.Day);
  Integer msecs = Value.Time;
  if (msecs < 0 || msecs >= MSecsPerDay) msecs = 0;  // only a damaged value gets here
  parts.Hour = msecs / 3600000;
  parts.Min = msecs / 60000 % 60;
  parts.Sec = msecs / 1000 % 60;
  parts.MSec = msecs % 1000;
  return parts;
}

TDIRIDIDateParts DecodeDateTime(TDateTime Value) {
  return DecodeTimeStamp(DateTimeToTimeStamp(Value));
}

// ---- calendar ----

int IsoDayOfWeek(TDateTime Value) { return IsoDayOfWeekOfDay(DayOf(Value)); }

int DayOfWeek(TDateTime Value) { return IsoDayOfWeek(Value) % 7 + 1; }

int DayOfYear(TDateTime Value) {
  const CalendarDay c = CalendarDayOf(Value);
  return static_cast<int>(c.Day - CalendarToDayNumber(c.Year, 1, 1) + 1);
}

TDateTime IsoWeekOneStart(int Year) {
  return static_cast<double>(IsoWeekOneStartDay(Year) - DateDelta);
}

int IsoWeekOfYear(TDateTime Value) {
  const CalendarDay c = CalendarDayOf(Value);
  LargeInt start = IsoWeekOneStartDay(c.Year + 1);
  if (c.Day < start) {
    start = IsoWeekOneStartDay(c.Year);
    if (c.Day < start) start = IsoWeekOneStartDay(c.Year - 1);
  }
  return static_cast<int>((c.Day - start + 1 + 6) / 7);
}

bool IsNthDayOfWeekInMonth(Byte DayCode, Byte Weekday, TDateTime Value) {
  if (DayCode < 32 || DayCode > 36 || Weekday < 1 || Weekday > 7) return false;
  const CalendarDay c = CalendarDayOf(Value);
  const LargeInt day = c.Day;
  const int dayOfMonth = c.DayOfMonth;
  auto weekdayOf = [](LargeInt d) { return IsoDayOfWeekOfDay(d) % 7 + 1; };  // 1 = Sunday
  if (DayCode == 36) {
    const LargeInt lastDay = c.Month == 12 ? CalendarToDayNumber(c.Year + 1, 1, 1) - 1
                                           : CalendarToDayNumber(c.Year, c.Month + 1, 1) - 1;
    const int last = static_cast<int>(lastDay - (day - dayOfMonth));
    const int back = (weekdayOf(lastDay) - Weekday + 7) % 7;
    return dayOfMonth == last - back;
  }
  const LargeInt firstDay = day - dayOfMonth + 1;
  const int first = 1 + (Weekday - weekdayOf(firstDay) + 7) % 7;
  return dayOfMonth == first + 7 * (DayCode - 32);
}

int CurrentYear() { return static_cast<int>(DecodeDateTime(CurrentDateTime()).Year); }

// ---- differences ----
// Whole milliseconds from First to Second, divided with truncation toward
// zero: the same as dividing in floating point and truncating, without its
// rounding.

namespace {

LargeInt MSecsBetween(TDateTime First, TDateTime Second) {
  const TDIRIDITimeStamp a = DateTimeToTimeStamp(First);
  const TDIRIDITimeStamp b = DateTimeToTimeStamp(Second);
  return (LargeInt{b.Date} - a.Date) * MSecsPerDay + (LargeInt{b.Time} - a.Time);
}

}  // namespace

LargeInt DateTimeSecondsBetween(TDateTime First, TDateTime Second) {
  return MSecsBetween(First, Second) / 1000;
}
LargeInt DateTimeMinutesBetween(TDateTime First, TDateTime Second) {
  return MSecsBetween(First, Second) / 60000;
}
LargeInt DateTimeHoursBetween(TDateTime First, TDateTime Second) {
  return MSecsBetween(First, Second) / 3600000;
}
LargeInt DateTimeDaysBetween(TDateTime First, TDateTime Second) {
  return MSecsBetween(First, Second) / MSecsPerDay;
}
LargeInt DateTimeWeeksBetween(TDateTime First, TDateTime Second) {
  return MSecsBetween(First, Second) / (LargeInt{7} * MSecsPerDay);
}

// ---- milliseconds split ----

namespace {

constexpr LargeInt kMSecsPerYear = LargeInt{365} * MSecsPerDay;

}  // namespace

// Each unit divides the next larger one, so the remainder below a unit is
// the count modulo that unit alone (with the count's sign, as "%" keeps it).
Integer MsecsToYears(LargeInt MSecs) { return static_cast<Integer>(MSecs / kMSecsPerYear); }
Integer MsecsToDays(LargeInt MSecs) {
  return static_cast<Integer>(MSecs % kMSecsPerYear / MSecsPerDay);
}
Integer MsecsToHours(LargeInt MSecs) { return static_cast<Integer>(MSecs % MSecsPerDay / 3600000); }
Integer MsecsToMinutes(LargeInt MSecs) { return static_cast<Integer>(MSecs % 3600000 / 60000); }
Integer MsecsToSeconds(LargeInt MSecs) { return static_cast<Integer>(MSecs % 60000 / 1000); }
Integer MsecsToMsecs(LargeInt MSecs) { return static_cast<Integer>(MSecs % 1000); }

}  // namespace diridi
