// Filter texts end to end: parsed, verified and prepared as a cursor does
// it, then evaluated against records of a small table.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/expr/tests/filter_table_support.h"
#include "engine/foundation/expr/tests/tree_builder_support.h"

namespace diridi {
namespace {

using namespace testing_support;

// Record values are keyed by the column name as the filter writes it.
TDIRIDIExprTreePtr PreparedFilter(const std::string& Text, bool CaseInsensitive = false) {
  // Built on the first call and shared by later ones, so each filter is prepared against the same
  // columns. Name has size 21, room for twenty characters and the terminator.
  static testing::TColumnTable Table({{"Name", DIRIDI_STRING, 21},
                                      {"Qty", DIRIDI_INTEGER, 4},
                                      {"Small", DIRIDI_SMALLINT, 2},
                                      {"Price", DIRIDI_BCD, 34, 0, 2},
                                      {"Born", DIRIDI_DATE, 4},
                                      {"Flag", DIRIDI_BOOLEAN, 2},
                                      {"Rate", DIRIDI_FLOAT, 8}});
  return Table.PreparedFilter(Text, FakeFieldCallback, CaseInsensitive);
}

// A column missing from Record reads as NULL, so an empty map stands for a record whose fields are
// all NULL.
struct TFilterTextCase {
  const char* Filter;
  std::map<std::string, TVal> Record;
  bool Expected;
};

TDateTime FilterTextNow() { return 45358.75; }  // 2024-03-07 18:00

// Each row of a test is one filter, one record and whether the record passes. The clock is fixed
// because the current_date row expects March 7.
class FilterTextTest : public ::testing::Test {
 protected:
  void SetUp() override { FSavedClock = SetClockFunction(FilterTextNow); }
  void TearDown() override { SetClockFunction(FSavedClock); }

  void Check(const std::vector<TFilterTextCase>& Cases) {
    for (const TFilterTextCase& C : Cases) {
      // Each row gets a tree and a record of its own, so no value computed for one row can reach
      // the next.
      TDIRIDIExprTreePtr Tree = PreparedFilter(C.Filter);
      TFakeRecord Record;
      Record.Values = C.Record;
      Evaluate(Tree.get(), &Record);
      // A NULL result rejects the record just as false does. IsNull is tested first so that the
      // value of a NULL node is not read.
      EXPECT_EQ(!Tree->IsNull && GetWordValue(Tree->Value()) != 0, C.Expected) << C.Filter;
    }
  }

