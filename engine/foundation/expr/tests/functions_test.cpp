/*
 * Runs the expression evaluator's function operators on small trees built by hand, with neither
 * parser nor verifier. A table row becomes a function token with constant arguments, Evaluate
 * computes the token in place, and the token's value, size or NULL state is then compared with the
 * expectation. The evaluator reaches the clock, the data sources and the custom functions through
 * process-wide hooks. The fixtures therefore form layers: every SetUp calls its base first and
 * then installs its own hooks, and TearDown puts back the previous ones before the base does the
 * same.
 */
#include "engine/foundation/expr/functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "engine/foundation/expr/evaluator_services.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/expr/tests/tree_builder_support.h"

namespace diridi {
namespace {

using namespace testing_support;

// One table row. Type, Size and SubType are what the function token declares before evaluation, as
// a verifier would have left them; text sizes count the closing zero, so "ABC" is declared as 4.
// SubType stands last with a default so that most rows can leave it out.
struct TFunctionCase {
  TDIRIDIExprOperator Op;
  std::vector<TOperand> Args;
  Byte Type;
  Integer Size;
  std::optional<TVal> Expected;  // nullopt: NULL
  const char* Note;
  Byte SubType = 0;
};

// The arguments are appended in row order, which is the order the operator reads them in. The
// returned pointer owns the root token, so each call gives a fresh tree that can be evaluated
// without traces of an earlier run.
TDIRIDIExprTreePtr Build(const TFunctionCase& C) {
  TDIRIDIExprToken* F = Typed(NewToken(etFUNC, C.Op, "f"), C.Type, C.Size, C.SubType);
  for (const TOperand& Arg : C.Args) F->AddArgumentExpToken(OperandToken(Arg));
  return TDIRIDIExprTreePtr(F);
}

// The whole part of a TDateTime counts days and the fraction is the time of day: 0.75 * 24 = 18
// hours. The CURRENT_ rows and the cast of a Time to a Timestamp expect exactly this moment, so
// changing it means changing them too.
TDateTime FunctionsNow() { return 45358.75; }  // Thursday 2024-03-07 18:00

class FunctionsTest : public ::testing::Test {
 protected:
  // Installing a clock hands back the one that was active. It must be kept, because the hook
  // outlives the fixture and later tests would otherwise go on seeing the fixed date.
  void SetUp() override { FSavedClock = SetClockFunction(FunctionsNow); }
  void TearDown() override { SetClockFunction(FSavedClock); }

  // Evaluates without a record, so rows may hold constants only. A mismatch is reported with the
  // row's Note and the loop goes on, so one run shows all wrong rows of a table.
  void Check(const std::vector<TFunctionCase>& Cases) {
    for (const TFunctionCase& C : Cases) {
      TDIRIDIExprTreePtr Tree = Build(C);
      Evaluate(Tree.get());
      EXPECT_TRUE(HoldsValue(*Tree, C.Expected)) << C.Note;
    }
  }

