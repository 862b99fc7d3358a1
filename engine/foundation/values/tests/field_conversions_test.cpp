/*
 * Checks the conversions that work in place: one byte buffer holds text, is overwritten with the
 * stored binary value, and may then be turned back into text. The helpers below build such buffers
 * and read the stored bytes independently of the engine, so that a conversion is checked against
 * its byte layout as well as its inverse. The tests also fix the outcome of bad input: false is
 * returned and the buffer receives a defined value or empty text. Types a conversion does not
 * handle return true and leave the buffer alone.
 */
#include "engine/foundation/values/field_conversions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/tests/value_test_support.h"

namespace diridi {
namespace {

using testing_support::D;

// A value buffer of a given size holding a text.
std::vector<Byte> TextBuffer(const std::string& text, std::size_t size = 64) {
  // The filler is not zero, so reading beyond the terminator would pick up junk and fail the test.
  std::vector<Byte> buffer(size, 0xEE);
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), size));
  // Text that fills or exceeds the buffer gets no terminator, and the copy above cuts off the
  // excess. The tests of buffer limits depend on this.
  if (text.size() < size) buffer[text.size()] = 0;
  return buffer;
}

// Reads up to the first zero byte, so the buffer must hold a terminated text.
std::string TextOf(const std::vector<Byte>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()));
}

// Puts the value together low byte first, whatever the host's byte order; the buffer must have at
// least four bytes.
Integer Int32At(const std::vector<Byte>& b) {
  return static_cast<Integer>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                              std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
}

double DoubleAt(const std::vector<Byte>& b) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= std::uint64_t{b[static_cast<std::size_t>(i)]} << (8 * i);
  double d = 0;
  // Copying the bits gives the double without reading an integer through a pointer of another
  // type.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

TEST(FieldConversions, EngineTextToStoredDatesAndTimes) {
  auto date = TextBuffer("2024-03-07");
  EXPECT_TRUE(AnsiStrToDateTimeField(date.data(), date.size(), DIRIDI_DATE));
  EXPECT_EQ(Int32At(date), DateTimeToStoredDate(D(2024, 3, 7)));

  auto time = TextBuffer("10:05:00.500");
  EXPECT_TRUE(AnsiStrToDateTimeField(time.data(), time.size(), DIRIDI_TIME));
  // 10 * 3600000 + 5 * 60000 + 500 ms.
  EXPECT_EQ(Int32At(time), 36300500);

  auto stamp = TextBuffer("2024-03-07 10:05");
  EXPECT_TRUE(AnsiStrToDateTimeField(stamp.data(), stamp.size(), DIRIDI_TIMESTAMP));
  EXPECT_EQ(DoubleAt(stamp), DateTimeToStoredTimestamp(D(2024, 3, 7, 10, 5)));

  auto other = TextBuffer("2024-03-07");
  // A string field is not a date or time, which counts as success with nothing to convert.
  EXPECT_TRUE(AnsiStrToDateTimeField(other.data(), other.size(), DIRIDI_STRING));
  EXPECT_EQ(TextOf(other), "2024-03-07");
}

TEST(FieldConversions, BadTextStoresDateTimeZero) {
  auto date = TextBuffer("2024-02-30");
  EXPECT_FALSE(AnsiStrToDateTimeField(date.data(), date.size(), DIRIDI_DATE));
  // The fallback is a TDateTime of 0, stored as day 693594, and not a stored 0, which would lie
  // before day 1. For a time the same zero is midnight, stored as 0.
  EXPECT_EQ(Int32At(date), 693594);
  auto time = TextBuffer("25:00");
  EXPECT_FALSE(AnsiStrToDateTimeField(time.data(), time.size(), DIRIDI_TIME));
  EXPECT_EQ(Int32At(time), 0);
  auto stamp = TextBuffer("soon");
  EXPECT_FALSE(StrToDateTimeField(stamp.data(), stamp.size(), DIRIDI_TIMESTAMP, "mm/dd/yyyy",
                                  "hh:mm"));
  EXPECT_EQ(DoubleAt(stamp), 693594.0 * 86400000.0);
}

