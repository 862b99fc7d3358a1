// The parameter block of an SQL statement: the values that fill its "?"
// markers, matched by position.
//
// A block is three things given together: the parameter definitions (the
// 768-byte field definitions of the table format; DataType, SubType,
// DataSize, DataDecimals and Offset matter), and a buffer in which each
// value lies at its definition's Offset as a presence byte (1 a value, 0
// NULL) and DataSize bytes in the engine's record form. A BLOB parameter
// (DataType 3) has DataSize 8: after the presence byte an Int32 length and
// a 4-byte slot that names its bytes, here the index of an entry of Blobs.
// It travels exactly as a remote procedure's parameters do
// (procedure_params.h: PackParameters, UnpackParameters).
//
// Pure functions over caller data; any thread.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/remote/procedure_params.h"

namespace diridi {

using TDIRIDIParameterBlock = TDIRIDIProcedureParams;

// Appends a parameter of that type: its definition placed after the last
// one, Value (DataSize bytes) nullptr for NULL. DataSize 0 takes the type's
// size (strings must give theirs).
void AppendParameter(TDIRIDIParameterBlock& Block, Byte DataType, Byte SubType, Word DataSize, Byte DataDecimals,
                     const void* Value);
// A String parameter of Text (DataSize: its length + 1).
void AppendStringParameter(TDIRIDIParameterBlock& Block, const AnsiString& Text);
// A BLOB parameter (SubType 0, 22 memo, 26 graphic) with Bytes, or NULL.
void AppendBlobParameter(TDIRIDIParameterBlock& Block, Byte SubType, const std::vector<Byte>* Bytes);

// One parameter's value as a statement's parameter token takes it.
struct TDIRIDIParameterValue {
  Byte DataType = 0;
  Byte SubType = 0;
  Integer DataSize = 0;
  Byte DataDecimals = 0;
  bool IsNull = false;
  const Byte* Bytes = nullptr;  // DataSize bytes (a memo: DataSize - 1, then a zero the taker writes)
  Integer CopyLength = 0;       // bytes to copy from Bytes
};

// The value of parameter Index, checked against its block: the DataSize
// against its type's largest size, the value against the buffer, a BLOB's
// length and slot against Blobs. False when the parameter does not fit;
// Problem then says how.
bool GetParameterValue(const TDIRIDIParameterBlock& Block, Integer Index, TDIRIDIParameterValue& Value,
                       AnsiString& Problem);

}  // namespace diridi
