// The network adapters of this computer (getifaddrs), and where server
// discovery sends and listens.
//
// GetNetworkAdapters lists every interface that has an IPv4 address, in the
// system's order, once each: its name, its IPv4 addresses with their masks,
// its MAC text ("00-1A-2B-3C-4D-5E"; all zeros for the loopback adapter and
// for interfaces without one) and whether it is the loopback adapter.
//
// Discovery's endpoints come from the environment, for tests and the demo:
//   PELLMORE_DISCOVERY_ADDRESS        where requests go (255.255.255.255)
//   PELLMORE_DISCOVERY_REQUEST_PORT   the servers' port (22009)
//   PELLMORE_DISCOVERY_REPLY_PORT     the requesters' port (22010)
// and so do the ports of a database server whose address was typed or
// remembered rather than discovered:
//   PELLMORE_SERVER_MAIN_PORT         its main port (22007)
//   PELLMORE_SERVER_ADMIN_PORT        its administration port (22008)
// A value that is no IPv4 address or no port from 1 to 65535 gives the
// default. DiscoveryAdapters is the adapter list discovery offers: the
// adapters other than loopback, or, when the destination is a loopback
// address (127.x.x.x), the loopback adapter alone.
//
// IsThisComputersAddress: a loopback address or an IPv4 address of one of
// this computer's adapters (dotted text only; a name is never looked up).
//
// Any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

struct TNetworkAdapter {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Addresses;  // IPv4 address, mask
  std::string MAC;
  bool Loopback = false;
};

std::vector<TNetworkAdapter> GetNetworkAdapters();

std::string DiscoveryBroadcastAddress();
Word DiscoveryRequestPort();
Word DiscoveryReplyPort();
Word TypedServerMainPort();
Word TypedServerAdminPort();
// The ports of workstation notices: to the ticket monitor (22011) and to
// the other programs (22012); PELLMORE_NOTICE_CLIENT_PORT and
// PELLMORE_NOTICE_SERVER_PORT move them (tests).
Word NoticeClientPort();
Word NoticeServerPort();
bool IsLoopbackAddress(const std::string& Address);
bool IsThisComputersAddress(const std::string& Address);
std::vector<TNetworkAdapter> DiscoveryAdapters();

}  // namespace diridi
