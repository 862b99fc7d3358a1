// The schedule runner in process against the stand-in: a due schedule runs
// every step (archive, export with its filter lines, mail to an SMTP sink,
// print to the spool sink, run times), run now, the template that cannot be
// loaded, an error outside the guarded steps, the missed-schedules "No",
// and the export devices read back by outside readers.
#include "backoffice/schedules/runner/schedule_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "backoffice/common/tests/backoffice_test_environment.h"
#include "backoffice/data/program_options.h"
#include "backoffice/data/report_pass_function.h"
#include "backoffice/schedules/mail/tests/schedule_test_support.h"
#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/dataset/variant.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"
#include "platform/report/archive/archive_file.h"
#include "platform/report/devices/print_sink.h"
#include "platform/report/template/report_template.h"
#include "platform/ui/tray_icon.h"

namespace backoffice {
namespace {

using diridi::AnsiString;
using diridi::EncodeDate;
using diridi::EncodeDateTime;
using diridi::EncodeTime;
using diridi::TDateTime;
using diridi::Variant;
using testing::RunAppSQL;
using testing::TModuleHome;
using testing::TSharedStandIn;
using testing::kScheduleArchiveDir;
using testing::kScheduleTempDir;

// An engine path, not a host path; OsPath maps it before a test opens the result. SetUp creates
// this folder, so an export to any other folder depends on that folder being there already.
constexpr const char* kExportDir = "c:\\Pellmore\\Exports";

// A schedule row's fields; the rest stay empty.
using TFields = std::map<std::u16string, Variant>;

// Runs a real TScheduleRunner whose clock, timers, tray, sleep and server state all come from
// members of this fixture. A test adds rows with AddSchedule, builds a runner from Environment,
// calls it, then checks the tables, the files and the recorded calls. The environment points back
// into the fixture, so a runner must not outlive the test body.
class ScheduleRunnerTest : public ::testing::Test {
 protected:
  // One server serves the whole suite. The assertion at the top of SetUp stops each test early if
  // it did not start.
  static void SetUpTestSuite() { TSharedStandIn::Start("SCHED1"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }

  void SetUp() override {
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({}));
    // The mail test expects a date inside an attachment name, so the format must not depend on the
    // host's locale.
    auto& F = diridi::RegionalSettings().Formats;
    F.ShortDateFormat = "m/d/yyyy";
    F.DateSeparator = '/';
    // Tests expect sent report numbers to start at 1, and one test drops two of these tables, so
    // each test needs them made anew.
    for (const char16_t* T : {u"COReportSchedule", u"COSentReport", u"COErrorLog"}) testing::MakeCOTable(T);
    // A test that mails sets the port itself, because a sink's port is known only once the sink
    // exists.
    for (const char* Key : {kOptionSmtpPortType, kOptionEmailLoginName, kOptionSmtpPort}) Option(Key, "");
    Option(kOptionSmtpServer, "127.0.0.1");
    Option(kOptionEmailFromDefault, "store@norvale.test");
    for (const char* Dir : {kScheduleTempDir, kScheduleArchiveDir, kExportDir}) {
      std::filesystem::create_directories(diridi::EnginePathToOSPath(Dir));
    }
    std::filesystem::create_directories(Spool());
    // The mail and print test picks Office, the second name, so its job shows that the schedule's
    // own printer was used and not simply the first one listed.
    std::ofstream(Spool() + "/printers") << "Front Desk\nOffice\n";
    diridi::SetReportPrintSink(diridi::CreateSpoolPrintSink(Spool()));
    RegisterGetReportPassValue();
    // The first date is the day of FNow and the second is the day before it, 2024 being a leap
    // year.
    for (const std::u16string& SQL : testing::ScheduledSalesOrders("2024-03-01", "2024-02-29")) RunAppSQL(SQL);
    // AddSchedule puts this number in its default row, so the template has to be stored before any
    // schedule is added.
    ReportNumber = testing::AddReportTemplate(u"RemoteSession", u"SystemDatabase", "Scheduled Sales",
                                              testing::kScheduledSalesTemplate);
  }

  // Undoes the process-wide changes of SetUp: the registered function, the print sink and the
  // regional settings. GoogleTest calls it even when an assertion in SetUp has failed.
  void TearDown() override {
    UnregisterGetReportPassValue();
    diridi::SetReportPrintSink(nullptr);
    diridi::RegionalSettings() = FSaved;
  }

