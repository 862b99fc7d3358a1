// Value conversion between the engine's data types.
//
// Values move between types in CAST and the conditional functions of the
// expression language, in the folding of constants into the type of the
// column they are compared with, when values are assigned to columns of
// another type (import, ALTER TABLE, INSERT and UPDATE, parameters), and for
// the numeric arguments of functions. Everything here works on the stored
// forms (conversion_values.h) and on the engine text forms (value_text.h).
//
// ConvertDataValue is the general conversion, in place in a buffer that
// holds the source value on entry and the target value on success. Its
// narrowing follows CAST: integers keep their low bits, floats are cut
// toward zero. ConvertDataValueStrict converts the same pairs the same way
// but reports a value that does not fit the target (an integer beyond a
// narrower type's range, a negative number into Word, text or bytes cut
// short) instead of wrapping or cutting it; assignments to columns use it.
//
// Buffers: at least kConvertBufferSize bytes are needed so that any value
// may grow into a string in place; the size is passed, and nothing is read
// or written beyond it.
//
// Pure functions apart from the calling thread's decimal separator (BCD
// text) and the engine clock (Time to Timestamp takes today's date); any
// thread.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_token.h"

namespace diridi {

// The largest value buffer of any type (a String of 512 characters).
inline constexpr Integer kConvertBufferSize = 513;

// 0 for 0, 1 for any other value.
constexpr Word NormalizeBoolean(Word Value) { return Value == 0 ? 0 : 1; }

// -1, 0 or 1 by the sign of Value.
constexpr Integer CompareSign(Integer Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

// SmallInt, Integer, Word and LargeInt exactly (Word unsigned), Float as it
// is, BCD as its Currency value / 10,000; any other type 0. A malformed BCD
// record raises EDIRIDIConvertError.
double NumericValueToFloat(Byte DataType, const Byte* Value);

// SmallInt sign-extended, Word zero-extended, Integer, the low 32 bits of a
// LargeInt; any other type 0. Counts, lengths, positions and decimal places
// of functions.
Integer IntegerValueToInt(Byte DataType, const Byte* Value);

enum class TDIRIDIConvertResult : Byte {
  crConverted,
  // Not converted: a pair of types with no conversion, text that does not
  // read as the target type, a number beyond the 64-bit or Currency range.
  crFailed,
  // Strict conversions only: the value does not fit the target type.
  crOutOfRange,
};

// Converts the value in Buffer from the source type, size and decimals to
// the target's. True: Buffer holds the target value (a text target as a
// zero-terminated string of at most TargetSize - 1 characters). False: no
// conversion took place and Buffer holds a filler that is no value: zeros
// for a pair of types with no conversion, the target type's zero for a
// failed parse or numeric conversion, the date-time 0 (30 December 1899 at
// midnight) for text that is no date, time or date-time. Never raises.
//
// Rules by source: the same type changes nothing except that a longer text
// is cut to TargetSize - 1 characters; Bytes and VarBytes are taken as the
// target's stored form (a text target cut as above; to BLOB: False); BLOB,
// and a source code that is no data type, leave the buffer as it is (True).
// Numbers become Boolean 0 or -1 (all bits set); a String becomes a
// number through the engine text forms, except BCD, which reads the text
// with the locale's own decimal separator, as BCD becomes text with it.
bool ConvertDataValue(Byte SourceType, Word SourceSize, Byte SourceDecimals, Byte TargetType,
                      Word TargetSize, Byte TargetDecimals, Byte* Buffer, Integer BufferSize);

// ConvertDataValue, but a value that does not fit the target gives
// crOutOfRange (Buffer then holds the target type's zero) where
// ConvertDataValue would keep the low bits or cut the text.
TDIRIDIConvertResult ConvertDataValueStrict(Byte SourceType, Word SourceSize, Byte SourceDecimals,
                                            Byte TargetType, Word TargetSize,
                                            Byte TargetDecimals, Byte* Buffer,
                                            Integer BufferSize);

// How a folded constant fits its new type.
struct TDIRIDIConstFit {
  // The value lay beyond the target's range; the nearest limit was written.
  bool OutOfRange = false;
  // The sign of (source value - written value): 1 when the source lies
  // above what was written (a fraction cut off a positive number, a value
  // above the maximum), -1 when below, 0 when the written value is the
  // source value. Between the two there is never another value of the
  // target type. Conversions into Float count as exact.
  Integer Direction = 0;
  // The source was a NaN: it orders against nothing (0 was written).
  bool Unordered = false;
};

// Converts a numeric, date or time constant for folding against a column:
// Timestamp to Date; numbers to Boolean, SmallInt, Integer, Word, LargeInt,
// Float and BCD (with TargetDecimals); Boolean to the integer types; Date to
// Timestamp. Narrowing clamps to the target's range and says so in the fit.
// Returns false, writing nothing, for any other pair. Never raises except
// for a malformed BCD record (EDIRIDIConvertError).
bool ConvertConstValue(Byte SourceType, const Byte* SourceValue, Byte TargetType,
                       Byte TargetDecimals, Byte* TargetValue, TDIRIDIConstFit& Fit);

// The same with only the out-of-range flag.
bool ConvertConstValue(Byte SourceType, const Byte* SourceValue, Byte TargetType,
                       Byte TargetDecimals, Byte* TargetValue, bool& OutOfRange);

// Gives Result the value of Source converted to Result's type, size and
// decimals, and sets Result's IsNull. A NULL source, and a value that does
// not convert, give NULL with a zeroed value (a BLOB result's size becomes
// 1); a BLOB source into a String copies its bytes; a BLOB result takes the
// source's bytes and size (one more, ending in a zero byte, when a non-text
// value becomes a Memo). A Boolean result reads 0 or 1. Never raises for a
// value.
void CastTokenValue(TDIRIDIExprToken& Result, const TDIRIDIExprToken& Source);

}  // namespace diridi
