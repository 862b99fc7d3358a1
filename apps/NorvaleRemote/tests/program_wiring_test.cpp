// NorvaleRemote's modules behind its main window, in process and offscreen
// against the stand-in (the central-office tables made as the data creator
// makes them; message boxes pre-answered, the tray a recording fake): the
// module pages in the window, the timers' ticks reaching the transfer and
// the schedule runner with their balloons, the missed-schedules "No", and
// filters chosen in the program's own search dialog from the schedule
// editor that select the rows of "Run Schedule Now".
#include "backoffice/program/norvale_program.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <regex>
#include <set>

#include "apps/posserver/sample_reports.h"
#include "backoffice/common/tests/central_office_tables.h"
#include "backoffice/common/tests/dialog_screenshot.h"
#include "backoffice/data/program_options.h"
#include "backoffice/data/tests/data_test_support.h"
#include "backoffice/schedules/editor/schedule_entry.h"
#include "backoffice/schedules/runner/schedule_runner.h"
#include "backoffice/search/report_search_dialog.h"
#include "backoffice/services/application_services.h"
#include "datacreator/tables/co_table_definitions.h"
#include "datacreator/tables/create_data.h"
#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/format/date_time_text.h"
#include "platform/settings/registry.h"
#include "platform/ui/tray_icon.h"

namespace backoffice {
namespace {

using diridi::AnsiString;
using testing::TModuleHome;
using testing::TSharedStandIn;

// Logs in with the manager's PIN whenever the login asks; any other modal
// dialog goes to Answer, or is cancelled when Answer is not set.
class TLoginDriver {
 public:
  TLoginDriver() {
    FTimer.setInterval(20);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      QWidget* Modal = QApplication::activeModalWidget();
      if (Modal == nullptr || Modal == FLast) return;
      FLast = Modal;
      Shown.push_back(Modal->objectName().toStdString());
      if (Modal->objectName() == QLatin1String("formUserLogin")) {
        if (AtLogin) AtLogin();
        Modal->findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(QStringLiteral("813"));
        Modal->findChild<QPushButton*>(QStringLiteral("btnLogin"))->click();
      } else if (Answer) {
        Answer(Modal);
      } else if (auto* Dialog = qobject_cast<QDialog*>(Modal)) {
        Dialog->reject();
      }
    });
    FTimer.start();
  }
  std::vector<std::string> Shown;
  std::function<void(QWidget*)> Answer;
  std::function<void()> AtLogin;

 private:
  QTimer FTimer;
  QWidget* FLast = nullptr;
};

class ProgramWiringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TSharedStandIn::Start("WIRE1");
    TModuleHome Home(TSharedStandIn::Server()->MainPort());
    ASSERT_TRUE(CreateDataModule({}));
    testing::MakeCentralOfficeTables();
  }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }

  // The data module before the window makes its own, for rows the start
  // finds.
  void SetUp() override { ASSERT_TRUE(CreateDataModule({})); }
  ~ProgramWiringTest() override {
    Window.reset();
    Program.reset();
    FreeApplicationServices();
    if (DataModuleMain != nullptr) testing::MakeCentralOfficeTables();
  }

  // The program's modules and its window, started (logged in by PIN).
  TformCOStoreMain& Start() {
    Program = std::make_unique<TNorvaleProgram>();
    TMainWindowOptions Options;
    Options.ProgramFolder = "c:\\Programs\\Norvale\\";
    auto RecordingTray = std::make_unique<diridi::TRecordingTrayIcon>();
    Tray = RecordingTray.get();
    Options.Tray = std::move(RecordingTray);
    Window = std::make_unique<TformCOStoreMain>(std::move(Options));
    Program->Attach(*Window);
    EXPECT_TRUE(Window->FormCreate()) << ::testing::PrintToString(Home.Messages());
    return *Window;
  }
  static void Option(const char* Key, const AnsiString& Value) { DataModuleMain->SetAppOptionString(Key, Value); }
  static AnsiString ServerMoment(double DaysFromNow) {
    return diridi::FormatDateTime("yyyy-mm-dd hh:nn:ss", GetServerDateTime() + DaysFromNow);
  }
  static diridi::TDateTime ScheduleTime(const char16_t* Field) {
    diridi::TDIRIDITable T(nullptr);
    testing::OpenAppTable(T, u"COReportSchedule");
    T.First();
    return T.FieldByName(Field)->IsNull() ? 0 : T.FieldByName(Field)->AsDateTime();
  }
  std::vector<std::string> BalloonTitles() const {
    std::vector<std::string> Titles;
    for (const auto& B : Tray->Balloons()) Titles.push_back(diridi::ToAnsi(B.Title));
    return Titles;
  }

  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
  TLoginDriver Driver;
  diridi::TRecordingTrayIcon* Tray = nullptr;
  std::unique_ptr<TNorvaleProgram> Program;
  std::unique_ptr<TformCOStoreMain> Window;
};

