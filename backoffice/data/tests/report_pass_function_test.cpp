// "GetReportPassValue" as report templates call it: registered by name,
// its signature, and the values the data module keeps, evaluated in a
// calculated text.
#include "backoffice/data/report_pass_function.h"

#include <gtest/gtest.h>

#include "backoffice/data/data_module.h"
#include "platform/report/language/report_expression.h"

namespace backoffice {
namespace {

diridi::AnsiString Evaluate(const char* Text) {
  const diridi::TReportExpression E(Text);
  return E.Evaluate([](const diridi::AnsiString&, const diridi::AnsiString&) { return diridi::Variant(); }).AsAnsiString();
}

TEST(GetReportPassValueTest, RegisteredWithItsSignature) {
  RegisterGetReportPassValue();
  const auto F = diridi::CreateReportFunction("getreportpassvalue");
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->GetSignature(), "function GetReportPassValue(sFieldName : string) : string;");
  EXPECT_EQ(F->Category(), "Special Functions");
  EXPECT_TRUE(F->IsFunction());
  EXPECT_TRUE(F->HasParams());
  EXPECT_EQ(diridi::SignatureParamCount(F->GetSignature()), 1);
  UnregisterGetReportPassValue();
  EXPECT_EQ(diridi::CreateReportFunction("GetReportPassValue"), nullptr);
}

TEST(GetReportPassValueTest, ValuesOfTheRunInACalculatedText) {
  RegisterGetReportPassValue();
  EXPECT_EQ(Evaluate("GetReportPassValue('Orders Business Day')"), "");  // no data module yet
  DataModuleMain = new TDataModuleMain();
  DataModuleMain->SetReportPassValue("Orders Business Day", "03/01/2024");
  DataModuleMain->SetReportPassValue("Orders Business Day", "03/02/2024");
  DataModuleMain->SetReportPassValue("Orders Filter", "Code=C100");
  const std::pair<const char*, const char*> Cases[] = {
      {"GetReportPassValue('Orders Business Day')", "03/01/2024"},  // the first of two wins
      {"GetReportPassValue('ORDERS BUSINESS DAY')", "03/01/2024"},
      {"GetReportPassValue('Orders Filter')", "Code=C100"},
      {"GetReportPassValue('Never Stored')", ""},
      {"'From ' + GetReportPassValue('Orders Business Day')", "From 03/01/2024"},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(Evaluate(Text), Expected) << Text;
  // The values stay until the next run clears them.
  EXPECT_EQ(Evaluate("GetReportPassValue('Orders Filter')"), "Code=C100");
  DataModuleMain->ClearReportPassValues();
  EXPECT_EQ(Evaluate("GetReportPassValue('Orders Filter')"), "");
  FreeDataModule();
  UnregisterGetReportPassValue();
}

}  // namespace
}  // namespace backoffice
