/*
 * Reads and writes the header fields of a record image at fixed little-endian offsets, and puts
 * the table's cipher between that image and the file. Each setter checks that the header fits,
 * calls BeforeChange, then alters the bytes. Read deciphers before the base loads, and Write
 * enciphers after the base has copied out.
 */
#include "engine/storage/table/record.h"

#include <cstring>

#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/data_file.h"
#include "engine/storage/table/data_header.h"

namespace diridi {

namespace {

constexpr Integer kStatus = 0;
constexpr Integer kNextFreeNumber = 1;
constexpr Integer kID = 5;
constexpr Integer kHash = 9;
// The last field ends the header: 9 + 16 = 25.
static_assert(kHash + 16 == RecordHeaderSize, "the record header is 25 bytes");

}  // namespace

TDIRIDIRecord::TDIRIDIRecord(TDIRIDIDataFile* Owner) : TDIRIDIBuffer(Owner), FDataFile(Owner) {}

void TDIRIDIRecord::Read(Byte* ReadBuffer) {
  // Deciphering alters ReadBuffer in place, so it is skipped for a record in use, dirty or with
  // its read flag set.
  const bool Loads = UseCount() == 0 && !IsDirty() && !ReadFlag();
  if (Loads && FDataFile->Encrypted()) FDataFile->DecipherBytes(ReadBuffer, FDataFile->IOBlockSize());
  TDIRIDIBuffer::Read(ReadBuffer);
}

void TDIRIDIRecord::Write(Byte* WriteBuffer) {
  TDIRIDIBuffer::Write(WriteBuffer);
  // Enciphering WriteBuffer after the copy leaves the record's own image plain.
  if (FDataFile->Encrypted()) FDataFile->EncipherBytes(WriteBuffer, FDataFile->IOBlockSize());
}

// Must run while the old bytes are still in the buffer.
void TDIRIDIRecord::BeforeChange() { FDataFile->NoteBlockChange(this); }

bool TDIRIDIRecord::HasHeader() const { return Size() >= RecordHeaderSize; }

Byte TDIRIDIRecord::Status() const { return HasHeader() ? Buffer()[kStatus] : Byte{0}; }

void TDIRIDIRecord::SetStatus(Byte Value) {
  if (!HasHeader()) return;
  BeforeChange();
  Buffer()[kStatus] = Value;
  SetIsDirty(true);
}

Integer TDIRIDIRecord::NextFreeNumber() const {
  // A used record keeps its original number in these four bytes, so without the status test that
  // number would pass for a free-chain link.
  return Status() == RecordStatusFree ? GetInt32LE(Buffer() + kNextFreeNumber) : 0;
}

void TDIRIDIRecord::SetNextFreeNumber(Integer Value) {
  if (!HasHeader()) return;
  BeforeChange();
  PutInt32LE(Buffer() + kNextFreeNumber, Value);
  SetIsDirty(true);
}

Integer TDIRIDIRecord::OriginalNumber() const {
  return HasHeader() ? GetInt32LE(Buffer() + kNextFreeNumber) : 0;
}

void TDIRIDIRecord::SetOriginalNumber(Integer Value) {
  if (!HasHeader()) return;
  BeforeChange();
  PutInt32LE(Buffer() + kNextFreeNumber, Value);
}

Integer TDIRIDIRecord::ID() const { return HasHeader() ? GetInt32LE(Buffer() + kID) : 0; }

void TDIRIDIRecord::SetID(Integer Value) {
  if (!HasHeader()) return;
  BeforeChange();
  PutInt32LE(Buffer() + kID, Value);
  SetIsDirty(true);
}

TMD5Digest TDIRIDIRecord::Hash() const {
  TMD5Digest Value{};
  if (HasHeader()) std::memcpy(Value.data(), Buffer() + kHash, Value.size());
  return Value;
}

void TDIRIDIRecord::SetHash(const TMD5Digest& Value) {
  if (!HasHeader()) return;
  BeforeChange();
  std::memcpy(Buffer() + kHash, Value.data(), Value.size());
  SetIsDirty(true);
}

}  // namespace diridi
