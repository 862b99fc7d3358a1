// The full-text index of a table kept by a cursor: keys in the table's
// index tree as records are appended, modified and deleted, the repair's
// check and rebuild, and TEXTSEARCH / TEXTOCCURS through the evaluator's
// installed sources.
#include <gtest/gtest.h>

#include <string>

#include "engine/cursor/blobs/tests/cursor_docs_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/evaluator_services.h"
#include "engine/storage/database/table_manager.h"

namespace diridi::testing {
namespace {

class CursorTextIndexTest : public ::testing::Test {
 protected:
  // A record with Title and Notes, appended; its number.
  Integer Append(const std::string& Title, const std::string& Notes) {
    // The memo is written before the append, because appending takes memo words from the blob that
    // is open and changed at that moment. An empty Notes writes no blob at all.
    TDocRecord Record = NewDoc(Cursor, Title);
    if (!Notes.empty()) WriteBlob(Cursor, Record, kDocNotes, Notes);
    return AppendDoc(Cursor, Record);
  }
  // Reads the record back from the table to get its ID, so it works only while the record exists.
  Integer IDOf(Integer Number) { return TDIRIDICursor::GetRecordID(ReadDoc(Cursor, Number).data()); }
  // True only if the word's key carries this record's ID and is stored with this record's number;
  // the same word in another record does not count.
  bool Has(Word FieldNum, const std::string& Word, Integer Number) {
    return HasTextKey(Cursor, FieldNum, Word, IDOf(Number), Number);
  }

