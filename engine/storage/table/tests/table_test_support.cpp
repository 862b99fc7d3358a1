/*
 * Swaps entries of the engine's system call table for functions that count each call and pass it
 * on to the saved real entry. The constructor copies the table before changing it, and the
 * destructor puts the copy back. Counts and failure point are globals, so one counter may live at
 * a time: a second would save the counting functions as the real ones, and they would call
 * themselves.
 */
#include "engine/storage/table/tests/table_test_support.h"

#include <cerrno>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi::testing {

namespace {

TOSSyscalls gReal{};
int gCalls = 0;
int gWrites = 0;
int gFailFrom = 0;

// A write made to fail is counted too, but never reaches the real call. With gFailFrom 2, write 1
// passes and write 2 and later ones fail.
bool WriteFails() {
  ++gCalls;
  ++gWrites;
  if (gFailFrom > 0 && gWrites >= gFailFrom) {
    errno = ENOSPC;
    return true;
  }
  return false;
}

ssize_t CountRead(int Fd, void* Buffer, std::size_t Count) {
  ++gCalls;
  return gReal.Read(Fd, Buffer, Count);
}
ssize_t CountPRead(int Fd, void* Buffer, std::size_t Count, off_t Offset) {
  ++gCalls;
  return gReal.PRead(Fd, Buffer, Count, Offset);
}
ssize_t CountWrite(int Fd, const void* Buffer, std::size_t Count) {
  if (WriteFails()) return -1;
  return gReal.Write(Fd, Buffer, Count);
}
ssize_t CountPWrite(int Fd, const void* Buffer, std::size_t Count, off_t Offset) {
  if (WriteFails()) return -1;
  return gReal.PWrite(Fd, Buffer, Count, Offset);
}
off_t CountLSeek(int Fd, off_t Offset, int Whence) {
  ++gCalls;
  return gReal.LSeek(Fd, Offset, Whence);
}
int CountFTruncate(int Fd, off_t Length) {
  ++gCalls;
  return gReal.FTruncate(Fd, Length);
}
int CountFDataSync(int Fd) {
  ++gCalls;
  return gReal.FDataSync(Fd);
}
int CountFStat(int Fd, struct stat* Info) {
  ++gCalls;
  return gReal.FStat(Fd, Info);
}
int CountStat(const char* Path, struct stat* Info) {
  ++gCalls;
  return gReal.Stat(Path, Info);
}
int CountLockControl(int Fd, int Command, struct flock* Lock) {
  ++gCalls;
  return gReal.LockControl(Fd, Command, Lock);
}

}  // namespace

TSyscallCounter::TSyscallCounter() {
  gReal = OSSyscalls();
  Reset();
  // Reset leaves the failure point alone, so it is cleared separately.
  gFailFrom = 0;
  TOSSyscalls& Calls = OSSyscalls();
  Calls.Read = CountRead;
  Calls.PRead = CountPRead;
  Calls.Write = CountWrite;
  Calls.PWrite = CountPWrite;
  Calls.LSeek = CountLSeek;
  Calls.FTruncate = CountFTruncate;
  Calls.FDataSync = CountFDataSync;
  Calls.FStat = CountFStat;
  Calls.Stat = CountStat;
  Calls.LockControl = CountLockControl;
}

TSyscallCounter::~TSyscallCounter() {
  OSSyscalls() = gReal;
  gFailFrom = 0;
}

int TSyscallCounter::Calls() { return gCalls; }
int TSyscallCounter::Writes() { return gWrites; }
void TSyscallCounter::Reset() {
  gCalls = 0;
  // This also restarts the count towards a failure point still set: with 3, two more writes pass.
  gWrites = 0;
}
void TSyscallCounter::FailWritesFrom(int N) {
  // N counts from here, so Writes() restarts at 0 while Calls() runs on.
  gWrites = 0;
  gFailFrom = N;
}

}  // namespace diridi::testing
