/*
 * Covers custom function declarations and the engine records built from them. Declarations are
 * edited freely while the engine is inactive; activation checks them, turns them into fixed-size
 * records and hands these to the manager, and from then on edits are refused. A declaration that
 * cannot become a record makes activation fail and leaves the engine inactive. The last test pins
 * the record's byte layout.
 */
#include "engine/components/engine/functions.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/components/testing/components_test_support.h"
#include "engine/storage/engine/custom_functions.h"

namespace diridi {
namespace {

using testing::ComponentsTest;
using testing::ErrorOf;

TEST_F(ComponentsTest, FunctionsBecomeEngineRecordsWhenTheEngineStarts) {
  TDIRIDIFunctions& F = Engine()->Functions();
  TDIRIDIFunction* Tax = F.CreateFunction(ftCurrency, u"Tax");
  Tax->Params().CreateFunctionParam(ftBCD);
  Tax->Params().CreateFunctionParam(ftMemo);
  F.CreateFunction(ftString, u"Hello");
  Engine()->SetActive(true);
  TDIRIDIEngineManager& M = Engine()->Instance().Handle();
  ASSERT_EQ(M.FunctionCount(), 2);
  // Found as "TAX" although declared as "Tax": the lookup ignores case, and the record keeps the
  // declared spelling.
  const TDIRIDIFunctionDefinition* D = M.GetFunctionDefinitionByName("TAX");
  ASSERT_NE(D, nullptr);
  EXPECT_EQ(D->Name(), "Tax");
  EXPECT_EQ(D->ResultType, 7);
  EXPECT_EQ(D->ResultSubType, 21);
  EXPECT_EQ(D->ParamCount, 2);
  // Record parameters are numbered from 1, whereas Items on the declaration counts from 0.
  EXPECT_EQ(D->ParamType(1), 8);
  EXPECT_EQ(D->ParamType(2), 3);
  EXPECT_EQ(D->ParamSubType(2), 22);

  // Declarations are fixed while the engine is active.
  const std::string Active = "Cannot perform this operation when the engine is active";
  EXPECT_EQ(ErrorOf([&] { F.CreateFunction(ftInteger, u"More"); }), Active);
  EXPECT_EQ(ErrorOf([&] { Tax->SetName(u"Duty"); }), Active);
  EXPECT_EQ(ErrorOf([&] { Tax->SetResultType(ftFloat); }), Active);
  EXPECT_EQ(ErrorOf([&] { Tax->Params().CreateFunctionParam(ftInteger); }), Active);
  EXPECT_EQ(ErrorOf([&] { Tax->Params().Items(0)->SetDataType(ftInteger); }), Active);
  TDIRIDIFunctions Other;
  EXPECT_EQ(ErrorOf([&] { F.Assign(Other); }), Active);
  // The refused calls must have changed nothing; the refused Assign from an empty list in
  // particular must not have cleared the two functions.
  EXPECT_EQ(F.Count(), 2);
  EXPECT_EQ(Tax->Name(), u"Tax");
  EXPECT_EQ(Tax->Params().Count(), 2);
}

TEST_F(ComponentsTest, AnUnknownResultTypeStopsTheEngineFromStarting) {
  Engine()->Functions().CreateFunction(ftUnknown, u"Broken");
  EXPECT_EQ(ErrorOf([] { Engine()->SetActive(true); }), "No function result type for function 'Broken'");
  EXPECT_FALSE(Engine()->Active());
  // Without this the broken function would stay declared and could stop the second start before
  // the parameter check is reached.
  Engine()->Functions().Clear();
  TDIRIDIFunction* F = Engine()->Functions().CreateFunction(ftInteger, u"Param");
  F->Params().CreateFunctionParam(ftVariant);
  EXPECT_EQ(ErrorOf([] { Engine()->SetActive(true); }),
            "Function parameter data type missing for function 'Param'");
  EXPECT_FALSE(Engine()->Active());
}

TEST_F(ComponentsTest, MoreThanSixtyFourParametersAreRefusedBeforeAnyRecordIsWritten) {
  TDIRIDIFunction* F = Engine()->Functions().CreateFunction(ftInteger, u"Wide");
  for (int I = 0; I < 65; ++I) F->Params().CreateFunctionParam(ftInteger);
  EXPECT_EQ(ErrorOf([] { Engine()->SetActive(true); }),
            "Function 'Wide' has 65 parameters; a function takes at most 64");
  EXPECT_FALSE(Engine()->Active());
  // Dropping one of the 65 leaves 64, the largest count accepted, and the same engine can then
  // start.
  F->Params().Delete(0);
  Engine()->SetActive(true);
  EXPECT_EQ(Engine()->Instance().Handle().GetFunctionDefinitionByPos(1)->ParamCount, 64);
}

TEST(FunctionsTest, FunctionsOfOneNameShareTheFirstOnesNameAndType) {
  TDIRIDIFunctions F;
  TDIRIDIFunction* First = F.CreateFunction(ftInteger, u"Same");
  // The name matches the first one apart from case, so the ftString given here is not used and the
  // type stays ftInteger.
  TDIRIDIFunction* Second = F.CreateFunction(ftString, u"SAME");
  EXPECT_EQ(Second->ResultType(), ftInteger);
  // The type is shared in both directions: setting it through the second function changes the
  // first.
  Second->SetResultType(ftFloat);
  EXPECT_EQ(First->ResultType(), ftFloat);
  EXPECT_EQ(F.FindFunction(u"same"), First);
  EXPECT_EQ(ErrorOf([&] { F.FunctionByName(u"Other"); }), "Function 'Other' not found");

  TDIRIDIFunctions Copy;
  Copy.Assign(F);
  EXPECT_TRUE(Copy.IsEqual(F));
  // Added after the copy was taken, so Copy does not have this parameter until Third is assigned
  // from First.
  First->Params().CreateFunctionParam(ftDate);
  TDIRIDIFunction* Third = Copy.CreateFunction(ftDate, u"Third");
  Third->Assign(*First);
  EXPECT_EQ(Third->Params().Count(), 1);
  EXPECT_TRUE(Third->Params().IsEqual(First->Params()));
  // By now Copy holds a third function, while F still has two.
  EXPECT_FALSE(Copy.IsEqual(F));
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

// The 260-byte function record, byte for byte.
TEST(FunctionsTest, GoldenFunctionRecord) {
  TDIRIDIFunctions F;
  TDIRIDIFunction* Tax = F.CreateFunction(ftCurrency, u"Tax");
  Tax->Params().CreateFunctionParam(ftBCD);
  Tax->Params().CreateFunctionParam(ftMemo);
  Tax->Params().CreateFunctionParam(ftFixedChar);
  std::vector<TDIRIDIFunctionDefinition> Records;
  F.BuildEngineRecords(Records, 1023);
  ASSERT_EQ(Records.size(), 1u);
  Byte B[260];
  static_assert(sizeof(TDIRIDIFunctionDefinition) == sizeof B);
  // Copying the record into plain bytes lets each offset be checked without going through the
  // struct's members.
  std::memcpy(B, &Records[0], sizeof B);
  // Byte 0 is the name's length and the text follows it, with zero after the three letters.
  EXPECT_EQ(B[0], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(B + 1), 3), "Tax");
  EXPECT_EQ(B[4], 0);
  EXPECT_EQ(B[129], 7);
  EXPECT_EQ(B[130], 21);
  EXPECT_EQ(B[131], 3);
  // Parameters are stored as pairs of type and subtype from byte 132. Three pairs end at 132 + 3 *
  // 2 = 138, the first unused byte; 64 pairs would end at 260, exactly the record's size.
  EXPECT_EQ(std::vector<Byte>(B + 132, B + 138), (std::vector<Byte>{8, 0, 3, 22, 1, 31}));
  EXPECT_EQ(B[138], 0);
  EXPECT_EQ(B[259], 0);
  // More functions than the engine's table holds are refused whole.
  Records.clear();
  // With Tax this makes two functions, one more than the limit of 1 passed below.
  F.CreateFunction(ftInteger, u"Two");
  EXPECT_EQ(ErrorOf([&] { F.BuildEngineRecords(Records, 1); }),
            "Too many custom functions (2); the engine holds at most 1");
  EXPECT_TRUE(Records.empty());
}

}  // namespace
}  // namespace diridi
