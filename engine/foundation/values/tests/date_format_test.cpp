/*
 * Checks the conversion between TDateTime values and text in both directions, first under an
 * explicit format and then under the current format settings. Results depend on two pieces of
 * shared state: the clock function, which supplies missing years and the century of short ones,
 * and the format settings, which supply separators, names and the default date format. Tests that
 * read dates use a fixture that freezes the clock and puts the old one back, and tests that change
 * the settings do so through a guard.
 */
#include "engine/foundation/values/date_format.h"

#include <gtest/gtest.h>

#include "engine/foundation/values/date_time.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/tests/value_test_support.h"

namespace diridi {
namespace {

using testing_support::D;
using testing_support::T;
using testing_support::ErrorOf;

// FixedClock reads this on each call, so a test can move to another year halfway through without
// installing the clock again.
TDateTime gNow = 0;
TDateTime FixedClock() { return gNow; }

// Fixes the engine's clock at noon of the given year's 15 June.
class FixedYear : public testing::Test {
 protected:
  void SetUp() override {
    // The previous clock is kept for TearDown; otherwise later tests in the same process would go
    // on seeing the frozen time.
    saved_ = SetClockFunction(FixedClock);
    SetYear(2024);
  }
  void TearDown() override { SetClockFunction(saved_); }
  static void SetYear(int year) { gNow = D(year, 6, 15, 12); }

