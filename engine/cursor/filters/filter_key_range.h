// Key ranges of the current index for the conditions of filters and the
// optimiser, and the counting and collecting of the keys in a range.
//
// A condition "column op constant" on an index whose first key field is the
// column becomes a range of keys: a low and a high bound, each a key
// compared over its leading Length bytes (the presence byte and the
// column's key bytes, fewer for a partial comparison, 1 for NULL) and
// either inclusive or exclusive. A bound of Length 0 is open. Exclusive
// bounds stand for "the key just above (below)" without stepping bytes, so
// the range is exact under any locale's string order.
//
// NULL keys (presence byte 0) sort first in an ascending part and last in
// a descending one. As the evaluator judges a record, an ordering never
// holds for a NULL non-String value, while a NULL String value compares as
// the empty text: so the ordering ranges of non-String columns leave NULL
// keys out and those of String columns keep them below every value.
//
// Layouts and ranges are plain values; the counting and collecting
// routines work through the cursor's TDIRIDIFilterHost on its current
// index.
#pragma once

#include <vector>

#include "engine/cursor/filters/filter_host.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/sparse_bitmap.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/storage/table/index_definitions.h"

namespace diridi {

// One key field as the range routines see it.
struct TDIRIDIFilterKeyPart {
  bool IsString = false;
  Integer KeySize = 0;  // bytes after the presence byte
  bool Descending = false;
};

// The byte layout of one index's keys.
class TDIRIDIFilterKeyLayout {
 public:
  // The layout of index IndexPos of the host's table (31: the full-text
  // index).
  static TDIRIDIFilterKeyLayout ForIndex(TDIRIDIFilterHost& Host, Integer IndexPos);
  // The layout of an ordinary index's Definition, its key fields found
  // through Lookup.
  static TDIRIDIFilterKeyLayout ForDefinition(const TDIRIDIIndexDefinition& Definition,
                                              const TDIRIDIKeyFieldLookup& Lookup,
                                              const TDIRIDILocaleCharMap& CharMap);
  // A layout from its parts (tests, tools).
  static TDIRIDIFilterKeyLayout FromParts(std::vector<TDIRIDIFilterKeyPart> Parts, Integer KeySize,
                                          const TDIRIDILocaleCharMap& CharMap);
  static TDIRIDIFilterKeyLayout FullText(const TDIRIDILocaleCharMap& CharMap);

  Integer KeySize() const { return FKeySize; }
  bool IsFullText() const { return FFullText; }
  const std::vector<TDIRIDIFilterKeyPart>& Parts() const { return FParts; }
  bool FirstPartDescending() const { return !FParts.empty() && FParts.front().Descending; }

  // The key below (above) every key: per part its presence byte and its
  // lowest (highest) bytes, a String part's from the locale's character
  // order, a descending part taking the other side's; 0 (255) after the
  // parts. Key holds KeySize bytes.
  void LowestKey(Byte* Key) const;
  void HighestKey(Byte* Key) const;
  // Keeps Key's first Length bytes and fills the rest as LowestKey
  // (HighestKey) does.
  void PadKeyLow(Byte* Key, Integer Length) const;
  void PadKeyHigh(Byte* Key, Integer Length) const;

 private:
  // Byte I of the lowest (High false) or highest key.
  Byte ExtremeByte(Integer Index, bool High) const;

  std::vector<TDIRIDIFilterKeyPart> FParts;
  Integer FKeySize = 0;
  bool FFullText = false;
  TDIRIDILocaleCharMap FCharMap{};
};

struct TDIRIDIFilterKeyRange {
  TDIRIDIKeyBound Low;
  TDIRIDIKeyBound High;
  bool Empty = false;  // no key can lie in it
};

// The range of "column Operator constant" (eoEQ, eoNE: the keys equal to
// the constant; eoGT, eoGE, eoLT, eoLE) on an index with Layout whose first
// key field is of type FieldType and KeyDataSize key bytes. Key holds the
// presence byte and the constant's key bytes (IsNull: the NULL key);
// PartialLength > 0 compares that many leading characters only. Orderings
// are taken in the column's value order and turned round on a descending
// first field.
TDIRIDIFilterKeyRange BuildKeyRange(const TDIRIDIFilterKeyLayout& Layout, TDIRIDIExprOperator Operator,
                                    Byte FieldType, bool IsNull, const Byte* Key, Integer PartialLength,
                                    Integer KeyDataSize);
// The keys from LowKey to HighKey in value order, both inclusive (BETWEEN).
// On a non-String column exactly one NULL bound gives the empty range.
TDIRIDIFilterKeyRange BuildBetweenRange(const TDIRIDIFilterKeyLayout& Layout, Byte FieldType, bool LowIsNull,
                                        const Byte* LowKey, bool HighIsNull, const Byte* HighKey,
                                        Integer KeyDataSize);

// Whether Key (of the current index) lies in Range.
bool KeyInRange(TDIRIDIFilterHost& Host, const TDIRIDIFilterKeyRange& Range, const Byte* Key);

// The number of keys of the host's current index in Range; 0 at once for
// an empty range or one whose low bound lies above its high bound.
Integer CountKeysInRange(TDIRIDIFilterHost& Host, const TDIRIDIFilterKeyRange& Range);
// Sets the bit of every record whose key lies in Range (record numbers
// above the bitmap's BitCount are left out), then releases the read lock
// unless the session uses strict change detection.
void CollectKeysInRange(TDIRIDIFilterHost& Host, const TDIRIDIFilterKeyRange& Range,
                        TDIRIDISparseBitmap& Bitmap);

}  // namespace diridi
