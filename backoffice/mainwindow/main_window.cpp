/*
 * Builds the back office's main window and runs it from start-up to exit. The constructor makes
 * controls and idle timers only; FormCreate must follow, opening the data module, the tables and
 * the login, where a failure ends the start, and then running steps that may fail one by one. Most
 * of the real work sits behind FHooks, which buttons and the two timers call, with the timers
 * paused around modal work. Three flags steer the rest: FServerRunning says whether paused timers
 * come back, FInTray marks the window as hidden, and FClosing stops a second close. An empty
 * sCurrentUser means nobody is logged in, so leaving the tray asks for a login first.
 */
#include "backoffice/mainwindow/main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "backoffice/about/about_box.h"
#include "backoffice/about/error_log_viewer.h"
#include "backoffice/common/app_common.h"
#include "backoffice/common/app_tables.h"
#include "backoffice/data/data_messages.h"
#include "backoffice/data/data_module.h"
#include "backoffice/data/program_options.h"
#include "backoffice/help/help_viewer.h"
#include "backoffice/login/user_login.h"
#include "backoffice/services/application_services.h"
#include "backoffice/settings/program_options_dialog.h"
#include "backoffice/settings/startup_delay.h"
#include "backoffice/startup/international_formats.h"
#include "backoffice/startup/startup_marker.h"
#include "backoffice/transfer/transfer_schedule_dialog.h"
#include "backoffice/transfer/transfer_settings_warning.h"
#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/dataset/dataset_text.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"
#include "platform/os/clock.h"
#include "platform/os/program_info.h"
#include "platform/settings/registry.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/tray_icon.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;
using diridi::TDateTime;

namespace {

constexpr Integer kSchedulesPageHelpContext = 1617;
constexpr Integer kArchivePageHelpContext = 1619;
// Counted from zero in the order BuildControls adds the tabs: transmissions 0, schedules 1,
// completed reports 2. HelpClick compares the current tab with it, so moving a tab means changing
// this number too.
constexpr int kCompletedReportsPage = 2;

// The value holds red in its lowest byte, then green, then blue, the reverse of the usual RRGGBB
// reading. 0x00FF8040 gives red 0x40 (64), green 0x80 (128) and blue 0xFF (255).
QColor WindowsColour(diridi::Cardinal Value) {
  return QColor(static_cast<int>(Value & 0xFF), static_cast<int>((Value >> 8) & 0xFF),
                static_cast<int>((Value >> 16) & 0xFF));
}

// The parent owns the button, so nothing here deletes it. The object name matters beyond styling:
// InstallPage looks controls up by it.
QPushButton* MainButton(QWidget* Parent, const char* Name, const char* Caption) {
  auto* B = new QPushButton(QString::fromLatin1(Caption), Parent);
  B->setObjectName(QString::fromLatin1(Name));
  return B;
}

QLabel* MainLabel(QWidget* Parent, const char* Name, const char* Text = "") {
  auto* L = new QLabel(QString::fromLatin1(Text), Parent);
  L->setObjectName(QString::fromLatin1(Name));
  return L;
}

// The schedule list's order by the sort box's entry.
const char16_t* ScheduleIndexOf(const AnsiString& Entry) {
  if (Entry == "Next Run Time") return u"Next Run Time";
  if (Entry == "Last Run Time") return u"Last Run Time";
  if (Entry == "Report Name") return u"Report Name";
  if (Entry == "User Code") return u"User Code";
  // "Name" has no line of its own and lands here with any unknown entry. It is the index
  // OpenTables opens the schedule list with, so an unexpected text falls back to the starting
  // order.
  return u"SCHEDULE NAME";
}

AnsiString FieldString(diridi::TDataSet& T, const char16_t* Field) {
  return diridi::ToAnsi(T.FieldByName(Field)->AsString());
}

}  // namespace

std::vector<AnsiString> PurgeErrorLogStatement(TDateTime ServerTime) {
  const TDateTime Boundary = ServerTime - kErrorLogKeepHours / 24.0;
  return {"DELETE FROM COErrorLog",
          "WHERE \"Date Created\" <= '" + diridi::FormatDateTime("yyyy-mm-dd", Boundary) + "'"};
}

// Only a count of exactly 1 takes the singular wording. StartReportServer asks when the count is
// above 0, so from there the plural starts at 2.
AnsiString MissedSchedulesQuestion(Integer Count) {
  if (Count == 1) return "1 schedule was missed while the server was off. Do you want to run it now?";
  return std::to_string(Count) + " schedules were missed while the server was off. Do you want to run them now?";
}

AnsiString UserLabelText(const AnsiString& LastName, const AnsiString& FirstName, const AnsiString& Code) {
  return LastName + ", " + FirstName + " (" + Code + ")";
}

// Reads the stored options anew on each call and keeps no copy, so a caller has to ask again after
// a dialog that may have changed them, as the schedule button and SettingsClick do through
// RefreshTransferSummary.
AnsiString StoredTransferSummary() {
  TdcApplicationServices& Services = ApplicationServices();
  TDateTime Time = Services.GetProgramOptionDateTime(kOptionTransferTime);
  // An unset time shows as the transfer dialog shows it.
  if (Time == 0) Time = diridi::EncodeTime(5, 0, 0, 0);
  return TransferSummaryText(TransferFrequencyOf(Services.GetProgramOptionString(kOptionTransferFrequency)),
                             Services.GetProgramOptionInteger(kOptionTransferCutoffDay), Time);
}

// ---- Construction ----

