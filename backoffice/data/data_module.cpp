/*
 * Connects the program to the point-of-sale server and gives the rest of it options, logins and
 * audit rows over that one remote session. CreateDataModule builds the module and runs StartUp,
 * which must connect before the newer-build check, because the check copies the address and port
 * of the open session. Options, staff and audit each have one table object that is opened for a
 * call and handed to a TTableCloser. Logins set the current user and pass through
 * WriteAuditRecord, whether accepted or refused. Failures in start-up and auditing are mostly
 * shown here as message boxes, with a bool telling the caller whether to go on.
 */
#include "backoffice/data/data_module.h"
#include "backoffice/data/module_tables.h"

#include <QCoreApplication>
#include <cmath>
#include <filesystem>

#include "backoffice/common/big_message.h"
#include "backoffice/data/data_messages.h"
#include "backoffice/data/program_options.h"
#include "backoffice/discovery/find_server.h"
#include "backoffice/discovery/server_procedures.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/components/table/table.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/values/number_text.h"
#include "engine/storage/engine/engine_error.h"
#include "platform/dataset/dataset_text.h"
#include "platform/os/clock.h"
#include "platform/os/program_info.h"
#include "platform/os/program_start.h"
#include "platform/ui/message_boxes.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;
using diridi::TDIRIDITable;
using diridi::ToAnsi;
using diridi::ToWide;
using diridi::Variant;

TDataModuleMain* DataModuleMain = nullptr;

namespace {

AnsiString FieldText(TDIRIDITable& Table, const char16_t* Field) { return ToAnsi(Table.FieldByName(Field)->AsString()); }

void ShowError(const AnsiString& Text) { diridi::MessageDlg(ToWide(Text), diridi::mtError, {diridi::mbOK}); }

bool SameAnsiText(const AnsiString& A, const AnsiString& B) { return diridi::SameText(ToWide(A), ToWide(B)); }

}  // namespace

// Position matters: {"x", "demo"} and {"sample"} give "POS Sample", but {"demo"} alone gives "POS
// Data". The size tests come first so that a short list is not read past its end.
AnsiString RemoteDatabaseForArguments(const std::vector<AnsiString>& Arguments) {
  const bool Demo = Arguments.size() >= 2 && SameAnsiText(Arguments[1], "demo");
  const bool Sample = !Arguments.empty() && SameAnsiText(Arguments[0], "sample");
  return Demo || Sample ? "POS Sample" : "POS Data";
}

bool IsNewerBuild(const AnsiString& VersionText, Integer BuildNumber) {
  const std::size_t Dot = VersionText.rfind('.');
  if (Dot == AnsiString::npos) return false;
  Integer ThisBuild = 0;
  if (!diridi::TryStrToInt(VersionText.substr(Dot + 1), ThisBuild)) return false;
  return ThisBuild < BuildNumber;
}

