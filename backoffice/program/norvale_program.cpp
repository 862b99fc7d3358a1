/*
 * Joins the main window to the work behind it: Attach fills the window's hooks with lambdas, and
 * CreateModules, run through one of them, builds the schedule runner, the transfer, and the
 * transfer and archive pages. The runner comes first because the transfer sends its mail through
 * the runner's mailer. Timer ticks and page commands then travel from the window through a hook to
 * a module, and the modules answer through callbacks that switch timers, show balloons and refresh
 * lists. Commands that arrive before their module or page exists are dropped.
 */
#include "backoffice/program/norvale_program.h"

#include <QApplication>
#include <QTreeWidget>

#include "backoffice/archive/completed_reports.h"
#include "backoffice/common/app_common.h"
#include "backoffice/schedules/editor/schedule_entry.h"
#include "backoffice/schedules/runner/schedule_runner.h"
#include "backoffice/search/report_search_dialog.h"
#include "backoffice/startup/international_formats.h"
#include "backoffice/transfer/batch/data_transfer.h"
#include "backoffice/transfer/batch/transfer_page.h"
#include "engine/components/table/table.h"
#include "platform/dataset/dataset_text.h"
#include "platform/ui/tray_icon.h"

namespace backoffice {

using diridi::AnsiString;

TNorvaleProgram::TNorvaleProgram() { RegisterReportSearchDialog(); }

TNorvaleProgram::~TNorvaleProgram() {
  // The pages live in the window, which is gone by now; what is left of
  // them must not reach the transfer.
  FTransfer.reset();
  // The runner goes after the transfer, whose mail sender was made from this runner's mailer.
  FRunner.reset();
  UnregisterReportSearchDialog();
}

// The lambdas capture this object and look up modules and pages when they are called, not now, so
// Attach can run before CreateModules.
void TNorvaleProgram::Attach(TformCOStoreMain& Window) {
  FWindow = &Window;
  TMainWindowHooks& Hooks = Window.Hooks();
  Hooks.CreateModules = [this] { CreateModules(); };
  Hooks.TransferTimerTick = [this] { TransferTimerTick(); };
  Hooks.ManualDataTransfer = [this] {
    // The QPointer turns null when the page is destroyed, and the command is then ignored.
    if (FTransferPage) FTransferPage->ManualDataTransfer();
  };
  Hooks.ResendData = [this] {
    if (FTransferPage) FTransferPage->ResendData();
  };
  Hooks.VoidAndRedo = [this] {
    if (FTransferPage) FTransferPage->VoidAndRedo();
  };
  Hooks.RunScheduledReports = [this](bool RunNow) { RunScheduledReports(RunNow); };
  Hooks.MissedSchedulesAnswered = [this](bool RunThem) {
    if (FRunner != nullptr) Guarded([&] { FRunner->MissedSchedulesAnswered(RunThem); });
  };
  Hooks.ShowScheduleEntry = [this](diridi::Integer Number, bool Delete) {
    ShowScheduleEntry(FWindow, Number, Delete);
  };
  Hooks.ResendReport = [this] { ResendReport(); };
}

void TNorvaleProgram::Guarded(const std::function<void()>& Command) { RunShowingErrors(FWindow, Command); }

void TNorvaleProgram::SetTimers(bool On) {
  if (!On) {
    // Each transfer starts here: its rows carry the user logged in now.
    FollowCurrentUser();
    FWindow->timerServer().SetEnabled(false);
    FWindow->timerDataTransfer().SetEnabled(false);
  } else if (FWindow->ServerRunning()) {
    // Timers come back only while the server is switched on, so a run that ends after the switch
    // went off does not restart them.
    FWindow->timerServer().SetEnabled(true);
    FWindow->timerDataTransfer().SetEnabled(true);
  }
}

void TNorvaleProgram::Balloon(const AnsiString& Title, const AnsiString& Text) {
  FWindow->Tray().ShowBalloon(diridi::ToWide(Title), diridi::ToWide(Text), diridi::biError, kProgramBalloonTimeout);
}

void TNorvaleProgram::FollowCurrentUser() {
  if (FTransfer != nullptr) FTransfer->SetCurrentUser(FWindow->CurrentUser());
}

void TNorvaleProgram::SchedulesChanged() {
  FWindow->RefreshScheduleList();
  if (!FArchivePage) return;
  FArchivePage->Reports().Refresh();
  const QTreeWidgetItem* Folder = FArchivePage->FolderTree()->currentItem();
  // With no folder selected the inbox is shown.
  FArchivePage->ShowFolderReports(Folder != nullptr ? TframeCompletedReports::FolderOf(Folder) : kInboxFolder);
}

void TNorvaleProgram::CreateModules() {
  // A second call must stop here: a new runner would replace the one whose mailer the transfer
  // already uses.
  if (FWindow == nullptr || FTransfer != nullptr) return;
  TScheduleRunnerEnvironment Schedules;
  Schedules.TempDir = FWindow->TempDir();
  Schedules.ArchiveDir = FWindow->ArchiveDir();
  Schedules.Tray = &FWindow->Tray();
  Schedules.ShowErrorLogLink = [this] { FWindow->ShowErrorLogLink(); };
  Schedules.SetTimers = [this](bool On) { SetTimers(On); };
  Schedules.ServerRunning = [this] { return FWindow->ServerRunning(); };
  Schedules.SelectedSchedule = [this] { return FWindow->SelectedScheduleNumber(); };
  Schedules.SchedulesChanged = [this] { SchedulesChanged(); };
  Schedules.Busy = [](bool Busy) {
    if (Busy) {
      // Qt stacks override cursors, so each Busy(true) needs one matching Busy(false) before the
      // normal cursor returns.
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  };
  FRunner = std::make_unique<TScheduleRunner>(std::move(Schedules));

  TTransferEnvironment Environment;
  Environment.TempDir = FWindow->TempDir();
  Environment.CurrentUser = FWindow->CurrentUser();
  Environment.Balloon = [this](const AnsiString& Title, const AnsiString& Text) { Balloon(Title, Text); };
  Environment.SetTimers = [this](bool On) { SetTimers(On); };
  Environment.MailBatch = BatchMailSender(FRunner->Mailer());
  // An empty format leaves the one TTransferEnvironment starts with.
  if (!DisplayDateTimeFormat().empty()) Environment.DateTimeFormat = DisplayDateTimeFormat();
  if (!DisplayShortDateFormat().empty()) Environment.DisplayShortDateFormat = DisplayShortDateFormat();
  if (!DisplayDayDateTimeFormat().empty()) Environment.DayDateTimeFormat = DisplayDayDateTimeFormat();
  FTransfer = std::make_unique<TDataTransfer>(std::move(Environment));

  // Made only now because the page works on the transfer just created.
  auto* Transfers = new TframeDataTransmissions(nullptr, *FTransfer);
  FWindow->InstallPage(kTransferPageIndex, Transfers);
  FTransferPage = Transfers;
  FTransferPage->UpdateTransferSettings();
  FTransferPage->LoadBatchList();

  auto* Archive = new TframeCompletedReports(nullptr, FWindow->ArchiveDir(), FWindow->CurrentUser());
  FWindow->InstallPage(kArchivePageIndex, Archive);
  FArchivePage = Archive;
  FArchivePage->OnResendReport = [this] { ResendReport(); };
}

void TNorvaleProgram::RunScheduledReports(bool RunNow) {
  if (FRunner == nullptr) return;
  // The runner shows what escapes a run itself; this is the last guard.
  Guarded([&] { FRunner->RunScheduledReports(RunNow); });
}

void TNorvaleProgram::ResendReport() {
  if (FRunner == nullptr || !FArchivePage) return;
  Guarded([this] {
    diridi::TDataSet& Row = FArchivePage->Reports();
    // Nothing is sent when the archive list is closed or has no row to stand on.
    if (!Row.Active() || Row.IsEmpty()) return;
    FRunner->Mailer().SendMail(SentReportOfRow(Row), true);
  });
}

void TNorvaleProgram::TransferTimerTick() {
  // The first tick comes at once after start-up; every later one 10 s on.
  FWindow->timerDataTransfer().SetInterval(kScheduleTimerInterval);
  if (FTransfer == nullptr) return;
  // Guarded ends a failed tick by showing its error, so the page below is still brought up to
  // date.
  Guarded([this] { FTransfer->TransferTick(); });
  if (FTransferPage) {
    FTransferPage->LoadBatchList();
    FTransferPage->UpdateTransferSettings();
  }
}

}  // namespace backoffice
