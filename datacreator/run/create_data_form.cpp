/*
 * Creates a new database on the local server, through a dialog or in a silent run. RunCreateData()
 * connects first, then either runs the creation at once or shows the form, whose button starts the
 * same steps: register the application, set up the database, make the tables, import the waiting
 * report templates. The arguments decide which of these run. Steps report through the log and
 * through FFailed, which gathers the failures and becomes the result of the run, so a step that
 * fails has to set it.
 */
#include "datacreator/run/create_data_form.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>
#include <iostream>

#include "backoffice/discovery/find_server.h"
#include "backoffice/discovery/server_procedures.h"
#include "datacreator/import/report_import.h"
#include "datacreator/tables/create_data.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/dataset/dataset_text.h"
#include "platform/os/program_info.h"
#include "platform/ui/qt_text.h"

namespace datacreator {

using namespace diridi;

namespace {

constexpr const char* kAppCode = "POS";

WideString Lower(const WideString& Text) { return FromQString(ToQString(Text).toLower()); }

void SetGrey(QLineEdit* Edit, const QColor& Colour) {
  QPalette Palette = Edit->palette();
  Palette.setColor(QPalette::Base, Colour);
  Edit->setPalette(Palette);
}

// The ".rtm" files of the import folder, in the order the file system gives
// them (OS paths).
std::vector<std::string> WaitingTemplates() {
  // A folder that is missing or can't be read sets Error and gives an empty list rather than an
  // exception, so having nothing to import is no failure.
  std::vector<std::string> Files;
  const std::filesystem::path Folder = EnginePathToOSPath(ToAnsi(kReportImportFolder));
  std::error_code Error;
  for (std::filesystem::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error)) {
    // An entry that can't be examined is skipped. The increment then sets Error anew, so that one
    // entry does not end the loop.
    if (!It->is_regular_file(Error)) continue;
    // Compared in small letters, so ".RTM" is taken as well; ".dtm" and ".ctm" files are left
    // where they are.
    if (Lower(ToWide(It->path().extension().string())) == u".rtm") Files.push_back(It->path().string());
  }
  return Files;
}

}  // namespace

std::vector<WideString> ProgramArguments() {
  std::vector<WideString> Arguments;
  const QStringList All = QCoreApplication::arguments();
  // Starts at 1 because Qt puts the program itself at 0. ParamStr(1) is therefore the first real
  // argument.
  for (qsizetype I = 1; I < All.size(); ++I) Arguments.push_back(FromQString(All[I]));
  return Arguments;
}

