// Field definitions for test tables.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/storage/table/field_definition.h"

namespace diridi::testing {

// A field as table creation defines it: its DataSize follows from the type
// and length; Offset is the place of its null indicator in a record.
inline TDIRIDIFieldDefinition MakeField(Word Number, const AnsiString& Name, Byte DataType,
                                        Byte SubType, Word Length, Word Offset = 0) {
  TDIRIDIFieldDefinition D;
  D.FieldNum = Number;
  D.FieldName = Name;
  D.DataType = DataType;
  D.SubType = SubType;
  D.Length = Length;
  D.Offset = Offset;
  CalcFieldDataSize(D);
  return D;
}

}  // namespace diridi::testing
