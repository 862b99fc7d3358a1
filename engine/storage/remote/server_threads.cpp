/*
 * Takes in client connections and serves them on threads. The accept thread loops on the server
 * wrapper's Accept; a client thread sleeps on FEvent until AssignConnection gives it a connection,
 * processes and closes it, then calls the server wrapper's ReleaseThread. FConnectionLock guards
 * the connection and the FHasConnection flag between the assigning, terminating and serving
 * threads. A connection may carry an admission callback, run once when it disconnects or is
 * destroyed unless CloseHoldingAdmission drops it first.
 */
#include "engine/storage/remote/server_socket_wrapper.h"

namespace diridi {

// ---- TDIRIDIServerClientSocketWrapper ----

TDIRIDIServerClientSocketWrapper::~TDIRIDIServerClientSocketWrapper() { ReleaseAdmission(); }

void TDIRIDIServerClientSocketWrapper::Disconnect() {
  try {
    TDIRIDISocketWrapper::Disconnect();
  } catch (...) {
    ReleaseAdmission();
    throw;
  }
  ReleaseAdmission();
}

void TDIRIDIServerClientSocketWrapper::SetAdmission(std::function<void()> Release) {
  std::lock_guard Guard(FAdmissionLock);
  FAdmission = std::move(Release);
}

void TDIRIDIServerClientSocketWrapper::ReleaseAdmission() {
  std::function<void()> Release;
  {
    std::lock_guard Guard(FAdmissionLock);
    // Swapped out under the lock and run outside it: a second caller finds it empty, so the
    // callback runs once, and it may call back into this object without a deadlock.
    Release.swap(FAdmission);
  }
  if (Release) Release();
}

bool TDIRIDIServerClientSocketWrapper::CloseHoldingAdmission() {
  // Declared before Guard, so the dropped callback is destroyed after the lock is left. It is not
  // run: True tells the caller that the admission is still held.
  std::function<void()> Dropped;
  std::lock_guard Guard(FAdmissionLock);
  Dropped.swap(FAdmission);
  if (!Dropped) return false;
  try {
    TDIRIDISocketWrapper::Disconnect();
  } catch (...) {
    // The descriptor is gone whatever close said.
  }
  return true;
}

// ---- TDIRIDIServerClientThread ----

TDIRIDIServerClientThread::TDIRIDIServerClientThread(TDIRIDIServerSocketWrapper* ASocketWrapper)
    : TDIRIDIThread(tpLower), FServerSocketWrapper(ASocketWrapper) {
  FServerSocketWrapper->ThreadCreated();
}

TDIRIDIServerClientThread::~TDIRIDIServerClientThread() {
  // The thread must stop before the connection it may be serving goes.
  TerminateAndWait();
  CloseConnection();
  {
    std::lock_guard Guard(FConnectionLock);
    FClientSocketWrapper.reset();
  }
  // The last touch of the server wrapper: after this it may be freed.
  FServerSocketWrapper->ThreadDestroyed();
}

void TDIRIDIServerClientThread::AssignConnection(
    std::unique_ptr<TDIRIDIServerClientSocketWrapper> Value) {
  Value->SetOnSocketEvent(
      [this](TDIRIDIBaseObject*, TDIRIDISocketWrapper* SocketWrapper, TDIRIDISocketEvent Event) {
        DoSocketEvent(SocketWrapper, Event);
      });
  Value->SetOnErrorEvent([this](TDIRIDIBaseObject*, TDIRIDISocketWrapper* SocketWrapper,
                                TDIRIDISocketError Error, Integer& ErrorCode) {
    DoSocketError(SocketWrapper, Error, ErrorCode);
  });
  {
    std::lock_guard Guard(FConnectionLock);
    FClientSocketWrapper = std::move(Value);
    FHasConnection = true;
  }
  FEvent.Signal();
}

void TDIRIDIServerClientThread::CloseConnection() noexcept {
  std::lock_guard Guard(FConnectionLock);
  // The connection is closed but its wrapper object kept, since Terminate can come from another
  // thread while Execute still works with it.
  if (!FClientSocketWrapper) return;
  try {
    FClientSocketWrapper->Disconnect();
  } catch (...) {
    // The descriptor is gone whatever close said.
  }
}

void TDIRIDIServerClientThread::Terminate() {
  // The flag is set before the signal, so Execute, woken without a new connection, finds
  // Terminated at its loop test and ends.
  TDIRIDIThread::Terminate();
  CloseConnection();
  FEvent.Signal();
}

void TDIRIDIServerClientThread::Execute() {
  try {
    FServerSocketWrapper->DoThreadStart(this);
    while (!Terminated()) {
      FEvent.WaitFor(InfiniteTimeout);
      {
        std::lock_guard Guard(FConnectionLock);
        if (!FHasConnection) continue;
        FHasConnection = false;
      }
      if (!Terminated()) {
        try {
          ProcessConnection();
        } catch (...) {
          // A failed connection ends; the thread serves the next one.
        }
      }
      CloseConnection();
      // Comes after the close: a connection assigned once this is called would otherwise be closed
      // unserved.
      FServerSocketWrapper->ReleaseThread(this);
    }
  } catch (...) {
  }
  try {
    FServerSocketWrapper->DoThreadEnd(this);
  } catch (...) {
  }
}

void TDIRIDIServerClientThread::DoSocketEvent(TDIRIDISocketWrapper* SocketWrapper,
                                              TDIRIDISocketEvent SocketEvent) {
  FServerSocketWrapper->ConnectionEvent(SocketWrapper, SocketEvent);
}

void TDIRIDIServerClientThread::DoSocketError(TDIRIDISocketWrapper* SocketWrapper,
                                              TDIRIDISocketError Error, Integer& ErrorCode) {
  FServerSocketWrapper->DoClientError(SocketWrapper, Error, ErrorCode);
}

// ---- TDIRIDIServerAcceptThread ----

TDIRIDIServerAcceptThread::TDIRIDIServerAcceptThread(TDIRIDIServerSocketWrapper* AServerSocketWrapper)
    : TDIRIDIThread(tpLower), FServerSocketWrapper(AServerSocketWrapper) {}

// Waits here, while FRetryEvent still exists: members are gone by the time the base destructor
// runs.
TDIRIDIServerAcceptThread::~TDIRIDIServerAcceptThread() { TerminateAndWait(); }

void TDIRIDIServerAcceptThread::Terminate() {
  TDIRIDIThread::Terminate();
  FRetryEvent.Signal();
}

void TDIRIDIServerAcceptThread::Execute() {
  constexpr Cardinal kRetryPause = 100;
  while (!Terminated()) {
    if (FServerSocketWrapper->Accept() < 0 && !Terminated()) {
      // The OS refused (out of descriptors, say): a pause keeps the retry
      // from spinning.
      FRetryEvent.WaitFor(kRetryPause);
    }
  }
}

}  // namespace diridi
