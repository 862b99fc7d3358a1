/*
 * Starts a program with posix_spawn, collects its output through a pipe and reaps it by its pid.
 * ReadLine and Rest both fill one buffer through ReadMore, so bytes that arrive behind a line stay
 * there for the next call. Once Wait has reaped the child it sets the pid to -1, and later calls
 * of Wait, Stop or the destructor then signal nothing. RunProgram uses these in order: output to
 * its end, exit status, then the error file.
 */
#include "platform/testing/test_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace diridi {

namespace {

using TClock = std::chrono::steady_clock;

// This process's environment with Changes made, in their order.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& Changes) {
  const auto NameOf = [](const std::string& Entry) { return Entry.substr(0, Entry.find('=')); };
  std::vector<std::string> Result;
  for (char** E = environ; *E != nullptr; ++E) Result.emplace_back(*E);
  for (const std::string& Change : Changes) {
    const std::string Name = NameOf(Change);
    // Old entries of the name go first, so the last change wins: "A=1" then "A=2" leaves A=2, and
    // a closing "A" leaves none.
    std::erase_if(Result, [&](const std::string& Entry) { return NameOf(Entry) == Name; });
    if (Change.find('=') != std::string::npos) Result.push_back(Change);
  }
  return Result;
}

std::vector<char*> Pointers(std::vector<std::string>& Texts) {
  std::vector<char*> List;
  // The pointers lead into Texts, which must therefore outlive the list and stay unchanged while
  // it is used.
  for (std::string& Text : Texts) List.push_back(Text.data());
  List.push_back(nullptr);
  return List;
}

int MillisecondsLeft(TClock::time_point Deadline) {
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
  // A passed deadline gives 0, so poll returns at once; a negative timeout would make it wait
  // without limit.
  return Left < 0 ? 0 : static_cast<int>(Left);
}

}  // namespace

