// Full-text keys, word maintenance and text search over a key store that
// checks every change as the index tree does (a duplicate insert and a
// missing delete are 8965).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/cursor/fulltext/tests/text_key_store.h"
#include "engine/cursor/fulltext/text_index_key.h"
#include "engine/cursor/fulltext/text_index_maintenance.h"
#include "engine/cursor/fulltext/text_search.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

using testing::ErrorOf;
using testing::TKeyStore;

class FullTextTest : public ::testing::Test {
 protected:
  // Uses the engine's default stop words and character sets. Settings only points to StopWords, so
  // both live in the fixture.
  FullTextTest() {
    TDIRIDIEngineManager::GetDefaultTextIndexParams(StopWords, Settings.SpaceChars, Settings.IncludeChars);
    Settings.TableName = "notes";
    Settings.StopWords = &StopWords;
  }

  // Declared first, so the engine manager is there before the other members are built and until
  // they are destroyed; TKeyStore raises its errors through it.
  TDIRIDIScopedEngineManager Scope;
  TDIRIDILocaleStringList StopWords;
  TDIRIDITextIndexSettings Settings;
  TKeyStore Keys;
};

// A key is a byte 1, the field number in two bytes, the upper-cased word padded with zeros in
// bytes 3 to 63, and the record ID in bytes 64 to 67. Comparing keys byte by byte therefore orders
// them by field, then word, then record ID.
TEST_F(FullTextTest, KeyLayoutByteForByte) {
  const TDIRIDITextIndexKey Key = BuildTextIndexKey(0x0102, "Datab\xe4se", 7, 0);
  std::vector<Byte> Expected(TextIndexKeySize, 0);
  Expected[0] = 1;
  Expected[1] = 0x01;  // field number, big-endian
  Expected[2] = 0x02;
  // Upper-casing goes beyond ASCII: the byte E4 becomes C4.
  const std::string Upper = "DATAB\xc4SE";
  std::copy(Upper.begin(), Upper.end(), Expected.begin() + 3);
  Expected[64] = 0x80;  // record ID with its sign bit flipped
  Expected[67] = 0x07;
  EXPECT_EQ(std::vector<Byte>(Key.begin(), Key.end()), Expected);

  // A negative record ID sorts below the positive ones.
  const TDIRIDITextIndexKey Negative = BuildTextIndexKey(1, "A", -1, 0);
  // -1 is FF FF FF FF; flipping the sign bit gives 7F FF FF FF, which is below the 80 00 00 07 of
  // record ID 7.
  EXPECT_EQ(Negative[64], 0x7F);
  EXPECT_EQ(Negative[67], 0xFF);
}

// The word part runs from byte 3 to byte 63, which leaves room for 61 characters. Longer words
// that agree in their first 61 characters share one key.
TEST_F(FullTextTest, LongWordKeepsSixtyOneCharacters) {
  AddTextWords(Settings, Keys, 1, "memo", 1, 5, std::string(70, 'q') + " end");
  const std::vector<std::string> Expected{"END/5", std::string(61, 'Q') + "/5"};
  EXPECT_EQ(Keys.Entries(), Expected);
  EXPECT_EQ(BuildTextIndexKey(1, std::string(70, 'q'), 5, 0), BuildTextIndexKey(1, std::string(61, 'q'), 5, 0));
}

TEST_F(FullTextTest, AddIndexesEachDistinctWordOnceWithoutStopWords) {
  // "cat" occurs three times in different case, but the store raises an error on a second insert
  // of a key, so repeats have to be dropped before they reach it. "The" and "and" are stop words.
  AddTextWords(Settings, Keys, 2, "memo", 9, 4, "The cat and THE dog; the Cat, the cat.");
  EXPECT_EQ(Keys.Entries(), (std::vector<std::string>{"CAT/4", "DOG/4"}));
  EXPECT_TRUE(Keys.KeyExistsForRecord(BuildTextIndexKey(2, "cat", 4, 0).data(), 9));
  EXPECT_FALSE(Keys.KeyExists(BuildTextIndexKey(1, "cat", 4, 0).data())) << "keys carry the field number";
}