TformCOStoreMain::TformCOStoreMain(TMainWindowOptions Options)
    : FOptions(std::move(Options)), FHooks(FOptions.Hooks), FTray(std::move(FOptions.Tray)) {
  setObjectName(QStringLiteral("formCOStoreMain"));
  setWindowTitle(QString::fromLatin1(kMainWindowCaption));
  // A caller may hand in its own tray object through the options, which the initialiser list has
  // moved into FTray by now; the system's icon is made only when none was given. The lines below
  // use FTray unchecked and rely on this.
  if (FTray == nullptr) FTray = std::make_unique<diridi::TSystemTrayIcon>();
  FTray->SetHint(diridi::ToWide(AnsiString(kTrayHint)));
  FTray->SetMenu({{u"Open Norvale", [this] { RestoreFromTray(); }}, {u"-", {}}, {u"Exit", [this] { ExitProgram(); }}});
  FTray->OnRestore = [this] { RestoreFromTray(); };
  FTray->SetVisible(true);

  // Both timers stay off until StartReportServer, because their ticks reach hooks and tables that
  // are not ready during construction. The transfer timer's interval of 1 makes its first tick
  // follow almost at once when it is switched on.
  FTimerServer.SetEnabled(false);
  FTimerServer.OnTimer = [this] { ScheduleTimerTick(); };
  FTimerDataTransfer.SetEnabled(false);
  FTimerDataTransfer.SetInterval(1);
  FTimerDataTransfer.OnTimer = [this] { TransferTimerTick(); };
  BuildControls();
}

// The timers stop first so that no tick reaches a window being taken apart. The tables are members
// and are destroyed right after this body, while the grids are child widgets that live until the
// QWidget base goes; without the loop they would hold pointers to destroyed tables in between.
TformCOStoreMain::~TformCOStoreMain() {
  FTimerServer.SetEnabled(false);
  FTimerDataTransfer.SetEnabled(false);
  // The grids let go of their tables before the tables go.
  for (diridi::TDataGrid* Grid : {gridBatches, gridSchedules, gridSentReports}) Grid->SetDataSet(nullptr);
}

