// Dates and times: the in-memory date-time, the stored forms, calendar
// arithmetic and the engine's clock.
//
// In memory a date, a time or a date-time is a TDateTime: a double counting
// days since 30 December 1899, the fraction the time of day. The count is
// linear also before 1899: -1.25 is 28 December 1899 at 18:00 (one day and a
// quarter before the epoch), so adding a time of day to a date gives that
// date at that time whatever the year, and differences are plain
// subtractions.
//
// Stored forms (a record buffer's Date, Time and Timestamp values):
//   Date       Integer day number, 1 = 1 January of year 1 (proleptic
//              Gregorian calendar); 30 December 1899 is DateDelta
//   Time       Integer milliseconds since midnight, 0 .. 86,399,999
//   Timestamp  double, day number x 86,400,000 + milliseconds of the day
// A TDateTime becomes a day number and milliseconds by rounding it to a whole
// millisecond first, so 23:59:59.9996 belongs to the next day.
//
// Dates are encoded for years 1 to 9999. Decoding works for any day number an
// Integer holds (a damaged file gives odd years, never a crash). A date-time
// that is not finite or lies beyond the Integer day range raises
// EDIRIDIConvertError "'%s' is not a valid timestamp".
//
// The engine asks for "now" only through CurrentDateTime(), which calls a
// replaceable clock function (tests fix the date with SetClockFunction; the
// machine's clock is never set). Everything else is pure; any thread may call
// it. SetClockFunction is meant for start-up and tests.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

inline constexpr Integer DateDelta = 693594;  // day number of 30 December 1899
inline constexpr Integer MSecsPerDay = 86400000;
inline constexpr Integer SecsPerDay = 86400;

// ---- clock ----

using TDIRIDIClockFunction = TDateTime (*)();

// The local date and time from the current clock function.
TDateTime CurrentDateTime();
// Installs Clock (nullptr: the system's local clock) and returns the one
// installed before.
TDIRIDIClockFunction SetClockFunction(TDIRIDIClockFunction Clock);
// The system's local date and time, to the millisecond.
TDateTime SystemLocalDateTime();

// ---- day number and milliseconds ----

struct TDIRIDITimeStamp {
  Integer Time = 0;  // milliseconds of the day
  Integer Date = 0;  // day number
};

bool TryDateTimeToTimeStamp(TDateTime Value, TDIRIDITimeStamp& Result);
TDIRIDITimeStamp DateTimeToTimeStamp(TDateTime Value);
TDateTime TimeStampToDateTime(const TDIRIDITimeStamp& Value);
// The stored Timestamp of a day number and milliseconds.
double TimeStampToMSecs(const TDIRIDITimeStamp& Value);
// A stored Timestamp rounded to a whole millisecond and split; false when it
// is not finite or its day number leaves the Integer range.
bool TryMSecsToTimeStamp(double MSecs, TDIRIDITimeStamp& Result);

// Stored forms of a TDateTime and back. The To* forms raise as
// DateTimeToTimeStamp does.
Integer DateTimeToStoredDate(TDateTime Value);
Integer DateTimeToStoredTime(TDateTime Value);
double DateTimeToStoredTimestamp(TDateTime Value);
TDateTime StoredDateToDateTime(Integer DayNumber);
TDateTime StoredTimeToDateTime(Integer MSecs);
// Raises when the stored value is not finite or out of range.
TDateTime StoredTimestampToDateTime(double MSecs);

// ---- encoding and decoding ----

bool IsLeapYear(int Year);
int DaysInAMonth(int Year, int Month);  // 0 for a month outside 1..12

// Day number of a calendar date, for any year (no range check).
LargeInt CalendarToDayNumber(LargeInt Year, int Month, int Day);
// Calendar date of any day number.
void DayNumberToCalendar(LargeInt DayNumber, LargeInt& Year, int& Month, int& Day);

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result);
// Date at time of day.
bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec,
                       TDateTime& Result);

struct TDIRIDIDateParts {
  LargeInt Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Min = 0;
  int Sec = 0;
  int MSec = 0;
};
TDIRIDIDateParts DecodeTimeStamp(const TDIRIDITimeStamp& Value);
TDIRIDIDateParts DecodeDateTime(TDateTime Value);  // raises as DateTimeToTimeStamp

// ---- calendar ----

int IsoDayOfWeek(TDateTime Value);  // 1 = Monday .. 7 = Sunday
int DayOfWeek(TDateTime Value);     // 1 = Sunday .. 7 = Saturday
int DayOfYear(TDateTime Value);     // 1 for 1 January
// The Monday that starts week 1 of Year.
TDateTime IsoWeekOneStart(int Year);
int IsoWeekOfYear(TDateTime Value);  // 1 .. 53
// DayCode 32..35: whether Value is the first..fourth Weekday (1 = Sunday ..
// 7 = Saturday) of its month; 36: whether it is the last one. Any other
// DayCode or Weekday gives false.
bool IsNthDayOfWeekInMonth(Byte DayCode, Byte Weekday, TDateTime Value);
int CurrentYear();

// ---- differences: whole units from First to Second, toward zero ----

LargeInt DateTimeSecondsBetween(TDateTime First, TDateTime Second);
LargeInt DateTimeMinutesBetween(TDateTime First, TDateTime Second);
LargeInt DateTimeHoursBetween(TDateTime First, TDateTime Second);
LargeInt DateTimeDaysBetween(TDateTime First, TDateTime Second);
LargeInt DateTimeWeeksBetween(TDateTime First, TDateTime Second);

// ---- a count of milliseconds split into 365-day years, days, hours,
// minutes, seconds and milliseconds (each toward zero) ----

Integer MsecsToYears(LargeInt MSecs);
Integer MsecsToDays(LargeInt MSecs);
Integer MsecsToHours(LargeInt MSecs);
Integer MsecsToMinutes(LargeInt MSecs);
Integer MsecsToSeconds(LargeInt MSecs);
Integer MsecsToMsecs(LargeInt MSecs);

}  // namespace diridi
