/*
 * Edits one report schedule in a tabbed dialog, or deletes it after a question. The constructor
 * builds the controls, opens the tables, puts the schedule's row into insert or edit state, copies
 * it into the controls and remembers the values it opened with. Most edits stay in the controls
 * until saving, while the chosen report and its filters go straight into the unposted row. Every
 * close passes through done and CloseQuery, which either cancel the row or check the values, write
 * them back, recompute the next run when needed, and post.
 */
#include "backoffice/schedules/editor/schedule_entry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <optional>

#include "backoffice/common/ansi_qt_text.h"
#include "backoffice/common/app_common.h"
#include "backoffice/data/data_module.h"
#include "backoffice/data/program_options.h"
#include "backoffice/help/help_viewer.h"
#include "backoffice/mainwindow/main_window.h"
#include "backoffice/schedules/picker/select_report.h"
#include "backoffice/schedules/rules/filter_lines.h"
#include "backoffice/schedules/rules/run_time_rules.h"
#include "backoffice/schedules/rules/schedule_checks.h"
#include "backoffice/schedules/runner/schedule_fields.h"
#include "backoffice/schedules/runner/schedule_runner.h"
#include "backoffice/services/application_services.h"
#include "backoffice/settings/program_options_dialog.h"
#include "engine/components/table/table.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/format/date_time_text.h"
#include "platform/os/clock.h"
#include "platform/report/devices/print_sink.h"
#include "platform/report/gui/report_forms.h"
#include "platform/report/gui/search_dialog.h"
#include "platform/report/report.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/pickers.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;
using diridi::TDateTime;
using diridi::ToWide;

