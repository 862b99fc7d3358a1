/*
 * Checks the expression token and the functions that work on trees of tokens. The first tests
 * cover the token itself: how DataSize fixes the value buffer, what Copy takes over, how arguments
 * are stored and how a value is passed as a function parameter. The tree tests build small trees
 * with the helpers and then compare, copy, free, search and print them. A token does not own its
 * operands or arguments, so a test either links tokens on the stack or frees the whole tree
 * through FreeExpression or a TDIRIDIExprTreePtr.
 */
#include "engine/foundation/expr/expr_token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/tests/expr_test_support.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {
namespace {

using namespace exprtest;

TEST(ExprTokenTest, NewTokenOwnsAZeroedBufferAndAnEmptyNonOwningList) {
  TDIRIDIExprToken Token;
  // A new token has its 1024 bytes although DataSize is 0. An explicit SetDataSize(0) drops the
  // buffer instead, as the next test shows.
  EXPECT_EQ(Token.ValueBufferSize(), 1024);
  EXPECT_EQ(Token.DataSize(), 0);
  EXPECT_EQ(Token.TokenType, etNULL);
  EXPECT_EQ(Token.TokenOperator, eoNOTDEFINED);
  EXPECT_EQ(Token.ArgumentCount(), 0);
  EXPECT_FALSE(Token.ArgumentExpTokens().OwnsObjects());
  for (Integer I = 0; I < 1024; ++I) ASSERT_EQ(Token.Value()[I], 0) << I;
}

TEST(ExprTokenTest, DataSizeDecidesTheBufferSize) {
  struct TStep {
    Integer DataSize;
    Integer BufferSize;
  };
  // Sizes 1..1024 give exactly 1024 bytes (also shrinking a larger buffer),
  // a larger size that size, 0 no buffer at all.
  const TStep Steps[] = {{5, 1024}, {1024, 1024}, {1025, 1025}, {3000, 3000},
                         {2000, 2000}, {10, 1024}, {0, 0},      {1, 1024}};
  TDIRIDIExprToken Token;
  // The steps share one token, so each starts from the buffer the last one left: 3000 to 2000
  // shrinks it, 2000 to 10 goes back to 1024, and 0 to 1 creates it anew.
  for (const TStep& Step : Steps) {
    Token.SetDataSize(Step.DataSize);
    EXPECT_EQ(Token.DataSize(), Step.DataSize);
    EXPECT_EQ(Token.ValueBufferSize(), Step.BufferSize) << "DataSize " << Step.DataSize;
    // Value() must point to something even at size 0, because the closing zero byte is read right
    // after this.
    ASSERT_NE(Token.Value(), nullptr);
    // A zero byte always follows the buffer, so text in it ends.
    EXPECT_EQ(Token.Value()[Token.ValueBufferSize()], 0);
  }
  EXPECT_THROW(Token.SetDataSize(-1), EDIRIDIError);
}

TEST(ExprTokenTest, GrowingKeepsTheValueAndZeroFillsTheNewBytes) {
  TDIRIDIExprToken Token;
  Token.SetDataSize(4);
  std::memcpy(Token.Value(), "abc", 4);
  // The new size exceeds the standard 1024 bytes, so the value has to survive the change to a
  // larger buffer. The four bytes written are "abc" and its zero; whatever follows has to be zero,
  // in the old part as well as the new.
  Token.SetDataSize(1500);
  EXPECT_STREQ(reinterpret_cast<const char*>(Token.Value()), "abc");
  for (Integer I = 4; I < 1500; ++I) ASSERT_EQ(Token.Value()[I], 0) << I;
}

TEST(ExprTokenTest, CopyTakesValueAndReferencesButNotPositionsOrLinks) {
  TDIRIDIExprToken Left;
  TDIRIDIExprToken Right;
  TDIRIDIExprToken Arg;
  TDIRIDIExprToken Param;
  TDIRIDIExprToken Source;
  Source.TokenLiteral = "x";
  Source.TokenType = etBINARY;
  Source.TokenOperator = eoEQ;
  Source.OptimizeLevel = olPartial;
  Source.OptimizeCount = 7;
  Source.OptimizeCost = 9;
  Source.Level = 3;
  Source.FieldName = "Name";
  Source.FieldNumber = 2;
  Source.SourceAlias = "t";
  Source.DataType = DIRIDI_STRING;
  Source.SetDataSize(2000);
  std::memcpy(Source.Value(), "hello", 6);
  Source.IsNull = true;
  Source.InvalidValue = true;
  Source.CaseInsensitive = true;
  Source.PartialLength = 4;
  Source.Line = 5;
  Source.Column = 6;
  Source.LeftExpToken = &Left;
  Source.RightExpToken = &Right;
  Source.ParamExpToken = &Param;
  // Setting entry 1 of an empty list also creates entry 0 as nullptr, which is why the copy is
  // expected to have two arguments.
  Source.SetArgumentExpToken(1, &Arg);
  Source.LeftPackOffset = 100;

  TDIRIDIExprToken Target;
  // The value 1 differs from the 5 in Source, so the check below can tell an untouched line from a
  // copied one.
  Target.Line = 1;
  Target.Copy(Source);
  EXPECT_EQ(Target.TokenLiteral, "x");
  EXPECT_EQ(Target.TokenOperator, eoEQ);
  EXPECT_EQ(Target.OptimizeLevel, olPartial);
  EXPECT_EQ(Target.OptimizeCost, 9);
  EXPECT_EQ(Target.Level, 3);
  EXPECT_EQ(Target.FieldNumber, 2);
  EXPECT_EQ(Target.SourceAlias, "t");
  EXPECT_EQ(Target.ValueBufferSize(), 2000);
  EXPECT_EQ(Target.DataSize(), 2000);
  EXPECT_STREQ(reinterpret_cast<const char*>(Target.Value()), "hello");
  EXPECT_TRUE(Target.IsNull);
  EXPECT_TRUE(Target.CaseInsensitive);
  EXPECT_EQ(Target.PartialLength, 4);
  // Copy is shallow: both tokens now point to the same operands and arguments. A tree that is to
  // be freed separately needs CopyExpression.
  EXPECT_EQ(Target.LeftExpToken, &Left);
  EXPECT_EQ(Target.RightExpToken, &Right);
  ASSERT_EQ(Target.ArgumentCount(), 2);
  EXPECT_EQ(Target.GetArgumentExpToken(0), nullptr);
  EXPECT_EQ(Target.GetArgumentExpToken(1), &Arg);
  // Not copied.
  EXPECT_EQ(Target.Line, 1);
  EXPECT_EQ(Target.Column, 0);
  EXPECT_EQ(Target.ParamExpToken, nullptr);
  EXPECT_EQ(Target.LeftPackOffset, 0);
}

TEST(ExprTokenTest, ArgumentsGrowWithNilEntries) {
  TDIRIDIExprToken Token;
  TDIRIDIExprToken Arg;
  Token.SetArgumentExpToken(2, &Arg);
  EXPECT_EQ(Token.ArgumentCount(), 3);
  EXPECT_EQ(Token.GetArgumentExpToken(0), nullptr);
  EXPECT_EQ(Token.GetArgumentExpToken(2), &Arg);
  // Reading outside the list gives nullptr, just like an empty entry, so only ArgumentCount tells
  // the two apart. Writing to a negative index throws.
  EXPECT_EQ(Token.GetArgumentExpToken(3), nullptr);
  EXPECT_EQ(Token.GetArgumentExpToken(-1), nullptr);
  EXPECT_THROW(Token.SetArgumentExpToken(-1, &Arg), EDIRIDIError);
}

TEST(ExprTokenTest, LongStringsGoToCustomFunctionsAsMemos) {
  struct TCase {
    Byte DataType;
    Byte SubType;
    Integer DataSize;
    Byte ParamType;
    Byte ParamSubType;
    Integer ParamSize;
    Integer BlobLength;  // -1: not handed as a blob
  };
  // A string is passed as it is up to a DataSize of 513, that is 512 characters and the closing
  // zero. From 514 on it goes as a memo, whose length leaves out the zero: 514 gives 513, and a
  // memo of 20 gives 19. A blob of another subtype has no closing zero to leave out and keeps its
  // 20.
  const TCase Cases[] = {
      {DIRIDI_STRING, 0, 513, DIRIDI_STRING, 0, 513, -1},
      {DIRIDI_STRING, 0, 514, DIRIDI_BLOB, DIRIDI_MEMO, 8, 513},
      {DIRIDI_BLOB, DIRIDI_MEMO, 20, DIRIDI_BLOB, DIRIDI_MEMO, 8, 19},
      {DIRIDI_BLOB, 0, 20, DIRIDI_BLOB, 0, 8, 20},
      {DIRIDI_INTEGER, 0, 4, DIRIDI_INTEGER, 0, 4, -1},
  };
  for (const TCase& Case : Cases) {
    TDIRIDIExprToken Token;
    Token.DataType = Case.DataType;
    Token.SubType = Case.SubType;
    Token.SetDataSize(Case.DataSize);
    Token.Value()[0] = 0x5A;
    EXPECT_EQ(Token.GetParamDataType(), Case.ParamType);
    EXPECT_EQ(Token.GetParamSubType(), Case.ParamSubType);
    EXPECT_EQ(Token.GetParamDataSize(), Case.ParamSize);
    // The buffer starts as 0xFF, so the zeros expected below must have been written by
    // GetParamValue.
    std::vector<Byte> Out(static_cast<size_t>(Token.GetParamDataSize()), 0xFF);
    Token.GetParamValue(Out.data());
    if (Case.BlobLength < 0) {
      EXPECT_FALSE(Token.IsParamBlob());
      EXPECT_EQ(Out[0], 0x5A);
    } else {
      EXPECT_TRUE(Token.IsParamBlob());
      EXPECT_EQ(Token.GetParamBlobLength(), Case.BlobLength);
      // The length is stored with its low byte first: 513 is 0x0201, so Out[0] is 1, Out[1] is 2,
      // and 1 | (2 << 8) gives 513 again. The last four of the eight bytes are zero.
      EXPECT_EQ(Out[0] | (Out[1] << 8), Case.BlobLength);
      EXPECT_EQ(Out[4] | Out[5] | Out[6] | Out[7], 0);
    }
  }
}

// ---- Trees ----

TEST(ExprTreeTest, EqualityFollowsTheStructuralRule) {
  struct TCase {
    const char* Name;
    TDIRIDIExprToken* A;
    TDIRIDIExprToken* B;
    bool Equal;
  };
  // Field names are equal regardless of case, constants by their bytes. The literal does not
  // count, so 'x' equals #120, the same character written by its code. A missing operand or
  // argument equals only another missing one in the same place.
  TCase Cases[] = {
      {"field name case", Binary(eoEQ, "=", Field("Name"), StringConst("x")),
       Binary(eoEQ, "=", Field("NAME"), StringConst("x")), true},
      {"constant bytes", Binary(eoEQ, "=", Field("Name"), StringConst("x")),
       Binary(eoEQ, "=", Field("Name"), StringConst("y")), false},
      {"literal is not compared", StringConst("x", "'x'"), StringConst("x", "#120"), true},
      {"operator", Binary(eoEQ, "=", Field("a"), IntegerConst(1)),
       Binary(eoNE, "<>", Field("a"), IntegerConst(1)), false},
      {"right operand missing", Binary(eoEQ, "=", Field("a"), IntegerConst(1)),
       Binary(eoEQ, "=", Field("a"), nullptr), false},
      {"nil argument on one side", WithArgs(etFUNC, eoCONCAT, "CONCAT", {Field("a"), nullptr}),
       WithArgs(etFUNC, eoCONCAT, "CONCAT", {Field("a"), Field("b")}), false},
      {"nil arguments on both sides", WithArgs(etFUNC, eoCONCAT, "CONCAT", {nullptr, Field("b")}),
       WithArgs(etFUNC, eoCONCAT, "CONCAT", {nullptr, Field("B")}), true},
      {"argument count", WithArgs(etFUNC, eoCOALESCE, "COALESCE", {Field("a")}),
       WithArgs(etFUNC, eoCOALESCE, "COALESCE", {Field("a"), Field("b")}), false},
  };
  for (TCase& Case : Cases) {
    EXPECT_EQ(ExpressionsEqual(Case.A, Case.B), Case.Equal) << Case.Name;
    // The table holds plain pointers, so both trees are freed here, after the comparison.
    FreeExpression(Case.A);
    FreeExpression(Case.B);
  }
  EXPECT_TRUE(ExpressionsEqual(nullptr, nullptr));
  TDIRIDIExprTreePtr One(Field("a"));
  EXPECT_FALSE(ExpressionsEqual(One.get(), nullptr));
}

TEST(ExprTreeTest, AFieldsValueBufferDoesNotCount) {
  TDIRIDIExprTreePtr A(Field("a", DIRIDI_INTEGER, 4));
  TDIRIDIExprTreePtr B(Field("a", DIRIDI_INTEGER, 4));
  A->Value()[0] = 1;
  B->Value()[0] = 2;
  EXPECT_TRUE(ExpressionsEqual(A.get(), B.get()));
  // The buffers still hold 1 and 2; only the token type changes, and with it the bytes begin to
  // count.
  A->TokenType = etCONST;
  B->TokenType = etCONST;
  EXPECT_FALSE(ExpressionsEqual(A.get(), B.get()));
}

TEST(ExprTreeTest, CopyExpressionIsDeepAndKeepsNilArguments) {
  TDIRIDIExprTreePtr Source(WithArgs(etFUNC, eoREPLACE, "REPLACE",
                                     {StringConst("a"), nullptr,
                                      Binary(eoADD, "+", Field("f"), IntegerConst(2))}));
  TDIRIDIExprTreePtr Copy(CopyExpression(Source.get()));
  ASSERT_EQ(Copy->ArgumentCount(), 3);
  // An empty argument has to stay in its place, otherwise the sum would move from position 2 to 1
  // and change its role in the call.
  EXPECT_EQ(Copy->GetArgumentExpToken(1), nullptr);
  EXPECT_NE(Copy->GetArgumentExpToken(0), Source->GetArgumentExpToken(0));
  EXPECT_NE(Copy->GetArgumentExpToken(2)->LeftExpToken,
            Source->GetArgumentExpToken(2)->LeftExpToken);
  EXPECT_TRUE(ExpressionsEqual(Copy.get(), Source.get()));
  EXPECT_EQ(CopyExpression(nullptr), nullptr);
}

TEST(ExprTreeTest, FreeExpressionClearsTheVariableAndSurvivesDepth) {
  TDIRIDIExprToken* Root = Field("a");
  // Each pass puts the old root under a new NOT, giving a chain 20000 nodes deep. Freeing it with
  // one nested call for each level could exhaust the stack.
  for (int I = 0; I < 20000; ++I) Root = Unary(eoNOT, "NOT", Root);
  FreeExpression(Root);
  EXPECT_EQ(Root, nullptr);
  FreeExpression(Root);  // nil is fine
}

TEST(ExprTreeTest, FirstFieldFollowsOperandOrder) {
  // The left side has no field, so the search goes on to the arguments of BETWEEN in their order:
  // the constant 2 is passed over and "second" is found before "third".
  TDIRIDIExprTreePtr Tree(
      Binary(eoAND, "AND", Unary(eoNOT, "NOT", IntegerConst(1)),
             WithArgs(etEXTBINARY, eoBETWEEN, "BETWEEN",
                      {IntegerConst(2), Field("second"), Field("third")})));
  TDIRIDIExprToken* Found = FindFirstFieldToken(Tree.get());
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found->FieldName, "second");
  TDIRIDIExprTreePtr NoField(Binary(eoADD, "+", IntegerConst(1), IntegerConst(2)));
  EXPECT_EQ(FindFirstFieldToken(NoField.get()), nullptr);
}

