/*
 * Runs one IPv4 TCP socket: connecting, listening, accepting, transfers with time limits and
 * address queries. Open and Listen create the descriptor, resolve the target into FAddr and set
 * FConnected last; Disconnect or a failed transfer ends the connection. The descriptor sits in a
 * shared handle, and transfers, accepts and waits hold their own reference, so it cannot be closed
 * and its number reused while they are inside a call. FSocketSection serialises opening, closing
 * and queries, while sending and receiving have a lock each and can overlap.
 */
#include "engine/storage/remote/socket_wrapper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "engine/storage/remote/socket_errors.h"
#include "engine/storage/remote/socket_syscalls.h"

namespace diridi {

namespace {

// Connections waiting to be accepted: as many as the system allows. A queue
// of a few turns a burst of clients away: the system drops the connects it
// cannot queue, their retries come back together and meet a full queue
// again, and the last of them give up refused while the server is idle.
constexpr int kListenBacklog = SOMAXCONN;
constexpr std::size_t kMaxHostName = 256;

AnsiString DottedAddress(const in_addr& Address) {
  char Text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &Address, Text, sizeof Text) == nullptr) return {};
  return Text;
}

// Polls one descriptor, restarting after signals with the time that is
// left. The poll result: > 0 ready, 0 timed out, -1 failed (errno set).
int PollOne(int Fd, short Events, Cardinal Timeout) {
  using TClock = std::chrono::steady_clock;
  const auto Deadline = TClock::now() + std::chrono::milliseconds(Timeout);
  for (;;) {
    // -1 lets poll wait without limit; the deadline counts only for a finite Timeout.
    int Wait = -1;
    if (Timeout != InfiniteTimeout) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            Deadline - TClock::now())
                            .count();
      // A negative wait would block for good, so a deadline already passed becomes 0, a last look
      // without waiting. With a Timeout of 1000 and a signal after 400 ms, the second round waits
      // about 600.
      Wait = Left <= 0 ? 0 : (Left > INT_MAX ? INT_MAX : static_cast<int>(Left));
    }
    pollfd Entry{Fd, Events, 0};
    const int Result = SocketSyscalls().Poll(&Entry, 1, Wait);
    if (Result >= 0 || errno != EINTR) return Result;
  }
}

}  // namespace

// Runs when the last reference goes, which may be in a thread that was still inside a transfer
// when Disconnect ran. An Fd of -1 means Disconnect has closed the descriptor itself.
TDIRIDISocketWrapper::TSocketHandle::~TSocketHandle() {
  if (Fd >= 0) SocketSyscalls().Close(Fd);
}

// Takes over an existing descriptor, such as one returned by Accept, and counts it as connected at
// once. The destructor or Disconnect will close it. A negative value leaves the wrapper closed.
TDIRIDISocketWrapper::TDIRIDISocketWrapper(int ASocket) {
  FAddr.sin_family = AF_INET;
  if (ASocket >= 0) {
    FHandle = std::make_shared<TSocketHandle>(ASocket);
    FConnected.store(true);
  }
}

TDIRIDISocketWrapper::~TDIRIDISocketWrapper() {
  // With the handler cleared, the Disconnect below raises no event for an object that is being
  // destroyed.
  FOnSocketEvent = nullptr;
  try {
    TDIRIDISocketWrapper::Disconnect();
  } catch (...) {
    // The descriptor is gone either way; a destructor must not throw.
  }
}

// Callers must keep the returned reference as long as they use the descriptor. The bare number
// from Socket() protects nothing, so LocalPort and the other queries hold FSocketSection, which
// Disconnect needs too.
std::shared_ptr<TDIRIDISocketWrapper::TSocketHandle> TDIRIDISocketWrapper::AcquireHandle() const {
  std::lock_guard Guard(FHandleLock);
  return FHandle;
}

int TDIRIDISocketWrapper::Socket() const {
  std::lock_guard Guard(FHandleLock);
  return FHandle ? FHandle->Fd : -1;
}

void TDIRIDISocketWrapper::CreateSocket() {
  const int Fd = SocketSyscalls().Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) RaiseSocketMessage(kSocketCannotCreate);
  std::lock_guard Guard(FHandleLock);
  FHandle = std::make_shared<TSocketHandle>(Fd);
}

