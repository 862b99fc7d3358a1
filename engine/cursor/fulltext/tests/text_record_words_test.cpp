// A record's words: every text-indexed field of a record, Strings from the
// record, memos from the cursor's changed open blobs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/fulltext/tests/text_key_store.h"
#include "engine/cursor/fulltext/text_record_words.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::TKeyStore;

TDIRIDIFieldDefinition MakeField(Word FieldNum, const char* Name, Byte DataType, Byte SubType, Word DataSize,
                                 Word Offset) {
  TDIRIDIFieldDefinition Field;
  Field.FieldNum = FieldNum;
  // The position differs from the number on purpose: field 1 has position 11, so a key shows which
  // of the two it was built from.
  Field.FieldPos = static_cast<Word>(FieldNum + 10);
  Field.FieldName = Name;
  Field.DataType = DataType;
  Field.SubType = SubType;
  Field.DataSize = DataSize;
  Field.Offset = Offset;
  return Field;
}

// Fields: 1 Title String(20) at 25, 2 Count Integer at 46, 3 Notes memo at
// 51; records of 60 bytes.
class TextRecordWordsTest : public ::testing::Test {
 protected:
  TextRecordWordsTest() {
    TDIRIDIEngineManager::GetDefaultTextIndexParams(StopWords, Settings.SpaceChars, Settings.IncludeChars);
    Settings.StopWords = &StopWords;
    Context.Settings = &Settings;
    Context.Keys = &Keys;
    // Count is listed among the text-indexed fields although it is an Integer; the expected
    // entries show that it gives no words.
    Context.Fields = {&Title, &Count, &Notes};
    Context.BlobBuffers = &Blobs;
  }

  // Builds a record image with its number at byte 1 and its ID at byte 5, both little-endian. A
  // field starts with a byte that is 1 when it has a value, so the title's text begins at 26 and
  // may take 20 bytes before it runs into Count at 46. A null TitleText leaves the byte 0, which
  // makes the title NULL.
  std::vector<Byte> Record(Integer Number, Integer ID, const char* TitleText) {
    std::vector<Byte> R(60, 0);
    PutInt32LE(R.data() + 1, Number);
    PutInt32LE(R.data() + 5, ID);
    if (TitleText != nullptr) {
      R[Title.Offset] = 1;
      std::copy(TitleText, TitleText + std::strlen(TitleText), R.begin() + Title.Offset + 1);
    }
    R[Count.Offset] = 1;
    return R;
  }
  // A memo blob open in the cursor: opened with Old, now holding New.
  TDIRIDIBlobBuffer& OpenMemo(const TDIRIDIFieldDefinition& Field, const std::string& Old, const std::string& New) {
    auto* Blob = new TDIRIDIBlobBuffer(nullptr);
    Blob->SetFieldDefinition(&Field);
    Blob->SetSize(static_cast<Integer>(Old.size()));
    std::copy(Old.begin(), Old.end(), Blob->Buffer());
    // SaveBuffer has to come between the two fills: it keeps Old as the contents at opening, and
    // the buffer is then filled with New. Modify and delete take the old words from the saved
    // contents.
    Blob->SaveBuffer();
    Blob->SetSize(static_cast<Integer>(New.size()));
    std::copy(New.begin(), New.end(), Blob->Buffer());
    // The blob is marked changed only if the texts differ, so equal texts give an open but clean
    // memo.
    Blob->SetIsDirty(Old != New);
    Blobs.AddObject(Blob, false);
    return *Blob;
  }

  TDIRIDIScopedEngineManager Scope;
  TDIRIDILocaleStringList StopWords;
  TDIRIDITextIndexSettings Settings;
  TKeyStore Keys;
  TDIRIDIHandleObjects Blobs{256, false};
  TDIRIDIFieldDefinition Title = MakeField(1, "Title", DIRIDI_STRING, 0, 21, 25);
  TDIRIDIFieldDefinition Count = MakeField(2, "Count", DIRIDI_INTEGER, 0, 4, 46);
  TDIRIDIFieldDefinition Notes = MakeField(3, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 8, 51);
  TDIRIDITextRecordContext Context;
};

TEST_F(TextRecordWordsTest, TextIndexFieldsEndAtTheFirstZero) {
  TDIRIDIIndexDefinition Definition;
  Definition.KeyFields[0] = 3;
  Definition.KeyFields[1] = 1;
  // Slot 2 is still zero and ends the list, so the 7 in slot 3 is not read.
  Definition.KeyFields[3] = 7;
  EXPECT_EQ(TextIndexFieldNumbers(Definition), (std::vector<Word>{3, 1}));
}