  // A host path, unlike the export, archive and temp folders, so it is used without OsPath.
  std::string Spool() const { return Home.Dir() + "/spool"; }
  static void Option(const char* Key, const AnsiString& Value) { DataModuleMain->SetAppOptionString(Key, Value); }
  static std::string OsPath(const AnsiString& EnginePath) { return diridi::EnginePathToOSPath(EnginePath); }

  // A due daily schedule of the test's report with no outputs, changed by Fields.
  int AddSchedule(const char* Name, const TFields& Fields = {}) {
    // Defaults for a schedule that is due: TDateTime counts in days, so FNow - 1.0 / 24 is one
    // hour back, 09:00 on 1 March. With no output fields set, a run of this row only archives the
    // report and records it.
    TFields All{{u"Schedule Name", Variant(diridi::ToWide(Name))},
                {u"Report Number", Variant(ReportNumber)},
                {u"Report Name", Variant(std::u16string(u"Scheduled Sales"))},
                {u"Enabled", Variant(true)},
                {u"Type", Variant(std::u16string(u"Daily"))},
                {u"Time", Variant::FromDate(EncodeTime(6, 0, 0, 0))},
                {u"Start Date", Variant::FromDate(EncodeDate(2024, 1, 1))},
                {u"Frequency", Variant(1)},
                {u"Copies", Variant(1)},
                {u"Next Run Time", Variant::FromDate(FNow - 1.0 / 24)}};
    // Assignment through the key replaces a default or adds a new field. Passing only Type = Once,
    // for example, keeps the report, the time and the due Next Run Time.
    for (const auto& [Field, Value] : Fields) All[Field] = Value;
    diridi::TDIRIDITable T(nullptr);
    testing::OpenAppTable(T, u"COReportSchedule");
    T.Append();
    for (const auto& [Field, Value] : All) T.FieldByName(Field)->SetValue(Value);
    T.Post();
    // The number is not among the fields set above; it is read back after Post, while the cursor
    // is still on the new row.
    const int N = T.FieldByName(u"Number")->AsInteger();
    T.Close();
    return N;
  }

  // A field of schedule N.
  static Variant ScheduleField(int N, const char16_t* Field) {
    // Opens the table afresh, so the tests compare what was stored and not what a runner holds in
    // memory. The check on FindKey is an EXPECT because ASSERT cannot be used in a function that
    // returns a value; a missing row is reported, but the read still goes on.
    diridi::TDIRIDITable T(nullptr);
    testing::OpenAppTable(T, u"COReportSchedule", u"Number");
    EXPECT_TRUE(T.FindKey({Variant(N)}));
    return T.FieldByName(Field)->Value();
  }

  // "Schedule Name|Number" of each sent report.
  static std::vector<std::string> SentReports() {
    diridi::TDIRIDITable T(nullptr);
    // Opened on the Number index, so the rows come back in the order of their numbers and can be
    // compared with a fixed list.
    testing::OpenAppTable(T, u"COSentReport", u"Number");
    std::vector<std::string> Rows;
    for (T.First(); !T.Eof(); T.Next()) {
      Rows.push_back(diridi::MessageText(T.FieldByName(u"Schedule Name")->AsString()) + "|" +
                     std::to_string(T.FieldByName(u"Number")->AsInteger()));
    }
    return Rows;
  }

  // The lambdas capture the fixture and read its members when they are called, not when the
  // environment is built. Changing FNow, Selected or Running therefore affects a runner that
  // already exists.
  TScheduleRunnerEnvironment Environment() {
    TScheduleRunnerEnvironment E;
    E.TempDir = kScheduleTempDir;
    E.ArchiveDir = kScheduleArchiveDir;
    // The clock stands still, which lets the tests compare Last Run Time with FNow for exact
    // equality.
    E.ServerTime = [this] { return FNow; };
    E.Tray = &Tray;
    E.ShowErrorLogLink = [this] { ++LinkShown; };
    E.SetTimers = [this](bool On) { Timers.push_back(On); };
    E.ServerRunning = [this] { return Running; };
    E.SelectedSchedule = [this] { return Selected; };
    E.SchedulesChanged = [this] { ++Refreshed; };
    // Records the requested pause without waiting, so tests that provoke retries stay fast.
    E.Sleep = [this](int Ms) { Sleeps.push_back(Ms); };
    return E;
  }

