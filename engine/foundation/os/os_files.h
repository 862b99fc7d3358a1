// Files of the OS: open and create with share modes, read, write, seek,
// size, truncate, flush and close.
//
// Names are OS paths (already mapped from the engine's "\" form); an existing
// file is found whatever the case of its last component, and a create meets
// a file that exists in another case instead of adding a second spelling
// (os_name_case.h); a name holding a NUL byte is refused (os_file_names.h).
// A handle
// is a number of the process's file table (1 and up; InvalidFileHandle on
// failure), owned by the caller until FileCloseA. No routine raises: each
// returns the platform's result and leaves the reason as the calling
// thread's last OS error (os_errors.h).
//
// Share modes are kept between all handles of the file, in this process and
// in others, as the engine expects of its platform:
//   Shared     others may open the file for reading and writing;
//   DenyWrite  others may open it, but only for reading;
//   Exclusive  nobody else may open it.
// An open that conflicts with a handle already open fails at once with
// EWOULDBLOCK (engine code 11013) and leaves the file untouched; of two
// openers that exclude each other, exactly one gets the file, however
// closely they meet. Creating a file counts as an exclusive open, and
// FileDeleteA and FileRenameA refuse a file that any handle holds open. An
// open that meets a delete or rename of its file half way opens the file
// that the name gives once the name has settled (none after a delete: the
// open fails with ENOENT), never the file that lost its name. The emulation uses advisory locks that
// only this layer takes: flock() on each handle's descriptor (shared or
// exclusive) and, for DenyWrite and for writers, open-file-description
// locks on a reserved band of offsets (ShareRegionStart, ShareRegionLength) that FileLockRegion
// refuses. It is meant for local file systems; on NFS flock() becomes a
// byte-range lock and share modes no longer mix with range locks.
//
// Windows file attributes have no Linux counterpart: "temporary" and
// "hidden" do not change the file, except that a temporary file is made
// readable by its owner alone (mode 0600) and, as it may be made in a
// directory that others can write to, replaces an existing name only when
// that is the user's own regular file with no other name: never through a
// symbolic link, never someone else's file.
//
// Every descriptor is opened close-on-exec, so a started program never
// inherits a handle (and with it the handle's locks).
//
// Any thread may call any routine; calls on one handle from several threads
// must be serialised by the caller where they share the file position (a
// seek and the read that follows).
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/os/os_name_case.h"

namespace diridi {

using TOSFileHandle = Integer;
inline constexpr TOSFileHandle InvalidFileHandle = -1;

enum class TFileShareMode { Shared, DenyWrite, Exclusive };

// The band of offsets that the share-mode emulation locks; byte-range locks
// of callers must stay out of it.
inline constexpr LargeInt ShareRegionStart = 0x4000000000000000LL;
inline constexpr LargeInt ShareRegionLength = 65536;

// Opens an existing regular file: for reading only when ReadOnly, else for
// reading and writing; Exclusive shares it with nobody, else with readers
// and writers. Temporary and Hidden change nothing on an existing file.
TOSFileHandle FileOpenA(const AnsiString& FileName, bool ReadOnly, bool Exclusive,
                        bool Temporary, bool Hidden);

// The same with any share mode.
TOSFileHandle FileOpenShared(const AnsiString& FileName, bool ReadOnly, TFileShareMode Share);

// Creates the file for reading and writing, shared with nobody. An existing
// file is emptied, but only once no other handle has it open. With
// Temporary the file gets mode 0600, and an existing name that is a link or
// not this user's own singly-linked file is refused (ELOOP, EACCES).
TOSFileHandle FileCreateA(const AnsiString& FileName, bool Temporary, bool Hidden);

// Creates an empty file only when no file of that name exists, in any case
// of the name (the exclusive create that reserves a new name). False, with
// the OS error (EEXIST when the name is taken), otherwise. Opens nothing.
bool FileCreateNewA(const AnsiString& FileName);

// FileCreateNewA for name after name of a search (temporary names): the
// names of a directory are read once, when the first of its names is
// tried, and a name taken there in another case is told from that listing
// instead of from a fresh read of the directory for every name. The exact
// name is still reserved by the OS's exclusive create, so a name made by
// anyone since the listing is refused too; a spelling in another case made
// since then is not seen, and the new name is made beside it. One thread
// at a time.
class TNewFileNames {
 public:
  bool CreateNew(const AnsiString& FileName);

 private:
  AnsiString FDirectory;
  bool FListed = false;
  TFoldedDirectory FNames;
};

// Closes the handle; the locks taken through it are released, those of
// other handles of the same file are not.
bool FileCloseA(TOSFileHandle Handle);

// Origin 0 start, 1 current position, 2 end. The new position, or -1.
LargeInt FileSeekA(TOSFileHandle Handle, Integer Origin, LargeInt Distance);

// At the current position, advancing it. The bytes moved (fewer than Count
// only at the end of the file for a read), or -1 on failure; a write either
// moves every byte or fails.
Integer FileReadA(TOSFileHandle Handle, void* Buffer, Integer Count);
Integer FileWriteA(TOSFileHandle Handle, const void* Buffer, Integer Count);

// At an offset, leaving the file position alone.
Integer FileReadAtA(TOSFileHandle Handle, void* Buffer, Integer Count, LargeInt Offset);
Integer FileWriteAtA(TOSFileHandle Handle, const void* Buffer, Integer Count, LargeInt Offset);

// The file's size in bytes, or -1; the file position does not move.
LargeInt FileSizeA(TOSFileHandle Handle);

// Sets the end of the file at the current position.
bool FileTruncateA(TOSFileHandle Handle);
// Sets the end of the file at Size, leaving the file position alone.
bool FileTruncateAtA(TOSFileHandle Handle, LargeInt Size);

// Forces the file's data (and the size needed to read it back) to disk.
bool FileFlushA(TOSFileHandle Handle);

}  // namespace diridi
