/*
 * Checks the calendar arithmetic beneath the date types: encoding and decoding, the stored integer
 * and millisecond forms, weekdays, ISO weeks, differences and the replaceable clock. Two scales
 * run through it: a TDateTime counts days from 30 December 1899, while a stored date counts them
 * from 1 January of year 1, and DateDelta links the two. Several tests compare the engine with an
 * independent source, either std::chrono or the Thursday rule for weeks, over long runs of days.
 * The clock function is process-wide state, so each test that replaces it has to put it back.
 */
#include "engine/foundation/values/date_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/tests/value_test_support.h"

namespace diridi {
namespace {

using testing_support::D;

TDateTime FixedNow() { return 45458.5; }  // 15 June 2024, noon

// SetUp remembers the clock it replaces and TearDown reinstates it, even after a failed assertion.
struct ClockFixture : testing::Test {
  void SetUp() override { saved = SetClockFunction(FixedNow); }
  void TearDown() override { SetClockFunction(saved); }
  TDIRIDIClockFunction saved = nullptr;
};

TEST(DateTime, DayNumbersCountFromFirstJanuaryOfYearOne) {
  EXPECT_EQ(DateTimeToStoredDate(D(1, 1, 1)), 1);
  // A TDateTime of 0 is stored day 693594, so stored dates are the TDateTime day plus DateDelta.
  EXPECT_EQ(DateTimeToStoredDate(D(1899, 12, 30)), DateDelta);
  EXPECT_EQ(DateTimeToStoredDate(D(9999, 12, 31)), 3652059);
  EXPECT_EQ(D(1899, 12, 30), 0.0);
  EXPECT_EQ(D(2024, 3, 7), 45358.0);
}

TEST(DateTime, CalendarAgreesWithTheStandardLibraryOverFourCenturies) {
  using namespace std::chrono;
  // sys_days counts from 1970-01-01, our day number 719163.
  for (int serial = -150000; serial <= 150000; ++serial) {
    // The loop reaches about 410 years to either side of 1970, so it crosses century years both
    // with and without a leap day.
    const year_month_day ymd{sys_days{days{serial}}};
    LargeInt year = 0;
    int month = 0;
    int day = 0;
    DayNumberToCalendar(serial + 719163, year, month, day);
    // ASSERT stops at the first wrong day; EXPECT could print a failure for each of some 300,000
    // days.
    ASSERT_EQ(year, int(ymd.year())) << serial;
    ASSERT_EQ(month, unsigned(ymd.month())) << serial;
    ASSERT_EQ(day, unsigned(ymd.day())) << serial;
    ASSERT_EQ(CalendarToDayNumber(year, month, day), serial + 719163);
  }
}

TEST(DateTime, EncodeRejectsImpossibleDatesAndTimes) {
  TDateTime ignored = 0;
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, ignored));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, ignored));
  // Together these four years cover the leap rule: 2023 is ordinary, 2024 divides by 4, 1900 is a
  // century without a leap day, and 2000 divides by 400.
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, ignored));
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, ignored));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, ignored));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, ignored));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, ignored));
  EXPECT_FALSE(TryEncodeDate(2024, 4, 31, ignored));
  // Each upper limit is tried with its first invalid value, and 23:59:59.999 at the end is the
  // last valid time.
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, ignored));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, ignored));
  EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, ignored));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, ignored));
  EXPECT_FALSE(TryEncodeTime(-1, 0, 0, 0, ignored));
  EXPECT_TRUE(TryEncodeTime(23, 59, 59, 999, ignored));
}

TEST(DateTime, DateTimesBeforeTheEpochAreLinear) {
  // 1 January 1800 at 06:00 lies a quarter day after midnight of that day.
  const TDateTime value = D(1800, 1, 1, 6);
  // Below zero the fraction still runs forward in time: 06:00 on 29 December 1899 is -0.75, not
  // -1.25.
  EXPECT_DOUBLE_EQ(value, D(1800, 1, 1) + 0.25);
  const TDIRIDITimeStamp ts = DateTimeToTimeStamp(value);
  EXPECT_EQ(ts.Date, CalendarToDayNumber(1800, 1, 1));
  EXPECT_EQ(ts.Time, 6 * 3600000);
  const TDIRIDIDateParts parts = DecodeDateTime(value);
  EXPECT_EQ(parts.Year, 1800);
  EXPECT_EQ(parts.Day, 1);
  EXPECT_EQ(parts.Hour, 6);
}

