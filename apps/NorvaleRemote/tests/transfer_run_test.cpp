// The central-office transfer end to end: the real NorvaleRemote, offscreen
// against the stand-in on loopback (norvale_run.h), with yesterday's orders
// (9 December 2024) replaced by a few known ones and the daily transfer
// due. Its first transfer tick sends the batch to an SMTP sink; with the
// sink gone, the same tick leaves a cancelled batch. Dates and times are
// those of the program's display formats (the mail, the notes) and of its
// regional short date (the alerts).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "apps/NorvaleRemote/tests/norvale_run.h"
#include "backoffice/data/program_options.h"
#include "backoffice/transfer/batch/tests/batch_mail_reader.h"
#include "platform/format/date_time_text.h"
#include "platform/testing/scratch.h"
#include "platform/testing/smtp_sink.h"

namespace backoffice {
namespace {

using testing::WaitFor;

struct TBatchRow {
  diridi::Integer Number = 0;
  std::string Status;
  std::string From;
  std::string To;
  std::string Notes;
  std::string ExportData;
};

class TransferRunTest : public testing::NorvaleRunTest {
 protected:
  void SetUp() override {
    // Yesterday's sample orders give way to known ones: one delivery with
    // a TAB in its customer's name, an open order and a void one.
    RunStoreSQL({"DELETE FROM COExportBatch", "DELETE FROM COAlertMessage",
                 "DELETE FROM \"Order\" WHERE \"Business Day\" = '2024-12-09'",
                 "DELETE FROM OrderItems WHERE \"Order Number\" >= 90000",
                 "DELETE FROM Customer WHERE \"Code\" = 'Z900'",
                 "INSERT INTO Customer (\"Code\", \"Name\", \"Email\", \"Customer Since\") VALUES ('Z900', 'x', "
                 "'z@example.com', '2020-05-01')",
                 "INSERT INTO \"Order\" (\"Number\", \"Business Day\", \"Customer Code\", \"Customer Name\", "
                 "\"Street 1\", \"City\", \"State\", \"Zip Code\", \"Phone\", \"Service Type\", \"Status\", "
                 "\"Delivery Charge Amount\", \"Tax 1 Amount\", \"Tip Amount\", \"Total Amount\") VALUES (90001, "
                 "'2024-12-09', 'Z900', 'Tab\tName', '1 Main St', 'Springfield', 'OH', '45502', '555-0199', "
                 "'Delivery', 'Closed', 3, 1.25, 2, 25.5)",
                 "INSERT INTO \"Order\" (\"Number\", \"Business Day\", \"Customer Code\", \"Status\") VALUES (90002, "
                 "'2024-12-09', '', 'Open')",
                 "INSERT INTO \"Order\" (\"Number\", \"Business Day\", \"Customer Code\", \"Status\", \"Tip Amount\") "
                 "VALUES (90003, '2024-12-09', 'Z900', 'Void', 50)",
                 "INSERT INTO OrderItems (\"Order Number\", \"Line Order\", \"Category\", \"Amount\", "
                 "\"Discount 1 Amount\") VALUES (90001, 1, 'Pizza', 20, 2)",
                 "INSERT INTO OrderItems (\"Order Number\", \"Line Order\", \"Category\", \"Amount\") VALUES (90001, "
                 "2, 'Drinks', 5.5)"});
  }

  // The store's settings with the daily transfer due since 6:00 today,
  // mailing to Port on this computer.
  void SeedTransfer(int Port) {
    Seed({"--store-code", "st01", "--option", "CO SMTP Server=127.0.0.1", "--option",
          "CO SMTP Port=" + std::to_string(Port), "--option", "CO SMTP Port Type=", "--option",
          "CO Central Office Email=office@central.test", "--option", "CO Email From Default=store@norvale.test",
          "--option", "CO Transfer Frequency=Daily", "--option",
          "CO Transfer Time=" + OptionDateTimeText(diridi::EncodeTime(6, 0, 0, 0)), "--option",
          "CO Transfer Cutoff Day=1", "--option",
          "CO Next Data Transfer=" + OptionDateTimeText(diridi::EncodeDateTime(2024, 12, 10, 6, 0, 0, 0))});
  }

