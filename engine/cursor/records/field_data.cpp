/*
 * Moves one field's value between a caller's buffer and its place in a record, keeping presence
 * byte and value bytes in step. A read sets the built-in fields apart first, as they have no
 * presence byte to look at. A write turns those away, and expression fields too unless they are
 * asked for, then branches on NULL, text, blob reference or fixed-size bytes. No state is kept
 * between calls.
 */
#include "engine/cursor/records/field_data.h"

#include <cstring>

#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {

namespace {

constexpr Integer kBlobReferenceSize = 4;

// Apart from the fixed-size values' path, which then needs no room for
// its work.
[[gnu::noinline]] void WriteStringValue(const TDIRIDIFieldDefinition& Definition, Byte* Presence, const char* Text,
                                        const TDIRIDIFieldWriteRules& Rules) {
  char* Value = reinterpret_cast<char*>(Presence + 1);
  // The area is cleared before Text is read, so Text must not point into this field. Without the
  // clearing, "ab" written over "abcdef" would still read "abcdef", as no terminator is copied
  // below.
  std::memset(Value, 0, Definition.DataSize);
  // Leaving here keeps DataSize - 1u below from wrapping to a huge length.
  if (Definition.DataSize == 0) {
    *Presence = 0;
    return;
  }
  // The cut comes before the trimming, so blanks it exposes go too: with DataSize 5, "abc def" is
  // cut to "abc " and stored as "abc".
  std::size_t Length = strnlen(Text, Definition.DataSize - 1u);
  if (Definition.SubType != DIRIDI_FIXEDCHAR && !Rules.SuppressFieldTrimming) {
    while (Length > 0 && Text[Length - 1] == ' ') --Length;
  }
  std::memcpy(Value, Text, Length);
  if (Definition.CharCase == 1) {
    LocaleLowerCase(Rules.LocaleID, Value, Length);
  } else if (Definition.CharCase == 2) {
    LocaleUpperCase(Rules.LocaleID, Value, Length);
  }
  *Presence = Value[0] != 0 ? 1 : 0;
}

// The usual sizes are copied in line.
void CopyFixedValue(Byte* Value, const void* FieldBuffer, Word Size) {
  switch (Size) {
    case 2: std::memcpy(Value, FieldBuffer, 2); break;
    case 4: std::memcpy(Value, FieldBuffer, 4); break;
    case 8: std::memcpy(Value, FieldBuffer, 8); break;
    default: std::memcpy(Value, FieldBuffer, Size); break;
  }
}

}  // namespace

void ReadFieldData(const TDIRIDIFieldDefinition& Definition, const Byte* RecordBuffer, bool& IsBlank,
                   void* FieldBuffer) {
  const Byte* Field = RecordBuffer + Definition.Offset;
  if (IsPseudoField(Definition)) {
    IsBlank = false;
    if (FieldBuffer != nullptr) std::memcpy(FieldBuffer, Field, Definition.DataSize);
    return;
  }
  IsBlank = Field[0] == 0;
  // Callers that only ask whether the field is NULL pass no buffer.
  if (FieldBuffer == nullptr) return;
  const Integer Size = Definition.DataType == DIRIDI_BLOB ? kBlobReferenceSize : Definition.DataSize;
  std::memcpy(FieldBuffer, Field + 1, static_cast<std::size_t>(Size));
}

bool WriteFieldData(const TDIRIDIFieldDefinition& Definition, Byte* RecordBuffer, bool BlobEmpty,
                    bool WriteToExpressions, const void* FieldBuffer, const TDIRIDIFieldWriteRules& Rules) {
  if (IsPseudoField(Definition)) return false;
  if (Definition.ExpressionField && !WriteToExpressions) return false;
  Byte* Presence = RecordBuffer + Definition.Offset;
  Byte* Value = Presence + 1;
  const bool IsBlob = Definition.DataType == DIRIDI_BLOB;
  if (FieldBuffer == nullptr) {
    // The reference of a NULL blob stays. A cursor empties a blob whose
    // field names a chain before it comes here (cursor_field_access.cpp).
    const Integer Keep = IsBlob ? kBlobReferenceSize : 0;
    if (Definition.DataSize > Keep) std::memset(Value + Keep, 0, Definition.DataSize - Keep);
    *Presence = 0;
  } else if (Definition.DataType == DIRIDI_STRING) {
    WriteStringValue(Definition, Presence, static_cast<const char*>(FieldBuffer), Rules);
  } else if (IsBlob) {
    std::memcpy(Value, FieldBuffer, kBlobReferenceSize);
    if (GetInt32LE(Value) < 0) *Presence = BlobEmpty ? 0 : 1;
  } else {
    CopyFixedValue(Value, FieldBuffer, Definition.DataSize);
    // One stored form for True keeps equal records equal byte for byte, which the record hash
    // relies on.
    if (Definition.DataType == DIRIDI_BOOLEAN) {
      PutUInt16LE(Value, GetUInt16LE(Value) != 0 ? 1 : 0);
    }
    *Presence = 1;
  }
  return !Definition.ExpressionField;
}

}  // namespace diridi
