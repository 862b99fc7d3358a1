// Test helpers for the file layer: a scratch directory named both ways (OS
// path and engine path). Whole-file reads and writes and the forked child
// come from the OS layer's test helpers.
#pragma once

#include <string>

#include "engine/foundation/base_types.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TFileScratchDir {
 public:
  // The OS path of a file in the directory.
  std::string OSFile(const std::string& Name) const { return FDir.File(Name); }
  // The engine's name of the same file ("\"-delimited).
  AnsiString EngineDir() const { return OSPathToEnginePath(FDir.Path()); }
  AnsiString EngineFile(const std::string& Name) const { return EngineDir() + "\\" + Name; }

 private:
  TScratchDir FDir;
};

}  // namespace diridi::testing
