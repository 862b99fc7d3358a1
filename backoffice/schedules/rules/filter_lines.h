// The filter lines of a report schedule: the field "Filters" of a
// "COReportSchedule" row holds one line per search field of the report, in
// the order of the template's search fields. A line has six fields, each
// followed by ";":
//
//   | # | content                                                          |
//   | 1 | the search field's field name                                    |
//   | 2 | the search operator code 0 to 13, in decimal (TSearchOperator)   |
//   | 3 | "0" for a date or date-time search field, empty for any other    |
//   | 4 | the search field's data pipeline name                            |
//   | 5 | "True" or "False": show all values                               |
//   | 6 | a date line: the date preset "0" to "13"; any other: the value   |
//
//   Date Created;0;0;Order;False;7;     (an order date, last month)
//   Code;0;;Staff;True;;                (a staff code, all values)
//
// The value is everything after the fifth ";" less the closing ";", so a
// value holding ";" keeps the rest of the line.
//
// Memo fields ("Filters", "Email Address", "Notes") are written with each
// line followed by CR LF; they are read split at LF, a trailing CR dropped
// and a final empty line ignored.
//
// Date presets (weeks run Sunday to Saturday; today is the program's clock):
//   0 "All" (no restriction), 1 "Today", 2 "This Week", 3 "This Month",
//   4 "This Year", 5 "Yesterday", 6 "Last Week", 7 "Last Month",
//   8 "Last Year", 9 "Tomorrow", 10 "Next Week", 11 "Next Month",
//   12 "Next Year", 13 "Custom Dates" (today plus Custom From days to today
//   plus Custom To days).
//
// Applying lines to a report (the schedule runner): every search field of
// the template shows all values first; then each line becomes a criterion.
// A date line is searched "between" with its preset's two dates written in
// the regional short date format (the one the report layer's criteria read),
// joined by "," ("13": by ", "); any other value, "0" too, stays as it is.
// Other lines take their operator code; a code that is not a whole number
// 0 to 13 keeps the previous line's operator as applied ("between" after a
// date line; equal on the first line). A
// criterion shows all values when field 5 is "True" or the value is "0".
// The report pass value named pipeline + " " + field takes the value.
// The report layer reads a criterion's dates with the calling thread's
// format settings, which start as the United States ones: a report given
// these criteria must print under the regional settings
// (TDIRIDIFormatSettingsGuard of RegionalSettings().Formats) to read the
// dates as they were written.
//
// Pure functions of their arguments, except where a function says it reads
// the program's regional settings; the user-interface thread's.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/values/format_settings.h"
#include "platform/report/template/report_template.h"

namespace diridi {
class TReport;
}

namespace backoffice {

using diridi::AnsiString;
using diridi::TDateTime;

// ---- Memo fields ----

// The lines of a memo field's text.
std::vector<AnsiString> MemoLines(std::string_view Text);
// The memo text of lines: each followed by CR LF.
AnsiString MemoText(const std::vector<AnsiString>& Lines);

// ---- One line ----

struct TFilterLine {
  AnsiString FieldName;     // 1
  AnsiString OperatorCode;  // 2, as written
  AnsiString DateMarker;    // 3: "0" for a date line
  AnsiString DataPipeline;  // 4
  AnsiString ShowAll;       // 5: "True" or "False"
  AnsiString Value;         // 6

  bool IsDateLine() const { return DateMarker == "0"; }
  bool ShowsAll() const { return ShowAll == "True"; }
};

// Fields missing from a short line are empty. The value loses its final
// character only when that is the closing ";".
TFilterLine SplitFilterLine(std::string_view Line);
AnsiString JoinFilterLine(const TFilterLine& Line);

// The operator of a code: a whole number 0 to 13 (blanks around it
// allowed); nullopt for anything else (empty, text, out of range).
std::optional<diridi::TSearchOperator> SearchOperatorOfCode(std::string_view Code);

// ---- Date presets ----

inline constexpr int kDatePresetAll = 0;
inline constexpr int kDatePresetCustom = 13;

struct TDateRange {
  TDateTime From = 0;
  TDateTime To = 0;
};

// The preset's text ("All" ... "Custom Dates"); empty outside 0 to 13.
AnsiString DatePresetText(int Preset);

// The range of preset 1 to 13 on Today (its time of day is ignored);
// nullopt for 0 and anything outside 1 to 13.
std::optional<TDateRange> DatePresetRange(int Preset, TDateTime Today, diridi::Integer CustomFrom,
                                          diridi::Integer CustomTo);

// The search value of a date line's field 6: "1" to "12" the two dates
// joined by ",", "13" joined by ", ", dates in ShortDateFormat; any other
// value unchanged.
AnsiString DatePresetSearchValue(const AnsiString& Value, TDateTime Today, diridi::Integer CustomFrom,
                                 diridi::Integer CustomTo, const AnsiString& ShortDateFormat);

// ---- Applying lines to a report ----

struct TAppliedFilter {
  AnsiString DataPipeline;
  AnsiString FieldName;
  diridi::TSearchOperator Operator = diridi::soEqual;
  AnsiString Value;
  bool ShowAllValues = false;
  AnsiString PassValueName;  // pipeline + " " + field
};

// The criteria of the lines on Today, date presets written with the
// program's regional short date format (RegionalSettings()).
std::vector<TAppliedFilter> ApplyFilterLines(const std::vector<AnsiString>& Lines, TDateTime Today,
                                             diridi::Integer CustomFrom, diridi::Integer CustomTo);
// The same with a short date format of the caller's.
std::vector<TAppliedFilter> ApplyFilterLines(const std::vector<AnsiString>& Lines, TDateTime Today,
                                             diridi::Integer CustomFrom, diridi::Integer CustomTo,
                                             const AnsiString& ShortDateFormat);

// Sets every search field of the report's template to show all values,
// then adds one criterion per filter (the report's own search fields first,
// the added ones after them). Pass values are the caller's.
void AddFilterCriteria(diridi::TReport& Report, const std::vector<TAppliedFilter>& Filters);

// ---- The editor's side: lines from and to the template's search fields ----

// Field 6 of a line put into a search field (the editor's loading): a
// non-empty value other than "," turns show-all off, an empty one or ","
// turns it on; a date-time field becomes a date field; the value becomes
// the field's search value.
void LoadFilterValue(const AnsiString& Value, diridi::TReportSearchField& Field);

// The line of a search field once the search dialog closed. Captured is the
// value the dialog left: for a date or date-time field its preset index
// "0" to "13", for any other field its search value.
AnsiString FilterLineOfSearchField(const diridi::TReportSearchField& Field, const AnsiString& Captured);

// Whether any date line uses the preset "Custom Dates".
bool FilterLinesUseCustomDates(const std::vector<AnsiString>& Lines);

}  // namespace backoffice
