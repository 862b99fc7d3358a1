// A BLOB or memo field as an expression sees it: its whole contents in the
// field token's value, read through the cursor's blob handles (opened,
// read and released; the record buffer is not touched).
//
//   blank BLOB    IsNull, DataSize 0
//   blank memo    IsNull, DataSize 1 (an empty text)
//   BLOB          DataSize = its length
//   memo          DataSize = its length + 1, ending in a zero byte
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/storage/table/field_definition.h"

namespace diridi {

class TDIRIDICursor;

// Field is the definition FieldNum names among the physical fields
// (UsePhysicalFields) or the cursor's own; RecordBuffer holds a whole
// record of that layout.
void ReadBlobExpressionValue(TDIRIDICursor& Cursor, const TDIRIDIFieldDefinition& Field, Word FieldNum,
                             const Byte* RecordBuffer, bool UsePhysicalFields, TDIRIDIExprToken& FieldToken);

}  // namespace diridi
