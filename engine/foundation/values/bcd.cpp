/*
 * Converts Currency to and from the packed decimal record, and reads the older integer form of a
 * decimal. Writing goes through the shortest decimal text and packs its digits as nibbles; reading
 * checks the record first, then builds the scaled integer digit by digit. The overloads taking a
 * buffer only add WriteBcd or ReadBcd around the record versions. Bad input leaves through
 * ConvertErrorFmt, which throws, so the code after a failed check is not reached.
 */
#include "engine/foundation/values/bcd.h"

#include <cstdint>
#include <string>

#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/values/number_text.h"

namespace diridi {

namespace {

// Two digits for each of the 32 Fraction bytes.
constexpr int kMaxDigits = 64;

Byte Nibble(const TDIRIDIBcd& bcd, int index) {
  const Byte b = bcd.Fraction[static_cast<std::size_t>(index / 2)];
  return (index % 2 == 0) ? static_cast<Byte>(b >> 4) : static_cast<Byte>(b & 0x0F);
}

// Replaces one half of the byte and keeps the other, so digits can be set in any order.
void SetNibble(TDIRIDIBcd& bcd, int index, Byte digit) {
  Byte& b = bcd.Fraction[static_cast<std::size_t>(index / 2)];
  if (index % 2 == 0) {
    b = static_cast<Byte>((b & 0x0F) | (digit << 4));
  } else {
    b = static_cast<Byte>((b & 0xF0) | (digit & 0x0F));
  }
}

}  // namespace

void WriteBcd(const TDIRIDIBcd& Bcd, Byte* Buffer) {
  Buffer[0] = Bcd.Precision;
  Buffer[1] = Bcd.SignSpecialPlaces;
  for (std::size_t i = 0; i < Bcd.Fraction.size(); ++i) Buffer[2 + i] = Bcd.Fraction[i];
}

TDIRIDIBcd ReadBcd(const Byte* Buffer) {
  TDIRIDIBcd bcd;
  bcd.Precision = Buffer[0];
  bcd.SignSpecialPlaces = Buffer[1];
  for (std::size_t i = 0; i < bcd.Fraction.size(); ++i) bcd.Fraction[i] = Buffer[2 + i];
  return bcd;
}

void CurrencyToBcd(Byte /*Decimals*/, TDIRIDIBcd& Bcd, Currency Value) {
  Bcd = TDIRIDIBcd{};
  // Clears old digits, since only the used nibbles are written below. Zero then needs its own
  // branch: the text "0" would give Precision 2 with 1 place instead of the stored form 10 and 2.
  if (Value.Scaled == 0) {
    Bcd.Precision = 10;
    Bcd.SignSpecialPlaces = 2;
    return;
  }
  // The shortest text with "." always, whatever the thread's separator.
  std::string text = CurrToStrDec('.', Value);
  const bool negative = text.front() == '-';
  if (negative) text.erase(0, 1);
  std::string digits;
  int places = 0;
  const std::size_t point = text.find('.');
  if (point == std::string::npos) {
    digits = text;
  } else {
    digits = text.substr(0, point) + text.substr(point + 1);
    places = static_cast<int>(text.size() - point - 1);
  }
  // Fills the last byte. 123.4567 has seven digits, so it becomes 12345670 with 5 places and the
  // value is unchanged.
  if (digits.size() % 2 != 0) {
    digits += '0';
    ++places;
  }
  Bcd.Precision = static_cast<Byte>(digits.size());
  Bcd.SignSpecialPlaces = static_cast<Byte>((negative ? 0x80 : 0) | (places & 0x3F));
  for (int i = 0; i < static_cast<int>(digits.size()); ++i) {
    SetNibble(Bcd, i, static_cast<Byte>(digits[static_cast<std::size_t>(i)] - '0'));
  }
}

void CurrencyToBcd(Byte Decimals, Byte* Buffer, Currency Value) {
  TDIRIDIBcd bcd;
  CurrencyToBcd(Decimals, bcd, Value);
  WriteBcd(bcd, Buffer);
}

Currency BcdToCurrency(const TDIRIDIBcd& Bcd) {
  if (Bcd.Precision == 0) return Currency{0};
  const int precision = Bcd.Precision;
  const int places = Bcd.SignSpecialPlaces & 0x3F;
  const bool negative = (Bcd.SignSpecialPlaces & 0x80) != 0;
  // Has to precede the digit loop: it keeps Nibble inside Fraction and makes the whole-digit count
  // below non-negative.
  if (precision > kMaxDigits || places > precision) {
    ConvertErrorFmt("Invalid BCD value", {});
  }
  for (int i = 0; i < precision; ++i) {
    if (Nibble(Bcd, i) > 9) ConvertErrorFmt("Invalid BCD value", {});
  }
  // Digits up to the fourth decimal make the scaled value; the fifth decides
  // the rounding.
  const int whole = precision - places;
  // Number of digits in the scaled value. 1.23456 has one whole digit, so five are used, giving
  // 12345; the next digit, 6, rounds it up to 12346, which is 1.2346. Missing decimals count as 0.
  const int used = whole + 4;
  // The negative range reaches one further than the positive, so the magnitude is held unsigned.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t magnitude = 0;
  for (int i = 0; i < used; ++i) {
    const std::uint64_t digit = i < precision ? Nibble(Bcd, i) : 0;
    // Tested before multiplying, so magnitude * 10 + digit stays within limit and cannot wrap.
    if (magnitude > (limit - digit) / 10) ConvertErrorFmt("BCD overflow", {});
    magnitude = magnitude * 10 + digit;
  }
  if (used < precision && Nibble(Bcd, used) >= 5) {
    if (magnitude == limit) ConvertErrorFmt("BCD overflow", {});
    ++magnitude;
  }
  // Negates in unsigned arithmetic because the magnitude 2^63 has no positive signed form.
  return Currency{negative ? static_cast<std::int64_t>(std::uint64_t{0} - magnitude)
                           : static_cast<std::int64_t>(magnitude)};
}

Currency BcdToCurrency(const Byte* Buffer) { return BcdToCurrency(ReadBcd(Buffer)); }

Currency ScaledDigitsToCurrency(LargeInt Value) {
  std::string text = Int64ToStrA(Value);
  const bool negative = text.front() == '-';
  if (negative) text.erase(0, 1);
  // The last digit is the place count, read after the sign is removed.
  const int places = text.back() - '0';
  text.pop_back();
  // Pads so that the point can be placed: 53 is digit 5 with 3 places, which becomes "005", then
  // ".005" and finally "0.005".
  if (static_cast<int>(text.size()) < places) {
    text.insert(0, static_cast<std::size_t>(places) - text.size(), '0');
  }
  text.insert(text.size() - static_cast<std::size_t>(places), 1, '.');
  if (text.front() == '.') text.insert(text.begin(), '0');
  if (negative) text.insert(text.begin(), '-');
  Currency result;
  if (!TryStrToCurr(text, '.', result)) {
    ConvertErrorFmt("'%s' is not a valid floating point value", {text});
  }
  return result;
}

}  // namespace diridi
