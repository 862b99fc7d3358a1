#include "engine/foundation/os/sync_objects.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_errors.h"

namespace diridi {

struct TOSEvent {
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Signaled = false;  // guarded by Mutex
};

struct TOSSemaphore {
  std::mutex Mutex;
  std::condition_variable Changed;
  Integer Count = 0;  // guarded by Mutex
  Integer Maximum = 1;
};

namespace {

// Waits on Changed until Ready() holds or the time-out passes; the caller
// holds Lock. The deadline is on the monotonic clock, so a change of the
// wall clock neither shortens nor stretches a wait.
template <typename TReady>
bool WaitUntilReady(std::condition_variable& Changed, std::unique_lock<std::mutex>& Lock,
                    Cardinal Timeout, TReady Ready) {
  if (Timeout == InfiniteTimeout) {
    Changed.wait(Lock, Ready);
    return true;
  }
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
  return Changed.wait_until(Lock, Deadline, Ready);
}

}  // namespace

// The section is held by another thread: marks it wanted and sleeps until
// it is let go, as often as another thread gets in first. The OS puts the
// thread to sleep only while the state still says wanted.
void SectionDetail::WaitForSection(std::atomic<int>& State) {
  while (State.exchange(2, std::memory_order_acquire) != 0) {
    syscall(SYS_futex, reinterpret_cast<int*>(&State), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
  }
}

void SectionDetail::WakeSectionWaiter(std::atomic<int>& State) {
  syscall(SYS_futex, reinterpret_cast<int*>(&State), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

TEventHandle CreateEventHandle() { return new TOSEvent; }

bool SignalEventHandle(TEventHandle Handle) {
  if (Handle == nullptr) {
    SetOSError(EINVAL);
    return false;
  }
  // Wake the waiter while the mutex is held: a waiter that frees the event
  // as soon as it returns must not find this thread still inside notify.
  std::lock_guard Guard(Handle->Mutex);
  Handle->Signaled = true;
  Handle->Changed.notify_one();
  return true;
}

TDIRIDIWaitResult WaitForEventHandle(TEventHandle Handle, Cardinal Timeout) {
  if (Handle == nullptr) {
    SetOSError(EINVAL);
    return wrFailed;
  }
  std::unique_lock Lock(Handle->Mutex);
  if (!WaitUntilReady(Handle->Changed, Lock, Timeout, [Handle] { return Handle->Signaled; })) {
    return wrTimeout;
  }
  Handle->Signaled = false;  // auto-reset: this waiter takes the signal
  return wrSignaled;
}

void CloseEventHandle(TEventHandle& Handle) {
  delete Handle;
  Handle = nullptr;
}

TSemaphoreHandle CreateSemaphoreHandle(Integer Initial, Integer Maximum) {
  if (Maximum < 1 || Initial < 0 || Initial > Maximum) {
    SetOSError(EINVAL);
    return nullptr;
  }
  auto* Handle = new TOSSemaphore;
  Handle->Count = Initial;
  Handle->Maximum = Maximum;
  return Handle;
}

bool ReleaseSemaphoreHandle(TSemaphoreHandle Handle) {
  if (Handle == nullptr) {
    SetOSError(EINVAL);
    return false;
  }
  // Notified under the mutex for the same reason as events.
  std::lock_guard Guard(Handle->Mutex);
  if (Handle->Count >= Handle->Maximum) {
    SetOSError(EOVERFLOW, "The semaphore is already at its maximum count");
    return false;
  }
  ++Handle->Count;
  Handle->Changed.notify_one();
  return true;
}

TDIRIDIWaitResult WaitForSemaphoreHandle(TSemaphoreHandle Handle, Cardinal Timeout) {
  if (Handle == nullptr) {
    SetOSError(EINVAL);
    return wrFailed;
  }
  std::unique_lock Lock(Handle->Mutex);
  if (!WaitUntilReady(Handle->Changed, Lock, Timeout, [Handle] { return Handle->Count > 0; })) {
    return wrTimeout;
  }
  --Handle->Count;
  return wrSignaled;
}

void CloseSemaphoreHandle(TSemaphoreHandle& Handle) {
  delete Handle;
  Handle = nullptr;
}

TCriticalSectionHandle AllocCriticalSection() {
  void* Storage = ::operator new(sizeof(TOSCriticalSection), std::align_val_t{alignof(TOSCriticalSection)});
  std::memset(Storage, 0, sizeof(TOSCriticalSection));
  return static_cast<TCriticalSectionHandle>(Storage);
}

void InitCriticalSection(TCriticalSectionHandle Handle) { new (Handle) TOSCriticalSection; }

void DeleteCritSection(TCriticalSectionHandle Handle) { Handle->~TOSCriticalSection(); }

void FreeCriticalSection(TCriticalSectionHandle& Handle) {
  if (Handle != nullptr) {
    ::operator delete(static_cast<void*>(Handle), std::align_val_t{alignof(TOSCriticalSection)});
  }
  Handle = nullptr;
}

TDIRIDICriticalSection::TDIRIDICriticalSection() {
  FHandle = AllocCriticalSection();
  InitCriticalSection(FHandle);
}

TDIRIDICriticalSection::~TDIRIDICriticalSection() {
  DeleteCritSection(FHandle);
  FreeCriticalSection(FHandle);
}

TDIRIDIEvent::TDIRIDIEvent() : FHandle(CreateEventHandle()) {}

TDIRIDIEvent::~TDIRIDIEvent() { CloseEventHandle(FHandle); }

void TDIRIDIEvent::Signal() { SignalEventHandle(FHandle); }

TDIRIDIWaitResult TDIRIDIEvent::WaitFor(Cardinal Timeout) { return WaitForEventHandle(FHandle, Timeout); }

TDIRIDISemaphore::TDIRIDISemaphore(Integer AInitialCount, Integer AMaxCount)
    : FHandle(CreateSemaphoreHandle(AInitialCount, AMaxCount)) {
  if (FHandle == nullptr) {
    throw EDIRIDIError("Cannot create a semaphore with initial count " + std::to_string(AInitialCount) +
                       " and maximum count " + std::to_string(AMaxCount));
  }
}

TDIRIDISemaphore::~TDIRIDISemaphore() { CloseSemaphoreHandle(FHandle); }

bool TDIRIDISemaphore::Release() { return ReleaseSemaphoreHandle(FHandle); }

TDIRIDIWaitResult TDIRIDISemaphore::WaitFor(Cardinal Timeout) { return WaitForSemaphoreHandle(FHandle, Timeout); }

}  // namespace diridi
