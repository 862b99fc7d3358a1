#include "engine/foundation/text/sql_text.h"

#include <gtest/gtest.h>

namespace diridi {
namespace {

TEST(QuotedSQLStr, WritesTheLiteralForms) {
  const struct {
    AnsiString Text;
    const char* Expected;
  } Cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},
      {"a\r\nb", "'a'+#13+#10+'b'"},
      {"\r", "''+#13"},                 // starts with an empty quoted run
      {"\ta", "''+#9+'a'"},
      {"a\r", "'a'+#13"},               // ends without a closing quoted run
      {AnsiString("a\0b", 3), "'a'+#0+'b'"},
      {"caf\xE9 \x1F", "'caf\xE9 '+#31"},  // bytes of 128 and above are printable
      {" ", "' '"},
  };
  for (const auto& C : Cases) EXPECT_EQ(QuotedSQLStr(C.Text), C.Expected) << C.Text;
}

TEST(UndoubleQuotes, UndoesDoubledQuotes) {
  const struct {
    char Quote;
    const char* Text;
    const char* Expected;
  } Cases[] = {
      {'\'', "O''Brien", "O'Brien"},
      {'\'', "a\"\"b", "a\"\"b"},        // only the given quote
      {'"', "a\"\"b''c", "a\"b''c"},
      {'[', "a\"\"b''c", "a\"b'c"},      // neither quote: both kinds
      {'\'', "''''", "''"},
      {'\'', "'''", "''"},
      {'\'', "'", "'"},
      {'\'', "", ""},
      {0, "x''y\"\"z", "x'y\"z"},
  };
  for (const auto& C : Cases) EXPECT_EQ(UndoubleQuotes(C.Quote, C.Text), C.Expected) << C.Text;
}

TEST(RemoveLineBreaks, DropsEveryCRAndLF) {
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\rd"), "abcd");
  EXPECT_EQ(RemoveLineBreaks("\r\n"), "");
  EXPECT_EQ(RemoveLineBreaks("a\tb"), "a\tb");
}

}  // namespace
}  // namespace diridi
