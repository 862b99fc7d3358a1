/*
 * Checks how text is split into index words and how those words are collected in a sorted list.
 * The fixture runs BuildWordList with the default character sets and turns the list into pairs of
 * word and value, where the value is an offset or, when occurrences are counted, a count. Clearing
 * and filtering are tested on the list directly. The last test calls SplitTextIndexWords without a
 * manager, with character sets of its own.
 */
#include "engine/storage/engine/text_index_words.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/foundation/containers/locale_string_list.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using TWords = std::vector<std::pair<AnsiString, std::intptr_t>>;

class TextIndexWordsTest : public ::testing::Test {
 protected:
  // Word list in list order with each word's object value.
  TWords Build(std::string_view Text, bool Occurrences, bool PartialWords) {
    TDIRIDILocaleStringList List;
    M.BuildWordList("T", "F", Text, List, Space, Include, Occurrences, PartialWords);
    TWords Out;
    for (Integer I = 0; I < List.Count(); ++I) {
      Out.emplace_back(List.GetString(I), List.GetObjectValue(I));
    }
    return Out;
  }

  // Must stay declared before M, because members are initialised in this order and M refers to the
  // manager that Scope provides.
  TDIRIDIScopedEngineManager Scope;
  TDIRIDIEngineManager& M = Scope.Manager();
  const TDIRIDICharSet Space = TDIRIDIEngineManager::GetDefaultTextIndexSpaceChars();
  const TDIRIDICharSet Include = TDIRIDIEngineManager::GetDefaultTextIndexIncludeChars();
};

TEST_F(TextIndexWordsTest, DefaultParameters) {
  TDIRIDILocaleStringList StopWords;
  TDIRIDICharSet S;
  TDIRIDICharSet I;
  TDIRIDIEngineManager::GetDefaultTextIndexParams(StopWords, S, I);
  EXPECT_EQ(StopWords.Count(), 22);
  EXPECT_GE(StopWords.IndexOf("the"), 0);
  EXPECT_GE(StopWords.IndexOf("WILL"), 0);
  EXPECT_EQ(S, Space);
  EXPECT_EQ(I, Include);

  EXPECT_FALSE(Space.test(0));
  for (int C = 1; C <= 32; ++C) EXPECT_TRUE(Space.test(C)) << C;
  for (char C : std::string_view("*+,-./:;<=>\\`")) EXPECT_TRUE(CharInSet(Space, C)) << C;
  EXPECT_EQ(Space.count(), 32u + 13u);
  for (char C : std::string_view("'\"!?()&%#@")) EXPECT_FALSE(CharInSet(Space, C)) << C;

  EXPECT_TRUE(CharInSet(Include, 'A'));
  EXPECT_TRUE(CharInSet(Include, 'z'));
  EXPECT_TRUE(CharInSet(Include, '_'));
  EXPECT_TRUE(CharInSet(Include, '7'));
  EXPECT_TRUE(Include.test(128));
  EXPECT_TRUE(Include.test(254));
  EXPECT_FALSE(Include.test(255));
  EXPECT_FALSE(CharInSet(Include, '\''));
  // The 127 covers codes 128 to 254, since 255 is left out; the sum is 190.
  EXPECT_EQ(Include.count(), 26u + 26u + 1u + 10u + 127u);
}

TEST_F(TextIndexWordsTest, SplitsAtBlanksAndSymbolsAndKeepsStopWords) {
  // Sorted list: alphabetical, case-insensitive. Objects are offsets.
  const TWords Words = Build("THE quick - brown", false, false);
  // THE stays although the default stop words contain it, as Build passes no stop words. The lone
  // dash at offset 10 yields no word, so brown starts at 12.
  EXPECT_EQ(Words, (TWords{{"brown", 12}, {"quick", 4}, {"THE", 0}}));
  EXPECT_EQ(Build("one two-three four", false, false).size(), 4u);
}

TEST_F(TextIndexWordsTest, PartialWordsKeepTheStar) {
  EXPECT_EQ(Build("data* base", false, true), (TWords{{"base", 6}, {"data*", 0}}));
  EXPECT_EQ(Build("data* base", false, false), (TWords{{"base", 6}, {"data", 0}}));
  // The star is in the default space set, so it ends the word here and ta starts at offset 3. With
  // partial words on, it is kept even inside a word.
  EXPECT_EQ(Build("da*ta", false, false), (TWords{{"da", 0}, {"ta", 3}}));
  EXPECT_EQ(Build("da*ta", false, true), (TWords{{"da*ta", 0}}));
}

