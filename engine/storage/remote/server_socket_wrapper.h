// The server side of the socket layer: a listening wrapper with one accept
// thread, and a pool of connection threads that each serve one accepted
// connection at a time and then wait in a cache of idle threads.
//
// The database server plugs in its own connection thread class (OnGetThread
// hands out a TDIRIDIServerClientThread subclass) and overrides
// ProcessConnection with its request loop; accepting, handing out, counting,
// caching and stopping threads live here.
//
// Life of a connection: the accept thread accepts it, wraps it
// (GetSocketWrapper), asks OnAdmitConnection whether to serve it (a refused
// one is closed at once), counts it, fires OnClientConnect and hands it to a
// thread (GetThread): an idle one from the cache, else one from OnGetThread,
// else a plain TDIRIDIServerClientThread. The thread is entered in the table
// of active threads when it is handed the connection, runs ProcessConnection,
// closes the connection (OnClientDisconnect, count down), leaves the table
// and goes back to the cache, or ends when the cache already holds
// ThreadCacheSize threads. When the table of active threads is full
// (MaxNumThreads), the accept thread closes the connection at once and puts
// the thread back into the cache (or frees it when the cache is full).
//
// Disconnect (closing the server):
//   1. FDisconnecting: Accept refuses from now on, and every thread that
//      finishes goes to the cache instead of ending;
//   2. the accept thread is terminated, the listening socket closed (which
//      ends the blocking accept) and the accept thread waited for and freed;
//   3. every active thread is terminated (which closes its connection and so
//      ends a receive it waits in) and waited for, until none is active (a
//      thread terminated before it ever ran is taken out of the table and
//      its connection closed here);
//   4. the table is freed and the cache cleared (each idle thread
//      terminated, waited for and freed);
//   5. threads that were ending themselves (surplus to the cache) are waited
//      for, so that none of them touches the wrapper after it is gone;
//   6. FDisconnecting is cleared (also when a step failed).
//
// Threads: the accept thread, the connection threads and the owner's thread
// that opens and closes the server. FThreads and FNumThreads are guarded by
// FThreadsLock (its write side also covers the cache decision of a finishing
// thread); the cache has its own section; FNumConnections changes only by
// locked increments. Events fire on the thread that caused them (OnThreadStart,
// OnThreadEnd, OnClientDisconnect, OnClientError on connection threads;
// OnAccept and OnClientConnect on the accept thread); handlers synchronise
// themselves. A thread that is reused keeps its object between connections;
// subclasses reset their own state per connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/foundation/containers/handle_objects.h"
#include "engine/foundation/containers/object_stack.h"
#include "engine/foundation/os/rw_locks.h"
#include "engine/foundation/os/sync_objects.h"
#include "engine/foundation/os/threads.h"
#include "engine/storage/remote/socket_wrapper.h"

namespace diridi {

class TDIRIDIServerSocketWrapper;
class TDIRIDIServerClientThread;

// The wrapper of one accepted connection.
//
// It may hold an admission: a place the owner of the server counts it in
// (the bound on connections that have not logged in). The admission ends
// once, at ReleaseAdmission, when the connection is closed or when the
// wrapper goes, whichever comes first; ending it runs its Release, on the
// thread that ends it and outside the wrapper's locks.
class TDIRIDIServerClientSocketWrapper : public TDIRIDISocketWrapper {
 public:
  TDIRIDIServerClientSocketWrapper(int ASocket, TDIRIDIServerSocketWrapper* AServerSocketWrapper)
      : TDIRIDISocketWrapper(ASocket), FServerSocketWrapper(AServerSocketWrapper) {}
  // Ends the admission, then closes.
  ~TDIRIDIServerClientSocketWrapper() override;

  // The listening wrapper that accepted the connection.
  TDIRIDIServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }

  // Closes (socket_wrapper.h), then ends the admission.
  void Disconnect() override;

  void SetAdmission(std::function<void()> Release);
  void ReleaseAdmission();
  // Closes the connection while it still holds its admission, which then
  // ends without its Release (its owner has let go of it already); False,
  // and nothing done, when it holds none. The admission's lock is held
  // throughout, so the wrapper cannot go meanwhile.
  bool CloseHoldingAdmission();

 private:
  TDIRIDIServerSocketWrapper* const FServerSocketWrapper;
  std::mutex FAdmissionLock;
  std::function<void()> FAdmission;  // guarded by FAdmissionLock
};

// ClientSocket comes in null; a handler may make the wrapper for Socket.
using TDIRIDIGetSocketWrapperEvent = std::function<void(
    TDIRIDIServerSocketWrapper* Sender, int Socket, TDIRIDIServerClientSocketWrapper*& ClientSocket)>;
