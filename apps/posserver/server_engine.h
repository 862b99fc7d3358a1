// The engine posserver runs: a server engine with its configuration in a
// directory of its own, for serving or for one setup command.
//
// Before the engine starts, the directory is made (mode 0700) or made
// private, the configuration is held for this process (a second server, or
// a setup command meanwhile, fails with a message that says so) and a
// configuration file there must be readable under the configuration
// password: posserver never puts defaults in the place of a configuration
// it cannot read (a wrong --config-password would otherwise lose it).
#pragma once

#include <signal.h>

#include <iosfwd>
#include <string>
#include <vector>

#include "engine/server/manager/server_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/engine/server_admin.h"

namespace posserver {

class TServerLog;

// The cache of each open table, per session: bytes of records, index pages
// and blob blocks; 0 keeps the engine's default.
struct TTableCaches {
  int Data = 0;
  int Index = 0;
  int Blob = 0;
};

// The engine's smallest caches.
inline constexpr int kLeastDataCache = 8192;
inline constexpr int kLeastIndexCache = 32768;
inline constexpr int kLeastBlobCache = 8192;

// The configuration file of Directory.
std::string ConfigFile(const std::string& Directory);

// The settings of a server with its configuration in Directory, enciphered
// under ConfigPassword (the engine's default when empty), listening on
// loopback at the default ports.
diridi::TDIRIDIServerSettings BaseSettings(const std::string& Directory, const std::string& ConfigPassword);

class TServerEngine {
 public:
  // Starts the engine as a server of Settings (its ports closed); the log
  // goes to Log. Raises std::runtime_error, with a text for the operator,
  // when the directory or the configuration cannot be had.
  TServerEngine(const diridi::TDIRIDIServerSettings& Settings, TServerLog& Log, std::ostream& Err,
                const TTableCaches& Caches = {});
  ~TServerEngine();
  TServerEngine(const TServerEngine&) = delete;
  TServerEngine& operator=(const TServerEngine&) = delete;

  diridi::TDIRIDIEngineManager& Engine() { return FEngine.Manager(); }
  diridi::TDIRIDIServerManager& Server();
  // True when the configuration file did not exist before this start.
  bool FirstStart() const { return FFirstStart; }
  // Raises std::runtime_error when the last change of the configuration
  // could not be saved (with the server's reason).
  void CheckSaved();
  // The administrators whose password is the default one, or none.
  std::vector<std::string> AdministratorsWithDefaultPassword();

 private:
  TServerLog& FLog;
  std::string FDirectory;
  bool FFirstStart = false;
  diridi::TDIRIDIScopedEngineManager FEngine{false};
};

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread
// it starts from then on; the set, for sigwait or a signalfd.
sigset_t BlockStopSignals();
// Opens the administration port, then the main port, and prints
// "main port P" and "admin port P" on Out.
void StartPorts(diridi::TDIRIDIServerManager& Server, std::ostream& Out);
// No new connections; the connections there are end (their sessions stay
// as dead ones), then every session is logged out before the engine
// closes its files.
void StopServing(diridi::TDIRIDIServerManager& Server);

}  // namespace posserver
