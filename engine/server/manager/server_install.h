// Installs the database server into an engine manager.
//
// The engine manager knows its server only through server_admin.h; at
// start-up the program (or the component layer's engine instance) calls
// InstallDatabaseServer, and from then on a server engine's Initialize
// makes a TDIRIDIServerManager from its server settings, and Reset frees
// it. Clock (the machine's clock when null) must outlive every server made.
//
// Call while the engine is idle.
#pragma once

namespace diridi {

class TDIRIDIEngineManager;
class TDIRIDIServerClock;

void InstallDatabaseServer(TDIRIDIEngineManager& Manager, TDIRIDIServerClock* Clock = nullptr);

}  // namespace diridi
