// The report mail: its parts as pure functions (recipients, subject, body,
// PDF name, connection), then the routine against an SMTP sink on loopback
// with the options in the stand-in: what a reader receives, the refusals
// that send nothing, a resend rendered from the archive, and the five
// connection attempts with one error row.
#include "backoffice/schedules/mail/report_mail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backoffice/common/tests/backoffice_test_environment.h"
#include "backoffice/data/program_options.h"
#include "backoffice/schedules/mail/tests/schedule_test_support.h"
#include "backoffice/schedules/runner/schedule_error_log.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/format/date_time_text.h"
#include "platform/report/report.h"
#include "platform/ui/tray_icon.h"

namespace backoffice {
namespace {

using diridi::AnsiString;
using diridi::EncodeDate;
using diridi::EncodeDateTime;
using testing::TModuleHome;
using testing::TSharedStandIn;
using testing::kScheduleArchiveDir;
using testing::kScheduleTempDir;


// ---- The message's parts ----

TEST(ReportMailPartsTest, RecipientsAreTheAddressLinesWithCommasAndATrailingBlank) {
  // A memo is split at CR LF or at a bare LF, and one blank closes the list even when the last
  // line has no line end. A memo without an address gives an empty string, without that blank.
  const std::pair<const char*, const char*> Cases[] = {
      {"a@x.test\r\n", "a@x.test "},
      {"a@x.test\r\nb@y.test\r\n", "a@x.test,b@y.test "},
      {"a@x.test\nb@y.test", "a@x.test,b@y.test "},
      {"a@x.test\r\n\r\n  \r\nb@y.test\r\n", "a@x.test,b@y.test "},  // blank lines skipped
      {"", ""},
      {"\r\n", ""},
  };
  for (const auto& [Memo, Expected] : Cases) EXPECT_EQ(ReportMailRecipients(Memo), Expected) << Memo;
}

TEST(ReportMailPartsTest, SubjectPlaceholdersAndDefaultBody) {
  TSentReportMail Row;
  Row.ReportName = "Daily Sales";
  Row.ScheduleName = "Morning";
  // Placeholders match by exact case: "Report Title" turns into the report's name, while "report
  // title" is sent as typed. An empty subject stays empty and gets no default, unlike the body.
  const std::pair<const char*, const char*> Cases[] = {
      {"Report Title", "Daily Sales"}, {"Schedule Name", "Morning"},     {"report title", "report title"},
      {"SCHEDULE NAME", "SCHEDULE NAME"}, {"Sales for you", "Sales for you"}, {"", ""},
  };
  for (const auto& [Subject, Expected] : Cases) {
    Row.EmailSubject = Subject;
    EXPECT_EQ(ReportMailSubject(Row), Expected) << Subject;
  }
  // EmailMessage has not been set yet, so the default text comes back; once it is set, it is used
  // as it stands.
  EXPECT_EQ(ReportMailBody(Row), "Your report from Norvale Remote is attached to this email.");
  Row.EmailMessage = "Here it is.";
  EXPECT_EQ(ReportMailBody(Row), "Here it is.");
}

TEST(ReportMailPartsTest, PdfNameHasTheDateWithoutLeadingZerosAndNoPathCharacters) {
  // 5 March 2024, 14:30 becomes "3-5-2024": month first, and the time of day is left out, so two
  // runs of a report on one day share a file name.
  EXPECT_EQ(EmailPdfFileName(kScheduleTempDir, "Daily Sales", EncodeDateTime(2024, 3, 5, 14, 30, 0, 0)),
            "c:\\Pellmore\\Norvale\\Temp\\Daily Sales (3-5-2024).pdf");
  // Slash, colon, backslash and tab in the report's name each become one underscore. The backslash
  // after the folder "t" stays, because only the name part is changed.
  EXPECT_EQ(EmailPdfFileName("t", "Sales 1/2: A\\B\tC", EncodeDate(2024, 12, 25)), "t\\Sales 1_2_ A_B_C (12-25-2024).pdf");
}

TEST(ReportMailPartsTest, MessageFromTheRow) {
  TSentReportMail Row;
  Row.EmailAddress = "a@x.test\r\nb@y.test\r\n";
  Row.EmailReply = "reply@x.test";
  // EmailFrom is still empty here, so the sender passed as the second argument is used, and
  // without a display name.
  diridi::TMailMessage M = ReportMailMessage(Row, "store@x.test", "t\\r.pdf");
  EXPECT_EQ(M.FromAddress, "store@x.test");  // the default sender
  EXPECT_EQ(M.FromName, "");
  EXPECT_EQ(M.Recipients, "a@x.test,b@y.test ");
  EXPECT_EQ(M.ReplyTo, "reply@x.test");
  EXPECT_EQ(M.Attachments, std::vector<AnsiString>{"t\\r.pdf"});
  // A sender of the row's own wins over the default and serves as both address and display name.
  Row.EmailFrom = "me@x.test";
  M = ReportMailMessage(Row, "store@x.test", "t\\r.pdf");
  EXPECT_EQ(M.FromAddress, "me@x.test");
  EXPECT_EQ(M.FromName, "me@x.test");
}

TEST(ReportMailPartsTest, ConnectionFromTheOptions) {
  struct TCase {
    const char* PortType;
    diridi::Integer Port;
    diridi::TMailSecurity Security;
    diridi::Integer ExpectedPort;  // 0: the security's own (465 or 25)
  };
  // The port type is compared without regard to case ("tls" equals "TLS"), and an empty one means
  // no encryption. A positive port is taken over, while -1 ends up as 0 just like an unset port.
  const TCase Cases[] = {
      {"", 0, diridi::msNone, 0},          {"None", 0, diridi::msNone, 0},
      {"SSL", 0, diridi::msImplicitTLS, 0}, {"TLS", 0, diridi::msStartTLS, 0},
      {"tls", 0, diridi::msStartTLS, 0},    {"None", 2525, diridi::msNone, 2525},
      {"SSL", 2465, diridi::msImplicitTLS, 2465}, {"TLS", -1, diridi::msStartTLS, 0},
  };
  for (const TCase& C : Cases) {
    // Fresh options for each case keep one case's port or type out of the next, and leave the
    // login empty for the UserName check.
    TMailOptions O;
    O.Server = "mail.test";
    O.PortType = C.PortType;
    O.Port = C.Port;
    const diridi::TMailServer S = MailServerForOptions(O);
    EXPECT_EQ(S.Security, C.Security) << C.PortType << " " << C.Port;
    EXPECT_EQ(S.Port, C.ExpectedPort) << C.PortType << " " << C.Port;
    // Certificate checking is on for each port type, also for the unencrypted ones.
    EXPECT_TRUE(S.VerifyCertificate);
    EXPECT_EQ(S.UserName, "");
  }
  TMailOptions O;
  O.LoginName = "norvale";
  O.Password = "s3cret";
  const diridi::TMailServer S = MailServerForOptions(O);
  EXPECT_EQ(S.UserName, "norvale");
  EXPECT_EQ(S.Password, "s3cret");
}

// ---- Against the sink ----

class ReportMailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TSharedStandIn::Start("MAIL1"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the server
    // and the data module without checking them again.
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({}));
    // The tests compare the log's complete list of rows, so each one needs "COErrorLog" to begin
    // without rows from the test before.
    testing::MakeCOTable(u"COErrorLog");
    // The TLS test stores a port type and a login; without this reset they would carry over to the
    // tests that talk to a plain sink. The port is not set here: each test that builds a mailer
    // stores its own.
    for (const char* Key : {kOptionSmtpPortType, kOptionEmailLoginName, kOptionEmailPassword}) Option(Key, "");
    Option(kOptionSmtpServer, "127.0.0.1");
    Option(kOptionEmailFromDefault, "store@norvale.test");
    // The tests write files straight into these folders, and std::ofstream does not create a
    // missing directory; it would just fail to open.
    for (const char* Dir : {kScheduleTempDir, kScheduleArchiveDir}) {
      std::filesystem::create_directories(diridi::EnginePathToOSPath(Dir));
    }
    // The log gets the same fixed time as the mailer's environment, so nothing depends on the day
    // the tests run.
    Log.ServerTime = [] { return EncodeDateTime(2024, 3, 1, 10, 0, 0, 0); };
    Log.Tray = &Tray;
    // The link is only counted, which lets a test check that one error shows it once.
    Log.ShowErrorLogLink = [this] { ++LinkShown; };
  }