 private:
  TDIRIDIClockFunction saved_ = nullptr;
};

TEST(DateFormat, FormatsTheClassicLetters) {
  // Month, day, minute, second and millisecond all have fewer digits than their padded form, so
  // "m" and "mm" or "z" and "zzz" give different text.
  const TDateTime v = D(2024, 3, 7, 14, 5, 9, 42);
  // The letter m means minutes after an hour and the month elsewhere, so "mm" alone gives 03. An
  // AM/PM marker anywhere in the format switches the hour to the 12-hour clock, turning 14 into 2.
  // Quoted text is copied as it stands, and the doubled quote in 'o''clock' merely ends one quoted
  // piece and starts the next, so no quote is printed.
  const struct {
    const char* Format;
    const char* Text;
  } cases[] = {
      {"mm/dd/yyyy", "03/07/2024"},
      {"m/d/yy", "3/7/24"},
      {"yyyy-mm-dd", "2024-03-07"},
      {"ddd dddd mmm mmmm", "Thu Thursday Mar March"},
      {"dddd, mmmm dd, yyyy", "Thursday, March 07, 2024"},
      {"hh:nn:ss", "14:05:09"},
      {"hh:mm:ss.zzz", "14:05:09.042"},
      {"h:mm:ss.z", "14:05:09.42"},
      {"h:mm AM/PM", "2:05 PM"},
      {"h:mm am/pm", "2:05 pm"},
      {"hh:mm a/p", "02:05 p"},
      {"hh:nn:ss ampm", "02:05:09 PM"},
      {"HH:MM", "14:05"},
      {"'at' h 'o''clock'", "at 14 oclock"},
      {"\"yyyy\" yyyy", "yyyy 2024"},
      {"yyyymmdd", "20240307"},
      {"mm", "03"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTimeA(c.Format, v), c.Text) << c.Format;
  // Hours 0 and 12 both print as 12; only the marker tells midnight from noon.
  EXPECT_EQ(FormatDateTimeA("h:mm AMPM", T(0, 7)), "12:07 AM");
  EXPECT_EQ(FormatDateTimeA("h:mm AMPM", T(12, 7)), "12:07 PM");
  EXPECT_EQ(FormatDateTimeA("yyyy-mm-dd", D(5, 1, 1)), "0005-01-01");
}

TEST(DateFormat, SeparatorsAndNamesComeFromTheSettings) {
  TDIRIDIFormatSettings s;
  // The slash and colon in a format stand for these separators, so "hh:nn" prints 14h05.
  s.DateSeparator = '.';
  s.TimeSeparator = 'h';
  s.TimeAMString = "vorm.";
  s.TimePMString = "nachm.";
  // The month names are indexed from 0, so 2 is March.
  s.LongMonthNames[2] = "Maerz";
  const TDateTime v = D(2024, 3, 7, 14, 5);
  EXPECT_EQ(FormatDateTimeA("dd/mm/yyyy hh:nn", v, s), "07.03.2024 14h05");
  EXPECT_EQ(FormatDateTimeA("mmmm h:nn ampm", v, s), "Maerz 2h05 nachm.");
  // The call below passes no settings and picks up the ones this guard makes current.
  TDIRIDIFormatSettingsGuard guard(s);
  EXPECT_EQ(FormatDateTimeA("d/m", v), "7.3");
}

TEST(DateFormat, ValuesWithoutADateAreRefused) {
  // The number is finite but far too large to belong to a calendar day.
  EXPECT_THROW(FormatDateTimeA("yyyy", 1e300), EDIRIDIConvertError);
}

TEST_F(FixedYear, DatesUnderAFormat) {
  // With the clock in 2024 and a window of 50 years, two-digit years fall in 1974 to 2073: 74
  // becomes 1974 and 73 becomes 2073.
  const struct {
    const char* Text;
    const char* Format;
    TDateTime Date;
  } cases[] = {
      {"31/12/99", "dd/mm/yy", D(1999, 12, 31)},
      {"31/12/10", "dd/mm/yy", D(2010, 12, 31)},
      {"31/12/74", "dd/mm/yy", D(1974, 12, 31)},
      {"31/12/73", "dd/mm/yy", D(2073, 12, 31)},
      {"31/12/1999", "dd/mm/yyyy", D(1999, 12, 31)},
      {"12/31/1999", "mm/dd/yyyy", D(1999, 12, 31)},
      {"3/7/2024", "m/d/yyyy", D(2024, 3, 7)},
      {"2024-03-07", "yyyy-mm-dd", D(2024, 3, 7)},
      {"2024.3.7", "YYYY.M.D", D(2024, 3, 7)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrToDateFmt(c.Text, c.Format), c.Date) << c.Text << " " << c.Format;
  }
  // Blanks are not separators: without one the first part is the whole text.
  EXPECT_THROW(StrToDateFmt("07 03 2024", "dd mm yyyy"), EDIRIDIConvertError);
  // These cover a wrong separator, an impossible month, an impossible day, empty parts, empty text
  // and a missing year. The message quotes the whole input in each case.
  for (const char* bad : {"31-12-1999", "31/13/1999", "30/02/2024", "//", "", "31/12"}) {
    EXPECT_EQ(ErrorOf([&] { StrToDateFmt(bad, "dd/mm/yyyy"); }),
              std::string("'") + bad + "' is not a valid date");
  }
}

TEST_F(FixedYear, TwoDigitYearsFollowTheClock) {
  SetYear(2080);  // the window reaches back to 2030
  // The window covers 2030 to 2129, so 29 lies below its start and moves up a century.
  EXPECT_EQ(StrToDateFmt("31/12/29", "dd/mm/yy"), D(2129, 12, 31));
  EXPECT_EQ(StrToDateFmt("31/12/30", "dd/mm/yy"), D(2030, 12, 31));
  SetYear(2024);
  // A single digit goes through the window as well, giving 2005 and not the year 5.
  EXPECT_EQ(StrToDateFmt("1/1/5", "d/m/y"), D(2005, 1, 1));
  // Three digits are a year as written.
  EXPECT_EQ(StrToDateFmt("1/1/999", "d/m/y"), D(999, 1, 1));
}

TEST(DateFormat, TimesUnderAFormat) {
  // The marker is optional even when the format has one: "13:00" is then read on the 24-hour
  // clock.
  const struct {
    const char* Text;
    const char* Format;
    TDateTime Time;
  } cases[] = {
      {"1:30 PM", "h:mm AM/PM", T(13, 30)},
      {"12:15 AM", "h:mm AM/PM", T(0, 15)},
      {"12:15 PM", "h:mm AM/PM", T(12, 15)},
      {"1:30 pm", "h:mm ampm", T(13, 30)},
      {"10:20:30.250", "hh:mm:ss.zzz", T(10, 20, 30, 250)},
      {"10:20:30", "hh:mm:ss", T(10, 20, 30)},
      // The formatter's minute letter reads back.
      {"23:59:58", "hh:nn:ss", T(23, 59, 58)},
      {"10.20", "hh.mm", T(10, 20)},
      {"13:00", "h:mm AM/PM", T(13, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrToTimeFmt(c.Text, c.Format), c.Time) << c.Text << " " << c.Format;
  }
  // A time must supply every part its format names, which is why "10:20" fails here although it is
  // a valid time under "hh:mm".
  for (const char* bad : {"10:20", "25:00:00", "10:61:00", "", "a:b:c"}) {
    EXPECT_EQ(ErrorOf([&] { StrToTimeFmt(bad, "hh:mm:ss"); }),
              std::string("'") + bad + "' is not a valid time");
  }
  // With a marker present the hour has to fit the 12-hour clock, so 13 is refused.
  EXPECT_THROW(StrToTimeFmt("13:00 PM", "h:mm AM/PM"), EDIRIDIConvertError);
  // This is the largest 32-bit int; adding 12 for PM before checking the range would overflow.
  EXPECT_THROW(StrToTimeFmt("2147483647:00 PM", "h:mm AM/PM"), EDIRIDIConvertError);
}

TEST_F(FixedYear, DateTimesUnderAFormat) {
  // The time contains a blank itself, so the text has to be divided at the first blank, not the
  // last.
  EXPECT_EQ(StrToDateTimeFmt("12/31/1999 1:30 PM", "mm/dd/yyyy", "h:mm AM/PM"),
            D(1999, 12, 31, 13, 30));
  // One day before day zero plus a quarter day is -0.75, so the time must be added to a negative
  // date, not subtracted from it.
  EXPECT_EQ(StrToDateTimeFmt("1899-12-29 06:00", "yyyy-mm-dd", "hh:mm"), D(1899, 12, 29, 6));
  // Either half missing or wrong gives the combined message with the full text, not the message
  // for a date or a time alone.
  for (const char* bad : {"12/31/1999", " 1:30 PM", "12/31/1999 ", "12/31/1999 25:00",
                          "13/31/1999 1:30"}) {
    EXPECT_EQ(ErrorOf([&] { StrToDateTimeFmt(bad, "mm/dd/yyyy", "h:mm AM/PM"); }),
              std::string("'") + bad + "' is not a valid date and time");
  }
  EXPECT_THROW(StrToDateTimeFmt("12/31/1999 1:30", "", "h:mm"), EDIRIDIConvertError);
  EXPECT_THROW(StrToDateTimeFmt("12/31/1999 1:30", "mm/dd/yyyy", ""), EDIRIDIConvertError);
}

TEST_F(FixedYear, TheLocalesOwnText) {
  EXPECT_EQ(StrToDateA("3/7/2024"), D(2024, 3, 7));
  // Outer blanks are ignored, and a missing year is taken from the clock, here 2024.
  EXPECT_EQ(StrToDateA(" 3/7 "), D(2024, 3, 7));
  EXPECT_EQ(StrToDateA("3/7/99"), D(1999, 3, 7));
  EXPECT_EQ(StrToTimeA("10:05 PM"), T(22, 5));
  EXPECT_EQ(StrToTimeA("12:05 AM"), T(0, 5));
  // The digits after the separator are a count of milliseconds, so ".5" means 5 ms and not half a
  // second.
  EXPECT_EQ(StrToTimeA("10:05:03.5"), T(10, 5, 3, 5));
  EXPECT_EQ(StrToTimeA("22:05"), T(22, 5));
  EXPECT_EQ(StrToDateTimeA("3/7/2024 10:05 PM"), D(2024, 3, 7, 22, 5));
  // Either half may be left out here, unlike with StrToDateTimeFmt.
  EXPECT_EQ(StrToDateTimeA("3/7/2024"), D(2024, 3, 7));
  EXPECT_EQ(StrToDateTimeA("10:05"), T(10, 5));
  EXPECT_TRUE(IsValidDateStr("12/31/2024"));
  EXPECT_FALSE(IsValidDateStr("31/12/2024"));
  EXPECT_FALSE(IsValidDateStr("2024-12-31"));
  EXPECT_FALSE(IsValidDateStr("1/2/3/4"));
  EXPECT_FALSE(IsValidTimeStr("13:00 PM"));
  // A lone number is not a time; hours and minutes are the least that is accepted.
  EXPECT_FALSE(IsValidTimeStr("10"));
  EXPECT_FALSE(IsValidTimeStr("1:2:3:4"));
  EXPECT_FALSE(IsValidDateTimeStr("3/7/2024 x"));
  EXPECT_EQ(ErrorOf([] { StrToDateA("x"); }), "'x' is not a valid date");

  TDIRIDIFormatSettings german;
  german.DateSeparator = '.';
  german.ShortDateFormat = "dd.mm.yyyy";
  // The decimal separator also introduces the milliseconds, so "03,25" below is 3 seconds and 25
  // ms.
  german.DecimalSeparator = ',';
  german.TimeAMString = "";
  german.TimePMString = "";
  TDIRIDIFormatSettingsGuard guard(german);
  EXPECT_EQ(StrToDateA("31.12.2024"), D(2024, 12, 31));
  EXPECT_EQ(StrToDateTimeA("7.3.2024 10:05:03,25"), D(2024, 3, 7, 10, 5, 3, 25));
  EXPECT_FALSE(IsValidDateStr("12/31/2024"));

  TDIRIDIFormatSettings hungarian;
  hungarian.DateSeparator = '.';
  // The format holds blanks and ends in a separator. That final separator may be left out of the
  // text, but a second one is refused.
  hungarian.ShortDateFormat = "yyyy. mm. dd.";
  // This guard is destroyed before the German one, so the settings unwind in reverse order back to
  // those the test started with.
  TDIRIDIFormatSettingsGuard hungarianGuard(hungarian);
  EXPECT_EQ(StrToDateA("2024. 03. 07."), D(2024, 3, 7));
  EXPECT_EQ(StrToDateA("2024. 03. 07"), D(2024, 3, 7));
  EXPECT_FALSE(IsValidDateStr("2024. 03. 07.."));
}

}  // namespace
}  // namespace diridi
