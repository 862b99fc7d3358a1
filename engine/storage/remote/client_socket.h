// TDIRIDICustomSocket and TDIRIDIClientSocket: the socket components.
//
// A custom socket holds what a connection is made from (host name, dotted
// address, service name or port, connect time-out) and the notification
// events; Opened follows its wrapper's socket events (seConnect and seListen
// set it, seDisconnect clears it). The client socket owns one client wrapper
// and opens it towards a server; a remote session creates one per
// connection and from then on moves bytes through the wrapper alone. The
// server socket component (server_socket.h) descends from the custom socket
// too.
//
// Threads: the settings belong to the owner and change only while the
// socket is closed. Events fire on the thread that caused them.
#pragma once

#include <atomic>
#include <memory>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/storage/remote/socket_wrapper.h"

namespace diridi {

class TDIRIDICustomSocket : public TDIRIDIBaseObject {
 public:
  TDIRIDICustomSocket() = default;

  bool Opened() const { return FOpened.load(); }
  void SetOpened(bool Value) { SetOpened(Value, false); }
  // Opens (True) or closes the socket; nothing when it already is so.
  virtual void SetOpened(bool Value, bool NoDelay) = 0;
  void Open(bool NoDelay = false) { SetOpened(true, NoDelay); }
  void Close() { SetOpened(false, false); }

  // Changing a setting while the socket is open raises "Cannot perform this
  // operation when the socket is open"; an equal value (texts compared
  // without regard to case) changes nothing.
  Integer Port() const { return FPort; }
  void SetPort(Integer Value);
  const AnsiString& Address() const { return FAddress; }
  void SetAddress(const AnsiString& Value);
  const AnsiString& Host() const { return FHost; }
  void SetHost(const AnsiString& Value);
  const AnsiString& Service() const { return FService; }
  void SetService(const AnsiString& Value);
  Cardinal ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(Cardinal Value);

  void SetOnConnect(TDIRIDISocketNotifyEvent Value) { FOnConnect = std::move(Value); }
  void SetOnConnecting(TDIRIDISocketNotifyEvent Value) { FOnConnecting = std::move(Value); }
  void SetOnDisconnect(TDIRIDISocketNotifyEvent Value) { FOnDisconnect = std::move(Value); }
  void SetOnListen(TDIRIDISocketNotifyEvent Value) { FOnListen = std::move(Value); }
  void SetOnAccept(TDIRIDISocketNotifyEvent Value) { FOnAccept = std::move(Value); }
  void SetOnError(TDIRIDISocketErrorEvent Value) { FOnError = std::move(Value); }

 protected:
  // seConnecting fires OnConnecting; seConnect sets Opened and fires
  // OnConnect; seDisconnect clears Opened and fires OnDisconnect; seListen
  // sets Opened and fires OnListen; seAccept fires OnAccept.
  virtual void DoSocketEvent(TDIRIDISocketWrapper* SocketWrapper, TDIRIDISocketEvent SocketEvent);
  // Fires OnError.
  virtual void DoSocketError(TDIRIDISocketWrapper* SocketWrapper, TDIRIDISocketError Error,
                             Integer& ErrorCode);
  // Routes a wrapper's events to DoSocketEvent and DoSocketError.
  void RouteEvents(TDIRIDISocketWrapper& Wrapper);
  void CheckClosed(bool Changes) const;

 private:
  std::atomic<bool> FOpened{false};
  Integer FPort = 0;
  AnsiString FAddress;
  AnsiString FHost;
  AnsiString FService;
  Cardinal FConnectTimeout = kDefaultConnectTimeout;
  TDIRIDISocketNotifyEvent FOnConnect;
  TDIRIDISocketNotifyEvent FOnConnecting;
  TDIRIDISocketNotifyEvent FOnDisconnect;
  TDIRIDISocketNotifyEvent FOnListen;
  TDIRIDISocketNotifyEvent FOnAccept;
  TDIRIDISocketErrorEvent FOnError;
};

class TDIRIDIClientSocket : public TDIRIDICustomSocket {
 public:
  // Creates the wrapper (no socket yet) with its events routed here.
  TDIRIDIClientSocket();
  // Frees the wrapper, which closes the connection without firing events.
  ~TDIRIDIClientSocket() override;

  TDIRIDIClientSocket(const TDIRIDIClientSocket&) = delete;
  TDIRIDIClientSocket& operator=(const TDIRIDIClientSocket&) = delete;

  TDIRIDIClientSocketWrapper& SocketWrapper() { return *FClientSocketWrapper; }

  // Nothing when the wrapper's connected state already equals Value;
  // otherwise the wrapper's Disconnect, or its Open with Host, Address,
  // Service, Port, ConnectTimeout and NoDelay.
  void SetOpened(bool Value, bool NoDelay) override;
  using TDIRIDICustomSocket::SetOpened;

 private:
  std::unique_ptr<TDIRIDIClientSocketWrapper> FClientSocketWrapper;
};

}  // namespace diridi
