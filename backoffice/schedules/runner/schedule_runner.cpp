/*
 * Turns due schedule rows into archived, exported, mailed and printed reports. A walk first
 * collects the row numbers, then looks each row up again, tests whether it is due and runs it; a
 * run uses one report object for all its outputs and ends by moving the row's run times on. That
 * last step also follows a failed template load, since a row left with its old time would be due
 * again at the next tick. The constructor ties the mailer and the error log to the runner, so all
 * three share one clock and one log.
 */
#include "backoffice/schedules/runner/schedule_runner.h"

#include "backoffice/common/app_tables.h"
#include "backoffice/data/data_module.h"
#include "backoffice/schedules/rules/export_device.h"
#include "backoffice/schedules/rules/filter_lines.h"
#include "backoffice/schedules/rules/run_time_rules.h"
#include "backoffice/schedules/runner/schedule_fields.h"
#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "platform/dataset/dataset_text.h"
#include "platform/format/regional_settings.h"
#include "platform/os/clock.h"
#include "platform/report/engine/engine_data_plugin.h"
#include "platform/report/report.h"
#include "platform/ui/message_boxes.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;
using diridi::TDateTime;

namespace {

std::unique_ptr<diridi::TDIRIDITable> ScheduleTable() { return OpenAppDatabaseTable(u"COReportSchedule", u"Number"); }

// The schedule table on the row Number; nullptr when there is none.
std::unique_ptr<diridi::TDIRIDITable> FindSchedule(Integer N) {
  // Each call opens a table of its own, left on the row found, so the caller can edit that row
  // without disturbing another cursor.
  auto T = ScheduleTable();
  if (!T->FindKey({diridi::Variant(N)})) return nullptr;
  return T;
}


// Hourglass for the length of a run.
class TBusy {
 public:
  // The destructor takes the hourglass away on every way out of a run, an early return or an
  // exception included.
  explicit TBusy(const std::function<void(bool)>& Busy) : FBusy(Busy) {
    if (FBusy) FBusy(true);
  }
  ~TBusy() {
    if (FBusy) FBusy(false);
  }
  // A copy would switch the hourglass off a second time, while the run is still working.
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  // A reference, not a copy: the function must outlive this object. The runner's environment does.
  const std::function<void(bool)>& FBusy;
};

}  // namespace

void LoadReportTemplate(diridi::TReport& Report, Integer ReportNumber) {
  diridi::TDIRIDIQuery Item(nullptr);
  Item.SetSessionName(u"RemoteSession");
  Item.SetDatabaseName(u"SystemDatabase");
  // The number is an integer, so its text can be joined into the statement without quoting.
  Item.SetSQL(u"SELECT * FROM ReportItem WHERE \"Number\" = " + diridi::ToWide(std::to_string(ReportNumber)));
  Item.Open();
  // At the end right after opening means no row matched. The report has not been touched yet.
  if (Item.Eof()) {
    throw diridi::EDIRIDIError("Report " + std::to_string(ReportNumber) + " does not exist");
  }
  // The query is closed only after the load, because the loader reads the template from its
  // current row.
  Report.LoadFromDatabase(Item, FieldTextOrEmpty(Item, u"Name"), kReportTemplateOffset);
  Item.Close();
}

// Nulls arrive as 0, false or empty text, so a row without a "Next Run Time" gives 0, which the
// walk takes as not set.
TScheduleTiming ScheduleTimingOfRow(diridi::TDataSet& Row) {
  TScheduleTiming T;
  T.Type = FieldTextOrEmpty(Row, u"Type");
  T.Enabled = FieldBoolean(Row, u"Enabled");
  T.StartDate = FieldDateTime(Row, u"Start Date");
  T.EndDate = FieldDateTime(Row, u"End Date");
  T.Time = FieldDateTime(Row, u"Time");
  T.Frequency = FieldInteger(Row, u"Frequency");
  T.Days = FieldTextOrEmpty(Row, u"Days");
  T.Months = FieldTextOrEmpty(Row, u"Months");
  T.Option = FieldInteger(Row, u"Option");
  T.DayOfMonth = FieldInteger(Row, u"Day of Month");
  T.MonthlyDay = FieldInteger(Row, u"Monthly Day");
  T.NextRunTime = FieldDateTime(Row, u"Next Run Time");
  T.LastRunTime = FieldDateTime(Row, u"Last Run Time");
  return T;
}

