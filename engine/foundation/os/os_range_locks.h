// Byte-range locks of OS files.
//
// A lock is exclusive and never waits: it fails at once when any byte of the
// range is held by anybody, another process or another handle of this
// process, and also when the same handle already holds an overlapping range
// (locks are not counted). Only a range locked earlier through the same
// handle, with the same offset and length, can be unlocked. Ranges may lie
// anywhere beyond the end of the file; the engine's own locks sit just below
// 2^63. Closing a handle releases its locks and no other handle's.
//
// Between processes the locks are open-file-description locks (F_OFD_SETLK),
// which belong to the handle's own open of the file, not to the process, so
// a close elsewhere in the process cannot drop them. Within the process every
// range held on a file (by device and inode) is also kept in a table, which
// answers conflicts between the process's own handles without asking the OS
// and checks exact unlocks.
//
// An OFD write lock needs a descriptor open for writing. A handle opened for
// reading locks through a second descriptor of the same file opened for
// writing; where the file cannot be opened for writing at all (no write
// permission, a read-only file system) it falls back to OFD read locks. Such
// a lock still excludes every handle of this process and every process that
// locks with write access, but not another process that also holds the file
// read-only and falls back the same way.
//
// The offsets ShareRegionStart .. +ShareRegionLength belong to the share-mode
// emulation (os_files.h); a range that touches them is refused (EINVAL).
// Offsets must be >= 0 and lengths >= 1 (else EINVAL). A conflict sets the
// last OS error to EWOULDBLOCK (engine code 11013), an unlock of a range not
// held that way to ENOLCK.
//
// A child made by fork() shares its parent's open file descriptions and
// copies its table; it should start afresh with exec (the engine starts
// programs with posix_spawn), or use only handles it opened itself and
// ranges its parent never held.
//
// Any thread may call these routines.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/os/os_files.h"

namespace diridi {

bool FileLockRegion(TOSFileHandle Handle, LargeInt Offset, LargeInt Length);
bool FileUnlockRegion(TOSFileHandle Handle, LargeInt Offset, LargeInt Length);

}  // namespace diridi