TEST(DateTime, SplittingRoundsToWholeMilliseconds) {
  // 0.4 ms before midnight belongs to the next day.
  const TDateTime almostMidnight = D(2024, 3, 7) + (MSecsPerDay - 0.4) / MSecsPerDay;
  const TDIRIDITimeStamp ts = DateTimeToTimeStamp(almostMidnight);
  // Rounding gives 86400000 ms, a full day, which must carry into the date because a stored time
  // stays below that number.
  EXPECT_EQ(ts.Date, DateTimeToStoredDate(D(2024, 3, 8)));
  EXPECT_EQ(ts.Time, 0);
  // The sum is 10 * 3600000 + 5 * 60000 + 3 * 1000 + 7.
  EXPECT_EQ(DateTimeToStoredTime(D(2024, 3, 7, 10, 5, 3, 7)), 36303007);
}

TEST(DateTime, StoredFormsRoundTrip) {
  const TDateTime values[] = {D(1, 1, 1), D(1899, 12, 30, 23, 59, 59, 999), D(2024, 3, 7, 10, 5),
                              D(9999, 12, 31, 12), D(1700, 6, 1, 0, 0, 0, 1)};
  for (TDateTime v : values) {
    const double stored = DateTimeToStoredTimestamp(v);
    // Exact comparison is right here: both sides are whole milliseconds, and even year 9999 stays
    // near 3.2e14, well within what a double holds exactly.
    EXPECT_EQ(stored, double(DateTimeToStoredDate(v)) * MSecsPerDay + DateTimeToStoredTime(v));
    // Fractions of a day such as 1 ms have no exact binary form, so the way back is compared with
    // a small tolerance.
    EXPECT_DOUBLE_EQ(StoredTimestampToDateTime(stored), v);
    EXPECT_DOUBLE_EQ(StoredDateToDateTime(DateTimeToStoredDate(v)) +
                         StoredTimeToDateTime(DateTimeToStoredTime(v)),
                     v);
  }
}

TEST(DateTime, ValuesWithoutADayNumberAreRefused) {
  TDIRIDITimeStamp ts;
  // -3e9 is an ordinary double, but as a day it lies below the 32-bit Integer range, so range has
  // to be checked as well as NaN and infinity.
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), 1e300, -3e9};
  for (double v : bad) {
    EXPECT_FALSE(TryDateTimeToTimeStamp(v, ts)) << v;
    EXPECT_FALSE(TryMSecsToTimeStamp(v * MSecsPerDay, ts)) << v;
    EXPECT_THROW(DateTimeToTimeStamp(v), EDIRIDIConvertError);
    EXPECT_THROW(StoredTimestampToDateTime(v * MSecsPerDay), EDIRIDIConvertError);
  }
  // EXPECT_THROW cannot look at the message, hence the explicit try; ADD_FAILURE catches the case
  // where nothing is thrown.
  try {
    DateTimeToTimeStamp(std::numeric_limits<double>::infinity());
    ADD_FAILURE() << "no error";
  } catch (const EDIRIDIConvertError& e) {
    EXPECT_STREQ(e.what(), "'INF' is not a valid timestamp");
  }
}

TEST(DateTime, DaysOfWeekAndYear) {
  // IsoDayOfWeek runs from Monday as 1 to Sunday as 7, DayOfWeek from Sunday as 1 to Saturday as
  // 7. Thursday is therefore 4 in one and 5 in the other.
  EXPECT_EQ(IsoDayOfWeek(D(2024, 3, 7)), 4);  // Thursday
  EXPECT_EQ(DayOfWeek(D(2024, 3, 7)), 5);
  EXPECT_EQ(IsoDayOfWeek(D(2024, 3, 10, 23)), 7);  // Sunday
  EXPECT_EQ(DayOfWeek(D(2024, 3, 10)), 1);
  EXPECT_EQ(IsoDayOfWeek(D(1, 1, 1)), 1);
  EXPECT_EQ(IsoDayOfWeek(D(1899, 12, 30)), 6);
  EXPECT_EQ(DayOfYear(D(2024, 1, 1, 12)), 1);
  // In a leap year 1 March is 31 + 29 + 1 = 61.
  EXPECT_EQ(DayOfYear(D(2024, 3, 1)), 61);
  EXPECT_EQ(DayOfYear(D(2024, 12, 31)), 366);
  EXPECT_EQ(DayOfYear(D(2023, 12, 31)), 365);
}