namespace {

// The position matters as well as the text: it is the index in the type box, the index of the
// panel in pnlTypes and the index of the time picker in EntryValues. The text itself is what the
// row's Type field holds.
const char* const kEntryTypeTexts[] = {"Once", "Daily", "Weekly", "Monthly"};
// Sunday comes first, so index 0 matches day digit '1' in the Days field and value 1 in the
// Monthly Day field.
const char* const kEntryWeekdayTexts[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kEntryMonthTexts[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kEntryWeekdayBoxNames[] = {"cbSunday",   "cbMonday", "cbTuesday", "cbWednesday",
                                        "cbThursday", "cbFriday", "cbSaturday"};
const char* const kEntryMonthBoxNames[] = {"cbJan", "cbFeb", "cbMar", "cbApr", "cbMay", "cbJun",
                                      "cbJul", "cbAug", "cbSep", "cbOct", "cbNov", "cbDec"};
// Index plus one is the number a monthly schedule stores in Frequency, so "Last" is stored as 5.
const char* const kEntryOrdinalTexts[] = {"1st", "2nd", "3rd", "4th", "Last"};
constexpr const char* kEntryHelpContextProperty = "HelpContext";

// Returns the widget it was given, with its own type, so that a new expression can be named and
// assigned in one statement.
template <typename T>
T* Named(T* Widget, const char* Name) {
  Widget->setObjectName(QString::fromLatin1(Name));
  return Widget;
}

// Memo fields are emptied with an empty text, never cleared to null: a
// cleared blob of a remote table reads back as damaged.
AnsiString FieldText(diridi::TDataSet& T, const char16_t* Name) { return diridi::ToAnsi(T.FieldByName(Name)->AsString()); }

void SetText(diridi::TDataSet& T, const char16_t* Name, const AnsiString& Value) {
  T.FieldByName(Name)->SetAsString(ToWide(Value));
}

// A date-time field: 0 means not set and is stored as null.
void SetDateTime(diridi::TDataSet& T, const char16_t* Name, TDateTime Value) {
  if (Value == 0) {
    T.FieldByName(Name)->Clear();
  } else {
    T.FieldByName(Name)->SetAsDateTime(Value);
  }
}

QString Q(const char* Text) { return QString::fromLatin1(Text); }

// A picker left empty rests on its minimum, which shows as a blank.
void MakeBlankable(diridi::TDateTimePicker* Picker) { Picker->setSpecialValueText(QStringLiteral(" ")); }

// Reads the minimum as "left empty", the counterpart of MakeBlankable. A caller therefore gets no
// value for a blank picker rather than the minimum date or time.
std::optional<TDateTime> PickerValue(const diridi::TDateTimePicker* Picker) {
  if (Picker->dateTime() == Picker->minimumDateTime()) return std::nullopt;
  return Picker->Value();
}

void SetPickerValue(diridi::TDateTimePicker* Picker, std::optional<TDateTime> Value) {
  if (Value) {
    Picker->SetValue(*Value);
  } else {
    // Resting on the minimum is what makes the picker show its blank text and PickerValue report
    // nothing.
    Picker->setDateTime(Picker->minimumDateTime());
  }
}

}  // namespace

// Turns a filter text of name and pattern pairs parted by '|' into the list form Qt takes. For
// example "Text|*.txt;*.log" becomes "Text (*.txt *.log)", because Qt parts the patterns inside
// the brackets by spaces.
QStringList ExportFileNameFilters(const AnsiString& Filter) {
  QStringList Filters;
  const QStringList Parts = AnsiToQ(Filter).split(QLatin1Char('|'));
  // Steps over pairs; a last name without a pattern is dropped, since I + 1 must still be a valid
  // index.
  for (qsizetype I = 0; I + 1 < Parts.size(); I += 2) {
    QString Patterns = Parts[I + 1];
    Patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    Filters << Parts[I].trimmed() + QStringLiteral(" (") + Patterns + QLatin1Char(')');
  }
  return Filters;
}

// The values whose change since opening makes saving recompute the next run
// time.
struct TformScheduleEntry::TOpening {
  TScheduleOpeningValues Values;
};

// A ScheduleNumber of 0 makes a new schedule, any other number edits that row. With ForDelete the
// constructor stops once the row is found: nothing is loaded, the row is not put into edit state
// and no opening values exist, so such a form serves AskAndDelete and must not be saved.
TformScheduleEntry::TformScheduleEntry(QWidget* Owner, Integer ScheduleNumber, bool ForDelete) : QDialog(Owner) {
  setObjectName(QStringLiteral("formScheduleEntry"));
  setWindowTitle(Q(kScheduleEntryCaption));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  // ExportTo runs its file dialog through this function and takes true to mean that a file was
  // chosen.
  RunSaveDialog = [](QFileDialog& Dialog) { return Dialog.exec() == QDialog::Accepted; };
  BuildControls();
  FMode = ScheduleNumber == 0 ? "NEW" : "EDIT";
  OpenTables(ScheduleNumber);
  if (ForDelete) return;
  if (FMode == "NEW") {
    // The row must be in insert state before SetDefaults writes to its fields, and the defaults
    // must be there before LoadFromRow shows them.
    tblSchedule->Append();
    SetDefaults();
  } else {
    tblSchedule->Edit();
  }
  LoadFromRow();
  // Reads the controls, not the row, so it has to follow LoadFromRow. Both sides of the later
  // comparison then come from EntryValues and have gone through the same clamping.
  RememberOpening();
  // The book goes into the list before the recipients are marked, so a recipient found there is
  // only checked and no second line is made.
  LoadAddressBook();
  MarkRecipients();
  // Comes after the list is filled, because the delete button depends on how many addresses it
  // holds.
  UpdateEnabledControls();
  // What showing the row does to empty values.
  if (!PickerValue(dtOnceDate)) dtOnceDate->SetValue(diridi::DateOf(diridi::Now()));
  // These two dates are filled in after RememberOpening, so the opening values still say "no date"
  // where the row had none.
  if (!PickerValue(dtDailyStart)) dtDailyStart->SetValue(diridi::DateOf(diridi::Now()));
}

TformScheduleEntry::~TformScheduleEntry() = default;

// Creates every control and connects its signals, but reads no table. Values are set later by
// OpenTables and LoadFromRow, so the handlers that react to programmatic changes must find their
// controls already made.
void TformScheduleEntry::BuildControls() {
  pageControl = Named(new QTabWidget(this), "pageControl");

  // ---- Report ----
  auto* tabReport = Named(new QWidget, "tabReport");
  edScheduleName = Named(new QLineEdit(tabReport), "edScheduleName");
  edScheduleName->setMaxLength(60);
  edReportName = Named(new QLineEdit(tabReport), "edReportName");
  edReportName->setReadOnly(true);
  btnSelectReport = Named(new QPushButton(QStringLiteral("Select Report..."), tabReport), "btnSelectReport");
  btnChooseFilters = Named(new QPushButton(QStringLiteral("Choose Report Filters..."), tabReport), "btnChooseFilters");
  // Filters need a report. OpenTables enables the button for an existing schedule, SelectReport
  // once a report has a name.
  btnChooseFilters->setEnabled(false);
  gbCustomDates = Named(new QGroupBox(QStringLiteral(" For Custom Date Filters "), tabReport), "gbCustomDates");
  seCustomFrom = Named(new diridi::TSpinEdit(-99999, 99999, gbCustomDates), "seCustomFrom");
  seCustomTo = Named(new diridi::TSpinEdit(-99999, 99999, gbCustomDates), "seCustomTo");
  auto* CustomLayout = new QFormLayout(gbCustomDates);
  CustomLayout->addRow(QStringLiteral("From (days from the run day):"), seCustomFrom);
  CustomLayout->addRow(QStringLiteral("To (days from the run day):"), seCustomTo);
  // Stays off until the filter lines contain one that uses custom dates; LoadFromRow and
  // ChooseReportFilters decide that with the same test.
  gbCustomDates->setEnabled(false);
  cbEnabled = Named(new QCheckBox(QStringLiteral("Enabled"), tabReport), "cbEnabled");
  {
    auto* L = new QGridLayout(tabReport);
    L->addWidget(new QLabel(QStringLiteral("Schedule Name:"), tabReport), 0, 0);
    L->addWidget(edScheduleName, 0, 1, 1, 2);
    L->addWidget(new QLabel(QStringLiteral("Report Name:"), tabReport), 1, 0);
    L->addWidget(edReportName, 1, 1);
    L->addWidget(btnSelectReport, 1, 2);
    L->addWidget(btnChooseFilters, 2, 2);
    L->addWidget(gbCustomDates, 3, 0, 1, 3);
    L->addWidget(cbEnabled, 4, 0, 1, 3);
    L->setRowStretch(5, 1);
  }

  // ---- Schedule ----
  auto* tabSchedule = Named(new QWidget, "tabSchedule");
  cbType = Named(new QComboBox(tabSchedule), "cbType");
  for (const char* Type : kEntryTypeTexts) cbType->addItem(Q(Type));
  // The panels must be added in the order of kEntryTypeTexts, since ShowTypePanel uses the index
  // of the type box as the page number.
  pnlTypes = Named(new QStackedWidget(tabSchedule), "pnlTypes");
  {
    auto* Once = Named(new QWidget, "pnlOnce");
    dtOnceDate = Named(new diridi::TDateTimePicker(diridi::pkDate, Once), "dtOnceDate");
    dtOnceTime = Named(new diridi::TDateTimePicker(diridi::pkTime, Once), "dtOnceTime");
    auto* L = new QFormLayout(Once);
    L->addRow(QStringLiteral("Run on:"), dtOnceDate);
    L->addRow(QStringLiteral("At:"), dtOnceTime);
    pnlTypes->addWidget(Once);
  }
  {
    auto* Daily = Named(new QWidget, "pnlDaily");
    dtDailyStart = Named(new diridi::TDateTimePicker(diridi::pkDate, Daily), "dtDailyStart");
    dtDailyTime = Named(new diridi::TDateTimePicker(diridi::pkTime, Daily), "dtDailyTime");
    auto* L = new QFormLayout(Daily);
    L->addRow(QStringLiteral("Starting:"), dtDailyStart);
    L->addRow(QStringLiteral("At:"), dtDailyTime);
    pnlTypes->addWidget(Daily);
  }
  {
    auto* Weekly = Named(new QWidget, "pnlWeekly");
    dtWeeklyStart = Named(new diridi::TDateTimePicker(diridi::pkDate, Weekly), "dtWeeklyStart");
    dtWeeklyTime = Named(new diridi::TDateTimePicker(diridi::pkTime, Weekly), "dtWeeklyTime");
    seWeeklyFrequency = Named(new diridi::TSpinEdit(1, 52, Weekly), "seWeeklyFrequency");
    auto* L = new QGridLayout(Weekly);
    L->addWidget(new QLabel(QStringLiteral("Starting:"), Weekly), 0, 0);
    L->addWidget(dtWeeklyStart, 0, 1, 1, 2);
    L->addWidget(new QLabel(QStringLiteral("At:"), Weekly), 1, 0);
    L->addWidget(dtWeeklyTime, 1, 1, 1, 2);
    auto* Every = new QHBoxLayout;
    Every->addWidget(new QLabel(QStringLiteral("Every"), Weekly));
    Every->addWidget(seWeeklyFrequency);
    Every->addWidget(new QLabel(QStringLiteral("week(s) on"), Weekly));
    Every->addStretch();
    L->addLayout(Every, 2, 0, 1, 4);
    for (int D = 0; D < 7; ++D) {
      auto* Box = Named(new QCheckBox(Q(kEntryWeekdayTexts[D]), Weekly), kEntryWeekdayBoxNames[D]);
      FWeekdayBoxes.push_back(Box);
      // Four boxes to a row, starting at grid row 3: Wednesday (D = 3) lands at row 3, column 3,
      // and Thursday (D = 4) at row 4, column 0.
      L->addWidget(Box, 3 + D / 4, D % 4);
    }
    L->setRowStretch(5, 1);
    pnlTypes->addWidget(Weekly);
  }
  {
    auto* Monthly = Named(new QWidget, "pnlMonthly");
    rbDay = Named(new QRadioButton(QStringLiteral("Day"), Monthly), "rbDay");
    // The range admits 0, which is also what an empty Day of Month field loads as.
    seDayOfMonth = Named(new diridi::TSpinEdit(0, 31, Monthly), "seDayOfMonth");
    rbThe = Named(new QRadioButton(QStringLiteral("The"), Monthly), "rbThe");
    cbOrdinal = Named(new QComboBox(Monthly), "cbOrdinal");
    for (const char* Text : kEntryOrdinalTexts) cbOrdinal->addItem(Q(Text));
    cbWeekday = Named(new QComboBox(Monthly), "cbWeekday");
    for (const char* Text : kEntryWeekdayTexts) cbWeekday->addItem(Q(Text));
    dtMonthlyTime = Named(new diridi::TDateTimePicker(diridi::pkTime, Monthly), "dtMonthlyTime");
    auto* L = new QGridLayout(Monthly);
    auto* DayRow = new QHBoxLayout;
    DayRow->addWidget(rbDay);
    DayRow->addWidget(seDayOfMonth);
    DayRow->addWidget(new QLabel(QStringLiteral("of the month"), Monthly));
    DayRow->addStretch();
    auto* TheRow = new QHBoxLayout;
    TheRow->addWidget(rbThe);
    TheRow->addWidget(cbOrdinal);
    TheRow->addWidget(cbWeekday);
    TheRow->addWidget(new QLabel(QStringLiteral("of the month"), Monthly));
    TheRow->addStretch();
    auto* TimeRow = new QHBoxLayout;
    TimeRow->addWidget(new QLabel(QStringLiteral("At:"), Monthly));
    TimeRow->addWidget(dtMonthlyTime);
    TimeRow->addStretch();
    L->addLayout(DayRow, 0, 0, 1, 6);
    L->addLayout(TheRow, 1, 0, 1, 6);
    L->addLayout(TimeRow, 2, 0, 1, 6);
    for (int M = 0; M < 12; ++M) {
      auto* Box = Named(new QCheckBox(Q(kEntryMonthTexts[M]), Monthly), kEntryMonthBoxNames[M]);
      FMonthBoxes.push_back(Box);
      // Six boxes to a row: Jun (M = 5) ends row 3 and Jul (M = 6) begins row 4.
      L->addWidget(Box, 3 + M / 6, M % 6);
    }
    auto* btnSelectAll = Named(new QPushButton(QStringLiteral("Select All"), Monthly), "btnSelectAll");
    auto* btnClearAll = Named(new QPushButton(QStringLiteral("Clear All"), Monthly), "btnClearAll");
    auto* Buttons = new QHBoxLayout;
    Buttons->addWidget(btnSelectAll);
    Buttons->addWidget(btnClearAll);
    Buttons->addStretch();
    L->addLayout(Buttons, 5, 0, 1, 6);
    L->setRowStretch(6, 1);
    connect(btnSelectAll, &QPushButton::clicked, this, [this] {
      for (QCheckBox* Box : FMonthBoxes) Box->setChecked(true);
    });
    connect(btnClearAll, &QPushButton::clicked, this, [this] {
      for (QCheckBox* Box : FMonthBoxes) Box->setChecked(false);
    });
    // Touching the day number chooses "Day", the lists "The".
    seDayOfMonth->OnChange = [this] { rbDay->setChecked(true); };
    // The activated signal comes only from the user's choice, so setting the lists in LoadFromRow
    // does not press "The". The day number's OnChange has no such limit, which is why LoadFromRow
    // sets the buttons after it.
    connect(cbOrdinal, &QComboBox::activated, this, [this] { rbThe->setChecked(true); });
    connect(cbWeekday, &QComboBox::activated, this, [this] { rbThe->setChecked(true); });
    pnlTypes->addWidget(Monthly);
  }
  {
    auto* L = new QVBoxLayout(tabSchedule);
    auto* TypeRow = new QHBoxLayout;
    TypeRow->addWidget(new QLabel(QStringLiteral("Schedule Type:"), tabSchedule));
    TypeRow->addWidget(cbType);
    TypeRow->addStretch();
    L->addLayout(TypeRow);
    L->addWidget(pnlTypes, 1);
  }
  // Connected after the box was filled: adding the first item already changes the current index,
  // and pnlTypes did not exist at that point.
  connect(cbType, &QComboBox::currentIndexChanged, this, [this] { ShowTypePanel(); });

  // ---- Delivery ----
  auto* tabDelivery = Named(new QWidget, "tabDelivery");
  cbAutoExport = Named(new QCheckBox(QStringLiteral("Export report after generating"), tabDelivery), "cbAutoExport");
  lblFilename = Named(new QLabel(QStringLiteral("Filename:"), tabDelivery), "lblFilename");
  edExportFilename = Named(new QLineEdit(tabDelivery), "edExportFilename");
  edExportFilename->setMaxLength(kExportFilenameSize);
  btnExportTo = Named(new QPushButton(QStringLiteral("Export to..."), tabDelivery), "btnExportTo");
  cbUseFileForEmail =
      Named(new QCheckBox(QStringLiteral("Use this file when emailing report"), tabDelivery), "cbUseFileForEmail");
  cbAutoPrint = Named(new QCheckBox(QStringLiteral("Print report after generating"), tabDelivery), "cbAutoPrint");
  lblPrinter = Named(new QLabel(QStringLiteral("Printer:"), tabDelivery), "lblPrinter");
  cbPrinter = Named(new QComboBox(tabDelivery), "cbPrinter");
  lblCopies = Named(new QLabel(QStringLiteral("Number of copies:"), tabDelivery), "lblCopies");
  seCopies = Named(new diridi::TSpinEdit(1, 9999, tabDelivery), "seCopies");
  {
    auto* L = new QGridLayout(tabDelivery);
    L->addWidget(cbAutoExport, 0, 0, 1, 3);
    L->addWidget(lblFilename, 1, 0);
    L->addWidget(edExportFilename, 1, 1);
    L->addWidget(btnExportTo, 1, 2);
    L->addWidget(cbUseFileForEmail, 2, 1, 1, 2);
    L->setRowMinimumHeight(3, 12);
    L->addWidget(cbAutoPrint, 4, 0, 1, 3);
    L->addWidget(lblPrinter, 5, 0);
    L->addWidget(cbPrinter, 5, 1, 1, 2);
    L->addWidget(lblCopies, 6, 0);
    L->addWidget(seCopies, 6, 1);
    L->setRowStretch(7, 1);
  }
  connect(edExportFilename, &QLineEdit::textChanged, this,
          [this](const QString& Text) { edExportFilename->setToolTip(Text); });
  // The toggled signal also follows setChecked, so loading a row keeps the dependent controls in
  // step with the box.
  connect(cbAutoExport, &QCheckBox::toggled, this, [this] { UpdateEnabledControls(); });
  connect(cbAutoPrint, &QCheckBox::toggled, this, [this] { UpdateEnabledControls(); });
  connect(btnExportTo, &QPushButton::clicked, this, [this] { Guarded([this] { ExportTo(); }); });

  // ---- Email ----
  auto* tabEmail = Named(new QWidget, "tabEmail");
  cbAutoEmail = Named(new QCheckBox(QStringLiteral("E-mail report after generating"), tabEmail), "cbAutoEmail");
  lbEmails = Named(new QListWidget(tabEmail), "lbEmails");
  // Sorting places a new line by its text, so an index kept from before an insertion may point to
  // another address afterwards.
  lbEmails->setSortingEnabled(true);
  // Sends the list's key presses through eventFilter, where the Delete key does the same as the
  // button.
  lbEmails->installEventFilter(this);
  edNewEmail = Named(new QLineEdit(tabEmail), "edNewEmail");
  edNewEmail->setMaxLength(50);
  btnNewEmail = Named(new QPushButton(QStringLiteral("New Email"), tabEmail), "btnNewEmail");
  btnNewEmail->setEnabled(false);
  btnDeleteEmail = Named(new QPushButton(QStringLiteral("Delete Email"), tabEmail), "btnDeleteEmail");
  edEmailFrom = Named(new QLineEdit(tabEmail), "edEmailFrom");
  edEmailFrom->setMaxLength(100);
  edEmailSubject = Named(new QLineEdit(tabEmail), "edEmailSubject");
  edEmailSubject->setMaxLength(100);
  edEmailReply = Named(new QLineEdit(tabEmail), "edEmailReply");
  edEmailReply->setMaxLength(100);
  mmEmailMessage = Named(new QPlainTextEdit(tabEmail), "mmEmailMessage");
  {
    auto* L = new QGridLayout(tabEmail);
    L->addWidget(cbAutoEmail, 0, 0, 1, 3);
    L->addWidget(new QLabel(QStringLiteral("Send to:"), tabEmail), 1, 0);
    L->addWidget(lbEmails, 1, 1, 3, 1);
    L->addWidget(edNewEmail, 4, 1);
    L->addWidget(btnNewEmail, 4, 2);
    L->addWidget(btnDeleteEmail, 1, 2);
    L->addWidget(new QLabel(QStringLiteral("From Email:"), tabEmail), 5, 0);
    L->addWidget(edEmailFrom, 5, 1, 1, 2);
    L->addWidget(new QLabel(QStringLiteral("Subject:"), tabEmail), 6, 0);
    L->addWidget(edEmailSubject, 6, 1, 1, 2);
    L->addWidget(new QLabel(QStringLiteral("Reply To:"), tabEmail), 7, 0);
    L->addWidget(edEmailReply, 7, 1, 1, 2);
    L->addWidget(new QLabel(QStringLiteral("Message:"), tabEmail), 8, 0);
    L->addWidget(mmEmailMessage, 8, 1, 1, 2);
  }
  // Uses clicked rather than toggled, as clicked is not emitted by setChecked. Loading a schedule
  // with mail switched on, or the setChecked calls inside AutoEmailPressed, therefore never brings
  // up the mail setup message.
  connect(cbAutoEmail, &QCheckBox::clicked, this, [this] { Guarded([this] { AutoEmailPressed(); }); });
  connect(edNewEmail, &QLineEdit::textChanged, this,
          [this](const QString& Text) { btnNewEmail->setEnabled(!Text.trimmed().isEmpty()); });
  connect(edNewEmail, &QLineEdit::returnPressed, this, [this] { Guarded([this] { AddNewEmail(); }); });
  connect(btnNewEmail, &QPushButton::clicked, this, [this] { Guarded([this] { AddNewEmail(); }); });
  connect(btnDeleteEmail, &QPushButton::clicked, this, [this] { Guarded([this] { DeleteEmail(); }); });
  // A double click takes the line out of this list only. Unlike DeleteEmail it asks nothing and
  // leaves the address book row alone.
  connect(lbEmails, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* Item) {
    delete Item;
    btnDeleteEmail->setEnabled(lbEmails->count() > 0);
  });

  // ---- Note ----
  auto* tabNote = Named(new QWidget, "tabNote");
  mmNotes = Named(new QPlainTextEdit(tabNote), "mmNotes");
  (new QVBoxLayout(tabNote))->addWidget(mmNotes);

  QWidget* Tabs[] = {tabReport, tabSchedule, tabDelivery, tabEmail, tabNote};
  const char* TabTexts[] = {"Report", "Schedule", "Delivery", "Email", "Note"};
  for (int I = 0; I < 5; ++I) {
    // Each tab carries its own help context, which the F1 shortcut below reads from the current
    // tab. The texts, tabs and contexts share one order.
    Tabs[I]->setProperty(kEntryHelpContextProperty, kScheduleTabHelpContexts[I]);
    pageControl->addTab(Tabs[I], Q(TabTexts[I]));
  }

  lblFooter = Named(new QLabel(Q(kPrintingDisabledText), this), "lblFooter");
  btnSave = Named(new QPushButton(QStringLiteral("Save"), this), "btnSave");
  // As the default button it is pressed by Enter, which is why keyPressEvent holds Enter back in
  // the new-address box.
  btnSave->setDefault(true);
  btnCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel");
  btnHelp = Named(new QPushButton(QStringLiteral("Help"), this), "btnHelp");
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(lblFooter);
  Buttons->addStretch();
  Buttons->addWidget(btnHelp);
  Buttons->addWidget(btnSave);
  Buttons->addWidget(btnCancel);
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(pageControl, 1);
  Main->addLayout(Buttons);

  connect(btnSelectReport, &QPushButton::clicked, this, [this] { Guarded([this] { SelectReport(); }); });
  connect(btnChooseFilters, &QPushButton::clicked, this, [this] { Guarded([this] { ChooseReportFilters(); }); });
  connect(btnSave, &QPushButton::clicked, this, [this] {
    // The flag has to be set before done is called: done and CloseQuery choose between saving and
    // cancelling by it, not by the result code.
    FSavePressed = true;
    done(Accepted);
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    FSavePressed = false;
    done(Rejected);
  });
  connect(btnHelp, &QPushButton::clicked, this, [] { HelpManager().HelpContext(kScheduleEntryHelpContext); });
  auto* F1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(F1, &QShortcut::activated, this, [this] {
    HelpManager().HelpContext(pageControl->currentWidget()->property(kEntryHelpContextProperty).toInt());
  });
  for (diridi::TDateTimePicker* Picker :
       {dtOnceDate, dtOnceTime, dtDailyStart, dtDailyTime, dtWeeklyStart, dtWeeklyTime, dtMonthlyTime}) {
    MakeBlankable(Picker);
  }
  resize(620, 470);
}

// Opens the schedule table and places it on the requested row, then opens the list of installed
// reports. It also fills the printer list, which must happen before LoadFromRow looks up the
// stored printer by name.
void TformScheduleEntry::OpenTables(Integer ScheduleNumber) {
  tblSchedule = std::make_unique<diridi::TDIRIDITable>(nullptr);
  tblSchedule->SetSessionName(u"RemoteSession");
  tblSchedule->SetDatabaseName(u"AppDatabase");
  tblSchedule->SetTableName(u"COReportSchedule");
  tblSchedule->SetIndexName(u"NUMBER");
  tblSchedule->Open();
  // The key is looked up through the NUMBER index set above. When the row is missing, the
  // exception leaves the constructor, so no dialog appears and ShowScheduleEntry shows the
  // message.
  if (ScheduleNumber != 0 && !tblSchedule->FindKey({diridi::Variant(ScheduleNumber)})) {
    throw diridi::EDIRIDIError("There is no report schedule number " + std::to_string(ScheduleNumber));
  }
  if (ScheduleNumber != 0) btnChooseFilters->setEnabled(true);
  tblReportItem = std::make_unique<diridi::TDIRIDITable>(nullptr);
  tblReportItem->SetSessionName(u"RemoteSession");
  tblReportItem->SetDatabaseName(u"SystemDatabase");
  tblReportItem->SetTableName(u"ReportItem");
  tblReportItem->Open();
  for (const AnsiString& Printer : diridi::ReportPrinterNames()) cbPrinter->addItem(AnsiToQ(Printer));
  pageControl->setCurrentIndex(0);
}

// Gives a new row the few values that its empty fields would not supply. A Frequency of 1 means
// every week if the type is later changed to weekly.
void TformScheduleEntry::SetDefaults() {
  tblSchedule->FieldByName(u"Enabled")->SetAsBoolean(true);
  tblSchedule->FieldByName(u"Frequency")->SetAsInteger(1);
  SetText(*tblSchedule, u"Type", "Once");
}

// Copies the row into the controls, clamping numbers to what each control accepts and showing null
// dates and times as blank. SaveToRow is its counterpart, so a field added to one usually needs a
// line in the other.
void TformScheduleEntry::LoadFromRow() {
  diridi::TDIRIDITable& T = *tblSchedule;
  edScheduleName->setText(AnsiToQ(FieldText(T, u"Schedule Name")));
  edReportName->setText(AnsiToQ(FieldText(T, u"Report Name")));
  seCustomFrom->SetValue(FieldInteger(T, u"Custom From"));
  seCustomTo->SetValue(FieldInteger(T, u"Custom To"));
  gbCustomDates->setEnabled(FilterLinesUseCustomDates(MemoLines(FieldText(T, u"Filters"))));
  cbEnabled->setChecked(FieldBoolean(T, u"Enabled"));

  const AnsiString Type = FieldText(T, u"Type");
  // An empty or unknown type text falls back to index 0, "Once".
  int TypeIndex = 0;
  for (int I = 0; I < 4; ++I) {
    if (Type == kEntryTypeTexts[I]) TypeIndex = I;
  }
  cbType->setCurrentIndex(TypeIndex);
  // Called directly because the box emits no change signal when its index stays the same, as with
  // "Once" at index 0.
  ShowTypePanel();
  // Splits a stored date-time into its date or its time part, and returns no value for null so
  // that the picker goes blank.
  const auto Stored = [&](const char16_t* Name, bool DatePart) -> std::optional<TDateTime> {
    diridi::TField* F = T.FieldByName(Name);
    if (F->IsNull()) return std::nullopt;
    return DatePart ? diridi::DateOf(F->AsDateTime()) : diridi::TimeOf(F->AsDateTime());
  };
  const std::optional<TDateTime> Time = Stored(u"Time", false);
  const std::optional<TDateTime> StartDate = Stored(u"Start Date", true);
  // A one-time schedule keeps its day in End Date, while daily and weekly ones share Start Date.
  // SaveToRow writes them by the same split.
  SetPickerValue(dtOnceDate, Stored(u"End Date", true));
  SetPickerValue(dtDailyStart, StartDate);
  SetPickerValue(dtWeeklyStart, StartDate);
  // The row has one Time field for all four types, so switching the type on opening a schedule
  // still shows the stored time.
  for (diridi::TDateTimePicker* Picker : {dtOnceTime, dtDailyTime, dtWeeklyTime, dtMonthlyTime}) {
    SetPickerValue(Picker, Time);
  }
  const Integer Frequency = FieldInteger(T, u"Frequency");
  // Frequency has two meanings: weeks between runs for a weekly schedule and the ordinal for a
  // monthly one. Here it is held to 1 to 52, so an empty field shows as 1.
  seWeeklyFrequency->SetValue(std::max<Integer>(1, std::min<Integer>(52, Frequency)));
  FillinDays(FieldText(T, u"Days"));
  const Integer Option = FieldInteger(T, u"Option");
  seDayOfMonth->SetValue(std::max<Integer>(0, std::min<Integer>(31, FieldInteger(T, u"Day of Month"))));
  // Only a monthly schedule reads Frequency as an ordinal: 1 selects "1st" and 5 selects "Last".
  // Other types or values leave the list without a choice, so a weekly frequency of 3 does not
  // appear as "3rd".
  cbOrdinal->setCurrentIndex(TypeIndex == 3 && Frequency >= 1 && Frequency <= 5 ? Frequency - 1 : -1);
  const Integer MonthlyDay = FieldInteger(T, u"Monthly Day");
  // Monthly Day counts from 1 for Sunday; a value outside 1 to 7 leaves the list empty.
  cbWeekday->setCurrentIndex(MonthlyDay >= 1 && MonthlyDay <= 7 ? MonthlyDay - 1 : -1);
  // Setting the day number above must not decide the option.
  rbDay->setAutoExclusive(false);
  // Qt refuses to uncheck the checked button of an auto-exclusive group. With that off for the
  // moment, an Option that is neither 1 nor 2 can leave both buttons unchecked.
  rbDay->setChecked(Option == 1);
  rbThe->setChecked(Option == 2);
  rbDay->setAutoExclusive(true);
  AnsiString Months = FieldText(T, u"Months");
  if (Months.empty()) Months = "000000000000";
  FillinMonths(Months);

  cbAutoExport->setChecked(FieldBoolean(T, u"Auto Export"));
  edExportFilename->setText(AnsiToQ(FieldText(T, u"Export Filename")));
  cbUseFileForEmail->setChecked(FieldBoolean(T, u"Use File For Email"));
  cbAutoPrint->setChecked(FieldBoolean(T, u"Auto Print"));
  const QString Printer = AnsiToQ(FieldText(T, u"Printer"));
  cbPrinter->setCurrentIndex(Printer.isEmpty() ? -1 : cbPrinter->findText(Printer));
  if (!Printer.isEmpty() && cbPrinter->currentIndex() < 0) {
    // A printer that is gone still shows, so that saving keeps it.
    cbPrinter->addItem(Printer);
    cbPrinter->setCurrentIndex(cbPrinter->count() - 1);
  }
  // An empty or zero field shows as one copy.
  seCopies->SetValue(std::max<Integer>(1, FieldInteger(T, u"Copies")));

  cbAutoEmail->setChecked(FieldBoolean(T, u"Auto Email"));
  TdcApplicationServices& Services = ApplicationServices();
  // The program option is only shown when the row's own text is empty; a text of the schedule's
  // own wins.
  const auto WithDefault = [&](QLineEdit* Box, const char16_t* Field, const char* Option) {
    AnsiString Value = FieldText(T, Field);
    if (Value.empty()) Value = Services.GetProgramOptionString(Option);
    Box->setText(AnsiToQ(Value));
  };
  WithDefault(edEmailFrom, u"Email From", kOptionEmailFromDefault);
  WithDefault(edEmailSubject, u"Email Subject", kOptionEmailSubjectDefault);
  WithDefault(edEmailReply, u"Email Reply", kOptionEmailReplyToDefault);
  // The edit box parts lines with LF alone, so the CR of the stored CR LF goes here and SaveToRow
  // puts it back.
  mmEmailMessage->setPlainText(AnsiToQ(FieldText(T, u"Email Message")).remove(QLatin1Char('\r')));
  mmNotes->setPlainText(AnsiToQ(FieldText(T, u"Notes")).remove(QLatin1Char('\r')));
}

// Days lists the chosen weekdays as digits, '1' for Sunday to '7' for Saturday. "246" checks
// Monday, Wednesday and Friday; the order of the digits does not matter.
void TformScheduleEntry::FillinDays(const AnsiString& Days) {
  for (int D = 0; D < 7; ++D) FWeekdayBoxes[D]->setChecked(Days.find(static_cast<char>('1' + D)) != AnsiString::npos);
}

// Months has one position for each month, '1' meaning chosen: "100000000001" checks Jan and Dec.
// Positions beyond a short text count as not chosen.
void TformScheduleEntry::FillinMonths(const AnsiString& Months) {
  for (std::size_t M = 0; M < 12; ++M) FMonthBoxes[M]->setChecked(M < Months.size() && Months[M] == '1');
}

// The reverse of FillinDays, with the digits in rising order: Sunday and Saturday give "17", and
// no checked box gives an empty text.
AnsiString TformScheduleEntry::CheckedDays() const {
  AnsiString Days;
  for (int D = 0; D < 7; ++D) {
    if (FWeekdayBoxes[D]->isChecked()) Days += static_cast<char>('1' + D);
  }
  return Days;
}

// Gives twelve characters whatever is checked, one for each box, in the form FillinMonths reads.
AnsiString TformScheduleEntry::CheckedMonths() const {
  AnsiString Months;
  for (QCheckBox* Box : FMonthBoxes) Months += Box->isChecked() ? '1' : '0';
  return Months;
}

// A type box without a choice has index -1, which is raised to 0 to show the "Once" panel.
void TformScheduleEntry::ShowTypePanel() { pnlTypes->setCurrentIndex(std::max(0, cbType->currentIndex())); }

void TformScheduleEntry::UpdateEnabledControls() {
  const bool Export = cbAutoExport->isChecked();
  for (QWidget* W : std::initializer_list<QWidget*>{lblFilename, edExportFilename, btnExportTo, cbUseFileForEmail}) {
    W->setEnabled(Export);
  }
  const bool Print = cbAutoPrint->isChecked();
  for (QWidget* W : std::initializer_list<QWidget*>{lblPrinter, cbPrinter, lblCopies, seCopies}) W->setEnabled(Print);
  btnDeleteEmail->setEnabled(lbEmails->count() > 0);
  // Comes last because it also sets the delete button, which needs both mail switched on and at
  // least one address.
  EnableOrDisableEmail();
}

void TformScheduleEntry::EnableOrDisableEmail() {
  const bool Email = cbAutoEmail->isChecked();
  for (QWidget* W : std::initializer_list<QWidget*>{lbEmails, edNewEmail, edEmailFrom, edEmailSubject, edEmailReply,
                                                   mmEmailMessage}) {
    W->setEnabled(Email);
  }
  btnNewEmail->setEnabled(Email && !edNewEmail->text().trimmed().isEmpty());
  btnDeleteEmail->setEnabled(Email && lbEmails->count() > 0);
}

// Mail cannot be switched on without an SMTP server. The box is unchecked before the options
// dialog opens and checked again only if the option holds a server afterwards, so leaving that
// dialog without setting one keeps mail off.
void TformScheduleEntry::AutoEmailPressed() {
  if (cbAutoEmail->isChecked() && ApplicationServices().GetProgramOptionString(kOptionSmtpServer).empty()) {
    cbAutoEmail->setChecked(false);
    diridi::MessageDlg(ToWide(kEmailSetupText), diridi::mtInformation, {diridi::mbOK}, this);
    ShowProgramOptions(this);
    cbAutoEmail->setChecked(!ApplicationServices().GetProgramOptionString(kOptionSmtpServer).empty());
  }
  EnableOrDisableEmail();
}

void TformScheduleEntry::EnableCustomDates(bool Enabled) { gbCustomDates->setEnabled(Enabled); }

// ---- Address book ----

void TformScheduleEntry::LoadAddressBook() {
  FCOEmailTable = std::make_unique<diridi::TDIRIDITable>(nullptr);
  FCOEmailTable->SetSessionName(u"RemoteSession");
  FCOEmailTable->SetDatabaseName(u"AppDatabase");
  FCOEmailTable->SetTableName(u"COEmails");
  FCOEmailTable->SetIndexName(u"By Email Address");
  FCOEmailTable->Open();
  for (FCOEmailTable->First(); !FCOEmailTable->Eof(); FCOEmailTable->Next()) {
    const QString Address = AnsiToQ(FieldText(*FCOEmailTable, u"Email Address"));
    if (Address.isEmpty() || FindEmail(Address) != nullptr) continue;
    auto* Item = new QListWidgetItem(Address, lbEmails);
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    // A list line shows its check box only once it has a check state, so setting Unchecked is what
    // makes the box appear.
    Item->setCheckState(Qt::Unchecked);
  }
}

// Compares whole texts with letter case, so "Ann" and "ann" count as two addresses. Returns
// nullptr when none matches.
QListWidgetItem* TformScheduleEntry::FindEmail(const QString& Address) const {
  for (int I = 0; I < lbEmails->count(); ++I) {
    if (lbEmails->item(I)->text() == Address) return lbEmails->item(I);
  }
  return nullptr;
}

// Sets the checks from the row's recipient lines, starting from a list with none checked. A
// recipient that the book does not hold gets a line of its own, so no stored recipient is lost
// from view.
void TformScheduleEntry::MarkRecipients(const QString& Deleted) {
  for (int I = 0; I < lbEmails->count(); ++I) lbEmails->item(I)->setCheckState(Qt::Unchecked);
  for (const AnsiString& Line : MemoLines(FieldText(*tblSchedule, u"Email Address"))) {
    const QString Address = AnsiToQ(Line).trimmed();
    // An address just deleted from the book stays out of this schedule too.
    if (Address.isEmpty() || Address == Deleted) continue;
    QListWidgetItem* Item = FindEmail(Address);
    if (Item == nullptr) {
      Item = new QListWidgetItem(Address, lbEmails);
      Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    }
    Item->setCheckState(Qt::Checked);
  }
}

// An address already listed is only checked, so it cannot appear twice. The book is not touched
// here; SaveRecipients adds the address when the schedule is saved.
void TformScheduleEntry::AddNewEmail() {
  const QString Address = edNewEmail->text().trimmed();
  if (Address.isEmpty()) return;
  QListWidgetItem* Item = FindEmail(Address);
  if (Item == nullptr) {
    Item = new QListWidgetItem(Address, lbEmails);
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
  }
  Item->setCheckState(Qt::Checked);
  edNewEmail->clear();
  btnDeleteEmail->setEnabled(true);
}

void TformScheduleEntry::DeleteEmail() {
  QListWidgetItem* Item = lbEmails->currentItem();
  if (Item == nullptr) return;
  if (diridi::MessageDlg(ToWide(kDeleteEmailQuestion), diridi::mtConfirmation, {diridi::mbYes, diridi::mbNo}, this) !=
      diridi::mrYes) {
    return;
  }
  // Copied before the line is deleted, since both the search in the book and MarkRecipients need
  // it.
  const AnsiString Address = QToAnsi(Item->text());
  // The book row goes at once, not with the schedule's save, so Cancel does not bring it back.
  if (FCOEmailTable->FindKey({diridi::Variant(ToWide(Address))})) FCOEmailTable->Delete();
  delete Item;
  // The schedule's row may still name the address, so it is passed on to keep MarkRecipients from
  // listing it again.
  MarkRecipients(AnsiToQ(Address));
  btnDeleteEmail->setEnabled(lbEmails->count() > 0);
}

bool TformScheduleEntry::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == lbEmails && Event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Delete) {
    Guarded([this] { DeleteEmail(); });
    // True ends the handling here; other events go on to the base class and the list.
    return true;
  }
  return QDialog::eventFilter(Watched, Event);
}

