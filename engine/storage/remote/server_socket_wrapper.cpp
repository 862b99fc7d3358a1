#include "engine/storage/remote/server_socket_wrapper.h"

#include <sys/socket.h>

#include "engine/storage/remote/socket_syscalls.h"

namespace diridi {

TDIRIDIServerSocketWrapper::TDIRIDIServerSocketWrapper() = default;

TDIRIDIServerSocketWrapper::~TDIRIDIServerSocketWrapper() {
  SetOnSocketEvent(nullptr);
  try {
    Disconnect();
  } catch (...) {
  }
  WaitForThreadObjects();
}

void TDIRIDIServerSocketWrapper::Listen(const AnsiString& Name, const AnsiString& Address,
                                        const AnsiString& Service, Integer Port, bool NoDelay) {
  std::lock_guard Guard(FDisconnectLock);
  TDIRIDISocketWrapper::Listen(Name, Address, Service, Port, NoDelay);
  try {
    FThreadsLock.BeginWrite();
    FThreads = std::make_unique<TDIRIDIHandleObjects>(FMaxNumThreads, false);
    FNumThreads = 0;
    FThreadsLock.EndWrite();
    FDataServerAcceptThread = std::make_unique<TDIRIDIServerAcceptThread>(this);
    FDataServerAcceptThread->Start();
  } catch (...) {
    FDataServerAcceptThread.reset();
    FThreadsLock.BeginWrite();
    FThreads.reset();
    FThreadsLock.EndWrite();
    TDIRIDISocketWrapper::Disconnect();
    throw;
  }
}

int TDIRIDIServerSocketWrapper::Accept() {
  if (FDisconnecting.load()) return -1;
  const int Socket = TDIRIDISocketWrapper::Accept();
  if (Socket < 0) return -1;
  if (FDisconnecting.load()) {
    SocketSyscalls().Close(Socket);
    return -1;
  }
  TDIRIDIServerClientSocketWrapper* Client = nullptr;
  try {
    Client = GetSocketWrapper(Socket);
  } catch (...) {
    SocketSyscalls().Close(Socket);
    return -1;
  }
  if (!AdmitConnection(Client)) {
    // Turned away: closed before any thread or count.
    delete Client;
    return Socket;
  }
  DoSocketEvent(Client, seAccept);
  FNumConnections.fetch_add(1);
  DoClientConnect(Client);
  GetThread(Client);
  return Socket;
}

TDIRIDIServerClientSocketWrapper* TDIRIDIServerSocketWrapper::GetSocketWrapper(int Socket) {
  TDIRIDIServerClientSocketWrapper* Client = nullptr;
  if (FOnGetSocketWrapper) FOnGetSocketWrapper(this, Socket, Client);
  if (Client == nullptr) Client = new TDIRIDIServerClientSocketWrapper(Socket, this);
  // Replies leave whole at once, as requests do (the client's Connect).
  Client->SetNoDelay();
  return Client;
}

bool TDIRIDIServerSocketWrapper::AdmitConnection(TDIRIDIServerClientSocketWrapper* Connection) {
  if (!FOnAdmitConnection) return true;
  try {
    return FOnAdmitConnection(this, Connection);
  } catch (...) {
    return false;
  }
}

TDIRIDIServerClientThread* TDIRIDIServerSocketWrapper::CreateClientThread() {
  return new TDIRIDIServerClientThread(this);
}

void TDIRIDIServerSocketWrapper::GetThread(TDIRIDIServerClientSocketWrapper* ClientSocketWrapper) {
  std::unique_ptr<TDIRIDIServerClientSocketWrapper> Connection(ClientSocketWrapper);
  auto* Thread = static_cast<TDIRIDIServerClientThread*>(FThreadStack.Pop());
  if (Thread == nullptr) {
    try {
      if (FOnGetThread) FOnGetThread(this, Thread);
      if (Thread == nullptr) Thread = CreateClientThread();
      if (!Thread->Started()) Thread->Start();
    } catch (...) {
      delete Thread;
      // No thread, no service.
      CloseUnservedConnection(std::move(Connection));
      return;
    }
  }
  // The thread is entered before it is woken, so that closing the server
  // always finds a thread that holds a connection.
  bool Entered = false;
  bool Cached = false;
  FThreadsLock.BeginWrite();
  if (FThreads) {
    try {
      FThreads->AddObject(Thread, false);
      ++FNumThreads;
      Entered = true;
    } catch (...) {
      // Every slot of the table is taken: the thread goes back unused.
      Cached = CacheThread(Thread);
    }
  }
  FThreadsLock.EndWrite();
  if (Entered) {
    Thread->AssignConnection(std::move(Connection));
    return;
  }
  // Done here, on the accept thread, which closing the server waits for:
  // nothing is left running that closing could miss.
  if (!Cached) delete Thread;
  CloseUnservedConnection(std::move(Connection));
}

void TDIRIDIServerSocketWrapper::CloseUnservedConnection(
    std::unique_ptr<TDIRIDIServerClientSocketWrapper> Connection) {
  Connection->SetOnSocketEvent(
      [this](TDIRIDIBaseObject*, TDIRIDISocketWrapper* Socket, TDIRIDISocketEvent Event) {
        ConnectionEvent(Socket, Event);
      });
  try {
    Connection->Disconnect();
  } catch (...) {
    // The descriptor is gone whatever close said.
  }
}

bool TDIRIDIServerSocketWrapper::CacheThread(TDIRIDIServerClientThread* Thread) {
  // While the server runs, a thread that was told to end is not kept: taken
  // from the cache it would serve no connection. Closing keeps every thread
  // in the cache, where it is waited for and freed.
  if (!FDisconnecting.load() && (Thread->Terminated() || FThreadStack.Count() >= FThreadCacheSize.load())) {
    return false;
  }
  FThreadStack.Push(Thread);
  return true;
}

void TDIRIDIServerSocketWrapper::ReleaseThread(TDIRIDIServerClientThread* Thread) {
  FThreadsLock.BeginWrite();
  if (FThreads && Thread->Handle() != 0 && FThreads->FindObject(Thread->Handle()) == Thread) {
    FThreads->RemoveObject(Thread, false);
    --FNumThreads;
  }
  if (!CacheThread(Thread)) {
    Thread->SetFreeOnTerminate(true);
    Thread->TDIRIDIThread::Terminate();
  }
  FThreadsLock.EndWrite();
}

Integer TDIRIDIServerSocketWrapper::ActiveThreads() {
  FThreadsLock.BeginRead();
  const Integer Count = FNumThreads;
  FThreadsLock.EndRead();
  return Count;
}

void TDIRIDIServerSocketWrapper::StopAcceptThread() {
  if (!FDataServerAcceptThread) {
    TDIRIDISocketWrapper::Disconnect();
    return;
  }
  FDataServerAcceptThread->Terminate();
  TDIRIDISocketWrapper::Disconnect();
  FDataServerAcceptThread->WaitFor();
  FDataServerAcceptThread.reset();
}

void TDIRIDIServerSocketWrapper::StopActiveThreads() {
  for (;;) {
    Integer Handle = 0;
    TDIRIDIHandleObject* Object = nullptr;
    FThreadsLock.BeginRead();
    const bool Found = FThreads && FThreads->NextObject(Handle, Object);
    FThreadsLock.EndRead();
    if (!Found) return;
    auto* Thread = static_cast<TDIRIDIServerClientThread*>(Object);
    // A thread found here leaves the table only on its own thread, after
    // which it sits in the cache: it cannot be freed before WaitFor.
    Thread->Terminate();
    Thread->WaitFor();
    // A thread terminated before it ever ran never served or released its
    // connection: that is done for it here.
    bool Abandoned = false;
    FThreadsLock.BeginWrite();
    if (FThreads->FindObject(Thread->Handle()) == Thread) {
      FThreads->RemoveObject(Thread, false);
      --FNumThreads;
      FThreadStack.Push(Thread);
      Abandoned = true;
    }
    FThreadsLock.EndWrite();
    if (Abandoned) Thread->CloseConnection();
  }
}

void TDIRIDIServerSocketWrapper::Disconnect() {
  std::lock_guard Guard(FDisconnectLock);
  FDisconnecting.store(true);
  try {
    StopAcceptThread();
    StopActiveThreads();
    FThreadsLock.BeginWrite();
    FThreads.reset();
    FNumThreads = 0;
    FThreadsLock.EndWrite();
    FThreadStack.Clear();
    WaitForThreadObjects();
  } catch (...) {
    FDisconnecting.store(false);
    throw;
  }
  FDisconnecting.store(false);
}

void TDIRIDIServerSocketWrapper::ThreadCreated() {
  std::lock_guard Guard(FThreadObjectsLock);
  ++FThreadObjects;
}

void TDIRIDIServerSocketWrapper::ThreadDestroyed() {
  // Notified under the lock: the waiter cannot go on (and free this
  // wrapper) before the lock is let go.
  std::lock_guard Guard(FThreadObjectsLock);
  --FThreadObjects;
  FThreadObjectsGone.notify_all();
}

void TDIRIDIServerSocketWrapper::WaitForThreadObjects() {
  std::unique_lock Lock(FThreadObjectsLock);
  FThreadObjectsGone.wait(Lock, [this] { return FThreadObjects == 0; });
}

void TDIRIDIServerSocketWrapper::ConnectionEvent(TDIRIDISocketWrapper* Socket,
                                                 TDIRIDISocketEvent SocketEvent) {
  if (SocketEvent == seConnect) {
    FNumConnections.fetch_add(1);
    DoClientConnect(Socket);
  } else if (SocketEvent == seDisconnect) {
    FNumConnections.fetch_sub(1);
    DoClientDisconnect(Socket);
  }
}

void TDIRIDIServerSocketWrapper::DoThreadStart(TDIRIDIServerClientThread* Thread) {
  if (FOnThreadStart) FOnThreadStart(this, Thread);
}

void TDIRIDIServerSocketWrapper::DoThreadEnd(TDIRIDIServerClientThread* Thread) {
  if (FOnThreadEnd) FOnThreadEnd(this, Thread);
}

void TDIRIDIServerSocketWrapper::DoClientConnect(TDIRIDISocketWrapper* Socket) {
  if (FOnClientConnect) FOnClientConnect(this, Socket);
}

void TDIRIDIServerSocketWrapper::DoClientDisconnect(TDIRIDISocketWrapper* Socket) {
  if (FOnClientDisconnect) FOnClientDisconnect(this, Socket);
}

void TDIRIDIServerSocketWrapper::DoClientError(TDIRIDISocketWrapper* Socket,
                                               TDIRIDISocketError Error, Integer& ErrorCode) {
  if (FOnClientError) FOnClientError(this, Socket, Error, ErrorCode);
}

}  // namespace diridi
