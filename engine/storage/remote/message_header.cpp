/*
 * Converts the 27-byte header between fields and wire bytes, and settles the sizes, compression
 * byte and signature both ends must agree on. A sender picks a level with ChooseCompressionLevel,
 * encodes it beside its session level and pads the total. ReadMessageHeader only copies fields, so
 * the range checks are separate calls.
 */
#include "engine/storage/remote/message_header.h"

#include <cstring>

#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

namespace {

constexpr Integer kPlainAreaLimit = 16;
constexpr Integer kFastLevelAreaLimit = 1024;
constexpr Byte kFastLevel = 1;

}  // namespace

void WriteMessageHeader(const TDIRIDIMessageHeader& Header, Byte* Into) {
  std::memcpy(Into + message_offset::Signature, Header.Signature.data(), Header.Signature.size());
  PutInt32LE(Into + message_offset::TotalSize, Header.TotalSize);
  Into[message_offset::Compression] = Header.Compression;
  PutUInt16LE(Into + message_offset::Code, Header.Code);
  PutInt32LE(Into + message_offset::ParamSize, Header.ParamSize);
}

TDIRIDIMessageHeader ReadMessageHeader(const Byte* From) {
  TDIRIDIMessageHeader Header;
  std::memcpy(Header.Signature.data(), From + message_offset::Signature, Header.Signature.size());
  Header.TotalSize = GetInt32LE(From + message_offset::TotalSize);
  Header.Compression = From[message_offset::Compression];
  Header.Code = GetUInt16LE(From + message_offset::Code);
  Header.ParamSize = GetInt32LE(From + message_offset::ParamSize);
  return Header;
}

Integer PaddedMessageSize(Integer ParamSize) {
  const Integer Unpadded = kMessageHeaderSize + ParamSize;
  // With ParamSize 5 the sum is 32 and stays 32; with 6 it is 33 and becomes 40.
  return (Unpadded + kMessageAlignment - 1) / kMessageAlignment * kMessageAlignment;
}

Integer EffectiveMaxMessageSize(const TDIRIDIMessageCoding& Coding) {
  return Coding.MaxMessageSize > 0 ? Coding.MaxMessageSize
                                   : GetEngineManager().MaxRemoteMessageSize();
}

bool ValidMessageTotalSize(Integer TotalSize, Integer MaxSize) {
  return TotalSize >= kSmallestMessageSize && TotalSize % kMessageAlignment == 0 &&
         TotalSize <= MaxSize;
}

Byte EncodeCompressionByte(Byte Level, Byte SessionLevel) {
  if (Level == SessionLevel) return Level;
  // A level 1 message in a level 6 session gives 61, and a plain one gives 60; decoding takes the
  // last digit back.
  return static_cast<Byte>(Level + 10 * SessionLevel);
}

bool DecodeCompressionByte(Byte Value, Byte& Level) {
  if (Value / 10 > 9) return false;
  Level = Value < 10 ? Value : static_cast<Byte>(Value % 10);
  return true;
}

Byte ChooseCompressionLevel(Byte SessionLevel, Integer ParamSize, bool Adaptive) {
  // Session level 0 is returned first, or an area of 17 to 1,024 bytes would be compressed in a
  // session without compression.
  if (!Adaptive || SessionLevel == 0) return SessionLevel;
  if (ParamSize <= kPlainAreaLimit) return 0;
  if (ParamSize <= kFastLevelAreaLimit) return kFastLevel;
  return SessionLevel;
}

const TMD5Digest& BuiltInSignatureDigest() {
  // Computed once, on the first call; C++ makes other threads wait while a local static is being
  // initialised.
  static const TMD5Digest Digest = [] {
    TMD5Digest Result;
    MD5OfString(DIRIDI_ENGINE_SIGNATURE, Result);
    return Result;
  }();
  return Digest;
}

bool IsAcceptedSignature(const Byte* Digest) {
  const TMD5Digest& Current = GetEngineManager().SignatureDigest();
  return std::memcmp(Digest, Current.data(), Current.size()) == 0 ||
         std::memcmp(Digest, BuiltInSignatureDigest().data(), Current.size()) == 0;
}

}  // namespace diridi
