/*
 * Works out a schedule's next run time from its timing fields and the clock readings it is handed,
 * and words the matching description. EditorRunTime picks a rule by Type for a row being edited;
 * SetNextRunTime does the same after a run, and SkipMissedRun builds on it. Both weekly rules
 * search with FirstChosenDay and both monthly rules with FirstChosenMonth, then add the time of
 * day to the day found. The monthly rules must call MonthlyRowError first, because they
 * dereference the month search without testing it. A rule that fails leaves the next run time at 0
 * and fills Error.
 */
#include "backoffice/schedules/rules/run_time_rules.h"

#include <array>
#include <optional>

#include "backoffice/schedules/rules/calendar_months.h"
#include "backoffice/startup/international_formats.h"
#include "engine/foundation/values/date_time.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"

namespace backoffice {

namespace {

constexpr int kDaysInWeek = 7;

constexpr std::array<const char*, 12> kMonthTexts = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The weekday list of the weekly description, Sunday first.
constexpr std::array<const char*, 7> kWeekdayListTexts = {"Sun,", "Mon,", "Tues,", "Wed,", "Thurs,", "Fri,", "Sat,"};
constexpr std::array<const char*, 7> kWeekdayTexts = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 5> kOrdinalTexts = {"1st", "2nd", "3rd", "4th", "Last"};

// Without this floor a Frequency of 0 would send the after-run weekly search back to the Sunday of
// the current week, and it could return a day already gone.
Integer AtLeastOne(Integer Frequency) { return Frequency < 1 ? 1 : Frequency; }

// Looks for the weekday's digit anywhere in Days, so the order of the digits and repeats do not
// matter: "62" and "26" both choose Monday and Friday.
bool WeekdayChosen(std::string_view Days, int Weekday) {
  return Days.find(static_cast<char>('0' + Weekday)) != std::string_view::npos;
}

// Month counts from 1. The length test comes first, so a Months text shorter than twelve
// characters reads as not chosen for the months it lacks.
bool MonthChosen(std::string_view Months, int Month) {
  return static_cast<std::size_t>(Month) <= Months.size() && Months[static_cast<std::size_t>(Month - 1)] == '1';
}

bool AllMonthsChosen(std::string_view Months) {
  for (int M = 1; M <= kMonthsInYear; ++M) {
    if (!MonthChosen(Months, M)) return false;
  }
  return true;
}

TMonth MonthOf(TDateTime Day) {
  const diridi::TDIRIDIDateParts P = diridi::DecodeDateTime(Day);
  return {static_cast<int>(P.Year), P.Month};
}

// The first chosen month from Offset months after From on, within a year of it.
std::optional<TMonth> FirstChosenMonth(std::string_view Months, TMonth From, int FirstOffset) {
  // Twelve consecutive offsets meet each calendar month once, so the search fails only when no
  // month is chosen. With FirstOffset 1 the starting month itself comes last, a year on.
  for (int Offset = FirstOffset; Offset < FirstOffset + kMonthsInYear; ++Offset) {
    const TMonth M = MonthAfter(From, Offset);
    if (MonthChosen(Months, M.Month)) return M;
  }
  return std::nullopt;
}

// The first day from From on (within a week) whose weekday is chosen.
std::optional<TDateTime> FirstChosenDay(std::string_view Days, TDateTime From, int DayCount) {
  // A DayCount of 0 gives nullopt at once; the after-run weekly rule relies on this on a Saturday.
  for (int I = 0; I < DayCount; ++I) {
    if (WeekdayChosen(Days, diridi::DayOfWeek(From + I))) return From + I;
  }
  return std::nullopt;
}

// A day of the month as the run month allows it: 31 becomes 30 in the
// 30-day months, 30 and 31 become 28 in February, and a day the month still
// lacks becomes its last day.
int LimitedDay(TMonth M, int Day) {
  // February takes 30 and 31 to 28 even in a leap year, while 29 passes this line and is cut only
  // by the month's length: for February 2028, 29 stays 29 but 30 becomes 28.
  if (M.Month == 2 && Day >= 30) Day = 28;
  if (Day == 31 && (M.Month == 4 || M.Month == 6 || M.Month == 9 || M.Month == 11)) Day = 30;
  const int Last = diridi::DaysInAMonth(M.Year, M.Month);
  return Day > Last ? Last : Day;
}

TDateTime DayOfRunMonth(TMonth M, int Day) { return diridi::EncodeDate(M.Year, M.Month, LimitedDay(M, Day)); }

// The Ordinal (1 to 4, 5 = last) Weekday (1 Sunday to 7 Saturday) of M.
TDateTime OrdinalWeekday(TMonth M, int Ordinal, int Weekday) {
  if (Ordinal == kOrdinalLast) {
    const TDateTime Last = diridi::EncodeDate(M.Year, M.Month, diridi::DaysInAMonth(M.Year, M.Month));
    // Steps back from the month's last day by 0 to 6 days. The added week keeps the left side of %
    // from going negative. Last Friday of March 2027: the 31st is a Wednesday (4), (4 - 6 + 7) % 7
    // = 5, giving the 26th.
    return Last - (diridi::DayOfWeek(Last) - Weekday + kDaysInWeek) % kDaysInWeek;
  }
  const TDateTime First = diridi::EncodeDate(M.Year, M.Month, 1);
  // Steps forward to the first such weekday, then whole weeks. Second Sunday of March 2027: the
  // 1st is a Monday (2), (1 - 2 + 7) % 7 = 6, plus 7 gives the 14th. Ordinals 1 to 4 add at most
  // 27 days, so the result stays in the month.
  return First + (Weekday - diridi::DayOfWeek(First) + kDaysInWeek) % kDaysInWeek + kDaysInWeek * (Ordinal - 1);
}

// Why a monthly row has no run day; empty when it has one.
AnsiString MonthlyRowError(Integer Option, Integer DayOfMonth, Integer Ordinal, Integer Weekday,
                           std::string_view Months, bool OtherOptionIsFirstDay) {
  // The starting month is arbitrary: the search covers a full year, and only whether it finds
  // anything counts here.
  if (!FirstChosenMonth(Months, {2000, 1}, 0)) return "Months holds no chosen month";
  if (Option == kMonthlyOptionThe) {
    if (Ordinal < 1 || Ordinal > kOrdinalLast) return "Ordinal " + std::to_string(Ordinal) + " is not 1 to 5";
    if (Weekday < 1 || Weekday > kDaysInWeek) return "Monthly Day " + std::to_string(Weekday) + " is not 1 to 7";
    return {};
  }
  // The after-run rule passes true, since it takes the 1st for an unknown option and needs no day.
  // The editor rule passes false and so holds such an option to a day of 1 to 31.
  if (Option != kMonthlyOptionDay && OtherOptionIsFirstDay) return {};
  if (DayOfMonth < 1 || DayOfMonth > 31) return "Day of Month " + std::to_string(DayOfMonth) + " is not 1 to 31";
  return {};
}

constexpr const char* kNoWeekdayError = "Days holds no weekday 1 to 7";

AnsiString TimeText(TDateTime Time) {
  return diridi::FormatDateTime(diridi::RegionalSettings().Formats.ShortTimeFormat, Time);
}
AnsiString DateText(TDateTime Date) { return diridi::FormatDateTime(DisplayShortDateFormat(), Date); }

AnsiString EndingText(TDateTime EndDate) { return EndDate != 0 ? ", ending " + DateText(EndDate) : AnsiString(); }

template <std::size_t N>
AnsiString TextAt(const std::array<const char*, N>& Texts, Integer OneBased) {
  // Out of range gives empty text, which MonthlyRunTime needs: it words the description before it
  // checks the ordinal and weekday.
  if (OneBased < 1 || OneBased > static_cast<Integer>(N)) return {};
  return Texts[static_cast<std::size_t>(OneBased - 1)];
}

}  // namespace

// ---- Editor rules ----

TEditorRunTime OnceRunTime(TDateTime Date, TDateTime Time) {
  TEditorRunTime R;
  // DateOf and TimeOf drop a stray time in Date and a stray date in Time. No clock is consulted,
  // so a past moment is returned as it is.
  R.NextRunTime = diridi::DateOf(Date) + diridi::TimeOf(Time);
  R.Description = OnceDescription(Date, Time);
  return R;
}

TEditorRunTime NewDailyRunTime(TDateTime StartDate, TDateTime Time, TDateTime EndDate) {
  TEditorRunTime R;
  R.NextRunTime = diridi::DateOf(StartDate) + diridi::TimeOf(Time);
  R.Description = DailyDescription(StartDate, Time, EndDate);
  return R;
}

TEditorRunTime WeeklyRunTime(TDateTime StartDate, TDateTime Time, TDateTime EndDate, Integer Frequency,
                             std::string_view Days, TDateTime Now) {
  const TDateTime T = diridi::TimeOf(Time);
  const TDateTime Today = diridi::DateOf(Now);
  TDateTime S = diridi::DateOf(StartDate);
  // A moment equal to Now has not passed yet. With Now Wednesday 10:00, Time 9:00 and an old start
  // date, S becomes Wednesday and then Thursday; if only Wednesday is chosen, the seven-day search
  // ends on the next one.
  if (S + T < Now) {
    S = Today;
    if (Today + T < Now) S = Today + 1;
  }
  TEditorRunTime R;
  R.ResetLastRunTime = true;
  // Worded after S is moved, so the text names the adjusted start day, and before the search, so a
  // row without a weekday still gets its description. Frequency affects only this text here, not
  // the first run day.
  R.Description = WeeklyDescription(S, T, EndDate, Frequency, Days);
  if (const auto Day = FirstChosenDay(Days, S, kDaysInWeek)) {
    R.NextRunTime = *Day + T;
  } else {
    R.Error = kNoWeekdayError;
  }
  return R;
}

TEditorRunTime MonthlyRunTime(TDateTime Time, Integer Option, Integer DayOfMonth, Integer Ordinal,
                              Integer Weekday, std::string_view Months, TDateTime Now) {
  const TDateTime T = diridi::TimeOf(Time);
  TEditorRunTime R;
  R.Description = MonthlyDescription(T, Option, DayOfMonth, Ordinal, Weekday, Months);
  R.Error = MonthlyRowError(Option, DayOfMonth, Ordinal, Weekday, Months, false);
  if (!R.Found()) return R;
  const auto RunDay = [&](TMonth M) {
    return Option == kMonthlyOptionThe ? OrdinalWeekday(M, Ordinal, Weekday) : DayOfRunMonth(M, DayOfMonth);
  };
  // Starts at the current month, where the after-run rule starts one month later.
  TMonth Run = *FirstChosenMonth(Months, MonthOf(Now), 0);
  TDateTime Next = RunDay(Run) + T;
  if (Next < Now) {
    // Passed this time: the next chosen month, a year on at the latest.
    Run = *FirstChosenMonth(Months, Run, 1);
    // The day is worked out afresh for the new month: day 31 at 9:00, passed on 31 March at 10:00
    // with April chosen, gives 30 April.
    Next = RunDay(Run) + T;
  }
  R.NextRunTime = Next;
  return R;
}

TEditorRunTime EditorRunTime(const TScheduleTiming& Row, TDateTime Now) {
  // A "Once" row keeps its run day in EndDate, not in StartDate.
  if (Row.Type == kScheduleTypeOnce) return OnceRunTime(Row.EndDate, Row.Time);
  if (Row.Type == kScheduleTypeDaily) return NewDailyRunTime(Row.StartDate, Row.Time, Row.EndDate);
  if (Row.Type == kScheduleTypeWeekly) {
    return WeeklyRunTime(Row.StartDate, Row.Time, Row.EndDate, Row.Frequency, Row.Days, Now);
  }
  if (Row.Type == kScheduleTypeMonthly) {
    return MonthlyRunTime(Row.Time, Row.Option, Row.DayOfMonth, Row.Frequency, Row.MonthlyDay, Row.Months, Now);
  }
  TEditorRunTime R;
  R.Error = "Unknown schedule type '" + Row.Type + "'";
  return R;
}

// ---- After-run rules ----

TRunTime WeeklyRunTimeAfterRun(TDateTime Time, Integer Frequency, std::string_view Days, TDateTime Now) {
  const TDateTime T = diridi::TimeOf(Time);
  const TDateTime Today = diridi::DateOf(Now);
  TRunTime R;
  // The rest of this week first.
  std::optional<TDateTime> Day = FirstChosenDay(Days, Today + 1, kDaysInWeek - diridi::DayOfWeek(Today));
  // Today's weekday number leaves 7 minus that many days up to Saturday, none on a Saturday.
  // Otherwise the search restarts on a Sunday: from Wednesday 17 March 2027 with Frequency 2 and
  // only Monday chosen, Later is the 31st, its Sunday the 28th, and the run falls on the 29th.
  if (!Day) {
    const TDateTime Later = diridi::DateOf(Now + 7.0 * AtLeastOne(Frequency));
    Day = FirstChosenDay(Days, Later - (diridi::DayOfWeek(Later) - 1), kDaysInWeek);
  }
  if (Day) {
    R.NextRunTime = *Day + T;
  } else {
    R.Error = kNoWeekdayError;
  }
  return R;
}

TRunTime MonthlyRunTimeAfterRun(TDateTime Time, Integer Option, Integer DayOfMonth, Integer Ordinal,
                                Integer Weekday, std::string_view Months, TDateTime Now) {
  TRunTime R;
  R.Error = MonthlyRowError(Option, DayOfMonth, Ordinal, Weekday, Months, true);
  if (!R.Found()) return R;
  // Offset 1 leaves out the current month, so a run is not followed by another in the same month.
  // If only March is chosen, a run in March 2027 leads to March 2028.
  const TMonth Run = *FirstChosenMonth(Months, MonthOf(Now), 1);
  TDateTime Day;
  if (Option == kMonthlyOptionDay) {
    Day = DayOfRunMonth(Run, DayOfMonth);
  } else if (Option == kMonthlyOptionThe) {
    Day = OrdinalWeekday(Run, Ordinal, Weekday);
  } else {
    Day = diridi::EncodeDate(Run.Year, Run.Month, 1);
  }
  R.NextRunTime = Day + diridi::TimeOf(Time);
  return R;
}

TDateTime SetDailyRunTime(TDateTime Time, TDateTime ServerNow) {
  // Counts from the server's date rather than the row's old next run time, so days missed in
  // between are not made up.
  return diridi::DateOf(ServerNow) + 1 + diridi::TimeOf(Time);
}

TNextRunTimes SetNextRunTime(const TScheduleTiming& Row, TDateTime ServerNow, TDateTime LocalNow) {
  TNextRunTimes R;
  R.Enabled = Row.Enabled;
  R.LastRunTime = ServerNow;
  TRunTime Rule;
  if (Row.Type == kScheduleTypeOnce) {
    // Rule keeps its defaults here, so the next run time is 0 without an Error. An Error from the
    // other types leaves Enabled as the row has it.
    R.Enabled = false;
  } else if (Row.Type == kScheduleTypeDaily) {
    Rule.NextRunTime = SetDailyRunTime(Row.Time, ServerNow);
  } else if (Row.Type == kScheduleTypeWeekly) {
    Rule = WeeklyRunTimeAfterRun(Row.Time, Row.Frequency, Row.Days, LocalNow);
  } else if (Row.Type == kScheduleTypeMonthly) {
    Rule = MonthlyRunTimeAfterRun(Row.Time, Row.Option, Row.DayOfMonth, Row.Frequency, Row.MonthlyDay, Row.Months,
                                  LocalNow);
  } else {
    Rule.Error = "Unknown schedule type '" + Row.Type + "'";
  }
  R.NextRunTime = Rule.NextRunTime;
  R.Error = Rule.Error;
  return R;
}

TNextRunTimes SkipMissedRun(const TScheduleTiming& Row, TDateTime ServerNow, TDateTime LocalNow) {
  TNextRunTimes R = SetNextRunTime(Row, ServerNow, LocalNow);
  // Only the last run time is put back; a skipped "Once" schedule still ends up disabled.
  R.LastRunTime = Row.LastRunTime;
  return R;
}

// ---- Descriptions ----

AnsiString OnceDescription(TDateTime Date, TDateTime Time) {
  return "At " + TimeText(Time) + " on " + DateText(Date);
}

AnsiString DailyDescription(TDateTime StartDate, TDateTime Time, TDateTime EndDate) {
  return "At " + TimeText(Time) + " every day, starting " + DateText(StartDate) + EndingText(EndDate);
}

AnsiString WeeklyDescription(TDateTime S, TDateTime Time, TDateTime EndDate, Integer Frequency,
                             std::string_view Days) {
  AnsiString DayList;
  // Walks the week rather than the Days text, so the list runs Sunday to Saturday however the
  // digits are stored.
  for (int W = 1; W <= kDaysInWeek; ++W) {
    if (WeekdayChosen(Days, W)) DayList += TextAt(kWeekdayListTexts, W);
  }
  const Integer Every = AtLeastOne(Frequency);
  AnsiString Text = Every == 1 ? "At " + TimeText(Time) + ", every " + DayList + " starting " + DateText(S)
                               : "At " + TimeText(Time) + " starting " + DateText(S) + " on " + DayList + " every " +
                                     std::to_string(Every) + " weeks";
  return Text + EndingText(EndDate);
}

AnsiString MonthlyDescription(TDateTime Time, Integer Option, Integer DayOfMonth, Integer Ordinal,
                              Integer Weekday, std::string_view Months) {
  const bool The = Option == kMonthlyOptionThe;
  AnsiString MonthList;
  if (AllMonthsChosen(Months)) {
    MonthList = " every month";
  } else {
    for (int M = 1; M <= kMonthsInYear; ++M) {
      if (MonthChosen(Months, M)) MonthList += (The ? "" : " ") + TextAt(kMonthTexts, M) + ", ";
    }
  }
  if (The) {
    return "At " + TimeText(Time) + " on the " + TextAt(kOrdinalTexts, Ordinal) + " " + TextAt(kWeekdayTexts, Weekday) +
           " of " + MonthList;
  }
  return "At " + TimeText(Time) + " on day " + std::to_string(DayOfMonth) + " of " + MonthList;
}

}  // namespace backoffice
