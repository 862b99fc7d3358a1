// Kills the calling process at its Nth write to any file: the writes before
// it go through, half of the Nth reaches the file, then SIGKILL. Meant for a
// forked child, so that the parent can look at what a crash at that point
// leaves behind. KillAtMutatingCall counts every call that changes a file
// or a name (a write, a truncation, a create, a rename, a link, an unlink)
// and dies just before the Nth, or with half of it when it is a write and
// Tear is asked; asked to tear a call that is no write, it exits with
// KilledNoTear instead (the run would be the one without tearing).
#pragma once

#include <fcntl.h>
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

inline bool& TearLastWrite() {
  static bool Tear = false;
  return Tear;
}

inline constexpr int KilledNoTear = 86;

// Where the killer says what the call it dies at is ('w' a write, 'o'
// another call), when it is told one: the parent learns which calls a
// torn run can tear.
inline int& KillReportFd() {
  static int Fd = -1;
  return Fd;
}

// True when this call is the one to die at; a call that is no write, asked
// to be torn, ends the process with KilledNoTear.
inline bool MutatingCallKills(bool Write = false) {
  if (--WritesBeforeKill() > 0) return false;
  if (KillReportFd() >= 0) (void)!::write(KillReportFd(), Write ? "w" : "o", 1);
  if (TearLastWrite() && !Write) ::_exit(KilledNoTear);
  return true;
}

inline ssize_t MutationKillingPWrite(int Fd, const void* Buffer, std::size_t Count, off_t Offset) {
  if (!MutatingCallKills(true)) return ::pwrite(Fd, Buffer, Count, Offset);
  if (TearLastWrite()) (void)!::pwrite(Fd, Buffer, Count / 2, Offset);
  ::kill(::getpid(), SIGKILL);
  return -1;
}

inline ssize_t MutationKillingWrite(int Fd, const void* Buffer, std::size_t Count) {
  if (!MutatingCallKills(true)) return ::write(Fd, Buffer, Count);
  if (TearLastWrite()) (void)!::write(Fd, Buffer, Count / 2);
  ::kill(::getpid(), SIGKILL);
  return -1;
}

inline int MutationKillingFTruncate(int Fd, off_t Length) {
  if (MutatingCallKills()) ::kill(::getpid(), SIGKILL);
  return ::ftruncate(Fd, Length);
}

inline int MutationKillingOpen(const char* Path, int Flags, mode_t Mode) {
  if ((Flags & (O_CREAT | O_TRUNC)) != 0 && MutatingCallKills()) ::kill(::getpid(), SIGKILL);
  return DefaultOSSyscalls().Open(Path, Flags, Mode);
}

inline int MutationKillingUnlink(const char* Path) {
  if (MutatingCallKills()) ::kill(::getpid(), SIGKILL);
  return DefaultOSSyscalls().Unlink(Path);
}

inline int MutationKillingRename(const char* From, const char* To) {
  if (MutatingCallKills()) ::kill(::getpid(), SIGKILL);
  return DefaultOSSyscalls().Rename(From, To);
}

inline int MutationKillingRenameNoReplace(const char* From, const char* To) {
  if (MutatingCallKills()) ::kill(::getpid(), SIGKILL);
  return DefaultOSSyscalls().RenameNoReplace(From, To);
}

inline int MutationKillingLink(const char* From, const char* To) {
  if (MutatingCallKills()) ::kill(::getpid(), SIGKILL);
  return DefaultOSSyscalls().Link(From, To);
}

inline void KillAtMutatingCall(int N, bool Tear) {
  WritesBeforeKill() = N;
  TearLastWrite() = Tear;
  TOSSyscalls& Calls = OSSyscalls();
  Calls.PWrite = MutationKillingPWrite;
  Calls.Write = MutationKillingWrite;
  Calls.FTruncate = MutationKillingFTruncate;
  Calls.Open = MutationKillingOpen;
  Calls.Unlink = MutationKillingUnlink;
  Calls.Rename = MutationKillingRename;
  Calls.RenameNoReplace = MutationKillingRenameNoReplace;
  Calls.Link = MutationKillingLink;
}

}  // namespace diridi::testing
