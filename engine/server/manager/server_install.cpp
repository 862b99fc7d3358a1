/*
 * Gives the engine manager a factory that makes a server from its settings; the clock is chosen
 * once, at this call, and the factory keeps its pointer.
 */
#include "engine/server/manager/server_install.h"

#include "engine/server/manager/server_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

void InstallDatabaseServer(TDIRIDIEngineManager& Manager, TDIRIDIServerClock* Clock) {
  TDIRIDIServerClock* UseClock = Clock != nullptr ? Clock : &SystemServerClock();
  Manager.SetServerManagerFactory([UseClock](const TDIRIDIServerSettings& Settings) {
    return std::unique_ptr<TDIRIDIServerManagerBase>(
        std::make_unique<TDIRIDIServerManager>(Settings, *UseClock));
  });
}

}  // namespace diridi