TScheduleRunner::TScheduleRunner(TScheduleRunnerEnvironment Environment) : FEnv(std::move(Environment)) {
  // The templates' data views run through the engine's data plug-in.
  diridi::RegisterEngineDataPlugin();
  // The functions given to the log and the mailer hold this pointer, which stays valid because the
  // runner cannot be copied. The fall-back to GetServerDateTime is thus decided in one place.
  FErrorLog.ServerTime = [this] { return ServerTime(); };
  FErrorLog.Tray = FEnv.Tray;
  FErrorLog.ShowErrorLogLink = FEnv.ShowErrorLogLink;
  TReportMailEnvironment Mail;
  Mail.TempDir = FEnv.TempDir;
  Mail.ArchiveDir = FEnv.ArchiveDir;
  Mail.ServerTime = [this] { return ServerTime(); };
  Mail.LogScheduleError = [this](const AnsiString& Name, const AnsiString& Step, const AnsiString& Error) {
    LogScheduleError(Name, Step, Error);
  };
  Mail.Sleep = FEnv.Sleep;
  Mail.CAFile = FEnv.CAFile;
  FMailer = std::make_unique<TReportMailer>(std::move(Mail));
}

TScheduleRunner::~TScheduleRunner() = default;

// Asked anew at each call, so "Date Created" and "Last Run Time" of one run can differ by the time
// the run took.
TDateTime TScheduleRunner::ServerTime() { return FEnv.ServerTime ? FEnv.ServerTime() : GetServerDateTime(); }

void TScheduleRunner::RunScheduledReports(bool RunNow) {
  try {
    // Off before anything else, so that no tick starts a second walk while this one works or shows
    // a message box.
    if (FEnv.SetTimers) FEnv.SetTimers(false);
    // Does the closing work whether the walk returns or throws. Being local to the try block, it
    // is destroyed before the handler below runs, so the timers are already on again when the
    // error is shown.
    struct TFinally {
      TScheduleRunner* Runner;
      ~TFinally() {
        const TScheduleRunnerEnvironment& E = Runner->FEnv;
        // An exception leaving a destructor would end the program, so errors are caught and shown
        // here.
        try {
          // The server is asked now and not at the start, as it may have been stopped during the
          // walk; the timers then stay off.
          if (E.SetTimers && E.ServerRunning && E.ServerRunning()) E.SetTimers(true);
          if (E.SchedulesChanged) E.SchedulesChanged();
        } catch (const std::exception& Error) {
          diridi::MessageDlg(diridi::ToWide(AnsiString(Error.what())), diridi::mtError, {diridi::mbOK});
        }
      }
    } Finally{this};
    Walk(RunNow);
  } catch (const std::exception& E) {
    diridi::MessageDlg(diridi::ToWide(AnsiString(E.what())), diridi::mtError, {diridi::mbOK});
  }
}

void TScheduleRunner::Walk(bool RunNow) {
  // The numbers are gathered before any run, because runs edit rows of the same table. A row
  // deleted in the meantime is simply not found later.
  std::vector<Integer> Numbers;
  if (RunNow) {
    // 0 stands for no selection and leaves the list empty, so nothing runs.
    const Integer Selected = FEnv.SelectedSchedule ? FEnv.SelectedSchedule() : 0;
    if (Selected != 0) Numbers.push_back(Selected);
  } else {
    auto T = ScheduleTable();
    for (T->First(); !T->Eof(); T->Next()) Numbers.push_back(FieldInteger(*T, u"Number"));
  }
  for (Integer N : Numbers) {
    AnsiString Name;
    try {
      if (!RunNow) {
        // Due: the server's time now is later than the row's next run.
        auto T = FindSchedule(N);
        if (T == nullptr) continue;
        const TDateTime Next = FieldDateTime(*T, u"Next Run Time");
        // Strictly later: with a next run of 14:00:00 the row is not yet due at 14:00:00 but is at
        // 14:00:01. Run now skips this test, so a disabled row can be run by hand.
        if (!FieldBoolean(*T, u"Enabled") || Next == 0 || !(ServerTime() > Next)) continue;
      }
      if (!RunSchedule(N, RunNow)) return;  // a template that cannot be loaded ends the walk
    } catch (const std::exception& E) {
      // A row that fails outside the guarded steps is put off like one
      // whose template cannot be loaded, so it cannot block the rows
      // after it on every tick.
      try {
        // Looked up afresh, since the failed run's own table object is gone by now.
        auto T = FindSchedule(N);
        if (T != nullptr) {
          Name = FieldTextOrEmpty(*T, u"Schedule Name");
          LogScheduleError(Name, kErrorRunningSchedulesText, E.what());
          AdvanceRunTimes(*T, RunNow);
        } else {
          LogScheduleError(Name, kErrorRunningSchedulesText, E.what());
        }
      } catch (const std::exception& Again) {
        // Putting the row off has failed too. Name is still empty if the row could not even be
        // looked up.
        LogScheduleError(Name, kErrorRunningSchedulesText, Again.what());
      }
      // The rows after this one wait for the next tick.
      return;
    }
  }
}

