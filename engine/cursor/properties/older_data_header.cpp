/*
 * Translates the fixed byte layout of an older table's header into the current header structure.
 * Numbers are read straight from their offsets, while the two text areas go through a copy that is
 * unveiled when the table is encrypted and then cut to its length byte. The caller must supply all
 * 127 bytes, since no length is passed or checked here.
 */
#include "engine/cursor/properties/older_data_header.h"

#include <algorithm>
#include <array>

#include "engine/foundation/crypto/scrambler.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

// A length-prefixed text in an area of AreaSize bytes; a length byte past
// the area reads the whole area.
AnsiString AreaText(const Byte* Area, Integer AreaSize) {
  // For the 51-byte description area a length byte of 200 is cut to 50.
  const Integer Length = std::min<Integer>(Area[0], AreaSize - 1);
  return AnsiString(reinterpret_cast<const char*>(Area + 1), static_cast<std::size_t>(Length));
}

// Works on a copy, so the caller's bytes stay as they are. Unveiling comes before AreaText because
// the length byte is veiled too. AreaSize must not exceed OlderDescriptionArea, the size of the
// copy.
AnsiString VeiledText(const Byte* From, Integer Offset, Integer AreaSize, bool Veiled) {
  std::array<Byte, OlderDescriptionArea> Area{};
  std::copy(From + Offset, From + Offset + AreaSize, Area.begin());
  if (Veiled) ScrambleBuffer(Area.data(), static_cast<std::size_t>(AreaSize), OlderScrambleFirst, OlderScrambleSecond);
  return AreaText(Area.data(), AreaSize);
}

}  // namespace

TDIRIDIDataHeader ConvertOlderDataHeader(const Byte* From, AnsiString& OlderPassword) {
  TDIRIDIDataHeader Header;
  Header.UpdateStamp = GetInt32LE(From + 0);
  Header.BlobBlockSize = GetInt32LE(From + 4);
  Header.VersionNum = From[8];
  Header.FileSignature = GetEngineManager().SignatureDigest();
  Header.NextFreeRecord = GetInt32LE(From + 9);
  Header.NextEndingRecord = GetInt32LE(From + 13);
  Header.LastRecordID = GetInt32LE(From + 17);
  Header.LastAutoIncID = Header.LastRecordID;
  Header.RecordCount = 0;
  Header.RecordLength = GetUInt16LE(From + 21);
  Header.FieldCount = GetUInt16LE(From + 23);
  Header.BlobFieldCount = GetUInt16LE(From + 25);
  Header.LastUpdated = GetDoubleLE(From + 27);
  // Set before the texts are read, since it decides whether they need unveiling.
  Header.Encrypted = From[86] != 0;
  Header.Description = VeiledText(From, OlderDescriptionOffset, OlderDescriptionArea, Header.Encrypted);
  // Assigned in both cases, so a password left from an earlier call does not survive.
  OlderPassword = Header.Encrypted ? VeiledText(From, OlderPasswordOffset, OlderPasswordArea, true) : AnsiString();
  const Integer Language = GetUInt16LE(From + 103);
  const Integer Sort = GetUInt16LE(From + 105);
  // A locale identifier keeps four bits of sort order above the language.
  Header.LocaleID = ((Sort & 0xF) << 16) | Language;
  Header.UserMajorVersion = GetUInt16LE(From + 107);
  Header.UserMinorVersion = GetUInt16LE(From + 109);
  Header.LastBlobSignature = GetInt32LE(From + 112);
  Header.IndexPageSize = OlderIndexPageSize;
  return Header;
}

}  // namespace diridi
