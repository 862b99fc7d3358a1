// TStream and its two kinds: TMemoryStream (bytes in memory) and
// TFileStream (a file).
//
// Read and Write move at most Count bytes and return how many moved;
// ReadBuffer and WriteBuffer move exactly Count bytes or raise EDIRIDIError
// ("Stream read error", "Stream write error"). CopyFrom copies Count bytes
// from another stream (0: the whole source from its start).
//
// Not thread-safe.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

enum TSeekOrigin : Byte { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  virtual Integer Read(void* Buffer, Integer Count) = 0;
  virtual Integer Write(const void* Buffer, Integer Count) = 0;
  // The new position.
  virtual LargeInt Seek(LargeInt Offset, TSeekOrigin Origin) = 0;
  virtual void SetSize(LargeInt Value) = 0;

  LargeInt Position() { return Seek(0, soCurrent); }
  void SetPosition(LargeInt Value) { Seek(Value, soBeginning); }
  LargeInt Size();
  void ReadBuffer(void* Buffer, Integer Count);
  void WriteBuffer(const void* Buffer, Integer Count);
  LargeInt CopyFrom(TStream& Source, LargeInt Count);
  // Every byte from the current position to the end.
  std::vector<Byte> ReadRest();
};

class TMemoryStream : public TStream {
 public:
  Integer Read(void* Buffer, Integer Count) override;
  Integer Write(const void* Buffer, Integer Count) override;
  LargeInt Seek(LargeInt Offset, TSeekOrigin Origin) override;
  void SetSize(LargeInt Value) override;
  const std::vector<Byte>& Bytes() const { return FBytes; }
  void Clear();

 private:
  std::vector<Byte> FBytes;
  std::size_t FPosition = 0;
};

enum TFileMode : Byte { fmOpenRead, fmOpenReadWrite, fmCreate };

class TFileStream : public TStream {
 public:
  // FileName is a file system path (UTF-8). Raises EDIRIDIError "Cannot
  // open file \"%s\"" or "Cannot create file \"%s\"".
  TFileStream(const std::string& FileName, TFileMode Mode);
  ~TFileStream() override;
  Integer Read(void* Buffer, Integer Count) override;
  Integer Write(const void* Buffer, Integer Count) override;
  LargeInt Seek(LargeInt Offset, TSeekOrigin Origin) override;
  void SetSize(LargeInt Value) override;

 private:
  std::FILE* FFile = nullptr;
};

}  // namespace diridi
