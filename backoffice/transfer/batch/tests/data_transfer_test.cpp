// The central-office transfer in process against the stand-in, mailing to
// an SMTP sink on loopback: a batch's files byte for byte, the tick, the
// refusals, resend, void and redo, and the failures that cancel a batch.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "backoffice/common/tests/central_office_tables.h"
#include "backoffice/data/program_options.h"
#include "backoffice/data/tests/data_test_support.h"
#include "backoffice/transfer/batch/data_transfer.h"
#include "backoffice/transfer/batch/tests/batch_mail_reader.h"
#include "backoffice/transfer/batch/transfer_page.h"
#include "backoffice/transfer/files/transfer_files.h"
#include "engine/components/table/table.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"
#include "platform/mail/smtp_client.h"
#include "platform/testing/smtp_sink.h"

namespace backoffice {
namespace {

using diridi::EncodeDate;
using diridi::EncodeDateTime;
using testing::RunAppSQL;
using testing::TModuleHome;
using testing::TSharedStandIn;

// An engine path, not one the operating system can open; file system calls in these tests pass it
// through EnginePathToOSPath first.
constexpr const char* kTempDir = "c:\\Pellmore\\Norvale\\Temp";

// Binary mode keeps CRLF pairs and ZIP bytes unchanged for the exact comparisons. A file that
// cannot be opened reads as an empty string, so a missing file shows up as a failed comparison,
// not as an error.
std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

class DataTransferTest : public ::testing::Test {
 protected:
  // One server serves the whole suite, so rows left by one test are still there for the next;
  // SetUp clears or rebuilds what the tests count on.
  static void SetUpTestSuite() { TSharedStandIn::Start("XFER2"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests need no check of
    // their own for the server or the data module.
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({}));
    // These formats are shared by the whole process, and texts such as "1/10/2023" and "25.50"
    // depend on them. TearDown puts the saved ones back.
    auto& F = diridi::RegionalSettings().Formats;
    F.ShortDateFormat = "m/d/yyyy";
    F.DateSeparator = '/';
    F.DecimalSeparator = '.';
    // The tests expect their first batch to be number 1, so both tables have to start empty.
    testing::MakeExportBatchTable();
    testing::MakeAlertMessageTable();
    // One day of known orders, far from the sample's weeks.
    for (const char* T : {"\"Order\" WHERE \"Number\" >= 90000", "OrderItems WHERE \"Order Number\" >= 90000",
                          "Customer WHERE \"Code\" = 'Z900'"}) {
      RunAppSQL(diridi::ToWide(std::string("DELETE FROM ") + T));
    }
    RunAppSQL(u"INSERT INTO Customer (\"Code\", \"Name\", \"Email\", \"Customer Since\") VALUES ('Z900', 'x', "
              u"'z@example.com', '2020-05-01')");
    // The closed order that supplies the delivery charge, tax and tip lines and the one line of
    // "CustomerOrders.txt". The TAB in the name would split a column if the report kept it.
    RunAppSQL(
        u"INSERT INTO \"Order\" (\"Number\", \"Business Day\", \"Customer Code\", \"Customer Name\", \"Street 1\", "
        u"\"City\", \"State\", \"Zip Code\", \"Phone\", \"Service Type\", \"Status\", \"Delivery Charge Amount\", "
        u"\"Tax 1 Amount\", \"Tip Amount\", \"Total Amount\") VALUES (90001, '2023-01-10', 'Z900', 'Tab\t"
        u"Name', '1 Main St', 'Springfield', 'OH', '45502', '555-0199', 'Delivery', 'Closed', 3, 1.25, 2, 25.5)");
    // An open order on the same day: it must raise the "Open Order" alert and add no line to the
    // customer orders.
    RunAppSQL(u"INSERT INTO \"Order\" (\"Number\", \"Business Day\", \"Customer Code\", \"Status\") VALUES (90002, "
              u"'2023-01-10', '', 'Open')");
    // The void order's tip of 50 must not count: the "Tips" line has to stay at 2.00, not 52.00.
    RunAppSQL(u"INSERT INTO \"Order\" (\"Number\", \"Business Day\", \"Customer Code\", \"Status\", \"Tip Amount\") "
              u"VALUES (90003, '2023-01-10', 'Z900', 'Void', 50)");
    RunAppSQL(u"INSERT INTO OrderItems (\"Order Number\", \"Line Order\", \"Category\", \"Amount\", "
              u"\"Discount 1 Amount\") VALUES (90001, 1, 'Pizza', 20, 2)");
    RunAppSQL(u"INSERT INTO OrderItems (\"Order Number\", \"Line Order\", \"Category\", \"Amount\") VALUES (90001, 2, "
              u"'Drinks', 5.5)");
    // The lower case is deliberate input: the mail body keeps "st01" while "Header.txt" has
    // "ST01".
    RunAppSQL(u"UPDATE Company SET \"Store Code\" = 'st01', \"Name\" = 'Norvale Test'");
    // Together with the store code these options complete the settings, without which a transfer
    // is refused. The port is not among them; it comes from Environment.
    Option(kOptionCentralOfficeEmail, "office@central.test");
    Option(kOptionEmailFromDefault, "store@norvale.test");
    Option(kOptionSmtpServer, "127.0.0.1");
    Option(kOptionUseBusinessDay, "0");
    for (const char* Key : {kOptionTransferFrequency, kOptionTransferTime, kOptionTransferCutoffDay,
                            kOptionNextDataTransfer}) {
      // Blank schedule options mean manual transfers; the tick test sets its own.
      Option(Key, "");
    }
    // Two tests delete this folder to provoke a failure, so it is made anew each time.
    std::filesystem::create_directories(diridi::EnginePathToOSPath(kTempDir));
    std::filesystem::create_directories(Home.Dir() + "/sink");
  }
  void TearDown() override { diridi::RegionalSettings() = FSaved; }

