/*
 * Checks that ScrambleBuffer XORs a buffer in place with one rising and one falling byte counter,
 * that a second run with the same two start values undoes the first, and that length 0 changes
 * nothing.
 */
#include "engine/foundation/crypto/scrambler.h"

#include <gtest/gtest.h>

#include <vector>

namespace diridi {
namespace {

TEST(Scrambler, CountersRiseAndFallModulo256) {
  // Byte i is XORed with (First + i) and (Second - i), both taken mod 256.
  std::vector<Byte> buffer(600, 0);
  // The buffer starts as zeros, so the result is the XOR stream itself. The first counter wraps
  // from 255 to 0 at byte 6, the second from 0 to 255 at byte 4.
  ScrambleBuffer(buffer.data(), buffer.size(), 250, 3);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    Byte expected = Byte(Byte(250 + i) ^ Byte(3 - i));
    ASSERT_EQ(buffer[i], expected) << "byte " << i;
  }
}

TEST(Scrambler, SecondRunRestoresTheBuffer) {
  const Byte params[][2] = {{0, 0}, {1, 255}, {0x5A, 0xC3}, {255, 255}};
  std::vector<Byte> original(1000);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = Byte(i * 31 + 7);
  for (const auto& p : params) {
    std::vector<Byte> buffer = original;
    ScrambleBuffer(buffer.data(), buffer.size(), p[0], p[1]);
    if (p[0] != p[1]) {
      EXPECT_NE(buffer, original);
    }
    ScrambleBuffer(buffer.data(), buffer.size(), p[0], p[1]);
    EXPECT_EQ(buffer, original) << int(p[0]) << "," << int(p[1]);
  }
}

TEST(Scrambler, EmptyBufferIsLeftAlone) {
  // A null pointer is accepted together with length 0, so it must not be read.
  ScrambleBuffer(nullptr, 0, 1, 2);
  Byte Guard[2] = {0xAA, 0x55};
  ScrambleBuffer(Guard, 0, 1, 2);
  EXPECT_EQ(Guard[0], 0xAA);
  EXPECT_EQ(Guard[1], 0x55);
}

}  // namespace
}  // namespace diridi
