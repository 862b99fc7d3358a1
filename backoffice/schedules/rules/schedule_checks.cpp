/*
 * Checks the values entered for a schedule and decides whether its next run time must be worked
 * out again. Both CheckInformation and NextRunTimeNeedsRecompute compare the entry with a snapshot
 * from OpeningValuesOf, which has to be taken before the values are edited. EntryRunDateTime
 * builds the run moment on both sides, so the two are comparable.
 */
#include "backoffice/schedules/rules/schedule_checks.h"

#include <cmath>

#include "backoffice/schedules/rules/run_time_rules.h"

namespace backoffice {

namespace {

AnsiString Blank(const AnsiString& Subject) { return Subject + " cannot be blank."; }

// Two date-times the controls give, compared to the millisecond the table
// stores.
bool SameMoment(TDateTime A, TDateTime B) { return std::llround(A * 86'400'000.0) == std::llround(B * 86'400'000.0); }

bool AnyMonthChosen(const AnsiString& Months) { return Months.find('1') != AnsiString::npos; }

bool AnyWeekdayChosen(const AnsiString& Days) { return Days.find_first_of("1234567") != AnsiString::npos; }

// The message of the first failing check of the name, report and timing
// chain; empty when all pass.
AnsiString NameReportTimingMessage(const TScheduleEntryValues& V, const TScheduleOpeningValues& Opening,
                                   TDateTime Now) {
  if (V.ScheduleName.empty()) return Blank("Schedule name");
  if (V.ReportName.empty()) return Blank("Report name");
  const TDateTime RunDateTime = EntryRunDateTime(V);
  // Missing dates or times count as 0 here, so this can be worked out before the blank checks
  // below.
  const bool Changed = !SameMoment(RunDateTime, Opening.RunDateTime);
  if (V.Type == kScheduleTypeOnce) {
    if (!V.OnceDate || !V.Time) return Blank("Schedule date / time");
    // A past moment is refused only when the schedule is enabled and the moment was changed, so
    // other fields of an old entry can still be edited.
    if (V.Enabled && Changed && RunDateTime < Now) return "Schedule date / time must be in the future.";
  } else if (V.Type == kScheduleTypeDaily) {
    if (!V.StartDate || !V.Time) return Blank("Schedule date / time");
    if ((Changed || V.Enabled != Opening.Enabled) && RunDateTime < Now) return "Schedule date must be in the future.";
  } else if (V.Type == kScheduleTypeWeekly) {
    // No test for a past moment: WeeklyRunTime moves a start that has passed to today or tomorrow.
    if (!V.StartDate || !V.Time || !AnyWeekdayChosen(V.Days)) return Blank("Scheduling date / time");
  } else if (V.Type == kScheduleTypeMonthly) {
    // 0 stands for nothing chosen, and only the fields of the selected option are required.
    const bool DayMissing = V.Option == kMonthlyOptionDay && V.DayOfMonth == 0;
    const bool OrdinalMissing = V.Option == kMonthlyOptionThe && (V.Ordinal == 0 || V.Weekday == 0);
    if (!V.Time || DayMissing || OrdinalMissing || !AnyMonthChosen(V.Months)) return Blank("Schedule date / time");
  }
  return {};
}

// The message of the first failing check of the delivery chain.
AnsiString DeliveryMessage(const TScheduleEntryValues& V) {
  if (V.AutoPrint && V.Printer.empty()) return "Printer must be selected";
  if (V.AutoExport && V.ExportFilename.empty()) return Blank("Export file name field");
  if (V.AutoEmail && V.CheckedRecipients == 0) return Blank("The e-mail address list");
  return {};
}

}  // namespace

TDateTime EntryRunDateTime(const TScheduleEntryValues& V) {
  const TDateTime Time = V.Time.value_or(0);
  if (V.Type == kScheduleTypeOnce) return V.OnceDate.value_or(0) + Time;
  if (V.Type == kScheduleTypeDaily || V.Type == kScheduleTypeWeekly) return V.StartDate.value_or(0) + Time;
  // Monthly entries have no date of their own, so a change of their run moment means a change of
  // the time.
  return Time;
}

TScheduleOpeningValues OpeningValuesOf(const TScheduleEntryValues& V) {
  TScheduleOpeningValues O;
  O.Type = V.Type;
  O.Enabled = V.Enabled;
  O.RunDateTime = EntryRunDateTime(V);
  O.Days = V.Days;
  O.Frequency = V.Frequency;
  O.Option = V.Option;
  O.DayOfMonth = V.DayOfMonth;
  O.Ordinal = V.Ordinal;
  O.Weekday = V.Weekday;
  O.Months = V.Months;
  return O;
}

TCheckResult CheckInformation(const TScheduleEntryValues& V, const TScheduleOpeningValues& Opening, TDateTime Now) {
  TCheckResult R;
  // An empty message changes nothing, and a later failure replaces an earlier one. With a blank
  // schedule name and no printer for automatic printing, the message is the printer's.
  const auto Fail = [&R](const AnsiString& Message) {
    if (Message.empty()) return;
    R.Ok = false;
    R.Message = Message;
  };
  Fail(NameReportTimingMessage(V, Opening, Now));
  Fail(DeliveryMessage(V));
  if (V.AutoEmail && V.FromEmailShown.empty()) {
    Fail(Blank("This report will not be sent as an email attachment. The \"From Email\" \r\nand the \"Store Email\" "
               "(in Settings)"));
  }
  // Equal values pass, giving a range of a single day. The test applies whether or not a filter
  // line uses custom dates.
  if (V.CustomFrom > V.CustomTo) Fail("Custom From Date cannot be greater than Custom To Date");
  return R;
}

bool NextRunTimeNeedsRecompute(const TScheduleEntryValues& V, const TScheduleOpeningValues& Opening) {
  if (V.Type != Opening.Type) return true;
  const bool Changed = !SameMoment(EntryRunDateTime(V), Opening.RunDateTime);
  if (V.Type == kScheduleTypeOnce) return V.Enabled && Changed;
  if (V.Type == kScheduleTypeDaily) return Changed;
  // Days is compared as text, so the same weekdays in another order count as a change.
  if (V.Type == kScheduleTypeWeekly) return Changed || V.Days != Opening.Days || V.Frequency != Opening.Frequency;
  if (V.Type == kScheduleTypeMonthly) {
    // The fields of both options are compared, so a new ordinal gives true even while the "Day"
    // option is selected.
    return Changed || V.Option != Opening.Option || V.DayOfMonth != Opening.DayOfMonth || V.Ordinal != Opening.Ordinal ||
           V.Weekday != Opening.Weekday || V.Months != Opening.Months;
  }
  return false;
}

}  // namespace backoffice
