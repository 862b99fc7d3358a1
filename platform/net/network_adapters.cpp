/*
 * Builds adapter records from the kernel's interface list and reads discovery and server endpoints
 * from environment variables. GetNetworkAdapters walks the list twice: IPv4 entries create the
 * records, then packet-level entries fill in their MAC text. DiscoveryAdapters filters those
 * records by the kind of destination DiscoveryBroadcastAddress gives. Nothing is cached between
 * calls, so a changed variable or interface shows at the next call.
 */
#include "platform/net/network_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>

namespace diridi {

namespace {

// A null address, as a missing netmask can be, gives empty text. Anything else must be an AF_INET
// address, because the cast does not check the family.
std::string AddressText(const sockaddr* A) {
  char Text[INET_ADDRSTRLEN] = {};
  if (A != nullptr) inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(A)->sin_addr, Text, sizeof Text);
  return Text;
}

// The pointer goes into List itself, so it is good only until the next push_back.
TNetworkAdapter* Named(std::vector<TNetworkAdapter>& List, const std::string& Name) {
  for (TNetworkAdapter& A : List) {
    if (A.Name == Name) return &A;
  }
  return nullptr;
}

Word PortFromEnvironment(const char* Name, Word Default) {
  const char* V = std::getenv(Name);
  if (V == nullptr) return Default;
  char* End = nullptr;
  const long Port = std::strtol(V, &End, 10);
  // Text without digits leaves End at V, and "40009x" leaves End at the x; both give the default.
  // An overflowing number comes back from strtol as LONG_MAX or LONG_MIN, which the range check
  // turns away.
  return End != V && *End == '\0' && Port >= 1 && Port <= 65535 ? static_cast<Word>(Port) : Default;
}

}  // namespace

std::vector<TNetworkAdapter> GetNetworkAdapters() {
  std::vector<TNetworkAdapter> List;
  ifaddrs* All = nullptr;
  if (getifaddrs(&All) != 0) return List;
  for (const ifaddrs* I = All; I != nullptr; I = I->ifa_next) {
    if (I->ifa_addr == nullptr || I->ifa_addr->sa_family != AF_INET) continue;
    TNetworkAdapter* A = Named(List, I->ifa_name);
    if (A == nullptr) {
      List.push_back(TNetworkAdapter{I->ifa_name, {}, "00-00-00-00-00-00", (I->ifa_flags & IFF_LOOPBACK) != 0});
      A = &List.back();
    }
    A->Addresses.emplace_back(AddressText(I->ifa_addr), AddressText(I->ifa_netmask));
  }
  // A second pass, because an adapter's packet entry may come before the IPv4 entry that creates
  // its record. Interfaces without IPv4 have no record and are skipped.
  for (const ifaddrs* I = All; I != nullptr; I = I->ifa_next) {
    if (I->ifa_addr == nullptr || I->ifa_addr->sa_family != AF_PACKET) continue;
    TNetworkAdapter* A = Named(List, I->ifa_name);
    const auto* L = reinterpret_cast<const sockaddr_ll*>(I->ifa_addr);
    if (A == nullptr || L->sll_halen != 6) continue;
    // Six pairs of hex digits, five dashes and the closing zero make 18.
    char Text[18];
    std::snprintf(Text, sizeof Text, "%02X-%02X-%02X-%02X-%02X-%02X", L->sll_addr[0], L->sll_addr[1], L->sll_addr[2],
                  L->sll_addr[3], L->sll_addr[4], L->sll_addr[5]);
    A->MAC = Text;
  }
  freeifaddrs(All);
  return List;
}

std::string DiscoveryBroadcastAddress() {
  const char* V = std::getenv("PELLMORE_DISCOVERY_ADDRESS");
  in_addr Ignored{};
  return V != nullptr && inet_pton(AF_INET, V, &Ignored) == 1 ? V : "255.255.255.255";
}

Word DiscoveryRequestPort() { return PortFromEnvironment("PELLMORE_DISCOVERY_REQUEST_PORT", 22009); }

Word DiscoveryReplyPort() { return PortFromEnvironment("PELLMORE_DISCOVERY_REPLY_PORT", 22010); }

Word TypedServerMainPort() { return PortFromEnvironment("PELLMORE_SERVER_MAIN_PORT", 22007); }

Word TypedServerAdminPort() { return PortFromEnvironment("PELLMORE_SERVER_ADMIN_PORT", 22008); }

Word NoticeClientPort() { return PortFromEnvironment("PELLMORE_NOTICE_CLIENT_PORT", 22011); }

Word NoticeServerPort() { return PortFromEnvironment("PELLMORE_NOTICE_SERVER_PORT", 22012); }

bool IsLoopbackAddress(const std::string& Address) {
  in_addr A{};
  return inet_pton(AF_INET, Address.c_str(), &A) == 1 && (ntohl(A.s_addr) >> 24) == 127;
}

bool IsThisComputersAddress(const std::string& Address) {
  in_addr A{};
  if (inet_pton(AF_INET, Address.c_str(), &A) != 1) return false;
  // All of 127.x.x.x counts, even though the loopback adapter may list just 127.0.0.1.
  if (IsLoopbackAddress(Address)) return true;
  // Compared as numbers: "10.0.0.1" and "010.0.0.1" are not both dotted
  // text of one address to inet_pton, but its answer is the address.
  for (const TNetworkAdapter& Adapter : GetNetworkAdapters()) {
    for (const auto& [Own, Mask] : Adapter.Addresses) {
      in_addr O{};
      if (inet_pton(AF_INET, Own.c_str(), &O) == 1 && O.s_addr == A.s_addr) return true;
    }
  }
  return false;
}

std::vector<TNetworkAdapter> DiscoveryAdapters() {
  const bool ToLoopback = IsLoopbackAddress(DiscoveryBroadcastAddress());
  std::vector<TNetworkAdapter> Result;
  for (TNetworkAdapter& A : GetNetworkAdapters()) {
    if (A.Loopback == ToLoopback) Result.push_back(std::move(A));
  }
  return Result;
}

}  // namespace diridi
