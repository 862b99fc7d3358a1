#include "apps/posserver/remote_procedures.h"

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "engine/components/params/param_records.h"
#include "engine/components/params/params.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/values/date_time.h"
#include "engine/server/config/config_defaults.h"
#include "engine/storage/database/session_manager.h"
#include "platform/dataset/dataset_text.h"

namespace posserver {

namespace {

namespace fs = std::filesystem;
using diridi::AnsiString;
using diridi::TDIRIDIParams;

// The parts of a relative engine path between its "\" (or "/"), with "."
// and empty parts left out and ".." taking the part before it away; False
// when ".." would go above the start.
bool RelativeParts(const std::string& Path, std::vector<std::string>& Parts) {
  Parts.clear();
  std::string Part;
  // The loop runs one step past the end so that the last part is closed by the same code as the
  // others. "a\.\b\..\c" gives "a" and "c".
  for (std::size_t I = 0; I <= Path.size(); ++I) {
    if (I < Path.size() && Path[I] != '\\' && Path[I] != '/') {
      Part += Path[I];
      continue;
    }
    if (Part == "..") {
      // "a\..\..\b" fails at its second "..", even though a later part goes down again. Parts then
      // holds only what was left at that point.
      if (Parts.empty()) return false;
      Parts.pop_back();
    } else if (!Part.empty() && Part != ".") {
      Parts.push_back(Part);
    }
    Part.clear();
  }
  return true;
}

// "SetupDB" and "UnRegApp" look at the server's databases, then change
// them: one call at a time.
std::mutex gDatabaseChanges;

bool HasControlCharacter(const std::string& Text) {
  for (const char C : Text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) return true;
  }
  return false;
}

// The OS path of a database directory as the configuration holds it,
// without a trailing "/".
std::string Normalised(const std::string& OSPath) {
  // Works on the text alone: the disk is not read and links are not followed. "/srv/./db/" becomes
  // "/srv/db", so two spellings of one directory compare equal.
  std::string Text = fs::path(OSPath).lexically_normal().string();
  while (Text.size() > 1 && Text.back() == '/') Text.pop_back();
  return Text;
}

// A missing parameter and a NULL one both give an empty text, so callers need only one test.
std::string Text(const TDIRIDIParams& Params, const char* Name) {
  const diridi::TDIRIDIParam* Param = Params.FindParam(diridi::ToWide(Name));
  return Param == nullptr || Param->IsNull() ? std::string() : diridi::ToAnsi(Param->AsString());
}

// One line in the server's log about Session's call.
void Note(diridi::TDIRIDIEngineManager& Engine, diridi::TDIRIDISessionManager* Session, diridi::Byte Category,
          const std::string& Text) {
  diridi::TDIRIDILogRecord Record;
  Record.DateTime = diridi::CurrentDateTime();
  Record.Category = Category;
  Record.Text = Text;
  if (Session != nullptr) Record.ClientUser = Session->UserName();
  Engine.LogServerEvent(Record);
}

}  // namespace

bool IsDriveRoot(const std::string& Root) {
  // The length is tested first, so Root[0] and Root[1] exist when they are read. "c:" and
  // "c:\Pellmore" pass; "c:Pellmore" fails on its third character.
  if (Root.size() < 2 || !std::isalpha(static_cast<unsigned char>(Root[0])) || Root[1] != ':') return false;
  if (Root.size() > 2 && Root[2] != '\\' && Root[2] != '/') return false;
  if (HasControlCharacter(Root)) return false;
  std::vector<std::string> Parts;
  const std::string Rest = Root.substr(2);
  if (!RelativeParts(Rest, Parts)) return false;
  // No "..", even one that stays inside: the root is written as it is.
  return Rest.find("..") == std::string::npos;
}

bool DirectoryUnderRoot(const std::string& Root, const std::string& Directory, std::string& OSPath) {
  // A colon is refused anywhere in the text, which also rules out a drive letter.
  if (Directory.empty() || HasControlCharacter(Directory) || Directory.find(':') != std::string::npos) return false;
  if (Directory.front() == '\\' || Directory.front() == '/') return false;
  std::vector<std::string> Parts;
  // Empty Parts means that the path names the root itself, as "." or "a\.." do; a database needs a
  // directory below it.
  if (!RelativeParts(Directory, Parts) || Parts.empty()) return false;
  std::string Path = diridi::EnginePathToOSPath(Root);
  for (const std::string& Part : Parts) Path += "/" + Part;
  // OSPath is written only on success. The normal form is what SetupDatabase compares with the
  // paths of databases already served.
  OSPath = Normalised(Path);
  return true;
}

// Engine and Registry are kept as references, so both must outlive this object.
TStandInProcedures::TStandInProcedures(diridi::TDIRIDIEngineManager& Engine, TAppRegistry& Registry,
                                       std::string ComputerID)
    : FEngine(Engine), FRegistry(Registry), FComputerID(std::move(ComputerID)) {}

