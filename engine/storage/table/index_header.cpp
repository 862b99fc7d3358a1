/*
 * Converts the index header and a single index definition between their structs and the fixed
 * little-endian byte records stored in the file. Each record has a writer and a reader that share
 * one set of offsets, so a field moved for one moves for the other. The functions keep no state
 * and do no I/O: the caller supplies a buffer of the full record size and places it in the file.
 * Readers take numbers as they find them, so range checks are left to the caller.
 */
#include "engine/storage/table/index_header.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/data_header.h"

namespace diridi {

namespace {

// Header offsets.
constexpr int kUpdateStamp = 0;
constexpr int kReserved = 4;
constexpr int kVersionNum = 8;
constexpr int kFileSignature = 9;
constexpr int kNextFreePage = 25;
constexpr int kNextEndingPage = 29;
constexpr int kIndexCount = IndexHeaderIndexCountOffset;
constexpr int kRootPages = 34;
constexpr int kDataRootPages = 162;
constexpr int kIsDirty = 290;
constexpr int kEmptySpace2 = 291;
// These asserts chain the two root tables, the dirty byte and the reserved tail together: 34 + 4 x
// 32 = 162, 162 + 128 = 290, 290 + 1 = 291, and 291 + 221 = 512. Resizing one of them without
// shifting the rest stops the build instead of changing the file format.
static_assert(kEmptySpace2 + 221 == IndexHeaderSize);
static_assert(kDataRootPages == kRootPages + 4 * IndexSlotCount);
static_assert(kIsDirty == kDataRootPages + 4 * IndexSlotCount);
static_assert(kFileSignature + 16 == kNextFreePage && kIsDirty + 1 == kEmptySpace2);

// Definition offsets.
constexpr int kIndexName = 0;
constexpr int kKeySize = 61;
constexpr int kKeyForeign = 63;
constexpr int kKeyForeignRule = 64;
constexpr int kKeyForeignTable = 65;
constexpr int kKeyDescending = 126;
constexpr int kKeyCaseInsensitive = 127;
constexpr int kKeyUnique = 128;
constexpr int kKeyCompressionType = 129;
constexpr int kKeyFieldCount = 130;
constexpr int kKeyDescendingFields = 131;
constexpr int kKeyFields = 259;
constexpr int kNoKeyStatistics = 515;
constexpr int kIndexChanged = 516;
constexpr int kRemoveIndex = 517;
constexpr int kEmptySpace = 518;
// A name field takes its length byte plus 60 characters, so the table name at 65 ends where the
// descending flag begins: 65 + 61 = 126.
static_assert(kKeyForeignTable + MaxIndexNameLength + 1 == kKeyDescending);
static_assert(kKeyFields == kKeyDescendingFields + MaxKeyFields);
static_assert(kNoKeyStatistics == kKeyFields + 2 * MaxKeyFields);
static_assert(kEmptySpace + 250 == IndexDefinitionSize);

// Stores only the length byte and the characters, leaving the rest of the 61-byte field as it was.
// The caller must have zeroed the field beforehand.
void PutName(const AnsiString& Name, Byte* Into) {
  const size_t Length = std::min<size_t>(Name.size(), MaxIndexNameLength);
  Into[0] = static_cast<Byte>(Length);
  std::memcpy(Into + 1, Name.data(), Length);
}

// The 32 root page numbers of the slots, little-endian: one copy where the
// machine keeps them in that order already (written one by one, each
// store could reach the header being read, so none could be combined).
void PutInt32Run(Byte* Into, const std::array<Integer, IndexSlotCount>& Values) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(Into, Values.data(), sizeof Values);
  } else {
    for (int I = 0; I < IndexSlotCount; ++I) PutInt32LE(Into + 4 * I, Values[I]);
  }
}

// The stored length decides where the name ends, not a terminator. Capping it keeps the read
// inside the field: a length byte of 200 gives 60 characters.
AnsiString GetName(const Byte* From) {
  const size_t Length = std::min<size_t>(From[0], MaxIndexNameLength);
  return AnsiString(reinterpret_cast<const char*>(From + 1), Length);
}

}  // namespace

void WriteIndexHeader(const TDIRIDIIndexHeader& Header, Byte* Into) {
  // Every byte is stored once: the fields in order, the reserved ones
  // zeroed where they lie.
  PutInt32LE(Into + kUpdateStamp, Header.UpdateStamp);
  PutInt32LE(Into + kReserved, 0);
  Into[kVersionNum] = Header.VersionNum;
  std::memcpy(Into + kFileSignature, Header.FileSignature.data(), Header.FileSignature.size());
  PutInt32LE(Into + kNextFreePage, Header.NextFreePage);
  PutInt32LE(Into + kNextEndingPage, Header.NextEndingPage);
  Into[kIndexCount] = Header.IndexCount;
  PutInt32Run(Into + kRootPages, Header.RootPages);
  PutInt32Run(Into + kDataRootPages, Header.DataRootPages);
  Into[kIsDirty] = 0;
  ZeroHeaderBytes<IndexHeaderSize - kEmptySpace2>(Into + kEmptySpace2);
}

