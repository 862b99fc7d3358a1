/*
 * Deletes, renames, replaces, examines and lists files by name through the OSSyscalls table. The
 * changing routines check the name, resolve the case of existing names, take a TRemovalHold on the
 * file and only then touch the directory entry. A rename first tries the system's no-replace call,
 * then falls back to a hard link or a checked rename, and copies the file when the target is on
 * another device. Failures usually pass through Fail, which records the error for the calling
 * thread and yields false.
 */
#include "engine/foundation/os/os_file_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_name_case.h"
#include "engine/foundation/os/os_syscalls.h"

namespace diridi {

namespace {

constexpr const char* kInUse =
    "The file is in use: another handle or process has it open";
constexpr const char* kNulInName = "Invalid file name: it holds a NUL character";

// Holds a file exclusively for the length of a delete or rename, so that the
// name cannot go while a handle anywhere has the file open. Files this layer
// cannot open for reading (no permission, a symbolic link, not a regular
// file) are not held: no handle of this layer can have them open as a table
// file would be.
class TRemovalHold {
 public:
  // Ends in one of three states: held (FFd set), busy (FBusy set), or neither, in which case the
  // caller goes ahead without a lock.
  explicit TRemovalHold(const AnsiString& FileName) {
    const TOSSyscalls& Calls = OSSyscalls();
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes it fail on a symbolic
    // link instead of locking the link's target.
    const int Fd = Calls.Open(FileName.c_str(),
                              O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0);
    if (Fd < 0) return;
    struct stat Info;
    if (Calls.FStat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode)) {
      Calls.Close(Fd);
      return;
    }
    // An flock lock belongs to the open file description, so this conflicts even with a handle of
    // the same process. Failures other than EWOULDBLOCK do not count as busy.
    if (Calls.FLock(Fd, LOCK_EX | LOCK_NB) != 0) {
      // errno is read before Close, which may overwrite it.
      FBusy = errno == EWOULDBLOCK;
      Calls.Close(Fd);
      return;
    }
    FFd = Fd;
  }
  // Closing the descriptor drops the lock, so the hold has to outlive the unlink or rename it
  // guards.
  ~TRemovalHold() {
    if (FFd >= 0) OSSyscalls().Close(FFd);
  }
  TRemovalHold(const TRemovalHold&) = delete;
  TRemovalHold& operator=(const TRemovalHold&) = delete;

  bool Busy() const { return FBusy; }
  int Fd() const { return FFd; }