void TDIRIDISocketWrapper::ResolveAddress(const AnsiString& Name, const AnsiString& Address,
                                          const AnsiString& Service, Integer Port,
                                          bool TargetRequired) {
  sockaddr_in Target{};
  Target.sin_family = AF_INET;
  if (!Name.empty()) {
    Target.sin_addr.s_addr = LookupName(Name);
  } else if (!Address.empty()) {
    if (::inet_pton(AF_INET, Address.c_str(), &Target.sin_addr) != 1) {
      Target.sin_addr.s_addr = INADDR_NONE;
    }
  } else if (TargetRequired) {
    RaiseSocketMessage(kSocketNoAddress);
  } else {
    Target.sin_addr.s_addr = htonl(INADDR_ANY);
  }
  // A service name overrides Port, and one that is not found gives 0.
  const Integer PortNumber = Service.empty() ? Port : LookupService(Service);
  Target.sin_port = htons(static_cast<std::uint16_t>(PortNumber & 0xFFFF));
  FAddr = Target;
}

void TDIRIDISocketWrapper::SetNoDelay() {
  const int Fd = Socket();
  if (Fd < 0) return;
  const int On = 1;
  if (SocketSyscalls().SetSockOpt(Fd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On) == 0) {
    FNoDelaySet.store(true);
  }
}

void TDIRIDISocketWrapper::Open(const AnsiString& Name, const AnsiString& Address,
                                const AnsiString& Service, Integer Port, Cardinal Timeout,
                                bool NoDelay) {
  // Connect and Disconnect take the same section again inside this one, so it must stay
  // re-entrant.
  TCriticalSectionGuard Guard(FSocketSection);
  if (Connected()) RaiseSocketMessage(kSocketAlreadyOpen);
  CreateSocket();
  try {
    ResolveAddress(Name, Address, Service, Port, true);
    Connect(Timeout, NoDelay);
  } catch (...) {
    try {
      // Connect's own reference was released when its exception left it. Unless another thread
      // holds one, this closes the descriptor at once.
      Disconnect();
    } catch (...) {
      // The first failure is the one worth reporting.
    }
    throw;
  }
}

void TDIRIDISocketWrapper::Connect(Cardinal Timeout, bool NoDelay) {
  // Held through the whole wait below, so a Disconnect or an address query from another thread
  // blocks until the attempt succeeds, fails or times out.
  TCriticalSectionGuard Guard(FSocketSection);
  DoSocketEvent(this, seConnecting);
  const std::shared_ptr<TSocketHandle> Handle = AcquireHandle();
  if (!Handle) RaiseSocketError(socket_error::NotConnected, "connect");
  const int Fd = Handle->Fd;
  // An unresolvable name leaves the address 0.0.0.0, which Linux would take
  // for this machine; no server is reached by a name nobody knows.
  if (FAddr.sin_addr.s_addr == htonl(INADDR_ANY)) {
    RaiseSocketError(SocketErrorFromErrno(EADDRNOTAVAIL), "connect");
  }
  TSocketSyscalls& Calls = SocketSyscalls();
  const int Flags = Calls.GetFileFlags(Fd);
  if (Flags < 0) RaiseSocketError(SocketErrorFromErrno(errno), "connect");
  // In non-blocking mode connect returns at once with EINPROGRESS and PollOne can limit the wait.
  // A blocking connect would not heed Timeout.
  Calls.SetFileFlags(Fd, Flags | O_NONBLOCK);
  // Every exchange is one request answered by one reply, each sent in one
  // or a few writes: held back for coalescing, the tail of a message would
  // wait for the peer's delayed acknowledgement (tens of milliseconds a
  // message). The option is set whatever the caller asked.
  SetNoDelay();
  int Started = Calls.Connect(Fd, reinterpret_cast<const sockaddr*>(&FAddr), sizeof FAddr);
  // Saved here because the SetFileFlags call that follows may overwrite errno.
  const int ConnectErrno = Started == 0 ? 0 : errno;
  // Blocking mode can return before the wait: the attempt already started goes on, and poll does
  // not depend on the mode. Receive needs blocking reads for its time limits to work.
  Calls.SetFileFlags(Fd, Flags & ~O_NONBLOCK);
  if (Started != 0) {
    if (ConnectErrno != EINPROGRESS) RaiseSocketError(SocketErrorFromErrno(ConnectErrno), "connect");
    const int Ready = PollOne(Fd, POLLOUT, Timeout);
    if (Ready == 0) RaiseSocketError(socket_error::TimedOut, "connect");
    if (Ready < 0) RaiseSocketError(SocketErrorFromErrno(errno), "connect");
    // A writable descriptor only says that the attempt has ended. SO_ERROR tells how: 0 for
    // success, otherwise an errno, so ECONNREFUSED is raised as 10061.
    int Pending = 0;
    socklen_t Length = sizeof Pending;
    if (Calls.GetSockOpt(Fd, SOL_SOCKET, SO_ERROR, &Pending, &Length) != 0) {
      RaiseSocketError(SocketErrorFromErrno(errno), "getsockopt");
    }
    if (Pending != 0) RaiseSocketError(SocketErrorFromErrno(Pending), "connect");
  }
  FConnected.store(true);
  DoSocketEvent(this, seConnect);
}

