// Small value routines: bits of rights masks, wrapping ID counters, the byte
// runs that index key compression measures, and the maximum and minimum of
// two values of each engine type. Pure functions, callable from any thread.
// (ClearBuffer lives with the memory routines, memory_routines.h.)
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

// Bit 0..31 of a 32-bit value; other bit numbers are never set.
constexpr bool IsBitSet(Integer Value, Integer Bit) {
  return Bit >= 0 && Bit < 32 && ((static_cast<Cardinal>(Value) >> Bit) & 1U) != 0;
}

// Sets or clears bit 0..31; other bit numbers leave Value unchanged.
constexpr void SetBitValue(Integer& Value, Integer Bit, bool On) {
  if (Bit < 0 || Bit >= 32) return;
  const Cardinal Mask = 1U << Bit;
  const Cardinal V = static_cast<Cardinal>(Value);
  Value = static_cast<Integer>(On ? (V | Mask) : (V & ~Mask));
}

// Value + 1, but 2147483647 is followed by 1 (record IDs, auto-increment
// values, table IDs).
constexpr Integer IncIDWrap(Integer Value) { return Value == 2147483647 ? 1 : Value + 1; }

// The number of equal leading bytes of A and B, at most Count and at most 254.
Integer DupBytePrefixLength(const Byte* A, const Byte* B, Integer Count);

// The number of zero bytes at the end of the Count bytes at Data, counted
// backwards from Data[Count - 1]; at most Count and at most 254.
Integer TrailByteCount(const Byte* Data, Integer Count);

// The larger (smaller) of two values; on a tie the first argument.
constexpr Integer MaxInteger(Integer A, Integer B) { return B > A ? B : A; }
constexpr Integer MinInteger(Integer A, Integer B) { return B < A ? B : A; }
constexpr LargeInt MaxLargeInt(LargeInt A, LargeInt B) { return B > A ? B : A; }
constexpr LargeInt MinLargeInt(LargeInt A, LargeInt B) { return B < A ? B : A; }
constexpr Word MaxWord(Word A, Word B) { return B > A ? B : A; }
constexpr Word MinWord(Word A, Word B) { return B < A ? B : A; }
constexpr SmallInt MaxSmallInt(SmallInt A, SmallInt B) { return B > A ? B : A; }
constexpr SmallInt MinSmallInt(SmallInt A, SmallInt B) { return B < A ? B : A; }
constexpr Byte MaxByte(Byte A, Byte B) { return B > A ? B : A; }
constexpr Byte MinByte(Byte A, Byte B) { return B < A ? B : A; }
constexpr Currency MaxCurrency(Currency A, Currency B) { return B > A ? B : A; }
constexpr Currency MinCurrency(Currency A, Currency B) { return B < A ? B : A; }
constexpr double MaxFloat(double A, double B) { return B > A ? B : A; }
constexpr double MinFloat(double A, double B) { return B < A ? B : A; }

}  // namespace diridi
