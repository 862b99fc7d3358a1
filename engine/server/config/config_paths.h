// Paths of the server configuration: the full form of an engine path, and
// whether a directory exists or can be made.
//
// Pure functions over the engine's path mapping (path_mapping.h); any
// thread.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

// Path made full: a path without a drive and without a leading "\" is taken
// from the current directory; "." parts are dropped and ".." parts remove
// the part before them. "/" counts as "\". Empty stays empty.
AnsiString ExpandEnginePath(const AnsiString& Path);

// The engine's temporary directory (os_system.h) as an engine path.
AnsiString EngineTempDirectory();

// True when the engine directory Path (made full) exists, or could be made
// with its missing parents.
bool EnsureEngineDirectory(const AnsiString& Path);

}  // namespace diridi