void TDIRIDISocketWrapper::Listen(const AnsiString& Name, const AnsiString& Address,
                                  const AnsiString& Service, Integer Port, bool NoDelay) {
  TCriticalSectionGuard Guard(FSocketSection);
  if (Connected()) RaiseSocketMessage(kSocketListenOpen);
  CreateSocket();
  try {
    ResolveAddress(Name, Address, Service, Port, false);
    TSocketSyscalls& Calls = SocketSyscalls();
    const int Fd = Socket();
    // A restarted server must not wait for its old connections to leave
    // TIME_WAIT before it may bind its port again.
    const int On = 1;
    Calls.SetSockOpt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    if (Calls.Bind(Fd, reinterpret_cast<const sockaddr*>(&FAddr), sizeof FAddr) != 0) {
      RaiseSocketError(SocketErrorFromErrno(errno), "bind");
    }
    const int Flags = Calls.GetFileFlags(Fd);
    if (Flags >= 0) Calls.SetFileFlags(Fd, Flags & ~O_NONBLOCK);
    if (NoDelay) SetNoDelay();
    // Raised after bind but before the socket listens. An exception from the handler still lands
    // in the catch below, which releases the socket.
    DoSocketEvent(this, seListen);
    if (Calls.Listen(Fd, kListenBacklog) != 0) {
      RaiseSocketError(SocketErrorFromErrno(errno), "listen");
    }
    // On a listening socket this flag means open: it makes a further Open or Listen fail until
    // Disconnect clears it.
    FConnected.store(true);
  } catch (...) {
    try {
      // Only the socket made here: a listening subclass has nothing else
      // running yet.
      TDIRIDISocketWrapper::Disconnect();
    } catch (...) {
    }
    throw;
  }
}

// Waits without holding FSocketSection, so Disconnect can run meanwhile and wake it. The caller
// owns the returned descriptor. Failures are not thrown: -1 is returned, with the number in
// FLastErrorCode unless there was no socket at all.
int TDIRIDISocketWrapper::Accept() {
  const std::shared_ptr<TSocketHandle> Handle = AcquireHandle();
  if (!Handle) return -1;
  for (;;) {
    const int Accepted = SocketSyscalls().Accept(Handle->Fd, nullptr, nullptr);
    if (Accepted >= 0) return Accepted;
    if (errno != EINTR) {
      FLastErrorCode.store(SocketErrorFromErrno(errno));
      return -1;
    }
  }
}

