// The rules a record buffer meets before it is written: default values,
// required fields and value limits, the auto-increment and RecordID
// counters, and the record hash.
//
// The routines walk a table's stored fields through TDIRIDIRecordTable, which
// the cursor implements over its table (and tests over a plain list of
// definitions). Field values go in through the table's PutRecordField, so a
// value written here is trimmed, cased and followed by its expression
// fields as any other write is.
//
// Counters: the next value after N is N + 1, and 2147483647 is followed by
// 1 (IncIDWrap), never 0 or a negative value. Filling a record reads a
// counter without moving it; only advancing past a written record's values
// moves it, so an insert that fails consumes no value. Advancing from
// 2147483647 takes the record's value, which is how the wrap to 1 reaches
// the counter (a plain "larger of the two" would keep it at the top and
// hand out 1 for ever).
//
// The record hash is the MD5 digest of the field bytes (offset 25 up to the
// stored record length). BLOB fields (their bytes change whenever the blob
// is rewritten) and hidden fields count as zero bytes, so they never change
// the hash.
//
// Pure functions over the caller's buffers; any thread that may use the
// table.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/storage/table/field_definition.h"

namespace diridi {

// What the record rules need of a table.
class TDIRIDIRecordTable {
 public:
  virtual Word PhysicalFieldCount() const = 0;
  // Stored fields by position 1 .. PhysicalFieldCount.
  virtual const TDIRIDIFieldDefinition& PhysicalFieldByPos(Word FieldIndex) const = 0;
  // The stored record length.
  virtual Integer PhysicalRecordSize() const = 0;
  virtual Cardinal RecordLocaleID() const = 0;
  virtual bool IsResultSet() const = 0;
  // Writes a value (nullptr: NULL) into a stored field as PutPhysicalField.
  virtual void PutRecordField(const TDIRIDIFieldDefinition& Definition, Byte* RecordBuffer,
                              const void* Value) = 0;
  // Raises ErrorCode naming the field with the table's proper names.
  [[noreturn]] virtual void RaiseFieldError(Word ErrorCode, const AnsiString& FieldName) const = 0;

 protected:
  ~TDIRIDIRecordTable() = default;
};

// Writes every stored field's default value (ComputeDefaultValue), in
// position order, into a record the caller has zero-filled.
void WriteDefaultValues(TDIRIDIRecordTable& Table, Byte* RecordBuffer);

// For each stored field in position order that is Required or has a
// Minimum or Maximum: 9732 (DIRIDI_REQDERR) for a required NULL, then,
// when the field has a value or is a String (a NULL String is the empty
// text), 9730 (DIRIDI_MINVALERR) below the Minimum and 9731
// (DIRIDI_MAXVALERR) above the Maximum. Stops at the first violation; the
// record is never changed.
void CheckRecordValidity(const TDIRIDIRecordTable& Table, const Byte* RecordBuffer);
// The same for one stored field, for a caller that knows which fields
// have rules.
void CheckFieldValidity(const TDIRIDIRecordTable& Table, const TDIRIDIFieldDefinition& Field,
                        const Byte* RecordBuffer);

// Integer field with the auto-increment subtype.
bool IsAutoIncField(const TDIRIDIFieldDefinition& Definition);

// Gives every NULL auto-increment field IncIDWrap (LastAutoIncID); fields
// holding a value keep it.
void FillAutoIncFields(TDIRIDIRecordTable& Table, Byte* RecordBuffer, Integer LastAutoIncID);

// The counter after a record holding Value was written: Value when the
// counter stands at 2147483647 (it wrapped), else the larger of the two.
Integer AdvanceCounterPast(Integer Counter, Integer Value);

// LastAutoIncID advanced past every auto-increment field of the record
// that holds a value.
Integer AdvanceAutoIncPast(const TDIRIDIRecordTable& Table, const Byte* RecordBuffer,
                           Integer LastAutoIncID);

// The record hash. WorkRecord is the caller's scratch record of
// PhysicalRecordSize bytes (the cursor's hash record), so hashing
// allocates nothing.
TMD5Digest CalcRecordHash(const TDIRIDIRecordTable& Table, const Byte* RecordBuffer, Byte* WorkRecord);
// The record hash of a table none of whose stored fields is a BLOB or
// hidden, not a result set (CalcRecordHash finds that out field by field):
// the digest of the field bytes as they are.
TMD5Digest CalcPlainRecordHash(const Byte* RecordBuffer, Integer PhysicalRecordSize);

}  // namespace diridi
