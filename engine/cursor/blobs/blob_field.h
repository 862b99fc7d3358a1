// A BLOB field's slot in a record buffer, at its definition's Offset:
//
//   offset      width  contents
//   Offset        1    presence byte (0 = NULL)
//   Offset + 1    4    first block of the chain (0 = none), or, while the
//                      blob is open in this record buffer, the negated
//                      handle of its blob buffer
//   Offset + 5    4    the blob's signature
//
// A negated handle never reaches the data file: posting a record puts the
// chain's block number back first.
//
// Pure functions over a caller's buffer, which must hold the slot.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/storage/table/field_definition.h"

namespace diridi {

inline constexpr Integer BlobFieldValueOffset = 1;
inline constexpr Integer BlobFieldSignatureOffset = 5;

Integer GetBlobFieldValue(const Byte* RecordBuffer, const TDIRIDIFieldDefinition& Definition);
bool BlobFieldIsBlank(const Byte* RecordBuffer, const TDIRIDIFieldDefinition& Definition);
// A negative Value (a handle) makes the field present unless Blank; a block
// number leaves the presence byte as it was.
void PutBlobFieldValue(Byte* RecordBuffer, const TDIRIDIFieldDefinition& Definition, Integer Value,
                       bool Blank = false);
Integer GetBlobFieldSignature(const Byte* RecordBuffer, const TDIRIDIFieldDefinition& Definition);
void PutBlobFieldSignature(Byte* RecordBuffer, const TDIRIDIFieldDefinition& Definition, Integer Signature);

// The record header's record number and record ID (bytes 1-4 and 5-8).
Integer RecordBufferNumber(const Byte* RecordBuffer);
Integer RecordBufferID(const Byte* RecordBuffer);

}  // namespace diridi
