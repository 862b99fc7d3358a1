// Kills the calling process at its Nth write to any file: the writes before
// it go through, half of the Nth reaches the file, then SIGKILL. Meant for a
// forked child, so that the parent can look at what a crash at that point
// leaves behind.
#pragma once

#include <signal.h>
#include <unistd.h>

#include "engine/foundation/os/os_syscalls.h"

namespace diridi::testing {

inline int& WritesBeforeKill() {
  static int Left = 0;
  return Left;
}

inline ssize_t KillingPWrite(int Fd, const void* Buffer, std::size_t Count, off_t Offset) {
  if (--WritesBeforeKill() > 0) return ::pwrite(Fd, Buffer, Count, Offset);
  (void)!::pwrite(Fd, Buffer, Count / 2, Offset);
  ::kill(::getpid(), SIGKILL);
  return -1;
}

inline ssize_t KillingWrite(int Fd, const void* Buffer, std::size_t Count) {
  if (--WritesBeforeKill() > 0) return ::write(Fd, Buffer, Count);
  (void)!::write(Fd, Buffer, Count / 2);
  ::kill(::getpid(), SIGKILL);
  return -1;
}

inline int KillingFTruncate(int Fd, off_t Length) {
  if (--WritesBeforeKill() > 0) return ::ftruncate(Fd, Length);
  ::kill(::getpid(), SIGKILL);
  return -1;
}

// Routes this process's writes (and, if asked, its truncations, which count
// as writes) through the killers above; the Nth one kills it.
inline void KillAtWrite(int N, bool CountTruncations) {
  WritesBeforeKill() = N;
  OSSyscalls().PWrite = KillingPWrite;
  OSSyscalls().Write = KillingWrite;
  if (CountTruncations) OSSyscalls().FTruncate = KillingFTruncate;
}

}  // namespace diridi::testing
