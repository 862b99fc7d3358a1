// TScheduleRunner: the report schedules of "COReportSchedule" turned into
// produced reports, without the main window's widgets.
//
// RunScheduledReports(RunNow), the schedule timer's tick (false, every
// 10 s while the report server runs) and "Run Schedule Now" (true):
//   both timers off -> run now: the row SelectedSchedule names, once;
//   otherwise the walk over the rows by "Number": a row is due when the
//   server's time (read for every row) is later than its "Next Run Time",
//   it is enabled and "Next Run Time" is not 0; each due row runs; a
//   template that cannot be loaded ends the walk -> finally: both timers
//   on again while the report server runs -> SchedulesChanged.
// An error escaping a run (an engine error while reading or writing the
// rows) is logged under that schedule's name ("Error running schedules"
// and its message), the schedule's run times are advanced as for a
// template that cannot be loaded and the walk ends. Any error left is
// shown through the message boxes; none leaves RunScheduledReports.
//
// One run (RunSchedule), in this order:
//   template: "ReportItem" row Number = "Report Number", stream at 1385
//     with the loader's fall-backs ("Error loading report": the run times
//     are still advanced, the walk ends)
//   criteria: the template's search fields show all values; the Filters
//     lines (filter_lines.h) become criteria and report pass values
//   "COSentReport" row (copied from the schedule, server time, Folder 0)
//   archive: ArchiveDir + "\" + Number + ".raf"   ("Error generating report")
//   export when "Auto Export": ExportDeviceForFile of "Export Filename"
//                                                ("Error exporting report")
//   mail when "Auto Email": TReportMailer::SendMailwithAttachment
//   print when "Auto Print": Printer, Copies     ("Error printing report")
//   run times: unless run now SetNextRunTime by Type; "Last Run Time" :=
//     the server's time.
// Each output step is guarded on its own: a failure is logged
// (LogScheduleError) and the next step runs.
//
// MissedSchedulesAnswered(false) (the "No" to the missed-schedules
// question): every due row gets its next "Next Run Time" by its rule
// ("Once": disabled, 0); "Last Run Time" stays and no report is made.
// True leaves the rows for the timer's next walk.
//
// Wiring into the main window (TMainWindowHooks of main_window.h), with
// Runner made after FormCreate from the window's folders, tray and timers:
//   Hooks.RunScheduledReports     = [&](bool RunNow) { Runner.RunScheduledReports(RunNow); }
//   Hooks.MissedSchedulesAnswered = [&](bool RunThem) { Runner.MissedSchedulesAnswered(RunThem); }
//   Hooks.ResendReport            = the completed-reports page's current row:
//       Runner.Mailer().SendMail(SentReportOfRow(Row), true)
//   TTransferEnvironment::MailBatch = BatchMailSender(Runner.Mailer())
//
// The user-interface thread only; the data module must exist (the tables
// are those of its session's "AppDatabase").
#pragma once

#include <functional>
#include <memory>

#include "backoffice/schedules/mail/report_mail.h"
#include "backoffice/schedules/rules/run_time_rules.h"
#include "backoffice/schedules/runner/schedule_error_log.h"
#include "engine/foundation/base_types.h"

namespace diridi {
class TDataSet;
class TReport;
class TTrayIcon;
class TDIRIDITable;
}  // namespace diridi

namespace backoffice {

inline constexpr const char* kErrorLoadingReportText = "Error loading report";
inline constexpr const char* kErrorGeneratingReportText = "Error generating report";
inline constexpr const char* kErrorExportingReportText = "Error exporting report";
inline constexpr const char* kErrorPrintingReportText = "Error printing report";
inline constexpr const char* kErrorRunningSchedulesText = "Error running schedules";
// Where a report template's stream begins in "ReportItem"."Template".
inline constexpr std::size_t kReportTemplateOffset = 1385;

// The timing fields of the current "COReportSchedule" row.
TScheduleTiming ScheduleTimingOfRow(diridi::TDataSet& Row);
// Loads into Report the template of "ReportItem" row ReportNumber: the
// stream kReportTemplateOffset bytes into its "Template" (with the loader's
// fall-backs), found through its Name. Raises EDIRIDIError when there is no
// such row and the report layer's error when the template cannot be read.
// The schedule editor loads its templates the same way.
void LoadReportTemplate(diridi::TReport& Report, diridi::Integer ReportNumber);

// What the main window owns, handed to the runner. Every function may be
// left unset: it then does nothing (ServerTime: GetServerDateTime;
// ServerRunning: false; SelectedSchedule: 0).
struct TScheduleRunnerEnvironment {
  diridi::AnsiString TempDir;     // engine path without the final "\" (FTempDir)
  diridi::AnsiString ArchiveDir;  // engine path without the final "\" (FArchiveDir)
  std::function<diridi::TDateTime()> ServerTime;
  // The tray icon for the error balloons (not owned; may be nullptr).
  diridi::TTrayIcon* Tray = nullptr;
  // TformCOStoreMain::ShowErrorLogLink.
  std::function<void()> ShowErrorLogLink;
  // Both timers (schedule and transfer) off (false) or on (true).
  std::function<void(bool On)> SetTimers;
  // TformCOStoreMain::ServerRunning.
  std::function<bool()> ServerRunning;
  // The Number of the row selected in the schedule list (run now).
  std::function<diridi::Integer()> SelectedSchedule;
  // After a walk: the schedule list and the completed-reports list (and its
  // actions) read the tables again.
  std::function<void()> SchedulesChanged;
  // Hourglass while a run works (true) and back (false).
  std::function<void(bool Busy)> Busy;
  // The mail's wait after a failed connection; the thread sleeps when unset.
  std::function<void(int Milliseconds)> Sleep;
  // Trusted certificates for the mail server (OS path); empty: the system's.
  std::string CAFile;
};

class TScheduleRunner {
 public:
  // Registers the engine's data plug-in ("daDIRIDI") the templates' data
  // views use.
  explicit TScheduleRunner(TScheduleRunnerEnvironment Environment);
  ~TScheduleRunner();
  TScheduleRunner(const TScheduleRunner&) = delete;
  TScheduleRunner& operator=(const TScheduleRunner&) = delete;

  // TMainWindowHooks::RunScheduledReports.
  void RunScheduledReports(bool RunNow);
  // TMainWindowHooks::MissedSchedulesAnswered.
  void MissedSchedulesAnswered(bool RunThem);
  // One run of the schedule Number; false when its template could not be
  // loaded (the walk's stop flag). Raises what escapes the guarded steps.
  bool RunSchedule(diridi::Integer Number, bool RunNow);

  void LogScheduleError(const diridi::AnsiString& Name, const diridi::AnsiString& Step,
                        const diridi::AnsiString& Error) const {
    FErrorLog.LogScheduleError(Name, Step, Error);
  }
  // The mail routine (report resends, the transfer's BatchMailSender).
  TReportMailer& Mailer() { return *FMailer; }
  const TScheduleRunnerEnvironment& Environment() const { return FEnv; }

 private:
  diridi::TDateTime ServerTime();
  void Walk(bool RunNow);
  // Advances the run times of the row Table is on, as after a run.
  void AdvanceRunTimes(diridi::TDIRIDITable& Table, bool RunNow);

  TScheduleRunnerEnvironment FEnv;
  TScheduleErrorLog FErrorLog;
  std::unique_ptr<TReportMailer> FMailer;
};

}  // namespace backoffice
