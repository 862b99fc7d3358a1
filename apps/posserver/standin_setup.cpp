#include "apps/posserver/standin_setup.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "apps/posserver/remote_procedures.h"
#include "apps/posserver/sample_data.h"
#include "apps/posserver/sample_reports.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/server/config/config_defaults.h"

namespace posserver {

namespace {

using diridi::AnsiString;
using diridi::TDIRIDIEngineManager;

bool Contains(const std::vector<AnsiString>& Names, const std::string& Name) {
  for (const AnsiString& Known : Names) {
    if (diridi::SameTextAscii(Known, Name)) return true;
  }
  return false;
}

// A password nobody knows: 18 random letters and digits.
std::string RandomPassword() {
  // The set leaves out I, O, l, 0 and 1, which are easily mistaken for one another when the
  // password is copied by hand.
  static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  unsigned char Random[18];
  // A short result counts as failure too, so no password is made from bytes that were not filled.
  if (getrandom(Random, sizeof Random, 0) != static_cast<ssize_t>(sizeof Random)) {
    throw std::runtime_error(std::string("cannot make a random password: ") + std::strerror(errno));
  }
  std::string Password;
  // sizeof counts the closing zero byte, hence the - 1: 57 characters, indexes 0 to 56. A byte of
  // 200 gives index 29, the letter "f".
  for (const unsigned char R : Random) Password += kChars[R % (sizeof kChars - 1)];
  return Password;
}

void WritePrivateFile(const std::string& Name, const std::string& Text) {
  // The mode given to open applies only to a file it creates; fchmod narrows one that was already
  // there, before any text goes in. O_NOFOLLOW makes a symbolic link at Name an error, so the text
  // cannot land in the file it points to.
  const int File = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (File < 0 || ::fchmod(File, 0600) != 0 ||
      ::write(File, Text.data(), Text.size()) != static_cast<ssize_t>(Text.size())) {
    // The reason is taken before close, which may change errno.
    const std::string Reason = std::strerror(errno);
    if (File >= 0) ::close(File);
    throw std::runtime_error("cannot write " + Name + ": " + Reason);
  }
  ::close(File);
}

void SetAdministratorPasswords(TDIRIDIEngineManager& Engine, const TStandInLayout& Layout,
                               const std::string& Given, std::ostream& Err) {
  std::vector<AnsiString> Users;
  Engine.GetServerUserNames(Users);
  // Starts as the given password. When that is empty, the first administrator who needs one causes
  // a random one to be made, and later ones in the loop get the same, so the file is written at
  // most once a run.
  std::string Password = Given;
  for (const AnsiString& Name : Users) {
    AnsiString Current, Description;
    bool Administrator = false;
    diridi::Word MaxConnections = 0;
    Engine.GetServerUser(Name, Current, Description, Administrator, MaxConnections);
    // Passes over ordinary users and administrators who have a password of their own, so a later
    // start neither resets a password nor writes the file again.
    if (!Administrator || (!Current.empty() && Current != diridi::DIRIDI_DEFAULT_ADMIN_PASSWORD)) continue;
    if (Password.empty()) {
      Password = RandomPassword();
      const std::string File = (std::filesystem::path(Layout.ConfigDir) / kAdminPasswordFile).string();
      // Written before the engine is told: if the file cannot be written, the exception leaves the
      // administrator's old password in force, and nobody is locked out by a password that was
      // never recorded.
      WritePrivateFile(File, Password + "\n");
      Err << "posserver: the administrator " << Name << "'s password is in " << File << std::endl;
    }
    Engine.ModifyServerUserPassword(Name, Password);
  }
}

void AddDatabase(TDIRIDIEngineManager& Engine, const std::vector<AnsiString>& Known, const char* Name,
                 const char* Description, const std::string& Directory, std::ostream& Err) {
  if (Contains(Known, Name)) return;
  // The directory comes first; if it cannot be made this throws, and no database is added that
  // points to it.
  std::filesystem::create_directories(Directory);
  Engine.AddServerDatabase(Name, Description, Directory);
  Err << "posserver: database " << Name << " added, its tables in " << Directory << std::endl;
}

void Grant(TDIRIDIEngineManager& Engine, const char* Database, const char* User) {
  std::vector<AnsiString> Users;
  Engine.GetServerDatabaseUserNames(Database, Users);
  // A user already listed keeps the rights they have, even if these are fewer than the ones given
  // here.
  if (!Contains(Users, User)) Engine.AddServerDatabaseUser(Database, User, diridi::DIRIDI_ADMIN_RIGHTS);
}

void GrantProcedure(TDIRIDIEngineManager& Engine, const std::string& Procedure, const char* User) {
  std::vector<AnsiString> Users;
  Engine.GetServerProcedureUserNames(Procedure, Users);
  if (!Contains(Users, User)) Engine.AddServerProcedureUser(Procedure, User, diridi::DIRIDI_RIGHT_EXECUTE);
}

}  // namespace

TStandInLayout StandInLayout(const std::string& ConfigDir) {
  namespace fs = std::filesystem;
  // A relative path is taken from the current directory, and "." and ".." are resolved by text
  // alone, so nothing has to exist yet: "a/../pos" started in /srv gives /srv/pos.
  const fs::path Config = fs::absolute(ConfigDir).lexically_normal();
  // These folders hang on the mapped engine path and not on ConfigDir, so two configurations under
  // the same mapping share their store, sample and system data; only Install and the two text
  // files are separate.
  const std::string Root = diridi::EnginePathToOSPath("c:\\Pellmore");
  TStandInLayout L;
  L.ConfigDir = Config.string();
  L.StoreData = Root + "/Data";
  L.SampleData = Root + "/Sample Data";
  L.SystemData = Root + "/System Data";
  L.InstallData = (Config / "Install").string();
  L.ReportImport = Root + "/Report Import";
  L.Registrations = (Config / "registrations.ini").string();
  L.UnregisterCalls = (Config / "unregapp-calls.txt").string();
  return L;
}

void ConfigureStandIn(TDIRIDIEngineManager& Engine, const TStandInLayout& Layout, const std::string& AdminPassword,
                      std::ostream& Err) {
  SetAdministratorPasswords(Engine, Layout, AdminPassword, Err);

  // Users are added before the databases and procedures, since the grants further down name them.
  // One that exists is passed over with its password unchanged.
  std::vector<AnsiString> Users;
  Engine.GetServerUserNames(Users);
  for (const char* User : {kAppUser, kInstallUser}) {
    if (Contains(Users, User)) continue;
    Engine.AddServerUser(User, kStandInPassword, {}, false, 100);
    Err << "posserver: user " << User << " added" << std::endl;
  }

  // Read once for all four calls; that is enough because the four names differ, so none of the
  // calls needs to see what another added.
  std::vector<AnsiString> Databases;
  Engine.GetServerDatabaseNames(Databases);
  AddDatabase(Engine, Databases, "POS Data", "Store data", Layout.StoreData, Err);
  AddDatabase(Engine, Databases, "POS Sample", "Sample store data", Layout.SampleData, Err);
  AddDatabase(Engine, Databases, "POS System Data", "Report templates and lookups", Layout.SystemData, Err);
  AddDatabase(Engine, Databases, "Install", "Installable programs", Layout.InstallData, Err);
  for (const char* Database : {"POS Data", "POS Sample", "POS System Data"}) Grant(Engine, Database, kAppUser);
  Grant(Engine, "Install", kInstallUser);

  std::vector<AnsiString> Procedures;
  Engine.GetServerProcedureNames(Procedures);
  // Grants on procedures come after this loop, so that each procedure they name has its entry by
  // then.
  for (const std::string& Name : TStandInProcedures::Names()) {
    if (!Contains(Procedures, Name)) Engine.AddServerProcedure(Name, {});
  }
  for (const char* Procedure : {"GetDateTime", "ServerID"}) GrantProcedure(Engine, Procedure, kAppUser);
  for (const char* Procedure : {"RegApp", "SetupDB", "UnRegApp"}) GrantProcedure(Engine, Procedure, kInstallUser);
}

void WriteSampleData(TDIRIDIEngineManager& Engine, const TStandInLayout& Layout, diridi::TDateTime Today,
                     std::ostream& Err) {
  // Two directories get the same Store kind of data. Directory is a reference into Layout, so the
  // table holds no paths of its own and is valid only as long as Layout is.
  const struct {
    TSampleDatabase Kind;
    const std::string& Directory;
  } Databases[] = {{TSampleDatabase::Store, Layout.StoreData},
                   {TSampleDatabase::Store, Layout.SampleData},
                   {TSampleDatabase::System, Layout.SystemData},
                   {TSampleDatabase::Install, Layout.InstallData}};
  for (const auto& D : Databases) {
    // When nothing was written, the import samples are passed over as well. They are thus written
    // only in the run that fills the system database, and a template since removed from the import
    // folder does not come back at the next start.
    if (!WriteSampleDatabase(Engine, D.Kind, D.Directory, Today)) continue;
    Err << "posserver: sample data written to " << D.Directory << std::endl;
    if (D.Kind != TSampleDatabase::System) continue;
    for (const std::string& File : WriteImportSamples(Layout.ReportImport, Today)) {
      Err << "posserver: report template " << File << " waits to be imported" << std::endl;
    }
  }
}

}  // namespace posserver
