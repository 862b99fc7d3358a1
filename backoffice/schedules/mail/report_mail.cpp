/*
 * Turns a sent-report row into an e-mail with an attached file and hands it to the SMTP client. A
 * run enters through SendMailwithAttachment, which renders the report to a PDF and passes the path
 * to SendMail; a resend enters SendMail directly and may render from the archive. SendMail picks
 * the attachment and builds the message, and SendSMTPMessage connects, retries and logs. The mail
 * options are not cached: each step reads them afresh, so a changed setting applies from the next
 * read. Methods report failure by returning false after a call to Log, whose target is the
 * callback in the environment.
 */
#include "backoffice/schedules/mail/report_mail.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <filesystem>
#include <thread>

#include "backoffice/data/data_module.h"
#include "backoffice/data/program_options.h"
#include "backoffice/schedules/rules/filter_lines.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/dataset_text.h"
#include "platform/format/date_time_text.h"
#include "platform/report/archive/archive_reader.h"
#include "platform/report/report.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::TDateTime;

namespace {

// A missing column reads the same as a null one, as empty text, so a row from a narrower query
// still loads.
AnsiString TextField(diridi::TDataSet& Row, const char16_t* Name) {
  diridi::TField* Field = Row.FindField(Name);
  if (Field == nullptr || Field->IsNull()) return {};
  return diridi::ToAnsi(Field->AsString());
}

// Missing, null and false all give false, so an unset flag never selects the export file.
bool BooleanField(diridi::TDataSet& Row, const char16_t* Name) {
  diridi::TField* Field = Row.FindField(Name);
  return Field != nullptr && !Field->IsNull() && Field->AsBoolean();
}

// The lines of a memo: split at LF, a trailing CR dropped, blank lines left out.
std::vector<AnsiString> NonBlankLines(const AnsiString& Memo) {
  std::vector<AnsiString> Lines = MemoLines(Memo);
  std::erase_if(Lines, [](const AnsiString& Line) { return Line.find_first_not_of(" \t") == AnsiString::npos; });
  return Lines;
}

bool FileExists(const AnsiString& EnginePath) {
  // The error_code overload makes an unreadable path count as absent instead of throwing. A
  // directory of that name gives false too.
  std::error_code Error;
  return std::filesystem::is_regular_file(diridi::EnginePathToOSPath(EnginePath), Error);
}

// Removes a file before it is written again; a file that cannot be removed
// makes the rendering fail rather than leave the old one to be mailed.
void RemoveTarget(const AnsiString& EnginePath) {
  std::error_code Error;
  // Removing a file that does not exist leaves Error clear, so a first rendering passes; a target
  // that exists but cannot be deleted sets it.
  std::filesystem::remove(diridi::EnginePathToOSPath(EnginePath), Error);
  if (Error) throw diridi::EDIRIDIError("Cannot remove " + EnginePath + ": " + Error.message());
}

}  // namespace

TSentReportMail SentReportOfRow(diridi::TDataSet& Row) {
  TSentReportMail R;
  // A null or missing number keeps the struct's default of 0, and the date below is treated alike.
  if (diridi::TField* Number = Row.FindField(u"Number"); Number != nullptr && !Number->IsNull()) {
    R.Number = Number->AsInteger();
  }
  R.ScheduleName = TextField(Row, u"Schedule Name");
  R.ReportName = TextField(Row, u"Report Name");
  if (diridi::TField* Created = Row.FindField(u"Date Created"); Created != nullptr && !Created->IsNull()) {
    R.DateCreated = Created->AsDateTime();
  }
  R.EmailAddress = TextField(Row, u"Email Address");
  R.EmailFrom = TextField(Row, u"Email From");
  R.EmailReply = TextField(Row, u"Email Reply");
  R.EmailSubject = TextField(Row, u"Email Subject");
  R.EmailMessage = TextField(Row, u"Email Message");
  R.ExportFilename = TextField(Row, u"Export Filename");
  R.AutoExport = BooleanField(Row, u"Auto Export");
  R.UseFileForEmail = BooleanField(Row, u"Use File For Email");
  return R;
}

