#include "engine/cursor/transfer/delimited_values.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/field_conversions.h"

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

}  // namespace

bool ValueText(const TDIRIDIFieldDefinition& Field, const Byte* Value, const TDIRIDITextFormats& Formats,
               std::vector<Byte>& Buffer, AnsiString& Text) {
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

void AppendQuoted(AnsiString& Out, std::string_view Text) {
  Out.push_back('"');
  for (const char Ch : Text) {
    if (Ch == '"') Out.push_back('"');
    Out.push_back(Ch);
  }
  Out.push_back('"');
}

}  // namespace diridi
