// A program run as a child process of a test, and ended by its pid.
//
// The child gets this process's environment with the changes given, in
// their order: "NAME=VALUE" sets a variable, "NAME" alone removes it. Its standard
// output comes through a pipe, read line by line with a time limit; its
// standard error goes to a file (a server's log may be long, and a pipe
// nobody drains would stop it). With KeepInput its standard input is a pipe
// that stays open until CloseInput (a child that runs until its input
// closes); otherwise it reads /dev/null.
//
// Stop sends SIGTERM and waits, then SIGKILL when the child is still
// there after the time given; the destructor kills a child still running
// and waits for it. Nothing else is ever signalled.
//
// Not thread-safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace diridi {

class TTestProcess {
 public:
  // Raises std::runtime_error when the program cannot be started.
  TTestProcess(const std::string& Program, const std::vector<std::string>& Args, const std::string& ErrFile,
               const std::vector<std::string>& Env = {}, bool KeepInput = false);
  ~TTestProcess();
  TTestProcess(const TTestProcess&) = delete;
  TTestProcess& operator=(const TTestProcess&) = delete;

  pid_t Pid() const { return FPid; }
  bool Running() const { return FPid > 0; }

  // The next line of standard output (without its line end); False at its
  // end or when none came within Seconds.
  bool ReadLine(std::string& Line, int Seconds = 60);
  // The next line, or "" (see ReadLine).
  std::string Line(int Seconds = 60);
  // The rest of standard output, up to its end or Seconds.
  std::string Rest(int Seconds = 120);
  // True once standard output reached its end.
  bool OutputEnded() const { return FEnded; }
  void CloseInput();

  // The exit status once the child ends (-1 when a signal ended it);
  // after Seconds (< 0: no limit) it is killed (-1).
  int Wait(int Seconds = -1);
  // SIGTERM, then Wait(Seconds).
  int Stop(int Seconds = 30);

 private:
  // Reads what standard output has within Milliseconds; False at its end
  // or when nothing came.
  bool ReadMore(int Milliseconds);

  pid_t FPid = -1;
  int FOut = -1;
  int FIn = -1;
  std::string FBuffer;
  bool FEnded = false;
};

struct TProgramResult {
  int Status = -1;  // -1: ended by a signal, or killed after the time limit
  std::string Out;
  std::string Err;
};

// Runs Program to its end (at most Seconds): its exit status and what it
// wrote.
TProgramResult RunProgram(const std::string& Program, const std::vector<std::string>& Args,
                          const std::vector<std::string>& Env = {}, int Seconds = 120);

}  // namespace diridi
