/*
 * Turns a command line into the run of one sub-command and an exit status. RunPosServer finds the
 * command's spec, parses the arguments against it and dispatches; Serve handles the long-running
 * case, from settings through engine and configuration to open ports, then waits for a stop
 * signal. Failures travel up as exceptions, and RunPosServer alone turns them into text on Err and
 * status 1 or 2. Serve's order matters: options first, then the log, the blocked signals, the
 * engine, the password check and last the ports.
 */
#include "apps/posserver/posserver_app.h"

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <ostream>
#include <stdexcept>

#include "apps/posserver/command_line.h"
#include "apps/posserver/seeding.h"
#include "apps/posserver/server_engine.h"
#include "apps/posserver/server_log.h"
#include "apps/posserver/standin_server.h"
#include "engine/storage/engine/engine_error.h"

namespace posserver {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The text that refuses to serve while Names have the default password.
std::string DefaultPasswordText(const std::vector<std::string>& Names, const TCommandLine& Command) {
  // Names must hold at least one entry, since front() of an empty vector is undefined; Serve tests
  // for that before it calls.
  const std::string Directory = Command.Word("CONFIGDIR");
  // The suggested commands must open the same enciphered configuration, so they repeat the option,
  // with W in place of the password.
  const std::string Cipher = Command.Has("--config-password") ? " --config-password W" : "";
  std::string Who;
  for (const std::string& Name : Names) Who += (Who.empty() ? "" : ", ") + Name;
  const std::string& First = Names.front();
  const bool Many = Names.size() > 1;
  return std::string(Many ? "the administrators " : "the administrator ") + Who + (Many ? " still have" : " still has") +
         " the default password (or none), which anyone may know: the server does not run until " +
         (Many ? "each" : "it") + " has one of its own. Set it with\n" + "  posserver set-password " + Directory + " " +
         First + " PASSWORD" + Cipher + "\n" + "or add an administrator of your own and remove " + First + ":\n" +
         "  posserver add-user " + Directory + " NAME PASSWORD --admin" + Cipher + "\n" + "  posserver remove-user " +
         Directory + " " + First + Cipher;
}

int Serve(const TCommandLine& Command, std::ostream& Out, std::ostream& Err) {
  // The whole command line is checked before anything happens.
  diridi::TDIRIDIServerSettings Settings =
      BaseSettings(Command.Word("CONFIGDIR"), Command.Password("--config-password"));
  Settings.ServerMainPort = Command.Number("--main-port", 0, 65535, kDefaultMainPort);
  Settings.ServerAdminPort = Command.Number("--admin-port", 0, 65535, kDefaultAdminPort);
  Settings.ServerMainAddress = Command.Address("--address", kDefaultAddress);
  Settings.ServerAdminAddress = Settings.ServerMainAddress;
  Settings.ServerName = Command.Value("--name", Settings.ServerName);
  Settings.ServerEncryptionPassword = Command.Password("--encryption-password", Settings.ServerEncryptionPassword);
  Settings.ServerEncryptedOnly = Command.Has("--encrypted-only");
  TTableCaches Caches;
  Caches.Data = Command.Size("--data-cache", kLeastDataCache);
  Caches.Index = Command.Size("--index-cache", kLeastIndexCache);
  Caches.Blob = Command.Size("--blob-cache", kLeastBlobCache);
  // The default -1 lies below each option's range, so a value of 0 or more later means that the
  // option was given. 0 cannot serve as that mark, because three of the four options accept it.
  const int DeadExpires = Command.Number("--dead-session-expires", 0, 65535, -1);
  const int MaxDead = Command.Number("--max-dead-sessions", 0, 65535, -1);
  const int DeadInterval = Command.Number("--dead-session-interval", 1, 65535, -1);
  const int DeadLockGrace = Command.Number("--dead-lock-grace", 0, 86400, -1);

  // Declared before Engine, so it is destroyed after it: the engine can still write log lines
  // while it shuts down.
  TServerLog Log(Err, false);
  if (Command.Has("--log")) Log.OpenFile(Command.Value("--log"));

  // The stop signals are taken by sigwait below: every thread the engine
  // starts from here on inherits them blocked.
  const sigset_t Stop = BlockStopSignals();

  TServerEngine Engine(Settings, Log, Err, Caches);
  diridi::TDIRIDIEngineManager& Manager = Engine.Engine();
  Err << "posserver: each open table caches " << Manager.MaxDataBufferSize() << " bytes of records, "
      << Manager.MaxIndexBufferSize() << " of index pages, " << Manager.MaxBlobBufferSize() << " of blob blocks"
      << std::endl;
  diridi::TDIRIDIServerConfig Config;
  // The current configuration is read first, so that ModifyServerConfig hands back the settings no
  // option named as they were.
  Manager.GetServerConfig(Config);
  if (Engine.FirstStart() || DeadExpires >= 0 || MaxDead >= 0 || DeadInterval >= 0) {
    // The first start writes the defaults at once, through the
    // administration; the dead-session settings given are kept.
    if (DeadExpires >= 0) Config.DeadSessionExpires = static_cast<diridi::Word>(DeadExpires);
    if (MaxDead >= 0) Config.MaxDeadSessions = static_cast<diridi::Word>(MaxDead);
    if (DeadInterval >= 0) Config.DeadSessionInterval = static_cast<diridi::Word>(DeadInterval);
    Manager.ModifyServerConfig(Config);
    Engine.CheckSaved();
  }
  // This comes before StartPorts, so a refusal leaves Serve without that call being made.
  const std::vector<std::string> Exposed = Engine.AdministratorsWithDefaultPassword();
  if (!Exposed.empty()) {
    // The refusal is the last word: not the lines of the engine's end.
    Log.SetQuiet();
    // The throw unwinds Engine and then Log; RunPosServer prints the text and returns 1.
    throw std::runtime_error(DefaultPasswordText(Exposed, Command));
  }

  diridi::TDIRIDIServerManager& Server = Engine.Server();
  if (DeadLockGrace >= 0) Server.SetDeadLockGrace(static_cast<diridi::Cardinal>(DeadLockGrace));
  StartPorts(Server, Out);

  int Signal = 0;
  // sigwait returns an error number on failure and sets Signal only when it returns 0, so it is
  // called again until it succeeds.
  while (sigwait(&Stop, &Signal) != 0) {
  }
  Err << "posserver: signal " << Signal << ", stopping" << std::endl;
  StopServing(Server);
  return 0;
}

}  // namespace

