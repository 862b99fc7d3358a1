// When a report schedule runs next: the editor's rules for the first run of
// each schedule type, with the summary text the editor stores in the row's
// "Description", and the rules the runner applies after each run.
//
// Every rule is a function of the schedule's timing values and the clock
// readings it is given; none reads a table, a control or the clock itself.
// The runner passes the server's time for the Daily rule and for "Last Run
// Time", and the program's clock (start-up set it to the server's) for the
// weekly and monthly rules; the editor passes the program's clock.
//
// Editor rules:
//   Once     Next := the date plus Time.
//   Daily    Next := Start Date plus Time.
//   Weekly   S := Start Date; when S plus Time has passed, S := today, and
//            when today plus Time has passed too, S := tomorrow. Next := the
//            first day from S on whose weekday digit is in Days, plus Time;
//            Last Run Time := 0.
//   Monthly  Run month: the first chosen month from the current one on.
//            "Day": that day of the run month ("The": the ordinal weekday
//            of it); when it has passed, the next chosen month after the run
//            month is taken instead. Last Run Time is left alone.
// After-run rules:
//   Once     disabled, Next 0.
//   Daily    Next := the server's date + 1 day + Time.
//   Weekly   the first chosen weekday from tomorrow to this Saturday; when
//            there is none, the first chosen weekday from the Sunday of the
//            week Frequency weeks from now.
//   Monthly  run month: the first chosen month after the current one.
//            Option 1 that day of it, 2 the ordinal weekday of it, any
//            other the 1st of it.
//
// Day limits (both monthly rules): day 31 becomes 30 in April, June,
// September and November; 30 and 31 become 28 in February; any day the run
// month still lacks (29 in February of a common year) becomes its last day.
// The stored "Day of Month" keeps the day the user chose.
//
// A Frequency below 1 counts as 1. A row whose rule finds no run day
// ("Days" without a digit 1 to 7, "Months" without a "1", Option 2 with an
// ordinal outside 1 to 5 or a weekday outside 1 to 7, Option 1 with a day
// outside 1 to 31, an unknown Type) gets Next Run Time 0 and an Error text
// for "COErrorLog" (its step text kNextRunTimeStep); nothing loops and no
// impossible date is formed.
//
// Descriptions format times with the regional short time format and dates
// with the program's short date format (international_formats.h): the
// user-interface thread's.
#pragma once

#include <string_view>

#include "engine/foundation/base_types.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;
using diridi::TDateTime;

inline constexpr const char* kScheduleTypeOnce = "Once";
inline constexpr const char* kScheduleTypeDaily = "Daily";
inline constexpr const char* kScheduleTypeWeekly = "Weekly";
inline constexpr const char* kScheduleTypeMonthly = "Monthly";

// Monthly "Option".
inline constexpr Integer kMonthlyOptionDay = 1;
inline constexpr Integer kMonthlyOptionThe = 2;
// Monthly ordinal 5: the last such weekday of the month.
inline constexpr Integer kOrdinalLast = 5;

// The "COErrorLog" step text of a row whose rule found no run day.
inline constexpr const char* kNextRunTimeStep = "Error setting next run time";

// The timing fields of a "COReportSchedule" row.
struct TScheduleTiming {
  AnsiString Type;          // "Once", "Daily", "Weekly" or "Monthly"
  bool Enabled = true;
  TDateTime StartDate = 0;  // daily and weekly: the first day
  TDateTime EndDate = 0;    // once: the run day; daily, weekly: shown in the description only
  TDateTime Time = 0;       // time of day of every run (its date part is ignored)
  Integer Frequency = 1;    // weekly: every N weeks; monthly "The": ordinal 1 to 5
  AnsiString Days;          // weekly: digits "1" Sunday to "7" Saturday
  AnsiString Months;        // monthly: twelve "1"/"0", January first
  Integer Option = kMonthlyOptionDay;
  Integer DayOfMonth = 0;   // monthly "Day": 1 to 31
  Integer MonthlyDay = 0;   // monthly "The": 1 Sunday to 7 Saturday
  TDateTime NextRunTime = 0;
  TDateTime LastRunTime = 0;
};