  static void Option(const char* Key, const AnsiString& Value) { DataModuleMain->SetAppOptionString(Key, Value); }

  // The callbacks capture the fixture, so a mailer built from this must not outlive the test; the
  // tests keep theirs as locals. CAFile is left unset, which the TLS test relies on for its
  // untrusting mailer.
  TReportMailEnvironment Environment() {
    TReportMailEnvironment E;
    E.TempDir = kScheduleTempDir;
    E.ArchiveDir = kScheduleArchiveDir;
    // This date names the PDF of a fresh run: 1 March 2024 gives "(3-1-2024)".
    E.ServerTime = [] { return EncodeDateTime(2024, 3, 1, 10, 0, 0, 0); };
    // Errors go through the real schedule error log, so a refusal can be checked both as a table
    // row and as a tray balloon.
    E.LogScheduleError = [this](const AnsiString& Name, const AnsiString& Step, const AnsiString& Error) {
      Log.LogScheduleError(Name, Step, Error);
    };
    // Pauses are recorded instead of waited for; five retries of 1000 ms would otherwise cost five
    // seconds.
    E.Sleep = [this](int Ms) { Sleeps.push_back(Ms); };
    return E;
  }

  // DateCreated, 9 February, differs from the environment's 1 March on purpose for the tests: the
  // PDF's name shows which of the two dates was used. Number 7 leads to the archive "7.raf".
  static TSentReportMail Row() {
    TSentReportMail R;
    R.Number = 7;
    R.ScheduleName = "Morning sales";
    R.ReportName = "Daily Sales";
    R.DateCreated = EncodeDateTime(2024, 2, 9, 6, 0, 0, 0);
    R.EmailAddress = "boss@norvale.test\r\nowner@norvale.test\r\n";
    R.EmailFrom = "reports@norvale.test";
    R.EmailReply = "manager@norvale.test";
    R.EmailSubject = "Report Title";
    return R;
  }

