// The full-text index methods of TDIRIDICursor: the word and key rules of
// fulltext/ over the cursor's table, its text-index parameters and a tree
// of its index file with the full-text index selected (the cursor's own
// current index is not touched).
#include <string_view>
#include <vector>

#include "engine/cursor/blobs/cursor_blob_access.h"
#include "engine/cursor/blobs/cursor_blobs.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/fulltext/text_index_key.h"
#include "engine/cursor/fulltext/text_index_maintenance.h"
#include "engine/cursor/fulltext/text_record_words.h"
#include "engine/cursor/fulltext/text_search.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {

namespace {

// A null buffer or a size of zero or less gives an empty view; without that test, a size of -1
// would turn into a huge size_t. The view copies nothing, so the caller's buffer must outlive it.
std::string_view TextOf(const Byte* Buffer, Integer Size) {
  if (Buffer == nullptr || Size <= 0) return {};
  return {reinterpret_cast<const char*>(Buffer), static_cast<size_t>(Size)};
}

// Settings are gathered anew for each call, so they follow the cursor's current parameters.
// StopWords is a pointer to the cursor's list, not a copy, and the result must not be kept longer
// than that list.
TDIRIDITextIndexSettings SettingsOf(TDIRIDICursor& Cursor) {
  TDIRIDITextIndexSettings Settings;
  Settings.TableName = Cursor.TableName();
  Settings.LocaleID = Cursor.LocaleID();
  Settings.StopWords = &Cursor.TextStopWords();
  Settings.SpaceChars = Cursor.TextSpaceChars();
  Settings.IncludeChars = Cursor.TextIncludeChars();
  return Settings;
}

// Raises DIRIDI_REMOTECONNECT when there is no table manager or the cursor is remote, since keys
// can only be maintained in a local index file. The dereference that follows relies on
// RaiseCursorError not returning.
TDIRIDITableManager& LocalTable(TDIRIDICursor& Cursor) {
  if (Cursor.TableManager() == nullptr || Cursor.IsRemote()) Cursor.RaiseCursorError(DIRIDI_REMOTECONNECT);
  return *Cursor.TableManager();
}

// One maintenance call: the settings, and the full-text index of a tree of
// the cursor's table as the key store.
class TTextIndexCall {
 public:
  explicit TTextIndexCall(TDIRIDICursor& Cursor)
      : Settings(SettingsOf(Cursor)),
        // Keys change under the table's write lock, so the tree asks no
        // one about other processes.
        FTree(&LocalTable(Cursor).IndexFile(), &LocalTable(Cursor).DataFile()),
        Keys(FTree) {}

  const TDIRIDITextIndexSettings Settings;

 private:
  // Members are initialised in the order they are declared, not in the order of the initialiser
  // list. FTree has to stand before Keys, which is built on it; that is why the private part sits
  // between two public ones.
  TDIRIDIIndexTree FTree;

 public:
  TDIRIDITextIndexTreeKeys Keys;
};

// The per-record routines' view of the cursor: its text-indexed fields
// (physical definitions, in key order) and its blobs.
class TTextRecordCall : public TTextIndexCall {
 public:
  // The base class is built first, so a remote cursor raises in LocalTable before BlobBuffers is
  // dereferenced. Context is filled in the body with addresses of this object's own members and
  // must therefore not outlive the call object, nor may the object be copied and the original
  // dropped.
  explicit TTextRecordCall(TDIRIDICursor& Cursor)
      : TTextIndexCall(Cursor), FAccess(Cursor), FBlobs(*Cursor.BlobBuffers(), FAccess) {
    TDIRIDITableManager& Table = LocalTable(Cursor);
    Context.Settings = &Settings;
    Context.Keys = &Keys;
    Context.BlobBuffers = Cursor.BlobBuffers();
    Context.Blobs = &FBlobs;
    Context.AlteringStructure = Cursor.AlteringStructure();
    // Fields keep the order of the index key. A number for which the table has no definition is
    // skipped.
    for (Word Number : TextIndexFieldNumbers(Table.GetIndexDefinition(TextIndexPos))) {
      if (const TDIRIDIFieldDefinition* Field = Table.GetFieldDefinitionByNumber(Number)) {
        Context.Fields.push_back(Field);
      }
    }
  }

  TDIRIDITextRecordContext Context;

 private:
  TDIRIDICursorBlobAccess FAccess;
  TDIRIDICursorBlobs FBlobs;
};

}  // namespace

// Answers false for a cursor without a table or a remote one, where the maintenance methods raise
// an error instead.
bool TDIRIDICursor::IsTextIndexField(Word FieldNum) {
  if (FTableManager == nullptr || IsRemote()) return false;
  for (Word Number : TextIndexFieldNumbers(FTableManager->GetIndexDefinition(TextIndexPos))) {
    if (Number == FieldNum) return true;
  }
  return false;
}

