/*
 * Runs the transfer of business data to the central office, whether it is started by a timer tick,
 * by hand, as a resend or as a void and redo. A new transfer goes through SendDataBatch, which
 * stores a batch row, checks for overlaps, has BuildBatchFiles write and zip the reports, and
 * mails the zip. A resend mails the zip bytes kept in the batch row instead.
 * UpdateTransferSettings must run before a send, because it sets the FTransmitDataSettingsOK flag
 * that the callers test. FNotes is shared by these paths, so each starts a new capture before it
 * adds its notes.
 */
#include "backoffice/transfer/batch/data_transfer.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "backoffice/common/app_tables.h"
#include "backoffice/data/data_module.h"
#include "backoffice/data/program_options.h"
#include "backoffice/services/application_services.h"
#include "backoffice/transfer/batch/transfer_timing.h"
#include "backoffice/transfer/files/transfer_files.h"
#include "backoffice/transfer/files/transfer_reports.h"
#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/memory_dataset.h"
#include "platform/dataset/streams.h"
#include "platform/format/date_time_text.h"
#include "platform/ui/message_boxes.h"
#include "platform/zip/zip_writer.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;
using diridi::TDateTime;

namespace {

std::unique_ptr<diridi::TDIRIDIQuery> OpenQuery(const TSQLLines& Lines) { return OpenAppQuery(SQLText(Lines)); }

// Opened on the "By Number" index, so that FindKey can be given a batch number.
std::unique_ptr<diridi::TDIRIDITable> BatchTable() { return OpenAppDatabaseTable(u"COExportBatch", u"By Number"); }

// Batch N, found; EDIRIDIError when there is none.
std::unique_ptr<diridi::TDIRIDITable> FindBatch(Integer N) {
  auto T = BatchTable();
  if (!T->FindKey({diridi::Variant(N)})) throw diridi::EDIRIDIError("Batch " + std::to_string(N) + " was not found.");
  return T;
}

// The single "Company" row's field, "" without a row.
AnsiString CompanyField(const char16_t* Field) {
  auto T = OpenAppDatabaseTable(u"Company");
  T->First();
  AnsiString Value = T->IsEmpty() ? AnsiString() : diridi::ToAnsi(T->FieldByName(Field)->AsString());
  T->Close();
  return Value;
}

// The setting lines end in "\n" for the summary text. Notes get their own CR LF in NotesText, so
// the newline is taken off here.
AnsiString WithoutNewline(AnsiString Line) {
  while (!Line.empty() && Line.back() == '\n') Line.pop_back();
  return Line;
}

// The error_code form of remove does not throw, so a file that is absent or cannot be deleted does
// not stop the batch.
void RemoveFile(const AnsiString& EnginePath) {
  std::error_code Ignored;
  std::filesystem::remove(diridi::EnginePathToOSPath(EnginePath), Ignored);
}

void WriteFileBytes(const AnsiString& EnginePath, const std::string& Bytes) {
  const std::string Path = diridi::EnginePathToOSPath(EnginePath);
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  Out.close();
  // Tested after close, so one check covers a failed open, a failed write and a failed final
  // flush.
  if (!Out) throw diridi::EDIRIDIError("Cannot write " + EnginePath);
}

std::string ReadFileBytes(const AnsiString& EnginePath) {
  std::ifstream In(diridi::EnginePathToOSPath(EnginePath), std::ios::binary);
  if (!In) throw diridi::EDIRIDIError("Cannot read " + EnginePath);
  // istreambuf_iterator copies the raw bytes. A formatted read would skip whitespace bytes and
  // damage the zip.
  return std::string(std::istreambuf_iterator<char>(In), {});
}

}  // namespace

// Returns the zip as BuildBatchFiles stored it, or an empty string when the field holds nothing.
// An unknown batch number throws through FindBatch.
std::string StoredBatchData(Integer BatchNumber) {
  auto T = FindBatch(BatchNumber);
  auto Stream = T->CreateBlobStream(T->FieldByName(u"Export Data"), diridi::bmRead);
  std::string Bytes(static_cast<std::size_t>(Stream->Size()), '\0');
  if (!Bytes.empty()) Stream->ReadBuffer(Bytes.data(), static_cast<Integer>(Bytes.size()));
  // The stream is released before the table that it reads from is closed.
  Stream.reset();
  T->Close();
  return Bytes;
}

