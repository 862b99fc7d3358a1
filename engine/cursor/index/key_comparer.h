// TDIRIDIKeyComparer: the order of the keys of one index, the one routine
// through which every search, range test, bookmark comparison, insertion
// and check of an index compares keys.
//
// A key of an ordinary index is, per key field in order, a presence byte (1
// value, 0 NULL) and the field's key bytes (key_encoding.h: GetFieldKeySize
// of the field; the built-in RecordID takes 4, RecordHash 16), then, in an
// index that is not unique, the record's ID in 4 bytes:
//
//   | p1 | field 1 | p2 | field 2 | ... | RecordID (non-unique only) |
//
// Numbers and dates are byte-comparable already; only strings need the
// table's locale. A descending field inverts the order of its own part (its
// presence byte included, so NULL sorts first ascending and last
// descending). Bytes beyond the key fields (the RecordID suffix) always
// ascend.
//
// The full-text index ("Sys Text", position 31) has 68-byte keys:
//
//   offset  size  contents
//     0      3    presence byte, field number (WordToKey)
//     3     61    the word, upper-cased, zero-padded
//    64      4    record ID (IntegerToKey)
//
// compared as bytes, then the words by the locale, then the record IDs.
//
// Every comparison looks at the first Length bytes only (a partial key
// search); a string part cut by Length compares that many characters.
// Length must not pass the key size the comparer was loaded with.
//
// A comparer is a value built from the definitions; it holds no pointers
// and may be copied and used on any thread.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

// Layout of the full-text key.
inline constexpr Integer TextKeyHeaderSize = 3;
inline constexpr Integer TextKeyWordSize = 61;
inline constexpr Integer TextKeyIDOffset = TextKeyHeaderSize + TextKeyWordSize;
static_assert(TextKeyIDOffset + 4 == TextIndexKeySize);

// One key field as the comparer sees it.
struct TDIRIDIKeyPart {
  // Compared through the locale (a string field) or as bytes.
  bool IsString = false;
  // Bytes after the presence byte.
  Integer KeySize = 0;
  bool Descending = false;
};

class TDIRIDIKeyComparer {
 public:
  // No key fields: every byte compares ascending.
  TDIRIDIKeyComparer() = default;

  // An ordinary index: KeyFieldDefinitions[i] is the definition of key
  // field i + 1 (the built-in RecordID and RecordHash fields included) and
  // KeyDescendingFields[i] its flag.
  static TDIRIDIKeyComparer ForIndex(Cardinal LocaleID, Integer KeyFieldCount,
                                     const TDIRIDIFieldDefinition* const* KeyFieldDefinitions,
                                     const bool* KeyDescendingFields);
  static TDIRIDIKeyComparer ForFullText(Cardinal LocaleID);

  // -1, 0 or 1: Key1 before, equal to or after Key2 over their first Length
  // bytes.
  Integer CompareKeys(const Byte* Key1, const Byte* Key2, Word Length) const;

  Cardinal LocaleID() const { return FLocaleID; }
  // The order is that of the bytes (memcmp): every part ascends and none
  // goes through the locale.
  bool Bytewise() const { return FBytewise && !FFullText; }
  bool FullText() const { return FFullText; }
  std::span<const TDIRIDIKeyPart> Parts() const {
    return FPartCount <= kInlineParts ? std::span<const TDIRIDIKeyPart>(FInlineParts.data(), FPartCount)
                                      : std::span<const TDIRIDIKeyPart>(FMoreParts);
  }
  // Bytes the key fields take (presence bytes included), without a
  // RecordID suffix.
  Integer KeyDataSize() const;

 private:
  Integer CompareTextKeys(const Byte* Key1, const Byte* Key2, Integer Length) const;
  Integer CompareText(const Byte* Text1, const Byte* Text2, Integer Count) const;

  Cardinal FLocaleID = 0;
  bool FFullText = false;
  // Every part ascends and none needs the locale: one byte comparison
  // serves the whole key.
  bool FBytewise = true;
  // The parts: inline for the usual few (a comparer is made for each
  // index selected and allocates nothing then), else all in FMoreParts.
  static constexpr std::size_t kInlineParts = 8;
  void AddPart(const TDIRIDIKeyPart& Part);
  std::array<TDIRIDIKeyPart, kInlineParts> FInlineParts{};
  std::vector<TDIRIDIKeyPart> FMoreParts;
  std::size_t FPartCount = 0;
};

// -1, 0 or 1 as A is below, equal to or above B.
constexpr Integer CompareIntegers(Integer A, Integer B) { return A < B ? -1 : (A > B ? 1 : 0); }

}  // namespace diridi
