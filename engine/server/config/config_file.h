// The server configuration file, and how it is written safely.
//
// Every integer is little-endian; a string is an Int32 length and that many
// 8-bit characters, no terminator.
//
//   offset size  contents
//        0    8  file version: Int64 of the version x 10,000 (44500 = 4.45)
//        8  ...  body: the items below as one zlib stream (level 9, through
//                the engine's compression), enciphered in place with the
//                configuration cipher (keyed by the MD5 digest of the
//                configuration password) in whole 8-byte blocks; a last
//                remainder of fewer than 8 bytes stays plain
//
// Body items, in order (as 4.45 writes them):
//    1  Int32 count of authorised address patterns, then each (string)
//    2  Int32 count of blocked address patterns, then each (string)
//    3  DenyLogins (1 byte, 0 or 1)
//    4  MaxConnections (2)      5  Timeout (2)      6  DeadSessionInterval (2)
//    7  DeadSessionExpires (2)  8  MaxDeadSessions (2)
//    9  TemporaryDirectory (string)
//   10  Int32 count of users; each: name, FullName, Password, Description
//       (strings), Administrator (1), MaxConnections (2; from 4.09)
//   11  Int32 count of databases; each: name, Description (from 4.22),
//       Path (strings), Int32 count of user patterns, each a pattern
//       (string) and its rights (Int32)
//   12  Int32 count of procedures (absent in 4.00 to 4.04); each: name,
//       Description (from 4.23), Int32 count of user patterns, each a
//       pattern and its rights (Int32)
//   13  Int32 count of events; each: name, Description (strings), RunType
//       (1), StartDate, EndDate, StartTime, EndTime (8-byte doubles),
//       Interval (4: the Word interval, then the first two day flags),
//       Days (7, Sunday first), DayOfMonth (1), DayOfWeek (1), Months (12),
//       LastRun (8-byte double)
//
// Files before 4.00 (read only) hold after the version, plain and
// uncompressed: the two address lists (Int32 counts, short strings), the
// settings 3 to 8, TemporaryDirectory, the users (name, FullName, Password,
// Description as short strings, Administrator (1)) and the databases (name,
// Path, Int32 count of patterns, each a short string and rights (1)). A
// short string is a length byte and at most 255 characters, veiled by the
// byte scrambler with the fixed parameters of config_defaults.h.
//
// Writing never leaves a partial file in the configuration's place: the new
// bytes go to the name with ".tmp" appended and are flushed, the file that
// stands is copied (the same way) to its backup name (".scb"), and only
// then the new file is renamed over the old one. A crash at any step
// leaves the old file or the new one, whole. Every file written is this
// user's alone (mode 0600): the configuration holds the passwords.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

// The largest configuration file read (a larger one is damage).
inline constexpr LargeInt kMaxConfigFileSize = 64 * 1024 * 1024;

// Writes Bytes to the engine path FileName through a flushed temporary file
// that then takes FileName's place; raises the engine's file errors, and
// leaves FileName as it was (and no temporary file) when it fails.
void WriteFileAtomically(const AnsiString& FileName, const std::vector<Byte>& Bytes);

// The whole file at the engine path FileName, opened exclusively; raises
// the engine's file errors, and 15002 for a file over kMaxConfigFileSize.
std::vector<Byte> ReadWholeFile(const AnsiString& FileName);

}  // namespace diridi
