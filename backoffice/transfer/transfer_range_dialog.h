// TformTransferRange ("Choose Transfer Dates"): the business days of a
// manual batch. Both dates start at the server's date; OK checks the range
// (CheckTransferRange) against the server's date and the business day
// ("Current Business Day" when "Use Business Day" is 1, else the server's
// date) and keeps the dialog open with an information box for the first
// check that fails.
//
// Object names for tests: dtStart, dtEnd, btnOK, btnCancel.
//
// The user-interface thread only.
#pragma once

#include <QDialog>

#include "engine/foundation/base_types.h"

class QPushButton;

namespace diridi {
class TDateTimePicker;
}

namespace backoffice {

inline constexpr const char* kRangeEndBeforeStartText = "The Start Date must be on or before the End Date";
inline constexpr const char* kRangeInFutureText = "The date range cannot be in the future";
inline constexpr const char* kRangeBusinessDayText =
    "The data cannot be sent for the current business day.\r\n"
    "Either the business day must be closed or the data needs\r\n"
    "to be run for a past business day.";

// The message of the first failed check, or "" when the range may be sent.
// Dates are whole days.
diridi::AnsiString CheckTransferRange(diridi::TDateTime StartDate, diridi::TDateTime EndDate,
                                      diridi::TDateTime ServerDate, diridi::TDateTime BusinessDay);

class TformTransferRange : public QDialog {
 public:
  explicit TformTransferRange(QWidget* Owner);

  bool OKPressed() const { return FOKPressed; }
  diridi::TDateTime StartDate() const;
  diridi::TDateTime EndDate() const;
  void done(int Result) override;

 private:
  bool CloseQuery();

  diridi::TDateTimePicker* dtStart = nullptr;
  diridi::TDateTimePicker* dtEnd = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  bool FOKPressed = false;
};

bool ShowTransferRange(QWidget* Owner, diridi::TDateTime& FromDate, diridi::TDateTime& ToDate);

}  // namespace backoffice
