/*
 * Orders two index keys by one of three routes, chosen by flags set when the comparer is built:
 * full-text layout, one byte comparison over the whole key, or a walk part by part. ForIndex and
 * ForFullText build the value, and CompareKeys then picks the route without changing it, so the
 * parts must be added in key order beforehand.
 */
#include "engine/cursor/index/key_comparer.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

// A count of zero or less means equal, so callers can pass the bytes left of a cut key unchecked.
// memcmp promises only a sign, hence the reduction to -1, 0 or 1.
Integer CompareRawBytes(const Byte* A, const Byte* B, Integer Count) {
  if (Count <= 0) return 0;
  const int R = std::memcmp(A, B, static_cast<size_t>(Count));
  return R < 0 ? -1 : (R > 0 ? 1 : 0);
}

}  // namespace

TDIRIDIKeyComparer TDIRIDIKeyComparer::ForIndex(Cardinal LocaleID, Integer KeyFieldCount,
                                                const TDIRIDIFieldDefinition* const* KeyFieldDefinitions,
                                                const bool* KeyDescendingFields) {
  TDIRIDIKeyComparer Result;
  Result.FLocaleID = LocaleID;
  for (Integer I = 0; I < KeyFieldCount; ++I) {
    const TDIRIDIFieldDefinition& Field = *KeyFieldDefinitions[I];
    TDIRIDIKeyPart Part;
    Part.IsString = Field.DataType == DIRIDI_STRING;
    Part.KeySize = GetFieldKeySize(Field.DataType, Field.DataSize);
    Part.Descending = KeyDescendingFields[I];
    Result.AddPart(Part);
    // One such part rules out the byte comparison for the whole key. Strings under locale 0 do
    // not, as they compare by byte value anyway.
    if (Part.Descending || (Part.IsString && LocaleID != 0)) Result.FBytewise = false;
  }
  return Result;
}

void TDIRIDIKeyComparer::AddPart(const TDIRIDIKeyPart& Part) {
  if (FPartCount < kInlineParts) {
    FInlineParts[FPartCount++] = Part;
    return;
  }
  // Runs once, at the ninth part: the eight inline parts are copied first because Parts() then
  // reads FMoreParts alone.
  if (FPartCount == kInlineParts) FMoreParts.assign(FInlineParts.begin(), FInlineParts.end());
  FMoreParts.push_back(Part);
  ++FPartCount;
}

TDIRIDIKeyComparer TDIRIDIKeyComparer::ForFullText(Cardinal LocaleID) {
  TDIRIDIKeyComparer Result;
  Result.FLocaleID = LocaleID;
  Result.FFullText = true;
  return Result;
}

Integer TDIRIDIKeyComparer::KeyDataSize() const {
  if (FFullText) return TextKeyIDOffset;
  Integer Size = 0;
  for (const TDIRIDIKeyPart& Part : Parts()) Size += Part.KeySize + 1;
  return Size;
}

// Texts of key parts are zero-padded but need not end inside Count bytes
// (a full-length word, a part cut by Length): the comparison never reads
// past Count.
Integer TDIRIDIKeyComparer::CompareText(const Byte* Text1, const Byte* Text2, Integer Count) const {
  if (Count <= 0) return 0;
  if (FLocaleID == 0) {
    for (Integer I = 0; I < Count; ++I) {
      if (Text1[I] != Text2[I]) return Text1[I] < Text2[I] ? -1 : 1;
      if (Text1[I] == 0) return 0;
    }
    return 0;
  }
  return CompareLocaleStr(FLocaleID, reinterpret_cast<const char*>(Text1),
                          reinterpret_cast<const char*>(Text2), false, Count);
}

// With Length 10 the header takes 3 bytes and the word 7; the ID's count is 10 - 64 = -54, which
// compares as equal.
Integer TDIRIDIKeyComparer::CompareTextKeys(const Byte* Key1, const Byte* Key2, Integer Length) const {
  Integer Result = CompareRawBytes(Key1, Key2, std::min(Length, TextKeyHeaderSize));
  if (Result != 0) return Result;
  Result = CompareText(Key1 + TextKeyHeaderSize, Key2 + TextKeyHeaderSize,
                       std::min(Length - TextKeyHeaderSize, TextKeyWordSize));
  if (Result != 0) return Result;
  return CompareRawBytes(Key1 + TextKeyIDOffset, Key2 + TextKeyIDOffset, Length - TextKeyIDOffset);
}

Integer TDIRIDIKeyComparer::CompareKeys(const Byte* Key1, const Byte* Key2, Word Length) const {
  const Integer Total = Length;
  if (FFullText) return CompareTextKeys(Key1, Key2, Total);
  if (FBytewise) return CompareRawBytes(Key1, Key2, Total);
  Integer Pos = 0;
  // A string part of KeySize 20 under Length 15 compares its presence byte and min(20, 14) = 14
  // characters; Pos becomes 15 and the next part ends the walk as equal.
  for (const TDIRIDIKeyPart& Part : Parts()) {
    if (Pos >= Total) return 0;
    const Integer Left = Total - Pos;
    Integer Result;
    Integer Used;
    if (Part.IsString && FLocaleID != 0) {
      Result = CompareRawBytes(Key1 + Pos, Key2 + Pos, 1);
      const Integer Count = std::min(Part.KeySize, Left - 1);
      if (Result == 0) Result = CompareText(Key1 + Pos + 1, Key2 + Pos + 1, Count);
      Used = Count + 1;
    } else {
      Used = std::min(Part.KeySize + 1, Left);
      Result = CompareRawBytes(Key1 + Pos, Key2 + Pos, Used);
    }
    if (Result != 0) return Part.Descending ? -Result : Result;
    Pos += Used;
  }
  // Where the parts filled the whole Length, nothing is left here and the keys are equal.
  return CompareRawBytes(Key1 + Pos, Key2 + Pos, Total - Pos);
}

}  // namespace diridi
