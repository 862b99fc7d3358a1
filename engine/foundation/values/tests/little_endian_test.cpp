/*
 * Checks the helpers that store numbers in byte arrays with the lowest byte first, by looking at
 * single bytes and then reading the value back. Looking at the bytes matters because a writer and
 * reader that shared the wrong order would still agree with each other.
 */
#include "engine/foundation/values/little_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace diridi {
namespace {

TEST(LittleEndian, IntegersAreWrittenLowByteFirst) {
  std::array<Byte, 8> B{};
  // The two bytes differ, so swapping them cannot go unnoticed.
  PutUInt16LE(B.data(), 0xA1B2);
  EXPECT_EQ(B[0], 0xB2);
  EXPECT_EQ(B[1], 0xA1);
  EXPECT_EQ(GetUInt16LE(B.data()), 0xA1B2);

  PutUInt32LE(B.data(), 0x11223344u);
  EXPECT_EQ(B[0], 0x44);
  EXPECT_EQ(B[3], 0x11);
  EXPECT_EQ(GetUInt32LE(B.data()), 0x11223344u);

  PutUInt64LE(B.data(), 0x0102030405060708ull);
  EXPECT_EQ(B[0], 0x08);
  EXPECT_EQ(B[7], 0x01);
  EXPECT_EQ(GetUInt64LE(B.data()), 0x0102030405060708ull);
}

TEST(LittleEndian, SignedValuesKeepTheirBits) {
  std::array<Byte, 4> B{};
  for (Integer V : {0, 1, -1, std::numeric_limits<Integer>::min(), std::numeric_limits<Integer>::max()}) {
    PutInt32LE(B.data(), V);
    EXPECT_EQ(GetInt32LE(B.data()), V);
  }
  PutInt32LE(B.data(), -2);
  // -2 is 0xFFFFFFFE in two's complement, so its lowest byte comes first.
  EXPECT_EQ(B, (std::array<Byte, 4>{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(LittleEndian, DoublesRoundTripBitForBit) {
  std::array<Byte, 8> B{};
  PutDoubleLE(B.data(), 1.0);  // 0x3FF0000000000000
  EXPECT_EQ(B[7], 0x3F);
  EXPECT_EQ(B[6], 0xF0);
  EXPECT_EQ(B[0], 0x00);
  for (double V : {0.0, -0.0, 1.5, -86400000.25, std::numeric_limits<double>::denorm_min()}) {
    PutDoubleLE(B.data(), V);
    const double Back = GetDoubleLE(B.data());
    // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal and would miss a
    // lost sign.
    EXPECT_EQ(std::memcmp(&Back, &V, sizeof V), 0) << V;
  }
}

}  // namespace
}  // namespace diridi
