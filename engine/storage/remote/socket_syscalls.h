// The table of socket calls behind the engine's socket layer.
//
// The socket wrapper reaches the network only through this table, so that a
// test can make one call fail on purpose (a refused connect, a send that
// breaks halfway, a resolver that knows no names) and check what the layer
// and the sessions above it make of it. Each entry keeps the signature and
// the failure convention of the call it stands for: -1 with errno set
// (GetAddrInfo, GetNameInfo and GetServByName return their own codes, as the
// resolver calls do).
//
// The table is process-wide and not guarded: replace entries only while no
// other thread is inside the socket layer. TScopedSocketSyscalls restores the
// table when it leaves scope.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace diridi {

struct TSocketSyscalls {
  int (*Socket)(int Domain, int Type, int Protocol);
  int (*Connect)(int Fd, const sockaddr* Address, socklen_t Length);
  int (*Bind)(int Fd, const sockaddr* Address, socklen_t Length);
  int (*Listen)(int Fd, int Backlog);
  int (*Accept)(int Fd, sockaddr* Address, socklen_t* Length);
  // send with the caller's flags; the layer always adds MSG_NOSIGNAL.
  ssize_t (*Send)(int Fd, const void* Buffer, std::size_t Count, int Flags);
  ssize_t (*Recv)(int Fd, void* Buffer, std::size_t Count, int Flags);
  int (*Poll)(pollfd* Fds, nfds_t Count, int TimeoutMs);
  int (*Shutdown)(int Fd, int How);
  int (*Close)(int Fd);
  int (*SetSockOpt)(int Fd, int Level, int Name, const void* Value, socklen_t Length);
  int (*GetSockOpt)(int Fd, int Level, int Name, void* Value, socklen_t* Length);
  int (*GetSockName)(int Fd, sockaddr* Address, socklen_t* Length);
  int (*GetPeerName)(int Fd, sockaddr* Address, socklen_t* Length);
  // fcntl(F_GETFL) and fcntl(F_SETFL).
  int (*GetFileFlags)(int Fd);
  int (*SetFileFlags)(int Fd, int Flags);
  int (*GetAddrInfo)(const char* Node, const char* Service, const addrinfo* Hints,
                     addrinfo** Result);
  void (*FreeAddrInfo)(addrinfo* Result);
  int (*GetNameInfo)(const sockaddr* Address, socklen_t Length, char* Host, socklen_t HostLength,
                     char* Service, socklen_t ServiceLength, int Flags);
  int (*GetServByName)(const char* Name, const char* Protocol, servent* Entry, char* Buffer,
                       std::size_t BufferLength, servent** Result);
  int (*GetHostName)(char* Name, std::size_t Length);
};

// The table in use; tests may assign its entries.
TSocketSyscalls& SocketSyscalls();

// The table of the real calls.
const TSocketSyscalls& DefaultSocketSyscalls();

// Keeps a copy of the table and puts it back on destruction.
class TScopedSocketSyscalls {
 public:
  TScopedSocketSyscalls() : FSaved(SocketSyscalls()) {}
  ~TScopedSocketSyscalls() { SocketSyscalls() = FSaved; }
  TScopedSocketSyscalls(const TScopedSocketSyscalls&) = delete;
  TScopedSocketSyscalls& operator=(const TScopedSocketSyscalls&) = delete;

 private:
  TSocketSyscalls FSaved;
};

}  // namespace diridi
