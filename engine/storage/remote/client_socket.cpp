/*
 * Holds the settings a connection is made from and turns a wrapper's events into the Opened flag
 * and the owner's handlers. A setter ignores an equal value, then refuses a new one while the
 * socket is open. The client socket hooks its wrapper up on construction; SetOpened then only
 * drives the wrapper, and Opened changes when the resulting events come back through
 * DoSocketEvent.
 */
#include "engine/storage/remote/client_socket.h"

#include <strings.h>

#include "engine/storage/remote/socket_errors.h"

namespace diridi {

namespace {

// The size test comes first, so the bounded compare stays inside both texts.
bool SameText(const AnsiString& A, const AnsiString& B) {
  return A.size() == B.size() && ::strncasecmp(A.data(), B.data(), A.size()) == 0;
}

}  // namespace

void TDIRIDICustomSocket::CheckClosed(bool Changes) const {
  if (Changes && Opened()) RaiseSocketMessage(kSocketIsOpen);
}

void TDIRIDICustomSocket::SetPort(Integer Value) {
  // Equality is tested before openness: on an open socket at port 80, setting 80 again passes and
  // 81 raises.
  if (Value == FPort) return;
  CheckClosed(true);
  FPort = Value;
}

void TDIRIDICustomSocket::SetAddress(const AnsiString& Value) {
  // A change of case alone counts as equal, so the spelling already stored is kept.
  if (SameText(Value, FAddress)) return;
  CheckClosed(true);
  FAddress = Value;
}

void TDIRIDICustomSocket::SetHost(const AnsiString& Value) {
  if (SameText(Value, FHost)) return;
  CheckClosed(true);
  FHost = Value;
}

void TDIRIDICustomSocket::SetService(const AnsiString& Value) {
  if (SameText(Value, FService)) return;
  CheckClosed(true);
  FService = Value;
}

void TDIRIDICustomSocket::SetConnectTimeout(Cardinal Value) {
  if (Value == FConnectTimeout) return;
  CheckClosed(true);
  FConnectTimeout = Value;
}

void TDIRIDICustomSocket::DoSocketEvent(TDIRIDISocketWrapper* SocketWrapper,
                                        TDIRIDISocketEvent SocketEvent) {
  // The flag is stored before the handler runs, so a handler that asks Opened() sees the new
  // state.
  switch (SocketEvent) {
    case seConnecting:
      if (FOnConnecting) FOnConnecting(this, SocketWrapper);
      break;
    case seConnect:
      FOpened.store(true);
      if (FOnConnect) FOnConnect(this, SocketWrapper);
      break;
    case seDisconnect:
      FOpened.store(false);
      if (FOnDisconnect) FOnDisconnect(this, SocketWrapper);
      break;
    case seListen:
      FOpened.store(true);
      if (FOnListen) FOnListen(this, SocketWrapper);
      break;
    case seAccept:
      if (FOnAccept) FOnAccept(this, SocketWrapper);
      break;
  }
}

void TDIRIDICustomSocket::DoSocketError(TDIRIDISocketWrapper* SocketWrapper,
                                        TDIRIDISocketError Error, Integer& ErrorCode) {
  // ErrorCode is passed by reference, so a handler can change what the caller gets back; with no
  // handler it stays as it was.
  if (FOnError) FOnError(this, SocketWrapper, Error, ErrorCode);
}

void TDIRIDICustomSocket::RouteEvents(TDIRIDISocketWrapper& Wrapper) {
  // The handlers capture this, so the wrapper must not fire them once this socket is gone.
  Wrapper.SetOnSocketEvent(
      [this](TDIRIDIBaseObject*, TDIRIDISocketWrapper* SocketWrapper, TDIRIDISocketEvent Event) {
        DoSocketEvent(SocketWrapper, Event);
      });
  Wrapper.SetOnErrorEvent([this](TDIRIDIBaseObject*, TDIRIDISocketWrapper* SocketWrapper,
                                 TDIRIDISocketError Error, Integer& ErrorCode) {
    DoSocketError(SocketWrapper, Error, ErrorCode);
  });
}

TDIRIDIClientSocket::TDIRIDIClientSocket()
    : FClientSocketWrapper(std::make_unique<TDIRIDIClientSocketWrapper>()) {
  RouteEvents(*FClientSocketWrapper);
}

TDIRIDIClientSocket::~TDIRIDIClientSocket() = default;

void TDIRIDIClientSocket::SetOpened(bool Value, bool NoDelay) {
  // Asks the wrapper itself, not Opened(), which only follows events.
  if (FClientSocketWrapper->Connected() == Value) return;
  if (!Value) {
    FClientSocketWrapper->Disconnect();
    return;
  }
  FClientSocketWrapper->Open(Host(), Address(), Service(), Port(), ConnectTimeout(), NoDelay);
}

}  // namespace diridi