void TDIRIDISocketWrapper::Disconnect() {
  TCriticalSectionGuard Guard(FSocketSection);
  std::shared_ptr<TSocketHandle> Handle = AcquireHandle();
  if (!Handle) return;
  // Raised while the handle is still in place, so a handler can still query the socket. A repeated
  // Disconnect returns above and raises nothing.
  DoSocketEvent(this, seDisconnect);
  {
    std::lock_guard HandleGuard(FHandleLock);
    FHandle.reset();
  }
  FConnected.store(false);
  std::memset(&FAddr, 0, sizeof FAddr);
  FAddr.sin_family = AF_INET;
  // No new holder can appear now. Holders inside a call are woken by the
  // shutdown and the last of them closes the descriptor.
  if (Handle.use_count() > 1) {
    SocketSyscalls().Shutdown(Handle->Fd, SHUT_RDWR);
    return;
  }
  const int Fd = Handle->Fd;
  // Cleared before the close so that the handle's destructor does not close the same number again,
  // which by then could belong to another file.
  Handle->Fd = -1;
  if (SocketSyscalls().Close(Fd) != 0) {
    RaiseSocketError(SocketErrorFromErrno(errno), "closesocket");
  }
}

// Common end of a failed send or receive. The error event gets Code by reference: if it is 0
// afterwards, the caller gets -1 instead of an exception. The connection is closed in both cases,
// and FLastErrorCode keeps the original number.
Integer TDIRIDISocketWrapper::HandleTransferError(int Errno, TDIRIDISocketError Error,
                                                  const char* Api) {
  Integer Code = SocketErrorFromErrno(Errno);
  FLastErrorCode.store(Code);
  DoSocketError(this, Error, Code);
  try {
    // The failed transfer still holds its own reference, so Disconnect shuts the socket down and
    // leaves the close to the handle's destructor, once the last holder lets go.
    Disconnect();
  } catch (...) {
    // The transfer's failure is the one to report.
  }
  if (Code != 0) RaiseSocketError(Code, Api);
  return -1;
}

// May send fewer bytes than Count; the result says how many were taken, and the caller has to send
// the rest. 0 means nothing was tried: no connection or no bytes to send.
Integer TDIRIDISocketWrapper::SendBuffer(const void* Buffer, Integer Count) {
  const std::shared_ptr<TSocketHandle> Handle = AcquireHandle();
  if (!Handle || !Connected() || Count <= 0) return 0;
  int Errno = 0;
  {
    std::lock_guard Guard(FSendLock);
    for (;;) {
      const ssize_t Sent =
          SocketSyscalls().Send(Handle->Fd, Buffer, static_cast<std::size_t>(Count), MSG_NOSIGNAL);
      if (Sent >= 0) return static_cast<Integer>(Sent);
      if (errno != EINTR) {
        Errno = errno;
        break;
      }
    }
  }
  // Reached after FSendLock is released, so the error handler and Disconnect do not run under it.
  return HandleTransferError(Errno, eeSend, "send");
}

Integer TDIRIDISocketWrapper::ReceiveBuffer(void* Buffer, Integer Count) {
  return Receive(Buffer, Count, 0, InfiniteTimeout);
}

Integer TDIRIDISocketWrapper::ReceiveWaiting(void* Buffer, Integer Count) {
  return Receive(Buffer, Count, MSG_DONTWAIT, 0);
}

Integer TDIRIDISocketWrapper::ReceiveWithin(void* Buffer, Integer Count, Cardinal Timeout) {
  // Zero needs its own path: as a socket option, a limit of zero means no limit, and the read
  // would block.
  return Timeout == 0 ? ReceiveWaiting(Buffer, Count) : Receive(Buffer, Count, 0, Timeout);
}

// Called with FReceiveLock held, which guards FReceiveTimeout. Remembering the last limit saves a
// system call for each read with an unchanged one. 1500 ms becomes 1 s and 500000 us, while
// InfiniteTimeout leaves both at 0, which lifts the limit.
void TDIRIDISocketWrapper::SetReceiveTimeout(int Fd, Cardinal Timeout) {
  if (Timeout == FReceiveTimeout) return;
  timeval Limit{};
  if (Timeout != InfiniteTimeout) {
    Limit.tv_sec = static_cast<time_t>(Timeout / 1000);
    Limit.tv_usec = static_cast<suseconds_t>(Timeout % 1000) * 1000;
  }
  // A limit the socket did not take would leave a wait unbounded or cut
  // short; it is asked for again next time.
  if (SocketSyscalls().SetSockOpt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Limit, sizeof Limit) == 0) {
    FReceiveTimeout = Timeout;
  }
}

