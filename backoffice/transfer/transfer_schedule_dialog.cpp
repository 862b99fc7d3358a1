/*
 * Edits the schedule for data transfers: how often, at what time and on which weekday. The
 * constructor loads the three stored options into the controls, and each change runs
 * UpdateControls, which enables the controls that apply and rewrites the summary sentence. OK sets
 * FOKPressed and calls done, which has CloseQuery check the time and store the options before the
 * dialog closes. The weekday is 1 to 7 from Monday in the options and 0 to 6 in the combo box.
 */
#include "backoffice/transfer/transfer_schedule_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "backoffice/common/ansi_qt_text.h"
#include "backoffice/data/program_options.h"
#include "backoffice/help/help_viewer.h"
#include "backoffice/services/application_services.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/pickers.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;
using diridi::TDateTime;

namespace {

// Monday comes first: a stored weekday D is entry D - 1, and the combo box is filled in the same
// order.
const char* const kWeekdayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr Integer kScheduleHelpContext = 1617;

// The time of day shown for an unset transfer time.
TDateTime DefaultTransferTime() { return diridi::EncodeTime(5, 0, 0, 0); }

// The time of day to the minute.
TDateTime WholeMinutes(TDateTime Value) {
  // 1440 minutes make a day. The small addition guards against fractions that come out just under
  // a whole minute: 5:00 could compute as 299.9999999 and would be cut to 4:59. Real seconds are
  // still dropped, so 7:15:42, or 435.7 minutes, becomes 435, which is 7:15.
  const double Minutes = std::floor(diridi::TimeOf(Value) * 1440.0 + 1e-6);
  return Minutes / 1440.0;
}

}  // namespace

AnsiString TransferSummaryText(TTransferFrequency Frequency, Integer Weekday, TDateTime Time) {
  const AnsiString TimeText = diridi::FormatDateTime(diridi::RegionalSettings().Formats.ShortTimeFormat, Time);
  AnsiString How = "manually";
  if (Frequency == tfDaily) {
    How = "daily at " + TimeText;
  } else if (Frequency == tfWeekly) {
    // A weekday outside 1 to 7, such as the 0 of an unset option, counts as Sunday, which keeps
    // the array index in range.
    const Integer Day = Weekday >= 1 && Weekday <= 7 ? Weekday : 7;
    How = "weekly on " + AnsiString(kWeekdayNames[Day - 1]) + "s at " + TimeText;
  }
  return "Data will be transferred " + How + ".";
}

// The comparison is exact, so an empty or unknown text, or "daily" in lower case, means Manual.
TTransferFrequency TransferFrequencyOf(const AnsiString& Stored) {
  if (Stored == "Daily") return tfDaily;
  if (Stored == "Weekly") return tfWeekly;
  return tfManual;
}

AnsiString TransferFrequencyText(TTransferFrequency Frequency) {
  switch (Frequency) {
    case tfDaily: return "Daily";
    case tfWeekly: return "Weekly";
    default: return "Manual";
  }
}