 private:
  int FFd = -1;
  bool FBusy = false;
};

// Error arrives by value, so cleanup after the failing call cannot alter what is recorded,
// provided the caller saved errno first.
bool Fail(int Error, const char* Text = nullptr) {
  SetOSError(Error, Text);
  return false;
}

// Copies a regular file to a new name on another file system and deletes
// the original; on any failure the original stays and the copy goes.
bool MoveAcrossDevices(const AnsiString& OldName, const AnsiString& NewName, int HeldFd) {
  const TOSSyscalls& Calls = OSSyscalls();
  struct stat Info;
  if (Calls.LStat(OldName.c_str(), &Info) != 0) return Fail(errno);
  if (!S_ISREG(Info.st_mode)) return Fail(EXDEV);  // directories and links stay put

  // Reading through the caller's held descriptor copies the very file that is locked; a negative
  // HeldFd means nothing was held and the file is opened here.
  int Source = HeldFd;
  if (Source < 0) {
    Source = Calls.Open(OldName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0);
    if (Source < 0) return Fail(errno);
  }
  // A held descriptor is owned by the caller's TRemovalHold, which closes it; closing it here too
  // would close the number twice.
  auto CloseSource = [&] {
    if (Source != HeldFd) Calls.Close(Source);
  };
  // O_EXCL makes an existing target fail with EEXIST, so the copy cannot overwrite another file.
  const int Target = Calls.Open(NewName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                                Info.st_mode & 07777);
  if (Target < 0) {
    const int Error = errno;
    CloseSource();
    return Fail(Error);
  }
  // Used only once Target has been created, so the name it unlinks is the copy made here and not a
  // file that was there before.
  auto Abandon = [&](int Error) {
    Calls.Close(Target);
    Calls.Unlink(NewName.c_str());
    CloseSource();
    return Fail(Error);
  };

  constexpr std::size_t kPiece = 65536;
  std::unique_ptr<Byte[]> Buffer(new Byte[kPiece]);
  off_t Offset = 0;
  for (;;) {
    // Reading at an explicit offset does not depend on the descriptor's file position. A file of
    // 150000 bytes arrives at most 65536 at a time, for instance as 65536, 65536 and 18928, and
    // then 0 ends the loop.
    const ssize_t Got = Calls.PRead(Source, Buffer.get(), kPiece, Offset);
    if (Got < 0) {
      if (errno == EINTR) continue;
      return Abandon(errno);
    }
    if (Got == 0) break;
    ssize_t Put = 0;
    // A write may take only part of the piece; Put counts what has gone out, so the next write
    // resumes there.
    while (Put < Got) {
      const ssize_t Moved = Calls.Write(Target, Buffer.get() + Put, static_cast<std::size_t>(Got - Put));
      if (Moved < 0 && errno == EINTR) continue;
      // A write that takes nothing sets no errno and would repeat forever, so it is reported as
      // EIO.
      if (Moved <= 0) return Abandon(Moved < 0 ? errno : EIO);
      Put += Moved;
    }
    Offset += Got;
  }
  const struct timespec Times[2] = {Info.st_atim, Info.st_mtim};
  // The data must reach the disk before the original is unlinked, because from then on the copy is
  // the only one.
  if (Calls.FDataSync(Target) != 0) return Abandon(errno);
  Calls.FUTimens(Target, Times);  // times are a courtesy; the data is what counts
  // Close can still report a failed write. Abandon is not used here because it would close Target
  // a second time.
  if (Calls.Close(Target) != 0 && errno != EINTR) {
    const int Error = errno;
    Calls.Unlink(NewName.c_str());
    CloseSource();
    return Fail(Error);
  }
  CloseSource();
  // If the original cannot be removed, the copy goes instead, so the file does not end up under
  // both names.
  if (Calls.Unlink(OldName.c_str()) != 0) {
    const int Error = errno;
    Calls.Unlink(NewName.c_str());
    return Fail(Error);
  }
  return true;
}

// A rename that refuses an existing target where renameat2 cannot: a hard
// link fails on an existing name by itself; where links are not possible
// either (some file systems, directories) the target is looked up first.
bool RenameWithoutReplaceFallback(const AnsiString& OldName, const AnsiString& NewName, int HeldFd) {
  const TOSSyscalls& Calls = OSSyscalls();
  // Between the link and the unlink the file has both names, so it is reachable under at least one
  // of them throughout.
  if (Calls.Link(OldName.c_str(), NewName.c_str()) == 0) {
    if (Calls.Unlink(OldName.c_str()) == 0) return true;
    const int Error = errno;
    Calls.Unlink(NewName.c_str());
    return Fail(Error);
  }
  // This errno still comes from the failed Link, so no other call may be put in between.
  if (errno == EEXIST) return Fail(EEXIST);
  if (errno == EXDEV) return MoveAcrossDevices(OldName, NewName, HeldFd);
  struct stat Info;
  // LStat does not follow links, so a dangling symbolic link also counts as an existing target.
  // Only ENOENT lets the rename go on.
  if (Calls.LStat(NewName.c_str(), &Info) == 0) return Fail(EEXIST);
  if (errno != ENOENT) return Fail(errno);
  if (Calls.Rename(OldName.c_str(), NewName.c_str()) == 0) return true;
  if (errno == EXDEV) return MoveAcrossDevices(OldName, NewName, HeldFd);
  return Fail(errno);
}

// stat() of the file a name finds, trying other cases only when the name as
// written is missing.
bool StatAnyCase(const AnsiString& FileName, struct stat& Info) {
  if (!IsValidOSFileName(FileName)) return false;
  const TOSSyscalls& Calls = OSSyscalls();
  if (Calls.Stat(FileName.c_str(), &Info) == 0) return true;
  if (errno == ENOENT) {
    const AnsiString Found = ResolveFileNameCase(FileName);
    // The second stat runs only when the lookup found another spelling. ENOENT is then restored,
    // since the lookup may have changed errno.
    if (Found != FileName && Calls.Stat(Found.c_str(), &Info) == 0) return true;
    errno = ENOENT;
  }
  SetOSErrorFromErrno();
  return false;
}

}  // namespace

bool IsValidOSFileName(const AnsiString& FileName) {
  if (FileName.find('\0') == AnsiString::npos) return true;
  return Fail(EINVAL, kNulInName);
}

