/*
 * Checks the text forms of dates, times, booleans, numbers and currency, along with the validity
 * tests for them. Most tables run one way or both ways between a value and its text, with D and T
 * building the expected date-times. Bad texts go through ErrorOf, which returns the message of the
 * conversion error so that its wording is checked too. The last tests cover integer bounds and the
 * check of a field's text against its data type.
 */
#include "engine/foundation/values/value_text.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/format_settings.h"
#include "engine/foundation/values/tests/value_test_support.h"

namespace diridi {
namespace {

using testing_support::D;
using testing_support::T;
using testing_support::ErrorOf;

TEST(ValueText, DateText) {
  // The year is padded to four digits on writing, but reading does not need the padding: "5-1-1"
  // gives the same date as "0005-01-01". A time of day in the value is ignored.
  EXPECT_EQ(DateToAnsiStr(D(2024, 3, 7)), "2024-03-07");
  EXPECT_EQ(DateToAnsiStr(D(5, 1, 1)), "0005-01-01");
  EXPECT_EQ(DateToAnsiStr(D(9999, 12, 31, 23)), "9999-12-31");
  EXPECT_EQ(AnsiStrToDate("2024-03-07"), D(2024, 3, 7));
  EXPECT_EQ(AnsiStrToDate("0005-01-01"), D(5, 1, 1));
  EXPECT_EQ(AnsiStrToDate("5-1-1"), D(5, 1, 1));
  // Missing parts, a wrong separator, days the month does not have and the year 0 all end in the
  // same message, which quotes the whole input, even when it is empty.
  for (const char* bad : {"2024/03/07", "2024-03", "2024-02-30", "0000-01-01", "x-1-1", "", "--"}) {
    EXPECT_EQ(ErrorOf([&] { AnsiStrToDate(bad); }),
              std::string("'") + bad + "' is not a valid date");
  }
}

TEST(ValueText, TimeTextKeepsSecondsAndMilliseconds) {
  // Seconds appear if seconds or milliseconds are set, and milliseconds only if they are set. On
  // the 12-hour clock the hour after midnight is 12 AM and the hour after noon is 12 PM.
  const struct {
    TDateTime Time;
    bool Military;
    const char* Text;
  } cases[] = {
      {T(10, 5), true, "10:05"},
      {T(10, 5, 3), true, "10:05:03"},
      {T(10, 5, 0, 500), true, "10:05:00.500"},
      {T(10, 5, 3, 7), true, "10:05:03.007"},
      {T(0, 0), true, "00:00"},
      {T(23, 59, 59, 999), true, "23:59:59.999"},
      {T(0, 30), false, "12:30 AM"},
      {T(12, 30), false, "12:30 PM"},
      {T(13, 5, 1), false, "01:05:01 PM"},
      {T(11, 59, 0, 1), false, "11:59:00.001 AM"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeToAnsiStr(c.Military, c.Time), c.Text);
    EXPECT_EQ(AnsiStrToTime(c.Text), c.Time) << c.Text;
  }
}

TEST(ValueText, TimeReadingRules) {
  // The AM or PM mark may stand in front and in either case. Digits after the point are a count of
  // milliseconds, not a decimal fraction: "10:05:03.7" means 7 ms and "10:05:03.70" means 70 ms.
  const struct {
    const char* Text;
    TDateTime Time;
  } cases[] = {
      {"12:30 AM", T(0, 30)},       {"12:30 PM", T(12, 30)},      {"1:30 pm", T(13, 30)},
      {"AM 1:30", T(1, 30)},        {" 10:05 ", T(10, 5)},        {"10:05:03.7", T(10, 5, 3, 7)},
      {"10:05:03.007", T(10, 5, 3, 7)}, {"10:05:03.70", T(10, 5, 3, 70)}, {"9:5", T(9, 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiStrToTime(c.Text), c.Time) << c.Text;
  // "10:05:03.1000" asks for 1000 ms and fails. "13:00 PM" becomes hour 25 and fails.
  // "2147483647:00 PM" would overflow the Integer if 12 were added before the hour is checked.
  for (const char* bad : {"10", "24:00", "10:60", "10:05:60", "10:05:03.1000", "13:00 PM",
                          "10:05:", "x:05", "", "2147483647:00 PM"}) {
    EXPECT_EQ(ErrorOf([&] { AnsiStrToTime(bad); }),
              std::string("'") + bad + "' is not a valid time");
  }
}

TEST(ValueText, EveryMillisecondOfTheDayReadsBack) {
  std::mt19937 random(7);
  // Both bounds of this distribution are inclusive, so MSecsPerDay - 1 is the last millisecond
  // before midnight. The loop draws 20000 samples with a fixed seed.
  std::uniform_int_distribution<int> msOfDay(0, MSecsPerDay - 1);
  for (int i = 0; i < 20000; ++i) {
    const TDateTime t = StoredTimeToDateTime(msOfDay(random));
    for (bool military : {true, false}) {
      const std::string text = TimeToAnsiStr(military, t);
      // Compared as stored times, so that a tiny difference in the floating-point day fraction
      // does not count as a failure.
      ASSERT_EQ(DateTimeToStoredTime(AnsiStrToTime(text)), DateTimeToStoredTime(t)) << text;
    }
  }
}

TEST(ValueText, DateTimeText) {
  EXPECT_EQ(DateTimeToAnsiStr(true, D(2024, 3, 7, 10, 5)), "2024-03-07 10:05");
  EXPECT_EQ(DateTimeToAnsiStr(false, D(2024, 3, 7, 22, 5, 0, 500)), "2024-03-07 10:05:00.500 PM");
  // A time that rounds up to midnight moves the date along.
  EXPECT_EQ(DateTimeToAnsiStr(true, D(2024, 3, 7) + (MSecsPerDay - 0.2) / MSecsPerDay),
            "2024-03-08 00:00");
  // A date alone or a time alone is a valid date-time. "10:05 PM" has a blank but no date, and
  // must not be split like "2024-03-07 10:05".
  const struct {
    const char* Text;
    TDateTime Value;
  } cases[] = {
      {"2024-03-07 10:05", D(2024, 3, 7, 10, 5)},
      {"2024-03-07 10:05 PM", D(2024, 3, 7, 22, 5)},
      {"2024-03-07", D(2024, 3, 7)},
      {"10:05", T(10, 5)},
      {"10:05 PM", T(22, 5)},
      {"1800-01-01 06:00", D(1800, 1, 1, 6)},
      {"0001-01-01 00:00:00.001", D(1, 1, 1, 0, 0, 0, 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiStrToDateTime(c.Text), c.Value) << c.Text;
  EXPECT_EQ(DateTimeToAnsiStr(true, D(1800, 1, 1, 6)), "1800-01-01 06:00");
  // "2024-03-07 " fails because the blank announces a time and none follows. "2024-03-07x10:05"
  // has no blank, so its colon sends the whole text to the time reader, which cannot read the
  // hour.
  for (const char* bad : {"2024-03-07 25:00", "2024-03-07x10:05", "2024-03-07 ", "", "today"}) {
    EXPECT_EQ(ErrorOf([&] { AnsiStrToDateTime(bad); }),
              std::string("'") + bad + "' is not a valid date and time");
  }
}

TEST(ValueText, Booleans) {
  EXPECT_EQ(BooleanToAnsiStr(true), "True");
  EXPECT_EQ(BooleanToAnsiStr(false), "False");
  // A SmallInt of -1 also counts as true.
  EXPECT_EQ(BooleanToAnsiStr(static_cast<SmallInt>(-1)), "True");
  for (const char* t : {"true", "TRUE", "True"}) EXPECT_TRUE(AnsiStrToBoolean(t));
  EXPECT_FALSE(AnsiStrToBoolean("fAlSe"));
  EXPECT_EQ(ErrorOf([] { AnsiStrToBoolean("yes"); }), "'yes' is not a valid boolean");
  // Boolean texts are compared whole, so a leading blank is an error, unlike in numbers.
  EXPECT_THROW(AnsiStrToBoolean(" true"), EDIRIDIConvertError);
}

TEST(ValueText, NumbersUseAPointWhateverTheLocale) {
  // With a comma as the current separator, the checks below prove that both writing and reading
  // keep to the point.
  TDIRIDIFormatSettings comma;
  comma.DecimalSeparator = ',';
  TDIRIDIFormatSettingsGuard guard(comma);
  EXPECT_EQ(FloatToAnsiStr(12.5), "12.5");
  EXPECT_EQ(FloatToAnsiStr(1e20), "1E20");
  EXPECT_EQ(AnsiStrToFloat("12.5"), 12.5);
  EXPECT_EQ(AnsiStrToFloat("-1.5E-7"), -1.5e-7);
  EXPECT_EQ(CurrToAnsiStr(Currency{-125000}), "-12.5");
  EXPECT_EQ(AnsiStrToCurr("12.5"), Currency{125000});
  EXPECT_EQ(ErrorOf([] { AnsiStrToFloat("1.2.3"); }),
            "'1.2.3' is not a valid floating point value");
  EXPECT_THROW(AnsiStrToCurr("abc"), EDIRIDIConvertError);
}

TEST(ValueText, IntegerValidityBounds) {
  // Each row gives the verdict of the four integer tests on one text. 65535 fits a Word but not a
  // SmallInt, -1 the other way round, and 2147483648 needs a LargeInt.
  const struct {
    const char* Text;
    bool Integer, SmallInt, Word, LargeInt;
  } cases[] = {
      {"0", true, true, true, true},
      {"-1", true, true, false, true},
      {"32767", true, true, true, true},
      {"32768", true, false, true, true},
      {"-32768", true, true, false, true},
      {"-32769", true, false, false, true},
      {"65535", true, false, true, true},
      {"65536", true, false, false, true},
      {"70000", true, false, false, true},
      {"2147483647", true, false, false, true},
      {"2147483648", false, false, false, true},
      {"-2147483648", true, false, false, true},
      {"9223372036854775807", false, false, false, true},
      {"9223372036854775808", false, false, false, false},
      {"-9223372036854775808", false, false, false, true},
      {"1.5", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(IsValidIntegerStr(c.Text), c.Integer);
    EXPECT_EQ(IsValidSmallIntStr(c.Text), c.SmallInt);
    EXPECT_EQ(IsValidWordStr(c.Text), c.Word);
    EXPECT_EQ(IsValidLargeIntStr(c.Text), c.LargeInt);
  }
}

// Pairs of an accepted and a refused text, several of them one step apart: 5807 against 5808 in
// the last decimals of a Currency, or 29 February in a leap year and in a common one. "12" and
// "2024-03-07 10" fail because a time needs a colon.
TEST(ValueText, ValidityTestsMatchTheReaders) {
  EXPECT_TRUE(IsValidAnsiBooleanStr("true"));
  EXPECT_FALSE(IsValidAnsiBooleanStr("yes"));
  EXPECT_TRUE(IsValidAnsiFloatStr("1E20"));
  EXPECT_FALSE(IsValidAnsiFloatStr("1e"));
  EXPECT_TRUE(IsValidAnsiCurrStr("922337203685477.5807"));
  EXPECT_FALSE(IsValidAnsiCurrStr("922337203685477.5808"));
  EXPECT_TRUE(IsValidAnsiDateStr("2024-02-29"));
  EXPECT_FALSE(IsValidAnsiDateStr("2023-02-29"));
  EXPECT_TRUE(IsValidAnsiTimeStr("12:00 AM"));
  EXPECT_FALSE(IsValidAnsiTimeStr("12"));
  EXPECT_TRUE(IsValidAnsiDateTimeStr("2024-03-07 10:05:00.500"));
  EXPECT_FALSE(IsValidAnsiDateTimeStr("2024-03-07 10"));
}

TEST(ValueText, FieldValueTextsByType) {
  // A blob accepts empty text and nothing else, while strings and byte types accept anything, as
  // does a type without a rule of its own, here 13. The date and time keywords ignore case, and a
  // timestamp takes all three of them, whereas a date refuses CURRENT_TIMESTAMP.
  const struct {
    const char* Text;
    Byte Type;
    bool Valid;
  } cases[] = {
      {"", DIRIDI_BLOB, true},
      {"x", DIRIDI_BLOB, false},
      {"anything", DIRIDI_STRING, true},
      {"anything", DIRIDI_BYTES, true},
      {"anything", DIRIDI_VARBYTES, true},
      {"current_date", DIRIDI_DATE, true},
      {"2024-03-07", DIRIDI_DATE, true},
      {"CURRENT_TIMESTAMP", DIRIDI_DATE, false},
      {"Current_Time", DIRIDI_TIME, true},
      {"10:05", DIRIDI_TIME, true},
      {"current_timestamp", DIRIDI_TIMESTAMP, true},
      {"CURRENT_DATE", DIRIDI_TIMESTAMP, true},
      {"CURRENT_TIME", DIRIDI_TIMESTAMP, true},
      {"2024-03-07", DIRIDI_TIMESTAMP, true},
      {"10:05", DIRIDI_TIMESTAMP, true},
      {"2024-03-07 10:05", DIRIDI_TIMESTAMP, true},
      {"now", DIRIDI_TIMESTAMP, false},
      {"FALSE", DIRIDI_BOOLEAN, true},
      {"70000", DIRIDI_SMALLINT, false},
      {"70000", DIRIDI_INTEGER, true},
      {"70000", DIRIDI_WORD, false},
      {"12.5", DIRIDI_FLOAT, true},
      {"12.5", DIRIDI_BCD, true},
      {"12,5", DIRIDI_BCD, false},
      {"-9223372036854775808", DIRIDI_LARGEINT, true},
      {"x", 13, true},
  };
  for (const auto& c : cases) {
    // The cast makes the type print as a number instead of a character.
    EXPECT_EQ(IsValidFieldValueText(c.Text, c.Type), c.Valid) << c.Text << " " << int(c.Type);
  }
}

}  // namespace
}  // namespace diridi
