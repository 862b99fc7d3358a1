// One running instance of a program, and "show yourself" to it.
//
// Two tests decide whether a starting program may run, as on the system the
// programs come from:
//   - the count block: an 8-byte POSIX shared-memory block named from the
//     program's path (so a copy in another folder has its own block):
//     bytes 0..3 the pid of the most recent instance (in place of a window
//     handle), bytes 4..7 the number of instances counted (int32,
//     little-endian). A start below MaxInstances counts itself; one at it is
//     refused by the count.
//   - the lock file named by the mutex name, in the user's runtime directory
//     (the same for every copy of the program): each running instance holds
//     a shared lock on its byte 0 for its whole life. A start that cannot
//     take byte 0 exclusively knows another instance runs, and is refused by
//     the lock even when its own count let it through.
// A refused start sends "show yourself" over the running instance's local
// socket (beside the lock file) and should end at once.
//
// A start that takes byte 0 exclusively knows no instance is alive (a
// killed one's locks went with it): it resets its count block and removes a
// stale socket before it counts itself and listens. Start and end read and
// change the block only while holding the lock's byte 1 exclusively, so two
// starts never race. The end of the instance (the destructor) takes itself
// out of the count when it counted itself, removes the block when the count
// is back at 0, and removes its socket.
//
// A block name too long for shm_open is replaced by the MD5 of the path.
// Socket and lock file: "<runtime dir>/<mutex name>.sock" and ".lock", the
// mutex name with characters other than letters, digits, ".", "-" and "_"
// replaced by "_".
//
// The "show yourself" callback runs in the Qt event loop of the thread that
// set it (a QCoreApplication must exist). Not thread-safe otherwise.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/base_types.h"

class QSocketNotifier;

namespace diridi {

enum TInstanceStart { isRun, isRefusedByCount, isRefusedByLock };

class TSingleInstance {
 public:
  // ProgramPath: the program's file, an OS path (ProgramFilePath()).
  TSingleInstance(const std::string& MutexName, const std::string& ProgramPath);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // Raises EDIRIDIError with the system's text when the lock file or the
  // block cannot be made.
  TInstanceStart Start(Integer MaxInstances = 1);
  void SetOnShowYourself(std::function<void()> Handler);

  // The block's name, and the count and pid it holds now (0 and 0 when
  // there is no block).
  static std::string CountBlockName(const std::string& ProgramPath);
  static Integer InstanceCount(const std::string& ProgramPath, Integer* Pid = nullptr);

 private:
  void Listen();
  void SendShowYourself();
  void Accept();

  std::string FBlockName;
  std::string FLockPath;
  std::string FSocketPath;
  int FLockFd = -1;
  int FListenFd = -1;
  ino_t FSocketInode = 0;
  bool FCounted = false;
  std::function<void()> FOnShowYourself;
  std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace diridi