// A rule's answer: the next run time, or 0 with the reason.
struct TRunTime {
  TDateTime NextRunTime = 0;
  AnsiString Error;  // empty when a run day was found
  bool Found() const { return Error.empty(); }
};

// ---- Editor rules ----

struct TEditorRunTime : TRunTime {
  AnsiString Description;
  bool ResetLastRunTime = false;  // the weekly rule sets Last Run Time 0
};

TEditorRunTime OnceRunTime(TDateTime Date, TDateTime Time);
TEditorRunTime NewDailyRunTime(TDateTime StartDate, TDateTime Time, TDateTime EndDate);
TEditorRunTime WeeklyRunTime(TDateTime StartDate, TDateTime Time, TDateTime EndDate, Integer Frequency,
                             std::string_view Days, TDateTime Now);
// Ordinal 1 to 5 and Weekday 1 to 7 (the editor's list positions plus one).
TEditorRunTime MonthlyRunTime(TDateTime Time, Integer Option, Integer DayOfMonth, Integer Ordinal,
                              Integer Weekday, std::string_view Months, TDateTime Now);
// The editor's rule of the row's Type (the weekly Frequency and the
// monthly ordinal are both the row's Frequency).
TEditorRunTime EditorRunTime(const TScheduleTiming& Row, TDateTime Now);

// ---- After-run rules ----

TRunTime WeeklyRunTimeAfterRun(TDateTime Time, Integer Frequency, std::string_view Days, TDateTime Now);
TRunTime MonthlyRunTimeAfterRun(TDateTime Time, Integer Option, Integer DayOfMonth, Integer Ordinal,
                                Integer Weekday, std::string_view Months, TDateTime Now);
// The Daily rule: the server's date, plus one day, plus Time.
TDateTime SetDailyRunTime(TDateTime Time, TDateTime ServerNow);

// What a finished run writes back to the row.
struct TNextRunTimes {
  bool Enabled = true;
  TDateTime LastRunTime = 0;
  TDateTime NextRunTime = 0;
  AnsiString Error;  // a rule found no run day: log it under kNextRunTimeStep
};

// After a run, by Type: "Once" disabled with Next 0; "Daily" the Daily
// rule; "Weekly" and "Monthly" their after-run rules on LocalNow. Last Run
// Time is ServerNow. An unknown Type gets Next 0 and an Error.
TNextRunTimes SetNextRunTime(const TScheduleTiming& Row, TDateTime ServerNow, TDateTime LocalNow);

// The missed-schedules "No": a due schedule is not run but moved on by its
// rule as SetNextRunTime does, its Last Run Time unchanged.
TNextRunTimes SkipMissedRun(const TScheduleTiming& Row, TDateTime ServerNow, TDateTime LocalNow);

// ---- Descriptions ----

// "At 9:00 am on 3/14/27".
AnsiString OnceDescription(TDateTime Date, TDateTime Time);
// "At 9:00 am every day, starting 3/14/27" + ", ending 4/1/27" when EndDate is not 0.
AnsiString DailyDescription(TDateTime StartDate, TDateTime Time, TDateTime EndDate);
// Frequency 1: "At 2:00 pm, every Mon,Fri, starting 3/14/27"; otherwise
// "At 2:00 pm starting 3/14/27 on Mon,Fri, every 2 weeks"; then
// ", ending " + EndDate when it is not 0. S is the adjusted start day.
AnsiString WeeklyDescription(TDateTime S, TDateTime Time, TDateTime EndDate, Integer Frequency,
                             std::string_view Days);
// "Day": "At 9:00 am on day 15 of  Jan,  Mar, "; "The": "At 9:00 am on the
// 2nd Monday of Jan, Mar, "; all twelve months: " every month".
AnsiString MonthlyDescription(TDateTime Time, Integer Option, Integer DayOfMonth, Integer Ordinal,
                              Integer Weekday, std::string_view Months);

}  // namespace backoffice
