/*
 * Converts a table's data header between its in-memory struct and a 512-byte image, with both
 * directions driven by one set of byte offsets. Packing fills the whole image, reserved areas
 * included, while unpacking overwrites the whole struct but judges no value, so a damaged header
 * comes through as it stands. A field added or moved must change the offsets, the packer and the
 * unpacker together. The caller supplies the 512 bytes, since neither direction receives a buffer
 * size.
 */
#include "engine/storage/table/data_header.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/values/little_endian.h"

namespace diridi {

namespace {

// Offsets of the header's fields (see the table in data_header.h).
constexpr Integer kUpdateStamp = 0;
constexpr Integer kReserved = 4;
constexpr Integer kVersionNum = 8;
// The one-byte version before it puts this field and most later ones at odd offsets, so they
// cannot be reached through a cast to a wider pointer type.
constexpr Integer kFileSignature = 9;
constexpr Integer kNextFreeRecord = 25;
constexpr Integer kNextEndingRecord = 29;
constexpr Integer kLastRecordID = 33;
constexpr Integer kLastAutoIncID = 37;
constexpr Integer kRecordCount = 41;
constexpr Integer kRecordLength = 45;
constexpr Integer kFieldCount = 47;
constexpr Integer kBlobFieldCount = 49;
constexpr Integer kBlobBlockSize = 51;
constexpr Integer kLastBlobSignature = 55;
constexpr Integer kIndexPageSize = 59;
constexpr Integer kLastUpdated = 63;
constexpr Integer kDescription = 71;
constexpr Integer kEncrypted = 172;
constexpr Integer kDigest = 173;
constexpr Integer kLocaleID = 189;
constexpr Integer kUserMajorVersion = 193;
constexpr Integer kUserMinorVersion = 195;
constexpr Integer kIsDirty = 197;
constexpr Integer kEmptySpace2 = 198;
constexpr Integer kEmptySpace2Size = 314;

// The length byte takes one place beyond the characters: 71 + 100 + 1 = 172.
static_assert(kDescription + MaxDescriptionLength + 1 == kEncrypted);
static_assert(kDigest + 16 == kLocaleID);
static_assert(kEmptySpace2 + kEmptySpace2Size == DataHeaderSize, "the data header is 512 bytes");
// PackDataHeader stores the fields one after the other, with no gap.
static_assert(kFileSignature + 16 == kNextFreeRecord && kIndexPageSize + 4 == kLastUpdated &&
              kLastUpdated + 8 == kDescription && kUserMinorVersion + 2 == kIsDirty && kIsDirty + 1 == kEmptySpace2);

}  // namespace

// MaxLength must lie in 0 to 255, because the length is stored in one byte. "abc" with a MaxLength
// of 100 gives 3 in byte 0, the characters in bytes 1 to 3 and zeros in bytes 4 to 100.
void PutShortString(Byte* Into, const AnsiString& Text, Integer MaxLength) {
  const auto Length = static_cast<std::size_t>(std::min<std::size_t>(Text.size(), static_cast<std::size_t>(MaxLength)));
  std::memset(Into, 0, static_cast<std::size_t>(MaxLength) + 1);
  Into[0] = static_cast<Byte>(Length);
  std::memcpy(Into + 1, Text.data(), Length);
}

// The stored length is capped before use: a length byte of 200 with a MaxLength of 100 yields 100
// characters. The count alone ends the text, so a zero byte within it is kept.
AnsiString GetShortString(const Byte* From, Integer MaxLength) {
  const Integer Length = std::min<Integer>(From[0], MaxLength);
  return AnsiString(reinterpret_cast<const char*>(From + 1), static_cast<std::size_t>(Length));
}

// Stores the values as given: advancing UpdateStamp and taking LastUpdatedDelta off the date-time
// are left to the caller.
void PackDataHeader(const TDIRIDIDataHeader& Header, Byte* Into) {
  // Every byte is stored once: the fields in order, the reserved ones
  // zeroed where they lie.
  PutInt32LE(Into + kUpdateStamp, Header.UpdateStamp);
  PutInt32LE(Into + kReserved, 0);
  Into[kVersionNum] = Header.VersionNum;
  std::memcpy(Into + kFileSignature, Header.FileSignature.data(), Header.FileSignature.size());
  PutInt32LE(Into + kNextFreeRecord, Header.NextFreeRecord);
  PutInt32LE(Into + kNextEndingRecord, Header.NextEndingRecord);
  PutInt32LE(Into + kLastRecordID, Header.LastRecordID);
  PutInt32LE(Into + kLastAutoIncID, Header.LastAutoIncID);
  PutInt32LE(Into + kRecordCount, Header.RecordCount);
  PutUInt16LE(Into + kRecordLength, Header.RecordLength);
  PutUInt16LE(Into + kFieldCount, Header.FieldCount);
  PutUInt16LE(Into + kBlobFieldCount, Header.BlobFieldCount);
  PutInt32LE(Into + kBlobBlockSize, Header.BlobBlockSize);
  PutInt32LE(Into + kLastBlobSignature, Header.LastBlobSignature);
  PutInt32LE(Into + kIndexPageSize, Header.IndexPageSize);
  PutDoubleLE(Into + kLastUpdated, Header.LastUpdated);
  Byte* const Description = Into + kDescription;
  // Must come before the length and characters, which it would otherwise erase. For 101 bytes, six
  // stores cover 0 to 95 and a last one covers 85 to 100.
  ZeroHeaderBytes<MaxDescriptionLength + 1>(Description);
  const auto Length = std::min<std::size_t>(Header.Description.size(), MaxDescriptionLength);
  Description[0] = static_cast<Byte>(Length);
  if (Length > 0) std::memcpy(Description + 1, Header.Description.data(), Length);
  Into[kEncrypted] = Header.Encrypted ? 1 : 0;
  std::memcpy(Into + kDigest, Header.Digest.data(), Header.Digest.size());
  PutInt32LE(Into + kLocaleID, Header.LocaleID);
  PutUInt16LE(Into + kUserMajorVersion, Header.UserMajorVersion);
  PutUInt16LE(Into + kUserMinorVersion, Header.UserMinorVersion);
  Into[kIsDirty] = 0;
  // Nineteen stores cover 304 of the 314 bytes; the last starts at 298 and ends exactly at the
  // image's final byte.
  ZeroHeaderBytes<kEmptySpace2Size>(Into + kEmptySpace2);
}

void UnpackDataHeader(const Byte* From, TDIRIDIDataHeader& Header) {
  Header.UpdateStamp = GetInt32LE(From + kUpdateStamp);
  Header.VersionNum = From[kVersionNum];
  std::memcpy(Header.FileSignature.data(), From + kFileSignature, Header.FileSignature.size());
  Header.NextFreeRecord = GetInt32LE(From + kNextFreeRecord);
  Header.NextEndingRecord = GetInt32LE(From + kNextEndingRecord);
  Header.LastRecordID = GetInt32LE(From + kLastRecordID);
  Header.LastAutoIncID = GetInt32LE(From + kLastAutoIncID);
  Header.RecordCount = GetInt32LE(From + kRecordCount);
  // Read unsigned, since the largest record length, 65528, would turn negative in a signed 16-bit
  // value.
  Header.RecordLength = GetUInt16LE(From + kRecordLength);
  Header.FieldCount = GetUInt16LE(From + kFieldCount);
  Header.BlobFieldCount = GetUInt16LE(From + kBlobFieldCount);
  Header.BlobBlockSize = GetInt32LE(From + kBlobBlockSize);
  Header.LastBlobSignature = GetInt32LE(From + kLastBlobSignature);
  Header.IndexPageSize = GetInt32LE(From + kIndexPageSize);
  Header.LastUpdated = GetDoubleLE(From + kLastUpdated);
  Header.Description = GetShortString(From + kDescription, MaxDescriptionLength);
  // Any nonzero byte counts as encrypted, so a stored 7 becomes 1 when the header is packed again.
  Header.Encrypted = From[kEncrypted] != 0;
  std::memcpy(Header.Digest.data(), From + kDigest, Header.Digest.size());
  Header.LocaleID = GetInt32LE(From + kLocaleID);
  Header.UserMajorVersion = GetUInt16LE(From + kUserMajorVersion);
  Header.UserMinorVersion = GetUInt16LE(From + kUserMinorVersion);
  Header.IsDirty = false;
}

}  // namespace diridi
