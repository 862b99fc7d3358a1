#include "engine/cursor/editing/record_keys.h"

#include <algorithm>
#include <array>
#include <cstring>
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

[[noreturn, gnu::cold, gnu::noinline]] void RaiseKeyCorrupt(TDIRIDITableManager& Table) {
  GetEngineManager().RaiseError(DIRIDI_HEADERCORRUPT, {}, {}, Table.ProperDatabaseName(), Table.ProperTableName());
}

// A field whose key needs its value read out first (a pseudo field, or a
// key made from bytes past the stored value): Key is the field's part.
[[gnu::noinline]] void ReadFieldKey(const TDIRIDIFieldDefinition& Field, const Byte* Record, Byte* Key,
                                    Cardinal Locale, bool CaseInsensitive) {
  // A field's value: on the stack for the usual sizes, else on the heap.
  std::array<Byte, 512> Small;
  std::vector<Byte> Large;
  bool IsBlank = true;
  const std::size_t ValueSize = static_cast<std::size_t>(std::max<Integer>(Field.DataSize, 0)) + 1;
  Byte* Value = Small.data();
  if (ValueSize > Small.size()) {
    Large.assign(ValueSize, 0);
    Value = Large.data();
  } else {
    std::fill_n(Value, ValueSize, Byte{0});
  }
  ReadFieldData(Field, Record, IsBlank, Value);
  if (!IsBlank) {
    Key[0] = 1;
    FieldToKey(Field.DataType, Field.DataSize, Value, Key, Locale, CaseInsensitive);
  }
}

}  // namespace

void BuildRecordKey(TDIRIDITableManager& Table, const TDIRIDIIndexDefinition& Index, const Byte* Record,
                    Byte* Key) {
  std::fill_n(Key, Index.KeySize, Byte{0});
  const auto Locale = static_cast<Cardinal>(Table.LocaleID());
  Integer Pos = 0;
  for (Integer I = 0; I < Index.KeyFieldCount && I < MaxKeyFields; ++I) {
    const TDIRIDIFieldDefinition* Field =
        Table.GetFieldDefinitionByNumber(Index.KeyFields[static_cast<std::size_t>(I)]);
    if (Field == nullptr) [[unlikely]] RaiseKeyCorrupt(Table);
    const Integer Size = GetFieldKeySize(Field->DataType, Field->DataSize) + 1;
    if (Pos + Size > Index.KeySize) [[unlikely]] RaiseKeyCorrupt(Table);
    // A stored field whose key is made from no byte past its value is read
    // where it lies.
    if (!IsPseudoField(*Field) && FieldToKeyReadsWithin(Field->DataType, Field->DataSize)) [[likely]] {
      const Byte* Stored = Record + Field->Offset;
      if (Stored[0] != 0) {
        Key[Pos] = 1;
        FieldToKey(Field->DataType, Field->DataSize, Stored + 1, Key + Pos, Locale, Index.KeyCaseInsensitive);
      }
    } else {
      ReadFieldKey(*Field, Record, Key + Pos, Locale, Index.KeyCaseInsensitive);
    }
    Pos += Size;
  }
  if (Index.KeyUnique) return;
  if (Pos + kRecordIDKeySize > Index.KeySize) [[unlikely]] RaiseKeyCorrupt(Table);
  IntegerToKey(GetInt32LE(Record + kRecordIDOffset), Key + Pos);
}

bool AppendKeySourceSpans(TDIRIDITableManager& Table, const TDIRIDIIndexDefinition& Index,
                          std::vector<TKeySourceSpan>& Spans) {
  // The RecordID, then each key field's presence byte and value's bytes.
  std::vector<TKeySourceSpan> Own{
      {static_cast<std::uint32_t>(kRecordIDOffset), static_cast<std::uint32_t>(kRecordIDKeySize)}};
  for (Integer I = 0; I < Index.KeyFieldCount && I < MaxKeyFields; ++I) {
    const TDIRIDIFieldDefinition* Field =
        Table.GetFieldDefinitionByNumber(Index.KeyFields[static_cast<std::size_t>(I)]);
    if (Field == nullptr || IsPseudoField(*Field) || Field->DataSize < 0) return false;
    Own.push_back({static_cast<std::uint32_t>(Field->Offset), static_cast<std::uint32_t>(Field->DataSize) + 1});
  }
  // Sorted and merged where spans touch or overlap: the same bytes compared.
  const std::vector<TKeySourceSpan> Merged = MergedKeySourceSpans(std::move(Own));
  Spans.insert(Spans.end(), Merged.begin(), Merged.end());
  return true;
}

std::vector<TKeySourceSpan> MergedKeySourceSpans(std::vector<TKeySourceSpan> Spans) {
  std::sort(Spans.begin(), Spans.end(),
            [](const TKeySourceSpan& A, const TKeySourceSpan& B) { return A.Offset < B.Offset; });
  std::vector<TKeySourceSpan> Merged;
  for (const TKeySourceSpan& Span : Spans) {
    if (!Merged.empty()) {
      TKeySourceSpan& Last = Merged.back();
      if (Span.Offset <= Last.Offset + Last.Length) {
        Last.Length = std::max(Last.Length, Span.Offset + Span.Length - Last.Offset);
        continue;
      }
    }
    Merged.push_back(Span);
  }
  return Merged;
}

}  // namespace diridi