void TformScheduleEntry::keyPressEvent(QKeyEvent* Event) {
  // Enter in the new-recipient box adds it; it must not press Save.
  if (focusWidget() == edNewEmail && (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter)) return;
  QDialog::keyPressEvent(Event);
}

// ---- Report and filters ----

void TformScheduleEntry::SelectReport() {
  // Reads the table again, so that reports installed since the editor opened are offered too.
  tblReportItem->Refresh();
  if (tblReportItem->IsEmpty()) {
    diridi::MessageDlg(ToWide(kNoInstalledReportsText), diridi::mtError, {diridi::mbOK}, this);
    return;
  }
  AnsiString Name = FieldText(*tblSchedule, u"Report Name");
  Integer Number = FieldInteger(*tblSchedule, u"Report Number");
  // Name and Number go in as the present choice and come back as the new one. When the picker is
  // left without choosing, the row keeps its report and its filters.
  if (!ShowSelectReport(this, Name, Number)) return;
  // Filter lines are matched to a report's search fields by position, so lines made for the
  // previous report would land on unrelated fields of the new one.
  SetText(*tblSchedule, u"Filters", "");
  SetText(*tblSchedule, u"Report Name", Name);
  tblSchedule->FieldByName(u"Report Number")->SetAsInteger(Number);
  edReportName->setText(AnsiToQ(Name));
  btnChooseFilters->setEnabled(!Name.empty());
  EnableCustomDates(false);
}

