// Files by name: delete, rename or move, attributes, and directory listings.
//
// Names are OS paths. No routine raises; failures leave the reason as the
// calling thread's last OS error (os_errors.h). Any thread may call them.
//
// As the engine expects of its platform, a file that any handle holds open
// (in this process or another, see os_files.h) can be neither deleted nor
// renamed: the call fails with EWOULDBLOCK (engine code 11013) and the file
// stays as it was. A rename never replaces an existing target (EEXIST); a
// file moved to another file system is copied (with its mode and times) and
// the original deleted only once the copy is complete and on disk.
//
// Names of existing files are found whatever the case of their last
// component (os_name_case.h): a rename or delete acts on the file so found,
// a rename refuses a target that exists in another case (unless it is the
// file itself, changing only its case).
//
// A name that holds a NUL byte is refused by every routine of the layer with
// the invalid-name error (EINVAL, engine code 11047) before it reaches the
// OS, which would cut it at the NUL and act on another file than the one
// named.
//
// The read-only mark of a file is its mode without any write bit, the Linux
// form of the read-only attribute: it does not depend on who asks.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

// True when the name can reach the OS as it is written; else false, with
// the invalid-name error as the last OS error.
bool IsValidOSFileName(const AnsiString& FileName);

bool FileDeleteA(const AnsiString& FileName);

// Renames (moves) OldName to NewName; fails when NewName exists.
bool FileRenameA(const AnsiString& OldName, const AnsiString& NewName);

// Renames OldName to NewName in one step, replacing a NewName that exists:
// a reader of NewName sees the old file or the new one, never a part of
// either. Both must be on one file system. Fails, changing nothing, when a
// handle holds either file open (EWOULDBLOCK), and when NewName names a
// directory. Used to put a rewritten file in place of its last good copy.
bool FileReplaceA(const AnsiString& OldName, const AnsiString& NewName);

// Brings the directory that holds FileName (its entries: files created,
// renamed or deleted there) to the disk, as fdatasync does a file's bytes.
bool DirectorySyncA(const AnsiString& FileName);

// True when the name is an existing directory (links followed).
bool DirectoryExistsA(const AnsiString& Name);

// Makes the directory Name with every missing parent (mode 0777 less the
// umask). True when it exists afterwards as a directory; false, with the
// OS error, when a part cannot be made or is no directory.
bool ForceDirectoriesA(const AnsiString& Name);

// 1 when the file carries no write permission for anybody, 0 when it does,
// -1 when it cannot be examined (missing: the last OS error is ENOENT).
Integer IsFileReadOnly(const AnsiString& FileName);

// The last-write time as a packed local date-time (bits 25-31 year - 1980,
// 21-24 month, 16-20 day, 11-15 hour, 5-10 minute, 0-4 second / 2);
// -1 when the name is missing or names a directory. Times before 1980 or
// after 2107 are clamped to the first or last moment the form can hold, so
// an existing file never reads as missing.
Integer FileAgeA(const AnsiString& FileName);

// FileAgeA(FileName) is not -1.
bool FileExistsA(const AnsiString& FileName);

// Clears Strings, then adds the name of every entry that is not a directory
// and matches Mask: a directory and a wildcard pattern ("/data/*.dat",
// matched by FileMaskMatches of os_name_case.h, without regard to case).
// Names come without their extension unless WithExtensions, in
// case-insensitive order. False when the directory cannot be read (the list
// stays empty).
bool GetFileList(std::vector<AnsiString>& Strings, const AnsiString& Mask, bool WithExtensions);

}  // namespace diridi
