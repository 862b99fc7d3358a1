// Filter lines: memo fields, splitting and joining, operator codes, the date
// presets, the criteria a line list becomes and the editor's lines; and the
// export device of a file name.
#include "backoffice/schedules/rules/filter_lines.h"

#include <gtest/gtest.h>

#include "backoffice/schedules/rules/export_device.h"
#include "backoffice/schedules/rules/tests/schedule_rules_fixture.h"
#include "platform/report/data/search_criteria.h"
#include "platform/report/report.h"

namespace backoffice {
namespace {

using testing::At;

// ---- Memo fields ----

TEST(MemoLines, SplitAtLineFeedsDroppingCarriageReturns) {
  using V = std::vector<AnsiString>;
  // An empty field holds no lines at all, while a lone line end holds one empty line. A line feed
  // closes a line instead of separating two, so text left after the last feed, as in "a\nb", still
  // counts as a line.
  EXPECT_EQ(MemoLines(""), V{});
  EXPECT_EQ(MemoLines("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(MemoLines("a\nb"), (V{"a", "b"}));
  EXPECT_EQ(MemoLines("a\r\n\r\nb\r\n"), (V{"a", "", "b"}));
  EXPECT_EQ(MemoLines("\r\n"), V{""});
  // A carriage return is dropped only where it stands directly before a line feed; one inside a
  // line is part of its text.
  EXPECT_EQ(MemoLines("a\rb\r\n"), V{"a\rb"});
  // Each line is written with its own line end, the last one too. That is what lets the trailing
  // empty line in Lines below come back from MemoLines instead of being lost.
  EXPECT_EQ(MemoText({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(MemoText({}), "");
  const V Lines = {"Code;0;;Staff;True;;", "", "x"};
  EXPECT_EQ(MemoLines(MemoText(Lines)), Lines);
}

// ---- One line ----

TEST(FilterLine, SplitAndJoin) {
  // The first five semicolons part the fields and the rest is the value, less one closing
  // semicolon. So "Smith; Jones;" gives "Smith; Jones" and "a;;" gives "a;": a value may hold
  // semicolons itself, and no more than one may be stripped from its end.
  struct TCase {
    const char* Line;
    TFilterLine Fields;
  } const Cases[] = {
      {"Date Created;0;0;Order;False;7;", {"Date Created", "0", "0", "Order", "False", "7"}},
      {"Code;0;;Staff;True;;", {"Code", "0", "", "Staff", "True", ""}},
      {"Name;6;;Customer;False;Smith; Jones;", {"Name", "6", "", "Customer", "False", "Smith; Jones"}},
      {"Name;0;;Customer;False;a;;", {"Name", "0", "", "Customer", "False", "a;"}},
      {"Amount;8;;Order;False;1,5;", {"Amount", "8", "", "Order", "False", "1,5"}},
  };
  // Each line is split, compared field by field and joined again. The join must give back the
  // exact text, so that loading a stored line and saving it does not change it.
  for (const auto& C : Cases) {
    const TFilterLine F = SplitFilterLine(C.Line);
    EXPECT_EQ(F.FieldName, C.Fields.FieldName) << C.Line;
    EXPECT_EQ(F.OperatorCode, C.Fields.OperatorCode) << C.Line;
    EXPECT_EQ(F.DateMarker, C.Fields.DateMarker) << C.Line;
    EXPECT_EQ(F.DataPipeline, C.Fields.DataPipeline) << C.Line;
    EXPECT_EQ(F.ShowAll, C.Fields.ShowAll) << C.Line;
    EXPECT_EQ(F.Value, C.Fields.Value) << C.Line;
    EXPECT_EQ(JoinFilterLine(F), C.Line);
  }
  // The two lines differ in the third field, the date marker: it is 0 on the date line and empty
  // on the other.
  EXPECT_TRUE(SplitFilterLine("Date Created;0;0;Order;False;7;").IsDateLine());
  EXPECT_FALSE(SplitFilterLine("Code;0;;Staff;True;;").IsDateLine());
}

// A line may stop early. Fields it does not reach come back empty, and a value without its closing
// semicolon is kept whole: the B of "AB" must not be cut off as if it were the terminator.
TEST(FilterLine, ShortOrUnclosedLinesLoseNothing) {
  const TFilterLine Unclosed = SplitFilterLine("Code;0;;Staff;False;AB");
  EXPECT_EQ(Unclosed.Value, "AB");
  const TFilterLine Short = SplitFilterLine("Code;3");
  EXPECT_EQ(Short.FieldName, "Code");
  EXPECT_EQ(Short.OperatorCode, "3");
  EXPECT_EQ(Short.DataPipeline, "");
  EXPECT_EQ(Short.Value, "");
  EXPECT_EQ(SplitFilterLine("").FieldName, "");
}

// Codes run from 0 to 13, and spaces around the number are accepted.
TEST(FilterLine, OperatorCodes) {
  EXPECT_EQ(SearchOperatorOfCode("0"), diridi::soEqual);
  EXPECT_EQ(SearchOperatorOfCode("8"), diridi::soBetween);
  EXPECT_EQ(SearchOperatorOfCode("13"), diridi::soNotBlank);
  EXPECT_EQ(SearchOperatorOfCode(" 6 "), diridi::soLike);
  // The whole text has to be a number in range. "1x" and "2.0" must not pass on their leading
  // digit, and the last entry is too large for a 32-bit integer, so it must be refused and not
  // wrap round to some valid code.
  for (const char* Bad : {"", "14", "-1", "x", "1x", "2.0", "99999999999"}) {
    EXPECT_FALSE(SearchOperatorOfCode(Bad).has_value()) << Bad;
  }
}

// ---- Date presets ----

TEST(DatePresets, RangesOnFixedDays) {
  // 15 March 2027, a Monday of a common year, at noon.
  const TDateTime Today = At(2027, 3, 15, 12);
  struct TCase {
    int Preset;
    const char* Text;
    const char* From;
    const char* To;
  } const Cases[] = {
      {1, "Today", "2027-03-15", "2027-03-15"},         {2, "This Week", "2027-03-14", "2027-03-20"},
      {3, "This Month", "2027-03-01", "2027-03-31"},    {4, "This Year", "2027-01-01", "2027-12-31"},
      {5, "Yesterday", "2027-03-14", "2027-03-14"},     {6, "Last Week", "2027-03-07", "2027-03-13"},
      {7, "Last Month", "2027-02-01", "2027-02-28"},    {8, "Last Year", "2026-01-01", "2026-12-31"},
      {9, "Tomorrow", "2027-03-16", "2027-03-16"},      {10, "Next Week", "2027-03-21", "2027-03-27"},
      {11, "Next Month", "2027-04-01", "2027-04-30"},   {12, "Next Year", "2028-01-01", "2028-12-31"},
      {13, "Custom Dates", "2027-03-12", "2027-03-17"},
  };
  for (const auto& C : Cases) {
    // The offsets -3 and 2 go to every preset, but only 13 uses them: 15 March less 3 days is the
    // 12th, plus 2 days the 17th. The other rows would show it if the offsets leaked into their
    // ranges.
    const auto Range = DatePresetRange(C.Preset, Today, -3, 2);
    // The range is dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(Range.has_value()) << C.Preset;
    EXPECT_EQ(diridi::FormatDateTime("yyyy-mm-dd", Range->From), C.From) << C.Text;
    EXPECT_EQ(diridi::FormatDateTime("yyyy-mm-dd", Range->To), C.To) << C.Text;
    EXPECT_EQ(DatePresetText(C.Preset), C.Text);
  }
  // Preset 0 has a text but no range, because it does not limit the dates; 14, beyond the last
  // preset, has neither.
  EXPECT_EQ(DatePresetText(0), "All");
  EXPECT_FALSE(DatePresetRange(0, Today, 0, 0).has_value());
  EXPECT_FALSE(DatePresetRange(14, Today, 0, 0).has_value());
  EXPECT_EQ(DatePresetText(14), "");
}

TEST(DatePresets, WeeksAndMonthsAtTheirEdges) {
  // A Sunday starts its week, a Saturday ends it; January looks back to
  // December of the year before.
  EXPECT_EQ(diridi::FormatDateTime("yyyy-mm-dd", DatePresetRange(2, At(2027, 3, 14), 0, 0)->From), "2027-03-14");
  EXPECT_EQ(diridi::FormatDateTime("yyyy-mm-dd", DatePresetRange(2, At(2027, 3, 20), 0, 0)->To), "2027-03-20");
  EXPECT_EQ(diridi::FormatDateTime("yyyy-mm-dd", DatePresetRange(7, At(2027, 1, 10), 0, 0)->From), "2026-12-01");
  // The month after December falls in the next year, so both the month and the year have to roll
  // over.
  EXPECT_EQ(diridi::FormatDateTime("yyyy-mm-dd", DatePresetRange(11, At(2027, 12, 10), 0, 0)->To), "2028-01-31");
  // Starting from the 31st, the step back must not carry day 31 into February; the end is taken
  // from February's own length, 29 days in 2028.
  EXPECT_EQ(diridi::FormatDateTime("yyyy-mm-dd", DatePresetRange(7, At(2028, 3, 31), 0, 0)->To), "2028-02-29");
}

// The stored value of a date line is a preset number, and this turns it into the "from,to" text a
// between criterion takes, with both dates in the given format.
TEST(DatePresets, SearchValueText) {
  const TDateTime Today = At(2027, 3, 15);
  EXPECT_EQ(DatePresetSearchValue("7", Today, 0, 0, "m/d/yyyy"), "2/1/2027,2/28/2027");
  EXPECT_EQ(DatePresetSearchValue("7", Today, 0, 0, "dd/mm/yyyy"), "01/02/2027,28/02/2027");
  // Custom dates are joined with a comma and a space, the other presets with a comma alone. The
  // offsets -1 and 1 around 15 March give the 14th and the 16th.
  EXPECT_EQ(DatePresetSearchValue("13", Today, -1, 1, "m/d/yyyy"), "3/14/2027, 3/16/2027");
  // Anything that is not a preset with a range passes through as it is, including 0 and text that
  // already holds two dates.
  for (const char* Unchanged : {"0", "", "14", "x", "3/1/2027,3/2/2027"}) {
    EXPECT_EQ(DatePresetSearchValue(Unchanged, Today, 0, 0, "m/d/yyyy"), Unchanged);
  }
}

// ---- Applying lines ----

TEST(ApplyFilterLines, CriteriaOfALineList) {
  // The order of these lines matters, because a line without a readable operator code takes the
  // operator in force before it. Amount sets greater than, which Name and Note inherit. A date
  // line sets between whatever its own code says, here 0 and 13, and State then inherits that.
  const std::vector<AnsiString> Lines = {
      "Date Created;0;0;Order;False;7;",       // a date line: between last month
      "Code;0;;Staff;True;;",                  // shows all values
      "Amount;4;;Order;False;0;",              // value 0: shows all values
      "Name;x;;Customer;False;Smith; Jones;",  // unreadable code: the previous operator
      "Note;;;Order;False;a;",                 // empty code: the previous operator
      "City;6;;Customer;False;B%;",
      "Date Paid;13;0;Order;False;0;",         // date line "All"
      "State;99;;Customer;False;OH;",          // after a date line: between
  };
  const auto F = ApplyFilterLines(Lines, At(2027, 3, 15, 9), 0, 0, "m/d/yyyy");
  // One criterion comes back for each line, in line order; the loop below indexes both lists by
  // the same I.
  ASSERT_EQ(F.size(), Lines.size());
  struct TExpect {
    const char* Pipeline;
    const char* Field;
    diridi::TSearchOperator Operator;
    const char* Value;
    bool ShowAll;
  } const Expected[] = {
      {"Order", "Date Created", diridi::soBetween, "2/1/2027,2/28/2027", false},
      {"Staff", "Code", diridi::soEqual, "", true},
      {"Order", "Amount", diridi::soGreaterThan, "0", true},
      {"Customer", "Name", diridi::soGreaterThan, "Smith; Jones", false},
      {"Order", "Note", diridi::soGreaterThan, "a", false},
      {"Customer", "City", diridi::soLike, "B%", false},
      {"Order", "Date Paid", diridi::soBetween, "0", true},
      {"Customer", "State", diridi::soBetween, "OH", false},
  };
  for (std::size_t I = 0; I < F.size(); ++I) {
    EXPECT_EQ(F[I].DataPipeline, Expected[I].Pipeline) << I;
    EXPECT_EQ(F[I].FieldName, Expected[I].Field) << I;
    EXPECT_EQ(F[I].Operator, Expected[I].Operator) << I;
    EXPECT_EQ(F[I].Value, Expected[I].Value) << I;
    EXPECT_EQ(F[I].ShowAllValues, Expected[I].ShowAll) << I;
    // The pass value name is the pipeline, a space and the field name, for example "Order Date
    // Created".
    EXPECT_EQ(F[I].PassValueName, std::string(Expected[I].Pipeline) + " " + Expected[I].Field) << I;
  }
  // On the first line an unreadable code is equal.
  EXPECT_EQ(ApplyFilterLines({"Code;;;Staff;False;A;"}, At(2027, 3, 15), 0, 0, "m/d/yyyy")[0].Operator,
            diridi::soEqual);
}

TEST(ApplyFilterLines, CriteriaGoIntoTheReportAfterItsOwnFields) {
  diridi::TReport Report;
  diridi::TReportSearchField Own;
  Own.DataPipeline = "Order";
  Own.FieldName = "Date Created";
  Own.DataType = diridi::sdDateTime;
  Own.ShowAllValues = false;
  Report.Template().SearchFields.push_back(Own);
  AddFilterCriteria(Report, ApplyFilterLines({"Date Created;0;0;Order;False;1;", "Code;0;;Staff;True;;"},
                                             At(2027, 3, 15), 0, 0, "m/d/yyyy"));
  // One field of the report's own plus two added criteria. The count has to hold before the fields
  // are read by index.
  ASSERT_EQ(Report.AutoSearchFieldCount(), 3);
  // The report's own field started with ShowAllValues false. It is now switched to show all
  // values, so it no longer narrows the rows and the added criterion on the same field decides
  // alone.
  EXPECT_TRUE(Report.AutoSearchFields(0).ShowAllValues);
  EXPECT_FALSE(Report.AutoSearchFields(1).ShowAllValues);
  EXPECT_EQ(Report.AutoSearchFields(1).Operator, diridi::soBetween);
  EXPECT_EQ(Report.AutoSearchFields(1).SearchExpression, "3/15/2027,3/15/2027");
  // A filter line has no place for a data type; the expected one equals that of the report's own
  // field with the same pipeline and name.
  EXPECT_EQ(Report.AutoSearchFields(1).DataType, diridi::sdDateTime);
  EXPECT_TRUE(Report.AutoSearchFields(2).ShowAllValues);
}

class ApplyFilterLinesRegional : public testing::TScheduleFormatsTest {};

TEST_F(ApplyFilterLinesRegional, LastMonthUnderADayFirstShortDateSelectsItsRows) {
  // A United Kingdom short date (d/m/yyyy): last month's dates are written
  // day first, and the report's criterion, reading the same settings, takes
  // exactly February's rows.
  diridi::RegionalSettings() = diridi::RegionalSettingsOf(0x0809);
  const diridi::TDIRIDIFormatSettings& Regional = diridi::RegionalSettings().Formats;
  // Without a day-first format the rest would pass without testing the order of day and month, so
  // this stops the test.
  ASSERT_EQ(Regional.ShortDateFormat.substr(0, 1), "d");
  // No format is passed here, so the dates are written with the default, which the next check
  // expects to be the regional short date.
  const auto F = ApplyFilterLines({"Date Created;0;0;Order;False;7;"}, At(2027, 3, 15, 10), 0, 0);
  ASSERT_EQ(F.size(), 1u);
  EXPECT_EQ(F[0].Value, diridi::FormatDateTime(Regional.ShortDateFormat, At(2027, 2, 1)) + "," +
                            diridi::FormatDateTime(Regional.ShortDateFormat, At(2027, 2, 28)));
  // The criterion takes its operator, value and flag from the result above, so the rows test what
  // ApplyFilterLines really produced.
  diridi::TReportSearchField Criterion;
  Criterion.DataPipeline = "Order";
  Criterion.FieldName = "Date Created";
  Criterion.DataType = diridi::sdDateTime;
  Criterion.Operator = F[0].Operator;
  Criterion.SearchExpression = F[0].Value;
  Criterion.ShowAllValues = F[0].ShowAllValues;
  // The matching has to read the dates in the order they were written. Read month first, 1/2/2027
  // would be 2 January and 28/2/2027 no date at all.
  diridi::TDIRIDIFormatSettingsGuard Guard(Regional);
  // The rows stand on both sides of each limit. 28 February at 23:30 belongs to the range although
  // the value names only the day. 12 February and 2 December are the same figures with day and
  // month exchanged, so a mix-up would select the wrong one.
  struct TRow {
    diridi::TDateTime Created;
    bool Selected;
  } const Rows[] = {
      {At(2027, 1, 31, 23, 59), false}, {At(2027, 2, 1), true},       {At(2027, 2, 12, 13), true},
      {At(2027, 2, 28, 23, 30), true},  {At(2027, 3, 1), false},      {At(2027, 12, 2), false},
  };
  for (const auto& R : Rows) {
    EXPECT_EQ(diridi::SearchValueMatches(Criterion, diridi::Variant::FromDate(R.Created)), R.Selected)
        << diridi::FormatDateTime("yyyy-mm-dd hh:nn", R.Created);
  }
}

// ---- The editor's lines ----

diridi::TReportSearchField SearchField(const char* Field, diridi::TSearchDataType Type, bool ShowAll,
                                       diridi::TSearchOperator Operator = diridi::soEqual) {
  diridi::TReportSearchField F;
  F.DataPipeline = "Order";
  F.FieldName = Field;
  F.DataType = Type;
  F.ShowAllValues = ShowAll;
  F.Operator = Operator;
  return F;
}

TEST(EditorFilterLines, LineOfASearchField) {
  // On a date field the captured value decides: "7" writes False even when the field shows all
  // values, and "0" writes True. On other fields the flag is True when the field already shows
  // all, and also when the value is just "," or "0".
  struct TCase {
    diridi::TReportSearchField Field;
    const char* Captured;
    const char* Line;
  } const Cases[] = {
      {SearchField("Date Created", diridi::sdDate, false), "7", "Date Created;0;0;Order;False;7;"},
      {SearchField("Date Created", diridi::sdDateTime, true), "7", "Date Created;0;0;Order;False;7;"},
      {SearchField("Date Created", diridi::sdDateTime, true), "0", "Date Created;0;0;Order;True;0;"},
      {SearchField("Code", diridi::sdString, true), "", "Code;0;;Order;True;;"},
      {SearchField("Code", diridi::sdString, true, diridi::soLike), "AB%", "Code;6;;Order;True;AB%;"},
      {SearchField("Code", diridi::sdString, false, diridi::soInList), "A,B", "Code;10;;Order;False;A,B;"},
      {SearchField("Code", diridi::sdString, false), ",", "Code;0;;Order;True;,;"},
      {SearchField("Code", diridi::sdString, false), "0", "Code;0;;Order;True;0;"},
      {SearchField("Amount", diridi::sdCurrency, false, diridi::soBetween), "1,5", "Amount;8;;Order;False;1,5;"},
  };
  for (const auto& C : Cases) EXPECT_EQ(FilterLineOfSearchField(C.Field, C.Captured), C.Line);
}

TEST(EditorFilterLines, LoadingAValueIntoASearchField) {
  struct TCase {
    const char* Value;
    bool ShowAll;
  } const Cases[] = {{"", true}, {",", true}, {"A", false}, {"0", false}, {"1,5", false}};
  for (const auto& C : Cases) {
    // The field starts with the opposite flag, so the check passes only if the call really sets
    // it.
    diridi::TReportSearchField F = SearchField("Date Created", diridi::sdDateTime, !C.ShowAll);
    LoadFilterValue(C.Value, F);
    EXPECT_EQ(F.ShowAllValues, C.ShowAll) << C.Value;
    EXPECT_EQ(F.SearchExpression, C.Value);
    // The type was sdDateTime before the call; loading a value turns it into sdDate.
    EXPECT_EQ(F.DataType, diridi::sdDate);
  }
}

// One date line with the value 13 is enough. The same 13 on the Code line is an ordinary value to
// search for, since that line has no date marker.
TEST(EditorFilterLines, CustomDatesOnADateLine) {
  EXPECT_TRUE(FilterLinesUseCustomDates({"Code;0;;Staff;True;;", "Date Created;0;0;Order;False;13;"}));
  EXPECT_FALSE(FilterLinesUseCustomDates({"Code;0;;Staff;False;13;", "Date Created;0;0;Order;False;7;"}));
  EXPECT_FALSE(FilterLinesUseCustomDates({}));
}

// ---- Export device ----

TEST(ExportDeviceForFile, ByExtensionInUpperCase) {
  // Only the part after the last dot of the file name counts, in any letter case: "a.pdf.txt" is a
  // text file, and the dot in "c:\dir.pdf\report" belongs to the folder. An extension that is not
  // known falls back to TextFile, as .tiff and .html do, although .jpeg and .htm have a device.
  struct TCase {
    const char* File;
    const char* Device;
  } const Cases[] = {
      {"c:\\out\\sales.txt", "TextFile"},  {"sales.XLS", "XLSReport"},     {"a.jpeg", "JPEG"},
      {"a.Jpg", "JPEG"},                   {"a.bmp", "BMP"},               {"a.htm", "XHTML"},
      {"a.rtf", "RTF"},                    {"a.pdf", "PDF"},               {"a.ret", "ReportTextFile"},
      {"a.wk1", "TextFile"},               {"a.WQ1", "TextFile"},          {"a.tiff", "TextFile"},
      {"a.html", "TextFile"},              {"noextension", "TextFile"},    {"", "TextFile"},
      {"c:\\dir.pdf\\report", "TextFile"}, {"/tmp/dir.x/report.Pdf", "PDF"}, {"a.pdf.txt", "TextFile"},
  };
  for (const auto& C : Cases) EXPECT_EQ(ExportDeviceForFile(C.File), C.Device) << C.File;
}

}  // namespace
}  // namespace backoffice
