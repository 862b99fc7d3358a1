// The administration port's dispatch: users, databases and procedures with
// their user rights, scheduled events, the server's settings, its log, the
// main port and the main port's sessions.
//
// Every change goes through the engine's own server administration (the
// engine manager's server facade), which keeps the configuration, writes
// its file at once and turns a refusal into the engine error with the
// names involved; the handler answers that error as an error reply, logged
// with the administrator's user name.
//
// A request other than the handshake's needs the connection's
// administration session (none: the 11308 reply) logged in (else 11308); a
// code the port does not know, main-port requests included, gets 11308.
//
// Threads: a request runs on its connection's thread under its session's
// lock (not taken again for a request made during a callback wait).
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIBaseServerThread;

// Every request but the handshake's four of an administration connection.
void HandleAdminRequest(TDIRIDIBaseServerThread& Thread, Word RequestCode, bool Callback);

}  // namespace diridi
