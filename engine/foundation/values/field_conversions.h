// In-place conversions of a field's value buffer between text and the
// stored form, for text import and export and for the engine's own text.
//
// The buffer holds zero-terminated text on one side and the stored form of
// data_types.h on the other. BufferSize is the buffer's real size: text is
// read up to its first zero byte or the end of the buffer, and nothing is
// written past BufferSize. A buffer too small for the result gives false
// (with the empty text where text was to be written, when there is room for
// its zero byte).
//
//   AnsiStrToDateTimeField  engine text -> Date, Time, Timestamp
//   StrToDateTimeField      text under DateFormat / TimeFormat -> the same
//   DateTimeFieldToStr      Date, Time, Timestamp -> text under DateFormat,
//                           TimeFormat, or DateFormat + " " + TimeFormat
//                           (a Time is shown as that time on day 1)
//   StrToNumberField        text with DecimalChar -> Float or BCD
//   NumberFieldToStr        Float or BCD -> text with DecimalChar
//
// Text that does not read stores the zero value: for dates and times the
// stored form of date-time 0 (30 December 1899 at midnight), for numbers 0.
// Types a routine does not handle are left alone and give true. None of
// these raises. Thread-safe (formats and separators come from the arguments
// and the calling thread's settings).
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/foundation/base_types.h"

namespace diridi {

bool AnsiStrToDateTimeField(Byte* Buffer, std::size_t BufferSize, Byte DataType);
bool StrToDateTimeField(Byte* Buffer, std::size_t BufferSize, Byte DataType,
                        std::string_view DateFormat, std::string_view TimeFormat);
bool DateTimeFieldToStr(Byte* Buffer, std::size_t BufferSize, Byte DataType,
                        std::string_view DateFormat, std::string_view TimeFormat);
bool StrToNumberField(Byte* Buffer, std::size_t BufferSize, Byte DataType, char DecimalChar);
bool NumberFieldToStr(Byte* Buffer, std::size_t BufferSize, Byte DataType, char DecimalChar);

}  // namespace diridi
