// Date and number patterns as the programs print them, and the refusal of
// date-times outside the years 1 to 9999.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "platform/format/date_time_text.h"
#include "platform/format/number_format.h"
#include "platform/format/regional_settings.h"

namespace diridi {
namespace {

// One row: a pattern and the text it must give for the afternoon below.
struct TPatternCase {
  const char* Pattern;
  const char* Expected;
};

// A fresh copy, so a test can alter it without touching the program's settings.
TDIRIDIFormatSettings UsSettings() { return RegionalSettingsOf(0x0409).Formats; }

// Tuesday 5 March 2024, 14:07:09.045.
TDateTime Afternoon() { return EncodeDateTime(2024, 3, 5, 14, 7, 9, 45); }

TEST(DatePatternTest, PrintsEachPatternThePartsUse) {
  TDIRIDIFormatSettings S = UsSettings();
  // "ampm" prints these two texts, so fixing them makes its rows independent of the locale data.
  // "am/pm" and "a/p" take their case from the pattern instead.
  S.TimeAMString = "am";
  S.TimePMString = "pm";
  // The meaning of "m" depends on what stands before it. In "YYYY-MM-DDHH:MM AM/PM" the first MM
  // is the month 03 and the second, after the hour, the minutes 07; the AM/PM at the end already
  // turns the hour 14 into 02.
  const std::vector<TPatternCase> Cases = {
      {"m/d/yyyy h:nn am/pm", "3/5/2024 2:07 pm"},
      {"d/m/yyyy h:nn am/pm", "5/3/2024 2:07 pm"},
      {"m/d/yy", "3/5/24"},
      {"dddd", "Tuesday"},
      {"ampm", "pm"},
      {"h:nn  ss:zzz", "14:07  09:045"},
      {"yyyy-mm-dd", "2024-03-05"},
      {"YYYY-MM-DDHH:MM AM/PM", "2024-03-0502:07 PM"},
      {"mm-dd-yyyy h:nn am/pm", "03-05-2024 2:07 pm"},
      {"yymmddhhnn", "2403051407"},
      {"dddd - m/d/yyyy  h:nn ampm", "Tuesday - 3/5/2024  2:07 pm"},
      {"h:mm am/pm", "2:07 pm"},
      {"hh:mm", "14:07"},
      {"M/D/YYYY", "3/5/2024"},
      {"A/P", "P"},
      {"'at' h", "at 14"},
  };
  for (const TPatternCase& C : Cases) {
    // The pattern is added to the message so that a failure names its row.
    EXPECT_EQ(FormatDateTime(C.Pattern, Afternoon(), S), C.Expected) << C.Pattern;
  }
}

TEST(DatePatternTest, TwelveHourClockAroundMidnightAndNoon) {
  const TDIRIDIFormatSettings S = UsSettings();
  // Hour 0 prints as 12 am and hour 12 as 12 PM, the two cases where taking 12 off the hour would
  // give the wrong text.
  EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeDateTime(2024, 1, 1, 0, 5, 0, 0), S), "12:05 am");
  EXPECT_EQ(FormatDateTime("h:nn AM/PM", EncodeDateTime(2024, 1, 1, 12, 0, 0, 0), S), "12:00 PM");
  EXPECT_EQ(FormatDateTime("hh:nn AM/PM", EncodeDateTime(2024, 1, 1, 9, 30, 0, 0), S), "09:30 AM");
}

TEST(DatePatternTest, EmptyPatternIsTheGeneralForm) {
  const TDIRIDIFormatSettings S = UsSettings();
  const TDateTime Midnight = EncodeDate(2024, 3, 5);
  // The expected texts are built from the settings' own formats, so the test holds whatever
  // formats the locale data supplies. Midnight must leave out the blank and the time.
  EXPECT_EQ(FormatDateTime("", Midnight, S), FormatDateTime(S.ShortDateFormat, Midnight, S));
  EXPECT_EQ(FormatDateTime("", Afternoon(), S),
            FormatDateTime(S.ShortDateFormat, Afternoon(), S) + " " + FormatDateTime(S.LongTimeFormat, Afternoon(), S));
}

