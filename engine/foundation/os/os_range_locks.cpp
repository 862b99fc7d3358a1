#include "engine/foundation/os/os_range_locks.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_file_table.h"
#include "engine/foundation/os/os_syscalls.h"

namespace diridi {

namespace {

constexpr const char* kLockConflict = "The byte range is locked through another handle or process";
constexpr const char* kNotLocked =
    "The byte range is not locked with this offset and length through this handle";
constexpr const char* kShareBand = "The byte range overlaps the offsets reserved for share modes";

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<LargeInt>::max());
constexpr std::uint64_t kShareFirst = static_cast<std::uint64_t>(ShareRegionStart);
constexpr std::uint64_t kShareLast = kShareFirst + static_cast<std::uint64_t>(ShareRegionLength) - 1;

bool CheckedRange(LargeInt Offset, LargeInt Length, std::uint64_t& First, std::uint64_t& Last) {
  if (Offset < 0 || Length <= 0) {
    SetOSError(EINVAL);
    return false;
  }
  First = static_cast<std::uint64_t>(Offset);
  Last = First + (static_cast<std::uint64_t>(Length) - 1);  // at most 2^64 - 2
  if (First <= kShareLast && Last >= kShareFirst) {
    SetOSError(EINVAL, kShareBand);
    return false;
  }
  return true;
}

// The OS form of a range. The kernel counts offsets only up to 2^63 - 1; a
// range reaching past that is locked to "the end of all offsets" (l_len 0),
// which covers exactly the part the kernel can represent. Two such ranges
// always share 2^63 - 1, so they conflict as their true extents would.
struct flock OSRange(short Type, std::uint64_t First, std::uint64_t Last) {
  struct flock Lock = {};
  Lock.l_type = Type;
  Lock.l_whence = SEEK_SET;
  Lock.l_start = static_cast<off_t>(First);
  Lock.l_len = Last > kMaxOffset ? 0 : static_cast<off_t>(Last - First + 1);
  return Lock;
}

// A second descriptor of the same file (device and inode), open for writing.
// /proc reaches the very file even after a rename; the path is the fallback
// where /proc is missing. -1 with errno set when there is none; ESTALE when
// the path now names another file.
int OpenSameFileForWriting(const TOSFile& File) {
  const TOSSyscalls& Calls = OSSyscalls();
  const int Flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const std::string ProcPath = "/proc/self/fd/" + std::to_string(File.Fd);
  int Fd = Calls.Open(ProcPath.c_str(), Flags, 0);
  if (Fd < 0 && errno == ENOENT) Fd = Calls.Open(File.Path.c_str(), Flags, 0);
  if (Fd < 0) return -1;
  struct stat Info;
  if (Calls.FStat(Fd, &Info) != 0 || Info.st_dev != File.Identity->Device ||
      Info.st_ino != File.Identity->Inode) {
    Calls.Close(Fd);
    errno = ESTALE;
    return -1;
  }
  return Fd;
}

// Fixes, on the first lock of a handle, the descriptor and lock type its
// ranges use for the rest of its life (an unlock must reach the same open
// file description). Called under the identity's mutex.
bool PrepareLockDescriptor(TOSFile& File) {
  if (File.LockType != 0) return true;
  if (File.Writable) {
    File.LockFd = File.Fd;
    File.LockType = F_WRLCK;
    return true;
  }
  const int Side = OpenSameFileForWriting(File);
  if (Side >= 0) {
    File.LockFd = Side;
    File.OwnsLockFd = true;
    File.LockType = F_WRLCK;
    return true;
  }
  switch (errno) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case ENOENT:
    case ESTALE:
      // The file cannot be written through any name we have: read locks.
      File.LockFd = File.Fd;
      File.LockType = F_RDLCK;
      return true;
    default:
      // Out of descriptors or memory: a passing shortage, not a reason to
      // take weaker locks for the handle's whole life.
      SetOSErrorFromErrno();
      return false;
  }
}

bool ByFirst(const THeldRange& Range, std::uint64_t First) { return Range.First < First; }

// Under the identity's mutex: the range of File starting at First that
// stands in State, or Ranges.end().
std::vector<THeldRange>::iterator FindOwnRange(std::vector<THeldRange>& Ranges, std::uint64_t First,
                                               const TOSFile* File, TRangeState State) {
  auto It = std::lower_bound(Ranges.begin(), Ranges.end(), First, ByFirst);
  if (It == Ranges.end() || It->First != First || It->Owner != File || It->State != State) return Ranges.end();
  return It;
}

}  // namespace

