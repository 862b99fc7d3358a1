// TNorvaleProgram: NorvaleRemote's modules put together behind the main
// window. The window (backoffice/mainwindow/main_window.h) is the frame:
// its timers, server switch, schedule list and bottom bar; the work of its
// pages and timers is done here, through the window's TMainWindowHooks.
//
// What it makes, once the window's start-up has opened the databases and
// made the working folders (the hook CreateModules):
//   - the central-office transfer (TDataTransfer) with the "Data
//     Transmissions" page over it, in place of the window's own page 0;
//     its balloons go to the window's tray, its timers are the window's,
//     its mail goes out through the program's SMTP routine;
//   - the completed-report archive page (TframeCompletedReports) in place
//     of the window's own page 2, its archive in the window's archive
//     folder;
//   - the schedule runner (TScheduleRunner) with the program's one mail
//     routine (its TReportMailer: report mails, resends and the transfer's
//     batches).
// What it wires: the transfer timer's tick (every tick after the first
// comes 10 s later) and the transfer page's commands; the schedule timer's
// tick and "Run Schedule Now" (RunScheduledReports), the answer to the
// missed-schedules question, the schedule editor (new, edit, delete) and
// "Resend Report". After a walk of the schedules the schedule list and the
// archive's list read their tables again.
//
// The program's report search dialog (TmyAutoSearchDialog) is the report
// layer's search dialog from the construction of this object to its end
// (the runner registers the engine's data plug-in the templates read
// through).
//
// Lifetime: made before the window and ended after it (the pages it puts
// into the window refer to the transfer it owns). Attach once, before the
// window's FormCreate. An error of a hook is caught where the hook is
// entered and shown as an error message; none reaches Qt's event loop.
//
// The user-interface thread only.
#pragma once

#include <QPointer>
#include <memory>

#include "backoffice/archive/completed_reports.h"
#include "backoffice/mainwindow/main_window.h"
#include "backoffice/transfer/batch/transfer_page.h"

namespace backoffice {

class TDataTransfer;
class TScheduleRunner;

inline constexpr int kTransferPageIndex = 0;
inline constexpr int kSchedulesPageIndex = 1;
inline constexpr int kArchivePageIndex = 2;
// Balloons of the transfer and the schedules: error icon, 255 seconds.
inline constexpr diridi::Integer kProgramBalloonTimeout = 255000;

class TNorvaleProgram {
 public:
  TNorvaleProgram();
  ~TNorvaleProgram();
  TNorvaleProgram(const TNorvaleProgram&) = delete;
  TNorvaleProgram& operator=(const TNorvaleProgram&) = delete;

  // Fills Window's hooks; Window outlives nothing of this object's use.
  void Attach(TformCOStoreMain& Window);

  // The modules (nullptr before CreateModules ran).
  TDataTransfer* Transfer() const { return FTransfer.get(); }
  TScheduleRunner* Runner() const { return FRunner.get(); }
  TframeDataTransmissions* TransferPage() const { return FTransferPage; }
  TframeCompletedReports* ArchivePage() const { return FArchivePage; }

  // The hooks' work, callable by tests.
  void CreateModules();
  void TransferTimerTick();
  void RunScheduledReports(bool RunNow);
  void ResendReport();

 private:
  // Runs Command, showing what it raises as an error message.
  void Guarded(const std::function<void()>& Command);
  void SetTimers(bool On);
  void Balloon(const diridi::AnsiString& Title, const diridi::AnsiString& Text);
  void FollowCurrentUser();
  // The lists the schedules' runs change read their tables again.
  void SchedulesChanged();

  TformCOStoreMain* FWindow = nullptr;
  // The runner before the transfer: the transfer mails through it.
  std::unique_ptr<TScheduleRunner> FRunner;
  std::unique_ptr<TDataTransfer> FTransfer;
  QPointer<TframeDataTransmissions> FTransferPage;
  QPointer<TframeCompletedReports> FArchivePage;
};

}  // namespace backoffice
