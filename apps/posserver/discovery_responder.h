// The stand-in's answer to server discovery: a request datagram
// ("Helloooo dbserver", alone or followed by ":" and an application code)
// that arrives on the request port of 127.255.255.255 is answered with
//
//   "dbsFound:" name "`" main port "~" administration port "#" version
//
// sent to the requester's address at the reply port (never to the port the
// request came from). Only loopback senders are answered; anything else on
// the port is ignored. The socket is bound with SO_REUSEADDR, so that
// several stand-ins (with names of their own) share the request port and
// each answers every broadcast.
//
// Runs in the Qt event loop of the thread that binds it.
#pragma once

#include <string>

#include "engine/foundation/base_types.h"
#include "platform/net/udp_socket.h"

namespace posserver {

inline constexpr const char* kDiscoveryAddress = "127.255.255.255";

// True for a datagram of discovery's request form.
bool IsDiscoveryRequest(const std::string& Datagram);
// The reply text.
std::string DiscoveryReply(const std::string& Name, int MainPort, int AdminPort, const std::string& Version);

class TDiscoveryResponder {
 public:
  // Reply: the text to answer with; ReplyPort: the requesters' port.
  TDiscoveryResponder(std::string Reply, diridi::Word ReplyPort);

  // Binds 127.255.255.255:RequestPort (0: a port the system chooses) and
  // answers from then on. Raises diridi::ESocketError when it cannot bind.
  void Listen(diridi::Word RequestPort);
  diridi::Word RequestPort() const { return FListen.LocalPort(); }
  // Requests answered so far.
  int Answered() const { return FAnswered; }

 private:
  void Answer();

  std::string FReply;
  diridi::Word FReplyPort;
  diridi::TUdpSocket FListen;
  diridi::TUdpSocket FSend;
  int FAnswered = 0;
};

}  // namespace posserver
