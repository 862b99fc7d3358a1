// TformScheduleEntry ("Report Schedule Entry"): the editor of one row of
// "COReportSchedule": which report, with which filters, when, and where the
// output goes. Five tabs: "Report" (schedule name, the report picked through
// the report picker, the report's filters chosen through the report layer's
// search dialog, the custom-date range), "Schedule" (the type "Once",
// "Daily", "Weekly" or "Monthly", each with its panel), "Delivery" (export
// file, printer and copies), "Email" (the recipients from the address book
// "COEmails", from, subject, reply-to and message) and "Note".
//
// The controls are plain ones copied to and from the row, which is in
// append (new) or edit state while the editor is shown. The rules that
// decide the run times, the summary text, the validation and the filter
// lines are the schedule rules' functions over plain values
// (backoffice/schedules/rules); this form only copies its controls into
// those values and the results back.
//
// Save validates and, when the values pass, posts the row: Days from the
// weekday boxes, Date Created (the local clock), User Code (the main
// window's current user), the e-mail defaults from the options when the
// fields are empty, the next run time recomputed only when the timing
// changed since opening (a change of Type or Frequency counts), the checked
// recipients as "Email Address" (each line followed by CR LF), and new
// addresses appended to "COEmails". A failing validation shows the last
// failing check's message and keeps the editor open. Cancel cancels the
// row's changes.
//
// Errors of an event (a button, a list, the search dialog's template) are
// caught where the event enters this form and shown through the message
// boxes (platform/ui/message_boxes.h); none reaches the event loop.
//
// Object names for tests: pageControl (tabs tabReport, tabSchedule,
// tabDelivery, tabEmail, tabNote), edScheduleName, edReportName,
// btnSelectReport, btnChooseFilters, gbCustomDates, seCustomFrom,
// seCustomTo, cbEnabled; cbType, pnlOnce (dtOnceDate, dtOnceTime), pnlDaily
// (dtDailyStart, dtDailyTime), pnlWeekly (dtWeeklyStart, dtWeeklyTime,
// seWeeklyFrequency, cbSunday ... cbSaturday), pnlMonthly (rbDay,
// seDayOfMonth, rbThe, cbOrdinal, cbWeekday, dtMonthlyTime, cbJan ... cbDec,
// btnSelectAll, btnClearAll); cbAutoExport, lblFilename, edExportFilename,
// btnExportTo, cbUseFileForEmail, cbAutoPrint, lblPrinter, cbPrinter,
// lblCopies, seCopies; cbAutoEmail, lbEmails (checkable entries),
// edNewEmail, btnNewEmail, btnDeleteEmail, edEmailFrom, edEmailSubject,
// edEmailReply, mmEmailMessage; mmNotes; lblFooter, btnSave, btnCancel,
// btnHelp.
//
// The user-interface thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;

namespace diridi {
class TDIRIDITable;
class TDateTimePicker;
class TReport;
class TSpinEdit;
}  // namespace diridi

namespace backoffice {

struct TScheduleEntryValues;

inline constexpr const char* kScheduleEntryCaption = "Report Schedule Entry";
inline constexpr const char* kDeleteScheduleQuestion = "Are you sure this schedule should be deleted?";
inline constexpr const char* kNoInstalledReportsText =
    "There are no installed reports. Install the Ravelle\r\nReport Definitions or other reports.";
inline constexpr const char* kNoSearchFieldsText = "The selected report does not use data selection questions.";
inline constexpr const char* kEmailSetupText = "Report Server e-mail options must be set up.";
inline constexpr const char* kDeleteEmailQuestion =
    "Deleting this email will remove it from all future schedules. Are you sure you want to continue?";
inline constexpr const char* kPrintingDisabledText = "All printing is currently disabled";
// The save dialog's filter, pairs of a description and its patterns.
inline constexpr const char* kExportFileFilter =
    "Text File |*.TXT|Lotus File |*.WK1|Quattro File |*.WQ1|Excel File |*.XLS|Graphic File "
    "|*.JPEG;*.TIFF;*.BMP|HTML File |*.HTM|RTF File |*.RTF|PDF File |*.PDF|Report Emulation Text File |*.RET|";
// "Export Filename" holds at most this many characters.
inline constexpr diridi::Integer kExportFilenameSize = 128;
inline constexpr const char* kExportFilenameTooLongText =
    "The chosen file name is longer than 128 characters. Please choose a shorter path.";

inline constexpr diridi::Integer kScheduleEntryHelpContext = 1618;
// F1 on the tabs "Report", "Schedule", "Delivery", "Email" and "Note".
inline constexpr diridi::Integer kScheduleTabHelpContexts[] = {22, 32, 52, 62, 72};

// The filter above as Qt's name filters ("Text File (*.TXT)", ...).
QStringList ExportFileNameFilters(const diridi::AnsiString& Filter);

class TformScheduleEntry : public QDialog {
 public:
  // ScheduleNumber 0 appends a new row with the defaults; otherwise the row
  // is found by Number (EDIRIDIError when there is none) and, unless
  // ForDelete, put into edit state.
  TformScheduleEntry(QWidget* Owner, diridi::Integer ScheduleNumber, bool ForDelete = false);
  ~TformScheduleEntry() override;

  // "NEW" or "EDIT".
  const diridi::AnsiString& Mode() const { return FMode; }
  bool SavePressed() const { return FSavePressed; }
  diridi::TDIRIDITable& ScheduleTable() { return *tblSchedule; }
  // The filters' search values as the search dialog left them.
  const std::vector<diridi::AnsiString>& FilterList() const { return FFilterList; }