TEST(DatePatternTest, DayNumbersCountFromTheLastDaysOf1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  // Negative values count straight back from day 0: a day and a quarter before 30 December 1899,
  // 00:00, is 18:00 on the 28th.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", -1.25, UsSettings()), "1899-12-28 18:00");
  EXPECT_EQ(DateOf(Afternoon()), EncodeDate(2024, 3, 5));
  // The two fractions may differ in their last bits. 1e-9 of a day is about 0.09 milliseconds, so
  // a difference of one millisecond would still fail.
  EXPECT_NEAR(TimeOf(Afternoon()), EncodeTime(14, 7, 9, 45), 1e-9);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", MinDateTime, UsSettings()), "0001-01-01");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", MaxDateTime, UsSettings()), "9999-12-31 23:59:59.999");
}

TEST(DatePatternTest, RefusesWhatIsNoDateOfTheYearsOneTo9999) {
  // MinDateTime - 1 and 2958466.0, which is 1 January 10000, lie just outside the years but within
  // the one-day margin of the first range check, so they exercise the checks after it. 1e300 is
  // finite and must be refused by its size.
  const std::vector<double> Bad = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), MinDateTime - 1, 2958466.0, 1e300};
  for (double V : Bad) {
    EXPECT_FALSE(IsValidDateTime(V)) << V;
    EXPECT_THROW(FormatDateTime("yyyy", V, UsSettings()), EDIRIDIConvertError) << V;
    EXPECT_THROW(DateOf(V), EDIRIDIConvertError) << V;
    EXPECT_THROW(DecodeDateTimeChecked(V), EDIRIDIConvertError) << V;
  }
  // Caught by hand because the text matters here, not just the type. FAIL is reached if nothing
  // was raised.
  try {
    FormatDateTime("yyyy", std::numeric_limits<double>::quiet_NaN());
    FAIL();
  } catch (const EDIRIDIConvertError& E) {
    EXPECT_STREQ(E.what(), "'NAN' is not a valid date and time");
  }
  EXPECT_THROW(EncodeDate(10000, 1, 1), EDIRIDIConvertError);
  // Year 0 would be the year before year 1. In the next line, 2023 is no leap year, so 29 February
  // does not exist.
  EXPECT_THROW(EncodeDate(0, 12, 31), EDIRIDIConvertError);
  EXPECT_THROW(EncodeDate(2023, 2, 29), EDIRIDIConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EDIRIDIConvertError);
}

TEST(DatePatternTest, ReadsTheRegionalShortDateAndTime) {
  // A copy, not a reference, since the next line overwrites the program's settings. EXPECT checks
  // carry on after a failure, so the restoring line at the end is still reached then.
  TRegionalSettings Saved = RegionalSettings();
  RegionalSettings() = RegionalSettingsOf(0x0409);
  // The readers take the order of day and month from this format, so it is fixed along with the
  // separator: "3/5/2024" must be 5 March.
  RegionalSettings().Formats.ShortDateFormat = "m/d/yyyy";
  RegionalSettings().Formats.DateSeparator = '/';
  EXPECT_EQ(StrToDate("3/5/2024"), EncodeDate(2024, 3, 5));
  EXPECT_NEAR(StrToDateTime("3/5/2024 2:07 PM"), EncodeDateTime(2024, 3, 5, 14, 7, 0, 0), 1e-9);
  TDateTime V = 0;
  // There is no month 13, and the Try form reports that by its result instead of raising.
  EXPECT_FALSE(TryStrToDateTime("13/45/2024", V));
  EXPECT_THROW(StrToDate("soon"), EDIRIDIConvertError);
  RegionalSettings() = Saved;
}

// One row: a pattern, the value and the text expected under the United States settings.
struct TNumberCase {
  const char* Pattern;
  double Value;
  const char* Expected;
};