AnsiString ReportMailRecipients(const AnsiString& EmailAddress) {
  AnsiString Text;
  for (const AnsiString& Line : NonBlankLines(EmailAddress)) Text += Line + ",";
  // Turns the last comma into a blank: the lines "A", "" and "B" give "A,B ". The guard matters
  // because back() on an empty string is undefined, and SendMail relies on the empty result to
  // detect a row without addresses.
  if (!Text.empty()) Text.back() = ' ';
  return Text;
}

AnsiString ReportMailSubject(const TSentReportMail& Row) {
  if (Row.EmailSubject == "Report Title") return Row.ReportName;
  if (Row.EmailSubject == "Schedule Name") return Row.ScheduleName;
  return Row.EmailSubject;
}

AnsiString ReportMailBody(const TSentReportMail& Row) {
  return Row.EmailMessage.empty() ? AnsiString(kDefaultReportMailBody) : Row.EmailMessage;
}

AnsiString EmailPdfFileName(const AnsiString& TempDir, const AnsiString& ReportName, TDateTime Day) {
  AnsiString Name = ReportName;
  for (char& C : Name) {
    // The cast keeps bytes from 0x80 up out of the control-character test where char is signed;
    // they would be negative there and turn into "_". A report named "A/B: C" gives "A_B_ C".
    if (C == '\\' || C == '/' || C == ':' || static_cast<unsigned char>(C) < 0x20 || C == 0x7F) C = '_';
  }
  return TempDir + "\\" + Name + " (" + diridi::FormatDateTime("m-d-yyyy", Day) + ").pdf";
}

diridi::TMailMessage ReportMailMessage(const TSentReportMail& Row, const AnsiString& DefaultFrom,
                                       const AnsiString& Attachment) {
  diridi::TMailMessage M;
  M.Recipients = ReportMailRecipients(Row.EmailAddress);
  M.FromAddress = Row.EmailFrom.empty() ? DefaultFrom : Row.EmailFrom;
  // Stays empty when the default sender is used, since only the address falls back.
  M.FromName = Row.EmailFrom;
  M.ReplyTo = Row.EmailReply;
  M.Subject = ReportMailSubject(Row);
  M.Body = ReportMailBody(Row);
  if (!Attachment.empty()) M.Attachments.push_back(Attachment);
  return M;
}

