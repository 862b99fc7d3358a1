#include "engine/storage/files/file_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/storage/engine/engine_hooks.h"

namespace diridi {

namespace {

constexpr Integer kReadError = -9217;     // DIRIDI_READERR
constexpr Integer kWriteError = -9218;    // DIRIDI_WRITEERR
constexpr Integer kCompressError = -15001;
constexpr Integer kCorruptStream = -15002;

class TSectionGuard {
 public:
  explicit TSectionGuard(TDIRIDIFile* File) : FFile(File) { FFile->LockFileSection(); }
  ~TSectionGuard() { FFile->UnlockFileSection(); }
  TSectionGuard(const TSectionGuard&) = delete;
  TSectionGuard& operator=(const TSectionGuard&) = delete;

 private:
  TDIRIDIFile* FFile;
};

// Gives a handle back to its registry when the copy is done, also when an
// error passes.
class TRegisteredHandle {
 public:
  TRegisteredHandle(TDIRIDIFileRegistry& Registry, TDIRIDIFile* File, Integer Handle)
      : FRegistry(Registry), FFile(File), FHandle(Handle) {}
  ~TRegisteredHandle() { FRegistry.CloseFile(FFile, FHandle); }
  TRegisteredHandle(const TRegisteredHandle&) = delete;
  TRegisteredHandle& operator=(const TRegisteredHandle&) = delete;

 private:
  TDIRIDIFileRegistry& FRegistry;
  TDIRIDIFile* FFile;
  Integer FHandle;
};

// Reports 0 at once, then each time the percentage has risen by the step,
// then 100.
class TProgressReporter {
 public:
  TProgressReporter(const TDIRIDICopyProgress& Progress, const AnsiString& FileName)
      : FProgress(Progress), FFileName(FileName) {
    Report(0);
  }
  void SetTotal(LargeInt Total) { FTotal = Total; }
  void Advance(LargeInt Bytes) {
    FDone += Bytes;
    if (FProgress.Callback == nullptr || FTotal <= 0) return;
    const LargeInt Percent = std::min<LargeInt>(100, FDone * 100 / FTotal);
    if (Percent - FLastReported >= FProgress.ProgressPercent) {
      Report(static_cast<Word>(Percent));
    }
  }
  void Finish() {
    if (FLastReported < 100) Report(100);
  }

 private:
  void Report(Word Percent) {
    FLastReported = Percent;
    if (FProgress.Callback != nullptr) FProgress.Callback(FProgress.ClientData, FFileName, Percent);
  }