// Nothing is validated here: an IndexCount byte of 255 comes back as 255, so it must be checked
// before it is used to walk the 32 slots.
TDIRIDIIndexHeader ReadIndexHeader(const Byte* From) {
  TDIRIDIIndexHeader Header;
  Header.UpdateStamp = GetInt32LE(From + kUpdateStamp);
  Header.VersionNum = From[kVersionNum];
  std::memcpy(Header.FileSignature.data(), From + kFileSignature, Header.FileSignature.size());
  Header.NextFreePage = GetInt32LE(From + kNextFreePage);
  Header.NextEndingPage = GetInt32LE(From + kNextEndingPage);
  Header.IndexCount = From[kIndexCount];
  for (int I = 0; I < IndexSlotCount; ++I) {
    // Slot 31 reads its root at 34 + 124 = 158 and its data root at 162 + 124 = 286, the last four
    // bytes before the dirty byte.
    Header.RootPages[I] = GetInt32LE(From + kRootPages + 4 * I);
    Header.DataRootPages[I] = GetInt32LE(From + kDataRootPages + 4 * I);
  }
  return Header;
}

void WriteIndexDefinition(const TDIRIDIIndexDefinition& Definition, Byte* Into) {
  // Clears the reserved tail and the unused ends of both names. Without it, leftover buffer
  // contents would reach the file.
  std::memset(Into, 0, IndexDefinitionSize);
  PutName(Definition.IndexName, Into + kIndexName);
  PutUInt16LE(Into + kKeySize, Definition.KeySize);
  Into[kKeyForeign] = Definition.KeyForeign;
  Into[kKeyForeignRule] = Definition.KeyForeignRule;
  PutName(Definition.KeyForeignTable, Into + kKeyForeignTable);
  Into[kKeyDescending] = Definition.KeyDescending;
  Into[kKeyCaseInsensitive] = Definition.KeyCaseInsensitive;
  Into[kKeyUnique] = Definition.KeyUnique;
  Into[kKeyCompressionType] = Definition.KeyCompressionType;
  Into[kKeyFieldCount] = Definition.KeyFieldCount;
  // All 128 entries are stored, whatever KeyFieldCount says, so entries past the count survive a
  // write and read. The last field number lies at 259 + 254 = 513, just before the statistics flag
  // at 515.
  for (int I = 0; I < MaxKeyFields; ++I) {
    Into[kKeyDescendingFields + I] = Definition.KeyDescendingFields[I];
    PutUInt16LE(Into + kKeyFields + 2 * I, Definition.KeyFields[I]);
  }
  Into[kNoKeyStatistics] = Definition.NoKeyStatistics;
  Into[kIndexChanged] = Definition.IndexChanged;
  Into[kRemoveIndex] = Definition.RemoveIndex;
}

TDIRIDIIndexDefinition ReadIndexDefinition(const Byte* From) {
  TDIRIDIIndexDefinition Definition;
  Definition.IndexName = GetName(From + kIndexName);
  Definition.KeySize = GetUInt16LE(From + kKeySize);
  // Any nonzero byte counts as true, here and for the other flags, while the writer stores 1. A
  // record holding another nonzero value therefore changes its bytes when rewritten, though not
  // its meaning.
  Definition.KeyForeign = From[kKeyForeign] != 0;
  Definition.KeyForeignRule = From[kKeyForeignRule];
  Definition.KeyForeignTable = GetName(From + kKeyForeignTable);
  Definition.KeyDescending = From[kKeyDescending] != 0;
  Definition.KeyCaseInsensitive = From[kKeyCaseInsensitive] != 0;
  Definition.KeyUnique = From[kKeyUnique] != 0;
  Definition.KeyCompressionType = From[kKeyCompressionType];
  // Taken unchecked, so it can exceed the 128 entries of the field arrays; a loop bounded by it
  // needs the count verified first.
  Definition.KeyFieldCount = From[kKeyFieldCount];
  for (int I = 0; I < MaxKeyFields; ++I) {
    Definition.KeyDescendingFields[I] = From[kKeyDescendingFields + I] != 0;
    Definition.KeyFields[I] = GetUInt16LE(From + kKeyFields + 2 * I);
  }
  Definition.NoKeyStatistics = From[kNoKeyStatistics] != 0;
  Definition.IndexChanged = From[kIndexChanged] != 0;
  Definition.RemoveIndex = From[kRemoveIndex] != 0;
  return Definition;
}

}  // namespace diridi