void LetQueuedWorkRun() {
  // processEvents needs an application object; without one there is no queue to serve and the send
  // simply goes on.
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

diridi::TMailServer MailServerForOptions(const TMailOptions& Options) {
  diridi::TMailServer S;
  S.Host = Options.Server;
  // Zero or a negative number becomes 0, which leaves the port to the security chosen below.
  S.Port = Options.Port > 0 ? Options.Port : 0;
  // The texts are compared exactly, case included: "SSL" gives implicit TLS, while "ssl" falls
  // through to STARTTLS.
  if (Options.PortType.empty() || diridi::AnsiString(Options.PortType) == "None") {
    S.Security = diridi::msNone;
  } else if (Options.PortType == "SSL") {
    S.Security = diridi::msImplicitTLS;
  } else {
    S.Security = diridi::msStartTLS;
  }
  // Without a login name the stored password is not handed over either.
  if (!Options.LoginName.empty()) {
    S.UserName = Options.LoginName;
    S.Password = Options.Password;
  }
  return S;
}

TMailOptions StoredMailOptions() {
  TMailOptions O;
  if (DataModuleMain == nullptr) return O;
  O.Server = DataModuleMain->GetAppOptionString(kOptionSmtpServer);
  O.PortType = DataModuleMain->GetAppOptionString(kOptionSmtpPortType);
  // Only a conversion error is absorbed here. Any other exception from the data module reaches the
  // caller, and the callers in TReportMailer catch it.
  try {
    O.Port = DataModuleMain->GetAppOptionInteger(kOptionSmtpPort);
  } catch (const diridi::EDIRIDIConvertError&) {
    O.Port = 0;  // unreadable text: the security's own port
  }
  O.LoginName = DataModuleMain->GetAppOptionString(kOptionEmailLoginName);
  O.Password = DataModuleMain->GetAppOptionString(kOptionEmailPassword);
  O.FromDefault = DataModuleMain->GetAppOptionString(kOptionEmailFromDefault);
  return O;
}

TReportMailer::TReportMailer(TReportMailEnvironment Environment) : FEnv(std::move(Environment)) {}

void TReportMailer::Log(const AnsiString& Name, const AnsiString& Step, const AnsiString& Error) {
  // Calling an empty std::function would throw, so an unset callback drops the entry.
  if (FEnv.LogScheduleError) FEnv.LogScheduleError(Name, Step, Error);
}

TDateTime TReportMailer::ServerTime() { return FEnv.ServerTime ? FEnv.ServerTime() : GetServerDateTime(); }

bool TReportMailer::SendSMTPMessage(const diridi::TMailMessage& Message, const AnsiString& LogName) {
  // Reset before the early returns, so LastAttempts gives 0 when the options stop the send before
  // any connection.
  FLastAttempts = 0;
  TMailOptions Options;
  try {
    Options = StoredMailOptions();
  } catch (const std::exception& E) {
    Log(LogName, kErrorConnectingText, E.what());
    return false;
  }
  if (Options.Server.empty()) {
    Log(LogName, kSmtpNotSetupText, "");
    return false;
  }
  diridi::TMailServer Server = MailServerForOptions(Options);
  Server.CAFile = FEnv.CAFile;

  LetQueuedWorkRun();

  std::string LastError;
  for (int Attempt = 1; Attempt <= kMailConnectAttempts; ++Attempt) {
    FLastAttempts = Attempt;
    const diridi::TMailResult Result = diridi::SendMail(Server, Message);
    if (Result.Sent()) return true;
    // A failure of this kind ends the send at once, with no retry. Other unsent outcomes go round
    // the loop again.
    if (Result.Outcome == diridi::mrSendFailed) {
      Log(LogName, kErrorEmailingText, Result.ErrorText);
      return false;
    }
    LastError = Result.ErrorText;
    if (FEnv.Sleep) {
      // The wait also follows the last attempt: five failures take 5 x 1000 ms of waiting on top
      // of the connection time, and the calling thread is blocked meanwhile.
      FEnv.Sleep(kMailConnectWaitMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kMailConnectWaitMs));
    }
  }
  // Reached when all attempts are used up; only the last attempt's error text is logged.
  Log(LogName, kErrorConnectingText, LastError);
  return false;
}

