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

// Spans (each list sorted and merged, several lists one after the other)
// sorted and merged into one list: the bytes of any of them, each once.
std::vector<TKeySourceSpan> MergedKeySourceSpans(std::vector<TKeySourceSpan> Spans);

// Whether the Count bytes at First and Second are alike: words compared in
// line, as the spans are short (a few fields of a key).
inline bool SameBytes(const Byte* First, const Byte* Second, std::size_t Count) {
  for (; Count >= 8; First += 8, Second += 8, Count -= 8) {
    std::uint64_t A;
    std::uint64_t B;
    std::memcpy(&A, First, 8);
    std::memcpy(&B, Second, 8);
    if (A != B) return false;
  }
  if (Count >= 4) {
    // The first and the last four bytes, overlapping where fewer than 8.
    std::uint32_t A[2];
    std::uint32_t B[2];
    std::memcpy(&A[0], First, 4);
    std::memcpy(&B[0], Second, 4);
    std::memcpy(&A[1], First + Count - 4, 4);
    std::memcpy(&B[1], Second + Count - 4, 4);
    return A[0] == B[0] && A[1] == B[1];
  }
  for (std::size_t I = 0; I < Count; ++I) {
    if (First[I] != Second[I]) return false;
  }
  return true;
}

// True when the two records hold the same bytes in every span.
inline bool SameKeySpans(const TKeySourceSpan* Span, const TKeySourceSpan* End, const Byte* First,
                         const Byte* Second) {
  for (; Span != End; ++Span) {
    if (!SameBytes(First + Span->Offset, Second + Span->Offset, Span->Length)) return false;
  }
  return true;
}

}  // namespace diridi
