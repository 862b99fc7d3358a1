// TDIRIDIIncomingMessage: a reply (or request) received and being unpacked.
//
// The receiver sizes the buffer for the total the peer announced (after
// checking it against the largest message it takes), places the raw bytes
// in it and calls BeginUnpack, which deciphers the bytes from offset 20,
// checks and reads the header, and inflates a compressed value area, also
// no further than the largest message. The header is then written back with
// the plain sizes (TotalSize = 27 + value area), so a copy of the buffer
// reads as a plain message, and TotalSize bounds every value read: the
// padding is out of reach.
//
// A malformed message raises 15002 (DIRIDI_UNCOMPRESS): a value area that
// does not fit the total, a malformed compression byte, a stream that does
// not inflate, and any value whose length or bytes pass TotalSize. A value
// longer than the caller's target is refused the same way, the target left
// untouched.
//
// Threads: one exchange at a time (the session's lock).
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/remote/message_buffer.h"
#include "engine/storage/remote/message_header.h"

namespace diridi {

// Raises 15002 through the engine manager.
[[noreturn]] void RaiseMalformedMessage();

class TDIRIDIIncomingMessage {
 public:
  TDIRIDIIncomingMessage() = default;

  // Room for RawTotal received bytes (already checked by the caller).
  Byte* PrepareReceive(Integer RawTotal);
  // Decodes the RawTotal bytes received (see above).
  void BeginUnpack(Integer RawTotal, const TDIRIDIMessageCoding& Coding);
  // Takes a whole raw message from memory: checks its total size at offset
  // 16 against Size and the largest message (15002 when it does not fit),
  // copies it and decodes it.
  void Load(const Byte* Raw, Integer Size, const TDIRIDIMessageCoding& Coding);

  // The next value: copies it into Buffer and returns its length L; 15002
  // when it runs past the message or L exceeds Capacity.
  Integer Unpack(void* Buffer, Integer Capacity);
  // The next value as a string; returns its length.
  Integer UnpackString(AnsiString& Value);
  AnsiString UnpackString();
  // The next value as bytes.
  std::vector<Byte> UnpackBytes();
  // The next value, which must be exactly Size bytes, into Buffer.
  void UnpackExact(void* Buffer, Integer Size);
  // Skips the next value; returns its length.
  Integer SkipUnpack() {
    Integer Length = 0;
    NextValue(Length);
    return Length;
  }
  // Fixed-width values: the length must be the type's width. A record block
  // holds a score of them per record, so the usual case is read in place.
  Byte UnpackByte() { return *FixedValue(1); }
  bool UnpackBoolean() { return UnpackByte() != 0; }
  Word UnpackWord() { return GetUInt16LE(FixedValue(2)); }
  Integer UnpackInteger() { return GetInt32LE(FixedValue(4)); }
  LargeInt UnpackInt64() { return static_cast<LargeInt>(GetUInt64LE(FixedValue(8))); }
  double UnpackDouble() { return GetDoubleLE(FixedValue(8)); }
  TDateTime UnpackDateTime() { return UnpackDouble(); }
  Currency UnpackCurrency() { return Currency::FromScaled(UnpackInt64()); }

  // The next Size bytes as they are (values with their lengths), the
  // position left alone; nullptr when fewer remain.
  const Byte* PeekRaw(Integer Size) const {
    if (FUnpackPos < kMessageHeaderSize || Size < 0 || RemainingSize() < Size) return nullptr;
    return FBuffer.Data() + FUnpackPos;
  }
  // Moves past Size bytes that PeekRaw gave.
  void SkipRaw(Integer Size) { FUnpackPos += Size; }

  // TotalSize minus the unpack position.
  Integer RemainingSize() const { return FHeader.TotalSize - FUnpackPos; }
  Integer UnpackPos() const { return FUnpackPos; }
  // Goes back to a position UnpackPos gave earlier for this message (a
  // second pass over values already read).
  void RewindTo(Integer Pos);
  const TDIRIDIMessageHeader& Header() const { return FHeader; }
  // The request code of a request, the result code of a reply.
  Word Code() const { return FHeader.Code; }
  // After BeginUnpack: 27 + the plain value area.
  Integer TotalSize() const { return FHeader.TotalSize; }
  const Byte* Data() const { return FBuffer.Data(); }
  TDIRIDIMessageBuffer& Buffer() { return FBuffer; }

  void Shrink();
  // Forgets the message and keeps the buffer for the next one: nothing is
  // left to unpack (RemainingSize 0) and every unpack raises 15002.
  void Discard() {
    FHeader = {};
    FUnpackPos = 0;
  }

 private:
  // The position of the next value's bytes, and its length, checked
  // against TotalSize; the position moves past the value.
  const Byte* NextValue(Integer& Length) {
    if (FUnpackPos < kMessageHeaderSize || RemainingSize() < 4) RaiseMalformedMessage();
    const Byte* At = FBuffer.Data() + FUnpackPos;
    Length = GetInt32LE(At);
    if (Length < 0 || Length > RemainingSize() - 4) RaiseMalformedMessage();
    FUnpackPos += 4 + Length;
    return At + 4;
  }
  // The bytes of the next value, which must be Size long; 15002 (the
  // position unmoved) when it is not there or of another length.
  const Byte* FixedValue(Integer Size) {
    const Byte* At = FBuffer.Data() + FUnpackPos;
    if (FUnpackPos < kMessageHeaderSize || RemainingSize() < 4 + Size || GetInt32LE(At) != Size) {
      RaiseMalformedMessage();
    }
    FUnpackPos += 4 + Size;
    return At + 4;
  }

  TDIRIDIMessageBuffer FBuffer;
  TDIRIDIMessageHeader FHeader;
  Integer FUnpackPos = kMessageHeaderSize;
};

}  // namespace diridi
