// The two dialogs the components may show: the table-password dialog (a
// table needs a password the session does not hold) and the remote-login
// dialog (a remote session needs a user name and password). A program
// with a user interface installs them; none is installed by default, and
// the components then answer as a user who cancelled.
//
// Install at start-up, before sessions are used; read from any thread.
#pragma once

#include <functional>

#include "engine/foundation/base_types.h"

namespace diridi {

class TComponent;

// Session: the session component that asks; True when a password was
// added (the caller looks again).
using TTablePasswordDialog = std::function<bool(TComponent* Session)>;
// True to try the (possibly changed) user name and password.
using TRemoteLoginDialog = std::function<bool(TComponent* Session, WideString& UserName,
                                              WideString& Password)>;

// Each returns the dialog installed before; an empty function uninstalls.
TTablePasswordDialog InstallTablePasswordDialog(TTablePasswordDialog Dialog);
TRemoteLoginDialog InstallRemoteLoginDialog(TRemoteLoginDialog Dialog);
const TTablePasswordDialog& TablePasswordDialog();
const TRemoteLoginDialog& RemoteLoginDialog();

}  // namespace diridi