  // The delete of ShowScheduleEntry: the question, and on Yes the row.
  bool AskAndDelete();

  // The commands of the buttons (tests call them as the buttons do).
  void SelectReport();
  void ChooseReportFilters();
  void ExportTo();
  void AddNewEmail();
  void DeleteEmail();

  // The save dialog of "Export to..." runs through this (default: exec);
  // tests answer it.
  std::function<bool(QFileDialog& Dialog)> RunSaveDialog;

  void done(int Result) override;

 protected:
  void showEvent(QShowEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  struct TOpening;
  void BuildControls();
  void OpenTables(diridi::Integer ScheduleNumber);
  void SetDefaults();
  void LoadFromRow();
  void FillinDays(const diridi::AnsiString& Days);
  void FillinMonths(const diridi::AnsiString& Months);
  diridi::AnsiString CheckedDays() const;
  diridi::AnsiString CheckedMonths() const;
  void RememberOpening();
  void LoadAddressBook();
  void MarkRecipients(const QString& Deleted = QString());
  QListWidgetItem* FindEmail(const QString& Address) const;
  void EnableOrDisableEmail();
  void UpdateEnabledControls();
  void ShowTypePanel();
  void AutoEmailPressed();
  void EnableCustomDates(bool Enabled);
  bool CloseQuery();
  TScheduleEntryValues EntryValues() const;
  bool CheckInformation();
  diridi::AnsiString CurrentUserCode() const;
  void SaveToRow();
  void RecomputeNextRunTime();
  void SaveRecipients();
  void Guarded(const std::function<void()>& Command);

  // Tables and the report object.
  std::unique_ptr<diridi::TDIRIDITable> tblSchedule;
  std::unique_ptr<diridi::TDIRIDITable> tblReportItem;
  std::unique_ptr<diridi::TDIRIDITable> FCOEmailTable;
  std::unique_ptr<diridi::TReport> FReport;
  std::vector<diridi::AnsiString> FFilterList;
  std::unique_ptr<TOpening> FOpening;
  diridi::AnsiString FMode;
  bool FSavePressed = false;
  bool FSaved = false;  // posted: closing again does nothing

  // Controls.
  QTabWidget* pageControl = nullptr;
  QLineEdit* edScheduleName = nullptr;
  QLineEdit* edReportName = nullptr;
  QPushButton* btnSelectReport = nullptr;
  QPushButton* btnChooseFilters = nullptr;
  QGroupBox* gbCustomDates = nullptr;
  diridi::TSpinEdit* seCustomFrom = nullptr;
  diridi::TSpinEdit* seCustomTo = nullptr;
  QCheckBox* cbEnabled = nullptr;
  QComboBox* cbType = nullptr;
  QStackedWidget* pnlTypes = nullptr;
  diridi::TDateTimePicker* dtOnceDate = nullptr;
  diridi::TDateTimePicker* dtOnceTime = nullptr;
  diridi::TDateTimePicker* dtDailyStart = nullptr;
  diridi::TDateTimePicker* dtDailyTime = nullptr;
  diridi::TDateTimePicker* dtWeeklyStart = nullptr;
  diridi::TDateTimePicker* dtWeeklyTime = nullptr;
  diridi::TSpinEdit* seWeeklyFrequency = nullptr;
  std::vector<QCheckBox*> FWeekdayBoxes;
  QRadioButton* rbDay = nullptr;
  diridi::TSpinEdit* seDayOfMonth = nullptr;
  QRadioButton* rbThe = nullptr;
  QComboBox* cbOrdinal = nullptr;
  QComboBox* cbWeekday = nullptr;
  diridi::TDateTimePicker* dtMonthlyTime = nullptr;
  std::vector<QCheckBox*> FMonthBoxes;
  QCheckBox* cbAutoExport = nullptr;
  QLabel* lblFilename = nullptr;
  QLineEdit* edExportFilename = nullptr;
  QPushButton* btnExportTo = nullptr;
  QCheckBox* cbUseFileForEmail = nullptr;
  QCheckBox* cbAutoPrint = nullptr;
  QLabel* lblPrinter = nullptr;
  QComboBox* cbPrinter = nullptr;
  QLabel* lblCopies = nullptr;
  diridi::TSpinEdit* seCopies = nullptr;
  QCheckBox* cbAutoEmail = nullptr;
  QListWidget* lbEmails = nullptr;
  QLineEdit* edNewEmail = nullptr;
  QPushButton* btnNewEmail = nullptr;
  QPushButton* btnDeleteEmail = nullptr;
  QLineEdit* edEmailFrom = nullptr;
  QLineEdit* edEmailSubject = nullptr;
  QLineEdit* edEmailReply = nullptr;
  QPlainTextEdit* mmEmailMessage = nullptr;
  QPlainTextEdit* mmNotes = nullptr;
  QLabel* lblFooter = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;
};

// Creates the editor and frees it before returning. ScheduleNumber 0: a new
// schedule, shown modally. Otherwise the row ScheduleNumber: with Delete the
// question kDeleteScheduleQuestion and, on Yes, the row deleted (the editor
// is not shown); without, the row edited modally. An error is shown through
// the message boxes. The caller refreshes its own view afterwards.
void ShowScheduleEntry(QWidget* Owner, diridi::Integer ScheduleNumber, bool Delete);

}  // namespace backoffice
