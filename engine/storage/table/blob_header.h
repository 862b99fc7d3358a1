// The fixed records of a blob file: the 512-byte blob header and the
// 18-byte header of every block.
//
// File layout (BlobBlockSize comes from the table's data header):
//
//   offset                         size            contents
//   0                              512             blob header (one cipher
//                                                  buffer when encrypted)
//   512 + (N - 1) x BlobBlockSize  BlobBlockSize   block N, N = 1.. (one
//                                                  cipher buffer each)
//
// The file holds NextEndingBlock - 1 blocks.
//
// Blob header (little-endian):
//
//   offset width field            meaning
//     0     4    UpdateStamp      +1 on every header write
//     4     4    EmptySpace1      reserved, 0
//     8     1    VersionNum       6 (TableFileVersion)
//     9    16    FileSignature    MD5 digest of the engine signature
//    25     4    NextFreeBlock    head of the free-block chain, 0 = empty
//    29     4    NextEndingBlock  number of the next appended block (1 = none)
//    33     1    IsDirty          in memory only; written 0, cleared on read
//    34   478    EmptySpace       reserved, 0
//
// Block: an 18-byte header, then BlobBlockSize - 18 data bytes of which the
// first Length are used.
//
//   offset width field        meaning
//     0     4    PrevNumber   previous block of the chain, 0 for the first
//     4     4    NextNumber   next block of the chain (or of the free
//                             chain), 0 = none
//     8     2    Length       data bytes used in this block (unsigned)
//    10     4    Signature    first block: the blob's signature; else 0
//    14     4    TotalLength  first block: stored length of the whole blob
//                             (after compression); else 0
//
// A blob's stored bytes are the used data bytes of its chain's blocks in
// chain order, TotalLength in all; every block but the last is full. A
// chain may run on past the block that completes TotalLength: those blocks
// stay linked for reuse and hold nothing.
//
// Pure functions over caller buffers; any thread.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"

namespace diridi {

inline constexpr Integer BlobHeaderSize = 512;
inline constexpr Integer BlockHeaderSize = 18;
// The block sizes a table may be created with; the table's creation rounds
// the size asked for up to a multiple of 8.
inline constexpr Integer MinBlobBlockSize = 64;
inline constexpr Integer MaxBlobBlockSize = 65536;

struct TDIRIDIBlobHeader {
  Integer UpdateStamp = 0;
  Byte VersionNum = 0;
  TMD5Digest FileSignature{};
  Integer NextFreeBlock = 0;
  Integer NextEndingBlock = 0;
  bool IsDirty = false;

  bool operator==(const TDIRIDIBlobHeader&) const = default;
};

struct TDIRIDIBlockHeader {
  Integer PrevNumber = 0;
  Integer NextNumber = 0;
  Word Length = 0;
  Integer Signature = 0;
  Integer TotalLength = 0;

  bool operator==(const TDIRIDIBlockHeader&) const = default;
};

// BlobHeaderSize bytes; IsDirty and the reserved areas are written as 0.
void WriteBlobHeader(const TDIRIDIBlobHeader& Header, Byte* Into);
// IsDirty reads as False.
TDIRIDIBlobHeader ReadBlobHeader(const Byte* From);

// BlockHeaderSize bytes.
void WriteBlockHeader(const TDIRIDIBlockHeader& Header, Byte* Into);
TDIRIDIBlockHeader ReadBlockHeader(const Byte* From);

// True for a block size that a table can be created with: 64..65536 and a
// multiple of 8.
constexpr bool IsValidBlobBlockSize(Integer BlobBlockSize) {
  return BlobBlockSize >= MinBlobBlockSize && BlobBlockSize <= MaxBlobBlockSize && BlobBlockSize % 8 == 0;
}

}  // namespace diridi
