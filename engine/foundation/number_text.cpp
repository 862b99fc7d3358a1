/*
 * Converts integers, doubles and Currency to text and back. The Try functions return false on bad
 * input and leave the output argument untouched; the StrTo functions wrap them and pass the
 * original text to ConvertErrorFmt. Both integer widths go through one 64-bit parser, and float
 * output is laid out from the digits of ShortestDecimalDigits. Currency is handled as a 64-bit
 * integer scaled by 10000 and does not pass through a double. Functions without a separator
 * argument take it from the current format settings where they need one.
 */
#include "engine/foundation/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/foundation/ascii_text.h"
#include "engine/foundation/char_classes.h"
#include "engine/foundation/convert_error.h"
#include "engine/foundation/format_settings.h"

namespace diridi {

namespace {

constexpr std::string_view kInvalidInteger = "'%s' is not a valid integer value";
constexpr std::string_view kInvalidFloat = "'%s' is not a valid floating point value";

// Magnitude of a signed 64-bit integer without overflowing on the minimum.
std::uint64_t Magnitude(std::int64_t v) {
  // Unsigned subtraction wraps modulo 2^64, so the minimum yields 2^63, which a signed negation
  // could not represent.
  return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// Accepts leading blanks, an optional sign and decimal digits, nothing after.
bool ParseInt64(std::string_view text, std::int64_t& value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return false;
  // The negative range reaches one further than the positive one, so the limit depends on the
  // sign.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigitChar(text[i])) return false;
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tests the next step before taking it, since the product itself could wrap. With the positive
    // limit 9223372036854775807 and magnitude 922337203685477580, digit 7 passes, but digit 8
    // makes the quotient 922337203685477579 and fails.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  value = negative ? static_cast<std::int64_t>(std::uint64_t{0} - magnitude)
                   : static_cast<std::int64_t>(magnitude);
  return true;
}

AnsiString UnsignedText(std::uint64_t v) {
  // A 64-bit unsigned value has at most 20 digits. to_chars writes no terminating zero, so the
  // text ends at result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return AnsiString(buffer, result.ptr);
}

AnsiString FloatText(double value, char decimalChar) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Negative zero also compares equal to 0, so it prints without a sign.
  if (value == 0) return "0";
  const TDecimalDigits d = ShortestDecimalDigits(value);
  AnsiString text = d.Negative ? "-" : "";
  const int e = d.Exponent;
  const auto count = static_cast<int>(d.Digits.size());
  // Exponents from -4 to 14 use plain notation, others the E form: 1e14 prints as 100000000000000,
  // 1e15 as 1E15 and 0.00001 as 1E-5.
  if (e >= -4 && e <= 14) {
    if (e >= 0) {
      const int whole = e + 1;
      // Positions past the last digit are filled with zeros. For 1234.5 the digits are "12345" and
      // e is 3, so four go before the separator and "5" after it.
      for (int i = 0; i < whole; ++i) text += i < count ? d.Digits[i] : '0';
      if (count > whole) {
        text += decimalChar;
        text.append(d.Digits, whole, std::string::npos);
      }
    } else {
      text += '0';
      text += decimalChar;
      // For 0.00012 the digits are "12" and e is -4, so three zeros follow the separator.
      text.append(static_cast<std::size_t>(-e - 1), '0');
      text += d.Digits;
    }
    return text;
  }
  text += d.Digits[0];
  if (count > 1) {
    text += decimalChar;
    text.append(d.Digits, 1, std::string::npos);
  }
  text += 'E';
  text += std::to_string(e);
  return text;
}

}  // namespace

// Without a precision, to_chars gives the fewest digits that read back as the same double.
// Exponent is the power of ten of the first digit: 1234.5 becomes "1.2345e+03", hence Digits
// "12345" and Exponent 3. Zero, infinities and NaN all give the single digit 0, so a caller must
// tell them apart first, as FloatText does.
TDecimalDigits ShortestDecimalDigits(double Value) {
  TDecimalDigits result;
  if (!std::isfinite(Value) || Value == 0) {
    result.Digits.push_back('0');
    return result;
  }
  char buffer[64];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  if (!text.empty() && text.front() == '-') {
    result.Negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  for (std::size_t i = 0; i < e; ++i) {
    if (IsDigitChar(text[i])) result.Digits += text[i];
  }
  std::string_view exponent = text.substr(e + 1);
  // from_chars does not accept a leading plus, which to_chars writes for exponents of zero and
  // above.
  if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), result.Exponent);
  while (result.Digits.size() > 1 && result.Digits.back() == '0') result.Digits.pop_back();
  return result;
}