TEST(ExprTreeTest, LastPositionTakesTheRightUnlessItStandsBefore) {
  // Returning the token lets a position be set in the middle of a nested builder call.
  auto At = [](TDIRIDIExprToken* Token, Integer Line, Integer Column) {
    Token->Line = Line;
    Token->Column = Column;
    return Token;
  };
  TDIRIDIExprTreePtr Tree(Binary(eoEQ, "=", At(Field("a"), 1, 1), At(IntegerConst(1), 1, 5)));
  EXPECT_EQ(FindLastPositionToken(Tree.get()), Tree->RightExpToken);
  Tree->RightExpToken->Line = 0;  // before the left one
  EXPECT_EQ(FindLastPositionToken(Tree.get()), Tree->LeftExpToken);
  TDIRIDIExprTreePtr Func(WithArgs(etFUNC, eoUPPER, "UPPER", {At(Field("x"), 9, 9)}));
  EXPECT_EQ(FindLastPositionToken(Func.get()), Func.get());
}

TEST(ExprTreeTest, AggregateNames) {
  // Names match regardless of case but only as a whole, so "count(" is not recognised. UPPER is a
  // function but not an aggregate, and gives eoNOTDEFINED too.
  const std::pair<const char*, TDIRIDIExprOperator> Cases[] = {
      {"SUM", eoSUM},   {"runsum", eoRUNSUM}, {"Avg", eoAVG},  {"STDDEV", eoSTDDEV},
      {"min", eoMIN},   {"MAX", eoMAX},       {"count", eoCOUNT}, {"list", eoLIST},
      {"count(", eoNOTDEFINED}, {"", eoNOTDEFINED}, {"UPPER", eoNOTDEFINED}};
  for (const auto& [Name, Operator] : Cases) {
    EXPECT_EQ(AggregateNameToOperator(Name), Operator) << Name;
  }
}

