// The seven central-office tables of the back office: every field, index and
// upgrade entry, kept here once. The data creator builds the tables from
// these definitions; the main program reads and writes the same tables.
//
// Common to all seven:
//   - the engine's record identifier RecordID carries an unnamed primary,
//     unique index, defined before the named indexes;
//   - locale 0, user version 1.0, not encrypted, no password or
//     description, index pages of 4096 bytes, blob blocks of 512 bytes,
//     last auto-increment value 0, no full-text index;
//   - no field is required and none has a default, minimum, maximum,
//     description, character-case rule or compression;
//   - every index is ascending and case-sensitive; a multi-field index
//     lists its fields separated by ";". The index name
//     "Parent ID,FOLDER ID" of COFolder is written exactly so.
//
// Upgrade entries (column specs, see convert_data.h) exist for
// COReportSchedule and COSentReport only: the columns a table made by an
// earlier version may lack, each with the clause that adds it.
//
// Constant data; any thread.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/dataset/field_types.h"

namespace datacreator {

using diridi::Integer;
using diridi::WideString;

struct TCOFieldDefinition {
  const char16_t* Name;
  diridi::TFieldType Type;
  Integer Size;  // characters for strings, else 0
};

struct TCOIndexDefinition {
  const char16_t* Name;
  const char16_t* Fields;  // separated by ";"
  bool Unique;
};

struct TCOTableDefinition {
  const char16_t* Name;
  std::vector<TCOFieldDefinition> Fields;
  std::vector<TCOIndexDefinition> Indexes;  // the named ones, in order
  std::vector<const char16_t*> UpgradeSpecs;
};

// The field of the unnamed primary index every table has.
inline constexpr const char16_t* kRecordIdField = u"RecordID";

// The seven tables in the order they are built: COAlertMessage,
// COExportBatch, COFolder, COReportSchedule, COSentReport, COErrorLog,
// COEmails.
const std::vector<TCOTableDefinition>& COTableDefinitions();
// The definition of the table so named (exact name); raises
// EDIRIDIError for another name.
const TCOTableDefinition& COTableDefinition(const WideString& Name);

}  // namespace datacreator