// Loads the report's template, puts the stored filter values into its search fields, lets the user
// change them in the search dialog and turns the fields back into lines. The lines go into the
// unposted row, so cancelling the editor drops them.
void TformScheduleEntry::ChooseReportFilters() {
  // The template, loaded as the runner loads it.
  FReport = std::make_unique<diridi::TReport>();
  LoadReportTemplate(*FReport, FieldInteger(*tblSchedule, u"Report Number"));
  EnableCustomDates(false);

  const std::vector<AnsiString> Lines = MemoLines(FieldText(*tblSchedule, u"Filters"));
  const Integer Count = FReport->AutoSearchFieldCount();
  for (Integer I = 0; I < Count && static_cast<std::size_t>(I) < Lines.size(); ++I) {
    // The try stands inside the loop so that one refused value does not stop the lines after it.
    try {
      LoadFilterValue(SplitFilterLine(Lines[I]).Value, FReport->AutoSearchFields(I));
    } catch (const std::exception&) {  // a value the field refuses keeps the template's
    }
  }
  if (Count == 0) {
    diridi::MessageDlg(ToWide(kNoSearchFieldsText), diridi::mtInformation, {diridi::mbOK}, this);
  } else {
    for (Integer I = 0; I < Count; ++I) {
      diridi::TReportSearchField& Field = FReport->AutoSearchFields(I);
      // A date field offers the presets under "equal".
      if (Field.DataType == diridi::sdDate || Field.DataType == diridi::sdDateTime) Field.Operator = diridi::soEqual;
    }
    try {
      std::unique_ptr<diridi::TppCustomAutoSearchDialog> Dialog = diridi::CreateAutoSearchDialog(this);
      Dialog->Init(*FReport);
      Dialog->Execute();
    } catch (const std::exception&) {  // the lines are made from what the fields hold
    }
  }
  // The expressions move out of the fields into FFilterList, so the line for a field has to be
  // built from the list; the field itself is empty by then.
  FFilterList.clear();
  for (Integer I = 0; I < Count; ++I) {
    diridi::TReportSearchField& Field = FReport->AutoSearchFields(I);
    FFilterList.push_back(Field.SearchExpression);
    Field.SearchExpression.clear();
  }
  std::vector<AnsiString> NewLines;
  for (Integer I = 0; I < Count; ++I) {
    NewLines.push_back(FilterLineOfSearchField(FReport->AutoSearchFields(I), FFilterList[I]));
  }
  // The group was switched off at the start and comes back only when one of the new lines uses
  // custom dates.
  if (FilterLinesUseCustomDates(NewLines)) EnableCustomDates(true);
  SetText(*tblSchedule, u"Filters", MemoText(NewLines));
}

