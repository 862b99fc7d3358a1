// The schedule editor offscreen against the stand-in (its clock at
// 1 March 2024, 10:00), with "COReportSchedule" and "COEmails" laid out as
// the data creator makes them and report templates of its own in
// "ReportItem": creating, editing, cancelling and deleting schedules, the
// run time recomputed only when the timing changed, validation, filters
// chosen through the report layer's standard search dialog, the address
// book and the export file's save dialog. Modal dialogs the editor opens are
// answered by a timer that watches for them.
#include "backoffice/schedules/editor/schedule_entry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "backoffice/common/tests/central_office_tables.h"
#include "backoffice/common/tests/dialog_screenshot.h"
#include "backoffice/data/program_options.h"
#include "backoffice/help/help_viewer.h"
#include "backoffice/data/tests/data_test_support.h"
#include "backoffice/schedules/mail/tests/schedule_test_support.h"
#include "backoffice/schedules/picker/select_report.h"
#include "backoffice/schedules/rules/filter_lines.h"
#include "backoffice/schedules/rules/run_time_rules.h"
#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"
#include "platform/os/clock.h"
#include "platform/report/gui/search_dialog.h"
#include "platform/report/template/report_template.h"
#include "platform/ui/pickers.h"

namespace backoffice {
namespace {

using diridi::AnsiString;
using diridi::EncodeDate;
using diridi::EncodeTime;
using diridi::Integer;
using diridi::TDateTime;
using testing::FindChild;
using testing::TModuleHome;
using testing::TSharedStandIn;

// Answers the next modal dialog that opens with Answer (polling every
// 20 ms); stops with the test.
class TEntryModalAnswer {
 public:
  // Must be built before the call that opens the dialog: that call runs its own event loop and
  // does not return until the dialog closes, so the answer has to come from a timer tick inside
  // that loop.
  explicit TEntryModalAnswer(std::function<void(QWidget*)> Answer) : FAnswer(std::move(Answer)) {
    FTimer.setInterval(20);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      QWidget* Modal = QApplication::activeModalWidget();
      // No modal dialog yet, or the ignored one is on top: the timer keeps running and looks again
      // 20 ms later.
      if (Modal == nullptr || Modal == FIgnore) return;
      // Stopped before FAnswer runs, because the answer may itself spin an event loop, and a
      // further tick there would answer a second time.
      FTimer.stop();
      Answered = true;
      FAnswer(Modal);
    });
    FTimer.start();
  }
  // A modal dialog already open (the editor itself) that is not the one.
  void Ignore(QWidget* Widget) { FIgnore = Widget; }
  // Stays false when no dialog came up, which tells a test that the call under test returned
  // without asking anything.
  bool Answered = false;

 private:
  std::function<void(QWidget*)> FAnswer;
  // A member, so its destruction ends the polling and the connection; the lambda holds this and
  // must not run after the object has gone.
  QTimer FTimer;
  QWidget* FIgnore = nullptr;
};

// Sets just the name, the pipeline and the type; the operator and the value keep the defaults of
// TReportSearchField.
diridi::TReportSearchField EntrySearchField(const char* Field, const char* Pipeline, diridi::TSearchDataType Type) {
  diridi::TReportSearchField F;
  F.FieldName = Field;
  F.DataPipeline = Pipeline;
  F.DataType = Type;
  return F;
}

// A "ReportItem" row holding Template behind the 1385-byte header stored
// templates carry; its Number.
Integer EntryAddReport(const char* Name, const diridi::TReportTemplate& Template) {
  // Goes through the same session and database names as the other tables of these tests, but into
  // "SystemDatabase", where the reports live, not "AppDatabase", where the schedules are.
  diridi::TDIRIDITable Items(nullptr);
  Items.SetSessionName(u"RemoteSession");
  Items.SetDatabaseName(u"SystemDatabase");
  Items.SetTableName(u"ReportItem");
  Items.Open();
  // The header is only zeros here; what matters is its length, since the template stream must
  // start at offset 1385.
  std::vector<diridi::Byte> Blob(1385, 0);
  const std::vector<diridi::Byte> Stream = Template.SaveToBinary();
  // The stream is appended to the header, so the blob is 1385 bytes longer than what SaveToBinary
  // returned.
  Blob.insert(Blob.end(), Stream.begin(), Stream.end());
  Items.Append();
  Items.FieldByName(u"Folder Number")->SetAsInteger(1);
  Items.FieldByName(u"Name")->SetAsString(diridi::ToWide(Name));
  Items.FieldByName(u"Template")->SetValue(diridi::Variant::FromBytes(Blob));
  Items.Post();
  // Number is not assigned above, so it is read back after Post, while the table still stands on
  // the new row.
  return Items.FieldByName(u"Number")->AsInteger();
}

class ScheduleEntryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TSharedStandIn::Start("SCHEDED");
    // Needed just while the reports are added; it ends with this function, and each test then has
    // a TModuleHome of its own in the fixture.
    TModuleHome Home(TSharedStandIn::Server()->MainPort());
    ASSERT_TRUE(CreateDataModule({}));
    AddTestReports();
  }
  // "Orders By Staff" (a date and a text search field) and "Plain Report"
  // (none) in folder 1.
  static void AddTestReports() {
    diridi::TReportTemplate Filtered;
    // The order counts: the search dialog shows its panels in this order and the stored filter
    // lines follow it, so the date is index 0 and the code index 1 throughout the tests.
    Filtered.SearchFields = {EntrySearchField("Date Created", "Order", diridi::sdDate),
                             EntrySearchField("Code", "Staff", diridi::sdString)};
    // The number is written through the returned reference. Calling AddTestReports again therefore
    // replaces both numbers, and later tests pick up the new ones.
    FilteredReport() = EntryAddReport("Orders By Staff", Filtered);
    PlainReport() = EntryAddReport("Plain Report", diridi::TReportTemplate());
  }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }
  // A function-local static gives one value for the suite that can be assigned through the call
  // and needs no definition outside the class.
  static Integer& FilteredReport() {
    static Integer N = 0;
    return N;
  }
  static Integer& PlainReport() {
    static Integer N = 0;
    return N;
  }

  void SetUp() override {
    // With no server the fixture's Home was built with port 0; the assertion ends the set-up here,
    // before anything tries to use the connection.
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({}));
    // Tests that compare RecordCount with 1, or the whole address book with a fixed list, rely on
    // these two tables starting empty.
    testing::MakeCOTable(u"COReportSchedule");
    testing::MakeCOTable(u"COEmails");
    // The formats are pinned so that dates and times read the same on any machine. They are global
    // state: FSaved took a copy when the fixture was built, and TearDown puts it back.
    auto& F = diridi::RegionalSettings().Formats;
    F.ShortTimeFormat = "h:mm am/pm";
    F.TimeAMString = "am";
    F.TimePMString = "pm";
    F.ShortDateFormat = "m/d/yyyy";
    // Gives every test the same starting mail options; one that needs a sender, a subject or a
    // mail server sets it before it creates the form.
    for (const char* Key : {kOptionEmailFromDefault, kOptionEmailSubjectDefault, kOptionEmailReplyToDefault,
                            kOptionSmtpServer}) {
      DataModuleMain->SetAppOptionString(Key, "");
    }
    Schedules.SetSessionName(u"RemoteSession");
    Schedules.SetDatabaseName(u"AppDatabase");
    Schedules.SetTableName(u"COReportSchedule");
    // FindKey searches the current index, so Find works by schedule number only while this index
    // is selected.
    Schedules.SetIndexName(u"Number");
    Schedules.Open();
  }
  // The table is closed while Home, and with it the session, still exists; the formats are then
  // given back for whatever runs next in the process.
  void TearDown() override {
    Schedules.Close();
    diridi::RegionalSettings() = FSaved;
  }

  // A stored schedule: once-only at Date plus Time, its next run Next.
  Integer AddSchedule(const char* Name, const char* Type, TDateTime Date, TDateTime Time, TDateTime Next,
                      Integer Report = 0) {
    // Report 0 stands for the report with search fields. The stored report name is "Orders By
    // Staff" even when another number is passed, so a test must not judge the report by that name.
    Schedules.Append();
    Schedules.FieldByName(u"Schedule Name")->SetAsString(diridi::ToWide(Name));
    Schedules.FieldByName(u"Report Number")->SetAsInteger(Report != 0 ? Report : FilteredReport());
    Schedules.FieldByName(u"Report Name")->SetAsString(u"Orders By Staff");
    Schedules.FieldByName(u"Type")->SetAsString(diridi::ToWide(Type));
    Schedules.FieldByName(u"Enabled")->SetAsBoolean(true);
    // Both dates get the same day, so a test can switch the type or store another one and still
    // know the start date.
    Schedules.FieldByName(u"End Date")->SetAsDateTime(Date);
    Schedules.FieldByName(u"Start Date")->SetAsDateTime(Date);
    Schedules.FieldByName(u"Time")->SetAsDateTime(Time);
    Schedules.FieldByName(u"Frequency")->SetAsInteger(1);
    // Days are digits counted from Sunday as 1, so "2" is Monday; the weekly test sees cbMonday
    // checked and gets "26" after adding Friday.
    Schedules.FieldByName(u"Days")->SetAsString(u"2");
    // Next is stored as given and need not agree with Date and Time. Tests use the mismatch to see
    // whether the editor computed a new value.
    Schedules.FieldByName(u"Next Run Time")->SetAsDateTime(Next);
    Schedules.FieldByName(u"Description")->SetAsString(u"as stored");
    Schedules.Post();
    // The cursor stays on the new row after Post, so the number can be read here and a caller may
    // go straight on with Edit.
    return Schedules.FieldByName(u"Number")->AsInteger();
  }

  // The stored row Number (false when there is none).
  bool Find(Integer Number) {
    // The editor writes through a table of its own, so this one has to fetch the rows again before
    // it searches. On success the cursor is left on the row, which is what Text and Moment then
    // read.
    Schedules.Refresh();
    return Schedules.FindKey({diridi::Variant(Number)});
  }
  // Reads the current row, so a successful Find, or a First, has to come before it.
  std::string Text(const char16_t* Field) { return diridi::MessageText(Schedules.FieldByName(Field)->AsString()); }
  TDateTime Moment(const char16_t* Field) { return Schedules.FieldByName(Field)->AsDateTime(); }

  std::vector<std::string> AddressBook() {
    // A table opened for each call sees what the editor has posted by then. The index returns the
    // addresses in order, so the expected lists in the tests are written alphabetically, not in
    // the order of insertion.
    diridi::TDIRIDITable T(nullptr);
    testing::OpenAppTable(T, u"COEmails", u"By Email Address");
    std::vector<std::string> Addresses;
    for (T.First(); !T.Eof(); T.Next()) Addresses.push_back(diridi::MessageText(T.FieldByName(u"Email Address")->AsString()));
    return Addresses;
  }
  void AddToAddressBook(const char16_t* Address) {
    diridi::TDIRIDITable T(nullptr);
    testing::OpenAppTable(T, u"COEmails");
    T.Append();
    T.FieldByName(u"Email Address")->SetAsString(Address);
    T.Post();
  }

  // Returns nullptr when no item has exactly this text. The pointer should be looked up again
  // after an action that removes items or fills the list anew, since such an item may have been
  // deleted.
  static QListWidgetItem* Entry(QListWidget* List, const char* Address) {
    const auto Found = List->findItems(QString::fromLatin1(Address), Qt::MatchExactly);
    return Found.isEmpty() ? nullptr : Found.front();
  }

  // The boxes add up over the test, so an exact comparison also proves that no other box was shown
  // before it.
  std::vector<std::string> Messages() { return Home.Messages(); }

  // Initialised when the fixture is built, ahead of SetUp, so it holds the formats as they were
  // before the test changed them.
  diridi::TRegionalSettings FSaved = diridi::RegionalSettings();
  // Guards against a server that did not start, as the initialiser runs before SetUp can report
  // it. Home is declared ahead of Schedules and so is destroyed after it; keep this order, as the
  // table works through the session.
  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
  diridi::TDIRIDITable Schedules{nullptr};
};

