// The text of a value as a report element shows it, under the element's
// display format.
//
// Numbers: FormatFloatText reads the classic picture: up to three sections
// separated by ";" (positive, negative, zero; a negative section shows the
// value without its sign), "0" a digit always shown, "#" a digit shown when
// significant, the first "." the decimal separator, a "," anywhere in the
// integer part groups thousands, text in quotes and any other character as
// it stands before or after the digits. A single section puts "-" before a
// negative value. Separators come from the calling thread's format
// settings.
// Dates and times: the date format letters (date_format.h).
// Booleans: "yes text;no text".
// Without a format: strings as they are, numbers with up to 15 significant
// digits, dates in the short date format (with the long time format when
// the value has a time of day), Booleans "True" and "False"; null is empty.
#pragma once

#include "engine/foundation/base_types.h"
#include "platform/dataset/variant.h"

namespace diridi {

AnsiString FormatFloatText(const AnsiString& Format, double Value);
AnsiString FormatDisplayValue(const Variant& Value, const AnsiString& DisplayFormat);
// Whether the variant holds a number (integer, floating or currency).
bool IsNumericVariant(const Variant& Value);

}  // namespace diridi
