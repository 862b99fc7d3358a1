// Numeric functions.
#include <cmath>
#include <limits>
#include <random>

#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/expr/conversion_values.h"
#include "engine/foundation/expr/expr_shape.h"
#include "engine/foundation/expr/functions.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/rounding.h"

namespace diridi {

namespace {

// Computes the numeric functions on evaluated arguments and writes the result into the function's
// token. EvaluateNumericFunction first settles PI, RAND, MOD, ATAN2 and POWER, which treat their
// arguments in their own way. The others share one path: argument 0 is evaluated, a missing or
// NULL one gives NULL, and a helper does the work. ABS, ROUND and TRUNCATE keep the argument's
// type, CEILING and FLOOR give a LargeInt, SIGN an Integer. Depending on the function, a
// floating-point error either raises or gives NULL.
constexpr double kPi = 3.141592653589793;
// 2^63 is exact as a double, while the largest LargeInt, 2^63 - 1, is not; so range tests use
// "less than" this value.
constexpr double kTwo63 = 9223372036854775808.0;

void WriteFloat(TDIRIDIExprToken& Token, double Value) { PutFloatValue(ValueRoom(Token, 8), Value); }

// Writes a value of the argument's own type (ABS, ROUND, TRUNCATE).
void WriteSameType(TDIRIDIExprToken& Token, const TDIRIDIExprToken& Argument, LargeInt Integer,
                   double Float, Currency Cur) {
  // Just one of the three values is used, picked by the argument's type, so callers pass 0 or {}
  // for the others.
  switch (Argument.DataType) {
    case DIRIDI_SMALLINT:
    case DIRIDI_WORD:
      // Going through unsigned keeps the low 16 bits, which serves both types: a SMALLINT of -5 is
      // stored as 65531, the same bit pattern.
      PutWordValue(ValueRoom(Token, 2), static_cast<Word>(static_cast<std::uint64_t>(Integer)));
      return;
    case DIRIDI_INTEGER:
      PutIntegerValue(ValueRoom(Token, 4), static_cast<diridi::Integer>(static_cast<std::uint32_t>(Integer)));
      return;
    case DIRIDI_LARGEINT:
      PutLargeIntValue(ValueRoom(Token, 8), Integer);
      return;
    case DIRIDI_FLOAT:
      WriteFloat(Token, Float);
      return;
    case DIRIDI_BCD:
      PutBcdValue(ValueRoom(Token, BcdRecordSize), Argument.DataDecimals, Cur);
      return;
    default:
      return;
  }
}

// A wrapping absolute value: the smallest value of a type stays itself.
LargeInt WrappingAbs(LargeInt Value) {
  // The negation is done unsigned because negating the smallest LargeInt as a signed value would
  // overflow, which is undefined.
  return Value < 0 ? static_cast<LargeInt>(0ULL - static_cast<std::uint64_t>(Value)) : Value;
}

void Absolute(TDIRIDIExprToken& Token, const TDIRIDIExprToken& A) {
  const Byte* V = A.Value();
  switch (A.DataType) {
    case DIRIDI_SMALLINT:
      WriteSameType(Token, A, WrappingAbs(GetSmallIntValue(V)), 0, {});
      return;
    case DIRIDI_INTEGER:
      // The value is widened to 64 bits before the sign is dropped. ABS(-2147483648) is 2147483648
      // there, and keeping its low 32 bits stores -2147483648 again.
      WriteSameType(Token, A, WrappingAbs(GetIntegerValue(V)), 0, {});
      return;
    case DIRIDI_LARGEINT:
      WriteSameType(Token, A, WrappingAbs(GetLargeIntValue(V)), 0, {});
      return;
    case DIRIDI_WORD:
      WriteSameType(Token, A, GetWordValue(V), 0, {});
      return;
    case DIRIDI_FLOAT:
      WriteSameType(Token, A, 0, std::fabs(GetFloatValue(V)), {});
      return;
    case DIRIDI_BCD: {
      const Currency C = GetBcdValue(V);
      // Unlike the integers, BCD does not wrap: the smallest scaled value has no positive
      // counterpart, so it raises.
      if (C.Scaled == std::numeric_limits<LargeInt>::min()) RaiseFloatOverflow();
      WriteSameType(Token, A, 0, 0, Currency::FromScaled(C.Scaled < 0 ? -C.Scaled : C.Scaled));
      return;
    }
    default:
      return;
  }
}

// ROUND and TRUNCATE: integers unchanged; the places are the low byte of
// the second argument (0 without one).
void RoundOrTruncate(TDIRIDIExprToken& Token, const TDIRIDIExprToken& A,
                     const TDIRIDIExprToken* Places) {
  // Keeping the low byte means 258 places count as 2, and -1 becomes 255.
  const Byte Decimals =
      Places == nullptr ? 0 : static_cast<Byte>(IntegerValueToInt(Places->DataType, Places->Value()));
  const bool Round = Token.TokenOperator == eoROUND;
  if (IsIntegerType(A.DataType)) {
    WriteSameType(Token, A, ReadIntegerValue(A.DataType, A.Value()), 0, {});
  } else if (A.DataType == DIRIDI_FLOAT) {
    const double V = GetFloatValue(A.Value());
    WriteSameType(Token, A, 0, Round ? RoundFloat(Decimals, V) : TruncFloat(Decimals, V), {});
  } else if (A.DataType == DIRIDI_BCD) {
    const Currency C = GetBcdValue(A.Value());
    WriteSameType(Token, A, 0, 0, Round ? RoundCurrency(Decimals, C) : TruncCurrency(Decimals, C));
  }
}

// The float functions of one argument. Those that give NULL on a
// floating-point error say so; for the others a result that is not a
// finite number raises the error.
void FloatFunction(TDIRIDIExprToken& Token, double X) {
  double R = 0;
  bool NullOnError = false;
  switch (Token.TokenOperator) {
    case eoACOS:
      R = std::acos(X);
      // ACOS(2) is a NaN and so gives NULL.
      NullOnError = true;
      break;
    case eoASIN:
      R = std::asin(X);
      NullOnError = true;
      break;
    case eoATAN:
      R = std::atan(X);
      break;
    case eoCOS:
      R = std::cos(X);
      break;
    case eoCOT:
      // For X = 0 the division yields an infinity, which becomes NULL through the flag below.
      R = 1.0 / std::tan(X);
      NullOnError = true;
      break;
    case eoDEGREES:
      R = X * 180.0 / kPi;
      break;
    case eoEXP:
      R = std::exp(X);
      NullOnError = true;
      break;
    case eoLOG:
      R = std::log(X);
      // Both LOG(0), an infinity, and LOG(-1), a NaN, give NULL.
      NullOnError = true;
      break;
    case eoLOG10:
      R = std::log10(X);
      NullOnError = true;
      break;
    case eoRADIANS:
      R = X * kPi / 180.0;
      break;
    case eoSIN:
      R = std::sin(X);
      break;
    case eoSQRT:
      // There is no NULL flag here, so SQRT(-1) raises the invalid-operation error.
      R = std::sqrt(X);
      break;
    case eoTAN:
      R = std::tan(X);
      break;
    // The token is left unwritten here, so an operator accepted by IsOneArgumentFloatFunction
    // needs its own case above.
    default:
      return;
  }
  if (!std::isfinite(R)) {
    if (NullOnError) {
      SetNullValue(Token);
      return;
    }
    // NaN is tested first; what is left after it can only be an infinity, which is an overflow.
    if (std::isnan(R)) RaiseFloatInvalidOperation();
    RaiseFloatOverflow();
  }
  WriteFloat(Token, R);
}

// CEILING and FLOOR into a LargeInt: exact for integers and BCD, and a
// float whose result a LargeInt cannot hold raises the invalid-operation
// error.
void CeilingOrFloor(TDIRIDIExprToken& Token, const TDIRIDIExprToken& A) {
  const bool Ceiling = Token.TokenOperator == eoCEILING;
  LargeInt Result = 0;
  if (IsIntegerType(A.DataType)) {
    Result = ReadIntegerValue(A.DataType, A.Value());
  } else if (A.DataType == DIRIDI_BCD) {
    const LargeInt Scaled = GetBcdValue(A.Value()).Scaled;
    // Division cuts toward zero and the remainder keeps the sign, so one step corrects it. If the
    // scale were 10000, -1.5 would be -15000: quotient -1, remainder -5000. FLOOR steps down to -2
    // and CEILING stays at -1.
    Result = Scaled / Currency::Scale;
    const LargeInt Fraction = Scaled % Currency::Scale;
    if (Ceiling && Fraction > 0) ++Result;
    if (!Ceiling && Fraction < 0) --Result;
  } else {
    const double V = NumericValueToFloat(A.DataType, A.Value());
    const double Whole = Ceiling ? std::ceil(V) : std::floor(V);
    // Tested after rounding, since that is the value cast. The negated form catches NaN as well.
    if (!(Whole >= -kTwo63 && Whole < kTwo63)) RaiseFloatInvalidOperation();
    Result = static_cast<LargeInt>(Whole);
  }
  PutLargeIntValue(ValueRoom(Token, 8), Result);
}

Integer SignOf(const TDIRIDIExprToken& A) {
  if (IsIntegerType(A.DataType)) {
    // Integers are compared in 64 bits and BCD by its scaled count, so neither passes through a
    // double.
    const LargeInt V = ReadIntegerValue(A.DataType, A.Value());
    return V < 0 ? -1 : (V > 0 ? 1 : 0);
  }
  if (A.DataType == DIRIDI_BCD) {
    const LargeInt V = GetBcdValue(A.Value()).Scaled;
    return V < 0 ? -1 : (V > 0 ? 1 : 0);
  }
  const double V = NumericValueToFloat(A.DataType, A.Value());
  // A NaN fails both comparisons and counts as 0.
  return V < 0 ? -1 : (V > 0 ? 1 : 0);
}

std::mt19937_64& RandomGenerator() {
  // Each thread has its own generator, seeded once on first use, so no lock is needed.
  thread_local std::mt19937_64 Generator{std::random_device{}()};
  return Generator;
}

// RAND: [0, 1), or a whole number in [0, n) (0 when n is not positive).
void Random(TDIRIDIExprToken& Token, const TDIRIDIExprToken* Range) {
  if (Range == nullptr || Range->IsNull) {
    WriteFloat(Token, std::uniform_real_distribution<double>(0.0, 1.0)(RandomGenerator()));
    return;
  }
  const Integer N = IntegerValueToInt(Range->DataType, Range->Value());
  // The distribution below requires its upper bound to be at least its lower, so N - 1 must not be
  // negative.
  if (N <= 0) {
    WriteFloat(Token, 0);
    return;
  }
  // Both bounds are inclusive, hence N - 1: a range of 6 gives 0 to 5. The whole number is still
  // written as a float.
  WriteFloat(Token, static_cast<double>(std::uniform_int_distribution<Integer>(0, N - 1)(RandomGenerator())));
}

}  // namespace

bool EvaluateNumericFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  const TDIRIDIExprOperator Operator = Token.TokenOperator;
  switch (Operator) {
    case eoPI:
      WriteFloat(Token, kPi);
      return true;
    case eoRAND:
      // RAND stays off the shared path because its NULL argument must give a fraction, not NULL.
      Random(Token, EvaluateArgument(Token, 0, Context));
      return true;
    case eoMOD: {
      TDIRIDIExprToken* A = EvaluateArgument(Token, 0, Context);
      TDIRIDIExprToken* B = EvaluateArgument(Token, 1, Context);
      if (A == nullptr || B == nullptr) {
        SetNullValue(Token);
      } else {
        // NULL operands are passed on, so the MOD function follows the same rules as the operator.
        EvaluateBinaryOperator(eoMOD, *A, *B, Token, Context.Locale);
      }
      return true;
    }
    case eoATAN2:
    case eoPOWER: {
      TDIRIDIExprToken* A = EvaluateArgument(Token, 0, Context);
      TDIRIDIExprToken* B = EvaluateArgument(Token, 1, Context);
      if (A == nullptr || B == nullptr || A->IsNull || B->IsNull) {
        SetNullValue(Token);
        return true;
      }
      const double X = NumericValueToFloat(A->DataType, A->Value());
      const double Y = NumericValueToFloat(B->DataType, B->Value());
      // std::atan2 takes the ordinate first, so argument 0 is the y coordinate despite the name X.
      const double R = Operator == eoATAN2 ? std::atan2(X, Y) : std::pow(X, Y);
      // These errors raise instead of giving NULL: POWER(-8, 0.5) is a NaN, POWER(10, 400) an
      // infinity.
      if (std::isnan(R)) RaiseFloatInvalidOperation();
      if (std::isinf(R)) RaiseFloatOverflow();
      WriteFloat(Token, R);
      return true;
    }
    case eoABS:
    case eoROUND:
    case eoTRUNCATE:
    case eoCEILING:
    case eoFLOOR:
    case eoSIGN:
      break;
    default:
      // An operator that is not handled leaves before an argument is evaluated, so another
      // evaluator can take the token as it was.
      if (!IsOneArgumentFloatFunction(Operator)) return false;
      break;
  }
  TDIRIDIExprToken* A = EvaluateArgument(Token, 0, Context);
  if (A == nullptr || A->IsNull) {
    SetNullValue(Token);
    return true;
  }
  switch (Operator) {
    case eoABS:
      Absolute(Token, *A);
      break;
    case eoROUND:
    case eoTRUNCATE:
      // The places are evaluated once argument 0 is known not to be NULL.
      RoundOrTruncate(Token, *A, EvaluateArgument(Token, 1, Context));
      break;
    case eoCEILING:
    case eoFLOOR:
      CeilingOrFloor(Token, *A);
      break;
    case eoSIGN:
      SetIntegerValue(Token, SignOf(*A));
      break;
    default:
      FloatFunction(Token, NumericValueToFloat(A->DataType, A->Value()));
      break;
  }
  return true;
}

}  // namespace diridi