// Runs from the constructor, before a table is open, so it sets up columns, signals and layout but
// attaches no data; FormCreate does that later. Signals are connected after the controls are
// filled, which keeps the filling itself from starting any command.
void TformCOStoreMain::BuildControls() {
  pageControl = new QTabWidget(this);
  pageControl->setObjectName(QStringLiteral("pageControl"));

  // Data Transmissions.
  auto* Transfers = new QWidget(pageControl);
  lblTransferSummary = MainLabel(Transfers, "lblTransferSummary");
  gridBatches = new diridi::TDataGrid(Transfers);
  gridBatches->setObjectName(QStringLiteral("gridBatches"));
  gridBatches->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The batch list that RestoreFromTray hides while it asks for a login. InstallPage points it at
  // the new page's list when a page brings one, whereas gridBatches keeps meaning the window's own
  // grid.
  FBatchListShown = gridBatches;
  gridBatches->SetColumns(diridi::GridColumnsFromLines(
      {u"Number\t7\tBatch", u"Business Day From\t12\tFrom", u"Business Day To\t12\tTo", u"Last Sent\t16\tLast Sent",
       u"Status\t10\tStatus", u"User Code\t8\tUser"}));
  btnScheduleTransfer = MainButton(Transfers, "btnScheduleTransfer", "Schedule Data Transfer");
  btnManualTransfer = MainButton(Transfers, "btnManualTransfer", "Manual Data Transfer");
  btnResendData = MainButton(Transfers, "btnResendData", "Resend Data");
  // Qt reads a single "&" in a button's caption as the mark of a shortcut key; doubled, it shows
  // as one plain "&".
  btnVoidRedo = MainButton(Transfers, "btnVoidRedo", "Void && Redo");
  auto* TransferButtons = new QHBoxLayout;
  for (QPushButton* B : {btnScheduleTransfer, btnManualTransfer, btnResendData, btnVoidRedo}) TransferButtons->addWidget(B);
  TransferButtons->addStretch();
  auto* TransferLayout = new QVBoxLayout(Transfers);
  TransferLayout->addWidget(lblTransferSummary);
  TransferLayout->addWidget(gridBatches, 1);
  TransferLayout->addLayout(TransferButtons);
  pageControl->addTab(Transfers, QStringLiteral("Data Transmissions"));

  // Report Schedules.
  auto* Schedules = new QWidget(pageControl);
  cbScheduleSort = new QComboBox(Schedules);
  cbScheduleSort->setObjectName(QStringLiteral("cbScheduleSort"));
  cbScheduleSort->addItems({QStringLiteral("Name"), QStringLiteral("Next Run Time"), QStringLiteral("Last Run Time"),
                            QStringLiteral("Report Name"), QStringLiteral("User Code")});
  gridSchedules = new diridi::TDataGrid(Schedules);
  gridSchedules->setObjectName(QStringLiteral("gridSchedules"));
  gridSchedules->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridSchedules->setSelectionMode(QAbstractItemView::SingleSelection);
  // With this policy the grid emits customContextMenuRequested instead of handling the right click
  // itself; the connection further down opens popupSchedules on that signal and would stay silent
  // without it.
  gridSchedules->setContextMenuPolicy(Qt::CustomContextMenu);
  btnNewSchedule = MainButton(Schedules, "btnNewSchedule", "New Schedule");
  btnEditSchedule = MainButton(Schedules, "btnEditSchedule", "Edit Schedule");
  btnDeleteSchedule = MainButton(Schedules, "btnDeleteSchedule", "Delete Schedule");
  btnRunNow = MainButton(Schedules, "btnRunNow", "Run Schedule Now");
  popupSchedules = new QMenu(this);
  popupSchedules->setObjectName(QStringLiteral("popupSchedules"));
  QAction* NewItem = popupSchedules->addAction(QStringLiteral("New Schedule..."));
  QAction* EditItem = popupSchedules->addAction(QStringLiteral("Edit Schedule..."));
  QAction* DeleteItem = popupSchedules->addAction(QStringLiteral("Delete Schedule"));
  QAction* RunItem = popupSchedules->addAction(QStringLiteral("Run Schedule Now"));
  popupSchedules->addSeparator();
  QAction* EnableItem = popupSchedules->addAction(QStringLiteral("Enable"));
  auto* SortRow = new QHBoxLayout;
  SortRow->addWidget(new QLabel(QStringLiteral("Sort By:"), Schedules));
  SortRow->addWidget(cbScheduleSort);
  SortRow->addStretch();
  auto* ScheduleButtons = new QHBoxLayout;
  for (QPushButton* B : {btnNewSchedule, btnEditSchedule, btnDeleteSchedule, btnRunNow}) ScheduleButtons->addWidget(B);
  ScheduleButtons->addStretch();
  auto* ScheduleLayout = new QVBoxLayout(Schedules);
  ScheduleLayout->addLayout(SortRow);
  ScheduleLayout->addWidget(gridSchedules, 1);
  ScheduleLayout->addLayout(ScheduleButtons);
  pageControl->addTab(Schedules, QStringLiteral("Report Schedules"));

  // Completed Reports.
  auto* Archive = new QWidget(pageControl);
  cbArchiveSort = new QComboBox(Archive);
  cbArchiveSort->setObjectName(QStringLiteral("cbArchiveSort"));
  cbArchiveSort->addItems({QStringLiteral("Date Created"), QStringLiteral("Report Name"),
                           QStringLiteral("Schedule Name")});
  gridSentReports = new diridi::TDataGrid(Archive);
  gridSentReports->setObjectName(QStringLiteral("gridSentReports"));
  gridSentReports->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridSentReports->SetColumns(diridi::GridColumnsFromLines(
      {u"Date Created\t16\tDate Created", u"Report Name\t30\tReport Name", u"Schedule Name\t30\tSchedule Name"}));
  btnResendReport = MainButton(Archive, "btnResendReport", "Resend Report");
  auto* ArchiveSortRow = new QHBoxLayout;
  ArchiveSortRow->addWidget(new QLabel(QStringLiteral("Sort By:"), Archive));
  ArchiveSortRow->addWidget(cbArchiveSort);
  ArchiveSortRow->addStretch();
  ArchiveSortRow->addWidget(btnResendReport);
  auto* ArchiveLayout = new QVBoxLayout(Archive);
  ArchiveLayout->addLayout(ArchiveSortRow);
  ArchiveLayout->addWidget(gridSentReports, 1);
  pageControl->addTab(Archive, QStringLiteral("Completed Reports"));

  // The bottom bar.
  panelBottom = new QFrame(this);
  panelBottom->setObjectName(QStringLiteral("panelBottom"));
  panelBottom->setAutoFillBackground(true);
  labUser = MainLabel(panelBottom, "labUser");
  labServerStatus = MainLabel(panelBottom, "labServerStatus", kServerStoppedText);
  labErrorLogLink = MainLabel(panelBottom, "labErrorLogLink", kErrorLogLinkText);
  labErrorLogLink->setCursor(Qt::PointingHandCursor);
  labErrorLogLink->hide();
  // A QLabel has no clicked signal, so the window watches the label's events and eventFilter turns
  // a mouse release into LogClick. The label stays hidden until ShowErrorLogLink.
  labErrorLogLink->installEventFilter(this);
  labTicks = MainLabel(panelBottom, "labTicks", "0");
  labTicks->hide();
  btnServer = MainButton(panelBottom, "btnServer", kStartServerCaption);
  btnExit = MainButton(panelBottom, "btnExit", "Exit");
  btnSettings = MainButton(panelBottom, "btnSettings", "Settings");
  btnHelp = MainButton(panelBottom, "btnHelp", "Help");
  btnAbout = MainButton(panelBottom, "btnAbout", "About");
  btnLog = MainButton(panelBottom, "btnLog", "Log");
  auto* Bottom = new QHBoxLayout(panelBottom);
  Bottom->addWidget(labUser);
  Bottom->addSpacing(12);
  Bottom->addWidget(labServerStatus);
  Bottom->addSpacing(12);
  Bottom->addWidget(labErrorLogLink);
  Bottom->addWidget(labTicks);
  Bottom->addStretch();
  for (QPushButton* B : {btnServer, btnLog, btnSettings, btnHelp, btnAbout, btnExit}) Bottom->addWidget(B);

  auto* Main = new QVBoxLayout(this);
  Main->addWidget(pageControl, 1);
  Main->addWidget(panelBottom);
  resize(900, 560);

  // Commands.
  connect(btnServer, &QPushButton::clicked, this, [this] { ServerButtonClick(); });
  connect(btnExit, &QPushButton::clicked, this, [this] { ExitProgram(); });
  connect(btnSettings, &QPushButton::clicked, this, [this] { SettingsClick(); });
  connect(btnHelp, &QPushButton::clicked, this, [this] { HelpClick(); });
  connect(btnAbout, &QPushButton::clicked, this, [this] { ShowAbout(this, false); });
  connect(btnLog, &QPushButton::clicked, this, [this] { LogClick(); });
  // A modal dialog runs its own event loop, in which the timers would go on ticking. Stopping them
  // keeps a scheduled run or a transfer from starting while the settings are being edited.
  connect(btnScheduleTransfer, &QPushButton::clicked, this, [this] {
    WithTimersStopped([this] {
      ShowDataTransferSetup(this);
      RefreshTransferSummary();
    });
  });
  // Takes a pointer to the member, not the hook itself, so FHooks is read at the click and one
  // helper serves three buttons. With an empty hook the click does nothing and the timers are not
  // even paused.
  const auto Hooked = [this](std::function<void()> TMainWindowHooks::*Hook) {
    return [this, Hook] {
      if (FHooks.*Hook) WithTimersStopped(FHooks.*Hook);
    };
  };
  connect(btnManualTransfer, &QPushButton::clicked, this, Hooked(&TMainWindowHooks::ManualDataTransfer));
  connect(btnResendData, &QPushButton::clicked, this, Hooked(&TMainWindowHooks::ResendData));
  connect(btnVoidRedo, &QPushButton::clicked, this, Hooked(&TMainWindowHooks::VoidAndRedo));
  connect(btnResendReport, &QPushButton::clicked, this, [this] {
    if (FHooks.ResendReport) FHooks.ResendReport();
  });
  // Number 0 stands for a schedule that does not exist yet, and false says this is no deletion.
  // Button and menu entry share this lambda.
  const auto NewSchedule = [this] {
    WithTimersStopped([this] {
      if (FHooks.ShowScheduleEntry) FHooks.ShowScheduleEntry(0, false);
    });
    // Closing and reopening lets the list pick up a schedule just added. The action buttons are
    // then set again, since the first schedule in an empty list is what makes editing, deleting
    // and running possible.
    if (tblScheduleList != nullptr) {
      tblScheduleList->Close();
      tblScheduleList->Open();
    }
    UpdateScheduleActions();
  };
  connect(btnNewSchedule, &QPushButton::clicked, this, NewSchedule);
  connect(NewItem, &QAction::triggered, this, NewSchedule);
  connect(btnEditSchedule, &QPushButton::clicked, this, [this] { EditSelectedSchedule(false); });
  connect(EditItem, &QAction::triggered, this, [this] { EditSelectedSchedule(false); });
  gridSchedules->OnDoubleClick = [this] {
    if (btnEditSchedule->isEnabled()) EditSelectedSchedule(false);
  };
  connect(btnDeleteSchedule, &QPushButton::clicked, this, [this] { EditSelectedSchedule(true); });
  connect(DeleteItem, &QAction::triggered, this, [this] { EditSelectedSchedule(true); });
  // The argument true marks a run the user asked for; ScheduleTimerTick calls the same hook with
  // false.
  const auto RunNow = [this] {
    if (FHooks.RunScheduledReports) FHooks.RunScheduledReports(true);
  };
  connect(btnRunNow, &QPushButton::clicked, this, RunNow);
  connect(RunItem, &QAction::triggered, this, RunNow);
  connect(EnableItem, &QAction::triggered, this, [this] { ToggleSelectedSchedule(); });
  // Runs each time before the menu opens, so its entries follow the current row. The Edit button's
  // state, kept by UpdateScheduleActions, serves as the test for a row; "New Schedule..." stays
  // available in an empty list. The last entry names what a click will do, not the present state:
  // an enabled schedule reads "Disable Schedule".
  connect(popupSchedules, &QMenu::aboutToShow, this, [this, EditItem, DeleteItem, RunItem, EnableItem] {
    const bool HasRow = btnEditSchedule->isEnabled();
    for (QAction* A : {EditItem, DeleteItem, RunItem, EnableItem}) A->setEnabled(HasRow);
    if (HasRow && tblScheduleList != nullptr && tblScheduleList->Active()) {
      const bool Enabled = tblScheduleList->FieldByName(u"Enabled")->AsBoolean();
      EnableItem->setText(Enabled ? QStringLiteral("Disable Schedule") : QStringLiteral("Enable Schedule"));
    }
  });
  // For a scrolling widget such as a grid, Qt gives this position relative to the viewport, not to
  // the outer frame; mapping it from the grid itself would shift the menu by the size of the
  // headers.
  connect(gridSchedules, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { popupSchedules->popup(gridSchedules->viewport()->mapToGlobal(At)); });
  connect(cbScheduleSort, &QComboBox::currentTextChanged, this,
          [this](const QString& Entry) { SetScheduleSort(diridi::ToAnsi(diridi::FromQString(Entry))); });
  // Supplies text for the two run-time columns only and answers nothing for the others. A null
  // time is treated as 0, so an empty next run reads "Expired" while an empty last run stays
  // blank.
  gridSchedules->GridModel().CellText = [](diridi::TDataSet* DataSet,
                                           const diridi::TGridColumn& Column) -> std::optional<QString> {
    const bool NextRun = Column.FieldName == u"Next Run Time";
    if (!NextRun && Column.FieldName != u"Last Run Time") return std::nullopt;
    diridi::TField* Field = DataSet->FieldByName(Column.FieldName);
    const TDateTime Value = Field->IsNull() ? 0 : Field->AsDateTime();
    return diridi::ToQString(diridi::ToWide(ScheduleRunTimeText(Value, NextRun)));
  };
  gridSchedules->GridModel().RowColour = [](diridi::TDataSet* DataSet) -> std::optional<QColor> {
    if (!DataSet->FieldByName(u"Enabled")->AsBoolean()) return WindowsColour(kDisabledScheduleColor);
    return std::nullopt;
  };
}

