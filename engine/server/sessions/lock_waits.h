// The lock waits of the server's requests.
//
// TDIRIDIServerLockWaits lists the waits that run now: for each, the
// directory of the database whose lock is awaited and the session whose
// request waits. The server manager's dead-lock check reads it to find dead
// sessions that hold what another session waits for (server_manager.h).
//
// TDIRIDIRequestLockWatcher watches the waits of one main-port request: the
// dispatch installs it on the connection thread (TDIRIDILockWaitWatch,
// engine/storage/locks/lock_wait.h) for the run of the handler. It lists
// the request's waits, and it ends them as soon as the request has no one
// left to answer: its thread was told to end (the port stops) or the client
// closed the connection (a killed client's request then gives up at once
// instead of waiting out the lock's time-out).
//
// Threads: the list is used by every connection thread and the check; its
// own lock guards it and is held for a few steps only. A watcher belongs to
// its connection thread.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/locks/lock_wait.h"

namespace diridi {

class TDIRIDIServerClientThread;

class TDIRIDIServerLockWaits {
 public:
  struct TWait {
    AnsiString Directory;
    Integer Session = 0;
  };

  // A wait begins; the number that ends it.
  Integer Add(const AnsiString& Directory, Integer Session);
  void Remove(Integer Number);
  // The waits running now.
  std::vector<TWait> Waits() const;
  Integer Count() const;
  // Whether one of Waits is for a lock of the database in Directory (the
  // names compared without regard to case) by another session than
  // ExceptSession.
  static bool AnyIn(const std::vector<TWait>& Waits, const AnsiString& Directory, Integer ExceptSession);

 private:
  mutable std::mutex FLock;
  Integer FLastNumber = 0;
  std::map<Integer, TWait> FWaits;
};

class TDIRIDIRequestLockWatcher final : public TDIRIDILockWaitWatcher {
 public:
  // Session is the handle of the session whose request Thread serves.
  TDIRIDIRequestLockWatcher(TDIRIDIServerLockWaits& Waits, TDIRIDIServerClientThread& Thread,
                            Integer Session);
  // Takes off the list any wait still on it.
  ~TDIRIDIRequestLockWatcher() override;
  TDIRIDIRequestLockWatcher(const TDIRIDIRequestLockWatcher&) = delete;
  TDIRIDIRequestLockWatcher& operator=(const TDIRIDIRequestLockWatcher&) = delete;

  void WaitBegins(const AnsiString& Directory) override;
  void WaitEnds() override;
  // False once the thread was told to end or the connection is gone. The
  // connection is looked at every few tens of milliseconds, not on every
  // try.
  bool KeepWaiting() override;

 private:
  TDIRIDIServerLockWaits& FWaits;
  TDIRIDIServerClientThread& FThread;
  const Integer FSession;
  // The numbers of the waits begun and not ended, innermost last.
  std::vector<Integer> FNumbers;
  Cardinal FLastLook = 0;
  bool FLooked = false;
  bool FGone = false;
};

}  // namespace diridi
