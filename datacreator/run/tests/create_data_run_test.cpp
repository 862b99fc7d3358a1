// The data creator's run in this process against the stand-in: the dialog
// driven with QTest, and the silent run, which never looks like success
// when a step failed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "apps/posserver/sample_reports.h"
#include "datacreator/run/create_data_form.h"
#include "datacreator/run/tests/creator_test_support.h"
#include "datacreator/tables/co_table_definitions.h"
#include "engine/components/engine/engine_component.h"
#include "engine/components/table/table.h"
#include "platform/dataset/dataset_text.h"
#include "platform/os/program_info.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"

namespace datacreator {
namespace {

using namespace diridi;

// Passed to the runs below in place of the discovery dialog's default waits, which would make the
// tests slower.
const backoffice::TDiscoveryWaits kShortWaits{.BroadcastWait = 3000, .ReplyWait = 300, .MeterStep = 50};

// Gives a test its own home, initialised components and message boxes that are recorded instead of
// shown. The home is a member, so it is built before the constructor's body and destroyed after
// the destructor's: the components start and stop while its environment variables are set.
class CreateDataRunTest : public ::testing::Test {
 protected:
  CreateDataRunTest() {
    InitializeComponents();
    // The boxes are handed over to the message-box service; the plain pointer is kept only to read
    // what was shown. It must not be used once the destructor has called SetMessageBoxes(nullptr).
    auto Scripted = std::make_unique<TScriptedMessageBoxes>();
    Boxes = Scripted.get();
    SetMessageBoxes(std::move(Scripted));
  }
  ~CreateDataRunTest() override {
    SetMessageBoxes(nullptr);
    FinalizeComponents();
  }

  // The silent run of Arguments; its standard output split into lines.
  bool RunSilently(const std::vector<WideString>& Arguments, std::vector<std::string>& Out) {
    ::testing::internal::CaptureStdout();
    // Runs between the start and the end of the capture, so the lines read below are this run's
    // output alone.
    const bool Result = RunCreateData(true, Arguments, kShortWaits);
    std::istringstream Lines(::testing::internal::GetCapturedStdout());
    // Appends to Out without clearing it, so a test that runs twice must clear it in between. A
    // closing line break adds no empty entry: "a\nb\n" gives two lines.
    for (std::string Line; std::getline(Lines, Line);) Out.push_back(Line);
    return Result;
  }
  // True when Text is a part of some line; it need not be the whole line.
  static bool Contains(const std::vector<std::string>& Lines, const std::string& Text) {
    return std::any_of(Lines.begin(), Lines.end(),
                       [&](const std::string& Line) { return Line.find(Text) != std::string::npos; });
  }
  std::string LogFile() const { return diridi::FileBytes(UserDataFolderOSPath() + "/CreateNRData.log"); }
  std::vector<WideString> BoxesShown() const {
    std::vector<WideString> Texts;
    for (const auto& Shown : Boxes->Shown()) Texts.push_back(Shown.Text);
    return Texts;
  }
  // An old COReportSchedule without "Custom To", made before the run.
  static void MakeOldScheduleTable() {
    TDIRIDITable T(nullptr);
    T.SetDatabaseName(u"c:\\Pellmore\\Data");
    T.SetTableName(u"COReportSchedule");
    // Takes the fields from the current definition, so this table differs from it by the one
    // missing column and by having no indexes. The missing column is what gives the run something
    // to upgrade.
    for (const TCOFieldDefinition& Field : COTableDefinition(u"COReportSchedule").Fields) {
      if (WideString(Field.Name) != u"Custom To") T.TableFieldDefs().Add(Field.Name, Field.Type, Field.Size);
    }
    T.CreateTable();
  }

  // A fresh home (and no stand-in yet) in place of the last.
  void NewHome() {
    // The old home goes first. Assigning the new one directly would build it while the old one,
    // with its server and its environment variables, still existed.
    FHome.reset();
    FHome = std::make_unique<testing::TCreatorHome>();
  }

