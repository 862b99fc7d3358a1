// Critical sections, events and semaphores: the engine's blocking primitives,
// as OS-handle routines and as the classes built on them.
//
// TDIRIDICriticalSection is re-entrant: the thread inside may enter again and
// must leave as often as it entered; only that thread may leave it.
// TDIRIDIEvent is an auto-reset event created non-signalled: Signal releases
// one waiting thread (or, with none waiting, the next one to wait) and the
// event resets itself as that thread passes. TDIRIDISemaphore counts from its
// initial count up to its maximum; Release beyond the maximum fails and
// changes nothing.
//
// Waits take a time-out in milliseconds, InfiniteTimeout (all bits set)
// waiting without limit, and give a wait result: wrSignaled, wrTimeout,
// wrAbandoned (never produced here: the primitives have no owner to die) or
// wrFailed (no object).
//
// Each class owns its handle and closes it in its destructor; a handle
// routine's object belongs to whoever created it until its Close or Free
// routine, which also clears the variable. Any thread may call anything here.
#pragma once

#include <atomic>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"

namespace diridi {

enum TDIRIDIWaitResult : Integer { wrAbandoned = 0, wrSignaled = 1, wrTimeout = 2, wrFailed = 3 };

inline constexpr Cardinal InfiniteTimeout = 0xFFFFFFFFu;

struct TOSEvent;
struct TOSSemaphore;
struct TOSCriticalSection;

using TEventHandle = TOSEvent*;
using TSemaphoreHandle = TOSSemaphore*;
using TCriticalSectionHandle = TOSCriticalSection*;

// Events: unnamed, auto-reset, created non-signalled.
TEventHandle CreateEventHandle();
bool SignalEventHandle(TEventHandle Handle);
TDIRIDIWaitResult WaitForEventHandle(TEventHandle Handle, Cardinal Timeout);
void CloseEventHandle(TEventHandle& Handle);

// Semaphores: nullptr (last OS error EINVAL) unless 0 <= Initial <= Maximum
// and Maximum >= 1. Release fails (EOVERFLOW) at the maximum.
TSemaphoreHandle CreateSemaphoreHandle(Integer Initial, Integer Maximum);
bool ReleaseSemaphoreHandle(TSemaphoreHandle Handle);
TDIRIDIWaitResult WaitForSemaphoreHandle(TSemaphoreHandle Handle, Cardinal Timeout);
void CloseSemaphoreHandle(TSemaphoreHandle& Handle);

// A re-entrant lock that costs one atomic exchange on the way in and one
// on the way out while nobody else wants it. State is 0 when free, 1 when
// held, 2 when held and another thread may be asleep on it; the owner's
// re-entries only count. Its way in and out while nobody waits is in line
// in the callers (a few instructions); the waits are not.
struct TOSCriticalSection {
  std::atomic<int> State{0};
  // The tag (see SectionDetail::ThisThreadTag) of the thread inside, or
  // nullptr. Only the owner writes its own tag there, so a thread that
  // reads its own tag is the owner, whatever order it sees the other
  // threads' stores in.
  std::atomic<const void*> Owner{nullptr};
  Cardinal Depth = 0;  // the owner's entries; only the owner touches it
};

namespace SectionDetail {

// A value distinct for each live thread, got without a call into the C
// library: the address of a thread-local byte.
inline thread_local char tThreadTag = 0;
inline const void* ThisThreadTag() { return &tThreadTag; }

// The section is held by another thread: marks it wanted and sleeps until
// it is let go, as often as another thread gets in first.
[[gnu::noinline, gnu::cold]] void WaitForSection(std::atomic<int>& State);
[[gnu::noinline, gnu::cold]] void WakeSectionWaiter(std::atomic<int>& State);

}  // namespace SectionDetail

// Critical sections in two steps, as the engine uses them: storage first
// (zero-filled), then the section made in it; deleted, then freed.
TCriticalSectionHandle AllocCriticalSection();
void InitCriticalSection(TCriticalSectionHandle Handle);
inline void EnterCritSection(TCriticalSectionHandle Handle) {
  const void* Self = SectionDetail::ThisThreadTag();
  if (Handle->Owner.load(std::memory_order_relaxed) == Self) {
    ++Handle->Depth;
    return;
  }
  int Free = 0;
  if (!Handle->State.compare_exchange_strong(Free, 1, std::memory_order_acquire)) [[unlikely]] {
    SectionDetail::WaitForSection(Handle->State);
  }
  Handle->Owner.store(Self, std::memory_order_relaxed);
  Handle->Depth = 1;
}
inline void LeaveCritSection(TCriticalSectionHandle Handle) {
  if (--Handle->Depth > 0) return;
  Handle->Owner.store(nullptr, std::memory_order_relaxed);
  // Only a section somebody waited for has a sleeper to wake.
  if (Handle->State.exchange(0, std::memory_order_release) == 2) [[unlikely]] {
    SectionDetail::WakeSectionWaiter(Handle->State);
  }
}
void DeleteCritSection(TCriticalSectionHandle Handle);
void FreeCriticalSection(TCriticalSectionHandle& Handle);

class TDIRIDICriticalSection : public TDIRIDIBaseObject {
 public:
  TDIRIDICriticalSection();
  ~TDIRIDICriticalSection() override;
  TDIRIDICriticalSection(const TDIRIDICriticalSection&) = delete;
  TDIRIDICriticalSection& operator=(const TDIRIDICriticalSection&) = delete;

  void Enter() { EnterCritSection(FHandle); }
  void Leave() { LeaveCritSection(FHandle); }

 private:
  TCriticalSectionHandle FHandle = nullptr;
};

class TDIRIDIEvent : public TDIRIDIBaseObject {
 public:
  TDIRIDIEvent();
  ~TDIRIDIEvent() override;
  TDIRIDIEvent(const TDIRIDIEvent&) = delete;
  TDIRIDIEvent& operator=(const TDIRIDIEvent&) = delete;

  void Signal();
  TDIRIDIWaitResult WaitFor(Cardinal Timeout);

 private:
  TEventHandle FHandle = nullptr;
};

class TDIRIDISemaphore : public TDIRIDIBaseObject {
 public:
  // Raises EDIRIDIError for counts a semaphore cannot have.
  TDIRIDISemaphore(Integer AInitialCount, Integer AMaxCount);
  ~TDIRIDISemaphore() override;
  TDIRIDISemaphore(const TDIRIDISemaphore&) = delete;
  TDIRIDISemaphore& operator=(const TDIRIDISemaphore&) = delete;

  // False (and no change) when the count is at its maximum.
  bool Release();
  TDIRIDIWaitResult WaitFor(Cardinal Timeout);

 private:
  TSemaphoreHandle FHandle = nullptr;
};

// Enters a critical section for the life of a scope.
class TCriticalSectionGuard {
 public:
  explicit TCriticalSectionGuard(TDIRIDICriticalSection& Section) : FSection(Section) { FSection.Enter(); }
  ~TCriticalSectionGuard() { FSection.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

 private:
  TDIRIDICriticalSection& FSection;
};

}  // namespace diridi
