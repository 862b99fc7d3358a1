// The key of a record in one of its table's stored indexes (primary and
// secondary; the full-text index keeps words instead, fulltext/).
//
// Layout (as the index tree compares it, key_comparer.h): per key field a
// presence byte (0 for NULL, then zeros) and the byte-comparable form of
// the value (key_encoding.h) with the table's locale and the index's case
// rule; a non-unique index ends the key with the record's RecordID, which
// makes every key of an index distinct. Descending fields are stored as
// ascending bytes: the comparer turns their order round.
//
// Pure function over the caller's buffers.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/storage/table/index_definitions.h"

namespace diridi {

class TDIRIDITableManager;

// Writes Index.KeySize bytes of Record's key to Key. A key field the table
// does not define raises 8961 (DIRIDI_HEADERCORRUPT) with the table's
// names.
void BuildRecordKey(TDIRIDITableManager& Table, const TDIRIDIIndexDefinition& Index, const Byte* Record,
                    Byte* Key);
// True when the two records hold the same bytes in every field the key is
// made from (and the same RecordID): their keys are then the same, and
// need not be built to tell. False says nothing (a pseudo field, an
// unknown field, or bytes that differ where the key may not).
bool SameKeySource(TDIRIDITableManager& Table, const TDIRIDIIndexDefinition& Index, const Byte* First,
                   const Byte* Second);

}  // namespace diridi
