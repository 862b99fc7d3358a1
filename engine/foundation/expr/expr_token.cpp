/*
 * Implements the storage and comparison of one expression node: its value buffer, its argument
 * list, and the form in which its value is handed to a custom function. SetDataSize and CopyValue
 * keep the buffer, its recorded size and the data size in step, so that the buffer holds at least
 * DataSize bytes plus a closing zero. Compare and GetParamValue depend on that when they read
 * DataSize bytes without a further check. Operand and argument pointers are copied and stored as
 * they are; nothing here frees or follows them.
 */
#include "engine/foundation/expr/expr_token.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {

namespace {

// Strings longer than this go to a custom function as Memo values.
constexpr Integer kMaxParamStringLength = 512;

}  // namespace

TDIRIDIExprToken::TDIRIDIExprToken() { ResizeValueBuffer(kExprValueBufferSize); }

TDIRIDIExprToken::~TDIRIDIExprToken() = default;

void TDIRIDIExprToken::ResizeValueBuffer(Integer Size) {
  // The buffer keeps one zero byte after its last byte; resize() zero-fills
  // whatever it adds.
  const std::size_t Keep = std::min<std::size_t>(static_cast<std::size_t>(FValueBufferSize),
                                                 static_cast<std::size_t>(Size));
  // Cutting to Keep first makes the second resize write a fresh closing zero. Going from 2000 to
  // 1024 bytes, index 1024 would otherwise still hold an old value byte.
  FValue.resize(Keep);
  FValue.resize(static_cast<std::size_t>(Size) + 1, 0);
  // One byte remains, which keeps Value() non-null.
  if (Size == 0) FValue.shrink_to_fit();
  FValueBufferSize = Size;
}

void TDIRIDIExprToken::SetDataSize(Integer Value) {
  if (Value < 0) {
    throw EDIRIDIError("Invalid expression value size (" + std::to_string(Value) + ")");
  }
  // A new node already has size 0, so setting 0 on it returns here and keeps its 1024-byte buffer.
  if (Value == FDataSize) return;
  Integer BufferSize = Value;
  // Size 20 gets a 1024-byte buffer, 3000 gets 3000 and 0 gets none. Going from 20 to 30 leaves
  // the buffer alone, so bytes written earlier stay in it.
  if (Value > 0 && Value <= kExprValueBufferSize) BufferSize = kExprValueBufferSize;
  if (BufferSize != FValueBufferSize) ResizeValueBuffer(BufferSize);
  FDataSize = Value;
}

void TDIRIDIExprToken::CopyValue(const TDIRIDIExprToken& ExpTokenToCopy) {
  if (&ExpTokenToCopy == this) return;
  // The bytes and FValueBufferSize must be copied together, since a later resize works out how
  // much to keep from the recorded size.
  FValue = ExpTokenToCopy.FValue;
  FValueBufferSize = ExpTokenToCopy.FValueBufferSize;
  FDataSize = ExpTokenToCopy.FDataSize;
  IsNull = ExpTokenToCopy.IsNull;
  InvalidValue = ExpTokenToCopy.InvalidValue;
  DataType = ExpTokenToCopy.DataType;
  SubType = ExpTokenToCopy.SubType;
  DataDecimals = ExpTokenToCopy.DataDecimals;
}

void TDIRIDIExprToken::Copy(const TDIRIDIExprToken& ExpTokenToCopy) {
  if (&ExpTokenToCopy == this) return;
  const TDIRIDIExprToken& Source = ExpTokenToCopy;
  TokenLiteral = Source.TokenLiteral;
  TokenType = Source.TokenType;
  TokenOperator = Source.TokenOperator;
  OptimizeLevel = Source.OptimizeLevel;
  OptimizeCount = Source.OptimizeCount;
  OptimizeCost = Source.OptimizeCost;
  Level = Source.Level;
  FieldName = Source.FieldName;
  FieldNumber = Source.FieldNumber;
  SourceAlias = Source.SourceAlias;
  DataSource = Source.DataSource;
  SourceObject = Source.SourceObject;
  CopyValue(Source);
  PartialLength = Source.PartialLength;
  CaseInsensitive = Source.CaseInsensitive;
  Descending = Source.Descending;
  // After this, both nodes point at the same operands and arguments. Freeing both as whole trees
  // would free those twice, so the caller must replace the links in one of them.
  UpperExpToken = Source.UpperExpToken;
  LeftExpToken = Source.LeftExpToken;
  RightExpToken = Source.RightExpToken;
  FArgumentExpTokens.Assign(Source.FArgumentExpTokens);
}