  // Gives each balloon as "Title|Text", in the order shown.
  std::vector<std::string> Balloons() const {
    std::vector<std::string> B;
    for (const auto& Shown : Tray.Balloons()) {
      B.push_back(diridi::MessageText(Shown.Title) + "|" + diridi::MessageText(Shown.Text));
    }
    return B;
  }

  // Ten o'clock lies after the default schedule time of 06:00, so the next daily run computed from
  // here is 06:00 on 2 March and not later on the same day.
  TDateTime FNow = EncodeDateTime(2024, 3, 1, 10, 0, 0, 0);
  int ReportNumber = 0;
  diridi::TRecordingTrayIcon Tray;
  int LinkShown = 0;
  std::vector<bool> Timers;
  // While this is true the runner starts the timers again after a walk; when it is false they stay
  // stopped.
  bool Running = true;
  int Selected = 0;
  int Refreshed = 0;
  std::vector<int> Sleeps;
  // Copied when the fixture is constructed, before SetUp changes the formats, so TearDown can put
  // the original settings back.
  diridi::TRegionalSettings FSaved = diridi::RegionalSettings();
  // Falls back to port 0 when the server did not start, so that construction does not dereference
  // null and SetUp can report the failure.
  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
};

// Three schedules share one walk: one with every output, one of type Once with none, and one that
// is not yet due. Together they show that outputs belong to their own schedule and that run times
// are written for the rows that ran.
TEST_F(ScheduleRunnerTest, DueScheduleRunsEveryStepAndWritesItsRunTimes) {
  diridi::TSmtpSink Sink("plain", Home.Dir() + "/sink");
  ASSERT_NE(Sink.Port(), 0);
  // Must be set before the run, since the sink chooses its port when it is constructed.
  Option(kOptionSmtpPort, std::to_string(Sink.Port()));
  const AnsiString Export = AnsiString(kExportDir) + "\\sales.TXT";
  // The filter lines are separated by CRLF and their parts by semicolons. The second line narrows
  // the customers to names starting with "Zed Alp", which the comparison of the exported text
  // relies on.
  const int Daily = AddSchedule(
      "Morning sales",
      {{u"Filters", Variant(std::u16string(u"Business Day;0;0;Orders;False;1;\r\nCustomer Name;6;;Orders;False;"
                                           u"Zed Alp%;\r\n"))},
       {u"Auto Export", Variant(true)},
       {u"Export Filename", Variant(diridi::ToWide(Export))},
       {u"Auto Email", Variant(true)},
       {u"Email Address", Variant(std::u16string(u"boss@norvale.test\r\n"))},
       {u"Email Subject", Variant(std::u16string(u"Report Title"))},
       {u"Auto Print", Variant(true)},
       {u"Printer", Variant(std::u16string(u"Office"))},
       {u"Copies", Variant(2)}});
  // Has no outputs, yet it still gets an archive and a sent report row.
  const int Once = AddSchedule("One time", {{u"Type", Variant(std::u16string(u"Once"))}});
  // Next Run Time equal to the server's time is not yet due.
  const int Later = AddSchedule("Later", {{u"Next Run Time", Variant::FromDate(FNow)}});

  TScheduleRunner Runner(Environment());
  Runner.RunScheduledReports(false);

  // The number in each row also names the archive file, so these two runs must have left 1.raf and
  // 2.raf. Later is absent because it was not due.
  EXPECT_EQ(SentReports(), (std::vector<std::string>{"Morning sales|1", "One time|2"}));
  EXPECT_EQ(testing::ErrorLogRows(), std::vector<std::string>{});
  // The archive reads back.
  const diridi::TPageModel Pages = diridi::ReadArchiveFile(AnsiString(kScheduleArchiveDir) + "\\1.raf");
  EXPECT_FALSE(Pages.Pages.empty());
  EXPECT_TRUE(std::filesystem::exists(OsPath(AnsiString(kScheduleArchiveDir) + "\\2.raf")));
  // Exactly the rows of the day with the customer prefix, and the pass value.
  EXPECT_EQ(diridi::FileBytes(OsPath(Export)), testing::kScheduledSalesText);
  // The mail.
  ASSERT_EQ(Sink.MessageCount(), 1);
  const testing::TReceivedMail M = testing::ReceivedMail(Sink, 1, Home.Dir());
  // The schedule stores the words "Report Title" as its subject, and the mail carries the report's
  // name in their place.
  EXPECT_EQ(M.Subject, "Scheduled Sales");
  EXPECT_EQ(M.To, "boss@norvale.test");
  // The short date of FNow is 3/1/2024; slashes cannot stand in a file name, so dashes replace
  // them.
  EXPECT_EQ(M.AttachmentName, "Scheduled Sales (3-1-2024).pdf");
  // The PDF is still in the temp folder after the run, which makes a byte for byte comparison
  // possible.
  EXPECT_EQ(M.Attachment, diridi::FileBytes(OsPath(AnsiString(kScheduleTempDir) + "\\Scheduled Sales (3-1-2024).pdf")));
  // The print job.
  const std::string Job = diridi::FileBytes(Spool() + "/job-1.txt");
  EXPECT_NE(Job.find("printer=Office"), std::string::npos) << Job;
  EXPECT_NE(Job.find("copies=2"), std::string::npos) << Job;
  // Two copies are one job with a copy count, and One time prints nothing, so a second job file
  // would mean a mistake in either.
  EXPECT_FALSE(std::filesystem::exists(Spool() + "/job-2.txt"));
  // Run times.
  EXPECT_EQ(ScheduleField(Daily, u"Next Run Time").AsDate(), EncodeDateTime(2024, 3, 2, 6, 0, 0, 0));
  EXPECT_EQ(ScheduleField(Daily, u"Last Run Time").AsDate(), FNow);
  // A schedule of type Once is finished after its run: it is disabled and its next time reads as
  // 0.
  EXPECT_FALSE(ScheduleField(Once, u"Enabled").AsBoolean());
  EXPECT_EQ(ScheduleField(Once, u"Next Run Time").AsDate(), 0);
  EXPECT_EQ(ScheduleField(Later, u"Next Run Time").AsDate(), FNow);
  EXPECT_TRUE(ScheduleField(Later, u"Last Run Time").IsNull());
  // Each run starts from no pass values: the last one had no filters.
  EXPECT_EQ(DataModuleMain->GetReportPassValue("Orders Customer Name"), "");
  // The timers are stopped before the walk and started again after it, so no timer can begin a
  // second walk in between.
  EXPECT_EQ(Timers, (std::vector<bool>{false, true}));
  // The list is refreshed once for the whole walk, although two schedules ran.
  EXPECT_EQ(Refreshed, 1);
}

// Passing true runs the selected schedule even though it is not due and the server is stopped. The
// unreachable mail server must not undo the run itself.
TEST_F(ScheduleRunnerTest, RunNowKeepsTheNextRunTimeAndARefusedMailIsOneRow) {
  int Closed = 0;
  {
    // The sink lives only long enough to obtain a free port. Once it is destroyed nothing listens
    // there, so the connection is refused.
    diridi::TSmtpSink Gone("plain", Home.Dir() + "/gone");
    Closed = Gone.Port();
  }
  Option(kOptionSmtpPort, std::to_string(Closed));
  // Two days ahead, so a walk over due schedules would pass this row by.
  const TDateTime Next = FNow + 2;
  Selected = AddSchedule("Once later", {{u"Type", Variant(std::u16string(u"Once"))},
                                        {u"Next Run Time", Variant::FromDate(Next)},
                                        {u"Auto Email", Variant(true)},
                                        {u"Email Address", Variant(std::u16string(u"boss@norvale.test\r\n"))}});
  Running = false;
  TScheduleRunner Runner(Environment());
  Runner.RunScheduledReports(true);
  EXPECT_EQ(SentReports(), std::vector<std::string>{"Once later|1"});
  // After a scheduled run a Once row would be disabled with its next time cleared. Run now changes
  // only Last Run Time, so the planned run still takes place.
  EXPECT_TRUE(ScheduleField(Selected, u"Enabled").AsBoolean());
  EXPECT_EQ(ScheduleField(Selected, u"Next Run Time").AsDate(), Next);
  EXPECT_EQ(ScheduleField(Selected, u"Last Run Time").AsDate(), FNow);
  // Five pauses of one second are requested while the mail server refuses, and they still lead to
  // a single log row and a single balloon.
  EXPECT_EQ(Sleeps, (std::vector<int>{1000, 1000, 1000, 1000, 1000}));
  const std::vector<std::string> Rows = testing::ErrorLogRows();
  ASSERT_EQ(Rows.size(), 1u);
  // The first 43 characters cover the schedule name, the step and both separators. The detail
  // after them is left out of the comparison.
  EXPECT_EQ(Rows[0].substr(0, 43), "Once later|Error connecting to mail server|");
  EXPECT_EQ(Balloons(), std::vector<std::string>{"Report error|Error connecting to mail server"});
  EXPECT_EQ(LinkShown, 1);
  EXPECT_EQ(Timers, std::vector<bool>{false});  // the report server is stopped
}

// A failed load is logged under its step and stops the walk, but the failing row is still moved
// on. Otherwise it would come first again in the next walk and block the schedules behind it.
TEST_F(ScheduleRunnerTest, TemplateThatCannotBeLoadedEndsTheWalk) {
  // No template is stored under this number.
  const int Broken = AddSchedule("Broken", {{u"Report Number", Variant(99999)}});
  const int Good = AddSchedule("Good");
  TScheduleRunner Runner(Environment());
  Runner.RunScheduledReports(false);
  const std::vector<std::string> Rows = testing::ErrorLogRows();
  ASSERT_EQ(Rows.size(), 1u);
  EXPECT_EQ(Rows[0].substr(0, 28), "Broken|Error loading report|");
  EXPECT_EQ(Balloons(), std::vector<std::string>{"Report error|Error loading report"});
  EXPECT_EQ(SentReports(), std::vector<std::string>{});
  // The broken row is put off; the good one waits for the next walk.
  EXPECT_EQ(ScheduleField(Broken, u"Next Run Time").AsDate(), EncodeDateTime(2024, 3, 2, 6, 0, 0, 0));
  EXPECT_EQ(ScheduleField(Broken, u"Last Run Time").AsDate(), FNow);
  EXPECT_TRUE(ScheduleField(Good, u"Last Run Time").IsNull());
  EXPECT_EQ(Timers, (std::vector<bool>{false, true}));
  // The clock has not moved. Broken is now due on 2 March at 06:00 and is passed over, while Good
  // is still due since 09:00 and runs. It gets number 1 because the failed run left no sent report
  // row.
  Runner.RunScheduledReports(false);
  EXPECT_EQ(SentReports(), std::vector<std::string>{"Good|1"});
  EXPECT_EQ(testing::ErrorLogRows().size(), 1u);
}

TEST_F(ScheduleRunnerTest, TemplateImportedWithoutAHeaderRunsToo) {
  // The stand-in's stored samples hold the stream from the first byte.
  diridi::TDIRIDIQuery Item(nullptr);
  Item.SetSessionName(u"RemoteSession");
  Item.SetDatabaseName(u"SystemDatabase");
  // The sample is looked up by name because its number is not known to the test.
  Item.SetSQL(u"SELECT \"Number\" FROM ReportItem WHERE \"Name\" = 'Daily Sales'");
  Item.Open();
  ASSERT_FALSE(Item.Eof());
  const int Sample = Item.FieldByName(u"Number")->AsInteger();
  AddSchedule("Sample", {{u"Report Number", Variant(Sample)},
                         {u"Auto Export", Variant(true)},
                         {u"Export Filename", Variant(std::u16string(u"c:\\Pellmore\\Exports\\sample.htm"))}});
  TScheduleRunner Runner(Environment());
  Runner.RunScheduledReports(false);
  EXPECT_EQ(testing::ErrorLogRows(), std::vector<std::string>{});
  EXPECT_EQ(SentReports(), std::vector<std::string>{"Sample|1"});
  // Finding the report's title in the HTML shows that the template was really loaded and rendered,
  // not just that a file was created.
  EXPECT_NE(diridi::FileBytes(OsPath("c:\\Pellmore\\Exports\\sample.htm")).find("Daily Sales"), std::string::npos);
}

// Covers failures that no single step catches. They are logged under the schedule being run, and
// if even the schedules cannot be read, the error becomes a message instead.
TEST_F(ScheduleRunnerTest, ErrorOutsideTheStepsIsLoggedUnderTheScheduleAndPutsItOff) {
  const int First = AddSchedule("First");
  const int Second = AddSchedule("Second");
  testing::DropAppTable(u"COSentReport");  // the run's record cannot be written
  TScheduleRunner Runner(Environment());
  Runner.RunScheduledReports(false);
  const std::vector<std::string> Rows = testing::ErrorLogRows();
  ASSERT_EQ(Rows.size(), 1u);
  EXPECT_EQ(Rows[0].substr(0, 30), "First|Error running schedules|");
  // The row must be longer than the 30 character prefix, so the error's own text has to follow the
  // step.
  EXPECT_GT(Rows[0].size(), 30u);
  EXPECT_EQ(ScheduleField(First, u"Next Run Time").AsDate(), EncodeDateTime(2024, 3, 2, 6, 0, 0, 0));
  EXPECT_TRUE(ScheduleField(Second, u"Last Run Time").IsNull());  // the walk ended
  EXPECT_EQ(Timers, (std::vector<bool>{false, true}));          // re-armed all the same
  // The log could take the error, so no message was raised.
  EXPECT_EQ(Home.Messages(), std::vector<std::string>{});
  // Nothing escapes even when the schedules cannot be read at all.
  testing::DropAppTable(u"COReportSchedule");
  Runner.RunScheduledReports(false);
  // With the schedule table gone as well, the failure shows up as one message and the call still
  // returns normally.
  ASSERT_EQ(Home.Messages().size(), 1u);
  EXPECT_EQ(Timers, (std::vector<bool>{false, true, false, true}));
}

TEST_F(ScheduleRunnerTest, FailedExportIsLoggedAndItsFileIsNotMailed) {
  diridi::TSmtpSink Sink("plain", Home.Dir() + "/sink");
  // The sink is reachable, so a count of zero messages at the end means that no mail was attempted
  // successfully for want of a file, not for want of a server.
  Option(kOptionSmtpPort, std::to_string(Sink.Port()));
  // SetUp does not create the folder Missing, so the export fails. Use File For Email makes the
  // mail depend on that exported file.
  AddSchedule("No folder", {{u"Auto Export", Variant(true)},
                            {u"Export Filename", Variant(std::u16string(u"c:\\Pellmore\\Missing\\sales.pdf"))},
                            {u"Auto Email", Variant(true)},
                            {u"Use File For Email", Variant(true)},
                            {u"Email Address", Variant(std::u16string(u"boss@norvale.test\r\n"))}});
  TScheduleRunner Runner(Environment());
  Runner.RunScheduledReports(false);
  const std::vector<std::string> Rows = testing::ErrorLogRows();
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0].substr(0, 33), "No folder|Error exporting report|");
  // The whole row is compared here: this step adds no detail, so nothing follows the last
  // separator.
  EXPECT_EQ(Rows[1], "No folder|Report not generated for email|");
  EXPECT_EQ(Sink.MessageCount(), 0);
}

