// TDIRIDIThread: the engine's own thread class.
//
// A subclass puts its work in Execute and polls Terminated() there; the
// remote session's ping thread, the server's accept and connection threads
// and the timer thread all descend from it. A thread is a handle object, so
// it can sit in a handle table.
//
// Starting is a step of its own: construct the object, then call Start().
// (CreateStarted<T>(...) does both.) Nothing runs on the new thread before
// the object is complete, so Execute never meets a half-built subclass.
// Start() returns once the OS thread exists, knows its ThreadID and has its
// priority; Execute then runs unless Terminate was called before, and
// DoTerminate (OnTerminate) always follows on the thread itself, also after
// an exception escaped Execute (such an exception is dropped).
//
// Ownership: without FreeOnTerminate the owner frees the object; freeing a
// running thread terminates it and waits for it. With FreeOnTerminate the
// object frees itself when the thread ends, and nobody may touch it once it
// was started; FreeOnTerminate may be cleared again only while the thread
// cannot end on its own (a thread parked waiting for work).
//
// Subclasses: a subclass with a destructor of its own calls
// TerminateAndWait() first in it, so that the thread stops while the
// subclass's fields and its Terminate override still exist (the base
// destructor does the same, but only as a last resort, when those are gone).
//
// Priorities map onto Linux nice values relative to the process's own nice
// value, in the same order: tpIdle 19 (absolute), tpLowest +10, tpLower +5,
// tpNormal +0, tpHigher -5, tpHighest -10, tpTimeCritical -20, clamped to
// -20..19. An unprivileged process may lower a thread's priority but not
// raise it again; such a refusal (EPERM, EACCES) leaves the thread running at
// the level it has and raises nothing. Other failures raise through
// CheckThreadError.
//
// Threads: Terminate, Terminated, Started, Finished, ThreadID and WaitFor may
// be called from any thread; Start, the setters and the destructor belong to
// the owner.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/handle_objects.h"

namespace diridi {

enum TDIRIDIThreadPriority : Byte {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

// The nice value a priority gets when the process runs at BaseNice.
Integer ThreadPriorityToNice(TDIRIDIThreadPriority Priority, Integer BaseNice);

// A notification with its sender (a thread, a timer).
using TDIRIDINotifyEvent = std::function<void(TDIRIDIBaseObject* Sender)>;

// Raises EDIRIDIError "Thread error: <OS message> (<code>)" for a non-zero
// OS error code; nothing for 0.
void CheckThreadError(Integer Code);

class TDIRIDIThread : public TDIRIDIHandleObject {
 public:
  explicit TDIRIDIThread(TDIRIDIThreadPriority ThreadPriority = tpNormal);
  ~TDIRIDIThread() override;

  // Creates the OS thread. Raises EDIRIDIError when the thread was started
  // before, and through CheckThreadError when the OS refuses; after a
  // failure the object is as before (not started) and may be freed.
  void Start();

  // Constructs a T with Args and starts it. The caller owns the result
  // unless T set FreeOnTerminate (then the caller must not touch it after
  // this returns). A failure frees the object and raises.
  template <typename T, typename... TArgs>
  static T* CreateStarted(TArgs&&... Args) {
    auto Thread = std::make_unique<T>(std::forward<TArgs>(Args)...);
    Thread->Start();
    return Thread.release();
  }

  // Sets the terminated flag; Execute is expected to poll it. Nothing else
  // wakes the thread: subclasses that wait on something override this or
  // wake themselves.
  virtual void Terminate();

  // Waits without limit for the thread to end and returns its exit code
  // (the return value Execute left). A thread never started gives 0 at
  // once. Raises through CheckThreadError (EDEADLK) when called on
  // the thread itself.
  Integer WaitFor();

  bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool Value) { FFreeOnTerminate.store(Value); }
  pthread_t ThreadHandle() const { return FThreadHandle; }
  Cardinal ThreadID() const { return FThreadID.load(); }
  TDIRIDIThreadPriority Priority() const { return FPriority; }
  // Stores the priority and applies it at once to a running thread.
  void SetPriority(TDIRIDIThreadPriority Value);
  const TDIRIDINotifyEvent& OnTerminate() const { return FOnTerminate; }
  void SetOnTerminate(TDIRIDINotifyEvent Value) { FOnTerminate = std::move(Value); }

  bool Terminated() const { return FTerminated.load(); }
  bool Started() const { return FStarted.load(); }
  bool Finished() const { return FFinished.load(); }
  // True when called on this object's own thread while it runs.
  bool IsCurrentThread() const;

 protected:
  // Calls OnTerminate when assigned; runs on the thread, after Execute.
  virtual void DoTerminate();
  virtual void Execute() = 0;

  // Terminates a running thread (through the virtual Terminate) and waits
  // for it; nothing for a thread not started, finished, or the caller's own.
  void TerminateAndWait() noexcept;

  // Read by Execute; set by Terminate.
  std::atomic<bool> FTerminated{false};
  // The exit code; written by Execute on the thread.
  Integer FReturnValue = 0;

 private:
  enum class TGate { Created, Running, Go, Abort };
  static void* ThreadProc(void* Arg);
  // The nice value of the process, read once.
  static Integer BaseNice();
  // Applies FPriority to the running thread; an errno value or 0.
  Integer ApplyPriority() const;
  // Joins or detaches the OS thread once; an errno value or 0.
  Integer CloseThreadHandle(bool Join) noexcept;

  pthread_t FThreadHandle{};
  std::atomic<Cardinal> FThreadID{0};
  TDIRIDIThreadPriority FPriority;
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};
  std::atomic<Integer> FExitCode{0};
  TDIRIDINotifyEvent FOnTerminate;

  // The start handshake: the new thread publishes its ID, then waits to be
  // let go (or told to give up) while Start applies its priority.
  std::mutex FGateMutex;
  std::condition_variable FGateChanged;
  TGate FGate = TGate::Created;  // guarded by FGateMutex

  // Guards joining: the OS thread is joined (or detached) exactly once.
  std::mutex FJoinMutex;
  bool FJoinable = false;  // guarded by FJoinMutex
};

}  // namespace diridi
