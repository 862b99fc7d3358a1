/*
 * Converts a field in the buffer it already occupies, so source and result share the same bytes.
 * Each routine first takes the whole input out of the buffer, as a copied string or a number, and
 * only then overwrites it. The two text-to-date routines differ only in the reader they pass to
 * TextToDateTime, which does the size check, the fallback value and the storing. Engine exceptions
 * raised while reading or formatting dates are caught here and become a false result.
 */
#include "engine/foundation/values/field_conversions.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_format.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/values/number_text.h"
#include "engine/foundation/values/value_text.h"

namespace diridi {

namespace {

// The stored size of the fixed-size types handled here.
std::size_t StoredSize(Byte dataType) {
  return static_cast<std::size_t>(CalcDataSize(dataType, 0, 0));
}

std::string ReadText(const Byte* buffer, std::size_t size) {
  // The search stops at size, so text that fills the buffer without a zero byte is returned whole.
  const void* zero = std::memchr(buffer, 0, size);
  const std::size_t length =
      zero != nullptr ? static_cast<std::size_t>(static_cast<const Byte*>(zero) - buffer) : size;
  return std::string(reinterpret_cast<const char*>(buffer), length);
}

bool WriteText(Byte* buffer, std::size_t size, const std::string& text) {
  // The extra byte is the terminator: ten characters need a buffer of eleven. Text that does not
  // fit is dropped whole, not cut short.
  if (text.size() + 1 > size) {
    if (size > 0) buffer[0] = 0;
    return false;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return true;
}

// Writes the stored form of a date-time; the caller has checked the size.
void StoreDateTime(Byte* buffer, Byte dataType, const TDIRIDITimeStamp& value) {
  switch (dataType) {
    case DIRIDI_DATE:
      PutUInt32LE(buffer, static_cast<std::uint32_t>(value.Date));
      break;
    case DIRIDI_TIME:
      PutUInt32LE(buffer, static_cast<std::uint32_t>(value.Time));
      break;
    // Timestamp lands here; callers must have filtered out types that are not date-times.
    default:
      PutDoubleLE(buffer, TimeStampToMSecs(value));
      break;
  }
}

// Reads text from the buffer and stores what Read makes of it.
template <typename Reader>
bool TextToDateTime(Byte* buffer, std::size_t size, Byte dataType, Reader read) {
  if (!IsDateTimeType(dataType)) return true;
  const std::string text = ReadText(buffer, size);
  // Returning before any write leaves the original text in a buffer too small for the stored form.
  if (size < StoredSize(dataType)) return false;
  TDIRIDITimeStamp value{0, DateDelta};
  bool ok = false;
  try {
    ok = TryDateTimeToTimeStamp(read(text), value);
  } catch (const EDIRIDIException&) {
    ok = false;
  }
  // Drops whatever a failed attempt left in value. A Date then stores 693594, a Time 0 and a
  // Timestamp 59,926,521,600,000.
  if (!ok) value = TDIRIDITimeStamp{0, DateDelta};
  StoreDateTime(buffer, dataType, value);
  return ok;
}

}  // namespace

bool AnsiStrToDateTimeField(Byte* Buffer, std::size_t BufferSize, Byte DataType) {
  return TextToDateTime(Buffer, BufferSize, DataType, [DataType](const std::string& text) {
    if (DataType == DIRIDI_DATE) return AnsiStrToDate(text);
    if (DataType == DIRIDI_TIME) return AnsiStrToTime(text);
    return AnsiStrToDateTime(text);
  });
}

bool StrToDateTimeField(Byte* Buffer, std::size_t BufferSize, Byte DataType,
                        std::string_view DateFormat, std::string_view TimeFormat) {
  return TextToDateTime(Buffer, BufferSize, DataType, [&](const std::string& text) {
    if (DataType == DIRIDI_DATE) return StrToDateFmt(text, DateFormat);
    if (DataType == DIRIDI_TIME) return StrToTimeFmt(text, TimeFormat);
    return StrToDateTimeFmt(text, DateFormat, TimeFormat);
  });
}

bool DateTimeFieldToStr(Byte* Buffer, std::size_t BufferSize, Byte DataType,
                        std::string_view DateFormat, std::string_view TimeFormat) {
  if (!IsDateTimeType(DataType)) return true;
  if (BufferSize < StoredSize(DataType)) {
    WriteText(Buffer, BufferSize, std::string());
    return false;
  }
  std::string text;
  try {
    switch (DataType) {
      case DIRIDI_DATE:
        text = FormatDateTimeA(DateFormat, StoredDateToDateTime(
                                               static_cast<Integer>(GetUInt32LE(Buffer))));
        break;
      case DIRIDI_TIME: {
        const auto msecs = static_cast<Integer>(GetUInt32LE(Buffer));
        // 86,399,999 is the last value accepted; a stored value with its top bit set arrives here
        // negative.
        if (msecs < 0 || msecs >= MSecsPerDay) throw EDIRIDIConvertError("time out of range");
        // The day count is linear before 1899, so the sum keeps the time of day: noon on day 1 is
        // -693593 + 0.5 = -693592.5.
        text = FormatDateTimeA(TimeFormat, StoredDateToDateTime(1) + StoredTimeToDateTime(msecs));
        break;
      }
      default: {
        std::string format(DateFormat);
        format += ' ';
        format.append(TimeFormat);
        text = FormatDateTimeA(format, StoredTimestampToDateTime(GetDoubleLE(Buffer)));
        break;
      }
    }
  } catch (const EDIRIDIException&) {
    WriteText(Buffer, BufferSize, std::string());
    return false;
  }
  // By now the stored value is no longer needed; if the text does not fit, empty text replaces it.
  return WriteText(Buffer, BufferSize, text);
}

bool StrToNumberField(Byte* Buffer, std::size_t BufferSize, Byte DataType, char DecimalChar) {
  if (DataType != DIRIDI_FLOAT && DataType != DIRIDI_BCD) return true;
  const std::string text = ReadText(Buffer, BufferSize);
  if (BufferSize < StoredSize(DataType)) return false;
  if (DataType == DIRIDI_FLOAT) {
    double value = 0;
    // The parser sets value only on success, so unreadable text stores 0. The thread's own
    // separator is accepted too: with DecimalChar ',' and a thread separator '.', both "1,5" and
    // "1.5" give 1.5.
    const bool ok = TryStrToFloatDec(text, DecimalChar, value);
    PutDoubleLE(Buffer, value);
    return ok;
  }
  Currency value{0};
  // Currency keeps four decimals, halves rounding away from zero: "1.23456" becomes 1.2346. Text
  // beyond its range fails and stores 0.
  const bool ok = TryStrToCurrDec(text, DecimalChar, value);
  CurrencyToBcd(4, Buffer, value);
  return ok;
}

bool NumberFieldToStr(Byte* Buffer, std::size_t BufferSize, Byte DataType, char DecimalChar) {
  if (DataType != DIRIDI_FLOAT && DataType != DIRIDI_BCD) return true;
  // A buffer shorter than the stored form cannot be read as a number, so it gets empty text
  // instead.
  if (BufferSize < StoredSize(DataType)) {
    WriteText(Buffer, BufferSize, std::string());
    return false;
  }
  std::string text;
  try {
    text = DataType == DIRIDI_FLOAT ? FloatToStrDec(DecimalChar, GetDoubleLE(Buffer))
                                    : CurrToStrDec(DecimalChar, BcdToCurrency(Buffer));
  } catch (const EDIRIDIException&) {
    WriteText(Buffer, BufferSize, std::string());
    return false;
  }
  return WriteText(Buffer, BufferSize, text);
}

}  // namespace diridi
