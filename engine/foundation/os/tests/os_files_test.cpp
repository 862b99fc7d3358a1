/*
 * Exercises the file functions on real files in a scratch directory: reading and writing, share
 * modes, temporary files, deletes and renames, and failures. Each test checks the result of a call
 * and, where a refusal matters, the OS error or the engine code made from it, read straight after
 * the failing call. One table of share cases drives two tests, first with both handles in this
 * process, then with the first handle in a child. Tests of rare conditions swap entries in the
 * syscall table, so that the file functions run their usual path over a call that fails, falls
 * short or records its flags.
 */
#include "engine/foundation/os/os_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_file_names.h"
#include "engine/foundation/os/os_range_locks.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi {
namespace {

using testing::ReadWholeFile;
using testing::TChildProcess;
using testing::TScratchDir;
using testing::WriteWholeFile;

class OSFiles : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so tests can reuse names such as
  // "12345.tmp" without meeting each other's files.
  TScratchDir FDir;
};

TEST_F(OSFiles, CreateWriteSeekReadTruncate) {
  const std::string Name = FDir.File("data.dat");
  const TOSFileHandle H = FileCreateA(Name, false, false);
  ASSERT_NE(H, InvalidFileHandle) << GetOSErrorMessage();
  EXPECT_GT(H, 0);
  EXPECT_EQ(FileWriteA(H, "0123456789", 10), 10);
  EXPECT_EQ(FileSizeA(H), 10);
  // Origin 2 counts from the end: 10 - 4 = 6, which leaves four bytes for the next read. Below,
  // origin 0 counts from the start and 1 from the current position.
  EXPECT_EQ(FileSeekA(H, 2, -4), 6);  // from the end, as repair does
  char Buffer[16] = {};
  EXPECT_EQ(FileReadA(H, Buffer, 16), 4);  // short only at the end
  EXPECT_STREQ(Buffer, "6789");
  EXPECT_EQ(FileReadA(H, Buffer, 16), 0);
  EXPECT_EQ(FileSeekA(H, 0, 3), 3);
  EXPECT_EQ(FileSeekA(H, 1, 2), 5);
  // The call takes no length: it cuts at the current position, which the two seeks above set to 3
  // + 2 = 5.
  EXPECT_TRUE(FileTruncateA(H));
  EXPECT_EQ(FileSizeA(H), 5);
  // The file ends at 5, so bytes 5 to 99 become the hole and the size is 100 + 2 = 102. The read
  // at 99 then gets one zero of the hole before "AB".
  EXPECT_EQ(FileWriteAtA(H, "AB", 2, 100), 2);  // beyond the end: a hole of zeros
  EXPECT_EQ(FileSizeA(H), 102);
  EXPECT_EQ(FileSeekA(H, 1, 0), 5);  // positioned calls leave the position alone
  EXPECT_EQ(FileReadAtA(H, Buffer, 3, 99), 3);
  EXPECT_EQ(std::memcmp(Buffer, "\0AB", 3), 0);
  EXPECT_TRUE(FileFlushA(H));
  // 7 is no valid origin, and the seek reports that with -1 because 0 is a valid position.
  EXPECT_EQ(FileSeekA(H, 7, 0), -1);
  EXPECT_EQ(GetOSError(), EINVAL);
  EXPECT_TRUE(FileCloseA(H));
  EXPECT_FALSE(FileCloseA(H));
  EXPECT_EQ(OSErrorToEngineError(), 11014);
  EXPECT_EQ(ReadWholeFile(Name).substr(0, 5), "01234");
}

TEST_F(OSFiles, OpenFailuresCarryTheirEngineCodes) {
  EXPECT_EQ(FileOpenA(FDir.File("missing.dat"), false, false, false, false), InvalidFileHandle);
  EXPECT_EQ(GetOSError(), ENOENT);
  EXPECT_EQ(OSErrorToEngineError(), 11010);
  // A missing directory gives the same engine code as a missing file, even though the open here is
  // read-only and could create nothing.
  EXPECT_EQ(FileOpenA(FDir.File("nodir/x.dat"), true, false, false, false), InvalidFileHandle);
  EXPECT_EQ(OSErrorToEngineError(), 11010);
  EXPECT_EQ(FileOpenA(FDir.Path(), true, false, false, false), InvalidFileHandle);  // a directory
  EXPECT_EQ(OSErrorToEngineError(), 11013);
}

