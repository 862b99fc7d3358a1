#include "engine/cursor/transfer/delimited_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/expr/conversion_values.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/field_conversions.h"
#include "engine/foundation/values/number_text.h"

namespace diridi {
namespace {

// Room for any value and for the longest text one may become: formats
// with name letters may grow several times their own length.
std::size_t ConversionSize(const TDIRIDIFieldDefinition& Field, const TDIRIDITextFormats& Formats) {
  const std::size_t FormatRoom = 16 * (Formats.DateFormat.size() + Formats.TimeFormat.size()) + 64;
  return std::max({static_cast<std::size_t>(kConvertBufferSize), static_cast<std::size_t>(Field.DataSize) + 1,
                   FormatRoom});
}

void TextOf(const std::vector<Byte>& Buffer, AnsiString& Text) {
  const auto* Start = reinterpret_cast<const char*>(Buffer.data());
  Text.assign(Start, strnlen(Start, Buffer.size()));
}

// The plainest number texts, read without the general conversions (and
// without allocating): an optional minus sign and digits, for a Float with
// at most one decimal character among them. Value then holds the stored
// value in its first bytes, as TextValue leaves it. False (Value
// untouched) for any other text or field, which the general path reads.
bool QuickNumber(const TDIRIDIFieldDefinition& Field, std::string_view Text, char DecimalChar,
                 std::vector<Byte>& Value) {
  constexpr std::size_t kLongest = 18;  // digits that always fit 64 bits
  const bool Float = Field.DataType == DIRIDI_FLOAT;
  if (!Float && Field.DataType != DIRIDI_INTEGER && Field.DataType != DIRIDI_LARGEINT) return false;
  if (Field.DataSize < FixedValueSize(Field.DataType) || Text.empty() || Text.size() > kLongest) return false;
  char Plain[kLongest + 1];
  std::size_t Digits = 0;
  bool Point = false;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const char Ch = Text[I];
    if (Ch >= '0' && Ch <= '9') {
      ++Digits;
      Plain[I] = Ch;
    } else if (Ch == '-' && I == 0) {
      Plain[I] = Ch;
    } else if (Float && Ch == DecimalChar && !Point) {
      Point = true;
      Plain[I] = '.';
    } else {
      return false;
    }
  }
  if (Digits == 0) return false;
  const std::size_t Room = FixedValueSize(Field.DataType);
  if (Value.size() < Room) Value.resize(Room);
  if (Float) {
    double Number = 0;
    const auto Read = std::from_chars(Plain, Plain + Text.size(), Number, std::chars_format::fixed);
    if (Read.ec != std::errc() || Read.ptr != Plain + Text.size()) return false;
    PutFloatValue(Value.data(), Number);
    return true;
  }
  LargeInt Number = 0;
  const auto Read = std::from_chars(Plain, Plain + Text.size(), Number);
  if (Read.ec != std::errc() || Read.ptr != Plain + Text.size()) return false;
  if (Field.DataType == DIRIDI_LARGEINT) {
    PutLargeIntValue(Value.data(), Number);
  } else {
    if (Number < std::numeric_limits<Integer>::min() || Number > std::numeric_limits<Integer>::max()) return false;
    PutIntegerValue(Value.data(), static_cast<Integer>(Number));
  }
  return true;
}

}  // namespace

std::size_t PlainNumberText(const TDIRIDIFieldDefinition& Field, const Byte* Value, char DecimalSeparator,
                            char* Out) {
  static_assert(PlainNumberRoom >= kFloatTextRoom && PlainNumberRoom >= 20);
  switch (Field.DataType) {
    case DIRIDI_FLOAT:
      if (Field.DataSize < sizeof(double)) return 0;
      return FloatChars(GetFloatValue(Value), DecimalSeparator, Out);
    case DIRIDI_SMALLINT:
    case DIRIDI_WORD:
    case DIRIDI_INTEGER:
    case DIRIDI_LARGEINT:
      if (Field.DataSize < FixedValueSize(Field.DataType)) return 0;
      return static_cast<std::size_t>(
          std::to_chars(Out, Out + PlainNumberRoom, ReadIntegerValue(Field.DataType, Value)).ptr - Out);
    default:
      return 0;
  }
}

