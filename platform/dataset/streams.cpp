/*
 * Implements the stream operations once over Read, Write and Seek, and supplies those three for a
 * byte vector and for a C file handle. Size, exact transfers and copying live in the base class
 * and work on either kind. The current position is shared by reads and writes, so each call starts
 * where the last one stopped.
 */
#include "platform/dataset/streams.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/foundation/exceptions.h"

namespace diridi {

// Finds the end by seeking there, then puts the position back.
LargeInt TStream::Size() {
  const LargeInt Current = Position();
  const LargeInt End = Seek(0, soEnd);
  Seek(Current, soBeginning);
  return End;
}

void TStream::ReadBuffer(void* Buffer, Integer Count) {
  // A zero Count skips the call, so an empty vector's data pointer is never used. After a short
  // read the position has already moved when the exception is raised.
  if (Count != 0 && Read(Buffer, Count) != Count) throw EDIRIDIError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, Integer Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EDIRIDIError("Stream write error");
}

LargeInt TStream::CopyFrom(TStream& Source, LargeInt Count) {
  // Only a zero Count rewinds the source; otherwise copying starts at its current position.
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  std::vector<Byte> Chunk(64 * 1024);
  LargeInt Left = Count;
  while (Left > 0) {
    // At most 65536 bytes go at a time: 150000 bytes move as 65536, 65536 and 18928.
    const Integer N = static_cast<Integer>(std::min<LargeInt>(Left, static_cast<LargeInt>(Chunk.size())));
    Source.ReadBuffer(Chunk.data(), N);
    WriteBuffer(Chunk.data(), N);
    Left -= N;
  }
  return Count;
}

std::vector<Byte> TStream::ReadRest() {
  const LargeInt Left = Size() - Position();
  // Left is negative when the position lies past the end, and then nothing is read.
  std::vector<Byte> Bytes(static_cast<std::size_t>(std::max<LargeInt>(Left, 0)));
  ReadBuffer(Bytes.data(), static_cast<Integer>(Bytes.size()));
  return Bytes;
}

Integer TMemoryStream::Read(void* Buffer, Integer Count) {
  // The position may lie past the end; without this test the unsigned subtraction below would
  // wrap.
  if (Count <= 0 || FPosition >= FBytes.size()) return 0;
  const std::size_t N = std::min<std::size_t>(static_cast<std::size_t>(Count), FBytes.size() - FPosition);
  std::memcpy(Buffer, FBytes.data() + FPosition, N);
  FPosition += N;
  return static_cast<Integer>(N);
}

Integer TMemoryStream::Write(const void* Buffer, Integer Count) {
  if (Count <= 0) return 0;
  const std::size_t End = FPosition + static_cast<std::size_t>(Count);
  // Growing fills any gap with zeros: with 3 bytes held and position 5, writing 2 makes 7 bytes,
  // of which numbers 3 and 4 are zero.
  if (End > FBytes.size()) FBytes.resize(End);
  std::memcpy(FBytes.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition = End;
  return Count;
}

LargeInt TMemoryStream::Seek(LargeInt Offset, TSeekOrigin Origin) {
  LargeInt Base = 0;
  if (Origin == soCurrent) Base = static_cast<LargeInt>(FPosition);
  if (Origin == soEnd) Base = static_cast<LargeInt>(FBytes.size());
  // Stops at 0 but has no upper limit.
  FPosition = static_cast<std::size_t>(std::max<LargeInt>(Base + Offset, 0));
  return static_cast<LargeInt>(FPosition);
}

void TMemoryStream::SetSize(LargeInt Value) {
  FBytes.resize(static_cast<std::size_t>(std::max<LargeInt>(Value, 0)));
  FPosition = std::min(FPosition, FBytes.size());
}

void TMemoryStream::Clear() {
  FBytes.clear();
  FPosition = 0;
}

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) {
  // Creating empties an existing file; both open modes need the file to exist.
  const char* How = Mode == fmCreate ? "w+b" : (Mode == fmOpenRead ? "rb" : "r+b");
  FFile = std::fopen(FileName.c_str(), How);
  if (FFile == nullptr) {
    throw EDIRIDIError(std::string(Mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"") +
                       FileName + "\"");
  }
}

TFileStream::~TFileStream() {
  if (FFile != nullptr) std::fclose(FFile);
}

Integer TFileStream::Read(void* Buffer, Integer Count) {
  if (Count <= 0) return 0;
  return static_cast<Integer>(std::fread(Buffer, 1, static_cast<std::size_t>(Count), FFile));
}

Integer TFileStream::Write(const void* Buffer, Integer Count) {
  if (Count <= 0) return 0;
  return static_cast<Integer>(std::fwrite(Buffer, 1, static_cast<std::size_t>(Count), FFile));
}

LargeInt TFileStream::Seek(LargeInt Offset, TSeekOrigin Origin) {
  const int Whence = Origin == soBeginning ? SEEK_SET : (Origin == soCurrent ? SEEK_CUR : SEEK_END);
  // A failed seek is not raised; the caller sees the unchanged position.
  if (fseeko(FFile, static_cast<off_t>(Offset), Whence) != 0) return ftello(FFile);
  return ftello(FFile);
}

void TFileStream::SetSize(LargeInt Value) {
  // Buffered bytes must reach the file first, or a later flush could write them beyond the new
  // end.
  std::fflush(FFile);
  if (ftruncate(fileno(FFile), static_cast<off_t>(Value)) != 0) throw EDIRIDIError("Stream write error");
}

}  // namespace diridi
