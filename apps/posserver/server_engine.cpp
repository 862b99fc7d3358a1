/*
 * Brings a server engine up on a configuration directory of its own and takes it down again. The
 * TServerEngine constructor works in a fixed order: the directory is made private, the
 * configuration file is held and read as a trial, caches, log callback and server are set up, and
 * only then is the engine initialised. The free functions at the end are for a program that
 * listens: they block the stop signals, open the ports and later empty the session list.
 */
#include "apps/posserver/server_engine.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "apps/posserver/posserver_app.h"
#include "apps/posserver/server_log.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/config/config_file.h"
#include "engine/server/config/server_configuration.h"
#include "engine/server/manager/server_clock.h"
#include "engine/server/manager/server_install.h"
#include "engine/storage/engine/engine_error.h"

namespace posserver {

namespace {

namespace fs = std::filesystem;

std::string SystemError(const std::string& What) { return What + ": " + std::strerror(errno); }

// Directory made with mode 0700 (its missing parents as usual), or, when
// it exists, this user's directory made private.
void MakePrivateDirectory(const std::string& Directory, std::ostream& Err) {
  struct stat Info {};
  if (::stat(Directory.c_str(), &Info) != 0) {
    if (errno != ENOENT) throw std::runtime_error(SystemError("cannot use " + Directory));
    const fs::path Parent = fs::path(Directory).parent_path();
    std::error_code Error;
    // A one-part name such as "conf" has an empty parent path, so nothing is made for it; parents
    // already there are no error.
    if (!Parent.empty()) fs::create_directories(Parent, Error);
    if (Error) throw std::runtime_error("cannot make " + Parent.string() + ": " + Error.message());
    if (::mkdir(Directory.c_str(), 0700) != 0) throw std::runtime_error(SystemError("cannot make " + Directory));
    // Whatever the process's file-creation mask took away.
    if (::chmod(Directory.c_str(), 0700) != 0) throw std::runtime_error(SystemError("cannot make " + Directory));
    return;
  }
  if (!S_ISDIR(Info.st_mode)) throw std::runtime_error(Directory + " is not a directory");
  // Checked before the chmod below, which for root would succeed on another user's directory as
  // well.
  if (Info.st_uid != ::geteuid()) {
    throw std::runtime_error(Directory + " belongs to another user: the configuration needs a directory of its own");
  }
  // The mask takes in the set-user-ID, set-group-ID and sticky bits, so 02700 is brought back to
  // 0700 too; a directory already at 0700 is left alone without a message.
  if ((Info.st_mode & 07777) != 0700) {
    if (::chmod(Directory.c_str(), 0700) != 0) {
      throw std::runtime_error(SystemError("cannot make " + Directory + " private (mode 0700)"));
    }
    Err << "posserver: made " << Directory << " private (mode 0700)" << std::endl;
  }
}

std::string InUseText(const std::string& Directory) {
  return "the configuration in " + Directory +
         " is in use by another server (or another posserver command): stop that one first";
}

// True for the engine's refusal of a configuration file another holds.
bool HeldElsewhere(const diridi::EDIRIDIEngineError& E, const std::string& File) {
  return E.ErrorCode() == diridi::DIRIDI_OSEACCES && E.ErrorTableName() == File;
}

// Holds the configuration for a moment, which fails while another holds
// it, and reads a file there as the server would, which must succeed.
void CheckConfiguration(const std::string& Directory, const std::string& File, const std::string& Password) {
  diridi::TDIRIDIServerConfiguration Check(diridi::SystemServerClock());
  Check.SetFileName(File);
  if (!Password.empty()) Check.SetPassword(Password);
  try {
    Check.HoldFile();
  } catch (const diridi::EDIRIDIEngineError& E) {
    if (HeldElsewhere(E, File)) throw std::runtime_error(InUseText(Directory));
    throw;
  }
  if (!fs::exists(File)) return;
  try {
    const std::vector<diridi::Byte> Bytes = diridi::ReadWholeFile(File);
    Check.LoadFromBytes(Bytes.data(), Bytes.size());
  } catch (const std::exception& E) {
    throw std::runtime_error("the configuration file " + File +
                             " cannot be read with the configuration password given (--config-password; the "
                             "engine's default without it), or it is damaged (" +
                             E.what() + "); it was left as it is");
  }
}

}  // namespace

std::string ConfigFile(const std::string& Directory) { return (fs::path(Directory) / kConfigFileName).string(); }

diridi::TDIRIDIServerSettings BaseSettings(const std::string& Directory, const std::string& ConfigPassword) {
  diridi::TDIRIDIServerSettings S;
  S.ServerName = "POSServer";
  S.ServerDescription = "Point-of-sale database server";
  S.ServerMainAddress = kDefaultAddress;
  S.ServerMainPort = kDefaultMainPort;
  S.ServerAdminAddress = kDefaultAddress;
  S.ServerAdminPort = kDefaultAdminPort;
  S.ServerMainThreadCacheSize = 10;
  S.ServerAdminThreadCacheSize = 1;
  S.ServerEncryptionPassword = diridi::DIRIDI_DEFAULT_ENCRYPTION_PASSWORD;
  S.ServerConfigFileName = ConfigFile(Directory);
  S.ServerConfigPassword = ConfigPassword;
  return S;
}

TServerEngine::TServerEngine(const diridi::TDIRIDIServerSettings& Settings, TServerLog& Log, std::ostream& Err,
                             const TTableCaches& Caches)
    : FLog(Log) {
  const std::string File = Settings.ServerConfigFileName;
  // The directory comes from the file name alone, so the settings must give a path: a bare name
  // gives an empty directory, and the start fails.
  FDirectory = fs::path(File).parent_path().string();
  MakePrivateDirectory(FDirectory, Err);
  // Noted before the check and Initialize, so that a file made during the start cannot hide that
  // this was the first one.
  FFirstStart = !fs::exists(File);
  CheckConfiguration(FDirectory, File, Settings.ServerConfigPassword);

  // A size given bounds its cache alone: the buffer count no longer does.
  constexpr diridi::Integer Unbounded = std::numeric_limits<diridi::Integer>::max();
  // With Data 65536 and the others 0, the data cache gets that size and no count limit, while the
  // index and blob caches keep both defaults.
  if (Caches.Data > 0) {
    Engine().SetMaxDataBufferSize(Caches.Data);
    Engine().SetMaxDataBufferCount(Unbounded);
  }
  if (Caches.Index > 0) {
    Engine().SetMaxIndexBufferSize(Caches.Index);
    Engine().SetMaxIndexBufferCount(Unbounded);
  }
  if (Caches.Blob > 0) {
    Engine().SetMaxBlobBufferSize(Caches.Blob);
    Engine().SetMaxBlobBufferCount(Unbounded);
  }
  Engine().SetIsServer(true);
  // The callback gets the log through its Data pointer, so the TServerLog must outlive this
  // object.
  Engine().SetServerLogEventCallback(&FLog, [](void* Data, const diridi::TDIRIDILogRecord& Record) {
    static_cast<TServerLog*>(Data)->Write(Record);
  });
  diridi::InstallDatabaseServer(Engine());
  try {
    // When this throws, ~TServerEngine does not run, as the constructor has not finished; cleaning
    // up is left to FEngine's destructor.
    Engine().Initialize(diridi::DIRIDI_DEFAULT_LOCK_FILE_NAME, Settings);
  } catch (const diridi::EDIRIDIEngineError& E) {
    // Another took the configuration since the check.
    if (HeldElsewhere(E, File)) throw std::runtime_error(InUseText(FDirectory));
    throw;
  }
}

TServerEngine::~TServerEngine() {
  // An exception leaving a destructor would end the program, so a failing Reset goes unreported;
  // call CheckSaved before if the outcome matters.
  try {
    Engine().Reset();
  } catch (...) {
  }
}

diridi::TDIRIDIServerManager& TServerEngine::Server() {
  return dynamic_cast<diridi::TDIRIDIServerManager&>(*Engine().ServerManager());
}

void TServerEngine::CheckSaved() {
  // A configuration still dirty after a change is taken as a failed save. The last error text in
  // the log serves as the reason, and without one the message stands alone.
  if (!Server().Configuration().IsDirty()) return;
  const std::vector<std::string> Errors = FLog.Errors();
  throw std::runtime_error("the configuration could not be saved" +
                           (Errors.empty() ? std::string() : ": " + Errors.back()));
}

std::vector<std::string> TServerEngine::AdministratorsWithDefaultPassword() {
  std::vector<diridi::AnsiString> Names;
  Engine().GetServerUserNames(Names);
  std::vector<std::string> Found;
  for (const diridi::AnsiString& Name : Names) {
    diridi::AnsiString Password, Description;
    bool Administrator = false;
    diridi::Word MaxConnections = 0;
    Engine().GetServerUser(Name, Password, Description, Administrator, MaxConnections);
    if (Administrator && (Password.empty() || Password == diridi::DIRIDI_DEFAULT_ADMIN_PASSWORD)) {
      Found.push_back(Name);
    }
  }
  return Found;
}

sigset_t BlockStopSignals() {
  sigset_t Stop;
  sigemptyset(&Stop);
  sigaddset(&Stop, SIGTERM);
  sigaddset(&Stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &Stop, nullptr);
  return Stop;
}

void StartPorts(diridi::TDIRIDIServerManager& Server, std::ostream& Out) {
  Server.StartAdminServer();
  Server.StartMainServer();
  // The numbers are read from the open sockets, not from the settings, and flushed at once for a
  // reader at the other end of a pipe.
  Out << "main port " << Server.MainServer().SocketWrapper().LocalPort() << '\n'
      << "admin port " << Server.AdminServer().SocketWrapper().LocalPort() << std::endl;
}

void StopServing(diridi::TDIRIDIServerManager& Server) {
  Server.StopMainServer();
  diridi::TDIRIDIServerSessionInfo Info;
  // Session 1 is asked for each time because a removal moves the rest up: three sessions take
  // three rounds. A removal that fails ends the loop too, which would otherwise meet the same
  // session forever.
  while (Server.GetServerSessionInfo(1, Info) && Server.RemoveServerSession(Info.SessionID)) {
  }
}

}  // namespace posserver