TDataTransfer::TDataTransfer(TTransferEnvironment Environment)
    : FEnv(std::move(Environment)), FNotes(FEnv.DateTimeFormat) {}

TDataTransfer::~TDataTransfer() = default;

// A clock given in the environment replaces the server's clock. Due times, time notes and batch
// stamps all go through here, so they share one source.
TDateTime TDataTransfer::ServerTime() { return FEnv.ServerTime ? FEnv.ServerTime() : GetServerDateTime(); }

void TDataTransfer::Balloon(const AnsiString& Title, const AnsiString& Text) {
  if (FEnv.Balloon) FEnv.Balloon(Title, Text);
}

// The operations below call this first and TimersOn last, so that a timed transfer is held back
// while one of them runs or shows a dialog.
void TDataTransfer::TimersOff() {
  if (FEnv.SetTimers) FEnv.SetTimers(false);
}

void TDataTransfer::TimersOn() {
  if (FEnv.SetTimers) FEnv.SetTimers(true);
}

AnsiString TDataTransfer::ShortDate(TDateTime Day) const { return diridi::DateToStr(Day); }

// The clock is read only for a time note. OnNote receives the line as stored, such as the row of
// asterisks or the formatted time, not the Text passed in.
void TDataTransfer::AddBatchNote(const AnsiString& Text, bool WithTime) {
  FNotes.Add(Text, WithTime, WithTime ? ServerTime() : 0);
  if (OnNote) OnNote(FNotes.Lines().back());
}

// Adds the captured lines after the notes already in the row, so a batch keeps its history over
// resends. The capture is not cleared here: appending twice without StartCapture would store the
// same lines twice. An unknown batch number is ignored.
void TDataTransfer::AppendBatchNotes(Integer BatchNumber) {
  auto T = BatchTable();
  if (!T->FindKey({diridi::Variant(BatchNumber)})) return;
  T->Edit();
  auto* Notes = T->FieldByName(u"Notes");
  Notes->SetAsString(Notes->AsString() + diridi::ToWide(FNotes.NotesText()));
  T->Post();
  T->Close();
}

TTransferSettings TDataTransfer::ReadSettings() {
  auto& S = ApplicationServices();
  TTransferSettings Settings;
  Settings.CentralOfficeEmail = S.GetProgramOptionString(kOptionCentralOfficeEmail);
  Settings.StoreEmail = S.GetProgramOptionString(kOptionEmailFromDefault);
  Settings.SmtpServer = S.GetProgramOptionString(kOptionSmtpServer);
  Settings.StoreCode = CompanyField(u"Store Code");
  Settings.Frequency = S.GetProgramOptionString(kOptionTransferFrequency);
  Settings.Time = S.GetProgramOptionDateTime(kOptionTransferTime);
  return Settings;
}

TDateTime TDataTransfer::NextTransferTime() {
  auto& S = ApplicationServices();
  // The namespace is needed because this member hides the free function of the same name.
  return backoffice::NextTransferTime(S.GetProgramOptionString(kOptionTransferFrequency),
                                      S.GetProgramOptionDateTime(kOptionTransferTime),
                                      S.GetProgramOptionInteger(kOptionTransferCutoffDay), ServerTime());
}

// Besides building the summary, this refreshes FTransmitDataSettingsOK. SendDataBatch does not
// test that flag, so its callers call this first and decide.
AnsiString TDataTransfer::UpdateTransferSettings() {
  const TDateTime Next = NextTransferTime();
  const TTransferSettings Settings = ReadSettings();
  FTransmitDataSettingsOK = MissingSettingLines(Settings).empty();
  return TransferSettingsSummary(Settings, Next, Next != 0 ? diridi::FormatDateTime("dddd", Next) : AnsiString(),
                                 diridi::FormatDateTime(diridi::CurrentFormatSettings().ShortTimeFormat, Settings.Time),
                                 Next != 0 ? diridi::FormatDateTime(FEnv.DayDateTimeFormat, Next) : AnsiString());
}