  TDIRIDIClockFunction FSavedClock = nullptr;
};

// NULL text behaves as empty text here: it equals '' and sorts before 'A'. A trailing asterisk in
// a compared literal matches the rest, but one in the middle is an ordinary character. In a
// prepared filter LIKE '%' accepts NULL too, whereas the bare LIKE node in the evaluator tests
// does not.
TEST_F(FilterTextTest, Comparisons) {
  // Constants outside the column's type must not change the answer. If 3.7 were simply cut to 3,
  // Qty = 3.7 would accept 3. If 40000 wrapped to -25536, Small > 40000 would accept 32767. IN
  // stops at its match, so the 1/0 after the 3 does no harm. Integer addition wraps, the slash
  // keeps fractions, and mod takes the sign of its left operand.
  Check({
      {"Name = 'O''Brien'", {{"Name", Str("O'Brien")}}, true},
      {"Name = ''", {}, true},
      {"Name = ''", {{"Name", Str("x")}}, false},
      {"Name is null", {}, true},
      {"Name is not null", {{"Name", Str("x")}}, true},
      {"Name < 'A'", {}, true},
      {"Name = 'Sm*'", {{"Name", Str("Smith")}}, true},
      {"Name = 'Sm*'", {{"Name", Str("S")}}, false},
      {"Name = '*'", {}, true},
      {"Name <> '*'", {{"Name", Str("x")}}, false},
      {"Name = 'a*b'", {{"Name", Str("a*b")}}, true},
      {"Name like 'ab%'", {{"Name", Str("abc")}}, true},
      {"Name like 'a_c%'", {{"Name", Str("abcd")}}, true},
      {"Name like '%b'", {{"Name", Str("ab")}}, true},
      {"Name like 'ab\\%%' escape '\\'", {{"Name", Str("ab%c")}}, true},
      {"Name like 'ab\\%%' escape '\\'", {{"Name", Str("abc")}}, false},
      {"Name like '%'", {}, true},
      {"Name not like '%'", {{"Name", Str("x")}}, false},
      {"upper(Name) = upper('smith')", {{"Name", Str("Smith")}}, true},
      {"Qty = 3.7", {{"Qty", Int(3)}}, false},
      {"Qty = 3.7", {{"Qty", Int(4)}}, false},
      {"Qty <> 3.7", {{"Qty", Int(3)}}, true},
      {"Qty < 3.7", {{"Qty", Int(3)}}, true},
      {"Qty <= 3.7", {{"Qty", Int(4)}}, false},
      {"Qty > 3.7", {{"Qty", Int(4)}}, true},
      {"Qty >= 3.7", {{"Qty", Int(3)}}, false},
      {"Qty >= -3.7", {{"Qty", Int(-3)}}, true},
      {"Small > 40000", {{"Small", Small(32767)}}, false},
      {"Small < 40000", {{"Small", Small(32767)}}, true},
      {"Qty between 2.5 and 3.5", {{"Qty", Int(3)}}, true},
      {"Qty between 2.5 and 3.5", {{"Qty", Int(2)}}, false},
      {"Qty in (3.5, 4)", {{"Qty", Int(3)}}, false},
      {"Qty in (3.5, 4)", {{"Qty", Int(4)}}, true},
      {"Qty > 2 * 3", {{"Qty", Int(7)}}, true},
      {"not (1 = 2)", {}, true},
      {"Flag", {{"Flag", Bool(true)}}, true},
      {"Qty", {{"Qty", Int(0)}}, false},
      {"Born = '2005-01-01'", {{"Born", DateV(2005, 1, 1)}}, true},
      {"Price > 12.49", {{"Price", Bcd("12.5")}}, true},
      {"Price = 12.5", {{"Price", Bcd("12.5")}}, true},
      {"Rate = 1.00005", {{"Rate", Flt(1.00005)}}, true},
      {"3 in (1, 2, 3, 1/0)", {}, true},
      {"false and Flag", {{"Flag", Bool(true)}}, false},
      {"Qty mod 0 is null", {{"Qty", Int(5)}}, true},
      {"-7 mod 3 = -1", {}, true},
      {"7 / 2 = 3.5", {}, true},
      {"2147483647 + 1 = -2147483648", {}, true},
  });
}

// Text functions that end up with no characters give NULL, as rtrim('   ') and substring('abc'
// from 5) do, while length and pos count NULL text as 0. Asking for more characters than exist
// differs by side: left('abc', 5) returns the whole text, right('abc', 5) returns NULL.
TEST_F(FilterTextTest, Functions) {
  // A start of 0 in substring acts like 1 and costs no characters. Weekdays run from Monday as 1,
  // so Sunday 2024-03-10 gives 7. yearsfrommsecs counts years of 365 days: 63072000000 / 86400000
  // = 730 days, which is 2 years. Casts follow the plain conversion, so 70000 wraps to 4464, and a
  // cast that fails gives NULL.
  Check({
      {"substring('abcdef' from 0 for 2) = 'ab'", {}, true},
      {"substring('abc' from 5) is null", {}, true},
      {"substring(Name, 3) = 'cdef'", {{"Name", Str("abcdef")}}, true},
      {"right('abc', 5) is null", {}, true},
      {"left('abc', 5) = 'abc'", {}, true},
      {"length(Name) = 0", {}, true},
      {"pos('x' in Name) = 0", {}, true},
      {"upper(Name) is null", {}, true},
      {"trim(both 'x' from 'xxaxx') = 'a'", {}, true},
      {"trim(leading Name from 'xxaxx') = 'axx'", {{"Name", Str("x")}}, true},
      {"rtrim('   ') is null", {}, true},
      {"replace('b' with 'xx' in Name) = 'axxc'", {{"Name", Str("abc")}}, true},
      {"occurs('ab' in Name) = 2", {{"Name", Str("abab")}}, true},
      {"repeat(Name for 2) = 'abab'", {{"Name", Str("ab")}}, true},
      {"concat(Name with '!') = 'hi!'", {{"Name", Str("hi")}}, true},
      {"Name || '!' = 'hi!'", {{"Name", Str("hi")}}, true},
      {"cast('abc' as integer) is null", {}, true},
      {"cast(-1.9 as integer) = -1", {}, true},
      {"cast(Price as varchar(10)) = '12.50'", {{"Price", Bcd("12.5")}}, true},
      {"cast(70000 as smallint) = 4464", {}, true},
      {"extract(dayofweek from Born) = 7", {{"Born", DateV(2024, 3, 10)}}, true},
      {"extract(hour from Born) = 0", {{"Born", DateV(2024, 3, 10)}}, true},
      {"extract(year from Born) = 2024", {{"Born", DateV(2024, 3, 10)}}, true},
      {"ceiling(2.1) = 3", {}, true},
      {"floor(-2.1) = -3", {}, true},
      {"ceiling(Price) = 13", {{"Price", Bcd("12.01")}}, true},
      {"round(Price, 0) = 13", {{"Price", Bcd("12.5")}}, true},
      {"trunc(2.349, 2) = 2.34", {}, true},
      {"abs(Qty) = 5", {{"Qty", Int(-5)}}, true},
      {"mod(Qty, 3) = 2", {{"Qty", Int(5)}}, true},
      {"sign(Qty) = -1", {{"Qty", Int(-5)}}, true},
      {"log(0) is null", {}, true},
      {"sqrt(16) = 4", {}, true},
      {"power(2 to 10) = 1024", {}, true},
      {"if(Qty > 1 then 'big' else 'small') = 'big'", {{"Qty", Int(5)}}, true},
      {"ifnull(Name, 'none', 'some') = 'none'", {}, true},
      {"coalesce(Name, 'none') = 'none'", {}, true},
      {"nullif(Qty, 5) is null", {{"Qty", Int(5)}}, true},
      {"case when false then 1 end is null", {}, true},
      {"case Qty when 1 then 'one' when 2 then 'two' else 'many' end = 'two'", {{"Qty", Int(2)}}, true},
      {"current_date = Born", {{"Born", DateV(2024, 3, 7)}}, true},
      {"yearsfrommsecs(63072000000) = 2", {}, true},
  });
}

TEST_F(FilterTextTest, TheCaseOptionReachesTextComparisons) {
  // The option is given when the filter is prepared, not when it is evaluated, so the tree itself
  // has to carry it to the comparison.
  TDIRIDIExprTreePtr Tree = PreparedFilter("Name = 'smith'", true);
  TFakeRecord Record;
  Record.Values["Name"] = Str("SMITH");
  Evaluate(Tree.get(), &Record);
  EXPECT_NE(GetWordValue(Tree->Value()), 0);
}

// A negative square root raises an error, unlike log(0) or mod 0, which give NULL.
TEST_F(FilterTextTest, SquareRootOfANegativeRaises) {
  // Preparation stands outside EXPECT_THROW, so it has to succeed on this text. The exception must
  // come from evaluating the tree.
  TDIRIDIExprTreePtr Tree = PreparedFilter("sqrt(-1) > Qty");
  TFakeRecord Record;
  EXPECT_THROW(Evaluate(Tree.get(), &Record), EDIRIDIFloatError);
}

}  // namespace
}  // namespace diridi
