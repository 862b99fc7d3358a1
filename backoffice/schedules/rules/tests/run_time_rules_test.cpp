// The next-run-time rules on fixed dates: the editor's and the after-run
// rules of weekly and monthly schedules, the Once and Daily rules, the
// missed-schedules "No", rows that have no run day, and the descriptions.
#include "backoffice/schedules/rules/run_time_rules.h"

#include <gtest/gtest.h>

#include "backoffice/schedules/rules/tests/schedule_rules_fixture.h"

namespace backoffice {
namespace {

using testing::At;
using testing::Moment;
using testing::TimeAt;

// One digit for each month, January first; "1" means chosen.
constexpr const char* kAllMonths = "111111111111";

// ---- Weekly ----

struct TWeeklyEditorCase {
  const char* Name;
  TDateTime Now, StartDate, Time;
  // Weekday digits from 1 for Sunday to 7 for Saturday, so "26" is Monday and Friday.
  const char* Days;
  // The expected moment as Moment writes it, or "0" when there is no run.
  const char* Next;
};

// The search starts at the start date, or, once that has passed, at today if the time is still to
// come and tomorrow if not. In the first case 14:00 on Wednesday the 17th is over, so the search
// starts on Thursday the 18th and finds Friday the 19th. Digits outside 1 to 7 choose nothing.
TEST(WeeklyEditorRule, FirstChosenDayFromTheAdjustedStart) {
  // 17 March 2027 is a Wednesday.
  const TWeeklyEditorCase Cases[] = {
      {"start passed, Monday and Friday", At(2027, 3, 17, 15), At(2027, 3, 15), TimeAt(14), "26", "2027-03-19 14:00"},
      {"start passed, time today not yet", At(2027, 3, 17, 13), At(2027, 3, 15), TimeAt(14), "4", "2027-03-17 14:00"},
      {"start passed, time today passed", At(2027, 3, 17, 15), At(2027, 3, 15), TimeAt(14), "4", "2027-03-24 14:00"},
      {"start in the future is included", At(2027, 3, 17, 13), At(2027, 3, 22), TimeAt(9), "2", "2027-03-22 09:00"},
      {"start in the future, later weekday", At(2027, 3, 17, 13), At(2027, 3, 22), TimeAt(9), "17", "2027-03-27 09:00"},
      {"no weekday digit", At(2027, 3, 17, 13), At(2027, 3, 15), TimeAt(9), "089", "0"},
      {"empty days", At(2027, 3, 17, 13), At(2027, 3, 15), TimeAt(9), "", "0"},
  };
  for (const auto& C : Cases) {
    const TEditorRunTime R = WeeklyRunTime(C.StartDate, C.Time, 0, 1, C.Days, C.Now);
    EXPECT_EQ(Moment(R.NextRunTime), C.Next) << C.Name;
    EXPECT_EQ(R.Found(), std::string(C.Next) != "0") << C.Name;
    // Weekly results ask for the last run time to be reset even when no run day was found; the
    // monthly editor rule below never does in its cases.
    EXPECT_TRUE(R.ResetLastRunTime) << C.Name;
  }
}

struct TWeeklyAfterRunCase {
  const char* Name;
  TDateTime Now;
  const char* Days;
  Integer Frequency;
  const char* Next;
};

// A later chosen day of the current week, which runs Sunday to Saturday, comes first, whatever the
// frequency. Otherwise the search moves to the week that lies Frequency weeks after this week's
// Sunday. For Tuesday 16 March and every 3 weeks, Sunday the 14th plus 21 days is 4 April, and its
// Monday is the 5th.
TEST(WeeklyAfterRunRule, RestOfThisWeekThenFrequencyWeeksOn) {
  // 20 March 2027 is a Saturday, 16 March a Tuesday.
  const TWeeklyAfterRunCase Cases[] = {
      {"Saturday, Sunday every 2 weeks: eight days later", At(2027, 3, 20, 10), "1", 2, "2027-03-28 08:30"},
      {"Tuesday, Tuesday and Thursday: this Thursday", At(2027, 3, 16, 10), "35", 1, "2027-03-18 08:30"},
      {"frequency does not matter within the week", At(2027, 3, 16, 10), "35", 4, "2027-03-18 08:30"},
      {"Tuesday, Monday weekly: next Monday", At(2027, 3, 16, 10), "2", 1, "2027-03-22 08:30"},
      {"Tuesday, Monday every 3 weeks", At(2027, 3, 16, 10), "2", 3, "2027-04-05 08:30"},
      {"Saturday, Saturday weekly", At(2027, 3, 20, 10), "7", 1, "2027-03-27 08:30"},
      {"frequency 0 counts as 1", At(2027, 3, 16, 10), "2", 0, "2027-03-22 08:30"},
      {"negative frequency counts as 1", At(2027, 3, 16, 10), "2", -5, "2027-03-22 08:30"},
      {"across the year end", At(2027, 12, 31, 10), "2", 1, "2028-01-03 08:30"},
      {"no weekday digit", At(2027, 3, 16, 10), "0", 1, "0"},
      {"empty days", At(2027, 3, 16, 10), "", 2, "0"},
  };
  for (const auto& C : Cases) {
    const TRunTime R = WeeklyRunTimeAfterRun(TimeAt(8, 30), C.Frequency, C.Days, C.Now);
    EXPECT_EQ(Moment(R.NextRunTime), C.Next) << C.Name;
    // Without a usable weekday digit there is no run, and the result must say so instead of
    // offering some default day.
    EXPECT_EQ(R.Found(), std::string(C.Next) != "0") << C.Name;
  }
}

// ---- Monthly ----

struct TMonthlyCase {
  const char* Name;
  TDateTime Now;
  // Option 1 uses DayOfMonth, option 2 uses Ordinal and Weekday; the cases leave the other pair at
  // 0. Ordinal 5 means the last such weekday, not a fifth one.
  Integer Option, DayOfMonth, Ordinal, Weekday;
  const char* Months;
  const char* Next;
};

// The current month is passed over even when its day is still ahead: on 10 January the second
// Monday would be the 11th, yet the result is 8 February. The search wraps round, so a schedule
// with only March chosen runs again in March of the next year. Days and ordinals out of range give
// no run; they are not moved to the nearest valid value.
TEST(MonthlyAfterRunRule, FirstChosenMonthAfterTheCurrentOne) {
  const TMonthlyCase Cases[] = {
      {"day 31, next chosen month April", At(2027, 3, 15), 1, 31, 0, 0, "000100000000", "2027-04-30 09:00"},
      {"day 31 in February of a leap year", At(2028, 1, 15), 1, 31, 0, 0, "010000000000", "2028-02-28 09:00"},
      {"day 30 in February", At(2027, 1, 15), 1, 30, 0, 0, "010000000000", "2027-02-28 09:00"},
      {"day 29 in February of a common year", At(2027, 1, 15), 1, 29, 0, 0, "010000000000", "2027-02-28 09:00"},
      {"day 29 in February of a leap year", At(2028, 1, 15), 1, 29, 0, 0, "010000000000", "2028-02-29 09:00"},
      {"day 15, only the current month: a year on", At(2027, 3, 15), 1, 15, 0, 0, "001000000000", "2028-03-15 09:00"},
      {"December to January", At(2027, 12, 5), 1, 5, 0, 0, kAllMonths, "2028-01-05 09:00"},
      {"last Friday after a run in March", At(2027, 3, 26), 2, 0, 5, 6, kAllMonths, "2027-04-30 09:00"},
      {"first Sunday after a run in December", At(2027, 12, 20), 2, 0, 1, 1, kAllMonths, "2028-01-02 09:00"},
      {"second Monday", At(2027, 1, 10), 2, 0, 2, 2, kAllMonths, "2027-02-08 09:00"},
      {"fourth Saturday", At(2027, 2, 10), 2, 0, 4, 7, kAllMonths, "2027-03-27 09:00"},
      {"any other option: the 1st", At(2027, 3, 15), 0, 0, 0, 0, kAllMonths, "2027-04-01 09:00"},
      {"no month chosen", At(2027, 3, 15), 1, 15, 0, 0, "000000000000", "0"},
      {"empty months", At(2027, 3, 15), 1, 15, 0, 0, "", "0"},
      {"short months text, chosen month beyond it", At(2027, 3, 15), 1, 15, 0, 0, "0001", "2027-04-15 09:00"},
      {"day 0", At(2027, 3, 15), 1, 0, 0, 0, kAllMonths, "0"},
      {"day 32", At(2027, 3, 15), 1, 32, 0, 0, kAllMonths, "0"},
      {"ordinal 0", At(2027, 3, 15), 2, 0, 0, 3, kAllMonths, "0"},
      {"ordinal 6", At(2027, 3, 15), 2, 0, 6, 3, kAllMonths, "0"},
      {"weekday 0", At(2027, 3, 15), 2, 0, 1, 0, kAllMonths, "0"},
      {"weekday 8", At(2027, 3, 15), 2, 0, 1, 8, kAllMonths, "0"},
  };
  for (const auto& C : Cases) {
    const TRunTime R =
        MonthlyRunTimeAfterRun(TimeAt(9), C.Option, C.DayOfMonth, C.Ordinal, C.Weekday, C.Months, C.Now);
    EXPECT_EQ(Moment(R.NextRunTime), C.Next) << C.Name;
    EXPECT_EQ(R.Found(), std::string(C.Next) != "0") << C.Name << ": " << R.Error;
  }
}

// Unlike the rule after a run, this one tries the current month first and leaves it only when its
// moment has passed. On 20 December day 5 is over, so with December and March chosen it goes on to
// 5 March, skipping January. The day is fitted to the month finally reached: day 31 moved on from
// March becomes 30 April.
TEST(MonthlyEditorRule, FromTheCurrentMonthRollingToTheNextChosenOne) {
  const TMonthlyCase Cases[] = {
      {"day 5 on 20 December, only December: next December", At(2027, 12, 20, 10), 1, 5, 0, 0, "000000000001",
       "2028-12-05 09:00"},
      {"day 5 on 20 December, December and January", At(2027, 12, 20, 10), 1, 5, 0, 0, "100000000001",
       "2028-01-05 09:00"},
      {"day 5 on 20 December, December and March: not January", At(2027, 12, 20, 10), 1, 5, 0, 0, "001000000001",
       "2028-03-05 09:00"},
      {"day 25 on 20 December", At(2027, 12, 20, 10), 1, 25, 0, 0, "000000000001", "2027-12-25 09:00"},
      {"today, time not yet passed", At(2027, 3, 15, 8), 1, 15, 0, 0, "001000000000", "2027-03-15 09:00"},
      {"today, time passed", At(2027, 3, 15, 10), 1, 15, 0, 0, "001100000000", "2027-04-15 09:00"},
      {"day 31 in April", At(2027, 4, 10), 1, 31, 0, 0, "000100000000", "2027-04-30 09:00"},
      {"day 31 rolled into a shorter month", At(2027, 3, 31, 12), 1, 31, 0, 0, "001100000000", "2027-04-30 09:00"},
      {"day 29 in February of a common year", At(2027, 2, 1), 1, 29, 0, 0, "010000000000", "2027-02-28 09:00"},
      {"later chosen month this year", At(2027, 3, 1), 1, 10, 0, 0, "000001000000", "2027-06-10 09:00"},
      {"second Monday on 20 December, December and March", At(2027, 12, 20, 10), 2, 0, 2, 2, "001000000001",
       "2028-03-13 09:00"},
      {"last Saturday this month", At(2027, 3, 1), 2, 0, 5, 7, kAllMonths, "2027-03-27 09:00"},
      {"first Monday passed: next month's", At(2027, 3, 2), 2, 0, 1, 2, kAllMonths, "2027-04-05 09:00"},
      {"no month chosen", At(2027, 3, 1), 1, 10, 0, 0, "000000000000", "0"},
      {"day 0", At(2027, 3, 1), 1, 0, 0, 0, kAllMonths, "0"},
      {"ordinal 0", At(2027, 3, 1), 2, 0, 0, 2, kAllMonths, "0"},
      {"weekday 0", At(2027, 3, 1), 2, 0, 2, 0, kAllMonths, "0"},
  };
  for (const auto& C : Cases) {
    const TEditorRunTime R = MonthlyRunTime(TimeAt(9), C.Option, C.DayOfMonth, C.Ordinal, C.Weekday, C.Months, C.Now);
    EXPECT_EQ(Moment(R.NextRunTime), C.Next) << C.Name;
    EXPECT_EQ(R.Found(), std::string(C.Next) != "0") << C.Name << ": " << R.Error;
    // The monthly editor rule leaves the last run time alone, whether or not it finds a run.
    EXPECT_FALSE(R.ResetLastRunTime) << C.Name;
  }
}

// ---- Once, Daily, by Type ----

TEST(OnceAndDailyRules, DatePlusTimeOfDay) {
  // Date-times with a time part in the date or a date part in the time.
  EXPECT_EQ(Moment(OnceRunTime(At(2027, 3, 14, 17), At(1999, 1, 1, 9, 15)).NextRunTime), "2027-03-14 09:15");
  // The 17:00 in the date is dropped and only the time argument counts. The 0 stands for no end
  // date.
  EXPECT_EQ(Moment(NewDailyRunTime(At(2027, 3, 14, 17), TimeAt(6, 45), 0).NextRunTime), "2027-03-14 06:45");
  // The daily rule after a run takes the day after the given moment, without comparing times of
  // day. At 0:01 on 31 December, 8:30 is still ahead that day, but the result is 1 January.
  EXPECT_EQ(Moment(SetDailyRunTime(TimeAt(8, 30), At(2027, 3, 17, 23, 59))), "2027-03-18 08:30");
  EXPECT_EQ(Moment(SetDailyRunTime(TimeAt(8, 30), At(2027, 12, 31, 0, 1))), "2028-01-01 08:30");
}

// A row filled in for every type, so that a test only has to change what it is about. Days "2" is
// Monday. With the monthly option "The", Frequency holds the ordinal and MonthlyDay the weekday,
// which is why tests below set those two.
TScheduleTiming Row(const char* Type) {
  TScheduleTiming R;
  R.Type = Type;
  R.Enabled = true;
  R.Time = TimeAt(8, 30);
  R.EndDate = At(2027, 3, 1);
  R.StartDate = At(2027, 3, 1);
  R.Frequency = 1;
  R.Days = "2";
  R.Months = kAllMonths;
  R.Option = kMonthlyOptionDay;
  R.DayOfMonth = 10;
  R.MonthlyDay = 2;
  R.NextRunTime = At(2027, 3, 16, 8, 30);
  R.LastRunTime = At(2027, 3, 9, 8, 30);
  return R;
}

TEST(SetNextRunTime, ByTypeAfterARun) {
  // The server's clock and the program's differ by a day here, to show which
  // rule reads which.
  const TDateTime Server = At(2027, 3, 16, 8, 31);
  // The daily case tells the clocks apart: 17 March is the day after the server's 16th, while the
  // local clock would give the 18th. The last run time is the server's as well.
  const TDateTime Local = At(2027, 3, 17, 8, 31);
  struct TCase {
    const char* Type;
    bool Enabled;
    const char* Next;
  } const Cases[] = {
      {"Once", false, "0"},
      {"Daily", true, "2027-03-17 08:30"},
      {"Weekly", true, "2027-03-22 08:30"},
      {"Monthly", true, "2027-04-10 08:30"},
      {"Yearly", true, "0"},
      {"once", true, "0"},
  };
  // Once ends by being disabled with no next run. Type names are matched by exact letter case, so
  // "once" is an unknown type: it stays enabled and gets 0, and its last run time is still set.
  for (const auto& C : Cases) {
    const TNextRunTimes R = SetNextRunTime(Row(C.Type), Server, Local);
    EXPECT_EQ(R.Enabled, C.Enabled) << C.Type;
    EXPECT_EQ(Moment(R.NextRunTime), C.Next) << C.Type;
    EXPECT_EQ(Moment(R.LastRunTime), Moment(Server)) << C.Type;
  }
  EXPECT_EQ(SetNextRunTime(Row("Yearly"), Server, Local).Error, "Unknown schedule type 'Yearly'");
  EXPECT_TRUE(SetNextRunTime(Row("Weekly"), Server, Local).Error.empty());
}

// Each row lacks a run day in its own way: no weekday, no month, and an ordinal of 9 where 1 to 5
// are valid. The schedule stays enabled, and the error has to be filled in yet no longer than 100
// characters.
TEST(SetNextRunTime, RowWithoutRunDayGetsZeroAndAnError) {
  TScheduleTiming Weekly = Row("Weekly");
  Weekly.Days = "";
  TScheduleTiming Monthly = Row("Monthly");
  Monthly.Months = "000000000000";
  TScheduleTiming Ordinal = Row("Monthly");
  Ordinal.Option = kMonthlyOptionThe;
  Ordinal.Frequency = 9;
  for (const TScheduleTiming& T : {Weekly, Monthly, Ordinal}) {
    const TNextRunTimes R = SetNextRunTime(T, At(2027, 3, 16, 9), At(2027, 3, 16, 9));
    EXPECT_EQ(R.NextRunTime, 0) << T.Type;
    EXPECT_TRUE(R.Enabled) << T.Type;
    EXPECT_FALSE(R.Error.empty()) << T.Type;
    EXPECT_LE(R.Error.size(), 100u) << T.Type;
  }
}

// The row was due at 8:30 and it is now 10:00. The next times follow the same rules as after a
// run, but nothing ran, so the old last run time of 9 March must survive.
TEST(SkipMissedRun, MovesOnByTheRuleAndKeepsLastRunTime) {
  const TDateTime Now = At(2027, 3, 16, 10);
  struct TCase {
    const char* Type;
    bool Enabled;
    const char* Next;
  } const Cases[] = {
      {"Once", false, "0"},
      {"Daily", true, "2027-03-17 08:30"},
      {"Weekly", true, "2027-03-22 08:30"},
      {"Monthly", true, "2027-04-10 08:30"},
  };
  for (const auto& C : Cases) {
    const TScheduleTiming Due = Row(C.Type);
    const TNextRunTimes R = SkipMissedRun(Due, Now, Now);
    EXPECT_EQ(R.Enabled, C.Enabled) << C.Type;
    EXPECT_EQ(Moment(R.NextRunTime), C.Next) << C.Type;
    EXPECT_EQ(R.LastRunTime, Due.LastRunTime) << C.Type;
  }
}

// Once and Daily simply join the stored date and time, so they give 1 March although Now is the
// 17th. Weekly and Monthly look ahead from Now: 14 days of March remain, with the next Monday on
// the 22nd and the last Friday on the 26th.
TEST(EditorRunTime, PicksTheRuleOfTheType) {
  const TDateTime Now = At(2027, 3, 17, 15);
  EXPECT_EQ(Moment(EditorRunTime(Row("Once"), Now).NextRunTime), "2027-03-01 08:30");
  EXPECT_EQ(Moment(EditorRunTime(Row("Daily"), Now).NextRunTime), "2027-03-01 08:30");
  EXPECT_EQ(Moment(EditorRunTime(Row("Weekly"), Now).NextRunTime), "2027-03-22 08:30");
  TScheduleTiming Monthly = Row("Monthly");
  Monthly.Option = kMonthlyOptionThe;
  Monthly.Frequency = 5;  // last
  Monthly.MonthlyDay = 6;  // Friday
  EXPECT_EQ(Moment(EditorRunTime(Monthly, Now).NextRunTime), "2027-03-26 08:30");
  // An unknown type yields no run time instead of falling back to one of the four rules.
  EXPECT_FALSE(EditorRunTime(Row("Hourly"), Now).Found());
}

// ---- Descriptions ----

class RunTimeDescriptions : public testing::TScheduleFormatsTest {};

// The texts are compared character by character. An ending part appears only when the end date is
// not 0.
TEST_F(RunTimeDescriptions, OnceDailyAndWeekly) {
  EXPECT_EQ(OnceRunTime(At(2027, 3, 14), TimeAt(9)).Description, "At 9:00 am on 3/14/27");
  EXPECT_EQ(NewDailyRunTime(At(2027, 3, 14), TimeAt(18, 30), 0).Description,
            "At 6:30 pm every day, starting 3/14/27");
  EXPECT_EQ(DailyDescription(At(2027, 3, 14), TimeAt(18, 30), At(2027, 4, 1)),
            "At 6:30 pm every day, starting 3/14/27, ending 4/1/27");
  // The weekly text names the adjusted start, not the first run day.
  EXPECT_EQ(WeeklyRunTime(At(2027, 3, 15), TimeAt(14), 0, 1, "26", At(2027, 3, 17, 15)).Description,
            "At 2:00 pm, every Mon,Fri, starting 3/18/27");
  // From two weeks on the sentence is built in another order, with the interval at its end.
  // Frequency 0 below reads like a plain weekly schedule.
  EXPECT_EQ(WeeklyDescription(At(2027, 3, 17), TimeAt(14), 0, 2, "26"),
            "At 2:00 pm starting 3/17/27 on Mon,Fri, every 2 weeks");
  EXPECT_EQ(WeeklyDescription(At(2027, 3, 17), TimeAt(14), At(2027, 6, 30), 0, "1234567"),
            "At 2:00 pm, every Sun,Mon,Tues,Wed,Thurs,Fri,Sat, starting 3/17/27, ending 6/30/27");
}

// Spacing is part of the expected text: the "Day" form has two spaces before each month and the
// "The" form one, and both keep the comma and space after the last month. When all twelve are
// chosen, "every month" replaces the list.
TEST_F(RunTimeDescriptions, Monthly) {
  EXPECT_EQ(MonthlyDescription(TimeAt(9), 1, 15, 0, 0, "101000000000"), "At 9:00 am on day 15 of  Jan,  Mar, ");
  EXPECT_EQ(MonthlyDescription(TimeAt(9), 1, 15, 0, 0, kAllMonths), "At 9:00 am on day 15 of  every month");
  EXPECT_EQ(MonthlyDescription(TimeAt(21, 5), 2, 0, 2, 2, "101000000000"),
            "At 9:05 pm on the 2nd Monday of Jan, Mar, ");
  EXPECT_EQ(MonthlyDescription(TimeAt(9), 2, 0, 5, 6, kAllMonths), "At 9:00 am on the Last Friday of  every month");
  // The stored day stays in the text when April limits it.
  const TEditorRunTime R = MonthlyRunTime(TimeAt(9), 1, 31, 0, 0, "000100000000", At(2027, 4, 1));
  EXPECT_EQ(Moment(R.NextRunTime), "2027-04-30 09:00");
  EXPECT_EQ(R.Description, "At 9:00 am on day 31 of  Apr, ");
}

TEST_F(RunTimeDescriptions, ProgramShortDateOfTheUnitedKingdom) {
  // This changes the program's own formats, and the description follows: the date turns to day
  // first while the time keeps its am and pm.
  SetInternationalFormats(2);
  EXPECT_EQ(OnceDescription(At(2027, 3, 14), TimeAt(9)), "At 9:00 am on 14/3/27");
}

}  // namespace
}  // namespace backoffice