// Only the first argument counts, and it must be exactly two characters: "-d" and "-D" qualify,
// "-debug" or a "-d" in second place do not. FormCreate then offers the start-up delay, begins in
// the tray and skips the login dialog.
bool TformCOStoreMain::StartedWithDesktop() const {
  if (FOptions.Arguments.empty()) return false;
  const AnsiString& First = FOptions.Arguments[0];
  return First.size() == 2 && First[0] == '-' && (First[1] == 'd' || First[1] == 'D');
}

// ---- Start-up ----

bool TformCOStoreMain::FormCreate() {
  FWindowsShutdown = false;

  if (StartedWithDesktop()) {
    // A false answer from the delay ends the start before a database is touched. Setting FInTray
    // afterwards also matters to StartReportServer, which asks nothing about missed schedules
    // while it is set, so an unattended start is not held up by that question.
    if (!ShowStartUpDelay(this)) return false;
    FInTray = true;
  }

  // Up to the login an error ends the program: nothing can run without
  // the databases and the user.
  try {
    // The order is fixed: both database connections are fetched once the data module has been
    // created, and the login dialog opens the Staff table of that module's session. A false or an
    // exception from here on leaves FormCreate with false.
    if (!CreateDataModule(FOptions.Arguments, FOptions.Waits)) return false;
    ApplicationServices().SetDataConnection(GetAppDatabase());
    ApplicationServices().SetSystemDataConnection(GetSystemDatabase());
    OpenTables();
    if (!StartedWithDesktop() && !ShowLogin(this, true)) {
      // Refusing the login and failing to start both return false; this flag is what tells them
      // apart afterwards.
      FLoginCancelled = true;
      return false;
    }
  } catch (const std::exception& E) {
    diridi::MessageDlg(diridi::ToWide(AnsiString(E.what())), diridi::mtError, {diridi::mbOK}, this);
    return false;
  }

  // From here on an error costs only the rest of its own step: LaterStep reports it and the next
  // step still runs. Lines that depend on each other therefore belong in one step. The user is
  // stored here because ShowCurrentUser, a few steps on, does nothing while sCurrentUser is empty.
  LaterStep([this] {
    HelpManager().SetHelpFile(FOptions.ProgramFolder + "Help\\PLMP.chm");
    sCurrentUser = DataModuleMain->UserID();
  });
  LaterStep([this] {
    RefreshTransferSummary();
    if (tblExportBatch != nullptr) {
      tblExportBatch->SetIndexName(u"By Business Day From");
      gridBatches->SetDataSet(tblExportBatch.get());
    }
  });
  LaterStep([this] {
    QPalette Colours = panelBottom->palette();
    Colours.setColor(QPalette::Window, WindowsColour(kBottomPanelColor));
    Colours.setColor(QPalette::WindowText, Qt::white);
    panelBottom->setPalette(Colours);
    LoadPagePosition();
  });
  LaterStep([this] { MakeWorkingFolders(); });
  LaterStep([this] {
    if (FHooks.CreateModules) FHooks.CreateModules();
  });
  LaterStep([this] {
    ShowCurrentUser();
    if (tblSentReport != nullptr) {
      gridSentReports->SetDataSet(tblSentReport.get());
      tblSentReport->Last();
    }
    cbArchiveSort->setCurrentIndex(0);
    cbScheduleSort->setCurrentIndex(0);
    // Called directly because setting the box to entry 0 sends no signal when entry 0 is already
    // current, as it is once the box has been filled. This first call is also the one that gives
    // the grid its columns and its table.
    SetScheduleSort("Name");
    UpdateScheduleActions();
  });
  LaterStep([this] { PurgeErrorLog(); });
  LaterStep([this] {
    // The warning appears only when no mail server is stored, and the options dialog opens only if
    // the warning answers true.
    if (ApplicationServices().GetProgramOptionString(kOptionSmtpServer).empty() && ShowWarningTransferSettings(this)) {
      ShowProgramOptions(this);
    }
  });
  LaterStep([this] { StartReportServer(); });
  LaterStep([this] {
    FShowShutDownMsg = DataModuleMain->GetAppOptionBoolean("Show Improper Shutdown Message", false);
    FAppPath = diridi::GetUserDataFolder();
  });
  // The marker has to be looked for before the next step writes a new one; the other way round,
  // every start would find its own marker and report an improper shutdown. FormClose deletes it,
  // so one found here was left by a run that did not close normally.
  LaterStep([this] {
    if (!FAppPath.empty() && StartUpMarkerExists(FAppPath) && FShowShutDownMsg) {
      diridi::MessageDlg(diridi::ToWide(AnsiString(kImproperShutdownText)), diridi::mtInformation, {diridi::mbOK},
                         this);
    }
  });
  LaterStep([this] {
    const TDateTime Moment = diridi::Now();
    WriteStartUpMarker(FAppPath, Moment);
  });
  return true;
}

