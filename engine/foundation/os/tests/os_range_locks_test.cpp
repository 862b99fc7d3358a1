#include "engine/foundation/os/os_range_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_files.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi {
namespace {

using testing::TChildProcess;
using testing::TScratchDir;

constexpr LargeInt kTop = 0x7FFFFFFFFFFFFFFFLL;           // the engine's FileLockByte
constexpr LargeInt kLockFileRegion = 0x7FFFFFFFFFFF0000LL;  // lock-file write lock, 65,535 bytes

class RangeLocks : public ::testing::Test {
 protected:
  RangeLocks() : FFile(FDir.File("table.dat")) { testing::WriteWholeFile(FFile, "contents"); }

  TOSFileHandle Open(bool ReadOnly = false) {
    const TOSFileHandle Handle = FileOpenA(FFile, ReadOnly, false, false, false);
    EXPECT_NE(Handle, InvalidFileHandle) << GetOSErrorMessage();
    return Handle;
  }

  TScratchDir FDir;
  std::string FFile;
};

TEST_F(RangeLocks, SecondHandleOfTheSameProcessFailsAtOnce) {
  const TOSFileHandle A = Open();
  const TOSFileHandle B = Open();
  ASSERT_TRUE(FileLockRegion(A, 100, 10));
  EXPECT_FALSE(FileLockRegion(B, 105, 10));
  EXPECT_EQ(GetOSError(), EWOULDBLOCK);
  EXPECT_EQ(OSErrorToEngineError(), 11013);
  EXPECT_TRUE(FileLockRegion(B, 110, 10));  // adjacent, not overlapping
  EXPECT_TRUE(FileCloseA(A));
  EXPECT_TRUE(FileCloseA(B));
}

TEST_F(RangeLocks, OverlapsAreRefusedWhateverTheirShape) {
  const TOSFileHandle A = Open();
  const TOSFileHandle B = Open();
  ASSERT_TRUE(FileLockRegion(A, 1000, 100));  // bytes 1000..1099
  struct Case {
    LargeInt Offset;
    LargeInt Length;
    bool Free;
  };
  const Case Cases[] = {
      {900, 100, true},    // ends just before
      {1100, 5, true},     // starts just after
      {900, 101, false},   // touches the first byte
      {1099, 1, false},    // the last byte
      {1010, 10, false},   // inside
      {500, 2000, false},  // around
      {1000, 100, false},  // the same range
  };
  for (const Case& C : Cases) {
    for (TOSFileHandle Handle : {A, B}) {  // the holder itself may not overlap either
      const bool Got = FileLockRegion(Handle, C.Offset, C.Length);
      EXPECT_EQ(Got, C.Free) << C.Offset << "+" << C.Length << " through handle " << Handle;
      if (Got) {
        ASSERT_TRUE(FileUnlockRegion(Handle, C.Offset, C.Length));
      }
    }
  }
  FileCloseA(A);
  FileCloseA(B);
}

TEST_F(RangeLocks, OnlyTheExactRangeOfTheSameHandleUnlocks) {
  const TOSFileHandle A = Open();
  const TOSFileHandle B = Open();
  ASSERT_TRUE(FileLockRegion(A, 100, 10));
  EXPECT_FALSE(FileUnlockRegion(A, 100, 1));   // shorter
  EXPECT_FALSE(FileUnlockRegion(A, 101, 9));   // inside
  EXPECT_FALSE(FileUnlockRegion(B, 100, 10));  // another handle
  EXPECT_EQ(GetOSError(), ENOLCK);
  EXPECT_FALSE(FileLockRegion(B, 100, 10));  // all of that left it locked
  EXPECT_TRUE(FileUnlockRegion(A, 100, 10));
  EXPECT_FALSE(FileUnlockRegion(A, 100, 10));  // not counted: once only
  EXPECT_TRUE(FileLockRegion(B, 100, 10));
  FileCloseA(A);
  FileCloseA(B);
}

TEST_F(RangeLocks, TheEngineLockLayoutNearTheTopOfTheOffsets) {
  const TOSFileHandle A = Open();
  const TOSFileHandle B = Open();
  // Reader bytes of the lock-file region pass each other, the writer's whole
  // region meets them all.
  EXPECT_TRUE(FileLockRegion(A, kLockFileRegion + 5, 1));
  EXPECT_TRUE(FileLockRegion(B, kLockFileRegion + 6, 1));
  EXPECT_FALSE(FileLockRegion(B, kLockFileRegion, 65535));
  EXPECT_TRUE(FileLockRegion(A, 0x7FFFFFFFFFFFFFFELL, 1));
  EXPECT_FALSE(FileLockRegion(B, 0x7FFFFFFFFFFFFFFELL, 1));
  EXPECT_TRUE(FileLockRegion(B, kTop, 1));
  EXPECT_TRUE(FileUnlockRegion(A, 0x7FFFFFFFFFFFFFFELL, 1));
  EXPECT_TRUE(FileUnlockRegion(B, kTop, 1));
  // A range that runs past 2^63 - 1 is held as far as offsets go.
  EXPECT_TRUE(FileLockRegion(A, kTop - 1, 10));
  EXPECT_FALSE(FileLockRegion(B, kTop, 1));
  EXPECT_TRUE(FileUnlockRegion(A, kTop - 1, 10));
  EXPECT_TRUE(FileLockRegion(B, kTop, 1));
  FileCloseA(A);
  FileCloseA(B);
}

TEST_F(RangeLocks, BadRangesAndHandlesAreRefused) {
  const TOSFileHandle A = Open();
  EXPECT_FALSE(FileLockRegion(A, -1, 1));
  EXPECT_EQ(GetOSError(), EINVAL);
  EXPECT_FALSE(FileLockRegion(A, 0, 0));
  EXPECT_FALSE(FileLockRegion(A, 0, -5));
  EXPECT_FALSE(FileLockRegion(A, ShareRegionStart + 10, 1));  // the share-mode band
  EXPECT_FALSE(FileLockRegion(A, ShareRegionStart - 1, 2));
  EXPECT_TRUE(FileLockRegion(A, ShareRegionStart - 1, 1));
  FileCloseA(A);
  EXPECT_FALSE(FileLockRegion(A, 0, 1));
  EXPECT_EQ(GetOSError(), EBADF);
  EXPECT_EQ(OSErrorToEngineError(), 11014);
}

TEST_F(RangeLocks, ClosingAHandleReleasesItsOwnLocksOnly) {
  const TOSFileHandle A = Open();
  const TOSFileHandle B = Open();
  ASSERT_TRUE(FileLockRegion(A, 10, 1));
  ASSERT_TRUE(FileLockRegion(B, 20, 1));
  FileCloseA(A);
  const TOSFileHandle C = Open();
  EXPECT_TRUE(FileLockRegion(C, 10, 1));
  EXPECT_FALSE(FileLockRegion(C, 20, 1));
  FileCloseA(B);
  FileCloseA(C);
}

TEST_F(RangeLocks, ThreadsWithTheirOwnHandlesExcludeEachOther) {
  std::atomic<int> Inside{0};
  std::atomic<bool> Overlapped{false};
  std::atomic<int> Entries{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T) {
    Threads.emplace_back([&, T] {
      const TOSFileHandle Handle = FileOpenA(FFile, T % 2 == 0, false, false, false);
      for (int I = 0; I < 2000; ++I) {
        if (!FileLockRegion(Handle, kTop - 3, 2)) continue;
        if (++Inside != 1) Overlapped = true;
        ++Entries;
        --Inside;
        FileUnlockRegion(Handle, kTop - 3, 2);
      }
      FileCloseA(Handle);
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  EXPECT_FALSE(Overlapped);
  EXPECT_GT(Entries, 0);
}

// The locks of one process as another process sees them. The child is forked
// before the parent opens or locks anything, so it knows nothing of the
// parent's ranges except what the OS tells it, and the other way round.
TEST_F(RangeLocks, AnotherProcessFailsAtOnceAndAnUnrelatedCloseKeepsTheLock) {
  TChildProcess Child([this](TChildProcess::TChannel& Parent) {
    const TOSFileHandle Holder = FileOpenA(FFile, false, false, false, false);
    const TOSFileHandle Other = FileOpenA(FFile, false, false, false, false);
    if (Holder == InvalidFileHandle || Other == InvalidFileHandle) return 1;
    if (!FileLockRegion(Holder, 0x7FFFFFFFFFFFFFFELL, 1)) return 2;
    if (!FileLockRegion(Holder, 4096, 100)) return 3;
    if (FileLockRegion(Other, 4096, 1)) return 4;  // a second handle of this process
    Parent.Send('L');
    if (Parent.Receive() != 'C') return 5;
    if (!FileCloseA(Other)) return 6;  // unrelated to the holder's locks
    Parent.Send('c');
    if (Parent.Receive() != 'U') return 7;
    if (!FileUnlockRegion(Holder, 4096, 100)) return 8;
    Parent.Send('u');
    Parent.Receive();
    return 0;
  });
  ASSERT_EQ(Child.Channel().Receive(), 'L');
  const TOSFileHandle Mine = Open();
  EXPECT_FALSE(FileLockRegion(Mine, 0x7FFFFFFFFFFFFFFELL, 1));
  EXPECT_EQ(GetOSError(), EWOULDBLOCK);
  EXPECT_FALSE(FileLockRegion(Mine, 4100, 1));
  EXPECT_TRUE(FileLockRegion(Mine, 4196, 1));
  Child.Channel().Send('C');
  ASSERT_EQ(Child.Channel().Receive(), 'c');
  EXPECT_FALSE(FileLockRegion(Mine, 4100, 1)) << "closing another handle dropped the lock";
  EXPECT_FALSE(FileLockRegion(Mine, 0x7FFFFFFFFFFFFFFELL, 1));
  Child.Channel().Send('U');
  ASSERT_EQ(Child.Channel().Receive(), 'u');
  EXPECT_TRUE(FileLockRegion(Mine, 4100, 1));
  EXPECT_FALSE(FileLockRegion(Mine, 0x7FFFFFFFFFFFFFFELL, 1));
  Child.Channel().Send('x');
  EXPECT_EQ(Child.Wait(), 0);
  // The child has gone, and its locks with it.
  EXPECT_TRUE(FileLockRegion(Mine, 0x7FFFFFFFFFFFFFFELL, 1));
  FileCloseA(Mine);
}

TEST_F(RangeLocks, AReadOnlyHandleStillTakesAnExclusiveLock) {
  TChildProcess Child([this](TChildProcess::TChannel& Parent) {
    const TOSFileHandle Reader = FileOpenA(FFile, true, false, false, false);
    if (Reader == InvalidFileHandle) return 1;
    if (!FileLockRegion(Reader, 500, 10)) return 2;
    Parent.Send('L');
    Parent.Receive();
    return 0;
  });
  ASSERT_EQ(Child.Channel().Receive(), 'L');
  const TOSFileHandle Writer = Open(false);
  const TOSFileHandle Reader = Open(true);
  EXPECT_FALSE(FileLockRegion(Writer, 505, 1));
  EXPECT_FALSE(FileLockRegion(Reader, 505, 1)) << "two read-only handles must still exclude each other";
  EXPECT_TRUE(FileLockRegion(Reader, 510, 1));
  EXPECT_TRUE(FileUnlockRegion(Reader, 510, 1));
  Child.Channel().Send('x');
  EXPECT_EQ(Child.Wait(), 0);
  FileCloseA(Writer);
  FileCloseA(Reader);
}

// Where a file cannot be opened for writing at all, a read-only handle falls
// back to read locks: writers elsewhere and handles of its own process are
// still kept out.
TEST_F(RangeLocks, UnwritableFileFallsBackToReadLocks) {
  // Forked first, so that the child's own table knows nothing of the
  // parent's ranges and only the OS can refuse it.
  TChildProcess Child([this](TChildProcess::TChannel& Parent) {
    if (Parent.Receive() != 'L') return 1;
    const TOSFileHandle Writer = FileOpenA(FFile, false, false, false, false);
    if (Writer == InvalidFileHandle) return 2;
    if (FileLockRegion(Writer, 705, 1)) return 3;
    if (!FileLockRegion(Writer, 710, 1)) return 4;
    return 0;
  });
  TScopedOSSyscalls Restore;
  static int (*RealOpen)(const char*, int, mode_t) = DefaultOSSyscalls().Open;
  OSSyscalls().Open = [](const char* Path, int Flags, mode_t Mode) -> int {
    if ((Flags & O_ACCMODE) != O_RDONLY) {
      errno = EACCES;
      return -1;
    }
    return RealOpen(Path, Flags, Mode);
  };
  const TOSFileHandle Reader = Open(true);
  const TOSFileHandle Reader2 = Open(true);
  ASSERT_TRUE(FileLockRegion(Reader, 700, 10));
  EXPECT_FALSE(FileLockRegion(Reader2, 700, 1));
  OSSyscalls().Open = RealOpen;
  Child.Channel().Send('L');
  EXPECT_EQ(Child.Wait(), 0);
  FileCloseA(Reader);
  FileCloseA(Reader2);
}

TEST_F(RangeLocks, ASecondDescriptorThatCannotBeOpenedForAPassingReasonFailsTheLock) {
  TScopedOSSyscalls Restore;
  static int (*RealOpen)(const char*, int, mode_t) = DefaultOSSyscalls().Open;
  const TOSFileHandle Reader = Open(true);
  OSSyscalls().Open = [](const char* Path, int Flags, mode_t Mode) -> int {
    if ((Flags & O_ACCMODE) != O_RDONLY) {
      errno = EMFILE;
      return -1;
    }
    return RealOpen(Path, Flags, Mode);
  };
  EXPECT_FALSE(FileLockRegion(Reader, 1, 1));
  EXPECT_EQ(OSErrorToEngineError(), 11012);
  OSSyscalls().Open = RealOpen;
  EXPECT_TRUE(FileLockRegion(Reader, 1, 1));  // the next try makes its descriptor
  FileCloseA(Reader);
}

// The OS call of a lock runs outside the process's table of ranges: another
// handle locks other bytes of the file meanwhile, an overlapping range is
// refused while the call is in flight, and a handle closed under the call
// leaves the range free.
TEST_F(RangeLocks, ALockInFlightBlocksOnlyItsOwnBytes) {
  TScopedOSSyscalls Restore;
  static std::atomic<int> Stalled{0};
  static std::atomic<bool> Release{false};
  static int (*RealLock)(int, int, struct flock*) = DefaultOSSyscalls().LockControl;
  Stalled = 0;
  Release = false;
  OSSyscalls().LockControl = [](int Fd, int Command, struct flock* Lock) -> int {
    if (Lock->l_type != F_UNLCK && Lock->l_start == 100) {
      Stalled = 1;
      for (int I = 0; I < 2000 && !Release; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Stalled = 2;
    }
    return RealLock(Fd, Command, Lock);
  };
  const TOSFileHandle First = Open();
  const TOSFileHandle Second = Open();
  for (const bool CloseMeanwhile : {false, true}) {
    SCOPED_TRACE(CloseMeanwhile ? "closed under the call" : "kept open");
    const TOSFileHandle Stalling = Open();
    Stalled = 0;
    Release = false;
    std::atomic<bool> Result{true};
    std::atomic<int> Error{0};
    std::thread Locker([&] {
      Result = FileLockRegion(Stalling, 100, 10);
      Error = OSErrorToEngineError();
    });
    while (Stalled == 0) std::this_thread::yield();
    // Other bytes of the same file go and come while the call waits.
    EXPECT_TRUE(FileLockRegion(First, 200, 10)) << GetOSErrorMessage();
    EXPECT_TRUE(FileUnlockRegion(First, 200, 10)) << GetOSErrorMessage();
    EXPECT_FALSE(FileLockRegion(Second, 105, 1));
    EXPECT_EQ(OSErrorToEngineError(), 11013);
    EXPECT_EQ(Stalled, 1) << "the other locks waited for the stalled call";
    if (CloseMeanwhile) EXPECT_TRUE(FileCloseA(Stalling));
    Release = true;
    Locker.join();
    EXPECT_EQ(Result, !CloseMeanwhile);
    if (CloseMeanwhile) {
      EXPECT_EQ(Error, 11014);  // EBADF: the handle went
      EXPECT_TRUE(FileLockRegion(Second, 100, 10)) << GetOSErrorMessage();
      EXPECT_TRUE(FileUnlockRegion(Second, 100, 10));
    } else {
      EXPECT_FALSE(FileLockRegion(Second, 100, 10));
      EXPECT_TRUE(FileUnlockRegion(Stalling, 100, 10));
      EXPECT_FALSE(FileUnlockRegion(Stalling, 100, 10));  // once only
      EXPECT_TRUE(FileLockRegion(Second, 100, 10)) << GetOSErrorMessage();
      EXPECT_TRUE(FileUnlockRegion(Second, 100, 10));
      FileCloseA(Stalling);
    }
  }
  FileCloseA(First);
  FileCloseA(Second);
}

}  // namespace
}  // namespace diridi