TformDataTransferSetup::TformDataTransferSetup(QWidget* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("formDataTransferSetup"));
  setWindowTitle(QStringLiteral("Data Transfer Schedule"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  cbFrequency = new QComboBox(this);
  cbFrequency->setObjectName(QStringLiteral("cbFrequency"));
  // The order must match the values of TTransferFrequency, because the combo index is cast to the
  // enum and back.
  cbFrequency->addItems({QStringLiteral("Manual (no specified schedule)"), QStringLiteral("Daily"), QStringLiteral("Weekly")});
  dtTime = new diridi::TDateTimePicker(diridi::pkTime, this);
  dtTime->setObjectName(QStringLiteral("dtTime"));
  cbWeekday = new QComboBox(this);
  cbWeekday->setObjectName(QStringLiteral("cbWeekday"));
  for (const char* Day : kWeekdayNames) cbWeekday->addItem(QString::fromLatin1(Day));
  lblSummary = new QLabel(this);
  lblSummary->setObjectName(QStringLiteral("lblSummary"));
  QFont Bold = lblSummary->font();
  Bold.setBold(true);
  lblSummary->setFont(Bold);
  lblDisabledNote = new QLabel(QStringLiteral("Data transmission is temporarily disabled while this window is open"), this);
  lblDisabledNote->setObjectName(QStringLiteral("lblDisabledNote"));
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnHelp = new QPushButton(QStringLiteral("Help"), this);
  btnHelp->setObjectName(QStringLiteral("btnHelp"));

  auto* Fields = new QFormLayout;
  Fields->addRow(QStringLiteral("Transfer frequency:"), cbFrequency);
  Fields->addRow(QStringLiteral("Transfer time:"), dtTime);
  Fields->addRow(QStringLiteral("Day of the week:"), cbWeekday);
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(btnHelp);
  Buttons->addStretch();
  Buttons->addWidget(btnOK);
  Buttons->addWidget(btnCancel);
  auto* Main = new QVBoxLayout(this);
  Main->addLayout(Fields);
  Main->addSpacing(6);
  Main->addWidget(lblSummary);
  Main->addWidget(lblDisabledNote);
  Main->addStretch();
  Main->addLayout(Buttons);

  TdcApplicationServices& Services = ApplicationServices();
  cbFrequency->setCurrentIndex(TransferFrequencyOf(Services.GetProgramOptionString(kOptionTransferFrequency)));
  const TDateTime Time = Services.GetProgramOptionDateTime(kOptionTransferTime);
  // 0 stands for "not set" and shows as 5:00. Any date part of a stored value is dropped.
  dtTime->SetValue(Time != 0 ? diridi::TimeOf(Time) : DefaultTransferTime());
  const Integer Day = Services.GetProgramOptionInteger(kOptionTransferCutoffDay);
  // The same fallback as in the summary: a weekday outside 1 to 7 selects index 6, Sunday.
  cbWeekday->setCurrentIndex(Day >= 1 && Day <= 7 ? Day - 1 : 6);

  // Connected after the stored values are in place, so loading them triggers no updates; the
  // UpdateControls call below does the first one.
  connect(cbFrequency, &QComboBox::currentIndexChanged, this, [this] { UpdateControls(); });
  connect(cbWeekday, &QComboBox::currentIndexChanged, this, [this] { UpdateControls(); });
  dtTime->OnChange = [this] { UpdateControls(); };
  connect(btnOK, &QPushButton::clicked, this, [this] {
    // Has to be set before done: CloseQuery saves nothing while the flag is clear.
    FOKPressed = true;
    done(Accepted);
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    FOKPressed = false;
    done(Rejected);
  });
  connect(btnHelp, &QPushButton::clicked, this, [] { HelpManager().HelpContext(kScheduleHelpContext); });
  UpdateControls();
  adjustSize();
}

// Manual disables both controls, Daily leaves only the time and Weekly uses both. A disabled
// control keeps its value, so switching back brings the earlier choice back.
void TformDataTransferSetup::UpdateControls() {
  const auto Frequency = static_cast<TTransferFrequency>(cbFrequency->currentIndex());
  dtTime->setEnabled(Frequency != tfManual);
  cbWeekday->setEnabled(Frequency == tfWeekly);
  lblSummary->setText(AnsiToQ(TransferSummaryText(Frequency, cbWeekday->currentIndex() + 1, dtTime->Value())));
}

// Checks and saves in one step, so returning true after an OK means the options are stored. A
// refusal returns before the first write and leaves all three as they were.
bool TformDataTransferSetup::CloseQuery() {
  if (!FOKPressed) return true;
  const TDateTime Time = WholeMinutes(dtTime->Value());
  // Midnight equals the "not set" value and would show as 5:00 the next time, so it is refused.
  // The test comes after rounding, which means 0:00:30 is refused as well.
  if (Time == 0) {
    diridi::MessageDlg(diridi::ToWide(kMidnightTransferTimeText), diridi::mtInformation, {diridi::mbOK}, this);
    FOKPressed = false;
    return false;
  }
  TdcApplicationServices& Services = ApplicationServices();
  Services.SetProgramOptionString(kOptionTransferFrequency,
                                  TransferFrequencyText(static_cast<TTransferFrequency>(cbFrequency->currentIndex())));
  Services.SetProgramOptionDateTime(kOptionTransferTime, Time);
  // Index 2, Wednesday, is stored as 3. The time and the weekday are written whatever the
  // frequency is.
  Services.SetProgramOptionInteger(kOptionTransferCutoffDay, cbWeekday->currentIndex() + 1);
  return true;
}

// A refused OK returns before the base call, and the dialog stays open. Any other result clears
// the flag, so OKPressed is true only after an accepted OK.
void TformDataTransferSetup::done(int Result) {
  if (Result == Accepted && !CloseQuery()) return;
  if (Result != Accepted) FOKPressed = false;
  QDialog::done(Result);
}

// There is no result to pass on, since CloseQuery has already stored the options when exec
// returns.
void ShowDataTransferSetup(QWidget* Owner) {
  TformDataTransferSetup Form(Owner);
  Form.exec();
}

}  // namespace backoffice