  // A one-page report with a title only.
  static diridi::TReport TitleReport(const char* Title) {
    // Title is pasted between the single quotes of the caption as it is, so it must not contain a
    // quote itself.
    diridi::TReport R;
    R.SetTemplate(diridi::TReportTemplate::LoadFromText(std::string("object Report: TReport\n"
                                                                    "  NoDataBehaviour = ndBlankPage\n"
                                                                    "  object TReportBand\n"
                                                                    "    BandType = btTitle\n"
                                                                    "    Height = 12000\n"
                                                                    "    object Title: TReportLabel\n"
                                                                    "      Width = 150000\n"
                                                                    "      Height = 9000\n"
                                                                    "      Caption = '") +
                                                        Title + "'\n    end\n  end\nend\n"));
    return R;
  }

  // Engine paths such as "c:\\Pellmore\\..." have to be mapped before std::filesystem, a stream or
  // a shell command can use them.
  static std::string OsPath(const AnsiString& EnginePath) { return diridi::EnginePathToOSPath(EnginePath); }

  TScheduleErrorLog Log;
  diridi::TRecordingTrayIcon Tray;
  int LinkShown = 0;
  std::vector<int> Sleeps;
  // Members are built before SetUp runs, so its check of the server comes too late for this one;
  // hence the test for null here.
  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
};