// ---- Delivery ----

void TformScheduleEntry::ExportTo() {
  // Lets the user choose the export file, starting from the present one. Names are kept in the
  // engine's path form and turned into the system's form only for the dialog, then back again.
  const AnsiString Current = QToAnsi(edExportFilename->text());
  QFileDialog Dialog(this);
  Dialog.setAcceptMode(QFileDialog::AcceptSave);
  Dialog.setFileMode(QFileDialog::AnyFile);
  Dialog.setNameFilters(ExportFileNameFilters(kExportFileFilter));
  // Added to a name typed without an extension, so "daily" becomes "daily.txt".
  Dialog.setDefaultSuffix(QStringLiteral("txt"));
  Dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (!Current.empty()) {
    const std::filesystem::path Path(diridi::EnginePathToOSPath(Current));
    Dialog.setDirectory(QString::fromStdString(Path.parent_path().string()));
    Dialog.selectFile(QString::fromStdString(Path.filename().string()));
  }
  if (!RunSaveDialog(Dialog) || Dialog.selectedFiles().isEmpty()) return;
  const AnsiString Chosen = diridi::OSPathToEnginePath(Dialog.selectedFiles().front().toStdString());
  // Refused here because the edit box would cut a longer text at its maximum length and leave a
  // path to some other file.
  if (Chosen.size() > static_cast<std::size_t>(kExportFilenameSize)) {
    diridi::MessageDlg(ToWide(kExportFilenameTooLongText), diridi::mtInformation, {diridi::mbOK}, this);
    return;
  }
  edExportFilename->setText(AnsiToQ(Chosen));
}