TEST_F(FullTextTest, AppendingOneWordInsertsExactlyOneKey) {
  AddTextWords(Settings, Keys, 3, "memo", 1, 10, "alpha beta gamma");
  // The setup above already counted three inserts, so the counter is reset to measure the modify
  // alone.
  Keys.Inserts = 0;
  EXPECT_TRUE(ModifyTextWords(Settings, Keys, 3, "memo", 1, 10, 10, "alpha beta gamma", "alpha beta gamma delta"));
  EXPECT_EQ(Keys.Inserts, 1);
  EXPECT_EQ(Keys.Deletes, 0);
  EXPECT_FALSE(ModifyTextWords(Settings, Keys, 3, "memo", 1, 10, 10, "Alpha beta", "alpha BETA"))
      << "a change of case only touches no key";
}

TEST_F(FullTextTest, ModifyReplacesChangedWords) {
  AddTextWords(Settings, Keys, 3, "memo", 1, 10, "red green blue");
  // GREEN is deleted and YELLOW inserted; "the" is a stop word and gets no key, while RED and BLUE
  // stay.
  EXPECT_TRUE(ModifyTextWords(Settings, Keys, 3, "memo", 1, 10, 10, "red green blue", "red yellow the blue"));
  EXPECT_EQ(Keys.Entries(), (std::vector<std::string>{"BLUE/10", "RED/10", "YELLOW/10"}));
}

TEST_F(FullTextTest, ModifyWithANewRecordIDLeavesNoStaleKeys) {
  AddTextWords(Settings, Keys, 3, "memo", 8, 10, "red green blue");
  // With the ID going from 10 to 11 no key can stay: RED, GREEN and BLUE with ID 10 are deleted,
  // and RED and GREEN are inserted with ID 11.
  EXPECT_TRUE(ModifyTextWords(Settings, Keys, 3, "memo", 8, 10, 11, "red green blue", "red green"));
  EXPECT_EQ(Keys.Entries(), (std::vector<std::string>{"GREEN/11", "RED/11"}));
  EXPECT_TRUE(VerifyTextWords(Settings, Keys, 3, "memo", 8, 11, "red green"));
}

// "green" was never indexed, so deleting its key fails. A modify trusts the old text to describe
// the index exactly and reports any difference as corruption.
TEST_F(FullTextTest, ModifyOfAMissingOldKeyIsIndexCorruption) {
  AddTextWords(Settings, Keys, 3, "memo", 1, 10, "red");
  EXPECT_EQ(ErrorOf([&] { ModifyTextWords(Settings, Keys, 3, "memo", 1, 10, 10, "red green", "blue"); }),
            DIRIDI_INDEXCORRUPT);
}

TEST_F(FullTextTest, DeleteRemovesWordsAndIndexedStopWords) {
  // "the" was indexed before it became a stop word.
  Keys.Plant(3, "the", 10, 1);
  AddTextWords(Settings, Keys, 3, "memo", 1, 10, "the quick fox");
  AddTextWords(Settings, Keys, 3, "memo", 2, 12, "quick");
  // Deleting is more tolerant than modifying: "jumps" has no key and raises nothing, and the
  // planted "the" is removed although it is now a stop word. QUICK/12 stays because it belongs to
  // another record.
  DeleteTextWords(Settings, Keys, 3, "memo", 10, "the quick fox jumps");
  EXPECT_EQ(Keys.Entries(), (std::vector<std::string>{"QUICK/12"}));
}

