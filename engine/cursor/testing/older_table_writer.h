// TOlderTableWriter: writes a table of one of the older file formats
// (versions 0 to 5) byte by byte, as the older engines laid it out, for the
// tests of reading and upgrading such tables. Only the parts the engine
// reads are written; everything else stays zero.
//
//   TOlderTable T;  T.Version = 3;
//   T.Fields = {OlderField("Name", DIRIDI_STRING, 20), ...};
//   T.Rows.push_back({TextValue("bolt", 20), ...});
//   WriteOlderTable(T, Dir.OSFile("parts"));     // parts.dat, .idx, .blb
//
// Layouts (data header, field definitions, records, index header and
// definitions, full-text parameter pages, blob header and blocks): see
// engine/cursor/properties/older_data_header.h and
// engine/cursor/upgrade/older_table_layout.h; this writer keeps its own
// offsets so that a slip on either side shows. An encrypted table veils the
// header's description and password areas and every definition, record,
// index header, index page and blob block with the byte scrambler.
//
// Field values are given as the older record holds them after the
// presence byte: DataSize bytes (Int32Value, TextValue, ...), 4 bytes for
// an auto-increment field (no presence byte there), the 8-byte scaled
// integer of a BCD field before version 5; std::nullopt is NULL. A BLOB
// field's value is its contents, written as a chain of blocks.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/properties/older_data_header.h"
#include "engine/cursor/properties/text_index_params.h"
#include "engine/foundation/crypto/scrambler.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/table/field_definition.h"

