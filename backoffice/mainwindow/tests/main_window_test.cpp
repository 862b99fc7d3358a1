// The main window offscreen against the stand-in, with the central-office
// tables laid out as the data creator makes them: the start-up with and
// without "-d", a cancelled login, errors before and after the login, the
// tray (minimising logs out, restoring asks for the PIN), the report
// server with its missed-schedules question and timers, the close question
// and the end of the session. Dialogs the window opens are answered by a
// driver that watches for the active modal dialog.
#include "backoffice/mainwindow/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>

#include "backoffice/common/tests/central_office_tables.h"
#include "backoffice/common/tests/dialog_screenshot.h"
#include "backoffice/data/tests/data_test_support.h"
#include "backoffice/data/program_options.h"
#include "backoffice/help/help_viewer.h"
#include "backoffice/services/application_services.h"
#include "backoffice/startup/startup_marker.h"
#include "datacreator/tables/co_table_definitions.h"
#include "datacreator/tables/create_data.h"
#include "engine/components/table/table.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/os/program_info.h"
#include "platform/settings/registry.h"
#include "platform/ui/data_grid.h"

namespace backoffice {
namespace {

using diridi::AnsiString;
using testing::TModuleHome;
using testing::TSharedStandIn;

// Answers the modal dialogs the window opens: a login with the PIN set
// (none: cancelled), any other dialog cancelled. Each one's object name is
// kept in Shown.
class TDialogDriver {
 public:
  TDialogDriver() {
    FTimer.setInterval(20);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Answer(); });
    FTimer.start();
  }
  std::string Pin;
  std::vector<std::string> Shown;

 private:
  void Answer() {
    QWidget* Modal = QApplication::activeModalWidget();
    if (Modal == nullptr || Modal == FLast) return;
    FLast = Modal;
    Shown.push_back(Modal->objectName().toStdString());
    if (Modal->objectName() == QLatin1String("formUserLogin") && !Pin.empty()) {
      Modal->findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(QString::fromStdString(Pin));
      Modal->findChild<QPushButton*>(QStringLiteral("btnLogin"))->click();
    } else if (auto* Dialog = qobject_cast<QDialog*>(Modal)) {
      Dialog->reject();
    }
  }
  QTimer FTimer;
  QWidget* FLast = nullptr;
};

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TSharedStandIn::Start("MAIN1");
    TModuleHome Home(TSharedStandIn::Server()->MainPort());
    ASSERT_TRUE(CreateDataModule({}));
    testing::MakeCentralOfficeTables();
  }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }

  ~MainWindowTest() override {
    Window.reset();
    FreeApplicationServices();
    // A test that changed the tables leaves them as the next one expects.
    if (RemakeTables && DataModuleMain != nullptr) testing::MakeCentralOfficeTables();
  }

  // The window made with a recording tray and these arguments.
  TformCOStoreMain& Make(std::vector<AnsiString> Arguments = {}) {
    TMainWindowOptions Options;
    Options.Arguments = std::move(Arguments);
    Options.ProgramFolder = "c:\\Programs\\Norvale\\";
    auto RecordingTray = std::make_unique<diridi::TRecordingTrayIcon>();
    Tray = RecordingTray.get();
    Options.Tray = std::move(RecordingTray);
    Window = std::make_unique<TformCOStoreMain>(std::move(Options));
    return *Window;
  }
  std::string Text(const char* Name) {
    if (auto* L = Window->findChild<QLabel*>(QString::fromLatin1(Name))) return L->text().toStdString();
    return testing::FindChild<QPushButton>(*Window, Name)->text().toStdString();
  }
  std::string MarkerPath() { return diridi::EnginePathToOSPath(StartUpMarkerFile(diridi::GetUserDataFolder())); }
  void SetOption(const char* Key, const AnsiString& Value) { DataModuleMain->SetAppOptionString(Key, Value); }
  std::vector<std::string> ErrorLogDescriptions() {
    diridi::TDIRIDITable T(nullptr);
    testing::OpenAppTable(T, u"COErrorLog");
    std::vector<std::string> D;
    for (T.First(); !T.Eof(); T.Next()) D.push_back(diridi::MessageText(T.FieldByName(u"Description")->AsString()));
    T.Close();
    return D;
  }

  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
  TDialogDriver Driver;
  diridi::TRecordingTrayIcon* Tray = nullptr;
  std::unique_ptr<TformCOStoreMain> Window;
  bool RemakeTables = false;
};

