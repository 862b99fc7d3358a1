// TformDataTransferSetup ("Data Transfer Schedule"): how often and when the
// central-office batches are sent, kept in the program options
// "CO Transfer Frequency" ("Manual", "Daily" or "Weekly"), "CO Transfer
// Time" (a time of day; 0 means unset and shows as 5:00 am) and
// "CO Transfer Cutoff Day" (1 = Monday to 7 = Sunday; 0 shows as Sunday).
//
// The time is chosen for "Daily" and "Weekly", the weekday for "Weekly"
// only; the summary line follows every change. OK writes the three options
// (the time to the minute, as the picker shows it); a time of 12:00 am is
// refused with an information box and the dialog stays open, since it would
// be stored as 0, which means unset. Cancel writes nothing. The caller keeps
// the transfer timer off while the dialog is open.
//
// Object names for tests: cbFrequency, dtTime, cbWeekday, lblSummary,
// lblDisabledNote, btnOK, btnCancel, btnHelp.
//
// The user-interface thread only.
#pragma once

#include <QDialog>

#include "engine/foundation/base_types.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace diridi {
class TDateTimePicker;
}

namespace backoffice {

enum TTransferFrequency { tfManual, tfDaily, tfWeekly };

// "Data will be transferred manually." and its daily and weekly forms;
// Weekday 1 = Monday to 7 = Sunday; the time in the short time format.
diridi::AnsiString TransferSummaryText(TTransferFrequency Frequency, diridi::Integer Weekday, diridi::TDateTime Time);

// The stored frequency text as a choice ("Daily", "Weekly", else manual),
// and back.
TTransferFrequency TransferFrequencyOf(const diridi::AnsiString& Stored);
diridi::AnsiString TransferFrequencyText(TTransferFrequency Frequency);

inline constexpr const char* kMidnightTransferTimeText =
    "A transfer time of 12:00 am cannot be used. Please choose another time.";

class TformDataTransferSetup : public QDialog {
 public:
  // Reads the three options.
  explicit TformDataTransferSetup(QWidget* Owner);

  bool OKPressed() const { return FOKPressed; }
  void done(int Result) override;

 private:
  void UpdateControls();
  bool CloseQuery();

  QComboBox* cbFrequency = nullptr;
  diridi::TDateTimePicker* dtTime = nullptr;
  QComboBox* cbWeekday = nullptr;
  QLabel* lblSummary = nullptr;
  QLabel* lblDisabledNote = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;
  bool FOKPressed = false;
};

void ShowDataTransferSetup(QWidget* Owner);

}  // namespace backoffice
