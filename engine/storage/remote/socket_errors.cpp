/*
 * Turns errno values into the socket layer's numbers and raises its exceptions. One table serves
 * both directions: SocketErrorFromErrno searches it by errno, SocketErrorText by number. A failing
 * call's errno is mapped first, and the number then goes to RaiseSocketError, which records it and
 * throws with the composed text.
 */
#include "engine/storage/remote/socket_errors.h"

#include <cerrno>
#include <string>

#include "engine/foundation/os/os_errors.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/error_context.h"

namespace diridi {

namespace {

// On Linux EWOULDBLOCK and EAGAIN are the same value. A linear search simply stops at the first
// row, where a switch would reject the duplicate case.
struct TErrnoMapping {
  int Errno;
  Integer Number;
};

// Where several errno values share a number, the first row gives its text.
constexpr TErrnoMapping kMappings[] = {
    {EINTR, 10004},           {EBADF, 10009},        {EACCES, 10013},
    {EPERM, 10013},           {EFAULT, 10014},       {EINVAL, 10022},
    {EMFILE, 10024},          {ENFILE, 10024},       {EWOULDBLOCK, 10035},
    {EAGAIN, 10035},          {EINPROGRESS, 10036},  {EALREADY, 10037},
    {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},        {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054},   {ENOBUFS, 10055},
    {ENOMEM, 10055},          {EISCONN, 10056},      {ENOTCONN, 10057},
    {EPIPE, 10058},           {ESHUTDOWN, 10058},    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061}, {ELOOP, 10062},
    {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
};

}  // namespace

Integer SocketErrorFromErrno(Integer Errno) {
  for (const TErrnoMapping& Row : kMappings) {
    if (Row.Errno == Errno) return Row.Number;
  }
  return Errno;
}

AnsiString SocketErrorText(Integer ErrorNumber) {
  for (const TErrnoMapping& Row : kMappings) {
    // For 10013 the EACCES row is met first, so a failure that began as EPERM is reported with the
    // text of EACCES.
    if (Row.Number == ErrorNumber) return OSErrorMessage(Row.Errno);
  }
  return OSErrorMessage(ErrorNumber);
}

AnsiString SocketErrorMessage(Integer ErrorNumber, const char* Api) {
  return "Socket error: " + SocketErrorText(ErrorNumber) + " (" + std::to_string(ErrorNumber) +
         "), on API '" + Api + "'";
}

void RaiseSocketError(Integer ErrorNumber, const char* Api) {
  // Recorded before the throw, so the number is already in place when a handler catches the
  // exception.
  TDIRIDIErrorContext::SetSocketErrorNumber(ErrorNumber);
  throw EDIRIDISocketException(SocketErrorMessage(ErrorNumber, Api));
}

void RaiseSocketMessage(const char* Message) { throw EDIRIDISocketException(Message); }

}  // namespace diridi
