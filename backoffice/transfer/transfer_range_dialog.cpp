/*
 * Asks for a start and an end date and lets the dialog close with OK only when the range passes
 * CheckTransferRange. An OK click sets FOKPressed and calls done, which runs CloseQuery; a failed
 * check shows its message, clears the flag and leaves the dialog open. ShowTransferRange runs the
 * dialog and hands the dates to its caller only when the flag is still set.
 */
#include "backoffice/transfer/transfer_range_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "backoffice/data/data_module.h"
#include "backoffice/data/program_options.h"
#include "backoffice/services/application_services.h"
#include "platform/dataset/dataset_text.h"
#include "platform/format/date_time_text.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/pickers.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::TDateTime;

AnsiString CheckTransferRange(TDateTime StartDate, TDateTime EndDate, TDateTime ServerDate, TDateTime BusinessDay) {
  // The order decides which message the user sees. It also means that from here on EndDate is the
  // later date, so the last check needs to look at nothing else.
  if (EndDate < StartDate) return kRangeEndBeforeStartText;
  if (StartDate > ServerDate || EndDate > ServerDate) return kRangeInFutureText;
  // The business day itself is refused: with 28 February open, the last end date that passes is 27
  // February.
  if (EndDate >= BusinessDay) return kRangeBusinessDayText;
  return {};
}

TformTransferRange::TformTransferRange(QWidget* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("formTransferRange"));
  setWindowTitle(QStringLiteral("Choose Transfer Dates"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  dtStart = new diridi::TDateTimePicker(diridi::pkDate, this);
  dtStart->setObjectName(QStringLiteral("dtStart"));
  dtStart->setCalendarPopup(true);
  dtEnd = new diridi::TDateTimePicker(diridi::pkDate, this);
  dtEnd->setObjectName(QStringLiteral("dtEnd"));
  dtEnd->setCalendarPopup(true);
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));

  auto* Fields = new QFormLayout;
  Fields->addRow(QStringLiteral("Start Date:"), dtStart);
  Fields->addRow(QStringLiteral("End Date:"), dtEnd);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btnOK);
  Buttons->addWidget(btnCancel);
  auto* Main = new QVBoxLayout(this);
  Main->addLayout(Fields);
  Main->addStretch();
  Main->addLayout(Buttons);

  const TDateTime Today = diridi::DateOf(GetServerDateTime());
  dtStart->SetValue(Today);
  dtEnd->SetValue(Today);
  connect(btnOK, &QPushButton::clicked, this, [this] {
    // Set before done, because done runs CloseQuery, which clears the flag again when the range is
    // refused.
    FOKPressed = true;
    done(Accepted);
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(Rejected); });
  adjustSize();
}

TDateTime TformTransferRange::StartDate() const { return diridi::DateOf(dtStart->Value()); }
TDateTime TformTransferRange::EndDate() const { return diridi::DateOf(dtEnd->Value()); }

bool TformTransferRange::CloseQuery() {
  TdcApplicationServices& Services = ApplicationServices();
  // Read again at each OK, so a dialog left open past midnight is checked against the new day.
  const TDateTime ServerDate = diridi::DateOf(GetServerDateTime());
  // Without an open business day the server's date is the limit, so the range has to end yesterday
  // or earlier.
  TDateTime BusinessDay = ServerDate;
  if (Services.GetProgramOptionInteger(kOptionUseBusinessDay) == 1) {
    BusinessDay = diridi::DateOf(Services.GetProgramOptionDateTime(kOptionCurrentBusinessDay));
  }
  const AnsiString Problem = CheckTransferRange(StartDate(), EndDate(), ServerDate, BusinessDay);
  if (Problem.empty()) return true;
  diridi::MessageDlg(diridi::ToWide(Problem), diridi::mtInformation, {diridi::mbOK}, this);
  FOKPressed = false;
  return false;
}

// Returning without the base call is what keeps the dialog open. Closing by Escape arrives here as
// a rejection, which skips the checks and clears the flag.
void TformTransferRange::done(int Result) {
  if (Result == Accepted && !CloseQuery()) return;
  if (Result != Accepted) FOKPressed = false;
  QDialog::done(Result);
}

bool ShowTransferRange(QWidget* Owner, TDateTime& FromDate, TDateTime& ToDate) {
  TformTransferRange Form(Owner);
  Form.exec();
  // On cancel FromDate and ToDate keep the values the caller gave them.
  if (!Form.OKPressed()) return false;
  FromDate = Form.StartDate();
  ToDate = Form.EndDate();
  return true;
}

}  // namespace backoffice
