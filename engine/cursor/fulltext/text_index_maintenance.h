// Keeping a record's words in the full-text index: the keys of one field's
// text added, replaced, deleted and checked (keys: text_index_key.h, word
// lists: text_word_lists.h).
//
// Every routine builds each word list once and frees it on every path; the
// index's errors pass through unchanged. Stop words are never added; a
// record's deletion removes their keys too when the index holds them (the
// word may have become a stop word after the key was made).
//
// The index is reached through TDIRIDITextIndexKeys, which the cursor
// implements over its index tree with the full-text index active. One
// thread at a time, as the cursor.
#pragma once

#include <string_view>

#include "engine/cursor/fulltext/text_word_lists.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/foundation/base_types.h"

namespace diridi {

// The full-text index's keys (68 bytes each).
class TDIRIDITextIndexKeys {
 public:
  virtual ~TDIRIDITextIndexKeys() = default;
  // A key already present raises the index's corruption error (8965).
  virtual void InsertIndexKey(const Byte* Key, Integer RecordNumber) = 0;
  // A missing key raises 8965.
  virtual void DeleteIndexKey(const Byte* Key) = 0;
  virtual bool KeyExists(const Byte* Key) = 0;
  virtual bool KeyExistsForRecord(const Byte* Key, Integer RecordNumber) = 0;
};

// The full-text index of a table's index tree (the tree's active index
// becomes the full-text index). The tree outlives this object.
class TDIRIDITextIndexTreeKeys : public TDIRIDITextIndexKeys {
 public:
  explicit TDIRIDITextIndexTreeKeys(TDIRIDIIndexTree& Tree);
  void InsertIndexKey(const Byte* Key, Integer RecordNumber) override { FTree.InsertIndexKey(Key, RecordNumber); }
  void DeleteIndexKey(const Byte* Key) override { FTree.DeleteIndexKey(Key); }
  bool KeyExists(const Byte* Key) override { return FTree.KeyExists(Key); }
  bool KeyExistsForRecord(const Byte* Key, Integer RecordNumber) override {
    return FTree.KeyExistsForRecord(Key, RecordNumber);
  }

 private:
  TDIRIDIIndexTree& FTree;
};

// A key for every word of Text that is not a stop word, for RecordNumber.
void AddTextWords(const TDIRIDITextIndexSettings& Settings, TDIRIDITextIndexKeys& Keys, Word FieldNum,
                  const AnsiString& FieldName, Integer RecordNumber, Integer RecordID,
                  std::string_view Text);

// Replaces the keys of OldText's words (made with OldRecordID) by keys of
// NewText's words made with NewRecordID. Words in both texts cost nothing
// while the record ID stays the same. True when any key was inserted or
// deleted; a key of an old word that is missing raises 8965.
bool ModifyTextWords(const TDIRIDITextIndexSettings& Settings, TDIRIDITextIndexKeys& Keys,
                     Word FieldNum, const AnsiString& FieldName, Integer RecordNumber,
                     Integer OldRecordID, Integer NewRecordID, std::string_view OldText,
                     std::string_view NewText);

// Deletes the key of every word of Text, stop words included, that the
// index holds; a missing key is passed over.
void DeleteTextWords(const TDIRIDITextIndexSettings& Settings, TDIRIDITextIndexKeys& Keys, Word FieldNum,
                     const AnsiString& FieldName, Integer RecordID, std::string_view Text);

// True when every word of Text but the stop words has its key for
// RecordNumber.
bool VerifyTextWords(const TDIRIDITextIndexSettings& Settings, TDIRIDITextIndexKeys& Keys, Word FieldNum,
                     const AnsiString& FieldName, Integer RecordNumber, Integer RecordID,
                     std::string_view Text);

}  // namespace diridi
