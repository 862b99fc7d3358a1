/*
 * Walks a table's stored fields by position to fill in defaults, enforce required fields and
 * limits, handle counters and compute the record hash. Definitions come from the table interface,
 * presence and value bytes from ReadFieldData, and new values go back through PutRecordField. For
 * auto-increment, filling writes the next number into the record, while advancing only returns the
 * new counter, which the caller must store. Violations leave through RaiseFieldError, which does
 * not return.
 */
#include "engine/cursor/records/record_rules.h"

#include <array>
#include <cstring>

#include "engine/cursor/records/field_data.h"
#include "engine/cursor/records/field_value_texts.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/values/small_values.h"
#include "engine/storage/table/data_header.h"

namespace diridi {

namespace {

// Hashing the record's bytes as they are is right only when no field must
// count as zero.
bool HashesRecordAsIs(const TDIRIDIRecordTable& Table) {
  // A result set is hashed field by field even when it has no BLOB or hidden field.
  if (Table.IsResultSet()) return false;
  for (Word Pos = 1, Count = Table.PhysicalFieldCount(); Pos <= Count; ++Pos) {
    const TDIRIDIFieldDefinition& Field = Table.PhysicalFieldByPos(Pos);
    if (Field.DataType == DIRIDI_BLOB || Field.Hidden) return false;
  }
  return true;
}

}  // namespace

void WriteDefaultValues(TDIRIDIRecordTable& Table, Byte* RecordBuffer) {
  std::vector<Byte> Value;
  for (Word Pos = 1, Count = Table.PhysicalFieldCount(); Pos <= Count; ++Pos) {
    const TDIRIDIFieldDefinition& Field = Table.PhysicalFieldByPos(Pos);
    if (Field.DataType == DIRIDI_BLOB) continue;
    // Value is reused from field to field and keeps its old bytes when the call returns false, so
    // writing it then would put an earlier field's default into this one.
    if (ComputeDefaultValue(Field, Value)) Table.PutRecordField(Field, RecordBuffer, Value.data());
  }
}

void CheckFieldValidity(const TDIRIDIRecordTable& Table, const TDIRIDIFieldDefinition& Field,
                        const Byte* RecordBuffer) {
  if (Field.Minimum.empty() && Field.Maximum.empty()) {
    // Only whether a value is there: no copy of it.
    bool IsBlank = true;
    if (Field.Required) ReadFieldData(Field, RecordBuffer, IsBlank, nullptr);
    if (Field.Required && IsBlank) Table.RaiseFieldError(DIRIDI_REQDERR, Field.FieldName);
    return;
  }
  // The field's value on the stack unless the field is wider.
  std::array<Byte, 256> Local;
  std::vector<Byte> Wide;
  // One byte more than the value keeps a zero behind it. A DataSize of 255 just fits the local
  // array; 256 needs 257 bytes and goes to the heap.
  const std::size_t Bytes = static_cast<std::size_t>(Field.DataSize) + 1;
  Byte* Value = Local.data();
  if (Bytes > Local.size()) {
    Wide.assign(Bytes, 0);
    Value = Wide.data();
  }
  std::fill_n(Value, Bytes, Byte{0});
  bool IsBlank = true;
  ReadFieldData(Field, RecordBuffer, IsBlank, Value);
  if (Field.Required && IsBlank) Table.RaiseFieldError(DIRIDI_REQDERR, Field.FieldName);
  const bool IsString = Field.DataType == DIRIDI_STRING;
  // A NULL of any other type passes its limits, since it has no value to compare.
  if (IsBlank && !IsString) return;
  // A NULL string must compare as the empty text, whatever bytes its area still holds. So a
  // Minimum of "A" turns down a NULL string even when the field is not required.
  if (IsBlank) std::fill_n(Value, Bytes, Byte{0});
  const Cardinal Locale = Table.RecordLocaleID();
  if (!Field.Minimum.empty() && CheckFieldLimit(Field, Value, Field.Minimum, Locale) < 0) {
    Table.RaiseFieldError(DIRIDI_MINVALERR, Field.FieldName);
  }
  if (!Field.Maximum.empty() && CheckFieldLimit(Field, Value, Field.Maximum, Locale) > 0) {
    Table.RaiseFieldError(DIRIDI_MAXVALERR, Field.FieldName);
  }
}

void CheckRecordValidity(const TDIRIDIRecordTable& Table, const Byte* RecordBuffer) {
  for (Word Pos = 1, Count = Table.PhysicalFieldCount(); Pos <= Count; ++Pos) {
    CheckFieldValidity(Table, Table.PhysicalFieldByPos(Pos), RecordBuffer);
  }
}

bool IsAutoIncField(const TDIRIDIFieldDefinition& Definition) {
  // Testing the data type as well means that callers can rely on a four-byte value.
  return Definition.DataType == DIRIDI_INTEGER && Definition.SubType == DIRIDI_AUTOINC;
}

// The number is worked out once and shared: after 41, two NULL auto-increment fields in the same
// record both receive 42.
void FillAutoIncFields(TDIRIDIRecordTable& Table, Byte* RecordBuffer, Integer LastAutoIncID) {
  Byte Next[4];
  PutInt32LE(Next, IncIDWrap(LastAutoIncID));
  for (Word Pos = 1, Count = Table.PhysicalFieldCount(); Pos <= Count; ++Pos) {
    const TDIRIDIFieldDefinition& Field = Table.PhysicalFieldByPos(Pos);
    if (!IsAutoIncField(Field)) continue;
    bool IsBlank = true;
    ReadFieldData(Field, RecordBuffer, IsBlank, nullptr);
    if (IsBlank) Table.PutRecordField(Field, RecordBuffer, Next);
  }
}

Integer AdvanceCounterPast(Integer Counter, Integer Value) {
  // Below the top the counter never falls: 41 with a value of 7 stays 41, and with 50 becomes 50.
  // At the top the value is taken even though it is smaller.
  if (Counter == 2147483647) return Value;
  return MaxInteger(Counter, Value);
}

Integer AdvanceAutoIncPast(const TDIRIDIRecordTable& Table, const Byte* RecordBuffer,
                           Integer LastAutoIncID) {
  for (Word Pos = 1, Count = Table.PhysicalFieldCount(); Pos <= Count; ++Pos) {
    const TDIRIDIFieldDefinition& Field = Table.PhysicalFieldByPos(Pos);
    if (!IsAutoIncField(Field)) continue;
    Byte Value[4];
    bool IsBlank = true;
    ReadFieldData(Field, RecordBuffer, IsBlank, Value);
    // Each field advances the result of the one before. From 2147483647, fields holding 1 and 5
    // lead first to 1 and then to 5.
    if (!IsBlank) LastAutoIncID = AdvanceCounterPast(LastAutoIncID, GetInt32LE(Value));
  }
  return LastAutoIncID;
}

TMD5Digest CalcRecordHash(const TDIRIDIRecordTable& Table, const Byte* RecordBuffer, Byte* WorkRecord) {
  const Integer Size = Table.PhysicalRecordSize();
  TMD5Digest Digest{};
  // A record with no field bytes gets the digest of empty input. Without this test the subtraction
  // below could go negative and turn into a huge length.
  if (Size <= RecordHeaderSize) {
    MD5OfBuffer(RecordBuffer, 0, Digest);
    return Digest;
  }
  const std::size_t Length = static_cast<std::size_t>(Size - RecordHeaderSize);
  if (HashesRecordAsIs(Table)) return CalcPlainRecordHash(RecordBuffer, Size);
  // Clearing removes what an earlier record left in the scratch buffer and supplies the zeros for
  // the fields skipped below.
  std::memset(WorkRecord, 0, static_cast<std::size_t>(Size));
  for (Word Pos = 1, Count = Table.PhysicalFieldCount(); Pos <= Count; ++Pos) {
    const TDIRIDIFieldDefinition& Field = Table.PhysicalFieldByPos(Pos);
    // The presence byte is skipped along with the value, so the hash does not tell a NULL blob
    // from a filled one.
    if (Field.DataType == DIRIDI_BLOB || Field.Hidden) continue;
    const std::size_t FieldBytes = std::size_t{1} + Field.DataSize;
    // A field reaching past the stored record length is left as zeros, which keeps the copy inside
    // both buffers.
    if (Field.Offset + FieldBytes > static_cast<std::size_t>(Size)) continue;
    std::memcpy(WorkRecord + Field.Offset, RecordBuffer + Field.Offset, FieldBytes);
  }
  MD5OfBuffer(WorkRecord + RecordHeaderSize, Length, Digest);
  return Digest;
}

// Does not check the fields itself; the caller must know that none has to count as zero. The range
// hashed must stay the same as in CalcRecordHash, which hands over to this function, as the cursor
// does directly.
TMD5Digest CalcPlainRecordHash(const Byte* RecordBuffer, Integer PhysicalRecordSize) {
  TMD5Digest Digest{};
  if (PhysicalRecordSize <= RecordHeaderSize) {
    MD5OfBuffer(RecordBuffer, 0, Digest);
  } else {
    MD5OfBuffer(RecordBuffer + RecordHeaderSize, static_cast<std::size_t>(PhysicalRecordSize - RecordHeaderSize),
                Digest);
  }
  return Digest;
}

}  // namespace diridi
