/*
 * Holds one record's field values as byte entries that can be filled locally or taken from a
 * message. The constructor fixes each entry's size from the cursor's fields, and later calls
 * overwrite those bytes in place without resizing them. Pack and Unpack walk the fields in the
 * same order, so both ends need the same layout.
 */
#include "engine/cursor/blocks/block_param_record.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {
namespace {

constexpr Integer kBlobLengthOffset = 1;

}  // namespace

TDIRIDIBlockParamRecord::TDIRIDIBlockParamRecord(const TDIRIDICursor& Cursor) {
  FEntries.resize(Cursor.FieldCount());
  for (Word Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) {
    const TDIRIDIFieldDefinition* Field = Cursor.FieldDefinition(Pos);
    TField& Entry = FEntries[Pos - 1u];
    Entry.Blob = Field != nullptr && Field->DataType == DIRIDI_BLOB;
    Entry.DataSize = Field != nullptr ? Field->DataSize : 0;
    // Zero bytes mean NULL, so a new record needs no further setup. A 30-byte field gets 31 bytes;
    // a position without a definition gets the presence byte alone.
    Entry.Entry.assign(Entry.Blob ? BlobParamEntrySize : 1 + Entry.DataSize, 0);
  }
}

TDIRIDIBlockParamRecord::TField& TDIRIDIBlockParamRecord::At(Word FieldPos) {
  // Tested before the subtraction below, where position 0 would wrap to a huge index.
  if (FieldPos < 1 || FieldPos > FEntries.size()) RaiseMalformedMessage();
  return FEntries[FieldPos - 1u];
}

const TDIRIDIBlockParamRecord::TField& TDIRIDIBlockParamRecord::At(Word FieldPos) const {
  if (FieldPos < 1 || FieldPos > FEntries.size()) RaiseMalformedMessage();
  return FEntries[FieldPos - 1u];
}

void TDIRIDIBlockParamRecord::SetNull(Word FieldPos) {
  TField& Field = At(FieldPos);
  std::fill(Field.Entry.begin(), Field.Entry.end(), Byte{0});
  Field.BlobBytes.clear();
}

void TDIRIDIBlockParamRecord::SetValue(Word FieldPos, const void* Value) {
  TField& Field = At(FieldPos);
  if (Field.Blob) RaiseMalformedMessage();
  Field.Entry[0] = 1;
  // Copies the field's full DataSize whatever the value's own length, so Value must have that many
  // readable bytes.
  std::memcpy(Field.Entry.data() + 1, Value, Field.DataSize);
}

void TDIRIDIBlockParamRecord::SetBlob(Word FieldPos, std::vector<Byte> Bytes) {
  TField& Field = At(FieldPos);
  if (!Field.Blob) RaiseMalformedMessage();
  std::fill(Field.Entry.begin(), Field.Entry.end(), Byte{0});
  // An empty blob is still present, with length 0, which keeps it apart from NULL.
  Field.Entry[0] = 1;
  // The size must be stored before Bytes is moved from. 300 bytes give the entry 1, 44, 1 and six
  // zeros.
  PutInt32LE(Field.Entry.data() + kBlobLengthOffset, static_cast<Integer>(Bytes.size()));
  Field.BlobBytes = std::move(Bytes);
}

bool TDIRIDIBlockParamRecord::IsBlob(Word FieldPos) const { return At(FieldPos).Blob; }

bool TDIRIDIBlockParamRecord::IsPresent(Word FieldPos) const { return At(FieldPos).Entry[0] != 0; }

const Byte* TDIRIDIBlockParamRecord::Value(Word FieldPos) const { return At(FieldPos).Entry.data() + 1; }

const std::vector<Byte>& TDIRIDIBlockParamRecord::BlobBytes(Word FieldPos) const { return At(FieldPos).BlobBytes; }

const std::vector<Byte>& TDIRIDIBlockParamRecord::Entry(Word FieldPos) const { return At(FieldPos).Entry; }

void TDIRIDIBlockParamRecord::Pack(TDIRIDIOutgoingMessage& Message) const {
  for (const TField& Field : FEntries) {
    Message.Pack(Field.Entry.data(), static_cast<Integer>(Field.Entry.size()));
    // Sent for a NULL or empty blob too, because Unpack expects a second value after every BLOB
    // entry.
    if (Field.Blob) Message.Pack(Field.BlobBytes.data(), static_cast<Integer>(Field.BlobBytes.size()));
  }
}

void TDIRIDIBlockParamRecord::Unpack(TDIRIDIIncomingMessage& Message) {
  for (TField& Field : FEntries) {
    Message.UnpackExact(Field.Entry.data(), static_cast<Integer>(Field.Entry.size()));
    Field.BlobBytes.clear();
    if (!Field.Blob) continue;
    // Whatever address a sender wrote means nothing here.
    std::fill(Field.Entry.begin() + kBlobLengthOffset + 4, Field.Entry.end(), Byte{0});
    std::vector<Byte> Bytes = Message.UnpackBytes();
    const Integer Length = GetInt32LE(Field.Entry.data() + kBlobLengthOffset);
    // The stated length must match the bytes received; a mismatch raises with earlier fields
    // already replaced.
    if (Length < 0 || static_cast<std::size_t>(Length) != Bytes.size()) RaiseMalformedMessage();
    Field.BlobBytes = std::move(Bytes);
  }
}

}  // namespace diridi