int RunPosServer(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  try {
    // Thrown inside the try, so an empty command line ends like other usage errors: message, usage
    // text, status 2.
    if (Args.empty()) throw TUsageError("", "missing CONFIGDIR or a command");
    if (Args[0] == "--help" || Args[0] == "-h") {
      Out << ProgramUsage();
      return 0;
    }
    const TCommandSpec* Spec = FindCommand(Args[0]);
    const bool Named = Spec != nullptr;
    // A first word that is no command is taken as serve's own first argument. "serve DIR" is
    // parsed from index 1, a bare "DIR" from index 0.
    if (!Named) Spec = FindCommand("serve");
    const TCommandLine Command(*Spec, Args, Named ? 1 : 0);
    if (Command.WantsHelp()) {
      Out << "usage: " << Spec->Usage;
      return 0;
    }
    if (Spec->Name == "serve") return Serve(Command, Out, Err);
    if (Spec->Name == "stand-in") return RunStandIn(Command, Out, Err);
    if (Spec->Name == "seed") return RunSeedCommand(Command, Out, Err);
    // Commands not picked out above are the setup commands, so a new command of another kind needs
    // its own test before this line.
    return RunSetupCommand(Command, Out, Err);
  } catch (const TUsageError& E) {
    Err << "posserver" << (E.Command().empty() ? ": " : " ") << E.what() << '\n';
    // An error that names a known command shows that command's usage; otherwise the whole
    // program's usage follows.
    const TCommandSpec* Spec = FindCommand(E.Command());
    if (Spec != nullptr) {
      Err << "usage: " << Spec->Usage;
    } else {
      Err << ProgramUsage();
    }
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
