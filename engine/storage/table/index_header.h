// The fixed records at the start of an index file: the 512-byte index
// header and the 768-byte index definitions of the 32 index slots.
//
// File layout:
//
//   offset   size            contents
//   0        512             index header (one cipher buffer when encrypted)
//   512      24,576          32 definition slots of 768 bytes, slot i at
//                            512 + 768 x i (one cipher buffer when encrypted)
//   25,088   IndexPageSize   page N at 25,088 + (N - 1) x IndexPageSize
//
// Index header (little-endian):
//
//   offset width field           meaning
//     0     4    UpdateStamp     +1 on every header write
//     4     4    EmptySpace1     reserved, 0
//     8     1    VersionNum      6
//     9    16    FileSignature   MD5 digest of the engine signature
//    25     4    NextFreePage    head of the free-page chain, 0 = empty
//    29     4    NextEndingPage  number of the next appended page (1 = none)
//    33     1    IndexCount      secondary indexes, 0..30
//    34   128    RootPages       32 x int32: root page of slot i, 0 = empty
//   162   128    DataRootPages   32 x int32; entry 31: first page of the
//                                full-text parameter chain
//   290     1    IsDirty         in memory only; written 0, cleared on read
//   291   221    EmptySpace2     reserved, 0
//
// Index definition:
//
//   offset width field                meaning
//     0    61    IndexName            length byte + up to 60 characters
//    61     2    KeySize              bytes of one key
//    63     1    KeyForeign           Boolean
//    64     1    KeyForeignRule
//    65    61    KeyForeignTable      length byte + up to 60 characters
//   126     1    KeyDescending        Boolean: the whole index descends
//   127     1    KeyCaseInsensitive   Boolean
//   128     1    KeyUnique            Boolean
//   129     1    KeyCompressionType   0 none, 1 duplicate, 2 trailing, 3 both
//   130     1    KeyFieldCount        1..128
//   131   128    KeyDescendingFields  Booleans, entry i for key field i + 1
//   259   256    KeyFields            128 x uint16 field numbers, 0-ended;
//                                     0xFFFF RecordID, 0xFFFE RecordHash
//   515     1    NoKeyStatistics      Boolean: interior pages keep no counts
//   516     1    IndexChanged         Boolean (alter table's working copies)
//   517     1    RemoveIndex          Boolean (header repair, in memory)
//   518   250    EmptySpace           reserved, 0
//
// Slot 0 is the primary index, 1..IndexCount the secondary indexes, 31 the
// full-text index "Sys Text"; the slots between are zero.
//
// Pure functions over caller buffers; any thread.
#pragma once

#include <array>

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"

namespace diridi {

inline constexpr Integer IndexHeaderSize = 512;
// Where the header keeps its count of secondary indexes (a byte).
inline constexpr Integer IndexHeaderIndexCountOffset = 33;
inline constexpr Integer IndexDefinitionSize = 768;
inline constexpr Integer IndexSlotCount = 32;
inline constexpr Integer IndexDefinitionAreaSize = IndexSlotCount * IndexDefinitionSize;
inline constexpr Integer IndexFileHeaderSize = IndexHeaderSize + IndexDefinitionAreaSize;
static_assert(IndexDefinitionAreaSize == 24576);
static_assert(IndexFileHeaderSize == 25088);

inline constexpr Integer MaxSecondaryIndexes = 30;
inline constexpr Integer TextIndexPos = 31;
inline constexpr Integer MaxKeyFields = 128;
inline constexpr Integer MaxIndexNameLength = 60;
inline constexpr Integer MaxKeyDataSize = 4106;
inline constexpr Integer TextIndexKeySize = 68;
inline constexpr const char* TextIndexName = "Sys Text";

struct TDIRIDIIndexHeader {
  Integer UpdateStamp = 0;
  Byte VersionNum = 0;
  TMD5Digest FileSignature{};
  Integer NextFreePage = 0;
  Integer NextEndingPage = 0;
  Byte IndexCount = 0;
  std::array<Integer, IndexSlotCount> RootPages{};
  std::array<Integer, IndexSlotCount> DataRootPages{};
  bool IsDirty = false;
};

struct TDIRIDIIndexDefinition {
  AnsiString IndexName;
  Word KeySize = 0;
  bool KeyForeign = false;
  Byte KeyForeignRule = 0;
  AnsiString KeyForeignTable;
  bool KeyDescending = false;
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  Byte KeyCompressionType = 0;
  Byte KeyFieldCount = 0;
  std::array<bool, MaxKeyFields> KeyDescendingFields{};
  std::array<Word, MaxKeyFields> KeyFields{};
  bool NoKeyStatistics = false;
  bool IndexChanged = false;
  bool RemoveIndex = false;

  bool operator==(const TDIRIDIIndexDefinition&) const = default;
};

// IsDirty is written as 0: its stored value is never used.
void WriteIndexHeader(const TDIRIDIIndexHeader& Header, Byte* Into);
// IsDirty reads as False.
TDIRIDIIndexHeader ReadIndexHeader(const Byte* From);

// Names longer than 60 characters are cut when written.
void WriteIndexDefinition(const TDIRIDIIndexDefinition& Definition, Byte* Into);
// A name's length byte above 60 is taken as 60 (the area holds no more);
// the reserved bytes are not kept.
TDIRIDIIndexDefinition ReadIndexDefinition(const Byte* From);

// The slots stored in the definition area: 0..IndexCount and 31.
constexpr bool IsStoredIndexSlot(Integer IndexPos, Integer IndexCount) {
  return (IndexPos >= 0 && IndexPos <= IndexCount) || IndexPos == TextIndexPos;
}

}  // namespace diridi
