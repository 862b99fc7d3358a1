// The schedule editor's checks: the order, the two chains, the last failing
// check's message; and when saving recomputes the next run time.
#include "backoffice/schedules/rules/schedule_checks.h"

#include <gtest/gtest.h>

#include <functional>

#include "backoffice/schedules/rules/tests/schedule_rules_fixture.h"

namespace backoffice {
namespace {

using testing::At;
using testing::TimeAt;

// All cases measure against this fixed moment, 15:00 on 17 March 2027, so results don't depend on
// the machine's clock: 20 March counts as future, 1 March as past.
const TDateTime kNow = At(2027, 3, 17, 15);

// A weekly schedule that passes every check.
TScheduleEntryValues Valid(const char* Type = "Weekly") {
  // The fields of all four types are filled, so a case can switch Type alone and still start from
  // complete values. AutoPrint, AutoExport and the custom range are left at the struct's defaults;
  // the export and printer cases switch on what they need.
  TScheduleEntryValues V;
  V.ScheduleName = "Daily sales";
  V.ReportName = "Sales Summary";
  V.Type = Type;
  V.Enabled = true;
  V.OnceDate = At(2027, 3, 20);
  V.StartDate = At(2027, 3, 20);
  V.Time = TimeAt(9);
  V.Frequency = 1;
  // A text of weekday digits, not a number. The empty text means no weekday is chosen, which the
  // weekly check refuses.
  V.Days = "26";
  // Option decides which monthly fields count. With 1 the day of the month is needed, so the zero
  // Ordinal and Weekday below don't matter; with 2 it is the other way round.
  V.Option = 1;
  V.DayOfMonth = 5;
  V.Ordinal = 0;
  V.Weekday = 0;
  // Twelve characters, one for each month box. A single 1 is enough; twelve zeros are refused as
  // no month.
  V.Months = "100000000000";
  // E-mail is on in the base values, so the recipient and From Email checks are active and a case
  // need only blank one field to trip them.
  V.AutoEmail = true;
  V.CheckedRecipients = 1;
  V.FromEmailShown = "store@example.com";
  return V;
}

// Compared character by character, so the line break and the quotes inside the text are part of
// what is expected.
const char* const kFromEmail =
    "This report will not be sent as an email attachment. The \"From Email\" \r\nand the \"Store Email\" (in "
    "Settings) cannot be blank.";

// One row of either table below. In the recompute table Message is no message but a flag: "yes"
// expects a recompute, empty expects none.
struct TCase {
  const char* Name;
  const char* Type;
  // Edits a fresh copy of the valid values, so a failing case can be traced to this one change.
  std::function<void(TScheduleEntryValues&)> Change;
  const char* Message;  // empty: passes
};

TEST(CheckInformation, EachCheckAndItsMessage) {
  const TCase Cases[] = {
      {"valid weekly", "Weekly", [](auto&) {}, ""},
      {"schedule name", "Weekly", [](auto& V) { V.ScheduleName = ""; }, "Schedule name cannot be blank."},
      {"report name", "Weekly", [](auto& V) { V.ReportName = ""; }, "Report name cannot be blank."},
      {"once without date", "Once", [](auto& V) { V.OnceDate.reset(); }, "Schedule date / time cannot be blank."},
      {"once without time", "Once", [](auto& V) { V.Time.reset(); }, "Schedule date / time cannot be blank."},
      {"once in the past", "Once", [](auto& V) { V.OnceDate = At(2027, 3, 1); },
       "Schedule date / time must be in the future."},
      {"once in the past, disabled", "Once",
       [](auto& V) {
         // The same past date as the case before, but a disabled "Once" schedule will not run, so
         // its date is not held against it.
         V.OnceDate = At(2027, 3, 1);
         V.Enabled = false;
       },
       ""},
      {"daily without start", "Daily", [](auto& V) { V.StartDate.reset(); }, "Schedule date / time cannot be blank."},
      {"daily in the past", "Daily", [](auto& V) { V.StartDate = At(2027, 3, 1); },
       "Schedule date must be in the future."},
      {"weekly without time", "Weekly", [](auto& V) { V.Time.reset(); }, "Scheduling date / time cannot be blank."},
      {"weekly without weekday", "Weekly", [](auto& V) { V.Days = ""; }, "Scheduling date / time cannot be blank."},
      {"weekly start in the past is fine", "Weekly", [](auto& V) { V.StartDate = At(2027, 1, 1); }, ""},
      {"monthly without time", "Monthly", [](auto& V) { V.Time.reset(); }, "Schedule date / time cannot be blank."},
      {"monthly day 0", "Monthly", [](auto& V) { V.DayOfMonth = 0; }, "Schedule date / time cannot be blank."},
      {"monthly no month", "Monthly", [](auto& V) { V.Months = "000000000000"; },
       "Schedule date / time cannot be blank."},
      {"monthly 'The' without weekday", "Monthly",
       [](auto& V) {
         // Ordinal is set but Weekday is still 0 from the base values, and half of the pair is not
         // enough.
         V.Option = 2;
         V.Ordinal = 2;
       },
       "Schedule date / time cannot be blank."},
      {"monthly 'The' complete, day 0 unused", "Monthly",
       [](auto& V) {
         // A day of 0 is refused under Option 1 above; here it must be ignored because Option 2
         // reads Ordinal and Weekday instead.
         V.Option = 2;
         V.Ordinal = 2;
         V.Weekday = 3;
         V.DayOfMonth = 0;
       },
       ""},
      {"printer", "Weekly",
       [](auto& V) {
         V.AutoPrint = true;
         V.Printer = "";
       },
       "Printer must be selected"},
      {"export file", "Weekly", [](auto& V) { V.AutoExport = true; }, "Export file name field cannot be blank."},
      {"recipients", "Weekly", [](auto& V) { V.CheckedRecipients = 0; }, "The e-mail address list cannot be blank."},
      {"no recipients needed without e-mail", "Weekly",
       [](auto& V) {
         // No recipient and no From Email would each fail with e-mail on. Both pass here, which
         // shows that both checks hang on AutoEmail.
         V.AutoEmail = false;
         V.CheckedRecipients = 0;
         V.FromEmailShown = "";
       },
       ""},
      {"from email", "Weekly", [](auto& V) { V.FromEmailShown = ""; }, kFromEmail},
      {"custom range", "Weekly",
       [](auto& V) {
         V.CustomFrom = 2;
         V.CustomTo = 1;
       },
       "Custom From Date cannot be greater than Custom To Date"},
  };
  for (const auto& C : Cases) {
    TScheduleEntryValues V = Valid(C.Type);
    C.Change(V);
    // Zero opening values make every date count as changed, so the past-date checks are not
    // skipped.
    const TCheckResult R = CheckInformation(V, TScheduleOpeningValues{}, kNow);
    // Ok and Message are checked separately: a refusal without a text, or a pass that leaves one
    // behind, fails the case.
    EXPECT_EQ(R.Ok, std::string(C.Message).empty()) << C.Name;
    EXPECT_EQ(R.Message, C.Message) << C.Name;
  }
}

TEST(CheckInformation, ChainsStopAtTheirFirstFailureAndTheLastMessageWins) {
  // V is never reset in this test. Failures pile up from step to step, and each expectation shows
  // which of them is reported.
  TScheduleEntryValues V = Valid();
  // Chain one: name before report before timing.
  V.ScheduleName = "";
  V.ReportName = "";
  V.Days = "";
  EXPECT_EQ(CheckInformation(V, {}, kNow).Message, "Schedule name cannot be blank.");
  // Chain two runs after chain one and replaces its message.
  V.AutoPrint = true;
  // Printer, export file and recipients now all fail together; the printer comes first in its
  // chain, so its message is the one that stays.
  V.AutoExport = true;
  V.CheckedRecipients = 0;
  EXPECT_EQ(CheckInformation(V, {}, kNow).Message, "Printer must be selected");
  // With printing off the chain gets as far as the export file. The missing recipients still go
  // unreported.
  V.AutoPrint = false;
  EXPECT_EQ(CheckInformation(V, {}, kNow).Message, "Export file name field cannot be blank.");
  // The From Email check runs even when the recipient check failed.
  V.FromEmailShown = "";
  // The export failure is still present, yet its message is replaced.
  EXPECT_EQ(CheckInformation(V, {}, kNow).Message, kFromEmail);
  // The custom range comes last of all.
  V.CustomFrom = 5;
  // CustomTo keeps its default, which is below 5, so the range is reversed.
  const TCheckResult R = CheckInformation(V, {}, kNow);
  EXPECT_FALSE(R.Ok);
  EXPECT_EQ(R.Message, "Custom From Date cannot be greater than Custom To Date");
}

TEST(CheckInformation, PastDatesPassWhenUnchangedSinceOpening) {
  TScheduleEntryValues Once = Valid("Once");
  Once.OnceDate = At(2027, 3, 1);
  // The opening values come from the same object, so the past date reads as untouched and an old
  // schedule can be saved again.
  EXPECT_TRUE(CheckInformation(Once, OpeningValuesOf(Once), kNow).Ok);

  TScheduleEntryValues Daily = Valid("Daily");
  Daily.StartDate = At(2027, 3, 1);
  // A separate copy, so that its Enabled can differ from the schedule's own below while the start
  // date stays equal.
  TScheduleOpeningValues Opening = OpeningValuesOf(Daily);
  EXPECT_TRUE(CheckInformation(Daily, Opening, kNow).Ok);
  // Enabling a daily schedule whose start has passed is refused.
  Opening.Enabled = false;
  EXPECT_EQ(CheckInformation(Daily, Opening, kNow).Message, "Schedule date must be in the future.");
}

TEST(NextRunTimeNeedsRecompute, OnlyWhenTheTimingChanged) {
  // The base values have Option 1, yet a changed ordinal or weekday still expects a recompute: the
  // monthly fields are compared whether or not the option uses them.
  const TCase Cases[] = {
      {"once unchanged, even in the past", "Once", [](auto&) {}, ""},
      {"once moved", "Once", [](auto& V) { V.OnceDate = At(2027, 3, 21); }, "yes"},
      {"once moved but disabled", "Once",
       [](auto& V) {
         V.OnceDate = At(2027, 3, 21);
         V.Enabled = false;
       },
       ""},
      {"daily time changed", "Daily", [](auto& V) { V.Time = TimeAt(10); }, "yes"},
      {"daily disabled only", "Daily", [](auto& V) { V.Enabled = false; }, ""},
      {"weekly days changed", "Weekly", [](auto& V) { V.Days = "2"; }, "yes"},
      {"weekly frequency changed", "Weekly", [](auto& V) { V.Frequency = 3; }, "yes"},
      {"weekly unchanged", "Weekly", [](auto&) {}, ""},
      {"monthly month box", "Monthly", [](auto& V) { V.Months = "110000000000"; }, "yes"},
      {"monthly day", "Monthly", [](auto& V) { V.DayOfMonth = 6; }, "yes"},
      {"monthly ordinal", "Monthly", [](auto& V) { V.Ordinal = 3; }, "yes"},
      {"monthly weekday", "Monthly", [](auto& V) { V.Weekday = 3; }, "yes"},
      {"monthly option", "Monthly", [](auto& V) { V.Option = 2; }, "yes"},
      {"monthly time", "Monthly", [](auto& V) { V.Time = TimeAt(9, 1); }, "yes"},
      {"monthly start date does not matter", "Monthly", [](auto& V) { V.StartDate = At(2027, 5, 1); }, ""},
      {"type changed", "Weekly", [](auto& V) { V.Type = "Monthly"; }, "yes"},
  };
  for (const auto& C : Cases) {
    // Before stays untouched as the state at opening; only After gets the change, so the two
    // differ in just the fields the case names.
    const TScheduleEntryValues Before = Valid(C.Type);
    TScheduleEntryValues After = Before;
    C.Change(After);
    EXPECT_EQ(NextRunTimeNeedsRecompute(After, OpeningValuesOf(Before)), std::string(C.Message) == "yes") << C.Name;
  }
  // A new schedule: everything differs from the zero opening values.
  EXPECT_TRUE(NextRunTimeNeedsRecompute(Valid("Weekly"), TScheduleOpeningValues{}));
}

}  // namespace
}  // namespace backoffice
