// Socket error numbers and the socket layer's exception texts.
//
// Sessions, traces and the engine's error context report socket failures by
// the socket error numbers peers and logs have always used (10060 for a
// connection that timed out, 10061 for a refused one ...). The OS gives errno
// values; this module maps them, keeping the OS's own message text:
//
//   errno                       number   errno                      number
//   EINTR                       10004    EADDRINUSE                 10048
//   EBADF                       10009    EADDRNOTAVAIL              10049
//   EACCES, EPERM               10013    ENETDOWN                   10050
//   EFAULT                      10014    ENETUNREACH                10051
//   EINVAL                      10022    ENETRESET                  10052
//   EMFILE, ENFILE              10024    ECONNABORTED               10053
//   EAGAIN/EWOULDBLOCK          10035    ECONNRESET                 10054
//   EINPROGRESS                 10036    ENOBUFS, ENOMEM            10055
//   EALREADY                    10037    EISCONN                    10056
//   ENOTSOCK                    10038    ENOTCONN                   10057
//   EDESTADDRREQ                10039    EPIPE, ESHUTDOWN           10058
//   EMSGSIZE                    10040    ETOOMANYREFS               10059
//   EPROTOTYPE                  10041    ETIMEDOUT                  10060
//   ENOPROTOOPT                 10042    ECONNREFUSED               10061
//   EPROTONOSUPPORT             10043    ELOOP                      10062
//   ESOCKTNOSUPPORT             10044    ENAMETOOLONG               10063
//   EOPNOTSUPP                  10045    EHOSTDOWN                  10064
//   EPFNOSUPPORT                10046    EHOSTUNREACH               10065
//   EAFNOSUPPORT                10047
//
// Any other errno keeps its own value (always below 10000, so it is never
// taken for one of the numbers above).
//
// Every failure of a socket call is raised as EDIRIDISocketException with
// the text "Socket error: <OS message> (<number>), on API '<call>'", after
// the number was recorded for the thread's next engine error
// (SetSocketErrorNumber). Stateless; any thread may call everything here.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

namespace socket_error {
inline constexpr Integer TimedOut = 10060;
inline constexpr Integer Refused = 10061;
inline constexpr Integer Reset = 10054;
inline constexpr Integer NotConnected = 10057;
inline constexpr Integer Shutdown = 10058;
}  // namespace socket_error

// The socket layer's own messages.
inline constexpr const char* kSocketNoAddress = "No socket address specified";
inline constexpr const char* kSocketListenOpen = "Cannot listen on an open socket";
inline constexpr const char* kSocketCannotCreate = "Cannot create new socket";
inline constexpr const char* kSocketAlreadyOpen = "Socket already open";
inline constexpr const char* kSocketIsOpen = "Cannot perform this operation when the socket is open";

// The socket error number of an errno value (table above).
Integer SocketErrorFromErrno(Integer Errno);

// The OS message text of a socket error number: the text of the errno it
// stands for (the first of the table when several map onto it), or of the
// number itself when it is not in the table.
AnsiString SocketErrorText(Integer ErrorNumber);

// "Socket error: <text> (<number>), on API '<Api>'".
AnsiString SocketErrorMessage(Integer ErrorNumber, const char* Api);

// Records ErrorNumber for the thread's next engine error and throws
// EDIRIDISocketException with SocketErrorMessage.
[[noreturn]] void RaiseSocketError(Integer ErrorNumber, const char* Api);

// Throws EDIRIDISocketException with one of the layer's own messages.
[[noreturn]] void RaiseSocketMessage(const char* Message);

}  // namespace diridi