// Only sets the components up; no connection is opened until StartUp. Databases find their
// session, and tables their database, by name, so the names given here must match each other.
TDataModuleMain::TDataModuleMain(std::vector<AnsiString> Arguments) : FArguments(std::move(Arguments)) {
  FNotices = std::make_unique<TWorkstationNotices>();
  FAppSession = std::make_unique<diridi::TDIRIDISession>(nullptr);
  FAppSession->SetSessionName(kRemoteSessionName);
  FAppSession->SetSessionType(diridi::stRemote);
  FAppSession->SetForceBufferFlush(true);
  FAppSession->SetKeepConnections(true);
  for (auto [Database, Name] : {std::pair{&FDatabaseApp, u"AppDatabase"}, std::pair{&FDatabaseSystem, u"SystemDatabase"}}) {
    *Database = std::make_unique<diridi::TDIRIDIDatabase>(nullptr);
    (*Database)->SetDatabaseName(Name);
    (*Database)->SetSessionName(kRemoteSessionName);
  }
  // ReadOption, WriteOption and RenameProperty pass only a key text to FindKey and rely on this
  // index being the active one.
  FProgramOptions = MakeTable(u"AppDatabase", u"ProgramOptions", u"By Property");
  FProgramOptions->OnDeleteError = [](diridi::TDataSet* DataSet, const diridi::EDIRIDIError& E, diridi::TDataAction& A) {
    TableEditError(2, "program setting", DataSet, E, A);
  };
  FAudit = MakeTable(u"AppDatabase", u"Audit", nullptr);
  FStaff = MakeTable(u"AppDatabase", u"Staff", u"By Password");
  // The timer stays off until LoginUser accepts a user; the interval is in milliseconds, so it
  // would tick once a second.
  FTimerInactiveLogin.SetEnabled(false);
  FTimerInactiveLogin.SetInterval(1000);

  // File names are joined straight onto the folder, as in FProgramFolder + "Setuply.exe", so it
  // must end in a backslash.
  FProgramFolder = diridi::OSPathToEnginePath(diridi::ProgramFolder()) + "\\";
  FProgramPath = diridi::ProgramFilePath();
  FProgramFileName = std::filesystem::path(FProgramPath).filename().string();
  FVersionText = diridi::ProgramVersionText();
  // Must follow the setting of FProgramFolder, which it searches.
  LoadProductionPlugin();
}

// Closes from the inside out: tables, then databases, then the session they run on. An exception
// leaving a destructor would end the program, so everything is caught; a failed step skips the
// remaining closes and leaves them to the members' own destructors.
TDataModuleMain::~TDataModuleMain() {
  try {
    FStaff->Close();
    FAudit->Close();
    FProgramOptions->Close();
    FDatabaseSystem->Close();
    FDatabaseApp->Close();
    FAppSession->SetActive(false);
  } catch (...) {
    // The server may be gone at the end; there is nothing left to tell.
  }
}

void TDataModuleMain::SetProgramLocation(const AnsiString& Folder, const AnsiString& FileName,
                                         const std::string& ProgramPath) {
  FProgramFolder = Folder;
  FProgramFileName = FileName;
  FProgramPath = ProgramPath;
  // The template flag depends on the folder, so it is worked out again for the new one.
  LoadProductionPlugin();
}

void TDataModuleMain::LoadProductionPlugin() {
  std::error_code Ignored;
  // The error_code form makes a failed file lookup count as "not there" instead of throwing.
  FProductionTemplates = std::filesystem::exists(diridi::EnginePathToOSPath(FProgramFolder + "Prepline.dll"), Ignored);
}

bool TDataModuleMain::StartUp() {
  if (FDatabaseApp->Connected()) {
    diridi::MessageDlg(ToWide(kSessionNotDisabledWarning), diridi::mtWarning, {diridi::mbOK});
  }
  // False covers both a failed search and a failed table check. In the second case
  // OpenAppConnection has already shown its own message, and this one follows with the server's
  // name.
  if (!OpenAppConnection()) {
    ShowError(DataConnectionErrorMessage(FServerName));
    return false;
  }
  if (!NewerBuildAvailable()) return true;
  // A started installer ends start-up with false, so that this program makes way for it. If it
  // cannot start, the program goes on with the present build.
  if (LaunchSetuply()) return false;
  ShowError(InstallerErrorMessage(FLaunchErrorMessage));
  return true;
}

void TDataModuleMain::CloseAppConnections() { FAppSession->SetActive(false); }

