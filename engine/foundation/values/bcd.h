// The BCD record, the stored form of the BCD data type, and its conversion
// to and from Currency.
//
// Layout (34 bytes, written and read field by field):
//
//   offset width field              meaning
//     0      1   Precision          decimal digits held; 0 means the value 0
//     1      1   SignSpecialPlaces  bit 7 = negative, bits 0-5 = digits after
//                                   the decimal point, bit 6 = 0
//     2     32   Fraction           two digits per byte, high nibble first,
//                                   most significant digit first, unused 0
//
// A Currency is written from its shortest decimal text: the integer part
// without leading zeros (a single 0 when it is 0), then the decimals; an odd
// digit count gets one trailing 0 digit, which counts as one more decimal
// place. Zero is written with Precision 10 and 2 places, all digits 0. So
// 12.5 is 4, 0x02, 0x12 0x50 and -0.5 is 2, 0x81, 0x05.
//
// Reading takes any well-formed record; a record whose Precision, places or
// digit nibbles cannot stand for a number (it came from a damaged file)
// raises EDIRIDIConvertError "Invalid BCD value", and one whose value lies
// outside the Currency range "BCD overflow". Digits beyond the fourth decimal
// round half away from zero.
//
// Pure functions; any thread. Buffers passed as pointers must hold 34 bytes.
#pragma once

#include <array>

#include "engine/foundation/base_types.h"

namespace diridi {

inline constexpr int BcdRecordSize = 34;

struct TDIRIDIBcd {
  Byte Precision = 0;
  Byte SignSpecialPlaces = 0;
  std::array<Byte, 32> Fraction{};
};

void WriteBcd(const TDIRIDIBcd& Bcd, Byte* Buffer);
TDIRIDIBcd ReadBcd(const Byte* Buffer);

// Decimals is the target field's or result's decimals; the record holds the
// value's own decimals whatever it is.
void CurrencyToBcd(Byte Decimals, TDIRIDIBcd& Bcd, Currency Value);
void CurrencyToBcd(Byte Decimals, Byte* Buffer, Currency Value);
Currency BcdToCurrency(const TDIRIDIBcd& Bcd);
Currency BcdToCurrency(const Byte* Buffer);

// Reads the 64-bit form of old table versions: a decimal number whose last
// digit is the count of decimal places (452 is 0.45). Works on the exact
// decimal text of the integer. A value beyond the Currency range raises
// EDIRIDIConvertError.
Currency ScaledDigitsToCurrency(LargeInt Value);

}  // namespace diridi
