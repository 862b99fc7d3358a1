// Rounding and truncation of floats and Currency values to decimal places
// (the ROUND and TRUNC functions of the expression language, and the upgrade
// of old tables).
//
// Halves go away from zero. Floats are cut where their shortest decimal text
// says, not where their binary product with a power of ten lands: TRUNC of
// 0.29 to 2 places is 0.29 and ROUND of 1.005 to 2 places is 1.01, as the
// values read. A float that has no digits after the requested place
// (including every value too large to have a fraction at all, infinities and
// NaN) comes back unchanged, so no conversion to an integer type ever
// overflows. Currency rounding is exact integer arithmetic on the scaled
// value; a result beyond the Currency range raises EDIRIDIConvertError.
//
// Pure functions; any thread.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

// Decimals above 20 count as 20.
double RoundFloat(Byte Decimals, double Value);
double TruncFloat(Byte Decimals, double Value);

// Decimals above 4 count as 4 (the value unchanged).
Currency RoundCurrency(Byte Decimals, Currency Value);
Currency TruncCurrency(Byte Decimals, Currency Value);

}  // namespace diridi
