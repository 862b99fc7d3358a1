/*
 * Checks text and character comparison, case mapping and raw byte comparison, with and without a
 * locale. Locale 0 means plain byte order, while other identifiers select language rules in which
 * accents do not count. Two parameter tables drive one comparison test, and the later tests cover
 * single characters, null input, long texts and use from several threads. The default locale is
 * shared by the whole process, so a test that changes it has to put it back.
 */
#include "engine/foundation/text/locale_compare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/text/locale_ids.h"

namespace diridi {
namespace {

// The low 16 bits hold the language and the bits above them the sort order: 0x10407 is 0x0407 with
// sort 1. The two Spanish values share the primary language 0x0A and differ in the sublanguage, 1
// against 3.
constexpr Cardinal kEnUS = 0x0409;
constexpr Cardinal kDeDE = 0x0407;
constexpr Cardinal kDePhoneBook = 0x10407;
constexpr Cardinal kEsTraditional = 0x040A;
constexpr Cardinal kEsModern = 0x0C0A;
constexpr Cardinal kSvSE = 0x041D;
constexpr Cardinal kTrTR = 0x041F;

// One comparison and its result. Partial is the number of leading bytes that take part, with zero
// or less meaning the whole texts. Expected must be -1, 0 or 1 exactly, since the test also swaps
// the texts and expects the negated value.
struct CompareCase {
  Cardinal Locale;
  const char* A;
  const char* B;
  bool CaseInsensitive;
  Integer Partial;
  Integer Expected;
};

class CompareLocaleStrTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareLocaleStrTable, GivesTheExpectedOrder) {
  const CompareCase& C = GetParam();
  EXPECT_EQ(CompareLocaleStr(C.Locale, C.A, C.B, C.CaseInsensitive, C.Partial), C.Expected)
      << std::hex << C.Locale << " '" << C.A << "' '" << C.B << "' ci=" << C.CaseInsensitive
      << " partial=" << std::dec << C.Partial;
  // Swapping the texts reverses the order.
  EXPECT_EQ(CompareLocaleStr(C.Locale, C.B, C.A, C.CaseInsensitive, C.Partial), -C.Expected);
}

// Without a locale the byte values decide: "abc" comes after "ABC" because 0x61 is greater than
// 0x41. The English rules in the next table put lower case first.
INSTANTIATE_TEST_SUITE_P(
    ByteOrder, CompareLocaleStrTable,
    ::testing::Values(
        CompareCase{0, "abc", "abc", false, 0, 0},
        CompareCase{0, "abc", "ABC", false, 0, 1},
        CompareCase{0, "abc", "ABC", true, 0, 0},
        CompareCase{0, "AB", "ABC", true, 0, -1},
        CompareCase{0, "AB", "ABC", false, 0, -1},
        CompareCase{0, "", "a", false, 0, -1},
        CompareCase{0, "\xE9", "z", false, 0, 1},        // bytes compare unsigned
        CompareCase{0, "\xE9", "\xC9", true, 0, 0},      // system upper case of e acute
        CompareCase{0, "e", "\xE9", false, 0, -1},       // no locale: accents count
        CompareCase{0, "abcX", "abcY", false, 3, 0},     // only 3 bytes take part
        CompareCase{0, "abcX", "abcY", false, 4, -1},
        CompareCase{0, "ab", "ab", false, 5, 0},         // both end within the n bytes
        CompareCase{0, "ab", "abc", false, 5, -1},       // one ends first
        CompareCase{0, "ab", "abc", false, 2, 0},
        CompareCase{0, "abc", "abd", false, -1, -1}),    // negative: whole texts
    [](const auto& Info) { return "Case" + std::to_string(Info.index); });

// Letters decide first, and case only when all letters are equal. So "apple" comes before
// "Banana", and e acute against "E" gives -1: same letter, lower case first.
INSTANTIATE_TEST_SUITE_P(
    Locales, CompareLocaleStrTable,
    ::testing::Values(
        CompareCase{kEnUS, "e", "\xE9", false, 0, 0},          // accents never count
        CompareCase{kEnUS, "resume", "r\xE9sum\xE9", true, 0, 0},
        CompareCase{kEnUS, "e", "E", false, 0, -1},            // case counts, lower first
        CompareCase{kEnUS, "\xE9", "E", false, 0, -1},
        CompareCase{kEnUS, "e", "E", true, 0, 0},
        CompareCase{kEnUS, "apple", "Banana", false, 0, -1},   // letters before case
        CompareCase{kEnUS, "Apple", "banana", true, 0, -1},
        CompareCase{kEnUS, "AB", "ABC", true, 0, -1},
        CompareCase{kEnUS, "a-b", "ab", true, 0, -1},          // punctuation is not ignored
        CompareCase{kEnUS, "abcX", "abcY", true, 3, 0},
        CompareCase{kEnUS, "abcX", "abcY", true, 4, -1},
        CompareCase{kEnUS, "\x8A", "S", true, 0, 0},           // S caron
        CompareCase{kDeDE, "\xE4", "af", true, 0, -1},         // a umlaut sorts as a
        CompareCase{kDePhoneBook, "\xE4", "ae", true, 0, 0},   // phone book: as ae
        CompareCase{kDePhoneBook, "\xE4", "ad", true, 0, 1},
        CompareCase{kEsModern, "ch", "cz", true, 0, -1},
        CompareCase{kEsTraditional, "ch", "cz", true, 0, 1},   // ch is a letter after c
        CompareCase{kSvSE, "z", "\xE4", true, 0, -1},          // a umlaut after z
        CompareCase{0x12345, "a", "b", true, 0, -1}),          // unknown locale: root order
    [](const auto& Info) { return "Case" + std::to_string(Info.index); });

TEST(CompareLocaleStr, NullTextsReadAsEmpty) {
  EXPECT_EQ(CompareLocaleStr(0, nullptr, "", false), 0);
  EXPECT_EQ(CompareLocaleStr(kEnUS, nullptr, "a", false), -1);
  EXPECT_EQ(CompareLocaleStr(kEnUS, "a", nullptr, true), 1);
}

TEST(CompareLocaleStr, LongTextsCompareBeyondTheStackBuffer) {
  const std::string A(1000, 'x');
  std::string B = A;
  B += 'y';
  // A is a prefix of B, so the shorter text comes first; a limit of 1000 leaves the extra "y" out.
  EXPECT_EQ(CompareLocaleStr(kEnUS, A, B, false), -1);
  EXPECT_EQ(CompareLocaleStr(kEnUS, A, B, false, 1000), 0);
  // Index 999 is the last character within the limit, so this case difference shows only if the
  // comparison reaches the end of the long text.
  B[999] = 'X';
  EXPECT_EQ(CompareLocaleStr(kEnUS, A, B, true, 1000), 0);
  EXPECT_EQ(CompareLocaleStr(kEnUS, A, B, false, 1000), -1);
}

TEST(CompareLocaleStr, AnsiStringOverloadStopsAtAnEmbeddedZero) {
  // The explicit length keeps the zero and the byte after it in the string; without it
  // construction would stop at the zero.
  const AnsiString A("ab\0x", 4);
  const AnsiString B("ab\0y", 4);
  EXPECT_EQ(CompareLocaleStr(0, A, B, false), 0);
}

TEST(CompareLocaleChars, SameRulesAsTextsOfOneCharacter) {
  for (Cardinal Locale : {0U, kEnUS, kDePhoneBook, kSvSE}) {
    // Starts at 1 because a zero byte would make the text empty. The steps of 3 and 5 give 85 * 51
    // = 4335 pairs per locale, a sample over the whole byte range.
    for (int X = 1; X < 256; X += 3) {
      for (int Y = 1; Y < 256; Y += 5) {
        const char A[2] = {static_cast<char>(X), 0};
        const char B[2] = {static_cast<char>(Y), 0};
        ASSERT_EQ(CompareLocaleChars(Locale, A[0], B[0]), CompareLocaleStr(Locale, A, B, false))
            << std::hex << Locale << " " << X << " " << Y;
        ASSERT_EQ(CompareLocaleChars(Locale, A[0], B[0], true),
                  CompareLocaleStr(Locale, A, B, true))
            << std::hex << Locale << " " << X << " " << Y;
      }
    }
  }
  EXPECT_EQ(LocaleCompareChar(kEnUS, 'e', '\xE9'), 0);
  EXPECT_NE(LocaleCompareChar(kEnUS, 'e', 'E'), 0);
  EXPECT_EQ(LocaleCompareChar(0, 'a', 'b'), -1);
}

TEST(CompareLocaleChar, ComparesTheCharactersAtTwoPositions) {
  // The text has six bytes, so Text + 6 points at its terminator.
  const char* Text = "r\xE9sum\xE9";
  EXPECT_EQ(CompareLocaleChar(kEnUS, Text + 1, "e"), 0);
  EXPECT_EQ(CompareLocaleChar(0, Text + 1, "e"), 1);
  EXPECT_EQ(CompareLocaleChar(kEnUS, Text + 6, ""), 0);  // both at their end
}

TEST(NextCharPtr, StepsOneByteAndNeverPastTheEnd) {
  const char* Text = "ab";
  const char* P = Text;
  NextCharPtr(true, P);
  EXPECT_EQ(P, Text + 1);
  NextCharPtr(false, P);
  EXPECT_EQ(P, Text + 2);
  // P already stands on the terminator and has to stay there.
  NextCharPtr(true, P);
  EXPECT_EQ(P, Text + 2);
}

struct CaseMapCase {
  Cardinal Locale;
  const char* Text;
  const char* Upper;
  const char* Lower;
};

TEST(LocaleCase, MapsEachCharacterAndKeepsThoseWithoutASingleByteForm) {
  // Mapping works in place, so the length cannot change: sharp s, whose upper case is "SS", stays
  // as it is. The literals are split after \xDF because the following "e" or "E" would be read as
  // another hex digit.
  const CaseMapCase Cases[] = {
      {0, "abc \xE9\xFF\x9A xyz", "ABC \xC9\x9F\x8A XYZ", "abc \xE9\xFF\x9A xyz"},
      {kEnUS, "Stra\xDF" "e \xE9t\xE9", "STRA\xDF" "E \xC9T\xC9", "stra\xDF" "e \xE9t\xE9"},
      {kEnUS, "\xB5", "\xB5", "\xB5"},           // micro sign upper case is Greek
      {kTrTR, "iI", "iI", "iI"},                 // dotted capital I, dotless i: none in the page
      {kTrTR, "aA\xE7\xC7", "AA\xC7\xC7", "aa\xE7\xE7"},
      {kDeDE, "\xE4\xF6\xFC", "\xC4\xD6\xDC", "\xE4\xF6\xFC"},
  };
  for (const auto& C : Cases) {
    AnsiString U = C.Text;
    LocaleUpperCase(C.Locale, U);
    EXPECT_EQ(U, C.Upper) << std::hex << C.Locale << " " << C.Text;
    AnsiString L = C.Text;
    LocaleLowerCase(C.Locale, L);
    EXPECT_EQ(L, C.Lower) << std::hex << C.Locale << " " << C.Text;
  }
  // The buffer has no terminator, so the length argument alone limits the change.
  char Buffer[4] = {'a', 'b', 'c', 'd'};
  LocaleUpperCase(kEnUS, Buffer, 2);
  EXPECT_EQ(std::string(Buffer, 4), "ABcd");
}

TEST(CompareTextA, IgnoresCaseUnderTheDefaultLocale) {
  EXPECT_EQ(CompareTextA(".DAT", ".dat"), 0);
  EXPECT_EQ(CompareTextA("Sales", "sales"), 0);
  EXPECT_EQ(CompareTextA("a", "B"), -1);
  // Case is still ignored without a locale: as raw bytes "a" (0x61) would come after "B" (0x42).
  // Accents count now, so "e" comes before e acute until the English default returns below.
  SetUserDefaultLocaleID(0);
  EXPECT_EQ(CompareTextA("a", "B"), -1);
  EXPECT_EQ(CompareTextA("e", "\xE9"), -1);
  SetUserDefaultLocaleID(kEnUS);
  EXPECT_EQ(CompareTextA("e", "\xE9"), 0);
}

TEST(CompareBytes, ComparesUnsignedBytesAndHonoursDescending) {
  // The third bytes differ as 0x80 against 0x7F, which is greater only when read unsigned; as
  // signed values, -128 against 127, the order would turn round.
  const Byte A[] = {1, 2, 0x80, 4};
  const Byte B[] = {1, 2, 0x7F, 9};
  EXPECT_EQ(CompareBytes(A, B, 2, false), 0);
  EXPECT_EQ(CompareBytes(A, B, 3, false), 1);
  EXPECT_EQ(CompareBytes(B, A, 3, false), -1);
  EXPECT_EQ(CompareBytes(A, B, 3, true), -1);
  EXPECT_EQ(CompareBytes(A, A, 4, true), 0);
  EXPECT_EQ(CompareBytes(A, B, 0, false), 0);
  // A null pointer sorts after data, and descending order does not reverse that.
  EXPECT_EQ(CompareBytes(nullptr, B, 3, false), 1);
  EXPECT_EQ(CompareBytes(nullptr, B, 3, true), 1);
  EXPECT_EQ(CompareBytes(A, nullptr, 3, false), -1);
}

TEST(LocaleCompare, ManyThreadsCompareAtOnce) {
  // The threads only count mismatches, in an atomic because they share it, and the main thread
  // checks the total after joining them.
  std::atomic<int> Wrong{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 8; ++T) {
    Threads.emplace_back([&Wrong, T] {
      const Cardinal Locales[] = {kEnUS, kDePhoneBook, kEsTraditional, kSvSE};
      for (int I = 0; I < 2000; ++I) {
        // At equal I, threads T and T + 4 use the same locale and their neighbours another, so
        // both kinds of overlap can occur.
        const Cardinal L = Locales[(I + T) % 4];
        if (CompareLocaleStr(L, "resume", "R\xC9SUM\xC9", true) != 0) ++Wrong;
        if (CompareLocaleStr(L, "abc", "abd", false) != -1) ++Wrong;
        if (CompareLocaleChars(L, 'e', '\xE9') != 0) ++Wrong;
        AnsiString S = "\xE9t\xE9";
        LocaleUpperCase(L, S);
        if (S != "\xC9T\xC9") ++Wrong;
      }
    });
  }
  for (auto& Th : Threads) Th.join();
  EXPECT_EQ(Wrong.load(), 0);
}

}  // namespace
}  // namespace diridi
