// TDIRIDIBlockParamRecord: the values AddRecordBlock and UpdateRecordBlock
// write into a record, one entry per cursor field in position order
// 1..FieldCount:
//
//   non-BLOB field   presence (1; 0 = NULL), then DataSize value bytes as
//                    the field stores them
//   BLOB field       9 bytes: presence (1), the blob's length (4), and 4
//                    address bytes
//
// The address bytes are always written as zero and ignored when read: the
// blob's bytes are held beside the entries (in memory) and travel as a
// value of their own right after the entry (on the wire), so no pointer
// ever crosses a process or depends on the width of one.
//
// Reading from a message checks every entry's length against the field it
// belongs to and each blob's bytes against the length its entry states
// (15002 for anything else), so a peer can never make a write read past
// what it sent.
//
// One thread at a time; the field layout is taken from the cursor when the
// record is made, and the record is only valid for that layout.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/outgoing_message.h"

namespace diridi {

class TDIRIDICursor;

inline constexpr Integer BlobParamEntrySize = 9;

class TDIRIDIBlockParamRecord {
 public:
  // Every field NULL.
  explicit TDIRIDIBlockParamRecord(const TDIRIDICursor& Cursor);

  Word FieldCount() const { return static_cast<Word>(FEntries.size()); }

  // Position 1..FieldCount (9985 outside through the cursor's rules is
  // the caller's concern: these raise 15002 for a position the record
  // lacks, as a malformed entry would).
  void SetNull(Word FieldPos);
  // DataSize bytes in the field's stored form.
  void SetValue(Word FieldPos, const void* Value);
  void SetBlob(Word FieldPos, std::vector<Byte> Bytes);

  bool IsBlob(Word FieldPos) const;
  bool IsPresent(Word FieldPos) const;
  // The DataSize value bytes of a non-BLOB field.
  const Byte* Value(Word FieldPos) const;
  const std::vector<Byte>& BlobBytes(Word FieldPos) const;
  // The entry's bytes as they travel (presence, value or 9-byte form).
  const std::vector<Byte>& Entry(Word FieldPos) const;

  // Per field: the entry as one value, a BLOB entry followed by its bytes
  // as another value.
  void Pack(TDIRIDIOutgoingMessage& Message) const;
  void Unpack(TDIRIDIIncomingMessage& Message);

 private:
  struct TField {
    bool Blob = false;
    Word DataSize = 0;
    std::vector<Byte> Entry;
    std::vector<Byte> BlobBytes;
  };

  TField& At(Word FieldPos);
  const TField& At(Word FieldPos) const;

  std::vector<TField> FEntries;
};

}  // namespace diridi