bool FileLockRegion(TOSFileHandle Handle, LargeInt Offset, LargeInt Length) {
  std::shared_ptr<TOSFile> File = FindOSFile(Handle);
  if (!File) return false;
  std::uint64_t First;
  std::uint64_t Last;
  if (!CheckedRange(Offset, Length, First, Last)) return false;

  // The range goes into the table first (Locking), so no other handle of
  // this process can take an overlapping one while the OS call runs.
  TFileIdentity& Identity = *File->Identity;
  int LockFd;
  short LockType;
  {
    std::lock_guard Guard(Identity.Mutex);
    if (File->RegionsReleased) {
      SetOSError(EBADF);
      return false;
    }
    std::vector<THeldRange>& Ranges = Identity.Ranges;
    auto It = std::lower_bound(Ranges.begin(), Ranges.end(), First, ByFirst);
    const bool HitsNext = It != Ranges.end() && It->First <= Last;
    const bool HitsPrevious = It != Ranges.begin() && std::prev(It)->Last >= First;
    if (HitsNext || HitsPrevious) {
      SetOSError(EWOULDBLOCK, kLockConflict);
      return false;
    }
    if (!PrepareLockDescriptor(*File)) return false;
    Ranges.insert(It, THeldRange{First, Last, File.get(), TRangeState::Locking});
    LockFd = File->LockFd;
    LockType = File->LockType;
  }

  // The descriptor stays open while File is held here (os_file_table.h).
  struct flock Lock = OSRange(LockType, First, Last);
  const bool Locked = OSSyscalls().LockControl(LockFd, F_OFD_SETLK, &Lock) == 0;
  const int LockErrno = errno;

  std::lock_guard Guard(Identity.Mutex);
  std::vector<THeldRange>& Ranges = Identity.Ranges;
  auto It = FindOwnRange(Ranges, First, File.get(), TRangeState::Locking);
  if (Locked && It != Ranges.end()) {
    It->State = TRangeState::Held;
    return true;
  }
  if (It != Ranges.end()) Ranges.erase(It);
  if (Locked) {
    // The handle was closed meanwhile and its ranges given up: so is this.
    struct flock Unlock = OSRange(F_UNLCK, First, Last);
    OSSyscalls().LockControl(LockFd, F_OFD_SETLK, &Unlock);
    SetOSError(EBADF);
  } else if (LockErrno == EAGAIN || LockErrno == EACCES) {
    SetOSError(EWOULDBLOCK, kLockConflict);
  } else {
    errno = LockErrno;
    SetOSErrorFromErrno();
  }
  return false;
}

bool FileUnlockRegion(TOSFileHandle Handle, LargeInt Offset, LargeInt Length) {
  std::shared_ptr<TOSFile> File = FindOSFile(Handle);
  if (!File) return false;
  std::uint64_t First;
  std::uint64_t Last;
  if (!CheckedRange(Offset, Length, First, Last)) return false;

  // The range stays in the table (Unlocking) until the OS has let it go, so
  // another handle of this process never finds it free here and still
  // taken there.
  TFileIdentity& Identity = *File->Identity;
  int LockFd;
  {
    std::lock_guard Guard(Identity.Mutex);
    std::vector<THeldRange>& Ranges = Identity.Ranges;
    auto It = FindOwnRange(Ranges, First, File.get(), TRangeState::Held);
    if (It == Ranges.end() || It->Last != Last) {
      SetOSError(ENOLCK, kNotLocked);
      return false;
    }
    It->State = TRangeState::Unlocking;
    LockFd = File->LockFd;
  }

  struct flock Lock = OSRange(F_UNLCK, First, Last);
  const bool Unlocked = OSSyscalls().LockControl(LockFd, F_OFD_SETLK, &Lock) == 0;
  const int UnlockErrno = errno;

  std::lock_guard Guard(Identity.Mutex);
  std::vector<THeldRange>& Ranges = Identity.Ranges;
  // Gone already when the handle closed meanwhile, which released it too.
  auto It = FindOwnRange(Ranges, First, File.get(), TRangeState::Unlocking);
  if (Unlocked) {
    if (It != Ranges.end()) Ranges.erase(It);
    return true;
  }
  if (It != Ranges.end()) It->State = TRangeState::Held;  // still held in the OS, so still held here
  errno = UnlockErrno;
  SetOSErrorFromErrno();
  return false;
}

void ReleaseAllRegions(TOSFile& File) {
  TFileIdentity& Identity = *File.Identity;
  std::lock_guard Guard(Identity.Mutex);
  File.RegionsReleased = true;
  if (File.LockType == 0) return;
  // Unlock in the OS before the table forgets the ranges, so another handle
  // of this process never finds a range free here and still taken there.
  // A range still Locking is released by its own call when it sees the
  // range gone.
  std::vector<THeldRange>& Ranges = Identity.Ranges;
  const TOSSyscalls& Calls = OSSyscalls();
  for (const THeldRange& Range : Ranges) {
    if (Range.Owner != &File) continue;
    struct flock Lock = OSRange(F_UNLCK, Range.First, Range.Last);
    Calls.LockControl(File.LockFd, F_OFD_SETLK, &Lock);
  }
  std::erase_if(Ranges, [&File](const THeldRange& Range) { return Range.Owner == &File; });
}

}  // namespace diridi