TEST(FieldConversions, TextWithoutTerminatorAndTinyBuffersStayInBounds) {
  // Ten bytes of text and no zero byte: read to the end, never past it.
  auto unterminated = TextBuffer("2024-03-07", 10);
  EXPECT_TRUE(AnsiStrToDateTimeField(unterminated.data(), unterminated.size(), DIRIDI_DATE));
  EXPECT_EQ(Int32At(unterminated), DateTimeToStoredDate(D(2024, 3, 7)));
  // Only "1:0" fits, and three bytes could not take the four-byte stored time anyway.
  auto tiny = TextBuffer("1:00", 3);
  EXPECT_FALSE(AnsiStrToDateTimeField(tiny.data(), tiny.size(), DIRIDI_TIME));
  // Six bytes hold the stored date but not the ten characters and terminator of its text; the
  // result is then an empty text instead of a cut one.
  std::vector<Byte> small(6, 0);
  const Integer day = DateTimeToStoredDate(D(2024, 3, 7));
  std::memcpy(small.data(), &day, 4);
  EXPECT_FALSE(DateTimeFieldToStr(small.data(), small.size(), DIRIDI_DATE, "yyyy-mm-dd", ""));
  EXPECT_EQ(small[0], 0);
  std::vector<Byte> three(3, 0x55);
  // A float needs 8 bytes and a BCD 34, so neither may be read from or written to this buffer.
  EXPECT_FALSE(NumberFieldToStr(three.data(), three.size(), DIRIDI_FLOAT, '.'));
  EXPECT_FALSE(StrToNumberField(three.data(), three.size(), DIRIDI_BCD, '.'));
}

