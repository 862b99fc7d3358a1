/*
 * Keeps one error number with an optional literal text per thread, and maps errno numbers to
 * engine codes. SetOSError writes both fields together, so the text of an earlier failure cannot
 * stay attached to a later number. Reading the message prefers the stored text and otherwise asks
 * the system for the text of the stored number.
 */
#include "engine/foundation/os/os_errors.h"

#include <cerrno>
#include <cstring>

namespace diridi {

// The switch below names only EAGAIN; were EWOULDBLOCK another number, lock conflicts would fall
// through to Unknown.
static_assert(EAGAIN == EWOULDBLOCK, "the map lists EAGAIN for both");

namespace {

struct TLastOSError {
  Integer Code = 0;
  const char* Text = nullptr;  // a literal, or nullptr for the system's text
};

thread_local TLastOSError tLastOSError;

AnsiString Limited(const char* Text) {
  AnsiString Result(Text != nullptr ? Text : "");
  if (Result.size() > static_cast<std::size_t>(OSErrorMessageMax)) {
    Result.resize(OSErrorMessageMax);
  }
  return Result;
}

}  // namespace

Integer GetOSError() { return tLastOSError.Code; }

AnsiString GetOSErrorMessage() {
  if (tLastOSError.Text != nullptr) return Limited(tLastOSError.Text);
  return OSErrorMessage(tLastOSError.Code);
}

void SetOSError(Integer Code, const char* Text) {
  tLastOSError.Code = Code;
  tLastOSError.Text = Text;
}

// Call this before any other call that may change errno. Passing no text also clears a text set
// earlier.
void SetOSErrorFromErrno() { SetOSError(errno); }

AnsiString OSErrorMessage(Integer Code) {
  // The extra byte holds the terminating NUL.
  char Buffer[OSErrorMessageMax + 1];
  // The GNU strerror_r returns a pointer that may or may not be Buffer.
  const char* Text = strerror_r(Code, Buffer, sizeof Buffer);
  return Limited(Text);
}

Integer ErrnoToEngineError(Integer Code) {
  switch (Code) {
    case ENOENT:
    case ENOTDIR:
      return os_engine_code::NotFound;
    case EMFILE:
    case ENFILE:
      return os_engine_code::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:  // also EWOULDBLOCK, the same number on Linux
    case EEXIST:
    case EISDIR:
      return os_engine_code::AccessDenied;
    case EBADF:
      return os_engine_code::BadHandle;
    case ENOMEM:
      return os_engine_code::NoMemory;
    case ENODEV:
    case ENXIO:
      return os_engine_code::NoDevice;
    case EXDEV:
      return os_engine_code::NotSameDevice;
    default:
      return os_engine_code::Unknown;
  }
}

Integer OSErrorToEngineError() { return ErrnoToEngineError(tLastOSError.Code); }

}  // namespace diridi