bool TReportMailer::SendMail(const TSentReportMail& Row, bool Resend, const AnsiString& RenderedPdf) {
  if (ReportMailRecipients(Row.EmailAddress).empty()) {
    Log(Row.ScheduleName, kErrorEmailingText, kNoEmailAddressText);
    return false;
  }
  AnsiString Attachment;
  // Tested before Resend, so a resend of such a row also mails the export file and does not touch
  // the archive.
  if (Row.UseFileForEmail && Row.AutoExport) {
    Attachment = Row.ExportFilename;
  } else if (Resend) {
    // The report's pages are kept in its archive: the PDF is made again
    // from them, so a resend never mails another run's file.
    Attachment = EmailPdfFileName(FEnv.TempDir, Row.ReportName, Row.DateCreated);
    const AnsiString Archive = FEnv.ArchiveDir + "\\" + std::to_string(Row.Number) + ".raf";
    // Checked before RemoveTarget, so a missing archive leaves an earlier PDF in place. Number 42
    // looks for "42.raf".
    if (!FileExists(Archive)) {
      Log(Row.ScheduleName, kReportNotGeneratedText, "");
      return false;
    }
    try {
      // Inside the try so that a target that cannot be deleted is logged as a PDF error and ends
      // the resend.
      RemoveTarget(Attachment);
      diridi::TArchiveReader Reader;
      Reader.ArchiveFileName = Archive;
      Reader.DeviceType = "PDF";
      Reader.TextFileName = Attachment;
      Reader.AllowPrintToFile = true;
      Reader.ShowPrintDialog = false;
      Reader.Print();
    } catch (const std::exception& E) {
      Log(Row.ScheduleName, kErrorGeneratingPdfText, E.what());
      return false;
    }
    // Print may return without an exception and without a file. As the old target is gone by now,
    // a file found here comes from this rendering.
    if (!FileExists(Attachment)) {
      Log(Row.ScheduleName, kReportNotGeneratedText, "");
      return false;
    }
  } else {
    // With the default empty RenderedPdf the message goes out without an attachment.
    Attachment = RenderedPdf;
  }
  AnsiString DefaultFrom;
  try {
    DefaultFrom = StoredMailOptions().FromDefault;
  } catch (const std::exception&) {
    // The SMTP step reads the options again and logs what fails.
  }
  return SendSMTPMessage(ReportMailMessage(Row, DefaultFrom, Attachment), Row.ScheduleName);
}

bool TReportMailer::SendMailwithAttachment(diridi::TReport& Report, const TSentReportMail& Row, bool ExportFailed) {
  AnsiString Server;
  try {
    // Read before rendering, so a report is not run when there is no server to mail it through.
    // SendSMTPMessage checks again for its other callers.
    Server = StoredMailOptions().Server;
  } catch (const std::exception& E) {
    Log(Row.ScheduleName, kErrorEmailingText, E.what());
    return false;
  }
  if (Server.empty()) {
    Log(Row.ScheduleName, kSmtpNotSetupText, "");
    return false;
  }
  if (ExportFailed && Row.UseFileForEmail && Row.AutoExport) {
    // The export file would be an older run's.
    Log(Row.ScheduleName, kReportNotGeneratedText, "");
    return false;
  }
  // DateOf drops the time of day, so runs on the same day of reports with the same name share one
  // file name, and the later run replaces the file.
  const AnsiString Pdf = EmailPdfFileName(FEnv.TempDir, Row.ReportName, diridi::DateOf(ServerTime()));
  // Set only after Print returns. A rendering that throws halfway can leave a partial file, so the
  // file's existence alone does not show success.
  bool Rendered = false;
  try {
    RemoveTarget(Pdf);
    Report.AllowPrintToFile = true;
    Report.ShowPrintDialog = false;
    Report.ShowAutoSearchDialog = false;
    Report.ShowCancelDialog = false;
    Report.DeviceType = "PDF";
    Report.TextFileName = Pdf;
    Report.Print();
    Rendered = true;
  } catch (const std::exception& E) {
    Log(Row.ScheduleName, kErrorGeneratingPdfText, E.what());
  }
  if (!FileExists(Pdf)) {
    Log(Row.ScheduleName, kReportNotGeneratedText, "");
    return false;
  }
  // The exception was logged above; this keeps a partial PDF from being mailed.
  if (!Rendered) return false;
  // SendMail makes the final choice: a row with both export flags set gets its export file, and
  // Pdf goes unused.
  return SendMail(Row, false, Pdf);
}

TBatchMailSender BatchMailSender(TReportMailer& Mailer) {
  // Captures the mailer by reference, so batch sends use its environment and also overwrite its
  // LastAttempts count.
  return [&Mailer](const diridi::TMailMessage& Message, const AnsiString& LogName) {
    return Mailer.SendSMTPMessage(Message, LogName);
  };
}

}  // namespace backoffice
