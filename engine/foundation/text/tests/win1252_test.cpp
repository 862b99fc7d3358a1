/*
 * Checks the Windows-1252 conversions and case mapping, over all 256 bytes where that is
 * practical. ICU's simple case mapping serves as the independent reference for the case tables.
 */
#include "engine/foundation/text/win1252.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace diridi {
namespace {

// Holds only because the unassigned bytes have a Unicode value of their own; mapped to a fallback,
// they could not come back.
TEST(Win1252, EveryByteRoundTripsThroughUtf16AndUtf8) {
  AnsiString All;
  for (int I = 0; I < 256; ++I) All += static_cast<char>(I);
  EXPECT_EQ(Utf16ToWin1252(Win1252ToUtf16(All)), All);
  EXPECT_EQ(Utf8ToWin1252(Win1252ToUtf8(All)), All);
}

TEST(Win1252, HighControlRangeMapsToItsUnicodeCharacters) {
  const struct {
    Byte B;
    char16_t U;
  } Cases[] = {{0x80, 0x20AC}, {0x8A, 0x0160}, {0x8C, 0x0152}, {0x92, 0x2019},
               {0x96, 0x2013}, {0x99, 0x2122}, {0x9F, 0x0178}, {0x81, 0x0081},
               {0x9D, 0x009D}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {'A', 'A'}};
  for (const auto& C : Cases) {
    EXPECT_EQ(Win1252ToUnicode(C.B), C.U) << int(C.B);
    Byte Back = 0;
    ASSERT_TRUE(UnicodeToWin1252(C.U, Back)) << int(C.B);
    EXPECT_EQ(Back, C.B);
  }
}

TEST(Win1252, CharactersOutsideTheCodePageBecomeTheFallback) {
  // A marker value, to show that a failed conversion leaves Out untouched.
  Byte Out = 0x55;
  EXPECT_FALSE(UnicodeToWin1252(0x0131, Out));  // dotless i
  EXPECT_EQ(Out, 0x55);
  // The emoji is a surrogate pair in UTF-16 yet yields a single "?". In the next check the literal
  // is split because "b" would otherwise be read as a further hex digit.
  EXPECT_EQ(Utf16ToWin1252(u"a\u0131b\U0001F600c"), "a?b?c");
  EXPECT_EQ(Utf8ToWin1252("a\xC4\xB1" "b"), "a?b");
}

TEST(Win1252, InvalidUtf8BytesAreKeptAsWin1252Bytes) {
  // A lone 0xE9 is not UTF-8; it stays the Windows-1252 e acute.
  EXPECT_EQ(Utf8ToWin1252("caf\xE9"), "caf\xE9");
  EXPECT_EQ(Utf8ToWin1252("\xC3"), "\xC3");                // truncated sequence
  EXPECT_EQ(Utf8ToWin1252("\xC0\xAF"), "\xC0\xAF");        // overlong "/"
  EXPECT_EQ(Utf8ToWin1252("\xE2\x82\xAC"), "\x80");        // euro sign
  EXPECT_EQ(Win1252ToUtf8("\x80"), "\xE2\x82\xAC");
}

TEST(Win1252, SystemCaseAgreesWithUnicodeSimpleCaseMapping) {
  for (int I = 0; I < 256; ++I) {
    const char16_t U = Win1252ToUnicode(static_cast<Byte>(I));
    // Preset to the byte itself, since UnicodeToWin1252 does not write on failure. The micro sign
    // 0xB5 has the upper case U+039C, which the code page lacks, so 0xB5 stays expected.
    Byte Expected = static_cast<Byte>(I);
    UnicodeToWin1252(static_cast<char32_t>(u_toupper(U)), Expected);
    EXPECT_EQ(SystemUpperChar(static_cast<Byte>(I)), Expected) << I;
    Expected = static_cast<Byte>(I);
    UnicodeToWin1252(static_cast<char32_t>(u_tolower(U)), Expected);
    EXPECT_EQ(SystemLowerChar(static_cast<Byte>(I)), Expected) << I;
  }
  // 0xFF goes up to 0x9F, far from the regular distance of 32; 0xDF and 0xB5 stay.
  AnsiString S = "abc\xE9\xFF\xDF\xB5";
  SystemUpperCase(S);
  EXPECT_EQ(S, "ABC\xC9\x9F\xDF\xB5");
  SystemLowerCase(S);
  EXPECT_EQ(S, "abc\xE9\xFF\xDF\xB5");
}

TEST(Win1252, HasNoLeadBytes) {
  for (int I = 0; I < 256; ++I) EXPECT_FALSE(IsLeadByte(static_cast<Byte>(I)));
}

}  // namespace
}  // namespace diridi