// ---- integers ----

AnsiString IntToStrA(Integer Value) { return Int64ToStrA(Value); }

AnsiString Int64ToStrA(LargeInt Value) {
  AnsiString text = UnsignedText(Magnitude(Value));
  if (Value < 0) text.insert(text.begin(), '-');
  return text;
}

bool TryStrToInt64(std::string_view Text, LargeInt& Value) { return ParseInt64(Text, Value); }

bool TryStrToInt(std::string_view Text, Integer& Value) {
  std::int64_t wide = 0;
  // Parsing in 64 bits first lets a plain range check reject values such as 2147483648.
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

AnsiString FloatToStrA(double Value) {
  return FloatText(Value, CurrentFormatSettings().DecimalSeparator);
}

AnsiString FloatToStrDec(char DecimalChar, double Value) { return FloatText(Value, DecimalChar); }

bool TryStrToFloat(std::string_view Text, char DecimalChar, double& Value) {
  std::string_view text = TrimBlanks(Text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Accepts the words FloatText writes for non-finite values, so they can be read back. A sign
  // before NAN is accepted but has no effect.
  if (SameTextAscii(text, "INF") || SameTextAscii(text, "INFINITY")) {
    Value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
    return true;
  }
  if (SameTextAscii(text, "NAN")) {
    Value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Rebuild the number in the one form from_chars reads, checking the shape
  // on the way: digits, at most one decimal character, an optional exponent.
  std::string normal;
  normal.reserve(text.size() + 1);
  // Only a minus is copied, because from_chars refuses a leading plus.
  if (negative) normal += '-';
  std::size_t i = 0;
  bool mantissaDigit = false;
  while (i < text.size() && IsDigitChar(text[i])) {
    normal += text[i++];
    mantissaDigit = true;
  }
  if (i < text.size() && text[i] == DecimalChar) {
    normal += '.';
    ++i;
    while (i < text.size() && IsDigitChar(text[i])) {
      normal += text[i++];
      mantissaDigit = true;
    }
  }
  // One digit on either side of the separator is enough: ".5" and "5." pass, a lone separator does
  // not.
  if (!mantissaDigit) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    normal += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) normal += text[i++];
    bool exponentDigit = false;
    while (i < text.size() && IsDigitChar(text[i])) {
      normal += text[i++];
      exponentDigit = true;
    }
    if (!exponentDigit) return false;
  }
  if (i != text.size()) return false;
  double parsed = 0;
  const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), parsed,
                                      std::chars_format::general);
  // The shape is already checked, so this mainly catches numbers outside the range of a double,
  // such as 1E400.
  if (result.ec != std::errc() || result.ptr != normal.data() + normal.size()) return false;
  Value = parsed;
  return true;
}

double StrToFloatA(std::string_view Text) {
  double value = 0;
  if (!TryStrToFloat(Text, CurrentFormatSettings().DecimalSeparator, value)) {
    ConvertErrorFmt(kInvalidFloat, {Text});
  }
  return value;
}

double StrToFloatDec(std::string_view Text, char DecimalChar) {
  // Every DecimalChar stands for the current decimal separator.
  const char current = CurrentFormatSettings().DecimalSeparator;
  // Works on a copy, which leaves Text intact for the error message. Text that already uses the
  // current separator is accepted too.
  std::string text(Text);
  for (char& c : text) {
    if (c == DecimalChar) c = current;
  }
  double value = 0;
  if (!TryStrToFloat(text, current, value)) ConvertErrorFmt(kInvalidFloat, {Text});
  return value;
}

// ---- Currency ----

