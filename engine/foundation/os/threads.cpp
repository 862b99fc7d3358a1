#include "engine/foundation/os/threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_system.h"

namespace diridi {

namespace {

constexpr Integer MinNice = -20;
constexpr Integer MaxNice = 19;

// A priority the scheduler refused for want of rights is not worth failing
// a thread for: it keeps running at the level it has. ESRCH means the thread
// ended between the check and the call.
bool PriorityRefusalTolerated(Integer Code) {
  return Code == EPERM || Code == EACCES || Code == ESRCH;
}

}  // namespace

Integer ThreadPriorityToNice(TDIRIDIThreadPriority Priority, Integer BaseNice) {
  Integer Offset = 0;
  switch (Priority) {
    case tpIdle:
      return MaxNice;
    case tpLowest:
      Offset = 10;
      break;
    case tpLower:
      Offset = 5;
      break;
    case tpNormal:
      Offset = 0;
      break;
    case tpHigher:
      Offset = -5;
      break;
    case tpHighest:
      Offset = -10;
      break;
    case tpTimeCritical:
      Offset = -20;
      break;
  }
  const Integer Base = std::clamp(BaseNice, MinNice, MaxNice);
  return std::clamp(Base + Offset, MinNice, MaxNice);
}

void CheckThreadError(Integer Code) {
  if (Code == 0) return;
  throw EDIRIDIError("Thread error: " + OSErrorMessage(Code) + " (" + std::to_string(Code) + ")");
}

TDIRIDIThread::TDIRIDIThread(TDIRIDIThreadPriority ThreadPriority) : FPriority(ThreadPriority) {}

TDIRIDIThread::~TDIRIDIThread() {
  // Only a last resort: by now a subclass's fields and its Terminate
  // override are gone (see TerminateAndWait).
  if (FStarted.load() && !FFinished.load() && !IsCurrentThread()) {
    FTerminated.store(true);
  }
  CloseThreadHandle(!IsCurrentThread());
}

bool TDIRIDIThread::IsCurrentThread() const {
  // A finished thread's ID may already belong to another thread.
  return FStarted.load() && !FFinished.load() && FThreadID.load() == GetThreadIDA();
}

Integer TDIRIDIThread::BaseNice() {
  static const Integer Nice = [] {
    errno = 0;
    const int Value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0 ? static_cast<Integer>(Value) : 0;
  }();
  return Nice;
}

Integer TDIRIDIThread::ApplyPriority() const {
  const Integer Nice = ThreadPriorityToNice(FPriority, BaseNice());
  // On Linux the nice value belongs to each thread, named by its thread ID.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(FThreadID.load()), Nice) != 0) return errno;
  return 0;
}

void TDIRIDIThread::Start() {
  if (FStarted.load()) throw EDIRIDIError("Thread error: the thread has already been started");
  {
    std::lock_guard Guard(FGateMutex);
    FGate = TGate::Created;
  }
  pthread_t Handle{};
  const int Created = ::pthread_create(&Handle, nullptr, &TDIRIDIThread::ThreadProc, this);
  CheckThreadError(Created);
  {
    std::lock_guard Guard(FJoinMutex);
    FThreadHandle = Handle;
    FJoinable = true;
  }
  {
    std::unique_lock Lock(FGateMutex);
    FGateChanged.wait(Lock, [this] { return FGate == TGate::Running; });
  }
  const Integer PriorityError = ApplyPriority();
  if (PriorityError != 0 && !PriorityRefusalTolerated(PriorityError)) {
    {
      std::lock_guard Guard(FGateMutex);
      FGate = TGate::Abort;
    }
    FGateChanged.notify_all();
    CloseThreadHandle(true);
    FThreadID.store(0);
    CheckThreadError(PriorityError);
  }
  FStarted.store(true);
  {
    std::lock_guard Guard(FGateMutex);
    FGate = TGate::Go;
  }
  FGateChanged.notify_all();
}

void* TDIRIDIThread::ThreadProc(void* Arg) {
  auto* Self = static_cast<TDIRIDIThread*>(Arg);
  {
    std::unique_lock Lock(Self->FGateMutex);
    Self->FThreadID.store(GetThreadIDA());
    Self->FGate = TGate::Running;
    Self->FGateChanged.notify_all();
    Self->FGateChanged.wait(Lock, [Self] { return Self->FGate != TGate::Running; });
    // Start gave up on this thread: it never counted as started.
    if (Self->FGate == TGate::Abort) return nullptr;
  }
  if (!Self->FTerminated.load()) {
    try {
      Self->Execute();
    } catch (...) {
      // Nobody is there to hear about it; the thread ends as if Execute had
      // returned.
    }
  }
  const bool FreeThread = Self->FFreeOnTerminate.load();
  Self->FExitCode.store(Self->FReturnValue);
  try {
    Self->DoTerminate();
  } catch (...) {
  }
  if (FreeThread) {
    // Nobody joins a thread that frees itself.
    std::lock_guard Guard(Self->FJoinMutex);
    if (Self->FJoinable) {
      ::pthread_detach(::pthread_self());
      Self->FJoinable = false;
    }
  }
  Self->FFinished.store(true);
  if (FreeThread) delete Self;
  return nullptr;
}

void TDIRIDIThread::Terminate() { FTerminated.store(true); }

Integer TDIRIDIThread::WaitFor() {
  if (IsCurrentThread()) CheckThreadError(EDEADLK);
  CheckThreadError(CloseThreadHandle(true));
  return FExitCode.load();
}

Integer TDIRIDIThread::CloseThreadHandle(bool Join) noexcept {
  std::lock_guard Guard(FJoinMutex);
  if (!FJoinable) return 0;
  const int Result = Join ? ::pthread_join(FThreadHandle, nullptr) : ::pthread_detach(FThreadHandle);
  FJoinable = false;
  return Result;
}

void TDIRIDIThread::TerminateAndWait() noexcept {
  if (!FStarted.load() || FFinished.load() || IsCurrentThread()) {
    CloseThreadHandle(!IsCurrentThread());
    return;
  }
  Terminate();
  CloseThreadHandle(true);
}

void TDIRIDIThread::SetPriority(TDIRIDIThreadPriority Value) {
  FPriority = Value;
  if (!FStarted.load() || FFinished.load()) return;
  const Integer Error = ApplyPriority();
  if (!PriorityRefusalTolerated(Error)) CheckThreadError(Error);
}

void TDIRIDIThread::DoTerminate() {
  if (FOnTerminate) FOnTerminate(this);
}

}  // namespace diridi
