/*
 * Builds the SQL statements and message texts that a batch transfer uses. Each query function
 * returns a list of text fragments, which SQLText joins into one statement. Day ranges pass
 * through SQLDate, so the statements compare whole days and include both ends. TBatchNotes gathers
 * note lines from one StartCapture to the next, and NotesText turns them into one block for the
 * batch's row. MissingSettingLines supplies the warning in the summary, and an empty result from
 * it means that the settings are complete.
 */
#include "backoffice/transfer/batch/batch_texts.h"

#include "platform/format/date_time_text.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::TDateTime;

namespace {

// BETWEEN takes in both ends: 4 to 10 March 2024 gives '2024-03-04' AND '2024-03-10', which is
// seven days. A From later than To matches no row.
AnsiString Between(TDateTime From, TDateTime To) { return "'" + SQLDate(From) + "' AND '" + SQLDate(To) + "'"; }

}  // namespace

// The newline also separates the fragments. Many of them have no space at either end, so joining
// them directly would run words together.
AnsiString SQLText(const TSQLLines& Lines) {
  AnsiString SQL;
  for (const auto& L : Lines) SQL += L + "\n";
  return SQL;
}

AnsiString SQLDate(TDateTime Day) { return diridi::FormatDateTime("yyyy-mm-dd", Day); }

// Only 'Sent' batches count, so the days of a cancelled or voided batch can be exported again.
// With a sent batch for days 4 to 10, the range 10 to 12 overlaps (4 <= 12 and 10 >= 10), while 11
// to 12 does not (10 >= 11 fails).
TSQLLines BatchOverlapSQL(TDateTime From, TDateTime To) {
  return {"SELECT \"Business Day From\", \"Business Day To\", \"Number\"", "FROM COExportBatch",
          "WHERE \"Status\" = 'Sent' AND \"Business Day From\" <= '" + SQLDate(To) + "' AND \"Business Day To\" >= '" +
              SQLDate(From) + "'"};
}

// BatchNumber is left out because the new batch's row is already stored as 'Sent' when this runs,
// and its own end day would otherwise count. With no other sent batch the query still gives one
// row, with a null day and a count of 0.
TSQLLines MissingDaysSQL(diridi::Integer BatchNumber) {
  return {"SELECT MAX(\"Business Day To\") AS \"Latest Day To\",", "COUNT(*) AS \"Count\"", "FROM COExportBatch",
          "WHERE \"Status\" = 'Sent'", "AND \"Number\" <> " + std::to_string(BatchNumber)};
}

TSQLLines OpenOrdersSQL(TDateTime From, TDateTime To) {
  return {"SELECT \"Business Day\", \"Number\" AS \"Order Number\"", "FROM \"Order\"", "WHERE \"Status\" = 'Open'",
          "  AND \"Order\".\"Business Day\" BETWEEN " + Between(From, To), "ORDER BY \"Business Day\", \"Number\""};
}

TSQLLines BatchAlertsSQL(diridi::Integer BatchNumber) {
  return {"SELECT \"Number\", \"Batch Number\", \"Type\", Description, \"Date Created\", \"User Code\"",
          "FROM COAlertMessage", "WHERE \"Batch Number\" = " + std::to_string(BatchNumber)};
}

std::vector<TSQLLines> FinancialResultsSQL(TDateTime From, TDateTime To) {
  const AnsiString DateCondition = "AND O.\"Business Day\" BETWEEN " + Between(From, To);
  // GROUP BY 1 and ORDER BY 1 go by column position, so each head that uses this tail must select
  // the business day first.
  const TSQLLines PerDay = {"FROM \"Order\" O", "WHERE O.Status NOT IN ('Void', 'New Void')", DateCondition,
                            "GROUP BY 1", "ORDER BY 1"};
  // Head is taken by value, so the shared tail is added to a copy and PerDay stays the same for
  // the next query.
  auto WithPerDay = [&PerDay](TSQLLines Head) {
    Head.insert(Head.end(), PerDay.begin(), PerDay.end());
    return Head;
  };
  // Sales join the order items and add up per day and category, leaving out items with a blank
  // category. The other three read amounts held on the order itself, so they do not join the
  // items: a join would count such an amount once per item.
  return {
      {"SELECT O.\"Business Day\", 'Sales' AS \"Type\", OI.\"Category\" AS \"Product Category\",",
       "SUM(OI.\"Amount\" -", "IFNULL(OI.\"Discount 1 Amount\" THEN 0 ELSE OI.\"Discount 1 Amount\") -",
       "IFNULL(OI.\"Discount 2 Amount\" THEN 0 ELSE OI.\"Discount 2 Amount\")  ) AS \"Gross Amount\",",
       "SUM(IFNULL(OI.\"Discount 1 Amount\" THEN 0 ELSE OI.\"Discount 1 Amount\")  +",
       "IFNULL(OI.\"Discount 2 Amount\" THEN 0 ELSE OI.\"Discount 2 Amount\")  ) AS \"Total Discounts\",",
       "SUM(OI.\"Amount\") AS \"Net Amount\"", "FROM OrderItems OI, \"Order\" O", "WHERE O.Number = OI.\"Order Number\"",
       "AND O.Status NOT IN ('Void','New Void')", DateCondition, "AND OI.\"Category\" <> ''", "GROUP BY 1,2,3",
       "ORDER BY 1,2,3"},
      WithPerDay({"SELECT O.\"Business Day\",", "'Delivery Charge' AS \"Type\",", "'' AS \"Product Category\",",
                  "SUM(O.\"Delivery Charge Amount\") AS \"Gross Amount\""}),
      WithPerDay({"SELECT O.\"Business Day\",", "'Tax' AS \"Type\",",
                  "SUM(IFNULL(O.\"Tax 1 Amount\" THEN 0 ELSE O.\"Tax 1 Amount\") +",
                  "IFNULL(O.\"Tax 2 Amount\" THEN 0 ELSE O.\"Tax 2 Amount\") +",
                  "IFNULL(O.\"Tax 3 Amount\" THEN 0 ELSE O.\"Tax 3 Amount\")) AS \"Gross Amount\""}),
      WithPerDay({"SELECT O.\"Business Day\",", "'Tips' AS \"Type\",", "SUM(O.\"Tip Amount\") AS \"Gross Amount\""}),
  };
}

