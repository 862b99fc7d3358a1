/*
 * Decodes field definitions, index headers and blob headers of older table files from the caller's
 * buffers into plain structs. The file version selects a small layout (up to 2) or a large one
 * (from 3), and the size functions tell the caller how many bytes to supply. Buffers of an
 * encrypted table have to pass through ScrambleOlderBuffer first, as the readers take the bytes as
 * they stand.
 */
#include "engine/cursor/upgrade/older_table_layout.h"

#include <algorithm>

#include "engine/cursor/properties/older_data_header.h"
#include "engine/foundation/crypto/scrambler.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {
namespace {

constexpr Integer kSmallFieldDefinition = 265;
constexpr Integer kLargeFieldDefinition = 768;
constexpr Integer kSmallIndexHeader = 2560;
constexpr Integer kLargeIndexHeader = 4096;
constexpr Integer kSmallIndexDefinition = 76;
constexpr Integer kLargeIndexDefinition = 120;
constexpr Integer kIndexCountOffset = 13;
constexpr Integer kIndexDefinitionsOffset = 14;
constexpr Integer kTextDefinitionOffset = 3854;
constexpr Integer kNoUserPrimaryOffset = 3978;
constexpr Integer kMaxValueText = 100;

bool LargeForm(Byte Version) { return Version >= 3; }

// A length-prefixed text in an area of AreaSize bytes (length byte
// included), never longer than Longest.
AnsiString AreaText(const Byte* Area, Integer AreaSize, Integer Longest) {
  // A length byte of 200 in a 31-byte area yields 30 characters, so a damaged length never reads
  // into the next item.
  const Integer Length = std::min<Integer>({Area[0], AreaSize - 1, Longest});
  return AnsiString(reinterpret_cast<const char*>(Area + 1), static_cast<std::size_t>(Length));
}

TOlderIndexDefinition ReadDefinition(const Byte* From, bool Large) {
  TOlderIndexDefinition D;
  D.Name = AreaText(From, 31, 30);
  if (Large) {
    D.KeySize = GetUInt16LE(From + 31);
    D.Descending = From[33] != 0;
    D.CaseInsensitive = From[34] != 0;
    D.Unique = From[35] != 0;
    D.Compression = From[36];
    D.KeyFieldCount = From[37];
    for (Integer I = 0; I < OlderIndexKeyFields; ++I) D.KeyFields[static_cast<std::size_t>(I)] = GetUInt16LE(From + 54 + 2 * I);
    D.TextChain = GetInt32LE(From + 96);
  } else {
    D.KeySize = From[31];
    D.Descending = From[32] != 0;
    D.CaseInsensitive = From[33] != 0;
    D.Unique = From[34] != 0;
    D.KeyFieldCount = From[35];
    for (Integer I = 0; I < OlderIndexKeyFields; ++I) D.KeyFields[static_cast<std::size_t>(I)] = GetUInt16LE(From + 36 + 2 * I);
  }
  // Keeps later loops over KeyFields inside its 16 entries.
  D.KeyFieldCount = static_cast<Byte>(std::min<Integer>(D.KeyFieldCount, OlderIndexKeyFields));
  return D;
}

}  // namespace

Integer OlderFieldDefinitionSize(Byte Version) { return LargeForm(Version) ? kLargeFieldDefinition : kSmallFieldDefinition; }

Integer OlderIndexHeaderSize(Byte Version) { return LargeForm(Version) ? kLargeIndexHeader : kSmallIndexHeader; }

LargeInt OlderRecordOffset(Byte Version, Integer FieldCount, Integer RecordLength, Integer Number) {
  // Passing the number after the last record gives the end of the record area, which WriteRecords
  // uses as its size check. In version 2 with 3 fields and 50-byte records, record 2 lies at 127 +
  // 3 x 265 + 50 = 972.
  return OlderDataHeaderSize + static_cast<LargeInt>(FieldCount) * OlderFieldDefinitionSize(Version) +
         static_cast<LargeInt>(Number - 1) * RecordLength;
}