TEST(DateTime, IsoWeekOneStart) {
  const struct {
    // Week one is the week containing 4 January, and the result is its Monday. In 2020 the 4th is
    // a Saturday, so the week starts on 30 December 2019; in 2021 the 4th is itself the Monday.
    int Year, Y, M, D;
  } cases[] = {{2020, 2019, 12, 30}, {2021, 2021, 1, 4},  {2015, 2014, 12, 29},
               {2026, 2025, 12, 29}, {2009, 2008, 12, 29}, {2010, 2010, 1, 4},
               {2032, 2031, 12, 29}, {1900, 1900, 1, 1}};
  for (const auto& c : cases) EXPECT_EQ(IsoWeekOneStart(c.Year), D(c.Y, c.M, c.D)) << c.Year;
}

TEST(DateTime, IsoWeekOfYearAroundNewYear) {
  // Days near New Year can belong to a neighbouring year's week: 1 January 2021 is in week 53 of
  // 2020, and 31 December 2024 is in week 1 of 2025.
  const struct {
    int Y, M, D, Week;
  } cases[] = {
      {2021, 1, 1, 53},   {2021, 1, 4, 1},    {2024, 12, 31, 1},  {2020, 12, 31, 53},
      {2008, 12, 29, 1},  {2010, 1, 3, 53},   {2016, 1, 3, 53},   {2018, 12, 31, 1},
      {2027, 1, 1, 53},   {2022, 1, 2, 52},   {2026, 12, 31, 53}, {2019, 12, 30, 1},
      {2024, 1, 1, 1},    {2004, 12, 31, 53}, {2005, 1, 2, 53},   {1999, 1, 1, 53},
      {2032, 12, 27, 53}, {2033, 1, 2, 53},   {1900, 1, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsoWeekOfYear(D(c.Y, c.M, c.D, 18)), c.Week) << c.Y << "-" << c.M << "-" << c.D;
  }
}

TEST(DateTime, IsoWeekFollowsTheThursdayRuleEveryDay) {
  // The week of a day is the week in which its Thursday falls.
  for (LargeInt day = CalendarToDayNumber(1890, 1, 1); day < CalendarToDayNumber(2110, 1, 1);
       ++day) {
    const TDateTime value = StoredDateToDateTime(static_cast<Integer>(day));
    // Monday moves forward three days and Sunday back three, so the seven days of a week share one
    // Thursday.
    const LargeInt thursday = day - IsoDayOfWeek(value) + 4;
    LargeInt year = 0;
    int month = 0;
    int dom = 0;
    DayNumberToCalendar(thursday, year, month, dom);
    // For 1 January 2021 the Thursday is 31 December 2020, 365 days after that year's start, and
    // 365 / 7 + 1 gives week 53.
    const int expected = static_cast<int>((thursday - CalendarToDayNumber(year, 1, 1)) / 7 + 1);
    ASSERT_EQ(IsoWeekOfYear(value), expected) << day;
  }
}

TEST(DateTime, NthWeekdayOfTheMonth) {
  // The weekday follows DayOfWeek's numbering, where Sunday is 1. In the first argument 32 asks
  // for the first such day of the month, 33 for the second, 35 for the fourth and 36 for the last.
  const int monday = 2;
  EXPECT_TRUE(IsNthDayOfWeekInMonth(32, monday, D(2020, 3, 2)));
  EXPECT_FALSE(IsNthDayOfWeekInMonth(32, monday, D(2020, 3, 9)));
  EXPECT_TRUE(IsNthDayOfWeekInMonth(33, monday, D(2020, 3, 9)));
  EXPECT_TRUE(IsNthDayOfWeekInMonth(35, monday, D(2020, 3, 23)));
  EXPECT_TRUE(IsNthDayOfWeekInMonth(36, monday, D(2020, 3, 30, 17)));
  // The 23rd is the fourth Monday, but March 2020 has a fifth on the 30th, so it is not the last.
  EXPECT_FALSE(IsNthDayOfWeekInMonth(36, monday, D(2020, 3, 23)));
  EXPECT_FALSE(IsNthDayOfWeekInMonth(32, monday + 1, D(2020, 3, 2)));
  // Last Thursday of a leap February, and of a December.
  EXPECT_TRUE(IsNthDayOfWeekInMonth(36, 5, D(2024, 2, 29)));
  EXPECT_TRUE(IsNthDayOfWeekInMonth(36, 3, D(2024, 12, 31)));  // a Tuesday
  // The first Sunday on the 1st itself.
  EXPECT_TRUE(IsNthDayOfWeekInMonth(32, 1, D(2024, 9, 1)));
  EXPECT_FALSE(IsNthDayOfWeekInMonth(31, monday, D(2020, 3, 2)));
  EXPECT_FALSE(IsNthDayOfWeekInMonth(37, monday, D(2020, 3, 30)));
  EXPECT_FALSE(IsNthDayOfWeekInMonth(32, 0, D(2020, 3, 1)));
  // 1 March 2020 is a Sunday, so a weekday of 8 wrapped round to 1 would match by mistake.
  EXPECT_FALSE(IsNthDayOfWeekInMonth(32, 8, D(2020, 3, 1)));
}

