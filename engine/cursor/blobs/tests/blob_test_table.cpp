/*
 * Keeps a small table in memory, so that blob handles can be opened, changed and posted without a
 * database. Write and Contents go through Blobs, which calls back into the table for field
 * definitions, chain reads and writes, and new signatures. Post turns the open blobs into chains
 * in FFile and puts the record image into FStored. When a chain no longer fits the signature in a
 * record, ReadStoredBlobField looks up the current values in FStored. Write leaves its blob open
 * and dirty, so a Post must follow before the contents can be read back from the file.
 */
#include "engine/cursor/blobs/tests/blob_test_table.h"

#include <functional>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi::testing {

namespace {

TDIRIDIFieldDefinition MakeField(Word FieldNum, const char* Name, Byte DataType, Byte SubType, Word DataSize,
                                 Word Offset, Byte Compression = 0) {
  TDIRIDIFieldDefinition Field;
  Field.FieldNum = FieldNum;
  Field.FieldName = Name;
  Field.DataType = DataType;
  Field.SubType = SubType;
  Field.DataSize = DataSize;
  Field.Offset = Offset;
  Field.Compression = Compression;
  return Field;
}

}  // namespace

TBlobTable::TBlobTable(Integer BlockSize) {
  // The order must follow the field numbers, since lookups index with FieldNum - 1. One byte stays
  // free between fields: 25 + 8 = 33 and Count starts at 34, 34 + 4 = 38 and Picture starts at 39.
  FFields.push_back(MakeField(kNotes, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 8, 25));
  FFields.push_back(MakeField(kCount, "Count", DIRIDI_INTEGER, 0, 4, 34));
  FFields.push_back(MakeField(kPicture, "Picture", DIRIDI_BLOB, 0, 8, 39, 6));
  FFile.SetInMemory(true);
  FFile.SetFileName("Temp\\notes.blb");
  FFile.SetExclusive(true);
  FFile.SetBlobBlockSize(BlockSize);
  FFile.CreateFile();
  FFile.WriteHeader(true);
  FFile.InitializeBuffers();
}

TBlobTable::~TBlobTable() {
  // Open blobs are freed while the file is still open.
  FHandles.FreeObjects();
  FFile.CloseFile();
}

Integer TBlobTable::BlobFieldListCount(bool) { return static_cast<Integer>(FFields.size()); }

const TDIRIDIFieldDefinition* TBlobTable::BlobFieldListDefinition(Word FieldNum, bool) {
  // Numbers count from 1, so 0 and 4 are refused. Count passes here although it is no BLOB field;
  // refusing it is left to the caller.
  if (FieldNum < 1 || FieldNum > FFields.size()) RaiseBlobError(DIRIDI_OUTOFRANGE, std::to_string(FieldNum));
  return &FFields[FieldNum - 1];
}

bool TBlobTable::ReadBlobContents(TDIRIDIBlobBuffer& Buffer) {
  if (Buffer.ReadContents(FFile)) return true;
  // Counts the reads refused because the chain was not the one the record named, which lets a test
  // see that a retry took place.
  ++FChangedChains;
  return false;
}

bool TBlobTable::ReadStoredBlobField(Integer RecordNumber, Integer RecordID, const TDIRIDIFieldDefinition& Field,
                                     Integer& BlockNumber, Integer& Signature) {
  auto It = FStored.find(RecordNumber);
  // A slot never stored, a status byte other than 0 and a different record ID all mean that the
  // reader's record is gone. The output arguments are then left untouched.
  if (It == FStored.end() || It->second[0] != 0 || RecordBufferID(It->second.data()) != RecordID) return false;
  BlockNumber = GetBlobFieldValue(It->second.data(), Field);
  Signature = GetBlobFieldSignature(It->second.data(), Field);
  return true;
}

void TBlobTable::RaiseBlobError(Word Code, const AnsiString& FieldName) {
  GetEngineManager().RaiseError(Code, {}, {}, "Store", "notes", FieldName);
}

TRecordImage TBlobTable::NewRecord(Integer RecordNumber, Integer RecordID) const {
  TRecordImage Record(kRecordSize, 0);
  PutInt32LE(Record.data() + 1, RecordNumber);
  PutInt32LE(Record.data() + 5, RecordID);
  return Record;
}

void TBlobTable::Post(TRecordImage& Record) {
  // Signatures come first because the chains are written with them, and block numbers after the
  // write because a new chain gets its number there.
  Blobs.UpdateBlobSignatures(Record.data(), true);
  Blobs.WriteDirtyBlobs();
  Blobs.UpdateBlobBlocks(Record.data(), false, true);
  FFile.FlushBuffers();
  Blobs.FreeAllBlobs(true, false);
  FStored[RecordBufferNumber(Record.data())] = Record;
}

std::vector<Byte> TBlobTable::Contents(TRecordImage& Record, Word FieldNum, Byte Mode) {
  Integer Size = 0;
  Blobs.OpenBlob(FieldNum, Record.data(), Mode, false, false, Size, false);
  // Actual trims the result if fewer bytes arrive than the open reported. The blob stays open, so
  // the caller has to free it.
  std::vector<Byte> Bytes(static_cast<size_t>(Size));
  Integer Actual = 0;
  Blobs.GetBlob(FieldNum, Record.data(), 0, Bytes.data(), Size, Actual, false);
  Bytes.resize(static_cast<size_t>(Actual));
  return Bytes;
}

void TBlobTable::Write(TRecordImage& Record, Word FieldNum, const std::vector<Byte>& Bytes) {
  Integer Size = 0;
  Blobs.OpenBlob(FieldNum, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
  // Without the truncation a shorter text would keep the old tail: "x" written over "abc" would
  // give "xbc".
  Blobs.TruncateBlob(FieldNum, Record.data(), 0, false);
  Blobs.PutBlob(FieldNum, Record.data(), 0, Bytes.data(), static_cast<Integer>(Bytes.size()), false);
}

Integer TBlobTable::OpenCount() const {
  Integer Count = 0;
  Integer Handle = 0;
  TDIRIDIHandleObject* Object = nullptr;
  while (FHandles.NextObject(Handle, Object)) ++Count;
  return Count;
}

Word ErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorCode();
  }
  return 0;
}

std::vector<Byte> PatternBytes(Integer Size, Integer Seed) {
  std::vector<Byte> Bytes(static_cast<size_t>(Size));
  // Repeatable bytes: the same size and seed give the same contents, so a test can build the
  // expected value again instead of keeping it. The unsigned arithmetic wraps by design, and the
  // top byte is taken because the low bits of such a generator repeat after short periods.
  std::uint32_t State = static_cast<std::uint32_t>(Seed) * 2654435761u + 1;
  for (Byte& B : Bytes) {
    State = State * 1103515245u + 12345u;
    B = static_cast<Byte>(State >> 24);
  }
  return Bytes;
}

}  // namespace diridi::testing
