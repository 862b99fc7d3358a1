// The last OS error of a thread and its translation into engine codes.
//
// Every OS routine of the engine reports failure the platform's way: a
// Boolean, an invalid handle or -1, with the reason left behind as the
// calling thread's last OS error. The last OS error is an errno number plus
// the message text that goes with it; it lives in thread-local storage, so a
// failure on one thread never hides or overwrites another thread's. A
// successful call leaves the last error as it was (a caller reads it only
// after a failure).
//
// The engine reports OS failures under a handful of engine codes. The map
// from errno numbers, with the reason for each row:
//
//   errno                                 engine code
//   ENOENT, ENOTDIR                       11010 not found (file or path)
//   EMFILE, ENFILE                        11012 too many open files
//   EACCES, EPERM, EROFS                  11013 access denied: no permission,
//                                         or a read-only file system
//   EBUSY, ETXTBSY, EAGAIN/EWOULDBLOCK    11013 in use: a sharing or lock
//                                         conflict with another handle or
//                                         process (the share-mode and range-
//                                         lock emulation report EWOULDBLOCK)
//   EEXIST                                11013 already exists (a create or
//                                         rename that must not replace)
//   EISDIR                                11013 a directory where a file was
//                                         asked for (opening or deleting it)
//   EBADF                                 11014 invalid handle
//   ENOMEM                                11016 not enough memory
//   ENODEV, ENXIO                         11023 no such device (drive)
//   EXDEV                                 11025 not the same device
//   anything else, and 0                  11047 unknown OS error
//
// The codes are those of the engine error table (DIRIDI_OSENOENT ...
// DIRIDI_OSUNKNOWN); the table's owner keeps its values equal to these.
//
// Any thread may call every routine here.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

namespace os_engine_code {
inline constexpr Integer NotFound = 11010;          // DIRIDI_OSENOENT
inline constexpr Integer TooManyOpenFiles = 11012;  // DIRIDI_OSEMFILE
inline constexpr Integer AccessDenied = 11013;      // DIRIDI_OSEACCES
inline constexpr Integer BadHandle = 11014;         // DIRIDI_OSEBADF
inline constexpr Integer NoMemory = 11016;          // DIRIDI_OSENOMEM
inline constexpr Integer NoDevice = 11023;          // DIRIDI_OSENODEV
inline constexpr Integer NotSameDevice = 11025;     // DIRIDI_OSENOTSAM
inline constexpr Integer Unknown = 11047;           // DIRIDI_OSUNKNOWN
}  // namespace os_engine_code

// Longest message text kept or returned, in characters.
inline constexpr int OSErrorMessageMax = 256;

// The calling thread's last OS error (an errno number; 0 when none was set).
Integer GetOSError();

// The message text of the calling thread's last OS error: the text given
// when it was set, else the system's text for its number.
AnsiString GetOSErrorMessage();

// Sets the calling thread's last OS error. Text, when given, must be a
// string literal (it is kept by pointer) and replaces the system's text;
// the layer uses it where an errno number alone would mislead ("Resource
// temporarily unavailable" for a file another process holds open).
void SetOSError(Integer Code, const char* Text = nullptr);

// Sets the calling thread's last OS error from errno.
void SetOSErrorFromErrno();

// The system's message text for an errno number (at most
// OSErrorMessageMax characters).
AnsiString OSErrorMessage(Integer Code);

// The engine code for an errno number, and for the calling thread's last
// OS error.
Integer ErrnoToEngineError(Integer Code);
Integer OSErrorToEngineError();

}  // namespace diridi