  // Writes through the data module, so it can be called only after CreateDataModule has succeeded.
  static void Option(const char* Key, const diridi::AnsiString& Value) {
    DataModuleMain->SetAppOptionString(Key, Value);
  }

  // The callbacks capture this fixture, so a TDataTransfer built from the result must not outlive
  // the test. Port picks the mail server: a live sink, or a closed port to make sending fail.
  TTransferEnvironment Environment(int Port) {
    TTransferEnvironment E;
    E.TempDir = kTempDir;
    E.CurrentUser = "100";
    // FNow is read at each call, so a test can move the clock after the transfer object is built.
    E.ServerTime = [this] { return FNow; };
    E.Balloon = [this](const diridi::AnsiString& Title, const diridi::AnsiString& Text) {
      Balloons.push_back(Title + "|" + Text);
    };
    E.MailBatch = [this, Port](const diridi::TMailMessage& M, const diridi::AnsiString& LogName) {
      // Recorded before the send, so a failed attempt leaves its log name too.
      LogNames.push_back(LogName);
      diridi::TMailServer S;
      S.Host = "127.0.0.1";
      S.Port = Port;
      S.ConnectTimeout = 5;
      // A refused connection must come back as false here; that is what turns the batch to
      // "Cancelled".
      return diridi::SendMail(S, M).Sent();
    };
    E.SetTimers = [this](bool On) { Timers.push_back(On); };
    E.DateTimeFormat = "m/d/yyyy h:nn AM/PM";
    return E;
  }

  // The zip attachment of message N, its entries written to Dir/N/.
  std::string Unpack(diridi::TSmtpSink& Sink, int N) {
    const std::string Out = Home.Dir() + "/unpacked" + std::to_string(N);
    return testing::UnpackBatchMail(Sink.OutDir() + "/" + std::to_string(N) + ".eml", Out);
  }
  // Reads what Unpack(Sink, N) wrote, so that call must come first; without it the result is
  // empty. The name "zip" gives the attachment itself.
  std::string Unpacked(int N, const char* File) {
    return ReadAll(Home.Dir() + "/unpacked" + std::to_string(N) + "/" + File);
  }

