// The report language: expressions over fields, registered functions, and
// the display formats of element texts.
#include "platform/report/language/report_expression.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/format_settings.h"
#include "platform/report/language/display_format.h"
#include "platform/report/language/report_functions.h"
#include "platform/report/report_error.h"

namespace diridi {
namespace {

// Stands in for the data of a report. Only "Name" looks at the pipeline, which shows that
// Staff.Name and Orders.Name reach the resolver apart; the other fields ignore it.
Variant FieldsOfTest(const AnsiString& Pipeline, const AnsiString& Field) {
  if (Field == "Amount") return Variant(12.5);
  if (Field == "Qty") return Variant(Integer{3});
  if (Field == "Date Created") {
    TDateTime D = 0;
    TryEncodeDate(2024, 3, 15, D);
    return Variant::FromDate(D);
  }
  if (Field == "Name") return Variant(AnsiString(Pipeline == "Staff" ? "Ann" : "Bob"));
  if (Field == "Missing") return Variant::Null();
  // The message has to come back inside the error that names the expression.
  RaiseReportError("no field " + Field);
}

// Runs the whole path of parsing, evaluating and default formatting, so the expected texts below
// also depend on the format settings in force.
AnsiString Shown(const AnsiString& Expression) {
  return FormatDisplayValue(TReportExpression(Expression).Evaluate(FieldsOfTest), {});
}

// The rows cover precedence, each kind of operand and the null rules. Missing = Missing is False
// although both sides are the same null, while 'n' + Missing keeps the "n". The last row leaves
// the 64-bit range and so shows 15 significant digits.
TEST(ReportExpressionTest, ValuesOfExpressions) {
  const struct {
    const char* Expression;
    const char* Text;
  } Cases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"7 / 2", "3.5"},
      {"-Qty + 1", "-2"},
      {"Amount * Qty", "37.5"},
      {"'It''s ' + Name", "It's Bob"},
      {"Staff.Name + '/' + Orders.Name", "Ann/Bob"},
      {"\"Date Created\" + 1 > Orders.\"Date Created\"", "True"},
      {"Qty = 3", "True"},
      {"Qty <> 3", "False"},
      {"Amount >= 12.5", "True"},
      {"Name < 'Carl'", "True"},
      {"Missing + 1", ""},
      {"Missing = Missing", "False"},
      {"'n' + Missing", "n"},
      {"TRUE = False", "False"},
      {"9223372036854775807 + 1", "9.22337203685478e+18"},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Text, Shown(C.Expression)) << C.Expression;
}

// Mixes errors of parsing, such as an open parenthesis, with errors of evaluation, such as a
// division by zero. Both kinds must quote the full expression.
TEST(ReportExpressionTest, ErrorsNameTheExpression) {
  const struct {
    const char* Expression;
    const char* Error;
  } Cases[] = {
      {"1 +", "the expression ends too early"},
      {"(1 + 2", "')' was expected"},
      {"'open", "not closed"},
      {"1 $ 2", "unexpected '$ 2'"},
      {"Qty / 0", "division by zero"},
      {"Name * 2", "'Bob' is not a number"},
      {"Nothing + 1", "no field Nothing"},
      {"NoSuchFunction(1)", "unknown function NoSuchFunction"},
      {"True < 1", "a Boolean is compared with another kind of value"},
  };
  for (const auto& C : Cases) {
    try {
      Shown(C.Expression);
      // Reached only when no error was raised.
      ADD_FAILURE() << C.Expression;
    } catch (const EReportError& E) {
      const std::string Message = E.what();
      EXPECT_NE(Message.find("'" + std::string(C.Expression) + "'"), std::string::npos) << Message;
      EXPECT_NE(Message.find(C.Error), std::string::npos) << Message;
    }
  }
  // The nesting limit ends the parse at the 101st parenthesis, long before the missing closing
  // ones could be noticed.
  std::string Deep(500, '(');
  EXPECT_THROW(TReportExpression(Deep + "1"), EReportError);
}

// The two parameters sit in separate ";" groups, the first with a modifier, so a call also
// exercises the counting of the signature.
class TTwiceFunction : public TReportSystemFunction {
 public:
  AnsiString Category() override { return "Special Functions"; }
  AnsiString GetSignature() override { return "function Twice(const sText : string; n: Integer) : string;"; }
  void ExecuteFunction(std::vector<Variant>& Params) override {
    AnsiString S;
    for (Integer I = 0; I < Params[1].AsInteger(); ++I) S += Params[0].AsAnsiString();
    // Index 2 is the result slot, directly after the two arguments.
    Params[2] = Variant(S);
  }
};

