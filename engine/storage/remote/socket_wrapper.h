// TDIRIDISocketWrapper: one IPv4 TCP socket of the engine.
//
// The wrapper owns one OS socket: a client connection (Open), a listening
// socket (Listen) or a connection a listening socket accepted (created with
// it). It connects with a time-out, listens, accepts, sends and receives
// single pieces (the caller loops), waits for readability and closes. Every
// failure of an OS call becomes EDIRIDISocketException naming the call
// (socket_errors.h); the layer's own refusals have texts of their own.
//
// Closing while other threads use the socket. A thread blocked in Accept,
// ReceiveBuffer, SendBuffer or WaitForData holds a reference to the
// descriptor. Disconnect forgets the descriptor at once; when others still
// hold it, it shuts the socket down first, which ends their waits at once,
// and the descriptor is closed by whichever of them lets go last. So a
// descriptor is never closed while a call runs on it, and its number is never
// reused under a thread still waiting on it.
//
// Threads: sends are serialised with each other, and receives with each
// other, each by a lock of its own that is held for the one OS call; neither
// is the socket section, so a send or receive blocked in the OS never holds
// up Disconnect or the address queries. Disconnect, Open, Listen and the
// address queries run under the socket section (re-entrant, so an event
// handler fired from inside Disconnect may query the wrapper). WaitForData
// takes no lock: one thread may wait for data while another sends. Events
// fire on the thread that caused them; handlers are set before the socket is
// used and read without a lock.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/handle_objects.h"
#include "engine/foundation/os/sync_objects.h"

namespace diridi {

enum TDIRIDISocketEvent : Byte { seConnecting, seConnect, seDisconnect, seListen, seAccept };

enum TDIRIDISocketError : Byte { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

class TDIRIDISocketWrapper;

using TDIRIDISocketEventEvent = std::function<void(
    TDIRIDIBaseObject* Sender, TDIRIDISocketWrapper* SocketWrapper, TDIRIDISocketEvent SocketEvent)>;
// A handler may change ErrorCode; 0 turns the failure into a result of -1.
using TDIRIDISocketErrorEvent =
    std::function<void(TDIRIDIBaseObject* Sender, TDIRIDISocketWrapper* SocketWrapper,
                       TDIRIDISocketError Error, Integer& ErrorCode)>;
using TDIRIDISocketNotifyEvent =
    std::function<void(TDIRIDIBaseObject* Sender, TDIRIDISocketWrapper* Socket)>;

// The default connect time-out, in milliseconds.
inline constexpr Cardinal kDefaultConnectTimeout = 15000;

class TDIRIDISocketWrapper : public TDIRIDIHandleObject {
 public:
  // ASocket is an accepted connection (the wrapper is then connected and
  // owns it) or -1 for none.
  explicit TDIRIDISocketWrapper(int ASocket = -1);
  // Clears the socket event first, so that closing fires nothing, then
  // disconnects.
  ~TDIRIDISocketWrapper() override;

  TDIRIDISocketWrapper(const TDIRIDISocketWrapper&) = delete;
  TDIRIDISocketWrapper& operator=(const TDIRIDISocketWrapper&) = delete;

  // The client's connect: a new socket, the target resolved (a host name, an
  // address or nothing, which is refused), then Connect. Raises "Socket
  // already open" when connected and "Cannot create new socket" when no
  // socket can be made; any failure after that disconnects first.
  void Open(const AnsiString& Name, const AnsiString& Address, const AnsiString& Service,
            Integer Port, Cardinal Timeout, bool NoDelay);
  // Binds to the resolved local address (any address when none is given),
  // fires seListen and listens with a backlog of 5. Raises "Cannot listen on
  // an open socket" when connected; any failure after the socket was made
  // disconnects first.
  virtual void Listen(const AnsiString& Name, const AnsiString& Address,
                      const AnsiString& Service, Integer Port, bool NoDelay);
  // Waits for one connection on the listening socket and returns it (a
  // blocking socket the caller owns), or -1 when none can be had (the
  // listening socket was closed, or the OS refused).
  virtual int Accept();
  // Connects the socket made by Open to FAddr, waiting at most Timeout ms:
  // seConnecting, then seConnect once connected. No answer in time raises
  // the error 10060 on "connect". The socket always gets TCP no-delay
  // (NoDelay is not needed for it): a message's last piece must not wait
  // for the peer's delayed acknowledgement.
  virtual void Connect(Cardinal Timeout, bool NoDelay);
  // Fires seDisconnect and closes the socket (see the header comment for
  // sockets other threads are using); nothing without a socket.
  virtual void Disconnect();
  void Close() { Disconnect(); }

