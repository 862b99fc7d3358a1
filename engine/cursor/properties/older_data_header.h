// The data header of the older table formats (file versions 0 to 5): 127
// bytes at the start of the data file, read so that a closed table of an
// older version still shows its properties (and so that an upgrade can find
// out what it has in hand).
//
//   offset width field
//     0     4   UpdateStamp
//     4     4   BlobBlockSize
//     8     1   VersionNum          0..5
//     9     4   NextFreeRecord
//    13     4   NextEndingRecord
//    17     4   last autoinc value  (both LastRecordID and LastAutoIncID)
//    21     2   RecordLength
//    23     2   FieldCount
//    25     2   BlobFieldCount
//    27     8   LastUpdated         as the current header stores it
//    35    51   Description         length byte + up to 50 characters
//    86     1   Encrypted
//    87    16   Password            length byte + up to 15 characters
//   103     2   language identifier
//   105     2   sort identifier
//   107     2   UserMajorVersion
//   109     2   UserMinorVersion
//   111     1   (not used)
//   112     4   LastBlobSignature
//   116    11   (not used)
//
// An encrypted table keeps its description and password areas (length byte
// included) veiled by the byte scrambler with the two counters below.
//
// Pure apart from the engine manager's signature digest; any thread.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/storage/table/data_header.h"

namespace diridi {

inline constexpr Integer OlderDataHeaderSize = 127;
inline constexpr Integer OlderDescriptionOffset = 35;
inline constexpr Integer OlderDescriptionArea = 51;
inline constexpr Integer OlderPasswordOffset = 87;
inline constexpr Integer OlderPasswordArea = 16;
// The scrambler's starting counters for the veiled areas.
inline constexpr Byte OlderScrambleFirst = 0x5D;
inline constexpr Byte OlderScrambleSecond = 0xB7;
// Index pages of the older formats were always this large.
inline constexpr Integer OlderIndexPageSize = 4096;

// The current header for the 127 bytes at From: the signature is the
// engine's, RecordCount 0, IndexPageSize 4096, Digest zero, the locale made
// from the language and sort identifiers. OlderPassword receives the
// (unveiled) password an encrypted table keeps in its header.
TDIRIDIDataHeader ConvertOlderDataHeader(const Byte* From, AnsiString& OlderPassword);

}  // namespace diridi