// ---- Values for the rules ----

TScheduleEntryValues TformScheduleEntry::EntryValues() const {
  TScheduleEntryValues V;
  V.ScheduleName = QToAnsi(edScheduleName->text());
  V.ReportName = QToAnsi(edReportName->text());
  const int TypeIndex = std::max(0, cbType->currentIndex());
  V.Type = kEntryTypeTexts[TypeIndex];
  V.Enabled = cbEnabled->isChecked();
  const auto DateOf = [](std::optional<TDateTime> Value) -> std::optional<TDateTime> {
    if (Value) Value = diridi::DateOf(*Value);
    return Value;
  };
  V.OnceDate = DateOf(PickerValue(dtOnceDate));
  // Only the weekly panel has its own start date to read; the other types get the daily one, which
  // SaveToRow stores for a daily schedule alone.
  V.StartDate = DateOf(PickerValue(TypeIndex == 2 ? dtWeeklyStart : dtDailyStart));
  diridi::TDateTimePicker* const TimePickers[] = {dtOnceTime, dtDailyTime, dtWeeklyTime, dtMonthlyTime};
  V.Time = PickerValue(TimePickers[TypeIndex]);
  // Keeps only the time of day, so the date a time picker carries inside cannot make two equal
  // times look different.
  if (V.Time) V.Time = diridi::TimeOf(*V.Time);
  V.Frequency = seWeeklyFrequency->Value();
  V.Days = CheckedDays();
  // With neither button pressed the option counts as "Day".
  V.Option = rbThe->isChecked() ? kMonthlyOptionThe : kMonthlyOptionDay;
  V.DayOfMonth = seDayOfMonth->Value();
  // An empty list has index -1 and so gives 0, meaning not chosen; "Last" at index 4 gives 5.
  V.Ordinal = cbOrdinal->currentIndex() + 1;
  V.Weekday = cbWeekday->currentIndex() + 1;
  V.Months = CheckedMonths();
  V.AutoPrint = cbAutoPrint->isChecked();
  V.Printer = QToAnsi(cbPrinter->currentText());
  V.AutoExport = cbAutoExport->isChecked();
  V.ExportFilename = QToAnsi(edExportFilename->text().trimmed());
  V.AutoEmail = cbAutoEmail->isChecked();
  for (int I = 0; I < lbEmails->count(); ++I) {
    if (lbEmails->item(I)->checkState() == Qt::Checked) ++V.CheckedRecipients;
  }
  V.FromEmailShown = QToAnsi(edEmailFrom->text().trimmed());
  V.CustomFrom = seCustomFrom->Value();
  V.CustomTo = seCustomTo->Value();
  return V;
}