bool ValueText(const TDIRIDIFieldDefinition& Field, const Byte* Value, const TDIRIDITextFormats& Formats,
               std::vector<Byte>& Buffer, AnsiString& Text) {
  // Floats and integers, the most common values, are written without the
  // general conversions (the same text as they make).
  char Made[PlainNumberRoom];
  if (const std::size_t Length = PlainNumberText(Field, Value, Formats.DecimalSeparator, Made)) {
    Text.assign(Made, Length);
    return true;
  }
  // Every conversion reads the value's bytes and writes text ended by a
  // zero byte: the rest of the buffer needs no clearing.
  const std::size_t Size = ConversionSize(Field, Formats);
  if (Buffer.size() < Size) Buffer.resize(Size);
  std::memcpy(Buffer.data(), Value, Field.DataSize);
  Buffer[Field.DataSize] = 0;
  bool Converted = true;
  switch (Field.DataType) {
    case DIRIDI_STRING:
      break;
    case DIRIDI_FLOAT:
    case DIRIDI_BCD:
      Converted = NumberFieldToStr(Buffer.data(), Buffer.size(), Field.DataType, Formats.DecimalSeparator);
      break;
    case DIRIDI_DATE:
    case DIRIDI_TIME:
    case DIRIDI_TIMESTAMP:
      Converted = DateTimeFieldToStr(Buffer.data(), Buffer.size(), Field.DataType, Formats.DateFormat,
                                     Formats.TimeFormat);
      break;
    default: {
      const auto Size = static_cast<Integer>(std::min<std::size_t>(Buffer.size(), 65535));
      Converted = ConvertDataValue(Field.DataType, Field.DataSize, Field.DataDecimals, DIRIDI_STRING,
                                   static_cast<Word>(Size), 0, Buffer.data(), Size);
      break;
    }
  }
  if (!Converted) return false;
  TextOf(Buffer, Text);
  return true;
}

bool TextValue(const TDIRIDIFieldDefinition& Field, std::string_view Text, const TDIRIDITextFormats& Formats,
               std::vector<Byte>& Value) {
  Text = Text.substr(0, MaxImportValueLength);
  // Blanks after an unquoted number or date are no part of it.
  if (Field.DataType != DIRIDI_STRING) {
    while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
  }
  if (QuickNumber(Field, Text, Formats.DecimalSeparator, Value)) return true;
  Value.assign(ConversionSize(Field, Formats), 0);
  std::memcpy(Value.data(), Text.data(), Text.size());
  switch (Field.DataType) {
    case DIRIDI_STRING:
      return true;
    case DIRIDI_FLOAT:
      return StrToNumberField(Value.data(), Value.size(), Field.DataType, Formats.DecimalSeparator);
    case DIRIDI_BCD:
      if (!StrToNumberField(Value.data(), Value.size(), Field.DataType, Formats.DecimalSeparator)) return false;
      // Stored with the field's own decimals, as any write of the field.
      CurrencyToBcd(Field.DataDecimals, Value.data(), BcdToCurrency(Value.data()));
      return true;
    case DIRIDI_DATE:
    case DIRIDI_TIME:
    case DIRIDI_TIMESTAMP:
      return StrToDateTimeField(Value.data(), Value.size(), Field.DataType, Formats.DateFormat, Formats.TimeFormat);
    default: {
      const auto Size = static_cast<Integer>(std::min<std::size_t>(Value.size(), 65535));
      return ConvertDataValueStrict(DIRIDI_STRING, static_cast<Word>(Text.size() + 1), 0, Field.DataType,
                                    Field.DataSize, Field.DataDecimals, Value.data(),
                                    Size) == TDIRIDIConvertResult::crConverted;
    }
  }
}

}  // namespace diridi