TEST_F(TextIndexWordsTest, LongWordsAreCutAt61Characters) {
  const AnsiString Long(70, 'x');
  const TWords Words = Build(Long + " end", false, false);
  ASSERT_EQ(Words.size(), 2u);
  EXPECT_EQ(Words[1].first, AnsiString(61, 'x'));
  // The nine characters cut off do not form a second word, but the offset still counts them: 70
  // characters and a blank put the next word at 71.
  EXPECT_EQ(Words[0], (std::pair<AnsiString, std::intptr_t>{"end", 71}));
}

TEST_F(TextIndexWordsTest, OtherCharactersAreDroppedWithoutEndingTheWord) {
  EXPECT_EQ(Build("don't", false, false), (TWords{{"dont", 0}}));
  // The offset is that of the first kept character.
  EXPECT_EQ(Build("  'quoted'", false, false), (TWords{{"quoted", 3}}));
  // 0xE9 is an included character, but 0xFF is in neither set, so it is dropped and leaves no
  // empty word.
  EXPECT_EQ(Build("caf\xE9 \xFF", false, false), (TWords{{"caf\xE9", 0}}));
  EXPECT_TRUE(Build("", false, false).empty());
  EXPECT_TRUE(Build(" - ' ", false, false).empty());
}

TEST_F(TextIndexWordsTest, OccurrencesAreCountedUpTo65535) {
  // With counting on, the value is the number of hits instead of an offset; a and A are merged,
  // giving 3.
  EXPECT_EQ(Build("a b A a", true, false), (TWords{{"a", 3}, {"b", 1}}));
  // Without counting, the first occurrence's offset stays.
  EXPECT_EQ(Build("a b A a", false, false), (TWords{{"a", 0}, {"b", 2}}));

  AnsiString Many;
  for (int I = 0; I < 70000; ++I) Many += "w ";
  EXPECT_EQ(Build(Many, true, false), (TWords{{"w", 65535}}));
}

TEST_F(TextIndexWordsTest, TheListIsClearedFirst) {
  TDIRIDILocaleStringList List;
  List.Add("stale");
  M.BuildWordList("T", "F", "fresh", List, Space, Include, false, false);
  ASSERT_EQ(List.Count(), 1);
  EXPECT_EQ(List.GetString(0), "fresh");
}

struct TFilterLog {
  AnsiString Table;
  AnsiString Field;
  int Calls = 0;
};

void SkipShortWords(void* ClientData, const AnsiString& TableName, const AnsiString& FieldName,
                    const AnsiString& Token, bool& IncludeIt) {
  auto* Log = static_cast<TFilterLog*>(ClientData);
  Log->Table = TableName;
  Log->Field = FieldName;
  ++Log->Calls;
  // The answer goes back through the reference parameter; false keeps the word out of the list.
  IncludeIt = Token.size() > 2;
}

TEST_F(TextIndexWordsTest, TheTokenFilterDecidesEachWord) {
  TFilterLog Log;
  M.SetTextIndexTokenFilterCallback(&Log, SkipShortWords);
  TDIRIDILocaleStringList List;
  M.BuildWordList("orders", "notes", "an old ox ran", List, Space, Include, false, false);
  // The filter sees all four words; an and ox have two characters and are refused, so two remain.
  EXPECT_EQ(Log.Calls, 4);
  EXPECT_EQ(Log.Table, "orders");
  EXPECT_EQ(Log.Field, "notes");
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List.GetString(0), "old");
  EXPECT_EQ(List.GetString(1), "ran");
}

TEST(SplitTextIndexWordsTest, CustomCharacterSets) {
  TDIRIDICharSet Space;
  IncludeChar(Space, '|');
  TDIRIDICharSet Include;
  for (char C : std::string_view("ab*")) IncludeChar(Include, C);
  std::vector<std::pair<std::string, std::size_t>> Seen;
  // The star is an included character here and not a space, so ba** keeps both stars. It starts at
  // 5, after the bar at 4.
  SplitTextIndexWords("ab c|ba**|", Space, Include, false,
                      [&](std::string_view W, std::size_t Offset) { Seen.emplace_back(W, Offset); });
  // The blank is not a space here, and "c" is not kept: "ab c" is one word.
  EXPECT_EQ(Seen, (std::vector<std::pair<std::string, std::size_t>>{{"ab", 0}, {"ba**", 5}}));
}

}  // namespace
}  // namespace diridi
