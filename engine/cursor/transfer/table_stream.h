// The table stream: a self-describing binary form of a table's records that
// SaveToStream writes and LoadFromStream reads (cursor_stream_*.cpp). All
// integers little-endian:
//
//   signature       16  the engine's signature digest
//   engine version   8  the writer's engine version, Currency (4.45 = 44500)
//   field count      2  at most 1024
//   per field           DataType (1), DataSize (2; 1 before 4.02),
//                       DataDecimals (1), name length (1), name bytes
//   per record, modes 1 and 2 (the record header, 25 bytes; 9 before
//   4.18, which wrote no hash):
//                       record number (4), RecordID (4), RecordHash (16),
//                       status (1)
//   per record, per field: presence (1: 1 value, 0 null); a present BLOB
//                       its size (4) and its bytes, any other present value
//                       DataSize bytes in their stored form
//
// The writer stages small items in a 64 KiB buffer and appends it to the
// growing result when the next item would pass it; blob bytes go straight
// into the result. The reader never reads past the data it is given: every
// item is checked against what remains and a short one is a fault, named
// by the text the load raises with 11312. Pure code over caller buffers;
// one thread per object.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"

namespace diridi {

inline constexpr Word MaxStreamFields = 1024;
inline constexpr std::size_t StreamSignatureSize = 16;
inline constexpr std::size_t StreamVersionSize = 8;
inline constexpr std::size_t StreamRecordHeaderSize = 25;
inline constexpr std::size_t StreamStageSize = 65536;
// Streams of engines before these versions have 1-byte DataSize and no
// record hashes.
inline constexpr Currency StreamWordDataSizeVersion = Currency::FromScaled(40200);
inline constexpr Currency StreamRecordHashVersion = Currency::FromScaled(41800);

// Stream modes.
inline constexpr Byte StreamModePlain = 0;
inline constexpr Byte StreamModeHeaders = 1;
inline constexpr Byte StreamModeChanges = 2;

struct TDIRIDIStreamField {
  Byte DataType = 0;
  Word DataSize = 0;
  Byte DataDecimals = 0;
  AnsiString FieldName;
};

struct TDIRIDIStreamHeader {
  TMD5Digest Signature{};
  Currency EngineVersion{};
  std::vector<TDIRIDIStreamField> Fields;
};

struct TDIRIDIStreamRecordHeader {
  Integer RecordNumber = 0;
  Integer RecordID = 0;
  TMD5Digest RecordHash{};
  bool HasHash = false;
  Byte Status = 0;
};

// What a reader found wrong; StreamFaultText gives the load's text.
enum class TDIRIDIStreamFault : Byte {
  None,
  Signature,
  EngineVersion,
  FieldCount,
  FieldDefinitions,
  NullByte,
  DataValue,
  BlobSize,
  BlobData,
};
const char* StreamFaultText(TDIRIDIStreamFault Fault);

class TDIRIDIStreamWriter {
 public:
  TDIRIDIStreamWriter();
  void WriteHeader(const TMD5Digest& Signature, Currency EngineVersion,
                   const std::vector<TDIRIDIStreamField>& Fields);
  void WriteRecordHeader(const TDIRIDIStreamRecordHeader& Header);
  void WriteNull();
  // Presence byte 1 and the Size value bytes.
  void WriteValue(const Byte* Value, std::size_t Size);
  // Presence byte 1, the size and the bytes.
  void WriteBlob(const std::vector<Byte>& Contents);
  // The stream so far; the writer is empty afterwards.
  std::vector<Byte> Take();

 private:
  void Put(const void* Data, std::size_t Size);
  void PutByte(Byte Value) { Put(&Value, 1); }
  void Flush();

  std::vector<Byte> FResult;
  std::vector<Byte> FStage;
};

class TDIRIDIStreamReader {
 public:
  // The data must outlive the reader.
  TDIRIDIStreamReader(const Byte* Data, std::size_t Size);

  // The header up to the field descriptors. The signature must be one of
  // the two digests. Progress (position / size) may be asked in between
  // through OnField, called after each descriptor.
  template <typename TOnField>
  TDIRIDIStreamFault ReadHeader(const TMD5Digest& Digest, const TMD5Digest& DefaultDigest,
                                TDIRIDIStreamHeader& Header, TOnField OnField);
  TDIRIDIStreamFault ReadHeader(const TMD5Digest& Digest, const TMD5Digest& DefaultDigest,
                                TDIRIDIStreamHeader& Header) {
    return ReadHeader(Digest, DefaultDigest, Header, [] {});
  }

  bool AtEnd() const { return FPos >= FSize; }
  std::size_t Position() const { return FPos; }
  std::size_t Size() const { return FSize; }

  // A record header cut short is a DataValue fault. The hash is read from
  // streams of 4.18 and later (after ReadHeader).
  TDIRIDIStreamFault ReadRecordHeader(TDIRIDIStreamRecordHeader& Header);

  // One field's value. Present false: a null. For a BLOB field, Bytes and
  // Size are its contents; otherwise the Field.DataSize stored bytes.
  struct TValue {
    bool Present = false;
    const Byte* Bytes = nullptr;
    std::size_t Size = 0;
  };
  TDIRIDIStreamFault ReadValue(const TDIRIDIStreamField& Field, TValue& Value);

 private:
  // nullptr when fewer than Count bytes remain (nothing is consumed).
  const Byte* Take(std::size_t Count);
  TDIRIDIStreamFault ReadField(TDIRIDIStreamField& Field);

  const Byte* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
  bool FWordDataSize = true;
  bool FHashes = true;
};

template <typename TOnField>
TDIRIDIStreamFault TDIRIDIStreamReader::ReadHeader(const TMD5Digest& Digest, const TMD5Digest& DefaultDigest,
                                                  TDIRIDIStreamHeader& Header, TOnField OnField) {
  const Byte* Signature = Take(StreamSignatureSize);
  if (Signature == nullptr) return TDIRIDIStreamFault::Signature;
  std::copy_n(Signature, StreamSignatureSize, Header.Signature.begin());
  if (!MD5DigestsEqual(Header.Signature, Digest) && !MD5DigestsEqual(Header.Signature, DefaultDigest)) {
    return TDIRIDIStreamFault::Signature;
  }
  const Byte* Version = Take(StreamVersionSize);
  if (Version == nullptr) return TDIRIDIStreamFault::EngineVersion;
  std::int64_t Scaled = 0;
  for (std::size_t I = 0; I < StreamVersionSize; ++I) Scaled |= static_cast<std::int64_t>(Version[I]) << (8 * I);
  Header.EngineVersion = Currency::FromScaled(Scaled);
  FWordDataSize = Header.EngineVersion >= StreamWordDataSizeVersion;
  FHashes = Header.EngineVersion >= StreamRecordHashVersion;
  const Byte* Count = Take(2);
  if (Count == nullptr) return TDIRIDIStreamFault::FieldCount;
  const Word FieldCount = static_cast<Word>(Count[0] | (Count[1] << 8));
  if (FieldCount > MaxStreamFields) return TDIRIDIStreamFault::FieldCount;
  Header.Fields.clear();
  Header.Fields.reserve(FieldCount);
  for (Word I = 0; I < FieldCount; ++I) {
    TDIRIDIStreamField Field;
    if (const TDIRIDIStreamFault Fault = ReadField(Field); Fault != TDIRIDIStreamFault::None) return Fault;
    Header.Fields.push_back(std::move(Field));
    OnField();
  }
  return TDIRIDIStreamFault::None;
}

}  // namespace diridi
