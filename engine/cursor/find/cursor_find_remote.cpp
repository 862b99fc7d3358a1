// Find and Locate of a remote cursor: one request each (350, 360), the
// server's cursor searching from this cursor's position.
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {
namespace {

// The position every search starts from: bookmark and cracks.
void PackPosition(TDIRIDIOutgoingMessage& Message, const Byte* Bookmark, Integer BookmarkSize, bool AtBOF, bool AtEOF) {
  // Both requests open with these three values in this order, so a change here alters the layout
  // of Find and Locate alike.
  Message.Pack(Bookmark, BookmarkSize);
  Message.PackBoolean(AtBOF);
  Message.PackBoolean(AtEOF);
}

}  // namespace

// Called from Find once the arguments are checked and the key is built, so Key holds FKeySize
// bytes even for a search over fewer fields; SearchFieldCount and PartialLength go along to say
// how much of it counts.
bool TDIRIDICursor::RemoteFind(const Byte* Key, Integer SearchFieldCount, bool IsSoftSeek, Word PartialLength,
                               Byte* NewRecordBuffer) {
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_FIND);
  PackPosition(Message, FBookmarkBuffer.data(), RemoteBookmarkSize(), FBOF, FEOF);
  Message.Pack(Key, FKeySize);
  Message.PackInteger(SearchFieldCount);
  Message.PackBoolean(IsSoftSeek);
  Message.PackWord(PartialLength);
  Message.PackBoolean(NewRecordBuffer != nullptr);
  Request.Exchange();
  const bool Found = Request.Reply().UnpackBoolean();
  Request.UnpackCursorInfo();
  // The record comes last in the reply and is read whenever a buffer was given, found or not: the
  // test must match the flag packed above.
  if (NewRecordBuffer != nullptr) Request.Reply().UnpackExact(NewRecordBuffer, FRecordSize);
  return Found;
}

bool TDIRIDICursor::RemoteLocate(Word NumberOfFields, const TDIRIDIKeyFields& Fields, const Byte* RecordBuffer,
                                 bool IsCaseInsensitive, Word LastPartialLength, Byte* NewRecordBuffer) {
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_LOCATE);
  PackPosition(Message, FBookmarkBuffer.data(), RemoteBookmarkSize(), FBOF, FEOF);
  Message.PackWord(NumberOfFields);
  // The 128 field numbers, little-endian Words, entry 1 first.
  std::array<Byte, MaxKeyFields * 2> FieldBytes{};
  // Fields is counted from 1 and the bytes from 0: entry 2 holding 300 (0x012C) puts 0x2C in byte
  // 2 and 0x01 in byte 3. All entries are sent, also those past NumberOfFields.
  for (Integer I = 1; I <= MaxKeyFields; ++I) {
    const Word FieldNum = Fields[static_cast<std::size_t>(I)];
    FieldBytes[static_cast<std::size_t>(I - 1) * 2] = static_cast<Byte>(FieldNum & 0xFF);
    FieldBytes[static_cast<std::size_t>(I - 1) * 2 + 1] = static_cast<Byte>(FieldNum >> 8);
  }
  // A different MaxKeyFields would change the length of the message, so it stops the build here.
  static_assert(sizeof(FieldBytes) == 256);
  Message.Pack(FieldBytes.data(), static_cast<Integer>(FieldBytes.size()));
  // The values sought travel inside a whole record of FRecordSize bytes.
  Message.Pack(RecordBuffer, FRecordSize);
  Message.PackBoolean(IsCaseInsensitive);
  Message.PackWord(LastPartialLength);
  Message.PackBoolean(NewRecordBuffer != nullptr);
  Request.Exchange();
  const bool Found = Request.Reply().UnpackBoolean();
  Request.UnpackCursorInfo();
  if (NewRecordBuffer != nullptr) Request.Reply().UnpackExact(NewRecordBuffer, FRecordSize);
  return Found;
}

}  // namespace diridi
