// Single instance with two real processes: the second start is refused and
// the first receives "show yourself"; the count block returns to 0; a
// killed instance does not block the next start; a copy in another folder
// is refused by the lock file but counted in its own block.
#include "platform/os/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/testing/scratch.h"

namespace diridi {
namespace {

// A probe process with its standard output on a pipe.
class TProbe {
 public:
  // Both pipe ends close on exec, but the copy dup2 makes on standard output stays open in the
  // probe. Exit code 127 marks a failed exec.
  explicit TProbe(const std::string& Path) {
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(Pipe[1], STDOUT_FILENO);
      execl(Path.c_str(), Path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // While the parent held the write end, reading would never reach the end of the output.
    close(Pipe[1]);
    FOut = Pipe[0];
  }
  ~TProbe() {
    // Kills and collects a probe that a failed assertion left running. FEnded prevents a signal to
    // a pid that has been collected and may belong to another process.
    if (FPid > 0 && !FEnded) {
      kill(FPid, SIGKILL);
      Wait();
    }
    if (FOut >= 0) close(FOut);
  }
  pid_t Pid() const { return FPid; }

  // The next line of output, or "" after 20 seconds or at its end.
  std::string Line() {
    // One deadline covers the whole call, so output arriving in small pieces does not extend it.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      // One read may bring part of a line or several lines; the rest stays in FBuffer for the next
      // call.
      const std::size_t Eol = FBuffer.find('\n');
      if (Eol != std::string::npos) {
        std::string L = FBuffer.substr(0, Eol);
        FBuffer.erase(0, Eol + 1);
        return L;
      }
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      if (Left.count() <= 0) return "";
      pollfd P{FOut, POLLIN, 0};
      if (poll(&P, 1, static_cast<int>(Left.count())) <= 0) return "";
      char Chunk[256];
      const ssize_t N = read(FOut, Chunk, sizeof Chunk);
      if (N <= 0) return "";
      FBuffer.append(Chunk, static_cast<std::size_t>(N));
    }
  }
  // To be called once for a probe, since its pid is gone afterwards. An end by SIGKILL (9) gives
  // 137.
  int Wait() {
    int Status = 0;
    waitpid(FPid, &Status, 0);
    FEnded = true;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  // A probe that leaves its event loop normally gives 0; one ended by the signal itself would give
  // 143.
  int Terminate() {
    kill(FPid, SIGTERM);
    return Wait();
  }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  bool FEnded = false;
  std::string FBuffer;
};

// The lock file and socket lie in the scratch directory, but the count block is named from the
// probe's path and is shared by the tests that start it. They must therefore not run at the same
// time: with separate lock files each would reset the other's count.
class SingleInstanceTest : public ::testing::Test {
 protected:
  TScratchHome Scratch;
  const std::string Probe = PELLMORE_INSTANCE_PROBE;
};

TEST_F(SingleInstanceTest, SecondStartEndsAndTheFirstIsAskedToShowItself) {
  TProbe First(Probe);
  ASSERT_EQ(First.Line(), "run 1");
  Integer Pid = 0;
  EXPECT_EQ(TSingleInstance::InstanceCount(Probe, &Pid), 1);
  EXPECT_EQ(Pid, First.Pid());

  TProbe Second(Probe);
  // The first start's lock would refuse this one too, but the count of 1 is not below the maximum
  // of 1 and is reported first.
  EXPECT_EQ(Second.Line(), "refused by count 1");
  EXPECT_EQ(Second.Wait(), 1);
  EXPECT_EQ(First.Line(), "show yourself");
  EXPECT_EQ(TSingleInstance::InstanceCount(Probe), 1);

  EXPECT_EQ(First.Terminate(), 0);
  EXPECT_EQ(TSingleInstance::InstanceCount(Probe), 0);
  // The "!" of the mutex name has become "_" in the file name.
  EXPECT_FALSE(std::filesystem::exists(Scratch.Dir() + "/run/ZOZ.I_am_the_Eggman_.sock"));
}

TEST_F(SingleInstanceTest, KilledInstanceDoesNotBlockTheNextStart) {
  {
    TProbe Killed(Probe);
    ASSERT_EQ(Killed.Line(), "run 1");
    kill(Killed.Pid(), SIGKILL);
    Killed.Wait();
  }
  // SIGKILL runs no destructor, so the block keeps its 1. The next start gets byte 0 exclusively,
  // sets the count to 0 and then counts itself, hence "run 1" again.
  EXPECT_EQ(TSingleInstance::InstanceCount(Probe), 1);  // left behind
  TProbe Next(Probe);
  EXPECT_EQ(Next.Line(), "run 1");
  TProbe Third(Probe);
  EXPECT_EQ(Third.Line(), "refused by count 1");
  // Shows that the new instance listens on its own socket in place of the stale one.
  EXPECT_EQ(Next.Line(), "show yourself");
  EXPECT_EQ(Next.Terminate(), 0);
  EXPECT_EQ(TSingleInstance::InstanceCount(Probe), 0);
}

// The copy finds its own block at 0 and counts itself to 1, but the first probe holds byte 0 of
// the common lock file. Once the copy has ended, its count is back at 0 and the other block still
// holds 1.
TEST_F(SingleInstanceTest, CopyInAnotherFolderIsRefusedByTheLockButCountedInItsOwnBlock) {
  const std::string Copy = Scratch.Dir() + "/other folder/instance_probe";
  std::filesystem::create_directories(Scratch.Dir() + "/other folder");
  std::filesystem::copy_file(Probe, Copy);
  EXPECT_NE(TSingleInstance::CountBlockName(Copy), TSingleInstance::CountBlockName(Probe));

  TProbe First(Probe);
  ASSERT_EQ(First.Line(), "run 1");
  TProbe Other(Copy);
  EXPECT_EQ(Other.Line(), "refused by lock 1");
  EXPECT_EQ(Other.Wait(), 1);
  EXPECT_EQ(First.Line(), "show yourself");
  EXPECT_EQ(TSingleInstance::InstanceCount(Copy), 0);
  EXPECT_EQ(TSingleInstance::InstanceCount(Probe), 1);
  EXPECT_EQ(First.Terminate(), 0);
  EXPECT_EQ(TSingleInstance::InstanceCount(Probe), 0);
}

TEST_F(SingleInstanceTest, OverlongProgramPathsGiveAHashedBlockName) {
  const std::string Long = "/" + std::string(300, 'p') + "/NorvaleRemote";
  const std::string Name = TSingleInstance::CountBlockName(Long);
  // The path without slashes has 313 characters, too many for a name, so the prefix of 10 is
  // followed by 32 hex digits.
  EXPECT_EQ(Name.size(), 10u + 32u);
  EXPECT_EQ(Name.rfind("/pellmore-", 0), 0u);
  EXPECT_EQ(TSingleInstance::CountBlockName("/opt/Norvale/NorvaleRemote"), "/pellmore-optNorvaleNorvaleRemote");
}

}  // namespace
}  // namespace diridi
