// Time, processor, process and machine services of the OS.
//
// All routines may be called from any thread. Results are plain values owned
// by the caller. Failures are reported as stated per routine; the reason is
// left as the calling thread's last OS error (os_errors.h).
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

// Milliseconds of the monotonic clock, cut to 32 bits: the count wraps after
// about 49.7 days, so elapsed times are taken with TickCountDiff.
Cardinal TickCount();

// Now - Start in 32-bit wrap-around arithmetic.
Cardinal TickCountDiff(Cardinal Start, Cardinal Now);

// Gives the rest of the time slice to another ready thread.
void YieldThread();

// The current UTC date-time (days since 30 December 1899, time as fraction).
TDateTime UTCNow();

// The current directory ("" when it cannot be read).
AnsiString GetCurrentDirA();

// The engine's private temporary directory, with a trailing "/": a directory
// of this user alone (mode 0700, owned by the user, not a link) named after
// the user id inside $TMPDIR (when it is an absolute path) or /tmp, made when
// missing. A name that is taken by someone else, or not private, is never
// used; a fresh private directory (mkdtemp) takes its place. "" only when no
// private directory can be made at all.
AnsiString GetTempDirectory();

// The machine's name as other machines see it: the host name up to its first
// dot, at most 15 characters ("" when the OS gives none).
AnsiString GetLocalComputerName();

Cardinal GetProcessIDA();
Cardinal GetThreadIDA();

// A new random GUID (version 4, from the kernel's secure random source) as
// 38 characters: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case
// hexadecimal. Raises EDIRIDIError when no secure random bytes can be had.
AnsiString NewGUIDStr();

}  // namespace diridi