bool TDataModuleMain::OpenAppConnection() {
  // Any earlier session is dropped and the address cleared first, so a failed attempt does not
  // leave the address of the previous server behind.
  CloseAppConnections();
  FServerAddress.clear();
  AnsiString Name;
  AnsiString Message;
  bool IsLocal = false;
  const bool Connected = ConnectToServer("POS", false, Name, FAppSession.get(), IsLocal, Message, false, FDiscoveryWaits);
  // Holds the search's message instead of a name when the search fails, and also when it connects
  // but returns no name.
  FServerName = Connected && !Name.empty() ? Name : Message;
  if (!Connected) return false;
  FServerAddress = ToAnsi(FAppSession->RemoteAddress());
  FMainPort = FAppSession->RemotePort();

  bool Result = true;
  // Tells the handler how far the opening got: it stays empty while the databases open, then names
  // the table being tried.
  AnsiString OpeningTable;
  try {
    FRemoteDatabaseName = RemoteDatabaseForArguments(FArguments);
    FDatabaseApp->SetRemoteDatabase(ToWide(FRemoteDatabaseName));
    FDatabaseSystem->SetRemoteDatabase(u"POS System Data");
    for (diridi::TDIRIDIDatabase* Database : {FDatabaseApp.get(), FDatabaseSystem.get()}) {
      Database->SetDirectory(u"");
      Database->SetSessionName(kRemoteSessionName);
      Database->Open();
    }
    OpeningTable = "ProgramOptions";
    FProgramOptions->Open();
    OpeningTable = "Audit";
    FAudit->Open();
    // The server's time, to the second, as the program's clock.
    const diridi::TDateTime ServerTime = GetADSServerDateTime() + 1.0 / 86400.0;
    // Times are in days, so multiplying by 86400 gives seconds. A server time of 10:15:30.4
    // becomes 10:15:31.4 with the added second and is cut to 10:15:31. The 1e-6 keeps a whole
    // second that floating point stored slightly too low from being cut to the one before.
    diridi::SetLocalTime(std::floor(ServerTime * 86400.0 + 1e-6) / 86400.0);
  } catch (const diridi::EDIRIDIError&) {
    ShowError(TableOpenErrorMessage(OpeningTable));
    Result = false;
  }
  // Declared after the try block so that both tables are closed whether the check passed or
  // failed; the databases and the session stay open.
  TTableCloser CloseAudit(*FAudit);
  TTableCloser CloseOptions(*FProgramOptions);
  return Result;
}

diridi::TDateTime TDataModuleMain::GetADSServerDateTime() { return CallGetDateTime(*FAppSession); }

// Uses its own short-lived session, so the main one keeps its user and settings. OpenAppConnection
// must have succeeded first.
bool TDataModuleMain::NewerBuildAvailable() {
  diridi::TDIRIDISession Install(nullptr);
  Install.SetRemoteAddress(FAppSession->RemoteAddress());
  Install.SetRemotePort(FAppSession->RemotePort());
  Install.SetRemoteEncryption(false);
  Install.SetRemoteEncryptionPassword(u"gandle7384");
  Install.SetRemoteUser(u"SUser");
  Install.SetRemotePassword(u"quibzar");
  Install.SetSessionType(diridi::stRemote);
  Install.SetSessionName(u"AppInstall");
  diridi::TDIRIDIDatabase Software(nullptr);
  Software.SetSessionName(u"AppInstall");
  Software.SetDatabaseName(u"SoftwareInstall");
  Software.SetRemoteDatabase(u"Install");
  TDIRIDITable Installables(nullptr);
  Installables.SetSessionName(u"AppInstall");
  Installables.SetDatabaseName(u"SoftwareInstall");
  Installables.SetTableName(u"Installables");
  Installables.SetIndexName(u"By Program Name");

  bool Newer = false;
  try {
    Install.SetActive(true);
    Installables.Open();
    // A program without a row in the table counts as up to date.
    if (Installables.FindKey({Variant(ToWide(FProgramFileName))})) {
      Newer = IsNewerBuild(FVersionText, Installables.FieldByName(u"Build Number")->AsInteger());
    }
  } catch (...) {
    // The same closing order as on the normal path, done before the error goes on to the caller.
    Installables.Close();
    Software.Close();
    Install.SetActive(false);
    throw;
  }
  Installables.Close();
  Software.Close();
  Install.SetActive(false);
  return Newer;
}

bool TDataModuleMain::LaunchSetuply() {
  const diridi::TProgramStart Start = diridi::StartProgram(FProgramFolder + "Setuply.exe", {"u", FProgramPath}, false);
  QCoreApplication::processEvents();
  // Cleared on success, so the text of an earlier failed start is not kept.
  FLaunchErrorMessage = Start.Started ? AnsiString() : Start.Error;
  return Start.Started;
}

