/*
 * Converts stored field values between the engine's data types in three ways that share the range
 * and rounding helpers at the top. TValueConverter rewrites a value in place in a caller's buffer,
 * either leniently or strictly, and reports failure as a result code. The folding functions
 * convert a constant from one buffer into another and record in a TDIRIDIConstFit how the result
 * differs from the exact value. CastTokenValue converts between expression tokens: it handles
 * nulls, blobs and text itself and sends the rest through the lenient converter in a local buffer.
 */
#include "engine/foundation/expr/conversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/conversion_values.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/format_settings.h"
#include "engine/foundation/values/number_text.h"
#include "engine/foundation/values/value_text.h"

namespace diridi {

namespace {

// Exactly 2 to the power 63. A double cannot hold the largest 64-bit integer, 9223372036854775807,
// which would round up to this value, so range tests on doubles use "less than kTwo63" as the
// upper bound.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr LargeInt kLargeIntMin = std::numeric_limits<LargeInt>::min();
constexpr LargeInt kLargeIntMax = std::numeric_limits<LargeInt>::max();

// Gives the inclusive range of an integer type. A type not listed gets the full 64-bit range,
// which is how LargeInt is handled.
void IntegerRange(Byte DataType, LargeInt& Low, LargeInt& High) {
  switch (DataType) {
    case DIRIDI_SMALLINT:
      Low = -32768;
      High = 32767;
      return;
    case DIRIDI_WORD:
      Low = 0;
      High = 65535;
      return;
    case DIRIDI_INTEGER:
      Low = std::numeric_limits<Integer>::min();
      High = std::numeric_limits<Integer>::max();
      return;
    default:
      Low = kLargeIntMin;
      High = kLargeIntMax;
      return;
  }
}

bool FitsIntegerType(Byte DataType, LargeInt Value) {
  LargeInt Low = 0;
  LargeInt High = 0;
  IntegerRange(DataType, Low, High);
  return Value >= Low && Value <= High;
}

// Writes the low bits of Value that an integer type holds.
void WriteIntegerLowBits(Byte DataType, Byte* Into, LargeInt Value) {
  // SmallInt and Word share a branch because their low 16 bits are the same pattern: 70000 becomes
  // 4464, and -1 becomes 65535 as a Word. Going through an unsigned type makes the cut well
  // defined for negative values.
  switch (DataType) {
    case DIRIDI_SMALLINT:
    case DIRIDI_WORD:
      PutWordValue(Into, static_cast<Word>(static_cast<std::uint64_t>(Value)));
      return;
    case DIRIDI_INTEGER:
      PutIntegerValue(Into, static_cast<Integer>(static_cast<std::uint32_t>(Value)));
      return;
    default:
      PutLargeIntValue(Into, Value);
      return;
  }
}

// A float cut toward zero to a 64-bit integer; false for NaN and for values
// whose whole part a 64-bit integer cannot hold.
bool TruncToLargeInt(double Value, LargeInt& Result) {
  const double Whole = std::trunc(Value);
  // The test is written as a negated "in range" so that NaN, which fails both comparisons, is
  // refused too. It must come before the cast, which is undefined for a value outside the 64-bit
  // range.
  if (!(Whole >= -kTwo63 && Whole < kTwo63)) return false;
  Result = static_cast<LargeInt>(Whole);
  return true;
}

// A float as a Currency (x 10,000, rounded to nearest, halves to even);
// false beyond the Currency range and for NaN.
bool FloatToCurrency(double Value, Currency& Result) {
  // Halves go to even in the default rounding mode: 0.03125 scales to 312.5 and becomes 312, while
  // 0.09375 scales to 937.5 and becomes 938.
  const double Scaled = std::nearbyint(Value * 10000.0);
  if (!(Scaled >= -kTwo63 && Scaled < kTwo63)) return false;
  Result = Currency::FromScaled(static_cast<LargeInt>(Scaled));
  return true;
}

// Scales by 10,000 and returns false on overflow, leaving Result unassigned. The largest whole
// number that fits is 922337203685477, since one more would pass the 64-bit limit after scaling.
bool IntegerToCurrency(LargeInt Value, Currency& Result) {
  LargeInt Scaled = 0;
  if (__builtin_mul_overflow(Value, Currency::Scale, &Scaled)) return false;
  Result = Currency::FromScaled(Scaled);
  return true;
}

// One conversion in a buffer; see ConvertDataValue.
class TValueConverter {
 public:
  // The source size is cut to the buffer and a negative buffer size counts as 0, so loops bounded
  // by FSourceSize stay inside the buffer. The target size is kept as given, so writers must limit
  // it themselves.
  TValueConverter(Byte SourceType, Word SourceSize, Byte SourceDecimals, Byte TargetType,
                  Word TargetSize, Byte TargetDecimals, Byte* Buffer, Integer BufferSize,
                  bool Strict)
      : FSourceType(SourceType),
        FSourceSize(std::min<Integer>(SourceSize, std::max<Integer>(BufferSize, 0))),
        FSourceDecimals(SourceDecimals),
        FTargetType(TargetType),
        FTargetSize(TargetSize),
        FTargetDecimals(TargetDecimals),
        FBuffer(Buffer),
        FBufferSize(std::max<Integer>(BufferSize, 0)),
        FStrict(Strict) {}

