/*
 * Evaluates expression trees built by hand from tokens, so that single operators and shapes a
 * parser would not produce can be tested without parsing or preparing a filter. Column values come
 * from a fake record through a callback, and the record counts its reads, which shows whether an
 * operand was evaluated at all. Results are left in the nodes of the tree, where the tests compare
 * them with expected values. Trees are held by owning pointers and may be evaluated again for
 * another record.
 */
#include "engine/foundation/expr/evaluator.h"

#include <gtest/gtest.h>

#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/tests/tree_builder_support.h"

namespace diridi {
namespace {

using namespace testing_support;

constexpr Byte B = DIRIDI_BOOLEAN;

TEST(EvaluatorTest, AndAndOrSkipTheRightOperandWhenItCannotMatter) {
  // RightRead says whether the column on the right must be fetched. The result alone cannot show
  // it: false AND Flag is false either way.
  struct TCase {
    TDIRIDIExprOperator Op;
    bool Left;
    bool RightRead;
    bool Expected;
  };
  const TCase Cases[] = {
      {eoAND, false, false, false},
      {eoAND, true, true, true},
      {eoOR, true, false, true},
      {eoOR, false, true, true},
  };
  for (const TCase& C : Cases) {
    TFakeRecord Record;
    Record.Values["Flag"] = Bool(true);
    TDIRIDIExprTreePtr Tree(Binary(C.Op, Const(Bool(C.Left)), Field("Flag", B, 2)));
    Evaluate(Tree.get(), &Record);
    EXPECT_TRUE(HoldsValue(*Tree, Bool(C.Expected)));
    // One read means that the right operand was evaluated, and zero that it was skipped.
    EXPECT_EQ(Record.Reads, C.RightRead ? 1 : 0) << int(C.Op) << " " << C.Left;
  }
}

TEST(EvaluatorTest, InStopsAtTheFirstMatchAndNullEqualsNull) {
  TFakeRecord Record;
  Record.Values["X"] = Int(9);
  // The first argument is the value looked for and the rest are the list. The match on the third
  // list item comes before the column X, so the record must not be read.
  TDIRIDIExprTreePtr In(
      Ext(eoIN, {Const(Int(3)), Const(Int(1)), Const(Int(2)), Const(Int(3)), Field("X", DIRIDI_INTEGER, 4)}));
  Evaluate(In.get(), &Record);
  EXPECT_TRUE(HoldsValue(*In, Bool(true)));
  EXPECT_EQ(Record.Reads, 0);

  // NULL matches a NULL in the list, even one without a type, so IN answers true here instead of
  // unknown.
  TDIRIDIExprTreePtr NullIn(Ext(eoIN, {Null(DIRIDI_INTEGER, 4), Const(Int(1)), Null()}));
  Evaluate(NullIn.get());
  EXPECT_TRUE(HoldsValue(*NullIn, Bool(true)));

  TDIRIDIExprTreePtr NotIn(Ext(eoNOTIN, {Const(Int(5)), Const(Int(1)), Const(Small(2))}));
  Evaluate(NotIn.get());
  EXPECT_TRUE(HoldsValue(*NotIn, Bool(true)));

  // A value with no list is a valid IN that matches nothing.
  TDIRIDIExprTreePtr Empty(Ext(eoIN, {Const(Int(5))}));
  Evaluate(Empty.get());
  EXPECT_TRUE(HoldsValue(*Empty, Bool(false)));
}

TEST(EvaluatorTest, BetweenAndLike) {
  struct TCase {
    // A raw pointer, because the whole table is built before any row runs. The loop below takes
    // ownership of each tree, so a row's tree can be used only once.
    TDIRIDIExprToken* Tree;
    bool Expected;
    const char* Note;
  };
  // Results are true or false even for NULL operands: NULL lies outside 1 to 5, LIKE rejects it
  // and NOT LIKE accepts it. With '!' as the escape character, "50!%" means the literal text 50%,
  // so it matches "50%" but not "500".
  const TCase Cases[] = {
      {Ext(eoBETWEEN, {Const(Int(5)), Const(Int(1)), Const(Int(5))}), true, "upper bound included"},
      {Ext(eoBETWEEN, {Const(Int(0)), Const(Int(1)), Const(Int(5))}), false, "below"},
      {Ext(eoNOTBETWEEN, {Const(Int(6)), Const(Int(1)), Const(Int(5))}), true, "NOT BETWEEN"},
      {Ext(eoBETWEEN, {Const(Str("b")), Const(Str("a")), Const(Str("c"))}), true, "text"},
      {Ext(eoBETWEEN, {Null(DIRIDI_INTEGER, 4), Const(Int(1)), Const(Int(5))}), false, "NULL"},
      {Ext(eoLIKE, {Const(Str("Smith")), Const(Str("Sm%"))}), true, "LIKE"},
      {Ext(eoLIKE, {Const(Str("Smith")), Const(Str("S_ith"))}), true, "LIKE _"},
      {Ext(eoLIKE, {Const(Str("50%")), Const(Str("50!%")), Const(Str("!"))}), true, "ESCAPE"},
      {Ext(eoLIKE, {Const(Str("500")), Const(Str("50!%")), Const(Str("!"))}), false, "escaped %"},
      {Ext(eoLIKE, {Null(DIRIDI_STRING, 1), Const(Str("%"))}), false, "NULL LIKE '%'"},
      {Ext(eoNOTLIKE, {Null(DIRIDI_STRING, 1), Const(Str("%"))}), true, "NULL NOT LIKE '%'"},
      {Ext(eoLIKE, {Const(Str("a")), Null(DIRIDI_STRING, 1)}), false, "LIKE NULL"},
  };
  for (const TCase& C : Cases) {
    TDIRIDIExprTreePtr Tree(C.Tree);
    Evaluate(Tree.get());
    EXPECT_TRUE(HoldsValue(*Tree, Bool(C.Expected))) << C.Note;
  }
}

// These fields are set by hand in place of the preparation step. With a partial length of 2 and
// case ignored, only "Sm" of "Smith" is compared with "SM", so equality holds.
TEST(EvaluatorTest, PreparedComparisonsOfTextUseTheirPartialLength) {
  TFakeRecord Record;
  Record.Values["Name"] = Str("Smith");
  TDIRIDIExprToken* Compare = Binary(eoEQ, Field("Name", DIRIDI_STRING, 21), Const(Str("SM")));
  Compare->TokenType = etCOMPARE;
  Compare->PartialLength = 2;
  Compare->CaseInsensitive = true;
  TDIRIDIExprTreePtr Tree(Compare);
  Evaluate(Tree.get(), &Record);
  EXPECT_TRUE(HoldsValue(*Tree, Bool(true)));
  // A prepared comparison of numbers is an ordinary one.
  TDIRIDIExprToken* Numbers = Binary(eoNE, Const(Int(1)), Const(Int(1)));
  // The token type alone must not change how numbers compare: 1 <> 1 stays false.
  Numbers->TokenType = etCOMPARE;
  TDIRIDIExprTreePtr Other(Numbers);
  Evaluate(Other.get());
  EXPECT_TRUE(HoldsValue(*Other, Bool(false)));
}

TEST(EvaluatorTest, ColumnsGoThroughTheCallbackAndNeedOne) {
  TFakeRecord Record;
  Record.Values["Amount"] = Int(150);
  TDIRIDIExprTreePtr Tree(Binary(eoGT, Field("Amount", DIRIDI_INTEGER, 4), Const(Int(100))));
  Evaluate(Tree.get(), &Record);
  EXPECT_TRUE(HoldsValue(*Tree, Bool(true)));
  // The position is set on the column's own node and not on the comparison above it, since the
  // error must point at the column. Different numbers would show the two being swapped.
  Tree->LeftExpToken->Line = 2;
  Tree->LeftExpToken->Column = 7;
  InstallErrorRaiser(nullptr);
  try {
    // The tree already holds a result from the evaluation above. Without a callback it must raise
    // an error instead of handing that result out again.
    EvaluateExpression(Tree.get(), &Record, nullptr, nullptr, 0);
    // Without this line a call that returned normally would let the test pass.
    FAIL() << "nothing raised";
  } catch (const EDIRIDICodedError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_SQLPARSE);
    EXPECT_EQ(E.Details().Message, "Internal error: Column \"Amount\" specified illegally");
    EXPECT_EQ(E.Details().Line, 2);
    EXPECT_EQ(E.Details().Column, 7);
  }
}

// The names go from long to short to empty in one tree, so characters left over from a longer
// result would show up in the next one.
TEST(EvaluatorTest, ValuesAreRecomputedForEveryRecord) {
  TDIRIDIExprTreePtr Tree(Binary(eoADD, Field("Name", DIRIDI_STRING, 21), Const(Str("!")), DIRIDI_STRING, 22));
  const char* Names[] = {"a much longer name", "Al", ""};
  for (const char* Name : Names) {
    TFakeRecord Record;
    Record.Values["Name"] = Str(Name);
    // Marks the stored result as out of date. Evaluation must compute it again and clear the mark,
    // which is checked below.
    Tree->InvalidValue = true;
    Evaluate(Tree.get(), &Record);
    EXPECT_TRUE(HoldsValue(*Tree, Str(std::string(Name) + "!")));
    EXPECT_FALSE(Tree->InvalidValue);
    // The size follows the actual text and not the declared 22: "Al" gives 2 + 2 = 4, for its two
    // characters, the exclamation mark and the terminator.
    EXPECT_EQ(Tree->DataSize(), static_cast<Integer>(std::string(Name).size()) + 2);
  }
  TFakeRecord NullName;
  // A NULL operand is joined as empty text, so the result is "!" and not NULL.
  Evaluate(Tree.get(), &NullName);
  EXPECT_TRUE(HoldsValue(*Tree, Str("!")));
}

TEST(EvaluatorTest, UnaryNodesAndConstantsKeepTheirValues) {
  TDIRIDIExprTreePtr Not(Unary(eoNOT, Binary(eoEQ, Const(Int(1)), Const(Int(2))), B, 2));
  Evaluate(Not.get());
  EXPECT_TRUE(HoldsValue(*Not, Bool(true)));
  TDIRIDIExprTreePtr Minus(Unary(eoMINUS, Const(Int(5)), DIRIDI_INTEGER, 4));
  Evaluate(Minus.get());
  EXPECT_TRUE(HoldsValue(*Minus, Int(-5)));
  // The result must go to the minus node and leave the constant as it was. Negating the operand in
  // place would flip the sign again at the next evaluation.
  EXPECT_TRUE(HoldsValue(*Minus->LeftExpToken, Int(5)));
  // An empty tree is accepted and nothing is done.
  EvaluateExpression(nullptr, nullptr, nullptr, nullptr, 0);
}

// The first two trees lack an operand and only have to be evaluated without a crash. The last two
// have too few arguments and must still end in a defined result: false for BETWEEN, NULL for
// SUBSTRING.
TEST(EvaluatorTest, MalformedTreesAreSkippedRatherThanFollowed) {
  TDIRIDIExprTreePtr NoOperand(Unary(eoMINUS, nullptr, DIRIDI_INTEGER, 4));
  Evaluate(NoOperand.get());
  TDIRIDIExprTreePtr NoRight(Binary(eoEQ, Const(Int(1)), nullptr));
  Evaluate(NoRight.get());
  TDIRIDIExprTreePtr NoArguments(Ext(eoBETWEEN, {Const(Int(1))}));
  Evaluate(NoArguments.get());
  EXPECT_TRUE(HoldsValue(*NoArguments, Bool(false)));
  TDIRIDIExprTreePtr ShortFunction(Func(eoSUBSTRING, {}, DIRIDI_STRING, 10));
  Evaluate(ShortFunction.get());
  EXPECT_TRUE(ShortFunction->IsNull);
}

}  // namespace
}  // namespace diridi
