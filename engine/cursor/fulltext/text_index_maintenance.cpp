/*
 * Turns a field's text into word lists and applies the resulting keys to the index behind
 * TDIRIDITextIndexKeys. The add, modify, delete and verify routines share one shape: build the
 * list, walk it, form each key from field, word and record ID, then insert, delete or look it up.
 * Because the record ID is part of the key, a key can only be found again with the ID it was made
 * with.
 */
#include "engine/cursor/fulltext/text_index_maintenance.h"

#include "engine/cursor/fulltext/text_index_key.h"

namespace diridi {

namespace {

TDIRIDITextIndexKey KeyOf(const TDIRIDITextIndexSettings& Settings, Word FieldNum, const AnsiString& Word,
                          Integer RecordID) {
  return BuildTextIndexKey(FieldNum, Word, RecordID, Settings.LocaleID);
}

// Drops the words both lists hold alike: their keys would be deleted and
// inserted again unchanged.
void RemoveCommonWords(TDIRIDILocaleStringList& OldWords, TDIRIDILocaleStringList& NewWords) {
  // Walks from the end because Delete(I) shifts the later entries down; the indexes still to be
  // visited stay valid.
  for (Integer I = OldWords.Count() - 1; I >= 0; --I) {
    const AnsiString& Word = OldWords.GetString(I);
    Integer Index = 0;
    // Find may accept a match that is equal by the list's comparison yet differs in length. Such a
    // pair stays in both lists, so that its old key is deleted and its new one inserted.
    if (NewWords.Find(Word, Index) && NewWords.GetString(Index).size() == Word.size()) {
      NewWords.Delete(Index);
      OldWords.Delete(I);
    }
  }
}

}  // namespace

TDIRIDITextIndexTreeKeys::TDIRIDITextIndexTreeKeys(TDIRIDIIndexTree& Tree) : FTree(Tree) {
  // Selects the full-text index once, here; the forwarding methods rely on it still being the
  // tree's active index when they run.
  if (FTree.IndexPos() != TextIndexPos) FTree.SelectIndex(TextIndexPos);
}

void AddTextWords(const TDIRIDITextIndexSettings& Settings, TDIRIDITextIndexKeys& Keys, Word FieldNum,
                  const AnsiString& FieldName, Integer RecordNumber, Integer RecordID,
                  std::string_view Text) {
  TDIRIDILocaleStringList Words;
  BuildValueWordList(Settings, FieldName, Text, false, Words);
  for (Integer I = 0; I < Words.Count(); ++I) {
    const AnsiString& Word = Words.GetString(I);
    if (IsStopWord(Settings, Word)) continue;
    Keys.InsertIndexKey(KeyOf(Settings, FieldNum, Word, RecordID).data(), RecordNumber);
  }
}

bool ModifyTextWords(const TDIRIDITextIndexSettings& Settings, TDIRIDITextIndexKeys& Keys,
                     Word FieldNum, const AnsiString& FieldName, Integer RecordNumber,
                     Integer OldRecordID, Integer NewRecordID, std::string_view OldText,
                     std::string_view NewText) {
  TDIRIDILocaleStringList NewWords;
  TDIRIDILocaleStringList OldWords;
  BuildValueWordList(Settings, FieldName, NewText, false, NewWords);
  BuildValueWordList(Settings, FieldName, OldText, false, OldWords);
  // With a new record ID every old key is stale, shared words included.
  if (OldRecordID == NewRecordID) RemoveCommonWords(OldWords, NewWords);

  bool Changed = false;
  // Old keys go before new ones are inserted, since inserting a key that is still present raises
  // an error. With an unchanged ID, "red blue" becoming "blue green" deletes red and inserts
  // green, leaving blue alone; with a new ID, red and blue are both deleted and blue and green
  // inserted (none being a stop word).
  for (Integer I = 0; I < OldWords.Count(); ++I) {
    const AnsiString& Word = OldWords.GetString(I);
    if (IsStopWord(Settings, Word)) continue;
    Keys.DeleteIndexKey(KeyOf(Settings, FieldNum, Word, OldRecordID).data());
    Changed = true;
  }
  for (Integer I = 0; I < NewWords.Count(); ++I) {
    const AnsiString& Word = NewWords.GetString(I);
    if (IsStopWord(Settings, Word)) continue;
    Keys.InsertIndexKey(KeyOf(Settings, FieldNum, Word, NewRecordID).data(), RecordNumber);
    Changed = true;
  }
  return Changed;
}

void DeleteTextWords(const TDIRIDITextIndexSettings& Settings, TDIRIDITextIndexKeys& Keys, Word FieldNum,
                     const AnsiString& FieldName, Integer RecordID, std::string_view Text) {
  TDIRIDILocaleStringList Words;
  BuildValueWordList(Settings, FieldName, Text, false, Words);
  for (Integer I = 0; I < Words.Count(); ++I) {
    const TDIRIDITextIndexKey Key = KeyOf(Settings, FieldNum, Words.GetString(I), RecordID);
    // DeleteIndexKey raises on a missing key, and stop words in the list usually have none, so the
    // key is looked up first.
    if (Keys.KeyExists(Key.data())) Keys.DeleteIndexKey(Key.data());
  }
}

bool VerifyTextWords(const TDIRIDITextIndexSettings& Settings, TDIRIDITextIndexKeys& Keys, Word FieldNum,
                     const AnsiString& FieldName, Integer RecordNumber, Integer RecordID,
                     std::string_view Text) {
  TDIRIDILocaleStringList Words;
  BuildValueWordList(Settings, FieldName, Text, false, Words);
  for (Integer I = 0; I < Words.Count(); ++I) {
    const AnsiString& Word = Words.GetString(I);
    if (IsStopWord(Settings, Word)) continue;
    if (!Keys.KeyExistsForRecord(KeyOf(Settings, FieldNum, Word, RecordID).data(), RecordNumber)) return false;
  }
  return true;
}

}  // namespace diridi