void TformCOStoreMain::LaterStep(const std::function<void()>& Step) {
  try {
    Step();
  } catch (const std::exception& E) {
    ReportStartUpError(E);
  }
}

// The full text goes to the screen first, so the user sees it even when the log cannot be written.
// The log row takes the first 100 characters: an error of 150 loses its last 50 there.
void TformCOStoreMain::ReportStartUpError(const std::exception& E) {
  const AnsiString Text = E.what();
  diridi::MessageDlg(diridi::ToWide(Text), diridi::mtError, {diridi::mbOK}, this);
  try {
    auto Log = OpenAppDatabaseTable(u"COErrorLog");
    Log->Append();
    Log->FieldByName(u"Description")->SetAsString(diridi::ToWide(AnsiString(kStartUpErrorDescription)));
    Log->FieldByName(u"Error")->SetAsString(diridi::ToWide(Text.substr(0, 100)));
    Log->FieldByName(u"Date Created")->SetAsDateTime(diridi::Now());
    Log->Post();
    Log->Close();
  } catch (const std::exception&) {
    // The log is out of reach too: the message shown is all there is.
  }
}

// Several objects open the same table because each has its own current row. CountDueSchedules
// walks tblSchedule from first to last while tblScheduleList holds the row selected in the grid;
// with one shared object each count would move the user's selection. tblStaff is opened by code
// because ShowCurrentUser searches it with a user code. An error here ends the start.
void TformCOStoreMain::OpenTables() {
  tblSchedule = OpenAppDatabaseTable(u"COReportSchedule");
  tblScheduleList = OpenAppDatabaseTable(u"COReportSchedule", u"SCHEDULE NAME");
  tblSentReport = OpenAppDatabaseTable(u"COSentReport");
  tblSentReport->Last();
  tblSentReportFolder = OpenAppDatabaseTable(u"COSentReport");
  tblSentReportDelete = OpenAppDatabaseTable(u"COSentReport");
  tblFolder = OpenAppDatabaseTable(u"COFolder");
  tblErrorLog = OpenAppDatabaseTable(u"COErrorLog");
  tblCompany = OpenAppDatabaseTable(u"Company");
  tblAlertMessage = OpenAppDatabaseTable(u"COAlertMessage");
  tblExportBatch = OpenAppDatabaseTable(u"COExportBatch");
  tblStaff = OpenAppDatabaseTable(u"Staff", u"BY CODE");
}