TEST_F(FullTextTest, VerifyFindsAMissingKey) {
  AddTextWords(Settings, Keys, 3, "memo", 4, 10, "the quick fox");
  EXPECT_TRUE(VerifyTextWords(Settings, Keys, 3, "memo", 4, 10, "the quick fox"));
  // The key for "quick" with ID 10 exists but is stored with record number 4, so the check for
  // number 5 fails.
  EXPECT_FALSE(VerifyTextWords(Settings, Keys, 3, "memo", 5, 10, "quick")) << "another record number";
  Keys.DeleteIndexKey(BuildTextIndexKey(3, "fox", 10, 0).data());
  EXPECT_FALSE(VerifyTextWords(Settings, Keys, 3, "memo", 4, 10, "the quick fox"));
}

// Changes Text in place for the memo field of the table "notes" and leaves other fields as they
// are.
void ReplaceWithCodes(void*, const AnsiString& TableName, const AnsiString& FieldName, AnsiString& Text) {
  if (TableName == "notes" && FieldName == "memo") Text = "code " + Text;
}

TEST_F(FullTextTest, TextFilterHookChangesWhatIsIndexedAndSearched) {
  GetEngineManager().SetTextIndexFilterCallback(nullptr, &ReplaceWithCodes);
  AddTextWords(Settings, Keys, 3, "memo", 1, 10, "fox");
  EXPECT_EQ(Keys.Entries(), (std::vector<std::string>{"CODE/10", "FOX/10"}));
  // The value "fox" becomes "code fox" before it is searched, so "code" is found. In the next line
  // the value "code" becomes "code code", which holds no "fox".
  EXPECT_TRUE(TextSearch(Settings, "memo", "code", "fox"));
  EXPECT_FALSE(TextSearch(Settings, "memo", "fox", "code")) << "the search text is not filtered";
  EXPECT_FALSE(TextSearch(Settings, "other", "code", "fox"));
}

// Found asks that each search word be in the value, while Occurs counts the value's words that
// match any of them. The two can differ: "cat bird" in "dog and cat" is not found, yet occurs
// once.
struct TSearchCase {
  const char* Search;
  const char* Value;
  bool Found;
  Integer Occurs;
};

TEST_F(FullTextTest, TextSearchAndTextOccurs) {
  // Stop words are dropped from the search, and a search left with no words is found in any value
  // with 0 occurrences. A word with a star is kept, so "the*" matches "there". A lone star matches
  // every word but needs at least one. "zeb* cat" counts zebra, zebu and cat, giving 3.
  const TSearchCase Cases[] = {
      {"data*", "Database systems", true, 1},
      {"DATA*", "data, database and datum; DATA", true, 3},
      {"dat", "database", false, 0},
      {"cat", "cat cat CAT", true, 3},
      {"cat dog", "dog and cat and dog", true, 3},
      {"cat bird", "dog and cat", false, 1},
      {"the", "anything at all", true, 0},
      {"the", "the the", true, 0},
      {"the*", "there", true, 1},
      {"", "anything", true, 0},
      {"cat", "", false, 0},
      {"*", "two words", true, 2},
      {"*", "", false, 0},
      {"zeb* cat", "zebra zebu cat", true, 3},
  };
  for (const TSearchCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Search) + " in " + Case.Value);
    EXPECT_EQ(TextSearch(Settings, "memo", Case.Search, Case.Value), Case.Found);
    EXPECT_EQ(TextOccurs(Settings, "memo", Case.Search, Case.Value), Case.Occurs);
  }
}

TEST_F(FullTextTest, WithoutStopWordsEveryWordCounts) {
  // A null list means that there are no stop words. "the" then gets a key and must really be in
  // the value, whereas with the default list searching for it alone succeeds.
  Settings.StopWords = nullptr;
  AddTextWords(Settings, Keys, 1, "memo", 1, 1, "the end");
  EXPECT_EQ(Keys.Entries(), (std::vector<std::string>{"END/1", "THE/1"}));
  EXPECT_FALSE(TextSearch(Settings, "memo", "the", "end"));
}

}  // namespace
}  // namespace diridi
