// The bytes of the batch's text files.
#include <gtest/gtest.h>

#include "backoffice/transfer/files/transfer_files.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"

namespace backoffice {
namespace {

// The regional settings are shared by the whole process. Each test gets a new fixture, which
// copies them on construction and puts them back in TearDown, so a changed separator cannot leak
// into other tests.
class TransferFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { diridi::RegionalSettings() = FSaved; }
  diridi::TRegionalSettings FSaved = diridi::RegionalSettings();
};

TEST_F(TransferFilesTest, FieldsLinesAndAmounts) {
  struct {
    const char* In;
    const char* Out;
  } const Fields[] = {{"Plain", "Plain"}, {"Two\r\nLines", "TwoLines"}, {"Tab\there", "Tab here"}, {"", ""}};
  for (const auto& F : Fields) EXPECT_EQ(TransferFieldText(F.In), F.Out) << F.In;
  EXPECT_EQ(TransferAmountText(12.5), "12.50");
  EXPECT_EQ(TransferAmountText(-3.456), "-3.46");
  EXPECT_EQ(TransferAmountText(0), "0.00");
  // Changed only after the amounts with a point have been checked; the later lines of this test
  // run with the comma.
  diridi::RegionalSettings().Formats.DecimalSeparator = ',';
  EXPECT_EQ(TransferAmountText(1234.5), "1234,50");
  EXPECT_EQ(TransferDateText(diridi::EncodeDate(2024, 3, 1)), "2024-03-01");
  EXPECT_EQ(TransferDateText(0), "");
  // UTF-8 from Windows-1252, TAB between fields, CR LF between lines only;
  // a TAB in a name cannot add a column.
  EXPECT_EQ(TransferFileBytes({{"Caf\xE9", "A\tB"}, {"", "x"}}), "Caf\xC3\xA9\tA B\r\n\tx");
  // No rows give no bytes at all, not an empty line.
  EXPECT_EQ(TransferFileBytes({}), "");
}

// The date and the start time stand together without a blank: 14:05 on 1 March becomes
// "2024-03-0102:05 PM". In the second header the accented letter goes from E9 to C9 and stays one
// byte, because this file is not converted to UTF-8.
TEST_F(TransferFilesTest, HeaderLine) {
  const auto Start = diridi::EncodeDateTime(2024, 3, 1, 14, 5, 0, 0);
  EXPECT_EQ(HeaderFileBytes("st01", 12, diridi::EncodeDate(2024, 2, 26), diridi::EncodeDate(2024, 2, 29), Start, 0),
            "ST01\t12\t2024-02-26\t2024-02-29\t2024-03-0102:05 PM\t0\r\n");
  EXPECT_EQ(HeaderFileBytes("Caf\xE9", 3, diridi::EncodeDate(2024, 2, 29), diridi::EncodeDate(2024, 2, 29),
                            diridi::EncodeDateTime(2024, 3, 1, 9, 0, 0, 0), 2),
            "CAF\xC9\t3\t2024-02-29\t2024-02-29\t2024-03-0109:00 AM\t2\r\n");
}

}  // namespace
}  // namespace backoffice
