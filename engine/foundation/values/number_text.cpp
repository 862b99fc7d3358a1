#include "engine/foundation/values/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/char_classes.h"
#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/values/format_settings.h"

namespace diridi {

namespace {

constexpr std::string_view kInvalidInteger = "'%s' is not a valid integer value";
constexpr std::string_view kInvalidFloat = "'%s' is not a valid floating point value";

// Magnitude of a signed 64-bit integer without overflowing on the minimum.
std::uint64_t Magnitude(std::int64_t v) {
  return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// The largest magnitude a signed 64-bit value of the sign can have.
std::uint64_t MagnitudeLimit(bool negative) {
  return negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
}

// magnitude x 10 + digit; false (magnitude unchanged) when it would pass limit.
bool PushDigit(std::uint64_t& magnitude, std::uint64_t limit, std::uint64_t digit) {
  if (magnitude > (limit - digit) / 10) return false;
  magnitude = magnitude * 10 + digit;
  return true;
}

// The signed value of a magnitude no greater than MagnitudeLimit(negative).
std::int64_t SignedValue(bool negative, std::uint64_t magnitude) {
  return negative ? static_cast<std::int64_t>(std::uint64_t{0} - magnitude)
                  : static_cast<std::int64_t>(magnitude);
}

// Removes an optional leading sign; true when it was "-".
bool TakeSign(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

// Accepts leading blanks, an optional sign and decimal digits, nothing after.
bool ParseInt64(std::string_view text, std::int64_t& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  const bool negative = TakeSign(text);
  if (text.empty()) return false;
  const std::uint64_t limit = MagnitudeLimit(negative);
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (!IsDigitChar(c) || !PushDigit(magnitude, limit, static_cast<std::uint64_t>(c - '0'))) {
      return false;
    }
  }
  value = SignedValue(negative, magnitude);
  return true;
}

// The parts of an unsigned decimal number: digits, optionally the decimal
// character and more digits (at least one digit in all), optionally "e" or
// "E", a sign and at least one exponent digit. Views into the scanned text.
struct DecimalShape {
  std::string_view Whole;
  bool HasPoint = false;
  std::string_view Fraction;
  bool HasExponent = false;
  char ExponentSign = 0;  // '+', '-' or 0 for none
  std::string_view ExponentDigits;
};

std::string_view DigitRun(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && IsDigitChar(text[end])) ++end;
  return text.substr(from, end - from);
}

// False when text is not wholly such a number.
bool ScanDecimal(std::string_view text, char decimalChar, DecimalShape& shape) {
  shape.Whole = DigitRun(text, 0);
  std::size_t i = shape.Whole.size();
  if (i < text.size() && text[i] == decimalChar) {
    shape.HasPoint = true;
    shape.Fraction = DigitRun(text, i + 1);
    i += 1 + shape.Fraction.size();
  }
  if (shape.Whole.empty() && shape.Fraction.empty()) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    shape.HasExponent = true;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) shape.ExponentSign = text[i++];
    shape.ExponentDigits = DigitRun(text, i);
    if (shape.ExponentDigits.empty()) return false;
    i += shape.ExponentDigits.size();
  }
  return i == text.size();
}

// Runs parse(text, separator, value) with the thread's decimal separator,
// every decimalChar of the text standing for it.
template <typename T, typename Parse>
bool ParseWithCurrentSeparator(std::string_view text, char decimalChar, T& value, Parse parse) {
  const char current = CurrentFormatSettings().DecimalSeparator;
  if (decimalChar == current || text.find(decimalChar) == std::string_view::npos) {
    return parse(text, current, value);
  }
  std::string copy(text);
  for (char& c : copy) {
    if (c == decimalChar) c = current;
  }
  return parse(copy, current, value);
}

// The shortest decimal digits of a finite, non-zero double, as
// ShortestDecimalDigits has them, in fixed storage: Digits (room for 32)
// holds Count digits, no trailing zeros after the first.
struct ShortDigits {
  bool Negative = false;
  char Digits[32];
  int Count = 0;
  int Exponent = 0;
};

