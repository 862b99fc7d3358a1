/*
 * Checks StrMatchesLike and MatchesWildcard, the two pattern matchers, mostly through tables of
 * cases. A table row is a plain record handed to one parameterized test, which calls the matcher
 * and compares the answer with the row's Expected. The rows and single tests also pin down where
 * the two differ: a lone escape ending the pattern makes StrMatchesLike fail but stands for itself
 * in MatchesWildcard, and a zero byte ends the text for the first but is an ordinary character for
 * the second. MatchesWildcard takes no locale argument, so its accent results follow the default
 * locale, which one test changes while it runs.
 */
#include "engine/foundation/text/patterns.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/text/locale_ids.h"

namespace diridi {
namespace {

// Passed by the rows that need comparison under a locale; rows that pass 0 expect accents to
// count.
constexpr Cardinal kPatternLocale = 0x0409;

// Rows fill the fields by position, so reordering them silently changes what the rows mean. With
// Escape 0 a backslash in Pattern is an ordinary character.
struct LikeCase {
  Cardinal Locale;
  const char* Text;
  const char* Pattern;
  char Escape;
  bool Expected;
};

class LikeTable : public ::testing::TestWithParam<LikeCase> {};

// A failure prints the whole row. The locale is shown in hex, as the constant above is written,
// and an Escape of 0 is shown as a space so that no zero byte enters the message.
TEST_P(LikeTable, Matches) {
  const LikeCase& C = GetParam();
  EXPECT_EQ(StrMatchesLike(C.Locale, C.Text, C.Pattern, C.Escape), C.Expected)
      << std::hex << C.Locale << " '" << C.Text << "' LIKE '" << C.Pattern << "' escape '"
      << (C.Escape ? C.Escape : ' ') << "'";
}

// The pattern must cover the whole text, so "a_" fails on "a" and an empty pattern matches only an
// empty text. Cases are named by their index: the row "abcbc" LIKE "%bc" is
// Basics/LikeTable.Matches/Case8, and a row inserted before it would rename it.
INSTANTIATE_TEST_SUITE_P(
    Basics, LikeTable,
    ::testing::Values(
        LikeCase{0, "abc", "a%c", 0, true},
        LikeCase{0, "abc", "a_c", 0, true},
        LikeCase{0, "abc", "%", 0, true},
        LikeCase{0, "abc", "abc%", 0, true},
        LikeCase{0, "abc", "abc", 0, true},
        LikeCase{0, "ab", "a_c", 0, false},
        LikeCase{0, "axxbyyc", "a%b%c", 0, true},
        LikeCase{0, "axxbyy", "a%b%c", 0, false},
        LikeCase{0, "abcbc", "%bc", 0, true},           // the "%" must retry past a false start
        LikeCase{0, "aXbXbXc", "a%b%c", 0, true},
        LikeCase{0, "abc", "", 0, false},
        LikeCase{0, "", "", 0, true},
        LikeCase{0, "", "%", 0, true},
        LikeCase{0, "", "%%", 0, true},                 // a run of "%" matches nothing too
        LikeCase{0, "abc", "abc%%", 0, true},
        LikeCase{0, "abc", "a%%c", 0, true},
        LikeCase{0, "", "_", 0, false},
        LikeCase{0, "a", "a_", 0, false},
        LikeCase{0, "abc", "_%_", 0, true},
        LikeCase{0, "a", "_%_", 0, false},
        LikeCase{0, "abc", "ABC", 0, false},           // case counts
        LikeCase{0, "abc", "%x%", 0, false}),
    [](const auto& Info) { return "Case" + std::to_string(Info.index); });

// An escaped wildcard stands for itself only. In "%!%%" with escape "!", the first "%" takes "50",
// "!%" takes the literal percent sign and the last "%" takes " off"; without a percent sign in the
// text the match fails.
INSTANTIATE_TEST_SUITE_P(
    Escapes, LikeTable,
    ::testing::Values(
        LikeCase{0, "a%", "a\\%", '\\', true},
        LikeCase{0, "ab", "a\\%", '\\', false},
        LikeCase{0, "a%b", "a\\%", '\\', false},
        LikeCase{0, "a_", "a\\_", '\\', true},
        LikeCase{0, "ab", "a\\_", '\\', false},
        LikeCase{0, "a\\b", "a\\\\b", '\\', true},
        LikeCase{0, "50% off", "%!%%", '!', true},
        LikeCase{0, "50 off", "%!%%", '!', false},
        // A lone escape at the end of the pattern escapes nothing: no match,
        // whatever the text, and nothing is read past the pattern's end.
        LikeCase{0, "a", "a\\", '\\', false},
        LikeCase{0, "a\\", "a\\", '\\', false},
        LikeCase{0, "ab", "a%\\", '\\', false},
        LikeCase{0, "", "\\", '\\', false},
        LikeCase{kPatternLocale, "a\x01", "a\\", '\\', false},  // an ignorable text character
        LikeCase{0, "a\\", "a\\", 0, true}),           // no escape character given
    [](const auto& Info) { return "Case" + std::to_string(Info.index); });

// Accented letters are written as Windows-1252 bytes in hex escapes, so the cases do not depend on
// the encoding of the source. Both directions are covered, accent in the text and accent in the
// pattern, and one row combines an ignored accent with an escaped "%".
INSTANTIATE_TEST_SUITE_P(
    WithLocale, LikeTable,
    ::testing::Values(
        LikeCase{kPatternLocale, "caf\xE9", "cafe", 0, true},      // accents are ignored
        LikeCase{kPatternLocale, "cafe", "caf\xE9", 0, true},
        LikeCase{kPatternLocale, "CAF\xC9", "CAFE", 0, true},
        LikeCase{kPatternLocale, "caf\xE9", "CAFE", 0, false},     // case is not
        LikeCase{kPatternLocale, "caf\xE9", "caf\xC9", 0, false},
        LikeCase{kPatternLocale, "r\xE9sum\xE9 2024", "resume%", 0, true},
        LikeCase{kPatternLocale, "na\xEFve", "na_ve", 0, true},
        LikeCase{kPatternLocale, "caf\xE9%", "cafe\\%", '\\', true},
        LikeCase{0, "caf\xE9", "cafe", 0, false}),        // no locale: bytes
    [](const auto& Info) { return "Case" + std::to_string(Info.index); });

// An empty text matches both "%" and an empty pattern, which is why the first two calls succeed;
// the third has a character left over.
TEST(StrMatchesLike, NullTextsReadAsEmpty) {
  EXPECT_TRUE(StrMatchesLike(0, nullptr, "%", 0));
  EXPECT_TRUE(StrMatchesLike(0, nullptr, nullptr, 0));
  EXPECT_FALSE(StrMatchesLike(0, "a", nullptr, 0));
}

// Only "ab" is seen of the five bytes. The "_" in the second pattern must therefore fail: it needs
// a third character, and the zero does not count as one.
TEST(StrMatchesLike, AnEmbeddedZeroEndsTheText) {
  const std::string Text("ab\0cd", 5);
  EXPECT_TRUE(StrMatchesLike(0, Text.c_str(), "ab", 0));
  EXPECT_FALSE(StrMatchesLike(0, Text.c_str(), "ab_%", 0));
}

// The text holds no "b", so every way of sharing the 5000 characters among the "%" signs fails. A
// matcher that tried them all would not finish in useful time. The second call adds the "b" to
// show that the same pattern can still succeed.
TEST(StrMatchesLike, ManyPercentSignsDoNotBlowUp) {
  const std::string Text(5000, 'a');
  EXPECT_FALSE(StrMatchesLike(0, Text.c_str(), "%a%a%a%a%a%a%a%a%b", 0));
  EXPECT_TRUE(StrMatchesLike(0, (Text + "b").c_str(), "%a%a%a%a%a%a%a%a%b", 0));
}

// SQLMode chooses the wildcards: "%" and "_" when true, "*" alone when false. As above, rows are
// positional; note that two of the flags and Expected are all bool, so a swap would still compile.
struct WildcardCase {
  const char* Text;
  const char* Pattern;
  bool SQLMode;
  char Escape;
  bool CaseSensitive;
  bool Expected;
};

class WildcardTable : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardTable, Matches) {
  const WildcardCase& C = GetParam();
  EXPECT_EQ(MatchesWildcard(C.Text, C.Pattern, C.SQLMode, C.Escape, C.CaseSensitive), C.Expected)
      << "'" << C.Text << "' ~ '" << C.Pattern << "' sql=" << C.SQLMode
      << " cs=" << C.CaseSensitive;
}

INSTANTIATE_TEST_SUITE_P(
    NormalMode, WildcardTable,
    ::testing::Values(
        WildcardCase{"192.168.1.5", "192.168.*", false, 0, false, true},
        WildcardCase{"192.169.1.5", "192.168.*", false, 0, false, false},
        WildcardCase{"192.168.1.5", "*.1.*", false, 0, false, true},
        WildcardCase{"192.168.1.5", "192.168.1.5", false, 0, false, true},
        WildcardCase{"192.168.1.50", "192.168.1.5", false, 0, false, false},
        WildcardCase{"a_c", "a_c", false, 0, false, true},        // "_" is ordinary here
        WildcardCase{"abc", "a_c", false, 0, false, false},
        WildcardCase{"abc", "a%c", false, 0, false, false},
        WildcardCase{"anything", "*", false, 0, false, true},
        WildcardCase{"", "*", false, 0, false, true},
        WildcardCase{"", "**", false, 0, false, true},
        WildcardCase{"abc", "abc**", false, 0, false, true},
        WildcardCase{"", "", false, 0, false, true},
        WildcardCase{"", "a", false, 0, false, false},
        WildcardCase{"a", "", false, 0, false, false},
        WildcardCase{"Admin", "admin", false, 0, false, true},
        WildcardCase{"Admin", "admin", false, 0, true, false},
        WildcardCase{"SALES.DAT", "*.dat", false, 0, false, true},
        WildcardCase{"sales.idx", "*.dat", false, 0, false, false},
        WildcardCase{"abcbc", "*bc", false, 0, false, true},
        WildcardCase{"ab", "a*b*c", false, 0, false, false}),
    [](const auto& Info) { return "Case" + std::to_string(Info.index); });

// The same texts change meaning with the mode: "a*" is literal under SQLMode, so it matches "a*"
// but not "abc". The escape works in both modes on the wildcard of that mode.
INSTANTIATE_TEST_SUITE_P(
    SQLModeAndEscapes, WildcardTable,
    ::testing::Values(
        WildcardCase{"abc", "a_c", true, 0, false, true},
        WildcardCase{"abc", "a%", true, 0, false, true},
        WildcardCase{"abc", "a*", true, 0, false, false},
        WildcardCase{"a*", "a*", true, 0, false, true},
        WildcardCase{"a%", "a\\%", true, '\\', false, true},
        WildcardCase{"ab", "a\\%", true, '\\', false, false},
        WildcardCase{"a*", "a\\*", false, '\\', false, true},
        WildcardCase{"ab", "a\\*", false, '\\', false, false},
        // A lone escape at the end stands for itself.
        WildcardCase{"a\\", "a\\", false, '\\', false, true},
        WildcardCase{"a", "a\\", false, '\\', false, false},
        WildcardCase{"ab", "a\\", false, '\\', false, false}),
    [](const auto& Info) { return "Case" + std::to_string(Info.index); });

// The first two checks rely on the default locale already in force, which must ignore accents; the
// test does not set it beforehand.
TEST(MatchesWildcard, ComparesUnderTheDefaultLocale) {
  EXPECT_TRUE(MatchesWildcard("Caf\xC9", "cafe*", false, 0, false));
  EXPECT_FALSE(MatchesWildcard("Caf\xC9", "cafe*", false, 0, true));
  // Without a locale the accent counts, so 0xC9 no longer equals a plain "e". It still matches
  // 0xE9, because those two differ in case only.
  SetUserDefaultLocaleID(0);
  EXPECT_FALSE(MatchesWildcard("Caf\xC9", "cafe*", false, 0, false));
  EXPECT_TRUE(MatchesWildcard("Caf\xC9", "caf\xE9*", false, 0, false));
  // Leaves locale 0 again before the single-character checks, where a result of 0 means equal.
  SetUserDefaultLocaleID(kPatternLocale);
  EXPECT_EQ(WildcardCompareChar('a', 'A', false), 0);
  EXPECT_NE(WildcardCompareChar('a', 'A', true), 0);
}

// The explicit length 3 keeps the zero byte inside both strings. If matching stopped at the zero,
// the second check would wrongly find "a" equal to the text.
TEST(MatchesWildcard, WholeTextsIncludingZeros) {
  const std::string Text("a\0b", 3);
  EXPECT_TRUE(MatchesWildcard(Text, std::string("a\0*", 3), false, 0, true));
  EXPECT_FALSE(MatchesWildcard(Text, "a", false, 0, true));
}

// The same guard against exponential retrying for "*", on a text that cannot match because it has
// no "b".
TEST(MatchesWildcard, ManyWildcardsDoNotBlowUp) {
  const std::string Text(5000, 'a');
  EXPECT_FALSE(MatchesWildcard(Text, "*a*a*a*a*a*a*a*a*b", false, 0, true));
}

}  // namespace
}  // namespace diridi
