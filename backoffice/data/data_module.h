// TDataModuleMain: the main program's data module. One instance, made at
// start-up by CreateDataModule into DataModuleMain and freed at the end
// (FreeDataModule). It holds the remote session to the point-of-sale server
// ("RemoteSession"), the two databases ("AppDatabase" = "POS Data" or "POS
// Sample", "SystemDatabase" = "POS System Data"), the program options
// ("ProgramOptions", program_options.h), the audit table and the logged-in
// user; it sets the program's clock from the server's, checks for a newer
// build and starts the update installer.
//
// Start-up (CreateDataModule):
//   OpenAppConnection: ConnectToServer("POS") (backoffice/discovery), both
//   databases connected, "ProgramOptions" and "Audit" opened to check them,
//   the program's clock set to the server's time + 1 s (platform/os/clock.h:
//   an offset, never the machine's clock unless its switch is on). A failure
//   shows its message (data_messages.h) and CreateDataModule answers false:
//   the program must end.
//   The newer-build check: a second session ("AppInstall", user "SUser") to
//   the same server, table "Installables" of database "Install", the row of
//   this program's file name; its "Build Number" above this build's (the
//   digits after the last "." of the version text) is a newer build. Then
//   "Setuply.exe" of the program folder starts (not waited for) with "u"
//   and this program's path and CreateDataModule answers false; when it
//   cannot start, the installer message is shown and start-up goes on.
//   Engine errors of the check pass to the caller.
//
// Options are read and written through the table each time (nothing is
// cached): a reader opens, refreshes, finds the key (index "By Property",
// case-insensitive), converts and closes; a writer edits the row or appends
// one with the key as given.
//
// Logins (LoginUser) check the staff table (CheckUserLogin) and write an
// "Access" audit row either way; a refused one never records the typed
// password. A login by a verified identity (a matched fingerprint) passes
// IdentityVerified: the row is found by code and no password is compared.
// No password text has that power.
//
// WriteAuditRecord never raises: a row that cannot be written shows the
// audit message (with its prefix by engine error) and is lost.
//
// The user-interface thread only.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "backoffice/data/workstation_notices.h"
#include "backoffice/discovery/find_server_dialog.h"
#include "engine/foundation/base_types.h"
#include "platform/dataset/dataset.h"
#include "platform/ui/ui_services.h"

namespace diridi {
class TDIRIDISession;
class TDIRIDIDatabase;
class TDIRIDITable;
}  // namespace diridi

namespace backoffice {

// A cleared login's security group, and a cleared manager override's.
inline constexpr diridi::Integer kNoUserGroup = 9998;
inline constexpr diridi::Integer kNoManagerGroup = 9999;

// "POS Sample" when the second argument is "demo" or the first "sample"
// (any case), else "POS Data". Arguments: those after the program's name.
diridi::AnsiString RemoteDatabaseForArguments(const std::vector<diridi::AnsiString>& Arguments);

// Whether BuildNumber is above the build of VersionText ("1.2.3.456": 456);
// a text without "." or without digits after its last "." has no build.
bool IsNewerBuild(const diridi::AnsiString& VersionText, diridi::Integer BuildNumber);

class TDataModuleMain {
 public:
  // Arguments: the command line after the program's name.
  explicit TDataModuleMain(std::vector<diridi::AnsiString> Arguments = {});
  ~TDataModuleMain();
  TDataModuleMain(const TDataModuleMain&) = delete;
  TDataModuleMain& operator=(const TDataModuleMain&) = delete;

  // Components.
  diridi::TDIRIDISession& sesAppSession() { return *FAppSession; }
  diridi::TDIRIDIDatabase& DatabaseApp() { return *FDatabaseApp; }
  diridi::TDIRIDIDatabase& DatabaseSystem() { return *FDatabaseSystem; }
  diridi::TDIRIDITable& tblProgramOptions() { return *FProgramOptions; }
  diridi::TDIRIDITable& tblAudit() { return *FAudit; }
  diridi::TDIRIDITable& tblStaff() { return *FStaff; }
  diridi::TTimer& TimerInactiveLogin() { return FTimerInactiveLogin; }

  // Start-up: the connection and the newer-build check (CreateDataModule
  // after making the module); false: the program must end.
  bool StartUp();

  // Connection.
  bool OpenAppConnection();
  void CloseAppConnections();
  diridi::TDateTime GetADSServerDateTime();
  // The newer-build check (no installer started).
  bool NewerBuildAvailable();
  // The installer started for a newer build: false when it could not start,
  // with the launcher's text in LaunchErrorMessage().
  bool LaunchSetuply();

