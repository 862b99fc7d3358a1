/*
 * Compares the OS layer's clock, identifier, directory and name functions with values the tests
 * take from the C library and the kernel. Failures and host names that a real machine won't give
 * on demand come from replacing entries in the table OSSyscalls() returns, after a
 * TScopedOSSyscalls has been declared. The TempDirectory fixture points TMPDIR at a scratch
 * directory, so a test can occupy the expected name before it calls GetTempDirectory.
 */
#include "engine/foundation/os/os_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi {
namespace {

using testing::TScratchDir;

TEST(OSSystem, TickCountDiffWrapsAround) {
  EXPECT_EQ(TickCountDiff(100, 350), 250u);
  // Unsigned subtraction wraps modulo 2^32: 0x10 ticks up to zero and 0x10 after it make 0x20.
  EXPECT_EQ(TickCountDiff(0xFFFFFFF0u, 0x10u), 0x20u);
  const Cardinal Start = TickCount();
  YieldThread();
  EXPECT_LT(TickCountDiff(Start, TickCount()), 60000u);
}

TEST(OSSystem, UTCNowIsTheWallClockAsADateTime) {
  // Days are the unit, and 25569 is the day number of 1 January 1970, so noon on that day would be
  // 25569.5.
  const double Expected = 25569.0 + static_cast<double>(std::time(nullptr)) / 86400.0;
  EXPECT_NEAR(UTCNow(), Expected, 5.0 / 86400.0);
}

TEST(OSSystem, GUIDsAreWellFormedAndNew) {
  std::set<AnsiString> Seen;
  for (int I = 0; I < 200; ++I) {
    const AnsiString Guid = NewGUIDStr();
    ASSERT_EQ(Guid.size(), 38u);
    EXPECT_EQ(Guid.front(), '{');
    EXPECT_EQ(Guid.back(), '}');
    for (std::size_t P = 1; P < 37; ++P) {
      // With the brace at 0, groups of 8, 4, 4, 4 and 12 digits put the hyphens at 9, 14, 19 and
      // 24.
      if (P == 9 || P == 14 || P == 19 || P == 24) {
        EXPECT_EQ(Guid[P], '-') << Guid;
      } else {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(Guid[P])) &&
                    !std::islower(static_cast<unsigned char>(Guid[P])))
            << Guid;
      }
    }
    EXPECT_EQ(Guid[15], '4') << Guid;
    Seen.insert(Guid);
  }
  EXPECT_EQ(Seen.size(), 200u);
}

TEST(OSSystem, NoRandomSourceIsAnErrorNotAWeakGUID) {
  TScopedOSSyscalls Restore;
  OSSyscalls().GetRandom = [](void*, std::size_t, unsigned) -> ssize_t {
    errno = ENOSYS;
    return -1;
  };
  EXPECT_THROW(NewGUIDStr(), EDIRIDIError);
}

TEST(OSSystem, ComputerNameIsTheShortHostName) {
  TScopedOSSyscalls Restore;
  OSSyscalls().GetHostName = [](char* Name, std::size_t Length) {
    std::strncpy(Name, "pos-backoffice-terminal.store.example", Length);
    return 0;
  };
  // The part before the first dot has 23 characters and is cut to 15, which leaves the hyphen at
  // the end.
  EXPECT_EQ(GetLocalComputerName(), "pos-backoffice-");
  OSSyscalls().GetHostName = [](char* Name, std::size_t Length) {
    std::strncpy(Name, "till2.local", Length);
    return 0;
  };
  EXPECT_EQ(GetLocalComputerName(), "till2");
  OSSyscalls() = DefaultOSSyscalls();
  EXPECT_LE(GetLocalComputerName().size(), 15u);
}

TEST(OSSystem, CurrentDirectory) {
  char Buffer[4096];
  ASSERT_NE(::getcwd(Buffer, sizeof Buffer), nullptr);
  EXPECT_EQ(GetCurrentDirA(), Buffer);
  EXPECT_EQ(GetProcessIDA(), static_cast<Cardinal>(::getpid()));
  EXPECT_NE(GetThreadIDA(), 0u);
}

class TempDirectory : public ::testing::Test {
 protected:
  TempDirectory() {
    // The value is copied into FOld before setenv runs, since setenv may invalidate the pointer
    // getenv returned. FDir is a member, so it was already created under the earlier TMPDIR.
    const char* Old = std::getenv("TMPDIR");
    FHadOld = Old != nullptr;
    if (FHadOld) FOld = Old;
    ::setenv("TMPDIR", FDir.Path().c_str(), 1);
    FExpected = FDir.Path() + "/diridi-" + std::to_string(::geteuid());
  }
  ~TempDirectory() override {
    if (FHadOld) ::setenv("TMPDIR", FOld.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  // lstat looks at the name itself, so a symbolic link fails S_ISDIR even when it leads to a
  // private directory.
  static bool IsPrivate(const std::string& Path) {
    struct stat Info;
    return ::lstat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode) && Info.st_uid == ::geteuid() &&
           (Info.st_mode & 0777) == 0700;
  }

  TScratchDir FDir;
  std::string FExpected;
  std::string FOld;
  bool FHadOld = false;
};

TEST_F(TempDirectory, IsMadePrivateUnderTMPDIR) {
  EXPECT_EQ(GetTempDirectory(), FExpected + "/");
  EXPECT_TRUE(IsPrivate(FExpected));
  EXPECT_EQ(GetTempDirectory(), FExpected + "/");  // found again as it is
}

TEST_F(TempDirectory, AnOwnDirectoryWithALooseModeIsTightened) {
  ASSERT_EQ(::mkdir(FExpected.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(FExpected.c_str(), 0777), 0);
  EXPECT_EQ(GetTempDirectory(), FExpected + "/");
  EXPECT_TRUE(IsPrivate(FExpected));
}

TEST_F(TempDirectory, ANameTakenByALinkIsNeverUsed) {
  const std::string Elsewhere = FDir.File("elsewhere");
  ASSERT_EQ(::mkdir(Elsewhere.c_str(), 0700), 0);
  // The target belongs to this user and has mode 0700, so only the link itself can be a reason to
  // refuse it.
  ASSERT_EQ(::symlink(Elsewhere.c_str(), FExpected.c_str()), 0);
  const AnsiString Got = GetTempDirectory();
  ASSERT_FALSE(Got.empty());
  EXPECT_NE(Got, FExpected + "/");
  EXPECT_EQ(Got.rfind(FExpected + "-", 0), 0u) << Got;
  EXPECT_TRUE(IsPrivate(Got.substr(0, Got.size() - 1)));
  EXPECT_EQ(GetTempDirectory(), Got);  // the same one for the rest of the process
}

TEST_F(TempDirectory, ADirectoryOfAnotherUserIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give a directory away";
  ASSERT_EQ(::mkdir(FExpected.c_str(), 0700), 0);
  // Giving a directory away takes privilege, hence the skip above. The mode stays 0700, so
  // ownership alone sets this directory apart.
  ASSERT_EQ(::chown(FExpected.c_str(), 65534, 65534), 0);
  const AnsiString Got = GetTempDirectory();
  EXPECT_NE(Got, FExpected + "/");
  EXPECT_TRUE(IsPrivate(Got.substr(0, Got.size() - 1)));
}

}  // namespace
}  // namespace diridi
