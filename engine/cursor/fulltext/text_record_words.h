// A record's words in the full-text index: the per-field routines of
// text_index_maintenance.h applied to every text-indexed field of a record
// as appending, modifying, deleting, repairing and restructuring need.
//
// The text-indexed fields are the key fields of the full-text index (slot
// 31): String fields (their value, unless NULL) and memos (BLOB subtype
// 22); other types among them are passed over. A memo's words come from
// the blobs open in the cursor: the contents of a changed blob (and, for a
// change or a deletion, the contents it had when opened), or, for repair
// and restructuring, the contents stored in the table.
//
// One thread at a time, as the cursor.
#pragma once

#include <vector>

#include "engine/cursor/blobs/cursor_blobs.h"
#include "engine/cursor/fulltext/text_index_maintenance.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/handle_objects.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

// The field numbers of an index definition's zero-terminated key field
// list (the full-text index's text-indexed fields).
std::vector<Word> TextIndexFieldNumbers(const TDIRIDIIndexDefinition& Definition);

// What the per-record routines work with; all of it outlives the call.
struct TDIRIDITextRecordContext {
  const TDIRIDITextIndexSettings* Settings = nullptr;
  TDIRIDITextIndexKeys* Keys = nullptr;
  // The text-indexed fields' definitions in key order (physical fields).
  std::vector<const TDIRIDIFieldDefinition*> Fields;
  // The cursor's open blobs, and its blob operations for reading a memo
  // stored in the table.
  const TDIRIDIHandleObjects* BlobBuffers = nullptr;
  TDIRIDICursorBlobs* Blobs = nullptr;
  // While the table's structure changes, appended keys carry the field's
  // position in the new structure rather than its number.
  bool AlteringStructure = false;
};

// Appending: every text-indexed field's words, memos from their changed
// open blobs.
void AddRecordTextWords(const TDIRIDITextRecordContext& Context, const Byte* Record, Integer RecordNumber);
// Repair and restructuring: as above, memos read from the table.
void AddRecordTextWordsFromTable(const TDIRIDITextRecordContext& Context, Byte* Record, Integer RecordNumber);
// Modifying: the old words' keys (OldRecord's number and ID) replaced by
// the new ones (NewRecord's ID). True when any key changed.
bool ModifyRecordTextWords(const TDIRIDITextRecordContext& Context, const Byte* NewRecord, const Byte* OldRecord);
// Deleting: the record's words, memos as their blobs were opened.
void DeleteRecordTextWords(const TDIRIDITextRecordContext& Context, const Byte* Record);
// Repair: False at the first word whose key is missing.
bool VerifyRecordTextWords(const TDIRIDITextRecordContext& Context, Byte* Record, Integer RecordNumber);

}  // namespace diridi