  TDIRIDIClockFunction FSavedClock = nullptr;
};

constexpr Byte S = DIRIDI_STRING;
constexpr Byte I = DIRIDI_INTEGER;
constexpr Byte F = DIRIDI_FLOAT;
constexpr Byte L = DIRIDI_LARGEINT;

// An empty text and NULL are the same thing here: SUBSTRING beyond the end, RTRIM of blanks and
// REPEAT 0 times all expect NULL, while LENGTH and POS of NULL give 0. LEFT and RIGHT differ when
// asked for too much: LEFT('abc', 5) gives the whole text, RIGHT('abc', 5) gives NULL.
TEST_F(FunctionsTest, TextFunctions) {
  // Argument order follows the SQL wording, not a common pattern: REPLACE takes the search text,
  // the replacement and then the subject, and TRIM, POS and OCCURS also take the subject last.
  // Positions count from 1, and a start of 0 is read as 1, so FROM 0 FOR 2 still gives two
  // characters.
  Check({
      {eoUPPER, {V(Str("abc"))}, S, 4, Str("ABC"), "UPPER"},
      {eoUPPER, {NullText()}, S, 1, std::nullopt, "UPPER of NULL"},
      {eoLOWER, {V(Str("AbC"))}, S, 4, Str("abc"), "LOWER"},
      {eoSUBSTRING, {V(Str("abcdef")), V(Int(0)), V(Int(2))}, S, 7, Str("ab"), "SUBSTRING FROM 0 FOR 2"},
      {eoSUBSTRING, {V(Str("abc")), V(Int(5))}, S, 4, std::nullopt, "SUBSTRING beyond the end"},
      {eoSUBSTRING, {V(Str("abcdef")), V(Int(3))}, S, 7, Str("cdef"), "SUBSTRING FROM 3"},
      {eoSUBSTRING, {V(Str("abcdef")), V(Int(2)), V(Int(-1))}, S, 7, std::nullopt, "negative length"},
      {eoSUBSTRING, {V(Str("abcdef")), V(Small(2)), V(Large(3))}, S, 7, Str("bcd"), "any integer type"},
      {eoREPLACE, {V(Str("b")), V(Str("xx")), V(Str("abcb"))}, S, 5, Str("axxcxx"), "REPLACE"},
      {eoREPLACE, {V(Str("abc")), NullText(), V(Str("abc"))}, S, 4, std::nullopt, "REPLACE to nothing"},
      {eoREPLACE, {NullText(), V(Str("x")), V(Str("abc"))}, S, 4, Str("abc"), "REPLACE of nothing"},
      {eoPOS, {V(Str("c")), V(Str("abc"))}, I, 4, Int(3), "POS"},
      {eoPOS, {V(Str("z")), V(Str("abc"))}, I, 4, Int(0), "POS absent"},
      {eoPOS, {V(Str("x")), NullText()}, I, 4, Int(0), "POS in NULL"},
      {eoOCCURS, {V(Str("ab")), V(Str("ababab"))}, I, 4, Int(3), "OCCURS"},
      {eoOCCURS, {V(Str("aa")), V(Str("aaaa"))}, I, 4, Int(2), "OCCURS does not overlap"},
      {eoOCCURS, {V(Str("a")), NullText()}, I, 4, Int(0), "OCCURS in NULL"},
      {eoTRIMBOTH, {V(Str("x")), V(Str("xxaxx"))}, S, 6, Str("a"), "TRIM BOTH"},
      {eoTRIMLEADING, {V(Str("x")), V(Str("xxaxx"))}, S, 6, Str("axx"), "TRIM LEADING"},
      {eoTRIMTRAILING, {V(Str("x")), V(Str("xxaxx"))}, S, 6, Str("xxa"), "TRIM TRAILING"},
      {eoTRIMTRAILING, {V(Str(" ")), V(Str("   "))}, S, 4, std::nullopt, "RTRIM of blanks"},
      {eoTRIMBOTH, {V(Str("xyz")), V(Str("xxaxx"))}, S, 6, Str("a"), "only the first character trims"},
      {eoTRIMBOTH, {NullText(), V(Str(" a "))}, S, 4, Str(" a "), "TRIM of no character"},
      {eoTRIMBOTH, {V(Str("x")), NullText()}, S, 1, std::nullopt, "TRIM of NULL"},
      {eoLENGTH, {V(Str("abc"))}, I, 4, Int(3), "LENGTH"},
      {eoLENGTH, {NullText()}, I, 4, Int(0), "LENGTH of NULL is 0"},
      {eoLEFT, {V(Str("abc")), V(Int(5))}, S, 4, Str("abc"), "LEFT longer"},
      {eoLEFT, {V(Str("abc")), V(Int(-1))}, S, 4, std::nullopt, "LEFT negative"},
      {eoLEFT, {V(Str("abc")), V(Int(2))}, S, 4, Str("ab"), "LEFT"},
      {eoRIGHT, {V(Str("abc")), V(Int(5))}, S, 4, std::nullopt, "RIGHT longer"},
      {eoRIGHT, {V(Str("abcdef")), V(Int(2))}, S, 7, Str("ef"), "RIGHT"},
      {eoREPEAT, {V(Str("ab")), V(Int(3))}, S, 7, Str("ababab"), "REPEAT"},
      {eoREPEAT, {V(Str("ab")), V(Int(0))}, S, 1, std::nullopt, "REPEAT 0 times"},
      {eoREPEAT, {V(Str("ab")), V(Int(-3))}, S, 1, std::nullopt, "REPEAT negative"},
      {eoREPEAT, {NullText(), V(Int(3))}, S, 1, std::nullopt, "REPEAT of NULL"},
      {eoCONCAT, {V(Str("ab")), V(Str("cd"))}, S, 5, Str("abcd"), "CONCAT"},
      {eoCONCAT, {V(Str("ab")), NullText()}, S, 3, Str("ab"), "CONCAT with NULL"},
  });
}

// The declared size is only a starting point for a computed text. 'ab' three times is 6 characters
// plus the closing zero, so the size becomes 7 although 3 was declared; 'abcd' a thousand times
// becomes 4001.
TEST_F(FunctionsTest, TextResultsTakeTheirLengthAsSize) {
  TDIRIDIExprTreePtr Tree = Build({eoREPEAT, {V(Str("ab")), V(Int(3))}, S, 3, std::nullopt, ""});
  Evaluate(Tree.get());
  EXPECT_EQ(Tree->DataSize(), 7);
  TDIRIDIExprTreePtr Long = Build({eoREPEAT, {V(Str("abcd")), V(Int(1000))}, S, 5, std::nullopt, ""});
  Evaluate(Long.get());
  EXPECT_EQ(Long->DataSize(), 4001);
  // Building the string up to the first zero proves that the terminator sits right after the 4000
  // characters and that no zero byte got in between.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Long->Value())).size(), 4000U);
}

// 2 * 2147483647 characters do not fit in a 32-bit size, so a product computed in that width would
// wrap around.
TEST_F(FunctionsTest, ComputedSizesAreCheckedBeforeAnythingIsAllocated) {
  TDIRIDIExprTreePtr Repeat = Build({eoREPEAT, {V(Str("ab")), V(Int(2147483647))}, S, 3, std::nullopt, ""});
  EXPECT_THROW(Evaluate(Repeat.get()), EDIRIDIError);
  // Each of the 65000 letters grows to 2000, which makes 130,000,000 characters. That number still
  // fits in a 32-bit integer, so this case depends on a limit on the text size and not on
  // overflow.
  TDIRIDIExprTreePtr Replace = Build(
      {eoREPLACE, {V(Str("a")), V(Str(std::string(2000, 'x'))), V(Str(std::string(65000, 'a')))}, S, 1,
       std::nullopt, ""});
  EXPECT_THROW(Evaluate(Replace.get()), EDIRIDIError);
}

// The trim character comes from a column here instead of a constant, so it has no value until the
// argument is evaluated. The read counter also shows that it is fetched once, not once for each
// end of the text.
TEST_F(FunctionsTest, TrimEvaluatesItsCharacterArgument) {
  TFakeRecord Record;
  Record.Values["Pad"] = Str("*");
  TDIRIDIExprTreePtr Tree(Func(eoTRIMBOTH, {Field("Pad", S, 2), Const(Str("**a*"))}, S, 5));
  Evaluate(Tree.get(), &Record);
  EXPECT_TRUE(HoldsValue(*Tree, Str("a")));
  EXPECT_EQ(Record.Reads, 1);
}

// A text that cannot be converted gives NULL instead of an error, but numbers are squeezed in:
// 70000 as SMALLINT keeps the low 16 bits, 70000 - 65536 = 4464, and -1.9 is cut towards zero. A
// Time has no date of its own and takes the day from the fixture's clock.
TEST_F(FunctionsTest, CastGivesNullForValuesThatDoNotConvert) {
  // Ten characters, cast below into a size of 6, which leaves room for five and the closing zero.
  TVal LongText = Str("abcdefghij");
  Check({
      {eoCAST, {V(Str("abc"))}, I, 4, std::nullopt, "'abc' AS INTEGER"},
      {eoCAST, {V(Flt(-1.9))}, I, 4, Int(-1), "-1.9 AS INTEGER"},
      {eoCAST, {V(Int(70000))}, DIRIDI_SMALLINT, 2, Small(4464), "70000 AS SMALLINT"},
      {eoCAST, {V(Int(5))}, DIRIDI_BOOLEAN, 2, Bool(true), "5 AS BOOLEAN reads 1"},
      {eoCAST, {V(LongText)}, S, 6, Str("abcde"), "a longer text is cut"},
      {eoCAST, {NullOf(I, 4)}, S, 6, std::nullopt, "NULL stays NULL"},
      {eoCAST, {V(Bcd("12.5"))}, S, 20, Str("12.50"), "BCD AS VARCHAR"},
      {eoCAST, {V(TimeV(10, 30))}, DIRIDI_TIMESTAMP, 8, Ts(2024, 3, 7, 10, 30), "Time carries today's date"},
      {eoCAST, {V(Ts(2024, 3, 7, 10, 5))}, DIRIDI_DATE, 4, DateV(2024, 3, 7), "Timestamp AS DATE"},
      {eoCAST, {V(DateV(2024, 3, 7))}, DIRIDI_TIMESTAMP, 8, Ts(2024, 3, 7), "Date AS TIMESTAMP"},
      {eoCAST, {V(Str("2024-13-01"))}, DIRIDI_DATE, 4, std::nullopt, "no such date"},
  });
}

TEST_F(FunctionsTest, CastBetweenTextAndBlobs) {
  // Str makes a string value; changing its type and subtype afterwards turns the same bytes into a
  // memo.
  TVal Memo = Str("memo text");
  Memo.Type = DIRIDI_BLOB;
  Memo.SubType = DIRIDI_MEMO;
  TVal Binary = Raw(DIRIDI_BLOB, {1, 2, 3});
  TVal Memo3 = WithSubType(Str("abc"), DIRIDI_MEMO);
  Memo3.Type = DIRIDI_BLOB;
  Check({
      {eoCAST, {V(Memo)}, S, 5, Str("memo"), "memo into a short string"},
      {eoCAST, {V(Str("abc"))}, DIRIDI_BLOB, 8, Memo3, "string into memo", DIRIDI_MEMO},
  });
  // Source and target are both blobs here, and only the subtype differs: three raw bytes are to
  // become text, which needs a terminator.
  TDIRIDIExprTreePtr Tree(Func(eoCAST, {Const(Binary)}, DIRIDI_BLOB, 8, DIRIDI_MEMO));
  Evaluate(Tree.get());
  // Non-text bytes becoming a memo get one more byte, a zero.
  EXPECT_EQ(Tree->DataSize(), 4);
  EXPECT_EQ(Tree->Value()[3], 0);
  // The qualified name is needed: the variable being declared is itself called Null and already
  // hides the helper function inside its own initializer.
  TDIRIDIExprTreePtr Null(Func(eoCAST, {::diridi::testing_support::Null(S, 1)}, DIRIDI_BLOB, 8, DIRIDI_MEMO));
  Evaluate(Null.get());
  EXPECT_TRUE(Null->IsNull);
  // The NULL memo reports one byte, not the 8 declared for the blob.
  EXPECT_EQ(Null->DataSize(), 1);
}

// Parts that a type does not have read as 0: the hour of a Date, the year of a Time. For the
// Sunday used here the week runs from Monday = 1 to Sunday = 7, and the day of the year is 31 + 29
// + 10 = 70.
TEST_F(FunctionsTest, DateAndTimeFunctions) {
  const TVal Stamp = Ts(2024, 3, 10, 13, 45, 30, 250);  // a Sunday
  // Milliseconds in a day, used to build a Timestamp with a fraction: 0.6 ms after midnight is
  // rounded up to 1 ms.
  const double Day = 86400000.0;
  // The FROMMSECS functions give the part left over after the next larger unit, not the total.
  // 90000000 ms is 25 hours, so HOURS gives 1; 150000 ms gives 2 minutes; 1234.5 gives 234
  // milliseconds. Years have a fixed 365 days, so two of them plus three days give DAYS 3.
  Check({
      {eoEXTRACTYEAR, {V(Stamp)}, I, 4, Int(2024), "YEAR"},
      {eoEXTRACTMONTH, {V(Stamp)}, I, 4, Int(3), "MONTH"},
      {eoEXTRACTDAY, {V(Stamp)}, I, 4, Int(10), "DAY"},
      {eoEXTRACTWEEK, {V(Stamp)}, I, 4, Int(10), "WEEK"},
      {eoEXTRACTDAYOFWEEK, {V(Stamp)}, I, 4, Int(7), "DAYOFWEEK of a Sunday"},
      {eoEXTRACTDAYOFYEAR, {V(Stamp)}, I, 4, Int(70), "DAYOFYEAR"},
      {eoEXTRACTHOUR, {V(Stamp)}, I, 4, Int(13), "HOUR"},
      {eoEXTRACTMINUTE, {V(Stamp)}, I, 4, Int(45), "MINUTE"},
      {eoEXTRACTSECOND, {V(Stamp)}, I, 4, Int(30), "SECOND"},
      {eoEXTRACTMSECOND, {V(Stamp)}, I, 4, Int(250), "MSECOND"},
      {eoEXTRACTMSECOND, {V(TsMs(static_cast<double>(DayOf(2024, 1, 1)) * Day + 0.6))}, I, 4, Int(1),
       "a Timestamp is rounded to whole milliseconds"},
      {eoEXTRACTHOUR, {V(DateV(2024, 3, 10))}, I, 4, Int(0), "HOUR of a Date"},
      {eoEXTRACTYEAR, {V(TimeV(10, 0))}, I, 4, Int(0), "YEAR of a Time"},
      {eoEXTRACTMINUTE, {V(TimeV(10, 7))}, I, 4, Int(7), "MINUTE of a Time"},
      {eoEXTRACTDAY, {V(DateV(2024, 2, 29))}, I, 4, Int(29), "DAY of a Date"},
      {eoEXTRACTYEAR, {NullOf(DIRIDI_DATE, 4)}, I, 4, std::nullopt, "EXTRACT of NULL"},
      {eoMSECSYEARS, {V(Large(2LL * 365 * 86400000 + 5))}, I, 4, Int(2), "YEARSFROMMSECS"},
      {eoMSECSDAYS, {V(Large(2LL * 365 * 86400000 + 3 * 86400000LL))}, I, 4, Int(3), "DAYSFROMMSECS"},
      {eoMSECSHOURS, {V(Int(90000000))}, I, 4, Int(1), "HOURSFROMMSECS"},
      {eoMSECSMINS, {V(Int(150000))}, I, 4, Int(2), "MINSFROMMSECS"},
      {eoMSECSSECS, {V(Flt(61999.9))}, I, 4, Int(1), "SECSFROMMSECS cuts a float"},
      {eoMSECSMSECS, {V(Bcd("1234.5"))}, I, 4, Int(234), "MSECSFROMMSECS of a BCD"},
      {eoMSECSMSECS, {NullOf(I, 4)}, I, 4, std::nullopt, "NULL"},
      {eoCURDATE, {}, DIRIDI_DATE, 4, DateV(2024, 3, 7), "CURRENT_DATE"},
      {eoCURTIME, {}, DIRIDI_TIME, 4, TimeV(18, 0), "CURRENT_TIME"},
      {eoCURTIMESTAMP, {}, DIRIDI_TIMESTAMP, 8, Ts(2024, 3, 7, 18, 0), "CURRENT_TIMESTAMP"},
  });
  // The value differs on each run, so only its shape is checked: 36 characters between two braces
  // make 38, and the declared 39 adds the closing zero.
  TDIRIDIExprTreePtr Guid = Build({eoCURGUID, {}, S, 39, std::nullopt, ""});
  Evaluate(Guid.get());
  const std::string Text(reinterpret_cast<const char*>(Guid->Value()));
  EXPECT_EQ(Text.size(), 38U);
  EXPECT_EQ(Text.front(), '{');
  EXPECT_EQ(Text.back(), '}');
  // A count far beyond the integer range raises an error instead of giving NULL, unlike a cast of
  // unreadable text.
  TDIRIDIExprTreePtr Bad = Build({eoMSECSDAYS, {V(Flt(1e300))}, I, 4, std::nullopt, ""});
  EXPECT_THROW(Evaluate(Bad.get()), EDIRIDIFloatError);
}

// The chosen branch is converted to the function's declared type, so a SmallInt 1 comes out as
// Float 1. A condition of Integer 5 counts as true, and a NULL one takes the ELSE side. IFNULL
// gives its second argument for NULL and its third otherwise. NULLIF is tried with and without a
// third, Boolean argument; its answer follows from the first two either way.
TEST_F(FunctionsTest, ConditionalFunctions) {
  Check({
      {eoIF, {V(Bool(true)), V(Int(1)), V(Int(2))}, I, 4, Int(1), "IF true"},
      {eoIF, {V(Bool(false)), V(Int(1)), V(Int(2))}, I, 4, Int(2), "IF false"},
      {eoIF, {NullOf(DIRIDI_BOOLEAN, 2), V(Int(1)), V(Int(2))}, I, 4, Int(2), "IF NULL takes ELSE"},
      {eoIF, {V(Int(5)), V(Small(1)), V(Flt(2.5))}, F, 8, Flt(1), "IF casts into the common type"},
      {eoIFNULL, {NullOf(I, 4), V(Str("null")), V(Str("value"))}, S, 6, Str("null"), "IFNULL of NULL"},
      {eoIFNULL, {V(Int(0)), V(Str("null")), V(Str("value"))}, S, 6, Str("value"), "IFNULL of a value"},
      {eoCOALESCE, {NullOf(I, 4), NullOf(), V(Int(3))}, I, 4, Int(3), "COALESCE"},
      {eoCOALESCE, {NullOf(I, 4), NullOf()}, I, 4, std::nullopt, "COALESCE of NULLs"},
      {eoNULLIF, {V(Int(1)), V(Int(1)), V(Bool(false))}, I, 4, std::nullopt, "NULLIF equal"},
      {eoNULLIF, {V(Int(1)), V(Int(2)), V(Bool(false))}, I, 4, Int(1), "NULLIF different"},
      {eoNULLIF, {NullOf(I, 4), NullOf(I, 4), V(Bool(false))}, I, 4, std::nullopt, "NULLIF of NULLs"},
      {eoNULLIF, {V(Str("a")), V(Str("b"))}, S, 2, Str("a"), "NULLIF without room of its own"},
  });
}

// CASE holds two argument tokens, one with the conditions and one with the results, matched by
// position. Results must have one entry more than Conditions: the last is the ELSE, given as a
// NULL constant when there is none. The tokens passed in become part of the returned tree, so they
// must not be used in a second one.
TDIRIDIExprTreePtr CaseOf(std::vector<TDIRIDIExprToken*> Conditions, std::vector<TDIRIDIExprToken*> Results) {
  TDIRIDIExprToken* Options = NewToken(etFUNC, eoCASEOPTION);
  for (auto* C : Conditions) Options->AddArgumentExpToken(C);
  TDIRIDIExprToken* Outcomes = NewToken(etFUNC, eoCASERESULT);
  for (auto* R : Results) Outcomes->AddArgumentExpToken(R);
  return TDIRIDIExprTreePtr(Func(eoCASE, {Options, Outcomes}, I, 4));
}

TEST_F(FunctionsTest, CaseTakesTheFirstTrueConditionOrTheElse) {
  TDIRIDIExprTreePtr NoElse = CaseOf({Const(Bool(false))}, {Const(Int(1)), Null()});
  Evaluate(NoElse.get());
  EXPECT_TRUE(NoElse->IsNull);
  // The second and third conditions are both true; 2 and not 3 shows that the search stops at the
  // first match.
  TDIRIDIExprTreePtr Second = CaseOf({Const(Bool(false)), Const(Bool(true)), Const(Bool(true))},
                                     {Const(Int(1)), Const(Int(2)), Const(Int(3)), Const(Int(4))});
  Evaluate(Second.get());
  EXPECT_TRUE(HoldsValue(*Second, Int(2)));
  // A NULL condition counts as not true, so the ELSE is reached. Its SmallInt 3 arrives as an
  // Integer, the type CaseOf declares.
  TDIRIDIExprTreePtr Else = CaseOf({Const(Bool(false)), Null(DIRIDI_BOOLEAN, 2)},
                                   {Const(Int(1)), Const(Int(2)), Const(Small(3))});
  Evaluate(Else.get());
  EXPECT_TRUE(HoldsValue(*Else, Int(3)));
  // Results not taken are not evaluated.
  TFakeRecord Record;
  // The ELSE is a column, and reading it would raise the record's counter. This matters beyond
  // speed, since a branch not taken might fail when evaluated.
  TDIRIDIExprTreePtr Lazy = CaseOf({Const(Bool(true))}, {Const(Int(1)), Field("X", I, 4)});
  Evaluate(Lazy.get(), &Record);
  EXPECT_EQ(Record.Reads, 0);
}

// Which bad inputs give NULL is decided per function: ACOS(2), LOG(0), COT(0), MOD by 0 and an
// overflowing EXP do, while SQRT(-1) and an overflowing POWER raise errors and are tested
// separately. The rounding rows use 2.25 because it is exact in binary, so it is a true half at
// one decimal place.
TEST_F(FunctionsTest, NumericFunctions) {
  const double Pi = 3.141592653589793;
  // The smallest integers have no positive counterpart, so ABS gives them back unchanged. 257
  // places are read as 1, since 257 = 256 + 1 and only the low byte counts. 9007199254740993 is
  // 2^53 + 1, which a double cannot hold; CEILING must therefore leave a LargeInt alone and not
  // pass it through floating point.
  Check({
      {eoABS, {V(Int(-5))}, I, 4, Int(5), "ABS"},
      {eoABS, {V(Small(-32768))}, DIRIDI_SMALLINT, 2, Small(-32768), "ABS of the smallest SmallInt"},
      {eoABS, {V(Large(std::numeric_limits<LargeInt>::min()))}, L, 8,
       Large(std::numeric_limits<LargeInt>::min()), "ABS of the smallest LargeInt"},
      {eoABS, {V(Wrd(65535))}, DIRIDI_WORD, 2, Wrd(65535), "ABS of a Word"},
      {eoABS, {V(Flt(-2.5))}, F, 8, Flt(2.5), "ABS of a Float"},
      {eoABS, {V(Bcd("-1.5"))}, DIRIDI_BCD, 34, Bcd("1.5"), "ABS of a BCD"},
      {eoABS, {NullOf(I, 4)}, I, 4, std::nullopt, "ABS of NULL"},
      {eoROUND, {V(Flt(2.25)), V(Int(1))}, F, 8, Flt(2.3), "ROUND half up"},
      {eoROUND, {V(Flt(-2.25)), V(Int(1))}, F, 8, Flt(-2.3), "ROUND half away from zero"},
      {eoROUND, {V(Flt(2.5))}, F, 8, Flt(3), "ROUND to 0 places"},
      {eoROUND, {V(Flt(2.25)), V(Int(257))}, F, 8, Flt(2.3), "ROUND takes the low byte of the places"},
      {eoROUND, {V(Bcd("2.5"))}, DIRIDI_BCD, 34, Bcd("3"), "ROUND a BCD"},
      {eoROUND, {V(Int(7)), V(Int(2))}, I, 4, Int(7), "ROUND an Integer"},
      {eoTRUNCATE, {V(Flt(2.349)), V(Int(2))}, F, 8, Flt(2.34), "TRUNCATE"},
      {eoTRUNCATE, {V(Bcd("-2.57")), V(Int(1))}, DIRIDI_BCD, 34, Bcd("-2.5"), "TRUNCATE a BCD"},
      {eoTRUNCATE, {NullOf(F, 8), V(Int(1))}, F, 8, std::nullopt, "TRUNCATE NULL"},
      {eoMOD, {V(Int(7)), V(Int(3))}, I, 4, Int(1), "MOD"},
      {eoMOD, {V(Int(7)), V(Int(0))}, I, 4, std::nullopt, "MOD by 0"},
      {eoACOS, {V(Int(1))}, F, 8, Flt(0), "ACOS"},
      {eoACOS, {V(Int(2))}, F, 8, std::nullopt, "ACOS out of its domain"},
      {eoASIN, {V(Flt(-2))}, F, 8, std::nullopt, "ASIN out of its domain"},
      {eoASIN, {V(Int(0))}, F, 8, Flt(0), "ASIN"},
      {eoATAN, {V(Int(0))}, F, 8, Flt(0), "ATAN"},
      {eoCOS, {V(Int(0))}, F, 8, Flt(1), "COS"},
      {eoCOT, {V(Int(0))}, F, 8, std::nullopt, "COT of 0"},
      {eoCOT, {V(Flt(Pi / 4))}, F, 8, Flt(1.0 / std::tan(Pi / 4)), "COT"},
      {eoDEGREES, {V(Flt(Pi))}, F, 8, Flt(180), "DEGREES"},
      {eoEXP, {V(Int(0))}, F, 8, Flt(1), "EXP"},
      {eoEXP, {V(Int(1000))}, F, 8, std::nullopt, "EXP overflowing"},
      {eoLOG, {V(Int(0))}, F, 8, std::nullopt, "LOG of 0"},
      {eoLOG, {V(Int(1))}, F, 8, Flt(0), "LOG"},
      {eoLOG10, {V(Bcd("100"))}, F, 8, Flt(2), "LOG10 of a BCD"},
      {eoLOG10, {V(Int(-1))}, F, 8, std::nullopt, "LOG10 of a negative"},
      {eoRADIANS, {V(Int(180))}, F, 8, Flt(Pi), "RADIANS"},
      {eoSIN, {V(Int(0))}, F, 8, Flt(0), "SIN"},
      {eoSQRT, {V(Wrd(4))}, F, 8, Flt(2), "SQRT"},
      {eoTAN, {V(Int(0))}, F, 8, Flt(0), "TAN"},
      {eoSQRT, {NullOf(F, 8)}, F, 8, std::nullopt, "SQRT of NULL"},
      {eoATAN2, {V(Int(1)), V(Int(1))}, F, 8, Flt(Pi / 4), "ATAN2"},
      {eoATAN2, {NullOf(I, 4), V(Int(1))}, F, 8, std::nullopt, "ATAN2 with NULL"},
      {eoPOWER, {V(Int(2)), V(Int(10))}, F, 8, Flt(1024), "POWER"},
      {eoPOWER, {V(Int(2)), NullOf(I, 4)}, F, 8, std::nullopt, "POWER with NULL"},
      {eoCEILING, {V(Flt(2.1))}, L, 8, Large(3), "CEILING"},
      {eoFLOOR, {V(Flt(-2.1))}, L, 8, Large(-3), "FLOOR"},
      {eoCEILING, {V(Flt(-2.9))}, L, 8, Large(-2), "CEILING of a negative"},
      {eoFLOOR, {V(Flt(5e9 + 0.5))}, L, 8, Large(5000000000), "FLOOR in 64 bits"},
      {eoCEILING, {V(Bcd("2.0001", 4))}, L, 8, Large(3), "CEILING of a BCD"},
      {eoFLOOR, {V(Bcd("-0.5"))}, L, 8, Large(-1), "FLOOR of a BCD"},
      {eoCEILING, {V(Large(9007199254740993))}, L, 8, Large(9007199254740993), "CEILING of a LargeInt is exact"},
      {eoFLOOR, {NullOf(F, 8)}, L, 8, std::nullopt, "FLOOR of NULL"},
      {eoPI, {}, F, 8, Flt(Pi), "PI"},
      {eoSIGN, {V(Int(-5))}, I, 4, Int(-1), "SIGN"},
      {eoSIGN, {V(Flt(0))}, I, 4, Int(0), "SIGN of 0"},
      {eoSIGN, {V(Bcd("2"))}, I, 4, Int(1), "SIGN of a BCD"},
      {eoSIGN, {NullOf(F, 8)}, I, 4, std::nullopt, "SIGN of NULL"},
      {eoRAND, {V(Int(0))}, F, 8, Flt(0), "RAND of an empty range"},
  });
}

// These cases must not quietly turn into NULL. The BCD row holds the digits of the smallest 64-bit
// integer with four decimals, so its absolute value is one step too large; unlike ABS of the
// smallest integers, this is an error.
TEST_F(FunctionsTest, FloatErrorsThatAreNotNullAreRaised) {
  const std::vector<TFunctionCase> Raising = {
      {eoSQRT, {V(Int(-1))}, F, 8, std::nullopt, "SQRT(-1)"},
      {eoPOWER, {V(Int(-1)), V(Flt(0.5))}, F, 8, std::nullopt, "POWER(-1, 0.5)"},
      {eoPOWER, {V(Int(10)), V(Int(400))}, F, 8, std::nullopt, "POWER overflowing"},
      {eoCEILING, {V(Flt(1e30))}, L, 8, std::nullopt, "CEILING beyond 64 bits"},
      {eoFLOOR, {V(Flt(std::nan("")))}, L, 8, std::nullopt, "FLOOR of NaN"},
      {eoDEGREES, {V(Flt(1e308))}, F, 8, std::nullopt, "DEGREES overflowing"},
      {eoABS, {V(Bcd("-922337203685477.5808", 4))}, DIRIDI_BCD, 34, std::nullopt, "ABS of the smallest BCD"},
  };
  for (const TFunctionCase& C : Raising) {
    TDIRIDIExprTreePtr Tree = Build(C);
    // The narrower float error is expected, not just the base error class, so a failure for
    // another reason does not pass.
    EXPECT_THROW(Evaluate(Tree.get()), EDIRIDIFloatError) << C.Note;
  }
}

// RAND without an argument lies in [0, 1); with 10 it is a whole number from 0 to 9, although the
// type is Float. The values are random, so the test repeats the draw and prints the offending
// value on failure.
TEST_F(FunctionsTest, RandStaysInItsRange) {
  for (int N = 0; N < 200; ++N) {
    TDIRIDIExprTreePtr Unit = Build({eoRAND, {}, F, 8, std::nullopt, ""});
    Evaluate(Unit.get());
    const double U = GetFloatValue(Unit->Value());
    EXPECT_TRUE(U >= 0.0 && U < 1.0) << U;
    TDIRIDIExprTreePtr Whole = Build({eoRAND, {V(Int(10))}, F, 8, std::nullopt, ""});
    Evaluate(Whole.get());
    const double W = GetFloatValue(Whole->Value());
    EXPECT_TRUE(W >= 0.0 && W < 10.0 && W == std::floor(W)) << W;
  }
}

// Outside of grouping, an aggregate just passes its first argument on, along with that argument's
// type: SUM is declared as Integer here but ends up as SmallInt.
TEST_F(FunctionsTest, AggregatesHandOverTheirArgumentsValue) {
  TFakeRecord Record;
  Record.Values["Qty"] = Small(7);
  TDIRIDIExprTreePtr Sum(Func(eoSUM, {Field("Qty", DIRIDI_SMALLINT, 2)}, I, 4));
  Evaluate(Sum.get(), &Record);
  EXPECT_EQ(Sum->DataType, DIRIDI_SMALLINT);
  EXPECT_TRUE(HoldsValue(*Sum, Small(7)));
  TDIRIDIExprTreePtr Count(Func(eoCOUNT, {Field("*", 0, 0)}, I, 4));
  Evaluate(Count.get(), &Record);
  // Still the one read made by SUM: the star of COUNT(*) is not a column and must not be fetched.
  EXPECT_EQ(Record.Reads, 1);
  TDIRIDIExprTreePtr List(Func(eoLIST, {Const(Str("a")), Field("Qty", DIRIDI_SMALLINT, 2)}, DIRIDI_BLOB, 8));
  Evaluate(List.get(), &Record);
  // One read more than before: LIST evaluates its second argument as well, although its value is
  // that of the first.
  EXPECT_EQ(Record.Reads, 2);
  EXPECT_TRUE(HoldsValue(*List, Str("a")));
}

// ---- later layers ----

struct TFakeOwner : TDIRIDIBaseObject {
  AnsiString Name;
};

// Stands in for the layers that own cursors and queries. It recognises a source by its address
// alone, so just Cursor gets real answers, and it records what it was asked.
class TFakeSources : public TDIRIDIExprDataSources {
 public:
  std::optional<bool> TextSearch(TDIRIDIBaseObject* Owner, Word FieldNumber, const AnsiString& FieldName,
                                 std::string_view Words, const Byte* Value, Integer ValueLength) override {
    // Logged before the owner is checked, so refused calls are recorded too. The entry reads
    // words|column|field number|value, with the value cut to ValueLength.
    Calls.push_back(std::string(Words) + "|" + FieldName + "|" + std::to_string(FieldNumber) + "|" +
                    std::string(reinterpret_cast<const char*>(Value), static_cast<size_t>(ValueLength)));
    if (Owner != &Cursor) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(Value), static_cast<size_t>(ValueLength)).find(Words) !=
           std::string_view::npos;
  }
  std::optional<Integer> TextOccurs(TDIRIDIBaseObject* Owner, Word, const AnsiString&, std::string_view,
                                    const Byte*, Integer ValueLength) override {
    if (Owner != &Cursor) return std::nullopt;
    // Gives back the length it received instead of a count, so that a test can see which length
    // the evaluator passed.
    return ValueLength;
  }
  // 41 and -1 both differ from 0, the evaluator's own answer when no table is attached.
  Integer LastAutoInc(TDIRIDIBaseObject* SourceTable) override { return SourceTable == &Cursor ? 41 : -1; }
  std::optional<AnsiString> TableName(TDIRIDIBaseObject* Source) override {
    if (Source == &Cursor) return AnsiString("Customer");
    return std::nullopt;
  }
  // Keeps the token's address so that a test can tell which node was handed over. The pointers are
  // not owned and are only good while the tree lives.
  bool SubSelectHasRows(TDIRIDIBaseObject* QueryManager, TDIRIDIExprToken& Token) override {
    SubSelects.push_back(&Token);
    return QueryManager == &Cursor;
  }

