/*
 * Runs the expression operators directly on hand-built tokens, without parsing an expression. Most
 * tests walk a table: LoadOperand fills the operand tokens, the result token is given its type
 * beforehand, the operator is evaluated, and HoldsValue compares the result with the expected
 * value. The tables fix the rules for NULL, for mixed types, for wrapping and rounding, and for
 * the cases that raise an error or leave the result untouched.
 */
#include "engine/foundation/expr/operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "engine/foundation/expr/tests/tree_builder_support.h"

namespace diridi {
namespace {

using namespace testing_support;

// Runs a binary operator; the result token starts typed as ResultType.
struct TBinaryRun {
  TDIRIDIExprToken Left, Right, Result;
  // The constructor does the evaluation, so a single expression can stand inside EXPECT_THROW, and
  // Result can be read as soon as the object exists.
  TBinaryRun(TDIRIDIExprOperator Op, const TOperand& L, const TOperand& R, Byte ResultType = DIRIDI_BOOLEAN,
             Integer ResultSize = 2) {
    LoadOperand(Left, L);
    LoadOperand(Right, R);
    Result.DataType = ResultType;
    Result.SetDataSize(ResultSize);
    EvaluateBinaryOperator(Op, Left, Right, Result, 0);
  }
};

// Note is streamed into the failure message, because all rows share one expectation and the line
// number alone would not tell which of them failed.
struct TCompareCase {
  TDIRIDIExprOperator Op;
  TOperand Left;
  TOperand Right;
  bool Expected;
  const char* Note;
};

// Comparisons give True or False even for NULL. Two NULLs count as equal, so =, <= and >= hold
// between them; a number and a NULL are different, and no ordering holds between them. Text
// follows its own rules: a NULL name sorts as empty text against 'A', and 'Smith' >= NULL is true
// although 'Smith' > NULL is false. Changing one operator therefore does not carry over to its
// neighbours.
TEST(OperatorsTest, ComparisonsAcrossTypePairsAndNulls) {
  // Mixed numbers must be compared without losing digits. Word 65535 and SmallInt -1 share the
  // same 16 bits but differ in value. 9007199254740993 is 2^53 + 1, which a conversion to Float
  // would round to 2^53 and so make equal. Scaled by 10,000, 1.00005 becomes 10000.5 and 1.0001
  // becomes 10001, so rounding the first one up would also give a false match. NaN equals nothing,
  // itself included, and only <> holds for it.
  const TCompareCase Cases[] = {
      {eoEQ, NullOf(DIRIDI_INTEGER, 4), NullOf(), true, "NULL = NULL"},
      {eoNE, NullOf(DIRIDI_INTEGER, 4), NullOf(), false, "NULL <> NULL"},
      {eoGT, V(Int(5)), NullOf(), false, "5 > NULL"},
      {eoLT, NullOf(DIRIDI_INTEGER, 4), V(Int(5)), false, "NULL < 5"},
      {eoGE, NullOf(DIRIDI_INTEGER, 4), NullOf(DIRIDI_INTEGER, 4), true, "NULL >= NULL"},
      {eoLE, NullOf(DIRIDI_INTEGER, 4), V(Int(5)), false, "NULL <= 5"},
      {eoEQ, V(Int(5)), NullOf(), false, "5 = NULL"},
      {eoNE, V(Int(5)), NullOf(), true, "5 <> NULL"},
      {eoLT, NullText(), V(Str("A")), true, "NULL name < 'A' compares the empty text"},
      {eoEQ, NullText(), V(Str("")), false, "NULL name = empty text (NULL rules first)"},
      {eoGT, V(Str("Smith")), NullOf(), false, "Name > NULL literal"},
      {eoLT, V(Str("Smith")), NullOf(), false, "Name < NULL literal"},
      {eoGE, V(Str("Smith")), NullOf(), true, "Name >= NULL literal"},
      {eoLE, V(Str("Smith")), NullOf(), false, "Name <= NULL literal"},
      {eoLE, NullText(), NullOf(), true, "empty name <= NULL literal"},
      {eoLT, V(Str("abc")), V(Str("abd")), true, "text order"},
      {eoGE, V(Str("abc")), V(Str("abc")), true, "text equal"},
      {eoEQ, V(Str("abc")), V(Str("ABC")), false, "text compares with case"},
      {eoEQ, V(Bool(true)), V(Int(7)), true, "True = 7"},
      {eoNE, V(Int(0)), V(Bool(false)), false, "0 <> False"},
      {eoEQ, V(BoolRaw(1)), V(BoolRaw(0xFFFF)), true, "any non-zero Boolean is true"},
      {eoEQ, V(Wrd(65535)), V(Small(-1)), false, "Word 65535 vs SmallInt -1"},
      {eoGT, V(Wrd(40000)), V(Small(5)), true, "Word 40000 > SmallInt 5"},
      {eoLT, V(Large(-5000000000)), V(Int(-2)), true, "LargeInt against Integer"},
      {eoEQ, V(Large(9007199254740993)), V(Flt(9007199254740992.0)), false, "exact beyond 2^53"},
      {eoEQ, V(Flt(1.00005)), V(Bcd("1.0001", 4)), false, "float x 10,000 is not rounded"},
      {eoEQ, V(Bcd("12.5")), V(Flt(12.5)), true, "BCD = Float"},
      {eoGT, V(Bcd("12.5")), V(Int(12)), true, "BCD > Integer"},
      {eoLT, V(Int(12)), V(Bcd("12.5")), true, "Integer < BCD"},
      {eoLE, V(Bcd("-0.0001", 4)), V(Bcd("0")), true, "BCD <= BCD"},
      {eoLT, V(Int(3)), V(Flt(3.5)), true, "Integer < Float"},
      {eoEQ, V(Flt(std::nan(""))), V(Flt(std::nan(""))), false, "NaN = NaN"},
      {eoNE, V(Flt(std::nan(""))), V(Flt(1)), true, "NaN <> 1"},
      {eoGE, V(Flt(std::nan(""))), V(Flt(1)), false, "NaN >= 1"},
      {eoEQ, V(DateV(2024, 3, 7)), V(Ts(2024, 3, 7)), true, "Date = its midnight"},
      {eoLT, V(DateV(2024, 3, 7)), V(Ts(2024, 3, 7, 0, 0, 0, 1)), true, "Date < a later Timestamp"},
      {eoGT, V(Ts(2024, 3, 7, 10)), V(DateV(2024, 3, 7)), true, "Timestamp > Date"},
      {eoLT, V(DateV(2024, 3, 6)), V(DateV(2024, 3, 7)), true, "Date < Date"},
      {eoGE, V(TimeV(10, 0)), V(TimeV(9, 59)), true, "Time >= Time"},
      {eoEQ, V(Ts(2024, 1, 1, 1)), V(Ts(2024, 1, 1, 1)), true, "Timestamp = Timestamp"},
      {eoEQ, V(Raw(DIRIDI_BYTES, {1, 2, 3})), V(Raw(DIRIDI_VARBYTES, {1, 2, 3})), true, "Bytes = VarBytes"},
      {eoNE, V(Raw(DIRIDI_BYTES, {1, 2, 3})), V(Raw(DIRIDI_BYTES, {1, 2, 4})), true, "Bytes <> Bytes"},
      {eoEQ, V(Raw(0, {1, 0})), V(Int(1)), false, "an untyped value is never equal"},
      {eoNE, V(Int(1)), V(Raw(0, {1, 0})), true, "an untyped value is always different"},
  };
  for (const TCompareCase& C : Cases) {
    TBinaryRun Run(C.Op, C.Left, C.Right);
    EXPECT_TRUE(HoldsValue(Run.Result, Bool(C.Expected))) << C.Note;
  }
}

// These pairs have no comparison rule, and the operator must then return without writing to the
// result.
TEST(OperatorsTest, PairsTheVerifierRefusesLeaveTheResultAlone) {
  const TCompareCase Cases[] = {
      {eoGT, V(Bool(true)), V(Int(0)), true, "Boolean ordering"},
      {eoLT, V(Raw(DIRIDI_BYTES, {1})), V(Raw(DIRIDI_BYTES, {2})), true, "Bytes ordering"},
      {eoEQ, V(Bool(true)), V(Raw(0, {1, 0})), true, "Boolean against untyped"},
      {eoEQ, V(DateV(2024, 1, 1)), V(TimeV(1, 0)), true, "Date against Time"},
  };
  for (const TCompareCase& C : Cases) {
    TDIRIDIExprToken Left, Right, Result;
    LoadOperand(Left, C.Left);
    LoadOperand(Right, C.Right);
    Result.DataType = DIRIDI_BOOLEAN;
    Result.SetDataSize(2);
    // The 7 marks the buffer before the call. With a zero there, an untouched result would look
    // the same as a written False. TBinaryRun evaluates as it is built and leaves no moment to set
    // the mark, so the tokens are prepared by hand.
    PutWordValue(Result.Value(), 7);
    EvaluateBinaryOperator(C.Op, Left, Right, Result, 0);
    EXPECT_EQ(GetWordValue(Result.Value()), 7) << C.Note;
  }
}

// Expected does double duty: its type and size are also what the result token is given before the
// operator runs.
struct TArithmeticCase {
  TDIRIDIExprOperator Op;
  TOperand Left;
  TOperand Right;
  std::optional<TVal> Expected;  // nullopt: NULL
  const char* Note;
};

// Integer arithmetic wraps instead of raising: 65536 x 65536 is 2^32, whose low 32 bits are 0.
// Small types widen first, so 32767 + 65535 gives 98302. MOD takes the sign of the left operand
// (-7 MOD 3 is -1), gives NULL for a zero divisor, and must give 0 for the smallest value MOD -1,
// where the plain C++ operator is undefined because the quotient does not fit. A NULL number makes
// the result NULL, whereas a NULL text is joined as empty text.
TEST(OperatorsTest, ArithmeticAcrossTypePairsAndNulls) {
  constexpr Integer IntMax = std::numeric_limits<Integer>::max();
  constexpr LargeInt LargeMin = std::numeric_limits<LargeInt>::min();
  // A Timestamp is a Float count of milliseconds. Some 739,000 days of 86,400,000 ms come to about
  // 6.4e13, far outside 32 bits, so the product is formed as a double.
  const double March7Ms = static_cast<double>(DayOf(2024, 3, 7)) * MSecsPerDay;
  // Dates count in days and times in milliseconds, so adding 1 means a day to one and a
  // millisecond to the other. 23:59:59.999 plus 1 stays 86400000 instead of returning to 0, and a
  // day offset of 0x100000001 counts as 1. A Time has no day: 10:00 on March 7 minus 9:00 leaves
  // March 7 plus one hour. BCD results keep four decimals, with ties going to the even digit:
  // 0.0001 x 0.5 is 0.00005 and becomes 0, while 0.0003 x 0.5 is 0.00015 and becomes 0.0002.
  // Mixing in a Float makes the result a Float.
  const TArithmeticCase Cases[] = {
      {eoADD, V(Int(IntMax)), V(Int(1)), Int(std::numeric_limits<Integer>::min()), "Integer wraps"},
      {eoADD, V(Small(32767)), V(Wrd(65535)), Int(98302), "SmallInt + Word is an Integer"},
      {eoADD, V(Large(std::numeric_limits<LargeInt>::max())), V(Int(1)), Large(LargeMin), "LargeInt wraps"},
      {eoSUB, V(Int(5)), V(Large(7)), Large(-2), "Integer - LargeInt"},
      {eoMUL, V(Int(65536)), V(Int(65536)), Int(0), "Integer product wraps"},
      {eoMUL, V(Large(LargeMin)), V(Int(-1)), Large(LargeMin), "LargeInt product wraps"},
      {eoADD, V(Int(2)), V(Flt(0.5)), Flt(2.5), "Integer + Float"},
      {eoSUB, V(Flt(0.5)), V(Wrd(2)), Flt(-1.5), "Float - Word"},
      {eoDIV, V(Int(7)), V(Int(2)), Flt(3.5), "7 / 2"},
      {eoDIV, V(Large(1)), V(Flt(4)), Flt(0.25), "LargeInt / Float"},
      {eoMOD, V(Int(-7)), V(Int(3)), Int(-1), "-7 MOD 3"},
      {eoMOD, V(Int(7)), V(Int(0)), std::nullopt, "7 MOD 0"},
      {eoMOD, V(Large(LargeMin)), V(Large(-1)), Large(0), "smallest MOD -1"},
      {eoMOD, V(Int(std::numeric_limits<Integer>::min())), V(Small(-1)), Int(0), "Integer smallest MOD -1"},
      {eoMOD, V(Large(10)), V(Small(4)), Large(2), "LargeInt MOD"},
      {eoADD, V(Int(3)), NullOf(DIRIDI_INTEGER, 4), std::nullopt, "3 + NULL"},
      {eoMUL, NullOf(), V(Flt(2)), std::nullopt, "NULL x 2"},
      {eoADD, V(Str("ab")), NullText(), Str("ab"), "'ab' + NULL text"},
      {eoADD, NullText(), NullText(), Str(""), "NULL text + NULL text"},
      {eoADD, V(Str("ab")), V(Str("cd")), Str("abcd"), "concatenation"},
      {eoADD, V(DateV(2024, 2, 28)), V(Int(2)), DateV(2024, 3, 1), "Date + Integer"},
      {eoADD, V(Small(1)), V(DateV(2024, 2, 29)), DateV(2024, 3, 1), "SmallInt + Date"},
      {eoADD, V(DateV(2024, 3, 1)), V(Large(0x100000001LL)), DateV(2024, 3, 2), "Date + low 32 bits"},
      {eoADD, V(TimeV(23, 59, 59, 999)), V(Int(1)), Int(86400000), "Time past midnight is not wrapped"},
      {eoADD, V(Ts(2024, 3, 7)), V(Int(1000)), TsMs(March7Ms + 1000), "Timestamp + Integer"},
      {eoSUB, V(DateV(2000, 3, 1)), V(DateV(2000, 2, 1)), Int(29), "Date - Date"},
      {eoSUB, V(DateV(2000, 3, 1)), V(Int(1)), DateV(2000, 2, 29), "Date - Integer"},
      {eoSUB, V(TimeV(10, 0)), V(TimeV(9, 0)), Int(3600000), "Time - Time"},
      {eoSUB, V(TimeV(10, 0)), V(Int(1)), Int(MsOf(10, 0) - 1), "Time - Integer"},
      {eoSUB, V(Ts(2024, 3, 7, 10)), V(DateV(2024, 3, 7)), Flt(36000000.0), "Timestamp - Date"},
      {eoSUB, V(Ts(2024, 3, 7, 10)), V(TimeV(9, 0)), Flt(March7Ms + 3600000.0), "Timestamp - Time"},
      {eoSUB, V(Ts(2024, 3, 8)), V(Ts(2024, 3, 7)), Flt(86400000.0), "Timestamp - Timestamp"},
      {eoSUB, V(Ts(2024, 3, 7)), V(Int(1)), TsMs(March7Ms - 1), "Timestamp - Integer"},
      {eoADD, V(Int(2)), V(Bcd("12.5")), Bcd("14.5"), "Integer + BCD"},
      {eoSUB, V(Int(2)), V(Bcd("12.5")), Bcd("-10.5"), "Integer - BCD"},
      {eoSUB, V(Bcd("12.5")), V(Int(2)), Bcd("10.5"), "BCD - Integer"},
      {eoADD, V(Flt(0.25)), V(Bcd("12.5")), Flt(12.75), "Float + BCD"},
      {eoSUB, V(Flt(0.25)), V(Bcd("12.5")), Flt(-12.25), "Float - BCD"},
      {eoADD, V(Bcd("1.0001", 4)), V(Bcd("2.0002", 4)), Bcd("3.0003", 4), "BCD + BCD"},
      {eoMUL, V(Int(3)), V(Bcd("1.5")), Bcd("4.5"), "Integer x BCD"},
      {eoMUL, V(Bcd("1.5")), V(Flt(3)), Flt(4.5), "BCD x Float"},
      {eoMUL, V(Bcd("0.0001", 4)), V(Bcd("0.5")), Bcd("0", 4), "BCD x BCD rounds half to even"},
      {eoMUL, V(Bcd("0.0003", 4)), V(Bcd("0.5")), Bcd("0.0002", 4), "BCD x BCD rounds half to even up"},
      {eoDIV, V(Int(1)), V(Bcd("3")), Bcd("0.3333", 4), "Integer / BCD"},
      {eoDIV, V(Bcd("10")), V(Int(4)), Bcd("2.5"), "BCD / Integer"},
      {eoDIV, V(Bcd("1")), V(Flt(4)), Flt(0.25), "BCD / Float"},
      {eoDIV, V(Flt(1)), V(Bcd("4")), Flt(0.25), "Float / BCD"},
      {eoDIV, V(Bcd("2")), V(Bcd("3")), Bcd("0.6667", 4), "BCD / BCD"},
  };
  for (const TArithmeticCase& C : Cases) {
    // A row that expects NULL names no type, so its result is set up as a 4-byte Integer, which is
    // also how the zero check below reads it.
    const Byte ResultType = C.Expected.has_value() ? C.Expected->Type : DIRIDI_INTEGER;
    const Word ResultSize = C.Expected.has_value() ? C.Expected->Size : 4;
    TBinaryRun Run(C.Op, C.Left, C.Right, ResultType, ResultSize);
    EXPECT_TRUE(HoldsValue(Run.Result, C.Expected)) << C.Note;
    if (!C.Expected.has_value()) {
      EXPECT_EQ(GetIntegerValue(Run.Result.Value()), 0) << C.Note << ": a NULL result is zeroed";
    }
  }
}

// The pairs put an Integer, a Float and a BCD zero in the divisor. Division by zero is not an
// error here: it yields NULL.
TEST(OperatorsTest, DivisionByZeroIsNullAndKeepsTheValue) {
  const std::pair<TOperand, TOperand> Cases[] = {
      {V(Int(7)), V(Int(0))},    {V(Flt(7)), V(Flt(0))},   {V(Int(7)), V(Bcd("0"))},
      {V(Bcd("7")), V(Int(0))},  {V(Bcd("7")), V(Flt(0))}, {V(Flt(7)), V(Bcd("0"))},
  };
  for (const auto& [L, R] : Cases) {
    TDIRIDIExprToken Left, Right, Result;
    LoadOperand(Left, L);
    LoadOperand(Right, R);
    Result.DataType = DIRIDI_FLOAT;
    Result.SetDataSize(8);
    // A mark to be found again afterwards. The NULL from a zero divisor leaves the old 42 in the
    // buffer, unlike the NULL results in the arithmetic table, which read as zero. Code that looks
    // at the value must therefore check IsNull first.
    PutFloatValue(Result.Value(), 42);
    EvaluateBinaryOperator(eoDIV, Left, Right, Result, 0);
    EXPECT_TRUE(Result.IsNull);
    EXPECT_EQ(GetFloatValue(Result.Value()), 42);
  }
}

TEST(OperatorsTest, OverflowsOfFloatAndCurrencyRaiseTheFloatError) {
  // 1e300 x 1e300 would be 1e600, and the sum below 3.4e308, both above the Float limit of about
  // 1.8e308. Finite operands must raise the error instead of giving infinity.
  EXPECT_THROW(TBinaryRun(eoMUL, V(Flt(1e300)), V(Flt(1e300)), DIRIDI_FLOAT, 8), EDIRIDIFloatError);
  EXPECT_THROW(TBinaryRun(eoADD, V(Flt(1.7e308)), V(Flt(1.7e308)), DIRIDI_FLOAT, 8),
               EDIRIDIFloatError);
  // The BCD range ends just above 922337203685477.58, the reach of a 64-bit integer with four
  // decimals. The product here is 9e16, the sum below passes the limit by less than one, and the
  // quotient is 1e19.
  EXPECT_THROW(TBinaryRun(eoMUL, V(Bcd("900000000000000")), V(Int(100)), DIRIDI_BCD, 34), EDIRIDIFloatError);
  EXPECT_THROW(TBinaryRun(eoADD, V(Bcd("922337203685477")), V(Int(1)), DIRIDI_BCD, 34), EDIRIDIFloatError);
  EXPECT_THROW(TBinaryRun(eoDIV, V(Large(1000000000000000)), V(Bcd("0.0001", 4)), DIRIDI_BCD, 34), EDIRIDIFloatError);
  // An operand that is already infinite is carried, not reported.
  TBinaryRun Carried(eoADD, V(Flt(HUGE_VAL)), V(Flt(1)), DIRIDI_FLOAT, 8);
  EXPECT_TRUE(std::isinf(GetFloatValue(Carried.Result.Value())));
}

// AND and OR read the value and ignore the NULL flag, so a NULL Boolean acts as False and the
// outcome is True or False. There is no third, unknown state: False OR NULL is False, not NULL. As
// in comparisons, a non-zero word such as 0xFFFF counts as True.
TEST(OperatorsTest, LogicalOperatorsUseTheValuesOnly) {
  struct TLogicalCase {
    TDIRIDIExprOperator Op;
    TOperand Left, Right;
    bool Expected;
  };
  const TLogicalCase Cases[] = {
      {eoAND, V(Bool(true)), V(Bool(true)), true},   {eoAND, V(Bool(true)), V(Bool(false)), false},
      {eoAND, NullOf(DIRIDI_BOOLEAN, 2), V(Bool(true)), false},
      {eoOR, V(Bool(false)), V(Bool(true)), true},   {eoOR, V(Bool(false)), NullOf(DIRIDI_BOOLEAN, 2), false},
      {eoOR, V(BoolRaw(0xFFFF)), V(Bool(false)), true},
  };
  for (const TLogicalCase& C : Cases) {
    TBinaryRun Run(C.Op, C.Left, C.Right);
    EXPECT_TRUE(HoldsValue(Run.Result, Bool(C.Expected)));
  }
}

TEST(OperatorsTest, UnaryOperators) {
  struct TUnaryCase {
    TDIRIDIExprOperator Op;
    TOperand Operand;
    std::optional<TVal> Expected;
    const char* Note;
  };
  // Negation wraps within the width of the operand. The opposite of -32768 would be 32768, whose
  // 16 bits read as -32768 again, and Word 1 becomes 65535. The second of January in year 1 is day
  // 2, so negating that Date gives the Integer -2. NOT ignores the NULL flag and yields True for a
  // NULL Boolean, whereas minus and plus pass NULL on.
  const TUnaryCase Cases[] = {
      {eoNOT, V(Bool(false)), Bool(true), "NOT False"},
      {eoNOT, V(BoolRaw(0xFFFF)), Bool(false), "NOT of a non-zero value"},
      {eoNOT, NullOf(DIRIDI_BOOLEAN, 2), Bool(true), "NOT of NULL looks at the value"},
      {eoMINUS, V(Small(-32768)), Small(-32768), "the smallest SmallInt stays itself"},
      {eoMINUS, V(Int(std::numeric_limits<Integer>::min())), Int(std::numeric_limits<Integer>::min()), "Integer"},
      {eoMINUS, V(Large(std::numeric_limits<LargeInt>::min())), Large(std::numeric_limits<LargeInt>::min()), "LargeInt"},
      {eoMINUS, V(Wrd(1)), Wrd(65535), "Word in 16 bits"},
      {eoMINUS, V(Int(5)), Int(-5), "Integer"},
      {eoMINUS, V(Flt(2.5)), Flt(-2.5), "Float"},
      {eoMINUS, V(Bcd("12.5")), Bcd("-12.5"), "BCD"},
      {eoMINUS, V(DateV(1, 1, 2)), Int(-2), "Date as 32 bits"},
      {eoMINUS, NullOf(DIRIDI_INTEGER, 4), std::nullopt, "NULL"},
      {eoPLUS, V(Bcd("-3")), Bcd("-3"), "plus copies"},
      {eoPLUS, NullOf(DIRIDI_FLOAT, 8), std::nullopt, "plus NULL"},
  };
  for (const TUnaryCase& C : Cases) {
    TDIRIDIExprToken Operand, Result;
    LoadOperand(Operand, C.Operand);
    Result.DataType = C.Expected.has_value() ? C.Expected->Type : DIRIDI_INTEGER;
    Result.SetDataSize(C.Expected.has_value() ? C.Expected->Size : 4);
    EvaluateUnaryOperator(C.Op, Operand, Result);
    EXPECT_TRUE(HoldsValue(Result, C.Expected)) << C.Note;
  }
  // BCD does not wrap as the integers do. Its smallest value has no positive counterpart, since
  // the largest one ends in .5807, so negating it raises the error.
  TDIRIDIExprToken Operand, Result;
  SetValue(Operand, Bcd("-922337203685477.5808", 4));
  Result.DataType = DIRIDI_BCD;
  EXPECT_THROW(EvaluateUnaryOperator(eoMINUS, Operand, Result), EDIRIDIFloatError);
}

// A Partial of 0 compares the whole text, and a larger number only that many leading characters.
// 'ABCdef' equals 'abc' with 3 and no case, but 'S' does not equal 'Sm' with 2, because the
// shorter text runs out first.
TEST(OperatorsTest, StringCompareHonoursPartialLengthAndCase) {
  struct TStringCase {
    TDIRIDIExprOperator Op;
    Integer Partial;
    bool CaseInsensitive;
    TOperand Left, Right;
    bool Expected;
    const char* Note;
  };
  // Two NULLs are equal and a NULL differs from any text given here. An untyped right side is
  // never equal, even when its bytes spell the same 'a'.
  const TStringCase Cases[] = {
      {eoEQ, 3, true, V(Str("ABCdef")), V(Str("abc")), true, "partial, no case"},
      {eoEQ, 3, false, V(Str("ABCdef")), V(Str("abc")), false, "partial, case"},
      {eoNE, 3, true, V(Str("ABCdef")), V(Str("abc")), false, "partial <>"},
      {eoEQ, 2, false, V(Str("Smith")), V(Str("Sm")), true, "prefix"},
      {eoEQ, 2, false, V(Str("S")), V(Str("Sm")), false, "shorter text"},
      {eoEQ, 0, true, V(Str("smith")), V(Str("SMITH")), true, "whole text, no case"},
      {eoEQ, 0, false, NullText(), NullOf(DIRIDI_STRING, 1), true, "both NULL"},
      {eoEQ, 0, false, NullText(), V(Str("a")), false, "one NULL"},
      {eoNE, 0, false, NullText(), V(Str("a")), true, "one NULL <>"},
      {eoNE, 0, false, NullText(), NullOf(DIRIDI_STRING, 1), false, "both NULL <>"},
      {eoEQ, 0, false, V(Str("a")), V(Raw(0, {'a', 0})), false, "untyped right"},
      {eoNE, 0, false, V(Str("a")), V(Raw(0, {'a', 0})), true, "untyped right <>"},
  };
  for (const TStringCase& C : Cases) {
    TDIRIDIExprToken Left, Right, Result;
    LoadOperand(Left, C.Left);
    LoadOperand(Right, C.Right);
    Result.DataType = DIRIDI_BOOLEAN;
    EvaluateStringCompare(C.Op, C.Partial, C.CaseInsensitive, Left, Right, Result, 0);
    EXPECT_TRUE(HoldsValue(Result, Bool(C.Expected))) << C.Note;
  }
}

// The size check goes by the declared data sizes, not by the length of the text. Both operands
// hold two characters, yet they are declared large enough for the joined size to pass
// kMaxComputedValueSize.
TEST(OperatorsTest, ConcatenationSizesAreCapped) {
  TDIRIDIExprToken Left, Right, Result;
  SetValue(Left, Str("ab"));
  SetValue(Right, Str("cd"));
  Left.SetDataSize(static_cast<Integer>(kMaxComputedValueSize));
  Right.SetDataSize(2000);
  Result.DataType = DIRIDI_STRING;
  EXPECT_THROW(EvaluateBinaryOperator(eoADD, Left, Right, Result, 0), EDIRIDIError);
  // The same tokens are used again after the error, now with a sum that fits.
  Left.SetDataSize(3);
  EvaluateBinaryOperator(eoADD, Left, Right, Result, 0);
  // Each size includes a closing null, and the joined text needs only one: 3 + 2000 - 1 = 2002.
  EXPECT_EQ(Result.DataSize(), 2002);
  // The right text is appended at the end of the left one, not at its declared size, and both
  // texts have to survive the changes of size above.
  EXPECT_STREQ(reinterpret_cast<const char*>(Result.Value()), "abcd");
}

}  // namespace
}  // namespace diridi