  // The order of the tests matters. Equal types and byte sources are settled first, without the
  // fixed-size check. A blob or unknown source then counts as converted with its bytes untouched,
  // whatever the target is.
  TDIRIDIConvertResult Run() {
    if (FSourceType == FTargetType) return SameType();
    if (FSourceType == DIRIDI_BYTES || FSourceType == DIRIDI_VARBYTES) return FromBytes();
    if (FSourceType == DIRIDI_BLOB || !IsDataType(FSourceType)) return Converted();
    if (!IsDataType(FTargetType) || FTargetType == DIRIDI_BLOB) return Unsupported();
    // Both fixed sizes must fit before FromTable runs, because the typed reads and writes there do
    // no bounds check of their own.
    if (FixedValueSize(FSourceType) > FBufferSize || FixedValueSize(FTargetType) > FBufferSize) {
      return Unsupported();
    }
    // The text parsers report unreadable text by throwing. The exception stops here and becomes
    // crFailed, so callers see a result code.
    try {
      return FromTable();
    } catch (const std::exception&) {
      return ParseFailed();
    }
  }

 private:
  static TDIRIDIConvertResult Converted() { return TDIRIDIConvertResult::crConverted; }

  // The part of the target that fits the buffer.
  Integer TargetBytes() const {
    // Takes the larger of the declared and the fixed size, so a target declared too small is still
    // cleared as a whole value, then limits it to the buffer.
    return std::min(std::max<Integer>(FTargetSize, FixedValueSize(FTargetType)), FBufferSize);
  }

  void ZeroTarget() { std::memset(FBuffer, 0, static_cast<size_t>(TargetBytes())); }

  TDIRIDIConvertResult Unsupported() {
    ZeroTarget();
    return TDIRIDIConvertResult::crFailed;
  }

  // Only strict conversions get here: each call is guarded by FStrict. A lenient conversion ends
  // as converted or failed.
  TDIRIDIConvertResult OutOfRange() {
    ZeroTarget();
    return TDIRIDIConvertResult::crOutOfRange;
  }

  // A text that is no date, time or date-time leaves the date-time 0.
  TDIRIDIConvertResult ParseFailed() {
    ZeroTarget();
    // Zeroing comes first because these writes replace part of it. A stored Date or Timestamp
    // counts from another origin than a date-time, so date-time 0 is DateDelta days there and not
    // 0. A Time target keeps the zero, and the result is still crFailed.
    if (FSourceType == DIRIDI_STRING) {
      if (FTargetType == DIRIDI_DATE) PutIntegerValue(FBuffer, DateDelta);
      if (FTargetType == DIRIDI_TIMESTAMP) {
        PutFloatValue(FBuffer, static_cast<double>(DateDelta) * MSecsPerDay);
      }
    }
    return TDIRIDIConvertResult::crFailed;
  }

  // Whether a byte beyond the target's size (within the source) is not
  // zero: data that the target cannot hold.
  bool LosesBytes() const {
    // With a source of 8 bytes and a target of 4, bytes 4 to 7 are examined. A target at least as
    // large as the source never loses anything.
    for (Integer I = FTargetSize; I < FSourceSize; ++I) {
      if (FBuffer[I] != 0) return true;
    }
    return false;
  }

  bool TextLongerThanTarget() const {
    // One byte of the target is kept for the terminator, so size 10 holds at most 9 characters.
    // The length compared is that of the text found, not the declared source size.
    return FTargetSize == 0 ||
           GetTextValue(FBuffer, static_cast<size_t>(FSourceSize)).size() >
               static_cast<size_t>(FTargetSize - 1);
  }

  // A text source longer than the target is cut at TargetSize - 1.
  TDIRIDIConvertResult CutText() {
    if (FSourceSize > FTargetSize && FTargetSize > 0) {
      // The strict check must precede the cut, which would shorten the text being measured. The
      // index below is inside the buffer because the target is smaller than the source size, which
      // is itself limited to the buffer.
      if (FStrict && TextLongerThanTarget()) return OutOfRange();
      FBuffer[FTargetSize - 1] = 0;
    }
    return Converted();
  }

