// The table of system calls behind the engine's OS routines.
//
// The file, lock, directory and machine routines of the engine call the OS
// only through this table, so a test can swap one entry for a function that
// fails on purpose (a full disk, a refused lock, a missing /proc) and check
// what the engine makes of it. Each entry has the signature and the failure
// convention of the call it stands for: -1 (or nullptr) with errno set.
//
// The table is process-wide and not guarded: replace entries only while no
// other thread is inside an OS routine (a test does it before it starts any
// threads). TScopedOSSyscalls restores the table when it leaves scope.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace diridi {

struct TOSSyscalls {
  int (*Open)(const char* Path, int Flags, mode_t Mode);
  int (*Close)(int Fd);
  ssize_t (*Read)(int Fd, void* Buffer, std::size_t Count);
  ssize_t (*Write)(int Fd, const void* Buffer, std::size_t Count);
  ssize_t (*PRead)(int Fd, void* Buffer, std::size_t Count, off_t Offset);
  ssize_t (*PWrite)(int Fd, const void* Buffer, std::size_t Count, off_t Offset);
  off_t (*LSeek)(int Fd, off_t Offset, int Whence);
  int (*FTruncate)(int Fd, off_t Length);
  int (*FDataSync)(int Fd);
  int (*FStat)(int Fd, struct stat* Info);
  int (*Stat)(const char* Path, struct stat* Info);
  int (*LStat)(const char* Path, struct stat* Info);
  // fcntl with a struct flock: F_OFD_SETLK and F_OFD_GETLK.
  int (*LockControl)(int Fd, int Command, struct flock* Lock);
  int (*FLock)(int Fd, int Operation);
  int (*Unlink)(const char* Path);
  // renameat2(AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE).
  int (*RenameNoReplace)(const char* From, const char* To);
  int (*Rename)(const char* From, const char* To);
  int (*Link)(const char* From, const char* To);
  int (*MkDir)(const char* Path, mode_t Mode);
  int (*Chmod)(const char* Path, mode_t Mode);
  int (*FUTimens)(int Fd, const struct timespec Times[2]);
  // Directory listings: opendir, readdir (nullptr with errno unchanged at
  // the end) and closedir.
  DIR* (*OpenDir)(const char* Path);
  struct dirent* (*ReadDir)(DIR* Listing);
  int (*CloseDir)(DIR* Listing);
  int (*GetHostName)(char* Name, std::size_t Length);
  ssize_t (*GetRandom)(void* Buffer, std::size_t Length, unsigned Flags);
};

// The table in use; tests may assign its entries.
TOSSyscalls& OSSyscalls();

// The table of the real calls.
const TOSSyscalls& DefaultOSSyscalls();

// Keeps a copy of the table and puts it back on destruction.
class TScopedOSSyscalls {
 public:
  TScopedOSSyscalls() : FSaved(OSSyscalls()) {}
  ~TScopedOSSyscalls() { OSSyscalls() = FSaved; }
  TScopedOSSyscalls(const TScopedOSSyscalls&) = delete;
  TScopedOSSyscalls& operator=(const TScopedOSSyscalls&) = delete;

 private:
  TOSSyscalls FSaved;
};

}  // namespace diridi