TEST(DateTime, DifferencesTruncateTowardZero) {
  const TDateTime ten = D(2024, 3, 7, 10);
  EXPECT_EQ(DateTimeSecondsBetween(ten, D(2024, 3, 7, 9, 59, 59, 500)), 0);
  EXPECT_EQ(DateTimeSecondsBetween(ten, D(2024, 3, 7, 10, 1, 59)), 119);
  // The difference is -90 seconds; rounding down would give -2 minutes instead of -1. The sign is
  // negative when the second argument is earlier.
  EXPECT_EQ(DateTimeMinutesBetween(ten, D(2024, 3, 7, 9, 58, 30)), -1);
  EXPECT_EQ(DateTimeDaysBetween(ten, D(2024, 3, 8, 9, 59)), 0);
  EXPECT_EQ(DateTimeDaysBetween(ten, D(2024, 3, 8, 10)), 1);
  // The gap is one millisecond short of 24 hours, so only 23 whole hours count.
  EXPECT_EQ(DateTimeHoursBetween(ten, D(2024, 3, 6, 10, 0, 0, 1)), -23);
  EXPECT_EQ(DateTimeWeeksBetween(ten, D(2024, 3, 21, 9)), 1);
  EXPECT_EQ(DateTimeWeeksBetween(ten, D(2024, 3, 21, 10)), 2);
  EXPECT_EQ(DateTimeSecondsBetween(D(1800, 1, 1, 23, 59, 59), D(1800, 1, 2)), 1);
  EXPECT_EQ(DateTimeDaysBetween(D(1, 1, 1), D(9999, 12, 31)), 3652058);
}

TEST(DateTime, MillisecondCountsSplit) {
  // Each function gives one component of the count, what is left after the larger units, with a
  // year taken as 365 days. Components carry the sign of the count, so -1500 ms is -1 second and
  // -500 ms. INT64_MIN is included because it cannot be negated in 64 bits, which rules out
  // splitting the absolute value.
  const struct {
    LargeInt M;
    Integer Years, Days, Hours, Minutes, Seconds, MSecs;
  } cases[] = {
      {90061001, 0, 1, 1, 1, 1, 1},
      {-1500, 0, 0, 0, 0, -1, -500},
      {3 * 31536000000LL + 5, 3, 0, 0, 0, 0, 5},
      {-(31536000000LL + 86400000LL + 1), -1, -1, 0, 0, 0, -1},
      {INT64_MAX, 292471208, 247, 7, 12, 55, 807},
      {INT64_MIN, -292471208, -247, -7, -12, -55, -808},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.M);
    EXPECT_EQ(MsecsToYears(c.M), c.Years);
    EXPECT_EQ(MsecsToDays(c.M), c.Days);
    EXPECT_EQ(MsecsToHours(c.M), c.Hours);
    EXPECT_EQ(MsecsToMinutes(c.M), c.Minutes);
    EXPECT_EQ(MsecsToSeconds(c.M), c.Seconds);
    EXPECT_EQ(MsecsToMsecs(c.M), c.MSecs);
  }
}

TEST_F(ClockFixture, CurrentYearComesFromTheClockFunction) {
  EXPECT_EQ(CurrentDateTime(), FixedNow());
  EXPECT_EQ(CurrentYear(), 2024);
}

TEST(DateTime, SystemClockIsTheDefault) {
  // A null function selects the system clock.
  const TDIRIDIClockFunction before = SetClockFunction(nullptr);
  const TDateTime a = SystemLocalDateTime();
  const TDateTime now = CurrentDateTime();
  EXPECT_GE(now, a);
  EXPECT_LT(now - a, 1.0 / 24);  // the same hour, give or take
  EXPECT_GT(CurrentYear(), 2000);
  // Restored by hand because this test has no fixture; the EXPECT checks above do not leave the
  // test early, so this line is reached even when they fail.
  SetClockFunction(before);
}

}  // namespace
}  // namespace diridi