// The inner join drops orders whose customer code has no Customer row, and the later conditions
// drop blank codes and voided orders.
TSQLLines CustomerOrdersSQL(TDateTime From, TDateTime To) {
  return {"SELECT O.\"Customer Code\", O.\"Customer Name\", O.\"Street 1\", O.\"Street 2\", O.\"City\",",
          "O.\"State\", O.\"Zip Code\", O.\"Phone\", C.\"Email\", O.\"Business Day\",",
          "O.\"Total Amount\", O.\"Service Type\", C.\"Customer Since\"",
          "FROM \"Order\" O, Customer C",
          "WHERE O.\"Customer Code\" = C.\"Code\" AND",
          "O.\"Business Day\" BETWEEN " + Between(From, To),
          "AND O.\"Customer Code\" <> ''",
          "AND O.\"Status\" NOT IN ('Void', 'New Void')",
          "ORDER BY 1"};
}

TSQLLines BatchListSQL(const AnsiString& OrderBy) {
  AnsiString Column = OrderBy;
  // The caller may pass a grid heading instead of a field name: "Last Transmitted" becomes "Last
  // Sent" and then passes the column check below.
  if (Column == "Batch Number") Column = "Number";
  if (Column == "Last Transmitted") Column = "Last Sent";
  AnsiString Order;
  // Both date orders put the newest first, and the batch number decides between batches that share
  // the same day.
  if (Column == "Business Day From") {
    Order = "ORDER BY \"Business Day From\" DESC, \"Number\" DESC";
  } else if (Column.empty() || Column == "Business Day To") {
    Order = "ORDER BY \"Business Day To\" DESC, \"Number\" DESC";
  } else {
    static const char* const kColumns[] = {"Number", "Last Sent", "Status", "Notes", "Date Created"};
    bool Known = false;
    for (const char* C : kColumns) Known = Known || Column == C;
    // Only a column of the list: anything else sorts as the default.
    Order = Known ? "ORDER BY \"" + Column + "\"" : "ORDER BY \"Business Day To\" DESC, \"Number\" DESC";
  }
  return {"SELECT Number, \"Business Day From\", \"Business Day To\", \"Last Sent\",",
          "\"Status\",'Click for notes' AS \"Notes\",", "\"Date Created\", \"Export Data\"", "FROM COExportBatch", Order};
}

// The "break" test comes first, so it wins even when WithTime is set. A time note ignores Text,
// which is why callers pass "" with it. Each call adds exactly one line, and AddBatchNote relies
// on that when it reads the last one.
void TBatchNotes::Add(const AnsiString& Text, bool WithTime, TDateTime Now) {
  if (Text == kBreakNote) {
    FLines.push_back(AnsiString(39, '*'));
  } else if (WithTime) {
    FLines.push_back(diridi::FormatDateTime(FDateTimeFormat, Now));
  } else {
    FLines.push_back(Text);
  }
}

AnsiString TBatchNotes::NotesText() const {
  AnsiString Text;
  for (const auto& L : FLines) Text += L + "\r\n";
  return Text;
}

// A setting counts as missing only when it is empty; its content is not checked. Frequency and
// Time are not looked at, because a manual transfer needs no schedule.
std::vector<AnsiString> MissingSettingLines(const TTransferSettings& S) {
  std::vector<AnsiString> Lines;
  if (S.CentralOfficeEmail.empty()) Lines.push_back("- Central Office Email is not set up\n");
  if (S.StoreEmail.empty()) Lines.push_back("- Store Email is not set up\n");
  if (S.SmtpServer.empty()) Lines.push_back("- SMTP Server settings are not set up\n");
  if (S.StoreCode.empty()) Lines.push_back("- Store Code is not set up\n");
  return Lines;
}

AnsiString TransferSettingsSummary(const TTransferSettings& S, TDateTime Next, const AnsiString& WeekdayName,
                                   const AnsiString& TimeText, const AnsiString& NextText) {
  AnsiString Text;
  const auto Missing = MissingSettingLines(S);
  if (!Missing.empty()) {
    Text = "WARNING! Data currently cannot be transmitted:\n\n";
    for (const auto& L : Missing) Text += L;
    Text += "\n";
  }
  // Next is 0 when no schedule is set. WeekdayName, TimeText and NextText are read only in the
  // other case.
  if (Next != 0) {
    Text += "Schedule is currently set up to run ";
    // A frequency other than "Daily" is worded as weekly; "Monday" gives "weekly on Mondays".
    Text += S.Frequency == "Daily" ? AnsiString("daily ") : "weekly on " + WeekdayName + "s";
    Text += " at " + TimeText + "." + "\n\n" + "The next transfer is on " + NextText;
  } else {
    Text += "No schedule is currently set up.  Transfer is set to run manually.";
  }
  return Text;
}

}  // namespace backoffice