  TTestDatabase Db{true};
  // Declared after Db because it is opened on Db's database.
  TDIRIDICursor& Cursor = OpenDocs(Db.Database(), true);
};

TEST_F(CursorTextIndexTest, TheTextIndexFieldsAreTheSysTextKeyFields) {
  EXPECT_TRUE(Cursor.IsTextIndexField(kDocTitle));
  EXPECT_TRUE(Cursor.IsTextIndexField(kDocNotes));
  EXPECT_FALSE(Cursor.IsTextIndexField(kDocID));
  EXPECT_FALSE(Cursor.IsTextIndexField(kDocPicture));
}

TEST_F(CursorTextIndexTest, AppendedWordsAreInTheTree) {
  const Integer First = Append("Red Fox", "the quick brown fox");
  const Integer Second = Append("blue whale", "");
  EXPECT_TRUE(Has(kDocTitle, "red", First));
  // Keys hold words in upper case, so "red" and "FOX" both match the title "Red Fox". "fox" is
  // also in Notes, under a key of its own, since keys carry the field number.
  EXPECT_TRUE(Has(kDocTitle, "FOX", First));
  EXPECT_TRUE(Has(kDocNotes, "quick", First));
  EXPECT_TRUE(Has(kDocNotes, "fox", First));
  EXPECT_FALSE(Has(kDocNotes, "the", First)) << "a stop word";
  EXPECT_TRUE(Has(kDocTitle, "whale", Second));
  // The key for "whale" exists, but with the second record's ID.
  EXPECT_FALSE(Has(kDocTitle, "whale", First));
  TDocRecord Record = ReadDoc(Cursor, First);
  EXPECT_TRUE(Cursor.VerifyRecordTextWords(Record.data()));
}

TEST_F(CursorTextIndexTest, ModifyingAMemoReplacesItsWords) {
  const Integer Number = Append("title", "alpha beta gamma");
  TDocRecord Old = ReadDoc(Cursor, Number);
  // The copy is taken before the memo is written, so Old keeps the stored state and ModifyDoc can
  // compare the two. Going from "alpha beta gamma" to "alpha gamma delta" should drop BETA and add
  // DELTA.
  TDocRecord New = Old;
  WriteBlob(Cursor, New, kDocNotes, "alpha gamma delta");
  ModifyDoc(Cursor, New, Old);
  EXPECT_TRUE(Has(kDocNotes, "alpha", Number));
  EXPECT_TRUE(Has(kDocNotes, "delta", Number));
  EXPECT_FALSE(Has(kDocNotes, "beta", Number));
  TDocRecord Stored = ReadDoc(Cursor, Number);
  EXPECT_TRUE(Cursor.VerifyRecordTextWords(Stored.data()));
}

TEST_F(CursorTextIndexTest, ARecordWithANewIDKeepsNoStaleKeys) {
  const Integer Number = Append("old title", "");
  TDocRecord Old = ReadDoc(Cursor, Number);
  const Integer OldID = TDIRIDICursor::GetRecordID(Old.data());
  TDocRecord New = Old;
  // The record ID is part of the key, so a new ID moves every key of the record. "old" is in both
  // titles, yet its key with OldID must go and one with OldID + 100 must appear.
  TDIRIDICursor::PutRecordID(New.data(), OldID + 100);
  SetTitle(Cursor, New, "old words");
  ModifyDoc(Cursor, New, Old);
  EXPECT_FALSE(HasTextKey(Cursor, kDocTitle, "old", OldID, Number));
  EXPECT_FALSE(HasTextKey(Cursor, kDocTitle, "title", OldID, Number));
  EXPECT_TRUE(HasTextKey(Cursor, kDocTitle, "old", OldID + 100, Number));
  EXPECT_TRUE(HasTextKey(Cursor, kDocTitle, "words", OldID + 100, Number));
}

TEST_F(CursorTextIndexTest, DeletingARecordRemovesItsWords) {
  const Integer Number = Append("lonely title", "memo words here");
  // The ID is read before the delete, as IDOf could not read the record afterwards.
  const Integer ID = IDOf(Number);
  DeleteDoc(Cursor, Number);
  for (const char* Word : {"lonely", "title"}) EXPECT_FALSE(HasTextKey(Cursor, kDocTitle, Word, ID, Number));
  for (const char* Word : {"memo", "words", "here"}) EXPECT_FALSE(HasTextKey(Cursor, kDocNotes, Word, ID, Number));
}

TEST_F(CursorTextIndexTest, RepairFindsAMissingWordAndRebuildsFromTheTable) {
  const Integer Number = Append("kept", "stored memo");
  TDocRecord Record = ReadDoc(Cursor, Number);
  const TDIRIDIFieldDefinition& Notes = *Cursor.FieldDefinition(kDocNotes);
  // The maintenance calls change the index tree without taking a lock themselves, so the table's
  // write lock is held around them.
  Cursor.TableManager()->WriteLockTable();
  // Sizes are passed explicitly: 6 is the length of "stored". Only that key goes and "memo" stays
  // indexed, yet one missing word is enough for the check to fail.
  Cursor.DeleteTextWords(kDocNotes, Notes.FieldName, IDOf(Number), 6, reinterpret_cast<const Byte*>("stored"));
  EXPECT_FALSE(Cursor.VerifyRecordTextWords(Record.data()));
  Cursor.AddTextWords(kDocNotes, Notes.FieldName, Number, IDOf(Number), 6, reinterpret_cast<const Byte*>("stored"));
  EXPECT_TRUE(Cursor.VerifyRecordTextWords(Record.data()));
  Cursor.TableManager()->WriteUnlockTable();

  // The record's words taken out, then put back from what the table
  // stores (as a repair rebuilds the index).
  const TDIRIDIFieldDefinition& Title = *Cursor.FieldDefinition(kDocTitle);
  // Takes out all three keys of the record, two from Notes and one from Title, so that whatever is
  // found later was put back by AddRecordTextWordsFromTable.
  Cursor.TableManager()->WriteLockTable();
  Cursor.DeleteTextWords(kDocNotes, Notes.FieldName, IDOf(Number), 11, reinterpret_cast<const Byte*>("stored memo"));
  Cursor.DeleteTextWords(kDocTitle, Title.FieldName, IDOf(Number), 4, reinterpret_cast<const Byte*>("kept"));
  EXPECT_FALSE(Has(kDocTitle, "kept", Number));
  Cursor.AddRecordTextWordsFromTable(Record.data());
  Cursor.TableManager()->WriteUnlockTable();
  EXPECT_EQ(Record, ReadDoc(Cursor, Number)) << "the memo was read and closed again";
  EXPECT_TRUE(Has(kDocNotes, "stored", Number));
  EXPECT_TRUE(Has(kDocNotes, "memo", Number));
  EXPECT_TRUE(Has(kDocTitle, "kept", Number));
  EXPECT_TRUE(Cursor.VerifyRecordTextWords(Record.data()));
}

TEST_F(CursorTextIndexTest, TheEvaluatorsTextSearchReachesTheCursor) {
  TDIRIDIExprDataSources* Sources = InstalledExprDataSources();
  // Stops the test here on null, because the calls below go through this pointer.
  ASSERT_NE(Sources, nullptr);
  const std::string Value = "Database design and data modelling";
  const auto* Bytes = reinterpret_cast<const Byte*>(Value.data());
  const auto Length = static_cast<Integer>(Value.size());
  // Each search word has to be found: "data*" matches by prefix and "design" as a whole word. In
  // the next search "database" is present, but "modeling" is not the same word as "modelling", so
  // the answer is false.
  EXPECT_EQ(Sources->TextSearch(&Cursor, kDocNotes, "Notes", "data* design", Bytes, Length), true);
  EXPECT_EQ(Sources->TextSearch(&Cursor, kDocNotes, "Notes", "database modeling", Bytes, Length), false);
  // Counts matching words of the value: "Database" and "data" make 2.
  EXPECT_EQ(Sources->TextOccurs(&Cursor, kDocNotes, "Notes", "data*", Bytes, Length), 2);
  EXPECT_EQ(Sources->TextOccurs(&Cursor, kDocNotes, "Notes", "and", Bytes, Length), 0) << "a stop word";
}

}  // namespace
}  // namespace diridi::testing
