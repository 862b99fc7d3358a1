// TformCOStoreMain: the main window of NorvaleRemote ("Norvale Remote"),
// from its creation to its armed timers and back to its end.
//
// Pages: 0 "Data Transmissions" (the transfer summary and the batch list of
// "COExportBatch"), 1 "Report Schedules" (the list of "COReportSchedule"
// with its sort box and commands), 2 "Completed Reports" (the sent-report
// list of "COSentReport"). The page shown last is kept in the registry,
// "\Software\Norvale\Settings", integer "Tab Position", written on a
// confirmed close.
//
// The bottom bar: the user label ("Last, First (Code)"), the server state
// ("Server running" / "Server stopped"), the link "Click here for error
// log!", and the buttons "S&top Server"/"S&tart Server", "Exit", "Settings",
// "Help", "About" and "Log".
//
// FormCreate, in order (the numbers are those of the steps below):
//   2  "-d" (any case) as the first argument: the start-up delay dialog;
//      cancelled: the program halts; otherwise the window stays in the tray
//   3  CreateDataModule; false: the program ends
//   4  the application services get both databases
//   5  the window's tables are opened
//   6  without "-d": the login dialog in PIN mode; cancelled: the program
//      ends at once (no settings dialog, no start-up marker)
//   7  help file, current user; 8 transfer summary, batch list;
//   9  colour, page from the registry; 10 working folders;
//   11 user label, lists, sort boxes, schedule actions;
//   12 the purge of "COErrorLog"; 13 the incomplete-settings warning when
//      "CO SMTP Server" is empty; 14 the report server started (timers);
//   15 the improper-shutdown option and the data folder;
//   16 a marker left behind: the improper-shutdown message when the option
//      is on; 17 the marker written.
// An error escaping steps 3 to 6 is shown and ends the program. One escaping
// a later step is shown, written to "COErrorLog" when it can be, and the
// remaining steps still run, so the report server is started all the same.
//
// Tray: hint "Right+click for menu", menu "Open Norvale", "-", "Exit".
// Minimising hides the window in the tray and logs the user out; restoring
// (a click on the icon, "Open Norvale", or another start of the program
// asking this one to show itself) asks for the PIN first when nobody is
// logged in, and a cancelled login leaves the window in the tray.
//
// Report server: StartReportServer (asks about missed schedules unless the
// window is minimised, then arms both timers: schedules every 10 s, the
// transfer timer at once) and StopReportServer. Commands that work on
// schedules or batches switch both timers off while they run and on again
// afterwards only while the server runs.
//
// Close: a confirmed close (the question kCloseQuestionText, Yes) or the
// end of the session (SIGTERM, the desktop's logout: no question) saves
// nothing else but the page, deletes the marker and ends the event loop.
//
// The work of the schedule and transfer pages belongs to their own modules;
// they reach this window through TMainWindowHooks. A hook not set does
// nothing (the timers then only count their ticks).
//
// Object names for tests: pageControl, lblTransferSummary, gridBatches,
// btnScheduleTransfer, btnManualTransfer, btnResendData, btnVoidRedo,
// cbScheduleSort, gridSchedules, btnNewSchedule, btnEditSchedule,
// btnDeleteSchedule, btnRunNow, cbArchiveSort, gridSentReports,
// btnResendReport, panelBottom, labUser, labServerStatus, labErrorLogLink,
// labTicks, btnServer, btnExit, btnSettings, btnHelp, btnAbout, btnLog.
//
// The user-interface thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "backoffice/discovery/find_server_dialog.h"
#include "engine/foundation/base_types.h"
#include "platform/ui/tray_icon.h"
#include "platform/ui/ui_services.h"

class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;

namespace diridi {
class TDIRIDITable;
class TDataGrid;
}  // namespace diridi

