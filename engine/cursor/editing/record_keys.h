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

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/index_definitions.h"

namespace diridi {

class TDIRIDITableManager;

// Writes Index.KeySize bytes of Record's key to Key. A key field the table
// does not define raises 8961 (DIRIDI_HEADERCORRUPT) with the table's
// names.
void BuildRecordKey(TDIRIDITableManager& Table, const TDIRIDIIndexDefinition& Index, const Byte* Record,
                    Byte* Key);
// One run of record bytes a key is made from.
struct TKeySourceSpan {
  std::uint32_t Offset;
  std::uint32_t Length;
};

// Appends the spans of record bytes Index's key is made from (the RecordID,
// and each key field's presence byte and value), neighbours merged: two
// records alike in them have the same key, which need not be built to
// tell. False, with nothing appended, when a key field is a pseudo field
// or unknown (the key must then be built).
bool AppendKeySourceSpans(TDIRIDITableManager& Table, const TDIRIDIIndexDefinition& Index,
                          std::vector<TKeySourceSpan>& Spans);

// True when the two records hold the same bytes in every span.
inline bool SameKeySpans(const TKeySourceSpan* Span, const TKeySourceSpan* End, const Byte* First,
                         const Byte* Second) {
  for (; Span != End; ++Span) {
    if (std::memcmp(First + Span->Offset, Second + Span->Offset, Span->Length) != 0) return false;
  }
  return true;
}

}  // namespace diridi