void TDIRIDICursor::AddTextWords(Word FieldNum, const AnsiString& FieldName, Integer RecordNumber,
                                 Integer RecordID, Integer Size, const Byte* Text) {
  TTextIndexCall Call(*this);
  // The diridi:: prefix is needed here and in the methods below: inside the class, the member of
  // the same name hides the free function.
  diridi::AddTextWords(Call.Settings, Call.Keys, FieldNum, FieldName, RecordNumber, RecordID, TextOf(Text, Size));
}

// Takes both record IDs because the ID is part of each key: when it changes, even words found in
// both texts need new keys. The result tells whether any key was touched.
bool TDIRIDICursor::ModifyTextWords(Word FieldNum, const AnsiString& FieldName, Integer RecordNumber,
                                    Integer OldRecordID, Integer NewRecordID, Integer OldSize, const Byte* OldText,
                                    Integer NewSize, const Byte* NewText) {
  TTextIndexCall Call(*this);
  return diridi::ModifyTextWords(Call.Settings, Call.Keys, FieldNum, FieldName, RecordNumber, OldRecordID,
                                 NewRecordID, TextOf(OldText, OldSize), TextOf(NewText, NewSize));
}

// Needs no record number, as a key is deleted by its bytes alone, and those hold the field number,
// the word and the record ID.
void TDIRIDICursor::DeleteTextWords(Word FieldNum, const AnsiString& FieldName, Integer RecordID, Integer Size,
                                    const Byte* Text) {
  TTextIndexCall Call(*this);
  diridi::DeleteTextWords(Call.Settings, Call.Keys, FieldNum, FieldName, RecordID, TextOf(Text, Size));
}

bool TDIRIDICursor::VerifyTextWords(Word FieldNum, const AnsiString& FieldName, Integer RecordNumber,
                                    Integer RecordID, Integer Size, const Byte* Text) {
  TTextIndexCall Call(*this);
  return diridi::VerifyTextWords(Call.Settings, Call.Keys, FieldNum, FieldName, RecordNumber, RecordID,
                                 TextOf(Text, Size));
}

// Compares the two texts directly and opens no index tree, so it makes no LocalTable check. The
// field name is still passed on, because a text filter may depend on it.
bool TDIRIDICursor::TextSearch(Word /*FieldNum*/, const AnsiString& FieldName, const Byte* SearchWordBuffer,
                               Integer SearchWordBufferSize, const Byte* ValueWordBuffer,
                               Integer ValueWordBufferSize) {
  return diridi::TextSearch(SettingsOf(*this), FieldName, TextOf(SearchWordBuffer, SearchWordBufferSize),
                            TextOf(ValueWordBuffer, ValueWordBufferSize));
}

Integer TDIRIDICursor::TextOccurs(Word /*FieldNum*/, const AnsiString& FieldName, const Byte* SearchWordBuffer,
                                  Integer SearchWordBufferSize, const Byte* ValueWordBuffer,
                                  Integer ValueWordBufferSize) {
  return diridi::TextOccurs(SettingsOf(*this), FieldName, TextOf(SearchWordBuffer, SearchWordBufferSize),
                            TextOf(ValueWordBuffer, ValueWordBufferSize));
}

// The list of key fields ends at the first zero, so a zero in slot 0 means that no field is
// text-indexed.
bool TDIRIDICursor::HasTextIndexFields() const {
  return FTableManager != nullptr && FTableManager->GetIndexDefinition(TextIndexPos).KeyFields[0] != 0;
}

void TDIRIDICursor::AddRecordTextWords(Byte* Record) {
  TTextRecordCall Call(*this);
  diridi::AddRecordTextWords(Call.Context, Record, GetRecordNo(Record));
}

// Differs from AddRecordTextWords in where memo text comes from: here it is read from what the
// table stores, there from the memos open and changed in the cursor.
void TDIRIDICursor::AddRecordTextWordsFromTable(Byte* Record) {
  TTextRecordCall Call(*this);
  diridi::AddRecordTextWordsFromTable(Call.Context, Record, GetRecordNo(Record));
}

bool TDIRIDICursor::ModifyRecordTextWords(Byte* NewRecord, Byte* OldRecord) {
  TTextRecordCall Call(*this);
  return diridi::ModifyRecordTextWords(Call.Context, NewRecord, OldRecord);
}

// The record must still hold the contents that were indexed, since the keys to delete are worked
// out again from its words.
void TDIRIDICursor::DeleteRecordTextWords(Byte* Record) {
  TTextRecordCall Call(*this);
  diridi::DeleteRecordTextWords(Call.Context, Record);
}

bool TDIRIDICursor::VerifyRecordTextWords(Byte* Record) {
  TTextRecordCall Call(*this);
  return diridi::VerifyRecordTextWords(Call.Context, Record, GetRecordNo(Record));
}

}  // namespace diridi