// Returns the bytes read, NoDataWaiting when the time ran out or nothing was there, and 0 when the
// peer has ended its side. 0 also answers a missing connection or a Count of zero or less.
Integer TDIRIDISocketWrapper::Receive(void* Buffer, Integer Count, int Flags, Cardinal Timeout) {
  const std::shared_ptr<TSocketHandle> Handle = AcquireHandle();
  if (!Handle || !Connected() || Count <= 0) return 0;
  const bool Waits = (Flags & MSG_DONTWAIT) == 0;
  const bool Limited = Waits && Timeout != InfiniteTimeout;
  using TClock = std::chrono::steady_clock;
  const auto Deadline = Limited ? TClock::now() + std::chrono::milliseconds(Timeout) : TClock::time_point{};
  int Errno = 0;
  {
    std::lock_guard Guard(FReceiveLock);
    if (Waits) SetReceiveTimeout(Handle->Fd, Timeout);
    for (;;) {
      const ssize_t Received = SocketSyscalls().Recv(Handle->Fd, Buffer, static_cast<std::size_t>(Count), Flags);
      if (Received >= 0) return static_cast<Integer>(Received);
      // An expired SO_RCVTIMEO shows up as EAGAIN, just like an empty queue under MSG_DONTWAIT.
      // Neither is a failure, so the connection stays open.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && (!Waits || Limited)) return NoDataWaiting;
      if (errno != EINTR) {
        Errno = errno;
        break;
      }
      if (Limited) {
        // A signal cut the wait short: wait only for what is left of it.
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
        if (Left <= 0) return NoDataWaiting;
        // With a Timeout of 5000 and a signal after 2000 ms, the limit becomes about 3000. The
        // next read asking for 5000 sees the difference and sets it again.
        SetReceiveTimeout(Handle->Fd, static_cast<Cardinal>(Left));
      }
    }
  }
  return HandleTransferError(Errno, eeReceive, "recv");
}

bool TDIRIDISocketWrapper::WaitForData(Cardinal Timeout) {
  const std::shared_ptr<TSocketHandle> Handle = AcquireHandle();
  // True sends the caller on to its read, which returns 0 without a socket.
  if (!Handle) return true;
  // A failed poll also answers True: the read that follows reports it.
  return PollOne(Handle->Fd, POLLIN, Timeout) != 0;
}

