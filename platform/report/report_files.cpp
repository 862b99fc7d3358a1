/*
 * Reads and writes whole files through POSIX calls, turning engine paths into system paths first.
 * A failed open, read or write ends in FileError, which raises with the engine path the caller
 * gave and the system's text for errno. Reads and writes interrupted by a signal (EINTR) are tried
 * again.
 */
#include "platform/report/report_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/foundation/os/path_mapping.h"
#include "platform/report/report_error.h"

namespace diridi {

namespace {

[[noreturn]] void FileError(const char* Doing, const AnsiString& FileName, int Error) {
  RaiseReportError(std::string("Cannot ") + Doing + " file " + FileName + ": " + std::strerror(Error));
}

}  // namespace

std::vector<Byte> ReadReportFile(const AnsiString& FileName) {
  const std::string Path = EnginePathToOSPath(FileName);
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) FileError("open", FileName, errno);
  std::vector<Byte> Bytes;
  Byte Buffer[65536];
  for (;;) {
    const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      // close may change errno, so the reason of the failed read is kept first.
      const int Error = errno;
      ::close(Fd);
      FileError("read", FileName, Error);
    }
    if (N == 0) break;
    Bytes.insert(Bytes.end(), Buffer, Buffer + N);
  }
  ::close(Fd);
  return Bytes;
}

bool ReportFileExists(const AnsiString& FileName) {
  struct stat St;
  // stat follows links, so a link to a regular file counts; a directory, or a path that cannot be
  // examined, gives false.
  return ::stat(EnginePathToOSPath(FileName).c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

void WriteReportFile(const AnsiString& FileName, std::string_view Contents) {
  const std::string Path = EnginePathToOSPath(FileName);
  const std::size_t Slash = Path.rfind('/');
  const std::string Dir = Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
  const std::string Base = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  // An empty path, or one ending in a slash, names no file.
  if (Base.empty()) RaiseReportError("No output file name was given");
  std::string Temp = Dir + "." + Base + ".XXXXXX";
  const int Fd = ::mkstemp(Temp.data());
  if (Fd < 0) FileError("create", FileName, errno);
  auto Fail = [&](const char* Doing, int Error) {
    ::close(Fd);
    ::unlink(Temp.c_str());
    FileError(Doing, FileName, Error);
  };
  std::size_t Done = 0;
  while (Done < Contents.size()) {
    const ssize_t N = ::write(Fd, Contents.data() + Done, Contents.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) Fail("write", errno);
    // A write may take fewer bytes than asked; the loop goes on from Done.
    Done += static_cast<std::size_t>(N);
  }
  // mkstemp makes the file private; an output is as readable as any new file.
  const mode_t Mask = ::umask(0);
  ::umask(Mask);
  // With a mask of 022 the mode becomes 0644. fsync runs before the rename, so the contents are
  // flushed before they take the target's name.
  if (::fchmod(Fd, 0666 & ~Mask) != 0 || ::fsync(Fd) != 0) Fail("write", errno);
  if (::close(Fd) != 0) {
    const int Error = errno;
    ::unlink(Temp.c_str());
    FileError("write", FileName, Error);
  }
  if (::rename(Temp.c_str(), Path.c_str()) != 0) {
    const int Error = errno;
    ::unlink(Temp.c_str());
    FileError("replace", FileName, Error);
  }
}

}  // namespace diridi
