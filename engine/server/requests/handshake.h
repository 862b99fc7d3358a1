// The four requests that open, resume, log into and end a session, on
// both ports of the server.
//
//   REQUEST_CONNECTPARAMS  a new session on a new connection
//   REQUEST_RECONNECT      a new connection for an existing session
//   REQUEST_LOGIN          a user logs into the connection's session
//   REQUEST_LOGOUT         the session ends; no reply, the connection closes
//
// The administration port always demands encryption and an administrator,
// and knows no server-wide connection limit. Every refusal is a reply of
// its result code without items, and a log line (warning) naming what was
// refused; a refused CONNECTPARAMS or RECONNECT closes the connection after
// the reply, a refused LOGIN keeps it for another try, except the third
// refusal on one connection, which closes it.
//
// The server's MaxConnections counts the main port's sessions that are
// logged in and connected: CONNECTPARAMS and RECONNECT are refused when
// that many are, and so is a LOGIN (which keeps its connection, as every
// refused login does). A connection that never logs in holds no place.
//
// A connection counts against its user's MaxConnections from an admitted
// login or resumption until it ends; the session remembers whether it was
// counted, so that only a counted connection is given back.
//
// Threads: each handler runs on the connection's own thread. CONNECTPARAMS
// and RECONNECT lock the session they make or resume while they work on it;
// LOGIN runs under the session lock its dispatch took.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIBaseServerThread;
class TDIRIDIServerSession;
class TDIRIDIAdminSession;

// Refused LOGINs after which a connection is closed.
inline constexpr Integer kMaxLoginRefusals = 3;

// True when a session was made (resumed); False when the request was
// refused or failed, answered already: the caller closes the connection
// after the reply.
bool HandleConnectParams(TDIRIDIBaseServerThread& Thread, bool AdminPort);
bool HandleReconnect(TDIRIDIBaseServerThread& Thread, bool AdminPort);

// LOGIN with the connection's session, locked by the dispatch.
void HandleServerLogin(TDIRIDIBaseServerThread& Thread, TDIRIDIServerSession& Session);
void HandleAdminLogin(TDIRIDIBaseServerThread& Thread, TDIRIDIAdminSession& Session);

// LOGOUT: removes the connection's session of the port and closes the
// connection; nothing is answered, also when there was no session.
void HandleLogout(TDIRIDIBaseServerThread& Thread, bool AdminPort);

// The dispatch of LOGIN on either port: the connection's session of the
// port (locked unless Callback), else the 11308 reply.
void DispatchLogin(TDIRIDIBaseServerThread& Thread, bool AdminPort, bool Callback);

}  // namespace diridi