  TDIRIDIConvertResult SameType() {
    // Only text and byte values depend on the declared size. Other values of equal type stay
    // exactly as stored, and the decimals are not looked at.
    if (FSourceType == DIRIDI_STRING) return CutText();
    if ((FSourceType == DIRIDI_BYTES || FSourceType == DIRIDI_VARBYTES) && FStrict && LosesBytes()) {
      return OutOfRange();
    }
    return Converted();
  }

  // Bytes are taken as the target's stored form as they stand.
  TDIRIDIConvertResult FromBytes() {
    // Blob is refused here because byte sources leave Run before its general test of the target
    // type.
    if (FTargetType == DIRIDI_BLOB) return Unsupported();
    if (FTargetType == DIRIDI_STRING) return CutText();
    if (FStrict && LosesBytes()) return OutOfRange();
    return Converted();
  }

  TDIRIDIConvertResult Raw() {
    if (FStrict && LosesBytes()) return OutOfRange();
    return Converted();
  }

  TDIRIDIConvertResult WriteText(const AnsiString& Text) {
    // The text needs one byte of the room for its terminator: a target of size 5 turns "12345"
    // into "1234", or into crOutOfRange when strict. With no room at all nothing is written and
    // the conversion still succeeds.
    const Integer Room = std::min<Integer>(FTargetSize, FBufferSize);
    if (Room <= 0) return Converted();
    const size_t Length = std::min(Text.size(), static_cast<size_t>(Room - 1));
    if (FStrict && Length < Text.size()) return OutOfRange();
    std::memcpy(FBuffer, Text.data(), Length);
    FBuffer[Length] = 0;
    return Converted();
  }

  // An integer into an integer type: the low bits, or strictly only when
  // it fits.
  TDIRIDIConvertResult WriteInteger(LargeInt Value) {
    if (FStrict && !FitsIntegerType(FTargetType, Value)) return OutOfRange();
    WriteIntegerLowBits(FTargetType, FBuffer, Value);
    return Converted();
  }

  // A number into Boolean: 0 or all bits set.
  TDIRIDIConvertResult WriteTruth(bool NonZero) {
    // True is 0xFFFF here, while text read as Boolean and folded constants store 1. Readers must
    // therefore test for non-zero and not compare with 1.
    PutWordValue(FBuffer, NonZero ? 0xFFFF : 0);
    return Converted();
  }

  TDIRIDIConvertResult WriteCurrency(bool Valid, Currency Value) {
    // A value beyond the Currency range is crFailed in strict mode too, not crOutOfRange.
    if (!Valid) return Unsupported();
    PutBcdValue(FBuffer, FTargetDecimals, Value);
    return Converted();
  }

  // Source and target share one buffer, so each case reads the whole source value into an argument
  // before the called method writes. Text is copied into its own string for the same reason.
  TDIRIDIConvertResult FromTable() {
    // Every value goes into Bytes as its stored bytes.
    if (FTargetType == DIRIDI_BYTES || FTargetType == DIRIDI_VARBYTES) return Raw();
    switch (FSourceType) {
      case DIRIDI_STRING:
        return FromString(AnsiString(GetTextValue(FBuffer, static_cast<size_t>(FSourceSize))));
      case DIRIDI_DATE:
        return FromDate(GetIntegerValue(FBuffer));
      case DIRIDI_BOOLEAN:
        return FromBoolean(GetWordValue(FBuffer) != 0);
      case DIRIDI_SMALLINT:
      case DIRIDI_INTEGER:
      case DIRIDI_WORD:
      case DIRIDI_LARGEINT:
        return FromInteger(ReadIntegerValue(FSourceType, FBuffer));
      case DIRIDI_FLOAT:
        return FromFloat(GetFloatValue(FBuffer));
      case DIRIDI_BCD:
        return FromBcd(GetBcdValue(FBuffer));
      case DIRIDI_TIME:
        return FromTime(GetIntegerValue(FBuffer));
      case DIRIDI_TIMESTAMP:
        return FromTimestamp(GetFloatValue(FBuffer));
      default:
        return Unsupported();
    }
  }