TEST_F(ProgramWiringTest, TheModulesPagesAndTimersAreTheWindows) {
  // A due schedule whose template is not there.
  testing::RunAppSQL(diridi::ToWide(
      "INSERT INTO COReportSchedule (\"Schedule Name\", \"Report Number\", \"Report Name\", \"Enabled\", \"Type\", "
      "\"Time\", \"Frequency\", \"Start Date\", \"Next Run Time\") VALUES ('Gone', 999, 'Gone', TRUE, 'Daily', "
      "'09:00', 1, '2024-02-01', '" + ServerMoment(-0.01) + "')"));
  Home.Boxes().SetNextAnswer(diridi::mrYes);

  TformCOStoreMain& W = Start();
  // The module pages stand in the window under the window's captions.
  auto* Pages = testing::FindChild<QTabWidget>(W, "pageControl");
  ASSERT_EQ(Pages->count(), 3);
  EXPECT_EQ(Pages->widget(0), Program->TransferPage());
  EXPECT_EQ(Pages->tabText(0).toStdString(), "Data Transmissions");
  EXPECT_EQ(Pages->widget(2), Program->ArchivePage());
  EXPECT_EQ(Pages->tabText(2).toStdString(), "Completed Reports");
  // The due schedule was asked about (Yes: it runs at the next walk).
  EXPECT_NE(Home.Messages().at(0).find("1 schedule was missed"), std::string::npos);
  // With a schedule in the list the archive's "Resend Report" may be used.
  EXPECT_TRUE(testing::FindChild<QPushButton>(*Program->ArchivePage(), "btnResendReport")->isEnabled());
  W.SetPageIndex(0);
  testing::KeepScreenshot(W, "norvale_transfer_page");
  W.SetPageIndex(2);
  testing::KeepScreenshot(W, "norvale_archive_page");

  // Restored from the tray, the window asks for the PIN with the page's
  // batch list out of sight.
  auto* Batches = testing::FindChild<QWidget>(*Program->TransferPage(), "gridBatches");
  bool HiddenAtLogin = false;
  Driver.AtLogin = [&] { HiddenAtLogin = Batches->isHidden(); };
  W.MinimizeToTray();
  W.RestoreFromTray();
  EXPECT_TRUE(HiddenAtLogin);
  EXPECT_FALSE(Batches->isHidden());
  EXPECT_EQ(W.CurrentUser(), "100");

  // The transfer tick, due without a central-office address: incomplete
  // settings give notes and a balloon; the next tick comes 10 s later and
  // the timers run again.
  Option(kOptionCentralOfficeEmail, "");
  Option(kOptionTransferFrequency, "Daily");
  Option(kOptionTransferCutoffDay, "1");
  DataModuleMain->SetAppOptionDateTime(kOptionTransferTime, diridi::EncodeTime(6, 0, 0, 0));
  DataModuleMain->SetAppOptionDateTime(kOptionNextDataTransfer, GetServerDateTime() - 0.1);
  W.timerDataTransfer().OnTimer();
  EXPECT_EQ(W.timerDataTransfer().Interval(), 10000);
  EXPECT_TRUE(W.timerDataTransfer().Enabled());
  EXPECT_TRUE(W.timerServer().Enabled());
  ASSERT_EQ(BalloonTitles(), std::vector<std::string>{"Error transmitting data"});
  EXPECT_EQ(Tray->Balloons()[0].Icon, diridi::biError);
  EXPECT_EQ(Tray->Balloons()[0].TimeoutMs, 255000);
  EXPECT_GT(DataModuleMain->GetAppOptionDateTime(kOptionNextDataTransfer), GetServerDateTime());

  // The schedule tick: the missing template is logged with its balloon and
  // the link, and the schedule moves on to tomorrow.
  const diridi::TDateTime Before = ScheduleTime(u"Next Run Time");
  W.timerServer().OnTimer();
  EXPECT_EQ(BalloonTitles(), (std::vector<std::string>{"Error transmitting data", "Report error"}));
  EXPECT_TRUE(testing::FindChild<QLabel>(W, "labErrorLogLink")->isVisibleTo(&W));
  EXPECT_GT(ScheduleTime(u"Next Run Time"), Before);
  EXPECT_TRUE(W.timerServer().Enabled());
}

