// How a table alteration compares the table's structure with the one asked
// for, and which of the three ways of altering that calls for:
//
//   restructure    a new table is built and every record carried over:
//                  encryption, password (case-sensitive), index page size,
//                  blob block size or locale changed, another number of
//                  fields, or a field changed (FieldDefinitionChanged)
//   reindex        only changed indexes are rebuilt: another number of
//                  secondary indexes, other stop words (same items in the
//                  same order under the new locale, case-insensitively) or
//                  character sets, or an index changed
//                  (IndexDefinitionChanged), the full-text one included
//   definitions    only the definitions and the header are written
//
// Field positions 1..N are the vectors' entries 0..N-1. Pure functions;
// errors are raised with the names given.
#pragma once

#include <vector>

#include "engine/cursor/rebuild/rebuild_support.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_definitions.h"

namespace diridi {

enum class TDIRIDIAlterStrategy { Definitions, Reindex, Restructure };

// The position (1..N) of the field numbered FieldNum; 0 when none is.
Integer FieldPosByNumber(const std::vector<TDIRIDIFieldDefinition>& Fields, Word FieldNum);

// FieldNum, DataType, DataSize, DataDecimals, Required, CharCase or
// Compression differ, a plain Integer becomes an AutoInc, or the Default,
// Minimum or Maximum texts differ (without regard to case). Names and
// descriptions do not count.
bool FieldDefinitionChanged(const TDIRIDIFieldDefinition& Old, const TDIRIDIFieldDefinition& New);

// The key's size or flags differ, or a key field (its number, direction, or
// its definition between OldFields and NewFields). A key field that is not
// one of NewFields raises 9985.
bool IndexDefinitionChanged(const TDIRIDITableErrorNames& Names, const TDIRIDIIndexDefinition& Current,
                            const TDIRIDIIndexDefinition& New, const std::vector<TDIRIDIFieldDefinition>& OldFields,
                            const std::vector<TDIRIDIFieldDefinition>& NewFields);

// The full-text index changes: its definition, stop words or characters.
bool TextIndexChanged(const TDIRIDITableErrorNames& Names, const TDIRIDIRebuildStructure& Old,
                      const TDIRIDIRebuildStructure& New);

TDIRIDIAlterStrategy ChooseAlterStrategy(const TDIRIDITableErrorNames& Names, const TDIRIDIRebuildStructure& Old,
                                         const TDIRIDIRebuildStructure& New);

// Every key field number of Index replaced by the position of the field
// that has it (pseudo fields keep theirs), up to the first 0 or 128 entries.
void MapKeyFieldsToPositions(TDIRIDIIndexDefinition& Index, const std::vector<TDIRIDIFieldDefinition>& Fields);
// MapKeyFieldsToPositions for slots 0..IndexCount and 31, then each
// field's number set to its position.
void RenumberFieldsToPositions(TDIRIDIRebuildStructure& Structure);

}  // namespace diridi
