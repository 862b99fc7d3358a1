// TUdpSocket: an IPv4 datagram socket whose arrivals are announced in the Qt
// event loop.
//
// Bind gives the socket its local address and port ("" is 0.0.0.0, port 0
// any free one); a socket that only sends may skip it. Broadcasts need
// EnableBroadcast; a socket bound to one local address sends its datagrams
// from that address, which is how a broadcast leaves through a chosen
// adapter. Receive reads one waiting datagram, at most MaxBytes of it (the
// rest of a longer one is dropped), with the sender's address and port.
//
// SetOnDataAvailable: the handler runs in the Qt event loop of the thread
// that set it (a QCoreApplication must exist) whenever a datagram waits;
// it should Receive until Receive answers false.
//
// Errors: Bind raises ESocketError with the system's text; SendTo answers
// false with it. Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/base_types.h"
#include "engine/foundation/exceptions.h"

class QSocketNotifier;

namespace diridi {

class ESocketError : public EDIRIDIError {
 public:
  using EDIRIDIError::EDIRIDIError;
};

struct TDatagram {
  std::string Data;
  std::string SenderAddress;
  Word SenderPort = 0;
};

class TUdpSocket {
 public:
  TUdpSocket();
  ~TUdpSocket();
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;

  void Bind(const std::string& LocalAddress, Word Port);
  void EnableBroadcast();
  bool SendTo(const std::string& Address, Word Port, std::string_view Data, std::string* Error = nullptr);
  bool Receive(std::size_t MaxBytes, TDatagram& Datagram);
  void SetOnDataAvailable(std::function<void()> Handler);
  void Close();

  bool IsOpen() const { return FFd >= 0; }
  std::string LocalAddress() const;
  Word LocalPort() const;

 private:
  void Open();

  int FFd = -1;
  std::function<void()> FOnDataAvailable;
  std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace diridi
