/*
 * Reads and writes the parts of a BLOB field's slot, and two integers of the record header,
 * directly in a caller's record buffer. The value passes through the general field data routines
 * together with the presence flag, while the signature is moved on its own at a fixed distance
 * from the field's offset.
 */
#include "engine/cursor/blobs/blob_field.h"

#include "engine/cursor/records/field_data.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {

namespace {

constexpr Integer kRecordNumberOffset = 1;
constexpr Integer kRecordIDOffset = 5;

}  // namespace

// The blank flag read here is not passed on; a caller that needs it asks BlobFieldIsBlank.
Integer GetBlobFieldValue(const Byte* RecordBuffer, const TDIRIDIFieldDefinition& Definition) {
  Byte Value[4];
  bool IsBlank = false;
  ReadFieldData(Definition, RecordBuffer, IsBlank, Value);
  return GetInt32LE(Value);
}

bool BlobFieldIsBlank(const Byte* RecordBuffer, const TDIRIDIFieldDefinition& Definition) {
  return RecordBuffer[Definition.Offset] == 0;
}

void PutBlobFieldValue(Byte* RecordBuffer, const TDIRIDIFieldDefinition& Definition, Integer Value,
                       bool Blank) {
  Byte Bytes[4];
  PutInt32LE(Bytes, Value);
  // A BLOB field holds no expression: nothing has to be computed again.
  WriteFieldData(Definition, RecordBuffer, Blank, false, Bytes, TDIRIDIFieldWriteRules{});
}

Integer GetBlobFieldSignature(const Byte* RecordBuffer, const TDIRIDIFieldDefinition& Definition) {
  return GetInt32LE(RecordBuffer + Definition.Offset + BlobFieldSignatureOffset);
}

// Value and presence byte stay untouched, so a signature can be renewed while the field still
// shows a handle.
void PutBlobFieldSignature(Byte* RecordBuffer, const TDIRIDIFieldDefinition& Definition, Integer Signature) {
  PutInt32LE(RecordBuffer + Definition.Offset + BlobFieldSignatureOffset, Signature);
}

Integer RecordBufferNumber(const Byte* RecordBuffer) { return GetInt32LE(RecordBuffer + kRecordNumberOffset); }

Integer RecordBufferID(const Byte* RecordBuffer) { return GetInt32LE(RecordBuffer + kRecordIDOffset); }

}  // namespace diridi