TStandInProcedures::~TStandInProcedures() {
  // The engine holds a pointer to this object after Install, so the hook must be cleared before
  // the object goes. An object that was never installed leaves the hook alone.
  if (FInstalled) FEngine.SetServerProcedureCallback(nullptr, nullptr);
}

const std::vector<std::string>& TStandInProcedures::Names() {
  // Run finds procedures through Procedures(), not through this list, so a new procedure needs an
  // entry in both.
  static const std::vector<std::string> List{"GetDateTime", "RegApp", "SetupDB", "UnRegApp", "ServerID"};
  return List;
}

void TStandInProcedures::Install() {
  FEngine.SetServerProcedureCallback(this, &TStandInProcedures::Run);
  FInstalled = true;
}

namespace {

using TProcedure = std::function<void(diridi::TDIRIDIEngineManager&, TAppRegistry&, const std::string& ComputerID,
                                      diridi::TDIRIDISessionManager*, const TDIRIDIParams& In, TDIRIDIParams& Out)>;

void GetDateTime(diridi::TDIRIDIEngineManager&, TAppRegistry&, const std::string&, diridi::TDIRIDISessionManager*,
                 const TDIRIDIParams&, TDIRIDIParams& Out) {
  Out.CreateParam(diridi::ftDateTime, u"Result")->SetAsDateTime(diridi::CurrentDateTime());
}

void ServerID(diridi::TDIRIDIEngineManager&, TAppRegistry&, const std::string& ComputerID,
              diridi::TDIRIDISessionManager*, const TDIRIDIParams&, TDIRIDIParams& Out) {
  Out.CreateParam(diridi::ftString, u"ComputerID")->SetAsString(diridi::ToWide(ComputerID));
}

void RegApp(diridi::TDIRIDIEngineManager& Engine, TAppRegistry& Registry, const std::string&,
            diridi::TDIRIDISessionManager* Session, const TDIRIDIParams& In, TDIRIDIParams& Out) {
  TAppRegistration R;
  R.Code = Text(In, "Code");
  R.Description = Text(In, "Description");
  R.RootDirectory = Text(In, "Root Directory");
  R.BackupDirectory = Text(In, "Backup Directory");
  R.SystemDataDirectory = Text(In, "System Data Directory");
  R.SampleDataDirectory = Text(In, "Sample Data Directory");
  // A root that is refused below keeps this value, so the caller gets Failed and the registry is
  // not touched.
  TRegisterResult Result = TRegisterResult::Failed;
  if (IsDriveRoot(R.RootDirectory)) {
    Result = Registry.Register(R);
  } else {
    Note(Engine, Session, diridi::lcWarning,
         "RegApp " + R.Code + " refused: the root \"" + R.RootDirectory + "\" is no drive path");
  }
  if (Result == TRegisterResult::Registered) {
    Note(Engine, Session, diridi::lcInformation, "RegApp: " + R.Code + " registered, root " + R.RootDirectory);
  }
  // The enum's number goes to the client as it is, so the values of TRegisterResult are part of
  // the protocol.
  Out.CreateParam(diridi::ftInteger, u"Result")->SetAsInteger(static_cast<diridi::Integer>(Result));
}

// The entry of User among Database's user entries; False when none.
bool HasUserEntry(diridi::TDIRIDIEngineManager& Engine, const std::string& Database, const std::string& User) {
  std::vector<AnsiString> Users;
  Engine.GetServerDatabaseUserNames(Database, Users);
  for (const AnsiString& Name : Users) {
    if (diridi::SameTextAscii(Name, User)) return true;
  }
  return false;
}

bool SetupDatabase(diridi::TDIRIDIEngineManager& Engine, TAppRegistry& Registry,
                   diridi::TDIRIDISessionManager* Session, const TDIRIDIParams& In) {
  // Held from the first look to the last change; otherwise two calls for one name could both find
  // it missing and both add it.
  std::lock_guard Guard(gDatabaseChanges);
  const std::string Code = Text(In, "Code");
  const std::string DataName = Text(In, "DataName");
  const std::string Directory = Text(In, "Directory");
  // Logs the reason and returns false, so that each refusal below is a single return.
  const auto Refuse = [&](const std::string& Why) {
    Note(Engine, Session, diridi::lcWarning, "SetupDB " + DataName + " refused: " + Why);
    return false;
  };
  TAppRegistration Registration;
  if (!Registry.Find(Code, Registration)) return Refuse("the application " + Code + " is not registered");
  if (DataName.empty()) return Refuse("no database name");
  std::string Target;
  if (!DirectoryUnderRoot(Registration.RootDirectory, Directory, Target)) {
    return Refuse("the directory \"" + Directory + "\" is not one under the root " + Registration.RootDirectory);
  }
  // Built from the code as the registry returned it, not from the caller's text.
  const std::string User = Registration.Code + " User";

  std::vector<AnsiString> Databases;
  Engine.GetServerDatabaseNames(Databases);
  for (const AnsiString& Name : Databases) {
    if (!diridi::SameTextAscii(Name, DataName)) continue;
    AnsiString Description, Path;
    Engine.GetServerDatabase(Name, Description, Path);
    // Both sides are normalised OS paths, so a different spelling of the same directory is no
    // conflict.
    if (Normalised(diridi::EnginePathToOSPath(Path)) != Target) {
      return Refuse("it is served from " + Path + ", not from " + Target);
    }
    // A repeated call puts back a missing user entry. The registry is not changed on this path, so
    // a database already served is not newly tied to the application.
    if (!HasUserEntry(Engine, Name, User)) Engine.AddServerDatabaseUser(Name, User, diridi::DIRIDI_ADMIN_RIGHTS);
    return true;
  }

  std::error_code Error;
  // Made is false when the directory was already there, so the cleanup below leaves alone what
  // this call did not make.
  const bool Made = fs::create_directories(Target, Error);
  if (Error) return Refuse("cannot make " + Target + ": " + Error.message());
  try {
    Engine.AddServerDatabase(DataName, Text(In, "Description"), Target);
    // Once the database is added, a failure of the user or registry step must take it out again.
    // The rethrow then reaches the outer handler, which sees to the directory and the refusal.
    try {
      Engine.AddServerDatabaseUser(DataName, User, diridi::DIRIDI_ADMIN_RIGHTS);
      Registry.AddDatabase(Registration.Code, DataName);
    } catch (...) {
      Engine.DeleteServerDatabase(DataName);
      throw;
    }
  } catch (const std::exception& E) {
    // Removes only the last directory, and only while it is empty; parents that create_directories
    // made stay.
    if (Made) fs::remove(Target, Error);
    return Refuse(E.what());
  }
  Note(Engine, Session, diridi::lcInformation, "SetupDB: " + DataName + " served from " + Target);
  return true;
}

void SetupDB(diridi::TDIRIDIEngineManager& Engine, TAppRegistry& Registry, const std::string&,
             diridi::TDIRIDISessionManager* Session, const TDIRIDIParams& In, TDIRIDIParams& Out) {
  const bool Done = SetupDatabase(Engine, Registry, Session, In);
  Out.CreateParam(diridi::ftBoolean, u"Result")->SetAsBoolean(Done);
}

void UnRegApp(diridi::TDIRIDIEngineManager& Engine, TAppRegistry& Registry, const std::string&,
              diridi::TDIRIDISessionManager* Session, const TDIRIDIParams& In, TDIRIDIParams&) {
  std::lock_guard Guard(gDatabaseChanges);
  const std::string Code = Text(In, "Code");
  TAppRegistration Removed;
  if (!Registry.Unregister(Code, Removed)) {
    Note(Engine, Session, diridi::lcInformation, "UnRegApp: " + Code + " was not registered");
    return;
  }
  for (const std::string& Database : Removed.Databases) {
    // Each deletion has its own try, so one that fails does not keep the remaining databases from
    // being removed.
    try {
      Engine.DeleteServerDatabase(Database);
    } catch (const std::exception&) {
      // Already removed by an administrator.
    }
  }
  Note(Engine, Session, diridi::lcInformation, "UnRegApp: " + Code + " unregistered");
}

const std::map<std::string, TProcedure, std::less<>>& Procedures() {
  // Keys must be upper case, because Run upper-cases the name before the search. The map is built
  // once and then only read, so connection threads can search it without a lock.
  static const std::map<std::string, TProcedure, std::less<>> Map{
      {"GETDATETIME", GetDateTime}, {"SERVERID", ServerID}, {"REGAPP", RegApp},
      {"SETUPDB", SetupDB},         {"UNREGAPP", UnRegApp}};
  return Map;
}

}  // namespace

void TStandInProcedures::Run(void* ClientData, diridi::TDIRIDISessionManager* Session, const AnsiString& Name,
                             const diridi::TDIRIDIProcedureParams& Params, diridi::TDIRIDIProcedureParams& Results) {
  // ClientData is the pointer that Install registered.
  auto& Self = *static_cast<TStandInProcedures*>(ClientData);
  const auto Found = Procedures().find(diridi::AsciiUpperText(Name));
  if (Found == Procedures().end()) {
    throw diridi::EDIRIDIError("The stand-in has no procedure " + Name);
  }
  TDIRIDIParams In;
  diridi::ReadParamRecords(Params, In);
  TDIRIDIParams Out;
  try {
    Found->second(Self.FEngine, Self.FRegistry, Self.FComputerID, Session, In, Out);
  } catch (const std::runtime_error& E) {
    // Puts the procedure's name in front of the message. Exceptions not derived from
    // std::runtime_error pass through unchanged.
    throw diridi::EDIRIDIError(Name + " failed: " + E.what());
  }
  // Reached only when the procedure returned normally, so a failed call leaves Results as it was.
  diridi::BuildParamRecords(Out, diridi::MaxProcedureParams, Results);
}

}  // namespace posserver