  std::vector<TBatchRow> Batches() {
    auto Client = StoreClient();
    diridi::TDIRIDITable T(nullptr);
    T.SetSessionName(Client->Session().SessionName());
    T.SetDatabaseName(u"StoreData");
    T.SetTableName(u"COExportBatch");
    T.Open();
    std::vector<TBatchRow> Rows;
    for (T.First(); !T.Eof(); T.Next()) {
      TBatchRow R;
      R.Number = T.FieldByName(u"Number")->AsInteger();
      R.Status = diridi::ToAnsi(T.FieldByName(u"Status")->AsString());
      R.From = diridi::FormatDateTime("yyyy-mm-dd", T.FieldByName(u"Business Day From")->AsDateTime());
      R.To = diridi::FormatDateTime("yyyy-mm-dd", T.FieldByName(u"Business Day To")->AsDateTime());
      R.Notes = diridi::ToAnsi(T.FieldByName(u"Notes")->AsString());
      auto Stream = T.CreateBlobStream(T.FieldByName(u"Export Data"), diridi::bmRead);
      R.ExportData.assign(static_cast<std::size_t>(Stream->Size()), '\0');
      if (!R.ExportData.empty()) Stream->ReadBuffer(R.ExportData.data(), static_cast<diridi::Integer>(R.ExportData.size()));
      Rows.push_back(std::move(R));
    }
    T.Close();
    return Rows;
  }
};

TEST_F(TransferRunTest, TheFirstTickSendsTheDailyBatchByteForByte) {
  diridi::TSmtpSink Sink("plain", Home().File("sink-sent"));
  ASSERT_NE(Sink.Port(), 0);
  SeedTransfer(Sink.Port());

  auto Program = Start({"-d"});
  ASSERT_TRUE(Started(*Program));
  ASSERT_TRUE(WaitFor([&] { return Sink.MessageCount() >= 1; }, 120)) << TranscriptText() << ErrorsText();
  // The batch is done within the tick that mailed it; SIGTERM comes after.
  EXPECT_EQ(Program->Stop(), 0) << ErrorsText();

  const std::vector<TBatchRow> Rows = Batches();
  ASSERT_EQ(Rows.size(), 1u);
  const TBatchRow& B = Rows[0];
  const std::string N = std::to_string(B.Number);
  EXPECT_EQ(B.Status, "Sent") << B.Notes;
  EXPECT_EQ(B.From, "2024-12-09");
  EXPECT_EQ(B.To, "2024-12-09");

  const std::string Out = Home().File("unpacked-sent");
  const std::string Mail = testing::UnpackBatchMail(Sink.OutDir() + "/1.eml", Out);
  EXPECT_TRUE(std::regex_match(
      Mail, std::regex("Store Data 1\nCentral Office Data Transmission\r\nStore Code: st01\r\nBatch Number: " + N +
                       "\r\nData Period: 12/9/2024 - 12/9/2024\r\nTransmission Sent: 12/10/2024 3:0[0-9] pm\r\n\n"
                       "FinancialResults.txt 8\nCustomerOrders.txt 8\nAlertMessages.txt 8\nHeader.txt 8\n")))
      << Mail;
  EXPECT_EQ(Sink.Envelope(1).at(1), "office@central.test");
  EXPECT_EQ(diridi::FileBytes(Out + "/FinancialResults.txt"),
            "2024-12-09\tSales\tDrinks\t5.50\t0.00\t5.50\r\n"
            "2024-12-09\tSales\tPizza\t18.00\t2.00\t20.00\r\n"
            "2024-12-09\tDelivery Charge\t\t3.00\t\t\r\n"
            "2024-12-09\tTax\t\t1.25\t\t\r\n"
            "2024-12-09\tTips\t\t2.00\t\t");
  EXPECT_EQ(diridi::FileBytes(Out + "/CustomerOrders.txt"),
            "Z900\tTab Name\t1 Main St\t\tSpringfield\tOH\t45502\t555-0199\tz@example.com\t2024-12-09\t25.50\t"
            "Delivery\t2020-05-01");
  EXPECT_EQ(diridi::FileBytes(Out + "/AlertMessages.txt"), N + "\tOpen Order\tOpen Order 90002 on 12/9/24");
  const std::string Header = diridi::FileBytes(Out + "/Header.txt");
  EXPECT_TRUE(std::regex_match(Header, std::regex("ST01\t" + N + "\t2024-12-09\t2024-12-09\t2024-12-1003:0[0-9] PM\t0\r\n")))
      << Header;
  // The row holds the very ZIP that was mailed, and the one left in the
  // temporary folder is that too.
  EXPECT_EQ(B.ExportData, diridi::FileBytes(Out + "/zip"));
  EXPECT_EQ(diridi::FileBytes(RootPath("Pellmore\\Norvale\\Temp\\NVDataFile.zip")), B.ExportData);
  EXPECT_NE(B.Notes.find("Batch " + N + " for: 12/9/2024 - 12/9/2024\r\nPreparing transmission data\r\n"),
            std::string::npos)
      << B.Notes;
  EXPECT_NE(B.Notes.find("ALERT: Data transmitted with alerts\r\nOpen Order 90002 on 12/9/24\r\n"),
            std::string::npos)
      << B.Notes;
  // The next transfer is tomorrow at 6:00.
  EXPECT_EQ(Show({"--database", "POS Data", "--table", "ProgramOptions", "--field", "Property", "--field", "Value"})
                .find("CO Next Data Transfer\t" +
                      OptionDateTimeText(diridi::EncodeDateTime(2024, 12, 11, 6, 0, 0, 0)) + "\n") != std::string::npos,
            true);
}

TEST_F(TransferRunTest, WithTheMailServerRefusingTheTickLeavesACancelledBatch) {
  int Closed = 0;
  {
    diridi::TSmtpSink Gone("plain", Home().File("sink-gone"));
    Closed = Gone.Port();
  }
  ASSERT_NE(Closed, 0);
  SeedTransfer(Closed);

  auto Program = Start({"-d"});
  ASSERT_TRUE(Started(*Program));
  // The mail gives up after its attempts; the batch is then cancelled and
  // its notes appended.
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto Rows = Batches();
        return Rows.size() == 1 && Rows[0].Status == "Cancelled" &&
               Rows[0].Notes.find("ERROR: Data was not transmitted") != std::string::npos;
      },
      120))
      << TranscriptText() << ErrorsText();
  EXPECT_EQ(Program->Stop(), 0) << ErrorsText();
  const TBatchRow B = Batches().at(0);
  EXPECT_NE(B.Notes.find("ERROR: Could not send email and data\r\nERROR: Data was not transmitted\r\n"),
            std::string::npos)
      << B.Notes;
  // The files were made and kept with the row, for a void and redo.
  EXPECT_FALSE(B.ExportData.empty());
  // The failure is in the error log under the batch's name.
  EXPECT_NE(Show({"--database", "POS Data", "--table", "COErrorLog", "--field", "Schedule Name", "--field",
                  "Description"})
                .find("Batch " + std::to_string(B.Number) + "\tError connecting to mail server"),
            std::string::npos);
}

}  // namespace
}  // namespace backoffice