// The registry is shared by the whole process, so the test removes its function again; the last
// part relies on that removal.
TEST(ReportFunctionTest, RegisteredFunctionIsCalledUntilUnregistered) {
  RegisterReportFunction("Twice", [] { return std::make_unique<TTwiceFunction>(); });
  // The name is found in another case, and the second argument is an expression: 3 - 1 repeats
  // "Bob" twice.
  EXPECT_EQ("BobBob", Shown("twice(Name, Qty - 1)"));
  try {
    // One argument against two declared; the error must come before the function runs, as it would
    // read Params[1] as the count.
    Shown("Twice(Name)");
    ADD_FAILURE();
  } catch (const EReportError& E) {
    EXPECT_NE(std::string(E.what()).find("function Twice takes 2 argument(s)"), std::string::npos) << E.what();
  }
  UnregisterReportFunction("TWICE");
  try {
    Shown("Twice(Name, 2)");
    ADD_FAILURE();
  } catch (const EReportError& E) {
    EXPECT_NE(std::string(E.what()).find("unknown function Twice"), std::string::npos) << E.what();
  }
}

// A signature without parentheses and one with an empty pair both count as 0.
TEST(ReportFunctionTest, SignatureParameterCounts) {
  EXPECT_EQ(1, SignatureParamCount("function GetReportPassValue(sFieldName : string) : string;"));
  EXPECT_EQ(3, SignatureParamCount("function F(a, b: Integer; var c: string): Boolean;"));
  EXPECT_EQ(0, SignatureParamCount("function Now: TDateTime;"));
  EXPECT_EQ(0, SignatureParamCount("function F(): string;"));
}

// Rows with "-#0.00" take their minus from the negative section, whereas "$#,0.00" has one section
// and gets it in front of everything: "-$5.00". Under "#", zero still shows one digit.
TEST(DisplayFormatTest, NumbersUnderPictures) {
  const struct {
    const char* Format;
    double Value;
    const char* Text;
  } Cases[] = {
      {"#0.00;-#0.00", 1234.5, "1234.50"},
      {"#0.00;-#0.00", -12.5, "-12.50"},
      {"#0.00;-#0.00", 0, "0.00"},
      {"#,0.00", 1234567.891, "1,234,567.89"},
      {"$#,0.00", -5, "-$5.00"},
      {"0.##", 2.5, "2.5"},
      {"0.##", 2, "2"},
      {"000", 7, "007"},
      {"#", 0, "0"},
      {"#,##0;(#,##0);'zero'", -1500, "(1,500)"},
      {"#,##0;(#,##0);'zero'", 0, "zero"},
      {"0.0 \"kg\"", 3.14159, "3.1 kg"},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Text, FormatFloatText(C.Format, C.Value)) << C.Format << " " << C.Value;
  TDIRIDIFormatSettings German = DefaultFormatSettings();
  German.DecimalSeparator = ',';
  German.ThousandSeparator = '.';
  // Set only after the table, whose texts expect "." for decimals and "," for thousands. The
  // picture keeps its own "," and "." whatever the settings; only the output changes.
  TDIRIDIFormatSettingsGuard Guard(German);
  EXPECT_EQ("1.234,50", FormatFloatText("#,0.00", 1234.5));
}

TEST(DisplayFormatTest, ValuesWithAndWithoutFormats) {
  TDateTime D = 0;
  TryEncodeDate(2024, 3, 5, D);
  // A date without a time of day, so only the short date format applies.
  EXPECT_EQ("3/5/2024", FormatDisplayValue(Variant::FromDate(D), {}));
  EXPECT_EQ("2024-03-05", FormatDisplayValue(Variant::FromDate(D), "yyyy-mm-dd"));
  EXPECT_EQ("Yes", FormatDisplayValue(Variant(true), "Yes;No"));
  EXPECT_EQ("No", FormatDisplayValue(Variant(false), "Yes;No"));
  EXPECT_EQ("False", FormatDisplayValue(Variant(false), {}));
  EXPECT_EQ("", FormatDisplayValue(Variant::Null(), "#0.00"));
  EXPECT_EQ("42", FormatDisplayValue(Variant(Integer{42}), {}));
  EXPECT_EQ("0.1", FormatDisplayValue(Variant(0.1), {}));
  EXPECT_EQ("abc", FormatDisplayValue(Variant(AnsiString("abc")), "#0.00"));
}

}  // namespace
}  // namespace diridi
