// Opens that meet a delete, a rename or another open half way. The syscall
// seam holds each opener at the worst moment: between its open() and its
// locks, or between one lock call and the next.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_file_names.h"
#include "engine/foundation/os/os_files.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi {
namespace {

using testing::ReadWholeFile;
using testing::TScratchDir;
using testing::WriteWholeFile;

// --- an open that a delete or rename overtakes -----------------------------

enum class TRival { Delete, Rename };

struct TGapState {
  std::string Target;
  std::string MovedTo;
  TRival Rival = TRival::Delete;
  bool Done = false;
  bool RivalSucceeded = false;
};
TGapState gGap;

// The first open of the target runs the rival to completion right after
// open() returns, before the opener has taken a single lock.
int OpenThenLetRivalIn(const char* Path, int Flags, mode_t Mode) {
  const int Fd = DefaultOSSyscalls().Open(Path, Flags, Mode);
  if (Fd >= 0 && !gGap.Done && gGap.Target == Path) {
    gGap.Done = true;
    gGap.RivalSucceeded = gGap.Rival == TRival::Delete ? FileDeleteA(gGap.Target)
                                                       : FileRenameA(gGap.Target, gGap.MovedTo);
  }
  return Fd;
}

TEST(OSFileRaces, AnOpenNeverKeepsAFileThatLostItsNameInTheGap) {
  const struct {
    TRival Rival;
    bool Create;
  } Cases[] = {
      {TRival::Delete, false},
      {TRival::Delete, true},
      {TRival::Rename, false},
      {TRival::Rename, true},
  };
  for (const auto& C : Cases) {
    const std::string Label = std::string(C.Rival == TRival::Delete ? "delete" : "rename") +
                              (C.Create ? " during a create" : " during an open");
    TScratchDir Dir;
    const std::string Name = Dir.File("table.dat");
    WriteWholeFile(Name, "old contents");
    gGap = TGapState{Name, Dir.File("moved.dat"), C.Rival};
    TOSFileHandle H;
    {
      TScopedOSSyscalls Restore;
      OSSyscalls().Open = OpenThenLetRivalIn;
      H = C.Create ? FileCreateA(Name, false, false) : FileOpenShared(Name, false, TFileShareMode::Shared);
    }
    ASSERT_TRUE(gGap.Done) << Label;
    ASSERT_TRUE(gGap.RivalSucceeded) << Label;  // it came first: the opener held nothing yet
    if (C.Create) {
      // The create starts again and makes the file the name now gives.
      ASSERT_NE(H, InvalidFileHandle) << Label << ": " << GetOSErrorMessage();
      EXPECT_EQ(FileWriteA(H, "new", 3), 3);
      EXPECT_EQ(ReadWholeFile(Name), "new") << Label;  // the bytes reach the name
      EXPECT_FALSE(FileDeleteA(Name)) << Label;
      EXPECT_EQ(GetOSError(), EWOULDBLOCK) << Label;
      FileCloseA(H);
    } else {
      EXPECT_EQ(H, InvalidFileHandle) << Label;  // the name is gone
      EXPECT_EQ(OSErrorToEngineError(), 11010) << Label;
    }
    if (C.Rival == TRival::Rename) {
      EXPECT_EQ(ReadWholeFile(Dir.File("moved.dat")), "old contents") << Label;  // not emptied
    }
  }
}

// A name that is taken from under the opener at every try ends in the
// sharing error, not in a handle of a file without a name.
int OpenThenDeleteEveryTime(const char* Path, int Flags, mode_t Mode) {
  const int Fd = DefaultOSSyscalls().Open(Path, Flags, Mode);
  if (Fd >= 0 && gGap.Target == Path && (Flags & O_EXCL) == 0 && (Flags & O_NOFOLLOW) == 0) {
    DefaultOSSyscalls().Unlink(Path);
  }
  return Fd;
}

TEST(OSFileRaces, ANameThatKeepsMovingEndsInTheSharingError) {
  TScratchDir Dir;
  gGap = TGapState{Dir.File("busy.dat"), "", TRival::Delete};
  TScopedOSSyscalls Restore;
  OSSyscalls().Open = OpenThenDeleteEveryTime;
  EXPECT_EQ(FileCreateA(gGap.Target, false, false), InvalidFileHandle);
  EXPECT_EQ(GetOSError(), EWOULDBLOCK);
  EXPECT_EQ(OSErrorToEngineError(), 11013);
}

// --- two openers in lockstep --------------------------------------------

// Each of two threads, after each lock call it makes in the share band,
// waits until the other thread has made as many or has finished its open:
// their calls interleave one for one, the closest two openers can meet.
struct TLockstep {
  std::mutex Mutex;
  std::condition_variable Changed;
  int Steps[2] = {0, 0};
  bool Finished[2] = {false, false};
};
TLockstep* gLockstep = nullptr;
thread_local int tSide = -1;

int LockInStep(int Fd, int Command, struct flock* Lock) {
  const bool InBand = Lock->l_start >= ShareRegionStart;
  const int Result = DefaultOSSyscalls().LockControl(Fd, Command, Lock);
  const int Error = errno;
  if (tSide >= 0 && InBand) {
    std::unique_lock<std::mutex> Guard(gLockstep->Mutex);
    const int Mine = ++gLockstep->Steps[tSide];
    gLockstep->Changed.notify_all();
    gLockstep->Changed.wait(Guard, [&] {
      return gLockstep->Finished[1 - tSide] || gLockstep->Steps[1 - tSide] >= Mine;
    });
  }
  errno = Error;
  return Result;
}

TEST(OSFileRaces, OfTwoOpenersThatExcludeEachOtherExactlyOneWins) {
  using S = TFileShareMode;
  const struct {
    bool ReadOnly[2];
    S Share[2];
    int Winners;
  } Cases[] = {
      {{false, false}, {S::DenyWrite, S::DenyWrite}, 1},
      {{false, true}, {S::DenyWrite, S::DenyWrite}, 1},
      {{false, false}, {S::DenyWrite, S::Shared}, 1},
      {{true, false}, {S::DenyWrite, S::Shared}, 1},
      {{false, false}, {S::Exclusive, S::DenyWrite}, 1},
      {{true, true}, {S::DenyWrite, S::DenyWrite}, 2},
      {{false, false}, {S::Shared, S::Shared}, 2},
      {{false, true}, {S::DenyWrite, S::Shared}, 2},
  };
  TScratchDir Dir;
  const std::string Name = Dir.File("contested.dat");
  WriteWholeFile(Name, "x");
  TScopedOSSyscalls Restore;
  OSSyscalls().LockControl = LockInStep;
  for (const auto& C : Cases) {
    TLockstep Lockstep;
    gLockstep = &Lockstep;
    TOSFileHandle Handles[2] = {InvalidFileHandle, InvalidFileHandle};
    int Errors[2] = {0, 0};
    auto Opener = [&](int Side) {
      tSide = Side;
      Handles[Side] = FileOpenShared(Name, C.ReadOnly[Side], C.Share[Side]);
      Errors[Side] = GetOSError();
      std::lock_guard<std::mutex> Guard(Lockstep.Mutex);
      Lockstep.Finished[Side] = true;
      Lockstep.Changed.notify_all();
    };
    std::thread First(Opener, 0);
    std::thread Second(Opener, 1);
    First.join();
    Second.join();
    const std::string Label = "case " + std::to_string(&C - Cases);
    int Winners = 0;
    for (int Side = 0; Side < 2; ++Side) {
      if (Handles[Side] != InvalidFileHandle) {
        ++Winners;
      } else {
        EXPECT_EQ(Errors[Side], EWOULDBLOCK) << Label;
      }
    }
    EXPECT_EQ(Winners, C.Winners) << Label;
    for (const TOSFileHandle H : Handles) {
      if (H != InvalidFileHandle) FileCloseA(H);
    }
  }
  gLockstep = nullptr;
}

}  // namespace
}  // namespace diridi