// Answering false moves the enabled rows that are due to their next time without running them.
// Disabled rows and rows due later keep their times.
TEST_F(ScheduleRunnerTest, MissedSchedulesNoMovesDueRowsOnWithoutRunningThem) {
  const TDateTime Past = FNow - 1;
  // Differs from both FNow and Past, so any write to Last Run Time would show.
  const TDateTime LastRun = FNow - 3;
  struct TCase {
    const char* Name;
    TFields Fields;
    // Enabled and Next are the values expected after the answer, not the starting ones.
    bool Enabled;
    TDateTime Next;
  };
  const TCase Cases[] = {
      {"Once", {{u"Type", Variant(std::u16string(u"Once"))}}, false, 0},
      {"Daily", {}, true, EncodeDateTime(2024, 3, 2, 6, 0, 0, 0)},
      {"Weekly without days",
       {{u"Type", Variant(std::u16string(u"Weekly"))}, {u"Days", Variant(std::u16string(u""))}},
       true,
       0},
      {"Disabled", {{u"Enabled", Variant(false)}}, false, Past},
      {"Not due", {{u"Next Run Time", Variant::FromDate(FNow + 1)}}, true, FNow + 1},
      // Counted by the missed-schedules question, so moved on as well.
      {"Due this instant", {{u"Next Run Time", Variant::FromDate(FNow)}}, true, EncodeDateTime(2024, 3, 2, 6, 0, 0, 0)},
  };
  std::vector<int> Numbers;
  for (const TCase& C : Cases) {
    TFields F = C.Fields;
    // Rows become due a day ago unless the case brings its own time, as the last two do.
    if (F.count(u"Next Run Time") == 0) F[u"Next Run Time"] = Variant::FromDate(Past);
    F[u"Last Run Time"] = Variant::FromDate(LastRun);
    Numbers.push_back(AddSchedule(C.Name, F));
  }
  TScheduleRunner Runner(Environment());
  Runner.MissedSchedulesAnswered(false);
  for (std::size_t I = 0; I < std::size(Cases); ++I) {
    EXPECT_EQ(ScheduleField(Numbers[I], u"Enabled").AsBoolean(), Cases[I].Enabled) << Cases[I].Name;
    EXPECT_EQ(ScheduleField(Numbers[I], u"Next Run Time").AsDate(), Cases[I].Next) << Cases[I].Name;
    EXPECT_EQ(ScheduleField(Numbers[I], u"Last Run Time").AsDate(), LastRun) << Cases[I].Name;
  }
  EXPECT_EQ(SentReports(), std::vector<std::string>{});
  const std::vector<std::string> Rows = testing::ErrorLogRows();
  ASSERT_EQ(Rows.size(), 1u);
  // Cuts the row before its second separator. The first follows the 19 characters of "Weekly
  // without days", so the inner search starts at position 20 and the detail text is dropped.
  EXPECT_EQ(Rows[0].substr(0, Rows[0].find('|', Rows[0].find('|') + 1)),
            std::string("Weekly without days|") + kNextRunTimeStep);
  // "Yes" leaves them for the next walk.
  Runner.MissedSchedulesAnswered(true);
  EXPECT_EQ(SentReports(), std::vector<std::string>{});
}

