#include "apps/posserver/standin_server.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cmath>
#include <ostream>
#include <stdexcept>

#include "apps/posserver/app_registry.h"
#include "apps/posserver/discovery_responder.h"
#include "apps/posserver/remote_procedures.h"
#include "apps/posserver/server_engine.h"
#include "apps/posserver/server_log.h"
#include "apps/posserver/standin_clock.h"
#include "apps/posserver/standin_setup.h"
#include "engine/components/engine/engine_instance.h"
#include "engine/foundation/values/date_time.h"
#include "engine/server/config/config_defaults.h"
#include "platform/dataset/dataset_text.h"
#include "platform/net/network_adapters.h"
#include "platform/os/program_info.h"

namespace posserver {

namespace {

// Reads the stop signals from a descriptor in the Qt event loop.
class TStopSignals {
 public:
  // Signals must already be blocked when this runs, or their default action would be taken and
  // nothing would reach the descriptor.
  explicit TStopSignals(const sigset_t& Signals) {
    FFd = signalfd(-1, &Signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (FFd < 0) throw std::runtime_error("cannot wait for the stop signals");
    FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
      signalfd_siginfo Info{};
      // Only a whole record counts: the descriptor does not block, so a read with nothing pending
      // fails and the loop goes on. FSignal is set before quit() so that Signal() has the number
      // once exec() returns.
      if (::read(FFd, &Info, sizeof Info) == static_cast<ssize_t>(sizeof Info)) {
        FSignal = static_cast<int>(Info.ssi_signo);
        QCoreApplication::quit();
      }
    });
  }
  ~TStopSignals() {
    // The notifier must go before the descriptor it watches is closed; left to member destruction
    // it would go only after this body.
    FNotifier.reset();
    ::close(FFd);
  }
  int Signal() const { return FSignal; }

 private:
  int FFd = -1;
  int FSignal = 0;
  std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace

int RunStandIn(const TCommandLine& Command, std::ostream& Out, std::ostream& Err) {
  // The whole command line is checked before anything happens.
  const TStandInLayout Layout = StandInLayout(Command.Word("CONFIGDIR"));
  diridi::TDIRIDIServerSettings Settings = BaseSettings(Layout.ConfigDir, {});
  Settings.ServerMainPort = Command.Number("--main-port", 0, 65535, kStandInMainPort);
  Settings.ServerAdminPort = Command.Number("--admin-port", 0, 65535, kStandInAdminPort);
  Settings.ServerEncryptionPassword = kStandInEncryptionPassword;
  const int DiscoveryPort = Command.Number("--discovery-port", 0, 65535, diridi::DiscoveryRequestPort());
  const std::string AdminPassword = Command.Password("--admin-password");
  // ConfigureStandIn takes the default password for one not yet set, so letting it through would
  // fail only at the later check, after the configuration had been changed.
  if (AdminPassword == diridi::DIRIDI_DEFAULT_ADMIN_PASSWORD) {
    Command.Fail("--admin-password cannot be the default password: choose another one");
  }
  diridi::TDateTime Start = 0;
  if (Command.Has("--start-time") && !ParseLocalDateTime(Command.Value("--start-time"), Start)) {
    Command.Fail("--start-time wants a local date and time \"YYYY-MM-DD HH:MM[:SS]\", not \"" +
                 Command.Value("--start-time") + "\"");
  }
  const std::string Name = Command.Has("--name") ? Command.Value("--name") : diridi::GetWorkstationName();
  // The workstation's own name passes the same test, so a host whose name is empty or holds one of
  // these characters needs --name.
  if (Name.empty() || Name.find_first_of("`~#") != std::string::npos) {
    Command.Fail("--name wants a name without \"`\", \"~\" or \"#\"");
  }
  Settings.ServerName = Name;

  // Set before the log, the engine and the sample data exist, so none of them starts on the
  // unshifted time.
  if (Command.Has("--start-time")) StartClockAt(Start);
  TServerLog Log(Err, false);
  if (Command.Has("--log")) Log.OpenFile(Command.Value("--log"));
  // Blocked before the engine is made, so that a signal arriving during the set-up stays pending
  // until TStopSignals reads it.
  const sigset_t Stop = BlockStopSignals();

  TServerEngine Engine(Settings, Log, Err);
  diridi::TDIRIDIEngineManager& Manager = Engine.Engine();
  ConfigureStandIn(Manager, Layout, AdminPassword, Err);
  Engine.CheckSaved();
  // Asks the engine itself what the configuration ended up with, and stops the start while no port
  // is open yet.
  if (!Engine.AdministratorsWithDefaultPassword().empty()) {
    throw std::runtime_error("an administrator still has the default password");
  }
  // floor drops the time of day: 45000.75 gives 45000.
  WriteSampleData(Manager, Layout, std::floor(diridi::CurrentDateTime()), Err);

  TAppRegistry Registry(Layout.Registrations, Layout.UnregisterCalls);
  TStandInProcedures Procedures(Manager, Registry, Name);
  // Installed before StartPorts, so no client can connect before the procedures are there.
  Procedures.Install();
  diridi::TDIRIDIServerManager& Server = Engine.Server();
  StartPorts(Server, Out);

  // QCoreApplication keeps referring to its argc and argv, so they must outlive it. App in turn
  // must exist before Signals, whose notifier works through its event loop.
  static int Argc = 1;
  static char Program[] = "posserver";
  static char* Argv[] = {Program, nullptr};
  QCoreApplication App(Argc, Argv);
  TStopSignals Signals(Stop);
  const std::string Version = diridi::ToAnsi(diridi::TDIRIDIEngineInstance::EngineVersion());
  // The ports come from the sockets and not from Settings, where 0 stands for a free port;
  // StartPorts must therefore have run.
  TDiscoveryResponder Responder(DiscoveryReply(Name, Server.MainServer().SocketWrapper().LocalPort(),
                                               Server.AdminServer().SocketWrapper().LocalPort(), Version),
                                diridi::DiscoveryReplyPort());
  Responder.Listen(static_cast<diridi::Word>(DiscoveryPort));
  Out << "discovery port " << Responder.RequestPort() << std::endl;

  QCoreApplication::exec();
  Err << "posserver: signal " << Signals.Signal() << ", stopping" << std::endl;
  // Serving stops while Procedures, Registry, Engine and Log still exist; they are destroyed on
  // return, in reverse order of their declaration.
  StopServing(Server);
  return 0;
}

}  // namespace posserver