// Works out the days of a scheduled transfer. The last sent day is looked up only for a weekly
// schedule, and it stays 0 when no batch has been sent. TransferTick prints From and To even after
// a false result.
bool TDataTransfer::TransferRange(TDateTime& From, TDateTime& To) {
  const AnsiString Frequency = ApplicationServices().GetProgramOptionString(kOptionTransferFrequency);
  TDateTime Latest = 0;
  if (Frequency == "Weekly") {
    auto Q = OpenQuery({"SELECT MAX(\"Business Day To\") AS \"Latest\"", "FROM COExportBatch",
                        "WHERE \"Status\" = 'Sent'"});
    auto* F = Q->FieldByName(u"Latest");
    Latest = F->IsNull() ? 0 : F->AsDateTime();
  }
  return backoffice::TransferRange(Frequency, ServerTime(), Latest, From, To);
}

void TDataTransfer::AddMissingSettingNotes(const TTransferSettings& Settings) {
  for (const auto& Line : MissingSettingLines(Settings)) AddBatchNote(WithoutNewline(Line));
}

// Handles one timer tick. There are two levels of try: the inner one covers the transfer, the
// outer one covers reading and saving the schedule. A failure becomes a note instead of leaving
// the timer handler, and the timers are then switched on again.
void TDataTransfer::TransferTick() {
  TimersOff();
  try {
    auto& S = ApplicationServices();
    const TDateTime Due = S.GetProgramOptionDateTime(kOptionNextDataTransfer);
    // A stored time of 0 means that nothing is scheduled. A time that passed earlier, for example
    // while the program was closed, is still due at the next tick.
    if (Due != 0 && Due <= ServerTime()) {
      FNotes.StartCapture();
      // Failures are caught here so that the next due time is still saved below. Otherwise the old
      // time would stay in the past and every tick would try the transfer again.
      try {
        UpdateTransferSettings();
        if (FTransmitDataSettingsOK) {
          TDateTime From = 0, To = 0;
          if (TransferRange(From, To)) {
            SendDataBatch(From, To, 0);
          } else if (S.GetProgramOptionString(kOptionTransferFrequency) == "Weekly") {
            AddBatchNote(kBreakNote);
            AddBatchNote("", true);
            AddBatchNote("No batch was made: the days from " + ShortDate(From) + " to " + ShortDate(To) +
                         " were already sent.");
            AddBatchNote(kBreakNote);
          }
        } else {
          AddBatchNote(kBreakNote);
          AddBatchNote("", true);
          AddBatchNote("Scheduled batch was unable to be sent due to incomplete settings:");
          AddMissingSettingNotes(ReadSettings());
          AddBatchNote(kBreakNote);
          Balloon(kTransferErrorTitle, "Batch was unable to be sent due to incomplete settings.\nSee batch notes for details.");
        }
      } catch (const std::exception& E) {
        AddBatchNote(AnsiString("ERROR: ") + E.what());
        Balloon(kTransferErrorTitle, AnsiString("Scheduled transfer failed: ") + E.what());
      }
      // Due ticks always move the schedule on, whatever happened above.
      S.SetProgramOptionDateTime(kOptionNextDataTransfer, NextTransferTime());
    }
    UpdateTransferSettings();
  } catch (const std::exception& E) {
    AddBatchNote(AnsiString("ERROR: ") + E.what());
  }
  TimersOn();
}

// Tells whether a sent batch shares a day with the range. BatchNumber is the batch to leave out,
// since a new batch is already stored as 'Sent' and would find itself. ManualDataTransfer passes 0
// because it has no row yet.
bool TDataTransfer::BatchOverlaps(bool WithNotes, Integer BatchNumber, TDateTime From, TDateTime To) {
  auto Q = OpenQuery(BatchOverlapSQL(From, To));
  bool Overlaps = false;
  for (Q->First(); !Q->Eof(); Q->Next()) {
    const Integer Number = Q->FieldByName(u"Number")->AsInteger();
    if (Number == BatchNumber) continue;
    // The loop goes on after the first hit so that each overlapping batch gets its own note.
    Overlaps = true;
    if (WithNotes) AddBatchNote("ERROR: Overlapping with previous batch: " + std::to_string(Number));
  }
  return Overlaps;
}

