#include "apps/posserver/posserver_app.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <mutex>
#include <sstream>

#include "engine/foundation/values/date_time.h"
#include "engine/server/manager/server_install.h"
#include "engine/server/manager/server_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"

namespace posserver {

namespace {

using diridi::AnsiString;
using diridi::TDIRIDIEngineManager;
using diridi::TDIRIDILogRecord;
using diridi::TDIRIDIServerSettings;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: posserver [serve] CONFIGDIR [--main-port P] [--admin-port P] [--address A]\n"
    "                 [--name N] [--encryption-password W] [--encrypted-only]\n"
    "                 [--data-cache SIZE] [--index-cache SIZE] [--blob-cache SIZE]\n"
    "       posserver add-database CONFIGDIR NAME DIRECTORY [DESCRIPTION]\n"
    "       posserver add-user CONFIGDIR NAME PASSWORD [--admin] [--max-connections N]\n"
    "                 [--database NAME[=RIGHTS]]...\n";

const char* const kRightNames[] = {"read",  "insert", "update",   "delete", "create", "alter",
                                   "drop",  "rename", "maintain", "backup", "restore"};

class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The command line after the sub-command: positional words and options.
class TArgs {
 public:
  TArgs(const std::vector<std::string>& Args, std::size_t From) : FArgs(Args), FPos(From) {}
  bool More() const { return FPos < FArgs.size(); }
  const std::string& Next() {
    if (!More()) throw TUsageError("missing argument");
    return FArgs[FPos++];
  }
  int NextPort(const std::string& Option) {
    const std::string& Text = Next();
    try {
      std::size_t Used = 0;
      const int Value = std::stoi(Text, &Used);
      if (Used == Text.size() && Value >= 0 && Value <= 65535) return Value;
    } catch (...) {
    }
    throw TUsageError(Option + " wants a number from 0 to 65535, not \"" + Text + "\"");
  }
  // A size in bytes, with K, M or G for binary multiples, from Least to
  // the largest the engine holds.
  diridi::Integer NextSize(const std::string& Option, diridi::Integer Least) {
    const std::string& Text = Next();
    std::size_t Used = 0;
    long long Value = -1;
    try {
      Value = std::stoll(Text, &Used);
    } catch (...) {
    }
    if (Used > 0 && Used + 1 == Text.size()) {
      const char Unit = static_cast<char>(std::toupper(static_cast<unsigned char>(Text[Used])));
      const int Shift = Unit == 'K' ? 10 : Unit == 'M' ? 20 : Unit == 'G' ? 30 : -1;
      Value = Shift < 0 || Value < 0 || Value > (std::numeric_limits<diridi::Integer>::max() >> Shift) ? -1 : Value << Shift;
      Used = Text.size();
    }
    if (Used == Text.size() && Value >= Least && Value <= std::numeric_limits<diridi::Integer>::max()) {
      return static_cast<diridi::Integer>(Value);
    }
    throw TUsageError(Option + " wants a size from " + std::to_string(Least) + " bytes to 2G-1, not \"" +
                      Text + "\"");
  }

 private:
  const std::vector<std::string>& FArgs;
  std::size_t FPos;
};

std::string ConfigFile(const std::string& Directory) {
  return (std::filesystem::path(Directory) / kConfigFileName).string();
}

std::string LogLine(const TDIRIDILogRecord& Record) {
  static const char* const Categories[] = {"information", "warning", "error"};
  std::ostringstream Line;
  try {
    const diridi::TDIRIDIDateParts P = diridi::DecodeDateTime(Record.DateTime);
    Line << std::setfill('0') << std::setw(4) << P.Year << '-' << std::setw(2) << P.Month << '-'
         << std::setw(2) << P.Day << ' ' << std::setw(2) << P.Hour << ':' << std::setw(2) << P.Min
         << ':' << std::setw(2) << P.Sec << ' ';
  } catch (...) {
  }
  Line << (Record.Category < 3 ? Categories[Record.Category] : "?") << ": " << Record.Text;
  if (!Record.ClientAddress.empty() || !Record.ClientUser.empty()) {
    Line << " [" << Record.ClientUser << '@' << Record.ClientAddress << " session "
         << Record.ClientSession << ']';
  }
  return Line.str();
}

// The cache of each open table, per session: bytes of records, index pages
// and blob blocks; 0 keeps the engine's default.
struct TTableCaches {
  diridi::Integer Data = 0;
  diridi::Integer Index = 0;
  diridi::Integer Blob = 0;
};

// The engine's smallest caches.
constexpr diridi::Integer kLeastDataCache = 8192;
constexpr diridi::Integer kLeastIndexCache = 32768;
constexpr diridi::Integer kLeastBlobCache = 8192;

// An engine that runs the database server with its configuration in a
// directory; the server's log goes to Err.
class TServerEngine {
 public:
  TServerEngine(const TDIRIDIServerSettings& Settings, std::ostream& Err, const TTableCaches& Caches = {})
      : FErr(Err) {
    // A size given bounds its cache alone: the buffer count no longer does.
    constexpr diridi::Integer Unbounded = std::numeric_limits<diridi::Integer>::max();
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
    Engine().SetServerLogEventCallback(this, [](void* Data, const TDIRIDILogRecord& Record) {
      auto* Self = static_cast<TServerEngine*>(Data);
      std::lock_guard Guard(Self->FLogLock);
      Self->FErr << LogLine(Record) << std::endl;
    });
    diridi::InstallDatabaseServer(Engine());
    Engine().Initialize(diridi::DIRIDI_DEFAULT_LOCK_FILE_NAME, Settings);
  }
  ~TServerEngine() {
    try {
      Engine().Reset();
    } catch (...) {
    }
  }
  TDIRIDIEngineManager& Engine() { return FEngine.Manager(); }
  diridi::TDIRIDIServerManager& Server() {
    return dynamic_cast<diridi::TDIRIDIServerManager&>(*Engine().ServerManager());
  }