TEST_F(OSFiles, CreateNewReservesOnlyAFreeName) {
  EXPECT_TRUE(FileCreateNewA(FDir.File("free.tmp")));
  EXPECT_EQ(ReadWholeFile(FDir.File("free.tmp")), "");
  WriteWholeFile(FDir.File("Taken.tmp"), "kept");
  // The first name was taken by the call above. The others differ from the file on disk in case at
  // most, and are still refused: a free name must be free whatever its case.
  for (const char* Name : {"free.tmp", "Taken.tmp", "TAKEN.TMP", "taken.tmp"}) {
    EXPECT_FALSE(FileCreateNewA(FDir.File(Name))) << Name;
    EXPECT_EQ(GetOSError(), EEXIST) << Name;
  }
  EXPECT_EQ(ReadWholeFile(FDir.File("Taken.tmp")), "kept");
  EXPECT_FALSE(FileCreateNewA(FDir.File("nodir/x.tmp")));
  EXPECT_EQ(OSErrorToEngineError(), 11010);
}

TEST_F(OSFiles, AReadOnlyHandleRefusesToWrite) {
  const std::string Name = FDir.File("ro.dat");
  WriteWholeFile(Name, "abc");
  const TOSFileHandle H = FileOpenA(Name, true, false, false, false);
  ASSERT_NE(H, InvalidFileHandle);
  EXPECT_EQ(FileWriteA(H, "x", 1), -1);
  EXPECT_EQ(OSErrorToEngineError(), 11013);
  // Truncation counts as writing, and so does the positioned write below; the final read shows
  // that none of the three changed the file.
  EXPECT_FALSE(FileTruncateA(H));
  EXPECT_EQ(FileWriteAtA(H, "x", 1, 0), -1);
  FileCloseA(H);
  EXPECT_EQ(ReadWholeFile(Name), "abc");
}