void TDataTransfer::AddAlert(Integer BatchNumber, const AnsiString& Type, const AnsiString& Description) {
  auto T = OpenAppDatabaseTable(u"COAlertMessage");
  T->Append();
  T->FieldByName(u"Batch Number")->SetAsInteger(BatchNumber);
  T->FieldByName(u"Type")->SetAsString(diridi::ToWide(Type));
  // Only the first 100 characters of the description are kept; a shorter text is stored whole.
  T->FieldByName(u"Description")->SetAsString(diridi::ToWide(Description.substr(0, 100)));
  // floor drops the time of day, so the alert carries only the date.
  T->FieldByName(u"Date Created")->SetAsDateTime(std::floor(ServerTime()));
  T->FieldByName(u"User Code")->SetAsString(diridi::ToWide(FEnv.CurrentUser));
  T->Post();
  T->Close();
}

void TDataTransfer::SetBatchStatus(Integer BatchNumber, const AnsiString& Status) {
  auto T = BatchTable();
  if (!T->FindKey({diridi::Variant(BatchNumber)})) return;
  T->Edit();
  T->FieldByName(u"Status")->SetAsString(diridi::ToWide(Status));
  T->Post();
  T->Close();
}

// Collects the alerts, writes the report files, zips them and stores the zip in row N. The zip
// also stays in the temp folder, where MailDataBatch picks it up next. AlertCount returns the
// number of alert rows exported.
void TDataTransfer::BuildBatchFiles(Integer N, TDateTime From, TDateTime To, TDateTime Started, Integer Voided,
                                    Integer& AlertCount) {
  AddBatchNote("Preparing transmission data");
  {
    auto Q = OpenQuery(MissingDaysSQL(N));
    auto* Latest = Q->FieldByName(u"Latest Day To");
    // Consecutive days differ by 1, so a gap starts at 2. If the last batch ended on day 10, a
    // batch from day 11 gives no alert, while one from day 12 gives 2 and raises it. Without an
    // earlier sent batch there is nothing to compare.
    if (!Latest->IsNull() && Q->FieldByName(u"Count")->AsInteger() >= 1 &&
        std::floor(From) - std::floor(Latest->AsDateTime()) >= 2) {
      AddAlert(N, "Missing Days", "Missing days between the last batch and this batch");
    }
  }
  {
    auto Q = OpenQuery(OpenOrdersSQL(From, To));
    for (Q->First(); !Q->Eof(); Q->Next()) {
      AddAlert(N, "Open Order",
               "Open Order " + diridi::ToAnsi(Q->FieldByName(u"Order Number")->AsString()) + " on " +
                   diridi::FormatDateTime(FEnv.DisplayShortDateFormat, Q->FieldByName(u"Business Day")->AsDateTime()));
    }
  }
  auto& S = ApplicationServices();
  // Without the business day option, the server's calendar date stands for the current business
  // day.
  const TDateTime BusinessDay = S.GetProgramOptionInteger(kOptionUseBusinessDay) == 1
                                    ? S.GetProgramOptionDateTime(kOptionCurrentBusinessDay)
                                    : std::floor(ServerTime());
  // A period that reaches the current business day may still gain orders after the export. A
  // period ending the day before raises no alert.
  if (std::floor(To) >= std::floor(BusinessDay)) {
    AddAlert(N, "Open Business Day",
             "Current Business Day was " + ShortDate(BusinessDay) + " and the period end date was " + ShortDate(To));
  }
  // Opened only after the last AddAlert above, so that the exported alert file holds all the
  // alerts of this batch.
  auto Alerts = OpenQuery(BatchAlertsSQL(N));
  WriteFileBytes(TempFile(kHeaderFile), HeaderFileBytes(CompanyField(u"Store Code"), N, From, To, Started, Voided));

  AddBatchNote("Gathering financial data");
  // The four result sets are gathered in one memory table, because they go out as a single report.
  diridi::TMemoryDataSet Financial;
  DefineFinancialResults(Financial);
  for (const auto& SQL : FinancialResultsSQL(From, To)) {
    auto Q = OpenQuery(SQL);
    AppendByName(*Q, Financial);
  }
  AddBatchNote("Gathering customer data");
  auto Orders = OpenQuery(CustomerOrdersSQL(From, To));
  diridi::TMemoryDataSet Customers;
  CopyForTransfer(*Orders, Customers);
  AddBatchNote("Total orders with customer data: " + std::to_string(Customers.RecordCount()));

  diridi::TMemoryDataSet AlertRows;
  CopyForTransfer(*Alerts, AlertRows);
  AlertCount = AlertRows.RecordCount();
  WriteTransferReport(trFinancialResults, Financial, TempFile(kFinancialResultsFile));
  WriteTransferReport(trCustomerOrders, Customers, TempFile(kCustomerOrdersFile));
  WriteTransferReport(trAlertMessages, AlertRows, TempFile(kAlertMessagesFile));

  const AnsiString Zip = TempFile(kTransferZipFile);
  // Removes the zip of an earlier batch, which has the same name, before a new one is written.
  RemoveFile(Zip);
  diridi::TZipWriter Writer(Zip);
  // Name serves both as the entry name inside the zip and as the name of the temp file, so the two
  // always match.
  for (const char* Name : kTransferFileNames) Writer.AddFile(Name, TempFile(Name));
  // The writer is closed before the file is read back, so that the stored bytes are those of the
  // finished archive.
  Writer.Close();
  const std::string Bytes = ReadFileBytes(Zip);
  auto T = BatchTable();
  if (T->FindKey({diridi::Variant(N)})) {
    // The inner block ends the stream before Post, so the bytes have been handed over when the row
    // is saved.
    T->Edit();
    {
      auto Stream = T->CreateBlobStream(T->FieldByName(u"Export Data"), diridi::bmWrite);
      Stream->WriteBuffer(Bytes.data(), static_cast<Integer>(Bytes.size()));
    }
    T->Post();
  }
  T->Close();
  // Only the separate report files go; the zip is still needed for the mail.
  for (const char* Name : kTransferFileNames) RemoveFile(TempFile(Name));
}