  const TDIRIDICopyProgress& FProgress;
  const AnsiString FFileName;
  LargeInt FTotal = 0;
  LargeInt FDone = 0;
  LargeInt FLastReported = 0;
};

bool WriteAll(TDIRIDIFile* File, Integer Handle, const void* Buffer, Integer Count) {
  return File->Write(Handle, Buffer, Count) == Count;
}

// Writes the source, from its start, to the target at its position. Both
// sections are held by the caller.
Integer WriteCopy(TDIRIDIEngineHooks& Hooks, TDIRIDIFile* FromFile, Integer FromHandle,
                  TDIRIDIFile* ToFile, Integer ToHandle, Byte Compression,
                  TProgressReporter& Reporter) {
  if (Compression > 0) {
    Byte Header[CompressedCopyHeaderSize];
    std::memcpy(Header, CompressedCopyMarker().data(), 16);
    Header[16] = Compression;
    if (!WriteAll(ToFile, ToHandle, Header, CompressedCopyHeaderSize)) return kWriteError;
  }
  const LargeInt Total = FromFile->FileSize();
  if (Total < 0 || FromFile->Seek(FromHandle, 0, 0) != 0) return kReadError;
  Reporter.SetTotal(Total);
  std::vector<Byte> Buffer(CopyPieceSize);
  std::vector<Byte> Packed;
  for (;;) {
    const Integer Count = FromFile->Read(FromHandle, Buffer.data(), CopyPieceSize);
    if (Count < 0) return kReadError;  // a failing read must not end the copy as if complete
    if (Count > 0) {
      if (Compression > 0) {
        Packed.clear();
        Hooks.Compress(Buffer.data(), Count, Compression, Packed);
        // A piece no reader would accept (a compressor hook may give more
        // than zlib ever does) must not be written.
        if (Packed.empty() || Packed.size() > static_cast<std::size_t>(CompressedPieceBound)) {
          return kCompressError;
        }
        const Integer Length = static_cast<Integer>(Packed.size());
        Byte LengthBytes[4];
        PutInt32LE(LengthBytes, Length);
        if (!WriteAll(ToFile, ToHandle, LengthBytes, 4)) return kWriteError;
        if (!WriteAll(ToFile, ToHandle, Packed.data(), Length)) return kWriteError;
      } else if (!WriteAll(ToFile, ToHandle, Buffer.data(), Count)) {
        return kWriteError;
      }
      Reporter.Advance(Count);
    }
    if (Count < CopyPieceSize) break;
  }
  return 0;
}

// Reads the marker and level at the source's position: true for a
// compressed stream (the source then stands on its first piece); false for
// a plain one (the source is put back where it was). A negative Result
// reports an error.
bool ReadStreamHeader(TDIRIDIFile* FromFile, Integer FromHandle, LargeInt Start, Integer& Result) {
  Result = 0;
  Byte Marker[16];
  const Integer Count = FromFile->Read(FromHandle, Marker, 16);
  if (Count < 0) {
    Result = kReadError;
    return false;
  }
  if (Count == 16 && std::memcmp(Marker, CompressedCopyMarker().data(), 16) == 0) {
    Byte Level;
    if (FromFile->Read(FromHandle, &Level, 1) != 1) Result = kCorruptStream;
    return true;
  }
  if (FromFile->Seek(FromHandle, Start, 0) != Start) Result = kReadError;
  return false;
}

// Reads the next piece of a compressed stream and inflates it into Out
// (at most MaxOut bytes). Ended is set, with result 0, when the stream ends
// cleanly before a piece. PieceBytes counts the bytes read.
Integer ReadPiece(TDIRIDIEngineHooks& Hooks, TDIRIDIFile* FromFile, Integer FromHandle,
                  std::vector<Byte>& Packed, std::vector<Byte>& Out, Integer MaxOut, bool& Ended,
                  LargeInt& PieceBytes) {
  Ended = false;
  Byte LengthBytes[4];
  const Integer Count = FromFile->Read(FromHandle, LengthBytes, 4);
  if (Count < 0) return kReadError;
  if (Count == 0) {
    Ended = true;
    return 0;
  }
  if (Count < 4) return kCorruptStream;
  const Integer Length = GetInt32LE(LengthBytes);  // a top bit set reads negative
  if (Length < 1 || Length > CompressedPieceBound) return kCorruptStream;
  Packed.resize(static_cast<std::size_t>(Length));
  const Integer Got = FromFile->Read(FromHandle, Packed.data(), Length);
  if (Got < 0) return kReadError;
  if (Got < Length) return kCorruptStream;
  Out.clear();
  Hooks.Decompress(Packed.data(), Length, Out, MaxOut);
  if (Out.size() > static_cast<std::size_t>(MaxOut)) return kCorruptStream;  // a hook that ignored the limit
  PieceBytes = static_cast<LargeInt>(Length) + 4;
  return 0;
}

// Reads (and, with a target, writes) TotalBytes of a stream that starts at
// the source's position. Sections are held by the caller.
Integer ReadStream(TDIRIDIEngineHooks& Hooks, TDIRIDIFile* ToFile, Integer ToHandle,
                   TDIRIDIFile* FromFile, Integer FromHandle, LargeInt TotalBytes,
                   TProgressReporter* Reporter) {
  if (TotalBytes < 0) return kReadError;
  const LargeInt Start = FromFile->Seek(FromHandle, 0, 1);
  if (Start < 0) return kReadError;
  Integer Result;
  const bool Compressed = ReadStreamHeader(FromFile, FromHandle, Start, Result);
  if (Result != 0) return Result;
  if (ToFile != nullptr && ToFile->Seek(ToHandle, 0, 0) != 0) return kWriteError;
  if (Reporter != nullptr) Reporter->SetTotal(TotalBytes);
  LargeInt Done = 0;
  if (Compressed) {
    std::vector<Byte> Packed;
    std::vector<Byte> Out;
    while (Done < TotalBytes) {
      bool Ended;
      LargeInt PieceBytes = 0;
      const Integer MaxOut = static_cast<Integer>(std::min<LargeInt>(CopyPieceSize, TotalBytes - Done));
      Result = ReadPiece(Hooks, FromFile, FromHandle, Packed, Out, MaxOut, Ended, PieceBytes);
      if (Result != 0) return Result;
      if (Ended) return kCorruptStream;  // the stream ends before the whole file
      const Integer Size = static_cast<Integer>(Out.size());
      if (ToFile != nullptr && !WriteAll(ToFile, ToHandle, Out.data(), Size)) return kWriteError;
      Done += Size;
      if (Reporter != nullptr) Reporter->Advance(Size);
    }
  } else {
    std::vector<Byte> Buffer(CopyPieceSize);
    while (Done < TotalBytes) {
      const Integer Want = static_cast<Integer>(std::min<LargeInt>(CopyPieceSize, TotalBytes - Done));
      const Integer Count = FromFile->Read(FromHandle, Buffer.data(), Want);
      if (Count < 0) return kReadError;
      if (Count < Want) return kCorruptStream;  // the stream ends before the whole file
      if (ToFile != nullptr && !WriteAll(ToFile, ToHandle, Buffer.data(), Count)) return kWriteError;
      Done += Count;
      if (Reporter != nullptr) Reporter->Advance(Count);
    }
  }
  // A target that was longer than the copy must not keep its old tail.
  if (ToFile != nullptr && ToFile->Write(ToHandle, nullptr, 0) < 0) return kWriteError;
  return 0;
}

}  // namespace

const std::array<Byte, 16>& CompressedCopyMarker() {
  static const TMD5Digest Marker = [] {
    TMD5Digest Digest;
    MD5OfString("DIRIDI_COMP", Digest);
    return Digest;
  }();
  return Marker;
}

Integer CopyToFile(TDIRIDIEngineHooks& Hooks, TDIRIDIFile* FromFile, Integer FromHandle,
                   TDIRIDIFileRegistry& ToRegistry, const AnsiString& ToName, Byte Compression,
                   const TDIRIDICopyProgress& Progress) {
  if (Compression > kMaxCompressionLevel) return kCompressError;
  TDIRIDIFile* ToFile = nullptr;
  const Integer ToHandle = ToRegistry.CreateFile(ToName, ToFile, false, false);
  if (ToHandle <= 0) return ToHandle < 0 ? ToHandle : kWriteError;
  TRegisteredHandle Target(ToRegistry, ToFile, ToHandle);
  return CopyToHandle(Hooks, FromFile, FromHandle, ToFile, ToHandle, Compression, Progress);
}

Integer CopyToHandle(TDIRIDIEngineHooks& Hooks, TDIRIDIFile* FromFile, Integer FromHandle,
                     TDIRIDIFile* ToFile, Integer ToHandle, Byte Compression,
                     const TDIRIDICopyProgress& Progress) {
  if (Compression > kMaxCompressionLevel) return kCompressError;
  TSectionGuard SourceSection(FromFile);
  TSectionGuard TargetSection(ToFile);
  TProgressReporter Reporter(Progress, FromFile->FileName());
  const Integer Result = WriteCopy(Hooks, FromFile, FromHandle, ToFile, ToHandle, Compression, Reporter);
  if (Result == 0) Reporter.Finish();
  return Result;
}

Integer CopyFromFile(TDIRIDIEngineHooks& Hooks, TDIRIDIFile* ToFile, Integer ToHandle,
                     TDIRIDIFileRegistry& FromRegistry, const AnsiString& FromName,
                     const TDIRIDICopyProgress& Progress) {
  TDIRIDIFile* FromFile = nullptr;
  bool MarkedReadOnly = false;
  bool ReadOnly = false;
  const Integer FromHandle =
      FromRegistry.OpenFile(FromName, FromFile, MarkedReadOnly, ReadOnly, true, false, false);
  if (FromHandle <= 0) return FromHandle < 0 ? FromHandle : kReadError;
  TRegisteredHandle Source(FromRegistry, FromFile, FromHandle);
  TSectionGuard TargetSection(ToFile);
  TSectionGuard SourceSection(FromFile);
  TProgressReporter Reporter(Progress, ToFile->FileName());
  const LargeInt Size = FromFile->FileSize();
  if (Size < 0 || FromFile->Seek(FromHandle, 0, 0) != 0) return kReadError;
  Integer Result;
  const bool Compressed = ReadStreamHeader(FromFile, FromHandle, 0, Result);
  if (Result != 0) return Result;
  if (ToFile->Seek(ToHandle, 0, 0) != 0) return kWriteError;
  if (Compressed) {
    // Progress counts the stream's bytes, pieces with their lengths.
    Reporter.SetTotal(Size - CompressedCopyHeaderSize);
    std::vector<Byte> Packed;
    std::vector<Byte> Out;
    for (;;) {
      bool Ended;
      LargeInt PieceBytes = 0;
      Result = ReadPiece(Hooks, FromFile, FromHandle, Packed, Out, CopyPieceSize, Ended, PieceBytes);
      if (Result != 0) return Result;
      if (Ended) break;
      if (!WriteAll(ToFile, ToHandle, Out.data(), static_cast<Integer>(Out.size()))) return kWriteError;
      Reporter.Advance(PieceBytes);
    }
  } else {
    Reporter.SetTotal(Size);
    std::vector<Byte> Buffer(CopyPieceSize);
    for (;;) {
      const Integer Count = FromFile->Read(FromHandle, Buffer.data(), CopyPieceSize);
      if (Count < 0) return kReadError;
      if (Count > 0 && !WriteAll(ToFile, ToHandle, Buffer.data(), Count)) return kWriteError;
      Reporter.Advance(Count);
      if (Count < CopyPieceSize) break;
    }
  }
  // A target that was longer than the copy must not keep its old tail.
  if (ToFile->Write(ToHandle, nullptr, 0) < 0) return kWriteError;
  Reporter.Finish();
  return 0;
}

Integer CopyFromHandle(TDIRIDIEngineHooks& Hooks, TDIRIDIFile* ToFile, Integer ToHandle,
                       TDIRIDIFile* FromFile, Integer FromHandle, LargeInt TotalBytes,
                       const TDIRIDICopyProgress& Progress) {
  TSectionGuard TargetSection(ToFile);
  TSectionGuard SourceSection(FromFile);
  TProgressReporter Reporter(Progress, ToFile->FileName());
  const Integer Result = ReadStream(Hooks, ToFile, ToHandle, FromFile, FromHandle, TotalBytes, &Reporter);
  if (Result == 0) Reporter.Finish();
  return Result;
}

Integer SkipFromHandle(TDIRIDIEngineHooks& Hooks, TDIRIDIFile* FromFile, Integer FromHandle,
                       LargeInt TotalBytes) {
  TSectionGuard SourceSection(FromFile);
  return ReadStream(Hooks, nullptr, 0, FromFile, FromHandle, TotalBytes, nullptr);
}

}  // namespace diridi
