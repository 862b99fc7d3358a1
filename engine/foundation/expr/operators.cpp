/*
 * Computes operator nodes from operands that already hold their values and writes the outcome into
 * the result token. EvaluateBinaryOperator sends comparisons through a three-way outcome that
 * ComparisonHolds turns into a truth value, and arithmetic through a chain of cases tried in a
 * fixed order: text, NULL, plain floats, dates, then numbers read into TNumber. Values are written
 * through ValueRoom, which enlarges the buffer first where needed. The writers do not clear
 * IsNull, so a result token has to arrive with that flag unset.
 */
#include "engine/foundation/expr/operators.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/expr/conversion_values.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"

namespace diridi {

namespace {

using Int128 = __int128;

// Held in 128 bits so that a wide intermediate can be compared with the limits before it is
// narrowed.
constexpr Int128 kCurrencyMin = std::numeric_limits<LargeInt>::min();
constexpr Int128 kCurrencyMax = std::numeric_limits<LargeInt>::max();

// Comparison outcomes besides -1, 0 and 1.
constexpr int kUnordered = 2;  // a NaN took part
// Must be caught before ComparisonHolds, which would take 3 for "greater".
constexpr int kNoPair = 3;     // the pair is not comparable

bool IsText(Byte DataType) { return DataType == DIRIDI_STRING || DataType == DIRIDI_BLOB; }
bool IsBytes(Byte DataType) { return DataType == DIRIDI_BYTES || DataType == DIRIDI_VARBYTES; }
// Relies on the six comparison operators standing together in the enumeration, from eoEQ to eoLE.
bool IsComparison(TDIRIDIExprOperator Operator) { return Operator >= eoEQ && Operator <= eoLE; }

template <typename T>
int Compare3(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

int CompareReal(long double A, long double B) {
  // Both tests in Compare3 are false for a NaN, so without this check a NaN would equal
  // everything.
  if (std::isnan(A) || std::isnan(B)) return kUnordered;
  return Compare3(A, B);
}

bool ComparisonHolds(TDIRIDIExprOperator Operator, int Cmp) {
  // With a NaN only <> holds. This comes first because kUnordered is 2 and would otherwise pass as
  // "greater".
  if (Cmp == kUnordered) return Operator == eoNE;
  switch (Operator) {
    case eoEQ:
      return Cmp == 0;
    case eoNE:
      return Cmp != 0;
    case eoGT:
      return Cmp > 0;
    case eoLT:
      return Cmp < 0;
    case eoGE:
      return Cmp >= 0;
    case eoLE:
      return Cmp <= 0;
    default:
      return false;
  }
}

// A numeric operand as the arithmetic sees it.
struct TNumber {
  // Kind says which of the value members below was filled; nkNone marks a token that is not a
  // number.
  enum TKind { nkNone, nkInteger, nkFloat, nkBcd } Kind = nkNone;
  LargeInt Int = 0;
  double Flt = 0;
  Currency Cur;
  // One such operand is enough to make an integer result 64 bits wide.
  bool Large = false;  // a LargeInt
};

TNumber ReadNumber(const TDIRIDIExprToken& Token) {
  TNumber N;
  if (IsIntegerType(Token.DataType)) {
    N.Kind = TNumber::nkInteger;
    N.Int = ReadIntegerValue(Token.DataType, Token.Value());
    N.Large = Token.DataType == DIRIDI_LARGEINT;
  } else if (Token.DataType == DIRIDI_FLOAT) {
    N.Kind = TNumber::nkFloat;
    N.Flt = GetFloatValue(Token.Value());
  } else if (Token.DataType == DIRIDI_BCD) {
    N.Kind = TNumber::nkBcd;
    N.Cur = GetBcdValue(Token.Value());
  }
  return N;
}

long double RealOf(const TNumber& N) {
  // Not for BCD, whose value lies in Cur; callers deal with BCD operands before they come here.
  return N.Kind == TNumber::nkInteger ? static_cast<long double>(N.Int) : static_cast<long double>(N.Flt);
}

int CompareNumbers(const TNumber& A, const TNumber& B) {
  using enum TNumber::TKind;
  // Two integers are compared as they are, because a detour through double would merge
  // neighbouring large values.
  if (A.Kind == nkInteger && B.Kind == nkInteger) return Compare3(A.Int, B.Int);
  // Both sides carry the same factor of 10,000, so the scaled values compare directly.
  if (A.Kind == nkBcd && B.Kind == nkBcd) return Compare3(A.Cur.Scaled, B.Cur.Scaled);
  if (A.Kind == nkBcd || B.Kind == nkBcd) {
    const bool BcdLeft = A.Kind == nkBcd;
    const TNumber& Bcd = BcdLeft ? A : B;
    const TNumber& Other = BcdLeft ? B : A;
    int Cmp;
    if (Other.Kind == nkInteger) {
      // The integer is brought to the BCD scale in 128 bits, since a large one times 10,000 does
      // not fit in 64. BCD 1.5 against 1 compares 15000 with 10000 and gives 1.
      Cmp = Compare3(static_cast<Int128>(Bcd.Cur.Scaled), static_cast<Int128>(Other.Int) * 10000);
    } else {
      // The float is scaled, not rounded: 1.00005 against 1.0001 differs.
      Cmp = CompareReal(static_cast<long double>(Bcd.Cur.Scaled),
                        static_cast<long double>(Other.Flt) * 10000.0L);
    }
    // The comparison was made with the BCD value first, so it is turned round when that value
    // stood on the right: 2 against BCD 1.5 compares 15000 with 20000, gives -1 and returns 1. The
    // unordered outcome must keep its sign, or ComparisonHolds would not recognise it.
    if (Cmp == kUnordered || BcdLeft) return Cmp;
    return -Cmp;
  }
  return CompareReal(RealOf(A), RealOf(B));
}

// Bytes compared over the left operand's size; a right buffer too short to
// hold that many is unequal.
int CompareByteValues(const TDIRIDIExprToken& Left, const TDIRIDIExprToken& Right) {
  const Integer Count = std::min(Left.DataSize(), Left.ValueBufferSize());
  // 1 means only "different" here, as CompareValues lets nothing but = and <> reach this function.
  if (Count > Right.ValueBufferSize()) return 1;
  // The count is passed as a Word; without the cap, 65536 would turn into 0.
  return CompareBytes(Left.Value(), Right.Value(), static_cast<Word>(std::min(Count, 65535)), false);
}

// Neither operand NULL nor untyped: -1, 0, 1, kUnordered or kNoPair.
int CompareValues(TDIRIDIExprOperator Operator, const TDIRIDIExprToken& Left,
                  const TDIRIDIExprToken& Right, Cardinal Locale) {
  const Byte L = Left.DataType;
  const Byte R = Right.DataType;
  const bool EqualityOnly = Operator == eoEQ || Operator == eoNE;
  if (IsText(L) && IsText(R)) {
    return CompareLocaleStr(Locale, reinterpret_cast<const char*>(Left.Value()),
                            reinterpret_cast<const char*>(Right.Value()), false, 0);
  }
  if (IsBytes(L) && IsBytes(R)) return EqualityOnly ? CompareByteValues(Left, Right) : kNoPair;
  if ((L == DIRIDI_BOOLEAN && (R == DIRIDI_BOOLEAN || IsIntegerType(R))) ||
      (IsIntegerType(L) && R == DIRIDI_BOOLEAN)) {
    if (!EqualityOnly) return kNoPair;
    // Compared by truth and not by number, so True = 5 holds.
    return TokenIsTrue(Left) == TokenIsTrue(Right) ? 0 : 1;
  }
  if (IsNumericType(L) && IsNumericType(R)) return CompareNumbers(ReadNumber(Left), ReadNumber(Right));
  const Byte* LV = Left.Value();
  const Byte* RV = Right.Value();
  if (L == DIRIDI_DATE && R == DIRIDI_DATE) return Compare3(GetIntegerValue(LV), GetIntegerValue(RV));
  if (L == DIRIDI_TIME && R == DIRIDI_TIME) return Compare3(GetIntegerValue(LV), GetIntegerValue(RV));
  // Two dates were settled above as integers. Here a date's day number becomes milliseconds, so a
  // Date equals a Timestamp only at that day's first instant.
  if ((L == DIRIDI_DATE || L == DIRIDI_TIMESTAMP) && (R == DIRIDI_DATE || R == DIRIDI_TIMESTAMP)) {
    auto MSecsOf = [](Byte Type, const Byte* V) {
      return Type == DIRIDI_DATE ? static_cast<double>(GetIntegerValue(V)) * MSecsPerDay
                                 : GetFloatValue(V);
    };
    return CompareReal(MSecsOf(L, LV), MSecsOf(R, RV));
  }
  return kNoPair;
}

void EvaluateComparison(TDIRIDIExprOperator Operator, TDIRIDIExprToken& Left,
                        TDIRIDIExprToken& Right, TDIRIDIExprToken& Result, Cardinal Locale) {
  // Decided ahead of the NULL test below, so a NULL text on the left of an ordering takes part
  // with the text in its buffer.
  const bool TextOrdering = IsText(Left.DataType) && Operator != eoEQ && Operator != eoNE;
  if (TextOrdering) {
    // Compared at once; a NULL holds the empty text.
    int Cmp;
    if (IsText(Right.DataType)) {
      Cmp = CompareLocaleStr(Locale, reinterpret_cast<const char*>(Left.Value()),
                             reinterpret_cast<const char*>(Right.Value()), false, 0);
    } else if (Right.DataType == 0) {
      if (Operator == eoGT || Operator == eoLT) {
        SetBooleanValue(Result, false);
        return;
      }
      Cmp = CompareLocaleStr(Locale, reinterpret_cast<const char*>(Left.Value()), "", false, 0);
    } else {
      // A typed right operand that is not text leaves the result untouched, even when it is NULL.
      return;
    }
    SetBooleanValue(Result, ComparisonHolds(Operator, Cmp));
    return;
  }
  if (Left.IsNull || Right.IsNull) {
    const bool Both = Left.IsNull && Right.IsNull;
    bool Value = false;
    switch (Operator) {
      case eoEQ:
        Value = Both;
        break;
      case eoNE:
        Value = !Both;
        break;
      case eoGE:
      case eoLE:
        Value = Both;
        break;
      default:
        Value = false;
        break;
    }
    SetBooleanValue(Result, Value);
    return;
  }
  // An untyped operand that is not flagged NULL differs from any value: = gives False and <> True.
  // Orderings write nothing, and neither does a Boolean on the left.
  if (Left.DataType == 0 || Right.DataType == 0) {
    if (Left.DataType == DIRIDI_BOOLEAN) return;
    if (Operator == eoEQ) SetBooleanValue(Result, false);
    if (Operator == eoNE) SetBooleanValue(Result, true);
    return;
  }
  const int Cmp = CompareValues(Operator, Left, Right, Locale);
  if (Cmp == kNoPair) return;
  SetBooleanValue(Result, ComparisonHolds(Operator, Cmp));
}

// ---- arithmetic ----

void CheckFloatResult(double Value, double A, double B) {
  // Only an overflow born in this operation raises; an infinity or NaN already in an operand
  // passes through to the result.
  if (!std::isfinite(Value) && std::isfinite(A) && std::isfinite(B)) RaiseFloatOverflow();
}

Currency CheckedCurrency(Int128 Scaled) {
  // The range is tested before the cast, which would otherwise drop the high bits without notice.
  if (Scaled < kCurrencyMin || Scaled > kCurrencyMax) RaiseFloatOverflow();
  return Currency::FromScaled(static_cast<LargeInt>(Scaled));
}

// N / D rounded to the nearest whole number, halves to even.
Int128 DivideRounded(Int128 N, Int128 D) {
  // The division cuts towards zero, so rounding moves Q one step away from zero. 25 / 10 gives 2
  // with a remainder at exactly half and stays at the even 2; 35 / 10 goes from 3 to 4, and -35 /
  // 10 from -3 to -4.
  Int128 Q = N / D;
  const Int128 R = N % D;
  const Int128 TwiceR = (R < 0 ? -R : R) * 2;
  const Int128 AbsD = D < 0 ? -D : D;
  // Taken from the operands, because Q may be 0 and have no sign: -7 / 10 has Q = 0 and must
  // become -1.
  const int Sign = ((N < 0) != (D < 0)) ? -1 : 1;
  if (TwiceR > AbsD || (TwiceR == AbsD && (Q % 2) != 0)) Q += Sign;
  return Q;
}

void WriteInteger32(TDIRIDIExprToken& Result, LargeInt Value) {
  // Keeps the low 32 bits, so 2147483647 + 1 is stored as -2147483648.
  PutIntegerValue(ValueRoom(Result, 4), static_cast<Integer>(static_cast<std::uint32_t>(Value)));
}
void WriteLargeInt(TDIRIDIExprToken& Result, LargeInt Value) {
  PutLargeIntValue(ValueRoom(Result, 8), Value);
}
void WriteFloat(TDIRIDIExprToken& Result, double Value) {
  PutFloatValue(ValueRoom(Result, 8), Value);
}
void WriteBcd(TDIRIDIExprToken& Result, Byte Decimals, Currency Value) {
  PutBcdValue(ValueRoom(Result, BcdRecordSize), Decimals, Value);
}

LargeInt WrapAdd(LargeInt A, LargeInt B) {
  // Added as unsigned numbers, where overflow wraps by definition; signed overflow would be
  // undefined. The same holds for the two functions below.
  return static_cast<LargeInt>(static_cast<std::uint64_t>(A) + static_cast<std::uint64_t>(B));
}
LargeInt WrapSub(LargeInt A, LargeInt B) {
  return static_cast<LargeInt>(static_cast<std::uint64_t>(A) - static_cast<std::uint64_t>(B));
}
LargeInt WrapMul(LargeInt A, LargeInt B) {
  return static_cast<LargeInt>(static_cast<std::uint64_t>(A) * static_cast<std::uint64_t>(B));
}

// Left text followed by right text; NULL text is whatever the buffer holds
// (the empty text for a NULL column).
void Concatenate(TDIRIDIExprToken& Left, TDIRIDIExprToken& Right, TDIRIDIExprToken& Result) {
  const std::string_view LeftText = GetTextValue(Left.Value(), static_cast<size_t>(Left.ValueBufferSize()));
  const std::string_view RightText = GetTextValue(Right.Value(), static_cast<size_t>(Right.ValueBufferSize()));
  // Each declared size counts a closing zero and the result needs just one, hence the -1: sizes 11
  // and 6 give 16, room for 15 characters and the zero. The sum is made in 64 bits so that two
  // large sizes cannot overflow an Integer.
  const LargeInt Declared = static_cast<LargeInt>(Left.DataSize()) + Right.DataSize() - 1;
  const LargeInt Needed = static_cast<LargeInt>(LeftText.size()) + static_cast<LargeInt>(RightText.size()) + 1;
  const LargeInt Size = std::max(Declared, Needed);
  // Checked before memory is reserved and before Size is narrowed to Integer below.
  CheckComputedValueSize(Size);
  // The text is joined in a string of its own because the two views point into the operands'
  // buffers, and resizing the result could disturb them if it shared a token with an operand.
  AnsiString Text;
  Text.reserve(LeftText.size() + RightText.size());
  Text.append(LeftText).append(RightText);
  Result.SetDataSize(static_cast<Integer>(Size));
  std::memcpy(Result.Value(), Text.data(), Text.size());
  // Size is at least Needed, so one zero or more always follows the text and ends it.
  std::memset(Result.Value() + Text.size(), 0, static_cast<size_t>(Size) - Text.size());
}

// Date, Time and Timestamp arithmetic; false when neither operand is one.
bool EvaluateDateArithmetic(TDIRIDIExprOperator Operator, const TDIRIDIExprToken& Left,
                            const TDIRIDIExprToken& Right, TDIRIDIExprToken& Result) {
  const Byte L = Left.DataType;
  const Byte R = Right.DataType;
  const bool LeftDated = IsDateTimeType(L);
  const bool RightDated = IsDateTimeType(R);
  // From here on the function answers true even when it writes nothing, which keeps a refused date
  // operation from reaching the number arithmetic.
  if (!LeftDated && !RightDated) return false;
  if (Operator == eoADD) {
    // Addition takes the date on either side; the other operand has to be an integer.
    const TDIRIDIExprToken& Dated = LeftDated ? Left : Right;
    const TDIRIDIExprToken& Count = LeftDated ? Right : Left;
    if (!IsIntegerType(Count.DataType)) return true;
    const LargeInt N = ReadIntegerValue(Count.DataType, Count.Value());
    // The count is in the operand's own unit: milliseconds for a Timestamp, days for a Date.
    if (Dated.DataType == DIRIDI_TIMESTAMP) {
      WriteFloat(Result, GetFloatValue(Dated.Value()) + static_cast<double>(N));
    } else {
      WriteInteger32(Result, WrapAdd(GetIntegerValue(Dated.Value()), N));
    }
    return true;
  }
  // Only subtraction is left, and only from a date: an integer minus a Date, or a Date multiplied,
  // leaves the result untouched.
  if (Operator != eoSUB || !LeftDated) return true;
  const Byte* LV = Left.Value();
  const Byte* RV = Right.Value();
  if (IsIntegerType(R)) {
    const LargeInt N = ReadIntegerValue(R, RV);
    if (L == DIRIDI_TIMESTAMP) {
      WriteFloat(Result, GetFloatValue(LV) - static_cast<double>(N));
    } else {
      WriteInteger32(Result, WrapSub(GetIntegerValue(LV), N));
    }
  } else if (L == R && L != DIRIDI_TIMESTAMP) {
    // Two dates give the number of days between them as an Integer, negative when the left one is
    // earlier.
    WriteInteger32(Result, WrapSub(GetIntegerValue(LV), GetIntegerValue(RV)));
  } else if (L == DIRIDI_TIMESTAMP) {
    double Other = 0;
    if (R == DIRIDI_TIMESTAMP) Other = GetFloatValue(RV);
    // A day number is scaled to milliseconds, the unit of the Timestamp it is taken from.
    if (R == DIRIDI_DATE) Other = static_cast<double>(GetIntegerValue(RV)) * MSecsPerDay;
    if (R == DIRIDI_TIME) Other = GetIntegerValue(RV);
    WriteFloat(Result, GetFloatValue(LV) - Other);
  }
  return true;
}

void IntegerArithmetic(TDIRIDIExprOperator Operator, const TNumber& A, const TNumber& B,
                       TDIRIDIExprToken& Result) {
  // The result's width follows the operands: 64 bits if either is a LargeInt, else 32, where
  // WriteInteger32 does the wrapping.
  const bool Large = A.Large || B.Large;
  LargeInt Value = 0;
  switch (Operator) {
    case eoADD:
      Value = WrapAdd(A.Int, B.Int);
      break;
    case eoSUB:
      Value = WrapSub(A.Int, B.Int);
      break;
    case eoMUL:
      Value = WrapMul(A.Int, B.Int);
      break;
    case eoDIV:
      if (B.Int == 0) {
        Result.IsNull = true;
        return;
      }
      // Division of integers yields a Float and is not cut to a whole number: 7 / 2 gives 3.5.
      WriteFloat(Result, static_cast<double>(A.Int) / static_cast<double>(B.Int));
      return;
    // The remainder takes the sign of the left operand, so -7 MOD 3 gives -1.
    case eoMOD:
      if (B.Int == 0) {
        SetNullValue(Result);
        return;
      }
      // The smallest value MOD -1 is 0, not a trap.
      Value = B.Int == -1 ? 0 : A.Int % B.Int;
      break;
    default:
      return;
  }
  if (Large) {
    WriteLargeInt(Result, Value);
  } else {
    WriteInteger32(Result, Value);
  }
}

void FloatArithmetic(TDIRIDIExprOperator Operator, double A, double B, TDIRIDIExprToken& Result) {
  double Value = 0;
  switch (Operator) {
    case eoADD:
      Value = A + B;
      break;
    case eoSUB:
      Value = A - B;
      break;
    case eoMUL:
      Value = A * B;
      break;
    case eoDIV:
      // Tested before dividing, so the outcome is NULL and not an infinity; a negative zero
      // compares equal to 0.0 and is caught too.
      if (B == 0.0) {
        Result.IsNull = true;
        return;
      }
      Value = A / B;
      break;
    default:
      return;
  }
  // Comes before the write, so an overflow such as 1e308 * 10 raises and leaves the result's value
  // as it was.
  CheckFloatResult(Value, A, B);
  WriteFloat(Result, Value);
}

// A BCD operand with an integer or another BCD: a BCD result.
void CurrencyArithmetic(TDIRIDIExprOperator Operator, const TNumber& A, const TNumber& B,
                        Byte Decimals, TDIRIDIExprToken& Result) {
  // Both as Currency (value x 10,000), exactly.
  const Int128 CA = A.Kind == TNumber::nkBcd ? Int128{A.Cur.Scaled} : Int128{A.Int} * 10000;
  // An integer gets the factor 10,000 here so that both operands share one scale and can be added
  // or subtracted directly.
  const Int128 CB = B.Kind == TNumber::nkBcd ? Int128{B.Cur.Scaled} : Int128{B.Int} * 10000;
  Int128 Value = 0;
  switch (Operator) {
    case eoADD:
      Value = CA + CB;
      break;
    case eoSUB:
      Value = CA - CB;
      break;
    case eoMUL:
      // The product carries the factor 10,000 twice and one is divided out: 1.5 * 2 is 15000 *
      // 20000 = 300000000, which becomes 30000, or 3.
      Value = DivideRounded(CA * CB, 10000);
      break;
    case eoDIV:
      if (CB == 0) {
        Result.IsNull = true;
        return;
      }
      Value = DivideRounded(CA * 10000, CB);
      // Dividing cancels the scale, so the left side is multiplied by 10,000 once more beforehand:
      // 1 / 3 is 100000000 / 30000, rounded to 3333, or 0.3333.
      break;
    default:
      return;
  }
  // Sums and quotients may pass 64 bits on the way; the limit applies to the finished value.
  WriteBcd(Result, Decimals, CheckedCurrency(Value));
}

// A BCD operand with a Float: a Float result.
void MixedCurrencyFloat(TDIRIDIExprOperator Operator, const TNumber& A, const TNumber& B,
                        TDIRIDIExprToken& Result) {
  const bool BcdLeft = A.Kind == TNumber::nkBcd;
  // Still carries the factor 10,000, which each case below has to remove.
  const double Cur = static_cast<double>(BcdLeft ? A.Cur.Scaled : B.Cur.Scaled);
  const double F = BcdLeft ? B.Flt : A.Flt;
  double Value = 0;
  switch (Operator) {
    case eoADD:
      // BCD 1.5 plus 0.25 is (15000 + 2500) / 10000 = 1.75.
      Value = (Cur + F * 10000.0) / 10000.0;
      break;
    case eoSUB:
      // Subtraction and division depend on the order, so both need to know which side the BCD
      // value stood on.
      Value = BcdLeft ? (Cur - F * 10000.0) / 10000.0 : (F * 10000.0 - Cur) / 10000.0;
      break;
    case eoMUL:
      Value = Cur * F / 10000.0;
      break;
    case eoDIV:
      // Tests whichever operand is the divisor.
      if ((BcdLeft ? F : Cur) == 0.0) {
        Result.IsNull = true;
        return;
      }
      // The scale sits in the dividend or in the divisor, so it is divided out in one case and
      // multiplied back in the other: BCD 1.5 / 0.5 is 15000 / 0.5 / 10000 = 3, and 3 / BCD 1.5 is
      // 3 / 15000 * 10000 = 2.
      Value = BcdLeft ? Cur / F / 10000.0 : F / Cur * 10000.0;
      break;
    default:
      return;
  }
  CheckFloatResult(Value, Cur, F);
  WriteFloat(Result, Value);
}

// A FLOAT, INTEGER or SMALLINT operand as the float arithmetic takes it
// (an integer widened as ReadNumber and RealOf widen it); false for any
// other type.
bool ShortFloatOperand(const TDIRIDIExprToken& Token, double& Value) {
  switch (Token.DataType) {
    case DIRIDI_FLOAT:
      Value = GetFloatValue(Token.Value());
      return true;
    case DIRIDI_INTEGER:
    case DIRIDI_SMALLINT:
      Value = static_cast<double>(ReadIntegerValue(Token.DataType, Token.Value()));
      return true;
    default:
      return false;
  }
}

void EvaluateArithmetic(TDIRIDIExprOperator Operator, TDIRIDIExprToken& Left,
                        TDIRIDIExprToken& Right, TDIRIDIExprToken& Result) {
  // Stands before the NULL test, which would otherwise turn a concatenation with one NULL text
  // into NULL.
  if (Operator == eoADD && IsText(Left.DataType) && IsText(Right.DataType)) {
    Concatenate(Left, Right, Result);
    return;
  }
  if (Left.IsNull || Right.IsNull) {
    SetNullValue(Result);
    return;
  }
  // The usual arithmetic on a FLOAT column: a FLOAT with a FLOAT or an
  // integer, read in short (no date and no BCD among them).
  if (Operator != eoMOD && (Left.DataType == DIRIDI_FLOAT || Right.DataType == DIRIDI_FLOAT)) {
    double A = 0;
    double B = 0;
    // Both operands must qualify. A Float beside a BCD or LargeInt falls through to the general
    // route below, with nothing written yet.
    if (ShortFloatOperand(Left, A) && ShortFloatOperand(Right, B)) {
      FloatArithmetic(Operator, A, B, Result);
      return;
    }
  }
  if (Operator != eoMOD && EvaluateDateArithmetic(Operator, Left, Right, Result)) return;
  const TNumber A = ReadNumber(Left);
  const TNumber B = ReadNumber(Right);
  using enum TNumber::TKind;
  // An operand that is not a number leaves the result untouched.
  if (A.Kind == nkNone || B.Kind == nkNone) return;
  if (A.Kind == nkInteger && B.Kind == nkInteger) {
    // Two integers are the one pair for which MOD is computed; the next branch drops it for every
    // other pair.
    IntegerArithmetic(Operator, A, B, Result);
  } else if (Operator == eoMOD) {
    return;
  } else if (A.Kind != nkBcd && B.Kind != nkBcd) {
    // At least one side is a Float here, as two integers were handled above; this is where a
    // LargeInt with a Float ends up.
    FloatArithmetic(Operator, static_cast<double>(RealOf(A)), static_cast<double>(RealOf(B)), Result);
  } else if (A.Kind == nkFloat || B.Kind == nkFloat) {
    MixedCurrencyFloat(Operator, A, B, Result);
  } else {
    // The left operand's decimals win when both are BCD; with an integer on the left they come
    // from the right.
    const Byte Decimals = A.Kind == nkBcd ? Left.DataDecimals : Right.DataDecimals;
    CurrencyArithmetic(Operator, A, B, Decimals, Result);
  }
}

}  // namespace

void RaiseFloatOverflow() { throw EDIRIDIFloatError("Floating point overflow"); }

void RaiseFloatInvalidOperation() { throw EDIRIDIFloatError("Invalid floating point operation"); }

void CheckComputedValueSize(LargeInt Size) {
  if (Size > kMaxComputedValueSize) {
    throw EDIRIDIError("Expression value too large (" + std::to_string(Size) + " bytes)");
  }
}

Byte* ValueRoom(TDIRIDIExprToken& Token, Integer Size) {
  // Grows the buffer but does not shrink it. Callers should write through the returned pointer,
  // which is fetched after any resize, and not through one taken earlier.
  if (Token.ValueBufferSize() < Size) Token.SetDataSize(Size);
  return Token.Value();
}

void SetNullValue(TDIRIDIExprToken& Token) {
  Token.IsNull = true;
  // The larger of the two sizes is cleared, so a text loses its whole declared length and a fixed
  // type gets at least its own width even if it had no buffer yet.
  const Integer Size = std::max(Token.DataSize(), FixedValueSize(Token.DataType));
  std::memset(ValueRoom(Token, Size), 0, static_cast<size_t>(Size));
}

void SetBooleanValue(TDIRIDIExprToken& Token, bool Value) {
  // A Boolean takes two bytes. IsNull stays as it was, which suits comparisons: they answer True
  // or False even for NULL operands.
  PutWordValue(ValueRoom(Token, 2), Value ? 1 : 0);
}

std::string_view TokenText(const TDIRIDIExprToken& Token) {
  if (Token.IsNull) return std::string_view();
  // Bounded by the smaller of the declared size and the real buffer, so a declared size beyond the
  // buffer does not lead the search for the zero past its end.
  return GetTextValue(Token.Value(), static_cast<size_t>(std::min(Token.DataSize(), Token.ValueBufferSize())));
}

bool TokenIsTrue(const TDIRIDIExprToken& Token) {
  // Integers are read at their own width; reading just two bytes would take 65536 for zero.
  if (IsIntegerType(Token.DataType)) return ReadIntegerValue(Token.DataType, Token.Value()) != 0;
  // A value without room for a truth value holds none.
  if (Token.ValueBufferSize() < 2) return false;
  return GetWordValue(Token.Value()) != 0;
}

void EvaluateUnaryOperator(TDIRIDIExprOperator Operator, TDIRIDIExprToken& Operand,
                           TDIRIDIExprToken& Result) {
  if (Operator == eoNOT) {
    SetBooleanValue(Result, !TokenIsTrue(Operand));
    return;
  }
  if (Operator != eoMINUS && Operator != eoPLUS) return;
  if (Operand.IsNull) {
    SetNullValue(Result);
    return;
  }
  const bool Negate = Operator == eoMINUS;
  const Byte* V = Operand.Value();
  switch (Operand.DataType) {
    case DIRIDI_SMALLINT:
    case DIRIDI_WORD: {
      const Word W = GetWordValue(V);
      // Both types share two bytes of storage, so one unsigned negation serves them: 5 becomes
      // 65531, the same bits as -5 in a SMALLINT.
      PutWordValue(ValueRoom(Result, 2), Negate ? static_cast<Word>(0U - W) : W);
      return;
    }
    case DIRIDI_INTEGER:
    case DIRIDI_DATE:
    case DIRIDI_TIME: {
      // Negated as an unsigned number because the smallest Integer has no positive counterpart; it
      // wraps back to itself.
      const std::uint32_t I = static_cast<std::uint32_t>(GetIntegerValue(V));
      WriteInteger32(Result, static_cast<Integer>(Negate ? 0U - I : I));
      return;
    }
    case DIRIDI_LARGEINT:
      WriteLargeInt(Result, Negate ? WrapSub(0, GetLargeIntValue(V)) : GetLargeIntValue(V));
      return;
    case DIRIDI_FLOAT:
    case DIRIDI_TIMESTAMP:
      WriteFloat(Result, Negate ? -GetFloatValue(V) : GetFloatValue(V));
      return;
    case DIRIDI_BCD: {
      const Currency C = GetBcdValue(V);
      // Negated in 128 bits and then checked: the smallest Currency value has no positive
      // counterpart and raises an overflow, where the integer types wrap.
      WriteBcd(Result, Operand.DataDecimals, Negate ? CheckedCurrency(-Int128{C.Scaled}) : C);
      return;
    }
    default:
      return;
  }
}

void EvaluateBinaryOperator(TDIRIDIExprOperator Operator, TDIRIDIExprToken& Left,
                            TDIRIDIExprToken& Right, TDIRIDIExprToken& Result, Cardinal Locale) {
  if (IsComparison(Operator)) {
    EvaluateComparison(Operator, Left, Right, Result, Locale);
  } else if (Operator == eoAND) {
    // Both operands are already evaluated, so stopping at the first False saves only the second
    // test.
    SetBooleanValue(Result, TokenIsTrue(Left) && TokenIsTrue(Right));
  } else if (Operator == eoOR) {
    SetBooleanValue(Result, TokenIsTrue(Left) || TokenIsTrue(Right));
  } else if ((Operator >= eoADD && Operator <= eoDIV) || Operator == eoMOD) {
    EvaluateArithmetic(Operator, Left, Right, Result);
  }
}

void EvaluateStringCompare(TDIRIDIExprOperator Operator, Integer PartialLength,
                           bool CaseInsensitive, TDIRIDIExprToken& Left, TDIRIDIExprToken& Right,
                           TDIRIDIExprToken& Result, Cardinal Locale) {
  if (Operator != eoEQ && Operator != eoNE) return;
  // Lets one expression serve both operators: each outcome below is worked out as "equal" and then
  // compared with this flag.
  const bool Equal = Operator == eoEQ;
  if (Left.IsNull || Right.IsNull) {
    // Two NULLs count as equal and one NULL as different: with one NULL the bracket is false, so =
    // gives False and <> True.
    SetBooleanValue(Result, (Left.IsNull && Right.IsNull) == Equal);
    return;
  }
  // An untyped right operand counts as different from any text, so only <> holds.
  if (Right.DataType == 0) {
    SetBooleanValue(Result, !Equal);
    return;
  }
  if (!IsText(Left.DataType) || !IsText(Right.DataType)) return;
  const Integer Cmp = CompareLocaleStr(Locale, reinterpret_cast<const char*>(Left.Value()),
                                       reinterpret_cast<const char*>(Right.Value()),
                                       CaseInsensitive, PartialLength);
  // Only whether the outcome is zero matters; its sign is ignored, as orderings were turned away
  // at the top.
  SetBooleanValue(Result, (Cmp == 0) == Equal);
}

}  // namespace diridi
