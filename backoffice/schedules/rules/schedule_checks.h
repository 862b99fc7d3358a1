// The schedule editor's checks before saving, and whether saving recomputes
// the next run time, as functions of the values its controls show and the
// values it remembered when it opened.
//
// CheckInformation runs these checks in order; every failing check sets
// the message, so the last failing one is shown ("blank": the text and
// " cannot be blank."):
//
//   | chain | check                                                    | text                         | kind  |
//   | 1     | schedule name empty                                      | Schedule name                | blank |
//   | 1     | report name empty                                        | Report name                  | blank |
//   | 1     | once: date or time empty                                 | Schedule date / time         | blank |
//   | 1     | once: enabled, date plus time changed, and passed        | Schedule date / time must be in the future. |  |
//   | 1     | daily: start date or time empty                          | Schedule date / time         | blank |
//   | 1     | daily: start date plus time or enabled changed, and passed | Schedule date must be in the future. |      |
//   | 1     | weekly: start date or time empty, or no weekday          | Scheduling date / time       | blank |
//   | 1     | monthly: time empty, "Day" with day 0, "The" with ordinal or weekday empty, or no month | Schedule date / time | blank |
//   | 2     | Auto Print without a printer                             | Printer must be selected     |       |
//   | 2     | Auto Export without an export file                       | Export file name field       | blank |
//   | 2     | Auto Email without a checked recipient                   | The e-mail address list      | blank |
//   |       | Auto Email with an empty From Email box                  | (the From Email text)        | blank |
//   |       | Custom From greater than Custom To                       | Custom From Date cannot be greater than Custom To Date | |
//
// Each chain stops at its first failure; both chains, the From Email check
// and the custom-range check all run.
//
// Pure functions; any thread.
#pragma once

#include <optional>

#include "engine/foundation/base_types.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;
using diridi::TDateTime;

// What the editor's controls show. An empty date or time control is
// nullopt; an empty ordinal or weekday list is 0.
struct TScheduleEntryValues {
  AnsiString ScheduleName;
  AnsiString ReportName;
  AnsiString Type;  // "Once", "Daily", "Weekly" or "Monthly"
  bool Enabled = true;
  std::optional<TDateTime> OnceDate;   // once: the run day ("End Date")
  std::optional<TDateTime> StartDate;  // daily and weekly
  std::optional<TDateTime> Time;
  Integer Frequency = 1;               // weekly: every N weeks
  AnsiString Days;                     // weekly: the checked weekday digits
  Integer Option = 1;                  // monthly: 1 "Day", 2 "The"
  Integer DayOfMonth = 0;              // monthly "Day"
  Integer Ordinal = 0;                 // monthly "The": 1 to 5, 0 none chosen
  Integer Weekday = 0;                 // monthly "The": 1 Sunday to 7 Saturday, 0 none chosen
  AnsiString Months;                   // the month boxes, "1"/"0", January first
  bool AutoPrint = false;
  AnsiString Printer;
  bool AutoExport = false;
  AnsiString ExportFilename;
  bool AutoEmail = false;
  Integer CheckedRecipients = 0;
  AnsiString FromEmailShown;           // the From Email box (field or the default option)
  Integer CustomFrom = 0;
  Integer CustomTo = 0;
};

// What the editor remembers when it opens: the values that decide whether
// saving recomputes the next run time. A new schedule's are all zero.
struct TScheduleOpeningValues {
  AnsiString Type;
  bool Enabled = false;
  TDateTime RunDateTime = 0;  // once: date plus time; daily, weekly: start date plus time; monthly: the time
  AnsiString Days;
  Integer Frequency = 0;
  Integer Option = 0;
  Integer DayOfMonth = 0;
  Integer Ordinal = 0;
  Integer Weekday = 0;
  AnsiString Months;
};

// The run date-time of the shown type, as the opening values hold it (0
// for an empty control).
TDateTime EntryRunDateTime(const TScheduleEntryValues& Values);
TScheduleOpeningValues OpeningValuesOf(const TScheduleEntryValues& Values);

struct TCheckResult {
  bool Ok = true;
  AnsiString Message;  // the last failing check's
};

TCheckResult CheckInformation(const TScheduleEntryValues& Values, const TScheduleOpeningValues& Opening,
                              TDateTime Now);

// Whether saving recomputes the next run time: once when enabled and the
// date plus time changed; daily when the start date plus time changed;
// weekly when it, Days or the Frequency changed; monthly when the time,
// the option, the day, the ordinal, the weekday or a month changed; any
// type when the Type changed.
bool NextRunTimeNeedsRecompute(const TScheduleEntryValues& Values, const TScheduleOpeningValues& Opening);

}  // namespace backoffice