bool FileDeleteA(const AnsiString& Name) {
  if (!IsValidOSFileName(Name)) return false;
  const AnsiString FileName = ResolveFileNameCase(Name);
  // Hold lives until the function returns, so the lock covers the unlink.
  TRemovalHold Hold(FileName);
  if (Hold.Busy()) return Fail(EWOULDBLOCK, kInUse);
  if (OSSyscalls().Unlink(FileName.c_str()) != 0) return Fail(errno);
  return true;
}

bool FileRenameA(const AnsiString& From, const AnsiString& NewName) {
  if (!IsValidOSFileName(From) || !IsValidOSFileName(NewName)) return false;
  const AnsiString OldName = ResolveFileNameCase(From);
  const AnsiString Existing = ResolveFileNameCase(NewName);
  if (Existing != NewName) {
    // The target exists in another case; only the file itself may take a
    // new spelling of its own name.
    const TOSSyscalls& Calls = OSSyscalls();
    struct stat Source;
    struct stat Target;
    // Equal device and inode numbers show that both names reach one file, as when "Data.dat"
    // becomes "DATA.DAT"; otherwise the target is a different file and the rename is refused.
    if (Calls.LStat(OldName.c_str(), &Source) != 0 || Calls.LStat(Existing.c_str(), &Target) != 0 ||
        Source.st_dev != Target.st_dev || Source.st_ino != Target.st_ino) {
      return Fail(EEXIST);
    }
  }
  TRemovalHold Hold(OldName);
  if (Hold.Busy()) return Fail(EWOULDBLOCK, kInUse);
  if (OSSyscalls().RenameNoReplace(OldName.c_str(), NewName.c_str()) == 0) return true;
  switch (errno) {
    case EXDEV:
      // Fd() is -1 when the file could not be held; the copy then opens the source itself.
      return MoveAcrossDevices(OldName, NewName, Hold.Fd());
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
      // The file system (or kernel) does not know RENAME_NOREPLACE.
      return RenameWithoutReplaceFallback(OldName, NewName, Hold.Fd());
    default:
      return Fail(errno);
  }
}

bool FileReplaceA(const AnsiString& From, const AnsiString& To) {
  if (!IsValidOSFileName(From) || !IsValidOSFileName(To)) return false;
  const AnsiString OldName = ResolveFileNameCase(From);
  const AnsiString NewName = ResolveFileNameCase(To);
  TRemovalHold Hold(OldName);
  if (Hold.Busy()) return Fail(EWOULDBLOCK, kInUse);
  // A target that does not exist cannot be opened, so it is not busy and the call becomes a plain
  // rename.
  TRemovalHold Target(NewName);
  if (Target.Busy()) return Fail(EWOULDBLOCK, kInUse);
  if (OSSyscalls().Rename(OldName.c_str(), NewName.c_str()) != 0) return Fail(errno);
  return true;
}

bool DirectorySyncA(const AnsiString& FileName) {
  if (!IsValidOSFileName(FileName)) return false;
  const std::size_t Slash = FileName.find_last_of('/');
  // "/data/t.dat" gives "/data", "/t.dat" gives "/", and a bare "t.dat" gives ".".
  const AnsiString Directory = Slash == AnsiString::npos ? "." : (Slash == 0 ? "/" : FileName.substr(0, Slash));
  const TOSSyscalls& Calls = OSSyscalls();
  const int Fd = Calls.Open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (Fd < 0) return Fail(errno);
  const bool Synced = Calls.FDataSync(Fd) == 0;
  // Saved before Close can change it; the value matters only when the sync failed.
  const int Error = errno;
  Calls.Close(Fd);
  return Synced || Fail(Error);
}

