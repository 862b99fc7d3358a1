/*
 * Checks rounding and truncating to a number of decimals, for doubles and for Currency. Each table
 * row feeds one value to both operations, so the two expected results stand side by side. Rounding
 * takes halves away from zero and truncating cuts towards zero. Separate tests cover the limits:
 * decimals above the cap, doubles without a fraction, and Currency results outside the int64
 * range, which must raise.
 */
#include "engine/foundation/values/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/foundation/exceptions.h"

namespace diridi {
namespace {

TEST(Rounding, FloatsRoundHalfAwayFromZero) {
  // Decimals is an int so that the trace prints it as a number; it is cast to Byte for the calls.
  const struct {
    int Decimals;
    double Value, Rounded, Truncated;
  } cases[] = {
      {1, 2.25, 2.3, 2.2},
      {1, -2.25, -2.3, -2.2},
      {2, 2.349, 2.35, 2.34},
      {2, -2.349, -2.35, -2.34},
      {0, 0.5, 1, 0},
      {0, -0.5, -1, 0},
      {0, 0.4, 0, 0},
      {0, 2.5, 3, 2},
      {0, 99.5, 100, 99},
      {2, 0.995, 1, 0.99},
      {1, 0.04, 0, 0},
      {1, 0.05, 0.1, 0},
      {3, 1234.5, 1234.5, 1234.5},
      {0, 0, 0, 0},
      // As the values read, not as their binary products land.
      {2, 0.29, 0.29, 0.29},
      {2, 1.005, 1.01, 1},
      {1, 0.3, 0.3, 0.3},
      {2, 4.35, 4.35, 4.35},
      {20, 1.2345678901234567e-10, 1.2345678901e-10, 1.2345678901e-10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Decimals << " " << c.Value);
    EXPECT_EQ(RoundFloat(static_cast<Byte>(c.Decimals), c.Value), c.Rounded);
    EXPECT_EQ(TruncFloat(static_cast<Byte>(c.Decimals), c.Value), c.Truncated);
  }
}

TEST(Rounding, DecimalsAbove20CountAs20) {
  const double x = 1.2345678901234567e-10;
  EXPECT_EQ(RoundFloat(30, x), RoundFloat(20, x));
  EXPECT_EQ(TruncFloat(255, x), TruncFloat(20, x));
  // Shows that 20 decimals really do cut this value; without it, functions that returned x
  // untouched would pass the two checks above.
  EXPECT_NE(RoundFloat(20, x), x);
}

TEST(Rounding, FloatsWithoutAFractionComeBackUnchanged) {
  // Doubles from 2^52 up have no fraction bits. 9.3e18 and 1.8e19 lie beyond INT64_MAX, so an
  // implementation that went through a 64-bit integer would have to leave them alone.
  const double values[] = {1e300, -1e300, 9.3e18, -9.3e18, 1.8e19, 4503599627370497.0,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double v : values) {
    EXPECT_EQ(RoundFloat(0, v), v) << v;
    EXPECT_EQ(TruncFloat(0, v), v) << v;
    EXPECT_EQ(RoundFloat(20, v), v) << v;
  }
  EXPECT_TRUE(std::isnan(RoundFloat(2, std::nan(""))));
  EXPECT_TRUE(std::isnan(TruncFloat(2, std::nan(""))));
}

TEST(Rounding, CurrencyRoundsAndTruncatesExactly) {
  // The values are in ten-thousandths, so n decimals keep multiples of 10^(4-n). With 1 decimal
  // the step is 1000: -25700, which is -2.57, rounds to -26000 and truncates to -25000. Four
  // decimals or more change nothing.
  const struct {
    int Decimals;
    std::int64_t Value, Rounded, Truncated;
  } cases[] = {
      {0, 25000, 30000, 20000},
      {0, -25000, -30000, -20000},
      {1, -25700, -26000, -25000},
      {2, 12345, 12300, 12300},
      {3, 12345, 12350, 12340},
      {3, -12345, -12350, -12340},
      {2, 12350, 12400, 12300},
      {0, 4999, 0, 0},
      {0, 5000, 10000, 0},
      {4, 12345, 12345, 12345},
      {9, -12345, -12345, -12345},
      {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Decimals << " " << c.Value);
    EXPECT_EQ(RoundCurrency(static_cast<Byte>(c.Decimals), Currency{c.Value}).Scaled, c.Rounded);
    EXPECT_EQ(TruncCurrency(static_cast<Byte>(c.Decimals), Currency{c.Value}).Scaled, c.Truncated);
  }
}

TEST(Rounding, CurrencyAtTheEdgesOfItsRange) {
  // -922337203685477.5808 truncates to -922337203685477 and rounds away from
  // zero to -922337203685478, which no Currency holds.
  EXPECT_EQ(TruncCurrency(0, Currency{INT64_MIN}).Scaled, -9223372036854770000);
  EXPECT_THROW(RoundCurrency(0, Currency{INT64_MIN}), EDIRIDIConvertError);
  EXPECT_THROW(RoundCurrency(0, Currency{INT64_MAX}), EDIRIDIConvertError);
  // At three decimals the step is 10, so INT64_MAX, ending in 5807, truncates to 5800. Rounding it
  // would need 5810, which is out of range and raises.
  EXPECT_EQ(TruncCurrency(3, Currency{INT64_MAX}).Scaled, 9223372036854775800);
  EXPECT_THROW(RoundCurrency(3, Currency{INT64_MAX}), EDIRIDIConvertError);
  // INT64_MAX - 7 is already a multiple of 10 and must pass without a false overflow.
  EXPECT_EQ(RoundCurrency(3, Currency{INT64_MAX - 7}).Scaled, 9223372036854775800);
  EXPECT_EQ(RoundCurrency(4, Currency{INT64_MAX}).Scaled, INT64_MAX);
}

}  // namespace
}  // namespace diridi