// True serves the connection just accepted; False closes it at once, before
// any thread or event (a handler may give the connection an admission).
using TDIRIDIAdmitConnectionEvent =
    std::function<bool(TDIRIDIServerSocketWrapper* Sender, TDIRIDIServerClientSocketWrapper* Connection)>;
// SocketThread comes in null; a handler may make a connection thread (not
// started) for Sender.
using TDIRIDIGetThreadEvent =
    std::function<void(TDIRIDIServerSocketWrapper* Sender, TDIRIDIServerClientThread*& SocketThread)>;
using TDIRIDIThreadNotifyEvent =
    std::function<void(TDIRIDIServerSocketWrapper* Sender, TDIRIDIServerClientThread* Thread)>;

// A thread that serves one connection at a time. Subclasses override
// ProcessConnection, which reads and writes through ClientSocketWrapper();
// returning (or raising) ends the connection.
class TDIRIDIServerClientThread : public TDIRIDIThread {
 public:
  explicit TDIRIDIServerClientThread(TDIRIDIServerSocketWrapper* ASocketWrapper);
  // Terminates and waits for the thread, then frees the connection.
  ~TDIRIDIServerClientThread() override;

  // Sets the terminated flag, closes the connection (ending a receive the
  // thread waits in) and wakes the thread.
  void Terminate() override;

  // The connection being served; valid inside ProcessConnection.
  TDIRIDIServerClientSocketWrapper* ClientSocketWrapper() const { return FClientSocketWrapper.get(); }
  TDIRIDIServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }

  // Connection events, passed on to the server wrapper with the connection.
  virtual void DoSocketEvent(TDIRIDISocketWrapper* SocketWrapper, TDIRIDISocketEvent SocketEvent);
  virtual void DoSocketError(TDIRIDISocketWrapper* SocketWrapper, TDIRIDISocketError Error,
                             Integer& ErrorCode);

 protected:
  void Execute() override;
  // Serves the connection; does nothing here.
  virtual void ProcessConnection() {}

 private:
  friend class TDIRIDIServerSocketWrapper;
  // Frees the connection held before, takes Value, routes its events here
  // and wakes the thread.
  void AssignConnection(std::unique_ptr<TDIRIDIServerClientSocketWrapper> Value);
  void CloseConnection() noexcept;

  TDIRIDIServerSocketWrapper* const FServerSocketWrapper;
  TDIRIDIEvent FEvent;
  // Guards the swap of FClientSocketWrapper against Terminate closing it.
  std::mutex FConnectionLock;
  std::unique_ptr<TDIRIDIServerClientSocketWrapper> FClientSocketWrapper;
  bool FHasConnection = false;  // guarded by FConnectionLock
};

// Accepts connections until terminated.
class TDIRIDIServerAcceptThread : public TDIRIDIThread {
 public:
  explicit TDIRIDIServerAcceptThread(TDIRIDIServerSocketWrapper* AServerSocketWrapper);
  ~TDIRIDIServerAcceptThread() override;
  void Terminate() override;

 protected:
  void Execute() override;

 private:
  TDIRIDIServerSocketWrapper* const FServerSocketWrapper;
  // Paces retries after a failed accept; Terminate signals it.
  TDIRIDIEvent FRetryEvent;
};

class TDIRIDIServerSocketWrapper : public TDIRIDISocketWrapper {
 public:
  TDIRIDIServerSocketWrapper();
  // Disconnects, then waits until no connection thread is left.
  ~TDIRIDIServerSocketWrapper() override;

  // Listens (socket_wrapper.h), makes the table of active threads and starts
  // the accept thread.
  void Listen(const AnsiString& Name, const AnsiString& Address, const AnsiString& Service,
              Integer Port, bool NoDelay) override;
  // -1 at once while disconnecting; otherwise accepts one connection, fires
  // seAccept for its wrapper, counts it, fires OnClientConnect and hands it
  // to a thread.
  int Accept() override;
  // Closes the server (see the header comment).
  void Disconnect() override;

  Integer ActiveConnections() const { return FNumConnections.load(); }
  Integer ActiveThreads();
  Integer IdleThreads() { return FThreadStack.Count(); }
  Integer ThreadCacheSize() const { return FThreadCacheSize.load(); }
  void SetThreadCacheSize(Integer Value) { FThreadCacheSize.store(Value); }
  Integer MaxNumThreads() const { return FMaxNumThreads; }
  // Takes effect at the next Listen.
  void SetMaxNumThreads(Integer Value) { FMaxNumThreads = Value; }
  bool Disconnecting() const { return FDisconnecting.load(); }