void TformCOStoreMain::MakeWorkingFolders() {
  FTempDir = kTempFolder;
  FArchiveDir = kArchiveFolder;
  // A folder that already exists is no error for create_directories, so later starts pass through.
  // The first folder that fails throws and leaves the rest unmade; the message names the folder
  // along with the system's reason.
  for (const AnsiString& Folder : {FTempDir, FArchiveDir}) {
    std::error_code Error;
    std::filesystem::create_directories(diridi::EnginePathToOSPath(Folder), Error);
    if (Error) throw diridi::EDIRIDIError("Cannot create the folder " + Folder + ": " + Error.message());
  }
}

// ---- Page memory ----

int TformCOStoreMain::PageIndex() const { return pageControl->currentIndex(); }

void TformCOStoreMain::SetPageIndex(int Index) { pageControl->setCurrentIndex(Index); }

// Swaps one page for another under the same caption and at the same position, so that HelpClick
// and the stored tab number still mean the same page. An index out of range or a null page changes
// nothing.
void TformCOStoreMain::InstallPage(int Index, QWidget* Page) {
  if (Index < 0 || Index >= pageControl->count() || Page == nullptr) return;
  // Removing the current tab makes Qt select a neighbour, so the tab on show is remembered here
  // and selected again at the end.
  const int Shown = PageIndex();
  const QString Caption = pageControl->tabText(Index);
  QWidget* Own = pageControl->widget(Index);
  pageControl->removeTab(Index);
  // The window's own page keeps its controls (their pointers stay good).
  Own->hide();
  pageControl->insertTab(Index, Page, Caption);
  // From now on UpdateScheduleActions enables and disables the new page's button. The click
  // connection made in BuildControls stays with the window's own button and is not carried over.
  if (auto* Resend = Page->findChild<QPushButton*>(QStringLiteral("btnResendReport"))) btnResendReport = Resend;
  if (auto* Batches = Page->findChild<QWidget*>(QStringLiteral("gridBatches"))) FBatchListShown = Batches;
  SetPageIndex(Shown);
  UpdateScheduleActions();
}

void TformCOStoreMain::LoadPagePosition() {
  diridi::TRegistry Registry;
  int Page = 0;
  if (Registry.OpenKey(kTabPositionKey, true) && Registry.ValueExists(kTabPositionValue)) {
    Page = Registry.ReadInteger(kTabPositionValue);
  }
  // The stored number is checked against the tabs that exist: with three tabs 0 to 2 are taken as
  // they are, while 3 or -1 opens the first page, as does a missing value.
  SetPageIndex(Page >= 0 && Page < pageControl->count() ? Page : 0);
}

void TformCOStoreMain::SavePagePosition() {
  diridi::TRegistry Registry;
  if (Registry.OpenKey(kTabPositionKey, true)) Registry.WriteInteger(kTabPositionValue, PageIndex());
}

// ---- Lists ----

void TformCOStoreMain::ShowCurrentUser() {
  if (tblStaff == nullptr || sCurrentUser.empty()) return;
  // Rereads the table so that a name changed since it was opened shows correctly. If the code is
  // not found, the label keeps its former text.
  tblStaff->Refresh();
  if (tblStaff->FindKey({diridi::Variant(diridi::ToWide(sCurrentUser))})) {
    labUser->setText(diridi::ToQString(diridi::ToWide(UserLabelText(
        FieldString(*tblStaff, u"Last Name"), FieldString(*tblStaff, u"First Name"), FieldString(*tblStaff, u"Code")))));
  }
}

// The popup menu and the double click both read the Edit button's state instead of checking the
// table, so this has to run after whatever adds or removes schedules.
void TformCOStoreMain::UpdateScheduleActions() {
  const bool HasRows = tblScheduleList != nullptr && tblScheduleList->Active() && !tblScheduleList->IsEmpty();
  for (QPushButton* B : {btnEditSchedule, btnDeleteSchedule, btnRunNow, btnResendReport}) B->setEnabled(HasRows);
}

void TformCOStoreMain::SetScheduleSort(const AnsiString& Entry) {
  if (tblScheduleList == nullptr) return;
  tblScheduleList->SetIndexName(ScheduleIndexOf(Entry));
  // Columns and table are attached on the first call only; later calls change just the index and
  // repaint, which keeps the grid's set-up as it is.
  if (gridSchedules->GridModel().DataSet() != tblScheduleList.get()) {
    gridSchedules->SetColumns(diridi::GridColumnsFromLines(
        {u"Schedule Name\t30\tName", u"Report Name\t30\tReport", u"Next Run Time\t16\tNext Run",
         u"Last Run Time\t16\tLast Run", u"User Code\t8\tUser"}));
    gridSchedules->SetDataSet(tblScheduleList.get());
  }
  gridSchedules->GridModel().Refresh();
}

// Zero means no time at all: a schedule without a next run is "Expired", one that has never run
// shows nothing. Without a configured short date format the library's own date and time text is
// used; otherwise that date format and the regional short time are joined with a blank.
AnsiString ScheduleRunTimeText(TDateTime Value, bool NextRun) {
  if (Value == 0) return NextRun ? "Expired" : "";
  if (DisplayShortDateFormat().empty()) return diridi::DateTimeToStr(Value);
  return diridi::FormatDateTime(DisplayShortDateFormat() + " " + diridi::RegionalSettings().Formats.ShortTimeFormat,
                                Value);
}

