// Test helpers for the OS layer: a scratch directory and a child process
// that the test drives step by step over two pipes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

namespace diridi::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TScratchDir {
 public:
  TScratchDir() {
    std::string Template = (std::filesystem::temp_directory_path() / "diridi-os-test-XXXXXX").string();
    if (::mkdtemp(Template.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = Template;
  }
  ~TScratchDir() {
    std::error_code Ignored;
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, Ignored);
    std::filesystem::remove_all(FPath, Ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

inline void WriteWholeFile(const std::string& Path, const std::string& Contents) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Contents;
}

inline std::string ReadWholeFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// A forked child running Body(channel). The child and the parent pass single
// bytes to pace each other; the child ends with _exit(Body's result), so no
// destructor or test-framework code of the parent runs twice. The parent
// waits for this child's pid only.
class TChildProcess {
 public:
  class TChannel {
   public:
    TChannel(int ReadFd, int WriteFd) : FRead(ReadFd), FWrite(WriteFd) {}
    bool Send(char Byte) { return ::write(FWrite, &Byte, 1) == 1; }
    // The next byte, or '\0' when the other side has gone.
    char Receive() {
      char Byte = '\0';
      return ::read(FRead, &Byte, 1) == 1 ? Byte : '\0';
    }

   private:
    int FRead;
    int FWrite;
  };

  explicit TChildProcess(const std::function<int(TChannel&)>& Body) {
    int ToChild[2];
    int ToParent[2];
    if (::pipe2(ToChild, O_CLOEXEC) != 0 || ::pipe2(ToParent, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
      ::close(ToChild[1]);
      ::close(ToParent[0]);
      TChannel Channel(ToChild[0], ToParent[1]);
      int Result = 100;
      try {
        Result = Body(Channel);
      } catch (...) {
        Result = 101;
      }
      ::_exit(Result);
    }
    ::close(ToChild[0]);
    ::close(ToParent[1]);
    FChannel = new TChannel(ToParent[0], ToChild[1]);
    FReadFd = ToParent[0];
    FWriteFd = ToChild[1];
  }

  ~TChildProcess() {
    if (FWriteFd >= 0) ::close(FWriteFd);  // a child waiting for a byte sees the end
    if (FPid > 0) Wait();
    if (FReadFd >= 0) ::close(FReadFd);
    delete FChannel;
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  TChannel& Channel() { return *FChannel; }

  // The child's exit status (0..255), or -1 when it did not exit normally.
  int Wait() {
    if (FPid <= 0) return FStatus;
    int Status = 0;
    while (::waitpid(FPid, &Status, 0) < 0) {
      if (errno != EINTR) {
        FPid = 0;
        return FStatus = -1;
      }
    }
    FPid = 0;
    FStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return FStatus;
  }

 private:
  pid_t FPid = -1;
  int FReadFd = -1;
  int FWriteFd = -1;
  int FStatus = -1;
  TChannel* FChannel = nullptr;
};

}  // namespace diridi::testing
