/*
 * Numbers each wait under the list's mutex and lets a watcher take its own numbers off again, the
 * innermost first or all that are left when it is destroyed. Readers get a copy of the list, so
 * AnyIn compares directories without holding the mutex. KeepWaiting polls the thread and its
 * socket, and remembers a lost client for the rest of the watcher's life.
 */
#include "engine/server/sessions/lock_waits.h"

#include "engine/foundation/os/os_system.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/storage/remote/server_socket_wrapper.h"

namespace diridi {

namespace {

// How often a waiting request looks whether its client is still there.
constexpr Cardinal kPeerLookMs = 50;

}  // namespace

// ---- TDIRIDIServerLockWaits ----

Integer TDIRIDIServerLockWaits::Add(const AnsiString& Directory, Integer Session) {
  std::lock_guard Guard(FLock);
  // Numbers count up from 1 under the mutex, so two waits of one session for the same directory
  // still get entries of their own.
  const Integer Number = ++FLastNumber;
  FWaits.emplace(Number, TWait{Directory, Session});
  return Number;
}

void TDIRIDIServerLockWaits::Remove(Integer Number) {
  std::lock_guard Guard(FLock);
  FWaits.erase(Number);
}

std::vector<TDIRIDIServerLockWaits::TWait> TDIRIDIServerLockWaits::Waits() const {
  std::lock_guard Guard(FLock);
  std::vector<TWait> Result;
  Result.reserve(FWaits.size());
  for (const auto& Entry : FWaits) Result.push_back(Entry.second);
  return Result;
}

Integer TDIRIDIServerLockWaits::Count() const {
  std::lock_guard Guard(FLock);
  return static_cast<Integer>(FWaits.size());
}

bool TDIRIDIServerLockWaits::AnyIn(const std::vector<TWait>& Waits, const AnsiString& Directory,
                                   Integer ExceptSession) {
  // An empty directory matches nothing, not even a wait whose own directory is empty.
  if (Directory.empty()) return false;
  for (const TWait& Wait : Waits) {
    if (Wait.Session != ExceptSession && CompareTextA(Wait.Directory, Directory) == 0) return true;
  }
  return false;
}

// ---- TDIRIDIRequestLockWatcher ----

TDIRIDIRequestLockWatcher::TDIRIDIRequestLockWatcher(TDIRIDIServerLockWaits& Waits,
                                                     TDIRIDIServerClientThread& Thread, Integer Session)
    : FWaits(Waits), FThread(Thread), FSession(Session) {}

TDIRIDIRequestLockWatcher::~TDIRIDIRequestLockWatcher() {
  for (const Integer Number : FNumbers) FWaits.Remove(Number);
}

void TDIRIDIRequestLockWatcher::WaitBegins(const AnsiString& Directory) {
  FNumbers.push_back(FWaits.Add(Directory, FSession));
}

void TDIRIDIRequestLockWatcher::WaitEnds() {
  // An end with no wait left is ignored; back() on an empty vector would be undefined.
  if (FNumbers.empty()) return;
  FWaits.Remove(FNumbers.back());
  FNumbers.pop_back();
}

bool TDIRIDIRequestLockWatcher::KeepWaiting() {
  if (FGone) return false;
  TDIRIDIServerClientSocketWrapper* Socket = FThread.ClientSocketWrapper();
  if (FThread.Terminated() || Socket == nullptr || !Socket->Connected()) {
    FGone = true;
    return false;
  }
  const Cardinal Now = TickCount();
  // FLooked forces the first look whatever the tick count. After a look at tick 1000, a call at
  // 1030 returns true without asking the socket, and one at 1050 asks again.
  if (FLooked && TickCountDiff(FLastLook, Now) < kPeerLookMs) return true;
  FLooked = true;
  FLastLook = Now;
  FGone = Socket->PeerClosed();
  return !FGone;
}

}  // namespace diridi
