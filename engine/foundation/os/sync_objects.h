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

// Critical sections in two steps, as the engine uses them: storage first
// (zero-filled), then the section made in it; deleted, then freed.
TCriticalSectionHandle AllocCriticalSection();
void InitCriticalSection(TCriticalSectionHandle Handle);
void EnterCritSection(TCriticalSectionHandle Handle);
void LeaveCritSection(TCriticalSectionHandle Handle);
void DeleteCritSection(TCriticalSectionHandle Handle);
void FreeCriticalSection(TCriticalSectionHandle& Handle);

class TDIRIDICriticalSection : public TDIRIDIBaseObject {
 public:
  TDIRIDICriticalSection();
  ~TDIRIDICriticalSection() override;
  TDIRIDICriticalSection(const TDIRIDICriticalSection&) = delete;
  TDIRIDICriticalSection& operator=(const TDIRIDICriticalSection&) = delete;

  void Enter();
  void Leave();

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
