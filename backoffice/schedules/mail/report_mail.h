// TReportMailer: the one way e-mail leaves the main program. Report mails
// (a schedule's run, the archive's "Resend Report") and the central-office
// data batches all go through SendSMTPMessage, which logs its failures
// under the name the caller gives (a schedule's name, "Batch n").
//
// A report mail, from a sent-report row ("COSentReport", read into
// TSentReportMail):
//   SendMailwithAttachment (a run) -> the report rendered to the e-mail PDF
//   (TempDir + "\" + "Report Name (m-d-yyyy).pdf", the server's date; the
//   target deleted first, so a stale file is never mailed) -> SendMail.
//   SendMail(Resend = true) renders the PDF again from the row's archive
//   (ArchiveDir + "\" + Number + ".raf"), named with the row's "Date
//   Created".
//   The attachment: the row's "Export Filename" when "Use File For Email"
//   and "Auto Export" are both set (a run whose export failed sends nothing
//   then and logs "Report not generated for email"), else the PDF.
//
// SendSMTPMessage: the options "CO SMTP Server", "CO SMTP Port Type"
// (empty or "None": no TLS; "SSL": TLS from the first byte; any other:
// STARTTLS, which is then required), "CO SMTP Port" (0: 465 for SSL, else
// 25), "CO Email Login Name"/"CO Email Password" (AUTH LOGIN when the name
// is set). The server's certificate is always verified. One pass over
// pending events without user input, then up to five connection attempts,
// each failure followed by a wait of a second (Sleep), and one error row
// for the lot. True only when the message was sent.
//
// Failures never raise: each ends in one LogScheduleError call with the
// step texts below.
//
// The user-interface thread only (the options are read through the data
// module each time).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "backoffice/transfer/batch/data_transfer.h"
#include "engine/foundation/base_types.h"
#include "platform/mail/mail_message.h"
#include "platform/mail/smtp_client.h"

namespace diridi {
class TDataSet;
class TReport;
}  // namespace diridi

namespace backoffice {

inline constexpr const char* kSmtpNotSetupText = "SMTP Server address is not setup (see Settings)";
inline constexpr const char* kErrorGeneratingPdfText = "Error generating PDF for email";
inline constexpr const char* kReportNotGeneratedText = "Report not generated for email";
inline constexpr const char* kErrorConnectingText = "Error connecting to mail server";
inline constexpr const char* kErrorEmailingText = "Error emailing report";
inline constexpr const char* kNoEmailAddressText = "No e-mail address";
inline constexpr const char* kDefaultReportMailBody = "Your report from Norvale Remote is attached to this email.";
inline constexpr int kMailConnectAttempts = 5;
inline constexpr int kMailConnectWaitMs = 1000;

// The fields of a "COSentReport" row a report mail reads.
struct TSentReportMail {
  diridi::Integer Number = 0;
  diridi::AnsiString ScheduleName;
  diridi::AnsiString ReportName;
  diridi::TDateTime DateCreated = 0;
  diridi::AnsiString EmailAddress;  // memo: one address a line
  diridi::AnsiString EmailFrom;
  diridi::AnsiString EmailReply;
  diridi::AnsiString EmailSubject;
  diridi::AnsiString EmailMessage;  // memo
  diridi::AnsiString ExportFilename;
  bool AutoExport = false;
  bool UseFileForEmail = false;
};

// The current row of a "COSentReport" table or query.
TSentReportMail SentReportOfRow(diridi::TDataSet& Row);

// ---- The message's parts ----
// The address lines, each followed by ",", the last "," a blank; blank
// lines are skipped ("" when there is none).
diridi::AnsiString ReportMailRecipients(const diridi::AnsiString& EmailAddress);
// "Report Title" (exactly) gives the report's name, "Schedule Name" the
// schedule's; any other text is the subject as it stands.
diridi::AnsiString ReportMailSubject(const TSentReportMail& Row);
// The row's message, or the default body when it is empty.
diridi::AnsiString ReportMailBody(const TSentReportMail& Row);
// TempDir + "\" + ReportName + " (m-d-yyyy).pdf"; "\", "/", ":" and
// control characters of the report's name become "_".
diridi::AnsiString EmailPdfFileName(const diridi::AnsiString& TempDir, const diridi::AnsiString& ReportName,
                                    diridi::TDateTime Day);
// The message of a row with its attachment; the sender is the row's "Email
// From", or DefaultFrom when that is empty.
diridi::TMailMessage ReportMailMessage(const TSentReportMail& Row, const diridi::AnsiString& DefaultFrom,
                                       const diridi::AnsiString& Attachment);

// The connection the options describe (see above).
struct TMailOptions {
  diridi::AnsiString Server;
  diridi::AnsiString PortType;
  diridi::Integer Port = 0;
  diridi::AnsiString LoginName;
  diridi::AnsiString Password;
  diridi::AnsiString FromDefault;
};
// The one pass over queued work a send makes before it blocks: repaints,
// socket notices and timers get their turn; clicks and keys wait for the
// event loop, so no command starts inside a send.
void LetQueuedWorkRun();

diridi::TMailServer MailServerForOptions(const TMailOptions& Options);
// The options as stored now (all empty without the data module).
TMailOptions StoredMailOptions();

struct TReportMailEnvironment {
  diridi::AnsiString TempDir;     // engine path without the final "\"
  diridi::AnsiString ArchiveDir;  // engine path without the final "\"
  // The server's time; GetServerDateTime when not set.
  std::function<diridi::TDateTime()> ServerTime;
  // LogScheduleError (schedule_error_log.h); nothing when not set.
  std::function<void(const diridi::AnsiString& Name, const diridi::AnsiString& Step, const diridi::AnsiString& Error)>
      LogScheduleError;
  // The wait after a failed connection; the thread sleeps when not set.
  std::function<void(int Milliseconds)> Sleep;
  // Trusted certificates (an OS path); empty: the system's trust store.
  std::string CAFile;
};

class TReportMailer {
 public:
  explicit TReportMailer(TReportMailEnvironment Environment);

  // Sends Message; false when it was not sent (logged under LogName).
  bool SendSMTPMessage(const diridi::TMailMessage& Message, const diridi::AnsiString& LogName);
  // Builds Row's message and sends it. Not a resend: RenderedPdf is the
  // PDF just rendered. A resend renders it again from the archive.
  bool SendMail(const TSentReportMail& Row, bool Resend, const diridi::AnsiString& RenderedPdf = {});
  // A run's mail: renders Report to the e-mail PDF and sends it.
  // ExportFailed: this run's export step failed.
  bool SendMailwithAttachment(diridi::TReport& Report, const TSentReportMail& Row, bool ExportFailed);

  // How many connection attempts the last SendSMTPMessage made.
  int LastAttempts() const { return FLastAttempts; }
  const TReportMailEnvironment& Environment() const { return FEnv; }

 private:
  void Log(const diridi::AnsiString& Name, const diridi::AnsiString& Step, const diridi::AnsiString& Error);
  diridi::TDateTime ServerTime();

  TReportMailEnvironment FEnv;
  int FLastAttempts = 0;
};

// The transfer's mail routine (TTransferEnvironment::MailBatch):
// SendSMTPMessage of Mailer, which must outlive it.
TBatchMailSender BatchMailSender(TReportMailer& Mailer);

}  // namespace backoffice