void TformScheduleEntry::RememberOpening() {
  // Made for a new schedule as well, with default values, because CheckInformation and CloseQuery
  // read through this pointer on every save.
  FOpening = std::make_unique<TOpening>();
  // A new schedule remembers nothing, so its first save computes the run.
  if (FMode == "EDIT") FOpening->Values = OpeningValuesOf(EntryValues());
}

bool TformScheduleEntry::CheckInformation() {
  // The namespace is needed: without it the name would find this method instead of the rule
  // function.
  const TCheckResult Result = backoffice::CheckInformation(EntryValues(), FOpening->Values, diridi::Now());
  if (!Result.Ok) diridi::MessageDlg(ToWide(Result.Message), diridi::mtError, {diridi::mbOK}, this);
  return Result.Ok;
}

// The main window's user when the editor was opened from it, else the
// data module's.
AnsiString TformScheduleEntry::CurrentUserCode() const {
  // Climbs the owners, since the editor may have been opened from a widget inside the main window.
  for (QWidget* W = parentWidget(); W != nullptr; W = W->parentWidget()) {
    if (auto* Main = dynamic_cast<TformCOStoreMain*>(W)) return Main->CurrentUser();
  }
  return DataModuleMain != nullptr ? DataModuleMain->UserID() : AnsiString();
}

