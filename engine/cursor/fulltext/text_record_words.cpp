/*
 * Feeds a record's text-indexed fields, one at a time, to the word routines that maintain the
 * full-text index. String text is read straight from the record buffer, while memo text comes
 * either from changed open blobs (append, modify, delete) or from the table through ReadBlobField
 * (repair, restructuring). ForEachChangedMemo and ForEachStoredText hide that difference and pass
 * string views to the callers' lambdas. The views point into record, blob or temporary memory, so
 * they are valid only during the call that receives them.
 */
#include "engine/cursor/fulltext/text_record_words.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {

namespace {

bool IsMemo(const TDIRIDIFieldDefinition& Field) {
  return Field.DataType == DIRIDI_BLOB && Field.SubType == DIRIDI_MEMO;
}

// A String field's text; empty when NULL.
std::string_view StringValue(const Byte* Record, const TDIRIDIFieldDefinition& Field) {
  // The byte at Offset is the presence flag, zero for NULL, and the characters start one byte
  // after it.
  if (Record[Field.Offset] == 0 || Field.DataSize == 0) return {};
  const auto* Text = reinterpret_cast<const char*>(Record + Field.Offset + 1);
  // The search is bounded by DataSize because a value that fills the field has no terminator. With
  // DataSize 10, "red" followed by a zero gives length 3, and ten nonzero characters give length
  // 10.
  const void* End = std::memchr(Text, 0, Field.DataSize);
  return {Text, End != nullptr ? static_cast<size_t>(static_cast<const char*>(End) - Text) : Field.DataSize};
}

// A negative size is clamped to zero, since converting it to size_t would give an enormous length.
std::string_view BytesOf(const Byte* Data, Integer Size) {
  return {reinterpret_cast<const char*>(Data), static_cast<size_t>(std::max(Size, 0))};
}

// The changed open blobs of Field (for a result set, of the field it
// comes from).
template <typename TAction>
void ForEachChangedMemo(const TDIRIDITextRecordContext& Context, const TDIRIDIFieldDefinition& Field,
                        TAction Action) {
  // Without a set of open blobs no memo is visited, so the callers handle String fields only.
  if (Context.BlobBuffers == nullptr) return;
  Integer Handle = 0;
  TDIRIDIHandleObject* Object = nullptr;
  while (Context.BlobBuffers->NextObject(Handle, Object)) {
    const auto* Blob = static_cast<const TDIRIDIBlobBuffer*>(Object);
    const TDIRIDIFieldDefinition* Of = Blob->FieldDefinition();
    // An unchanged blob is skipped, as its words need no new keys; one without a field definition
    // cannot be matched to a field.
    if (!Blob->IsDirty() || Of == nullptr) continue;
    // A result set numbers its columns on its own, so the origin number, when it is set, is what
    // can be compared with the table's field. A column numbered 1 that comes from field 5 matches
    // field 5.
    const Word Number = Of->OriginFieldNum != 0 ? Of->OriginFieldNum : Of->FieldNum;
    if (Number == Field.FieldNum) Action(*Blob);
  }
}

// Calls Action(Field, Text) for every text-indexed field with a value, a
// memo as the table stores it, while Action answers True.
template <typename TAction>
bool ForEachStoredText(const TDIRIDITextRecordContext& Context, Byte* Record, TAction Action) {
  for (const TDIRIDIFieldDefinition* Field : Context.Fields) {
    // Declared outside the branches because Text points into this buffer and must remain valid
    // until Action returns.
    std::vector<Byte> Memo;
    std::string_view Text;
    if (Field->DataType == DIRIDI_STRING) {
      if (Record[Field->Offset] == 0) continue;
      Text = StringValue(Record, *Field);
    } else if (IsMemo(*Field)) {
      Context.Blobs->ReadBlobField(Field->FieldNum, Record, true, Memo);
      Text = BytesOf(Memo.data(), static_cast<Integer>(Memo.size()));
    } else {
      continue;
    }
    if (!Action(*Field, Text)) return false;
  }
  return true;
}

}  // namespace

std::vector<Word> TextIndexFieldNumbers(const TDIRIDIIndexDefinition& Definition) {
  std::vector<Word> Numbers;
  for (Word Number : Definition.KeyFields) {
    // Zero ends the list, so the slots after it are ignored: 4, 7, 0, 9 yields 4 and 7.
    if (Number == 0) break;
    Numbers.push_back(Number);
  }
  return Numbers;
}