// Looks without waiting and reads nothing, so data still queued stays there for Receive. A poll
// that fails or reports nothing counts as not closed.
bool TDIRIDISocketWrapper::PeerClosed() {
  const std::shared_ptr<TSocketHandle> Handle = AcquireHandle();
  if (!Handle) return true;
  // POLLRDHUP has to be asked for; poll reports the other three conditions tested below unasked.
  pollfd Entry{Handle->Fd, POLLRDHUP, 0};
  if (SocketSyscalls().Poll(&Entry, 1, 0) <= 0) return false;
  return (Entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

AnsiString TDIRIDISocketWrapper::LocalAddress() {
  TCriticalSectionGuard Guard(FSocketSection);
  const int Fd = Socket();
  if (Fd < 0) return {};
  sockaddr_in Local{};
  socklen_t Length = sizeof Local;
  if (SocketSyscalls().GetSockName(Fd, reinterpret_cast<sockaddr*>(&Local), &Length) != 0) {
    return {};
  }
  return DottedAddress(Local.sin_addr);
}

AnsiString TDIRIDISocketWrapper::LocalHost() {
  TCriticalSectionGuard Guard(FSocketSection);
  if (Socket() < 0) return {};
  // gethostname may cut a long name without ending it. The buffer is zeroed and one byte longer
  // than the length passed, so the text is terminated in any case.
  char Name[kMaxHostName + 1] = {};
  if (SocketSyscalls().GetHostName(Name, kMaxHostName) != 0) return {};
  return AnsiString(Name, ::strnlen(Name, kMaxHostName));
}

Integer TDIRIDISocketWrapper::LocalPort() {
  TCriticalSectionGuard Guard(FSocketSection);
  const int Fd = Socket();
  if (Fd < 0) return -1;
  sockaddr_in Local{};
  socklen_t Length = sizeof Local;
  if (SocketSyscalls().GetSockName(Fd, reinterpret_cast<sockaddr*>(&Local), &Length) != 0) {
    return -1;
  }
  return ntohs(Local.sin_port);
}

// Unlike the Local queries, which answer a failure with an empty string or -1, this raises. The
// Remote queries call it with FSocketSection held, after checking that the socket is open.
sockaddr_in TDIRIDISocketWrapper::PeerAddress() {
  sockaddr_in Peer{};
  socklen_t Length = sizeof Peer;
  if (SocketSyscalls().GetPeerName(Socket(), reinterpret_cast<sockaddr*>(&Peer), &Length) != 0) {
    RaiseSocketError(SocketErrorFromErrno(errno), "getpeername");
  }
  return Peer;
}

AnsiString TDIRIDISocketWrapper::RemoteAddress() {
  TCriticalSectionGuard Guard(FSocketSection);
  if (!Connected() || Socket() < 0) return {};
  return DottedAddress(PeerAddress().sin_addr);
}

AnsiString TDIRIDISocketWrapper::RemoteHost() {
  TCriticalSectionGuard Guard(FSocketSection);
  if (!Connected() || Socket() < 0) return {};
  const sockaddr_in Peer = PeerAddress();
  char Host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes the lookup fail when the address has no name, so the result is empty rather
  // than the address in digits. The section stays held during the lookup, which may have to ask a
  // name server.
  if (SocketSyscalls().GetNameInfo(reinterpret_cast<const sockaddr*>(&Peer), sizeof Peer, Host,
                                   sizeof Host, nullptr, 0, NI_NAMEREQD) != 0) {
    return {};
  }
  return Host;
}

Integer TDIRIDISocketWrapper::RemotePort() {
  TCriticalSectionGuard Guard(FSocketSection);
  if (!Connected() || Socket() < 0) return 0;
  return ntohs(PeerAddress().sin_port);
}

in_addr_t TDIRIDISocketWrapper::LookupName(const AnsiString& Name) {
  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* Found = nullptr;
  TSocketSyscalls& Calls = SocketSyscalls();
  if (Calls.GetAddrInfo(Name.c_str(), nullptr, &Hints, &Found) != 0 || Found == nullptr) {
    return htonl(INADDR_ANY);
  }
  in_addr_t Address = htonl(INADDR_ANY);
  if (Found->ai_addr != nullptr && Found->ai_family == AF_INET) {
    Address = reinterpret_cast<const sockaddr_in*>(Found->ai_addr)->sin_addr.s_addr;
  }
  Calls.FreeAddrInfo(Found);
  return Address;
}

Integer TDIRIDISocketWrapper::LookupService(const AnsiString& Service) {
  servent Entry{};
  servent* Result = nullptr;
  std::vector<char> Buffer(1024);
  if (SocketSyscalls().GetServByName(Service.c_str(), "tcp", &Entry, Buffer.data(), Buffer.size(),
                                     &Result) != 0 ||
      Result == nullptr) {
    return 0;
  }
  // s_port is in network byte order: port 80 reads as 20480 on a little-endian machine, and ntohs
  // makes it 80 again. ResolveAddress converts it back for the address.
  return ntohs(static_cast<std::uint16_t>(Result->s_port));
}

// The handler runs in the calling thread. Connect, Listen and Disconnect hold FSocketSection
// around it, so a slow handler delays other threads that need the section.
void TDIRIDISocketWrapper::DoSocketEvent(TDIRIDISocketWrapper* SocketWrapper,
                                         TDIRIDISocketEvent SocketEvent) {
  if (FOnSocketEvent) FOnSocketEvent(this, SocketWrapper, SocketEvent);
}

void TDIRIDISocketWrapper::DoSocketError(TDIRIDISocketWrapper* SocketWrapper,
                                         TDIRIDISocketError Error, Integer& ErrorCode) {
  if (FOnErrorEvent) FOnErrorEvent(this, SocketWrapper, Error, ErrorCode);
}

}  // namespace diridi