// The digits of a value with a short exact decimal form, without the
// general search: when value x 10^k (k up to 4) is an integer m below
// 10^15 and m / 10^k reads back as the value, the decimal m / 10^k is the
// only one of fifteen significant digits or fewer that does (two such
// decimals differ by at least one unit of the fifteenth digit, more than
// twice a double's spacing there, and both would lie within half a
// spacing of the value), so its digits are the shortest. False for any
// other value.
bool FindShortDecimalDigits(double value, ShortDigits& d) {
  static constexpr double kScales[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
  const double magnitude = std::fabs(value);
  for (int k = 0; k < 5; ++k) {
    const double scaled = magnitude * kScales[k];
    if (!(scaled < 1e15)) return false;
    if (scaled != std::floor(scaled) || scaled / kScales[k] != magnitude) continue;
    char text[24];
    const char* end = std::to_chars(text, text + sizeof text, static_cast<std::uint64_t>(scaled)).ptr;
    const int length = static_cast<int>(end - text);
    d.Negative = std::signbit(value);
    std::memcpy(d.Digits, text, static_cast<std::size_t>(length));
    d.Count = length;
    d.Exponent = length - 1 - k;
    while (d.Count > 1 && d.Digits[d.Count - 1] == '0') --d.Count;
    return true;
  }
  return false;
}

void FindShortestDigits(double value, ShortDigits& d) {
  if (FindShortDecimalDigits(value, d)) return;
  char buffer[48];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const char* at = buffer;
  if (at < end && *at == '-') {
    d.Negative = true;
    ++at;
  }
  for (; at < end && *at != 'e'; ++at) {
    if (IsDigitChar(*at)) d.Digits[d.Count++] = *at;
  }
  if (at < end) {
    ++at;
    if (at < end && *at == '+') ++at;
    std::from_chars(at, end, d.Exponent);
  }
  while (d.Count > 1 && d.Digits[d.Count - 1] == '0') --d.Count;
}

}  // namespace

TDecimalDigits ShortestDecimalDigits(double Value) {
  TDecimalDigits result;
  if (!std::isfinite(Value) || Value == 0) {
    result.Digits.push_back('0');
    return result;
  }
  ShortDigits d;
  FindShortestDigits(Value, d);
  result.Negative = d.Negative;
  result.Digits.assign(d.Digits, static_cast<std::size_t>(d.Count));
  result.Exponent = d.Exponent;
  return result;
}

std::size_t FloatChars(double Value, char DecimalChar, char* Out) {
  const auto put = [Out](std::string_view text) {
    std::memcpy(Out, text.data(), text.size());
    return text.size();
  };
  if (std::isnan(Value)) return put("NAN");
  if (std::isinf(Value)) return put(Value < 0 ? "-INF" : "INF");
  if (Value == 0) return put("0");
  ShortDigits d;
  FindShortestDigits(Value, d);
  char* p = Out;
  if (d.Negative) *p++ = '-';
  const int e = d.Exponent;
  if (e >= -4 && e <= 14) {
    if (e >= 0) {
      const int whole = e + 1;
      for (int i = 0; i < whole; ++i) *p++ = i < d.Count ? d.Digits[i] : '0';
      if (d.Count > whole) {
        *p++ = DecimalChar;
        for (int i = whole; i < d.Count; ++i) *p++ = d.Digits[i];
      }
    } else {
      *p++ = '0';
      *p++ = DecimalChar;
      for (int i = 0; i < -e - 1; ++i) *p++ = '0';
      for (int i = 0; i < d.Count; ++i) *p++ = d.Digits[i];
    }
    return static_cast<std::size_t>(p - Out);
  }
  *p++ = d.Digits[0];
  if (d.Count > 1) {
    *p++ = DecimalChar;
    for (int i = 1; i < d.Count; ++i) *p++ = d.Digits[i];
  }
  *p++ = 'E';
  p = std::to_chars(p, Out + kFloatTextRoom, e).ptr;
  return static_cast<std::size_t>(p - Out);
}

