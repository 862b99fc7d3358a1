#include "backoffice/program/norvale_program.h"

#include "backoffice/archive/completed_reports.h"
#include "backoffice/common/app_common.h"
#include "backoffice/search/report_search_dialog.h"
#include "backoffice/startup/international_formats.h"
#include "backoffice/transfer/batch/data_transfer.h"
#include "backoffice/transfer/batch/transfer_page.h"
#include "platform/dataset/dataset_text.h"
#include "platform/ui/tray_icon.h"

namespace backoffice {

using diridi::AnsiString;

TNorvaleProgram::TNorvaleProgram() { RegisterReportSearchDialog(); }

TNorvaleProgram::~TNorvaleProgram() {
  // The pages live in the window, which is gone by now; what is left of
  // them must not reach the transfer.
  FTransfer.reset();
  UnregisterReportSearchDialog();
}

void TNorvaleProgram::Attach(TformCOStoreMain& Window) {
  FWindow = &Window;
  TMainWindowHooks& Hooks = Window.Hooks();
  Hooks.CreateModules = [this] { CreateModules(); };
  Hooks.TransferTimerTick = [this] { TransferTimerTick(); };
  Hooks.ManualDataTransfer = [this] {
    if (FTransferPage) FTransferPage->ManualDataTransfer();
  };
  Hooks.ResendData = [this] {
    if (FTransferPage) FTransferPage->ResendData();
  };
  Hooks.VoidAndRedo = [this] {
    if (FTransferPage) FTransferPage->VoidAndRedo();
  };
}

void TNorvaleProgram::Guarded(const std::function<void()>& Command) { RunShowingErrors(FWindow, Command); }

void TNorvaleProgram::SetTimers(bool On) {
  if (!On) {
    // Each transfer starts here: its rows carry the user logged in now.
    FollowCurrentUser();
    FWindow->timerServer().SetEnabled(false);
    FWindow->timerDataTransfer().SetEnabled(false);
  } else if (FWindow->ServerRunning()) {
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

void TNorvaleProgram::CreateModules() {
  if (FWindow == nullptr || FTransfer != nullptr) return;
  TTransferEnvironment Environment;
  Environment.TempDir = FWindow->TempDir();
  Environment.CurrentUser = FWindow->CurrentUser();
  Environment.Balloon = [this](const AnsiString& Title, const AnsiString& Text) { Balloon(Title, Text); };
  Environment.SetTimers = [this](bool On) { SetTimers(On); };
  if (!DisplayDateTimeFormat().empty()) Environment.DateTimeFormat = DisplayDateTimeFormat();
  if (!DisplayShortDateFormat().empty()) Environment.DisplayShortDateFormat = DisplayShortDateFormat();
  if (!DisplayDayDateTimeFormat().empty()) Environment.DayDateTimeFormat = DisplayDayDateTimeFormat();
  FTransfer = std::make_unique<TDataTransfer>(std::move(Environment));

  auto* Transfers = new TframeDataTransmissions(nullptr, *FTransfer);
  FWindow->InstallPage(kTransferPageIndex, Transfers);
  FTransferPage = Transfers;
  FTransferPage->UpdateTransferSettings();
  FTransferPage->LoadBatchList();

  auto* Archive = new TframeCompletedReports(nullptr, FWindow->ArchiveDir(), FWindow->CurrentUser());
  FWindow->InstallPage(kArchivePageIndex, Archive);
  FArchivePage = Archive;
}

void TNorvaleProgram::TransferTimerTick() {
  // The first tick comes at once after start-up; every later one 10 s on.
  FWindow->timerDataTransfer().SetInterval(kScheduleTimerInterval);
  if (FTransfer == nullptr) return;
  Guarded([this] { FTransfer->TransferTick(); });
  if (FTransferPage) {
    FTransferPage->LoadBatchList();
    FTransferPage->UpdateTransferSettings();
  }
}

}  // namespace backoffice