 private:
  std::ostream& FErr;
  std::mutex FLogLock;
  diridi::TDIRIDIScopedEngineManager FEngine{false};
};

TDIRIDIServerSettings BaseSettings(const std::string& ConfigDirectory) {
  TDIRIDIServerSettings S;
  S.ServerName = "POSServer";
  S.ServerDescription = "Point-of-sale database server";
  S.ServerMainPort = kDefaultMainPort;
  S.ServerAdminPort = kDefaultAdminPort;
  S.ServerMainThreadCacheSize = 10;
  S.ServerAdminThreadCacheSize = 1;
  S.ServerEncryptionPassword = diridi::DIRIDI_DEFAULT_ENCRYPTION_PASSWORD;
  S.ServerConfigFileName = ConfigFile(ConfigDirectory);
  return S;
}

void MakeDirectory(const std::string& Directory) {
  std::error_code Error;
  std::filesystem::create_directories(Directory, Error);
  if (Error) throw std::runtime_error("cannot make " + Directory + ": " + Error.message());
}

int Serve(TArgs& Args, std::ostream& Out, std::ostream& Err) {
  const std::string Directory = Args.Next();
  TDIRIDIServerSettings Settings = BaseSettings(Directory);
  TTableCaches Caches;
  while (Args.More()) {
    const std::string Option = Args.Next();
    if (Option == "--main-port") {
      Settings.ServerMainPort = Args.NextPort(Option);
    } else if (Option == "--admin-port") {
      Settings.ServerAdminPort = Args.NextPort(Option);
    } else if (Option == "--address") {
      Settings.ServerMainAddress = Args.Next();
      Settings.ServerAdminAddress = Settings.ServerMainAddress;
    } else if (Option == "--name") {
      Settings.ServerName = Args.Next();
    } else if (Option == "--encryption-password") {
      Settings.ServerEncryptionPassword = Args.Next();
    } else if (Option == "--encrypted-only") {
      Settings.ServerEncryptedOnly = true;
    } else if (Option == "--data-cache") {
      Caches.Data = Args.NextSize(Option, kLeastDataCache);
    } else if (Option == "--index-cache") {
      Caches.Index = Args.NextSize(Option, kLeastIndexCache);
    } else if (Option == "--blob-cache") {
      Caches.Blob = Args.NextSize(Option, kLeastBlobCache);
    } else {
      throw TUsageError("unknown option " + Option);
    }
  }
  MakeDirectory(Directory);
  const bool FirstStart = !std::filesystem::exists(Settings.ServerConfigFileName);

  // The stop signals are taken by sigwait below: every thread the engine
  // starts from here on inherits them blocked.
  sigset_t Stop;
  sigemptyset(&Stop);
  sigaddset(&Stop, SIGTERM);
  sigaddset(&Stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &Stop, nullptr);

  TServerEngine Engine(Settings, Err, Caches);
  Err << "posserver: each open table caches " << Engine.Engine().MaxDataBufferSize() << " bytes of records, "
      << Engine.Engine().MaxIndexBufferSize() << " of index pages, " << Engine.Engine().MaxBlobBufferSize()
      << " of blob blocks" << std::endl;
  if (FirstStart) {
    // Written at once with the defaults, through the administration.
    diridi::TDIRIDIServerConfig Config;
    Engine.Engine().GetServerConfig(Config);
    Engine.Engine().ModifyServerConfig(Config);
  }
  diridi::TDIRIDIServerManager& Server = Engine.Server();
  Server.StartAdminServer();
  Server.StartMainServer();
  Out << "main port " << Server.MainServer().SocketWrapper().LocalPort() << '\n'
      << "admin port " << Server.AdminServer().SocketWrapper().LocalPort() << std::endl;

  int Signal = 0;
  while (sigwait(&Stop, &Signal) != 0) {
  }
  Err << "posserver: signal " << Signal << ", stopping" << std::endl;
  // No new connections; the connections there are end (their sessions stay
  // as dead ones), then every session is logged out before the engine
  // closes its files.
  Server.StopMainServer();
  diridi::TDIRIDIServerSessionInfo Info;
  while (Server.GetServerSessionInfo(1, Info) && Server.RemoveServerSession(Info.SessionID)) {
  }
  return 0;
}

int AddDatabase(TArgs& Args, std::ostream& Out, std::ostream& Err) {
  const std::string Directory = Args.Next();
  const std::string Name = Args.Next();
  const std::string DataDirectory = Args.Next();
  const std::string Description = Args.More() ? Args.Next() : std::string();
  if (Args.More()) throw TUsageError("too many arguments");
  MakeDirectory(Directory);
  TServerEngine Engine(BaseSettings(Directory), Err);
  Engine.Engine().AddServerDatabase(Name, Description,
                                    std::filesystem::absolute(DataDirectory).string());
  Out << "database " << Name << " added" << std::endl;
  return 0;
}

int AddUser(TArgs& Args, std::ostream& Out, std::ostream& Err) {
  const std::string Directory = Args.Next();
  const std::string Name = Args.Next();
  const std::string Password = Args.Next();
  bool Admin = false;
  int MaxConnections = 100;
  std::vector<std::pair<std::string, int>> Databases;
  while (Args.More()) {
    const std::string Option = Args.Next();
    if (Option == "--admin") {
      Admin = true;
    } else if (Option == "--max-connections") {
      MaxConnections = Args.NextPort(Option);
    } else if (Option == "--database") {
      const std::string Grant = Args.Next();
      const std::size_t Equals = Grant.find('=');
      int Rights = 0;
      if (!ParseRights(Equals == std::string::npos ? "all" : Grant.substr(Equals + 1), Rights)) {
        throw TUsageError("unknown right in " + Grant);
      }
      Databases.emplace_back(Grant.substr(0, Equals), Rights);
    } else {
      throw TUsageError("unknown option " + Option);
    }
  }
  MakeDirectory(Directory);
  TServerEngine Engine(BaseSettings(Directory), Err);
  Engine.Engine().AddServerUser(Name, Password, {}, Admin,
                                static_cast<diridi::Word>(MaxConnections));
  for (const auto& [Database, Rights] : Databases) {
    Engine.Engine().AddServerDatabaseUser(Database, Name, Rights);
  }
  Out << "user " << Name << " added" << std::endl;
  return 0;
}

}  // namespace

bool ParseRights(const std::string& Text, int& Rights) {
  Rights = 0;
  if (Text == "all") {
    Rights = (1 << 11) - 1;
    return true;
  }
  std::istringstream Words(Text);
  std::string Word;
  bool Any = false;
  while (std::getline(Words, Word, ',')) {
    bool Known = false;
    for (int Bit = 0; Bit < 11; ++Bit) {
      if (Word == kRightNames[Bit]) {
        Rights |= 1 << Bit;
        Known = true;
      }
    }
    if (!Known) return false;
    Any = true;
  }
  return Any;
}

int RunPosServer(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  try {
    if (Args.empty() || Args[0] == "--help" || Args[0] == "-h") throw TUsageError("");
    if (Args[0] == "add-database") {
      TArgs Rest(Args, 1);
      return AddDatabase(Rest, Out, Err);
    }
    if (Args[0] == "add-user") {
      TArgs Rest(Args, 1);
      return AddUser(Rest, Out, Err);
    }
    TArgs Rest(Args, Args[0] == "serve" ? 1 : 0);
    return Serve(Rest, Out, Err);
  } catch (const TUsageError& E) {
    if (*E.what() != '\0') Err << "posserver: " << E.what() << '\n';
    Err << kUsage;
    return kExitUsage;
  } catch (const std::exception& E) {
    Err << "posserver: " << E.what() << std::endl;
    return kExitFailure;
  } catch (...) {
    Err << "posserver: unknown failure" << std::endl;
    return kExitFailure;
  }
}

}  // namespace posserver
