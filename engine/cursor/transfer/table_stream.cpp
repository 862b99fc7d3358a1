/*
 * Turns fields and records into the byte layout of a table stream and reads that layout back. The
 * writer gathers small pieces in a stage buffer and moves them to the result in order, so the
 * bytes come out as they were written: header, then for each record an optional record header and
 * its values. The reader walks the caller's buffer by one position, which moves only when a whole
 * piece is there, and reports trouble as a fault code that the load turns into an error text.
 * Nothing in the stream marks where a record begins, so both sides must go through the same fields
 * in the same order.
 */
#include "engine/cursor/transfer/table_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {

// The texts are literals, so the pointer stays valid and nobody frees it. None, or a value outside
// the list, gives an empty text.
const char* StreamFaultText(TDIRIDIStreamFault Fault) {
  switch (Fault) {
    case TDIRIDIStreamFault::Signature:
      return "Invalid signature in stream data";
    case TDIRIDIStreamFault::EngineVersion:
      return "Invalid engine version number in stream data";
    case TDIRIDIStreamFault::FieldCount:
      return "Invalid field count in stream data";
    case TDIRIDIStreamFault::FieldDefinitions:
      return "Invalid field definitions in stream data";
    case TDIRIDIStreamFault::NullByte:
      return "Invalid NULL byte in stream data";
    case TDIRIDIStreamFault::DataValue:
      return "Invalid data value in stream data";
    case TDIRIDIStreamFault::BlobSize:
      return "Invalid BLOB field size in stream data";
    case TDIRIDIStreamFault::BlobData:
      return "Invalid BLOB data value in stream data";
    case TDIRIDIStreamFault::None:
      break;
  }
  return "";
}

// ---- Writer ----

TDIRIDIStreamWriter::TDIRIDIStreamWriter() { FStage.reserve(StreamStageSize); }

// Clearing keeps the stage's reserved capacity, so later small writes need no new allocation.
void TDIRIDIStreamWriter::Flush() {
  FResult.insert(FResult.end(), FStage.begin(), FStage.end());
  FStage.clear();
}

// Staged bytes go out first when the new piece would overfill the stage. A piece larger than the
// whole stage then goes straight to the result, which keeps the order because the stage is empty
// by that point.
void TDIRIDIStreamWriter::Put(const void* Data, std::size_t Size) {
  if (FStage.size() + Size > StreamStageSize) Flush();
  const auto* Bytes = static_cast<const Byte*>(Data);
  if (Size > StreamStageSize) {
    FResult.insert(FResult.end(), Bytes, Bytes + Size);
  } else {
    FStage.insert(FStage.end(), Bytes, Bytes + Size);
  }
}

void TDIRIDIStreamWriter::WriteHeader(const TMD5Digest& Signature, Currency EngineVersion,
                                      const std::vector<TDIRIDIStreamField>& Fields) {
  Put(Signature.data(), Signature.size());
  Byte Version[StreamVersionSize];
  // The version travels as its scaled 64-bit integer, with the bits unchanged by the cast.
  PutUInt64LE(Version, static_cast<std::uint64_t>(EngineVersion.Scaled));
  Put(Version, sizeof Version);
  Byte Count[2];
  PutUInt16LE(Count, static_cast<std::uint16_t>(Fields.size()));
  Put(Count, sizeof Count);
  for (const TDIRIDIStreamField& Field : Fields) {
    // Names are at most 60 characters; a longer one would not fit its byte.
    const std::size_t NameLength = std::min<std::size_t>(Field.FieldName.size(), 255);
    Byte Descriptor[5];
    Descriptor[0] = Field.DataType;
    PutUInt16LE(Descriptor + 1, Field.DataSize);
    Descriptor[3] = Field.DataDecimals;
    Descriptor[4] = static_cast<Byte>(NameLength);
    Put(Descriptor, sizeof Descriptor);
    Put(Field.FieldName.data(), NameLength);
  }
}

// The layout is the number at 0, the ID at 4, the 16 hash bytes at 8 and the status at 24.
void TDIRIDIStreamWriter::WriteRecordHeader(const TDIRIDIStreamRecordHeader& Header) {
  Byte Bytes[StreamRecordHeaderSize];
  PutInt32LE(Bytes, Header.RecordNumber);
  PutInt32LE(Bytes + 4, Header.RecordID);
  std::copy(Header.RecordHash.begin(), Header.RecordHash.end(), Bytes + 8);
  Bytes[24] = Header.Status;
  Put(Bytes, sizeof Bytes);
}

void TDIRIDIStreamWriter::WriteNull() { PutByte(0); }

void TDIRIDIStreamWriter::WriteValue(const Byte* Value, std::size_t Size) {
  PutByte(1);
  Put(Value, Size);
}

