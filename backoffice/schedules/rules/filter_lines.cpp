/*
 * Translates filter lines between their text form and a report's search criteria. Memo text is cut
 * into lines and each line into six fields ended by semicolons; ApplyFilterLines turns these into
 * TAppliedFilter records, working out date presets from the day it is given, and AddFilterCriteria
 * passes the records to the report. In the other direction, FilterLineOfSearchField writes one
 * search field as a line. Nothing is kept between calls, but within one ApplyFilterLines call the
 * operator carries over from line to line.
 */
#include "backoffice/schedules/rules/filter_lines.h"

#include <array>
#include <charconv>

#include "backoffice/schedules/rules/calendar_months.h"
#include "engine/foundation/values/date_time.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"
#include "platform/report/report.h"

namespace backoffice {

namespace {

constexpr std::string_view kLineBreak = "\r\n";
constexpr char kSeparator = ';';

// A whole decimal number filling the text, or nullopt.
std::optional<int> WholeNumber(std::string_view Text) {
  int Value = 0;
  const auto R = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  // from_chars skips no blanks and stops at the first character that is not a digit, so " 3" and
  // "3x" both fail, as does a number too large for int. "-1" is accepted, so callers check the
  // range.
  if (Text.empty() || R.ec != std::errc() || R.ptr != Text.data() + Text.size()) return std::nullopt;
  return Value;
}

// Strips spaces only, not tabs; a text of nothing but spaces becomes empty.
std::string_view TrimmedBlanks(std::string_view Text) {
  const std::size_t B = Text.find_first_not_of(' ');
  if (B == std::string_view::npos) return {};
  return Text.substr(B, Text.find_last_not_of(' ') - B + 1);
}

TDateTime FirstOfMonth(int Year, int Month) { return diridi::EncodeDate(Year, Month, 1); }
TDateTime LastOfMonth(int Year, int Month) {
  return diridi::EncodeDate(Year, Month, diridi::DaysInAMonth(Year, Month));
}

// For a day in March 2024 and Offset -1, MonthAfter gives February 2024 and the range is 1 to 29
// February.
TDateRange MonthRange(TDateTime Day, int Offset) {
  const diridi::TDIRIDIDateParts P = diridi::DecodeDateTime(Day);
  const TMonth M = MonthAfter({static_cast<int>(P.Year), P.Month}, Offset);
  return {FirstOfMonth(M.Year, M.Month), LastOfMonth(M.Year, M.Month)};
}

TDateRange YearRange(TDateTime Day, int Offset) {
  const int Year = static_cast<int>(diridi::DecodeDateTime(Day).Year) + Offset;
  return {diridi::EncodeDate(Year, 1, 1), diridi::EncodeDate(Year, 12, 31)};
}

// Sunday to Saturday of the week Offset weeks from Day's.
TDateRange WeekRange(TDateTime Day, int Offset) {
  // DayOfWeek counts from Sunday as 1, so a Wednesday (4) goes back 3 days, and Offset -1 goes
  // back 7 more.
  const TDateTime Sunday = Day - (diridi::DayOfWeek(Day) - 1) + 7.0 * Offset;
  return {Sunday, Sunday + 6};
}

bool IsDateType(diridi::TSearchDataType Type) { return Type == diridi::sdDate || Type == diridi::sdDateTime; }

}  // namespace

// ---- Memo fields ----

std::vector<AnsiString> MemoLines(std::string_view Text) {
  // A break at the end adds no empty line, while an empty line in between is kept:
  // "a\r\n\r\nb\r\n" gives "a", "" and "b". A bare "\n" also ends a line.
  std::vector<AnsiString> Lines;
  while (!Text.empty()) {
    const std::size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    Lines.emplace_back(Line);
    if (End == std::string_view::npos) break;
    Text.remove_prefix(End + 1);
  }
  return Lines;
}

// The last line gets a break too; MemoLines reads the result back as the same list as long as no
// line holds a break itself.
AnsiString MemoText(const std::vector<AnsiString>& Lines) {
  AnsiString Text;
  for (const AnsiString& Line : Lines) {
    Text += Line;
    Text += kLineBreak;
  }
  return Text;
}

// ---- One line ----

TFilterLine SplitFilterLine(std::string_view Line) {
  std::array<AnsiString*, 5> Leading;
  TFilterLine Result;
  Leading = {&Result.FieldName, &Result.OperatorCode, &Result.DateMarker, &Result.DataPipeline, &Result.ShowAll};
  // Only the first five fields are cut at semicolons and the rest is the value, so a value may
  // contain semicolons. When the line runs out early, the remaining fields come out empty.
  for (AnsiString* Field : Leading) {
    const std::size_t End = Line.find(kSeparator);
    *Field = AnsiString(Line.substr(0, End));
    Line = End == std::string_view::npos ? std::string_view() : Line.substr(End + 1);
  }
  // Removes just the one separator that JoinFilterLine puts after the value, so a value that
  // itself ends in a semicolon survives the round trip.
  if (!Line.empty() && Line.back() == kSeparator) Line.remove_suffix(1);
  Result.Value = AnsiString(Line);
  return Result;
}

// Nothing is escaped, so a semicolon in any field before Value would shift the fields after it
// when the line is split again.
AnsiString JoinFilterLine(const TFilterLine& Line) {
  AnsiString Text;
  for (const AnsiString* Field : {&Line.FieldName, &Line.OperatorCode, &Line.DateMarker, &Line.DataPipeline,
                                  &Line.ShowAll, &Line.Value}) {
    Text += *Field;
    Text += kSeparator;
  }
  return Text;
}

std::optional<diridi::TSearchOperator> SearchOperatorOfCode(std::string_view Code) {
  const std::optional<int> N = WholeNumber(TrimmedBlanks(Code));
  // The range is checked before the cast so that no number outside the enumeration becomes an
  // operator.
  if (!N || *N < 0 || *N >= diridi::kSearchOperatorCount) return std::nullopt;
  return static_cast<diridi::TSearchOperator>(*N);
}

// ---- Date presets ----

AnsiString DatePresetText(int Preset) {
  // The position is the preset number that DatePresetRange switches on, so the two must keep the
  // same order.
  static constexpr std::array<const char*, 14> kTexts = {
      "All",       "Today",     "This Week", "This Month", "This Year",  "Yesterday", "Last Week",
      "Last Month", "Last Year", "Tomorrow", "Next Week",  "Next Month", "Next Year", "Custom Dates"};
  if (Preset < 0 || Preset >= static_cast<int>(kTexts.size())) return {};
  return kTexts[static_cast<std::size_t>(Preset)];
}

std::optional<TDateRange> DatePresetRange(int Preset, TDateTime Today, diridi::Integer CustomFrom,
                                          diridi::Integer CustomTo) {
  // Dropping the time of day makes each range start and end on whole days.
  const TDateTime Day = diridi::DateOf(Today);
  switch (Preset) {
    case 1: return TDateRange{Day, Day};
    case 2: return WeekRange(Day, 0);
    case 3: return MonthRange(Day, 0);
    case 4: return YearRange(Day, 0);
    case 5: return TDateRange{Day - 1, Day - 1};
    case 6: return WeekRange(Day, -1);
    case 7: return MonthRange(Day, -1);
    case 8: return YearRange(Day, -1);
    case 9: return TDateRange{Day + 1, Day + 1};
    case 10: return WeekRange(Day, 1);
    case 11: return MonthRange(Day, 1);
    case 12: return YearRange(Day, 1);
    // The custom bounds are day offsets from today: -7 and 0 run from a week ago to today.
    case kDatePresetCustom: return TDateRange{Day + CustomFrom, Day + CustomTo};
    // Preset 0 ("All") lands here along with unknown numbers, as neither has a range.
    default: return std::nullopt;
  }
}

// A value that is not a whole number, or has no range, comes back unchanged; preset 0 therefore
// stays "0", which ApplyFilterLines reads as show all. Preset 1 on 5 March 2024 with the format
// "yyyy-mm-dd" gives "2024-03-05,2024-03-05".
AnsiString DatePresetSearchValue(const AnsiString& Value, TDateTime Today, diridi::Integer CustomFrom,
                                 diridi::Integer CustomTo, const AnsiString& ShortDateFormat) {
  const std::optional<int> Preset = WholeNumber(Value);
  if (!Preset) return Value;
  const std::optional<TDateRange> Range = DatePresetRange(*Preset, Today, CustomFrom, CustomTo);
  if (!Range) return Value;
  return diridi::FormatDateTime(ShortDateFormat, Range->From) + (*Preset == kDatePresetCustom ? ", " : ",") +
         diridi::FormatDateTime(ShortDateFormat, Range->To);
}

// ---- Applying lines to a report ----

std::vector<TAppliedFilter> ApplyFilterLines(const std::vector<AnsiString>& Lines, TDateTime Today,
                                             diridi::Integer CustomFrom, diridi::Integer CustomTo) {
  return ApplyFilterLines(Lines, Today, CustomFrom, CustomTo, diridi::RegionalSettings().Formats.ShortDateFormat);
}

std::vector<TAppliedFilter> ApplyFilterLines(const std::vector<AnsiString>& Lines, TDateTime Today,
                                             diridi::Integer CustomFrom, diridi::Integer CustomTo,
                                             const AnsiString& ShortDateFormat) {
  std::vector<TAppliedFilter> Filters;
  // Declared outside the loop because a line whose code cannot be read takes the operator of the
  // line before it: soBetween after a date line, soEqual at the start.
  diridi::TSearchOperator Operator = diridi::soEqual;
  for (const AnsiString& Text : Lines) {
    const TFilterLine Line = SplitFilterLine(Text);
    if (const auto Read = SearchOperatorOfCode(Line.OperatorCode)) Operator = *Read;
    TAppliedFilter F;
    F.DataPipeline = Line.DataPipeline;
    F.FieldName = Line.FieldName;
    F.Value = Line.Value;
    if (Line.IsDateLine()) {
      // A preset becomes a pair of dates, so the line's own operator code is overridden.
      Operator = diridi::soBetween;
      F.Value = DatePresetSearchValue(Line.Value, Today, CustomFrom, CustomTo, ShortDateFormat);
    }
    F.Operator = Operator;
    // Tested after the preset was replaced, so a "0" here is either the "All" preset or a plain
    // value of "0" on another line.
    F.ShowAllValues = Line.ShowsAll() || F.Value == "0";
    F.PassValueName = Line.DataPipeline + " " + Line.FieldName;
    Filters.push_back(std::move(F));
  }
  return Filters;
}

void AddFilterCriteria(diridi::TReport& Report, const std::vector<TAppliedFilter>& Filters) {
  // Has to come before the criteria are added, or it would overwrite the flags they set.
  for (diridi::TReportSearchField& Field : Report.Template().SearchFields) Field.ShowAllValues = true;
  for (const TAppliedFilter& F : Filters) {
    Report.CreateAutoSearchCriteria(F.DataPipeline, F.FieldName, F.Operator, F.Value, F.ShowAllValues);
  }
}

// ---- The editor's side ----

void LoadFilterValue(const AnsiString& Value, diridi::TReportSearchField& Field) {
  // A lone "," is a range with both ends empty and so limits nothing.
  Field.ShowAllValues = Value.empty() || Value == ",";
  if (Field.DataType == diridi::sdDateTime) Field.DataType = diridi::sdDate;
  Field.SearchExpression = Value;
}

AnsiString FilterLineOfSearchField(const diridi::TReportSearchField& Field, const AnsiString& Captured) {
  const bool IsDate = IsDateType(Field.DataType);
  TFilterLine Line;
  Line.FieldName = Field.FieldName;
  Line.OperatorCode = std::to_string(static_cast<int>(Field.Operator));
  Line.DateMarker = IsDate ? "0" : "";
  Line.DataPipeline = Field.DataPipeline;
  bool ShowAll;
  // For a date field the flag alone does not decide: with ShowAllValues set and "3" captured, the
  // line still says "False". The captured text settles it, where "0" or an empty text means show
  // all.
  if (Field.ShowAllValues && !IsDate) {
    ShowAll = true;
  } else {
    ShowAll = Captured == "0" || Captured.empty() || (Captured == "," && !Field.ShowAllValues);
  }
  Line.ShowAll = ShowAll ? "True" : "False";
  Line.Value = Captured;
  return JoinFilterLine(Line);
}

bool FilterLinesUseCustomDates(const std::vector<AnsiString>& Lines) {
  for (const AnsiString& Text : Lines) {
    const TFilterLine Line = SplitFilterLine(Text);
    // An empty optional never equals a number, so a date line holding plain text is passed over.
    if (Line.IsDateLine() && WholeNumber(Line.Value) == kDatePresetCustom) return true;
  }
  return false;
}

}  // namespace backoffice
