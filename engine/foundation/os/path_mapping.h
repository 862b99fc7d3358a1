// The one place where an engine path becomes a path of the operating system,
// and back.
//
// Engine paths are Windows-1252 text delimited by "\" and may start with a
// drive ("C:\Pellmore\Data"). On this system a drive letter X names the
// directory "<root>/x", where <root> is $PELLMORE_ROOT, else
// $XDG_DATA_HOME/pellmore, else $HOME/.local/share/pellmore. Every other "\"
// becomes "/", so "\tmp\db" (the engine form of "/tmp/db") maps back to
// "/tmp/db". OS paths are UTF-8.
//
// The environment is read on every call, so a change of PELLMORE_ROOT takes
// effect at once. Callable from any thread as long as no thread changes the
// environment at the same time.
#pragma once

#include <string>

#include "engine/foundation/base_types.h"

namespace diridi {

// The directory under which drive letters live (no trailing "/").
std::string PellmoreRootDirectory();

std::string EnginePathToOSPath(const AnsiString& EnginePath);

// The reverse: "/" becomes "\", and a path under "<root>/x" (x one letter)
// becomes "X:" and the rest.
AnsiString OSPathToEnginePath(const std::string& OSPath);

}  // namespace diridi
