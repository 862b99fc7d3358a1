// The 512-byte header at the start of a table's data file, and the limits
// of a table that the header's sizes must respect.
//
// All integers are little-endian; texts are length-prefixed (a length byte,
// then the characters, in an area of maximum length + 1 bytes, unused bytes
// 0). The header is never enciphered.
//
//   offset width field              meaning
//     0     4   UpdateStamp         +1 on every header write
//     4     4   (reserved)          0
//     8     1   VersionNum          6
//     9    16   FileSignature       MD5 of the engine signature text
//    25     4   NextFreeRecord      head of the free-record chain, 0 = empty
//    29     4   NextEndingRecord    number the next appended record gets
//    33     4   LastRecordID
//    37     4   LastAutoIncID
//    41     4   RecordCount         records in use
//    45     2   RecordLength        bytes per record, a multiple of 8
//    47     2   FieldCount          1 .. 1024
//    49     2   BlobFieldCount      0 .. 256
//    51     4   BlobBlockSize       bytes per blob block
//    55     4   LastBlobSignature
//    59     4   IndexPageSize       bytes per index page
//    63     8   LastUpdated         double: date-time of the last write - 693,594
//    71   101   Description         up to 100 characters
//   172     1   Encrypted           1 = definitions, records, index, blobs enciphered
//   173    16   Digest              the enciphered password digest, else zeros
//   189     4   LocaleID            0 = the default locale
//   193     2   UserMajorVersion
//   195     2   UserMinorVersion
//   197     1   IsDirty             in memory only; written 0, ignored when read
//   198   314   (reserved)          0
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"

namespace diridi {

inline constexpr Integer DataHeaderSize = 512;
// LastUpdated is stored as the date-time less this many days.
inline constexpr Integer LastUpdatedDelta = 693594;

// Limits of a table, as table creation enforces them; a file whose header
// leaves them is corrupt.
inline constexpr Integer MaxFieldCount = 1024;
inline constexpr Integer MaxBlobFieldCount = 256;
inline constexpr Integer MaxFieldNameLength = 60;
inline constexpr Integer MaxDescriptionLength = 100;
inline constexpr Integer RecordHeaderSize = 25;  // status, next free / original number, ID, hash
// The record length before rounding up to a multiple of 8 may not pass this.
inline constexpr Integer MaxUnroundedRecordLength = 65534;
inline constexpr Integer MaxRecordLength = 65528;

struct TDIRIDIDataHeader {
  Integer UpdateStamp = 0;
  Byte VersionNum = 0;
  TMD5Digest FileSignature{};
  Integer NextFreeRecord = 0;
  Integer NextEndingRecord = 0;
  Integer LastRecordID = 0;
  Integer LastAutoIncID = 0;
  Integer RecordCount = 0;
  Word RecordLength = 0;
  Word FieldCount = 0;
  Word BlobFieldCount = 0;
  Integer BlobBlockSize = 0;
  Integer LastBlobSignature = 0;
  Integer IndexPageSize = 0;
  double LastUpdated = 0;  // as stored: the date-time less LastUpdatedDelta
  AnsiString Description;
  bool Encrypted = false;
  TMD5Digest Digest{};
  Integer LocaleID = 0;
  Word UserMajorVersion = 0;
  Word UserMinorVersion = 0;
  // The header must be written; never taken from the file.
  bool IsDirty = false;
};

// The 512 bytes of Header (a description longer than 100 characters is cut).
void PackDataHeader(const TDIRIDIDataHeader& Header, Byte* Into);
// The header in the 512 bytes at From; IsDirty is False. A text's length
// byte larger than its area is read as the area's full length.
void UnpackDataHeader(const Byte* From, TDIRIDIDataHeader& Header);

// A length-prefixed text in an area of MaxLength + 1 bytes (the characters
// cut to MaxLength, the rest of the area zero), and its reader, which never
// reads beyond the area.
void PutShortString(Byte* Into, const AnsiString& Text, Integer MaxLength);
AnsiString GetShortString(const Byte* From, Integer MaxLength);

// Zeroes Count bytes (16 or more) of a header being packed with 16-byte
// stores, the last one overlapping the one before it: a memset of that size
// would become a string instruction, slower to start. Each store is a memset
// of 16 bytes, which every compiler makes one unaligned vector store: the
// areas lie at odd offsets, and a vector type's alignment attribute is not
// honoured by every compiler.
template <std::size_t Count>
inline void ZeroHeaderBytes(Byte* Into) {
  static_assert(Count >= 16);
  [Into]<std::size_t... Piece>(std::index_sequence<Piece...>) {
    (std::memset(Into + 16 * Piece, 0, 16), ...);
  }(std::make_index_sequence<Count / 16>{});
  if constexpr (Count % 16 != 0) std::memset(Into + Count - 16, 0, 16);
}

// Rounds a record's byte count up to a multiple of 8.
constexpr Integer RoundRecordLength(Integer Bytes) { return (Bytes + 7) / 8 * 8; }

}  // namespace diridi
