/*
 * Converts the blob file's two fixed records between structs and little-endian bytes, field by
 * field at the offsets named below. Some fields lie at unaligned offsets (25, 10), so a plain copy
 * of the padded structs would not match the file. Each writer and its reader share the same
 * offsets, which must change together.
 */
#include "engine/storage/table/blob_header.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/values/little_endian.h"

namespace diridi {

namespace {

// Blob header.
constexpr Integer kUpdateStamp = 0;
constexpr Integer kVersionNum = 8;
constexpr Integer kFileSignature = 9;
constexpr Integer kNextFreeBlock = 25;
constexpr Integer kNextEndingBlock = 29;
constexpr Integer kIsDirty = 33;
constexpr Integer kEmptySpace = 34;
static_assert(kFileSignature + 16 == kNextFreeBlock);
static_assert(kEmptySpace + 478 == BlobHeaderSize);

// Block header.
constexpr Integer kPrevNumber = 0;
constexpr Integer kNextNumber = 4;
constexpr Integer kLength = 8;
constexpr Integer kSignature = 10;
constexpr Integer kTotalLength = 14;
static_assert(kTotalLength + 4 == BlockHeaderSize);

}  // namespace

void WriteBlobHeader(const TDIRIDIBlobHeader& Header, Byte* Into) {
  // Must come first: no later line writes bytes 4..7 or 34..511, so the buffer's old contents
  // would otherwise stay in the record.
  std::memset(Into, 0, BlobHeaderSize);
  PutInt32LE(Into + kUpdateStamp, Header.UpdateStamp);
  Into[kVersionNum] = Header.VersionNum;
  std::copy(Header.FileSignature.begin(), Header.FileSignature.end(), Into + kFileSignature);
  PutInt32LE(Into + kNextFreeBlock, Header.NextFreeBlock);
  PutInt32LE(Into + kNextEndingBlock, Header.NextEndingBlock);
  Into[kIsDirty] = 0;
}

// Takes the bytes as they are; judging version, signature and counts is left to the caller.
TDIRIDIBlobHeader ReadBlobHeader(const Byte* From) {
  TDIRIDIBlobHeader Header;
  Header.UpdateStamp = GetInt32LE(From + kUpdateStamp);
  Header.VersionNum = From[kVersionNum];
  std::copy(From + kFileSignature, From + kFileSignature + 16, Header.FileSignature.begin());
  Header.NextFreeBlock = GetInt32LE(From + kNextFreeBlock);
  Header.NextEndingBlock = GetInt32LE(From + kNextEndingBlock);
  Header.IsDirty = false;
  return Header;
}

// The fields fill all 18 bytes without gaps, so nothing is cleared first and the data bytes behind
// them stay untouched.
void WriteBlockHeader(const TDIRIDIBlockHeader& Header, Byte* Into) {
  PutInt32LE(Into + kPrevNumber, Header.PrevNumber);
  PutInt32LE(Into + kNextNumber, Header.NextNumber);
  PutUInt16LE(Into + kLength, Header.Length);
  PutInt32LE(Into + kSignature, Header.Signature);
  PutInt32LE(Into + kTotalLength, Header.TotalLength);
}

TDIRIDIBlockHeader ReadBlockHeader(const Byte* From) {
  TDIRIDIBlockHeader Header;
  Header.PrevNumber = GetInt32LE(From + kPrevNumber);
  Header.NextNumber = GetInt32LE(From + kNextNumber);
  // Unsigned matters: a full 65536-byte block holds 65518 data bytes, which a signed 16-bit read
  // would turn into -18.
  Header.Length = GetUInt16LE(From + kLength);
  Header.Signature = GetInt32LE(From + kSignature);
  Header.TotalLength = GetInt32LE(From + kTotalLength);
  return Header;
}

}  // namespace diridi
