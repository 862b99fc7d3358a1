#include "engine/foundation/os/os_files.h"

#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_file_names.h"
#include "engine/foundation/os/os_file_table.h"
#include "engine/foundation/os/os_name_case.h"
#include "engine/foundation/os/os_syscalls.h"

namespace diridi {

namespace {

constexpr const char* kSharingViolation =
    "The file is in use: another handle or process has it open in a conflicting share mode";

// A writer's byte in the share band: each process starts at its own place so
// that writers of different processes seldom meet; a clash only costs a try.
constexpr int kWriterByteTries = 64;
std::atomic<std::uint32_t> gWriterByteCounter{0};

std::uint32_t NextWriterByte() {
  const std::uint32_t Seed = static_cast<std::uint32_t>(::getpid()) * 2654435761u;
  return (Seed + gWriterByteCounter.fetch_add(1, std::memory_order_relaxed) * 40503u) %
         static_cast<std::uint32_t>(ShareRegionLength);
}

struct flock ShareLock(short Type, LargeInt Start, LargeInt Length) {
  struct flock Lock = {};
  Lock.l_type = Type;
  Lock.l_whence = SEEK_SET;
  Lock.l_start = Start;
  Lock.l_len = Length;
  return Lock;
}

bool IsLockConflict(int Error) { return Error == EAGAIN || Error == EACCES; }

// The share band holds one lock per handle that needs one:
//   DenyWrite, read only   a read lock on the whole band;
//   DenyWrite, writable    a write lock on the whole band;
//   Shared, writable       a write lock on one byte of it;
//   Shared, read only      none (flock alone keeps Exclusive out).
// Writers pass each other (different bytes), read-only deny-writers pass
// each other (read locks), and every other pair meets. As each handle takes
// a single lock, of two openers that exclude each other the kernel lets
// exactly one through, however their calls interleave; two locks taken one
// after the other could each stop the other opener and refuse both.
bool TakeShareBandLocks(int Fd, bool Writable, TFileShareMode Share) {
  if (Share == TFileShareMode::Exclusive) return true;  // flock covers it
  const TOSSyscalls& Calls = OSSyscalls();
  if (Share == TFileShareMode::DenyWrite) {
    struct flock Lock = ShareLock(Writable ? F_WRLCK : F_RDLCK, ShareRegionStart, ShareRegionLength);
    if (Calls.LockControl(Fd, F_OFD_SETLK, &Lock) == 0) return true;
    if (IsLockConflict(errno)) SetOSError(EWOULDBLOCK, kSharingViolation);
    else SetOSErrorFromErrno();
    return false;
  }
  if (!Writable) return true;
  for (int Try = 0; Try < kWriterByteTries; ++Try) {
    const LargeInt Byte = ShareRegionStart + NextWriterByte();
    struct flock Lock = ShareLock(F_WRLCK, Byte, 1);
    if (Calls.LockControl(Fd, F_OFD_SETLK, &Lock) == 0) return true;
    if (!IsLockConflict(errno)) {
      SetOSErrorFromErrno();
      return false;
    }
    // Who holds it: a deny-writer (a lock on the whole band) refuses us;
    // another writer only took the same byte.
    struct flock Probe = ShareLock(F_WRLCK, Byte, 1);
    if (Calls.LockControl(Fd, F_OFD_GETLK, &Probe) == 0 && Probe.l_type != F_UNLCK &&
        (Probe.l_type == F_RDLCK || Probe.l_len != 1)) {
      break;
    }
  }
  SetOSError(EWOULDBLOCK, kSharingViolation);
  return false;
}

// A temporary file may be made in a directory that others can write to: an
// existing name there is replaced only when it is this user's own regular
// file with no other name (O_NOFOLLOW refuses a planted link, the owner and
// link count a planted file or a hard link to someone's file).
constexpr const char* kNotOwnFile = "The existing file of that name is not this user's to replace";
constexpr const char* kNameKeptMoving =
    "The file was deleted or renamed, again and again, while it was being opened";

// A delete or rename holds the file exclusively while it removes the name
// (os_file_names.cpp), so once an opener holds its share locks the name
// stays. Between the opener's open() and its locks, though, the name may
// have gone (or now name another file); the opener then starts again,
// rather than write into a file that no name reaches any more or empty a
// file that was renamed away.
constexpr int kOpenTries = 8;

enum class TOpenStep { Opened, Failed, NameMoved };

// One try: opens, checks that a regular file was reached, takes the
// share-mode locks and checks that the name still names that file. On
// Opened, Fd and Info are the file's; on Failed the last OS error is set.
TOpenStep OpenAndLock(AnsiString& FileName, int Flags, mode_t Mode, bool Writable,
                      TFileShareMode Share, bool OwnFileOnly, int& Fd, struct stat& Info) {
  const TOSSyscalls& Calls = OSSyscalls();
  // O_NONBLOCK keeps an open of a FIFO from waiting for a peer; it is
  // cleared again once the file is known to be a regular one.
  const int OpenFlags = Flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  Fd = Calls.Open(FileName.c_str(), OpenFlags, Mode);
  if (Fd < 0 && errno == ENOENT && (Flags & O_CREAT) == 0) {
    const AnsiString Found = ResolveFileNameCase(FileName);
    if (Found != FileName) {
      FileName = Found;
      Fd = Calls.Open(FileName.c_str(), OpenFlags, Mode);
    } else {
      errno = ENOENT;
    }
  }
  if (Fd < 0) {
    SetOSErrorFromErrno();
    return TOpenStep::Failed;
  }
  auto Fail = [&](int Error, const char* Text) {
    Calls.Close(Fd);
    Fd = -1;
    SetOSError(Error, Text);
    return TOpenStep::Failed;
  };
  if (Calls.FStat(Fd, &Info) != 0) return Fail(errno, nullptr);
  if (S_ISDIR(Info.st_mode)) return Fail(EISDIR, nullptr);
  if (!S_ISREG(Info.st_mode)) return Fail(EINVAL, "Not a regular file");
  if (OwnFileOnly && (Info.st_uid != ::geteuid() || Info.st_nlink != 1)) return Fail(EACCES, kNotOwnFile);
  const int StatusFlags = ::fcntl(Fd, F_GETFL);
  if (StatusFlags < 0 || ::fcntl(Fd, F_SETFL, StatusFlags & ~O_NONBLOCK) != 0) {
    return Fail(errno, nullptr);
  }

  const int Operation = (Share == TFileShareMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (Calls.FLock(Fd, Operation) != 0) {
    return errno == EWOULDBLOCK ? Fail(EWOULDBLOCK, kSharingViolation) : Fail(errno, nullptr);
  }
  if (!TakeShareBandLocks(Fd, Writable, Share)) {
    Calls.Close(Fd);  // the last OS error stays the one just set
    Fd = -1;
    return TOpenStep::Failed;
  }
  struct stat Named;
  if (Calls.Stat(FileName.c_str(), &Named) != 0 || Named.st_dev != Info.st_dev ||
      Named.st_ino != Info.st_ino) {
    Calls.Close(Fd);
    Fd = -1;
    return TOpenStep::NameMoved;
  }
  return TOpenStep::Opened;
}

// Opens with the share mode's locks and only then (Truncate) empties the
// file, so a refused open changes nothing.
TOSFileHandle OpenWithShareMode(const AnsiString& Name, int Flags, mode_t Mode,
                                bool Writable, TFileShareMode Share, bool Truncate,
                                bool OwnFileOnly = false) {
  if (!IsValidOSFileName(Name)) return InvalidFileHandle;
  const TOSSyscalls& Calls = OSSyscalls();
  // A create must meet a file that exists in another case (and replace it,
  // or refuse it) rather than add a second spelling beside it.
  const AnsiString Wanted = (Flags & O_CREAT) != 0 ? ResolveFileNameCase(Name) : Name;
  AnsiString FileName;
  int Fd = -1;
  struct stat Info;
  for (int Try = 0;; ++Try) {
    if (Try == kOpenTries) {
      SetOSError(EWOULDBLOCK, kNameKeptMoving);
      return InvalidFileHandle;
    }
    FileName = Wanted;
    const TOpenStep Step = OpenAndLock(FileName, Flags, Mode, Writable, Share, OwnFileOnly, Fd, Info);
    if (Step == TOpenStep::Failed) return InvalidFileHandle;
    if (Step == TOpenStep::Opened) break;
  }
  auto Fail = [&](int Error) {
    Calls.Close(Fd);
    SetOSError(Error);
    return InvalidFileHandle;
  };
  if (Truncate && Calls.FTruncate(Fd, 0) != 0) return Fail(errno);
  if (OwnFileOnly && (Info.st_mode & 07777) != Mode && ::fchmod(Fd, Mode) != 0) return Fail(errno);

  std::shared_ptr<TFileIdentity> Identity = AcquireFileIdentity(Info.st_dev, Info.st_ino);
  auto File = std::make_shared<TOSFile>(Fd, Writable, FileName, std::move(Identity));
  return RegisterOSFile(std::move(File));
}

bool ValidCount(Integer Count) {
  if (Count >= 0) return true;
  SetOSError(EINVAL);
  return false;
}

bool ValidRange(LargeInt Offset, Integer Count) {
  if (Offset >= 0 && Offset <= std::numeric_limits<LargeInt>::max() - Count) return true;
  SetOSError(EINVAL);
  return false;
}

constexpr const char* kReadOnlyHandle = "The file is open for reading only";

}  // namespace

TOSFileHandle FileOpenA(const AnsiString& FileName, bool ReadOnly, bool Exclusive,
                        bool Temporary, bool Hidden) {
  return FileOpenShared(FileName, ReadOnly,
                        Exclusive ? TFileShareMode::Exclusive : TFileShareMode::Shared);
}

TOSFileHandle FileOpenShared(const AnsiString& FileName, bool ReadOnly, TFileShareMode Share) {
  return OpenWithShareMode(FileName, ReadOnly ? O_RDONLY : O_RDWR, 0, !ReadOnly, Share, false);
}

TOSFileHandle FileCreateA(const AnsiString& FileName, bool Temporary, bool Hidden) {
  if (Temporary) {
    return OpenWithShareMode(FileName, O_RDWR | O_CREAT | O_NOFOLLOW, 0600, true,
                             TFileShareMode::Exclusive, true, true);
  }
  return OpenWithShareMode(FileName, O_RDWR | O_CREAT, 0666, true, TFileShareMode::Exclusive, true);
}

namespace {

// O_EXCL's create of the exact name; the caller has looked for other cases.
bool CreateExactName(const AnsiString& FileName) {
  const TOSSyscalls& Calls = OSSyscalls();
  const int Fd = Calls.Open(FileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (Fd < 0) {
    SetOSErrorFromErrno();
    return false;
  }
  Calls.Close(Fd);
  return true;
}

}  // namespace

bool FileCreateNewA(const AnsiString& FileName) {
  if (!IsValidOSFileName(FileName)) return false;
  // A name taken in another case is taken too; the exact name is O_EXCL's.
  if (ResolveFileNameCase(FileName) != FileName) {
    SetOSError(EEXIST);
    return false;
  }
  return CreateExactName(FileName);
}

bool TNewFileNames::CreateNew(const AnsiString& FileName) {
  if (!IsValidOSFileName(FileName)) return false;
  AnsiString Directory;
  AnsiString Name;
  SplitOSPath(FileName, Directory, Name);
  if (!FListed || Directory != FDirectory) {
    FDirectory = Directory;
    FListed = FNames.Read(Directory);
  }
  // An unreadable directory leaves the search to FileCreateNewA, which
  // cannot list it either and so creates the exact name, or fails as the
  // directory makes it.
  if (!FListed) return FileCreateNewA(FileName);
  if (FNames.Holds(Name)) {
    SetOSError(EEXIST);
    return false;
  }
  const bool Created = CreateExactName(FileName);
  if (Created || GetOSError() == EEXIST) FNames.Add(Name);
  return Created;
}

bool FileCloseA(TOSFileHandle Handle) {
  std::shared_ptr<TOSFile> File = UnregisterOSFile(Handle);
  if (!File) {
    SetOSError(EBADF);
    return false;
  }
  ReleaseAllRegions(*File);
  // A thread still inside a call on this handle keeps the descriptor open
  // until it returns; otherwise close now and report the result.
  if (File.use_count() == 1) return File->CloseDescriptors();
  return true;
}

LargeInt FileSeekA(TOSFileHandle Handle, Integer Origin, LargeInt Distance) {
  std::shared_ptr<TOSFile> File = FindOSFile(Handle);
  if (!File) return -1;
  int Whence;
  switch (Origin) {
    case 0: Whence = SEEK_SET; break;
    case 1: Whence = SEEK_CUR; break;
    case 2: Whence = SEEK_END; break;
    default:
      SetOSError(EINVAL);
      return -1;
  }
  const off_t Position = OSSyscalls().LSeek(File->Fd, Distance, Whence);
  if (Position < 0) SetOSErrorFromErrno();
  return Position < 0 ? -1 : Position;
}

namespace {

// Repeats Step(bytes done so far) -> bytes moved (or -1 with errno set) until
// Count bytes have moved. Interrupted calls are repeated. A read stops early
// at the end of the file; a write that moves nothing without saying why
// fails with EIO rather than spin.
template <typename TStep>
Integer MoveAll(Integer Count, bool Writing, TStep Step) {
  Integer Done = 0;
  while (Done < Count) {
    const ssize_t Moved = Step(Done);
    if (Moved < 0) {
      if (errno == EINTR) continue;
      SetOSErrorFromErrno();
      return -1;
    }
    if (Moved == 0) {
      if (!Writing) break;
      SetOSError(EIO);
      return -1;
    }
    Done += static_cast<Integer>(Moved);
  }
  return Done;
}

// The file of a handle that may be written, or null with the OS error set.
std::shared_ptr<TOSFile> WritableFile(TOSFileHandle Handle, Integer Count) {
  std::shared_ptr<TOSFile> File = FindOSFile(Handle);
  if (!File || !ValidCount(Count)) return nullptr;
  if (!File->Writable) {
    SetOSError(EACCES, kReadOnlyHandle);
    return nullptr;
  }
  return File;
}

}  // namespace

Integer FileReadA(TOSFileHandle Handle, void* Buffer, Integer Count) {
  std::shared_ptr<TOSFile> File = FindOSFile(Handle);
  if (!File || !ValidCount(Count)) return -1;
  auto* Into = static_cast<Byte*>(Buffer);
  return MoveAll(Count, false, [&](Integer Done) {
    return OSSyscalls().Read(File->Fd, Into + Done, static_cast<std::size_t>(Count - Done));
  });
}

Integer FileWriteA(TOSFileHandle Handle, const void* Buffer, Integer Count) {
  std::shared_ptr<TOSFile> File = WritableFile(Handle, Count);
  if (!File) return -1;
  const auto* From = static_cast<const Byte*>(Buffer);
  return MoveAll(Count, true, [&](Integer Done) {
    return OSSyscalls().Write(File->Fd, From + Done, static_cast<std::size_t>(Count - Done));
  });
}

Integer FileReadAtA(TOSFileHandle Handle, void* Buffer, Integer Count, LargeInt Offset) {
  std::shared_ptr<TOSFile> File = FindOSFile(Handle);
  if (!File || !ValidCount(Count)) return -1;
  if (!ValidRange(Offset, Count)) return -1;
  auto* Into = static_cast<Byte*>(Buffer);
  return MoveAll(Count, false, [&](Integer Done) {
    return OSSyscalls().PRead(File->Fd, Into + Done, static_cast<std::size_t>(Count - Done),
                              static_cast<off_t>(Offset + Done));
  });
}

Integer FileWriteAtA(TOSFileHandle Handle, const void* Buffer, Integer Count, LargeInt Offset) {
  std::shared_ptr<TOSFile> File = WritableFile(Handle, Count);
  if (!File) return -1;
  if (!ValidRange(Offset, Count)) return -1;
  const auto* From = static_cast<const Byte*>(Buffer);
  return MoveAll(Count, true, [&](Integer Done) {
    return OSSyscalls().PWrite(File->Fd, From + Done, static_cast<std::size_t>(Count - Done),
                               static_cast<off_t>(Offset + Done));
  });
}

LargeInt FileSizeA(TOSFileHandle Handle) {
  std::shared_ptr<TOSFile> File = FindOSFile(Handle);
  if (!File) return -1;
  struct stat Info;
  if (OSSyscalls().FStat(File->Fd, &Info) != 0) {
    SetOSErrorFromErrno();
    return -1;
  }
  return Info.st_size;
}

bool FileTruncateA(TOSFileHandle Handle) {
  std::shared_ptr<TOSFile> File = WritableFile(Handle, 0);
  if (!File) return false;
  const TOSSyscalls& Calls = OSSyscalls();
  const off_t Position = Calls.LSeek(File->Fd, 0, SEEK_CUR);
  if (Position < 0 || Calls.FTruncate(File->Fd, Position) != 0) {
    SetOSErrorFromErrno();
    return false;
  }
  return true;
}

bool FileTruncateAtA(TOSFileHandle Handle, LargeInt Size) {
  std::shared_ptr<TOSFile> File = WritableFile(Handle, 0);
  if (!File) return false;
  if (Size < 0 || OSSyscalls().FTruncate(File->Fd, static_cast<off_t>(Size)) != 0) {
    if (Size < 0) errno = EINVAL;
    SetOSErrorFromErrno();
    return false;
  }
  return true;
}

bool FileFlushA(TOSFileHandle Handle) {
  std::shared_ptr<TOSFile> File = FindOSFile(Handle);
  if (!File) return false;
  if (OSSyscalls().FDataSync(File->Fd) != 0) {
    SetOSErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace diridi