// Makes a batch and tries to send it. The number comes back even when the batch ends up cancelled;
// the row's status and notes tell the outcome. Voided is the number of the batch that this one
// replaces, or 0, and goes into the header file.
Integer TDataTransfer::SendDataBatch(TDateTime From, TDateTime To, Integer Voided) {
  // Times of day are cut off, so the row holds whole days.
  From = std::floor(From);
  To = std::floor(To);
  const TDateTime Started = ServerTime();
  Integer N = 0;
  {
    auto T = BatchTable();
    T->Append();
    T->FieldByName(u"Business Day From")->SetAsDateTime(From);
    T->FieldByName(u"Business Day To")->SetAsDateTime(To);
    T->FieldByName(u"Status")->SetAsString(diridi::ToWide(kStatusSent));
    T->FieldByName(u"Last Sent")->SetAsDateTime(Started);
    T->FieldByName(u"Date Created")->SetAsDateTime(Started);
    T->FieldByName(u"User Code")->SetAsString(diridi::ToWide(FEnv.CurrentUser));
    T->Post();
    // The number is not set above; it is read back from the row once Post has stored it.
    N = T->FieldByName(u"Number")->AsInteger();
    T->Close();
  }
  AddBatchNote(kBreakNote);
  AddBatchNote("", true);
  AddBatchNote("Batch " + std::to_string(N) + " for: " + ShortDate(From) + " - " + ShortDate(To));
  // Starts as cancelled and turns to sent only after the mail call succeeds, so an overlap, a mail
  // failure or an exception all end as cancelled.
  AnsiString Status = kStatusCancelled;
  try {
    if (BatchOverlaps(true, N, From, To)) {
      Balloon(kTransferErrorTitle, "Data was not sent due to overlapping dates.  See batch notes for further details.");
    } else {
      Integer AlertCount = 0;
      BuildBatchFiles(N, From, To, Started, Voided, AlertCount);
      AddBatchNote("Transmitting file to central office");
      if (MailDataBatch(N, false, From, To)) {
        if (AlertCount > 0) {
          AddBatchNote("ALERT: Data transmitted with alerts");
          Balloon("Data transmitted with alerts", "See batch notes for alert detail.");
          // Queried again here, since the alerts read in BuildBatchFiles are gone once it returns.
          auto Alerts = OpenQuery(BatchAlertsSQL(N));
          for (Alerts->First(); !Alerts->Eof(); Alerts->Next()) {
            AddBatchNote(diridi::ToAnsi(Alerts->FieldByName(u"Description")->AsString()));
          }
        } else {
          AddBatchNote("Data successfully transmitted with no alerts!");
        }
        Status = kStatusSent;
      } else {
        AddBatchNote("ERROR: Could not send email and data");
        AddBatchNote("ERROR: Data was not transmitted");
        Balloon(kTransferErrorTitle, "Unable to send email and data.");
      }
    }
  } catch (const std::exception& E) {
    AddBatchNote(AnsiString("ERROR: ") + E.what());
    Balloon(kTransferErrorTitle, "Data was not sent due to an error.  See batch notes for further details.");
  }
  // Placed after the handler, so a caught failure also gets its final status, closing notes and
  // stored notes.
  SetBatchStatus(N, Status);
  AddBatchNote("", true);
  AddBatchNote(kBreakNote);
  AppendBatchNotes(N);
  return N;
}