TEST(FieldConversions, FormattedDatesAndTimesRoundTrip) {
  // Each text must come back character for character, so every row is written exactly as its
  // format prints it, leading zeros included. Years 1, 5 and 1799 cover dates below TDateTime
  // zero.
  const struct {
    Byte Type;
    const char* DateFormat;
    const char* TimeFormat;
    const char* Text;
  } cases[] = {
      {DIRIDI_DATE, "mm/dd/yyyy", "", "03/07/2024"},
      {DIRIDI_DATE, "yyyy-mm-dd", "", "0005-01-01"},
      {DIRIDI_DATE, "dd.mm.yyyy", "", "31.12.1899"},
      {DIRIDI_TIME, "", "hh:mm:ss AM/PM", "10:05:03 PM"},
      {DIRIDI_TIME, "", "h:mm AM/PM", "12:30 AM"},
      {DIRIDI_TIME, "", "hh:mm:ss.zzz", "23:59:59.999"},
      {DIRIDI_TIMESTAMP, "yyyy-mm-dd", "hh:mm:ss.zzz", "2024-03-07 10:05:00.500"},
      {DIRIDI_TIMESTAMP, "mm/dd/yyyy", "h:mm AM/PM", "12/31/1799 1:30 PM"},
      {DIRIDI_TIMESTAMP, "yyyy-mm-dd", "hh:mm", "0001-01-01 00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto buffer = TextBuffer(c.Text);
    // ASSERT, because formatting after a failed parse would only report a second, misleading
    // error.
    ASSERT_TRUE(StrToDateTimeField(buffer.data(), buffer.size(), c.Type, c.DateFormat,
                                   c.TimeFormat));
    ASSERT_TRUE(DateTimeFieldToStr(buffer.data(), buffer.size(), c.Type, c.DateFormat,
                                   c.TimeFormat));
    EXPECT_EQ(TextOf(buffer), c.Text);
  }
}

TEST(FieldConversions, ATimeIsShownOnDayOne) {
  std::vector<Byte> buffer(32, 0);
  const Integer msecs = 13 * 3600000 + 30 * 60000;
  std::memcpy(buffer.data(), &msecs, 4);
  // The date letters stand in the time format, since a time field uses only that one. They show 1
  // January of year 1 because the field stores no date.
  ASSERT_TRUE(DateTimeFieldToStr(buffer.data(), buffer.size(), DIRIDI_TIME, "", "yyyy-mm-dd hh:nn"));
  EXPECT_EQ(TextOf(buffer), "0001-01-01 13:30");
}

TEST(FieldConversions, DamagedStoredValuesGiveFalseAndEmptyText) {
  std::vector<Byte> stamp(32, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::memcpy(stamp.data(), &nan, 8);
  EXPECT_FALSE(DateTimeFieldToStr(stamp.data(), stamp.size(), DIRIDI_TIMESTAMP, "yyyy", "hh"));
  EXPECT_EQ(TextOf(stamp), "");
  std::vector<Byte> time(32, 0);
  // A stored time counts milliseconds since midnight, so a negative one is damaged.
  const Integer badTime = -5;
  std::memcpy(time.data(), &badTime, 4);
  EXPECT_FALSE(DateTimeFieldToStr(time.data(), time.size(), DIRIDI_TIME, "", "hh:nn"));
  EXPECT_EQ(TextOf(time), "");
  std::vector<Byte> bcd(40, 0);
  bcd[0] = 4;
  bcd[1] = 2;
  // The half-bytes A and B are not decimal digits.
  bcd[2] = 0xAB;
  EXPECT_FALSE(NumberFieldToStr(bcd.data(), bcd.size(), DIRIDI_BCD, '.'));
  EXPECT_EQ(TextOf(bcd), "");
}

// The decimal character is an argument here, so these conversions need no change to the format
// settings.
TEST(FieldConversions, NumbersWithACallerGivenDecimalCharacter) {
  auto f = TextBuffer("12,5");
  EXPECT_TRUE(StrToNumberField(f.data(), f.size(), DIRIDI_FLOAT, ','));
  EXPECT_EQ(DoubleAt(f), 12.5);
  EXPECT_TRUE(NumberFieldToStr(f.data(), f.size(), DIRIDI_FLOAT, ','));
  EXPECT_EQ(TextOf(f), "12,5");

  auto b = TextBuffer("-0,5");
  EXPECT_TRUE(StrToNumberField(b.data(), b.size(), DIRIDI_BCD, ','));
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 0x81);
  EXPECT_EQ(b[2], 0x05);
  // Scaled counts ten-thousandths: -0.5 * 10000 = -5000.
  EXPECT_EQ(BcdToCurrency(b.data()).Scaled, -5000);
  EXPECT_TRUE(NumberFieldToStr(b.data(), b.size(), DIRIDI_BCD, ','));
  EXPECT_EQ(TextOf(b), "-0,5");

  auto bad = TextBuffer("12x");
  EXPECT_FALSE(StrToNumberField(bad.data(), bad.size(), DIRIDI_FLOAT, '.'));
  // Bad text leaves a valid zero in the buffer, so a caller that ignores the result does not read
  // leftover characters as a number.
  EXPECT_EQ(DoubleAt(bad), 0.0);
  auto badBcd = TextBuffer("12x");
  EXPECT_FALSE(StrToNumberField(badBcd.data(), badBcd.size(), DIRIDI_BCD, '.'));
  EXPECT_EQ(BcdToCurrency(badBcd.data()).Scaled, 0);

  // Neither an integer nor a date is handled by the number conversions, so both calls succeed and
  // the text survives.
  auto untouched = TextBuffer("abc");
  EXPECT_TRUE(StrToNumberField(untouched.data(), untouched.size(), DIRIDI_INTEGER, '.'));
  EXPECT_TRUE(NumberFieldToStr(untouched.data(), untouched.size(), DIRIDI_DATE, '.'));
  EXPECT_EQ(TextOf(untouched), "abc");
}

}  // namespace
}  // namespace diridi
