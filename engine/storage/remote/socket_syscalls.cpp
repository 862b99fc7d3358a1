/*
 * Supplies the real system calls behind the replaceable socket table. Thin functions forward to
 * the C library, kDefault gathers them, and SocketSyscalls hands out a writable process-wide copy
 * that starts equal to it. Replacing an entry changes that copy alone, so DefaultSocketSyscalls
 * keeps giving the real calls.
 */
#include "engine/storage/remote/socket_syscalls.h"

#include <fcntl.h>
#include <unistd.h>

namespace diridi {

namespace {

int RealSocket(int Domain, int Type, int Protocol) { return ::socket(Domain, Type, Protocol); }
int RealConnect(int Fd, const sockaddr* Address, socklen_t Length) {
  return ::connect(Fd, Address, Length);
}
int RealBind(int Fd, const sockaddr* Address, socklen_t Length) {
  return ::bind(Fd, Address, Length);
}
int RealListen(int Fd, int Backlog) { return ::listen(Fd, Backlog); }
// accept4 sets the close-on-exec mark in the same step. A separate fcntl would leave a moment in
// which another thread's fork and exec could carry the descriptor along.
int RealAccept(int Fd, sockaddr* Address, socklen_t* Length) {
  // The accepted socket must not leak into programs the engine starts.
  return ::accept4(Fd, Address, Length, SOCK_CLOEXEC);
}
ssize_t RealSend(int Fd, const void* Buffer, std::size_t Count, int Flags) {
  return ::send(Fd, Buffer, Count, Flags);
}
ssize_t RealRecv(int Fd, void* Buffer, std::size_t Count, int Flags) {
  return ::recv(Fd, Buffer, Count, Flags);
}
int RealPoll(pollfd* Fds, nfds_t Count, int TimeoutMs) { return ::poll(Fds, Count, TimeoutMs); }
int RealShutdown(int Fd, int How) { return ::shutdown(Fd, How); }
int RealClose(int Fd) { return ::close(Fd); }
int RealSetSockOpt(int Fd, int Level, int Name, const void* Value, socklen_t Length) {
  return ::setsockopt(Fd, Level, Name, Value, Length);
}
int RealGetSockOpt(int Fd, int Level, int Name, void* Value, socklen_t* Length) {
  return ::getsockopt(Fd, Level, Name, Value, Length);
}
int RealGetSockName(int Fd, sockaddr* Address, socklen_t* Length) {
  return ::getsockname(Fd, Address, Length);
}
int RealGetPeerName(int Fd, sockaddr* Address, socklen_t* Length) {
  return ::getpeername(Fd, Address, Length);
}
// fcntl is variadic and takes a command, so these two fix the command and give the table plain
// signatures.
int RealGetFileFlags(int Fd) { return ::fcntl(Fd, F_GETFL); }
int RealSetFileFlags(int Fd, int Flags) { return ::fcntl(Fd, F_SETFL, Flags); }
int RealGetAddrInfo(const char* Node, const char* Service, const addrinfo* Hints,
                    addrinfo** Result) {
  return ::getaddrinfo(Node, Service, Hints, Result);
}
// Frees what GetAddrInfo allocated. A replacement that builds its own result list has to replace
// this entry as well.
void RealFreeAddrInfo(addrinfo* Result) { ::freeaddrinfo(Result); }
int RealGetNameInfo(const sockaddr* Address, socklen_t Length, char* Host, socklen_t HostLength,
                    char* Service, socklen_t ServiceLength, int Flags) {
  return ::getnameinfo(Address, Length, Host, HostLength, Service, ServiceLength, Flags);
}
// The strings and lists of the filled Entry lie in the caller's Buffer, which must outlive their
// use.
int RealGetServByName(const char* Name, const char* Protocol, servent* Entry, char* Buffer,
                      std::size_t BufferLength, servent** Result) {
  return ::getservbyname_r(Name, Protocol, Entry, Buffer, BufferLength, Result);
}
int RealGetHostName(char* Name, std::size_t Length) { return ::gethostname(Name, Length); }

// Designated initializers tie each function to its field by name. An entry left out would be a
// null pointer and crash at its first call.
const TSocketSyscalls kDefault = {
    .Socket = RealSocket,
    .Connect = RealConnect,
    .Bind = RealBind,
    .Listen = RealListen,
    .Accept = RealAccept,
    .Send = RealSend,
    .Recv = RealRecv,
    .Poll = RealPoll,
    .Shutdown = RealShutdown,
    .Close = RealClose,
    .SetSockOpt = RealSetSockOpt,
    .GetSockOpt = RealGetSockOpt,
    .GetSockName = RealGetSockName,
    .GetPeerName = RealGetPeerName,
    .GetFileFlags = RealGetFileFlags,
    .SetFileFlags = RealSetFileFlags,
    .GetAddrInfo = RealGetAddrInfo,
    .FreeAddrInfo = RealFreeAddrInfo,
    .GetNameInfo = RealGetNameInfo,
    .GetServByName = RealGetServByName,
    .GetHostName = RealGetHostName,
};

}  // namespace

TSocketSyscalls& SocketSyscalls() {
  // Copied from kDefault on the first call. The language makes that initialization thread-safe,
  // but not later changes to the entries.
  static TSocketSyscalls Table = kDefault;
  return Table;
}

const TSocketSyscalls& DefaultSocketSyscalls() { return kDefault; }

}  // namespace diridi