void TDIRIDIStreamWriter::WriteBlob(const std::vector<Byte>& Contents) {
  PutByte(1);
  Byte Size[4];
  PutInt32LE(Size, static_cast<Integer>(Contents.size()));
  Put(Size, sizeof Size);
  // The size just written may still be staged and must reach the result before the contents, which
  // bypass the stage.
  Flush();
  FResult.insert(FResult.end(), Contents.begin(), Contents.end());
}

// Swapping hands the bytes over without a copy and leaves the writer empty.
std::vector<Byte> TDIRIDIStreamWriter::Take() {
  Flush();
  std::vector<Byte> Result;
  Result.swap(FResult);
  return Result;
}

// ---- Reader ----

TDIRIDIStreamReader::TDIRIDIStreamReader(const Byte* Data, std::size_t Size)
    : FData(Data), FSize(Data == nullptr ? 0 : Size) {}

const Byte* TDIRIDIStreamReader::Take(std::size_t Count) {
  // Comparing with what remains, rather than adding Count to the position, cannot overflow. A
  // count of 0 at the end of the data still succeeds, so an empty blob there is no fault.
  if (Count > FSize - FPos) return nullptr;
  const Byte* Start = FData + FPos;
  FPos += Count;
  return Start;
}

TDIRIDIStreamFault TDIRIDIStreamReader::ReadField(TDIRIDIStreamField& Field) {
  // With a two-byte data size the decimals are at 3 and the name length at 4; with a one-byte size
  // they are at 2 and 3. Counting from the end serves both.
  const std::size_t FixedSize = FWordDataSize ? 5 : 4;
  const Byte* Fixed = Take(FixedSize);
  if (Fixed == nullptr) return TDIRIDIStreamFault::FieldDefinitions;
  Field.DataType = Fixed[0];
  Field.DataSize = FWordDataSize ? GetUInt16LE(Fixed + 1) : Fixed[1];
  Field.DataDecimals = Fixed[FixedSize - 2];
  const Byte NameLength = Fixed[FixedSize - 1];
  const Byte* Name = Take(NameLength);
  if (Name == nullptr) return TDIRIDIStreamFault::FieldDefinitions;
  Field.FieldName.assign(reinterpret_cast<const char*>(Name), NameLength);
  return TDIRIDIStreamFault::None;
}

TDIRIDIStreamFault TDIRIDIStreamReader::ReadRecordHeader(TDIRIDIStreamRecordHeader& Header) {
  const std::size_t Size = FHashes ? StreamRecordHeaderSize : StreamRecordHeaderSize - 16;
  const Byte* Bytes = Take(Size);
  if (Bytes == nullptr) return TDIRIDIStreamFault::DataValue;
  Header.RecordNumber = GetInt32LE(Bytes);
  Header.RecordID = GetInt32LE(Bytes + 4);
  // Without a hash in the stream, the load calculates one from the record's values.
  Header.HasHash = FHashes;
  Header.RecordHash.fill(0);
  if (FHashes) std::copy_n(Bytes + 8, 16, Header.RecordHash.begin());
  Header.Status = Bytes[Size - 1];
  return TDIRIDIStreamFault::None;
}

// Value.Bytes points into the stream's own buffer, so it is good only while that buffer lives.
TDIRIDIStreamFault TDIRIDIStreamReader::ReadValue(const TDIRIDIStreamField& Field, TValue& Value) {
  Value = TValue{};
  const Byte* Presence = Take(1);
  if (Presence == nullptr) return TDIRIDIStreamFault::NullByte;
  if (*Presence == 0) return TDIRIDIStreamFault::None;
  Value.Present = true;
  if (Field.DataType == DIRIDI_BLOB) {
    const Byte* Size = Take(4);
    if (Size == nullptr) return TDIRIDIStreamFault::BlobSize;
    const Integer BlobSize = GetInt32LE(Size);
    // A negative size would become a huge count when cast, and be reported as missing data instead
    // of a bad size.
    if (BlobSize < 0) return TDIRIDIStreamFault::BlobSize;
    Value.Bytes = Take(static_cast<std::size_t>(BlobSize));
    if (Value.Bytes == nullptr) return TDIRIDIStreamFault::BlobData;
    Value.Size = static_cast<std::size_t>(BlobSize);
    return TDIRIDIStreamFault::None;
  }
  // The length is that of the stream's field, which may differ from the cursor's; the load
  // converts afterwards.
  Value.Bytes = Take(Field.DataSize);
  if (Value.Bytes == nullptr) return TDIRIDIStreamFault::DataValue;
  Value.Size = Field.DataSize;
  return TDIRIDIStreamFault::None;
}

}  // namespace diridi