TEST_F(ReportMailTest, RunMailArrivesWithItsHeadersBodyAndThePdfByteForByte) {
  diridi::TSmtpSink Sink("plain", Home.Dir() + "/sink");
  ASSERT_NE(Sink.Port(), 0);
  // The sink's port is known only once it is running, so the option is stored after the sink is
  // built.
  Option(kOptionSmtpPort, std::to_string(Sink.Port()));
  TReportMailer Mailer(Environment());
  diridi::TReport Report = TitleReport("Daily Sales");
  // Midnight gives the same name as the environment's 10:00, because only the date goes into it.
  const std::string Pdf = OsPath(EmailPdfFileName(kScheduleTempDir, "Daily Sales", EncodeDate(2024, 3, 1)));
  std::ofstream(Pdf) << "stale";  // an older file is never mailed

  ASSERT_TRUE(Mailer.SendMailwithAttachment(Report, Row(), false));
  ASSERT_EQ(Sink.MessageCount(), 1);
  const testing::TReceivedMail M = testing::ReceivedMail(Sink, 1, Home.Dir());
  EXPECT_EQ(M.From, "\"reports@norvale.test\" <reports@norvale.test>");  // the name is the address
  EXPECT_EQ(M.ReplyTo, "manager@norvale.test");
  EXPECT_EQ(M.To, "boss@norvale.test, owner@norvale.test");
  EXPECT_EQ(M.Subject, "Daily Sales");
  EXPECT_EQ(M.Body, "Your report from Norvale Remote is attached to this email.\r\n");
  EXPECT_EQ(M.AttachmentName, "Daily Sales (3-1-2024).pdf");
  // The PDF stays on disk after the send, so the received bytes can be compared with it. This
  // alone would also hold for the stale text; the "%PDF-" check below rules that out.
  EXPECT_EQ(M.Attachment, diridi::FileBytes(Pdf));
  EXPECT_EQ(M.Attachment.substr(0, 5), "%PDF-");
  // The inner find gives the first bar and the outer one the second; cutting there keeps the
  // sender and the recipients and drops the login and security parts.
  EXPECT_EQ(M.Envelope.substr(0, M.Envelope.find('|', M.Envelope.find('|') + 1)),
            "reports@norvale.test|boss@norvale.test,owner@norvale.test");
  EXPECT_EQ(testing::ErrorLogRows(), std::vector<std::string>{});
  EXPECT_EQ(Mailer.LastAttempts(), 1);
}

TEST_F(ReportMailTest, ExportFileAttachedOnlyWhenExportedAndChosenForTheMail) {
  diridi::TSmtpSink Sink("plain", Home.Dir() + "/sink");
  Option(kOptionSmtpPort, std::to_string(Sink.Port()));
  Option(kOptionSmtpPortType, "None");
  TReportMailer Mailer(Environment());
  const AnsiString Export = AnsiString(kScheduleTempDir) + "\\sales.txt";
  std::ofstream(OsPath(Export)) << "Day\tAmount\r\n";
  TSentReportMail R = Row();
  // The file goes instead of the PDF only with all three set: a file name, UseFileForEmail and
  // AutoExport. The steps below change one condition at a time.
  R.ExportFilename = Export;
  R.UseFileForEmail = true;
  R.AutoExport = true;
  R.EmailFrom = "";
  R.EmailReply = "";
  R.EmailSubject = "Schedule Name";
  R.EmailMessage = "Sales attached.";
  diridi::TReport Report = TitleReport("x");
  ASSERT_TRUE(Mailer.SendMailwithAttachment(Report, R, false));
  testing::TReceivedMail M = testing::ReceivedMail(Sink, 1, Home.Dir());
  EXPECT_EQ(M.AttachmentName, "sales.txt");
  EXPECT_EQ(M.Attachment, "Day\tAmount\r\n");
  EXPECT_EQ(M.From, "store@norvale.test");  // the default sender, no display name
  EXPECT_EQ(M.ReplyTo, "(none)");          // no Reply-To header for an empty reply
  EXPECT_EQ(M.Subject, "Morning sales");
  EXPECT_EQ(M.Body, "Sales attached.\r\n");

  // Chosen for the mail but not exported: the PDF goes.
  R.AutoExport = false;
  ASSERT_TRUE(Mailer.SendMailwithAttachment(Report, R, false));
  EXPECT_EQ(testing::ReceivedMail(Sink, 2, Home.Dir()).AttachmentName, "Daily Sales (3-1-2024).pdf");

  // This run's export failed: the file is an older run's, so nothing goes.
  R.AutoExport = true;
  EXPECT_FALSE(Mailer.SendMailwithAttachment(Report, R, true));
  EXPECT_EQ(Sink.MessageCount(), 2);
  // Exactly one row also shows that the two earlier sends logged nothing. The text ends in a bar
  // because the error column is empty.
  EXPECT_EQ(testing::ErrorLogRows(), std::vector<std::string>{"Morning sales|Report not generated for email|"});
  ASSERT_EQ(Tray.Balloons().size(), 1u);
  EXPECT_EQ(diridi::MessageText(Tray.Balloons()[0].Title), "Report error");
  EXPECT_EQ(diridi::MessageText(Tray.Balloons()[0].Text), "Report not generated for email");
  EXPECT_EQ(Tray.Balloons()[0].Icon, diridi::biError);
  EXPECT_EQ(Tray.Balloons()[0].TimeoutMs, 255000);
  EXPECT_EQ(LinkShown, 1);
}