// Mails the zip from the temp folder. With FromStoredData the zip is first rebuilt from row N;
// without it, BuildBatchFiles must have just written the file. The result is false when no mail
// function is set.
bool TDataTransfer::MailDataBatch(Integer N, bool FromStoredData, TDateTime From, TDateTime To) {
  auto& S = ApplicationServices();
  diridi::TMailMessage M;
  M.Body = "Central Office Data Transmission\r\nStore Code: " + CompanyField(u"Store Code") +
           "\r\nBatch Number: " + std::to_string(N) + "\r\nData Period: " + ShortDate(From) + " - " + ShortDate(To) +
           "\r\nTransmission Sent: " + diridi::FormatDateTime(FEnv.DateTimeFormat, ServerTime());
  M.FromAddress = S.GetProgramOptionString(kOptionEmailFromDefault);
  M.FromName = CompanyField(u"Name");
  M.ReplyTo = M.FromAddress;
  M.Recipients = S.GetProgramOptionString(kOptionCentralOfficeEmail);
  M.Subject = "Store Data";
  M.HighestPriority = true;
  const AnsiString Zip = TempFile(kTransferZipFile);
  if (FromStoredData) {
    // The temp zip may belong to another batch, so it is replaced by the stored bytes of this one.
    RemoveFile(Zip);
    WriteFileBytes(Zip, StoredBatchData(N));
  }
  M.Attachments.push_back(Zip);
  if (!FEnv.MailBatch) return false;
  return FEnv.MailBatch(M, "Batch " + std::to_string(N));
}

// To be called when the schedule options change. TransferTick goes by the saved due time, which
// would otherwise follow the old schedule until the next transfer.
void TDataTransfer::ScheduleChanged() {
  ApplicationServices().SetProgramOptionDateTime(kOptionNextDataTransfer, NextTransferTime());
}

bool TDataTransfer::ManualDataTransfer(TDateTime From, TDateTime To) {
  TimersOff();
  bool Sent = false;
  try {
    UpdateTransferSettings();
    if (FTransmitDataSettingsOK) {
      // Checked before SendDataBatch, so a refused range leaves no cancelled batch in the list.
      // SendDataBatch repeats the check with notes for its own row.
      if (BatchOverlaps(false, 0, From, To)) {
        diridi::MessageDlg(diridi::ToWide(kOverlapRefusedText), diridi::mtInformation, {diridi::mbOK});
      } else {
        FNotes.StartCapture();
        SendDataBatch(From, To, 0);
        Sent = true;
      }
    }
  } catch (const std::exception& E) {
    diridi::MessageDlg(diridi::ToWide(E.what()), diridi::mtError, {diridi::mbOK});
  }
  TimersOn();
  return Sent;
}

