/*
 * Searches a cursor's definitions from front to back by number or name, or indexes them directly
 * by position. The searches report a miss as nullptr and raise nothing; raising the error is a
 * separate call left to the caller.
 */
#include "engine/cursor/records/field_lookup.h"

#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

TDIRIDIFieldDefinition* FindFieldByNumber(TDIRIDIFieldList Fields, Word FieldNum) {
  for (const auto& Field : Fields) {
    if (Field != nullptr && Field->FieldNum == FieldNum) return Field.get();
  }
  return nullptr;
}

TDIRIDIFieldDefinition* FindFieldByPos(TDIRIDIFieldList Fields, Integer FieldIndex) {
  // Checked before the subtraction, so 0 and negative positions never become an index. With three
  // slots, 1 to 3 map to 0 to 2; an empty slot in range also gives nullptr.
  if (FieldIndex < 1 || static_cast<std::size_t>(FieldIndex) > Fields.size()) return nullptr;
  return Fields[static_cast<std::size_t>(FieldIndex) - 1].get();
}

TDIRIDIFieldDefinition* FindFieldByName(TDIRIDIFieldList Fields,
                                        const AnsiString& NameOfField, Cardinal LocaleID) {
  for (const auto& Field : Fields) {
    if (Field != nullptr && CompareLocaleStr(LocaleID, Field->FieldName, NameOfField, true) == 0) return Field.get();
  }
  return nullptr;
}

void RaiseFieldOutOfRange(const TDIRIDITableErrorNames& Names, const AnsiString& Field) {
  GetEngineManager().RaiseError(DIRIDI_OUTOFRANGE, {}, {}, Names.DatabaseName, Names.TableName, Field);
}

}  // namespace diridi