namespace backoffice {

inline constexpr const char* kMainWindowCaption = "Norvale Remote";
inline constexpr const char* kTabPositionKey = "\\Software\\Norvale\\Settings";
inline constexpr const char* kTabPositionValue = "Tab Position";
inline constexpr const char* kTrayHint = "Right+click for menu";
inline constexpr const char* kServerRunningText = "Server running";
inline constexpr const char* kServerStoppedText = "Server stopped";
inline constexpr const char* kStopServerCaption = "S&top Server";
inline constexpr const char* kStartServerCaption = "S&tart Server";
inline constexpr const char* kErrorLogLinkText = "Click here for error log!";
inline constexpr diridi::Cardinal kBottomPanelColor = 2238113;
inline constexpr diridi::Cardinal kDisabledScheduleColor = 14671839;
inline constexpr diridi::Integer kScheduleTimerInterval = 10000;
inline constexpr diridi::Integer kErrorLogKeepHours = 2160;
inline constexpr const char* kStartUpErrorDescription = "Norvale Remote start-up";
inline constexpr const char* kTempFolder = "c:\\Pellmore\\Norvale\\Temp";
inline constexpr const char* kArchiveFolder = "c:\\Pellmore\\Norvale\\Archives";

// The two lines of the purge: "DELETE FROM COErrorLog" and
// "WHERE "Date Created" <= 'yyyy-mm-dd'" with the date of ServerTime - 2160
// hours (its time of day left out).
std::vector<diridi::AnsiString> PurgeErrorLogStatement(diridi::TDateTime ServerTime);
// "1 schedule was missed ..." / "N schedules were missed ...".
diridi::AnsiString MissedSchedulesQuestion(diridi::Integer Count);
// Last Name + ", " + First Name + " (" + Code + ")".
diridi::AnsiString UserLabelText(const diridi::AnsiString& LastName, const diridi::AnsiString& FirstName,
                                 const diridi::AnsiString& Code);
// A run time as the schedule list shows it: the display short date and the
// short time; 0 is "Expired" for the next run and empty for the last.
diridi::AnsiString ScheduleRunTimeText(diridi::TDateTime Value, bool NextRun);
// The transfer summary of the stored transfer options.
diridi::AnsiString StoredTransferSummary();

// Where the schedule and transfer modules plug in.
struct TMainWindowHooks {
  // The schedule timer's tick (false) and "Run Schedule Now" (true).
  std::function<void(bool RunNow)> RunScheduledReports;
  // The transfer timer's tick.
  std::function<void()> TransferTimerTick;
  // The schedule editor for the row Number (0: a new schedule); Delete: the
  // editor asks and deletes.
  std::function<void(diridi::Integer Number, bool Delete)> ShowScheduleEntry;
  // The answer to the missed-schedules question (true: run them now).
  std::function<void(bool RunThem)> MissedSchedulesAnswered;
  // The transfer page's commands.
  std::function<void()> ManualDataTransfer;
  std::function<void()> ResendData;
  std::function<void()> VoidAndRedo;
  // "Resend Report" of the completed-reports page.
  std::function<void()> ResendReport;
  // The program's modules, made once the databases are open and the
  // working folders exist (a later start-up step: an error is shown and
  // logged, and the start goes on).
  std::function<void()> CreateModules;
};

struct TMainWindowOptions {
  // The command line after the program's name.
  std::vector<diridi::AnsiString> Arguments;
  // The program folder (an engine path ending in "\"): the help file's.
  diridi::AnsiString ProgramFolder;
  // nullptr: the desktop's tray.
  std::unique_ptr<diridi::TTrayIcon> Tray;
  TDiscoveryWaits Waits;
  TMainWindowHooks Hooks;
};

class TformCOStoreMain : public QWidget {
 public:
  explicit TformCOStoreMain(TMainWindowOptions Options);
  ~TformCOStoreMain() override;

  // The start-up steps; false: the program ends without its event loop.
  bool FormCreate();

  // Report server.
  void StartReportServer();
  void StopReportServer();
  bool ServerRunning() const { return FServerRunning; }
  diridi::Integer CountDueSchedules();
  diridi::TTimer& timerServer() { return FTimerServer; }
  diridi::TTimer& timerDataTransfer() { return FTimerDataTransfer; }
  diridi::Integer ScheduleTicks() const { return FScheduleTicks; }
  diridi::Integer TransferTicks() const { return FTransferTicks; }
  // A command on schedules or batches: both timers off while Work runs,
  // on again afterwards only while the server runs.
  void WithTimersStopped(const std::function<void()>& Work);

  void PurgeErrorLog();
  void ShowCurrentUser();
  void UpdateScheduleActions();
  void RefreshTransferSummary();
  void SetScheduleSort(const diridi::AnsiString& Entry);
  // The Number of the row selected in the schedule list (0: none).
  diridi::Integer SelectedScheduleNumber();
  // The schedule list reads its table again (after a run of the schedules).
  void RefreshScheduleList();

  // Tray.
  void MinimizeToTray();
  void RestoreFromTray();
  bool InTray() const { return FInTray; }
  diridi::TTrayIcon& Tray() { return *FTray; }
  // Another start of the program asked this one to show itself.
  void ShowYourself() { RestoreFromTray(); }

  // The session ends (SIGTERM, logout): closes without the question.
  void WindowsShutdown();
  // Closes through the question (the "Exit" button and tray item).
  void ExitProgram();

