// The process's table of open OS files (internal to the OS layer).
//
// An engine file handle is a number from this table, never a raw descriptor:
// besides its descriptor an open file carries its share-mode locks, the
// identity of the file it reached (device and inode) and the descriptor its
// byte-range locks go through. Handle numbers start at 1 and only grow
// (wrapping past 2^31 - 1 to the lowest free number), so a stale number
// rarely names a newer file.
//
// Lookups hand out shared ownership: a thread inside a read keeps the file
// object, and with it the descriptor, alive even if another thread closes
// the handle meanwhile, so a descriptor number is never reused under a
// running call. Every routine here may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TOSFile;

// Where a range of the table stands with the OS. The OS call of a lock or
// unlock runs outside the identity's mutex, so that threads locking other
// bytes of the same file do not queue behind each other's system calls; the
// range sits in the table meanwhile, Locking or Unlocking, and conflicts
// with every other lock of the process as a held one does.
enum class TRangeState : std::uint8_t { Locking, Held, Unlocking };

// One byte range held through one handle; First..Last inclusive. The upper
// end may pass 2^63 - 1 (offset + length - 1 of an unsigned 64-bit range).
struct THeldRange {
  std::uint64_t First;
  std::uint64_t Last;
  const TOSFile* Owner;
  TRangeState State = TRangeState::Held;
};

// Everything the process knows about one file on disk (device and inode),
// shared by all its handles in this process.
struct TFileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;

  std::mutex Mutex;
  // Guarded by Mutex: every range held through any handle of the file,
  // sorted by First; the ranges never overlap.
  std::vector<THeldRange> Ranges;

  // Guarded by the identity registry's mutex.
  Integer Users = 0;
};

// The identity of a device and inode, made on first use; each Acquire is
// matched by one Release.
std::shared_ptr<TFileIdentity> AcquireFileIdentity(dev_t Device, ino_t Inode);
void ReleaseFileIdentity(const std::shared_ptr<TFileIdentity>& Identity);

class TOSFile {
 public:
  TOSFile(int Fd, bool Writable, AnsiString Path, std::shared_ptr<TFileIdentity> Identity);
  ~TOSFile();
  TOSFile(const TOSFile&) = delete;
  TOSFile& operator=(const TOSFile&) = delete;

  // Constant after construction.
  const int Fd;
  const bool Writable;
  const AnsiString Path;
  const std::shared_ptr<TFileIdentity> Identity;

  // Guarded by Identity->Mutex: how byte-range locks of this handle reach
  // the OS, fixed by the first lock. LockFd is Fd for a writable handle,
  // else a second descriptor opened for writing, else Fd with read locks.
  int LockFd = -1;
  short LockType = 0;
  bool OwnsLockFd = false;
  // Set once the handle's ranges were given up at close; no new ones then.
  bool RegionsReleased = false;

  // Closes the descriptors now; false when closing the main one failed
  // (the last OS error is then set). Later calls do nothing.
  bool CloseDescriptors();

 private:
  bool FClosed = false;
};

// The file object of a handle, or nullptr (the last OS error is then EBADF).
std::shared_ptr<TOSFile> FindOSFile(Integer Handle);

// Enters a new file into the table and returns its handle number.
Integer RegisterOSFile(std::shared_ptr<TOSFile> File);

// Takes a handle out of the table; nullptr when it is not there.
std::shared_ptr<TOSFile> UnregisterOSFile(Integer Handle);

// Drops every range the file holds, in the OS and in its identity's table
// (used when a handle closes).
void ReleaseAllRegions(TOSFile& File);

}  // namespace diridi
