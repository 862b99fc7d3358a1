// TDIRIDIServerSocket: the server socket component.
//
// Opening it listens (on Host, else Address, else every local address, at
// Service, else Port) and starts the accept thread; closing it stops every
// thread and connection (server_socket_wrapper.h). Its thread and
// connection settings and events pass straight through to its wrapper; the
// listen and accept notifications are its own (client_socket.h).
//
// Threads: opened, closed and configured by its owner. The pass-through
// events fire on accept and connection threads.
#pragma once

#include <memory>

#include "engine/storage/remote/client_socket.h"
#include "engine/storage/remote/server_socket_wrapper.h"

namespace diridi {

class TDIRIDIServerSocket : public TDIRIDICustomSocket {
 public:
  // Creates the wrapper (no socket) with its events routed here and a
  // thread cache of 10.
  TDIRIDIServerSocket();
  // Closes, then frees the wrapper.
  ~TDIRIDIServerSocket() override;

  TDIRIDIServerSocket(const TDIRIDIServerSocket&) = delete;
  TDIRIDIServerSocket& operator=(const TDIRIDIServerSocket&) = delete;

  TDIRIDIServerSocketWrapper& SocketWrapper() { return *FServerSocketWrapper; }

  // The wrapper's Listen with Host, Address, Service, Port and NoDelay, or
  // its Disconnect; nothing when the state already matches.
  void SetOpened(bool Value, bool NoDelay) override;
  using TDIRIDICustomSocket::SetOpened;

  Integer ThreadCacheSize() const { return FServerSocketWrapper->ThreadCacheSize(); }
  // May change at any time.
  void SetThreadCacheSize(Integer Value) { FServerSocketWrapper->SetThreadCacheSize(Value); }
  Integer MaxNumThreads() const { return FServerSocketWrapper->MaxNumThreads(); }
  // Raises "Cannot perform this operation when the socket is open" while
  // open, even for an equal value.
  void SetMaxNumThreads(Integer Value);

  void SetOnGetSocketWrapper(TDIRIDIGetSocketWrapperEvent Value) {
    FServerSocketWrapper->SetOnGetSocketWrapper(std::move(Value));
  }
  void SetOnAdmitConnection(TDIRIDIAdmitConnectionEvent Value) {
    FServerSocketWrapper->SetOnAdmitConnection(std::move(Value));
  }
  void SetOnGetThread(TDIRIDIGetThreadEvent Value) { FServerSocketWrapper->SetOnGetThread(std::move(Value)); }
  void SetOnThreadStart(TDIRIDIThreadNotifyEvent Value) {
    FServerSocketWrapper->SetOnThreadStart(std::move(Value));
  }
  void SetOnThreadEnd(TDIRIDIThreadNotifyEvent Value) { FServerSocketWrapper->SetOnThreadEnd(std::move(Value)); }
  void SetOnClientConnect(TDIRIDISocketNotifyEvent Value) {
    FServerSocketWrapper->SetOnClientConnect(std::move(Value));
  }
  void SetOnClientDisconnect(TDIRIDISocketNotifyEvent Value) {
    FServerSocketWrapper->SetOnClientDisconnect(std::move(Value));
  }
  void SetOnClientError(TDIRIDISocketErrorEvent Value) {
    FServerSocketWrapper->SetOnClientError(std::move(Value));
  }

 private:
  std::unique_ptr<TDIRIDIServerSocketWrapper> FServerSocketWrapper;
};

}  // namespace diridi