TEST_F(ProgramWiringTest, NoToTheMissedSchedulesMovesThemOnWithoutARun) {
  testing::RunAppSQL(diridi::ToWide(
      "INSERT INTO COReportSchedule (\"Schedule Name\", \"Report Number\", \"Report Name\", \"Enabled\", \"Type\", "
      "\"Time\", \"Frequency\", \"Start Date\", \"Next Run Time\") VALUES ('Missed', 999, 'Gone', TRUE, 'Daily', "
      "'09:00', 1, '2024-02-01', '" + ServerMoment(-2) + "')"));
  Home.Boxes().SetNextAnswer(diridi::mrNo);
  TformCOStoreMain& W = Start();
  EXPECT_NE(Home.Messages().at(0).find("1 schedule was missed"), std::string::npos);
  // Moved on by its rule, never run: no last run, no error, no balloon.
  EXPECT_GT(ScheduleTime(u"Next Run Time"), GetServerDateTime());
  EXPECT_EQ(ScheduleTime(u"Last Run Time"), 0);
  EXPECT_TRUE(Tray->Balloons().empty());
  EXPECT_TRUE(W.ServerRunning());
}


// Orders with a date and a customer-code search field on the pipeline
// "Order", whose customer code has a lookup in "ReportLookup".
const char* const kOrdersByCustomer = R"(object Report: TReport
  DataPipeline = 'Order'
  NoDataBehaviour = ndBlankPage
  object TReportDataView
    PipelineName = 'Order'
    PluginName = daDIRIDI
    DatabaseName = 'AppDatabase'
    DatabaseType = dtDIRIDI
    SQL = (
      'SELECT O."Business Day", O."Number", O."Customer Code"'
      'FROM "Order" O'
      'ORDER BY O."Number"')
  end
  object TReportSearchField
    FieldName = 'Business Day'
    DataPipeline = 'Order'
    DataType = sdDate
    Operator = soBetween
  end
  object TReportSearchField
    FieldName = 'Customer Code'
    DataPipeline = 'Order'
    Operator = soEqual
  end
  object TReportBand
    BandType = btDetail
    Height = 6000
    object OrderNumber: TReportDataText
      Width = 20000
      Height = 5500
      Save = True
      DataPipeline = 'Order'
      DataField = 'Number'
    end
  end
end
)";