// Writes the controls into the row without posting it. Fields that belong to another schedule
// type, such as Start Date for a one-time schedule, keep what they held.
void TformScheduleEntry::SaveToRow() {
  diridi::TDIRIDITable& T = *tblSchedule;
  const TScheduleEntryValues V = EntryValues();
  SetText(T, u"Schedule Name", V.ScheduleName);
  T.FieldByName(u"Custom From")->SetAsInteger(V.CustomFrom);
  T.FieldByName(u"Custom To")->SetAsInteger(V.CustomTo);
  T.FieldByName(u"Enabled")->SetAsBoolean(V.Enabled);
  SetText(T, u"Type", V.Type);
  if (V.Type == kScheduleTypeOnce) {
    // A blank picker gives 0 here, which SetDateTime stores as null.
    SetDateTime(T, u"End Date", V.OnceDate.value_or(0));
  } else if (V.Type != kScheduleTypeMonthly) {
    SetDateTime(T, u"Start Date", V.StartDate.value_or(0));
  }
  if (V.Time) {
    // Does not go through SetDateTime: midnight has a time part of 0 and would be stored there as
    // "not set".
    T.FieldByName(u"Time")->SetAsDateTime(*V.Time);
  } else {
    T.FieldByName(u"Time")->Clear();
  }
  if (V.Type == kScheduleTypeMonthly) {
    T.FieldByName(u"Option")->SetAsInteger(V.Option);
    T.FieldByName(u"Day of Month")->SetAsInteger(V.DayOfMonth);
    // A list without a choice leaves the stored number alone rather than writing 0.
    if (V.Ordinal > 0) T.FieldByName(u"Frequency")->SetAsInteger(V.Ordinal);
    if (V.Weekday > 0) T.FieldByName(u"Monthly Day")->SetAsInteger(V.Weekday);
  } else {
    // The same field that takes the ordinal for a monthly schedule takes the weeks between runs
    // for the others.
    T.FieldByName(u"Frequency")->SetAsInteger(V.Frequency);
  }
  SetText(T, u"Days", V.Days);
  SetText(T, u"Months", V.Months);
  T.FieldByName(u"Auto Export")->SetAsBoolean(V.AutoExport);
  SetText(T, u"Export Filename", V.ExportFilename);
  T.FieldByName(u"Use File For Email")->SetAsBoolean(cbUseFileForEmail->isChecked());
  T.FieldByName(u"Auto Print")->SetAsBoolean(V.AutoPrint);
  SetText(T, u"Printer", V.Printer);
  T.FieldByName(u"Copies")->SetAsInteger(seCopies->Value());
  T.FieldByName(u"Auto Email")->SetAsBoolean(V.AutoEmail);
  // A box that shows text (the option's default when the field was empty)
  // gives the field its text.
  SetText(T, u"Email From", QToAnsi(edEmailFrom->text().trimmed()));
  SetText(T, u"Email Subject", QToAnsi(edEmailSubject->text()));
  SetText(T, u"Email Reply", QToAnsi(edEmailReply->text().trimmed()));
  // Memo texts keep CR LF line ends, as stored rows hold them.
  SetText(T, u"Email Message", QToAnsi(mmEmailMessage->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"))));
  const QString Notes = mmNotes->toPlainText();
  SetText(T, u"Notes", Notes.isEmpty() ? AnsiString() : MemoText(MemoLines(QToAnsi(Notes))));
}

// Works from the row and not from the controls, so SaveToRow must have run before it.
void TformScheduleEntry::RecomputeNextRunTime() {
  diridi::TDIRIDITable& T = *tblSchedule;
  const TScheduleTiming Row = ScheduleTimingOfRow(T);
  const TEditorRunTime Run = EditorRunTime(Row, diridi::Now());
  // Run times hold 0 for "never", as the runner and the schedule list read them.
  T.FieldByName(u"Next Run Time")->SetAsDateTime(Run.NextRunTime);
  // When no run is found the description stays as it was, while Next Run Time has already been set
  // to 0.
  if (Run.Found()) SetText(T, u"Description", Run.Description);
  if (Run.ResetLastRunTime) T.FieldByName(u"Last Run Time")->SetAsDateTime(0);
}

// Writes the checked addresses into the schedule's row, so it has to run before that row is
// posted. Each listed address that the book lacks, checked or not, is then added to the book and
// posted there.
void TformScheduleEntry::SaveRecipients() {
  std::vector<AnsiString> Checked;
  for (int I = 0; I < lbEmails->count(); ++I) {
    if (lbEmails->item(I)->checkState() == Qt::Checked) Checked.push_back(QToAnsi(lbEmails->item(I)->text()));
  }
  SetText(*tblSchedule, u"Email Address", MemoText(Checked));
  for (int I = 0; I < lbEmails->count(); ++I) {
    const AnsiString Address = QToAnsi(lbEmails->item(I)->text());
    if (FCOEmailTable->FindKey({diridi::Variant(ToWide(Address))})) continue;
    FCOEmailTable->Append();
    SetText(*FCOEmailTable, u"Email Address", Address);
    FCOEmailTable->FieldByName(u"Date Created")->SetAsDateTime(diridi::Now());
    FCOEmailTable->Post();
  }
}

// ---- Showing, saving, cancelling ----

void TformScheduleEntry::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (FMode == "NEW") edScheduleName->setFocus();
}

void TformScheduleEntry::Guarded(const std::function<void()>& Command) { RunShowingErrors(this, Command); }

// Needs the table to stand on the schedule, as OpenTables leaves it. Returns true only when the
// row was deleted.
bool TformScheduleEntry::AskAndDelete() {
  if (diridi::MessageDlg(ToWide(kDeleteScheduleQuestion), diridi::mtConfirmation, {diridi::mbYes, diridi::mbNo},
                         this) != diridi::mrYes) {
    return false;
  }
  tblSchedule->Delete();
  return true;
}

// Save, Cancel and Escape all end here. The result passed in is not used; the code given to
// QDialog depends on FSavePressed.
void TformScheduleEntry::done(int Result) {
  // A failing save keeps the editor open; a failing cancel still closes.
  bool Close = !FSavePressed;
  // If CloseQuery throws, Guarded shows the error and Close keeps the value set above, which still
  // reflects the button pressed even though CloseQuery has reset the flag by then.
  Guarded([&] { Close = CloseQuery(); });
  if (!Close) return;
  QDialog::done(FSavePressed ? Accepted : Rejected);
}

bool TformScheduleEntry::CloseQuery() {
  // After a successful save, a further call neither writes the row again nor cancels anything.
  if (FSaved) return true;
  if (!FSavePressed) {
    // Only a row being edited or inserted has something to cancel; a form made for deletion leaves
    // its row untouched in this step.
    if (tblSchedule->State() == diridi::dsEdit || tblSchedule->State() == diridi::dsInsert) tblSchedule->Cancel();
    tblSchedule->Refresh();
    return true;
  }
  try {
    SetText(*tblSchedule, u"Days", CheckedDays());
    if (!CheckInformation()) {
      // Without this a later Escape or Cancel would be taken for another save. The exception path
      // below does the same.
      FSavePressed = false;
      return false;
    }
    // Compares the controls with the opening values, so a change to the name or the notes alone
    // need not move the next run.
    const bool Recompute = NextRunTimeNeedsRecompute(EntryValues(), FOpening->Values);
    SaveToRow();
    tblSchedule->FieldByName(u"Date Created")->SetAsDateTime(diridi::Now());
    SetText(*tblSchedule, u"User Code", CurrentUserCode());
    if (Recompute) RecomputeNextRunTime();
    SaveRecipients();
    // Posting comes last, so the user code, run times and recipients reach the table together with
    // the rest.
    tblSchedule->Post();
    tblSchedule->Refresh();
  } catch (...) {
    FSavePressed = false;
    // Passed on so that done shows the message and keeps the editor open.
    throw;
  }
  FSaved = true;
  return true;
}

// Delete together with number 0 has no row to remove and opens the editor for a new schedule. The
// form is built inside the guarded call, so errors of its constructor are shown as well.
void ShowScheduleEntry(QWidget* Owner, Integer ScheduleNumber, bool Delete) {
  RunShowingErrors(Owner, [&] {
    TformScheduleEntry Form(Owner, ScheduleNumber, Delete && ScheduleNumber != 0);
    if (Delete && ScheduleNumber != 0) {
      // The form is never shown in this case; it only supplies the opened row and the owner of the
      // question.
      Form.AskAndDelete();
    } else {
      Form.exec();
    }
  });
}

}  // namespace backoffice
