// TDataTransfer: the central-office data transfer of the "Data
// Transmissions" page without its widgets: one batch of sales and customer
// data for a range of business days, built, checked, written, zipped,
// mailed and recorded ("COExportBatch", "COAlertMessage"), by the transfer
// timer's tick or by the user's commands (manual range, resend, void and
// redo).
//
// A batch (SendDataBatch):
//   row "Sent" -> overlap check -> alerts (missing days, open orders, open
//   business day) -> "Header.txt" -> financial results and customer orders
//   -> the three report files -> "NVDataFile.zip", its bytes stored in
//   "Export Data" through the field's blob stream -> mail -> status "Sent"
//   or "Cancelled" -> notes appended to the row.
// Any failure on the way (SQL, report, file, ZIP) also ends as
// "Cancelled" with the note "ERROR: " + its message and a balloon; the
// batch row is never left "Sent" without having been mailed.
//
// The environment (TTransferEnvironment) gives what the main window owns:
// the temporary folder, the user, the server's clock, the balloons, the
// mail routine and the timers. MailBatch is the one way out: it sends a
// prepared message through the program's SMTP routine and logs a failure
// under LogName ("Batch " + the batch number).
//
// The user-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "backoffice/transfer/batch/batch_texts.h"
#include "engine/foundation/base_types.h"
#include "platform/mail/mail_message.h"

namespace backoffice {

// Sends a prepared message; false when it was not sent (the routine has
// logged why under LogName).
using TBatchMailSender = std::function<bool(const diridi::TMailMessage& Message, const diridi::AnsiString& LogName)>;

struct TTransferEnvironment {
  diridi::AnsiString TempDir;      // engine path without the final "\"
  diridi::AnsiString CurrentUser;  // "User Code" of the rows written
  // The server's time; GetServerDateTime when not set.
  std::function<diridi::TDateTime()> ServerTime;
  // A tray balloon (error icon, 255 seconds).
  std::function<void(const diridi::AnsiString& Title, const diridi::AnsiString& Text)> Balloon;
  TBatchMailSender MailBatch;
  // Both timers off (false) and back on (true) around a transfer.
  std::function<void(bool On)> SetTimers;
  // Display formats.
  diridi::AnsiString DateTimeFormat = "m/d/yyyy h:nn AM/PM";
  diridi::AnsiString DisplayShortDateFormat = "m/d/yyyy";
  diridi::AnsiString DayDateTimeFormat = "dddd, m/d/yyyy h:nn AM/PM";
};

inline constexpr const char* kTransferErrorTitle = "Error transmitting data";
inline constexpr const char* kOverlapRefusedText =
    "This range cannot be transmitted because it\noverlaps with a previously sent batch.  \nCheck to make sure the range "
    "was correct\nor void any previous batches that conflict\nwith this batch.";

class TDataTransfer {
 public:
  explicit TDataTransfer(TTransferEnvironment Environment);
  ~TDataTransfer();

  // Every note line also goes here (the page's notes memo).
  std::function<void(const diridi::AnsiString& Line)> OnNote;
  TBatchNotes& Notes() { return FNotes; }

  // Settings and summary.
  TTransferSettings ReadSettings();
  diridi::AnsiString UpdateTransferSettings();
  bool TransmitDataSettingsOK() const { return FTransmitDataSettingsOK; }
  diridi::TDateTime NextTransferTime();
  bool TransferRange(diridi::TDateTime& From, diridi::TDateTime& To);

  // The timer's tick.
  void TransferTick();

  // One batch; its number.
  diridi::Integer SendDataBatch(diridi::TDateTime From, diridi::TDateTime To, diridi::Integer VoidedBatch);
  bool BatchOverlaps(bool WithNotes, diridi::Integer BatchNumber, diridi::TDateTime From, diridi::TDateTime To);
  bool MailDataBatch(diridi::Integer BatchNumber, bool FromStoredData, diridi::TDateTime From, diridi::TDateTime To);
  void AddBatchNote(const diridi::AnsiString& Text, bool WithTime = false);
  void AppendBatchNotes(diridi::Integer BatchNumber);

  // User commands (the range of a manual batch comes from its dialog).
  // False when the range overlaps (the refusal is shown) or the settings
  // are incomplete.
  bool ManualDataTransfer(diridi::TDateTime From, diridi::TDateTime To);
  void ResendData(diridi::Integer BatchNumber);
  // Asks first; the new batch's number, or 0.
  diridi::Integer VoidAndRedo(diridi::Integer BatchNumber);

  // "Schedule Data Transfer" after its dialog: the next transfer time.
  void ScheduleChanged();

  diridi::AnsiString TempFile(const char* Name) const { return FEnv.TempDir + "\\" + Name; }
  const TTransferEnvironment& Environment() const { return FEnv; }
  // The user logged in now ("User Code" of the rows written from here on).
  void SetCurrentUser(const diridi::AnsiString& User) { FEnv.CurrentUser = User; }
  void TimersOff();
  void TimersOn();

 private:
  diridi::TDateTime ServerTime();
  void Balloon(const diridi::AnsiString& Title, const diridi::AnsiString& Text);
  void AddMissingSettingNotes(const TTransferSettings& Settings);
  void BuildBatchFiles(diridi::Integer BatchNumber, diridi::TDateTime From, diridi::TDateTime To,
                       diridi::TDateTime Started, diridi::Integer VoidedBatch, diridi::Integer& AlertCount);
  void AddAlert(diridi::Integer BatchNumber, const diridi::AnsiString& Type, const diridi::AnsiString& Description);
  void SetBatchStatus(diridi::Integer BatchNumber, const diridi::AnsiString& Status);
  diridi::AnsiString ShortDate(diridi::TDateTime Day) const;

  TTransferEnvironment FEnv;
  TBatchNotes FNotes;
  bool FTransmitDataSettingsOK = false;
};

// The bytes of a batch's "Export Data" (read through the blob stream).
std::string StoredBatchData(diridi::Integer BatchNumber);

}  // namespace backoffice