  // Held by pointer so that NewHome can replace it in the middle of a test.
  std::unique_ptr<testing::TCreatorHome> FHome = std::make_unique<testing::TCreatorHome>();
  testing::TCreatorHome& H() { return *FHome; }
  const testing::TCreatorHome& H() const { return *FHome; }
  TScriptedMessageBoxes* Boxes = nullptr;
};

// Runs Step on the create-data dialog once it is up.
void WhenDialogShows(std::function<void(TformNRCreateData&)> Step) {
  // Must be called before RunCreateData, which blocks while its dialog is open: the timer then
  // fires inside the dialog's own event loop, and Step drives the form from there.
  auto* Poll = new QTimer;
  QObject::connect(Poll, &QTimer::timeout, [Poll, Step] {
    for (QWidget* W : QApplication::topLevelWidgets()) {
      auto* Form = dynamic_cast<TformNRCreateData*>(W);
      // Other windows may be open, and the form exists before it is shown; in both cases the next
      // tick looks again.
      if (Form == nullptr || !Form->isVisible()) continue;
      // Stopped before Step, because Step may run the event loop itself and a further tick would
      // start it a second time. The timer is deleted later, not here, since this code runs from
      // its own signal.
      Poll->stop();
      Poll->deleteLater();
      Step(*Form);
      return;
    }
  });
  Poll->start(50);
}

TEST_F(CreateDataRunTest, TheDialogRunCreatesImportsAndShowsItsLog) {
  H().StartServer();
  std::vector<std::string> Seen;
  WhenDialogShows([&](TformNRCreateData& Form) {
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("Create New Database"));
    EXPECT_EQ(Form.height(), kHeightWithoutLog);
    EXPECT_EQ(Form.edDataName->text(), QStringLiteral("POS Data"));
    EXPECT_TRUE(Form.edDataName->isReadOnly());
    EXPECT_EQ(Form.edDataPath->text(), QStringLiteral("Data"));
    EXPECT_FALSE(Form.btnViewLog->isVisible());
    // The creation runs within the click, so the checks that follow already see the finished state
    // of the form.
    QTest::mouseClick(Form.btnCreateData, Qt::LeftButton);
    EXPECT_FALSE(Form.btnCreateData->isVisible());
    EXPECT_EQ(Form.btnClose->text(), QStringLiteral("Close"));
    EXPECT_TRUE(Form.btnViewLog->isVisible());
    EXPECT_TRUE(Form.edDataPath->isReadOnly());
    EXPECT_FALSE(Form.memoLog->isVisible());
    QTest::mouseClick(Form.btnViewLog, Qt::LeftButton);
    EXPECT_TRUE(Form.memoLog->isVisible());
    EXPECT_FALSE(Form.btnViewLog->isVisible());
    EXPECT_EQ(Form.height(), kHeightWithLog);
    // Copied while the form still exists; the comparison comes after the run has returned.
    for (const QString& Line : Form.memoLog->toPlainText().split('\n')) Seen.push_back(Line.toStdString());
    // Without this click the dialog would stay open and RunCreateData would not return.
    QTest::mouseClick(Form.btnClose, Qt::LeftButton);
  });
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(RunCreateData(false, {}, kShortWaits));
  ::testing::internal::GetCapturedStdout();
  // Compares the whole log, so an extra line or another order fails too.
  EXPECT_EQ(Seen, (std::vector<std::string>{"Connected to STANDIN", "POS was registered.", "2 reports were imported"}));
  EXPECT_TRUE(BoxesShown().empty());
  for (const TCOTableDefinition& Table : COTableDefinitions()) {
    EXPECT_TRUE(H().HasTable(ToAnsi(Table.Name))) << ToAnsi(Table.Name);
  }
  // Imported templates leave the import folder.
  EXPECT_TRUE(H().Waiting().empty());
}

// "-N" in capitals also shows that the second word is compared without regard to case. The path is
// left out altogether, and an argument past the last reads as empty, so both fields start blank.
TEST_F(CreateDataRunTest, BlankFieldsGiveTheErrorAndCreateNothing) {
  H().StartServer();
  WhenDialogShows([&](TformNRCreateData& Form) {
    EXPECT_EQ(Form.edDataName->text(), QString());
    EXPECT_EQ(Form.edDataPath->text(), QString());
    EXPECT_FALSE(Form.edDataName->isReadOnly());
    QTest::mouseClick(Form.btnCreateData, Qt::LeftButton);
    // The button is still there after the error, so the user can fill in the fields and try again.
    EXPECT_TRUE(Form.btnCreateData->isVisible());
    QTest::mouseClick(Form.btnClose, Qt::LeftButton);
  });
  ::testing::internal::CaptureStdout();
  // "install" with "-n" and no name is no silent run: the dialog opens.
  EXPECT_TRUE(RunCreateData(true, {u"install", u"-N", u""}, kShortWaits));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(BoxesShown(), (std::vector<WideString>{u"The Data Name and Data Path cannot be blank!"}));
  EXPECT_FALSE(H().HasTable("COFolder"));
  // The two sample templates still wait, so the import did not run either.
  EXPECT_EQ(H().Waiting().size(), 2u);
}

TEST_F(CreateDataRunTest, TheSilentRunLogsToStandardOutputAndTheLogFile) {
  H().StartServer();
  std::vector<std::string> Out;
  EXPECT_TRUE(RunSilently({u"install"}, Out));
  EXPECT_EQ(Out, (std::vector<std::string>{"Connected to STANDIN", "POS was registered.", "2 reports were imported"}));
  EXPECT_EQ(LogFile(), "Connected to STANDIN\nPOS was registered.\n2 reports were imported\n");
  EXPECT_TRUE(BoxesShown().empty());
  EXPECT_TRUE(H().HasTable("COEmails"));
  // A second run: already registered, nothing to import, tables as they are.
  Out.clear();
  // The import adds no line when no template is waiting, hence two lines instead of three.
  EXPECT_TRUE(RunSilently({u"install"}, Out));
  EXPECT_EQ(Out, (std::vector<std::string>{"Connected to STANDIN", "Application is already registered"}));
  // Holds the second run's lines only: the file is replaced, not appended to.
  EXPECT_EQ(LogFile(), "Connected to STANDIN\nApplication is already registered\n");
}

TEST_F(CreateDataRunTest, ImportAsSecondWordOnlyImports) {
  pellmore::testing::TStandIn& Server = H().StartServer();
  std::vector<std::string> Out;
  EXPECT_TRUE(RunSilently({u"install", u"IMPORT"}, Out));
  EXPECT_EQ(Out, (std::vector<std::string>{"Connected to STANDIN", "2 reports were imported"}));
  EXPECT_FALSE(H().HasTable("COFolder"));
  // The server's own log proves that the registration was not even asked for, which the program's
  // output alone could not show.
  EXPECT_EQ(Server.Log().find("RegApp"), std::string::npos);
}

// Each case spoils one step in a fresh home and expects a false result, a reason in the log, and
// the import to have run or not, depending on where the run stopped.
TEST_F(CreateDataRunTest, EachFailureOfTheSilentRunFailsIt) {
  struct Case {
    const char* What;
    std::vector<WideString> Arguments;
    std::function<void(testing::TCreatorHome&)> Before;
    std::string LogLine;    // a line of the log that tells why ("": the error's own text)
    std::string NotLogged;  // a line that must not be there
    bool ImportRan;         // the templates were imported all the same
  };
  const std::vector<Case> Cases{
      {"RegApp gives neither 1 nor 3",
       {u"install"},
       [](testing::TCreatorHome& T) {
         // A directory now has the name of the registrations file, so that file cannot be opened
         // for writing. The import still runs after this failure.
         std::filesystem::create_directories(T.Server->ConfigDir() + "/registrations.ini");
       },
       "", "POS was registered.", true},
      {"SetupDB gives false",
       {u"install", u"-n", u"POS Sample", u"Data"},
       nullptr, "The database POS Sample was not set up in Data", "", true},
      {"an upgrade is left undone",
       {u"install"},
       [](testing::TCreatorHome& T) {
         // The old table makes an upgrade necessary, and the plain file named "Backup" keeps the
         // backup folder from being created. With no backup the table stays unconverted, but the
         // import goes on.
         MakeOldScheduleTable();
         std::ofstream(T.Pellmore("Backup")) << "in the way";
       },
       "Table COReportSchedule was not converted: the backup of c:\\Pellmore\\Data could not be made.", "", true},
      {"an engine error stops the tables",
       {u"install"},
       [](testing::TCreatorHome& T) {
         std::filesystem::create_directories(T.DataDir());
         // 3000 bytes that are no table, under the name of one the run needs. The error ends the
         // creation of the tables, and the import is not reached.
         std::ofstream(T.DataDir() + "/COReportSchedule.dat") << std::string(3000, 'x');
       },
       "", "", false},
      {"an error stops the import",
       {u"install", u"import"},
       [](testing::TCreatorHome& T) {
         std::filesystem::remove_all(T.ImportDir());  // the broken one alone
         std::vector<Byte> Broken = posserver::TemplateFile(posserver::ImportSampleReports()[0], 45000);
         // Cuts the end off a good template, so reading it fails partway.
         Broken.resize(Broken.size() - 30);
         T.WriteTemplate("Broken.rtm", Broken);
       },
       "", "", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // A new home for each case, so that tables and registrations of the last one cannot change the
    // outcome.
    NewHome();
    pellmore::testing::TStandIn& Server = H().StartServer();
    // Runs after the server has started, since a case may need its configuration folder, and
    // before the run. A case without preparation has an empty function, which would throw if
    // called.
    if (C.Before) C.Before(H());
    std::vector<std::string> Out;
    EXPECT_FALSE(RunSilently(C.Arguments, Out));
    EXPECT_GE(Out.size(), 2u);  // connected, and why it failed
    if (!C.LogLine.empty()) {
      EXPECT_TRUE(Contains(Out, C.LogLine));
    }
    if (!C.NotLogged.empty()) {
      EXPECT_FALSE(Contains(Out, C.NotLogged));
    }
    // Checks both directions: the line must be there when the import is expected and absent when
    // it is not.
    EXPECT_EQ(Contains(Out, "reports were imported"), C.ImportRan);
    EXPECT_TRUE(BoxesShown().empty());  // in the silent run every message goes to the log
    // Singles out the registration case: after a failed "RegApp" the database setup must not be
    // requested.
    if (C.NotLogged == "POS was registered.") {
      EXPECT_EQ(Server.Log().find("SetupDB"), std::string::npos);
    }
  }
}

TEST_F(CreateDataRunTest, MessagesOfTheSilentRunGoToTheLog) {
  H().StartServer();
  // A template whose SQL needs mending.
  std::string Text = posserver::ImportSampleReports()[0].Text;
  // The 8 characters replaced are the quote, "SELECT" and the space, so the statement now begins
  // "'SELECT iif(1, 2, 3), ". If the sample had no such text, replace would throw and the test
  // would fail instead of testing nothing.
  Text.replace(Text.find("'SELECT "), 8, "'SELECT iif(1, 2, 3), ");
  const posserver::TSampleReport Marked{"", "Staff", "Staff", "Needs mending", Text.c_str()};
  H().WriteTemplate("Marked.rtm", posserver::TemplateFile(Marked, 45000));
  std::vector<std::string> Out;
  // SQL that needs mending is reported but does not count as a failure.
  EXPECT_TRUE(RunSilently({u"install"}, Out));
  EXPECT_TRUE(Contains(Out, "The were at least 1 reports that need to have their SQL statements corrected."));
  EXPECT_TRUE(Contains(Out, "To identify these reports, look for \"FIX SQL\" in the report description."));
  // The two samples and the marked template: the marked one is imported as well.
  EXPECT_TRUE(Contains(Out, "3 reports were imported"));
  EXPECT_TRUE(BoxesShown().empty());
}

}  // namespace
}  // namespace datacreator