  void SetOnGetSocketWrapper(TDIRIDIGetSocketWrapperEvent Value) { FOnGetSocketWrapper = std::move(Value); }
  void SetOnAdmitConnection(TDIRIDIAdmitConnectionEvent Value) { FOnAdmitConnection = std::move(Value); }
  void SetOnGetThread(TDIRIDIGetThreadEvent Value) { FOnGetThread = std::move(Value); }
  void SetOnThreadStart(TDIRIDIThreadNotifyEvent Value) { FOnThreadStart = std::move(Value); }
  void SetOnThreadEnd(TDIRIDIThreadNotifyEvent Value) { FOnThreadEnd = std::move(Value); }
  void SetOnClientConnect(TDIRIDISocketNotifyEvent Value) { FOnClientConnect = std::move(Value); }
  void SetOnClientDisconnect(TDIRIDISocketNotifyEvent Value) { FOnClientDisconnect = std::move(Value); }
  void SetOnClientError(TDIRIDISocketErrorEvent Value) { FOnClientError = std::move(Value); }

  // A plain connection thread for this server (not started).
  virtual TDIRIDIServerClientThread* CreateClientThread();
  virtual void DoThreadEnd(TDIRIDIServerClientThread* Thread);
  virtual void DoThreadStart(TDIRIDIServerClientThread* Thread);
  // The wrapper of an accepted socket: OnGetSocketWrapper's, else a plain
  // one; no-delay is set on it when the listening socket has it.
  virtual TDIRIDIServerClientSocketWrapper* GetSocketWrapper(int Socket);
  // OnAdmitConnection's answer (True without handler; False when it raised).
  virtual bool AdmitConnection(TDIRIDIServerClientSocketWrapper* Connection);
  // Hands the connection to a thread (see the header comment).
  virtual void GetThread(TDIRIDIServerClientSocketWrapper* ClientSocketWrapper);
  virtual void DoClientConnect(TDIRIDISocketWrapper* Socket);
  virtual void DoClientDisconnect(TDIRIDISocketWrapper* Socket);
  virtual void DoClientError(TDIRIDISocketWrapper* Socket, TDIRIDISocketError Error,
                             Integer& ErrorCode);

 private:
  friend class TDIRIDIServerClientThread;

  // A connection's own socket events (from its thread).
  void ConnectionEvent(TDIRIDISocketWrapper* Socket, TDIRIDISocketEvent SocketEvent);
  // Takes a finished thread out of the table and back to the cache, or
  // lets it end itself.
  void ReleaseThread(TDIRIDIServerClientThread* Thread);
  // Under the write side of FThreadsLock: pushes the thread onto the cache
  // when it has room (always while disconnecting); False when it has none.
  bool CacheThread(TDIRIDIServerClientThread* Thread);
  // Closes a connection no thread serves, counting it down.
  void CloseUnservedConnection(std::unique_ptr<TDIRIDIServerClientSocketWrapper> Connection);
  void StopAcceptThread();
  void StopActiveThreads();
  void ThreadCreated();
  void ThreadDestroyed();
  void WaitForThreadObjects();

  std::atomic<Integer> FThreadCacheSize{64};
  Integer FMaxNumThreads = 4096;
  std::atomic<Integer> FNumConnections{0};
  TDIRIDIThreadStack FThreadStack;
  TDIRIDIReadWriteSpinLock FThreadsLock;
  std::unique_ptr<TDIRIDIHandleObjects> FThreads;  // guarded by FThreadsLock
  Integer FNumThreads = 0;                         // guarded by FThreadsLock
  std::atomic<bool> FDisconnecting{false};
  std::unique_ptr<TDIRIDIServerAcceptThread> FDataServerAcceptThread;
  // Serialises Disconnect with itself and with Listen.
  std::mutex FDisconnectLock;

  // Connection thread objects alive, counted by their constructors and
  // destructors; Disconnect and the destructor wait for it to reach zero.
  std::mutex FThreadObjectsLock;
  std::condition_variable FThreadObjectsGone;
  Integer FThreadObjects = 0;  // guarded by FThreadObjectsLock

  TDIRIDIGetSocketWrapperEvent FOnGetSocketWrapper;
  TDIRIDIAdmitConnectionEvent FOnAdmitConnection;
  TDIRIDIGetThreadEvent FOnGetThread;
  TDIRIDIThreadNotifyEvent FOnThreadStart;
  TDIRIDIThreadNotifyEvent FOnThreadEnd;
  TDIRIDISocketNotifyEvent FOnClientConnect;
  TDIRIDISocketNotifyEvent FOnClientDisconnect;
  TDIRIDISocketErrorEvent FOnClientError;
};

}  // namespace diridi
