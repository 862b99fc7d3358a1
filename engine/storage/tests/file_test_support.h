// Test helpers for the file layer: a scratch directory named both ways (OS
// path and engine path), whole-file reads and writes, and a forked child
// that the test paces over two pipes.
#pragma once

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

#include "engine/foundation/base_types.h"
#include "engine/foundation/path_mapping.h"

namespace diridi::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TFileScratchDir {
 public:
  TFileScratchDir() {
    std::string Template =
        (std::filesystem::temp_directory_path() / "diridi-files-test-XXXXXX").string();
    if (::mkdtemp(Template.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = Template;
  }
  ~TFileScratchDir() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  TFileScratchDir(const TFileScratchDir&) = delete;
  TFileScratchDir& operator=(const TFileScratchDir&) = delete;

  // The OS path of a file in the directory.
  std::string OSFile(const std::string& Name) const { return FPath + "/" + Name; }
  // The engine's name of the same file ("\"-delimited).
  AnsiString EngineDir() const { return OSPathToEnginePath(FPath); }
  AnsiString EngineFile(const std::string& Name) const { return EngineDir() + "\\" + Name; }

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

// A forked child running Body(); it ends with _exit(Body's result), so no
// destructor or test-framework code runs twice. Parent and child pace each
// other with single bytes: the parent uses Send/Receive, the child the
// functions given to Body.
class TPacedChild {
 public:
  using TSend = std::function<void()>;
  using TReceive = std::function<bool()>;

  explicit TPacedChild(const std::function<int(const TSend&, const TReceive&)>& Body) {
    int ToChild[2];
    int ToParent[2];
    if (::pipe(ToChild) != 0 || ::pipe(ToParent) != 0) throw std::runtime_error("pipe failed");
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
      ::close(ToChild[1]);
      ::close(ToParent[0]);
      const int In = ToChild[0];
      const int Out = ToParent[1];
      const TSend Send = [Out] {
        const char Byte = 1;
        if (::write(Out, &Byte, 1) != 1) ::_exit(90);
      };
      const TReceive Receive = [In] {
        char Byte;
        return ::read(In, &Byte, 1) == 1;
      };
      int Code = 91;
      try {
        Code = Body(Send, Receive);
      } catch (...) {
        Code = 92;
      }
      ::_exit(Code);
    }
    ::close(ToChild[0]);
    ::close(ToParent[1]);
    FOut = ToChild[1];
    FIn = ToParent[0];
  }
  ~TPacedChild() {
    if (FPid > 0 && !FWaited) {
      ::close(FOut);
      FOut = -1;
      Wait();
    }
    if (FIn >= 0) ::close(FIn);
    if (FOut >= 0) ::close(FOut);
  }
  TPacedChild(const TPacedChild&) = delete;
  TPacedChild& operator=(const TPacedChild&) = delete;

  void Send() {
    const char Byte = 1;
    if (::write(FOut, &Byte, 1) != 1) throw std::runtime_error("pipe write failed");
  }
  bool Receive() {
    char Byte;
    return ::read(FIn, &Byte, 1) == 1;
  }
  // The child's exit code (-1 when it did not exit normally).
  int Wait() {
    if (FWaited) return FCode;
    int Status = 0;
    while (::waitpid(FPid, &Status, 0) < 0) {
      if (errno != EINTR) return FCode;
    }
    FWaited = true;
    FCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return FCode;
  }

 private:
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
  bool FWaited = false;
  int FCode = -1;
};

}  // namespace diridi::testing
