/*
 * Turns the raw bytes of a received message into a plain, checked message and reads its values one
 * after another. A receiver calls PrepareReceive, fills the buffer it returns and then calls
 * BeginUnpack, which decrypts, checks and decompresses in place; Load does all of this for bytes
 * already in memory. The unpack methods share the position FUnpackPos, which NextValue moves on,
 * so values must be read in the order they were packed.
 */
#include "engine/storage/remote/incoming_message.h"

#include <cstring>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

void RaiseMalformedMessage() { GetEngineManager().RaiseError(DIRIDI_UNCOMPRESS); }

Byte* TDIRIDIIncomingMessage::PrepareReceive(Integer RawTotal) {
  FBuffer.Reserve(RawTotal);
  FHeader = {};
  FUnpackPos = kMessageHeaderSize;
  return FBuffer.Data();
}

void TDIRIDIIncomingMessage::BeginUnpack(Integer RawTotal, const TDIRIDIMessageCoding& Coding) {
  TDIRIDIEngineManager& Manager = GetEngineManager();
  // Position and header are cleared first and set again only at the end, so a failure on the way
  // leaves no half-read message behind.
  FUnpackPos = 0;
  FHeader = {};
  if (RawTotal < kMessageHeaderSize || RawTotal > FBuffer.Size()) RaiseMalformedMessage();
  Byte* Data = FBuffer.Data();
  // Decryption must come before the header is read, as the bytes from kMessageCipherOffset on are
  // still enciphered; those before it are left alone.
  if (Coding.Cipher != nullptr) {
    Manager.Decrypt(*Coding.Cipher, Data + kMessageCipherOffset, RawTotal - kMessageCipherOffset);
  }
  TDIRIDIMessageHeader Header = ReadMessageHeader(Data);
  Byte Level = 0;
  // ParamSize comes from the peer, so it is held to the bytes received before it is used as a
  // length.
  if (Header.ParamSize < 0 || Header.ParamSize > RawTotal - kMessageHeaderSize ||
      !DecodeCompressionByte(Header.Compression, Level)) {
    RaiseMalformedMessage();
  }
  if (Level != 0) {
    // The output goes to a separate vector because its source is this same buffer. The limit
    // leaves room for the header, so the rebuilt message stays within the maximum size.
    std::vector<Byte> Plain;
    Manager.Decompress(Data + kMessageHeaderSize, Header.ParamSize, Plain,
                       EffectiveMaxMessageSize(Coding) - kMessageHeaderSize);
    FBuffer.Reserve(kMessageHeaderSize + static_cast<LargeInt>(Plain.size()));
    // Fetched again because Reserve may have moved the buffer.
    Data = FBuffer.Data();
    if (!Plain.empty()) std::memcpy(Data + kMessageHeaderSize, Plain.data(), Plain.size());
    Header.ParamSize = static_cast<Integer>(Plain.size());
  }
  // The sizes now describe the plain message: 40 parameter bytes that expand to 100 give a
  // ParamSize of 100 and a TotalSize of the header plus 100.
  Header.TotalSize = kMessageHeaderSize + Header.ParamSize;
  WriteMessageHeader(Header, Data);
  FHeader = Header;
  FUnpackPos = kMessageHeaderSize;
}

void TDIRIDIIncomingMessage::Load(const Byte* Raw, Integer Size, const TDIRIDIMessageCoding& Coding) {
  if (Raw == nullptr || Size < kMessageHeaderSize) RaiseMalformedMessage();
  const Integer Total = GetInt32LE(Raw + message_offset::TotalSize);
  // Bytes in Raw beyond Total are allowed and ignored.
  if (!ValidMessageTotalSize(Total, EffectiveMaxMessageSize(Coding)) || Total > Size) {
    RaiseMalformedMessage();
  }
  std::memcpy(PrepareReceive(Total), Raw, static_cast<std::size_t>(Total));
  BeginUnpack(Total, Coding);
}

Integer TDIRIDIIncomingMessage::Unpack(void* Buffer, Integer Capacity) {
  const Integer Saved = FUnpackPos;
  Integer Length = 0;
  const Byte* At = NextValue(Length);
  // A shorter value is fine and its length is returned; a longer one puts the position back before
  // raising, so it can be read again with a larger buffer.
  if (Length > Capacity) {
    FUnpackPos = Saved;
    RaiseMalformedMessage();
  }
  if (Length > 0) std::memcpy(Buffer, At, static_cast<std::size_t>(Length));
  return Length;
}

void TDIRIDIIncomingMessage::UnpackExact(void* Buffer, Integer Size) {
  const Integer Saved = FUnpackPos;
  Integer Length = 0;
  const Byte* At = NextValue(Length);
  // Unlike Unpack, a shorter value is refused too: 2 bytes for a Size of 4 raise.
  if (Length != Size) {
    FUnpackPos = Saved;
    RaiseMalformedMessage();
  }
  if (Length > 0) std::memcpy(Buffer, At, static_cast<std::size_t>(Length));
}

Integer TDIRIDIIncomingMessage::UnpackString(AnsiString& Value) {
  Integer Length = 0;
  const Byte* At = NextValue(Length);
  Value.assign(reinterpret_cast<const char*>(At), static_cast<std::size_t>(Length));
  return Length;
}

AnsiString TDIRIDIIncomingMessage::UnpackString() {
  AnsiString Value;
  UnpackString(Value);
  return Value;
}

std::vector<Byte> TDIRIDIIncomingMessage::UnpackBytes() {
  Integer Length = 0;
  const Byte* At = NextValue(Length);
  return std::vector<Byte>(At, At + Length);
}

void TDIRIDIIncomingMessage::Shrink() {
  FBuffer.Shrink();
  // The message stays readable if it still fits the shrunken buffer; otherwise the header is
  // dropped so that it no longer describes bytes that are gone.
  if (FHeader.TotalSize > FBuffer.Size()) {
    FHeader = {};
    FUnpackPos = kMessageHeaderSize;
  }
}

void TDIRIDIIncomingMessage::RewindTo(Integer Pos) {
  // Pos may equal TotalSize, which is the end of the message with nothing left to read.
  if (Pos < kMessageHeaderSize || Pos > FHeader.TotalSize) RaiseMalformedMessage();
  FUnpackPos = Pos;
}

}  // namespace diridi