// Exports the same report once per format and checks each file through the text that ExportText
// returns for it. The upper case extensions also show that their case does not matter.
TEST_F(ScheduleRunnerTest, ExportsReadBackByOutsideReaders) {
  struct TCase {
    const char* File;
    const char* Expected;  // in the reader's text
  };
  const TCase Cases[] = {
      {"out.PDF", "Zed Alpine"},
      {"out.XLS", "Zed Alpine"},
      {"out.TXT", "95004\tZed Alpine"},
      {"out.HTM", "Zed Alpine"},
      {"out.RTF", "Zed Alpine"},
      {"out.JPG", "JPEG image data"},
      {"out.BMP", "PC bitmap"},
      {"out.RET", "Zed Alpine"},
      {"out.WK1", "95004\tZed Alpine"},  // no device of its own: text
  };
  // One row serves all the formats; only its file name changes between runs, and run now does not
  // care whether it is due.
  Selected = AddSchedule("Exports", {{u"Auto Export", Variant(true)},
                                     {u"Filters", Variant(std::u16string(u"Customer Name;6;;Orders;False;Zed Alp%;\r\n"))}});
  TScheduleRunner Runner(Environment());
  for (const TCase& C : Cases) {
    const AnsiString Export = AnsiString(kExportDir) + "\\" + C.File;
    {
      // The inner scope ends the table's life before the run, so the edit is posted and its cursor
      // is gone when the runner reads the row.
      diridi::TDIRIDITable T(nullptr);
      testing::OpenAppTable(T, u"COReportSchedule", u"Number");
      ASSERT_TRUE(T.FindKey({Variant(Selected)}));
      T.Edit();
      T.FieldByName(u"Export Filename")->SetAsString(diridi::ToWide(Export));
      T.Post();
    }
    Runner.RunScheduledReports(true);
    const std::string Text = testing::ExportText(OsPath(Export));
    EXPECT_NE(Text.find(C.Expected), std::string::npos) << C.File << "\n" << Text;
  }
  // Checked once after all the formats, so an error logged by any of the runs fails the test.
  EXPECT_EQ(testing::ErrorLogRows(), std::vector<std::string>{});
}

}  // namespace
}  // namespace backoffice
