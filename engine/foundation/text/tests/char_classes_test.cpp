/*
 * Runs each character class test over all 256 byte values and compares the accepted ones with a
 * full list, so a missing member and an extra one both fail. A set is then checked with a byte
 * above 127.
 */
#include "engine/foundation/text/char_classes.h"

#include <gtest/gtest.h>

#include <string>

namespace diridi {
namespace {

// Members come out in byte order, so expected lists must be sorted that way: "_" (95) stands
// between "Z" and "a".
std::string Members(bool (*Test)(char)) {
  std::string Out;
  for (int I = 0; I < 256; ++I)
    if (Test(static_cast<char>(I))) Out += static_cast<char>(I);
  return Out;
}

TEST(CharClasses, EachClassHasExactlyItsMembers) {
  std::string High;
  // Stops at 254 because byte 255 is no identifier character.
  for (int I = 128; I <= 254; ++I) High += static_cast<char>(I);
  const std::string Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  EXPECT_EQ(Members([](char C) { return IsIdentStartChar(C); }), Letters + High);
  EXPECT_EQ(Members([](char C) { return IsIdentChar(C); }),
            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz" + High);
  EXPECT_EQ(Members([](char C) { return IsDigitChar(C); }), "0123456789");
  EXPECT_EQ(Members([](char C) { return IsIdentSpecialChar(C); }), "!$@");
  EXPECT_EQ(Members([](char C) { return IsSymbolChar(C); }), "*+,-./:;<=>\\`");
}

TEST(CharClasses, CharSetMembership) {
  TDIRIDICharSet Set;
  IncludeChar(Set, '\xE9');
  EXPECT_TRUE(CharInSet(Set, '\xE9'));
  EXPECT_FALSE(CharInSet(Set, 'e'));
}

}  // namespace
}  // namespace diridi