  TFakeOwner Cursor;
  std::vector<std::string> Calls;
  std::vector<TDIRIDIExprToken*> SubSelects;
};

// Adds the fake data sources to the fixed clock. FSources is a member and dies with the fixture,
// so TearDown has to take it out of the hook again, or the evaluator would keep a dangling
// pointer.
class ExternalFunctionsTest : public FunctionsTest {
 protected:
  void SetUp() override {
    FunctionsTest::SetUp();
    FPrevious = InstallExprDataSources(&FSources);
  }
  void TearDown() override {
    InstallExprDataSources(FPrevious);
    FunctionsTest::TearDown();
  }
  TFakeSources FSources;
  TDIRIDIExprDataSources* FPrevious = nullptr;
};

// Gives every column the same text of 19 characters. Setting DataSource is the important part: it
// tells the evaluator whom to ask about the column. Owner must be the TFakeSources that the test
// passes to EvaluateExpression.
void CursorColumnCallback(void* Owner, void*, TDIRIDIExprToken& Token) {
  auto* Sources = static_cast<TFakeSources*>(Owner);
  SetValue(Token, Str("the quick brown fox"));
  Token.DataSource = &Sources->Cursor;
}

TEST_F(ExternalFunctionsTest, TextSearchAsksTheColumnsOwner) {
  TDIRIDIExprTreePtr Search(Func(eoTEXTSEARCH, {Const(Str("quick")), Field("Notes", S, 100)}, DIRIDI_BOOLEAN, 2));
  // No verifier has run on this tree, so the field number is set by hand; it turns up again as the
  // 3 in the recorded call.
  Search->GetArgumentExpToken(1)->FieldNumber = 3;
  EvaluateExpression(Search.get(), nullptr, &FSources, CursorColumnCallback, 0);
  EXPECT_TRUE(HoldsValue(*Search, Bool(true)));
  ASSERT_EQ(FSources.Calls.size(), 1U);
  EXPECT_EQ(FSources.Calls[0], "quick|Notes|3|the quick brown fox");
  TDIRIDIExprTreePtr Occurs(Func(eoTEXTOCCURS, {Const(Str("fox")), Field("Notes", S, 100)}, I, 4));
  EvaluateExpression(Occurs.get(), nullptr, &FSources, CursorColumnCallback, 0);
  // 19 is the length of the column's text without a closing zero, as returned by the fake.
  EXPECT_TRUE(HoldsValue(*Occurs, Int(19)));
  // A column without an owner: False and 0.
  TFakeRecord Record;
  Record.Values["Notes"] = Str("quick");
  // The text does contain the word, so False can only come from the column having no owner.
  TDIRIDIExprTreePtr Orphan(Func(eoTEXTSEARCH, {Const(Str("quick")), Field("Notes", S, 100)}, DIRIDI_BOOLEAN, 2));
  Evaluate(Orphan.get(), &Record);
  EXPECT_TRUE(HoldsValue(*Orphan, Bool(false)));
}

// The table is taken from the function token's own DataSource; the name in the argument does not
// lead to it. Without one the answer is 0, not the -1 the fake gives for a table it does not know.
TEST_F(ExternalFunctionsTest, LastAutoIncReadsTheAttachedSourceTable) {
  TDIRIDIExprTreePtr Attached(Func(eoLASTAUTOINC, {Const(Str("Customer"))}, I, 4));
  Attached->DataSource = &FSources.Cursor;
  Evaluate(Attached.get());
  EXPECT_TRUE(HoldsValue(*Attached, Int(41)));
  TDIRIDIExprTreePtr Detached(Func(eoIDENTCURRENT, {Const(Str("Customer"))}, I, 4));
  Evaluate(Detached.get());
  EXPECT_TRUE(HoldsValue(*Detached, Int(0)));
}

TEST_F(ExternalFunctionsTest, SubSelectInAsksTheQueryManager) {
  TDIRIDIExprToken* SubSelect = Field("SELECT", 0, 0);
  // The query manager travels in the SourceObject of the subselect argument, which is the second
  // operand of IN.
  SubSelect->SourceObject = &FSources.Cursor;
  TDIRIDIExprTreePtr In(Ext(eoSUBIN, {Const(Int(1)), SubSelect}));
  Evaluate(In.get());
  EXPECT_TRUE(HoldsValue(*In, Bool(true)));
  ASSERT_EQ(FSources.SubSelects.size(), 1U);
  // The manager receives the whole IN token, not the subselect, so it can reach the left operand
  // too.
  EXPECT_EQ(FSources.SubSelects[0], In.get());
  // This subselect has no query manager, which counts as finding no rows, so NOT IN is True.
  TDIRIDIExprTreePtr NotIn(Ext(eoNOTSUBIN, {Const(Int(1)), Field("SELECT", 0, 0)}));
  Evaluate(NotIn.get());
  EXPECT_TRUE(HoldsValue(*NotIn, Bool(true)));
}

// Uses the base fixture on purpose: neither the fake sources nor the custom function hooks are
// installed here.
TEST_F(FunctionsTest, LaterLayersAbsentGiveTheirEmptyAnswers) {
  Check({
      {eoTEXTSEARCH, {V(Str("a")), V(Str("a"))}, DIRIDI_BOOLEAN, 2, Bool(false), "TEXTSEARCH"},
      {eoTEXTOCCURS, {V(Str("a")), V(Str("a"))}, I, 4, Int(0), "TEXTOCCURS"},
      {eoLASTAUTOINC, {V(Str("T"))}, I, 4, Int(0), "LASTAUTOINC"},
      {eoCUSTOMFUNC, {V(Int(1))}, I, 4, std::nullopt, "custom function"},
  });
}

// ---- custom functions ----

struct TCall {
  // Copies of what the hook was given, kept so that they can be checked after Evaluate has
  // returned.
  std::vector<TDIRIDICustomFunctionParam> Params;
  std::vector<Byte> Buffer;
  std::string Name;
};
// Global because the hook is a plain function with no access to the fixture. It keeps the last
// call until the next one, so read it only after an evaluation that reaches the hook.
TCall gLastCall;
int gCallMode = 0;  // 0 answer, 1 no result, 2 throw

void FakeCaller(const TDIRIDIFunctionDefinition& Definition, const std::vector<TDIRIDICustomFunctionParam>& Params,
                const Byte* ParamBuffer, Byte, Byte, std::optional<std::vector<Byte>>& Result) {
  gLastCall.Params = Params;
  size_t Size = 0;
  // Each pass overwrites Size, so the last parameter decides; this relies on parameters lying in
  // ascending order. A slot is one presence byte followed by the data: an Integer at offset 6 ends
  // at 6 + 1 + 4 = 11.
  for (const auto& P : Params) Size = static_cast<size_t>(P.Offset + 1 + P.DataSize);
  gLastCall.Buffer.assign(ParamBuffer, ParamBuffer + Size);
  gLastCall.Name = Definition.Name();
  // Leaves Result empty, which is how an application says that it has no answer.
  if (gCallMode == 1) return;
  if (gCallMode == 2) throw EDIRIDIError("the application failed");
  Result = std::vector<Byte>{'o', 'k', 0};
}

TDIRIDIFunctionDefinition gDefinition;
// Returning nullptr marks the name as unknown. The definition is returned by address, so it must
// stay in place while an expression is evaluated.
const TDIRIDIFunctionDefinition* FunctionLookup(const AnsiString& Name) {
  return Name == "Twice" || Name == "TWICE" ? &gDefinition : nullptr;
}

class CustomFunctionTest : public ExternalFunctionsTest {
 protected:
  // The definition is global and is rebuilt for each test, so changes made by one test do not
  // reach the next. Parameters are numbered from 1: a text, an Integer and a text.
  void SetUp() override {
    ExternalFunctionsTest::SetUp();
    gDefinition = TDIRIDIFunctionDefinition{};
    gDefinition.SetName("Twice");
    gDefinition.ResultType = S;
    gDefinition.SetParam(1, S, 0);
    gDefinition.SetParam(2, I, 0);
    gDefinition.SetParam(3, S, 0);
    FPreviousLookup = InstallFunctionLookup(FunctionLookup);
    FPreviousCaller = InstallCustomFunctionCaller(FakeCaller);
    gCallMode = 0;
  }
  void TearDown() override {
    InstallFunctionLookup(FPreviousLookup);
    InstallCustomFunctionCaller(FPreviousCaller);
    ExternalFunctionsTest::TearDown();
  }