// Options.

std::optional<AnsiString> TDataModuleMain::ReadOption(const AnsiString& Key) {
  TDIRIDITable& T = *FProgramOptions;
  if (!T.Active()) T.Open();
  TTableCloser Closer(T);
  // Refreshed before the search so that a value written by another workstation is seen.
  T.Refresh();
  // A missing row is kept apart from a row with an empty value: DoesPropertyExist depends on the
  // difference, while GetAppOptionString answers "" for both.
  if (!T.FindKey({Variant(ToWide(Key))})) return std::nullopt;
  return FieldText(T, u"Value");
}

void TDataModuleMain::WriteOption(const AnsiString& Key, const AnsiString& Value) {
  TDIRIDITable& T = *FProgramOptions;
  if (!T.Active()) T.Open();
  TTableCloser Closer(T);
  // An existing row gets only a new value and keeps the spelling of its key.
  if (T.FindKey({Variant(ToWide(Key))})) {
    T.Edit();
  } else {
    T.Append();
    T.FieldByName(u"Property")->SetAsString(ToWide(Key));
  }
  T.FieldByName(u"Value")->SetAsString(ToWide(Value));
  T.Post();
}

AnsiString TDataModuleMain::GetAppOptionString(const AnsiString& Key) { return ReadOption(Key).value_or(AnsiString()); }
bool TDataModuleMain::GetAppOptionBoolean(const AnsiString& Key, bool Default) {
  return OptionBoolean(ReadOption(Key), Default);
}
Integer TDataModuleMain::GetAppOptionInteger(const AnsiString& Key) { return OptionInteger(ReadOption(Key)); }
diridi::Currency TDataModuleMain::GetAppOptionCurrency(const AnsiString& Key) { return OptionCurrency(ReadOption(Key)); }
diridi::TDateTime TDataModuleMain::GetAppOptionDateTime(const AnsiString& Key) { return OptionDateTime(ReadOption(Key)); }

void TDataModuleMain::SetAppOptionString(const AnsiString& Key, const AnsiString& Value) { WriteOption(Key, Value); }
void TDataModuleMain::SetAppOptionBoolean(const AnsiString& Key, bool Value) { WriteOption(Key, OptionText(Value)); }
void TDataModuleMain::SetAppOptionInteger(const AnsiString& Key, Integer Value) { WriteOption(Key, OptionText(Value)); }
void TDataModuleMain::SetAppOptionCurrency(const AnsiString& Key, diridi::Currency Value) {
  WriteOption(Key, OptionText(Value));
}
void TDataModuleMain::SetAppOptionDateTime(const AnsiString& Key, diridi::TDateTime Value) {
  WriteOption(Key, OptionDateTimeText(Value));
}

bool TDataModuleMain::DoesPropertyExist(const AnsiString& Key) { return ReadOption(Key).has_value(); }

// Changes only the key, so the value stays with the row. When OldKey has no row, nothing is
// written and the answer is false.
bool TDataModuleMain::RenameProperty(const AnsiString& OldKey, const AnsiString& NewKey) {
  TDIRIDITable& T = *FProgramOptions;
  if (!T.Active()) T.Open();
  TTableCloser Closer(T);
  if (!T.FindKey({Variant(ToWide(OldKey))})) return false;
  T.Edit();
  T.FieldByName(u"Property")->SetAsString(ToWide(NewKey));
  T.Post();
  return true;
}

