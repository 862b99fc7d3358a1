// The per-user directories of the XDG base directory rules.
//
// Each reads the environment on every call: $XDG_CONFIG_HOME, else
// $HOME/.config; $XDG_DATA_HOME, else $HOME/.local/share; $XDG_RUNTIME_DIR,
// else a private directory /tmp/pellmore-<uid> made on demand (mode 0700,
// refused when another user owns it). Relative values in the variables are
// ignored, as the rules say. No trailing "/". Any thread, as long as none
// changes the environment meanwhile.
#pragma once

#include <string>

namespace diridi {

std::string UserConfigDirectory();
std::string UserDataDirectory();
// Raises EDIRIDIError when the fallback directory cannot be made safely.
std::string UserRuntimeDirectory();

// Makes Path and its missing parents (mode 0755 less the umask); false when
// one of them cannot be made or is not a directory.
bool ForceDirectories(const std::string& Path);

}  // namespace diridi
