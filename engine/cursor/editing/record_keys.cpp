#include "engine/cursor/editing/record_keys.h"

#include <algorithm>
#include <vector>

#include "engine/cursor/records/field_data.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

constexpr Integer kRecordIDOffset = 5;
constexpr Integer kRecordIDKeySize = 4;

}  // namespace

void BuildRecordKey(TDIRIDITableManager& Table, const TDIRIDIIndexDefinition& Index, const Byte* Record,
                    Byte* Key) {
  std::fill_n(Key, Index.KeySize, Byte{0});
  const auto Corrupt = [&Table] {
    GetEngineManager().RaiseError(DIRIDI_HEADERCORRUPT, {}, {}, Table.ProperDatabaseName(),
                                  Table.ProperTableName());
  };
  const auto Locale = static_cast<Cardinal>(Table.LocaleID());
  std::vector<Byte> Value;
  Integer Pos = 0;
  for (Integer I = 0; I < Index.KeyFieldCount && I < MaxKeyFields; ++I) {
    const TDIRIDIFieldDefinition* Field =
        Table.GetFieldDefinitionByNumber(Index.KeyFields[static_cast<std::size_t>(I)]);
    if (Field == nullptr) Corrupt();
    const Integer Size = GetFieldKeySize(Field->DataType, Field->DataSize) + 1;
    if (Pos + Size > Index.KeySize) Corrupt();
    bool IsBlank = true;
    Value.assign(Field->DataSize + std::size_t{1}, 0);
    ReadFieldData(*Field, Record, IsBlank, Value.data());
    if (!IsBlank) {
      Key[Pos] = 1;
      FieldToKey(Field->DataType, Field->DataSize, Value.data(), Key + Pos, Locale, Index.KeyCaseInsensitive);
    }
    Pos += Size;
  }
  if (Index.KeyUnique) return;
  if (Pos + kRecordIDKeySize > Index.KeySize) Corrupt();
  IntegerToKey(GetInt32LE(Record + kRecordIDOffset), Key + Pos);
}

}  // namespace diridi