TEST_F(ProgramWiringTest, FiltersChosenInTheProgramsDialogSelectTheRowsOfARun) {
  // The template behind the header stored templates carry, and a schedule
  // exporting it to a text file.
  diridi::TDIRIDITable Items(nullptr);
  Items.SetSessionName(u"RemoteSession");
  Items.SetDatabaseName(u"SystemDatabase");
  Items.SetTableName(u"ReportItem");
  Items.Open();
  std::vector<diridi::Byte> Blob(kReportTemplateOffset, 0);
  const std::vector<diridi::Byte> Stream =
      posserver::TemplateBinary({"Orders By Customer", "Sales", "Sales", "", kOrdersByCustomer});
  Blob.insert(Blob.end(), Stream.begin(), Stream.end());
  Items.Append();
  Items.FieldByName(u"Folder Number")->SetAsInteger(1);
  Items.FieldByName(u"Name")->SetAsString(u"Orders By Customer");
  Items.FieldByName(u"Template")->SetValue(diridi::Variant::FromBytes(Blob));
  Items.Post();
  const diridi::Integer Report = Items.FieldByName(u"Number")->AsInteger();
  Items.Close();
  testing::RunAppSQL(diridi::ToWide(
      "INSERT INTO COReportSchedule (\"Schedule Name\", \"Report Number\", \"Report Name\", \"Enabled\", \"Type\", "
      "\"Time\", \"Frequency\", \"Start Date\", \"End Date\", \"Auto Export\", \"Export Filename\") VALUES ('By customer', " +
      std::to_string(Report) +
      ", 'Orders By Customer', TRUE, 'Once', '09:00', 1, '2024-03-09', '2024-03-09', TRUE, "
      "'c:\\Pellmore\\Norvale\\Temp\\ByCustomer.txt')"));
  TformCOStoreMain& W = Start();
  const diridi::Integer Number = W.SelectedScheduleNumber();
  ASSERT_NE(Number, 0);

  // "Choose Report Filters...": the program's dialog with a preset list for
  // the date and a lookup box for the customer code.
  std::string Panels;
  Driver.Answer = [&](QWidget* Modal) {
    auto* Dialog = dynamic_cast<TmyAutoSearchDialog*>(Modal);
    if (Dialog == nullptr || Dialog->Panels().size() != 2) return;
    auto* Date = dynamic_cast<TmyDateSimpleSearchPanel*>(Dialog->Panels()[0]);
    auto* Customer = dynamic_cast<TmyLUSimpleSearchPanel*>(Dialog->Panels()[1]);
    Panels = std::string(Date != nullptr ? "date presets" : "?") + ", " + (Customer != nullptr ? "lookup" : "?");
    if (Date == nullptr || Customer == nullptr) return;
    Date->ShowAllValuesBox()->setChecked(false);
    Date->DateTimePicker1()->setCurrentIndex(7);  // "Last Month"
    Customer->ShowAllValuesBox()->setChecked(false);
    TLookupControls::SetBoxText(Customer->LookupCtrl(), "C001");
    Dialog->AcceptValues();
  };
  {
    TformScheduleEntry Form(&W, Number);
    Form.ChooseReportFilters();
    testing::FindChild<QPushButton>(Form, "btnSave")->click();
  }
  EXPECT_EQ(Panels, "date presets, lookup");
  ASSERT_TRUE(Home.Messages().empty()) << Home.Messages()[0];
  diridi::TDIRIDITable Schedules(nullptr);
  testing::OpenAppTable(Schedules, u"COReportSchedule");
  ASSERT_TRUE(Schedules.Locate(u"Number", diridi::Variant(Number), {}));
  EXPECT_EQ(diridi::ToAnsi(Schedules.FieldByName(u"Filters")->AsString()),
            "Business Day;0;0;Order;False;7;\r\nCustomer Code;0;;Order;False;C001;\r\n");
  Schedules.Close();

  // "Run Schedule Now" on the selected row exports exactly the orders of
  // last month (the server's date is 1 March 2024: February) with that
  // customer.
  testing::FindChild<QPushButton>(W, "btnRunNow")->click();
  const std::string Text = diridi::FileBytes(diridi::EnginePathToOSPath("c:\\Pellmore\\Norvale\\Temp\\ByCustomer.txt"));
  std::set<std::string> Found;
  const std::regex OrderNumber("\\b1[0-9]{3}\\b");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), OrderNumber); It != std::sregex_iterator(); ++It) {
    Found.insert(It->str());
  }
  diridi::TDIRIDIQuery Q(nullptr);
  Q.SetSessionName(u"RemoteSession");
  Q.SetDatabaseName(u"AppDatabase");
  Q.SetSQL(u"SELECT \"Number\" FROM \"Order\" WHERE \"Business Day\" BETWEEN '2024-02-01' AND '2024-02-29' AND "
           u"\"Customer Code\" = 'C001'");
  Q.Open();
  std::set<std::string> Expected;
  for (Q.First(); !Q.Eof(); Q.Next()) Expected.insert(std::to_string(Q.FieldByName(u"Number")->AsInteger()));
  Q.Close();
  ASSERT_FALSE(Expected.empty());
  EXPECT_EQ(Found, Expected) << Text;
  EXPECT_TRUE(Home.Messages().empty()) << Home.Messages()[0];
}

}  // namespace
}  // namespace backoffice