TDIRIDIExprToken* TDIRIDIExprToken::GetArgumentExpToken(Integer Index) const {
  if (Index < 0 || Index >= FArgumentExpTokens.Count()) return nullptr;
  // The cast is unchecked, so the list may hold nothing but expression tokens.
  return static_cast<TDIRIDIExprToken*>(FArgumentExpTokens.GetObject(Index));
}

void TDIRIDIExprToken::SetArgumentExpToken(Integer Index, TDIRIDIExprToken* Value) {
  if (Index < 0) {
    throw EDIRIDIError("Invalid expression argument index (" + std::to_string(Index) + ")");
  }
  // Storing at index 2 in a list of one leaves entry 1 nil, which TokenStructureFault reports
  // until it is filled. An entry already at Index is replaced, not freed.
  if (Index >= FArgumentExpTokens.Count()) FArgumentExpTokens.SetCount(Index + 1);
  FArgumentExpTokens.SetObject(Index, Value);
}

// Looks at this node alone. Operands and arguments are not compared, so equality of trees needs a
// walk that calls this for each pair of nodes.
bool TDIRIDIExprToken::Compare(const TDIRIDIExprToken& ExpTokenToCompare) const {
  const TDIRIDIExprToken& Other = ExpTokenToCompare;
  if (TokenType != Other.TokenType || TokenOperator != Other.TokenOperator) return false;
  if (CompareTextA(FieldName, Other.FieldName) != 0) return false;
  if (CompareTextA(SourceAlias, Other.SourceAlias) != 0) return false;
  if (PartialLength != Other.PartialLength || CaseInsensitive != Other.CaseInsensitive ||
      Descending != Other.Descending) {
    return false;
  }
  if (DataType != Other.DataType || SubType != Other.SubType || FDataSize != Other.FDataSize ||
      DataDecimals != Other.DataDecimals) {
    return false;
  }
  if (TokenType != etCONST) return true;
  if (IsNull != Other.IsNull) return false;
  // Sizes are equal, and a buffer always holds at least DataSize bytes.
  return std::memcmp(Value(), Other.Value(), static_cast<std::size_t>(FDataSize)) == 0;
}

bool TDIRIDIExprToken::IsParamBlob() const {
  if (DataType == DIRIDI_BLOB) return true;
  // DataSize counts the closing zero: size 513 is 512 characters and stays a string, while 514
  // becomes a Memo.
  return DataType == DIRIDI_STRING && FDataSize - 1 > kMaxParamStringLength;
}

Byte TDIRIDIExprToken::GetParamDataType() const {
  if (DataType == DIRIDI_STRING && FDataSize - 1 > kMaxParamStringLength) return DIRIDI_BLOB;
  return DataType;
}

Byte TDIRIDIExprToken::GetParamSubType() const {
  if (DataType == DIRIDI_STRING && FDataSize - 1 > kMaxParamStringLength) return DIRIDI_MEMO;
  return SubType;
}

// The 8 bytes are the two int32 values that GetParamValue writes.
Integer TDIRIDIExprToken::GetParamDataSize() const { return IsParamBlob() ? 8 : FDataSize; }

Integer TDIRIDIExprToken::GetParamBlobLength() const {
  // A long string reports the Memo subtype, so its closing zero is left out: size 601 gives length
  // 600.
  return GetParamSubType() == DIRIDI_MEMO ? FDataSize - 1 : FDataSize;
}

// Dest must have room for GetParamDataSize() bytes, as nothing is checked here.
void TDIRIDIExprToken::GetParamValue(Byte* Dest) const {
  if (IsParamBlob()) {
    PutInt32LE(Dest, GetParamBlobLength());
    PutInt32LE(Dest + 4, 0);
    return;
  }
  std::memcpy(Dest, Value(), static_cast<std::size_t>(FDataSize));
}

}  // namespace diridi
