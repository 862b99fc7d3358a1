// The batch's SQL, notes and the settings summary.
#include <gtest/gtest.h>

#include "backoffice/transfer/batch/batch_texts.h"
#include "platform/format/date_time_text.h"

namespace backoffice {
namespace {

using diridi::EncodeDate;

// Two ranges overlap when each begins no later than the other ends, so two comparisons are enough.
// For 1 to 29 February, a sent batch of 15 January to 15 March meets both; one that starts on 1
// March fails the first.
TEST(BatchTextsTest, OverlapCatchesContainmentAndOtherSql) {
  EXPECT_EQ(BatchOverlapSQL(EncodeDate(2024, 2, 1), EncodeDate(2024, 2, 29)),
            (TSQLLines{"SELECT \"Business Day From\", \"Business Day To\", \"Number\"", "FROM COExportBatch",
                       "WHERE \"Status\" = 'Sent' AND \"Business Day From\" <= '2024-02-29' AND \"Business Day To\" "
                       ">= '2024-02-01'"}));
  // A batch's row already stands as "Sent" when its alerts are gathered, so the search has to
  // leave out the batch's own number.
  EXPECT_EQ(MissingDaysSQL(7).back(), "AND \"Number\" <> 7");
  EXPECT_EQ(OpenOrdersSQL(EncodeDate(2024, 2, 1), EncodeDate(2024, 2, 2))[3],
            "  AND \"Order\".\"Business Day\" BETWEEN '2024-02-01' AND '2024-02-02'");
  const auto Financial = FinancialResultsSQL(EncodeDate(2024, 2, 1), EncodeDate(2024, 2, 2));
  // The checks below index the first and the fourth query, so a wrong count must stop the test
  // here.
  ASSERT_EQ(Financial.size(), 4u);
  EXPECT_EQ(Financial[0][10], "AND O.\"Business Day\" BETWEEN '2024-02-01' AND '2024-02-02'");
  EXPECT_EQ(Financial[3], (TSQLLines{"SELECT O.\"Business Day\",", "'Tips' AS \"Type\",",
                                      "SUM(O.\"Tip Amount\") AS \"Gross Amount\"", "FROM \"Order\" O",
                                      "WHERE O.Status NOT IN ('Void', 'New Void')",
                                      "AND O.\"Business Day\" BETWEEN '2024-02-01' AND '2024-02-02'", "GROUP BY 1",
                                      "ORDER BY 1"}));
  EXPECT_EQ(CustomerOrdersSQL(EncodeDate(2024, 2, 1), EncodeDate(2024, 2, 2))[5],
            "O.\"Business Day\" BETWEEN '2024-02-01' AND '2024-02-02'");
  EXPECT_EQ(BatchAlertsSQL(3).back(), "WHERE \"Batch Number\" = 3");
  // Column titles map to fixed ORDER BY lines. A blank or unknown title gets the default order and
  // its text does not reach the query, as the last row shows.
  struct {
    const char* By;
    const char* Order;
  } const Orders[] = {{"Business Day From", "ORDER BY \"Business Day From\" DESC, \"Number\" DESC"},
                      {"", "ORDER BY \"Business Day To\" DESC, \"Number\" DESC"},
                      {"Business Day To", "ORDER BY \"Business Day To\" DESC, \"Number\" DESC"},
                      {"Batch Number", "ORDER BY \"Number\""},
                      {"Last Transmitted", "ORDER BY \"Last Sent\""},
                      {"Status", "ORDER BY \"Status\""},
                      {"Bogus\"; DROP", "ORDER BY \"Business Day To\" DESC, \"Number\" DESC"}};
  for (const auto& O : Orders) EXPECT_EQ(BatchListSQL(O.By).back(), O.Order) << O.By;
  EXPECT_EQ(BatchListSQL("")[1], "\"Status\",'Click for notes' AS \"Notes\",");
}

TEST(BatchTextsTest, NotesAndCapture) {
  TBatchNotes Notes("yyyy-mm-dd hh:nn");
  Notes.Add("old");
  Notes.StartCapture();
  Notes.Add("break");
  // An empty text with the time flag gives a line holding the time alone, in the constructor's
  // format, where "nn" is minutes.
  Notes.Add("", true, diridi::EncodeDateTime(2024, 3, 1, 10, 5, 0, 0));
  Notes.Add("Batch 1 for: 2/29/2024 - 2/29/2024");
  // "old" came before StartCapture and is left out; "break" is stored as a line of 39 asterisks.
  EXPECT_EQ(Notes.Lines(), (std::vector<diridi::AnsiString>{std::string(39, '*'), "2024-03-01 10:05",
                                                            "Batch 1 for: 2/29/2024 - 2/29/2024"}));
  // The last line ends with CRLF too, so notes appended to a row later start on their own line.
  EXPECT_EQ(Notes.NotesText(), std::string(39, '*') + "\r\n2024-03-01 10:05\r\nBatch 1 for: 2/29/2024 - 2/29/2024\r\n");
}

TEST(BatchTextsTest, SettingsSummary) {
  TTransferSettings S;
  S.Frequency = "Weekly";
  EXPECT_EQ(TransferSettingsSummary(S, 1, "Monday", "9:00 AM", "Monday, 3/4/2024 9:00 AM"),
            "WARNING! Data currently cannot be transmitted:\n\n- Central Office Email is not set up\n- Store Email is "
            "not set up\n- SMTP Server settings are not set up\n- Store Code is not set up\n\nSchedule is currently "
            "set up to run weekly on Mondays at 9:00 AM.\n\nThe next transfer is on Monday, 3/4/2024 9:00 AM");
  // The fields are filled by position, so reordering the struct changes this line's meaning. The
  // time 0.5 is half a day, noon.
  S = {"co@x", "store@x", "smtp", "ST01", "Daily", 0.5};
  EXPECT_TRUE(MissingSettingLines(S).empty());
  EXPECT_EQ(TransferSettingsSummary(S, 1, "", "12:00 PM", "Friday"),
            "Schedule is currently set up to run daily  at 12:00 PM.\n\nThe next transfer is on Friday");
  // The 0 alone decides this text: S still holds "Daily", yet the summary reports a manual
  // transfer.
  EXPECT_EQ(TransferSettingsSummary(S, 0, "", "", ""),
            "No schedule is currently set up.  Transfer is set to run manually.");
}

}  // namespace
}  // namespace backoffice