TOlderFieldDefinition ReadOlderFieldDefinition(const Byte* From, Byte Version) {
  const bool Large = LargeForm(Version);
  // From the record offset on, the large form lies two bytes further: Required moves from 90 to 92
  // and Minimum from 92 to 94, which leaves byte 93 for CharCase.
  const Integer Shift = Large ? 2 : 0;
  TOlderFieldDefinition D;
  D.FieldNum = GetUInt16LE(From);
  D.FieldName = AreaText(From + 2, 31, 30);
  D.Description = AreaText(From + 33, 51, 50);
  D.DataType = From[84];
  D.SubType = From[85];
  D.Length = From[86];
  D.Decimals = From[87];
  D.Offset = GetUInt16LE(From + 88 + Shift);
  D.Required = From[90 + Shift] != 0;
  D.CharCase = Version >= 4 ? From[93] : Byte{0};
  D.Minimum = AreaText(From + 92 + Shift, 51, 50);
  D.Maximum = AreaText(From + 143 + Shift, 51, 50);
  // The default text has the rest of the definition: 71 bytes in the small form, so 70 characters,
  // and 572 in the large one, where kMaxValueText sets the limit.
  const Integer DefaultArea = OlderFieldDefinitionSize(Version) - (194 + Shift);
  D.Default = AreaText(From + 194 + Shift, DefaultArea, kMaxValueText);
  return D;
}

TOlderIndexHeader ReadOlderIndexHeader(const Byte* From, Byte Version) {
  const bool Large = LargeForm(Version);
  const Integer Size = Large ? kLargeIndexDefinition : kSmallIndexDefinition;
  // The definitions end where the full-text definition begins (the large
  // form) or with the header.
  const Integer Room = (Large ? kTextDefinitionOffset : kSmallIndexHeader) - kIndexDefinitionsOffset;
  TOlderIndexHeader H;
  H.UpdateStamp = GetInt32LE(From);
  // One definition is taken off because slot 0 is stored on top of the count. The large form has
  // room for 3840 / 120 = 32 definitions, so a count of at most 31; the small one for 2546 / 76 =
  // 33, so at most 32.
  H.IndexCount = static_cast<Byte>(std::min<Integer>(From[kIndexCountOffset], Room / Size - 1));
  for (Integer Slot = 0; Slot <= H.IndexCount; ++Slot) {
    H.Definitions.push_back(ReadDefinition(From + kIndexDefinitionsOffset + Slot * Size, Large));
  }
  // For earlier versions Text keeps its defaults, with no key fields and no parameter chain.
  if (Version >= 5) H.Text = ReadDefinition(From + kTextDefinitionOffset, true);
  if (Large) H.NoUserPrimary = From[kNoUserPrimaryOffset] != 0;
  return H;
}

Integer OlderBlobLinkToBlock(Integer Link, Byte Version, Integer OlderBlockSize) {
  // Zero means no link and must not become a block number; the block size test also keeps the
  // division below from dividing by zero.
  if (Version >= 5 || Link <= 0 || OlderBlockSize <= 0) return Link;
  // With blocks of 1024 bytes, offset 2560 is block (2560 - 512) / 1024 + 1 = 3.
  return (Link - OlderBlobHeaderSize) / OlderBlockSize + 1;
}

TOlderBlobHeader ReadOlderBlobHeader(const Byte* From, Byte Version, Integer OlderBlockSize) {
  TOlderBlobHeader H;
  H.UpdateStamp = GetInt32LE(From);
  H.NextFreeBlock = OlderBlobLinkToBlock(GetInt32LE(From + 9), Version, OlderBlockSize);
  H.NextEndingBlock = OlderBlobLinkToBlock(GetInt32LE(From + 13), Version, OlderBlockSize);
  return H;
}

void ScrambleOlderBuffer(Byte* Buffer, Integer Size) {
  // Pass each buffer whole and from its first byte: the counters start afresh in every call, so a
  // buffer veiled in one piece cannot be unveiled in several.
  ScrambleBuffer(Buffer, static_cast<std::size_t>(Size), OlderScrambleFirst, OlderScrambleSecond);
}

}  // namespace diridi