TEST_F(OSFiles, ATemporaryFileIsPrivateAndReplacesOnlyTheUsersOwnFile) {
  const std::string Name = FDir.File("12345.tmp");
  const TOSFileHandle H = FileCreateA(Name, true, false);
  ASSERT_NE(H, InvalidFileHandle);
  struct stat Info;
  ASSERT_EQ(::stat(Name.c_str(), &Info), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(Info.st_mode & 0777, 0600u);
  EXPECT_EQ(FileWriteA(H, "temp", 4), 4);
  FileCloseA(H);

  // A stale file of a crashed run is the user's own: it is replaced.
  ASSERT_EQ(::chmod(Name.c_str(), 0644), 0);
  // The mode was loosened to 0644 first, so finding 0600 afterwards shows that the old file's
  // permissions do not survive the replacement.
  const TOSFileHandle Again = FileCreateA(Name, true, false);
  ASSERT_NE(Again, InvalidFileHandle);
  EXPECT_EQ(FileSizeA(Again), 0);
  FileCloseA(Again);
  ASSERT_EQ(::stat(Name.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);

  // A link planted under the name is not followed; the file behind it stays.
  const std::string Victim = FDir.File("victim.dat");
  WriteWholeFile(Victim, "keep me");
  const std::string Planted = FDir.File("12346.tmp");
  ASSERT_EQ(::symlink(Victim.c_str(), Planted.c_str()), 0);
  EXPECT_EQ(FileCreateA(Planted, true, false), InvalidFileHandle);
  // Nor is a second name of another file.
  const std::string Linked = FDir.File("12347.tmp");
  // The hard link has the right owner and is a regular file, so only its link count of 2 tells it
  // from a stale temporary file. Emptying it would empty the victim too.
  ASSERT_EQ(::link(Victim.c_str(), Linked.c_str()), 0);
  EXPECT_EQ(FileCreateA(Linked, true, false), InvalidFileHandle);
  EXPECT_EQ(GetOSError(), EACCES);
  EXPECT_EQ(ReadWholeFile(Victim), "keep me");

  // A plain create replaces whatever is there.
  WriteWholeFile(Name, "old contents");
  const TOSFileHandle Plain = FileCreateA(Name, false, false);
  ASSERT_NE(Plain, InvalidFileHandle);
  EXPECT_EQ(FileSizeA(Plain), 0);
  FileCloseA(Plain);
}

TEST_F(OSFiles, ATemporaryFileNeverReplacesAnotherUsersFile) {
  // Only root can be relied on to change a file's owner. Root is also not held back by permission
  // bits, so the refusal below has to rest on who owns the file.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give a file away";
  const std::string Name = FDir.File("12345.tmp");
  WriteWholeFile(Name, "theirs");
  ASSERT_EQ(::chown(Name.c_str(), 65534, 65534), 0);
  EXPECT_EQ(FileCreateA(Name, true, false), InvalidFileHandle);
  EXPECT_EQ(GetOSError(), EACCES);
  EXPECT_EQ(ReadWholeFile(Name), "theirs");
}

// First open, second open, and whether the second is let in. The same rules
// hold between two handles of one process and between two processes.
struct ShareCase {
  bool FirstReadOnly;
  TFileShareMode First;
  bool SecondReadOnly;
  TFileShareMode Second;
  // Expected result of the second open while the first handle is still held; the first open must
  // succeed in every case.
  bool Allowed;
};

constexpr TFileShareMode S = TFileShareMode::Shared;
constexpr TFileShareMode W = TFileShareMode::DenyWrite;
constexpr TFileShareMode X = TFileShareMode::Exclusive;

// A pair is refused if either side is exclusive, or if one side can write while the other denies
// writing, in whichever order they come. Read-only W then read-write S fails because the second
// wants to write; read-write S then read-only W fails because the first already can. Two read-only
// W handles get along, since neither writes.
const ShareCase kShareCases[] = {
    {false, S, false, S, true},  {true, S, true, S, true},    {false, S, true, X, false},
    {true, X, true, S, false},   {true, X, true, X, false},   {false, X, true, W, false},
    {true, W, true, S, true},    {true, W, false, S, false},  {true, W, true, W, true},
    {false, S, true, W, false},  {true, S, true, W, true},    {false, W, true, W, false},
    {true, W, false, W, false},  {false, S, false, S, true},
};

std::string Describe(const ShareCase& C) {
  auto Mode = [](bool ReadOnly, TFileShareMode M) {
    return std::string(ReadOnly ? "read " : "read-write ") +
           (M == S ? "shared" : M == W ? "deny-write" : "exclusive");
  };
  return Mode(C.FirstReadOnly, C.First) + " then " + Mode(C.SecondReadOnly, C.Second);
}

TEST_F(OSFiles, ShareModesBetweenHandlesOfOneProcess) {
  const std::string Name = FDir.File("shared.dat");
  WriteWholeFile(Name, "x");
  for (const ShareCase& C : kShareCases) {
    const TOSFileHandle A = FileOpenShared(Name, C.FirstReadOnly, C.First);
    ASSERT_NE(A, InvalidFileHandle) << Describe(C);
    const TOSFileHandle B = FileOpenShared(Name, C.SecondReadOnly, C.Second);
    EXPECT_EQ(B != InvalidFileHandle, C.Allowed) << Describe(C);
    if (B == InvalidFileHandle) {
      EXPECT_EQ(GetOSError(), EWOULDBLOCK) << Describe(C);
      EXPECT_EQ(OSErrorToEngineError(), 11013);
    } else {
      FileCloseA(B);
    }
    // All cases use the same file, so a handle left open here would decide the outcome of the next
    // case.
    FileCloseA(A);
  }
}

TEST_F(OSFiles, ShareModesBetweenProcesses) {
  const std::string Name = FDir.File("shared.dat");
  WriteWholeFile(Name, "x");
  for (const ShareCase& C : kShareCases) {
    // The child opens first, reports 'O' or 'F', and then blocks in Receive so that its handle
    // stays open while the parent tries. It never closes the handle: the end of the process
    // releases it.
    TChildProcess Child([&](TChildProcess::TChannel& Parent) {
      const TOSFileHandle A = FileOpenShared(Name, C.FirstReadOnly, C.First);
      Parent.Send(A == InvalidFileHandle ? 'F' : 'O');
      Parent.Receive();
      return 0;
    });
    ASSERT_EQ(Child.Channel().Receive(), 'O') << Describe(C);
    const TOSFileHandle B = FileOpenShared(Name, C.SecondReadOnly, C.Second);
    EXPECT_EQ(B != InvalidFileHandle, C.Allowed) << Describe(C);
    if (B != InvalidFileHandle) FileCloseA(B);
    Child.Channel().Send('x');
    // Waiting for the exit, not just sending the byte, makes sure the child's hold is gone before
    // the next case opens the file.
    EXPECT_EQ(Child.Wait(), 0);
  }
}

TEST_F(OSFiles, AnExclusiveHolderKeepsOthersOutAndTheFileIntact) {
  const std::string Name = FDir.File("table.dat");
  WriteWholeFile(Name, "precious contents");
  TChildProcess Child([&](TChildProcess::TChannel& Parent) {
    const TOSFileHandle A = FileOpenA(Name, false, true, false, false);
    Parent.Send(A == InvalidFileHandle ? 'F' : 'O');
    Parent.Receive();
    return 0;
  });
  ASSERT_EQ(Child.Channel().Receive(), 'O');
  EXPECT_EQ(FileOpenA(Name, false, false, false, false), InvalidFileHandle);
  EXPECT_EQ(OSErrorToEngineError(), 11013);
  EXPECT_EQ(FileOpenA(Name, true, false, false, false), InvalidFileHandle);
  // A create must get its locks before it truncates. If it emptied the file first, the refusal
  // would come too late and the contents check below would fail.
  EXPECT_EQ(FileCreateA(Name, false, false), InvalidFileHandle);  // would empty it
  EXPECT_EQ(OSErrorToEngineError(), 11013);
  EXPECT_FALSE(FileDeleteA(Name));
  EXPECT_EQ(OSErrorToEngineError(), 11013);
  EXPECT_FALSE(FileRenameA(Name, FDir.File("moved.dat")));
  EXPECT_EQ(ReadWholeFile(Name), "precious contents");
  Child.Channel().Send('x');
  EXPECT_EQ(Child.Wait(), 0);
  // The child exited without closing its handle, so this open also shows that a dead holder leaves
  // no lock behind.
  const TOSFileHandle Mine = FileOpenA(Name, false, true, false, false);
  EXPECT_NE(Mine, InvalidFileHandle);
  FileCloseA(Mine);
}

TEST_F(OSFiles, AFileThatIsOpenCanBeNeitherDeletedNorRenamed) {
  const std::string Name = FDir.File("open.dat");
  WriteWholeFile(Name, "data");
  // Even a read-only handle that shares with everyone is enough to block a delete or rename, and
  // the handle's own process gets no exception.
  const TOSFileHandle H = FileOpenA(Name, true, false, false, false);
  ASSERT_NE(H, InvalidFileHandle);
  EXPECT_FALSE(FileDeleteA(Name));
  EXPECT_EQ(GetOSError(), EWOULDBLOCK);
  EXPECT_FALSE(FileRenameA(Name, FDir.File("other.dat")));
  EXPECT_TRUE(FileExistsA(Name));
  FileCloseA(H);
  EXPECT_TRUE(FileRenameA(Name, FDir.File("other.dat")));
  EXPECT_TRUE(FileDeleteA(FDir.File("other.dat")));
  EXPECT_FALSE(FileDeleteA(FDir.File("other.dat")));
  EXPECT_EQ(OSErrorToEngineError(), 11010);
}

TEST_F(OSFiles, AFailedWriteReportsTheOSReason) {
  TScopedOSSyscalls Restore;
  // Created while the real calls are still in place, so the only thing that fails below is the
  // write.
  const TOSFileHandle H = FileCreateA(FDir.File("full.dat"), false, false);
  ASSERT_NE(H, InvalidFileHandle);
  OSSyscalls().Write = [](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EQ(FileWriteA(H, "abc", 3), -1);
  EXPECT_EQ(GetOSError(), ENOSPC);
  EXPECT_EQ(OSErrorToEngineError(), 11047);
  EXPECT_FALSE(GetOSErrorMessage().empty());
  // A write that moves some bytes and then fails is a failure, not a count.
  static int Calls = 0;
  // A static keeps its value when the test is repeated in one process, so it is set back before
  // use. It is static at all so that the lambda can use it without a capture.
  Calls = 0;
  OSSyscalls().Write = [](int Fd, const void* Buffer, std::size_t Count) -> ssize_t {
    // The first call moves one byte, "a", and the next fails with EIO. FileWriteA must then return
    // -1, not 1.
    if (Calls++ == 0) return DefaultOSSyscalls().Write(Fd, Buffer, Count > 1 ? 1 : Count);
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(FileWriteA(H, "abc", 3), -1);
  EXPECT_EQ(GetOSError(), EIO);
  FileCloseA(H);
}

TEST_F(OSFiles, ShortReadsAndWritesAreCompleted) {
  TScopedOSSyscalls Restore;
  const TOSFileHandle H = FileCreateA(FDir.File("short.dat"), false, false);
  ASSERT_NE(H, InvalidFileHandle);
  OSSyscalls().Write = [](int Fd, const void* Buffer, std::size_t Count) -> ssize_t {
    // At most 3 bytes go out per call, so ten bytes need four calls: 3, 3, 3 and 1. Reads are
    // capped at 2 and need five.
    return DefaultOSSyscalls().Write(Fd, Buffer, Count > 3 ? 3 : Count);
  };
  OSSyscalls().Read = [](int Fd, void* Buffer, std::size_t Count) -> ssize_t {
    return DefaultOSSyscalls().Read(Fd, Buffer, Count > 2 ? 2 : Count);
  };
  EXPECT_EQ(FileWriteA(H, "abcdefghij", 10), 10);
  // The write left the position at 10, the end of the file; without this seek the read would find
  // nothing.
  FileSeekA(H, 0, 0);
  char Buffer[11] = {};
  EXPECT_EQ(FileReadA(H, Buffer, 10), 10);
  EXPECT_STREQ(Buffer, "abcdefghij");
  FileCloseA(H);
}

TEST_F(OSFiles, EveryDescriptorIsClosedOnExec) {
  TScopedOSSyscalls Restore;
  static int SeenFlags = 0;
  SeenFlags = 0;
  OSSyscalls().Open = [](const char* Path, int Flags, mode_t Mode) {
    SeenFlags |= Flags;
    // The flags of all opens are ORed together, so one good open would hide a bad one. This extra
    // bit marks an open without O_CLOEXEC and, once set, stays set.
    if ((Flags & O_CLOEXEC) == 0) SeenFlags |= 0x40000000;
    return DefaultOSSyscalls().Open(Path, Flags, Mode);
  };
  const TOSFileHandle H = FileCreateA(FDir.File("c.dat"), false, false);
  ASSERT_NE(H, InvalidFileHandle);
  FileCloseA(H);
  const TOSFileHandle R = FileOpenA(FDir.File("c.dat"), true, false, false, false);
  ASSERT_NE(R, InvalidFileHandle);
  ASSERT_TRUE(FileLockRegion(R, 1, 1));  // through a second descriptor
  FileCloseA(R);
  // Shows that the replaced Open really ran; otherwise the check below would pass without having
  // seen a single open.
  EXPECT_NE(SeenFlags, 0);
  EXPECT_EQ(SeenFlags & 0x40000000, 0);
}

}  // namespace
}  // namespace diridi
