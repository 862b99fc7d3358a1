// The checks a new table's properties, field definitions and index
// definitions pass before any file is written, and the values they derive
// (data sizes, record offsets, key sizes, the fixed full-text definition).
//
// Table creation runs them in this order and stops at the first error:
// CheckTableProperties, CheckFieldDefinitions, CheckIndexDefinitions. The
// field checks also serve a cursor's field mapping (result sets), which
// keeps its own offsets and allows computed fields.
//
// Field positions 1..N are the vector's entries 0..N-1. Index slots are the
// index file's: 0 the primary index, 1..IndexCount the secondary indexes,
// 31 the full-text index.
//
// Errors are the engine's numbered errors, raised with the names given in
// TDIRIDITableErrorNames (field and index names where the message has
// them; an unnamed primary index is called "Primary"). Pure apart from the
// engine manager's locale list; any thread.
#pragma once

#include <array>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/blob_header.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

using TDIRIDIIndexDefinitionSlots = std::array<TDIRIDIIndexDefinition, IndexSlotCount>;

inline constexpr Integer MaxTablePasswordLength = 128;
// The record header that precedes the first stored field.
inline constexpr Word FirstFieldOffset = 25;
// The name errors give an index without a name.
inline constexpr const char* PrimaryIndexErrorName = "Primary";

// Up to the next multiple of 8 (index page and blob block sizes).
constexpr Integer RoundUpToEight(Integer Value) { return Value <= 0 ? Value : (Value + 7) / 8 * 8; }

// The table's own properties, sizes already rounded: 10015 (an encrypted
// table's trimmed password empty or longer than 128 characters), 15878 (a
// locale the engine does not know), 9492 (not 1..1024 fields), 9487 (index
// page size outside 1024..16384 or more than 30 secondary indexes), 9498
// (blob block size outside 64..65536).
void CheckTableProperties(const TDIRIDITableErrorNames& Names, bool NewEncrypted,
                          const AnsiString& NewPassword, Integer NewLocaleID, Integer FieldCount,
                          Integer NewIndexPageSize, Integer IndexCount, Integer NewBlobBlockSize);

// Trims and cuts each name, checks each definition (10038 name, 10000 type,
// length, compression or a computed field where none is allowed, 10006 a
// Default, Minimum or Maximum text that does not fit the type), derives
// Decimals, DataSize and DataDecimals and, with AssignOffsets, lays the
// stored fields out from offset 25 (computed fields take no room).
void CheckFieldDefinitions(const TDIRIDITableErrorNames& Names,
                           std::vector<TDIRIDIFieldDefinition>& Fields, bool AssignOffsets,
                           bool AllowExpressionFields);

// Checks and completes slots 0..IndexCount and 31 against the checked
// Fields: names (10022, 10027), key fields (10023 an unknown field or one
// after the list's end, 12292 a BLOB key field, or a full-text field that
// is neither a String nor a memo), key sizes (10026: the whole key,
// including a non-unique index's 4-byte RecordID suffix, must be 1..4106
// bytes and at most a third of the page's key area). A primary slot without
// key fields becomes the RecordID index; slot 31 becomes "Sys Text".
void CheckIndexDefinitions(const TDIRIDITableErrorNames& Names,
                           const std::vector<TDIRIDIFieldDefinition>& Fields,
                           TDIRIDIIndexDefinitionSlots& Indexes, Integer IndexCount,
                           Integer IndexPageSize);

// Checks one index definition's key fields against Fields and completes its
// KeyFieldCount and KeySize: 10023, 12292 and 10026 as CheckIndexDefinitions
// raises them (the limits apply to the key with its RecordID suffix). The
// definition's KeyUnique must be final.
void CheckKeyIndex(const TDIRIDITableErrorNames& Names, const std::vector<TDIRIDIFieldDefinition>& Fields,
                   TDIRIDIIndexDefinition& Index, Integer IndexPageSize);

// The definition of a table to be made or altered: the page and block
// sizes rounded up to multiples of 8, then CheckTableProperties,
// CheckFieldDefinitions (offsets assigned, no computed fields) and
// CheckIndexDefinitions, in that order.
TDIRIDITableDefinition CheckedTableDefinition(const TDIRIDITableErrorNames& Names, Integer NewLocaleID,
                                              Word NewUserMajorVersion, Word NewUserMinorVersion,
                                              bool NewEncrypted, const AnsiString& NewPassword,
                                              const AnsiString& NewDescription, Integer NewIndexPageSize,
                                              Integer NewBlobBlockSize, Integer NewLastAutoIncID,
                                              std::vector<TDIRIDIFieldDefinition> Fields, Byte IndexCount,
                                              TDIRIDIIndexDefinitionSlots Indexes);

// The smallest index page size (4096, 8192 or 16384) whose pages hold the
// largest key of slots 0..IndexCount: up to 256 bytes 4096, up to 512 bytes
// 8192. 10023 for a key field that is not one of Fields.
Integer GetMaxPageSize(const std::vector<TDIRIDIFieldDefinition>& Fields,
                       const TDIRIDIIndexDefinitionSlots& Indexes, Integer IndexCount);

}  // namespace diridi