void AddRecordTextWords(const TDIRIDITextRecordContext& Context, const Byte* Record, Integer RecordNumber) {
  const Integer RecordID = RecordBufferID(Record);
  for (const TDIRIDIFieldDefinition* Field : Context.Fields) {
    // Only the number written into the key changes during restructuring; the value is still
    // located through the field's own definition. A field numbered 7 that takes position 3 gets
    // keys under 3.
    const Word KeyNumber = Context.AlteringStructure ? Field->FieldPos : Field->FieldNum;
    if (Field->DataType == DIRIDI_STRING) {
      if (Record[Field->Offset] == 0) continue;
      AddTextWords(*Context.Settings, *Context.Keys, KeyNumber, Field->FieldName, RecordNumber, RecordID,
                   StringValue(Record, *Field));
    } else if (IsMemo(*Field)) {
      ForEachChangedMemo(Context, *Field, [&](const TDIRIDIBlobBuffer& Blob) {
        AddTextWords(*Context.Settings, *Context.Keys, KeyNumber, Field->FieldName, RecordNumber, RecordID,
                     BytesOf(Blob.Buffer(), Blob.Size()));
      });
    }
  }
}

void AddRecordTextWordsFromTable(const TDIRIDITextRecordContext& Context, Byte* Record, Integer RecordNumber) {
  const Integer RecordID = RecordBufferID(Record);
  ForEachStoredText(Context, Record, [&](const TDIRIDIFieldDefinition& Field, std::string_view Text) {
    const Word KeyNumber = Context.AlteringStructure ? Field.FieldPos : Field.FieldNum;
    AddTextWords(*Context.Settings, *Context.Keys, KeyNumber, Field.FieldName, RecordNumber, RecordID, Text);
    // Always answers True, so that the walk covers the remaining fields too.
    return true;
  });
}

bool ModifyRecordTextWords(const TDIRIDITextRecordContext& Context, const Byte* NewRecord, const Byte* OldRecord) {
  // The record number is taken from the old buffer, while the ID is read from both: old keys are
  // found under OldID and new ones are made with NewID.
  const Integer RecordNumber = RecordBufferNumber(OldRecord);
  const Integer OldID = RecordBufferID(OldRecord);
  const Integer NewID = RecordBufferID(NewRecord);
  bool Changed = false;
  for (const TDIRIDIFieldDefinition* Field : Context.Fields) {
    if (Field->DataType == DIRIDI_STRING) {
      // Skips only when both values are NULL. If just one is, StringValue gives empty text for it,
      // and the words of the other side are all deleted or all inserted.
      if (OldRecord[Field->Offset] == 0 && NewRecord[Field->Offset] == 0) continue;
      // The compound assignment evaluates its right side even when Changed is already True; a
      // short-circuiting form would leave the later fields' keys without their update.
      Changed |= ModifyTextWords(*Context.Settings, *Context.Keys, Field->FieldNum, Field->FieldName, RecordNumber,
                                 OldID, NewID, StringValue(OldRecord, *Field), StringValue(NewRecord, *Field));
    } else if (IsMemo(*Field)) {
      ForEachChangedMemo(Context, *Field, [&](const TDIRIDIBlobBuffer& Blob) {
        Changed |= ModifyTextWords(*Context.Settings, *Context.Keys, Field->FieldNum, Field->FieldName,
                                   RecordNumber, OldID, NewID, BytesOf(Blob.OldBuffer(), Blob.OldSize()),
                                   BytesOf(Blob.Buffer(), Blob.Size()));
      });
    }
  }
  return Changed;
}

void DeleteRecordTextWords(const TDIRIDITextRecordContext& Context, const Byte* Record) {
  const Integer RecordID = RecordBufferID(Record);
  for (const TDIRIDIFieldDefinition* Field : Context.Fields) {
    if (Field->DataType == DIRIDI_STRING) {
      if (Record[Field->Offset] == 0) continue;
      DeleteTextWords(*Context.Settings, *Context.Keys, Field->FieldNum, Field->FieldName, RecordID,
                      StringValue(Record, *Field));
    } else if (IsMemo(*Field)) {
      ForEachChangedMemo(Context, *Field, [&](const TDIRIDIBlobBuffer& Blob) {
        // Uses the contents from when the blob was opened, because the index holds keys for those
        // words and not for later edits.
        DeleteTextWords(*Context.Settings, *Context.Keys, Field->FieldNum, Field->FieldName, RecordID,
                        BytesOf(Blob.OldBuffer(), Blob.OldSize()));
      });
    }
  }
}

bool VerifyRecordTextWords(const TDIRIDITextRecordContext& Context, Byte* Record, Integer RecordNumber) {
  const Integer RecordID = RecordBufferID(Record);
  // The answer of VerifyTextWords doubles as the signal to continue, so fields after the first
  // failure are neither read nor checked.
  return ForEachStoredText(Context, Record, [&](const TDIRIDIFieldDefinition& Field, std::string_view Text) {
    return VerifyTextWords(*Context.Settings, *Context.Keys, Field.FieldNum, Field.FieldName, RecordNumber,
                           RecordID, Text);
  });
}

}  // namespace diridi