  // One call with the three interesting kinds of argument: a column with a table alias, a number
  // and a text of blanks only. The declared result size of 513 is far larger than the hook's
  // answer, so a size taken from the result is easy to tell apart.
  TDIRIDIExprTreePtr Call() {
    TDIRIDIExprToken* Column = Field("Name", S, 20);
    Column->SourceAlias = "c";
    return TDIRIDIExprTreePtr(
        Func(eoCUSTOMFUNC, {Column, Const(Int(7)), Const(Str("   "))}, S, 513, 0, "Twice"));
  }

  TDIRIDIFunctionLookup FPreviousLookup = nullptr;
  TDIRIDICustomFunctionCaller FPreviousCaller = nullptr;
};

TEST_F(CustomFunctionTest, ParametersAreLaidOutAsTheHookExpects) {
  TFakeRecord Record;
  Record.Values["Name"] = Str("ab  ");
  TDIRIDIExprTreePtr Tree = Call();
  Evaluate(Tree.get(), &Record);
  EXPECT_TRUE(HoldsValue(*Tree, Str("ok")));
  // 'o', 'k' and the closing zero: the size follows the hook's answer and not the declared 513.
  EXPECT_EQ(Tree->DataSize(), 3);
  EXPECT_EQ(gLastCall.Name, "Twice");
  ASSERT_EQ(gLastCall.Params.size(), 3U);
  const auto& P = gLastCall.Params;
  // A column is named alias, column and position, while other arguments get Param_ and their
  // position. The position keeps names distinct when a column is passed twice.
  EXPECT_EQ(P[0].FieldName, "c_Name_1");
  EXPECT_EQ(P[1].FieldName, "Param_2");
  EXPECT_EQ(P[2].FieldName, "Param_3");
  EXPECT_EQ(P[0].FieldNum, 1);
  EXPECT_EQ(P[0].Offset, 0);
  // Four characters, two of them blanks, plus the closing zero. The slot keeps this size though
  // the text in it is shortened, so the next one starts at 1 + 5 = 6 and the third at 6 + 1 + 4 =
  // 11.
  EXPECT_EQ(P[0].DataSize, 5);
  EXPECT_EQ(P[1].Offset, 6);
  EXPECT_EQ(P[1].DataType, I);
  EXPECT_EQ(P[2].Offset, 11);
  const std::vector<Byte>& B = gLastCall.Buffer;
  // The text arrives without its trailing blanks; blanks alone are absent.
  EXPECT_EQ(B[0], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&B[1])), "ab");
  EXPECT_EQ(B[6], 1);
  EXPECT_EQ(GetIntegerValue(&B[7]), 7);
  // The presence byte of the third slot: a text of blanks arrives as NULL, in line with empty text
  // being NULL elsewhere.
  EXPECT_EQ(B[11], 0);
}