TformNRCreateData::TformNRCreateData(QWidget* Owner, const std::vector<WideString>& Arguments,
                                     const backoffice::TDiscoveryWaits& Waits)
    : QDialog(Owner), FArguments(Arguments), FWaits(Waits) {
  // With the window hints customized, just the title bar is asked for and no close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QStringLiteral("Create New Database"));
  auto* Layout = new QVBoxLayout(this);
  auto* NameRow = new QHBoxLayout;
  NameRow->addWidget(new QLabel(QStringLiteral("Data Name:"), this));
  edDataName = new QLineEdit(this);
  edDataName->setObjectName(QStringLiteral("edDataName"));
  // The limit holds for setText() too, so a name from the arguments is cut to 30 characters.
  edDataName->setMaxLength(30);
  NameRow->addWidget(edDataName);
  Layout->addLayout(NameRow);
  auto* PathGroup = new QGroupBox(QStringLiteral(" Create Data in Sub-directory "), this);
  auto* PathLayout = new QVBoxLayout(PathGroup);
  edDataPath = new QLineEdit(PathGroup);
  edDataPath->setObjectName(QStringLiteral("edDataPath"));
  PathLayout->addWidget(edDataPath);
  Layout->addWidget(PathGroup);
  auto* Buttons = new QHBoxLayout;
  btnCreateData = new QPushButton(QStringLiteral("Create &Data Now"), this);
  btnCreateData->setObjectName(QStringLiteral("btnCreateData"));
  btnClose = new QPushButton(QStringLiteral("Cancel"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnViewLog = new QPushButton(QStringLiteral("View Log"), this);
  btnViewLog->setObjectName(QStringLiteral("btnViewLog"));
  btnViewLog->hide();
  Buttons->addWidget(btnCreateData);
  Buttons->addWidget(btnClose);
  Buttons->addWidget(btnViewLog);
  Layout->addLayout(Buttons);
  memoLog = new QPlainTextEdit(this);
  memoLog->setObjectName(QStringLiteral("memoLog"));
  memoLog->setReadOnly(true);
  memoLog->hide();
  Layout->addWidget(memoLog);
  connect(btnCreateData, &QPushButton::clicked, this, [this] { btnCreateDataClick(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnViewLog, &QPushButton::clicked, this, [this] { btnViewLogClick(); });

  // Named and set to remote here, but not opened; ConnectDataServer() hands it to the discovery.
  SessionSuser = std::make_unique<TDIRIDISession>(nullptr);
  SessionSuser->SetSessionName(u"SuserSession");
  SessionSuser->SetSessionType(stRemote);

  try {
    // Each run starts a new log. Without the file the run goes on, since AddLogLine() tests
    // is_open() and still writes to the memo and the console.
    FLogFile.open(UserDataFolderOSPath() + "/CreateNRData.log", std::ios::trunc);
  } catch (const std::exception& E) {
    std::cerr << "CreateNRData: no log file: " << E.what() << std::endl;
  }

  resize(width(), kHeightWithoutLog);
  // "-n" as the second argument takes the name and path from the third and fourth. Without it the
  // default name is shown and locked, and just the path can be edited.
  if (Lower(ParamStr(2)) != u"-n") {
    edDataName->setText(ToQString(kDefaultDataName));
    edDataName->setReadOnly(true);
    SetGrey(edDataName, QColor(Qt::lightGray));
    edDataPath->setText(ToQString(kDefaultDataPath));
    edDataPath->setFocus();
  } else {
    edDataName->setText(ToQString(ParamStr(3)));
    edDataPath->setText(ToQString(ParamStr(4)));
    // A path without a name is dropped. RunCreateData() takes the empty path as the sign to show
    // the form, even when a silent run was asked for.
    if (edDataName->text().isEmpty()) edDataPath->clear();
  }
}

TformNRCreateData::~TformNRCreateData() = default;

WideString TformNRCreateData::ParamStr(std::size_t N) const {
  // Counts from 1; 0 or a number past the end gives an empty text, so callers can compare without
  // asking how many there are.
  return N >= 1 && N <= FArguments.size() ? FArguments[N - 1] : WideString();
}

void TformNRCreateData::AddLogLine(const WideString& Line) {
  memoLog->appendPlainText(ToQString(Line));
  const std::string Text = ToQString(Line).toStdString();
  std::cout << Text << std::endl;
  // Ending with endl flushes each line, so the file holds all lines so far even if the run breaks
  // off.
  if (FLogFile.is_open()) FLogFile << Text << std::endl;
}

void TformNRCreateData::ShowMessage(const WideString& Text, TMsgDlgType Type) {
  // A dialog would wait for somebody to close it, so the silent run logs the text instead.
  if (FSilentMode) {
    AddLogLine(Text);
  } else {
    MessageDlg(Text, Type, {mbOK}, this);
  }
}

// Both callbacks hold this form and must not be called after it is gone.
TCreatorOutput TformNRCreateData::Output() {
  TCreatorOutput Result;
  Result.Log = [this](const WideString& Line) { AddLogLine(Line); };
  Result.Message = [this](const WideString& Text, TMsgDlgType Type) { ShowMessage(Text, Type); };
  return Result;
}

bool TformNRCreateData::ConnectDataServer() {
  AnsiString ServerName;
  AnsiString Message;
  bool IsLocalServer = false;
  // The silent run has nobody to choose a server or to search again.
  backoffice::TDiscoveryWaits Waits = FWaits;
  // Reads FSilentMode, which must therefore be set before the connection is made.
  Waits.Unattended = Waits.Unattended || FSilentMode;
  const bool Connected = backoffice::ConnectToServer(kAppCode, true, ServerName, SessionSuser.get(), IsLocalServer,
                                                     Message, false, Waits);
  if (!Message.empty()) AddLogLine(ToWide(Message));
  bool Result = Connected && IsLocalServer;
  // An empty message means the discovery itself had nothing to report, so the reason is given
  // here. Otherwise its message is already in the log and no second one is shown.
  if (!IsLocalServer && Message.empty()) {
    // A server was found, but on another computer.
    ShowMessage(u"This program can only be run on the same computer as the Database Server (dbserver.exe).",
                mtWarning);
    Result = false;
  }
  if (!Result) FFailed = true;
  return Result;
}

// The arguments choose the steps. With "import" second, registration and setup are skipped; with
// two or more arguments, no tables are made; the reports are imported in each case. The result
// speaks for the setup alone, so an import run returns false without having failed: ask Failed()
// for the outcome.
bool TformNRCreateData::CreateDatabase(const WideString& DataName, const WideString& DataPath) {
  bool Result = false;
  if (Lower(ParamStr(2)) != u"import") {
    if (RegisterApplication()) Result = SetupDatabase(DataName, DataPath);
  }
  if (FArguments.size() < 2) {
    if (!CreateCOTables(nullptr, DataName, kRootFolder + DataPath, Output().Log)) FFailed = true;
  }
  ImportNewReports();
  return Result;
}

bool TformNRCreateData::CreateDatabaseReporting(const WideString& DataName, const WideString& DataPath) {
  try {
    CreateDatabase(DataName, DataPath);
    // True means that no exception came through, not that each step worked: a refused registration
    // returns true here and still sets FFailed.
    return true;
  } catch (const std::exception& E) {
    FFailed = true;
    ShowMessage(ToWide(E.what()), mtError);
    return false;
  }
}

bool TformNRCreateData::RegisterApplication() {
  // Stays at -1 when the call throws, which counts as not registered.
  Integer ResultCode = -1;
  try {
    const backoffice::TRegAppRequest Request{kAppCode,      "Pellmore",    "c:\\Pellmore",
                                             "Backup",      "System Data", "Sample Data"};
    ResultCode = backoffice::CallRegApp(*SessionSuser, Request);
    switch (ResultCode) {
      case 0: AddLogLine(u"Remote call to register application POS failed"); break;
      case 1: AddLogLine(u"POS was registered."); break;
      case 2: AddLogLine(u"Cannot create applicaton registry"); break;
      case 3: AddLogLine(u"Application is already registered"); break;
      default: break;
    }
  } catch (const std::exception& E) {
    AddLogLine(ToWide(E.what()));
  }
  // 3, already registered, is as good as 1, so the program can be run again for another database.
  const bool Registered = ResultCode == 1 || ResultCode == 3;
  if (!Registered) FFailed = true;
  return Registered;
}

bool TformNRCreateData::SetupDatabase(const WideString& DataName, const WideString& DataPath) {
  bool Result = false;
  // An empty name or path makes no call to the server and ends in the same failure lines as a
  // refused setup.
  if (!DataName.empty() && !DataPath.empty()) {
    try {
      Result = backoffice::CallSetupDB(*SessionSuser, kAppCode, "Pellmore Data", ToAnsi(DataName), ToAnsi(DataPath));
    } catch (const std::exception& E) {
      AddLogLine(ToWide(E.what()));
    }
  }
  if (!Result) {
    FFailed = true;
    AddLogLine(u"The database " + DataName + u" was not set up in " + DataPath);
  }
  return Result;
}

void TformNRCreateData::ImportNewReports() {
  // The import is not handed this session, which lives until the return and so spans the whole
  // import; the names given here are the ones its tables use.
  TDIRIDISession Session(nullptr);
  Session.SetSessionName(u"RemoteSession");
  // Owned by the session, so it goes with it.
  auto* Database = new TDIRIDIDatabase(&Session);
  Database->SetDatabaseName(u"SystemDatabase");
  Database->SetDirectory(kReportDatabaseDirectory);
  Session.Open();
  const std::vector<std::string> Files = WaitingTemplates();
  if (Files.empty()) return;
  const TReportImportResult Result = RunReportImport(this, &Files, kImportFolderNumber, true, Output());
  // Files that were merely rejected do not fail the run; an import that stopped does.
  if (Result.Stopped) FFailed = true;
  if (Result.ImportedSomething) AddLogLine(Wide(std::to_string(Result.ImportedCount)) + u" reports were imported");
}

void TformNRCreateData::btnCreateDataClick() {
  const WideString DataName = FromQString(edDataName->text());
  const WideString DataPath = FromQString(edDataPath->text());
  if (DataPath.empty() || DataName.empty()) {
    MessageDlg(u"The Data Name and Data Path cannot be blank!", mtError, {mbOK}, this);
    return;
  }
  // After an exception the button is still there, so the user can change the path and try again.
  if (!CreateDatabaseReporting(DataName, DataPath)) return;  // the buttons keep their state
  // From here on the form just shows the outcome: the button is gone and the path is locked, so
  // the same creation can't be started twice.
  btnCreateData->hide();
  btnClose->setText(QStringLiteral("Close"));
  btnViewLog->show();
  edDataPath->setReadOnly(true);
  SetGrey(edDataPath, QColor(0xC0, 0xC0, 0xC0));
}

void TformNRCreateData::btnViewLogClick() {
  resize(width(), kHeightWithLog);
  memoLog->show();
  btnViewLog->hide();
}

bool RunCreateData(bool Silent, const std::vector<WideString>& Arguments, const backoffice::TDiscoveryWaits& Waits) {
  TformNRCreateData Form(nullptr, Arguments, Waits);
  // Silent needs a path to work with, and it has to be settled before ConnectDataServer(), which
  // reads it for its waits and messages.
  Form.FSilentMode = Silent && !Form.edDataPath->text().isEmpty();
  // Without a local server neither branch runs; FFailed is set by then, so the result is false.
  if (Form.ConnectDataServer()) {
    if (Form.FSilentMode) {
      Form.CreateDatabaseReporting(FromQString(Form.edDataName->text()), FromQString(Form.edDataPath->text()));
    } else {
      Form.exec();
    }
  }
  // Closing the form without creating anything is no failure and gives true.
  return !Form.Failed();
}

}  // namespace datacreator