TEST(NumberPatternTest, PrintsEachPatternThePartsUse) {
  const TDIRIDIFormatSettings S = UsSettings();
  // The halves show that rounding follows the decimal text: 1.005 has the fraction "005", so its
  // third digit 5 gives 1.01 although the nearest double lies slightly below. 99.995 carries
  // through all its digits to 100.00. -0.001 starts in the negative section, rounds to zero and
  // goes back to the first section without a sign.
  const std::vector<TNumberCase> Cases = {
      {"#0.00;-#0.00", 1234.5, "1234.50"},
      {"#0.00;-#0.00", -1234.5, "-1234.50"},
      {"#0.00;-#0.00", 0, "0.00"},
      {"#0.00;-#0.00", -0.001, "0.00"},
      {"#0.00;-#0.00", 0.5, "0.50"},
      {"#0.00", 2.675, "2.68"},
      {"#0.00", 1.005, "1.01"},
      {"#0.00", 0.005, "0.01"},
      {"#0.00", 99.995, "100.00"},
      {"#0.00", 1e15, "1000000000000000.00"},
      {"#####0.00", 3.14159, "3.14"},
      {"0.00", 5, "5.00"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", 999, "999"},
      {"#.##", 0.5, ".5"},
      {"0.###", 1.2, "1.2"},
      {"0.###", 3, "3"},
      {"000", 7, "007"},
      {"0.00;(0.00);Zero", -3, "(3.00)"},
      {"0.00;(0.00);Zero", 0, "Zero"},
      {"'$'#0.00", -3, "-$3.00"},
      {"#0.00 \"pcs\"", 2, "2.00 pcs"},
      {"#0.00", std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {"#0.00", -std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const TNumberCase& C : Cases) {
    EXPECT_EQ(FormatFloat(C.Pattern, C.Value, S), C.Expected) << C.Pattern << " " << C.Value;
  }
}

TEST(NumberPatternTest, CurrencyIsExactAndUsesTheSeparators) {
  TDIRIDIFormatSettings S = UsSettings();
  // Scaled values count ten-thousandths: 123450 is 12.3450 and its third decimal 5 rounds up,
  // while -123449 is -12.3449 and its 4 rounds down in magnitude.
  EXPECT_EQ(FormatCurr("#0.00;-#0.00", Currency::FromScaled(123450), S), "12.35");
  EXPECT_EQ(FormatCurr("#0.00;-#0.00", Currency::FromScaled(-123449), S), "-12.34");
  // The smallest Currency has a magnitude one above the largest positive one. Its digits end in
  // 5808, so two decimals give .58.
  EXPECT_EQ(FormatCurr("#0.00", Currency::FromScaled(std::numeric_limits<std::int64_t>::min()), S),
            "-922337203685477.58");
  // The pattern keeps "," and "." with their fixed meanings; what changes is the characters
  // printed for them.
  S.DecimalSeparator = ',';
  S.ThousandSeparator = '.';
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, S), "1.234,50");
  EXPECT_EQ(FormatCurr("#0.00", Currency::FromScaled(15000), S), "1,50");
  EXPECT_EQ(FloatToStr(2.5, S), "2,5");
}

TEST(NumberPatternTest, GeneralFloatForm) {
  const TDIRIDIFormatSettings S = UsSettings();
  // The rows lie on both sides of the general form's limits: 0.00001 and 999999999999999 are the
  // last in fixed-point, 1.5e-7 and 1e15 take an exponent. 123456789012345678 has more than 15
  // digits; after ...345 comes a 6, so the text ends in 346.
  const std::vector<std::pair<double, const char*>> Cases = {
      {45000.5, "45000.5"},
      {0.1 + 0.2, "0.3"},
      {-2.5, "-2.5"},
      {0, "0"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {0.00001, "0.00001"},
      {1e15, "1E15"},
      {999999999999999.0, "999999999999999"},
      {123456789012345678.0, "1.23456789012346E17"},
      {45371.999999999999, "45372"},
      {std::numeric_limits<double>::infinity(), "INF"},
  };
  for (const auto& [Value, Expected] : Cases) EXPECT_EQ(FloatToStr(Value, S), Expected) << Value;
}

}  // namespace
}  // namespace diridi
