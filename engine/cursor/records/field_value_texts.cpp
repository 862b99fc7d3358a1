/*
 * Turns the texts of a field definition into typed values, for two uses: building the bytes of a
 * default and ordering a stored value against a limit. Both switch on the field's data type and
 * share the same date and time readers, so a keyword means the same in a default as in a limit.
 * Keywords are tried first, and other texts go to the general converters, whose errors pass
 * through to the caller.
 */
#include "engine/cursor/records/field_value_texts.h"

#include <cstring>
#include <limits>

#include "engine/foundation/os/os_system.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/values/number_text.h"
#include "engine/foundation/values/value_text.h"

namespace diridi {

namespace {

// Keyword must be given in capitals, as only Text is folded, and only its letters a to z, whatever
// the locale. The length test comes first, so Keyword[I] stays within the keyword.
bool IsKeyword(const AnsiString& Text, const char* Keyword) {
  if (Text.size() != std::strlen(Keyword)) return false;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    if (C != Keyword[I]) return false;
  }
  return true;
}

// Reads the clock anew at each call, so two fields defaulting to the current time may differ by
// some milliseconds.
TDIRIDITimeStamp Now() { return DateTimeToTimeStamp(CurrentDateTime()); }

// The stored value of a Date, Time or Timestamp text: a day number,
// milliseconds, or milliseconds since day 1 (as a double).
Integer ReadDateText(const AnsiString& Text) {
  if (IsKeyword(Text, "CURRENT_DATE")) return Now().Date;
  return DateTimeToStoredDate(AnsiStrToDate(Text));
}

Integer ReadTimeText(const AnsiString& Text) {
  if (IsKeyword(Text, "CURRENT_TIME")) return Now().Time;
  return DateTimeToStoredTime(AnsiStrToTime(Text));
}

double ReadTimestampText(const AnsiString& Text) {
  if (IsKeyword(Text, "CURRENT_TIMESTAMP")) return TimeStampToMSecs(Now());
  if (IsKeyword(Text, "CURRENT_DATE")) return TimeStampToMSecs({0, Now().Date});
  // The time of day is paired with the fixed day DateDelta, so today's date plays no part in the
  // value.
  if (IsKeyword(Text, "CURRENT_TIME")) return TimeStampToMSecs({Now().Time, DateDelta});
  return DateTimeToStoredTimestamp(AnsiStrToDateTime(Text));
}

// An integer text that must fit the field's width.
LargeInt ReadIntegerText(const AnsiString& Text, LargeInt Low, LargeInt High) {
  // The text is read at 64 bits and then held to the given bounds, so the callers' narrowing casts
  // lose nothing: "70000" for a SMALLINT raises the error instead of being stored as 4464.
  const LargeInt Result = StrToInt64A(Text);
  if (Result < Low || Result > High) ConvertErrorFmt("'%s' is not a valid integer value", {Text});
  return Result;
}

// Both arguments must have one type, which is why callers comparing a narrower field with a 64-bit
// limit name LargeInt themselves.
template <typename T>
Integer Sign(T A, T B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

}  // namespace

bool ComputeDefaultValue(const TDIRIDIFieldDefinition& Definition, std::vector<Byte>& Value) {
  const AnsiString& Text = Definition.Default;
  if (Text.empty()) return false;
  // The bytes are built apart from Value, so a conversion error or a return of false leaves the
  // caller's bytes as they were.
  std::vector<Byte> Result(Definition.DataSize, 0);
  switch (Definition.DataType) {
    case DIRIDI_STRING: {
      const AnsiString S = IsKeyword(Text, "CURRENT_GUID") ? NewGUIDStr() : Text;
      // The text replaces the DataSize zeros and may be longer than the field: "abc" gives four
      // bytes with its terminator, whatever DataSize is. Cutting it to fit is left to the field
      // write.
      Result.assign(S.begin(), S.end());
      Result.push_back(0);
      break;
    }
    case DIRIDI_DATE:
      PutInt32LE(Result.data(), ReadDateText(Text));
      break;
    case DIRIDI_TIME:
      PutInt32LE(Result.data(), ReadTimeText(Text));
      break;
    case DIRIDI_TIMESTAMP:
      PutDoubleLE(Result.data(), ReadTimestampText(Text));
      break;
    case DIRIDI_BOOLEAN:
      PutUInt16LE(Result.data(), AnsiStrToBoolean(Text) ? 1 : 0);
      break;
    case DIRIDI_SMALLINT:
      // A negative number keeps its bit pattern: -5 is stored as 65531, which CheckFieldLimit
      // casts back to -5.
      PutUInt16LE(Result.data(), static_cast<Word>(ReadIntegerText(Text, -32768, 32767)));
      break;
    case DIRIDI_WORD:
      PutUInt16LE(Result.data(), static_cast<Word>(ReadIntegerText(Text, 0, 65535)));
      break;
    case DIRIDI_INTEGER:
      PutInt32LE(Result.data(), static_cast<Integer>(ReadIntegerText(
                                    Text, std::numeric_limits<Integer>::min(), std::numeric_limits<Integer>::max())));
      break;
    case DIRIDI_LARGEINT:
      // No bounds are passed here, as the field is as wide as the converter's result.
      PutUInt64LE(Result.data(), static_cast<std::uint64_t>(StrToInt64A(Text)));
      break;
    case DIRIDI_FLOAT:
      PutDoubleLE(Result.data(), AnsiStrToFloat(Text));
      break;
    case DIRIDI_BCD:
      // A field too narrow for a whole BCD value takes no default, so the conversion is not given
      // a shorter buffer.
      if (Result.size() < static_cast<std::size_t>(BcdRecordSize)) return false;
      CurrencyToBcd(Definition.DataDecimals, Result.data(), AnsiStrToCurr(Text));
      break;
    default:
      // BLOB, Bytes and VarBytes have no text form to read a default from:
      // such a field starts NULL.
      return false;
  }
  Value = std::move(Result);
  return true;
}

// Callers test for below zero against a Minimum and above zero against a Maximum, so a value equal
// to its limit passes.
Integer CheckFieldLimit(const TDIRIDIFieldDefinition& Definition, const Byte* Value,
                        const AnsiString& LimitText, Cardinal LocaleID) {
  switch (Definition.DataType) {
    case DIRIDI_STRING: {
      const char* Text = reinterpret_cast<const char*>(Value);
      // The length is bounded by DataSize because a text may fill the area without a terminator.
      const AnsiString Stored(Text, strnlen(Text, Definition.DataSize));
      return CompareLocaleStr(LocaleID, Stored, LimitText, false);
    }
    case DIRIDI_DATE:
      return Sign(GetInt32LE(Value), ReadDateText(LimitText));
    case DIRIDI_TIME:
      return Sign(GetInt32LE(Value), ReadTimeText(LimitText));
    case DIRIDI_TIMESTAMP:
      return Sign(GetDoubleLE(Value), ReadTimestampText(LimitText));
    case DIRIDI_BOOLEAN:
      return Sign(GetUInt16LE(Value) != 0 ? 1 : 0, AnsiStrToBoolean(LimitText) ? 1 : 0);
    case DIRIDI_SMALLINT:
      return Sign<LargeInt>(static_cast<SmallInt>(GetUInt16LE(Value)), StrToInt64A(LimitText));
    case DIRIDI_WORD:
      // Limits are not held to the field's width as defaults are. A Maximum of "70000" on a WORD
      // field is accepted and simply lies above every value it can store.
      return Sign<LargeInt>(GetUInt16LE(Value), StrToInt64A(LimitText));
    case DIRIDI_INTEGER:
      return Sign<LargeInt>(GetInt32LE(Value), StrToInt64A(LimitText));
    case DIRIDI_LARGEINT:
      return Sign(static_cast<LargeInt>(GetUInt64LE(Value)), StrToInt64A(LimitText));
    case DIRIDI_FLOAT:
      return Sign(GetDoubleLE(Value), AnsiStrToFloat(LimitText));
    case DIRIDI_BCD:
      return Sign(BcdToCurrency(Value), AnsiStrToCurr(LimitText));
    default:
      return 0;
  }
}

}  // namespace diridi
