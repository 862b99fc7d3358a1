/*
 * Answers the engine's questions about time, identity, directories and random identifiers from OS
 * calls. Clock, process and thread values are converted straight from what the kernel returns,
 * while the text routines record the OS error and mostly return an empty string on failure. The
 * temporary directory takes the most care: a per-user name is tried first, and a mutex-guarded
 * fallback directory is remembered for the process when that name does not pass the check.
 */
#include "engine/foundation/os/os_system.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_syscalls.h"

namespace diridi {

namespace {

constexpr double kUnixEpochDay = 25569.0;  // 1 January 1970 as a date-time
constexpr double kSecondsPerDay = 86400.0;

AnsiString BaseTempDirectory() {
  const char* Env = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, since its meaning would change with the current directory.
  AnsiString Base = (Env != nullptr && Env[0] == '/') ? AnsiString(Env) : AnsiString("/tmp");
  while (Base.size() > 1 && Base.back() == '/') Base.pop_back();
  return Base;
}

enum class TDirState { Private, Foreign, Missing };

// Whether Path is a directory of this user alone; one of ours with a looser
// mode is tightened first.
TDirState CheckPrivateDirectory(const AnsiString& Path) {
  const TOSSyscalls& Calls = OSSyscalls();
  struct stat Info;
  // LStat does not follow links, so a symbolic link under this name fails the directory test below
  // instead of passing for its target.
  if (Calls.LStat(Path.c_str(), &Info) != 0) {
    SetOSErrorFromErrno();
    return errno == ENOENT ? TDirState::Missing : TDirState::Foreign;
  }
  if (!S_ISDIR(Info.st_mode) || Info.st_uid != ::geteuid()) {
    SetOSError(EACCES, "The temporary directory's name is taken by another user or file");
    return TDirState::Foreign;
  }
  // Any group or other bit counts as too loose: mode 0750 leaves 050 after the mask and is reset
  // to 0700.
  if ((Info.st_mode & 077) != 0 && Calls.Chmod(Path.c_str(), 0700) != 0) {
    SetOSErrorFromErrno();
    return TDirState::Foreign;
  }
  return TDirState::Private;
}

std::mutex gFallbackMutex;
AnsiString gFallbackDirectory;  // guarded by gFallbackMutex

}  // namespace

Cardinal TickCount() {
  struct timespec Now;
  ::clock_gettime(CLOCK_MONOTONIC, &Now);
  const std::uint64_t Millis =
      static_cast<std::uint64_t>(Now.tv_sec) * 1000u + static_cast<std::uint64_t>(Now.tv_nsec) / 1000000u;
  return static_cast<Cardinal>(Millis);  // keeps the low 32 bits: the wrap is intended
}

// Unsigned subtraction survives one wrap: Start 0xFFFFFFF0 and Now 0x10 give 0x20, or 32 ms.
Cardinal TickCountDiff(Cardinal Start, Cardinal Now) { return Now - Start; }

void YieldThread() { ::sched_yield(); }

TDateTime UTCNow() {
  struct timespec Now;
  ::clock_gettime(CLOCK_REALTIME, &Now);
  const double Seconds = static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) / 1e9;
  // Noon on 1 January 1970 is 43200 seconds, half a day, and gives 25569.5.
  return kUnixEpochDay + Seconds / kSecondsPerDay;
}

AnsiString GetCurrentDirA() {
  std::string Buffer(256, '\0');
  for (;;) {
    if (::getcwd(Buffer.data(), Buffer.size()) != nullptr) return AnsiString(Buffer.c_str());
    // ERANGE means the buffer was too small. It doubles from 256 bytes, and the last try is made
    // with 131072.
    if (errno != ERANGE || Buffer.size() > 65536) {
      SetOSErrorFromErrno();
      return AnsiString();
    }
    Buffer.resize(Buffer.size() * 2);
  }
}

AnsiString GetTempDirectory() {
  const AnsiString Base = BaseTempDirectory();
  const AnsiString Own = Base + "/diridi-" + std::to_string(::geteuid());
  // EEXIST is the normal case after the first run; CheckPrivateDirectory decides whether the
  // directory is usable, whatever MkDir returned.
  if (OSSyscalls().MkDir(Own.c_str(), 0700) != 0 && errno != EEXIST) SetOSErrorFromErrno();
  if (CheckPrivateDirectory(Own) == TDirState::Private) return Own + "/";

  // The usual name is not safe to use: keep one fresh directory per process.
  std::lock_guard Guard(gFallbackMutex);
  // The prefix test drops a remembered directory once TMPDIR or the effective user has changed,
  // and also fails while nothing is remembered yet.
  if (gFallbackDirectory.rfind(Own + "-", 0) == 0 &&
      CheckPrivateDirectory(gFallbackDirectory) == TDirState::Private) {
    return gFallbackDirectory + "/";
  }
  std::string Template = Own + "-XXXXXX";
  if (::mkdtemp(Template.data()) == nullptr) {
    SetOSErrorFromErrno();
    gFallbackDirectory.clear();
    return AnsiString();
  }
  gFallbackDirectory = Template;
  return gFallbackDirectory + "/";
}

AnsiString GetLocalComputerName() {
  char Name[256] = {};
  // The last byte is kept out of the call and stays zero, so a truncated name is still terminated.
  if (OSSyscalls().GetHostName(Name, sizeof Name - 1) != 0) {
    SetOSErrorFromErrno();
    return AnsiString();
  }
  AnsiString Result(Name);
  // For example, "build-server-0042.lan" is cut to "build-server-0042" and then to
  // "build-server-00".
  const std::size_t Dot = Result.find('.');
  if (Dot != AnsiString::npos) Result.resize(Dot);
  if (Result.size() > 15) Result.resize(15);
  return Result;
}

Cardinal GetProcessIDA() { return static_cast<Cardinal>(::getpid()); }

Cardinal GetThreadIDA() { return static_cast<Cardinal>(::gettid()); }

AnsiString NewGUIDStr() {
  Byte Bytes[16];
  std::size_t Have = 0;
  while (Have < sizeof Bytes) {
    // The call may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from Have until all 16 are filled.
    const ssize_t Got = OSSyscalls().GetRandom(Bytes + Have, sizeof Bytes - Have, 0);
    if (Got < 0) {
      if (errno == EINTR) continue;
      SetOSErrorFromErrno();
      throw EDIRIDIError("Cannot generate a GUID: " + GetOSErrorMessage());
    }
    Have += static_cast<std::size_t>(Got);
  }
  // Only the high bits are overwritten: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte 8.
  Bytes[6] = static_cast<Byte>((Bytes[6] & 0x0F) | 0x40);  // version 4: random
  Bytes[8] = static_cast<Byte>((Bytes[8] & 0x3F) | 0x80);  // the standard variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  AnsiString Text;
  Text.reserve(38);
  Text.push_back('{');
  for (int I = 0; I < 16; ++I) {
    if (I == 4 || I == 6 || I == 8 || I == 10) Text.push_back('-');
    Text.push_back(kHex[Bytes[I] >> 4]);
    Text.push_back(kHex[Bytes[I] & 0x0F]);
  }
  Text.push_back('}');
  return Text;
}

}  // namespace diridi
