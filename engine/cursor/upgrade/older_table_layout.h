// The parts of a table file of the older formats (file versions 0 to 5)
// that the upgrade reads, beyond the 127-byte data header
// (properties/older_data_header.h).
//
// Data file: the header, FieldCount field definitions from byte 127
// (265 bytes each in versions 0-2, 768 in versions 3-5), then the records
// of RecordLength bytes: a 9-byte header (status, next-free link or record
// number, RecordID), then the fields at their definitions' offsets.
//
// Field definition:
//
//   offset v0-2  offset v3-5  content
//     0            0          FieldNum (2)
//     2            2          FieldName: length byte + up to 30 characters
//    33           33          Description: length byte + up to 50 characters
//    84           84          DataType
//    85           85          SubType
//    86           86          Length (1)
//    87           87          Decimals
//    88           90          offset in the record (2)
//    90           92          Required
//     -           93          CharCase (versions 4-5)
//    92           94          Minimum: length byte + up to 50 characters
//   143          145          Maximum: length byte + up to 50 characters
//   194          196          Default: length byte + characters
//
// Index file: a header of 2560 bytes (versions 0-2) or 4096 (3-5), then
// 4096-byte pages, page N at byte N x 4096.
//
//   offset   content
//     0      UpdateStamp (4)
//    13      index count (1)
//    14      index definitions of slots 0..count: 76 bytes each (v0-2) or
//            120 (v3-5), slot 0 the primary index
//   3854     the full-text definition (120 bytes; version 5)
//   3978     flag: no user-defined primary index (versions 3-5)
//
// Index definition:
//
//   76-byte  120-byte  content
//     0        0       name: length byte + up to 30 characters
//    31 (1)   31 (2)   key size
//    32       33       descending (the whole index)
//    33       34       case-insensitive
//    34       35       unique
//     -       36       compression type
//    35       37       key field count
//    36       54       16 key field numbers (2 bytes each)
//     -       96       full-text definition: first page of its parameter
//                      chain (4; 0 = none)
//
// A full-text parameter page keeps its right link (next page of the chain)
// at byte 7, as current index pages do.
//
// Blob file: a 512-byte header (UpdateStamp at 0, the free block chain's
// head at 9, the next ending block at 13), then blocks of the older block
// size whose first two 4-byte values are the previous and next links.
// Before version 5 the links and both header values are byte offsets in the
// file (0 = none); from version 5 block numbers.
//
// Encrypted tables: each field definition, each record, the index header,
// each index page and each blob block is veiled as a buffer of its own by
// the byte scrambler, both counters restarting at OlderScrambleFirst and
// OlderScrambleSecond for every buffer.
//
// Every text is cut to its area; pure functions over caller buffers.
#pragma once

#include <array>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

inline constexpr Integer OlderRecordHeaderSize = 9;
inline constexpr Integer OlderBlobHeaderSize = 512;
inline constexpr Integer OlderIndexKeyFields = 16;
inline constexpr Integer OlderTextPageRightLinkOffset = 7;
inline constexpr Byte CurrentTableVersion = 6;

Integer OlderFieldDefinitionSize(Byte Version);
Integer OlderIndexHeaderSize(Byte Version);
// Byte offset of record Number (from 1) in an older data file.
LargeInt OlderRecordOffset(Byte Version, Integer FieldCount, Integer RecordLength, Integer Number);

struct TOlderFieldDefinition {
  Word FieldNum = 0;
  AnsiString FieldName;
  AnsiString Description;
  Byte DataType = 0;
  Byte SubType = 0;
  Byte Length = 0;
  Byte Decimals = 0;
  Word Offset = 0;
  bool Required = false;
  Byte CharCase = 0;
  AnsiString Minimum;
  AnsiString Maximum;
  AnsiString Default;
};

// From OlderFieldDefinitionSize (Version) bytes.
TOlderFieldDefinition ReadOlderFieldDefinition(const Byte* From, Byte Version);

struct TOlderIndexDefinition {
  AnsiString Name;
  Word KeySize = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  Byte Compression = 0;
  Byte KeyFieldCount = 0;
  std::array<Word, OlderIndexKeyFields> KeyFields{};
  // The full-text definition's first parameter page; 0 = none.
  Integer TextChain = 0;
};

struct TOlderIndexHeader {
  Integer UpdateStamp = 0;
  Byte IndexCount = 0;
  // Slots 0..IndexCount.
  std::vector<TOlderIndexDefinition> Definitions;
  TOlderIndexDefinition Text;
  bool NoUserPrimary = false;
};

// From OlderIndexHeaderSize (Version) bytes. An index count whose
// definitions would not fit the header is cut to those that do.
TOlderIndexHeader ReadOlderIndexHeader(const Byte* From, Byte Version);

struct TOlderBlobHeader {
  Integer UpdateStamp = 0;
  // Block numbers (converted from offsets before version 5).
  Integer NextFreeBlock = 0;
  Integer NextEndingBlock = 1;
};

TOlderBlobHeader ReadOlderBlobHeader(const Byte* From, Byte Version, Integer OlderBlockSize);

// A blob link of an older file as a block number: before version 5 an
// offset O > 0 is block (O - 512) / OlderBlockSize + 1; 0 stays 0.
Integer OlderBlobLinkToBlock(Integer Link, Byte Version, Integer OlderBlockSize);

// Veils or unveils one older buffer (the scrambler is its own inverse).
void ScrambleOlderBuffer(Byte* Buffer, Integer Size);

}  // namespace diridi
