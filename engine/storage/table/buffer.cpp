#include "engine/storage/table/buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/table/buffered_file.h"

namespace diridi {

TDIRIDIBuffer::TDIRIDIBuffer(TDIRIDIBufferedFile* Owner) : FBufferedFile(Owner) {
  SetSize(Owner != nullptr ? Owner->BufferSize() : 0);
}

void TDIRIDIBuffer::SetSize(Integer Value) {
  if (Value <= 0) {
    std::vector<Byte>().swap(FBuffer);
    FSize = 0;
    return;
  }
  FBuffer.resize(static_cast<std::size_t>(Value), 0);
  FSize = Value;
}

void TDIRIDIBuffer::Resize(Integer Value) {
  Value = std::max(Value, 0);
  FBuffer.resize(static_cast<std::size_t>(Value), 0);
  FSize = Value;
}

void TDIRIDIBuffer::Copy(const TDIRIDIBuffer& ToCopy) {
  FIsDirty = ToCopy.FIsDirty;
  FNumber = ToCopy.FNumber;
  const Integer Count = std::min(FSize, ToCopy.FSize);
  if (Count > 0) std::memcpy(FBuffer.data(), ToCopy.FBuffer.data(), static_cast<std::size_t>(Count));
}

void TDIRIDIBuffer::CopyBuffer(const Byte* BufferToCopy) {
  if (FSize > 0) std::memcpy(FBuffer.data(), BufferToCopy, static_cast<std::size_t>(FSize));
  FIsDirty = true;
}

void TDIRIDIBuffer::CopyToBuffer(Byte* BufferToCopyTo) const {
  if (FSize > 0) std::memcpy(BufferToCopyTo, FBuffer.data(), static_cast<std::size_t>(FSize));
}

void TDIRIDIBuffer::Initialize(Integer DefinitionPos) {
  std::fill(FBuffer.begin(), FBuffer.end(), Byte{0});
  FWriteFlag = false;
  FReadFlag = false;
  FIsDirty = false;
}

void TDIRIDIBuffer::Read(Byte* ReadBuffer) {
  if (FUseCount > 0 || FIsDirty || FReadFlag) {
    FReadFlag = false;
    return;
  }
  if (FSize > 0) std::memcpy(FBuffer.data(), ReadBuffer, static_cast<std::size_t>(FSize));
  FIsDirty = false;
}

void TDIRIDIBuffer::Write(Byte* WriteBuffer) {
  if (FSize > 0) std::memcpy(WriteBuffer, FBuffer.data(), static_cast<std::size_t>(FSize));
  FWriteFlag = false;
  FIsDirty = false;
}

bool TDIRIDIBuffer::IsEqualTo(const TDIRIDIBuffer& ToCompare) const {
  if (ToCompare.FSize < FSize) return false;
  return FSize == 0 || std::memcmp(FBuffer.data(), ToCompare.FBuffer.data(), static_cast<std::size_t>(FSize)) == 0;
}

bool TDIRIDIBuffer::IsEqualToBuffer(const Byte* BufferToCompare) const {
  return FSize == 0 || std::memcmp(FBuffer.data(), BufferToCompare, static_cast<std::size_t>(FSize)) == 0;
}

}  // namespace diridi
