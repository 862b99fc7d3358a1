/*
 * Converts a field definition between its struct and the 768-byte slot, and builds the definitions
 * of the two built-in fields. Packing and unpacking use the same offset constants and handle the
 * fields in the same order, so a field added to one must be added to the other. The form decides
 * where both stop: the file form ends after the stored fields, the whole form goes on to the
 * expression and origin fields. Nothing is kept between calls, and the derived sizes are computed
 * only when a caller asks for them.
 */
#include "engine/storage/table/field_definition.h"

#include <cstring>

#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/data_header.h"

namespace diridi {

namespace {

// Offsets of the slot's fields (see the table in field_definition.h).
constexpr Integer kFieldNum = 0;
constexpr Integer kFieldName = 2;
constexpr Integer kDescription = 63;
constexpr Integer kDataType = 164;
constexpr Integer kSubType = 165;
constexpr Integer kLength = 166;
constexpr Integer kDecimals = 168;
constexpr Integer kDataSize = 169;
constexpr Integer kDataDecimals = 171;
constexpr Integer kOffset = 172;
constexpr Integer kRequired = 174;
constexpr Integer kCharCase = 175;
constexpr Integer kMinimum = 176;
constexpr Integer kMaximum = 277;
constexpr Integer kDefault = 378;
constexpr Integer kCompression = 479;
constexpr Integer kExpressionField = 480;
constexpr Integer kExpressionTokens = 481;
constexpr Integer kHidden = 485;
constexpr Integer kFieldOrigin = 486;
constexpr Integer kOriginFieldNum = 587;
constexpr Integer kFieldPos = 589;
constexpr Integer kFieldDatabaseOrigin = 591;
constexpr Integer kEmptySpace = 692;
constexpr Integer kEmptySpaceSize = 76;

// A text takes a length byte and its maximum length, so the name at 2 with 60 characters ends just
// before 63. These checks stop the build when a limit changes and the offsets after it do not.
static_assert(kFieldName + MaxFieldNameLength + 1 == kDescription);
static_assert(kDefault + MaxValueTextLength + 1 == kCompression);
static_assert(kFieldDatabaseOrigin + MaxValueTextLength + 1 == kEmptySpace);
static_assert(kEmptySpace + kEmptySpaceSize == FieldDefinitionSize, "a field definition is 768 bytes");

}  // namespace

// The slot is cleared first because the file form returns early: the expression and origin areas
// then hold zeros instead of whatever the buffer held. Into must have room for all 768 bytes in
// either form.
void PackFieldDefinition(const TDIRIDIFieldDefinition& D, Byte* Into, TFieldDefinitionForm Form) {
  std::memset(Into, 0, FieldDefinitionSize);
  PutUInt16LE(Into + kFieldNum, D.FieldNum);
  PutShortString(Into + kFieldName, D.FieldName, MaxFieldNameLength);
  PutShortString(Into + kDescription, D.Description, MaxDescriptionLength);
  Into[kDataType] = D.DataType;
  Into[kSubType] = D.SubType;
  PutUInt16LE(Into + kLength, D.Length);
  Into[kDecimals] = D.Decimals;
  PutUInt16LE(Into + kDataSize, D.DataSize);
  Into[kDataDecimals] = D.DataDecimals;
  PutUInt16LE(Into + kOffset, D.Offset);
  Into[kRequired] = D.Required ? 1 : 0;
  Into[kCharCase] = D.CharCase;
  PutShortString(Into + kMinimum, D.Minimum, MaxValueTextLength);
  PutShortString(Into + kMaximum, D.Maximum, MaxValueTextLength);
  PutShortString(Into + kDefault, D.Default, MaxValueTextLength);
  Into[kCompression] = D.Compression;
  Into[kHidden] = D.Hidden ? 1 : 0;
  // Hidden lies behind the expression bytes in the slot but is a stored field, so it has to be
  // written before this return.
  if (Form == TFieldDefinitionForm::File) return;
  Into[kExpressionField] = D.ExpressionField ? 1 : 0;
  std::memcpy(Into + kExpressionTokens, D.ExpressionTokens.data(), D.ExpressionTokens.size());
  PutShortString(Into + kFieldOrigin, D.FieldOrigin, MaxValueTextLength);
  PutUInt16LE(Into + kOriginFieldNum, D.OriginFieldNum);
  PutUInt16LE(Into + kFieldPos, D.FieldPos);
  PutShortString(Into + kFieldDatabaseOrigin, D.FieldDatabaseOrigin, MaxValueTextLength);
}

// Neither form touches ExpressionTree, so a definition that is reused keeps its old pointer.
void UnpackFieldDefinition(const Byte* From, TDIRIDIFieldDefinition& D, TFieldDefinitionForm Form) {
  D.FieldNum = GetUInt16LE(From + kFieldNum);
  D.FieldName = GetShortString(From + kFieldName, MaxFieldNameLength);
  D.Description = GetShortString(From + kDescription, MaxDescriptionLength);
  D.DataType = From[kDataType];
  D.SubType = From[kSubType];
  D.Length = GetUInt16LE(From + kLength);
  D.Decimals = From[kDecimals];
  D.DataSize = GetUInt16LE(From + kDataSize);
  D.DataDecimals = From[kDataDecimals];
  D.Offset = GetUInt16LE(From + kOffset);
  // Any byte other than 0 reads as true, while packing writes exactly 1: a slot with 2 here comes
  // back as 1.
  D.Required = From[kRequired] != 0;
  D.CharCase = From[kCharCase];
  D.Minimum = GetShortString(From + kMinimum, MaxValueTextLength);
  D.Maximum = GetShortString(From + kMaximum, MaxValueTextLength);
  D.Default = GetShortString(From + kDefault, MaxValueTextLength);
  D.Compression = From[kCompression];
  D.Hidden = From[kHidden] != 0;
  if (Form == TFieldDefinitionForm::File) return;
  D.ExpressionField = From[kExpressionField] != 0;
  // Copied raw, with no byte order applied, so the four bytes pass through a pack and unpack
  // unchanged.
  std::memcpy(D.ExpressionTokens.data(), From + kExpressionTokens, D.ExpressionTokens.size());
  D.FieldOrigin = GetShortString(From + kFieldOrigin, MaxValueTextLength);
  D.OriginFieldNum = GetUInt16LE(From + kOriginFieldNum);
  D.FieldPos = GetUInt16LE(From + kFieldPos);
  D.FieldDatabaseOrigin = GetShortString(From + kFieldDatabaseOrigin, MaxValueTextLength);
}

// Uses DataType, SubType and Length, so those must be set first. The result is narrowed to the 16
// bits that the slot has for it.
void CalcFieldDataSize(TDIRIDIFieldDefinition& D) {
  D.DataSize = static_cast<Word>(CalcDataSize(D.DataType, D.SubType, D.Length));
}

void CalcFieldDataDecimals(TDIRIDIFieldDefinition& D) { D.DataDecimals = D.Decimals; }

// The value takes record bytes 5 to 8, directly before the hash at 9.
TDIRIDIFieldDefinition RecordIDFieldDefinition() {
  TDIRIDIFieldDefinition D;
  D.FieldNum = RecordIDFieldNumber;
  D.FieldPos = RecordIDFieldNumber;
  D.FieldName = "RecordID";
  D.DataType = DIRIDI_INTEGER;
  D.DataSize = 4;
  D.Offset = 5;
  return D;
}

// With 16 bytes from offset 9 the hash ends at record byte 24. Length and DataSize are both set by
// hand, without CalcFieldDataSize.
TDIRIDIFieldDefinition RecordHashFieldDefinition() {
  TDIRIDIFieldDefinition D;
  D.FieldNum = RecordHashFieldNumber;
  D.FieldPos = RecordHashFieldNumber;
  D.FieldName = "RecordHash";
  D.DataType = DIRIDI_BYTES;
  D.SubType = 100;
  D.Length = 16;
  D.DataSize = 16;
  D.Offset = 9;
  return D;
}

}  // namespace diridi
