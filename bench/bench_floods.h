// Hostile peers for the server benchmark: a flood of connections held
// against a server's port on a thread of its own, beside which a normal
// client is timed.
//
//   fkNeverLoggedIn  each peer connects and sends its CONNECTPARAMS, then
//                    holds the session it got without ever logging in
//   fkSilent         each peer connects and sends nothing
//   fkSlow           each peer sends a CONNECTPARAMS one byte a second
//
// The peers come from several loopback addresses (127.0.0.2 on), an even
// share from each. A peer the server closes (or refuses) is opened again a
// second later, so the flood keeps its size for as long as it runs, at a
// pace a shared machine bears. Everything is non-blocking and polled by the
// one thread; stopping closes every peer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/outgoing_message.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi::bench {

enum TFloodKind { fkNone, fkNeverLoggedIn, fkSilent, fkSlow };

inline const char* FloodName(TFloodKind Kind) {
  switch (Kind) {
    case fkNeverLoggedIn:
      return "peers that never log in";
    case fkSilent:
      return "silent connections";
    case fkSlow:
      return "slow senders";
    default:
      return "no flood";
  }
}

// Lets this process hold Count more descriptors when its hard limit
// allows; the count it may hold.
inline int RaiseDescriptorLimit(int Count) {
  rlimit Limit{};
  if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0) return Count;
  const rlim_t Wanted = static_cast<rlim_t>(Count) + 256;
  if (Limit.rlim_cur < Wanted) {
    Limit.rlim_cur = std::min(Wanted, Limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &Limit);
    ::getrlimit(RLIMIT_NOFILE, &Limit);
  }
  return static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(Count), Limit.rlim_cur > 256 ? Limit.rlim_cur - 256 : 0));
}

class TFlood {
 public:
  // Count peers of Kind against 127.0.0.1:Port, from Addresses loopback
  // addresses; nothing for fkNone.
  TFlood(TFloodKind Kind, int Port, int Count, int Addresses) : FKind(Kind), FPort(Port) {
    if (Kind == fkNone) return;
    Count = RaiseDescriptorLimit(Count);
    FConnect = ConnectParams();
    for (int I = 0; I < Count; ++I) {
      TPeer Peer;
      Peer.From = "127.0.0." + std::to_string(2 + I % Addresses);
      FPeers.push_back(Peer);
    }
    FThread = std::thread([this] { Run(); });
  }
  ~TFlood() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    for (TPeer& Peer : FPeers) Close(Peer);
  }
  TFlood(const TFlood&) = delete;
  TFlood& operator=(const TFlood&) = delete;

  // Peers connected now, and the connections made so far.
  int Open() const { return FOpen.load(); }
  long long Opened() const { return FOpened.load(); }

 private:
  using TClock = std::chrono::steady_clock;

  struct TPeer {
    std::string From;
    int Socket = -1;
    bool Connecting = false;
    std::size_t Sent = 0;
    TClock::time_point Next{};  // the next byte (slow), or the next try (closed)
  };

  static std::vector<Byte> ConnectParams() {
    TDIRIDIOutgoingMessage M;
    M.SetCode(REQUEST_CONNECTPARAMS);
    M.BeginPack();
    M.PackCurrency(DIRIDI_ENGINE_VERSION);
    M.PackBoolean(false);
    M.PackString("FLOOD 1");
    M.PackInteger(1);
    M.EndPack(TDIRIDIMessageCoding{});
    return std::vector<Byte>(M.Data(), M.Data() + M.TotalSize());
  }

  void Close(TPeer& Peer) {
    if (Peer.Socket < 0) return;
    ::close(Peer.Socket);
    Peer.Socket = -1;
    if (!Peer.Connecting) --FOpen;
    Peer.Connecting = false;
    Peer.Next = TClock::now() + std::chrono::seconds(1);
  }

  void Start(TPeer& Peer) {
    Peer.Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Peer.Socket < 0) {
      Peer.Next = TClock::now() + std::chrono::seconds(1);
      return;
    }
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    ::inet_pton(AF_INET, Peer.From.c_str(), &Local.sin_addr);
    sockaddr_in Remote{};
    Remote.sin_family = AF_INET;
    Remote.sin_port = htons(static_cast<uint16_t>(FPort));
    Remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Peer.Connecting = true;
    Peer.Sent = 0;
    if (::bind(Peer.Socket, reinterpret_cast<sockaddr*>(&Local), sizeof Local) != 0 ||
        (::connect(Peer.Socket, reinterpret_cast<sockaddr*>(&Remote), sizeof Remote) != 0 &&
         errno != EINPROGRESS)) {
      Close(Peer);
    }
  }

  void Connected(TPeer& Peer) {
    Peer.Connecting = false;
    ++FOpen;
    ++FOpened;
    Peer.Next = TClock::now();
    if (FKind == fkNeverLoggedIn) {
      Peer.Sent = static_cast<std::size_t>(::send(Peer.Socket, FConnect.data(), FConnect.size(), MSG_NOSIGNAL));
    }
  }

  void Run() {
    std::vector<pollfd> Polls;
    std::vector<std::size_t> Which;
    while (!FStop) {
      const TClock::time_point Now = TClock::now();
      Polls.clear();
      Which.clear();
      for (std::size_t I = 0; I < FPeers.size(); ++I) {
        TPeer& Peer = FPeers[I];
        if (Peer.Socket < 0) {
          if (Now >= Peer.Next) Start(Peer);
          if (Peer.Socket < 0) continue;
        }
        if (FKind == fkSlow && !Peer.Connecting && Now >= Peer.Next && Peer.Sent < FConnect.size()) {
          if (::send(Peer.Socket, FConnect.data() + Peer.Sent, 1, MSG_NOSIGNAL) == 1) ++Peer.Sent;
          Peer.Next = Now + std::chrono::seconds(1);
        }
        Polls.push_back({Peer.Socket, static_cast<short>(Peer.Connecting ? POLLOUT : POLLIN), 0});
        Which.push_back(I);
      }
      if (::poll(Polls.data(), Polls.size(), 50) <= 0) continue;
      for (std::size_t P = 0; P < Polls.size(); ++P) {
        if (Polls[P].revents == 0) continue;
        TPeer& Peer = FPeers[Which[P]];
        if (Peer.Connecting) {
          int Error = 0;
          socklen_t Length = sizeof Error;
          ::getsockopt(Peer.Socket, SOL_SOCKET, SO_ERROR, &Error, &Length);
          if (Error != 0) {
            Close(Peer);
          } else {
            Connected(Peer);
          }
          continue;
        }
        // What the server says is read and dropped; its close ends the peer.
        Byte Buffer[512];
        const ssize_t N = ::recv(Peer.Socket, Buffer, sizeof Buffer, 0);
        if (N == 0 || (N < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) Close(Peer);
      }
    }
  }

  const TFloodKind FKind;
  const int FPort;
  std::vector<Byte> FConnect;
  std::vector<TPeer> FPeers;
  std::atomic<bool> FStop{false};
  std::atomic<int> FOpen{0};
  std::atomic<long long> FOpened{0};
  std::thread FThread;
};

}  // namespace diridi::bench