  TDIRIDIConvertResult FromString(const AnsiString& Text) {
    switch (FTargetType) {
      case DIRIDI_DATE:
        PutIntegerValue(FBuffer, DateTimeToStoredDate(AnsiStrToDate(Text)));
        return Converted();
      case DIRIDI_TIME:
        PutIntegerValue(FBuffer, DateTimeToStoredTime(AnsiStrToTime(Text)));
        return Converted();
      case DIRIDI_TIMESTAMP:
        PutFloatValue(FBuffer, DateTimeToStoredTimestamp(AnsiStrToDateTime(Text)));
        return Converted();
      case DIRIDI_BOOLEAN:
        PutWordValue(FBuffer, AnsiStrToBoolean(Text) ? 1 : 0);
        return Converted();
      case DIRIDI_SMALLINT:
      case DIRIDI_WORD:
      case DIRIDI_INTEGER:
        // The parsed number still goes through the range rule of WriteInteger: "70000" into a
        // SmallInt stores 4464 leniently and is crOutOfRange when strict.
        return WriteInteger(StrToIntA(Text));
      case DIRIDI_LARGEINT:
        return WriteInteger(StrToInt64A(Text));
      case DIRIDI_FLOAT:
        PutFloatValue(FBuffer, AnsiStrToFloat(Text));
        return Converted();
      case DIRIDI_BCD:
        // The flag is always true here because StrToCurrA either returns a value or throws, and a
        // throw ends in ParseFailed.
        return WriteCurrency(true, StrToCurrA(Text));
      default:
        return Unsupported();
    }
  }

  TDIRIDIConvertResult FromDate(Integer Day) {
    switch (FTargetType) {
      case DIRIDI_STRING:
        return WriteText(DateToAnsiStr(StoredDateToDateTime(Day)));
      case DIRIDI_TIMESTAMP:
        // A stored Date is a day number and a Timestamp is milliseconds on the same day count. The
        // cast comes before the multiplication because 25 days are already 2,160,000,000
        // milliseconds, more than a 32-bit integer holds.
        PutFloatValue(FBuffer, static_cast<double>(Day) * MSecsPerDay);
        return Converted();
      default:
        return Unsupported();
    }
  }

  TDIRIDIConvertResult FromBoolean(bool Value) {
    switch (FTargetType) {
      case DIRIDI_STRING:
        return WriteText(BooleanToAnsiStr(Value));
      case DIRIDI_SMALLINT:
      case DIRIDI_INTEGER:
      case DIRIDI_WORD:
      case DIRIDI_LARGEINT:
        return WriteInteger(Value ? 1 : 0);
      case DIRIDI_FLOAT:
        PutFloatValue(FBuffer, Value ? 1.0 : 0.0);
        return Converted();
      case DIRIDI_BCD:
        return WriteCurrency(true, Currency::FromInt(Value ? 1 : 0));
      default:
        return Unsupported();
    }
  }

  TDIRIDIConvertResult FromInteger(LargeInt Value) {
    switch (FTargetType) {
      case DIRIDI_STRING:
        return WriteText(Int64ToStrA(Value));
      case DIRIDI_BOOLEAN:
        return WriteTruth(Value != 0);
      case DIRIDI_SMALLINT:
      case DIRIDI_INTEGER:
      case DIRIDI_WORD:
      case DIRIDI_LARGEINT:
        return WriteInteger(Value);
      case DIRIDI_FLOAT:
        // Beyond 2 to the power 53 a double cannot hold every integer, so 9007199254740993 is
        // stored as 9007199254740992, even in strict mode.
        PutFloatValue(FBuffer, static_cast<double>(Value));
        return Converted();
      case DIRIDI_BCD: {
        Currency Result;
        const bool Valid = IntegerToCurrency(Value, Result);
        return WriteCurrency(Valid, Result);
      }
      default:
        return Unsupported();
    }
  }

  TDIRIDIConvertResult FromFloat(double Value) {
    switch (FTargetType) {
      case DIRIDI_STRING:
        return WriteText(FloatToAnsiStr(Value));
      case DIRIDI_BOOLEAN:
        // NaN is unequal to zero and so becomes true.
        return WriteTruth(Value != 0.0);
      case DIRIDI_SMALLINT:
      case DIRIDI_INTEGER:
      case DIRIDI_WORD:
      case DIRIDI_LARGEINT: {
        LargeInt Whole = 0;
        // The fraction is dropped toward zero, so -2.9 gives -2, in strict mode as well. A number
        // too large for 64 bits has no low bits to keep, so it fails even in lenient mode.
        if (!TruncToLargeInt(Value, Whole)) return FStrict ? OutOfRange() : Unsupported();
        return WriteInteger(Whole);
      }
      case DIRIDI_BCD: {
        Currency Result;
        const bool Valid = FloatToCurrency(Value, Result);
        return WriteCurrency(Valid, Result);
      }
      default:
        return Unsupported();
    }
  }

