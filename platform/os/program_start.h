// Starting another program.
//
// The program is named by an engine path
// ("c:\Pellmore\Norvale\Setuply.exe"), which the engine's path mapping
// turns into a file of this system; the arguments go to it one by one as given (no shell reads them),
// converted from Windows-1252 to UTF-8. The program starts with posix_spawn
// in the caller's environment and working folder.
//
// Waiting: StartProgram returns when the program has ended, with its exit
// code (128 + the signal for one ended by a signal). Not waiting: it returns
// once the program runs; a thread of this process collects its exit so that
// no zombie stays behind.
//
// A program that cannot be started (missing, not executable) gives Started
// false and the system's text in Error. Any thread.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

struct TProgramStart {
  bool Started = false;
  int Pid = 0;
  int ExitCode = -1;  // when waited for
  std::string Error;
};

TProgramStart StartProgram(const AnsiString& Program, const std::vector<AnsiString>& Arguments, bool Wait);

}  // namespace diridi
