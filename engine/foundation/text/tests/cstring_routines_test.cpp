/*
 * Pins the edge results of the null-terminated string helpers: trimming, cutting, repeating,
 * searching and replacing. Most checks are single calls; the replace cases run from a table that
 * ties the match count, the new text and its computed length to one another.
 */
#include "engine/foundation/text/cstring_routines.h"

#include <gtest/gtest.h>

namespace diridi {
namespace {

TEST(CStringRoutines, Trimming) {
  EXPECT_EQ(StrTrimChar("xxabcxx", 'x'), "abc");
  EXPECT_EQ(StrTrimChar("xxxx", 'x'), "");
  EXPECT_EQ(StrTrimChar("axb", 'x'), "axb");
  EXPECT_EQ(StrTrimLeftChar("  ab  ", ' '), "ab  ");
  EXPECT_EQ(StrTrimRightChar("  ab  ", ' '), "  ab");
  EXPECT_EQ(StrTrimLeftChar("   ", ' '), "");
  EXPECT_EQ(StrTrimRightChar("", ' '), "");
  EXPECT_EQ(StrTrimChar(nullptr, ' '), "");
}

TEST(CStringRoutines, LeftRightAndReplicate) {
  EXPECT_EQ(StrLeftN("abc", 2), "ab");
  EXPECT_EQ(StrLeftN("abc", 5), "abc");
  EXPECT_EQ(StrLeftN("abc", 0), "");
  EXPECT_EQ(StrLeftN("abc", -3), "");
  EXPECT_EQ(StrRightN("abc", 2), "bc");
  EXPECT_EQ(StrRightN("abc", 3), "abc");
  EXPECT_EQ(StrRightN("abc", 5), "");  // fewer characters than asked: empty
  EXPECT_EQ(StrRightN("abc", -1), "");
  EXPECT_EQ(StrReplicate("ab", 3), "ababab");
  EXPECT_EQ(StrReplicate("ab", 1), "ab");
  // A count below 1 leaves the text as it is, unlike ReplicateStr, which gives an empty string.
  EXPECT_EQ(StrReplicate("ab", 0), "ab");
  EXPECT_EQ(StrReplicate("ab", -5), "ab");
  EXPECT_EQ(StrReplicate("", 1000), "");
}

TEST(CStringRoutines, SearchAndReplace) {
  EXPECT_EQ(StrPosIndex("c", "abcabc"), 3);
  EXPECT_EQ(StrPosIndex("abc", "ab"), 0);
  EXPECT_EQ(StrPosIndex("", "ab"), 0);
  EXPECT_EQ(StrPosIndex("x", nullptr), 0);

  // Count is the number of matches that do not overlap, so the new length is the old one plus
  // Count times the difference of Rep and Sub. For "aaaaa" that is 5 + 2 * (1 - 2) = 3. An empty
  // Sub matches nothing, and inserted text is not searched again: "a" to "aa" turns 3 characters
  // into 6.
  const struct {
    const char* Sub;
    const char* Rep;
    const char* S;
    size_t Count;
    const char* Result;
  } Cases[] = {
      {"aa", "b", "aaaaa", 2, "bba"},   // non-overlapping, left to right
      {"a", "xyz", "banana", 3, "bxyznxyznxyz"},
      {"na", "", "banana", 2, "ba"},
      {"q", "z", "banana", 0, "banana"},
      {"an", "an", "banana", 2, "banana"},
      {"", "z", "banana", 0, "banana"},
      {"a", "aa", "aaa", 3, "aaaaaa"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(StrOccurrences(C.Sub, C.S), C.Count) << C.Sub << " in " << C.S;
    const AnsiString R = StrReplaceAll(C.Sub, C.Rep, C.S);
    EXPECT_EQ(R, C.Result) << C.Sub << " in " << C.S;
    EXPECT_EQ(StrReplacedLength(C.Sub, C.Rep, C.S), R.size()) << C.Sub << " in " << C.S;
  }
}

}  // namespace
}  // namespace diridi