  TDIRIDIConvertResult FromBcd(Currency Value) {
    switch (FTargetType) {
      case DIRIDI_STRING:
        return WriteText(
            CurrToStrF(Value, FSourceDecimals, CurrentFormatSettings().DecimalSeparator));
      case DIRIDI_BOOLEAN:
        // The scaled value is tested, so 0.0001 is true although the same value converts to the
        // integer 0.
        return WriteTruth(Value.Scaled != 0);
      case DIRIDI_SMALLINT:
      case DIRIDI_INTEGER:
      case DIRIDI_WORD:
      case DIRIDI_LARGEINT:
        // Integer division cuts toward zero: -2.5 is held as -25000 and gives -2.
        return WriteInteger(Value.Scaled / Currency::Scale);
      case DIRIDI_FLOAT:
        PutFloatValue(FBuffer, static_cast<double>(Value.Scaled) / Currency::Scale);
        return Converted();
      default:
        return Unsupported();
    }
  }

  TDIRIDIConvertResult FromTime(Integer MSecs) {
    switch (FTargetType) {
      case DIRIDI_STRING:
        return WriteText(TimeToAnsiStr(true, StoredTimeToDateTime(MSecs)));
      case DIRIDI_TIMESTAMP: {
        // A time alone has no day, so the current date is added. The same stored time gives a
        // different Timestamp on another day.
        const Integer Today = DateTimeToTimeStamp(CurrentDateTime()).Date;
        PutFloatValue(FBuffer, static_cast<double>(Today) * MSecsPerDay + MSecs);
        return Converted();
      }
      default:
        return Unsupported();
    }
  }

  TDIRIDIConvertResult FromTimestamp(double MSecs) {
    TDIRIDITimeStamp Split;
    switch (FTargetType) {
      case DIRIDI_STRING:
        return WriteText(DateTimeToAnsiStr(true, StoredTimestampToDateTime(MSecs)));
      case DIRIDI_DATE:
        // Split is read only after the call has succeeded. NaN or a value it cannot split ends as
        // crFailed in both modes.
        if (!TryMSecsToTimeStamp(MSecs, Split)) return Unsupported();
        PutIntegerValue(FBuffer, Split.Date);
        return Converted();
      case DIRIDI_TIME:
        if (!TryMSecsToTimeStamp(MSecs, Split)) return Unsupported();
        PutIntegerValue(FBuffer, Split.Time);
        return Converted();
      default:
        return Unsupported();
    }
  }