TTestProcess::TTestProcess(const std::string& Program, const std::vector<std::string>& Args,
                           const std::string& ErrFile, const std::vector<std::string>& Env, bool KeepInput) {
  int Out[2];
  int In[2] = {-1, -1};
  // With O_CLOEXEC the child keeps only the copies dup2 makes. If it also held the write end of
  // its own input, CloseInput would never bring it the end of that input.
  if (pipe2(Out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (KeepInput && pipe2(In, O_CLOEXEC) != 0) {
    close(Out[0]);
    close(Out[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Out[1], STDOUT_FILENO);
  if (KeepInput) {
    posix_spawn_file_actions_adddup2(&Actions, In[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> All{Program};
  All.insert(All.end(), Args.begin(), Args.end());
  std::vector<char*> Argv = Pointers(All);
  std::vector<std::string> Environment = ChildEnvironment(Env);
  std::vector<char*> Envp = Pointers(Environment);
  const int Result = posix_spawn(&FPid, Program.c_str(), &Actions, nullptr, Argv.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  // This copy of the write end must go, or reading would never meet the end of the child's output.
  close(Out[1]);
  if (KeepInput) close(In[0]);
  FOut = Out[0];
  FIn = In[1];
  // posix_spawn returns the error number itself, so the message takes it from Result and not from
  // errno.
  if (Result != 0) {
    FPid = -1;
    throw std::runtime_error("cannot start " + Program + ": " + std::strerror(Result));
  }
}

TTestProcess::~TTestProcess() {
  CloseInput();
  if (FPid > 0) {
    // The pid is above 0 only while the child is not yet reaped, so its number cannot have passed
    // to another process.
    kill(FPid, SIGKILL);
    Wait();
  }
  if (FOut >= 0) close(FOut);
}

bool TTestProcess::ReadMore(int Milliseconds) {
  for (;;) {
    pollfd P{FOut, POLLIN, 0};
    const int Ready = poll(&P, 1, Milliseconds);
    if (Ready < 0 && errno == EINTR) continue;
    // A timeout leaves FEnded false, so a later call can try again; the end of the output or a
    // read error sets it for good.
    if (Ready <= 0) return false;
    char Chunk[4096];
    const ssize_t N = read(FOut, Chunk, sizeof Chunk);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      FEnded = true;
      return false;
    }
    FBuffer.append(Chunk, static_cast<std::size_t>(N));
    return true;
  }
}

bool TTestProcess::ReadLine(std::string& Line, int Seconds) {
  const TClock::time_point Deadline = TClock::now() + std::chrono::seconds(Seconds);
  for (;;) {
    // The buffer is searched before reading, so lines already received come out even after the
    // output ended. From "a\r\nb" the first call gives "a", the next False, and "b" stays for
    // Rest.
    const std::size_t End = FBuffer.find('\n');
    if (End != std::string::npos) {
      Line = FBuffer.substr(0, End);
      FBuffer.erase(0, End + 1);
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      return true;
    }
    if (FEnded || !ReadMore(MillisecondsLeft(Deadline))) return false;
  }
}

std::string TTestProcess::Line(int Seconds) {
  std::string Text;
  return ReadLine(Text, Seconds) ? Text : std::string();
}

std::string TTestProcess::Rest(int Seconds) {
  const TClock::time_point Deadline = TClock::now() + std::chrono::seconds(Seconds);
  while (!FEnded && ReadMore(MillisecondsLeft(Deadline))) {
  }
  std::string All;
  All.swap(FBuffer);
  return All;
}

void TTestProcess::CloseInput() {
  if (FIn >= 0) close(FIn);
  FIn = -1;
}

int TTestProcess::Wait(int Seconds) {
  if (FPid <= 0) return -1;
  int Status = 0;
  const TClock::time_point Deadline = TClock::now() + std::chrono::seconds(Seconds < 0 ? 0 : Seconds);
  for (;;) {
    // Without a limit waitpid blocks; with one it only looks, every 10 ms. Seconds of 0 thus looks
    // once and kills a child that still runs.
    const pid_t Done = waitpid(FPid, &Status, Seconds < 0 ? 0 : WNOHANG);
    if (Done == FPid) break;
    if (Done < 0 && errno != EINTR) {
      FPid = -1;
      return -1;
    }
    if (Seconds >= 0 && TClock::now() >= Deadline) {
      kill(FPid, SIGKILL);
      // SIGKILL cannot be caught, so this wait needs no limit; without it the child would stay
      // behind as a zombie.
      while (waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
      }
      FPid = -1;
      return -1;
    }
    if (Seconds >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FPid = -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

int TTestProcess::Stop(int Seconds) {
  if (FPid <= 0) return -1;
  kill(FPid, SIGTERM);
  return Wait(Seconds);
}

TProgramResult RunProgram(const std::string& Program, const std::vector<std::string>& Args,
                          const std::vector<std::string>& Env, int Seconds) {
  const char* Base = std::getenv("TMPDIR");
  std::string ErrFile = std::string(Base != nullptr ? Base : "/tmp") + "/program-err-XXXXXX";
  // mkstemp replaces the X's and creates the file, so runs at the same time get different names.
  // The child opens it by name, which is why the descriptor is closed.
  const int Fd = mkstemp(ErrFile.data());
  if (Fd < 0) throw std::runtime_error("mkstemp");
  close(Fd);
  TProgramResult Result;
  try {
    TTestProcess P(Program, Args, ErrFile, Env);
    Result.Out = P.Rest(Seconds);
    // Its output ended: it is ending too, given a moment; otherwise its
    // time is up.
    Result.Status = P.Wait(P.OutputEnded() ? 5 : 0);
  } catch (...) {
    // P's destructor has already run here, so the child is gone before its error file is removed.
    unlink(ErrFile.c_str());
    throw;
  }
  std::ifstream In(ErrFile, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  Result.Err = Text.str();
  unlink(ErrFile.c_str());
  return Result;
}

}  // namespace diridi