void TformCOStoreMain::RefreshTransferSummary() {
  lblTransferSummary->setText(diridi::ToQString(diridi::ToWide(StoredTransferSummary())));
}

void TformCOStoreMain::RefreshScheduleList() {
  if (tblScheduleList == nullptr || !tblScheduleList->Active()) return;
  tblScheduleList->Refresh();
  gridSchedules->GridModel().Refresh();
  UpdateScheduleActions();
}

// The grid and this table share one current row, so the table's row is the selected one. 0 is the
// answer for no selection, and callers must test for it before using the number.
Integer TformCOStoreMain::SelectedScheduleNumber() {
  if (tblScheduleList == nullptr || !tblScheduleList->Active() || tblScheduleList->IsEmpty()) return 0;
  return tblScheduleList->FieldByName(u"Number")->AsInteger();
}

void TformCOStoreMain::EditSelectedSchedule(bool Delete) {
  // The number is taken before the dialog opens, and the check after it uses this copy, so it
  // still means the same schedule if the list has moved meanwhile.
  const Integer Number = SelectedScheduleNumber();
  if (Number == 0) return;
  WithTimersStopped([&] {
    if (FHooks.ShowScheduleEntry) FHooks.ShowScheduleEntry(Number, Delete);
  });
  tblScheduleList->Refresh();
  // The dialog does not tell whether the user went through with the deletion, so the refreshed
  // list is searched for the number. A schedule still found was kept and leaves no audit row; only
  // one that is gone is recorded.
  if (Delete && !tblScheduleList->Locate(u"Number", diridi::Variant(Number), {})) {
    DataModuleMain->WriteAuditRecord(atDelete, "COReportSchedule", std::to_string(Number),
                                     "Norvale report schedule was deleted", sCurrentUser, "", diridi::Currency{});
  }
  UpdateScheduleActions();
}

void TformCOStoreMain::ToggleSelectedSchedule() {
  if (SelectedScheduleNumber() == 0) return;
  tblScheduleList->Edit();
  diridi::TField* Enabled = tblScheduleList->FieldByName(u"Enabled");
  Enabled->SetAsBoolean(!Enabled->AsBoolean());
  tblScheduleList->Post();
}

// ---- Report server ----

Integer TformCOStoreMain::CountDueSchedules() {
  if (tblSchedule == nullptr) return 0;
  // The server's clock is read once, so each row is measured against the same moment and a wrong
  // clock on the workstation does not matter.
  const TDateTime ServerTime = GetServerDateTime();
  Integer Count = 0;
  tblSchedule->Refresh();
  for (tblSchedule->First(); !tblSchedule->Eof(); tblSchedule->Next()) {
    diridi::TField* Next = tblSchedule->FieldByName(u"Next Run Time");
    if (Next->IsNull() || Next->AsDateTime() == 0) continue;
    // A time equal to the server's counts as due. At 14:00, enabled schedules for 13:55 and 14:00
    // give 2; one for 14:05 and a disabled one for 13:00 add nothing.
    if (Next->AsDateTime() <= ServerTime && tblSchedule->FieldByName(u"Enabled")->AsBoolean()) ++Count;
  }
  return Count;
}

void TformCOStoreMain::StartReportServer() {
  // The question is put only when the window is open to the user. It comes before the timers are
  // switched on, so no tick can run a schedule while the answer is awaited. The hook learns of a
  // No as well as a Yes, and the server starts in either case.
  if (!FInTray && !isMinimized()) {
    const Integer Due = CountDueSchedules();
    if (Due > 0) {
      const bool RunThem = diridi::MessageDlg(diridi::ToWide(MissedSchedulesQuestion(Due)), diridi::mtConfirmation,
                                              {diridi::mbYes, diridi::mbNo}, this) == diridi::mrYes;
      if (FHooks.MissedSchedulesAnswered) FHooks.MissedSchedulesAnswered(RunThem);
    }
  }
  FTimerDataTransfer.SetEnabled(true);
  FTimerServer.SetInterval(kScheduleTimerInterval);
  FTimerServer.SetEnabled(true);
  btnServer->setText(QString::fromLatin1(kStopServerCaption));
  labServerStatus->setText(QString::fromLatin1(kServerRunningText));
  // WithTimersStopped restarts the timers only while this is true, so it has to change together
  // with them, here and in StopReportServer.
  FServerRunning = true;
}

void TformCOStoreMain::StopReportServer() {
  FTimerDataTransfer.SetEnabled(false);
  FTimerServer.SetEnabled(false);
  btnServer->setText(QString::fromLatin1(kStartServerCaption));
  labServerStatus->setText(QString::fromLatin1(kServerStoppedText));
  FServerRunning = false;
}

void TformCOStoreMain::ServerButtonClick() {
  if (FServerRunning) {
    StopReportServer();
  } else {
    StartReportServer();
  }
}

// The restart sits in a destructor so that it also happens when Work throws. FServerRunning is
// read at that point, not at the start: if the server was stopped before or during Work, the
// timers stay off. A call inside another would switch them on as soon as the inner one ends.
void TformCOStoreMain::WithTimersStopped(const std::function<void()>& Work) {
  FTimerServer.SetEnabled(false);
  FTimerDataTransfer.SetEnabled(false);
  struct TRestart {
    TformCOStoreMain* Window;
    ~TRestart() {
      if (Window->FServerRunning) {
        Window->FTimerServer.SetEnabled(true);
        Window->FTimerDataTransfer.SetEnabled(true);
      }
    }
  } Restart{this};
  Work();
}

void TformCOStoreMain::ScheduleTimerTick() {
  if (FHooks.RunScheduledReports) FHooks.RunScheduledReports(false);
  ++FScheduleTicks;
  labTicks->setText(QString::number(FScheduleTicks));
}