// ---- integers ----

AnsiString IntToStrA(Integer Value) { return Int64ToStrA(Value); }

AnsiString Int64ToStrA(LargeInt Value) {
  AnsiString text;
  AppendZeroPadded(text, Value, 0);
  return text;
}

void AppendZeroPadded(AnsiString& Out, LargeInt Value, int Digits) {
  char buffer[24];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, Magnitude(Value)).ptr;
  const auto length = static_cast<int>(end - buffer);
  if (Value < 0) Out += '-';
  if (length < Digits) Out.append(static_cast<std::size_t>(Digits - length), '0');
  Out.append(buffer, static_cast<std::size_t>(length));
}

bool TryStrToInt64(std::string_view Text, LargeInt& Value) { return ParseInt64(Text, Value); }

bool TryStrToInt(std::string_view Text, Integer& Value) {
  std::int64_t wide = 0;
  if (!ParseInt64(Text, wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
  Value = static_cast<Integer>(wide);
  return true;
}

Integer StrToIntA(std::string_view Text) {
  Integer value = 0;
  if (!TryStrToInt(Text, value)) ConvertErrorFmt(kInvalidInteger, {Text});
  return value;
}

LargeInt StrToInt64A(std::string_view Text) {
  LargeInt value = 0;
  if (!TryStrToInt64(Text, value)) ConvertErrorFmt(kInvalidInteger, {Text});
  return value;
}

// ---- floats ----

AnsiString FloatToStrA(double Value) { return FloatToStrDec(CurrentFormatSettings().DecimalSeparator, Value); }

AnsiString FloatToStrDec(char DecimalChar, double Value) {
  char text[kFloatTextRoom];
  return AnsiString(text, FloatChars(Value, DecimalChar, text));
}

bool TryStrToFloat(std::string_view Text, char DecimalChar, double& Value) {
  std::string_view text = TrimBlanks(Text);
  const bool negative = TakeSign(text);
  if (SameTextAscii(text, "INF") || SameTextAscii(text, "INFINITY")) {
    Value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
    return true;
  }
  if (SameTextAscii(text, "NAN")) {
    Value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  DecimalShape shape;
  if (!ScanDecimal(text, DecimalChar, shape)) return false;
  // Rebuild the number in the one form from_chars reads.
  std::string normal;
  normal.reserve(text.size() + 1);
  if (negative) normal += '-';
  normal += shape.Whole;
  if (shape.HasPoint) {
    normal += '.';
    normal += shape.Fraction;
  }
  if (shape.HasExponent) {
    normal += 'e';
    if (shape.ExponentSign != 0) normal += shape.ExponentSign;
    normal += shape.ExponentDigits;
  }
  double parsed = 0;
  const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), parsed,
                                      std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != normal.data() + normal.size()) return false;
  Value = parsed;
  return true;
}

bool TryStrToFloatDec(std::string_view Text, char DecimalChar, double& Value) {
  return ParseWithCurrentSeparator(Text, DecimalChar, Value, TryStrToFloat);
}

double StrToFloatA(std::string_view Text) {
  double value = 0;
  if (!TryStrToFloat(Text, CurrentFormatSettings().DecimalSeparator, value)) {
    ConvertErrorFmt(kInvalidFloat, {Text});
  }
  return value;
}

double StrToFloatDec(std::string_view Text, char DecimalChar) {
  double value = 0;
  if (!TryStrToFloatDec(Text, DecimalChar, value)) ConvertErrorFmt(kInvalidFloat, {Text});
  return value;
}

// ---- Currency ----

AnsiString CurrToStrDec(char DecimalChar, Currency Value) {
  const std::uint64_t magnitude = Magnitude(Value.Scaled);
  AnsiString text = Value.Scaled < 0 ? "-" : "";
  AppendZeroPadded(text, static_cast<LargeInt>(magnitude / 10000), 0);
  const std::uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    text += DecimalChar;
    AppendZeroPadded(text, static_cast<LargeInt>(fraction), 4);
    while (text.back() == '0') text.pop_back();
  }
  return text;
}

