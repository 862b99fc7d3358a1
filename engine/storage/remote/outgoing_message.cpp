/*
 * Builds a message in place: values are appended behind the room left for the header, which
 * EndPack fills in once the sizes are known. FPackPos and FHeader.ParamSize advance together, so
 * the value area ends at 27 + ParamSize. BeginPack comes first, then the values, then EndPack,
 * with the code set by then.
 */
#include "engine/storage/remote/outgoing_message.h"

#include <cstring>
#include <limits>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

void TDIRIDIOutgoingMessage::BeginPack() {
  FPackPos = kMessageHeaderSize;
  FHeader.ParamSize = 0;
}

Byte* TDIRIDIOutgoingMessage::Reserve(Integer Bytes) {
  // Room for the value and the padding after it.
  constexpr LargeInt kLimit = std::numeric_limits<Integer>::max() - 2 * kMessagePieceSize;
  if (Bytes < 0 || LargeInt{FPackPos} + Bytes > kLimit) {
    throw EDIRIDIError("Remote message too large");
  }
  FBuffer.Reserve(LargeInt{FPackPos} + Bytes);
  // Growing can move the block, so the address is taken only afterwards.
  Byte* At = FBuffer.Data() + FPackPos;
  FPackPos += Bytes;
  FHeader.ParamSize += Bytes;
  return At;
}

void TDIRIDIOutgoingMessage::PackLarge(const void* Buffer, Integer BufferSize) {
  if (BufferSize < 0) throw EDIRIDIError("Remote message value of negative size");
  Byte* At = Reserve(4 + BufferSize);
  PutInt32LE(At, BufferSize);
  if (BufferSize > 0) std::memcpy(At + 4, Buffer, static_cast<std::size_t>(BufferSize));
}

void TDIRIDIOutgoingMessage::PackString(std::string_view Value) {
  if (Value.size() > static_cast<std::size_t>(std::numeric_limits<Integer>::max())) {
    throw EDIRIDIError("Remote message too large");
  }
  Pack(Value.data(), static_cast<Integer>(Value.size()));
}

void TDIRIDIOutgoingMessage::EndPack(const TDIRIDIMessageCoding& Coding) {
  TDIRIDIEngineManager& Manager = GetEngineManager();
  const Byte Level =
      ChooseCompressionLevel(Coding.Compression, FHeader.ParamSize, Coding.AdaptiveCompression);
  if (Level != 0) {
    // The compressed bytes go to a separate vector, as they then replace the very area they are
    // made from.
    std::vector<Byte> Compressed;
    Manager.Compress(FBuffer.Data() + kMessageHeaderSize, FHeader.ParamSize, Level, Compressed);
    // Rewinding lets Reserve count the compressed size afresh, and grow the buffer should
    // compression have made the area larger.
    FPackPos = kMessageHeaderSize;
    FHeader.ParamSize = 0;
    Byte* At = Reserve(static_cast<Integer>(Compressed.size()));
    if (!Compressed.empty()) std::memcpy(At, Compressed.data(), Compressed.size());
  }
  FHeader.Signature = Manager.SignatureDigest();
  FHeader.Compression = EncodeCompressionByte(Level, Coding.Compression);
  FHeader.TotalSize = PaddedMessageSize(FHeader.ParamSize);
  FBuffer.Reserve(FHeader.TotalSize);
  const Integer End = kMessageHeaderSize + FHeader.ParamSize;
  std::memset(FBuffer.Data() + End, 0, static_cast<std::size_t>(FHeader.TotalSize - End));
  WriteMessageHeader(FHeader, FBuffer.Data());
  FLastHeader = FHeader;
  // Enciphering comes last, since it also covers the compression byte, code and ParamSize. A
  // 40-byte message passes 20 bytes: two blocks are enciphered and 4 bytes stay plain.
  if (Coding.Cipher != nullptr) {
    Manager.Encrypt(*Coding.Cipher, FBuffer.Data() + kMessageCipherOffset,
                    FHeader.TotalSize - kMessageCipherOffset);
  }
}

void TDIRIDIOutgoingMessage::Shrink() {
  // FPackPos is tested too, because values may have been packed without EndPack, when TotalSize
  // does not yet tell their extent.
  if (FHeader.TotalSize > kMessagePieceSize || FPackPos > kMessagePieceSize) {
    // The message does not survive the cut; nothing of it may be sent.
    FHeader = {};
    FPackPos = kMessageHeaderSize;
  }
  FBuffer.Shrink();
}

}  // namespace diridi
