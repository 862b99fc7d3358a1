// Numbers as text: integers, floats and Currency values.
//
// Two families of forms:
//   - the general text with a decimal character: the shortest text that
//     reads back to the same value, no thousands separators. "A" routines use
//     the calling thread's decimal separator (format_settings.h), "Dec"
//     routines a caller-given character; when reading, a "Dec" routine takes
//     the caller's character and the thread's separator alike.
//   - the standard parsers behind them (StrToIntA, StrToFloatA, StrToCurrA):
//     blanks around the text are allowed, then an optional sign and plain
//     decimal digits; floats and Currency may have one decimal separator and
//     an exponent ("1.5E3"). Bad text raises EDIRIDIConvertError with the
//     caller's whole text.
//
// Float text: the digits are the shortest that read back to the same double;
// the layout is fixed-point for decimal exponents from -4 to 14 ("0.0001",
// "123.5") and "d.dddE<exp>" outside it ("1E20", "1.5E-7"). Infinities and
// NaN are written "INF", "-INF" and "NAN" and read back (any case).
//
// Currency text: the value with up to four decimals, trailing zeros dropped
// ("12.5", "-0.0001", "3"). Currency parsing is exact; digits beyond the
// fourth decimal round half away from zero; a value outside the Currency
// range is an error.
//
// Returned strings are owned by the caller. Thread-safe (the current decimal
// separator is per thread).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/foundation/base_types.h"

namespace diridi {

// Integers.
AnsiString IntToStrA(Integer Value);
AnsiString Int64ToStrA(LargeInt Value);
Integer StrToIntA(std::string_view Text);      // "'%s' is not a valid integer value"
LargeInt StrToInt64A(std::string_view Text);   // same message
bool TryStrToInt(std::string_view Text, Integer& Value);
bool TryStrToInt64(std::string_view Text, LargeInt& Value);

// Floats.
AnsiString FloatToStrA(double Value);                     // current separator
AnsiString FloatToStrDec(char DecimalChar, double Value);
// FloatToStrDec's text written into Out, which has room for kFloatTextRoom
// characters (no terminating zero), without allocating. Answers the length.
inline constexpr std::size_t kFloatTextRoom = 32;
std::size_t FloatChars(double Value, char DecimalChar, char* Out);
double StrToFloatA(std::string_view Text);  // "'%s' is not a valid floating point value"
double StrToFloatDec(std::string_view Text, char DecimalChar);
// Reads with DecimalChar as the only decimal character.
bool TryStrToFloat(std::string_view Text, char DecimalChar, double& Value);
// StrToFloatDec without raising: false for bad text, Value then unchanged.
bool TryStrToFloatDec(std::string_view Text, char DecimalChar, double& Value);

// Currency.
AnsiString CurrToStrA(Currency Value);                    // current separator
AnsiString CurrToStrDec(char DecimalChar, Currency Value);
// Fixed notation with exactly Decimals digits after DecimalChar (0 to 4;
// larger counts pad with zeros); fewer than four decimals round half away
// from zero.
AnsiString CurrToStrF(Currency Value, int Decimals, char DecimalChar);
Currency StrToCurrA(std::string_view Text);  // "'%s' is not a valid floating point value"
Currency StrToCurrDec(std::string_view Text, char DecimalChar);
// Reads with DecimalChar as the only decimal character.
bool TryStrToCurr(std::string_view Text, char DecimalChar, Currency& Value);
// StrToCurrDec without raising: false for bad text, Value then unchanged.
bool TryStrToCurrDec(std::string_view Text, char DecimalChar, Currency& Value);

// Appends the decimal text of Value, its digits zero-padded on the left to
// at least Digits (a minus sign goes in front of the padding).
void AppendZeroPadded(AnsiString& Out, LargeInt Value, int Digits);

// The shortest decimal digits of a finite double: Value = sign x
// 0.Digits... written as d1.d2d3... x 10^Exponent. Zero gives Digits "0",
// Exponent 0. Used where a value must be cut at a decimal place the way its
// text reads (rounding.h).
struct TDecimalDigits {
  bool Negative = false;
  std::string Digits;
  int Exponent = 0;
};
TDecimalDigits ShortestDecimalDigits(double Value);

}  // namespace diridi
