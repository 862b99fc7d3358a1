// TDIRIDIOutgoingMessage: a request (or reply) being packed and sent.
//
// Values are packed one after the other from offset 27: each is a signed
// 32-bit length L and L bytes, with no gaps, tags or count. Fixed-width
// values are their little-endian bytes (Byte and Boolean 1, Word 2, Integer
// 4, Int64, Double, TDateTime and Currency 8); a string is its 8-bit
// characters without terminator; a raw block (record, bookmark, field
// definition) is its bytes.
//
// EndPack finishes the message for the wire: compresses the value area,
// writes the header (signature digest, total size, compression byte, code,
// value-area size), zeroes the padding, remembers the header and enciphers
// from offset 20. The finished bytes stay in the buffer until the next
// BeginPack, so the same message can be sent again after a reconnection.
//
// Ownership: the message owns its buffer. Threads: one exchange at a time
// (the session's lock).
#pragma once

#include <cstring>
#include <string_view>

#include "engine/foundation/base_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/remote/message_buffer.h"
#include "engine/storage/remote/message_header.h"

namespace diridi {

class TDIRIDIOutgoingMessage {
 public:
  TDIRIDIOutgoingMessage() = default;

  // The request code (a reply's result code) of the message being built.
  void SetCode(Word Value) { FHeader.Code = Value; }
  Word Code() const { return FHeader.Code; }

  // Starts the value area: pack position 27, value-area size 0.
  void BeginPack();
  // Appends one value: its length, then BufferSize bytes. Raises
  // EDIRIDIError for a negative size or a message that would pass 2 GiB.
  void Pack(const void* Buffer, Integer BufferSize) {
    // Small values while the buffer has room (records and bookmarks of a
    // record block) are copied in place.
    if (BufferSize >= 0 && BufferSize <= kMessagePieceSize && FPackPos + 4 + BufferSize <= FBuffer.Size()) {
      Byte* At = FixedRoom(BufferSize);
      if (BufferSize > 0) std::memcpy(At, Buffer, static_cast<std::size_t>(BufferSize));
      return;
    }
    PackLarge(Buffer, BufferSize);
  }
  void PackString(std::string_view Value);
  // Fixed-width values (a record block packs a score of them per record):
  // written in place while the buffer has room.
  void PackByte(Byte Value) { *FixedRoom(1) = Value; }
  void PackBoolean(bool Value) { PackByte(Value ? 1 : 0); }
  void PackWord(Word Value) { PutUInt16LE(FixedRoom(2), Value); }
  void PackInteger(Integer Value) { PutInt32LE(FixedRoom(4), Value); }
  void PackInt64(LargeInt Value) { PutUInt64LE(FixedRoom(8), static_cast<std::uint64_t>(Value)); }
  void PackDouble(double Value) { PutDoubleLE(FixedRoom(8), Value); }
  void PackDateTime(TDateTime Value) { PackDouble(Value); }
  void PackCurrency(Currency Value) { PackInt64(Value.Scaled); }

  // Room for Bytes bytes that the caller fills with whole values, their
  // lengths included (a run of values of a known shape written at once).
  Byte* RawRoom(Integer Bytes) {
    if (Bytes >= 0 && FPackPos + Bytes <= FBuffer.Size()) {
      Byte* At = FBuffer.Data() + FPackPos;
      FPackPos += Bytes;
      FHeader.ParamSize += Bytes;
      return At;
    }
    return Reserve(Bytes);
  }

  // Finishes the message (see above). Compression failures raise 15001.
  void EndPack(const TDIRIDIMessageCoding& Coding);

  // The header being built, and the copy EndPack kept of the last one.
  const TDIRIDIMessageHeader& Header() const { return FHeader; }
  const TDIRIDIMessageHeader& LastHeader() const { return FLastHeader; }
  Integer PackPos() const { return FPackPos; }
  // Valid after EndPack: the bytes to send.
  Integer TotalSize() const { return FHeader.TotalSize; }
  const Byte* Data() const { return FBuffer.Data(); }
  Byte* Data() { return FBuffer.Data(); }
  TDIRIDIMessageBuffer& Buffer() { return FBuffer; }

  // Back to a 65,536-byte buffer. A message that fitted stays as it was;
  // a larger one is dropped (TotalSize 0).
  void Shrink();

 private:
  Byte* Reserve(Integer Bytes);
  void PackLarge(const void* Buffer, Integer BufferSize);
  // Room for one value of Size bytes after its length, which is written.
  Byte* FixedRoom(Integer Size) {
    Byte* At;
    if (FPackPos + 4 + Size <= FBuffer.Size()) {
      At = FBuffer.Data() + FPackPos;
      FPackPos += 4 + Size;
      FHeader.ParamSize += 4 + Size;
    } else {
      At = Reserve(4 + Size);
    }
    PutInt32LE(At, Size);
    return At + 4;
  }

  TDIRIDIMessageBuffer FBuffer;
  TDIRIDIMessageHeader FHeader;
  TDIRIDIMessageHeader FLastHeader;
  Integer FPackPos = kMessageHeaderSize;
};

}  // namespace diridi