  const diridi::AnsiString& CurrentUser() const { return sCurrentUser; }
  const diridi::AnsiString& AppPath() const { return FAppPath; }
  bool StartUpLoginCancelled() const { return FLoginCancelled; }
  int PageIndex() const;
  void SetPageIndex(int Index);
  TMainWindowHooks& Hooks() { return FHooks; }
  // A module's page in place of the window's own at Index (0 to 2), under
  // the same caption; the window's page stays, hidden. A "btnResendReport"
  // on the new page is the one UpdateScheduleActions enables, a
  // "gridBatches" the batch list hidden while a restore asks for the PIN.
  void InstallPage(int Index, QWidget* Page);
  // The working folders (engine paths), set by the start-up.
  const diridi::AnsiString& TempDir() const { return FTempDir; }
  const diridi::AnsiString& ArchiveDir() const { return FArchiveDir; }
  // Shows the error-log link (the schedule runner, after a failed step).
  void ShowErrorLogLink();

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void BuildControls();
  void OpenTables();
  void LoadPagePosition();
  void SavePagePosition();
  bool FormCloseQuery();
  void FormClose();
  void MakeWorkingFolders();
  void ScheduleTimerTick();
  void TransferTimerTick();
  void ServerButtonClick();
  void SettingsClick();
  void HelpClick();
  void LogClick();
  void EditSelectedSchedule(bool Delete);
  void ToggleSelectedSchedule();
  // A step of the start-up after the login: an error is shown, logged and passed over.
  void LaterStep(const std::function<void()>& Step);
  void ReportStartUpError(const std::exception& E);
  bool StartedWithDesktop() const;

  TMainWindowOptions FOptions;
  TMainWindowHooks& FHooks;
  std::unique_ptr<diridi::TTrayIcon> FTray;

  // ---- State ----
  bool FWindowsShutdown = false;
  diridi::AnsiString FAppPath;
  bool FShowShutDownMsg = false;
  diridi::AnsiString FTempDir;
  diridi::AnsiString FArchiveDir;
  diridi::AnsiString sCurrentUser;
  bool FServerRunning = false;
  bool FInTray = false;
  bool FLoginCancelled = false;
  bool FClosing = false;
  bool FAskingLogin = false;
  diridi::Integer FScheduleTicks = 0;
  diridi::Integer FTransferTicks = 0;
  diridi::TTimer FTimerServer;
  diridi::TTimer FTimerDataTransfer;

  // ---- Tables (opened in FormCreate) ----
  std::unique_ptr<diridi::TDIRIDITable> tblSchedule;
  std::unique_ptr<diridi::TDIRIDITable> tblScheduleList;
  std::unique_ptr<diridi::TDIRIDITable> tblSentReport;
  std::unique_ptr<diridi::TDIRIDITable> tblSentReportFolder;
  std::unique_ptr<diridi::TDIRIDITable> tblSentReportDelete;
  std::unique_ptr<diridi::TDIRIDITable> tblFolder;
  std::unique_ptr<diridi::TDIRIDITable> tblErrorLog;
  std::unique_ptr<diridi::TDIRIDITable> tblCompany;
  std::unique_ptr<diridi::TDIRIDITable> tblAlertMessage;
  std::unique_ptr<diridi::TDIRIDITable> tblExportBatch;
  std::unique_ptr<diridi::TDIRIDITable> tblStaff;

  // ---- Controls (owned by the window) ----
  QTabWidget* pageControl = nullptr;
  QLabel* lblTransferSummary = nullptr;
  diridi::TDataGrid* gridBatches = nullptr;
  // The batch list on show: gridBatches, or the installed page's.
  QWidget* FBatchListShown = nullptr;
  QPushButton* btnScheduleTransfer = nullptr;
  QPushButton* btnManualTransfer = nullptr;
  QPushButton* btnResendData = nullptr;
  QPushButton* btnVoidRedo = nullptr;
  QComboBox* cbScheduleSort = nullptr;
  diridi::TDataGrid* gridSchedules = nullptr;
  QPushButton* btnNewSchedule = nullptr;
  QPushButton* btnEditSchedule = nullptr;
  QPushButton* btnDeleteSchedule = nullptr;
  QPushButton* btnRunNow = nullptr;
  QMenu* popupSchedules = nullptr;
  QComboBox* cbArchiveSort = nullptr;
  diridi::TDataGrid* gridSentReports = nullptr;
  QPushButton* btnResendReport = nullptr;
  QFrame* panelBottom = nullptr;
  QLabel* labUser = nullptr;
  QLabel* labServerStatus = nullptr;
  QLabel* labErrorLogLink = nullptr;
  QLabel* labTicks = nullptr;
  QPushButton* btnServer = nullptr;
  QPushButton* btnExit = nullptr;
  QPushButton* btnSettings = nullptr;
  QPushButton* btnHelp = nullptr;
  QPushButton* btnAbout = nullptr;
  QPushButton* btnLog = nullptr;
};

}  // namespace backoffice