AnsiString CurrToStrA(Currency Value) {
  return CurrToStrDec(CurrentFormatSettings().DecimalSeparator, Value);
}

AnsiString CurrToStrF(Currency Value, int Decimals, char DecimalChar) {
  if (Decimals < 0) Decimals = 0;
  const int kept = Decimals < 4 ? Decimals : 4;
  std::uint64_t unit = 1;
  for (int i = kept; i < 4; ++i) unit *= 10;
  const std::uint64_t magnitude = Magnitude(Value.Scaled);
  std::uint64_t quotient = magnitude / unit;
  if ((magnitude % unit) * 2 >= unit) ++quotient;
  std::uint64_t scale = 1;
  for (int i = 0; i < kept; ++i) scale *= 10;
  AnsiString text = (Value.Scaled < 0 && quotient != 0) ? "-" : "";
  AppendZeroPadded(text, static_cast<LargeInt>(quotient / scale), 0);
  if (Decimals > 0) {
    text += DecimalChar;
    if (kept > 0) AppendZeroPadded(text, static_cast<LargeInt>(quotient % scale), kept);
    text.append(static_cast<std::size_t>(Decimals - kept), '0');
  }
  return text;
}

bool TryStrToCurr(std::string_view Text, char DecimalChar, Currency& Value) {
  std::string_view text = TrimBlanks(Text);
  const bool negative = TakeSign(text);
  DecimalShape shape;
  if (!ScanDecimal(text, DecimalChar, shape)) return false;
  std::string digits(shape.Whole);  // significant digits, leading zeros dropped
  digits += shape.Fraction;
  digits.erase(0, digits.find_first_not_of('0'));
  if (digits.empty()) {
    Value = Currency{0};
    return true;
  }
  long exponent = 0;
  for (char c : shape.ExponentDigits) {
    if (exponent < 100000) exponent = exponent * 10 + (c - '0');
  }
  if (shape.ExponentSign == '-') exponent = -exponent;
  // The scaled value is digits x 10^shift.
  const long shift = exponent - static_cast<long>(shape.Fraction.size()) + 4;
  const long count = static_cast<long>(digits.size());
  const long kept = count + shift;  // digits that stand left of the scaled point
  if (kept > 19) return false;
  const std::uint64_t limit = MagnitudeLimit(negative);
  std::uint64_t magnitude = 0;
  for (long k = 0; k < kept; ++k) {
    const std::uint64_t digit = k < count ? static_cast<std::uint64_t>(digits[k] - '0') : 0;
    if (!PushDigit(magnitude, limit, digit)) return false;
  }
  // Halves round away from zero; what follows the first dropped digit only
  // adds to it.
  if (kept >= 0 && kept < count && digits[static_cast<std::size_t>(kept)] >= '5') {
    if (magnitude == limit) return false;
    ++magnitude;
  }
  Value.Scaled = SignedValue(negative, magnitude);
  return true;
}

bool TryStrToCurrDec(std::string_view Text, char DecimalChar, Currency& Value) {
  return ParseWithCurrentSeparator(Text, DecimalChar, Value, TryStrToCurr);
}

Currency StrToCurrA(std::string_view Text) {
  Currency value;
  if (!TryStrToCurr(Text, CurrentFormatSettings().DecimalSeparator, value)) {
    ConvertErrorFmt(kInvalidFloat, {Text});
  }
  return value;
}

Currency StrToCurrDec(std::string_view Text, char DecimalChar) {
  Currency value;
  if (!TryStrToCurrDec(Text, DecimalChar, value)) ConvertErrorFmt(kInvalidFloat, {Text});
  return value;
}

}  // namespace diridi