// Mails the stored zip of a batch again without gathering any data, so later changes to the orders
// are not included.
void TDataTransfer::ResendData(Integer N) {
  TimersOff();
  try {
    // The values are copied and the table is closed before any dialog or mail, so the row is not
    // held open meanwhile.
    auto T = FindBatch(N);
    const AnsiString Status = diridi::ToAnsi(T->FieldByName(u"Status")->AsString());
    const TDateTime From = T->FieldByName(u"Business Day From")->AsDateTime();
    const TDateTime To = T->FieldByName(u"Business Day To")->AsDateTime();
    T->Close();
    // A cancelled batch may have failed before its zip was stored, so there may be nothing to
    // send.
    if (Status == kStatusCancelled) {
      diridi::MessageDlg(u"Batches with errors cannot be resent.  The must be\nVoided && Redone.", diridi::mtInformation,
                         {diridi::mbOK});
    } else if (Status == kStatusVoid) {
      diridi::MessageDlg(u"Voided batches cannot be resent.", diridi::mtInformation, {diridi::mbOK});
    } else {
      UpdateTransferSettings();
      FNotes.StartCapture();
      AddBatchNote(kBreakNote);
      AddBatchNote("", true);
      if (FTransmitDataSettingsOK) {
        AddBatchNote("Resending Batch " + std::to_string(N));
        if (MailDataBatch(N, true, From, To)) {
          AddBatchNote("Batch " + std::to_string(N) + " was sent");
          auto B = BatchTable();
          // Only "Last Sent" moves on; the creation date and the status stay as they were.
          if (B->FindKey({diridi::Variant(N)})) {
            B->Edit();
            B->FieldByName(u"Last Sent")->SetAsDateTime(ServerTime());
            B->Post();
          }
        }
        AddBatchNote(kBreakNote);
        AppendBatchNotes(N);
      } else {
        AddBatchNote("-Batch " + std::to_string(N) + " was unable to be sent due to incomplete settings:");
        AddMissingSettingNotes(ReadSettings());
        AddBatchNote(kBreakNote);
      }
    }
  } catch (const std::exception& E) {
    diridi::MessageDlg(diridi::ToWide(E.what()), diridi::mtError, {diridi::mbOK});
  }
  TimersOn();
}

// Voids batch N and exports its days afresh as a new batch. Returns the new number, or 0 when the
// user declines, settings are missing or an error stops it before a new batch is returned.
Integer TDataTransfer::VoidAndRedo(Integer N) {
  const AnsiString Question = "If you continue Batch " + std::to_string(N) + " will be voided and its data " + "\n" +
                              "will be exported and resent to the central office.  " + "\n\n" +
                              "Do you want to continue?";
  if (diridi::MessageDlg(diridi::ToWide(Question), diridi::mtConfirmation, {diridi::mbYes, diridi::mbNo}) !=
      diridi::mrYes) {
    return 0;
  }
  TimersOff();
  Integer NewBatch = 0;
  try {
    auto T = FindBatch(N);
    const TDateTime From = T->FieldByName(u"Business Day From")->AsDateTime();
    const TDateTime To = T->FieldByName(u"Business Day To")->AsDateTime();
    T->Close();
    UpdateTransferSettings();
    FNotes.StartCapture();
    AddBatchNote(kBreakNote);
    AddBatchNote("", true);
    if (FTransmitDataSettingsOK) {
      // N must be voided before the new batch is made. The overlap query counts only 'Sent' rows,
      // so N would otherwise block its own replacement, which covers the same days.
      SetBatchStatus(N, kStatusVoid);
      AddBatchNote("-Batch " + std::to_string(N) + " voided");
      AddBatchNote(kBreakNote);
      AppendBatchNotes(N);
      // The void notes now belong to batch N. A new capture keeps them out of the notes of the
      // batch that follows.
      FNotes.StartCapture();
      NewBatch = SendDataBatch(From, To, N);
    } else {
      AddBatchNote("-Batch " + std::to_string(N) + " was unable to be voided and re-exported due to incomplete settings:");
      AddMissingSettingNotes(ReadSettings());
      AddBatchNote(kBreakNote);
    }
  } catch (const std::exception& E) {
    diridi::MessageDlg(diridi::ToWide(E.what()), diridi::mtError, {diridi::mbOK});
  }
  TimersOn();
  return NewBatch;
}

}  // namespace backoffice
