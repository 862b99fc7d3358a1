// Child processes and scratch space of the server benchmark: a scratch
// directory removed with its object, a free loopback port, and programs
// run as children (optionally as an unprivileged user) that are waited for
// or stopped by their own pid.
//
// Interrupted (SIGINT, SIGTERM), the benchmark still leaves nothing
// behind: the handler InstallCleanupOnSignal sets stops each running child
// by its pid with its own stop signal, waits for it, and then becomes
// "rm -rf" of the scratch directory (only async-signal-safe calls). A child
// also gets its stop signal should the benchmark die any other way.
// Header only.
#pragma once

#include <sys/prctl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace diridi::bench {

// What the signal handler needs, in plain storage.
namespace cleanup {
inline constexpr int kMaxChildren = 16;
inline volatile pid_t gPids[kMaxChildren];
inline volatile int gSignals[kMaxChildren];
inline char gScratch[4096];

inline void Register(pid_t Pid, int Signal) {
  for (int I = 0; I < kMaxChildren; ++I) {
    if (gPids[I] == 0) {
      gSignals[I] = Signal;
      gPids[I] = Pid;
      return;
    }
  }
}
inline void Unregister(pid_t Pid) {
  for (int I = 0; I < kMaxChildren; ++I) {
    if (gPids[I] == Pid) gPids[I] = 0;
  }
}

inline void OnSignal(int) {
  for (int I = 0; I < kMaxChildren; ++I) {
    if (gPids[I] > 0) ::kill(gPids[I], gSignals[I]);
  }
  for (int I = 0; I < kMaxChildren; ++I) {
    if (gPids[I] > 0) ::waitpid(gPids[I], nullptr, 0);
  }
  if (gScratch[0] == '/') {
    char Rm[] = "/bin/rm", Flags[] = "-rf";
    char* const Argv[] = {Rm, Flags, gScratch, nullptr};
    ::execv(Rm, Argv);
  }
  ::_exit(130);
}
}  // namespace cleanup

inline void InstallCleanupOnSignal() {
  struct sigaction Action {};
  Action.sa_handler = cleanup::OnSignal;
  sigemptyset(&Action.sa_mask);
  ::sigaction(SIGINT, &Action, nullptr);
  ::sigaction(SIGTERM, &Action, nullptr);
}

// A directory of its own, removed with the object: under /dev/shm where
// there is one (memory-backed, so that writing the rows waits on no disk
// and every server reads from memory alike), else under $TMPDIR or /tmp.
class TBenchScratch {
 public:
  TBenchScratch() {
    const char* Base = std::getenv("TMPDIR");
    std::error_code Ignored;
    const std::string Root = std::filesystem::is_directory("/dev/shm", Ignored) ? "/dev/shm"
                             : Base != nullptr && *Base != 0                    ? Base
                                                                                : "/tmp";
    std::string Template = Root + "/server-bench-XXXXXX";
    if (mkdtemp(Template.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory");
    FPath = Template;
    if (FPath.size() < sizeof cleanup::gScratch) std::memcpy(cleanup::gScratch, FPath.c_str(), FPath.size() + 1);
  }
  ~TBenchScratch() {
    cleanup::gScratch[0] = 0;
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  TBenchScratch(const TBenchScratch&) = delete;
  TBenchScratch& operator=(const TBenchScratch&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

inline std::string ReadWholeFile(const std::string& Name) {
  std::ifstream In(Name);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// A TCP port of 127.0.0.1 that nothing listens on right now.
inline int FreeLoopbackPort() {
  const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (Socket < 0) throw std::runtime_error("socket");
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = 0;
  socklen_t Length = sizeof Address;
  if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
    ::close(Socket);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(Socket);
  return ntohs(Address.sin_port);
}

// Who a child runs as: the benchmark's own user, or (when the benchmark
// runs as root) an unprivileged one.
struct TRunAs {
  bool Drop = false;
  uid_t Uid = 0;
  gid_t Gid = 0;
};

// The unprivileged user for programs that refuse root: "nobody" when the
// benchmark runs as root, else the benchmark's own user.
inline TRunAs UnprivilegedUser() {
  TRunAs Result;
  if (::geteuid() != 0) return Result;
  const passwd* User = ::getpwnam("nobody");
  if (User == nullptr) throw std::runtime_error("no unprivileged user to run PostgreSQL as");
  Result.Drop = true;
  Result.Uid = User->pw_uid;
  Result.Gid = User->pw_gid;
  return Result;
}

// A program run as a child with standard output into OutFile (or the pipe
// end OutFd when it is not -1) and standard error into ErrFile; StopSignal
// is what ends it when the benchmark is interrupted or dies.
class TChildProcess {
 public:
  TChildProcess(const std::vector<std::string>& Args, const std::string& OutFile, const std::string& ErrFile,
                const TRunAs& RunAs = {}, int OutFd = -1, int StopSignal = SIGTERM) {
    std::vector<std::string> Copy = Args;
    std::vector<char*> Argv;
    for (std::string& A : Copy) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const pid_t Pid = ::fork();
    if (Pid < 0) throw std::runtime_error("fork");
    if (Pid == 0) {
      // Only async-signal-safe calls until exec.
      const int Out = OutFd >= 0 ? OutFd : ::open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int Err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (Out < 0 || Err < 0) ::_exit(126);
      ::dup2(Out, STDOUT_FILENO);
      ::dup2(Err, STDERR_FILENO);
      if (RunAs.Drop) {
        if (::fchown(Out, RunAs.Uid, RunAs.Gid) != 0 && OutFd < 0) ::_exit(126);
        if (::fchown(Err, RunAs.Uid, RunAs.Gid) != 0) ::_exit(126);
        if (::setgroups(0, nullptr) != 0 || ::setgid(RunAs.Gid) != 0 || ::setuid(RunAs.Uid) != 0) ::_exit(126);
      }
      // After the change of user, which would clear it.
      ::prctl(PR_SET_PDEATHSIG, StopSignal);
      if (::getppid() == 1) ::_exit(125);
      ::execv(Argv[0], Argv.data());
      ::_exit(127);
    }
    FPid = Pid;
    cleanup::Register(Pid, StopSignal);
  }
  ~TChildProcess() { Stop(SIGKILL); }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  bool Running() {
    if (FPid <= 0) return false;
    int Status = 0;
    if (::waitpid(FPid, &Status, WNOHANG) == FPid) {
      cleanup::Unregister(FPid);
      FPid = -1;
      FStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
      return false;
    }
    return true;
  }
  // The exit status once the child has ended (-1 when a signal ended it).
  int Wait() {
    if (FPid > 0) {
      int Status = 0;
      while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
      }
      cleanup::Unregister(FPid);
      FPid = -1;
      FStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }
    return FStatus;
  }
  // Sends Signal to this child (by its pid) and waits for it.
  void Stop(int Signal) {
    if (FPid <= 0) return;
    ::kill(FPid, Signal);
    Wait();
  }

 private:
  pid_t FPid = -1;
  int FStatus = -1;
};

// Runs a program to its end; its exit status.
inline int RunToEnd(const std::vector<std::string>& Args, const std::string& LogFile, const TRunAs& RunAs = {}) {
  TChildProcess Child(Args, LogFile, LogFile, RunAs);
  return Child.Wait();
}

}  // namespace diridi::bench