TEST_F(MainWindowTest, StartUpWithThePinArmsTheTimersAndWritesTheMarker) {
  diridi::TRegistry Registry;
  ASSERT_TRUE(Registry.OpenKey(kTabPositionKey, true));
  Registry.WriteInteger(kTabPositionValue, 1);
  Driver.Pin = "813";
  TformCOStoreMain& W = Make();
  ASSERT_TRUE(W.FormCreate()) << ::testing::PrintToString(Home.Messages());
  EXPECT_EQ(Driver.Shown, std::vector<std::string>{"formUserLogin"});
  EXPECT_TRUE(Home.Messages().empty()) << Home.Messages()[0];
  EXPECT_EQ(W.CurrentUser(), "100");
  EXPECT_EQ(Text("labUser"), "Reed, Morgan (100)");
  EXPECT_EQ(W.PageIndex(), 1);
  EXPECT_TRUE(W.ServerRunning());
  EXPECT_EQ(Text("labServerStatus"), "Server running");
  EXPECT_EQ(Text("btnServer"), "S&top Server");
  EXPECT_TRUE(W.timerServer().Enabled());
  EXPECT_EQ(W.timerServer().Interval(), 10000);
  EXPECT_TRUE(W.timerDataTransfer().Enabled());
  EXPECT_EQ(W.timerDataTransfer().Interval(), 1);
  EXPECT_FALSE(W.InTray());
  EXPECT_EQ(Tray->Hint(), u"Right+click for menu");
  ASSERT_EQ(Tray->Menu().size(), 3u);
  EXPECT_EQ(Tray->Menu()[1].Caption, u"-");
  EXPECT_EQ(HelpManager().HelpFile(), "c:\\Programs\\Norvale\\Help\\PLMP.chm");
  EXPECT_EQ(Text("lblTransferSummary"), "Data will be transferred manually.");
  EXPECT_TRUE(std::filesystem::exists(diridi::EnginePathToOSPath(kTempFolder)));
  EXPECT_TRUE(std::filesystem::exists(diridi::EnginePathToOSPath(kArchiveFolder)));
  EXPECT_NE(diridi::FileBytes(MarkerPath()).find(" - Norvale Remote Startup <<\n"), std::string::npos);
  // Without schedules the schedule commands wait.
  EXPECT_FALSE(testing::FindChild<QPushButton>(W, "btnEditSchedule")->isEnabled());
  testing::KeepScreenshot(W, "main_window");

  // The first transfer tick comes at once, the later ones every 10 s.
  W.timerDataTransfer().OnTimer();
  EXPECT_EQ(W.timerDataTransfer().Interval(), 10000);
  W.timerServer().OnTimer();
  W.timerServer().OnTimer();
  EXPECT_EQ(W.ScheduleTicks(), 2);
  EXPECT_EQ(Text("labTicks"), "2");

  // "No" keeps it running; "Yes" saves the page and deletes the marker.
  W.SetPageIndex(2);
  Home.Boxes().SetNextAnswer(diridi::mrNo);
  W.ExitProgram();
  EXPECT_TRUE(std::filesystem::exists(MarkerPath()));
  EXPECT_EQ(Home.Messages().back(), kCloseQuestionText);
  Home.Boxes().SetNextAnswer(diridi::mrYes);
  W.ExitProgram();
  EXPECT_FALSE(std::filesystem::exists(MarkerPath()));
  diridi::TRegistry Saved;
  ASSERT_TRUE(Saved.OpenKeyReadOnly(kTabPositionKey));
  EXPECT_EQ(Saved.ReadInteger(kTabPositionValue), 2);
}