AnsiString CurrToStrDec(char DecimalChar, Currency Value) {
  const std::uint64_t magnitude = Magnitude(Value.Scaled);
  AnsiString text = Value.Scaled < 0 ? "-" : "";
  text += UnsignedText(magnitude / 10000);
  std::uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    char digits[4];
    for (int i = 3; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    // The loop below needs no lower bound, because a nonzero fraction has a nonzero digit to stop
    // at. A Scaled of 50 gives "0050", cut to "005", and prints as 0.005.
    int used = 4;
    while (digits[used - 1] == '0') --used;
    text += DecimalChar;
    text.append(digits, static_cast<std::size_t>(used));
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
  // Rounds halves away from zero, since it works on the magnitude. For 1.235 with two decimals,
  // 12350 / 100 leaves 123 and remainder 50, so the result is 1.24.
  if ((magnitude % unit) * 2 >= unit && unit > 1) ++quotient;
  std::uint64_t scale = 1;
  for (int i = 0; i < kept; ++i) scale *= 10;
  // A negative amount that rounds to zero loses its sign: -0.004 with two decimals prints as 0.00.
  AnsiString text = (Value.Scaled < 0 && quotient != 0) ? "-" : "";
  text += UnsignedText(quotient / scale);
  if (Decimals > 0) {
    text += DecimalChar;
    std::string fraction = UnsignedText(quotient % scale);
    // Restores the leading zeros the integer text lacks: quotient 105 with scale 100 leaves 5,
    // printed as "05".
    if (kept > 0) text.append(static_cast<std::size_t>(kept) - fraction.size(), '0');
    if (kept > 0) text += fraction;
    // Currency stores four decimals, so further places requested are zeros.
    text.append(static_cast<std::size_t>(Decimals - kept), '0');
  }
  return text;
}

bool TryStrToCurr(std::string_view Text, char DecimalChar, Currency& Value) {
  std::string_view text = TrimBlanks(Text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string digits;  // significant digits, leading zeros dropped
  long fractionDigits = 0;
  bool anyDigit = false;
  std::size_t i = 0;
  while (i < text.size() && IsDigitChar(text[i])) {
    anyDigit = true;
    if (!(digits.empty() && text[i] == '0')) digits += text[i];
    ++i;
  }
  if (i < text.size() && text[i] == DecimalChar) {
    ++i;
    while (i < text.size() && IsDigitChar(text[i])) {
      anyDigit = true;
      // A zero dropped here still counts as a fraction digit, which keeps the scale right: "0.05"
      // has digits "5" and two fraction digits, so it scales to 5 x 10^2 = 500.
      if (!(digits.empty() && text[i] == '0')) digits += text[i];
      ++fractionDigits;
      ++i;
    }
  }
  if (!anyDigit) return false;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponentNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponentNegative = text[i] == '-';
      ++i;
    }
    bool exponentDigit = false;
    while (i < text.size() && IsDigitChar(text[i])) {
      exponentDigit = true;
      // Stops growing at 100000 so a long exponent cannot overflow, while its remaining digits are
      // still consumed.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (!exponentDigit) return false;
    if (exponentNegative) exponent = -exponent;
  }
  if (i != text.size()) return false;
  // Zero is settled before the exponent matters, so "0E999" is valid.
  if (digits.empty()) {
    Value = Currency{0};
    return true;
  }
  // The scaled value is digits x 10^shift.
  const long shift = exponent - fractionDigits + 4;
  const long count = static_cast<long>(digits.size());
  const long kept = count + shift;  // digits that stand left of the scaled point
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t magnitude = 0;
  auto push = [&](std::uint64_t digit) {
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
    return true;
  };
  // The first digit is not zero, so 20 digits or more exceed the limit. This also bounds the loop
  // below when the exponent is huge.
  if (kept > 19) return false;
  for (long k = 0; k < kept; ++k) {
    // Places beyond the written digits count as zeros, as in "12", where kept is 6 and the result
    // is 120000.
    const std::uint64_t digit = k < count ? static_cast<std::uint64_t>(digits[k] - '0') : 0;
    if (!push(digit)) return false;
  }
  // Halves round away from zero; what follows the first dropped digit only
  // adds to it.
  if (kept >= 0 && kept < count && digits[static_cast<std::size_t>(kept)] >= '5') {
    // Rounding up can be the step that leaves the range, and push does not cover it.
    if (magnitude == limit) return false;
    ++magnitude;
  }
  Value.Scaled = negative ? static_cast<std::int64_t>(std::uint64_t{0} - magnitude)
                          : static_cast<std::int64_t>(magnitude);
  return true;
}

Currency StrToCurrA(std::string_view Text) {
  Currency value;
  if (!TryStrToCurr(Text, CurrentFormatSettings().DecimalSeparator, value)) {
    ConvertErrorFmt(kInvalidFloat, {Text});
  }
  return value;
}

Currency StrToCurrDec(std::string_view Text, char DecimalChar) {
  const char current = CurrentFormatSettings().DecimalSeparator;
  std::string text(Text);
  // As in StrToFloatDec, the swap is made in a copy, and the error reports the text as it was
  // passed in.
  for (char& c : text) {
    if (c == DecimalChar) c = current;
  }
  Currency value;
  if (!TryStrToCurr(text, current, value)) ConvertErrorFmt(kInvalidFloat, {Text});
  return value;
}

}  // namespace diridi