TEST(ExprTreeTest, TextFormByKind) {
  struct TCase {
    TDIRIDIExprToken* Tree;
    const char* Text;
  };
  // A sign prints only its literal, which already includes the operand, whereas NOT is followed by
  // its operand. The words TRAILING and DAYOFWEEK come from the operator, since the literals are
  // just TRIM and EXTRACT.
  TCase Cases[] = {
      {Binary(eoEQ, "=", Field("a"), IntegerConst(5)), "a = 5"},
      {Unary(eoMINUS, "-5", IntegerConst(5)), "-5"},
      {Unary(eoNOT, "NOT", Field("b")), "NOT b"},
      {WithArgs(etEXTBINARY, eoIN, "IN", {Field("a"), IntegerConst(1), IntegerConst(2)}),
       "a IN (1 , 2)"},
      {WithArgs(etEXTBINARY, eoNOTBETWEEN, "NOT BETWEEN",
                {Field("a"), IntegerConst(1), IntegerConst(2)}),
       "a NOT BETWEEN 1 AND 2"},
      {WithArgs(etEXTBINARY, eoLIKE, "LIKE", {Field("a"), StringConst("x%"), StringConst("\\")}),
       "a LIKE 'x%' '\\'"},
      {WithArgs(etFUNC, eoTRIMTRAILING, "TRIM", {StringConst(" "), Field("a")}),
       "TRIM(TRAILING ' ',a)"},
      {WithArgs(etFUNC, eoEXTRACTDAYOFWEEK, "EXTRACT", {Field("d")}), "EXTRACT(DAYOFWEEK,d)"},
      {WithArgs(etFUNC, eoCONCAT, "CONCAT", {Field("a"), Field("b")}), "CONCAT(a,b)"},
      {WithArgs(etFUNC, eoPI, "PI", {}), "PI()"},
  };
  for (TCase& Case : Cases) {
    EXPECT_EQ(ExpressionToStr(Case.Tree), Case.Text);
    FreeExpression(Case.Tree);
  }
  TDIRIDIExprTreePtr Cast(WithArgs(etFUNC, eoCAST, "CAST", {Field("a")}));
  Cast->DataType = DIRIDI_STRING;
  // The printed length leaves out the closing zero, so a DataSize of 21 gives VARCHAR(20).
  Cast->SetDataSize(21);
  EXPECT_EQ(ExpressionToStr(Cast.get()), "CAST(a,VARCHAR(20))");
  EXPECT_EQ(ExpressionToStr(nullptr), "");
}

}  // namespace
}  // namespace diridi
