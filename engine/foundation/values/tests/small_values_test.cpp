/*
 * Checks small helpers on plain values: an increment that wraps, single-bit access, counts of
 * equal or zero bytes, and typed maximum and minimum functions. The cases sit mostly at the edges
 * of each type or argument range.
 */
#include "engine/foundation/values/small_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace diridi {
namespace {

TEST(SmallValues, IncIDWrapGoesFromTheLargestIntegerToOne) {
  EXPECT_EQ(IncIDWrap(2147483647), 1);
  EXPECT_EQ(IncIDWrap(0), 1);
  EXPECT_EQ(IncIDWrap(41), 42);
  EXPECT_EQ(IncIDWrap(2147483646), 2147483647);
  // Wrapping to 1 applies to the largest Integer; a negative value is simply incremented, so 0 can
  // be a result.
  EXPECT_EQ(IncIDWrap(-1), 0);
}

TEST(SmallValues, Bits) {
  Integer V = 0;
  SetBitValue(V, 0, true);
  // Bit 31 is the sign bit, so V turns negative and is compared as a Cardinal.
  SetBitValue(V, 31, true);
  EXPECT_EQ(static_cast<Cardinal>(V), 0x80000001U);
  EXPECT_TRUE(IsBitSet(V, 31));
  EXPECT_TRUE(IsBitSet(V, 0));
  EXPECT_FALSE(IsBitSet(V, 1));
  SetBitValue(V, 31, false);
  EXPECT_EQ(V, 1);
  SetBitValue(V, 32, true);   // out of range: nothing happens
  SetBitValue(V, -1, true);
  EXPECT_EQ(V, 1);
  // All bits of -1 are set, so false can come only from the range check on the bit number.
  EXPECT_FALSE(IsBitSet(-1, 32));
  EXPECT_FALSE(IsBitSet(-1, -1));
}

TEST(SmallValues, BytePrefixAndTrailRunsAreCappedAt254) {
  Byte A[300] = {};
  Byte B[300] = {};
  EXPECT_EQ(DupBytePrefixLength(A, B, 300), 254);
  EXPECT_EQ(DupBytePrefixLength(A, B, 10), 10);
  // The first difference, at index 3, ends the run even though all later bytes match.
  B[3] = 1;
  EXPECT_EQ(DupBytePrefixLength(A, B, 300), 3);
  EXPECT_EQ(DupBytePrefixLength(A, B, 0), 0);

  EXPECT_EQ(TrailByteCount(A, 300), 254);
  const Byte Key[] = {'a', 'b', 0, 0, 0};
  EXPECT_EQ(TrailByteCount(Key, 5), 3);
  // The length decides where the backward count starts: with 2 it starts at 'b', so the zeros
  // behind it do not count.
  EXPECT_EQ(TrailByteCount(Key, 2), 0);
  EXPECT_EQ(TrailByteCount(Key, 0), 0);
}

TEST(SmallValues, MaxAndMinReturnTheFirstOnATie) {
  EXPECT_EQ(MaxInteger(3, 7), 7);
  EXPECT_EQ(MinInteger(3, 7), 3);
  EXPECT_EQ(MaxLargeInt(-5, -9), -5);
  EXPECT_EQ(MinLargeInt(std::numeric_limits<LargeInt>::min(), 0),
            std::numeric_limits<LargeInt>::min());
  EXPECT_EQ(MaxWord(65535, 1), 65535);
  EXPECT_EQ(MinSmallInt(-32768, 5), -32768);
  EXPECT_EQ(MaxByte(200, 100), 200);
  EXPECT_EQ(MinByte(200, 100), 100);
  EXPECT_EQ(MaxCurrency(Currency::FromInt(2), Currency::FromScaled(1)), Currency::FromInt(2));
  EXPECT_EQ(MinCurrency(Currency::FromInt(2), Currency::FromScaled(1)), Currency::FromScaled(1));
  // Ties: +0.0 and -0.0 are equal; the first argument comes back.
  EXPECT_TRUE(std::signbit(MaxFloat(-0.0, 0.0)));
  EXPECT_FALSE(std::signbit(MinFloat(0.0, -0.0)));
  EXPECT_EQ(MaxFloat(1.5, 2.5), 2.5);
}

}  // namespace
}  // namespace diridi
