/*
 * Builds a parameter block one value at a time and reads values back from it. Each append extends
 * Definitions and Record together, so the order of the calls is the order of the markers.
 * GetParameterValue checks a definition against the block, then returns a view whose Bytes point
 * into Record or Blobs, so the block must stay alive and unchanged while the view is used.
 */
#include "engine/sql/statements/statement_parameters.h"

#include <climits>
#include <cstring>

#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {

namespace {

constexpr std::size_t kBlobSlotSize = 9;  // presence, length, blob index

// The new slot is all zeros, and a zero presence byte means NULL, so a caller without a value can
// stop here. The returned reference holds only until the next definition is added.
TDIRIDIFieldDefinition& NewDefinition(TDIRIDIParameterBlock& Block, Byte DataType, Byte SubType, Word DataSize,
                                      Byte DataDecimals) {
  TDIRIDIFieldDefinition& Definition = Block.Definitions.emplace_back();
  Definition.FieldNum = static_cast<Word>(Block.Definitions.size());
  Definition.DataType = DataType;
  Definition.SubType = SubType;
  Definition.DataSize = DataSize;
  Definition.DataDecimals = DataDecimals;
  Definition.Decimals = DataDecimals;
  // Taken before the buffer grows: a 4-byte integer at Offset 0 fills bytes 0 to 4, and the next
  // slot starts at 5.
  Definition.Offset = static_cast<Word>(Block.Record.size());
  Block.Record.resize(Block.Record.size() + DataSize + 1, 0);
  return Definition;
}

}  // namespace

void AppendParameter(TDIRIDIParameterBlock& Block, Byte DataType, Byte SubType, Word DataSize, Byte DataDecimals,
                     const void* Value) {
  if (DataSize == 0) DataSize = static_cast<Word>(CalcDataSize(DataType, SubType, 0));
  TDIRIDIFieldDefinition& Definition = NewDefinition(Block, DataType, SubType, DataSize, DataDecimals);
  if (Value == nullptr) return;
  Byte* Place = Block.Record.data() + Definition.Offset;
  Place[0] = 1;
  std::memcpy(Place + 1, Value, DataSize);
}

void AppendStringParameter(TDIRIDIParameterBlock& Block, const AnsiString& Text) {
  std::vector<char> Value(Text.begin(), Text.end());
  Value.push_back('\0');
  AppendParameter(Block, DIRIDI_STRING, 0, static_cast<Word>(Value.size()), 0, Value.data());
}

void AppendBlobParameter(TDIRIDIParameterBlock& Block, Byte SubType, const std::vector<Byte>* Bytes) {
  TDIRIDIFieldDefinition& Definition = NewDefinition(Block, DIRIDI_BLOB, SubType, ProcedureBlobDataSize, 0);
  if (Bytes == nullptr) return;
  Byte* Place = Block.Record.data() + Definition.Offset;
  Place[0] = 1;
  PutInt32LE(Place + 1, static_cast<Integer>(Bytes->size()));
  // The index is read before the push, so it names the entry about to be added: 0 for the first
  // BLOB.
  PutInt32LE(Place + 5, static_cast<Integer>(Block.Blobs.size()));
  Block.Blobs.push_back(*Bytes);
}

bool GetParameterValue(const TDIRIDIParameterBlock& Block, Integer Index, TDIRIDIParameterValue& Value,
                       AnsiString& Problem) {
  if (Index < 0 || Index >= Block.Count()) {
    Problem = "is not in the parameter block";
    return false;
  }
  const TDIRIDIFieldDefinition& Definition = Block.Definitions[static_cast<std::size_t>(Index)];
  if (!IsDataType(Definition.DataType)) {
    Problem = "has an unknown data type";
    return false;
  }
  const std::size_t Offset = Definition.Offset;
  Value = {};
  Value.DataType = Definition.DataType;
  Value.SubType = Definition.SubType;
  if (Definition.DataType != DIRIDI_BLOB) {
    const Integer Largest = GetMaxDataSize(Definition.DataType, Definition.SubType);
    // Bytes and VarBytes may hold no bytes at all, as storage allows.
    const bool MayBeEmpty = Definition.DataType == DIRIDI_BYTES || Definition.DataType == DIRIDI_VARBYTES;
    if (Definition.DataSize < (MayBeEmpty ? 0 : 1) || Definition.DataSize > Largest) {
      Problem = "has a size its data type cannot have";
      return false;
    }
    // The 1 is the presence byte: a 4-byte value at Offset 0 needs 5 bytes of Record.
    if (Offset + 1 + Definition.DataSize > Block.Record.size()) {
      Problem = "lies outside the parameter buffer";
      return false;
    }
    const Byte* Place = Block.Record.data() + Offset;
    Value.DataSize = Definition.DataSize;
    Value.DataDecimals = Definition.DataDecimals;
    Value.IsNull = Place[0] == 0;
    Value.Bytes = Place + 1;
    // A string ends in the zero the taker writes into its last byte.
    Value.CopyLength = Definition.DataType == DIRIDI_STRING ? Value.DataSize - 1 : Value.DataSize;
    return true;
  }
  if (Offset + kBlobSlotSize > Block.Record.size()) {
    Problem = "lies outside the parameter buffer";
    return false;
  }
  const Byte* Place = Block.Record.data() + Offset;
  Value.IsNull = Place[0] == 0;
  Integer Length = 0;
  // A NULL BLOB's length and index are never read, so whatever they hold cannot make it fail.
  if (!Value.IsNull) {
    Length = GetInt32LE(Place + 1);
    const Integer BlobIndex = GetInt32LE(Place + 5);
    if (BlobIndex < 0 || static_cast<std::size_t>(BlobIndex) >= Block.Blobs.size()) {
      Problem = "names no BLOB value";
      return false;
    }
    const std::vector<Byte>& Bytes = Block.Blobs[static_cast<std::size_t>(BlobIndex)];
    // INT_MAX is refused because a memo's DataSize is Length + 1, which would overflow. A Length
    // below the entry's size passes, and only that many bytes are offered.
    if (Length < 0 || static_cast<std::size_t>(Length) > Bytes.size() || Length == INT_MAX) {
      Problem = "has a BLOB length its value does not have";
      return false;
    }
    Value.Bytes = Bytes.data();
  }
  Value.CopyLength = Length;
  // The block stores a memo's length without its closing zero; "memo" is stored as 4 and becomes
  // DataSize 5, with CopyLength still 4.
  Value.DataSize = Definition.SubType == DIRIDI_MEMO ? Length + 1 : Length;
  return true;
}

}  // namespace diridi
