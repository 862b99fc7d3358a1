/*
 * Tests two last-in, first-out stacks, one of plain objects and one of worker threads. Pop hands
 * the entry to the caller, while entries still on a stack are freed when it is cleared or
 * destroyed. Destructors report to a log or an atomic counter declared before the stack, so that
 * it is still alive when the last entries go.
 */
#include "engine/foundation/containers/object_stack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/os/sync_objects.h"

namespace diridi {
namespace {

constexpr Cardinal Patience = 5000;  // ms; only reached when something is broken

class TTagged : public TDIRIDIBaseObject {
 public:
  TTagged(int Tag, std::vector<int>* Freed) : Tag(Tag), FFreed(Freed) {}
  ~TTagged() override { FFreed->push_back(Tag); }
  int Tag;

 private:
  std::vector<int>* FFreed;
};

int TagOf(TDIRIDIBaseObject* Obj) { return static_cast<TTagged*>(Obj)->Tag; }

TEST(ObjectStack, PopsInReverseOrderAndGivesNothingWhenEmpty) {
  std::vector<int> Freed;
  TDIRIDIObjectStack Stack;
  EXPECT_EQ(Stack.Pop(), nullptr);
  EXPECT_EQ(Stack.Peek(), nullptr);
  Stack.Push(new TTagged(1, &Freed));
  // Pushed in the order written, so 3 ends on top.
  Stack.Push({new TTagged(2, &Freed), new TTagged(3, &Freed)});
  EXPECT_EQ(Stack.Count(), 3);
  EXPECT_EQ(TagOf(Stack.Peek()), 3);
  EXPECT_EQ(Stack.Count(), 3);
  for (int Expected : {3, 2, 1}) {
    std::unique_ptr<TDIRIDIBaseObject> Top(Stack.Pop());
    ASSERT_NE(Top, nullptr);
    EXPECT_EQ(TagOf(Top.get()), Expected);
  }
  EXPECT_EQ(Stack.Pop(), nullptr);
  EXPECT_EQ(Freed, (std::vector<int>{3, 2, 1}));
}

TEST(ObjectStack, FreesWhatIsStillOnItAndGrowsIn256s) {
  std::vector<int> Freed;
  {
    TDIRIDIObjectStack Stack;
    for (int I = 0; I < 300; ++I) Stack.Push(new TTagged(I, &Freed));
    EXPECT_EQ(Stack.Capacity(), 512);
    // The popped object is the caller's to free; the stack's destructor frees the other 299.
    delete Stack.Pop();
  }
  EXPECT_EQ(Freed.size(), 300u);
}

// An idle worker as the server socket caches them: it sits waiting for work
// and only ends when terminated.
class TIdleThread : public TDIRIDIThread {
 public:
  explicit TIdleThread(std::atomic<int>* Freed) : FFreed(Freed) {}
  ~TIdleThread() override {
    // The thread must have ended before this body does: the events Execute uses are members and
    // are destroyed right after it.
    TerminateAndWait();
    ++*FFreed;
  }
  void Terminate() override {
    // The flag is set before the signal; the other way round, the worker could wake and find it
    // still clear.
    TDIRIDIThread::Terminate();
    FWork.Signal();
  }
  TDIRIDIEvent Parked;

 protected:
  void Execute() override {
    Parked.Signal();
    while (!Terminated()) FWork.WaitFor(Patience);
  }

 private:
  TDIRIDIEvent FWork;
  std::atomic<int>* FFreed;
};

TEST(ThreadStack, ClearStopsAndFreesEveryThreadEvenThoseThatWouldFreeThemselves) {
  std::atomic<int> Freed{0};
  TDIRIDIThreadStack Stack;
  EXPECT_EQ(Stack.Pop(), nullptr);
  for (int I = 0; I < 4; ++I) {
    auto* Thread = TDIRIDIThread::CreateStarted<TIdleThread>(&Freed);
    // Waits until Execute is running, so that Clear meets live workers.
    ASSERT_EQ(Thread->Parked.WaitFor(Patience), wrSignaled);
    Thread->SetFreeOnTerminate(I % 2 == 0);
    Stack.Push(Thread);
  }
  EXPECT_EQ(Stack.Count(), 4);
  Stack.Clear();
  EXPECT_EQ(Stack.Count(), 0);
  // Exactly 4 means that threads 0 and 2, set to free themselves, were not freed twice.
  EXPECT_EQ(Freed.load(), 4);
}

TEST(ThreadStack, PushAndPopFromManyThreads) {
  std::atomic<int> Freed{0};
  {
    TDIRIDIThreadStack Stack;
    std::vector<TIdleThread*> Threads;
    for (int I = 0; I < 8; ++I) Threads.push_back(new TIdleThread(&Freed));  // never started
    std::vector<std::thread> Workers;
    for (int W = 0; W < 4; ++W) {
      Workers.emplace_back([&, W] {
        for (int Round = 0; Round < 200; ++Round) {
          Stack.Push(Threads[static_cast<size_t>(W * 2 + Round % 2)]);
          // May return a thread another worker pushed. The result is dropped, as Threads keeps the
          // pointers; each push is matched by one pop, so the stack ends empty.
          while (Stack.Pop() == nullptr) {
          }
        }
      });
    }
    for (auto& W : Workers) W.join();
    EXPECT_EQ(Stack.Count(), 0);
    for (TIdleThread* T : Threads) Stack.Push(T);
  }
  // Freeing the stack cleared it: the threads, never started, were freed.
  EXPECT_EQ(Freed.load(), 8);
}

}  // namespace
}  // namespace diridi
