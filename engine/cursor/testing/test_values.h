// Values of test tables: fields made from a name and a type, and values
// given in whatever form is handiest (see test_table.h) turned into a
// field's stored bytes and back. Header only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "engine/cursor/records/field_data.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/values/value_text.h"
#include "engine/storage/table/field_definition.h"

namespace diridi::testing {

// Empty: NULL.
using TTestValue = std::variant<std::monostate, AnsiString, LargeInt, double, bool>;

// A field of a test table; DataSize from type, subtype and length (the
// table gives numbers and offsets).
inline TDIRIDIFieldDefinition TestField(const AnsiString& Name, Byte DataType, Word Length = 0, Byte SubType = 0) {
  TDIRIDIFieldDefinition Field;
  Field.FieldName = Name;
  Field.DataType = DataType;
  Field.SubType = SubType;
  Field.Length = Length;
  CalcFieldDataSize(Field);
  return Field;
}

namespace test_values_detail {

inline double AsDouble(const TTestValue& Value) {
  if (const auto* I = std::get_if<LargeInt>(&Value)) return static_cast<double>(*I);
  if (const auto* D = std::get_if<double>(&Value)) return *D;
  if (const auto* T = std::get_if<AnsiString>(&Value)) return AnsiStrToFloat(*T);
  if (const auto* B = std::get_if<bool>(&Value)) return *B ? 1 : 0;
  return 0;
}

inline LargeInt AsInteger(const TTestValue& Value) {
  if (const auto* I = std::get_if<LargeInt>(&Value)) return *I;
  if (const auto* B = std::get_if<bool>(&Value)) return *B ? 1 : 0;
  if (const auto* T = std::get_if<AnsiString>(&Value)) return std::stoll(*T);
  return static_cast<LargeInt>(AsDouble(Value));
}

inline Currency AsCurrency(const TTestValue& Value) {
  if (const auto* T = std::get_if<AnsiString>(&Value)) return AnsiStrToCurr(*T);
  if (const auto* I = std::get_if<LargeInt>(&Value)) return Currency::FromInt(*I);
  return Currency::FromScaled(static_cast<std::int64_t>(std::llround(AsDouble(Value) * 10000)));
}

inline const AnsiString& AsText(const TTestValue& Value) {
  if (const auto* T = std::get_if<AnsiString>(&Value)) return *T;
  throw std::invalid_argument("a text is needed");
}

}  // namespace test_values_detail

// The stored bytes of Value for the field (a String as its text with a
// zero); false for NULL.
inline bool EncodeTestValue(const TDIRIDIFieldDefinition& Field, const TTestValue& Value, std::vector<Byte>& Out) {
  using namespace test_values_detail;
  if (std::holds_alternative<std::monostate>(Value)) return false;
  Out.assign(static_cast<std::size_t>(Field.DataSize) + 1, 0);
  switch (Field.DataType) {
    case DIRIDI_STRING: {
      const AnsiString& Text = AsText(Value);
      Out.assign(Text.begin(), Text.end());
      Out.push_back(0);
      break;
    }
    case DIRIDI_BOOLEAN:
    case DIRIDI_SMALLINT:
    case DIRIDI_WORD:
      PutUInt16LE(Out.data(), static_cast<Word>(AsInteger(Value)));
      break;
    case DIRIDI_INTEGER:
      PutInt32LE(Out.data(), static_cast<Integer>(AsInteger(Value)));
      break;
    case DIRIDI_LARGEINT:
      PutUInt64LE(Out.data(), static_cast<std::uint64_t>(AsInteger(Value)));
      break;
    case DIRIDI_FLOAT:
      PutDoubleLE(Out.data(), AsDouble(Value));
      break;
    case DIRIDI_BCD:
      CurrencyToBcd(Field.DataDecimals, Out.data(), AsCurrency(Value));
      break;
    case DIRIDI_DATE:
      PutInt32LE(Out.data(), DateTimeToStoredDate(AnsiStrToDate(AsText(Value))));
      break;
    case DIRIDI_TIME:
      PutInt32LE(Out.data(), DateTimeToStoredTime(AnsiStrToTime(AsText(Value))));
      break;
    case DIRIDI_TIMESTAMP:
      PutDoubleLE(Out.data(), DateTimeToStoredTimestamp(std::holds_alternative<AnsiString>(Value)
                                                            ? AnsiStrToDateTime(std::get<AnsiString>(Value))
                                                            : AsDouble(Value)));
      break;
    default: {
      const AnsiString& Text = AsText(Value);
      std::memcpy(Out.data(), Text.data(), std::min<std::size_t>(Text.size(), Field.DataSize));
      break;
    }
  }
  return true;
}

// A field's value as a test reads it back: NULL empty; String text;
// Boolean bool; integer types LargeInt; Float and Timestamp (an in-memory
// date-time) double; BCD its Currency text; Date and Time their texts.
inline TTestValue DecodeTestValue(const TDIRIDIFieldDefinition& Field, const Byte* Record) {
  std::vector<Byte> Value(static_cast<std::size_t>(Field.DataSize) + 8, 0);
  bool IsBlank = true;
  ReadFieldData(Field, Record, IsBlank, Value.data());
  if (IsBlank) return {};
  const Byte* V = Value.data();
  switch (Field.DataType) {
    case DIRIDI_STRING:
      return AnsiString(reinterpret_cast<const char*>(V));
    case DIRIDI_BOOLEAN:
      return GetUInt16LE(V) != 0;
    case DIRIDI_SMALLINT:
      return LargeInt{static_cast<SmallInt>(GetUInt16LE(V))};
    case DIRIDI_WORD:
      return LargeInt{GetUInt16LE(V)};
    case DIRIDI_INTEGER:
      return LargeInt{GetInt32LE(V)};
    case DIRIDI_LARGEINT:
      return static_cast<LargeInt>(GetUInt64LE(V));
    case DIRIDI_FLOAT:
      return GetDoubleLE(V);
    case DIRIDI_TIMESTAMP:
      return StoredTimestampToDateTime(GetDoubleLE(V));
    case DIRIDI_BCD:
      return CurrToAnsiStr(BcdToCurrency(V));
    case DIRIDI_DATE:
      return DateToAnsiStr(StoredDateToDateTime(GetInt32LE(V)));
    case DIRIDI_TIME:
      return TimeToAnsiStr(true, StoredTimeToDateTime(GetInt32LE(V)));
    default:
      return AnsiString(reinterpret_cast<const char*>(V), Field.DataSize);
  }
}

}  // namespace diridi::testing