TEST_F(MainWindowTest, StartedWithTheDesktopItWaitsInTheTrayAndAsksForThePinOnRestore) {
  TformCOStoreMain& W = Make({"-D"});
  ASSERT_TRUE(W.FormCreate());
  EXPECT_TRUE(Driver.Shown.empty());
  EXPECT_TRUE(W.InTray());
  EXPECT_EQ(W.CurrentUser(), "");
  EXPECT_TRUE(W.ServerRunning());
  EXPECT_TRUE(std::filesystem::exists(MarkerPath()));

  // A cancelled login keeps it in the tray.
  Tray->Click();
  EXPECT_EQ(Driver.Shown, std::vector<std::string>{"formUserLogin"});
  EXPECT_TRUE(W.InTray());
  EXPECT_FALSE(W.isVisible());
  // Another start asking it to show itself goes the same way.
  Driver.Pin = "813";
  W.ShowYourself();
  EXPECT_EQ(Driver.Shown.size(), 2u);
  EXPECT_FALSE(W.InTray());
  EXPECT_TRUE(W.isVisible());
  EXPECT_EQ(W.CurrentUser(), "100");
  EXPECT_EQ(Text("labUser"), "Reed, Morgan (100)");
  // Restored once more without minimising: no login.
  ASSERT_TRUE(Tray->ChooseMenuItem(u"Open Norvale"));
  EXPECT_EQ(Driver.Shown.size(), 2u);
  // Minimising logs out; the next restore asks again.
  W.showMinimized();
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_TRUE(W.InTray());
  EXPECT_EQ(W.CurrentUser(), "");
  Tray->Click();
  EXPECT_EQ(Driver.Shown.size(), 3u);
  EXPECT_EQ(W.CurrentUser(), "100");

  // The end of the session closes without the question.
  const std::size_t Asked = Home.Messages().size();
  W.WindowsShutdown();
  EXPECT_EQ(Home.Messages().size(), Asked);
  EXPECT_FALSE(std::filesystem::exists(MarkerPath()));
}

TEST_F(MainWindowTest, AMarkerLeftBehindIsToldOfOnlyWithTheOptionOn) {
  for (const bool On : {false, true}) {
    SCOPED_TRACE(On);
    ASSERT_TRUE(CreateDataModule({}));
    DataModuleMain->SetAppOptionBoolean("Show Improper Shutdown Message", On);
    WriteStartUpMarker(diridi::GetUserDataFolder(), 0);
    const std::size_t Before = Home.Messages().size();
    TformCOStoreMain& W = Make({"-d"});
    ASSERT_TRUE(W.FormCreate());
    std::vector<std::string> Shown = Home.Messages();
    Shown.erase(Shown.begin(), Shown.begin() + static_cast<std::ptrdiff_t>(Before));
    EXPECT_EQ(Shown, On ? std::vector<std::string>{kImproperShutdownText} : std::vector<std::string>{});
    // Replaced by this start's line.
    EXPECT_NE(diridi::FileBytes(MarkerPath()), StartUpMarkerLine(0) + "\n");
    W.WindowsShutdown();
    EXPECT_FALSE(std::filesystem::exists(MarkerPath()));
  }
}

TEST_F(MainWindowTest, ACancelledLoginEndsAtOnce) {
  ASSERT_TRUE(CreateDataModule({}));
  SetOption(kOptionSmtpServer, "");
  TformCOStoreMain& W = Make();
  EXPECT_FALSE(W.FormCreate());
  SetOption(kOptionSmtpServer, "127.0.0.1");
  // Only the login: neither the settings warning nor a marker.
  EXPECT_EQ(Driver.Shown, std::vector<std::string>{"formUserLogin"});
  EXPECT_TRUE(W.StartUpLoginCancelled());
  EXPECT_FALSE(W.ServerRunning());
  EXPECT_FALSE(std::filesystem::exists(MarkerPath()));
}

TEST_F(MainWindowTest, AnErrorBeforeTheLoginEndsTheStartUp) {
  ASSERT_TRUE(CreateDataModule({}));
  RemakeTables = true;
  testing::DropAppTable(u"COAlertMessage");
  TformCOStoreMain& W = Make({"-d"});
  EXPECT_FALSE(W.FormCreate());
  ASSERT_EQ(Home.Messages().size(), 1u);
  EXPECT_NE(Home.Messages()[0].find("COAlertMessage"), std::string::npos) << Home.Messages()[0];
  EXPECT_FALSE(W.ServerRunning());
  EXPECT_FALSE(std::filesystem::exists(MarkerPath()));
}

TEST_F(MainWindowTest, AnErrorAfterTheLoginIsShownLoggedAndTheRestRuns) {
  // A page position of the wrong type.
  diridi::TRegistry Registry;
  ASSERT_TRUE(Registry.OpenKey(kTabPositionKey, true));
  Registry.WriteString(kTabPositionValue, "2");
  TformCOStoreMain& W = Make({"-d"});
  ASSERT_TRUE(W.FormCreate());
  ASSERT_EQ(Home.Messages().size(), 1u);
  EXPECT_EQ(Home.Messages()[0], "Invalid data type for 'Tab Position'");
  EXPECT_EQ(ErrorLogDescriptions(), std::vector<std::string>{kStartUpErrorDescription});
  EXPECT_TRUE(W.ServerRunning());
  EXPECT_TRUE(std::filesystem::exists(MarkerPath()));
  W.WindowsShutdown();
  RemakeTables = true;
}

