// Field and index definitions as the engine's 768-byte definition records,
// and back.
//
// Field record: field number, name (at most 60 characters), engine type
// and subtype (type_mapping.h), length (strings, bytes; a GUID always 38)
// or decimals (BCD), the value's DataSize, required flag, char case,
// default, minimum and maximum texts and description (at most 100
// characters each), blob compression.
//
// Index record: name (at most 60 characters), descending, case-insensitive
// and unique flags from the options, the field numbers of its fields (at
// most 128; "RecordID" is -1 and "RecordHash" -2, any other name must be a
// field definition: "Field '%s' not found"), a descending flag for each
// field named in the descending fields, compression and the
// no-key-statistics flag.
//
// Back: an index record joins the names of its fields with ";" (field
// numbers no definition has are left out), position 0 is the primary
// index, and the descending fields come from the per-field flags.
//
// Texts convert to the engine's code page; a character it lacks is a
// conversion error. Pure functions; not thread-safe over the collections.
#pragma once

#include "engine/components/definitions/field_defs.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

TDIRIDIFieldDefinition FieldDefToEngine(const TDIRIDIFieldDef& Def);
// Adds a definition of the engine field to Defs.
TDIRIDIFieldDef* AddEngineFieldDef(TDIRIDIFieldDefs& Defs, const TDIRIDIFieldDefinition& Field);

TDIRIDIIndexDefinition IndexDefToEngine(const TDIRIDIIndexDef& Def, const TDIRIDIFieldDefs& Fields);
// Adds a definition of the engine index at IndexPos to Defs.
TDIRIDIIndexDef* AddEngineIndexDef(TDIRIDIIndexDefs& Defs, Integer IndexPos,
                                   const TDIRIDIIndexDefinition& Index,
                                   const TDIRIDIFieldDefs& Fields);

}  // namespace diridi