TEST_F(ReportMailTest, ReportThatCannotBeRenderedLeavesNoStalePdfToMail) {
  diridi::TSmtpSink Sink("plain", Home.Dir() + "/sink");
  Option(kOptionSmtpPort, std::to_string(Sink.Port()));
  TReportMailer Mailer(Environment());
  diridi::TReport Report;
  // The data view asks for a plug-in that does not exist, which makes the rendering fail; its name
  // must turn up in the logged reason.
  Report.SetTemplate(diridi::TReportTemplate::LoadFromText(
      "object Report: TReport\n  DataPipeline = 'Orders'\n  object TReportDataView\n    PipelineName = 'Orders'\n"
      "    PluginName = daMissing\n    SQL = (\n      'SELECT 1 FROM Company')\n  end\nend\n"));
  const std::string Pdf = OsPath(EmailPdfFileName(kScheduleTempDir, "Daily Sales", EncodeDate(2024, 3, 1)));
  // The old file starts like a real PDF, so its content would not give it away; it has to be gone
  // from the disk.
  std::ofstream(Pdf) << "%PDF- yesterday's";
  EXPECT_FALSE(Mailer.SendMailwithAttachment(Report, Row(), false));
  EXPECT_FALSE(std::filesystem::exists(Pdf));
  EXPECT_EQ(Sink.MessageCount(), 0);
  const std::vector<std::string> Rows = testing::ErrorLogRows();
  // One failure leaves two rows in this order: the cause from the rendering, then the refusal to
  // mail.
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0].substr(0, 45), "Morning sales|Error generating PDF for email|");
  EXPECT_NE(Rows[0].find("daMissing"), std::string::npos) << Rows[0];
  EXPECT_EQ(Rows[1], "Morning sales|Report not generated for email|");
}

