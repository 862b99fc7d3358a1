#include "engine/foundation/os/threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/os/sync_objects.h"

namespace diridi {
namespace {

constexpr Cardinal Patience = 5000;  // ms; only reached when something is broken

// A thread that reports each step of its life through events and flags. Its
// Execute waits for Terminate (which it overrides to wake it), so a test
// decides when it ends.
class TProbeThread : public TDIRIDIThread {
 public:
  explicit TProbeThread(TDIRIDIThreadPriority Priority = tpNormal) : TDIRIDIThread(Priority) {
    SetOnTerminate([this](TDIRIDIBaseObject* Sender) {
      TerminateSender = Sender;
      TerminateThreadID = GetThreadIDA();
      Ended.Signal();
    });
  }
  ~TProbeThread() override {
    TerminateAndWait();
    if (Freed != nullptr) Freed->Signal();
  }

  void Terminate() override {
    TDIRIDIThread::Terminate();
    Wake.Signal();
  }

  TDIRIDIEvent Running;
  TDIRIDIEvent Wake;
  TDIRIDIEvent Ended;
  TDIRIDIEvent* Freed = nullptr;
  std::atomic<bool>* ReturnedOut = nullptr;
  std::atomic<bool> Executed{false};
  std::atomic<bool> ExecuteReturned{false};
  std::atomic<Integer> NiceInside{100};
  std::atomic<Cardinal> ExecuteThreadID{0};
  TDIRIDIBaseObject* TerminateSender = nullptr;
  std::atomic<Cardinal> TerminateThreadID{0};
  bool ThrowInExecute = false;
  Integer ResultToReturn = 0;
  std::string WaitForSelfError;
  bool TryWaitForSelf = false;