void TScheduleRunner::AdvanceRunTimes(diridi::TDIRIDITable& Table, bool RunNow) {
  const TDateTime Now = ServerTime();
  AnsiString Error;
  Table.Edit();
  // Run now leaves the plan alone: a row planned for 14:00 and run by hand at 10:00 gets 10:00 as
  // its last run and still runs at 14:00.
  if (!RunNow) {
    // The timing is read before any field is assigned, so the rule sees the previous "Last Run
    // Time". It gets the server's time and this computer's clock.
    const TNextRunTimes Next = SetNextRunTime(ScheduleTimingOfRow(Table), Now, diridi::Now());
    Table.FieldByName(u"Enabled")->SetAsBoolean(Next.Enabled);
    Table.FieldByName(u"Next Run Time")->SetAsDateTime(Next.NextRunTime);
    Error = Next.Error;
  }
  Table.FieldByName(u"Last Run Time")->SetAsDateTime(Now);
  Table.Post();
  // Logged after Post, so the new times are stored before the error is reported.
  if (!Error.empty()) LogScheduleError(FieldTextOrEmpty(Table, u"Schedule Name"), kNextRunTimeStep, Error);
}

bool TScheduleRunner::RunSchedule(Integer N, bool RunNow) {
  auto Schedule = FindSchedule(N);
  // A row deleted since the walk began counts as done, so the walk goes on to the next one.
  if (Schedule == nullptr) return true;
  diridi::TDIRIDITable& S = *Schedule;
  const AnsiString Name = FieldTextOrEmpty(S, u"Schedule Name");
  TBusy Busy(FEnv.Busy);

  diridi::TReport Report;
  Report.SessionName = "RemoteSession";
  try {
    LoadReportTemplate(Report, FieldInteger(S, u"Report Number"));
  } catch (const std::exception& E) {
    LogScheduleError(Name, kErrorLoadingReportText, E.what());
    // Without this the schedule would stay due and fail again at each tick.
    AdvanceRunTimes(S, RunNow);
    return false;
  }
  Report.Name = FieldTextOrEmpty(S, u"Report Name");
  Report.Template().NoDataBehaviour = diridi::ndBlankPage;
  // The criteria's dates are written and read in the user's regional short
  // date format, whatever formats the program's own texts use.
  diridi::TDIRIDIFormatSettingsGuard Regional(diridi::RegionalSettings().Formats);

  // The saved criteria, and the values templates read back through
  // GetReportPassValue.
  const std::vector<TAppliedFilter> Filters =
      ApplyFilterLines(MemoLines(FieldTextOrEmpty(S, u"Filters")), diridi::Now(), FieldInteger(S, u"Custom From"),
                       FieldInteger(S, u"Custom To"));
  if (DataModuleMain != nullptr) {
    // Cleared first, so that a template cannot read values left by the schedule run before it.
    DataModuleMain->ClearReportPassValues();
    for (const TAppliedFilter& F : Filters) DataModuleMain->SetReportPassValue(F.PassValueName, F.Value);
  }
  AddFilterCriteria(Report, Filters);

  // The sent report: the run's record, whose Number names its archive.
  TSentReportMail Sent;
  {
    auto T = OpenAppDatabaseTable(u"COSentReport");
    T->Append();
    // These fields have the same names in both tables, so one loop copies them; a null becomes an
    // empty text.
    for (const char16_t* Field : {u"Schedule Name", u"Report Name", u"Printer", u"Email Address", u"Email From",
                                  u"Email Subject", u"Email Reply", u"Export Filename", u"Email Message"}) {
      T->FieldByName(Field)->SetAsString(diridi::ToWide(FieldTextOrEmpty(S, Field)));
    }
    for (const char16_t* Field : {u"Report Number", u"Copies"}) {
      T->FieldByName(Field)->SetAsInteger(FieldInteger(S, Field));
    }
    for (const char16_t* Field : {u"Auto Export", u"Use File For Email"}) {
      T->FieldByName(Field)->SetAsBoolean(FieldBoolean(S, Field));
    }
    T->FieldByName(u"Schedule Number")->SetAsInteger(N);
    T->FieldByName(u"Date Created")->SetAsDateTime(ServerTime());
    T->FieldByName(u"Folder")->SetAsInteger(0);
    T->Post();
    // Read after Post, with the table still on the new row, because the archive below is named
    // after its Number.
    Sent = SentReportOfRow(*T);
    T->Close();
  }

  Report.ShowPrintDialog = false;
  Report.ShowAutoSearchDialog = false;
  Report.ShowCancelDialog = false;
  try {
    Report.AllowPrintToArchive = true;
    Report.DeviceType = "ArchiveFile";
    // For Number 42 the file is 42.raf in the archive folder.
    Report.ArchiveFileName = FEnv.ArchiveDir + "\\" + std::to_string(Sent.Number) + ".raf";
    Report.Print();
  } catch (const std::exception& E) {
    LogScheduleError(Sent.ScheduleName, kErrorGeneratingReportText, E.what());
  }

  // Handed to the mailer below. It stays false when no export was asked for.
  bool ExportFailed = false;
  if (FieldBoolean(S, u"Auto Export")) {
    try {
      Report.AllowPrintToFile = true;
      Report.TextFileName = Sent.ExportFilename;
      Report.DeviceType = ExportDeviceForFile(Sent.ExportFilename);
      Report.Print();
    } catch (const std::exception& E) {
      ExportFailed = true;
      LogScheduleError(Sent.ScheduleName, kErrorExportingReportText, E.what());
    }
  }

  // Comes after the export so that the mailer can be told whether the export failed.
  if (FieldBoolean(S, u"Auto Email")) FMailer->SendMailwithAttachment(Report, Sent, ExportFailed);

  if (FieldBoolean(S, u"Auto Print")) {
    try {
      Report.PrinterName = FieldTextOrEmpty(S, u"Printer");
      Report.Copies = FieldInteger(S, u"Copies");
      Report.DeviceType = "Printer";
      Report.Print();
    } catch (const std::exception& E) {
      LogScheduleError(Sent.ScheduleName, kErrorPrintingReportText, E.what());
    }
  }

  // Reached even when an output above failed and was logged, so a broken printer does not make the
  // same report run again at the next tick.
  AdvanceRunTimes(S, RunNow);
  return true;
}

