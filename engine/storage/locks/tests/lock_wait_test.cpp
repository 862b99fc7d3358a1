// The two waits for a refused lock: a fixed number of retries with a pause
// between them, and polling until a time limit without spinning.
#include "engine/storage/locks/lock_wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/foundation/os/os_system.h"

namespace diridi {
namespace {

struct TRetryCounts {
  int Tries = 0;
  int Refusals = 0;
  int Retries = 0;
  bool Locked = false;
};

// RetryLock with a lock that is had on try GrantedOnTry (0: never).
TRetryCounts RunRetry(Byte LockRetries, int GrantedOnTry) {
  TRetryCounts Counts;
  const TDIRIDILockRetrySettings Settings{LockRetries, 1};
  Counts.Locked = RetryLock(
      Settings, [&] { return ++Counts.Tries == GrantedOnTry; }, [&] { ++Counts.Refusals; },
      [&] { ++Counts.Retries; });
  return Counts;
}

TEST(LockWaitTest, RetryLockTriesLockRetriesPlusOneTimes) {
  struct TCase {
    Byte LockRetries;
    int GrantedOnTry;
    TRetryCounts Expected;
  };
  const TCase Cases[] = {
      // The session defaults: 16 tries with 15 pauses between them.
      {15, 0, {16, 16, 15, false}},
      // No retries: one try, no pause.
      {0, 0, {1, 1, 0, false}},
      {0, 1, {1, 0, 0, true}},
      {3, 2, {2, 1, 1, true}},
      {3, 4, {4, 3, 3, true}},
      {3, 5, {4, 4, 3, false}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(::testing::Message()
                 << int(Case.LockRetries) << " retries, granted on try " << Case.GrantedOnTry);
    const TRetryCounts Counts = RunRetry(Case.LockRetries, Case.GrantedOnTry);
    EXPECT_EQ(Counts.Tries, Case.Expected.Tries);
    EXPECT_EQ(Counts.Refusals, Case.Expected.Refusals);
    EXPECT_EQ(Counts.Retries, Case.Expected.Retries);
    EXPECT_EQ(Counts.Locked, Case.Expected.Locked);
  }
}

TEST(LockWaitTest, PollLockWithoutALimitTriesOnce) {
  int Tries = 0;
  EXPECT_FALSE(PollLock(0, [&] { return ++Tries == 2; }));
  EXPECT_EQ(Tries, 1);
}

TEST(LockWaitTest, PollLockStopsWhenTheLockIsHad) {
  int Tries = 0;
  EXPECT_TRUE(PollLock(60000, [&] { return ++Tries == 20; }));
  EXPECT_EQ(Tries, 20);
}

TEST(LockWaitTest, PollLockSleepsInsteadOfSpinningUntilItsLimit) {
  int Tries = 0;
  const Cardinal Start = TickCount();
  EXPECT_FALSE(PollLock(200, [&] {
    ++Tries;
    return false;
  }));
  EXPECT_GE(TickCountDiff(Start, TickCount()), 200u);
  // A spinning wait makes hundreds of thousands of tries in that time;
  // sleeps of a millisecond or more allow a few hundred at most.
  EXPECT_LE(Tries, 400);
  EXPECT_GE(Tries, 5);
}

// A watcher that records what it is told and lets a wait go on for
// KeepFor answers.
class TRecordingWatcher : public TDIRIDILockWaitWatcher {
 public:
  explicit TRecordingWatcher(int KeepFor) : FKeepFor(KeepFor) {}
  void WaitBegins(const AnsiString& Directory) override { Begun.push_back(Directory); }
  void WaitEnds() override { ++Ended; }
  bool KeepWaiting() override { return ++Asked <= FKeepFor; }

  std::vector<AnsiString> Begun;
  int Ended = 0;
  int Asked = 0;

 private:
  int FKeepFor;
};

TEST(LockWaitTest, AWatcherHearsOfAWaitOnlyOnceTheLockIsRefused) {
  TRecordingWatcher Watcher(1000);
  const TDIRIDILockWaitWatch Watch(&Watcher);
  int Tries = 0;
  EXPECT_TRUE(PollLock(60000, [] { return AnsiString("D:\\STORE\\"); }, [&] { return ++Tries == 1; }));
  EXPECT_TRUE(Watcher.Begun.empty());
  EXPECT_TRUE(PollLock(60000, [] { return AnsiString("D:\\STORE\\"); }, [&] { return ++Tries == 4; }));
  EXPECT_EQ(Watcher.Begun, std::vector<AnsiString>{"D:\\STORE\\"});
  EXPECT_EQ(Watcher.Ended, 1);
}

TEST(LockWaitTest, AWatcherEndsAWaitAtOnce) {
  struct TCase {
    const char* Name;
    std::function<bool(const std::function<bool()>&)> Wait;
  };
  const TCase Cases[] = {
      {"PollLock", [](const std::function<bool()>& Try) { return PollLock(600000, Try); }},
      {"RetryLock",
       [](const std::function<bool()>& Try) { return RetryLock(TDIRIDILockRetrySettings{255, 60000}, Try); }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRecordingWatcher Watcher(2);
    int Tries = 0;
    const Cardinal Start = TickCount();
    {
      const TDIRIDILockWaitWatch Watch(&Watcher);
      EXPECT_FALSE(Case.Wait([&] {
        ++Tries;
        return false;
      }));
    }
    // Minutes of waiting were asked for; the watcher ended it on its third
    // answer, a few slices of a pause later.
    EXPECT_LT(TickCountDiff(Start, TickCount()), 30000u);
    EXPECT_EQ(Watcher.Asked, 3);
    EXPECT_EQ(Watcher.Ended, 1);
    EXPECT_EQ(CurrentLockWaitWatcher(), nullptr);
  }
}

}  // namespace
}  // namespace diridi