  const Byte FSourceType;
  const Integer FSourceSize;
  const Byte FSourceDecimals;
  const Byte FTargetType;
  // Not limited to the buffer, unlike FSourceSize.
  const Integer FTargetSize;
  const Byte FTargetDecimals;
  // Holds the source on entry and the result on return. It belongs to the caller.
  Byte* const FBuffer;
  const Integer FBufferSize;
  const bool FStrict;
};

// ---- constant folding ----

Integer SignOf(double Value) { return Value > 0 ? 1 : (Value < 0 ? -1 : 0); }

// Clamps an integer into the target's range, noting which side it left.
LargeInt ClampInteger(Byte TargetType, LargeInt Value, TDIRIDIConstFit& Fit) {
  // Direction tells on which side of the result the exact value lies: 40000 into a SmallInt gives
  // 32767 with Direction 1. A value that fits leaves Fit untouched.
  LargeInt Low = 0;
  LargeInt High = 0;
  IntegerRange(TargetType, Low, High);
  if (Value < Low) {
    Fit.OutOfRange = true;
    Fit.Direction = -1;
    return Low;
  }
  if (Value > High) {
    Fit.OutOfRange = true;
    Fit.Direction = 1;
    return High;
  }
  return Value;
}

// A float cut toward zero and clamped into an integer type.
LargeInt FloatToIntegerType(Byte TargetType, double Value, TDIRIDIConstFit& Fit) {
  // NaN must be caught first, since both range comparisons below would be false for it and the
  // final cast would be undefined.
  if (std::isnan(Value)) {
    Fit.OutOfRange = true;
    Fit.Unordered = true;
    return 0;
  }
  LargeInt Low = 0;
  LargeInt High = 0;
  IntegerRange(TargetType, Low, High);
  const double Whole = std::trunc(Value);
  // long double holds every 64-bit integer and every double exactly.
  if (static_cast<long double>(Whole) < static_cast<long double>(Low)) {
    Fit.OutOfRange = true;
    Fit.Direction = -1;
    return Low;
  }
  if (static_cast<long double>(Whole) > static_cast<long double>(High)) {
    Fit.OutOfRange = true;
    Fit.Direction = 1;
    return High;
  }
  // The range was tested on the cut value, so 32767.9 still fits a SmallInt. The dropped part sets
  // the direction: 2.7 gives 2 with Direction 1, and -2.7 gives -2 with Direction -1.
  Fit.Direction = SignOf(Value - Whole);
  return static_cast<LargeInt>(Whole);
}

LargeInt BcdToIntegerType(Byte TargetType, Currency Value, TDIRIDIConstFit& Fit) {
  const LargeInt Whole = Value.Scaled / Currency::Scale;
  const LargeInt Fraction = Value.Scaled % Currency::Scale;
  const LargeInt Result = ClampInteger(TargetType, Whole, Fit);
  // The remainder has the sign of the value, so 2.5 gives 2 with Direction 1 and -2.5 gives -2
  // with Direction -1. After clamping, the direction set by ClampInteger must stand.
  if (!Fit.OutOfRange) Fit.Direction = Fraction > 0 ? 1 : (Fraction < 0 ? -1 : 0);
  return Result;
}

Currency ClampedCurrency(Integer Direction) {
  return Currency::FromScaled(Direction > 0 ? kLargeIntMax : kLargeIntMin);
}

// Brings the source into the target's range first, so the final low-bits write loses nothing. An
// unsupported source type returns false before the target is touched.
bool WriteFoldedInteger(Byte SourceType, const Byte* SourceValue, Byte TargetType,
                        Byte* TargetValue, TDIRIDIConstFit& Fit) {
  LargeInt Result = 0;
  if (SourceType == DIRIDI_BOOLEAN) {
    Result = GetWordValue(SourceValue) != 0 ? 1 : 0;
  } else if (IsIntegerType(SourceType)) {
    Result = ClampInteger(TargetType, ReadIntegerValue(SourceType, SourceValue), Fit);
  } else if (SourceType == DIRIDI_FLOAT) {
    Result = FloatToIntegerType(TargetType, GetFloatValue(SourceValue), Fit);
  } else if (SourceType == DIRIDI_BCD) {
    Result = BcdToIntegerType(TargetType, GetBcdValue(SourceValue), Fit);
  } else {
    return false;
  }
  WriteIntegerLowBits(TargetType, TargetValue, Result);
  return true;
}

bool WriteFoldedBcd(Byte SourceType, const Byte* SourceValue, Byte TargetDecimals,
                    Byte* TargetValue, TDIRIDIConstFit& Fit) {
  Currency Result;
  if (IsIntegerType(SourceType)) {
    const LargeInt Value = ReadIntegerValue(SourceType, SourceValue);
    if (!IntegerToCurrency(Value, Result)) {
      Fit.OutOfRange = true;
      Fit.Direction = Value > 0 ? 1 : -1;
      Result = ClampedCurrency(Fit.Direction);
    }
  } else if (SourceType == DIRIDI_FLOAT) {
    const double Value = GetFloatValue(SourceValue);
    if (std::isnan(Value)) {
      Fit.OutOfRange = true;
      // NaN lies on neither side of any value, so Direction stays 0 and Unordered tells the caller
      // that comparing makes no sense.
      Fit.Unordered = true;
    } else if (!FloatToCurrency(Value, Result)) {
      Fit.OutOfRange = true;
      Fit.Direction = Value > 0 ? 1 : -1;
      Result = ClampedCurrency(Fit.Direction);
    } else {
      // The exact residue of the rounding, whatever the product's rounding.
      Fit.Direction = SignOf(std::fma(Value, 10000.0, -static_cast<double>(Result.Scaled)));
    }
  } else {
    return false;
  }
  PutBcdValue(TargetValue, TargetDecimals, Result);
  return true;
}


// ---- token casts ----

// Zeroes the first Size bytes of a token's value, growing the buffer when
// it is smaller.
void ZeroTokenValue(TDIRIDIExprToken& Token, Integer Size) {
  if (Token.ValueBufferSize() < Size) Token.SetDataSize(Size);
  std::memset(Token.Value(), 0, static_cast<size_t>(std::max(Size, 0)));
}

// The whole value is cleared before copying, so a short source leaves zeros behind it. From must
// not point into Result's own buffer, which is cleared, and possibly resized, first.
void CopyIntoToken(TDIRIDIExprToken& Result, const Byte* From, Integer Count) {
  const Integer Size = std::max(Result.DataSize(), FixedValueSize(Result.DataType));
  ZeroTokenValue(Result, Size);
  std::memcpy(Result.Value(), From, static_cast<size_t>(std::clamp(Count, 0, Size)));
}

void EndTextAtSize(TDIRIDIExprToken& Result) {
  // Overwrites the last byte of the declared size, so text that fills it loses a character: "abcd"
  // in size 4 becomes "abc".
  if (Result.DataSize() > 0) Result.Value()[Result.DataSize() - 1] = 0;
}

void CastValue(TDIRIDIExprToken& Result, const TDIRIDIExprToken& Source) {
  const bool SourceBlob = Source.DataType == DIRIDI_BLOB;
  const bool ResultBlob = Result.DataType == DIRIDI_BLOB;
  if (Source.IsNull) {
    Result.IsNull = true;
    // A null blob keeps a single zero byte, whatever size it had before.
    if (ResultBlob) Result.SetDataSize(1);
    ZeroTokenValue(Result, std::max(Result.DataSize(), FixedValueSize(Result.DataType)));
    return;
  }
  Result.IsNull = false;
  if (ResultBlob) {
    Integer Size = Source.DataSize();
    const bool ToMemo = Result.SubType == DIRIDI_MEMO;
    // EndTextAtSize will overwrite the last byte, so a source that is neither text nor of the
    // memo's subtype gets one more byte. 10 bytes become size 11 and all 10 survive.
    if (ToMemo && Source.DataType != DIRIDI_STRING && Source.SubType != Result.SubType) ++Size;
    Result.SetDataSize(Size);
    CopyIntoToken(Result, Source.Value(), std::min(Source.DataSize(), Source.ValueBufferSize()));
    if (ToMemo) EndTextAtSize(Result);
    return;
  }
  // A blob going into anything but text passes on to ConvertDataValue, which leaves blob bytes as
  // they are, so the target takes them as its stored form.
  if (SourceBlob || (Source.DataType == DIRIDI_STRING && Result.DataType == DIRIDI_STRING)) {
    // Text into text keeps what fits, however long it is.
    if (Result.DataType == DIRIDI_STRING) {
      CopyIntoToken(Result, Source.Value(),
                    std::min({Source.DataSize(), Result.DataSize(), Source.ValueBufferSize()}));
      EndTextAtSize(Result);
      return;
    }
  }
  // The converter works in place, so the value is converted in a local copy and Source stays
  // unchanged. The zero fill gives defined bytes behind a short value, and anything beyond
  // kConvertBufferSize is cut off.
  std::array<Byte, kConvertBufferSize> Buffer{};
  std::memcpy(Buffer.data(), Source.Value(),
              static_cast<size_t>(std::clamp(std::min(Source.DataSize(), Source.ValueBufferSize()), 0,
                                             kConvertBufferSize)));
  const auto SizeOf = [](const TDIRIDIExprToken& T) {
    // The converter takes 16-bit sizes. Without the clamp a size of 65536 would wrap to 0.
    return static_cast<Word>(std::clamp(T.DataSize(), 0, 65535));
  };
  if (!ConvertDataValue(Source.DataType, SizeOf(Source), Source.DataDecimals, Result.DataType,
                        SizeOf(Result), Result.DataDecimals, Buffer.data(), kConvertBufferSize)) {
    // A failed cast yields null instead of an error. The value is cleared so that no bytes of an
    // earlier value remain under the null flag.
    Result.IsNull = true;
    ZeroTokenValue(Result, std::max(Result.DataSize(), FixedValueSize(Result.DataType)));
    return;
  }
  CopyIntoToken(Result, Buffer.data(), std::min(Result.DataSize(), kConvertBufferSize));
  if (Result.DataType == DIRIDI_STRING) EndTextAtSize(Result);
}

}  // namespace

double NumericValueToFloat(Byte DataType, const Byte* Value) {
  switch (DataType) {
    case DIRIDI_SMALLINT:
    case DIRIDI_INTEGER:
    case DIRIDI_WORD:
    case DIRIDI_LARGEINT:
      return static_cast<double>(ReadIntegerValue(DataType, Value));
    case DIRIDI_FLOAT:
      return GetFloatValue(Value);
    case DIRIDI_BCD:
      return static_cast<double>(GetBcdValue(Value).Scaled) / Currency::Scale;
    // Types that are not numeric count as 0 with no sign of failure, so callers must check the
    // type themselves.
    default:
      return 0;
  }
}

Integer IntegerValueToInt(Byte DataType, const Byte* Value) {
  if (!IsIntegerType(DataType)) return 0;
  // A LargeInt keeps only its low 32 bits, so 4294967297 gives 1.
  return static_cast<Integer>(static_cast<std::uint32_t>(ReadIntegerValue(DataType, Value)));
}

bool ConvertDataValue(Byte SourceType, Word SourceSize, Byte SourceDecimals, Byte TargetType,
                      Word TargetSize, Byte TargetDecimals, Byte* Buffer, Integer BufferSize) {
  // The lenient form: integers wrap and text is cut where the strict form reports crOutOfRange.
  return TValueConverter(SourceType, SourceSize, SourceDecimals, TargetType, TargetSize,
                         TargetDecimals, Buffer, BufferSize, false)
             .Run() == TDIRIDIConvertResult::crConverted;
}

TDIRIDIConvertResult ConvertDataValueStrict(Byte SourceType, Word SourceSize, Byte SourceDecimals,
                                            Byte TargetType, Word TargetSize,
                                            Byte TargetDecimals, Byte* Buffer,
                                            Integer BufferSize) {
  return TValueConverter(SourceType, SourceSize, SourceDecimals, TargetType, TargetSize,
                         TargetDecimals, Buffer, BufferSize, true)
      .Run();
}

bool ConvertConstValue(Byte SourceType, const Byte* SourceValue, Byte TargetType,
                       Byte TargetDecimals, Byte* TargetValue, TDIRIDIConstFit& Fit) {
  // Fit is reset on each call, so it can be reused. A false return means that this pair of types
  // is not folded and the target is unwritten; true means a value was written, possibly a clamped
  // one, and Fit must be checked.
  Fit = TDIRIDIConstFit{};
  switch (TargetType) {
    case DIRIDI_DATE: {
      if (SourceType != DIRIDI_TIMESTAMP) return false;
      const double MSecs = GetFloatValue(SourceValue);
      TDIRIDITimeStamp Split;
      if (TryMSecsToTimeStamp(MSecs, Split)) {
        PutIntegerValue(TargetValue, Split.Date);
        // The day's midnight is subtracted, so any time of day after it gives Direction 1: the
        // Timestamp is later than the Date that stands for it.
        Fit.Direction = SignOf(MSecs - static_cast<double>(Split.Date) * MSecsPerDay);
      } else {
        PutIntegerValue(TargetValue, 0);
        Fit.OutOfRange = true;
        Fit.Unordered = std::isnan(MSecs);
        // No nearest day is stored for a value that cannot be split. The target is 0 and the sign
        // of the milliseconds shows which side was left.
        if (!Fit.Unordered) Fit.Direction = SignOf(MSecs);
      }
      return true;
    }
    case DIRIDI_TIMESTAMP:
      if (SourceType != DIRIDI_DATE) return false;
      PutFloatValue(TargetValue, static_cast<double>(GetIntegerValue(SourceValue)) * MSecsPerDay);
      return true;
    case DIRIDI_BOOLEAN:
      if (!IsIntegerType(SourceType)) return false;
      PutWordValue(TargetValue, ReadIntegerValue(SourceType, SourceValue) != 0 ? 1 : 0);
      return true;
    case DIRIDI_SMALLINT:
    case DIRIDI_INTEGER:
    case DIRIDI_WORD:
    case DIRIDI_LARGEINT:
      return WriteFoldedInteger(SourceType, SourceValue, TargetType, TargetValue, Fit);
    case DIRIDI_FLOAT:
      if (IsIntegerType(SourceType) || SourceType == DIRIDI_BCD) {
        PutFloatValue(TargetValue, NumericValueToFloat(SourceType, SourceValue));
        return true;
      }
      return false;
    case DIRIDI_BCD:
      return WriteFoldedBcd(SourceType, SourceValue, TargetDecimals, TargetValue, Fit);
    default:
      return false;
  }
}

bool ConvertConstValue(Byte SourceType, const Byte* SourceValue, Byte TargetType,
                       Byte TargetDecimals, Byte* TargetValue, bool& OutOfRange) {
  TDIRIDIConstFit Fit;
  const bool Written =
      ConvertConstValue(SourceType, SourceValue, TargetType, TargetDecimals, TargetValue, Fit);
  // Set even when nothing was written, in which case it is false. Direction and Unordered are
  // dropped, so callers that need to compare use the other overload.
  OutOfRange = Fit.OutOfRange;
  return Written;
}

void CastTokenValue(TDIRIDIExprToken& Result, const TDIRIDIExprToken& Source) {
  CastValue(Result, Source);
  // Casts can leave different true values in a Boolean, such as 0xFFFF from a number or raw bytes
  // from a blob, so all pass through NormalizeBoolean here. The size test protects the two-byte
  // read and write.
  if (Result.DataType == DIRIDI_BOOLEAN && Result.ValueBufferSize() >= 2) {
    PutWordValue(Result.Value(), NormalizeBoolean(GetWordValue(Result.Value())));
  }
}

}  // namespace diridi
