/*
 * Runs a program to its end through StartProgram and folds a failed start into the exit code as
 * -1.
 */
#include "backoffice/common/execute_and_wait.h"

#include "platform/os/program_start.h"

namespace backoffice {

diridi::Integer ExecuteAndWait(const diridi::AnsiString& Program, const std::vector<diridi::AnsiString>& Arguments) {
  const diridi::TProgramStart Start = diridi::StartProgram(Program, Arguments, true);
  return Start.Started ? Start.ExitCode : -1;
}

}  // namespace backoffice
