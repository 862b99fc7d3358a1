// ConnectToServer: finds the point-of-sale database server (the discovery
// dialog, find_server_dialog.h) and leaves a remote session connected to it.
//
//   AppCode     "POS" for both programs: sent in the request, names the
//               settings file ("POSDS.ini") and the user of normal mode
//   SetupMode   the data creator: settings read (LocalServer) but never
//               written, "X" replies kept, no new-server question, nothing
//               unregistered, and the session logs in as "SUser"
//   ServerName  in: "" (or "LocalHost" for this computer); out: the name of
//               the server chosen
//   Session     configured and activated: RemoteAddress the server's,
//               RemotePort its main port, no encryption (encryption password
//               "gandle7384"), RemoteUser "SUser" in setup mode, else the code
//               and " User" ("POS User"), RemotePassword "quibzar", remote,
//               pinging, SessionName "AppSession" when it has none,
//               KeepConnections
//   IsLocalServer  whether the server runs on this computer. Normal mode:
//               its name is this computer's, begins with "127", or is
//               "LocalHost". Setup mode: the address connected to is a
//               loopback address or one of this computer's (a name a reply
//               claims is never trusted)
//   Message     "Connected to " and the server's name; "No Data Servers were
//               selected." when none was chosen (unattended: why none was
//               taken, "A Database Server cannot be found on this
//               network."); or the message of the error that stopped it
//   DetectOnly  never ask, take a preferred server, write no settings
//
// The result is true when the session is connected. In setup mode a server
// that is not on this computer is not logged in to: the result is false,
// IsLocalServer false, Message empty and the session left inactive and
// unchanged, so the data creator can give its warning. Errors (a login the
// server refuses, an unreadable settings file) come back as Message with
// false; the session keeps whatever was set by then.
//
// The user-interface thread; the components must be initialised.
#pragma once

#include "backoffice/discovery/find_server_dialog.h"
#include "engine/foundation/base_types.h"

namespace diridi {
class TDIRIDISession;
}

namespace backoffice {

bool ConnectToServer(const diridi::AnsiString& AppCode, bool SetupMode, diridi::AnsiString& ServerName,
                     diridi::TDIRIDISession* Session, bool& IsLocalServer, diridi::AnsiString& Message,
                     bool DetectOnly, const TDiscoveryWaits& Waits = {});

}  // namespace backoffice