void TformCOStoreMain::TransferTimerTick() {
  ++FTransferTicks;
  if (FHooks.TransferTimerTick) {
    FHooks.TransferTimerTick();
  } else {
    // The first tick comes at once; the later ones every 10 s.
    FTimerDataTransfer.SetInterval(kScheduleTimerInterval);
  }
}

// ---- Purge ----

void TformCOStoreMain::PurgeErrorLog() {
  diridi::THourglass Wait;
  const std::vector<AnsiString> Lines = PurgeErrorLogStatement(GetServerDateTime());
  ExecAppSQL(Lines[0] + "\n" + Lines[1]);
}

// ---- Bottom bar ----

void TformCOStoreMain::SettingsClick() {
  // The state is copied because StopReportServer clears the flag. Unlike WithTimersStopped this
  // goes through a full stop and start, so the status text changes and schedules that fell due in
  // the meantime bring up the missed-schedules question.
  const bool WasRunning = FServerRunning;
  if (WasRunning) StopReportServer();
  ShowProgramOptions(this);
  RefreshTransferSummary();
  if (WasRunning) StartReportServer();
}

void TformCOStoreMain::HelpClick() {
  const bool Archive = PageIndex() == kCompletedReportsPage;
  HelpManager().HelpContext(Archive ? kArchivePageHelpContext : kSchedulesPageHelpContext);
}

void TformCOStoreMain::LogClick() {
  RunShowingErrors(this, [this] { ShowErrorLog(this); });
  labErrorLogLink->hide();
}

// ---- Tray ----

void TformCOStoreMain::ShowErrorLogLink() { labErrorLogLink->show(); }

// Clearing the user is what makes RestoreFromTray ask for a login again. The timers are left
// alone, so reports and transfers go on while the window is hidden.
void TformCOStoreMain::MinimizeToTray() {
  sCurrentUser.clear();
  FInTray = true;
  hide();
}

void TformCOStoreMain::RestoreFromTray() {
  if (FClosing) return;
  // A login already asked for (a second request while it is open) is answered there.
  if (FAskingLogin) return;
  if (sCurrentUser.empty()) {
    // The login dialog runs its own event loop, in which the tray icon can still be clicked; the
    // flag turns such a second request away. The batch list is hidden for as long as the dialog is
    // open.
    FAskingLogin = true;
    FBatchListShown->hide();
    const bool LoggedIn = DataModuleMain != nullptr && ShowLogin(this, true);
    FAskingLogin = false;
    FBatchListShown->show();
    // A cancelled login puts the window back in the tray with no user set, so the next attempt
    // asks again.
    if (!LoggedIn) {
      MinimizeToTray();
      return;
    }
    sCurrentUser = DataModuleMain->UserID();
    ShowCurrentUser();
  }
  FInTray = false;
  // The window was minimised when it was hidden, so show() alone would bring it back minimised;
  // showNormal clears that state, and the next two calls bring it to the front.
  showNormal();
  raise();
  activateWindow();
}

bool TformCOStoreMain::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == labErrorLogLink && Event->type() == QEvent::MouseButtonRelease) {
    LogClick();
    return true;
  }
  return QWidget::eventFilter(Watched, Event);
}

void TformCOStoreMain::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  // FInTray keeps a window that already counts as hidden from being sent to the tray again. The
  // timer is tied to this window, so the call is dropped if the window is destroyed first.
  if (Event->type() == QEvent::WindowStateChange && isMinimized() && !FInTray) {
    // Hidden after the state change is done with.
    QTimer::singleShot(0, this, [this] { MinimizeToTray(); });
  }
}

// ---- Close ----

void TformCOStoreMain::WindowsShutdown() {
  // Set before ExitProgram because FormCloseQuery reads it: the question is skipped, and with it
  // the saving of the page position, and FormClose shows no message.
  FWindowsShutdown = true;
  ExitProgram();
}

void TformCOStoreMain::ExitProgram() {
  // FClosing is tested first, so a second exit request while the program is already ending does
  // not ask the user again.
  if (FClosing || !FormCloseQuery()) return;
  FormClose();
  hide();
  QCoreApplication::quit();
}

void TformCOStoreMain::closeEvent(QCloseEvent* Event) {
  // A close event that arrives once the closing has begun, for instance while the application
  // quits, is accepted without repeating the question or the clean-up.
  if (FClosing) {
    Event->accept();
    return;
  }
  if (!FormCloseQuery()) {
    Event->ignore();
    return;
  }
  FormClose();
  Event->accept();
  QCoreApplication::quit();
}

bool TformCOStoreMain::FormCloseQuery() {
  if (FWindowsShutdown) return true;
  if (diridi::MessageDlg(diridi::ToWide(AnsiString(kCloseQuestionText)), diridi::mtWarning,
                         {diridi::mbYes, diridi::mbNo}, this) != diridi::mrYes) {
    return false;
  }
  // Failing to store the page position is shown but does not keep the program open; the user has
  // already agreed to close.
  try {
    SavePagePosition();
  } catch (const std::exception& E) {
    diridi::MessageDlg(diridi::ToWide(AnsiString(E.what())), diridi::mtError, {diridi::mbOK}, this);
  }
  return true;
}

void TformCOStoreMain::FormClose() {
  // Set before the rest so that tray clicks and further close requests are turned away during the
  // clean-up. An empty FAppPath means start-up never got as far as the marker's folder, so there
  // is no marker to delete.
  FClosing = true;
  FTimerServer.SetEnabled(false);
  FTimerDataTransfer.SetEnabled(false);
  if (FAppPath.empty()) return;
  try {
    DeleteStartUpMarker(FAppPath);
  } catch (const std::exception& E) {
    // While Windows is shutting down a message box would hold it up waiting for an answer, so the
    // error is dropped.
    if (!FWindowsShutdown) {
      diridi::MessageDlg(diridi::ToWide(AnsiString(E.what())), diridi::mtError, {diridi::mbOK}, this);
    }
  }
}

}  // namespace backoffice
