/*
 * Turns open and close requests into Listen and Disconnect on an owned wrapper, which does the
 * accepting and serving on its own threads.
 */
#include "engine/storage/remote/server_socket.h"

#include "engine/storage/remote/socket_errors.h"

namespace diridi {

namespace {
constexpr Integer kServerThreadCacheSize = 10;
}  // namespace

TDIRIDIServerSocket::TDIRIDIServerSocket()
    : FServerSocketWrapper(std::make_unique<TDIRIDIServerSocketWrapper>()) {
  // Replaces the wrapper's default of 64 idle threads.
  FServerSocketWrapper->SetThreadCacheSize(kServerThreadCacheSize);
  RouteEvents(*FServerSocketWrapper);
}

TDIRIDIServerSocket::~TDIRIDIServerSocket() {
  try {
    Close();
  } catch (...) {
  }
  FServerSocketWrapper.reset();
}

void TDIRIDIServerSocket::SetOpened(bool Value, bool NoDelay) {
  // A repeated open with another NoDelay therefore changes nothing.
  if (FServerSocketWrapper->Connected() == Value) return;
  if (!Value) {
    FServerSocketWrapper->Disconnect();
    return;
  }
  FServerSocketWrapper->Listen(Host(), Address(), Service(), Port(), NoDelay);
}

void TDIRIDIServerSocket::SetMaxNumThreads(Integer Value) {
  // Listen sizes the thread table from this limit, so a running server would not pick up a change.
  CheckClosed(true);
  FServerSocketWrapper->SetMaxNumThreads(Value);
}

}  // namespace diridi