 protected:
  void Execute() override {
    Executed = true;
    ExecuteThreadID = GetThreadIDA();
    errno = 0;
    NiceInside = ::getpriority(PRIO_PROCESS, 0);  // per thread on Linux
    if (TryWaitForSelf) {
      try {
        WaitFor();
      } catch (const EDIRIDIError& E) {
        WaitForSelfError = E.Message();
      }
    }
    Running.Signal();
    while (!Terminated()) Wake.WaitFor(Patience);
    FReturnValue = ResultToReturn;
    ExecuteReturned = true;
    if (ReturnedOut != nullptr) *ReturnedOut = true;
    if (ThrowInExecute) throw std::runtime_error("escaped");
  }
};

TEST(Thread, RunsUntilTerminatedAndReportsItsExitCode) {
  TProbeThread Thread;
  Thread.ResultToReturn = 42;
  EXPECT_FALSE(Thread.Started());
  Thread.Start();
  EXPECT_TRUE(Thread.Started());
  EXPECT_NE(Thread.ThreadID(), 0u);
  ASSERT_EQ(Thread.Running.WaitFor(Patience), wrSignaled);
  EXPECT_EQ(Thread.ExecuteThreadID.load(), Thread.ThreadID());
  EXPECT_NE(Thread.ThreadID(), GetThreadIDA());
  EXPECT_FALSE(Thread.Finished());

  Thread.Terminate();
  EXPECT_EQ(Thread.WaitFor(), 42);
  EXPECT_EQ(Thread.WaitFor(), 42);  // a second wait gives the same code
  EXPECT_TRUE(Thread.Finished());
  // OnTerminate ran on the thread itself, with the thread as sender.
  EXPECT_EQ(Thread.TerminateThreadID.load(), Thread.ThreadID());
  EXPECT_EQ(Thread.TerminateSender, &Thread);
}

TEST(Thread, TerminatedBeforeStartSkipsExecuteButStillEnds) {
  TProbeThread Thread;
  Thread.ResultToReturn = 7;
  Thread.Terminate();
  Thread.Start();
  ASSERT_EQ(Thread.Ended.WaitFor(Patience), wrSignaled);
  EXPECT_EQ(Thread.WaitFor(), 0);
  EXPECT_FALSE(Thread.Executed.load());
  EXPECT_TRUE(Thread.Finished());
}

TEST(Thread, AnExceptionEscapingExecuteStillEndsTheThreadProperly) {
  TProbeThread Thread;
  Thread.ThrowInExecute = true;
  Thread.ResultToReturn = 3;
  Thread.Start();
  ASSERT_EQ(Thread.Running.WaitFor(Patience), wrSignaled);
  Thread.Terminate();
  EXPECT_EQ(Thread.WaitFor(), 3);
  EXPECT_TRUE(Thread.ExecuteReturned.load());
  EXPECT_EQ(Thread.Ended.WaitFor(0), wrSignaled);  // OnTerminate ran
}

TEST(Thread, FreeOnTerminateFreesTheObjectOnItsOwnThread) {
  // Outlives the test: the thread may still be inside Signal when the wait
  // below returns.
  static TDIRIDIEvent Freed;
  auto* Thread = new TProbeThread;
  Thread->Freed = &Freed;
  Thread->SetFreeOnTerminate(true);
  Thread->Start();
  ASSERT_EQ(Thread->Running.WaitFor(Patience), wrSignaled);
  Thread->Terminate();
  // From here on the object is the thread's; the test only waits to hear
  // that it was freed (LeakSanitizer would report it otherwise).
  EXPECT_EQ(Freed.WaitFor(Patience), wrSignaled);
}

TEST(Thread, FreeingARunningThreadTerminatesAndWaitsForIt) {
  auto* Thread = new TProbeThread;
  Thread->Start();
  ASSERT_EQ(Thread->Running.WaitFor(Patience), wrSignaled);
  std::atomic<bool> Returned{false};
  Thread->ReturnedOut = &Returned;
  delete Thread;  // must not return before Execute did, nor hang
  EXPECT_TRUE(Returned.load());
}

TEST(Thread, FreeingAFinishedOrNeverStartedThreadOnlyClosesIt) {
  auto* Finished = new TProbeThread;
  Finished->Terminate();
  Finished->Start();
  EXPECT_EQ(Finished->WaitFor(), 0);
  delete Finished;

  auto* Finishing = new TProbeThread;
  Finishing->Start();
  ASSERT_EQ(Finishing->Running.WaitFor(Patience), wrSignaled);
  Finishing->Terminate();
  ASSERT_EQ(Finishing->Ended.WaitFor(Patience), wrSignaled);
  delete Finishing;  // not waited for before: the destructor joins

  auto* NeverStarted = new TProbeThread;
  EXPECT_EQ(NeverStarted->WaitFor(), 0);
  delete NeverStarted;
}

TEST(Thread, StartTwiceRaises) {
  TProbeThread Thread;
  Thread.Start();
  EXPECT_THROW(Thread.Start(), EDIRIDIError);
  Thread.Terminate();
  Thread.WaitFor();
}

TEST(Thread, WaitingForItselfRaisesInsteadOfHanging) {
  TProbeThread Thread;
  Thread.TryWaitForSelf = true;
  Thread.Start();
  ASSERT_EQ(Thread.Running.WaitFor(Patience), wrSignaled);
  Thread.Terminate();
  Thread.WaitFor();
  EXPECT_EQ(Thread.WaitForSelfError,
            "Thread error: " + OSErrorMessage(EDEADLK) + " (" + std::to_string(EDEADLK) + ")");
}

TEST(Thread, CreateStartedConstructsAndStarts) {
  TProbeThread* Thread = TDIRIDIThread::CreateStarted<TProbeThread>(tpNormal);
  EXPECT_TRUE(Thread->Started());
  ASSERT_EQ(Thread->Running.WaitFor(Patience), wrSignaled);
  delete Thread;
}

TEST(CheckThreadError, RaisesWithTheOSMessageAndCode) {
  EXPECT_NO_THROW(CheckThreadError(0));
  try {
    CheckThreadError(EAGAIN);
    FAIL();
  } catch (const EDIRIDIError& E) {
    EXPECT_EQ(E.Message(),
              "Thread error: " + OSErrorMessage(EAGAIN) + " (" + std::to_string(EAGAIN) + ")");
  }
}

TEST(ThreadPriority, NiceValuesKeepTheOrderOfThePriorities) {
  struct TCase {
    Integer Base;
    Integer Expected[7];
  };
  const TCase Cases[] = {
      {0, {19, 10, 5, 0, -5, -10, -20}},
      {10, {19, 19, 15, 10, 5, 0, -10}},
      {-5, {19, 5, 0, -5, -10, -15, -20}},
      {19, {19, 19, 19, 19, 14, 9, -1}},
  };
  for (const TCase& C : Cases) {
    for (int P = tpIdle; P <= tpTimeCritical; ++P) {
      EXPECT_EQ(ThreadPriorityToNice(static_cast<TDIRIDIThreadPriority>(P), C.Base), C.Expected[P])
          << "base " << C.Base << " priority " << P;
    }
  }
}

Integer ProcessNice() {
  errno = 0;
  return static_cast<Integer>(::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid())));
}

TEST(ThreadPriority, AppliedWhenStartedAndWhenChangedWhileRunning) {
  const Integer Base = ProcessNice();
  TProbeThread Thread(tpLower);
  Thread.Start();
  ASSERT_EQ(Thread.Running.WaitFor(Patience), wrSignaled);
  EXPECT_EQ(Thread.NiceInside.load(), ThreadPriorityToNice(tpLower, Base));

  Thread.SetPriority(tpLowest);
  EXPECT_EQ(Thread.Priority(), tpLowest);
  errno = 0;
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(Thread.ThreadID())),
            ThreadPriorityToNice(tpLowest, Base));

  // Raising it again needs rights a normal user lacks; either way nothing
  // is raised and the thread keeps running.
  EXPECT_NO_THROW(Thread.SetPriority(tpTimeCritical));
  EXPECT_EQ(Thread.Priority(), tpTimeCritical);
  EXPECT_FALSE(Thread.Finished());
  Thread.Terminate();
  Thread.WaitFor();
  // A finished thread only stores the value.
  EXPECT_NO_THROW(Thread.SetPriority(tpIdle));
  EXPECT_EQ(Thread.Priority(), tpIdle);
}

}  // namespace
}  // namespace diridi
