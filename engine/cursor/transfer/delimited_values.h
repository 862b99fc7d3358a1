// Field values as the delimited text of table import and export has them.
//
// Export (ValueText): a float or BCD value through the number text with the
// caller's decimal separator; a date, time or timestamp through the caller's
// date and time formats (a timestamp is date + " " + time); a String as
// stored; any other type converted to a String value by the engine's value
// conversion. Strings are quoted by the export
// (TDIRIDITextFileWriter::AppendQuoted).
//
// Import (TextValue): the reverse for every type but BLOB; text of more than
// 512 characters keeps its first 512; blanks after a value that is no String
// are dropped; a String value is taken as it is (the
// field write cuts it to the field); any other type must read as that type
// and fit it, else the value does not convert.
//
// Pure functions; any thread.
#pragma once

#include <string_view>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/field_definition.h"

namespace diridi {

struct TDIRIDITextFormats {
  AnsiString DateFormat;
  AnsiString TimeFormat;
  char DecimalSeparator = '.';
};

inline constexpr std::size_t MaxImportValueLength = 512;

// Value: the field's DataSize stored bytes. False when it does not convert.
// Scratch is the caller's working buffer, kept from value to value.
bool ValueText(const TDIRIDIFieldDefinition& Field, const Byte* Value, const TDIRIDITextFormats& Formats,
               std::vector<Byte>& Scratch, AnsiString& Text);

// Value := the stored form (DataSize bytes, zero-terminated text for a
// String). False when the text does not read as the field's type.
bool TextValue(const TDIRIDIFieldDefinition& Field, std::string_view Text, const TDIRIDITextFormats& Formats,
               std::vector<Byte>& Value);

// Room PlainNumberText needs.
inline constexpr std::size_t PlainNumberRoom = 32;
// ValueText's text of a Float, SmallInt, Word, Integer or LargeInt value,
// written into Out without allocating; its length, or 0 for any other
// field (ValueText makes that one's text).
std::size_t PlainNumberText(const TDIRIDIFieldDefinition& Field, const Byte* Value, char DecimalSeparator, char* Out);

}  // namespace diridi