bool DirectoryExistsA(const AnsiString& Name) {
  if (!IsValidOSFileName(Name) || Name.empty()) return false;
  struct stat Info;
  // A failed stat records no last OS error here; callers that need a reason set their own.
  return OSSyscalls().Stat(Name.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

bool ForceDirectoriesA(const AnsiString& Name) {
  if (!IsValidOSFileName(Name)) return false;
  AnsiString Path = Name;
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  if (Path.empty()) return Fail(ENOENT);
  if (DirectoryExistsA(Path)) return true;
  const std::size_t Slash = Path.find_last_of('/');
  // Parents are made first: "/a/b/c" recurses to "/a/b" and then "/a", stopping at the first that
  // exists, and creates the rest on the way back. A slash at position 0 ends the recursion at the
  // root.
  if (Slash != AnsiString::npos && Slash > 0 && !ForceDirectoriesA(Path.substr(0, Slash))) {
    return false;
  }
  // EEXIST is accepted because another thread or process may have made the directory since the
  // check above; the next check tells a directory from a file of that name.
  if (OSSyscalls().MkDir(Path.c_str(), 0777) != 0 && errno != EEXIST) return Fail(errno);
  if (!DirectoryExistsA(Path)) return Fail(ENOTDIR);
  return true;
}

Integer IsFileReadOnly(const AnsiString& FileName) {
  struct stat Info;
  if (!StatAnyCase(FileName, Info)) return -1;
  // Mode 0444 gives 1, while 0644 gives 0 because the owner may write.
  return (Info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? 1 : 0;
}

Integer FileAgeA(const AnsiString& FileName) {
  struct stat Info;
  if (!StatAnyCase(FileName, Info)) return -1;
  if (S_ISDIR(Info.st_mode)) {
    SetOSError(EISDIR);
    return -1;
  }
  struct tm Local;
  if (localtime_r(&Info.st_mtime, &Local) == nullptr) return 0x00210000;  // 1 Jan 1980
  const int Year = Local.tm_year + 1900;
  if (Year < 1980) return 0x00210000;
  // Years from 2044 on set the top bit, so valid results can be negative: callers must compare
  // with -1, not test for below zero.
  if (Year > 2107) return static_cast<Integer>(0xFF9FBF7DU);  // 31 Dec 2107 23:59:58
  // The time 10:30:20 fills the low 16 bits with 10 << 11, 30 << 5 and 20 / 2, which is 0x53CA. A
  // leap second of 60 is cut to 59 so that the field stays at 29 or less.
  const std::uint32_t Packed = (static_cast<std::uint32_t>(Year - 1980) << 25) |
                               (static_cast<std::uint32_t>(Local.tm_mon + 1) << 21) |
                               (static_cast<std::uint32_t>(Local.tm_mday) << 16) |
                               (static_cast<std::uint32_t>(Local.tm_hour) << 11) |
                               (static_cast<std::uint32_t>(Local.tm_min) << 5) |
                               (static_cast<std::uint32_t>(std::min(Local.tm_sec, 59)) / 2);
  return static_cast<Integer>(Packed);
}

bool FileExistsA(const AnsiString& FileName) { return FileAgeA(FileName) != -1; }

bool GetFileList(std::vector<AnsiString>& Strings, const AnsiString& Mask, bool WithExtensions) {
  Strings.clear();
  if (!IsValidOSFileName(Mask)) return false;
  AnsiString Directory;
  AnsiString Pattern;
  SplitOSPath(Mask, Directory, Pattern);

  const TOSSyscalls& Calls = OSSyscalls();
  DIR* Listing = Calls.OpenDir(Directory.c_str());
  if (Listing == nullptr) {
    SetOSErrorFromErrno();
    return false;
  }
  // Entry names are relative to the listed directory, so fstatat needs its descriptor. Listing
  // owns that descriptor, and CloseDir ends it.
  const int DirFd = ::dirfd(Listing);
  while (const dirent* Entry = Calls.ReadDir(Listing)) {
    const AnsiString Name(Entry->d_name);
    if (Name == "." || Name == ".." || !FileMaskMatches(Pattern, Name)) continue;
    bool IsDirectory = Entry->d_type == DT_DIR;
    // Some file systems report no entry type, and a link has to be followed: a link to a directory
    // is left out, while a dangling link fails the stat and is listed.
    if (Entry->d_type == DT_UNKNOWN || Entry->d_type == DT_LNK) {
      struct stat Info;
      IsDirectory = ::fstatat(DirFd, Entry->d_name, &Info, 0) == 0 && S_ISDIR(Info.st_mode);
    }
    if (IsDirectory) continue;
    if (WithExtensions) {
      Strings.push_back(Name);
    } else {
      const std::size_t Dot = Name.rfind('.');
      // Only the last extension goes: "a.tar.gz" becomes "a.tar". "t.dat" and "t.idx" both become
      // "t", and duplicates are kept.
      Strings.push_back(Dot == AnsiString::npos ? Name : Name.substr(0, Dot));
    }
  }
  Calls.CloseDir(Listing);
  std::sort(Strings.begin(), Strings.end(), FileNameLessIgnoringCase);
  return true;
}

}  // namespace diridi