TEST_F(ReportMailTest, ResendRendersThePdfAgainFromTheArchive) {
  diridi::TSmtpSink Sink("plain", Home.Dir() + "/sink");
  Option(kOptionSmtpPort, std::to_string(Sink.Port()));
  TReportMailer Mailer(Environment());
  const TSentReportMail R = Row();
  // Without its archive there is nothing to send.
  std::filesystem::remove(OsPath(AnsiString(kScheduleArchiveDir) + "\\7.raf"));
  // With true the mailer is to render the PDF from the row's archive; no attachment path is given.
  EXPECT_FALSE(Mailer.SendMail(R, true));
  EXPECT_EQ(testing::ErrorLogRows(), std::vector<std::string>{"Morning sales|Report not generated for email|"});

  // The title differs from the row's ReportName, so finding it in the PDF proves that the pages
  // came from the archive and not from the row.
  diridi::TReport Report = TitleReport("Archived Sales");
  Report.DeviceType = "ArchiveFile";
  Report.AllowPrintToArchive = true;
  Report.ArchiveFileName = AnsiString(kScheduleArchiveDir) + "\\7.raf";
  Report.Print();
  // Another run's PDF under the same name is replaced by this report's.
  const std::string Pdf = OsPath(EmailPdfFileName(kScheduleTempDir, "Daily Sales", R.DateCreated));
  std::ofstream(Pdf) << "another run";
  ASSERT_TRUE(Mailer.SendMail(R, true));
  const testing::TReceivedMail M = testing::ReceivedMail(Sink, 1, Home.Dir());
  // A resend is dated by the row's DateCreated, 9 February, not by the current time of 1 March.
  EXPECT_EQ(M.AttachmentName, "Daily Sales (2-9-2024).pdf");
  EXPECT_EQ(M.Attachment, diridi::FileBytes(Pdf));
  EXPECT_NE(diridi::CommandOutput("pdftotext '" + Pdf + "' -").find("Archived Sales"), std::string::npos);
}

TEST_F(ReportMailTest, RefusalsThatSendNothing) {
  diridi::TSmtpSink Sink("plain", Home.Dir() + "/sink");
  Option(kOptionSmtpPort, std::to_string(Sink.Port()));
  TReportMailer Mailer(Environment());
  TSentReportMail R = Row();
  // The memo holds a line end but no address. The file "x.pdf" is not created either, yet the row
  // names the address, so that is checked first.
  R.EmailAddress = "\r\n";
  EXPECT_FALSE(Mailer.SendMail(R, false, AnsiString(kScheduleTempDir) + "\\x.pdf"));
  // A missing attachment fails the send itself.
  R = Row();
  EXPECT_FALSE(Mailer.SendMail(R, false, AnsiString(kScheduleTempDir) + "\\missing.pdf"));
  // No server set up.
  Option(kOptionSmtpServer, "");
  diridi::TReport Report = TitleReport("x");
  // The mailer was built while the server option was still filled; the third row shows that the
  // options are read at each send.
  EXPECT_FALSE(Mailer.SendMailwithAttachment(Report, R, false));
  EXPECT_EQ(Sink.MessageCount(), 0);
  const std::vector<std::string> Rows = testing::ErrorLogRows();
  ASSERT_EQ(Rows.size(), 3u);
  EXPECT_EQ(Rows[0], "Morning sales|Error emailing report|No e-mail address");
  EXPECT_EQ(Rows[1].substr(0, 36), "Morning sales|Error emailing report|");
  EXPECT_NE(Rows[1].find("missing.pdf"), std::string::npos) << Rows[1];
  EXPECT_EQ(Rows[2], "Morning sales|SMTP Server address is not setup (see Settings)|");
}

TEST_F(ReportMailTest, RefusedConnectionGivesFiveAttemptsAndOneRow) {
  int Closed = 0;
  {
    // The sink lives only inside this block. After it nobody listens on its port, so connecting
    // there is refused.
    diridi::TSmtpSink Gone("plain", Home.Dir() + "/gone");
    Closed = Gone.Port();
  }
  Option(kOptionSmtpPort, std::to_string(Closed));
  TReportMailer Mailer(Environment());
  diridi::TMailMessage M;
  M.FromAddress = "store@norvale.test";
  M.Recipients = "office@central.test";
  M.Subject = "Batch";
  // The second argument, "Batch 4", lands in the log's schedule name column, since a batch mail
  // has no schedule row.
  EXPECT_FALSE(BatchMailSender(Mailer)(M, "Batch 4"));
  EXPECT_EQ(Mailer.LastAttempts(), 5);
  // There is one pause for each attempt, so five and not the four that would fit between them.
  EXPECT_EQ(Sleeps, (std::vector<int>{1000, 1000, 1000, 1000, 1000}));
  const std::vector<std::string> Rows = testing::ErrorLogRows();
  // The retries are silent: one row and one balloon stand for all five attempts.
  ASSERT_EQ(Rows.size(), 1u);
  EXPECT_EQ(Rows[0].substr(0, 40), "Batch 4|Error connecting to mail server|");
  EXPECT_GT(Rows[0].size(), 40u);  // the client's reason
  EXPECT_EQ(Tray.Balloons().size(), 1u);
}