TEST_F(CustomFunctionTest, ColumnsOfNamedTablesArePrefixedWithTheTableName) {
  TDIRIDIExprTreePtr Tree = Call();
  // The function token and, through the callback, the column both point to Cursor. Its table name
  // then takes the place of the alias "c" in the parameter name.
  Tree->DataSource = &FSources.Cursor;
  EvaluateExpression(Tree.get(), nullptr, &FSources, CursorColumnCallback, 0);
  EXPECT_EQ(gLastCall.Params[0].FieldName, "Customer_Name_1");
}

TEST_F(CustomFunctionTest, LongTextGoesAsAMemoReference) {
  TFakeRecord Record;
  Record.Values["Name"] = Str(std::string(600, 'x'));
  TDIRIDIExprTreePtr Tree = Call();
  Evaluate(Tree.get(), &Record);
  const auto& P = gLastCall.Params[0];
  EXPECT_EQ(P.DataType, DIRIDI_BLOB);
  EXPECT_EQ(P.SubType, DIRIDI_MEMO);
  EXPECT_EQ(P.DataSize, 8);
  ASSERT_NE(P.BlobData, nullptr);
  EXPECT_EQ(P.BlobData[599], 'x');
  // For a long text the slot holds a reference instead of characters: after the presence byte
  // comes the length, and the text itself is reached through BlobData.
  EXPECT_EQ(GetIntegerValue(&gLastCall.Buffer[1]), 600);
}

TEST_F(CustomFunctionTest, NoResultFailuresAndUnknownNamesGiveNull) {
  // An exception thrown by the application's function does not stop the evaluation; it ends as
  // NULL, just like a missing result.
  for (int Mode : {1, 2}) {
    gCallMode = Mode;
    TDIRIDIExprTreePtr Tree = Call();
    Evaluate(Tree.get());
    EXPECT_TRUE(Tree->IsNull) << Mode;
  }
  // Back to answering normally, so that the NULL below can only come from the lookup not knowing
  // "Thrice".
  gCallMode = 0;
  TDIRIDIExprTreePtr Unknown(Func(eoCUSTOMFUNC, {}, S, 10, 0, "Thrice"));
  Evaluate(Unknown.get());
  EXPECT_TRUE(Unknown->IsNull);
}

}  // namespace
}  // namespace diridi