TEST_F(MainWindowTest, MissedSchedulesAreAskedAboutUnlessMinimised) {
  TformCOStoreMain& W = Make({"-d"});
  std::vector<bool> Answers;
  W.Hooks().MissedSchedulesAnswered = [&](bool RunThem) { Answers.push_back(RunThem); };
  ASSERT_TRUE(W.FormCreate());
  {
    diridi::TDIRIDITable T(nullptr);
    testing::OpenAppTable(T, u"COReportSchedule");
    const diridi::TDateTime Server = GetServerDateTime();
    const std::tuple<const char*, diridi::TDateTime, bool> Rows[] = {
        {"due", Server - 1, true}, {"also due", Server - 0.01, true}, {"disabled", Server - 1, false},
        {"later", Server + 1, true}, {"expired", 0, true}};
    for (const auto& [Name, Next, Enabled] : Rows) {
      T.Append();
      T.FieldByName(u"Schedule Name")->SetAsString(diridi::ToWide(AnsiString(Name)));
      if (Next != 0) T.FieldByName(u"Next Run Time")->SetAsDateTime(Next);
      T.FieldByName(u"Enabled")->SetAsBoolean(Enabled);
      T.Post();
    }
    T.Close();
  }
  EXPECT_EQ(W.CountDueSchedules(), 2);
  // The list: by name, run times as the list shows them, disabled rows grey.
  W.SetScheduleSort("Name");
  W.UpdateScheduleActions();
  EXPECT_TRUE(testing::FindChild<QPushButton>(W, "btnEditSchedule")->isEnabled());
  diridi::TDataSetGridModel& List = testing::FindChild<diridi::TDataGrid>(W, "gridSchedules")->GridModel();
  ASSERT_EQ(List.rowCount(), 5);
  std::vector<std::string> Names;
  for (int Row = 0; Row < 5; ++Row) Names.push_back(List.Text(Row, 0).toStdString());
  EXPECT_EQ(Names, (std::vector<std::string>{"also due", "disabled", "due", "expired", "later"}));
  EXPECT_EQ(List.Text(3, 2).toStdString(), "Expired");
  EXPECT_EQ(List.Text(3, 3).toStdString(), "");
  EXPECT_EQ(List.data(List.index(1, 0), Qt::BackgroundRole).value<QColor>(), QColor(0xDF, 0xDF, 0xDF));
  EXPECT_FALSE(List.data(List.index(0, 0), Qt::BackgroundRole).isValid());
  // In the tray (minimised) nothing is asked.
  W.StopReportServer();
  EXPECT_EQ(Text("btnServer"), "S&tart Server");
  EXPECT_EQ(Text("labServerStatus"), "Server stopped");
  W.StartReportServer();
  EXPECT_TRUE(Home.Messages().empty());
  // Shown, it asks.
  Driver.Pin = "813";
  W.ShowYourself();
  W.StopReportServer();
  Home.Boxes().SetNextAnswer(diridi::mrNo);
  W.StartReportServer();
  ASSERT_EQ(Home.Messages().size(), 1u);
  EXPECT_EQ(Home.Messages()[0], MissedSchedulesQuestion(2));
  EXPECT_EQ(Answers, std::vector<bool>{false});
  EXPECT_TRUE(W.timerServer().Enabled());

  // A command on schedules keeps the timers off while it runs, and after
  // it too while the server is stopped.
  W.StopReportServer();
  W.WithTimersStopped([&] { EXPECT_FALSE(W.timerServer().Enabled()); });
  EXPECT_FALSE(W.timerServer().Enabled());
  EXPECT_FALSE(W.timerDataTransfer().Enabled());
  W.StartReportServer();
  W.WithTimersStopped([&] { EXPECT_FALSE(W.timerDataTransfer().Enabled()); });
  EXPECT_TRUE(W.timerServer().Enabled());
  EXPECT_TRUE(W.timerDataTransfer().Enabled());
  W.WindowsShutdown();
  RemakeTables = true;
}

}  // namespace
}  // namespace backoffice
