/*
 * Backs the engine's system-call table with real functions. Entries whose C function is variadic,
 * needs fixed arguments or is reached through a plain signature get a thin wrapper, and the rest
 * point straight at the library. Callers go through a mutable copy of the defaults, so replacing
 * an entry there leaves the constant table intact.
 */
#include "engine/foundation/os/os_syscalls.h"

#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

namespace diridi {

namespace {

// open is variadic, so its address does not fit the entry's fixed three-parameter type; the
// wrapper bridges the two.
int RealOpen(const char* Path, int Flags, mode_t Mode) { return ::open(Path, Flags, Mode); }
int RealLockControl(int Fd, int Command, struct flock* Lock) { return ::fcntl(Fd, Command, Lock); }
// Fails with EEXIST when To exists, whereas RealRename replaces an existing file.
int RealRenameNoReplace(const char* From, const char* To) {
  return ::renameat2(AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE);
}
int RealRename(const char* From, const char* To) { return std::rename(From, To); }
int RealStat(const char* Path, struct stat* Info) { return ::stat(Path, Info); }
int RealLStat(const char* Path, struct stat* Info) { return ::lstat(Path, Info); }
int RealFStat(int Fd, struct stat* Info) { return ::fstat(Fd, Info); }
int RealFUTimens(int Fd, const struct timespec Times[2]) { return ::futimens(Fd, Times); }
int RealGetHostName(char* Name, std::size_t Length) { return ::gethostname(Name, Length); }

const TOSSyscalls kDefault = {
    .Open = RealOpen,
    .Close = ::close,
    .Read = ::read,
    .Write = ::write,
    .PRead = ::pread,
    .PWrite = ::pwrite,
    .LSeek = ::lseek,
    .FTruncate = ::ftruncate,
    .FDataSync = ::fdatasync,
    .FStat = RealFStat,
    .Stat = RealStat,
    .LStat = RealLStat,
    .LockControl = RealLockControl,
    .FLock = ::flock,
    .Unlink = ::unlink,
    .RenameNoReplace = RealRenameNoReplace,
    .Rename = RealRename,
    .Link = ::link,
    .MkDir = ::mkdir,
    .Chmod = ::chmod,
    .FUTimens = RealFUTimens,
    .OpenDir = ::opendir,
    .ReadDir = ::readdir,
    .CloseDir = ::closedir,
    .GetHostName = RealGetHostName,
    .GetRandom = ::getrandom,
};

}  // namespace

TOSSyscalls& OSSyscalls() {
  // Copied from kDefault on the first call; the language runs this initialization once even when
  // several threads arrive together.
  static TOSSyscalls Table = kDefault;
  return Table;
}

const TOSSyscalls& DefaultOSSyscalls() { return kDefault; }

}  // namespace diridi
