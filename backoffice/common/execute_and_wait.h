// Running another program and waiting for it to end.
//
// ExecuteAndWait(Program, Arguments) starts Program (an engine path, such
// as the program folder + "Tessaport.exe") with the arguments one by one,
// as given and of any length (no shell reads them), waits without limit
// for it to end and answers its exit code; -1 at once when it cannot be
// started (missing, not executable).
//
// Blocks the calling thread while the program runs.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace backoffice {

diridi::Integer ExecuteAndWait(const diridi::AnsiString& Program, const std::vector<diridi::AnsiString>& Arguments);

}  // namespace backoffice
