// The end of the user's session as one event: SIGTERM (what the session
// manager and "kill" send) reaches the program as a call in its Qt event
// loop, never inside the signal handler. platform/ui adds the desktop
// session's own end to the same event.
//
// InstallSessionEndHandler installs the signal handler once and sets the
// handler (a QCoreApplication must exist); a later call replaces the
// handler. The handler runs on the thread of the first call.
#pragma once

#include <functional>

namespace diridi {

void InstallSessionEndHandler(std::function<void()> Handler);

}  // namespace diridi
