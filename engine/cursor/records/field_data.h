// Reading and writing one field's value in a record buffer.
//
// A field sits at its definition's Offset: one presence byte (0 = NULL)
// and DataSize value bytes in the stored form of its type. A BLOB field's
// first four value bytes are a non-negative blob reference, or the negated
// handle of a blob buffer open on it while the record is being edited. The
// two built-in fields "RecordID" and "RecordHash" (field numbers 0xFFFF
// and 0xFFFE) have no presence byte: their Offset points at the record
// header's bytes, which writes never touch.
//
// Writing a value normalises it the way every stored value must look:
//   String   at most DataSize - 1 characters, the rest of the area zero;
//            trailing blanks cut unless the field is fixed CHAR or the
//            writer suppresses trimming; CharCase 1 lower-cases and 2
//            upper-cases through the table's locale; an empty text is NULL
//   Boolean  any non-zero 16-bit value is stored as 1
//   BLOB     the reference is copied; a negative one (an open buffer) sets
//            the presence byte to "not empty", a reference leaves it alone
// A NULL write zeroes the value bytes (a BLOB keeps its reference).
//
// Pure functions over caller buffers; any thread. RecordBuffer must hold
// the field; a value buffer given for reading must hold DataSize bytes (4
// for a BLOB), one given for writing a null-terminated text (String) or
// DataSize bytes (4 for a BLOB).
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/storage/table/field_definition.h"

namespace diridi {

// "RecordID" or "RecordHash".
inline bool IsPseudoField(const TDIRIDIFieldDefinition& Definition) {
  return Definition.FieldNum == RecordIDFieldNumber || Definition.FieldNum == RecordHashFieldNumber;
}

// IsBlank := the field is NULL (never for a built-in field); with
// FieldBuffer the value bytes are copied (a NULL field yields the bytes
// stored there, zeros after any NULL write).
void ReadFieldData(const TDIRIDIFieldDefinition& Definition, const Byte* RecordBuffer, bool& IsBlank,
                   void* FieldBuffer);

// How the writer of a record normalises its text values.
struct TDIRIDIFieldWriteRules {
  Cardinal LocaleID = 0;
  bool SuppressFieldTrimming = false;
};

// Writes FieldBuffer (nullptr: NULL) into the field. Nothing is written
// to a built-in field, nor to an expression field unless
// WriteToExpressions. True when the record's expression fields must be
// computed again: something was written to a field that is not itself an
// expression field.
bool WriteFieldData(const TDIRIDIFieldDefinition& Definition, Byte* RecordBuffer, bool BlobEmpty,
                    bool WriteToExpressions, const void* FieldBuffer, const TDIRIDIFieldWriteRules& Rules);

}  // namespace diridi
