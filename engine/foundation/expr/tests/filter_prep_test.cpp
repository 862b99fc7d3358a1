/*
 * Checks the rewriting of a filter tree before it is run over records. PrepareFilterExpression
 * builds a second tree in which prefix patterns become partial comparisons, constants take the
 * column's type and subtrees without columns are reduced to constants. Some tests look at the
 * shape of the result; others evaluate it against a fake record and compare the outcome with the
 * meaning of the original expression. The last tests call the tree helpers directly on small trees
 * built by hand.
 */
#include "engine/foundation/expr/filter_prep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/expr/tests/tree_builder_support.h"

namespace diridi {
namespace {

using namespace testing_support;

constexpr Byte kText = DIRIDI_STRING;

TDIRIDIExprTreePtr Prepared(TDIRIDIExprToken* Source, bool CaseInsensitive = false,
                            bool NoPartialMatch = false) {
  // Takes over Source, so callers pass a newly built tree and must not use that pointer again.
  TDIRIDIExprTreePtr Owned(Source);
  TDIRIDIExprTreePtr Result(
      PrepareFilterExpression(Owned.get(), nullptr, FakeFieldCallback, 0, CaseInsensitive, NoPartialMatch));
  return Result;  // the source tree is freed here: nothing may be shared
}

// A NULL result counts as no match, like false. A column missing from Values reads as NULL, so an
// empty map stands for a record of NULLs.
bool Matches(TDIRIDIExprToken* Tree, const std::map<std::string, TVal>& Values) {
  TFakeRecord Record;
  Record.Values = Values;
  // The result is written into the root node itself, so one tree can be run over many records,
  // each run replacing the last result.
  Evaluate(Tree, &Record);
  return !Tree->IsNull && GetWordValue(Tree->Value()) != 0;
}

bool NameMatches(TDIRIDIExprToken* Tree, const char* Name) {
  if (Name == nullptr) return Matches(Tree, {});
  return Matches(Tree, {{"Name", Str(Name)}});
}

TDIRIDIExprToken* NameField() { return Field("Name", kText, 21); }

TEST(FilterPrepTest, StarMakesAPartialComparison) {
  // The star is cut off and its place remembered as PartialLength 2. The constant shrinks to "Sm"
  // plus one closing byte, size 3. Sm itself still matches, since nothing need follow the prefix,
  // but S is too short.
  TDIRIDIExprTreePtr Tree = Prepared(Binary(eoEQ, NameField(), Const(Str("Sm*"))));
  ASSERT_EQ(Tree->TokenType, etCOMPARE);
  EXPECT_EQ(Tree->PartialLength, 2);
  EXPECT_FALSE(Tree->CaseInsensitive);
  EXPECT_EQ(Tree->RightExpToken->DataSize(), 3);
  EXPECT_TRUE(NameMatches(Tree.get(), "Smith"));
  EXPECT_TRUE(NameMatches(Tree.get(), "Sm"));
  EXPECT_FALSE(NameMatches(Tree.get(), "S"));
  EXPECT_FALSE(NameMatches(Tree.get(), nullptr));

  // With partial matching switched off, the star is an ordinary character and only the text Sm* is
  // equal.
  TDIRIDIExprTreePtr Literal = Prepared(Binary(eoEQ, NameField(), Const(Str("Sm*"))), false, true);
  EXPECT_EQ(Literal->TokenType, etCOMPARE);
  EXPECT_EQ(Literal->PartialLength, 0);
  EXPECT_FALSE(NameMatches(Literal.get(), "Smith"));
  EXPECT_TRUE(NameMatches(Literal.get(), "Sm*"));

  // A run of stars at the end counts as one, so the prefix is again two characters. With <> the
  // prefix test is turned round.
  TDIRIDIExprTreePtr Different = Prepared(Binary(eoNE, NameField(), Const(Str("Sm**"))));
  EXPECT_EQ(Different->PartialLength, 2);
  EXPECT_FALSE(NameMatches(Different.get(), "Smith"));
  EXPECT_TRUE(NameMatches(Different.get(), "Jones"));
}

TEST(FilterPrepTest, ALoneStarKeepsEveryRecordOrNone) {
  // No prefix remains to compare, so the column is replaced by a Boolean value. The outcome no
  // longer depends on the record, which is why a NULL name passes too.
  TDIRIDIExprTreePtr All = Prepared(Binary(eoEQ, NameField(), Const(Str("*"))));
  EXPECT_EQ(All->TokenType, etBINARY);
  EXPECT_EQ(All->LeftExpToken->DataType, DIRIDI_BOOLEAN);
  // The cast is needed because the list takes one element type, and a bare nullptr would not agree
  // with the string literals.
  for (const char* Name : {"Smith", "", static_cast<const char*>(nullptr)}) {
    EXPECT_TRUE(NameMatches(All.get(), Name));
  }
  TDIRIDIExprTreePtr None = Prepared(Binary(eoNE, NameField(), Const(Str("***"))));
  EXPECT_FALSE(NameMatches(None.get(), "Smith"));
  EXPECT_FALSE(NameMatches(None.get(), nullptr));
}

TEST(FilterPrepTest, StarsElsewhereAreCharacters) {
  // A star is a wildcard only when nothing but stars follows it and none stands earlier. In a*b*
  // the first star spoils the pattern, so the last one is compared as a character as well.
  for (const char* Pattern : {"a*b", "*b", "a*b*"}) {
    TDIRIDIExprTreePtr Tree = Prepared(Binary(eoEQ, NameField(), Const(Str(Pattern))));
    EXPECT_EQ(Tree->TokenType, etBINARY) << Pattern;
    EXPECT_TRUE(NameMatches(Tree.get(), Pattern)) << Pattern;
    EXPECT_FALSE(NameMatches(Tree.get(), "ab")) << Pattern;
  }
}

TEST(FilterPrepTest, CaseOptionAndCaseFunctionsMarkComparisons) {
  // The option alone turns = into a compare node. PartialLength stays 0, so the whole text must
  // agree and SMITHS is refused.
  TDIRIDIExprTreePtr Option = Prepared(Binary(eoEQ, NameField(), Const(Str("smith"))), true);
  EXPECT_EQ(Option->TokenType, etCOMPARE);
  EXPECT_TRUE(Option->CaseInsensitive);
  EXPECT_EQ(Option->PartialLength, 0);
  EXPECT_TRUE(NameMatches(Option.get(), "SMITH"));
  EXPECT_FALSE(NameMatches(Option.get(), "SMITHS"));

  // The same case function on both sides marks the comparison as ignoring case. The constant side
  // has no column and is computed once, to SMITH.
  TDIRIDIExprTreePtr Functions = Prepared(
      Binary(eoEQ, Func(eoUPPER, {NameField()}, kText, 21), Func(eoUPPER, {Const(Str("smith"))}, kText, 6)));
  EXPECT_EQ(Functions->TokenType, etBINARY);
  EXPECT_TRUE(Functions->CaseInsensitive);
  ASSERT_EQ(Functions->RightExpToken->TokenType, etCONST);
  EXPECT_STREQ(reinterpret_cast<const char*>(Functions->RightExpToken->Value()), "SMITH");
  EXPECT_TRUE(NameMatches(Functions.get(), "Smith"));

  // UPPER on one side and LOWER on the other do not pair up, so the comparison must keep looking
  // at case.
  TDIRIDIExprTreePtr Mixed = Prepared(
      Binary(eoEQ, Func(eoUPPER, {NameField()}, kText, 21), Func(eoLOWER, {Const(Str("smith"))}, kText, 6)));
  EXPECT_FALSE(Mixed->CaseInsensitive);
}

TEST(FilterPrepTest, LikePrefixesBecomePartialComparisons) {
  struct TCase {
    const char* Pattern;
    const char* Escape;
    TDIRIDIExprTokenType Type;
    Integer Partial;
    const char* Kept;
  };
  // Only a % at the end, with no other wildcard before it, makes a prefix. An escaped % counts as
  // text and loses its escape: ab\%% keeps "ab%" and compares 3 characters. Without a wildcard, ab
  // stays a LIKE.
  const TCase Cases[] = {
      {"ab%", nullptr, etCOMPARE, 2, "ab"},
      {"ab%%", nullptr, etCOMPARE, 2, "ab"},
      {"ab\\%%", "\\", etCOMPARE, 3, "ab%"},
      {"a\\%b%", "\\", etCOMPARE, 3, "a%b"},
      {"a_c%", nullptr, etEXTBINARY, 0, nullptr},
      {"%b", nullptr, etEXTBINARY, 0, nullptr},
      {"a%b%", nullptr, etEXTBINARY, 0, nullptr},
      {"ab", nullptr, etEXTBINARY, 0, nullptr},
  };
  for (const TCase& C : Cases) {
    TDIRIDIExprToken* Like = C.Escape != nullptr
                                 ? Ext(eoLIKE, {NameField(), Const(Str(C.Pattern)), Const(Str(C.Escape))})
                                 : Ext(eoLIKE, {NameField(), Const(Str(C.Pattern))});
    TDIRIDIExprTreePtr Tree = Prepared(Like);
    EXPECT_EQ(Tree->TokenType, C.Type) << C.Pattern;
    if (C.Type != etCOMPARE) continue;
    // The LIKE node keeps its place but becomes an = comparison. Its operands move to the left and
    // right links, leaving the argument list empty.
    EXPECT_EQ(Tree->TokenOperator, eoEQ);
    EXPECT_EQ(Tree->ArgumentCount(), 0);
    EXPECT_EQ(Tree->PartialLength, C.Partial) << C.Pattern;
    EXPECT_STREQ(reinterpret_cast<const char*>(Tree->RightExpToken->Value()), C.Kept) << C.Pattern;
  }
}

TEST(FilterPrepTest, PreparedLikeAgreesWithLikeMatching) {
  const char* Names[] = {"ab", "abc", "ab%x", "a%bc", "Ab", "a", "", nullptr};
  const std::pair<const char*, const char*> Patterns[] = {
      {"ab%", nullptr}, {"ab\\%%", "\\"}, {"a\\%b%", "\\"}, {"%", nullptr}, {"%%", nullptr}, {"a_%", nullptr}};
  for (TDIRIDIExprOperator Op : {eoLIKE, eoNOTLIKE}) {
    for (const auto& [Pattern, Escape] : Patterns) {
      // Each call builds a new tree, because Prepared frees the one it is given. The names are
      // captured by copies of their own, as C++17 does not let a lambda capture structured
      // bindings directly.
      auto Build = [&, Pattern = Pattern, Escape = Escape] {
        return Escape != nullptr ? Ext(Op, {NameField(), Const(Str(Pattern)), Const(Str(Escape))})
                                 : Ext(Op, {NameField(), Const(Str(Pattern))});
      };
      // Evaluated without preparation, this tree supplies the answers that the prepared one must
      // reproduce.
      TDIRIDIExprTreePtr Plain(Build());
      TDIRIDIExprTreePtr Tree = Prepared(Build());
      for (const char* Name : Names) {
        // A pattern of wildcards alone keeps even NULL names once prepared.
        const bool Everything = std::string(Pattern).find_first_not_of('%') == std::string::npos;
        if (Name == nullptr && Everything) continue;
        EXPECT_EQ(NameMatches(Tree.get(), Name), NameMatches(Plain.get(), Name))
            << Pattern << " " << (Name ? Name : "NULL") << " " << int(Op);
      }
    }
  }
}

TEST(FilterPrepTest, LikeOfEverythingIsTrueEvenForNull) {
  // Once prepared, % alone no longer looks at the column, so its arguments are gone and a NULL
  // name matches. NOT LIKE is false for the same reason, whatever the name.
  TDIRIDIExprTreePtr Like = Prepared(Ext(eoLIKE, {NameField(), Const(Str("%"))}));
  EXPECT_TRUE(NameMatches(Like.get(), nullptr));
  EXPECT_EQ(Like->ArgumentCount(), 0);
  TDIRIDIExprTreePtr NotLike = Prepared(Ext(eoNOTLIKE, {NameField(), Const(Str("%"))}));
  EXPECT_FALSE(NameMatches(NotLike.get(), nullptr));
  EXPECT_FALSE(NameMatches(NotLike.get(), "x"));
}

// ---- folding into the column's type ----

TEST(FilterPrepTest, FoldingNeverChangesWhatAComparisonMeans) {
  struct TColumn {
    Byte Type;
    Word Size;
    // Builds a record value in the column's own type from a wide number, so one loop can serve the
    // four column types.
    std::function<TVal(LargeInt)> Make;
    std::vector<LargeInt> Values;
  };
  const std::vector<TColumn> Columns = {
      {DIRIDI_INTEGER, 4, [](LargeInt V) { return Int(static_cast<Integer>(V)); },
       {-5, -4, -3, -2, 0, 2, 3, 4, 5, 2147483647, -2147483647 - 1}},
      {DIRIDI_SMALLINT, 2, [](LargeInt V) { return Small(static_cast<SmallInt>(V)); },
       {-32768, -4, -3, 0, 3, 4, 32767}},
      {DIRIDI_WORD, 2, [](LargeInt V) { return Wrd(static_cast<Word>(V)); }, {0, 3, 4, 40000, 65535}},
      {DIRIDI_LARGEINT, 8, [](LargeInt V) { return Large(V); }, {-4, -3, 3, 4}},
  };
  // Each constant is paired with the number it stands for. Some have fractions and some lie beyond
  // a column's range: 40000 fits Word but not SmallInt, and 5000000000 fits only LargeInt.
  const std::pair<TVal, double> Constants[] = {
      {Flt(3.7), 3.7},         {Flt(-3.7), -3.7},   {Flt(3.0), 3.0},        {Flt(40000), 40000},
      {Flt(1e12), 1e12},       {Flt(-1e12), -1e12}, {Bcd("2.5"), 2.5},      {Bcd("-3.5"), -3.5},
      {Large(70000), 70000},   {Int(-40000), -40000}, {Flt(1e30), 1e30},    {Large(5000000000), 5e9},
  };
  const TDIRIDIExprOperator Operators[] = {eoEQ, eoNE, eoLT, eoLE, eoGT, eoGE};
  for (const TColumn& Column : Columns) {
    for (const auto& [Constant, Real] : Constants) {
      for (TDIRIDIExprOperator Op : Operators) {
        TDIRIDIExprTreePtr Tree = Prepared(Binary(Op, Field("N", Column.Type, Column.Size), Const(Constant)));
        for (LargeInt V : Column.Values) {
          const double X = static_cast<double>(V);
          // The expected answer is worked out on plain numbers, without any folding. The column
          // values used here are small enough for a double to hold them exactly.
          const bool Expected = Op == eoEQ   ? X == Real
                                : Op == eoNE ? X != Real
                                : Op == eoLT ? X < Real
                                : Op == eoLE ? X <= Real
                                : Op == eoGT ? X > Real
                                             : X >= Real;
          EXPECT_EQ(Matches(Tree.get(), {{"N", Column.Make(V)}}), Expected)
              << DataTypeName(Column.Type) << " " << V << " op " << int(Op) << " " << Real;
        }
        // NULL columns: = and the orderings never hold, <> always does.
        EXPECT_EQ(Matches(Tree.get(), {}), Op == eoNE) << DataTypeName(Column.Type) << " NULL op " << int(Op);
      }
    }
  }
}

TEST(FilterPrepTest, FoldedConstantsTakeTheColumnsTypeAndMarkValuesOutOfRange) {
  // 3.0 has an exact Integer form, so only the type changes and the value is not marked.
  TDIRIDIExprTreePtr Exact = Prepared(Binary(eoEQ, Field("N", DIRIDI_INTEGER, 4), Const(Flt(3.0))));
  ASSERT_EQ(Exact->RightExpToken->TokenType, etCONST);
  EXPECT_EQ(Exact->RightExpToken->DataType, DIRIDI_INTEGER);
  EXPECT_EQ(GetIntegerValue(Exact->RightExpToken->Value()), 3);
  EXPECT_FALSE(Exact->RightExpToken->InvalidValue);

  // 40000 is above the SmallInt maximum, so the constant stops at 32767 and is marked
  // InvalidValue. The operator can stay: N > 32767 holds for no SmallInt, just as N > 40000 would
  // not.
  TDIRIDIExprTreePtr Above = Prepared(Binary(eoGT, Field("N", DIRIDI_SMALLINT, 2), Const(Int(40000))));
  EXPECT_EQ(Above->TokenOperator, eoGT);
  EXPECT_EQ(Above->RightExpToken->DataType, DIRIDI_SMALLINT);
  EXPECT_EQ(GetSmallIntValue(Above->RightExpToken->Value()), 32767);
  EXPECT_TRUE(Above->RightExpToken->InvalidValue);

  // The fraction is dropped, and the operator has to make up for it. N < 3.7 holds for 3, which N
  // < 3 would lose, so it becomes N <= 3. The literal follows the operator.
  TDIRIDIExprTreePtr Fraction = Prepared(Binary(eoLT, Field("N", DIRIDI_INTEGER, 4), Const(Flt(3.7))));
  EXPECT_EQ(Fraction->TokenOperator, eoLE);
  EXPECT_EQ(Fraction->TokenLiteral, "<=");
  EXPECT_EQ(GetIntegerValue(Fraction->RightExpToken->Value()), 3);
}

TEST(FilterPrepTest, DateColumnsAgainstTimestampsKeepTheirMeaning) {
  const TVal Noon = Ts(2024, 3, 7, 12);
  struct TCase {
    TDIRIDIExprOperator Op;
    bool OnTheDay;
    bool DayAfter;
  };
  // A date stands for the start of its day, so 7 March lies before noon of that day and 8 March
  // after it. No date can equal noon, hence <= agrees with < and >= with >.
  const TCase Cases[] = {
      {eoEQ, false, false}, {eoNE, true, true}, {eoLT, true, false},
      {eoLE, true, false},  {eoGT, false, true}, {eoGE, false, true},
  };
  for (const TCase& C : Cases) {
    TDIRIDIExprTreePtr Tree = Prepared(Binary(C.Op, Field("D", DIRIDI_DATE, 4), Const(Noon)));
    EXPECT_EQ(Matches(Tree.get(), {{"D", DateV(2024, 3, 7)}}), C.OnTheDay) << int(C.Op);
    EXPECT_EQ(Matches(Tree.get(), {{"D", DateV(2024, 3, 8)}}), C.DayAfter) << int(C.Op);
  }
}

TEST(FilterPrepTest, InDropsMembersNoValueCanEqual) {
  // No Integer equals 3.7 or 5000000000, so those members go. The two arguments left are the
  // column and 4.
  TDIRIDIExprTreePtr In = Prepared(
      Ext(eoIN, {Field("N", DIRIDI_INTEGER, 4), Const(Flt(3.7)), Const(Flt(4.0)), Const(Large(5000000000))}));
  EXPECT_EQ(In->ArgumentCount(), 2);
  EXPECT_FALSE(Matches(In.get(), {{"N", Int(3)}}));
  EXPECT_TRUE(Matches(In.get(), {{"N", Int(4)}}));
  // The largest Integer must not match either, as it would if 5000000000 had been cut down to the
  // column's limit and kept.
  EXPECT_FALSE(Matches(In.get(), {{"N", Int(2147483647)}}));

  // With its last member gone, IN is false for each record and NOT IN true, even where the column
  // is NULL.
  TDIRIDIExprTreePtr None = Prepared(Ext(eoIN, {Field("N", DIRIDI_INTEGER, 4), Const(Flt(3.7))}));
  EXPECT_FALSE(Matches(None.get(), {{"N", Int(3)}}));
  TDIRIDIExprTreePtr All = Prepared(Ext(eoNOTIN, {Field("N", DIRIDI_INTEGER, 4), Const(Flt(3.7))}));
  EXPECT_TRUE(Matches(All.get(), {{"N", Int(3)}}));
  EXPECT_TRUE(Matches(All.get(), {}));
}

TEST(FilterPrepTest, BetweenBoundsMoveInward) {
  struct TCase {
    TVal Low, High;
    std::vector<int> Inside;
  };
  // A lower bound moves up and an upper bound down to the next whole number: 2.5 to 3.5 becomes 3
  // to 3, and 3.2 to 3.8 becomes 4 to 3, which holds nothing. Bounds beyond the column's range
  // need care on both sides: -5000000000 must let in every value up to -4, while 3000000000 to
  // 4000000000 must let in none.
  const TCase Cases[] = {
      {Flt(2.5), Flt(3.5), {3}},
      {Flt(-3.5), Flt(-2.5), {-3}},
      {Flt(2.0), Flt(4.0), {2, 3, 4}},
      {Flt(3.2), Flt(3.8), {}},
      {Large(-5000000000), Flt(-3.9), {-5, -4}},
      {Large(3000000000), Large(4000000000), {}},
  };
  for (const TCase& C : Cases) {
    TDIRIDIExprTreePtr Between =
        Prepared(Ext(eoBETWEEN, {Field("N", DIRIDI_INTEGER, 4), Const(C.Low), Const(C.High)}));
    TDIRIDIExprTreePtr NotBetween =
        Prepared(Ext(eoNOTBETWEEN, {Field("N", DIRIDI_INTEGER, 4), Const(C.Low), Const(C.High)}));
    for (int V = -5; V <= 5; ++V) {
      const bool Inside = std::find(C.Inside.begin(), C.Inside.end(), V) != C.Inside.end();
      EXPECT_EQ(Matches(Between.get(), {{"N", Int(V)}}), Inside) << V;
      EXPECT_EQ(Matches(NotBetween.get(), {{"N", Int(V)}}), !Inside) << V;
    }
    // A NULL column is never inside the bounds, and NOT BETWEEN counts it as outside.
    EXPECT_FALSE(Matches(Between.get(), {}));
    EXPECT_TRUE(Matches(NotBetween.get(), {}));
  }
}

TEST(FilterPrepTest, SubtreesWithoutColumnsAreComputedOnce) {
  // 1 = 2 is false and NOT makes it true, so the whole tree shrinks to one constant.
  TDIRIDIExprTreePtr NotFalse = Prepared(
      Unary(eoNOT, Binary(eoEQ, Const(Int(1)), Const(Int(2))), DIRIDI_BOOLEAN, 2));
  EXPECT_EQ(NotFalse->TokenType, etCONST);
  EXPECT_TRUE(HoldsValue(*NotFalse, Bool(true)));

  // 2 * 3 has no column and becomes the constant 6. Its literal is put together from the operands'
  // literals around the operator, which is why the operator's text is set here first.
  TDIRIDIExprToken* Product = Binary(eoMUL, Const(Int(2)), Const(Int(3)), DIRIDI_INTEGER, 4);
  Product->TokenLiteral = "*";
  TDIRIDIExprTreePtr Quantity = Prepared(Binary(eoGT, Field("Qty", DIRIDI_INTEGER, 4), Product));
  ASSERT_EQ(Quantity->RightExpToken->TokenType, etCONST);
  EXPECT_TRUE(HoldsValue(*Quantity->RightExpToken, Int(6)));
  EXPECT_EQ(Quantity->RightExpToken->TokenLiteral, "const * const");
  EXPECT_TRUE(Matches(Quantity.get(), {{"Qty", Int(7)}}));
  EXPECT_FALSE(Matches(Quantity.get(), {{"Qty", Int(6)}}));

  // Only the negated 1 can be computed ahead; the sum needs the record and stays. For Qty 2 it
  // gives 2 + -1 = 1, which is above 0.
  TDIRIDIExprTreePtr Arithmetic = Prepared(Binary(
      eoGT, Binary(eoADD, Field("Qty", DIRIDI_INTEGER, 4), Unary(eoMINUS, Const(Int(1)), DIRIDI_INTEGER, 4),
                   DIRIDI_INTEGER, 4),
      Const(Int(0))));
  EXPECT_EQ(Arithmetic->LeftExpToken->RightExpToken->TokenType, etCONST);
  EXPECT_TRUE(Matches(Arithmetic.get(), {{"Qty", Int(2)}}));
}

TEST(FilterPrepTest, NullLiteralsTakeTheColumnsType) {
  // A bare NULL has no type of its own, so it takes the column's type and size. Here = NULL holds
  // for a record without a name and fails for one with a name, unlike a comparison that yields
  // NULL.
  TDIRIDIExprTreePtr IsNull = Prepared(Binary(eoEQ, NameField(), Null()));
  EXPECT_EQ(IsNull->RightExpToken->DataType, kText);
  EXPECT_EQ(IsNull->RightExpToken->DataSize(), 21);
  EXPECT_TRUE(IsNull->RightExpToken->IsNull);
  EXPECT_TRUE(NameMatches(IsNull.get(), nullptr));
  EXPECT_FALSE(NameMatches(IsNull.get(), "x"));
  // With >=, a value ranks above NULL and matches.
  TDIRIDIExprTreePtr AtLeast = Prepared(Binary(eoGE, NameField(), Null()));
  EXPECT_TRUE(NameMatches(AtLeast.get(), "x"));
}

TEST(FilterPrepTest, ThePreparedTreeIsItsOwnAndKnowsItsParents) {
  // One side becomes a compare node and the other keeps an argument list, so parent links are
  // checked through both kinds of child.
  TDIRIDIExprTreePtr Tree = Prepared(
      Binary(eoAND, Binary(eoEQ, NameField(), Const(Str("Sm*"))),
             Ext(eoIN, {Field("N", DIRIDI_INTEGER, 4), Const(Int(1)), Const(Int(2))})));
  EXPECT_EQ(Tree->UpperExpToken, nullptr);
  EXPECT_EQ(Tree->LeftExpToken->UpperExpToken, Tree.get());
  EXPECT_EQ(Tree->LeftExpToken->LeftExpToken->UpperExpToken, Tree->LeftExpToken);
  EXPECT_EQ(Tree->RightExpToken->GetArgumentExpToken(2)->UpperExpToken, Tree->RightExpToken);
  EXPECT_TRUE(Matches(Tree.get(), {{"Name", Str("Smith")}, {"N", Int(2)}}));
  EXPECT_FALSE(Matches(Tree.get(), {{"Name", Str("Smith")}, {"N", Int(3)}}));
}

// A CASE keeps two argument lists, the conditions and the results. One result more than there are
// conditions serves as the ELSE value.
TDIRIDIExprToken* CaseNode(std::vector<TDIRIDIExprToken*> Conditions, std::vector<TDIRIDIExprToken*> Results) {
  TDIRIDIExprToken* Options = NewToken(etFUNC, eoCASEOPTION);
  for (auto* C : Conditions) Options->AddArgumentExpToken(C);
  TDIRIDIExprToken* Outcomes = NewToken(etFUNC, eoCASERESULT);
  for (auto* R : Results) Outcomes->AddArgumentExpToken(R);
  return Func(eoCASE, {Options, Outcomes}, kText, 2);
}

TEST(FilterPrepTest, CaseListsSurvivePreparation) {
  // N = 2 meets the only condition and yields "a". N = 0 falls through to "b", so the comparison
  // with "a" fails.
  TDIRIDIExprTreePtr Tree = Prepared(Binary(
      eoEQ, CaseNode({Binary(eoGT, Field("N", DIRIDI_INTEGER, 4), Const(Int(1)))}, {Const(Str("a")), Const(Str("b"))}),
      Const(Str("a"))));
  EXPECT_TRUE(Matches(Tree.get(), {{"N", Int(2)}}));
  EXPECT_FALSE(Matches(Tree.get(), {{"N", Int(0)}}));
}

TEST(FilterPrepTest, EvaluateConstExpressionConvertsIntoTheReferenceType) {
  TDIRIDIExprTreePtr Column(Field("N", DIRIDI_WORD, 2));
  // -5 is below the range of a Word, so the constant stops at 0 and is marked InvalidValue. The
  // caller owns the returned node, while the column and the expression remain its own to free.
  TDIRIDIExprTreePtr Expression(Const(Int(-5)));
  TDIRIDIExprTreePtr Folded(EvaluateConstExpression(Column.get(), Expression.get(), nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(Folded->TokenType, etCONST);
  EXPECT_EQ(Folded->DataType, DIRIDI_WORD);
  EXPECT_EQ(Folded->DataSize(), 2);
  EXPECT_TRUE(Folded->InvalidValue);
  EXPECT_EQ(GetWordValue(Folded->Value()), 0);

  // Text is not turned into a number even where it reads as one; it keeps its own type.
  TDIRIDIExprTreePtr Text(Const(Str("12")));
  TDIRIDIExprTreePtr Kept(EvaluateConstExpression(Column.get(), Text.get(), nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(Kept->DataType, kText);

  // A number has no date form. The result still takes the Date type, with the value 0.
  TDIRIDIExprTreePtr Date(Field("D", DIRIDI_DATE, 4));
  TDIRIDIExprTreePtr Number(Const(Int(5)));
  TDIRIDIExprTreePtr Unconvertible(EvaluateConstExpression(Date.get(), Number.get(), nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(Unconvertible->DataType, DIRIDI_DATE);
  EXPECT_EQ(GetIntegerValue(Unconvertible->Value()), 0);
}

TEST(FilterPrepTest, PrefixPatterns) {
  struct TCase {
    const char* Text;
    char Wildcard;
    char Escape;
    bool Expected;
  };
  // The pattern must end in an unescaped wildcard and hold none before that closing run. ab\% ends
  // in an escaped % and is no prefix, while ab\%% has a real one after it. An escape of 0 means
  // that no escape character is set.
  const TCase Cases[] = {
      {"Sm*", '*', 0, true},     {"*", '*', 0, true},       {"***", '*', 0, true},
      {"Sm**", '*', 0, true},    {"a*b", '*', 0, false},    {"*b", '*', 0, false},
      {"*b*", '*', 0, false},    {"ab", '*', 0, false},     {"", '*', 0, false},
      {"a*b*", '*', 0, false},   {"ab%", '%', '\\', true},  {"ab\\%%", '%', '\\', true},
      {"a\\%b%", '%', '\\', true}, {"ab\\%", '%', '\\', false}, {"%", '%', '\\', true},
      {"a%b%", '%', 0, false},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(IsPrefixPattern(C.Text, C.Wildcard, C.Escape), C.Expected) << C.Text;
  }
}

// ---- tree utilities ----

TEST(FilterPrepTreeTest, ReversingAndExchanging) {
  TDIRIDIExprTreePtr Tree(Binary(eoLT, Const(Int(5)), Field("N", DIRIDI_INTEGER, 4)));
  // 5 < N becomes N > 5: the sides swap and the operator is mirrored, not negated, so < turns into
  // > and not >=. Equality and <> read the same both ways.
  ReverseCompareExpression(*Tree);
  EXPECT_EQ(Tree->TokenOperator, eoGT);
  EXPECT_EQ(Tree->LeftExpToken->TokenType, etFIELD);
  const std::pair<TDIRIDIExprOperator, TDIRIDIExprOperator> Reversed[] = {
      {eoEQ, eoEQ}, {eoNE, eoNE}, {eoGT, eoLT}, {eoLT, eoGT}, {eoGE, eoLE}, {eoLE, eoGE}};
  for (const auto& [From, To] : Reversed) {
    Tree->TokenOperator = From;
    ReverseCompareOperator(*Tree);
    EXPECT_EQ(Tree->TokenOperator, To);
  }

  TDIRIDIExprToken* A = Field("A", DIRIDI_INTEGER, 4);
  TDIRIDIExprToken* B = Field("B", DIRIDI_INTEGER, 4);
  TDIRIDIExprToken* C = Field("C", DIRIDI_INTEGER, 4);
  TDIRIDIExprToken* Left = Binary(eoEQ, A, Const(Int(1)));
  TDIRIDIExprToken* Right = Binary(eoEQ, B, C);
  TDIRIDIExprTreePtr And(Binary(eoAND, Left, Right));
  // ExchangeExpressionTokens is given only the two nodes, so their parent links must be right
  // beforehand for it to find the places to swap.
  A->UpperExpToken = Left;
  B->UpperExpToken = Right;
  C->UpperExpToken = Right;
  ExchangeExpressionTokens(A, C);
  EXPECT_EQ(Left->LeftExpToken, C);
  EXPECT_EQ(Right->RightExpToken, A);
  EXPECT_EQ(A->UpperExpToken, Right);
  EXPECT_EQ(C->UpperExpToken, Left);
  // After the first exchange, Right holds B and A. Under one parent the two links must trade
  // places without either node being lost.
  ExchangeExpressionTokens(B, A);  // siblings
  EXPECT_EQ(Right->LeftExpToken, A);
  EXPECT_EQ(Right->RightExpToken, B);
}

TEST(FilterPrepTreeTest, AndChains) {
  TDIRIDIExprToken* Chain = nullptr;
  TDIRIDIExprToken* First = Binary(eoEQ, Field("A", DIRIDI_INTEGER, 4), Const(Int(1)));
  // An empty chain simply becomes the first condition, without an AND around it. Each further call
  // puts a new AND on top and moves Chain to it.
  AddAndExpression(Chain, First);
  EXPECT_EQ(Chain, First);
  TDIRIDIExprToken* Second = Binary(eoEQ, Field("B", DIRIDI_INTEGER, 4), Const(Int(2)));
  AddAndExpression(Chain, Second);
  // Ownership is taken only after the last addition, because Chain points to a different node
  // after each one. Freeing the AND also frees First and Second.
  TDIRIDIExprTreePtr Owned(Chain);
  EXPECT_EQ(Chain->TokenOperator, eoAND);
  EXPECT_EQ(Chain->TokenLiteral, "AND");
  EXPECT_EQ(Chain->DataType, DIRIDI_BOOLEAN);
  EXPECT_EQ(Chain->LeftExpToken, First);
  EXPECT_EQ(Chain->RightExpToken, Second);
  EXPECT_TRUE(Matches(Chain, {{"A", Int(1)}, {"B", Int(2)}}));
}

TEST(FilterPrepTreeTest, WhatATreeHolds) {
  TDIRIDIExprTreePtr Plain(Binary(eoEQ, Field("A", DIRIDI_INTEGER, 4), Const(Int(1))));
  TDIRIDIExprTreePtr Negated(Unary(eoNOT, Binary(eoEQ, Field("A", DIRIDI_INTEGER, 4), Const(Int(1))), DIRIDI_BOOLEAN, 2));
  // ExpressionHasNot does not look below a minus, so the NOT under it goes unnoticed.
  TDIRIDIExprTreePtr MinusOverNot(Unary(eoMINUS, Unary(eoNOT, Const(Bool(true)), DIRIDI_BOOLEAN, 2), DIRIDI_INTEGER, 4));
  TDIRIDIExprTreePtr Sum(Binary(eoGT, Func(eoSUM, {Field("A", DIRIDI_INTEGER, 4)}, DIRIDI_LARGEINT, 8), Const(Int(1))));
  // The same shape as Sum, but marked as a compare node the way preparation would leave it. Fields
  // below it are still found, while ExpressionHasAggregates returns false.
  TDIRIDIExprToken* Compare = Binary(eoEQ, Func(eoSUM, {Field("A", DIRIDI_INTEGER, 4)}, DIRIDI_LARGEINT, 8), Const(Int(1)));
  Compare->TokenType = etCOMPARE;
  TDIRIDIExprTreePtr PreparedSum(Compare);
  TDIRIDIExprTreePtr Search(Func(eoTEXTSEARCH, {Const(Str("x")), Field("T", kText, 10)}, DIRIDI_BOOLEAN, 2));
  TDIRIDIExprTreePtr NoConstants(Ext(eoLIKE, {Field("A", kText, 4), Field("B", kText, 4)}));

  EXPECT_FALSE(ExpressionHasNot(Plain.get()));
  EXPECT_TRUE(ExpressionHasNot(Negated.get()));
  EXPECT_FALSE(ExpressionHasNot(MinusOverNot.get()));
  EXPECT_TRUE(ExpressionHasFields(Plain.get()));
  EXPECT_FALSE(ExpressionHasFields(MinusOverNot.get()));
  EXPECT_TRUE(ExpressionHasFields(PreparedSum.get()));
  // A column inside an aggregate does not count here, and the other side is a constant.
  EXPECT_FALSE(ExpressionHasNonAggregateFields(Sum.get()));
  EXPECT_TRUE(ExpressionHasNonAggregateFields(Plain.get()));
  EXPECT_TRUE(ExpressionHasConstants(Plain.get()));
  EXPECT_FALSE(ExpressionHasConstants(NoConstants.get()));
  EXPECT_TRUE(ExpressionHasTextSearch(Search.get()));
  EXPECT_FALSE(ExpressionHasTextSearch(Plain.get()));
  EXPECT_TRUE(ExpressionHasAggregates(Sum.get()));
  EXPECT_FALSE(ExpressionHasAggregates(PreparedSum.get()));
  // An empty tree holds nothing, so callers may pass nullptr.
  EXPECT_FALSE(ExpressionHasFields(nullptr));
}

}  // namespace
}  // namespace diridi