  // One send (one receive) of up to Count bytes; the count moved is
  // returned, 0 when not connected. ReceiveBuffer gives 0 also when the peer
  // closed the connection. A failure fires the error event, disconnects and
  // raises, unless the handler set the code to 0: then the result is -1.
  Integer SendBuffer(const void* Buffer, Integer Count);
  Integer ReceiveBuffer(void* Buffer, Integer Count);
  // ReceiveBuffer without waiting: NoDataWaiting when nothing has arrived
  // (a reader then waits with WaitForData), else as ReceiveBuffer.
  static constexpr Integer NoDataWaiting = -2;
  Integer ReceiveWaiting(void* Buffer, Integer Count);
  // ReceiveBuffer waiting at most Timeout ms for a first byte
  // (InfiniteTimeout: no limit; 0: ReceiveWaiting): NoDataWaiting when none
  // came in time, else as ReceiveBuffer. One OS call, waiting or not: the
  // limit is the socket's receive time-out, set only when it changes.
  Integer ReceiveWithin(void* Buffer, Integer Count, Cardinal Timeout);
  // True when the socket is readable (data, or a connection that ended)
  // within Timeout ms (InfiniteTimeout: no limit); True at once without a
  // socket, so that the read that follows reports the closed connection.
  bool WaitForData(Cardinal Timeout);
  // True, without waiting, when the connection has ended: the peer closed
  // or reset it (data it sent before may still wait to be read), or the
  // wrapper has no socket.
  bool PeerClosed();

  void Lock() { FSocketSection.Enter(); }
  void Unlock() { FSocketSection.Leave(); }

  // The OS socket, -1 when none.
  int Socket() const;
  bool Connected() const { return FConnected.load(); }
  Integer LastErrorCode() const { return FLastErrorCode.load(); }
  bool NoDelaySet() const { return FNoDelaySet.load(); }

  // Dotted text of the bound local address; empty without a socket.
  AnsiString LocalAddress();
  // This machine's host name (at most 256 characters); empty without a
  // socket.
  AnsiString LocalHost();
  // -1 without a socket or when the OS cannot tell.
  Integer LocalPort();
  // The peer's dotted address and resolved name (empty when not connected;
  // an unresolvable name is empty text); a failed peer query raises on
  // "getpeername".
  AnsiString RemoteAddress();
  AnsiString RemoteHost();
  // 0 when not connected.
  Integer RemotePort();

  // The first IPv4 address of a host name in network byte order; 0.0.0.0
  // when it cannot be resolved.
  static in_addr_t LookupName(const AnsiString& Name);
  // The TCP port of a service name; 0 when unknown.
  static Integer LookupService(const AnsiString& Service);

  const TDIRIDISocketEventEvent& OnSocketEvent() const { return FOnSocketEvent; }
  void SetOnSocketEvent(TDIRIDISocketEventEvent Value) { FOnSocketEvent = std::move(Value); }
  const TDIRIDISocketErrorEvent& OnErrorEvent() const { return FOnErrorEvent; }
  void SetOnErrorEvent(TDIRIDISocketErrorEvent Value) { FOnErrorEvent = std::move(Value); }

  // Fire OnSocketEvent and OnErrorEvent (Sender is this wrapper).
  virtual void DoSocketEvent(TDIRIDISocketWrapper* SocketWrapper, TDIRIDISocketEvent SocketEvent);
  virtual void DoSocketError(TDIRIDISocketWrapper* SocketWrapper, TDIRIDISocketError Error,
                             Integer& ErrorCode);

  // Sets TCP no-delay on the wrapper's socket (and NoDelaySet when it took).
  void SetNoDelay();

 private:
  // The descriptor shared by the wrapper and the threads inside a call on
  // it; the last holder closes it.
  struct TSocketHandle {
    explicit TSocketHandle(int AFd) : Fd(AFd) {}
    ~TSocketHandle();
    int Fd;
  };

  std::shared_ptr<TSocketHandle> AcquireHandle() const;
  // Makes a new socket and makes it the wrapper's; raises "Cannot create
  // new socket".
  void CreateSocket();
  // FAddr := the resolved target (family, port, address).
  void ResolveAddress(const AnsiString& Name, const AnsiString& Address,
                      const AnsiString& Service, Integer Port, bool TargetRequired);
  // ReceiveBuffer (Flags 0, Timeout InfiniteTimeout), ReceiveWaiting
  // (MSG_DONTWAIT) and ReceiveWithin.
  Integer Receive(void* Buffer, Integer Count, int Flags, Cardinal Timeout);
  // Gives the socket the receive time-out Timeout (ms; InfiniteTimeout:
  // none) unless it has it; under FReceiveLock.
  void SetReceiveTimeout(int Fd, Cardinal Timeout);
  // The failure path of SendBuffer and ReceiveBuffer.
  Integer HandleTransferError(int Errno, TDIRIDISocketError Error, const char* Api);
  sockaddr_in PeerAddress();

  // Guards FHandle only; never held while calling out or blocking.
  mutable std::mutex FHandleLock;
  std::shared_ptr<TSocketHandle> FHandle;
  std::atomic<bool> FConnected{false};
  // Written by Open and Listen under the section.
  sockaddr_in FAddr{};
  TDIRIDISocketEventEvent FOnSocketEvent;
  TDIRIDISocketErrorEvent FOnErrorEvent;
  TDIRIDICriticalSection FSocketSection;
  std::atomic<Integer> FLastErrorCode{0};
  std::atomic<bool> FNoDelaySet{false};
  std::mutex FSendLock;
  std::mutex FReceiveLock;
  // The socket's receive time-out as last set, under FReceiveLock.
  Cardinal FReceiveTimeout = InfiniteTimeout;
};

// The wrapper a client socket component uses; it adds nothing.
class TDIRIDIClientSocketWrapper : public TDIRIDISocketWrapper {
 public:
  using TDIRIDISocketWrapper::TDIRIDISocketWrapper;
};

}  // namespace diridi
