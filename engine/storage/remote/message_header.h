// The header of a remote message, and the rules of its size and
// compression byte.
//
// Every request and every reply is a 27-byte header, the value area, and
// padding up to a multiple of 8 bytes. All integers are little-endian:
//
//   offset size  request header         reply header
//        0   16  RequestSignature       ReplySignature     MD5 digest of the
//                                                          sender's engine
//                                                          signature
//       16    4  TotalRequestSize       TotalReplySize     signed: the whole
//                                                          message as sent,
//                                                          padding included
//       20    1  RequestCompression     ReplyCompression   compression byte
//       21    2  RequestCode            ResultCode         unsigned: request
//                                                          code; in a reply 0,
//                                                          11284 (callback) or
//                                                          an error code
//       23    4  RequestParamSize       ResultSize         signed: value area
//                                                          as sent (after
//                                                          compression, without
//                                                          padding)
//
// Compression byte: with L the level this message used (0 = plain) and S
// the sender's session level, the byte is L when L = S, else L + 10 x S. A
// receiver takes the level as the byte below 10, else the byte modulo 10; a
// byte whose session part (byte div 10) is above 9 is malformed.
//
// Enciphering covers the bytes from offset 20 to the end in whole 8-byte
// blocks; the signature and the total size always stay plain, and so do the
// last 4 bytes, since the message length is a multiple of 8.
//
// Pure functions; any thread may call them.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"

namespace diridi {

class TDIRIDICryptoContext;

inline constexpr Integer kMessageHeaderSize = 27;
inline constexpr Integer kMessageAlignment = 8;
// A message without values: 27 bytes padded to 32.
inline constexpr Integer kSmallestMessageSize = 32;
// The first enciphered byte.
inline constexpr Integer kMessageCipherOffset = 20;
// Messages travel, and buffers grow, in pieces of this size.
inline constexpr Integer kMessagePieceSize = 65536;

namespace message_offset {
inline constexpr Integer Signature = 0;
inline constexpr Integer TotalSize = 16;
inline constexpr Integer Compression = 20;
inline constexpr Integer Code = 21;
inline constexpr Integer ParamSize = 23;
}  // namespace message_offset
static_assert(message_offset::ParamSize + 4 == kMessageHeaderSize, "the header is 27 bytes");

// TDIRIDIRequestHeader and TDIRIDIReplyHeader share this layout.
struct TDIRIDIMessageHeader {
  TMD5Digest Signature{};
  Integer TotalSize = 0;
  Byte Compression = 0;
  Word Code = 0;
  Integer ParamSize = 0;
};
using TDIRIDIRequestHeader = TDIRIDIMessageHeader;
using TDIRIDIReplyHeader = TDIRIDIMessageHeader;

// How one message is encoded (sending) or decoded (receiving).
struct TDIRIDIMessageCoding {
  // The sender's session compression level, 0 to 9.
  Byte Compression = 0;
  // The peer is 4.11 or later: small value areas go plain or at level 1.
  bool AdaptiveCompression = false;
  // The session cipher, or nullptr for a plain message (unencrypted
  // sessions, and the first exchange on every connection).
  TDIRIDICryptoContext* Cipher = nullptr;
  // Receiving: the largest message taken; 0 takes the engine manager's
  // MaxRemoteMessageSize.
  Integer MaxMessageSize = 0;
};

// Coding.MaxMessageSize, or the engine manager's when it is 0.
Integer EffectiveMaxMessageSize(const TDIRIDIMessageCoding& Coding);

// The 27 header bytes, field by field.
void WriteMessageHeader(const TDIRIDIMessageHeader& Header, Byte* Into);
TDIRIDIMessageHeader ReadMessageHeader(const Byte* From);

// 27 + ParamSize rounded up to a multiple of 8.
Integer PaddedMessageSize(Integer ParamSize);

// A total size a receiver may take: at least 32, a multiple of 8 and at
// most MaxSize.
bool ValidMessageTotalSize(Integer TotalSize, Integer MaxSize);

Byte EncodeCompressionByte(Byte Level, Byte SessionLevel);
// The level of a compression byte; False for a malformed byte.
bool DecodeCompressionByte(Byte Value, Byte& Level);

// The level a message is compressed at. Adaptive (a peer of 4.11 or later)
// and a session level other than 0: value areas of at most 16 bytes go
// plain, up to 1,024 bytes at level 1, larger ones at the session level.
// Otherwise the session level.
Byte ChooseCompressionLevel(Byte SessionLevel, Integer ParamSize, bool Adaptive);

// The digest of the built-in engine signature text, which every receiver
// accepts besides the digest of the engine's current signature.
const TMD5Digest& BuiltInSignatureDigest();
// True when the 16 bytes are the installed engine's signature digest or the
// built-in one.
bool IsAcceptedSignature(const Byte* Digest);

}  // namespace diridi