void TDataModuleMain::TableEditError(Integer Action, const AnsiString& ItemName, diridi::TDataSet* DataSet,
                                     const diridi::EDIRIDIError& Error, diridi::TDataAction& DataAction) {
  const auto* Engine = dynamic_cast<const diridi::EDIRIDIEngineError*>(&Error);
  // Errors that do not come from the engine get code 0, which matches neither record code, so
  // their own message is shown.
  const Integer Code = Engine != nullptr ? Engine->ErrorCode() : 0;
  if (Code == kErrorRecordLocked) {
    ShowBigMessage(nullptr, ToWide(RecordInUseMessage(Action, ItemName)), 3);
  } else if (Code == kErrorRecordChanged) {
    ShowBigMessage(nullptr, ToWide(RecordChangedMessage(Action, ItemName)), 3);
    try {
      if (DataSet != nullptr) DataSet->Refresh();
    } catch (const std::exception&) {
      // The warning said what happened; a refresh that fails as well adds nothing.
    }
  } else {
    diridi::MessageDlg(ToWide(Error.Message()), diridi::mtError, {diridi::mbOK});
  }
  // Set on every path, so the failed operation is given up whatever the cause.
  DataAction = diridi::daAbort;
}

// Login.

bool TDataModuleMain::CheckUserLogin(const AnsiString& Password, AnsiString& UserCode, AnsiString& UserName,
                                     Integer& SecurityGroup, bool FindByPassword, bool VerifyIsAdmin,
                                     bool IdentityVerified) {
  // An empty password matches nothing, whatever a row holds.
  if (Password.empty() && !IdentityVerified) return false;
  TDIRIDITable& T = *FStaff;
  if (!T.Active()) T.Open();
  TTableCloser Closer(T);
  // A verified identity is looked up by code even when FindByPassword is set. When searching by
  // password, the UserCode passed in is ignored.
  const bool ByCode = IdentityVerified || !FindByPassword;
  T.SetIndexName(ByCode ? u"By Code" : u"By Password");
  if (!T.FindKey({Variant(ToWide(ByCode ? UserCode : Password))})) return false;
  // Needed only for a search by code; in a search by password the password was itself the key. The
  // comparison is case-sensitive.
  if (ByCode && !IdentityVerified && FieldText(T, u"Password") != Password) return false;
  const Integer Group = T.FieldByName(u"Security Group")->AsInteger();
  // Group 1 is the administrators' group.
  if (VerifyIsAdmin && Group != 1) return false;
  const AnsiString Status = FieldText(T, u"Status");
  if (Status != "Full Time" && Status != "Part Time") return false;
  // The results are written only after every test has passed, so a refusal leaves the caller's
  // variables unchanged. UserCode returns as the staff row spells it.
  UserCode = FieldText(T, u"Code");
  UserName = FieldText(T, u"First Name") + " " + FieldText(T, u"Last Name");
  SecurityGroup = Group;
  return true;
}

bool TDataModuleMain::LoginUser(const AnsiString& UserCode, const AnsiString& Password, bool ByPassword,
                                bool VerifyIsAdmin, bool IdentityVerified) {
  AnsiString Code = UserCode;
  AnsiString Name;
  Integer Group = kNoUserGroup;
  if (!CheckUserLogin(Password, Code, Name, Group, ByPassword, VerifyIsAdmin, IdentityVerified)) {
    // A refused attempt also logs out whoever was logged in before.
    ClearUserLogin();
    WriteAuditRecord(atAccess, "", "", kAccessDeniedAuditComment, "", "", diridi::Currency{});
    return false;
  }
  FUserID = Code;
  FUserName = Name;
  FUserGroup = Group;
  // The setting is read at login; SetAutoTimedLogOut alone neither starts nor stops the timer.
  FTimerInactiveLogin.SetEnabled(FAutoTimedLogOut);
  FLastLoginDateTime = diridi::Now();
  WriteAuditRecord(atAccess, "", "", LoginAuditComment(FUserID, FUserName), "", "", diridi::Currency{});
  return true;
}

// Leaves the time of the last login and the manager override as they are.
void TDataModuleMain::ClearUserLogin() {
  FTimerInactiveLogin.SetEnabled(false);
  FUserID.clear();
  FUserName.clear();
  FUserGroup = kNoUserGroup;
}

// Audit.