TEST_F(TextRecordWordsTest, AppendIndexesTheTitleAndTheChangedMemo) {
  std::vector<Byte> R = Record(4, 40, "Red fox");
  OpenMemo(Notes, "", "quick brown fox");
  AddRecordTextWords(Context, R.data(), 4);
  // "fox" is in both the title and the memo and gets one key for each field.
  EXPECT_EQ(Keys.Entries(true),
            (std::vector<std::string>{"1:FOX/40", "1:RED/40", "3:BROWN/40", "3:FOX/40", "3:QUICK/40"}));

  TKeyStore Fresh;
  Context.Keys = &Fresh;
  // Removes the changed memo of the first half, so the only blob open for the next record is the
  // clean one.
  Blobs.FreeObjects();
  OpenMemo(Notes, "unchanged", "unchanged");
  std::vector<Byte> Blank = Record(5, 50, nullptr);
  AddRecordTextWords(Context, Blank.data(), 5);
  EXPECT_TRUE(Fresh.Entries().empty()) << "a NULL title and a clean memo give no words";
}

TEST_F(TextRecordWordsTest, WhileRestructuringKeysCarryTheNewPosition) {
  std::vector<Byte> R = Record(4, 40, "alpha");
  Context.AlteringStructure = true;
  AddRecordTextWords(Context, R.data(), 4);
  // The title is field number 1 at position 11, and the key carries the 11.
  EXPECT_EQ(Keys.Entries(true), (std::vector<std::string>{"11:ALPHA/40"}));
}

TEST_F(TextRecordWordsTest, AppendingOneWordToAMemoInsertsOneKey) {
  std::vector<Byte> R = Record(4, 40, "title");
  OpenMemo(Notes, "", "one two three");
  AddRecordTextWords(Context, R.data(), 4);
  // The first memo is removed before the same field is opened again, so only one blob for Notes is
  // in the list.
  Blobs.FreeObjects();
  Keys.Inserts = 0;
  OpenMemo(Notes, "one two three", "one two three four");
  // The same record serves as new and old, so the title cannot differ and the only change is the
  // memo's added word "four".
  EXPECT_TRUE(ModifyRecordTextWords(Context, R.data(), R.data()));
  EXPECT_EQ(Keys.Inserts, 1);
  EXPECT_EQ(Keys.Deletes, 0);
}

TEST_F(TextRecordWordsTest, ModifyFollowsTheNewRecordID) {
  std::vector<Byte> Old = Record(4, 40, "old title");
  OpenMemo(Notes, "", "memo words");
  AddRecordTextWords(Context, Old.data(), 4);
  Blobs.FreeObjects();
  OpenMemo(Notes, "memo words", "memo");
  std::vector<Byte> New = Record(4, 41, "new title");
  // The ID goes from 40 to 41, so the four keys OLD, TITLE, MEMO and WORDS with 40 are all
  // deleted. TITLE and MEMO are still in the texts, but they need new keys with 41, as NEW does.
  EXPECT_TRUE(ModifyRecordTextWords(Context, New.data(), Old.data()));
  EXPECT_EQ(Keys.Entries(true), (std::vector<std::string>{"1:NEW/41", "1:TITLE/41", "3:MEMO/41"}));
}

TEST_F(TextRecordWordsTest, ModifyOfTwoNullTitlesTouchesNothing) {
  std::vector<Byte> A = Record(4, 40, nullptr);
  // NULL on both sides leaves nothing to compare, so the result is false. From NULL to "now set"
  // the old text counts as empty and both words are inserted.
  EXPECT_FALSE(ModifyRecordTextWords(Context, A.data(), A.data()));
  std::vector<Byte> B = Record(4, 40, "now set");
  EXPECT_TRUE(ModifyRecordTextWords(Context, B.data(), A.data()));
  EXPECT_EQ(Keys.Entries(), (std::vector<std::string>{"NOW/40", "SET/40"}));
}

TEST_F(TextRecordWordsTest, DeleteTakesTheMemoWordsAsOpened) {
  std::vector<Byte> R = Record(4, 40, "title");
  OpenMemo(Notes, "", "memo words");
  AddRecordTextWords(Context, R.data(), 4);
  Blobs.FreeObjects();
  // Deleting empties the blobs first; the words are those it had.
  OpenMemo(Notes, "memo words", "");
  DeleteRecordTextWords(Context, R.data());
  EXPECT_TRUE(Keys.Entries().empty());
}

TEST_F(TextRecordWordsTest, AResultSetMemoBelongsToTheFieldItComesFrom) {
  TDIRIDIFieldDefinition Mapped = MakeField(9, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 8, 51);
  // The blob's own field number is 9, but OriginFieldNum leads to Notes, number 3. The memo is
  // matched to the table's field through it, and the key carries 3.
  Mapped.OriginFieldNum = Notes.FieldNum;
  std::vector<Byte> R = Record(4, 40, nullptr);
  OpenMemo(Mapped, "", "mapped");
  AddRecordTextWords(Context, R.data(), 4);
  EXPECT_EQ(Keys.Entries(true), (std::vector<std::string>{"3:MAPPED/40"}));
}

}  // namespace
}  // namespace diridi
