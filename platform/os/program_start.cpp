/*
 * Spawns a program and collects its exit through one waitpid loop, run either by the caller or by
 * a detached thread.
 */
#include "platform/os/program_start.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/win1252.h"

extern char** environ;

namespace diridi {

namespace {

// Retries when a signal interrupts the wait and gives -1 when waitpid fails otherwise. An exit
// with 3 gives 3; an end by SIGTERM (15) gives 128 + 15 = 143.
int WaitForExit(pid_t Pid) {
  int Status = 0;
  while (waitpid(Pid, &Status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

}  // namespace

TProgramStart StartProgram(const AnsiString& Program, const std::vector<AnsiString>& Arguments, bool Wait) {
  TProgramStart Result;
  const std::string Path = EnginePathToOSPath(Program);
  std::vector<std::string> Args;
  Args.push_back(Path);
  for (const AnsiString& A : Arguments) Args.push_back(Win1252ToUtf8(A));
  std::vector<char*> Argv;
  // Argv points into the strings of Args, so Args must be complete by now: a later push_back could
  // move them.
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);

  pid_t Pid = 0;
  const int Code = posix_spawn(&Pid, Path.c_str(), nullptr, nullptr, Argv.data(), environ);
  if (Code != 0) {
    Result.Error = std::string(std::strerror(Code)) + ": " + Path;
    return Result;
  }
  Result.Started = true;
  Result.Pid = Pid;
  if (Wait) {
    Result.ExitCode = WaitForExit(Pid);
  } else {
    std::thread([Pid] { WaitForExit(Pid); }).detach();
  }
  return Result;
}

}  // namespace diridi
