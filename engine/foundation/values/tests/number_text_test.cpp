/*
 * Checks how numbers become text and come back again: integers, doubles and Currency, whose Scaled
 * field counts ten-thousandths. Tables pair an input with the exact text or value expected, while
 * random tests compare a conversion with its inverse or with the standard library. Rows marked
 * invalid expect the Try functions to return false, and the raising forms are checked through
 * ErrorOf or EXPECT_THROW. One test changes the current format settings through a guard, which
 * shows how a separator given by the caller relates to the current one.
 */
#include "engine/foundation/values/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/format_settings.h"
#include "engine/foundation/values/tests/value_test_support.h"

namespace diridi {
namespace {

using testing_support::ErrorOf;

// Both separators change together, so the point loses its role as decimal mark: with these
// settings current, StrToFloatA takes "12,5" and refuses "12.5".
TDIRIDIFormatSettings CommaDecimal() {
  TDIRIDIFormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  return s;
}

TEST(NumberText, IntegerText) {
  EXPECT_EQ(IntToStrA(0), "0");
  EXPECT_EQ(IntToStrA(-42), "-42");
  EXPECT_EQ(IntToStrA(INT32_MIN), "-2147483648");
  EXPECT_EQ(Int64ToStrA(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(Int64ToStrA(INT64_MAX), "9223372036854775807");
}

TEST(NumberText, IntegerParsing) {
  // Leading blanks and a plus sign are accepted, but a trailing blank makes the text invalid. The
  // limits are tested on both sides: 2147483647 reads, 2147483648 does not. Value has no meaning
  // in rows that are not Valid.
  const struct {
    const char* Text;
    bool Valid;
    Integer Value;
  } cases[] = {
      {"12", true, 12},          {"  12", true, 12},   {"+5", true, 5},
      {"-0", true, 0},           {"-2147483648", true, INT32_MIN},
      {"2147483647", true, INT32_MAX},                 {"2147483648", false, 0},
      {"-2147483649", false, 0}, {"12 ", false, 0},    {"", false, 0},
      {"-", false, 0},           {"1.0", false, 0},    {"0x10", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    Integer value = 0;
    EXPECT_EQ(TryStrToInt(c.Text, value), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
  EXPECT_EQ(ErrorOf([] { StrToIntA("12x"); }), "'12x' is not a valid integer value");
  EXPECT_EQ(StrToInt64A("-9223372036854775808"), INT64_MIN);
  // One more than INT64_MAX must raise rather than wrap to a negative number.
  EXPECT_THROW(StrToInt64A("9223372036854775808"), EDIRIDIConvertError);
}

TEST(NumberText, FloatTextIsShortestAndReadable) {
  // Plain notation runs from 0.0001 up to values below 1e15; outside that range the text takes an
  // exponent, without a plus sign or padding zeros. So 1e14 is written out in full while 1e15
  // gives "1E15", and 0.00001 gives "1E-5". Negative zero loses its sign. The digits are the
  // fewest that read back to the same double, hence the long text for 0.1 + 0.2.
  const struct {
    double Value;
    const char* Text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {12.5, "12.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {1234567.25, "1234567.25"},
      {1e14, "100000000000000"},
      {99999999999999.9, "99999999999999.9"},
      {-0.00012345678901234567, "-0.00012345678901234567"},
      {-1.2345678901234568e-05, "-1.2345678901234568E-5"},
      {DBL_MAX, "1.7976931348623157E308"},
      {-5e-324, "-5E-324"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStrDec('.', c.Value), c.Text) << c.Text;
}

TEST(NumberText, FloatTextReadsBackBitForBit) {
  // The fixed seed makes a failure repeatable. The listed values leave out -0.0, because its text
  // "0" has no sign and could not restore the sign bit.
  std::mt19937_64 random(20240307);
  std::vector<double> values = {DBL_MAX, -DBL_MAX, DBL_MIN, 4.9e-324, 1.0 / 3, 2.0 / 3,
                                123456.789, 9007199254740993.0};
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread over the whole exponent range, where random decimal values would
    // cluster in a few magnitudes. Patterns that form an infinity or NaN are dropped.
    const std::uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) values.push_back(value);
  }
  for (double v : values) {
    for (char decimal : {'.', ','}) {
      const std::string text = FloatToStrDec(decimal, v);
      double back = 0;
      ASSERT_TRUE(TryStrToFloat(text, decimal, back)) << text;
      // Comparing bytes is stricter than ==, which would also accept 0.0 for -0.0.
      ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    }
  }
}

// The digits as the general shortest-form search gives them.
TDecimalDigits GeneralShortestDigits(double Value) {
  // The longest shortest-form double in scientific notation needs 24 characters, such as
  // -1.7976931348623157e+308, so to_chars cannot run out of room and its error code needs no
  // check.
  char Text[48];
  const char* End = std::to_chars(Text, Text + sizeof Text, Value, std::chars_format::scientific).ptr;
  TDecimalDigits Result;
  const char* At = Text;
  if (*At == '-') {
    Result.Negative = true;
    ++At;
  }
  // Collects the mantissa without its point. For -12.5 the text is "-1.25e+01", which gives
  // Negative, Digits "125" and Exponent 1: the exponent belongs to a point placed after the first
  // digit.
  for (; At < End && *At != 'e'; ++At) {
    if (*At != '.') Result.Digits += *At;
  }
  // from_chars accepts a minus sign but no plus sign, so a "+" after the "e" has to be skipped by
  // hand.
  std::from_chars(At + (At[1] == '+' ? 2 : 1), End, Result.Exponent);
  while (Result.Digits.size() > 1 && Result.Digits.back() == '0') Result.Digits.pop_back();
  return Result;
}

TEST(NumberText, ShortDecimalsGetTheDigitsOfTheGeneralSearch) {
  std::mt19937_64 Random(20261214);
  std::vector<double> Values = {0.1,    0.2,     0.3,    0.1 + 0.2, 0.0001,  0.00015, 12.5,
                                1e14,   1e15,    1e15 - 1, 999999999999999.0, 99999999999999.9,
                                9.9999, 99999.0, 0.125,  1234567.25, 5e-5,   123456789012.3456,
                                4503599627370495.5, 9007199254740991.0};
  for (int I = 0; I < 20000; ++I) {
    // Integers and values of one to four decimals, of every length.
    const int Decimals = static_cast<int>(Random() % 5);
    // The limit is a power of two from 2 to 2^53, so the units vary in length and still convert to
    // double exactly.
    const std::uint64_t Limit = std::uint64_t{1} << (1 + Random() % 53);
    const auto Units = static_cast<double>(Random() % Limit);
    // Units 12345 with 2 decimals give 123.45; odd rounds give the negative value.
    Values.push_back((I % 2 == 0 ? 1 : -1) * Units / std::pow(10.0, Decimals));
    // The neighbouring double towards zero usually needs 16 or 17 digits, so each short decimal is
    // paired with a value that a shortcut for short decimals must not mistake for it.
    Values.push_back(std::nextafter(Values.back(), 0.0));
  }
  for (double V : Values) {
    // Units can come out as 0, and this comparison skips both 0.0 and -0.0.
    if (V == 0) continue;
    const TDecimalDigits Expected = GeneralShortestDigits(V);
    const TDecimalDigits Got = ShortestDecimalDigits(V);
    ASSERT_EQ(Got.Digits, Expected.Digits) << V;
    ASSERT_EQ(Got.Exponent, Expected.Exponent) << V;
    ASSERT_EQ(Got.Negative, Expected.Negative) << V;
  }
}

TEST(NumberText, FloatParsing) {
  // Unlike integers, floats may have blanks on both sides. One side of the point may be empty, as
  // in ".5" and "5.", but not both. An exponent needs digits before and after the "e", and a value
  // too large for a double, such as "1e999", is refused instead of becoming infinity.
  const struct {
    const char* Text;
    bool Valid;
    double Value;
  } cases[] = {
      {"12.5", true, 12.5},  {" -12.5 ", true, -12.5}, {"+3", true, 3},     {".5", true, 0.5},
      {"5.", true, 5},       {"1.5E3", true, 1500},    {"1e-2", true, 0.01}, {"inf", true, INFINITY},
      {"", false, 0},        {".", false, 0},          {"1,5", false, 0},    {"1.2.3", false, 0},
      {"1e", false, 0},      {"e5", false, 0},         {"1 000", false, 0},  {"1e999", false, 0},
      {"0x1p3", false, 0},
  };
  for (const auto& c : cases) {
    double value = 0;
    EXPECT_EQ(TryStrToFloat(c.Text, '.', value), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
  // NaN is unequal to itself, so it cannot be a row of the table, which compares with EXPECT_EQ.
  double nan = 0;
  EXPECT_TRUE(TryStrToFloat("NaN", '.', nan));
  EXPECT_TRUE(std::isnan(nan));
  EXPECT_EQ(ErrorOf([] { StrToFloatA("abc"); }), "'abc' is not a valid floating point value");
}

TEST(NumberText, CurrentSeparatorAndCallerGivenOnes) {
  EXPECT_EQ(FloatToStrA(12.5), "12.5");
  EXPECT_EQ(FloatToStrDec(';', 12.5), "12;5");
  EXPECT_EQ(StrToFloatDec("12;5", ';'), 12.5);
  EXPECT_EQ(CurrToStrDec(',', Currency{125000}), "12,5");
  EXPECT_EQ(StrToCurrDec("12,5", ','), Currency{125000});
  // The calls above ran with a point as the current separator; from here on the current separator
  // is a comma, which the functions without a separator argument follow.
  TDIRIDIFormatSettingsGuard guard(CommaDecimal());
  EXPECT_EQ(FloatToStrA(12.5), "12,5");
  EXPECT_EQ(CurrToStrA(Currency{125000}), "12,5");
  EXPECT_EQ(StrToFloatA("12,5"), 12.5);
  EXPECT_THROW(StrToFloatA("12.5"), EDIRIDIConvertError);
  EXPECT_EQ(StrToCurrA("-0,25"), Currency{-2500});
  // A caller-given "." stands for the current separator.
  EXPECT_EQ(StrToFloatDec("12.5", '.'), 12.5);
  // Writing differs from reading here: a "." passed to the writer is put into the text as it is,
  // even though the current separator is a comma.
  EXPECT_EQ(FloatToStrDec('.', 12.5), "12.5");
}

TEST(NumberText, CurrencyText) {
  // Trailing zeros are dropped, so 30000 gives "3". Each text is also read back, including the one
  // for INT64_MIN, whose magnitude does not fit a positive int64.
  const struct {
    std::int64_t Scaled;
    const char* Text;
  } cases[] = {
      {125000, "12.5"},
      {30000, "3"},
      {0, "0"},
      {-1, "-0.0001"},
      {-5000, "-0.5"},
      {12345678, "1234.5678"},
      {INT64_MAX, "922337203685477.5807"},
      {INT64_MIN, "-922337203685477.5808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CurrToStrDec('.', Currency{c.Scaled}), c.Text);
    Currency back;
    ASSERT_TRUE(TryStrToCurr(c.Text, '.', back)) << c.Text;
    EXPECT_EQ(back.Scaled, c.Scaled) << c.Text;
  }
}

// Halves round away from zero: 12.5 without decimals gives "13" and -12.5 gives "-13". A negative
// amount that rounds to zero loses its sign, as -0.0004 does at three decimals. Beyond four
// decimals zeros are appended. The last row rounds up to a number no Currency could hold, so the
// rounding must not depend on the result fitting one.
TEST(NumberText, CurrencyFixedText) {
  EXPECT_EQ(CurrToStrF(Currency{125000}, 2, '.'), "12.50");
  EXPECT_EQ(CurrToStrF(Currency{125000}, 0, '.'), "13");
  EXPECT_EQ(CurrToStrF(Currency{-125000}, 0, '.'), "-13");
  EXPECT_EQ(CurrToStrF(Currency{-4}, 3, ','), "0,000");
  EXPECT_EQ(CurrToStrF(Currency{-5}, 3, ','), "-0,001");
  EXPECT_EQ(CurrToStrF(Currency{12345}, 4, '.'), "1.2345");
  EXPECT_EQ(CurrToStrF(Currency{12345}, 6, '.'), "1.234500");
  EXPECT_EQ(CurrToStrF(Currency{INT64_MIN}, 2, '.'), "-922337203685477.58");
  EXPECT_EQ(CurrToStrF(Currency{INT64_MAX}, 0, '.'), "922337203685478");
}

TEST(NumberText, CurrencyParsingIsExact) {
  // Digits past the fourth decimal round half away from zero, and the range is checked after that
  // rounding: 922337203685477.58074 falls back to the maximum, while 922337203685477.58075 rounds
  // up past it and fails. The row with exponent 99999999999 needs an exponent too large for 32
  // bits to be refused cleanly.
  const struct {
    const char* Text;
    bool Valid;
    std::int64_t Scaled;
  } cases[] = {
      {"12.5", true, 125000},
      {" 0.1 ", true, 1000},
      {"0.00005", true, 1},
      {"0.00004999", true, 0},
      {"-0.00005", true, -1},
      {"1.5e2", true, 1500000},
      {"15E-4", true, 15},
      {"0.000000000000000000000000000000001", true, 0},
      {"922337203685477.5807", true, INT64_MAX},
      {"922337203685477.58074", true, INT64_MAX},
      {"-922337203685477.5808", true, INT64_MIN},
      {"922337203685477.5808", false, 0},
      {"922337203685477.58075", false, 0},
      {"1e15", false, 0},
      {"1e99999999999", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"1,5", false, 0},
      {"--1", false, 0},
  };
  for (const auto& c : cases) {
    Currency value;
    EXPECT_EQ(TryStrToCurr(c.Text, '.', value), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(value.Scaled, c.Scaled) << c.Text;
    }
  }
  // Currency parsing reports errors with the same wording as float parsing.
  EXPECT_EQ(ErrorOf([] { StrToCurrA("x1"); }), "'x1' is not a valid floating point value");
}

}  // namespace
}  // namespace diridi