  const diridi::AnsiString& ServerAddress() const { return FServerAddress; }
  // The server's name, or the message of a failed search.
  const diridi::AnsiString& ServerName() const { return FServerName; }
  const diridi::AnsiString& RemoteDatabaseName() const { return FRemoteDatabaseName; }
  diridi::Integer MainPort() const { return FMainPort; }
  diridi::Integer AdminPort() const { return FAdminPort; }
  const diridi::AnsiString& LaunchErrorMessage() const { return FLaunchErrorMessage; }

  // Program options.
  diridi::AnsiString GetAppOptionString(const diridi::AnsiString& Key);
  bool GetAppOptionBoolean(const diridi::AnsiString& Key, bool Default);
  diridi::Integer GetAppOptionInteger(const diridi::AnsiString& Key);
  diridi::Currency GetAppOptionCurrency(const diridi::AnsiString& Key);
  diridi::TDateTime GetAppOptionDateTime(const diridi::AnsiString& Key);
  void SetAppOptionString(const diridi::AnsiString& Key, const diridi::AnsiString& Value);
  void SetAppOptionBoolean(const diridi::AnsiString& Key, bool Value);
  void SetAppOptionInteger(const diridi::AnsiString& Key, diridi::Integer Value);
  void SetAppOptionCurrency(const diridi::AnsiString& Key, diridi::Currency Value);
  void SetAppOptionDateTime(const diridi::AnsiString& Key, diridi::TDateTime Value);
  bool DoesPropertyExist(const diridi::AnsiString& Key);
  bool RenameProperty(const diridi::AnsiString& OldKey, const diridi::AnsiString& NewKey);

  // Login.
  bool LoginUser(const diridi::AnsiString& UserCode, const diridi::AnsiString& Password, bool ByPassword,
                 bool VerifyIsAdmin, bool IdentityVerified = false);
  bool CheckUserLogin(const diridi::AnsiString& Password, diridi::AnsiString& UserCode, diridi::AnsiString& UserName,
                      diridi::Integer& SecurityGroup, bool FindByPassword, bool VerifyIsAdmin,
                      bool IdentityVerified = false);
  void ClearUserLogin();
  const diridi::AnsiString& UserID() const { return FUserID; }
  const diridi::AnsiString& UserName() const { return FUserName; }
  diridi::Integer UserGroup() const { return FUserGroup; }
  diridi::TDateTime LastLoginDateTime() const { return FLastLoginDateTime; }
  bool AutoTimedLogOut() const { return FAutoTimedLogOut; }
  void SetAutoTimedLogOut(bool Value) { FAutoTimedLogOut = Value; }

  // Point-of-sale services (pos_services.cpp): the staff administrator
  // test, permissions by security group (a "Permissions" row denies an
  // operation to a group; an unknown group may do nothing), the manager
  // override, the postal-code lookup, the server's computer identifier and
  // the workstation notices (workstation_notices.h). The back office never
  // calls them; the point-of-sale programs that share the module do.
  bool CheckForAdmin(const diridi::AnsiString& UserCode);
  bool NoUsersYet();
  bool CheckPermission(diridi::Integer Operation, diridi::Integer Group);
  bool CanUserDoOperation(diridi::Integer Operation);
  bool ManagerOverride(const diridi::AnsiString& UserCode, const diridi::AnsiString& Password, bool ByPassword);
  // Operation -1: whether ";<manager group>;" occurs in DiscountGroups.
  bool CanManagerOverride(diridi::Integer Operation, const diridi::AnsiString& DiscountGroups);
  // "Name (code)" of the override, which is then cleared.
  diridi::AnsiString ClearManagerOverride();
  const diridi::AnsiString& LastManagerID() const { return FLastManagerID; }
  const diridi::AnsiString& LastManagerName() const { return FLastManagerName; }
  diridi::Integer LastManagerGroup() const { return FLastManagerGroup; }
  // An empty code is fine and sets nothing; an unknown one shows
  // "Invalid postal code.  This postal code is not found in database.".
  bool GetCityState(const diridi::AnsiString& PostalCode, diridi::AnsiString& City, diridi::AnsiString& State,
                    diridi::AnsiString& Country);
  diridi::AnsiString GetServerComputerID();
  // The kitchen lines of a pizza line of an order (production_list.h);
  // nothing when an argument is missing.
  void GetProductionList(diridi::Integer OrderNumber, diridi::Integer LineOrder,
                         std::vector<diridi::AnsiString>* List);
  void BroadcastMessageToThisApp(int Message);
  void NetworkListen(bool Enable);
  bool SendClientNetworkMessage(const diridi::AnsiString& Text);
  bool SendServerNetworkMessage(const diridi::AnsiString& Text);
  bool SendNetworkTableUpdate(const diridi::AnsiString& Table, const diridi::AnsiString& Data);
  TWorkstationNotices& Notices() { return *FNotices; }

