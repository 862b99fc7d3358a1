/*
 * Wraps a non-blocking IPv4 datagram descriptor and a Qt notifier that reports when it is
 * readable. The descriptor is made on first need: Bind, EnableBroadcast and SendTo go through
 * Open, which does nothing if one exists. The handler is stored apart from the notifier, so it can
 * be set before there is a descriptor; Open then attaches it. Close drops notifier and descriptor
 * but keeps the handler, which a later Open arms again.
 */
#include "platform/net/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <vector>

namespace diridi {

namespace {

// An IPv4 address and port; false for text that is no dotted address.
bool ToAddress(const std::string& Address, Word Port, sockaddr_in& Out) {
  Out = sockaddr_in{};
  Out.sin_family = AF_INET;
  Out.sin_port = htons(Port);
  // Empty text means every local address, which suits Bind; SendTo has to reject it before calling
  // here.
  if (Address.empty()) {
    Out.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return inet_pton(AF_INET, Address.c_str(), &Out.sin_addr) == 1;
}

std::string AddressText(const in_addr& A) {
  char Text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &A, Text, sizeof Text);
  return Text;
}

}  // namespace

TUdpSocket::TUdpSocket() = default;

TUdpSocket::~TUdpSocket() { Close(); }

void TUdpSocket::Open() {
  if (FFd >= 0) return;
  // Non-blocking, so that a Receive loop ends with false once the queue is empty instead of
  // hanging. Close-on-exec keeps the descriptor out of programs started with exec.
  FFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (FFd < 0) throw ESocketError(std::string("Cannot make a UDP socket: ") + std::strerror(errno));
  if (FOnDataAvailable) SetOnDataAvailable(FOnDataAvailable);
}

void TUdpSocket::Bind(const std::string& LocalAddress, Word Port) {
  Open();
  sockaddr_in A{};
  if (!ToAddress(LocalAddress, Port, A)) throw ESocketError("'" + LocalAddress + "' is not an IPv4 address");
  const int One = 1;
  // Has to come before bind to have any effect on it.
  setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  if (bind(FFd, reinterpret_cast<const sockaddr*>(&A), sizeof A) != 0) {
    throw ESocketError("Cannot bind to " + (LocalAddress.empty() ? std::string("0.0.0.0") : LocalAddress) + ":" +
                       std::to_string(Port) + ": " + std::strerror(errno));
  }
}

void TUdpSocket::EnableBroadcast() {
  Open();
  const int One = 1;
  setsockopt(FFd, SOL_SOCKET, SO_BROADCAST, &One, sizeof One);
}

bool TUdpSocket::SendTo(const std::string& Address, Word Port, std::string_view Data, std::string* Error) {
  sockaddr_in A{};
  if (Address.empty() || !ToAddress(Address, Port, A)) {
    if (Error != nullptr) *Error = "'" + Address + "' is not an IPv4 address";
    return false;
  }
  // Open raises, but SendTo promises an answer of false with text, so the exception is converted
  // here.
  try {
    Open();
  } catch (const ESocketError& E) {
    if (Error != nullptr) *Error = E.Message();
    return false;
  }
  ssize_t N;
  do {
    // A signal can interrupt the call before anything is sent, so it is repeated. Sending from an
    // unbound socket makes the system assign a port, which LocalPort then reports.
    N = sendto(FFd, Data.data(), Data.size(), 0, reinterpret_cast<const sockaddr*>(&A), sizeof A);
  } while (N < 0 && errno == EINTR);
  if (N < 0) {
    if (Error != nullptr) *Error = std::strerror(errno);
    return false;
  }
  return true;
}

bool TUdpSocket::Receive(std::size_t MaxBytes, TDatagram& Datagram) {
  if (FFd < 0) return false;
  std::vector<char> Buffer(MaxBytes);
  sockaddr_in From{};
  socklen_t Len = sizeof From;
  ssize_t N;
  do {
    N = recvfrom(FFd, Buffer.data(), Buffer.size(), 0, reinterpret_cast<sockaddr*>(&From), &Len);
  } while (N < 0 && errno == EINTR);
  // An empty queue and a real error both end here, with Datagram unchanged. A count of 0 is not an
  // end: it is an empty datagram and answers true.
  if (N < 0) return false;
  Datagram.Data.assign(Buffer.data(), static_cast<std::size_t>(N));
  Datagram.SenderAddress = AddressText(From.sin_addr);
  Datagram.SenderPort = ntohs(From.sin_port);
  return true;
}

void TUdpSocket::SetOnDataAvailable(std::function<void()> Handler) {
  FOnDataAvailable = std::move(Handler);
  // The old notifier goes first, so one descriptor never has two. An empty handler stops here,
  // which turns notification off.
  FNotifier.reset();
  if (FFd < 0 || !FOnDataAvailable) return;
  FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
    if (FOnDataAvailable) FOnDataAvailable();
  });
}

void TUdpSocket::Close() {
  // The notifier must go before the descriptor is closed, or it would watch a number the system
  // may give to another file.
  FNotifier.reset();
  if (FFd >= 0) close(FFd);
  FFd = -1;
}

std::string TUdpSocket::LocalAddress() const {
  sockaddr_in A{};
  socklen_t Len = sizeof A;
  if (FFd < 0 || getsockname(FFd, reinterpret_cast<sockaddr*>(&A), &Len) != 0) return "";
  return AddressText(A.sin_addr);
}

Word TUdpSocket::LocalPort() const {
  sockaddr_in A{};
  socklen_t Len = sizeof A;
  if (FFd < 0 || getsockname(FFd, reinterpret_cast<sockaddr*>(&A), &Len) != 0) return 0;
  return ntohs(A.sin_port);
}

}  // namespace diridi