// A test CA and a server certificate it signed for 127.0.0.1.
struct TTestPki {
  // Members are initialised in the order they are declared, so the directory must stay ahead of
  // Dir, and Dir ahead of Ok, whose commands run in it.
  diridi::TScratchDirectory Scratch{"report-mail-pki"};
  const std::string Dir = Scratch.Dir();
  bool Ok = std::system(("(cd '" + Dir +
                         "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
                         "ca.key -out ca.pem -days 2 -subj '/CN=Norvale Test CA' && openssl req -newkey ec -pkeyopt "
                         "ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj '/CN=localhost' "
                         "&& printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
                         "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
                         "-days 2 -extfile ext.cnf) >/dev/null 2>&1")
                            .c_str()) == 0;
};

TEST_F(ReportMailTest, StartTlsWithLoginIsVerifiedAgainstTheTrustedCertificates) {
  TTestPki Pki;
  ASSERT_TRUE(Pki.Ok);
  diridi::TSmtpSink Sink("starttls", Home.Dir() + "/sink", Pki.Dir + "/server.pem", Pki.Dir + "/server.key");
  ASSERT_NE(Sink.Port(), 0);
  Option(kOptionSmtpPort, std::to_string(Sink.Port()));
  Option(kOptionSmtpPortType, "tls");
  Option(kOptionEmailLoginName, "norvale");
  Option(kOptionEmailPassword, "s3cret");
  diridi::TMailMessage M;
  M.FromAddress = "store@norvale.test";
  M.Recipients = "office@central.test";
  M.Subject = "Batch 1";
  // A certificate the program does not trust: nothing goes in the clear.
  TReportMailer Untrusting(Environment());
  // This environment names no CA file, so the test CA is unknown and the sink's certificate fails
  // the check, before login or message.
  EXPECT_FALSE(Untrusting.SendSMTPMessage(M, "Batch 1"));
  EXPECT_EQ(Sink.MessageCount(), 0);
  ASSERT_EQ(testing::ErrorLogRows().size(), 1u);
  EXPECT_EQ(testing::ErrorLogRows()[0].substr(0, 40), "Batch 1|Error connecting to mail server|");

  TReportMailEnvironment E = Environment();
  // The only change is the CA file; with the same sink, options and message the send now succeeds.
  E.CAFile = Pki.Dir + "/ca.pem";
  TReportMailer Mailer(E);
  ASSERT_TRUE(Mailer.SendSMTPMessage(M, "Batch 1"));
  ASSERT_EQ(Sink.MessageCount(), 1);
  // The last two envelope entries show that the client logged in and that the connection was
  // encrypted.
  EXPECT_EQ(Sink.Envelope(1), (std::vector<std::string>{"store@norvale.test", "office@central.test", "LOGIN", "tls"}));
}

TEST_F(ReportMailTest, LongTextsAreCutToTheirFields) {
  // The log is called directly, with each text longer than its column: 70 characters are cut to
  // 60, 60 to 50 and 150 to 100.
  Log.LogScheduleError(std::string(70, 'N'), std::string(60, 'D'), std::string(150, 'E'));
  EXPECT_EQ(testing::ErrorLogRows(),
            std::vector<std::string>{std::string(60, 'N') + "|" + std::string(50, 'D') + "|" + std::string(100, 'E')});
}

}  // namespace
}  // namespace backoffice
