/*
 * Answers discovery datagrams: Listen ties Answer to the request socket, and Answer filters what
 * arrives and sends the ready-made reply through a second socket.
 */
#include "apps/posserver/discovery_responder.h"

#include "platform/net/network_adapters.h"

namespace posserver {

namespace {

constexpr const char* kRequest = "Helloooo dbserver";
// Discovery's requesters read no more of a reply; a request is shorter.
constexpr std::size_t kLargestDatagram = 1024;

}  // namespace

bool IsDiscoveryRequest(const std::string& Datagram) {
  const std::string Marker = kRequest;
  if (Datagram.compare(0, Marker.size(), Marker) != 0) return false;
  // The marker must end the datagram or be followed by ":", so "Helloooo dbserver2" is refused.
  return Datagram.size() == Marker.size() || Datagram[Marker.size()] == ':';
}

std::string DiscoveryReply(const std::string& Name, int MainPort, int AdminPort, const std::string& Version) {
  return "dbsFound:" + Name + "`" + std::to_string(MainPort) + "~" + std::to_string(AdminPort) + "#" + Version;
}

TDiscoveryResponder::TDiscoveryResponder(std::string Reply, diridi::Word ReplyPort)
    : FReply(std::move(Reply)), FReplyPort(ReplyPort) {}

void TDiscoveryResponder::Listen(diridi::Word RequestPort) {
  FListen.Close();
  FListen.Bind(kDiscoveryAddress, RequestPort);
  FListen.SetOnDataAvailable([this] { Answer(); });
}

void TDiscoveryResponder::Answer() {
  diridi::TDatagram Request;
  // Reads until nothing is left, as several datagrams may be waiting when the handler runs.
  while (FListen.Receive(kLargestDatagram, Request)) {
    if (!diridi::IsLoopbackAddress(Request.SenderAddress) || !IsDiscoveryRequest(Request.Data)) continue;
    // Only a reply that was sent counts; a failed one is dropped without a retry.
    if (FSend.SendTo(Request.SenderAddress, FReplyPort, FReply)) ++FAnswered;
  }
}

}  // namespace posserver
