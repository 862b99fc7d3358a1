/*
 * Checks the small string helpers at their edges: negative and oversized counts, one-based
 * positions, delimiters at either end and character sets holding a zero byte.
 */
#include "engine/foundation/text/string_routines.h"

#include <gtest/gtest.h>

namespace diridi {
namespace {

TEST(StringRoutines, PadAndReplicate) {
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  EXPECT_EQ(PadRight("ab", 4, '.'), "ab..");
  EXPECT_EQ(PadLeft("abcd", 2, '0'), "abcd");  // never cut
  EXPECT_EQ(PadRight("abcd", -1, '0'), "abcd");
  EXPECT_EQ(ReplicateStr("ab", 3), "ababab");
  EXPECT_EQ(ReplicateStr("ab", 0), "");
  EXPECT_EQ(ReplicateStr("ab", -2), "");
}

// CopyStr counts from 1, so start 2 and count 3 give "bcd". Start 0 acts like 1, and a count past
// the end is cut to what is there.
TEST(StringRoutines, LeftRightAndCopy) {
  EXPECT_EQ(LeftStr("abc", 2), "ab");
  EXPECT_EQ(LeftStr("abc", 5), "abc");
  EXPECT_EQ(LeftStr("abc", -1), "");
  EXPECT_EQ(RightStr("abc", 2), "bc");
  EXPECT_EQ(RightStr("abc", 5), "abc");
  EXPECT_EQ(RightStr("abc", 0), "");
  EXPECT_EQ(CopyStr("abcdef", 2, 3), "bcd");
  EXPECT_EQ(CopyStr("abcdef", 5, 10), "ef");
  EXPECT_EQ(CopyStr("abcdef", 0, 2), "ab");
  EXPECT_EQ(CopyStr("abcdef", 7, 1), "");
  EXPECT_EQ(CopyStr("abcdef", 2, -1), "");
}

// Results are one-based and 0 means not found, also for an empty search text. LastPos accepts
// overlapping matches: "aa" in "aaa" is found at 2.
TEST(StringRoutines, Positions) {
  EXPECT_EQ(PosStr("b", "abcb"), 2);
  EXPECT_EQ(LastPos("b", "abcb"), 4);
  EXPECT_EQ(PosStr("x", "abcb"), 0);
  EXPECT_EQ(LastPos("x", "abcb"), 0);
  EXPECT_EQ(PosStr("", "abc"), 0);
  EXPECT_EQ(LastPos("", "abc"), 0);
  EXPECT_EQ(LastPos("aa", "aaa"), 2);
}

// The extracting call shortens its argument, dropping the token and its delimiter.
TEST(StringRoutines, DelimitedTokens) {
  AnsiString S = "one,two";
  EXPECT_EQ(ExtractDelimitedToken(S, ','), "one");
  EXPECT_EQ(S, "two");
  EXPECT_EQ(ExtractDelimitedToken(S, ','), "two");
  EXPECT_EQ(S, "");

  const struct {
    const char* Text;
    std::vector<AnsiString> Tokens;
  } Cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,b,", {"a", "b"}},         // trailing delimiter adds no empty token
      {"a,,b", {"a", "", "b"}},     // two in a row add one
      {",a", {"", "a"}},
      {",", {""}},
  };
  for (const auto& C : Cases) {
    // The old entry proves that the output list is replaced, not appended to.
    std::vector<AnsiString> Out = {"stale"};
    DelimitedStrToStrings(C.Text, ',', Out);
    EXPECT_EQ(Out, C.Tokens) << C.Text;
  }
}

TEST(StringRoutines, CharacterSets) {
  // Seven bytes with "a" twice make six members; the explicit length keeps the zero.
  const TDIRIDICharSet Set = StrToCharSet(AnsiString("cab\0\xFF a", 7));
  EXPECT_TRUE(Set.test(0));
  EXPECT_EQ(Set.count(), 6U);
  EXPECT_EQ(CharSetToStr(Set), " abc\xFF");  // code order, character 0 never output
  EXPECT_EQ(CharSetToStr(TDIRIDICharSet()), "");
}

}  // namespace
}  // namespace diridi
