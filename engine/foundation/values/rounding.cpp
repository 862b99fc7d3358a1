/*
 * Rounds and truncates by cutting a number at a decimal place. Floats are cut and carried in their
 * shortest decimal digit string, which is then parsed back to a double; Currency values are
 * divided by a power of ten and multiplied back as integers. One flag tells rounding from
 * truncation in both.
 */
#include "engine/foundation/values/rounding.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/values/number_text.h"

namespace diridi {

namespace {

double FromDigits(bool negative, const std::string& digits, int exponent) {
  // digits read as d1.d2d3... x 10^exponent
  std::string text = negative ? "-" : "";
  text += digits;
  text += 'e';
  // The digits are written as a whole number, so the exponent drops by their count less one: "101"
  // with exponent 0 becomes 101e-2, or 1.01.
  text += std::to_string(exponent - static_cast<int>(digits.size()) + 1);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

double CutFloat(Byte decimals, double value, bool round) {
  if (value == 0 || !std::isfinite(value)) return value == 0 ? 0.0 : value;
  const int places = decimals > 20 ? 20 : decimals;
  const TDecimalDigits d = ShortestDecimalDigits(value);
  const int count = static_cast<int>(d.Digits.size());
  const int kept = d.Exponent + 1 + places;  // digits left of the cut
  if (kept >= count) return value;
  // The first digit lies at least two places past the cut, so even a 9 is below half a unit: 0.009
  // to one place gives 0.
  if (kept < 0) return 0.0;
  const bool up = round && d.Digits[static_cast<std::size_t>(kept)] >= '5';
  if (kept == 0) return up ? FromDigits(d.Negative, "1", d.Exponent + 1) : 0.0;
  std::string digits = d.Digits.substr(0, static_cast<std::size_t>(kept));
  int exponent = d.Exponent;
  if (up) {
    int i = kept - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
      digits[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i >= 0) {
      ++digits[static_cast<std::size_t>(i)];
    } else {
      // Every kept digit was a nine: 9.99 to one place turns "99" into "100" with exponent 1,
      // which is 10.
      digits.insert(digits.begin(), '1');
      ++exponent;
    }
  }
  const double result = FromDigits(d.Negative, digits, exponent);
  return result == 0 ? 0.0 : result;
}

Currency CutCurrency(Byte decimals, Currency value, bool round) {
  if (decimals >= 4 || value.Scaled == 0) return value;
  std::int64_t unit = 1;
  for (int i = decimals; i < 4; ++i) unit *= 10;
  std::int64_t quotient = value.Scaled / unit;  // toward zero
  const std::int64_t remainder = value.Scaled % unit;
  if (round) {
    const std::int64_t twice = remainder < 0 ? -2 * remainder : 2 * remainder;
    if (twice >= unit) quotient += value.Scaled < 0 ? -1 : 1;
  }
  // Rounding can leave the range: INT64_MAX to 0 decimals gives quotient 922337203685478, one
  // above the limit, so this check must come before the multiplication.
  if (quotient > INT64_MAX / unit || quotient < INT64_MIN / unit) {
    ConvertErrorFmt("Currency value out of range", {});
  }
  return Currency{quotient * unit};
}

}  // namespace

double RoundFloat(Byte Decimals, double Value) { return CutFloat(Decimals, Value, true); }
double TruncFloat(Byte Decimals, double Value) { return CutFloat(Decimals, Value, false); }

Currency RoundCurrency(Byte Decimals, Currency Value) { return CutCurrency(Decimals, Value, true); }
Currency TruncCurrency(Byte Decimals, Currency Value) {
  return CutCurrency(Decimals, Value, false);
}

}  // namespace diridi
