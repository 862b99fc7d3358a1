// The encodings of program options and the data module's texts, without a
// server.
#include "backoffice/data/program_options.h"

#include <gtest/gtest.h>

#include <cmath>

#include "backoffice/data/data_messages.h"
#include "backoffice/data/data_module.h"
#include "engine/foundation/exceptions.h"
#include "platform/format/regional_settings.h"

namespace backoffice {
namespace {

using Stored = std::optional<diridi::AnsiString>;

// These tests pin how option values are turned into stored text and back, and the exact wording of
// the module's messages. Most are tables of input and expected result, run in a loop that names
// the failing input. A missing option is a different input from an empty one, and the two can read
// differently. The regional settings are shared by the whole program, so tests that change the
// decimal separator save them first and put them back at the end.
TEST(ProgramOptionEncodingTest, Booleans) {
  // Each row holds the stored text, the default and the result. The default counts only when the
  // option is missing: an empty text reads false even with a default of true. Only a single "T" in
  // either case is true, so "True" and " T" are both false.
  const std::tuple<Stored, bool, bool> Cases[] = {
      {"T", false, true},  {"t", false, true},     {"True", true, false}, {"F", true, false},
      {"", true, false},   {std::nullopt, true, true}, {std::nullopt, false, false}, {" T", false, false},
  };
  for (const auto& [Text, Default, Expected] : Cases) {
    EXPECT_EQ(OptionBoolean(Text, Default), Expected) << Text.value_or("<missing>") << " " << Default;
  }
  EXPECT_EQ(OptionText(true), "T");
  EXPECT_EQ(OptionText(false), "F");
}

TEST(ProgramOptionEncodingTest, IntegersAndTheirErrors) {
  // Empty and missing both read 0 instead of failing, and 2147483647 is the largest 32-bit value.
  const std::pair<Stored, diridi::Integer> Cases[] = {
      {"42", 42}, {"-7", -7}, {"", 0}, {std::nullopt, 0}, {"2147483647", 2147483647}};
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(OptionInteger(Text), Expected) << Text.value_or("<missing>");
  // Text must be a whole number from end to end, so "12x" throws rather than reading as 12, and a
  // number beyond 32 bits throws rather than wrapping.
  for (const char* Bad : {"abc", "1.5", "12x", "99999999999"}) {
    EXPECT_THROW(OptionInteger(Stored(Bad)), diridi::EDIRIDIConvertError) << Bad;
  }
  EXPECT_EQ(OptionText(diridi::Integer{587}), "587");
}

TEST(ProgramOptionEncodingTest, CurrencyInTheGeneralFloatForm) {
  // A copy, because RegionalSettings hands out the shared object that the next line changes.
  diridi::TRegionalSettings Saved = diridi::RegionalSettings();
  diridi::RegionalSettings().Formats.DecimalSeparator = '.';
  // Currency counts ten-thousandths: 125000 is 12.5, and -1 is the smallest negative amount,
  // -0.0001. Trailing zeros are not written.
  EXPECT_EQ(OptionText(diridi::Currency::FromScaled(125000)), "12.5");
  EXPECT_EQ(OptionText(diridi::Currency::FromScaled(-1)), "-0.0001");
  EXPECT_EQ(OptionText(diridi::Currency::FromInt(3)), "3");
  EXPECT_EQ(OptionCurrency(Stored("12.5")).Scaled, 125000);
  EXPECT_EQ(OptionCurrency(Stored("")).Scaled, 0);
  EXPECT_EQ(OptionCurrency(std::nullopt).Scaled, 0);
  // Unlike an empty or missing value, which reads 0, text that is no number throws.
  EXPECT_THROW(OptionCurrency(Stored("abc")), diridi::EDIRIDIConvertError);
  // The locale's separator, both ways.
  diridi::RegionalSettings().Formats.DecimalSeparator = ',';
  EXPECT_EQ(OptionText(diridi::Currency::FromScaled(125000)), "12,5");
  EXPECT_EQ(OptionCurrency(Stored("12,5")).Scaled, 125000);
  // Without this, later tests would run with the comma as separator.
  diridi::RegionalSettings() = Saved;
}

TEST(ProgramOptionEncodingTest, DateTimesReadZeroForWhatTheyCannotRead) {
  diridi::TRegionalSettings Saved = diridi::RegionalSettings();
  diridi::RegionalSettings().Formats.DecimalSeparator = '.';
  // Unlike integers and currency, unreadable text gives 0 here and does not throw. The same goes
  // for values out of range: -693593 is the lowest accepted and -693594 reads 0, while 2958465.99
  // passes and 2958466 does not. "NAN" and "INF" also read 0.
  const std::pair<Stored, double> Cases[] = {
      {"45352.5", 45352.5},  {"0.375", 0.375},    {"", 0},          {std::nullopt, 0}, {"abc", 0},
      {"-693593", -693593},  {"-693594", 0},      {"2958465.99", 2958465.99}, {"2958466", 0}, {"NAN", 0}, {"INF", 0},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(OptionDateTime(Text), Expected) << Text.value_or("<missing>");
  EXPECT_EQ(OptionDateTimeText(45352.5), "45352.5");
  EXPECT_EQ(OptionDateTimeText(0.5), "0.5");
  // Exact equality is meant: the text must keep enough digits to give back the same double.
  EXPECT_EQ(OptionDateTime(OptionDateTimeText(45352.123456789)), 45352.123456789);
  diridi::RegionalSettings() = Saved;
}

TEST(ProgramOptionEncodingTest, RemoteDatabaseByArguments) {
  using Args = std::vector<diridi::AnsiString>;
  // Position matters and case does not: "sample" counts only as the first argument and "demo" only
  // as the second. So "demo" alone and "-d sample" both stay with "POS Data".
  const std::pair<Args, const char*> Cases[] = {
      {{}, "POS Data"},          {{"install"}, "POS Data"},        {{"Sample"}, "POS Sample"},
      {{"sample"}, "POS Sample"}, {{"-d", "demo"}, "POS Sample"},   {{"x", "DEMO"}, "POS Sample"},
      {{"demo"}, "POS Data"},    {{"-d"}, "POS Data"},             {{"-d", "sample"}, "POS Data"},
  };
  for (const auto& [Arguments, Expected] : Cases) EXPECT_EQ(RemoteDatabaseForArguments(Arguments), Expected);
}

TEST(ProgramOptionEncodingTest, NewerBuilds) {
  // The build is compared with the number after the third dot and must be greater: against 456,
  // build 457 is newer and 456 is not. A version without that number, such as "1234" or "1.2.3.",
  // never makes a build newer, not even 99999.
  const std::tuple<const char*, diridi::Integer, bool> Cases[] = {
      {"1.2.3.456", 457, true}, {"1.2.3.456", 456, false}, {"1.2.3.456", 455, false},
      {"1234", 99999, false},   {"1.2.3.", 5, false},      {"1.0.0.1", 2, true},
  };
  for (const auto& [Version, Build, Expected] : Cases) EXPECT_EQ(IsNewerBuild(Version, Build), Expected) << Version;
}

TEST(ProgramOptionEncodingTest, MessagesAndAuditTexts) {
  EXPECT_EQ(AuditTypeText(atChange), "Change");
  EXPECT_EQ(AuditTypeText(atDelete), "Delete");
  EXPECT_EQ(AuditTypeText(atAccess), "Access");
  EXPECT_EQ(AuditTypeText(atOverride), "Override");
  EXPECT_EQ(AuditTypeText(atVoid), "Void");
  EXPECT_EQ(AuditTypeText(atDiscard), "Discard");
  // Values past either end of the known types give "Unknown".
  EXPECT_EQ(AuditTypeText(6), "Unknown");
  EXPECT_EQ(AuditTypeText(-1), "Unknown");
  EXPECT_EQ(AuditDescription("x"), "Program: Office\r\nx");
  EXPECT_EQ(LoginAuditComment("100", "Morgan Reed"), "User: 100- Morgan Reed logged in.");
  EXPECT_EQ(DataConnectionErrorMessage("No Data Servers were selected."),
            "Data connection error: \nNo Data Servers were selected.\nCheck database server log for more information.");
  EXPECT_EQ(TableOpenErrorMessage("Audit"), "Database error when attempting to open Audit table.");
  // An empty table name is not treated specially, hence the two spaces.
  EXPECT_EQ(TableOpenErrorMessage(""), "Database error when attempting to open  table.");
  EXPECT_EQ(InstallerErrorMessage("No such file or directory"),
            "A newer version of this software is available to be automatically installed, \r\nbut the installation "
            "(Setuply.exe) program could not be run.\r\n(No such file or directory)\r\n\r\nThis program will continue "
            "to run now without updating.");
  // Codes without a prefix of their own, 10258 and 0 here, still give the full message that
  // follows.
  const std::pair<diridi::Integer, const char*> Prefixes[] = {
      {8961, "Header Corrupt: "}, {8962, "File Corrupt: "}, {8965, "Index Corrupt: "},
      {9218, "Write Error: "},    {9729, "Duplicate Key: "}, {10258, ""}, {0, ""}};
  for (const auto& [Code, Prefix] : Prefixes) {
    EXPECT_EQ(AuditWriteErrorMessage(Code),
              std::string(Prefix) + "Could not write to audit file. \n\nUse Database Maintenance to repair your data.");
  }
  // The number picks the verb: 2 is delete, 1 is edit, and an unlisted one such as 7 becomes "do
  // something with". The in-use text ends in two carriage returns, the changed text in none.
  EXPECT_EQ(RecordInUseMessage(2, "program setting"),
            "The program setting you are trying to delete is currently in use by another user.\r\r");
  EXPECT_EQ(RecordChangedMessage(1, "program setting"),
            "The program setting you are trying to edit was deleted (or changed) by another user.");
  EXPECT_EQ(RecordInUseMessage(7, "row"), "The row you are trying to do something with is currently in use by another user.\r\r");
}

TEST(ProgramOptionEncodingTest, ReportPassValues) {
  // Pass values live in the module itself, so one that was never connected is enough.
  TDataModuleMain Module;
  EXPECT_EQ(Module.GetReportPassValue("Orders Date"), "");
  Module.SetReportPassValue("Orders Date", "03/01/2024");
  // The same name in another case does not replace the first value; lookups keep returning
  // "03/01/2024".
  Module.SetReportPassValue("orders date", "second");
  // The value contains "=" itself and must come back whole.
  Module.SetReportPassValue("Filter", "a=b=c");
  // A value stored under an empty name cannot be read back: the lookup gives an empty text.
  Module.SetReportPassValue("", "nameless");
  const std::pair<const char*, const char*> Cases[] = {
      {"Orders Date", "03/01/2024"}, {"ORDERS DATE", "03/01/2024"}, {"Filter", "a=b=c"}, {"", ""}, {"Never", ""}};
  for (const auto& [Name, Expected] : Cases) EXPECT_EQ(Module.GetReportPassValue(Name), Expected) << Name;
  Module.ClearReportPassValues();
  EXPECT_EQ(Module.GetReportPassValue("Filter"), "");
}

}  // namespace
}  // namespace backoffice