// Number 0 is what asks for a new schedule; any stored number opens the form in "EDIT" mode, as
// the next test shows.
TEST_F(ScheduleEntryTest, OpensANewScheduleWithItsDefaults) {
  DataModuleMain->SetAppOptionString(kOptionEmailFromDefault, "store@example.com");
  DataModuleMain->SetAppOptionString(kOptionEmailSubjectDefault, "Report Title");
  // Added in the wrong order on purpose: the list below must show a@ before b@.
  AddToAddressBook(u"b@example.com");
  AddToAddressBook(u"a@example.com");
  TformScheduleEntry Form(nullptr, 0);
  EXPECT_EQ(Form.windowTitle().toStdString(), kScheduleEntryCaption);
  EXPECT_EQ(Form.Mode(), "NEW");
  auto* Tabs = FindChild<QTabWidget>(Form, "pageControl");
  ASSERT_EQ(Tabs->count(), 5);
  const char* const TabTexts[] = {"Report", "Schedule", "Delivery", "Email", "Note"};
  for (int I = 0; I < 5; ++I) {
    EXPECT_EQ(Tabs->tabText(I).toStdString(), TabTexts[I]);
    EXPECT_EQ(Tabs->widget(I)->property("HelpContext").toInt(), kScheduleTabHelpContexts[I]);
  }
  EXPECT_EQ(Tabs->currentIndex(), 0);
  EXPECT_TRUE(FindChild<QCheckBox>(Form, "cbEnabled")->isChecked());
  EXPECT_EQ(FindChild<QComboBox>(Form, "cbType")->currentText().toStdString(), "Once");
  // No report is chosen yet, so there are no search fields to ask for.
  EXPECT_FALSE(FindChild<QPushButton>(Form, "btnChooseFilters")->isEnabled());
  // An empty once-only date shows today; the time stays blank.
  EXPECT_DOUBLE_EQ(std::floor(FindChild<diridi::TDateTimePicker>(Form, "dtOnceDate")->Value()),
                   std::floor(diridi::Now()));
  EXPECT_EQ(FindChild<diridi::TDateTimePicker>(Form, "dtOnceTime")->text().trimmed().toStdString(), "");
  // Export and print controls follow their boxes; e-mail ones the e-mail box.
  EXPECT_FALSE(FindChild<QLineEdit>(Form, "edExportFilename")->isEnabled());
  EXPECT_FALSE(FindChild<QComboBox>(Form, "cbPrinter")->isEnabled());
  // setChecked is enough here, as the name box and its button follow the state of the check box
  // and not a mouse click.
  FindChild<QCheckBox>(Form, "cbAutoExport")->setChecked(true);
  EXPECT_TRUE(FindChild<QLineEdit>(Form, "edExportFilename")->isEnabled());
  EXPECT_TRUE(FindChild<QPushButton>(Form, "btnExportTo")->isEnabled());
  EXPECT_EQ(FindChild<QLineEdit>(Form, "edEmailFrom")->text().toStdString(), "store@example.com");
  EXPECT_EQ(FindChild<QLineEdit>(Form, "edEmailSubject")->text().toStdString(), "Report Title");
  EXPECT_EQ(FindChild<diridi::TSpinEdit>(Form, "seCopies")->Value(), 1);
  // The address book, sorted and unchecked.
  auto* Emails = FindChild<QListWidget>(Form, "lbEmails");
  ASSERT_EQ(Emails->count(), 2);
  EXPECT_EQ(Emails->item(0)->text().toStdString(), "a@example.com");
  EXPECT_EQ(Emails->item(0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(FindChild<QLabel>(Form, "lblFooter")->text().toStdString(), kPrintingDisabledText);

  const char* Names[] = {"schedule_entry_report", "schedule_entry_schedule", "schedule_entry_delivery",
                         "schedule_entry_email", "schedule_entry_note"};
  // Visits each tab for a picture; nothing is asserted here.
  for (int I = 0; I < 5; ++I) {
    Tabs->setCurrentIndex(I);
    testing::KeepScreenshot(Form, Names[I]);
  }
  // Starts at 1 because the "Once" page, index 0, was already pictured in the loop above.
  for (int I = 1; I < 4; ++I) {
    Tabs->setCurrentIndex(1);
    FindChild<QComboBox>(Form, "cbType")->setCurrentIndex(I);
    testing::KeepScreenshot(Form, (std::string("schedule_entry_schedule_") + std::to_string(I)).c_str());
  }
}


TEST_F(ScheduleEntryTest, SavingAnEditedOnceScheduleKeepsItsRunTimeUnlessTheTimingChanged) {
  // Date and time in the past: untouched, the run time is not recomputed.
  const TDateTime Past = EncodeDate(2024, 2, 20);
  // The stored run time is 6:00 (0.25 of a day) while the schedule's time is 8:00. Had the editor
  // recomputed it, the value would no longer be Past + 0.25, so the two cases can be told apart.
  const Integer Number = AddSchedule("Old once", "Once", Past, EncodeTime(8, 0, 0, 0), Past + 0.25);
  {
    // The inner block destroys the form before the row is read, so the checks see what was stored
    // and not what the form still holds.
    TformScheduleEntry Form(nullptr, Number);
    EXPECT_EQ(Form.Mode(), "EDIT");
    EXPECT_TRUE(FindChild<QPushButton>(Form, "btnChooseFilters")->isEnabled());
    FindChild<QPlainTextEdit>(Form, "mmNotes")->setPlainText(QStringLiteral("first\nsecond"));
    FindChild<QPushButton>(Form, "btnSave")->click();
    EXPECT_EQ(Form.result(), QDialog::Accepted);
  }
  // A once-only time that has already passed does not stop the save as long as it was not touched.
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  ASSERT_TRUE(Find(Number));
  EXPECT_DOUBLE_EQ(Moment(u"Next Run Time"), Past + 0.25);
  // The description goes with the run time: it too is kept when the timing is unchanged.
  EXPECT_EQ(Text(u"Description"), "as stored");
  // Each line of the notes is stored with a closing CR LF, the last one included, although the
  // text typed had just one line break.
  EXPECT_EQ(Text(u"Notes"), "first\r\nsecond\r\n");
  // Within one minute, as 1 / 1440 of a day is a minute. AddSchedule leaves this field unset, so
  // saving an existing schedule fills it as well.
  EXPECT_NEAR(Moment(u"Date Created"), diridi::Now(), 1.0 / 1440);

  // A new time in the future: recomputed with the once rule.
  {
    TformScheduleEntry Form(nullptr, Number);
    // 5 March lies after the fixed clock of 1 March, so the once rule has a run still to come.
    FindChild<diridi::TDateTimePicker>(Form, "dtOnceDate")->SetValue(EncodeDate(2024, 3, 5));
    FindChild<diridi::TDateTimePicker>(Form, "dtOnceTime")->SetValue(EncodeTime(9, 30, 0, 0));
    FindChild<QPushButton>(Form, "btnSave")->click();
  }
  ASSERT_TRUE(Find(Number));
  // The tolerance of 1e-6 days is under a tenth of a second: enough for rounding in storage, too
  // small to hide a wrong minute.
  EXPECT_NEAR(Moment(u"Next Run Time"), EncodeDate(2024, 3, 5) + EncodeTime(9, 30, 0, 0), 1e-6);
  EXPECT_EQ(Text(u"Description"), OnceDescription(EncodeDate(2024, 3, 5), EncodeTime(9, 30, 0, 0)));
}

TEST_F(ScheduleEntryTest, AChangeOfTypeOrFrequencyRecomputesTheRunTime) {
  // 4 March 2024 is a Monday, which suits both the daily case and the weekly one on day "2".
  const TDateTime Start = EncodeDate(2024, 3, 4);
  const Integer Number = AddSchedule("Switch", "Once", Start, EncodeTime(7, 0, 0, 0), 0);
  {
    TformScheduleEntry Form(nullptr, Number);
    FindChild<QComboBox>(Form, "cbType")->setCurrentIndex(1);  // Daily, same start and time
    // The daily page has a time picker of its own, so it is given the same 7:00; the type is then
    // the one thing that differs from the stored row.
    FindChild<diridi::TDateTimePicker>(Form, "dtDailyTime")->SetValue(EncodeTime(7, 0, 0, 0));
    FindChild<QPushButton>(Form, "btnSave")->click();
  }
  ASSERT_TRUE(Find(Number));
  EXPECT_EQ(Text(u"Type"), "Daily");
  // The clock stands at 1 March, before the start date, so the first daily run is the start
  // itself: 4 March at 7:00.
  EXPECT_NEAR(Moment(u"Next Run Time"), Start + EncodeTime(7, 0, 0, 0), 1e-6);
  EXPECT_EQ(Text(u"Description"), DailyDescription(Start, EncodeTime(7, 0, 0, 0), Start));

  // Weekly on Mondays: only the frequency changes.
  Schedules.Edit();
  Schedules.FieldByName(u"Type")->SetAsString(u"Weekly");
  // A marker that no rule gives for a schedule in 2024; if it is still there after the save, the
  // run time was not recomputed.
  Schedules.FieldByName(u"Next Run Time")->SetAsDateTime(1.0);
  Schedules.Post();
  {
    TformScheduleEntry Form(nullptr, Number);
    FindChild<diridi::TSpinEdit>(Form, "seWeeklyFrequency")->SetValue(2);
    FindChild<QPushButton>(Form, "btnSave")->click();
  }
  ASSERT_TRUE(Find(Number));
  EXPECT_EQ(Schedules.FieldByName(u"Frequency")->AsInteger(), 2);
  // The expected value comes from the same rule function, so this checks that the editor hands
  // over the right start, time, interval and days, not the arithmetic of the rule.
  const TEditorRunTime Weekly = WeeklyRunTime(Start, EncodeTime(7, 0, 0, 0), Start, 2, "2", diridi::Now());
  EXPECT_NEAR(Moment(u"Next Run Time"), Weekly.NextRunTime, 1e-6);
  EXPECT_EQ(Text(u"Description"), Weekly.Description);
}

TEST_F(ScheduleEntryTest, CancelLeavesTheRowAsItWas) {
  const Integer Number = AddSchedule("Kept", "Once", EncodeDate(2024, 3, 9), EncodeTime(6, 0, 0, 0), 0);
  {
    // Changes a control and then cancels; reading the row through the test's own table shows that
    // nothing of the edit was posted.
    TformScheduleEntry Form(nullptr, Number);
    FindChild<QLineEdit>(Form, "edScheduleName")->setText(QStringLiteral("Changed"));
    FindChild<QPushButton>(Form, "btnCancel")->click();
    EXPECT_EQ(Form.result(), QDialog::Rejected);
    EXPECT_FALSE(Form.SavePressed());
  }
  ASSERT_TRUE(Find(Number));
  EXPECT_EQ(Text(u"Schedule Name"), "Kept");
  {
    TformScheduleEntry Form(nullptr, 0);
    FindChild<QLineEdit>(Form, "edScheduleName")->setText(QStringLiteral("Never"));
    FindChild<QPushButton>(Form, "btnCancel")->click();
  }
  Schedules.Refresh();
  // Only the row made by AddSchedule remains, so the cancelled new schedule has left none behind.
  EXPECT_EQ(Schedules.RecordCount(), 1);
}

TEST_F(ScheduleEntryTest, DeleteAsksAndDeletesOnlyOnYes) {
  const Integer Number = AddSchedule("Doomed", "Once", EncodeDate(2024, 3, 9), EncodeTime(6, 0, 0, 0), 0);
  // The answer has to be set before the call, because the question is asked and answered inside
  // ShowScheduleEntry.
  Home.Boxes().SetNextAnswer(diridi::mrNo);
  ShowScheduleEntry(nullptr, Number, true);
  // Passing true for the last argument leads straight to the question; the editor is not opened,
  // so no modal answer is prepared here.
  ASSERT_EQ(Messages(), std::vector<std::string>{kDeleteScheduleQuestion});
  EXPECT_EQ(Home.Boxes().Shown().back().Type, diridi::mtConfirmation);
  EXPECT_TRUE(Find(Number));
  EXPECT_EQ(Text(u"Schedule Name"), "Doomed");

  Home.Boxes().SetNextAnswer(diridi::mrYes);
  ShowScheduleEntry(nullptr, Number, true);
  EXPECT_FALSE(Find(Number));
  // A schedule that is gone: the error is shown, nothing escapes.
  ShowScheduleEntry(nullptr, Number, true);
  // Two questions and one error: a schedule that no longer exists is reported without asking
  // whether to delete it.
  EXPECT_EQ(Messages().size(), 3u);
  EXPECT_EQ(Home.Boxes().Shown().back().Type, diridi::mtError);
}

TEST_F(ScheduleEntryTest, ShowScheduleEntryEditsModallyAndSaves) {
  const Integer Number = AddSchedule("Modal", "Once", EncodeDate(2024, 3, 9), EncodeTime(6, 0, 0, 0), 0);
  // Set up first, since ShowScheduleEntry blocks until the editor closes; clicking btnSave in the
  // answer is what lets it return.
  TEntryModalAnswer Answer([](QWidget* Modal) {
    ASSERT_NE(dynamic_cast<TformScheduleEntry*>(Modal), nullptr);
    Modal->findChild<QLineEdit*>(QStringLiteral("edScheduleName"))->setText(QStringLiteral("Renamed"));
    Modal->findChild<QPushButton*>(QStringLiteral("btnSave"))->click();
  });
  ShowScheduleEntry(nullptr, Number, false);
  // Without this check a call that never showed the editor would be noticed only through the
  // unchanged name.
  EXPECT_TRUE(Answer.Answered);
  ASSERT_TRUE(Find(Number));
  EXPECT_EQ(Text(u"Schedule Name"), "Renamed");
}

TEST_F(ScheduleEntryTest, ValidationShowsTheLastFailingCheckAndKeepsTheEditorOpen) {
  const Integer Number = AddSchedule("Checked", "Once", EncodeDate(2024, 3, 9), EncodeTime(6, 0, 0, 0), 0);
  TformScheduleEntry Form(nullptr, Number);
  // The form is shown without a modal loop, so isVisible can tell an editor that stayed open from
  // one that closed on a good save.
  Form.show();
  FindChild<QLineEdit>(Form, "edScheduleName")->clear();
  FindChild<QCheckBox>(Form, "cbAutoPrint")->setChecked(true);
  // Index -1 is no printer. Together with the blank name two checks now fail at once.
  FindChild<QComboBox>(Form, "cbPrinter")->setCurrentIndex(-1);
  FindChild<QPushButton>(Form, "btnSave")->click();
  EXPECT_TRUE(Form.isVisible());
  EXPECT_FALSE(Form.SavePressed());
  // One box for two faults: the printer check comes later than the name check, and its message is
  // the one shown.
  ASSERT_EQ(Messages(), std::vector<std::string>{"Printer must be selected"});
  EXPECT_EQ(Home.Boxes().Shown().back().Type, diridi::mtError);

  // With printing off no printer is needed, so the blank name is the one fault left and its
  // message comes through.
  FindChild<QCheckBox>(Form, "cbAutoPrint")->setChecked(false);
  FindChild<QPushButton>(Form, "btnSave")->click();
  EXPECT_EQ(Messages().back(), "Schedule name cannot be blank.");

  FindChild<QLineEdit>(Form, "edScheduleName")->setText(QStringLiteral("Checked again"));
  FindChild<diridi::TSpinEdit>(Form, "seCustomFrom")->SetValue(5);
  // From 5 to -5 is a reversed range and is refused.
  FindChild<diridi::TSpinEdit>(Form, "seCustomTo")->SetValue(-5);
  FindChild<QPushButton>(Form, "btnSave")->click();
  EXPECT_EQ(Messages().back(), "Custom From Date cannot be greater than Custom To Date");
  // After three refused saves the row still has its old name, so a failed check stops the save
  // before anything is posted.
  EXPECT_TRUE(Find(Number));
  EXPECT_EQ(Text(u"Schedule Name"), "Checked");

  // From 5 to 5 passes: the limits may be equal, only a greater start is refused.
  FindChild<diridi::TSpinEdit>(Form, "seCustomTo")->SetValue(5);
  FindChild<QPushButton>(Form, "btnSave")->click();
  EXPECT_FALSE(Form.isVisible());
  ASSERT_TRUE(Find(Number));
  EXPECT_EQ(Text(u"Schedule Name"), "Checked again");
  EXPECT_EQ(Schedules.FieldByName(u"Custom From")->AsInteger(), 5);
}

// Sets a panel of the standard search dialog: show-all off and Value typed,
// or show-all on.
void EntrySetPanel(diridi::TppAutoSearchPanel* Panel, const char* Value) {
  // A null Value means show all, which differs from an empty text. The box is switched off before
  // the value is typed, so the value counts as a condition.
  Panel->ShowAllValuesBox()->setChecked(Value == nullptr);
  if (Value != nullptr) {
    // Only a simple panel has the single edit box used here; a field that asked with another kind
    // of panel would fail the assertion below.
    auto* Simple = dynamic_cast<diridi::TppSimpleSearchPanel*>(Panel);
    ASSERT_NE(Simple, nullptr);
    Simple->EditBox()->setText(QString::fromLatin1(Value));
  }
}

TEST_F(ScheduleEntryTest, FiltersChosenInTheSearchDialogBecomeTheFilterLines) {
  const Integer Number = AddSchedule("Filtered", "Once", EncodeDate(2024, 3, 9), EncodeTime(6, 0, 0, 0), 0);
  {
    TformScheduleEntry Form(nullptr, Number);
    std::vector<std::string> Seen;
    // The answer runs while ChooseReportFilters waits in the dialog, and AcceptValues ends that
    // wait.
    TEntryModalAnswer Answer([&](QWidget* Modal) {
      auto* Dialog = dynamic_cast<diridi::TppAutoSearchDialog*>(Modal);
      ASSERT_NE(Dialog, nullptr);
      ASSERT_EQ(Dialog->Panels().size(), 2u);
      // A date field asks under "equal", so that its panel offers presets.
      EXPECT_EQ(Dialog->Panels()[0]->Field().Operator, diridi::soEqual);
      // For the date field the value is the number of a preset range, not a date; it is typed and
      // stored as plain text.
      EntrySetPanel(Dialog->Panels()[0], "7");
      EntrySetPanel(Dialog->Panels()[1], nullptr);
      Dialog->AcceptValues();
    });
    Form.ChooseReportFilters();
    EXPECT_TRUE(Answer.Answered);
    // One entry for each search field, in template order. The field set to show all keeps an empty
    // entry, so the positions still match the fields.
    EXPECT_EQ(Form.FilterList(), (std::vector<AnsiString>{"7", ""}));
    // The custom range is open for editing only when its preset, 13, is chosen; 7 is another one.
    EXPECT_FALSE(FindChild<QGroupBox>(Form, "gbCustomDates")->isEnabled());
    FindChild<QPushButton>(Form, "btnSave")->click();
  }
  ASSERT_TRUE(Find(Number));
  // A line holds the field name first, the pipeline fourth, the show-all flag fifth and then the
  // value, with a semicolon after each part. The date line thus ends in "Order;False;7;" and the
  // code line, which shows all, in "Staff;True;;".
  EXPECT_EQ(Text(u"Filters"), "Date Created;0;0;Order;False;7;\r\nCode;0;;Staff;True;;\r\n");

  // Opened again: the stored lines fill the dialog; "Custom Dates" and a
  // code value are chosen.
  {
    TformScheduleEntry Form(nullptr, Number);
    TEntryModalAnswer Answer([&](QWidget* Modal) {
      auto* Dialog = dynamic_cast<diridi::TppAutoSearchDialog*>(Modal);
      ASSERT_NE(Dialog, nullptr);
      auto* First = dynamic_cast<diridi::TppSimpleSearchPanel*>(Dialog->Panels()[0]);
      // Proves the way back: the flag and the value were read from the stored line, as this is a
      // new form that knows nothing of the first dialog.
      EXPECT_FALSE(First->ShowAllValuesBox()->isChecked());
      EXPECT_EQ(First->EditBox()->text().toStdString(), "7");
      EXPECT_TRUE(Dialog->Panels()[1]->ShowAllValuesBox()->isChecked());
      EntrySetPanel(Dialog->Panels()[0], "13");
      // The value contains the separator itself. It is stored unescaped as
      // "Code;0;;Staff;False;M;1;", so a reader of the line must take everything after the fifth
      // semicolon up to the last one as the value.
      EntrySetPanel(Dialog->Panels()[1], "M;1");
      Dialog->AcceptValues();
    });
    Form.ChooseReportFilters();
    // Preset 13 in the date field is "Custom Dates", which opens the group for the two day
    // numbers.
    EXPECT_TRUE(FindChild<QGroupBox>(Form, "gbCustomDates")->isEnabled());
    FindChild<diridi::TSpinEdit>(Form, "seCustomFrom")->SetValue(-7);
    FindChild<QPushButton>(Form, "btnSave")->click();
  }
  ASSERT_TRUE(Find(Number));
  EXPECT_EQ(Text(u"Filters"), "Date Created;0;0;Order;False;13;\r\nCode;0;;Staff;False;M;1;\r\n");
  // Negative numbers are valid limits and are stored with their sign.
  EXPECT_EQ(Schedules.FieldByName(u"Custom From")->AsInteger(), -7);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(ScheduleEntryTest, AReportWithoutSearchFieldsLeavesNoFilterLines) {
  const Integer Number =
      AddSchedule("Plain", "Once", EncodeDate(2024, 3, 9), EncodeTime(6, 0, 0, 0), 0, PlainReport());
  // Puts the cursor on the row, so that the Edit below changes this schedule.
  ASSERT_TRUE(Find(Number));
  Schedules.Edit();
  // A line left from an earlier report, whose field does not occur in the plain one; it must not
  // survive the save.
  Schedules.FieldByName(u"Filters")->SetAsString(u"Old;0;;Staff;True;;\r\n");
  Schedules.Post();
  {
    TformScheduleEntry Form(nullptr, Number);
    // No modal answer is prepared: with no search fields there is no dialog, just the information
    // box.
    Form.ChooseReportFilters();
    EXPECT_EQ(Messages(), std::vector<std::string>{kNoSearchFieldsText});
    EXPECT_EQ(Home.Boxes().Shown().back().Type, diridi::mtInformation);
    FindChild<QPushButton>(Form, "btnSave")->click();
  }
  ASSERT_TRUE(Find(Number));
  // Having found no fields, the editor saves an empty filter text instead of keeping the old line.
  EXPECT_EQ(Text(u"Filters"), "");
}

TEST_F(ScheduleEntryTest, TheAddressBookAddsDeletesAndDropsEntries) {
  AddToAddressBook(u"keep@example.com");
  AddToAddressBook(u"gone@example.com");
  const Integer Number = AddSchedule("Mailed", "Once", EncodeDate(2024, 3, 9), EncodeTime(6, 0, 0, 0), 0);
  Schedules.Edit();
  // Recipients share one field, each ended by CR LF. One of them is in the address book and the
  // other is not, so both kinds are covered.
  Schedules.FieldByName(u"Email Address")->SetAsString(u"gone@example.com\r\nonly@example.com\r\n");
  Schedules.FieldByName(u"Auto Email")->SetAsBoolean(true);
  Schedules.Post();
  DataModuleMain->SetAppOptionString(kOptionEmailFromDefault, "store@example.com");

  TformScheduleEntry Form(nullptr, Number);
  auto* List = FindChild<QListWidget>(Form, "lbEmails");
  // The list joins the address book with the schedule's own recipients: keep and gone from the
  // book, only from the row. The address found in both appears once.
  ASSERT_EQ(List->count(), 3);
  EXPECT_EQ(Entry(List, "keep@example.com")->checkState(), Qt::Unchecked);
  EXPECT_EQ(Entry(List, "gone@example.com")->checkState(), Qt::Checked);
  EXPECT_EQ(Entry(List, "only@example.com")->checkState(), Qt::Checked);

  auto* NewBox = FindChild<QLineEdit>(Form, "edNewEmail");
  auto* NewButton = FindChild<QPushButton>(Form, "btnNewEmail");
  // The button follows the text of the box, so an empty address cannot be added.
  EXPECT_FALSE(NewButton->isEnabled());
  NewBox->setText(QStringLiteral("new@example.com"));
  EXPECT_TRUE(NewButton->isEnabled());
  NewButton->click();
  EXPECT_EQ(NewBox->text().toStdString(), "");
  ASSERT_NE(Entry(List, "new@example.com"), nullptr);
  EXPECT_EQ(Entry(List, "new@example.com")->checkState(), Qt::Checked);
  // Enter in the box adds too, once.
  NewBox->setText(QStringLiteral("new@example.com"));
  // The address is already listed, so the count stays at 4: the three from opening and the new
  // one.
  QTest::keyClick(NewBox, Qt::Key_Return);
  EXPECT_EQ(List->count(), 4);

  // Delete: No keeps it, Yes removes it from the book and the list.
  List->setCurrentItem(Entry(List, "gone@example.com"));
  // Refers to the current item set just above; the No answer must leave both the list and the book
  // alone.
  Home.Boxes().SetNextAnswer(diridi::mrNo);
  FindChild<QPushButton>(Form, "btnDeleteEmail")->click();
  EXPECT_EQ(Messages().back(), kDeleteEmailQuestion);
  EXPECT_NE(Entry(List, "gone@example.com"), nullptr);
  Home.Boxes().SetNextAnswer(diridi::mrYes);
  FindChild<QPushButton>(Form, "btnDeleteEmail")->click();
  EXPECT_EQ(Entry(List, "gone@example.com"), nullptr);
  // The new address is missing too: adding it put it in the list only, and it reaches the book
  // when the schedule is saved.
  EXPECT_EQ(AddressBook(), (std::vector<std::string>{"keep@example.com"}));
  // The stored recipients are marked again: "only" is still checked, the
  // new one (not stored yet) is not, and the deleted one, though stored
  // with the schedule, does not come back.
  EXPECT_EQ(Entry(List, "only@example.com")->checkState(), Qt::Checked);
  EXPECT_EQ(Entry(List, "new@example.com")->checkState(), Qt::Unchecked);
  // The list was filled again after the deletion and lost this mark, so it is set once more;
  // otherwise the address would not be saved as a recipient.
  Entry(List, "new@example.com")->setCheckState(Qt::Checked);

  // A double click removes the entry from the list only.
  QListWidgetItem* Keep = Entry(List, "keep@example.com");
  // The signal is sent directly, which spares the test from finding the item's place on the
  // screen. Keep must not be used after this, as its item is taken off the list.
  emit List->itemDoubleClicked(Keep);
  EXPECT_EQ(Entry(List, "keep@example.com"), nullptr);
  EXPECT_EQ(AddressBook(), (std::vector<std::string>{"keep@example.com"}));

  FindChild<QPushButton>(Form, "btnSave")->click();
  ASSERT_TRUE(Find(Number));
  // The checked entries in list order, which is alphabetical. The deleted address is gone from the
  // schedule as well, although it was stored there.
  EXPECT_EQ(Text(u"Email Address"), "new@example.com\r\nonly@example.com\r\n");
  EXPECT_EQ(Text(u"Email From"), "store@example.com");
  // Saving adds the checked recipients to the book. The entry dropped by the double click stays in
  // it, since that touched only the list.
  EXPECT_EQ(AddressBook(),
            (std::vector<std::string>{"keep@example.com", "new@example.com", "only@example.com"}));
}

TEST_F(ScheduleEntryTest, EmailNeedsAMailServerFirst) {
  const Integer Number = AddSchedule("No server", "Once", EncodeDate(2024, 3, 9), EncodeTime(6, 0, 0, 0), 0);
  TformScheduleEntry Form(nullptr, Number);
  auto* Box = FindChild<QCheckBox>(Form, "cbAutoEmail");
  EXPECT_FALSE(FindChild<QLineEdit>(Form, "edEmailFrom")->isEnabled());
  // Prepared before the click, because the click opens the settings dialog and waits for it.
  TEntryModalAnswer Settings([](QWidget* Modal) {
    EXPECT_EQ(Modal->windowTitle().toStdString(), "Settings");
    Modal->findChild<QLineEdit*>(QStringLiteral("edSMTPServer"))->setText(QStringLiteral("127.0.0.1"));
    Modal->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
  });
  // click() emits clicked as a user's click does, which setChecked() would not.
  Box->click();
  EXPECT_TRUE(Settings.Answered);
  EXPECT_EQ(Messages().front(), kEmailSetupText);
  // Once a server has been entered the box keeps its mark and the mail controls become available.
  EXPECT_TRUE(Box->isChecked());
  EXPECT_TRUE(FindChild<QLineEdit>(Form, "edEmailFrom")->isEnabled());
}

TEST_F(ScheduleEntryTest, ExportToUsesTheSaveDialogAndThePathMapping) {
  const Integer Number = AddSchedule("Exported", "Once", EncodeDate(2024, 3, 9), EncodeTime(6, 0, 0, 0), 0);
  // The editor stores paths in the engine's "C:\" form, while the dialog works with paths of the
  // operating system; Folder is the same directory in the second form.
  const std::string Folder = diridi::EnginePathToOSPath("C:\\Exports");
  std::filesystem::create_directories(Folder);
  TformScheduleEntry Form(nullptr, Number);
  FindChild<QCheckBox>(Form, "cbAutoExport")->setChecked(true);
  auto* Name = FindChild<QLineEdit>(Form, "edExportFilename");
  // The folder of the present name decides where the dialog opens, which the directory check below
  // confirms.
  Name->setText(QStringLiteral("C:\\Exports\\old.txt"));
  QString ChosenPath = QString::fromStdString(Folder + "/daily.XLS");
  // Takes the place of showing the dialog: it receives the dialog fully set up, and returning true
  // stands for a press on Save. ChosenPath is captured by reference, so the next call can choose
  // another file without a new hook.
  Form.RunSaveDialog = [&](QFileDialog& Dialog) {
    EXPECT_EQ(Dialog.nameFilters().front().toStdString(), "Text File (*.TXT)");
    EXPECT_EQ(Dialog.nameFilters()[4].toStdString(), "Graphic File (*.JPEG *.TIFF *.BMP)");
    EXPECT_EQ(Dialog.nameFilters().size(), 9);
    EXPECT_EQ(Dialog.defaultSuffix().toStdString(), "txt");
    EXPECT_EQ(Dialog.directory().absolutePath().toStdString(), Folder);
    Dialog.selectFile(ChosenPath);
    return true;
  };
  Form.ExportTo();
  // The chosen path is mapped back to the engine's form, and the extension keeps its capitals
  // although the default suffix is "txt".
  EXPECT_EQ(Name->text().toStdString(), "C:\\Exports\\daily.XLS");
  EXPECT_EQ(Name->toolTip(), Name->text());

  // Too long for the field: refused with an information box.
  ChosenPath = QString::fromStdString(Folder + "/" + std::string(130, 'x') + ".txt");
  // In engine form this name has 145 characters: 11 for "C:\Exports\", 130 for the x's and 4 for
  // ".txt".
  Form.ExportTo();
  EXPECT_EQ(Messages(), std::vector<std::string>{kExportFilenameTooLongText});
  // A refused name leaves the former one in place; it is not cut to fit.
  EXPECT_EQ(Name->text().toStdString(), "C:\\Exports\\daily.XLS");
  // Cancelled: unchanged.
  Form.RunSaveDialog = [](QFileDialog&) { return false; };
  Form.ExportTo();
  EXPECT_EQ(Name->text().toStdString(), "C:\\Exports\\daily.XLS");

  FindChild<QPushButton>(Form, "btnSave")->click();
  ASSERT_TRUE(Find(Number));
  EXPECT_EQ(Text(u"Export Filename"), "C:\\Exports\\daily.XLS");
  EXPECT_TRUE(Schedules.FieldByName(u"Auto Export")->AsBoolean());
}


TEST_F(ScheduleEntryTest, WeeklyAndMonthlyControlsAreSavedToTheRow) {
  const Integer Number = AddSchedule("Timed", "Weekly", EncodeDate(2024, 3, 4), EncodeTime(14, 0, 0, 0), 0);
  {
    TformScheduleEntry Form(nullptr, Number);
    EXPECT_TRUE(FindChild<QCheckBox>(Form, "cbMonday")->isChecked());
    EXPECT_FALSE(FindChild<QCheckBox>(Form, "cbSunday")->isChecked());
    FindChild<QCheckBox>(Form, "cbFriday")->setChecked(true);
    FindChild<QPushButton>(Form, "btnSave")->click();
  }
  ASSERT_TRUE(Find(Number));
  // The digits are kept in weekday order: 2 for Monday, which was stored, and 6 for Friday, which
  // was added.
  EXPECT_EQ(Text(u"Days"), "26");
  const TEditorRunTime Weekly =
      WeeklyRunTime(EncodeDate(2024, 3, 4), EncodeTime(14, 0, 0, 0), EncodeDate(2024, 3, 4), 1, "26", diridi::Now());
  // Only a weekday was added, with date, time and interval as before, so a change of days alone
  // also counts as a change of timing.
  EXPECT_NEAR(Moment(u"Next Run Time"), Weekly.NextRunTime, 1e-6);
  EXPECT_DOUBLE_EQ(Schedules.FieldByName(u"Last Run Time")->AsDateTime(), 0);

  // Monthly: "The" last Friday of March and June at 9:00.
  {
    TformScheduleEntry Form(nullptr, Number);
    FindChild<QComboBox>(Form, "cbType")->setCurrentIndex(3);
    auto* Ordinal = FindChild<QComboBox>(Form, "cbOrdinal");
    Ordinal->setCurrentIndex(4);
    // setCurrentIndex does not emit activated; that signal belongs to a choice by the user, so it
    // is sent by hand to make the editor switch to "The".
    emit Ordinal->activated(4);
    EXPECT_TRUE(FindChild<QRadioButton>(Form, "rbThe")->isChecked());
    FindChild<QComboBox>(Form, "cbWeekday")->setCurrentIndex(5);
    FindChild<diridi::TDateTimePicker>(Form, "dtMonthlyTime")->SetValue(EncodeTime(9, 0, 0, 0));
    FindChild<QCheckBox>(Form, "cbMar")->click();
    FindChild<QCheckBox>(Form, "cbJun")->click();
    FindChild<QPushButton>(Form, "btnSave")->click();
  }
  ASSERT_TRUE(Find(Number));
  EXPECT_EQ(Text(u"Type"), "Monthly");
  // One character for each month from January on; the third and the sixth are set, for March and
  // June.
  EXPECT_EQ(Text(u"Months"), "001001000000");
  EXPECT_EQ(Schedules.FieldByName(u"Option")->AsInteger(), 2);
  // The monthly page stores its ordinal in the same field that holds the interval of a weekly
  // schedule, counted from 1: index 4, "Last", becomes 5.
  EXPECT_EQ(Schedules.FieldByName(u"Frequency")->AsInteger(), 5);
  // The weekday also moves up by one: index 5 in the box, Friday, is stored as 6, which matches
  // the digit used in Days.
  EXPECT_EQ(Schedules.FieldByName(u"Monthly Day")->AsInteger(), 6);
  const TEditorRunTime Monthly = MonthlyRunTime(EncodeTime(9, 0, 0, 0), 2, 0, 5, 6, "001001000000", diridi::Now());
  EXPECT_NEAR(Moment(u"Next Run Time"), Monthly.NextRunTime, 1e-6);
  // A fixed date besides the rule's own result: the Fridays of March 2024 are the 1st, 8th, 15th,
  // 22nd and 29th, so the last one is the 29th.
  EXPECT_NEAR(Moment(u"Next Run Time"), EncodeDate(2024, 3, 29) + EncodeTime(9, 0, 0, 0), 1e-6);
  // A string field keeps no trailing blanks.
  EXPECT_EQ(Text(u"Description"), Monthly.Description.substr(0, Monthly.Description.find_last_not_of(' ') + 1));

  // Touching the day number chooses "Day"; "Select All" marks every month.
  {
    TformScheduleEntry Form(nullptr, Number);
    // The stored 5 and 6 are turned back into the box entries they came from.
    EXPECT_EQ(FindChild<QComboBox>(Form, "cbOrdinal")->currentText().toStdString(), "Last");
    EXPECT_EQ(FindChild<QComboBox>(Form, "cbWeekday")->currentText().toStdString(), "Friday");
    // Setting the value alone moves the choice to rbDay, the counterpart of the ordinal box
    // choosing rbThe above.
    FindChild<diridi::TSpinEdit>(Form, "seDayOfMonth")->SetValue(31);
    EXPECT_TRUE(FindChild<QRadioButton>(Form, "rbDay")->isChecked());
    FindChild<QPushButton>(Form, "btnSelectAll")->click();
    FindChild<QPushButton>(Form, "btnSave")->click();
  }
  ASSERT_TRUE(Find(Number));
  EXPECT_EQ(Text(u"Months"), "111111111111");
  EXPECT_EQ(Schedules.FieldByName(u"Option")->AsInteger(), 1);
  EXPECT_EQ(Schedules.FieldByName(u"Day of Month")->AsInteger(), 31);
  // March has 31 days and the clock is at its first, so the next run falls in the same month. The
  // time is still 9:00, from the earlier save.
  EXPECT_NEAR(Moment(u"Next Run Time"), EncodeDate(2024, 3, 31) + EncodeTime(9, 0, 0, 0), 1e-6);
}

// Takes the place of the real launcher and notes the context of each help call. It holds a
// reference, so the vector must outlive it.
class TEntryHelpLauncher : public THelpLauncher {
 public:
  explicit TEntryHelpLauncher(std::vector<Integer>& Contexts) : FContexts(Contexts) {}
  void Launch(const THtmlHelpCommand& Command) override { FContexts.push_back(Command.Context); }

 private:
  std::vector<Integer>& FContexts;
};

TEST_F(ScheduleEntryTest, HelpButtonAndF1OnEachTab) {
  std::vector<Integer> Contexts;
  SetHelpLauncher(std::make_unique<TEntryHelpLauncher>(Contexts));
  // The help file belongs to the shared help manager, so the old name is kept and put back at the
  // end.
  const AnsiString SavedFile = HelpManager().HelpFile();
  HelpManager().SetHelpFile("C:\\Pellmore\\Help\\PLMP.chm");
  {
    TformScheduleEntry Form(nullptr, 0);
    Form.show();
    // The keys are sent to a window, so the test waits until it is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
    FindChild<QPushButton>(Form, "btnHelp")->click();
    auto* Tabs = FindChild<QTabWidget>(Form, "pageControl");
    for (int I = 0; I < 5; ++I) {
      Tabs->setCurrentIndex(I);
      // The key goes to the form and not to a control; the context must come from the tab that is
      // showing.
      QTest::keyClick(&Form, Qt::Key_F1);
    }
    FindChild<QPushButton>(Form, "btnCancel")->click();
  }
  HelpManager().SetHelpFile(SavedFile);
  // Removes the recording launcher while Contexts still exists.
  SetHelpLauncher(nullptr);
  // The button gives the context of the editor as a whole, and the five F1 presses then give those
  // of the tabs, from left to right.
  EXPECT_EQ(Contexts, (std::vector<Integer>{kScheduleEntryHelpContext, 22, 32, 52, 62, 72}));
}


TEST_F(ScheduleEntryTest, CreatesAScheduleWithAReportFromThePicker) {
  // With a server already set, ticking the mail box below leads to no message and no settings
  // dialog, which the empty message list at the end depends on.
  DataModuleMain->SetAppOptionString(kOptionSmtpServer, "127.0.0.1");
  DataModuleMain->SetAppOptionString(kOptionEmailFromDefault, "store@example.com");
  TformScheduleEntry Form(nullptr, 0);
  FindChild<QLineEdit>(Form, "edScheduleName")->setText(QStringLiteral("Nightly"));
  // Cancelled: nothing changes.
  {
    // The block ends this answer before the next one is made, so two timers never wait for the
    // same dialog.
    TEntryModalAnswer Cancel([](QWidget* Modal) {
      ASSERT_NE(dynamic_cast<TformSelectReport*>(Modal), nullptr);
      Modal->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    });
    Form.SelectReport();
    EXPECT_TRUE(Cancel.Answered);
  }
  EXPECT_EQ(FindChild<QLineEdit>(Form, "edReportName")->text().toStdString(), "");
  EXPECT_FALSE(FindChild<QPushButton>(Form, "btnChooseFilters")->isEnabled());
  {
    TEntryModalAnswer Pick([](QWidget* Modal) {
      auto* Picker = dynamic_cast<TformSelectReport*>(Modal);
      ASSERT_NE(Picker, nullptr);
      // Moves the picker to the report by its number, so that btnOK has a selection to return.
      Picker->OpenOn(FilteredReport());
      Modal->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    });
    Form.SelectReport();
    EXPECT_TRUE(Pick.Answered);
  }
  EXPECT_EQ(FindChild<QLineEdit>(Form, "edReportName")->text().toStdString(), "Orders By Staff");
  EXPECT_TRUE(FindChild<QPushButton>(Form, "btnChooseFilters")->isEnabled());
  // A report has been chosen but no filter yet, so the custom range stays closed.
  EXPECT_FALSE(FindChild<QGroupBox>(Form, "gbCustomDates")->isEnabled());

  // A whole number of days: 2 March at midnight, to which the 9:00 from the time picker is added.
  const TDateTime Tomorrow = std::floor(diridi::Now()) + 1;
  FindChild<diridi::TDateTimePicker>(Form, "dtOnceDate")->SetValue(Tomorrow);
  FindChild<diridi::TDateTimePicker>(Form, "dtOnceTime")->SetValue(EncodeTime(9, 0, 0, 0));
  FindChild<QCheckBox>(Form, "cbAutoEmail")->click();
  FindChild<QLineEdit>(Form, "edNewEmail")->setText(QStringLiteral("boss@example.com"));
  FindChild<QPushButton>(Form, "btnNewEmail")->click();
  FindChild<QPushButton>(Form, "btnSave")->click();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  EXPECT_EQ(Messages(), std::vector<std::string>{});

  Schedules.Refresh();
  // The number of the new schedule is not known to the test; as there is exactly one row, First is
  // sure to find it.
  ASSERT_EQ(Schedules.RecordCount(), 1);
  Schedules.First();
  EXPECT_EQ(Text(u"Schedule Name"), "Nightly");
  EXPECT_EQ(Text(u"Report Name"), "Orders By Staff");
  EXPECT_EQ(Schedules.FieldByName(u"Report Number")->AsInteger(), FilteredReport());
  EXPECT_EQ(Text(u"Type"), "Once");
  EXPECT_TRUE(Schedules.FieldByName(u"Enabled")->AsBoolean());
  EXPECT_EQ(Schedules.FieldByName(u"Frequency")->AsInteger(), 1);
  EXPECT_NEAR(Moment(u"Next Run Time"), Tomorrow + EncodeTime(9, 0, 0, 0), 1e-6);
  EXPECT_EQ(Text(u"Description"), OnceDescription(Tomorrow, EncodeTime(9, 0, 0, 0)));
  EXPECT_EQ(Text(u"Email Address"), "boss@example.com\r\n");
  EXPECT_EQ(Text(u"Email From"), "store@example.com");
  EXPECT_EQ(Text(u"User Code"), DataModuleMain->UserID());
  EXPECT_NEAR(Moment(u"Date Created"), diridi::Now(), 1.0 / 1440);
  // The address typed in the editor has reached the book with the save.
  EXPECT_EQ(AddressBook(), std::vector<std::string>{"boss@example.com"});
}

TEST_F(ScheduleEntryTest, NoInstalledReportsIsAnError) {
  // Refers to a report that the next statements remove, so the schedule is left with a number that
  // leads nowhere.
  const Integer Number = AddSchedule("Lonely", "Once", EncodeDate(2024, 3, 9), EncodeTime(6, 0, 0, 0), 0);
  diridi::TDIRIDIQuery Q(nullptr);
  Q.SetSessionName(u"RemoteSession");
  Q.SetDatabaseName(u"SystemDatabase");
  // Empties the table for the whole suite, not just for this test, which is why the reports are
  // added again at the end.
  Q.SetSQL(u"DELETE FROM ReportItem");
  Q.ExecSQL();
  {
    TformScheduleEntry Form(nullptr, Number);
    // The picker does not open when there is nothing to pick, so no modal answer is prepared.
    Form.SelectReport();
    EXPECT_EQ(Messages(), std::vector<std::string>{kNoInstalledReportsText});
    EXPECT_EQ(Home.Boxes().Shown().back().Type, diridi::mtError);
    // Its filters cannot be chosen either: the error is shown, nothing escapes.
    FindChild<QPushButton>(Form, "btnChooseFilters")->click();
    // The error about the picker and the one about the filters; the form is still usable and can
    // be cancelled.
    EXPECT_EQ(Messages().size(), 2u);
    FindChild<QPushButton>(Form, "btnCancel")->click();
  }
  // Other tests need both reports whatever the order they run in. The rows are new, and
  // FilteredReport and PlainReport now return their numbers.
  AddTestReports();
}

}  // namespace
}  // namespace backoffice
