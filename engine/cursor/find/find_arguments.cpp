// The bounds Find and Locate put on their own arguments: the server passes
// a client's values straight in, so nothing here trusts a count, a length
// or a field number.
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

// The key bytes of a key field's value (without its presence byte); -1
// for a field the table does not have.
Integer KeyFieldValueSize(const TDIRIDIFieldDefinition* Field) {
  return Field == nullptr ? -1 : GetFieldKeySize(Field->DataType, Field->DataSize);
}

}  // namespace

void TDIRIDICursor::CheckFindArguments(Integer KeyLength, Integer SearchFieldCount, Word PartialLength) const {
  if (FKeySize > MaxKeyDataSize || KeyLength != FKeySize)
    RaiseCursorError(DIRIDI_OUTOFRANGE, "key of " + std::to_string(KeyLength) + " bytes");
  if (SearchFieldCount < 0 || SearchFieldCount > FKeyFieldCount)
    RaiseCursorError(DIRIDI_OUTOFRANGE, "search field count " + std::to_string(SearchFieldCount));
  if (PartialLength == 0) return;
  // The partial length applies to the key field after the full ones.
  const Integer Next = SearchFieldCount + 1;
  const Integer Size =
      Next > FKeyFieldCount ? -1 : KeyFieldValueSize(FKeyFieldDefinitions[static_cast<std::size_t>(Next)]);
  if (static_cast<Integer>(PartialLength) > Size)
    RaiseCursorError(DIRIDI_OUTOFRANGE, "partial length " + std::to_string(PartialLength));
}

void TDIRIDICursor::CheckLocateArguments(Word NumberOfFields, const TDIRIDIKeyFields& Fields,
                                         Word LastPartialLength) const {
  if (NumberOfFields < 1 || NumberOfFields > MaxKeyFields)
    RaiseCursorError(DIRIDI_OUTOFRANGE, "field count " + std::to_string(NumberOfFields));
  const TDIRIDIFieldDefinition* Last = nullptr;
  for (Integer I = 1; I <= NumberOfFields; ++I) {
    const Word FieldNum = Fields[static_cast<std::size_t>(I)];
    Last = FTableManager != nullptr ? FTableManager->GetFieldDefinitionByNumber(FieldNum) : nullptr;
    if (Last == nullptr) RaiseCursorError(DIRIDI_OUTOFRANGE, std::to_string(FieldNum));
  }
  if (static_cast<Integer>(LastPartialLength) > KeyFieldValueSize(Last))
    RaiseCursorError(DIRIDI_OUTOFRANGE, "partial length " + std::to_string(LastPartialLength));
}

}  // namespace diridi