namespace diridi::testing {

struct TOlderField {
  AnsiString Name;
  Byte DataType = 0;
  Byte SubType = 0;
  Byte Length = 0;
  Byte Decimals = 0;
  bool Required = false;
  Byte CharCase = 0;
  AnsiString Minimum;
  AnsiString Maximum;
  AnsiString Default;
};

struct TOlderIndex {
  AnsiString Name;
  std::vector<Word> Fields;
  bool Unique = false;
  bool Descending = false;
  bool CaseInsensitive = false;
  Word KeySize = 0;
};

using TOlderValue = std::optional<std::string>;

struct TOlderTable {
  Byte Version = 0;
  bool Encrypted = false;
  AnsiString Password;
  AnsiString Description = "older table";
  Word Language = 0;
  Word Sort = 0;
  Word UserMajorVersion = 2;
  Word UserMinorVersion = 1;
  Integer BlobBlockSize = 500;  // rounded up to 504 by an upgrade
  Integer LastAutoInc = 0;
  Integer LastBlobSignature = 0;
  std::vector<TOlderField> Fields;
  // Slot 0 the primary index; NoUserPrimary (versions 3-5) marks a table
  // whose slot 0 is not the user's.
  std::vector<TOlderIndex> Indexes;
  bool NoUserPrimary = false;
  // Version 5: the full-text fields and the parameters, written as a chain
  // over the given page numbers (in chain order).
  std::vector<Word> TextFields;
  std::optional<TDIRIDITextIndexParams> TextParams;
  std::vector<Integer> TextPages;
  // One row per record slot; a slot listed in FreeSlots is free.
  std::vector<std::vector<TOlderValue>> Rows;
  std::vector<Integer> FreeSlots;
};

inline TOlderField OlderField(const AnsiString& Name, Byte DataType, Byte Length = 0, Byte SubType = 0) {
  TOlderField F;
  F.Name = Name;
  F.DataType = DataType;
  F.Length = Length;
  F.SubType = SubType;
  return F;
}

inline std::string Int32Value(Integer Value) {
  std::string B(4, '\0');
  PutInt32LE(reinterpret_cast<Byte*>(B.data()), Value);
  return B;
}

inline std::string Int64Value(LargeInt Value) {
  std::string B(8, '\0');
  PutUInt64LE(reinterpret_cast<Byte*>(B.data()), static_cast<std::uint64_t>(Value));
  return B;
}

// A String value padded with zeros to the field's DataSize.
inline std::string TextValue(const std::string& Text, Integer DataSize) {
  std::string B = Text;
  B.resize(static_cast<std::size_t>(DataSize), '\0');
  return B;
}

namespace older_detail {

inline bool LargeForm(Byte Version) { return Version >= 3; }

inline void PutText(std::vector<Byte>& B, std::size_t At, const AnsiString& Text, std::size_t Longest) {
  const std::size_t Length = std::min(Text.size(), Longest);
  B[At] = static_cast<Byte>(Length);
  std::copy_n(Text.begin(), Length, B.begin() + static_cast<std::ptrdiff_t>(At + 1));
}

inline void Veil(std::vector<Byte>& B, bool Encrypted) {
  if (Encrypted) ScrambleBuffer(B.data(), B.size(), OlderScrambleFirst, OlderScrambleSecond);
}

inline Integer DataSizeOf(const TOlderField& F) {
  TDIRIDIFieldDefinition D;
  D.DataType = F.DataType;
  D.SubType = F.SubType;
  D.Length = F.Length;
  CalcFieldDataSize(D);
  return D.DataSize;
}

// Bytes of the field in the older record (presence byte included, none
// for an auto-increment field).
inline Integer OlderBytes(const TOlderField& F, Byte Version) {
  if (F.DataType == DIRIDI_INTEGER && F.SubType == DIRIDI_AUTOINC) return 4;
  if (F.DataType == DIRIDI_BLOB && Version < 5) return Version == 4 ? 9 : 5;
  if (F.DataType == DIRIDI_BCD && Version < 5) return 9;
  return DataSizeOf(F) + 1;
}

}  // namespace older_detail

// The offset of each field in the older record, from 9.
inline std::vector<Integer> OlderOffsets(const TOlderTable& T) {
  std::vector<Integer> Offsets;
  Integer Offset = 9;
  for (const TOlderField& F : T.Fields) {
    Offsets.push_back(Offset);
    Offset += older_detail::OlderBytes(F, T.Version);
  }
  Offsets.push_back(Offset);
  return Offsets;
}

// Writes Base + ".dat", ".idx" and (with BLOB fields) ".blb"; Base is an
// OS path without extension.
inline void WriteOlderTable(const TOlderTable& T, const std::string& Base) {
  using namespace older_detail;
  const bool Large = LargeForm(T.Version);
  const std::vector<Integer> Offsets = OlderOffsets(T);
  const Integer RecordLength = Offsets.back();
  const Integer BlockSize = T.BlobBlockSize;
  const Integer DataPart = BlockSize - 18;
  Integer BlobFields = 0;
  for (const TOlderField& F : T.Fields) BlobFields += F.DataType == DIRIDI_BLOB ? 1 : 0;

  // ---- Blob chains, while the records take their links ----
  std::vector<std::vector<Byte>> Blocks;
  const auto Link = [&](Integer Block) {
    return T.Version < 5 && Block > 0 ? 512 + (Block - 1) * BlockSize : Block;
  };
  const auto WriteChain = [&](const std::string& Contents, Integer Signature) {
    const Integer First = static_cast<Integer>(Blocks.size()) + 1;
    const Integer Count = std::max<Integer>(1, (static_cast<Integer>(Contents.size()) + DataPart - 1) / DataPart);
    for (Integer I = 0; I < Count; ++I) {
      std::vector<Byte> B(static_cast<std::size_t>(BlockSize), 0);
      const Integer Number = First + I;
      PutInt32LE(&B[0], Link(I == 0 ? 0 : Number - 1));
      PutInt32LE(&B[4], Link(I + 1 < Count ? Number + 1 : 0));
      const Integer From = I * DataPart;
      const Integer Length = std::min<Integer>(DataPart, static_cast<Integer>(Contents.size()) - From);
      PutUInt16LE(&B[8], static_cast<std::uint16_t>(std::max(0, Length)));
      if (I == 0) {
        PutInt32LE(&B[10], Signature);
        PutInt32LE(&B[14], static_cast<Integer>(Contents.size()));
      }
      if (Length > 0) std::copy_n(Contents.begin() + From, Length, B.begin() + 18);
      Blocks.push_back(std::move(B));
    }
    return Link(First);
  };

  // ---- Data file ----
  std::vector<Byte> Data(OlderDataHeaderSize, 0);
  const Integer Slots = static_cast<Integer>(T.Rows.size());
  PutInt32LE(&Data[0], 11);
  PutInt32LE(&Data[4], BlockSize);
  Data[8] = T.Version;
  PutInt32LE(&Data[9], T.FreeSlots.empty() ? 0 : T.FreeSlots.front());
  PutInt32LE(&Data[13], Slots + 1);
  PutInt32LE(&Data[17], T.LastAutoInc);
  PutUInt16LE(&Data[21], static_cast<std::uint16_t>(RecordLength));
  PutUInt16LE(&Data[23], static_cast<std::uint16_t>(T.Fields.size()));
  PutUInt16LE(&Data[25], static_cast<std::uint16_t>(BlobFields));
  PutDoubleLE(&Data[27], 45000.5);
  PutText(Data, 35, T.Description, 50);
  Data[86] = T.Encrypted ? 1 : 0;
  PutText(Data, 87, T.Password, 15);
  if (T.Encrypted) {
    ScrambleBuffer(&Data[OlderDescriptionOffset], OlderDescriptionArea, OlderScrambleFirst, OlderScrambleSecond);
    ScrambleBuffer(&Data[OlderPasswordOffset], OlderPasswordArea, OlderScrambleFirst, OlderScrambleSecond);
  }
  PutUInt16LE(&Data[103], T.Language);
  PutUInt16LE(&Data[105], T.Sort);
  PutUInt16LE(&Data[107], T.UserMajorVersion);
  PutUInt16LE(&Data[109], T.UserMinorVersion);
  PutInt32LE(&Data[112], T.LastBlobSignature);

  const std::size_t DefinitionSize = Large ? 768 : 265;
  const std::size_t Shift = Large ? 2 : 0;
  for (std::size_t I = 0; I < T.Fields.size(); ++I) {
    const TOlderField& F = T.Fields[I];
    std::vector<Byte> D(DefinitionSize, 0);
    PutUInt16LE(&D[0], static_cast<std::uint16_t>(I + 1));
    PutText(D, 2, F.Name, 30);
    PutText(D, 33, "field " + F.Name, 50);
    D[84] = F.DataType;
    D[85] = F.SubType;
    D[86] = F.Length;
    D[87] = F.Decimals;
    PutUInt16LE(&D[88 + Shift], static_cast<std::uint16_t>(Offsets[I]));
    D[90 + Shift] = F.Required ? 1 : 0;
    if (T.Version >= 4) D[93] = F.CharCase;
    PutText(D, 92 + Shift, F.Minimum, 50);
    PutText(D, 143 + Shift, F.Maximum, 50);
    PutText(D, 194 + Shift, F.Default, 60);
    Veil(D, T.Encrypted);
    Data.insert(Data.end(), D.begin(), D.end());
  }
  Integer Signature = 0;
  for (Integer Slot = 1; Slot <= Slots; ++Slot) {
    const std::vector<TOlderValue>& Row = T.Rows[static_cast<std::size_t>(Slot - 1)];
    std::vector<Byte> R(static_cast<std::size_t>(RecordLength), 0);
    const bool Free = std::find(T.FreeSlots.begin(), T.FreeSlots.end(), Slot) != T.FreeSlots.end();
    R[0] = Free ? 1 : 0;
    if (Free) {
      const auto At = std::find(T.FreeSlots.begin(), T.FreeSlots.end(), Slot);
      PutInt32LE(&R[1], At + 1 == T.FreeSlots.end() ? 0 : *(At + 1));
    } else {
      PutInt32LE(&R[1], Slot);
    }
    PutInt32LE(&R[5], Slot);
    for (std::size_t I = 0; I < T.Fields.size(); ++I) {
      const TOlderField& F = T.Fields[I];
      Byte* At = &R[static_cast<std::size_t>(Offsets[I])];
      const TOlderValue& Value = I < Row.size() ? Row[I] : TOlderValue{};
      if (F.DataType == DIRIDI_INTEGER && F.SubType == DIRIDI_AUTOINC) {
        if (Value) std::copy_n(Value->begin(), 4, At);
      } else if (F.DataType == DIRIDI_BLOB) {
        if (!Value) continue;
        At[0] = 1;
        const Integer Sig = T.Version >= 4 ? ++Signature : 0;
        PutInt32LE(At + 1, WriteChain(*Value, Sig));
        if (T.Version >= 4) PutInt32LE(At + 5, Sig);
      } else if (Value) {
        At[0] = 1;
        std::copy(Value->begin(), Value->end(), At + 1);
      }
    }
    Veil(R, T.Encrypted);
    Data.insert(Data.end(), R.begin(), R.end());
  }
  WriteWholeFile(Base + ".dat", std::string(Data.begin(), Data.end()));

  // ---- Index file ----
  const std::size_t IndexHeaderSize = Large ? 4096 : 2560;
  const std::size_t IndexDefinitionSize = Large ? 120 : 76;
  Integer LastPage = 0;
  for (const Integer P : T.TextPages) LastPage = std::max(LastPage, P);
  std::vector<Byte> Index(static_cast<std::size_t>(std::max<Integer>(1, LastPage + 1)) * 4096, 0);
  std::vector<Byte> H(IndexHeaderSize, 0);
  PutInt32LE(&H[0], 5);
  H[13] = static_cast<Byte>(T.Indexes.empty() ? 0 : T.Indexes.size() - 1);
  const auto PutDefinition = [&](std::size_t At, const TOlderIndex& X) {
    PutText(H, At, X.Name, 30);
    std::size_t P = At + 31;
    if (Large) {
      PutUInt16LE(&H[P], X.KeySize);
      P += 2;
    } else {
      H[P++] = static_cast<Byte>(X.KeySize);
    }
    H[P++] = X.Descending ? 1 : 0;
    H[P++] = X.CaseInsensitive ? 1 : 0;
    H[P++] = X.Unique ? 1 : 0;
    if (Large) H[P++] = 0;
    H[P] = static_cast<Byte>(X.Fields.size());
    const std::size_t Keys = Large ? At + 54 : At + 36;
    for (std::size_t K = 0; K < X.Fields.size(); ++K) PutUInt16LE(&H[Keys + 2 * K], X.Fields[K]);
  };
  for (std::size_t Slot = 0; Slot < T.Indexes.size(); ++Slot) PutDefinition(14 + Slot * IndexDefinitionSize, T.Indexes[Slot]);
  if (T.Version >= 5) {
    TOlderIndex Text;
    Text.Name = "Sys Text";
    Text.Fields = T.TextFields;
    PutDefinition(3854, Text);
    PutInt32LE(&H[3854 + 96], T.TextPages.empty() ? 0 : T.TextPages.front());
  }
  if (Large) H[3978] = T.NoUserPrimary ? 1 : 0;
  Veil(H, T.Encrypted);
  std::copy(H.begin(), H.end(), Index.begin());
  if (T.TextParams && !T.TextPages.empty()) {
    std::vector<std::vector<Byte>> Pages;
    WriteTextParamsStream(*T.TextParams, 4096 - 13, [&]() -> Byte* {
      Pages.emplace_back(4096, 0);
      return Pages.back().data() + 13;
    });
    if (Pages.size() > T.TextPages.size()) throw std::invalid_argument("the parameters need more pages");
    for (std::size_t I = 0; I < Pages.size(); ++I) {
      std::vector<Byte>& P = Pages[I];
      P[0] = 4;
      PutInt32LE(&P[7], I + 1 < Pages.size() ? T.TextPages[I + 1] : 0);
      Veil(P, T.Encrypted);
      std::copy(P.begin(), P.end(), Index.begin() + static_cast<std::ptrdiff_t>(T.TextPages[I]) * 4096);
    }
  }
  WriteWholeFile(Base + ".idx", std::string(Index.begin(), Index.end()));

  // ---- Blob file ----
  if (BlobFields == 0) return;
  std::vector<Byte> Blob(512, 0);
  PutInt32LE(&Blob[0], 9);
  PutInt32LE(&Blob[13], Link(static_cast<Integer>(Blocks.size()) + 1));
  for (std::vector<Byte>& B : Blocks) {
    Veil(B, T.Encrypted);
    Blob.insert(Blob.end(), B.begin(), B.end());
  }
  WriteWholeFile(Base + ".blb", std::string(Blob.begin(), Blob.end()));
}

}  // namespace diridi::testing