void TDataModuleMain::WriteAuditRecord(Integer AuditType, const AnsiString& TableName, const AnsiString& ItemID,
                                       const AnsiString& Comment, const AnsiString& User, const AnsiString& OverrideBy,
                                       diridi::Currency Amount) {
  TDIRIDITable& T = *FAudit;
  try {
    if (!T.Active()) T.Open();
    // Asked for before Append, so a failed server call does not leave a half-filled new row.
    const diridi::TDateTime ChangeDate = GetADSServerDateTime();
    T.Append();
    T.FieldByName(u"Type")->SetAsString(ToWide(AuditTypeText(AuditType)));
    T.FieldByName(u"Change Date")->SetAsDateTime(ChangeDate);
    T.FieldByName(u"Table")->SetAsString(ToWide(TableName));
    T.FieldByName(u"Item ID")->SetAsString(ToWide(ItemID));
    T.FieldByName(u"Description")->SetAsString(ToWide(AuditDescription(Comment)));
    T.FieldByName(u"User Code")->SetAsString(ToWide(User));
    T.FieldByName(u"Override By")->SetAsString(ToWide(OverrideBy));
    // Otherwise the field is left unset: an atVoid row of 0 and an atAccess row of 5.00 both store
    // no amount.
    if (AuditTypeKeepsAmount(AuditType) && Amount.Scaled != 0) T.FieldByName(u"Deleted Amount")->SetAsCurrency(Amount);
    T.Post();
  } catch (const diridi::EDIRIDIEngineError& E) {
    ShowError(AuditWriteErrorMessage(E.ErrorCode()));
  } catch (const std::exception&) {
    // No engine code is available here, so 0 is passed.
    ShowError(AuditWriteErrorMessage(0));
  }
  TTableCloser Closer(T);
}

// Report pass values.

void TDataModuleMain::SetReportPassValue(const AnsiString& FieldName, const AnsiString& Value) {
  // Adds without replacing. A second value for the same name stays hidden behind the first until
  // ClearReportPassValues is called.
  FReportPassValues.push_back(FieldName + "=" + Value);
}

void TDataModuleMain::ClearReportPassValues() { FReportPassValues.clear(); }

AnsiString TDataModuleMain::GetReportPassValue(const AnsiString& FieldName) const {
  for (const AnsiString& Line : FReportPassValues) {
    // Split at the first "=", so "Filter=a=b" gives the value "a=b", but a field name must not
    // contain "=". Names match in any case.
    const std::size_t Equals = Line.find('=');
    if (Equals == AnsiString::npos || Equals == 0) continue;
    if (SameAnsiText(Line.substr(0, Equals), FieldName)) return Line.substr(Equals + 1);
  }
  // An unknown name and a stored empty value give the same answer.
  return AnsiString();
}

// The one module.

bool CreateDataModule(const std::vector<AnsiString>& Arguments, const TDiscoveryWaits& Waits) {
  delete DataModuleMain;
  DataModuleMain = new TDataModuleMain(Arguments);
  // Must come before StartUp, whose server search uses these waits.
  DataModuleMain->SetDiscoveryWaits(Waits);
  // On false the module still exists, so FreeDataModule is still needed.
  return DataModuleMain->StartUp();
}

void FreeDataModule() {
  delete DataModuleMain;
  DataModuleMain = nullptr;
}

// The module keeps ownership; the pointer is valid until FreeDataModule or the next
// CreateDataModule.
diridi::TDIRIDIDatabase* GetAppDatabase() { return DataModuleMain != nullptr ? &DataModuleMain->DatabaseApp() : nullptr; }

diridi::TDIRIDIDatabase* GetSystemDatabase() {
  return DataModuleMain != nullptr ? &DataModuleMain->DatabaseSystem() : nullptr;
}

diridi::TDateTime GetServerDateTime() {
  // A date has no null to answer with, unlike the database getters, so a missing module is raised
  // as an error.
  if (DataModuleMain == nullptr) throw diridi::EDIRIDIError("The data module is not created");
  return DataModuleMain->GetADSServerDateTime();
}

}  // namespace backoffice