void TScheduleRunner::MissedSchedulesAnswered(bool RunThem) {
  if (RunThem) return;  // the timer's next walk runs them
  try {
    auto T = ScheduleTable();
    // Rows are edited during the walk. That is sound because the order is by "Number", which is
    // not changed, so a posted row keeps its place.
    for (T->First(); !T->Eof(); T->Next()) {
      const TDateTime Next = FieldDateTime(*T, u"Next Run Time");
      // A row due exactly now is included here, unlike in the timer's walk, which waits until the
      // time has passed.
      const TDateTime Now = ServerTime();
      // The rows the question counted: due at or before the server's time.
      if (!FieldBoolean(*T, u"Enabled") || Next == 0 || Next > Now) continue;
      const TNextRunTimes Skipped = SkipMissedRun(ScheduleTimingOfRow(*T), Now, diridi::Now());
      T->Edit();
      T->FieldByName(u"Enabled")->SetAsBoolean(Skipped.Enabled);
      T->FieldByName(u"Next Run Time")->SetAsDateTime(Skipped.NextRunTime);
      T->Post();
      if (!Skipped.Error.empty()) {
        LogScheduleError(FieldTextOrEmpty(*T, u"Schedule Name"), kNextRunTimeStep, Skipped.Error);
      }
    }
    // Reached even if no row was due, but not after an error.
    if (FEnv.SchedulesChanged) FEnv.SchedulesChanged();
  } catch (const std::exception& E) {
    diridi::MessageDlg(diridi::ToWide(AnsiString(E.what())), diridi::mtError, {diridi::mbOK});
  }
}

}  // namespace backoffice