  // Audit.
  void WriteAuditRecord(diridi::Integer AuditType, const diridi::AnsiString& TableName,
                        const diridi::AnsiString& ItemID, const diridi::AnsiString& Comment,
                        const diridi::AnsiString& User, const diridi::AnsiString& OverrideBy, diridi::Currency Amount);

  // A table's delete (Action 2) or edit (1) failed: record-in-use warnings
  // in the big message box, other errors in an error message; the operation
  // is then given up without a further message.
  static void TableEditError(diridi::Integer Action, const diridi::AnsiString& ItemName, diridi::TDataSet* DataSet,
                             const diridi::EDIRIDIError& Error, diridi::TDataAction& DataAction);

  // Production templates ("Prepline.dll" in the program folder; never loaded).
  void LoadProductionPlugin();
  bool ProductionTemplates() const { return FProductionTemplates; }

  // Search values of the running schedule, read by report templates.
  void SetReportPassValue(const diridi::AnsiString& FieldName, const diridi::AnsiString& Value);
  void ClearReportPassValues();
  diridi::AnsiString GetReportPassValue(const diridi::AnsiString& FieldName) const;

  const std::array<diridi::AnsiString, 4>& MyAppClipboard() const { return FMyAppClipboard; }

  // Where this program lies (defaults: the running program's), for the
  // installer and the production templates; tests point them elsewhere.
  // Folder: an engine path ending in "\"; FileName: the name "Installables"
  // knows it by; VersionText: "1.2.3.4".
  void SetProgramLocation(const diridi::AnsiString& Folder, const diridi::AnsiString& FileName,
                          const std::string& ProgramPath);
  void SetVersionText(const diridi::AnsiString& VersionText) { FVersionText = VersionText; }
  const diridi::AnsiString& ProgramFolder() const { return FProgramFolder; }
  void SetDiscoveryWaits(const TDiscoveryWaits& Waits) { FDiscoveryWaits = Waits; }

 private:
  // The stored text of an option; nullopt when there is no row.
  std::optional<diridi::AnsiString> ReadOption(const diridi::AnsiString& Key);
  void WriteOption(const diridi::AnsiString& Key, const diridi::AnsiString& Value);

  std::vector<diridi::AnsiString> FArguments;
  // Components, freed in the reverse order.
  std::unique_ptr<diridi::TDIRIDISession> FAppSession;
  std::unique_ptr<diridi::TDIRIDIDatabase> FDatabaseApp;
  std::unique_ptr<diridi::TDIRIDIDatabase> FDatabaseSystem;
  std::unique_ptr<diridi::TDIRIDITable> FProgramOptions;
  std::unique_ptr<diridi::TDIRIDITable> FAudit;
  std::unique_ptr<diridi::TDIRIDITable> FStaff;
  diridi::TTimer FTimerInactiveLogin;
  std::unique_ptr<TWorkstationNotices> FNotices;

  diridi::AnsiString FUserID;
  diridi::AnsiString FUserName;
  diridi::Integer FUserGroup = kNoUserGroup;
  diridi::TDateTime FLastLoginDateTime = 0;
  diridi::AnsiString FLastManagerID;
  diridi::AnsiString FLastManagerName;
  diridi::Integer FLastManagerGroup = kNoManagerGroup;
  bool FAutoTimedLogOut = false;

  diridi::AnsiString FServerAddress;
  diridi::AnsiString FServerName;
  diridi::AnsiString FRemoteDatabaseName;
  diridi::Integer FMainPort = 22007;
  diridi::Integer FAdminPort = 22008;
  bool FProductionTemplates = false;
  diridi::AnsiString FLaunchErrorMessage;
  std::vector<diridi::AnsiString> FReportPassValues;
  std::array<diridi::AnsiString, 4> FMyAppClipboard;
  TDiscoveryWaits FDiscoveryWaits;

  diridi::AnsiString FProgramFolder;
  diridi::AnsiString FProgramFileName;
  std::string FProgramPath;
  diridi::AnsiString FVersionText;
};

// The one module (nullptr before CreateDataModule and after FreeDataModule).
extern TDataModuleMain* DataModuleMain;

// Makes the module and connects it (see above); false: the program must end.
bool CreateDataModule(const std::vector<diridi::AnsiString>& Arguments, const TDiscoveryWaits& Waits = {});
void FreeDataModule();
diridi::TDIRIDIDatabase* GetAppDatabase();
diridi::TDIRIDIDatabase* GetSystemDatabase();
// The server's date and time now (remote procedure "GetDateTime").
diridi::TDateTime GetServerDateTime();

}  // namespace backoffice
