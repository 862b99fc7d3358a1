// Typed reads and writes of values in their stored forms.
//
// Value buffers of expression tokens and conversion buffers hold one value
// in the stored form of its data type (data_types.h): little-endian
// integers, doubles, the 34-byte BCD record, zero-terminated text. These
// inline helpers read and write them byte by byte, so no buffer ever needs
// to be aligned. The caller guarantees that the bytes are there.
//
// Pure functions; any thread.
#pragma once

#include <cstring>

#include "engine/foundation/base_types.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {

inline Word GetWordValue(const Byte* From) {
  return static_cast<Word>(From[0] | (static_cast<Word>(From[1]) << 8));
}
inline void PutWordValue(Byte* Into, Word Value) {
  Into[0] = static_cast<Byte>(Value);
  Into[1] = static_cast<Byte>(Value >> 8);
}
inline SmallInt GetSmallIntValue(const Byte* From) { return static_cast<SmallInt>(GetWordValue(From)); }
inline void PutSmallIntValue(Byte* Into, SmallInt Value) { PutWordValue(Into, static_cast<Word>(Value)); }

inline Integer GetIntegerValue(const Byte* From) { return GetInt32LE(From); }
inline void PutIntegerValue(Byte* Into, Integer Value) { PutInt32LE(Into, Value); }

inline LargeInt GetLargeIntValue(const Byte* From) { return static_cast<LargeInt>(GetUInt64LE(From)); }
inline void PutLargeIntValue(Byte* Into, LargeInt Value) { PutUInt64LE(Into, static_cast<std::uint64_t>(Value)); }

inline double GetFloatValue(const Byte* From) { return GetDoubleLE(From); }
inline void PutFloatValue(Byte* Into, double Value) { PutDoubleLE(Into, Value); }

// The Currency value of a BCD record; a record that cannot stand for a
// Currency raises EDIRIDIConvertError (bcd.h).
inline Currency GetBcdValue(const Byte* From) { return BcdToCurrency(From); }
inline void PutBcdValue(Byte* Into, Byte Decimals, Currency Value) { CurrencyToBcd(Decimals, Into, Value); }

// The text of a value buffer: up to the first zero byte, at most MaxLength
// bytes.
inline std::string_view GetTextValue(const Byte* From, size_t MaxLength) {
  const char* Text = reinterpret_cast<const char*>(From);
  const void* Zero = std::memchr(Text, 0, MaxLength);
  return std::string_view(Text, Zero != nullptr ? static_cast<const char*>(Zero) - Text : MaxLength);
}

// The bytes a value of a fixed-size type occupies; 0 for String, BLOB,
// Bytes, VarBytes and codes that are no type.
inline Integer FixedValueSize(Byte DataType) {
  switch (DataType) {
    case DIRIDI_BOOLEAN:
    case DIRIDI_SMALLINT:
    case DIRIDI_WORD:
      return 2;
    case DIRIDI_DATE:
    case DIRIDI_INTEGER:
    case DIRIDI_TIME:
      return 4;
    case DIRIDI_FLOAT:
    case DIRIDI_TIMESTAMP:
    case DIRIDI_LARGEINT:
      return 8;
    case DIRIDI_BCD:
      return BcdRecordSize;
    default:
      return 0;
  }
}

// An integer type's value, sign- or zero-extended to 64 bits; 0 for any
// other type.
inline LargeInt ReadIntegerValue(Byte DataType, const Byte* Value) {
  switch (DataType) {
    case DIRIDI_SMALLINT:
      return GetSmallIntValue(Value);
    case DIRIDI_WORD:
      return GetWordValue(Value);
    case DIRIDI_INTEGER:
      return GetIntegerValue(Value);
    case DIRIDI_LARGEINT:
      return GetLargeIntValue(Value);
    default:
      return 0;
  }
}

}  // namespace diridi