  // Opens the table anew on each call, so it sees the row as last written. A missing batch gives
  // "(none)", which fails a comparison with a readable value.
  static diridi::AnsiString BatchField(int N, const char16_t* Field) {
    diridi::TDIRIDITable T(nullptr);
    testing::OpenAppTable(T, u"COExportBatch", u"By Number");
    if (!T.FindKey({diridi::Variant(N)})) return "(none)";
    return diridi::ToAnsi(T.FieldByName(Field)->AsString());
  }
  // Counts rows of any status, so a cancelled batch counts as well.
  static int BatchCount() {
    diridi::TDIRIDITable T(nullptr);
    testing::OpenAppTable(T, u"COExportBatch", u"By Number");
    return T.RecordCount();
  }

  // Friday 1 March 2024, 10:00. "Yesterday" is therefore 29 February, and a 9:00 transfer time has
  // already passed today.
  diridi::TDateTime FNow = EncodeDateTime(2024, 3, 1, 10, 0, 0, 0);
  std::vector<std::string> Balloons;
  std::vector<std::string> LogNames;
  std::vector<bool> Timers;
  // Copied when the fixture is constructed, before SetUp changes the formats.
  diridi::TRegionalSettings FSaved = diridi::RegionalSettings();
  // When the server did not start, port 0 lets construction finish, and the check in SetUp then
  // reports the failure.
  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
};

// The steps build on one another: batch 1 must be sent before the overlap, the resend and the redo
// can be tried, so their order matters.
TEST_F(DataTransferTest, ManualBatchSendsTheFilesByteForByte) {
  diridi::TSmtpSink Sink("plain", Home.Dir() + "/sink");
  ASSERT_NE(Sink.Port(), 0);
  TDataTransfer Transfer(Environment(Sink.Port()));
  ASSERT_TRUE(Transfer.ManualDataTransfer(EncodeDate(2023, 1, 10), EncodeDate(2023, 1, 10)));
  ASSERT_EQ(Sink.MessageCount(), 1);
  // The first line is the subject "Store Data" followed by the priority 1, not by the batch
  // number. The 8 after each entry is the ZIP method deflate. The header is written first but
  // packed last.
  EXPECT_EQ(Unpack(Sink, 1),
            "Store Data 1\n"
            "Central Office Data Transmission\r\nStore Code: st01\r\nBatch Number: 1\r\n"
            "Data Period: 1/10/2023 - 1/10/2023\r\nTransmission Sent: 3/1/2024 10:00 AM\r\n\n"
            "FinancialResults.txt 8\nCustomerOrders.txt 8\nAlertMessages.txt 8\nHeader.txt 8\n");
  // Lines without a discount keep their two empty columns as TABs, and the last line has no CRLF,
  // unlike "Header.txt".
  EXPECT_EQ(Unpacked(1, "FinancialResults.txt"),
            "2023-01-10\tSales\tDrinks\t5.50\t0.00\t5.50\r\n"
            "2023-01-10\tSales\tPizza\t18.00\t2.00\t20.00\r\n"
            "2023-01-10\tDelivery Charge\t\t3.00\t\t\r\n"
            "2023-01-10\tTax\t\t1.25\t\t\r\n"
            "2023-01-10\tTips\t\t2.00\t\t");
  // The TAB inside the customer's name became a blank.
  EXPECT_EQ(Unpacked(1, "CustomerOrders.txt"),
            "Z900\tTab Name\t1 Main St\t\tSpringfield\tOH\t45502\t555-0199\tz@example.com\t2023-01-10\t25.50\t"
            "Delivery\t2020-05-01");
  EXPECT_EQ(Unpacked(1, "AlertMessages.txt"), "1\tOpen Order\tOpen Order 90002 on 1/10/2023");
  // The last field is the number of the batch this one replaces, 0 for none; the redo below puts 1
  // there.
  EXPECT_EQ(Unpacked(1, "Header.txt"), "ST01\t1\t2023-01-10\t2023-01-10\t2024-03-0110:00 AM\t0\r\n");
  EXPECT_EQ(BatchField(1, u"Status"), "Sent");
  // The stored bytes must equal the attachment, because a resend mails them instead of building
  // the files again.
  EXPECT_EQ(StoredBatchData(1), Unpacked(1, "zip"));
  const auto Notes = BatchField(1, u"Notes");
  EXPECT_NE(Notes.find("Batch 1 for: 1/10/2023 - 1/10/2023\r\nPreparing transmission data\r\n"), std::string::npos)
      << Notes;
  EXPECT_NE(Notes.find("ALERT: Data transmitted with alerts\r\nOpen Order 90002 on 1/10/2023\r\n"), std::string::npos)
      << Notes;
  // 39 asterisks and CRLF make 41 characters, so the last separator line must end the notes.
  EXPECT_EQ(Notes.rfind(std::string(39, '*') + "\r\n"), Notes.size() - 41);
  // Alerts do not stop a batch: it is "Sent" and still shows this one balloon.
  EXPECT_EQ(Balloons, std::vector<std::string>{"Data transmitted with alerts|See batch notes for alert detail."});
  EXPECT_EQ(LogNames, std::vector<std::string>{"Batch 1"});
  EXPECT_EQ(Timers, (std::vector<bool>{false, true}));
  // The text files are gone; the zip stays.
  EXPECT_FALSE(std::filesystem::exists(diridi::EnginePathToOSPath(Transfer.TempFile(kHeaderFile))));
  EXPECT_TRUE(std::filesystem::exists(diridi::EnginePathToOSPath(Transfer.TempFile(kTransferZipFile))));

  // An overlapping range (here one that contains the sent day) is refused
  // before any batch is made.
  EXPECT_FALSE(Transfer.ManualDataTransfer(EncodeDate(2023, 1, 9), EncodeDate(2023, 1, 11)));
  EXPECT_EQ(Home.Messages().back(), kOverlapRefusedText);
  EXPECT_EQ(BatchCount(), 1);

  // Resend mails the stored zip unchanged.
  Transfer.ResendData(1);
  ASSERT_EQ(Sink.MessageCount(), 2);
  // Called for the files it writes; the printed text is not needed here.
  Unpack(Sink, 2);
  EXPECT_EQ(Unpacked(2, "zip"), Unpacked(1, "zip"));
  EXPECT_NE(BatchField(1, u"Notes").find("Resending Batch 1\r\nBatch 1 was sent\r\n"), std::string::npos);

  // Void and redo: a new batch for the same days whose header names the
  // voided one.
  Home.Boxes().SetNextAnswer(diridi::mrYes);
  EXPECT_EQ(Transfer.VoidAndRedo(1), 2);
  // The overlap query looks at "Sent" rows alone, so once batch 1 is "Void" its day can be sent
  // again.
  EXPECT_EQ(BatchField(1, u"Status"), "Void");
  EXPECT_EQ(BatchField(2, u"Status"), "Sent");
  ASSERT_EQ(Sink.MessageCount(), 3);
  Unpack(Sink, 3);
  EXPECT_EQ(Unpacked(3, "Header.txt"), "ST01\t2\t2023-01-10\t2023-01-10\t2024-03-0110:00 AM\t1\r\n");
  Transfer.ResendData(1);
  EXPECT_EQ(Home.Messages().back(), "Voided batches cannot be resent.");
}

// Covers two ways to fail: the mail server refuses a finished batch, and an error stops a batch
// while its files are being built. Each ends as "Cancelled", with its own notes and balloon.
TEST_F(DataTransferTest, RefusedMailAndFailuresCancelTheBatch) {
  int Closed = 0;
  {
    // The sink lives just long enough to give a port number; after the closing brace nothing is
    // expected to listen there.
    diridi::TSmtpSink Gone("plain", Home.Dir() + "/sink");
    Closed = Gone.Port();
  }
  TDataTransfer Refused(Environment(Closed));
  // True means the range and settings were accepted, not that the mail went out; the row's status
  // tells that.
  ASSERT_TRUE(Refused.ManualDataTransfer(EncodeDate(2023, 1, 10), EncodeDate(2023, 1, 10)));
  EXPECT_EQ(BatchField(1, u"Status"), "Cancelled");
  EXPECT_NE(BatchField(1, u"Notes").find("ERROR: Could not send email and data\r\nERROR: Data was not transmitted\r\n"),
            std::string::npos);
  // The ZIP is stored before mailing, so it is there even though the mail failed. The resend below
  // is refused all the same.
  EXPECT_FALSE(StoredBatchData(1).empty());
  EXPECT_EQ(Balloons.back(), "Error transmitting data|Unable to send email and data.");
  Refused.ResendData(1);
  EXPECT_EQ(Home.Messages().back(), "Batches with errors cannot be resent.  The must be\nVoided && Redone.");

  // A failure inside the batch (here the temporary folder is missing)
  // cancels it with the error in its notes.
  std::filesystem::remove_all(diridi::EnginePathToOSPath(kTempDir));
  // "Header.txt" is the first file a batch writes, so the missing folder stops it there. The
  // failed batch keeps its number, 2.
  ASSERT_TRUE(Refused.ManualDataTransfer(EncodeDate(2023, 1, 12), EncodeDate(2023, 1, 12)));
  EXPECT_EQ(BatchField(2, u"Status"), "Cancelled");
  EXPECT_NE(BatchField(2, u"Notes").find("ERROR: Cannot write c:\\Pellmore\\Norvale\\Temp\\Header.txt"),
            std::string::npos)
      << BatchField(2, u"Notes");
  EXPECT_EQ(Balloons.back(),
            "Error transmitting data|Data was not sent due to an error.  See batch notes for further details.");
}

// Five ticks in a row on one transfer object: not due, due, nothing left to send, settings
// incomplete, and failure inside the batch. Each sets the next time itself, since a due tick moves
// it on whatever the outcome.
TEST_F(DataTransferTest, TicksSendWhenDueAndAlwaysAdvance) {
  diridi::TSmtpSink Sink("plain", Home.Dir() + "/sink");
  ASSERT_NE(Sink.Port(), 0);
  TDataTransfer Transfer(Environment(Sink.Port()));
  Option(kOptionTransferFrequency, "Daily");
  DataModuleMain->SetAppOptionDateTime(kOptionTransferTime, diridi::EncodeTime(9, 0, 0, 0));
  Option(kOptionTransferCutoffDay, "1");
  const auto Next = [] { return DataModuleMain->GetAppOptionDateTime(kOptionNextDataTransfer); };
  // Not due: nothing happens.
  DataModuleMain->SetAppOptionDateTime(kOptionNextDataTransfer, FNow + 1);
  Transfer.TransferTick();
  EXPECT_EQ(BatchCount(), 0);
  // Due: yesterday's batch, and the next time moves to tomorrow 9:00.
  DataModuleMain->SetAppOptionDateTime(kOptionNextDataTransfer, FNow - 0.1);
  Transfer.TransferTick();
  EXPECT_EQ(BatchCount(), 1);
  EXPECT_EQ(BatchField(1, u"Business Day From"), BatchField(1, u"Business Day To"));
  EXPECT_EQ(BatchField(1, u"Status"), "Sent") << BatchField(1, u"Notes");
  EXPECT_EQ(Sink.MessageCount(), 1);
  // Counted from the clock, not from the missed 7:36: 9:00 today is past at 10:00, so tomorrow is
  // next.
  EXPECT_DOUBLE_EQ(Next(), EncodeDateTime(2024, 3, 2, 9, 0, 0, 0));

  // Weekly with the last batch already reaching yesterday: no batch, a
  // note, and the next time still advances (to Monday 4 March).
  Option(kOptionTransferFrequency, "Weekly");
  DataModuleMain->SetAppOptionDateTime(kOptionNextDataTransfer, FNow - 0.1);
  Transfer.TransferTick();
  EXPECT_EQ(BatchCount(), 1);
  EXPECT_DOUBLE_EQ(Next(), EncodeDateTime(2024, 3, 4, 9, 0, 0, 0));
  // No row exists to hold this note, so it is read from the transfer object.
  EXPECT_NE(Transfer.Notes().NotesText().find("No batch was made"), std::string::npos);

  // Incomplete settings: notes, a balloon, no batch, and the time advances.
  Option(kOptionSmtpServer, "");
  DataModuleMain->SetAppOptionDateTime(kOptionNextDataTransfer, FNow - 0.1);
  Transfer.TransferTick();
  EXPECT_EQ(BatchCount(), 1);
  EXPECT_EQ(Balloons.back(),
            "Error transmitting data|Batch was unable to be sent due to incomplete settings.\nSee batch notes for "
            "details.");
  EXPECT_NE(Transfer.Notes().NotesText().find(
                "Scheduled batch was unable to be sent due to incomplete settings:\r\n- SMTP Server settings are not "
                "set up\r\n"),
            std::string::npos);
  EXPECT_DOUBLE_EQ(Next(), EncodeDateTime(2024, 3, 4, 9, 0, 0, 0));
  EXPECT_FALSE(Transfer.TransmitDataSettingsOK());
  // A batch that fails inside (its folder is gone) is cancelled, and the
  // tick still re-arms the timers and moves the schedule on.
  Option(kOptionSmtpServer, "127.0.0.1");
  Option(kOptionTransferFrequency, "Daily");
  // Moving to 2 March makes 1 March a day that batch 1 does not cover, so the tick has something
  // to send and reaches the failure.
  FNow += 1;
  std::filesystem::remove_all(diridi::EnginePathToOSPath(kTempDir));
  DataModuleMain->SetAppOptionDateTime(kOptionNextDataTransfer, FNow - 0.1);
  Transfer.TransferTick();
  EXPECT_EQ(BatchCount(), 2);
  EXPECT_EQ(BatchField(2, u"Status"), "Cancelled");
  EXPECT_NE(BatchField(2, u"Notes").find("ERROR: Cannot write"), std::string::npos);
  EXPECT_DOUBLE_EQ(Next(), EncodeDateTime(2024, 3, 3, 9, 0, 0, 0));
  // Every tick switched the timers off and on again.
  ASSERT_EQ(Timers.size(), 10u);
  EXPECT_TRUE(Timers.back());
}

// Drives the page's own commands; they act on the batch at the list's cursor, which CurrentBatch
// reports.
TEST_F(DataTransferTest, PageListsBatchesAndRunsItsCommands) {
  diridi::TSmtpSink Sink("plain", Home.Dir() + "/sink");
  ASSERT_NE(Sink.Port(), 0);
  // Declared before the page that uses it: locals are destroyed in reverse order, so the page goes
  // first.
  TDataTransfer Transfer(Environment(Sink.Port()));
  TframeDataTransmissions Page(nullptr, Transfer);
  Page.LoadBatchList();
  // Looked up by object name; a renamed button gives a null pointer, which the next line would
  // use.
  auto* Resend = Page.findChild<QPushButton*>(QStringLiteral("btnResendData"));
  EXPECT_FALSE(Resend->isEnabled());
  // Two separate days, so the second batch does not run into the overlap check.
  ASSERT_TRUE(Transfer.ManualDataTransfer(EncodeDate(2023, 1, 10), EncodeDate(2023, 1, 10)));
  ASSERT_TRUE(Transfer.ManualDataTransfer(EncodeDate(2023, 1, 12), EncodeDate(2023, 1, 12)));
  Page.LoadBatchList();
  EXPECT_TRUE(Resend->isEnabled());
  // Newest first by "Business Day From"; a title click sorts by Number.
  EXPECT_EQ(Page.CurrentBatch(), 2);
  Page.SortBatchesBy("Number");
  // Puts the cursor on the top row, so the next check shows which batch the new order lists first.
  Page.Batches().First();
  EXPECT_EQ(Page.CurrentBatch(), 1);
  EXPECT_EQ(diridi::ToAnsi(Page.Batches().FieldByName(u"Notes")->AsString()), "Click for notes");
  // The notes went to the page's memo too.
  const auto Memo = Page.findChild<QPlainTextEdit*>(QStringLiteral("memoNotes"))->toPlainText().toStdString();
  EXPECT_NE(Memo.find("Batch 2 for: 1/12/2023 - 1/12/2023"), std::string::npos) << Memo;
  Page.UpdateTransferSettings();
  EXPECT_EQ(Page.findChild<QLabel*>(QStringLiteral("lblSummary"))->text().toStdString(),
            "No schedule is currently set up.  Transfer is set to run manually.");
  // With "No" the redo must change nothing: batch 1, at the cursor, stays "Sent" and no mail goes
  // out.
  Home.Boxes().SetNextAnswer(diridi::mrNo);
  Page.VoidAndRedo();
  EXPECT_EQ(BatchField(1, u"Status"), "Sent");
  Page.ResendData();
  // Two manual batches and one resend make 3; a redo that went ahead would have added another.
  EXPECT_EQ(Sink.MessageCount(), 3);
}

}  // namespace
}  // namespace backoffice
