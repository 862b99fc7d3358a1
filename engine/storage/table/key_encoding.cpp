/*
 * Stored little-endian field values become key bytes here. FieldToKey picks the form by data type,
 * decodes the record bytes and hands the value to one of the typed routines, which end in
 * PutBigEndian either directly or through PutSigned; text and raw bytes are copied instead.
 * KeyToInteger and KeyToLargeInt undo the signed 4-byte and 8-byte forms. FieldToKeyReadsWithin
 * repeats the type switch of FieldToKey with the widths read there, so the two must change
 * together.
 */
#include "engine/storage/table/key_encoding.h"

#include <cstdint>
#include <cstring>

#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {

namespace {

// Big-endian bytes of the low Width bytes of Bits.
void PutBigEndian(std::uint64_t Bits, int Width, Byte* Dest) {
  for (int I = 0; I < Width; ++I) Dest[I] = static_cast<Byte>(Bits >> (8 * (Width - 1 - I)));
}

std::uint64_t GetBigEndian(const Byte* Source, int Width) {
  std::uint64_t Bits = 0;
  for (int I = 0; I < Width; ++I) Bits = (Bits << 8) | Source[I];
  return Bits;
}

// Signed values: inverting the sign bit puts negatives before positives
// under unsigned comparison.
void PutSigned(std::uint64_t Bits, int Width, Byte* Dest) {
  // The sign bit is in the first byte written. With Width 4, -1 (FF FF FF FF) becomes 7F FF FF FF
  // and 0 becomes 80 00 00 00, so -1 sorts first.
  PutBigEndian(Bits, Width, Dest);
  Dest[0] ^= 0x80;
}

}  // namespace

void IntegerToKey(Integer Value, Byte* Dest) { PutSigned(static_cast<std::uint32_t>(Value), 4, Dest); }

void SmallIntToKey(SmallInt Value, Byte* Dest) { PutSigned(static_cast<std::uint16_t>(Value), 2, Dest); }

void WordToKey(Word Value, Byte* Dest) { PutBigEndian(Value, 2, Dest); }

void LargeIntToKey(LargeInt Value, Byte* Dest) { PutSigned(static_cast<std::uint64_t>(Value), 8, Dest); }

void CurrencyToKey(LargeInt Scaled, Byte* Dest) { LargeIntToKey(Scaled, Dest); }

void FloatToKey(double Value, Byte* Dest) {
  std::uint64_t Bits = 0;
  std::memcpy(&Bits, &Value, sizeof Bits);
  // -0.0 carries the sign bit but must share +0.0's key; setting the top
  // bit of either zero gives 80 00 ... 00. A NaN goes by its sign bit, so it
  // still gets a fixed place (beyond the infinities).
  constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
  // Among negatives a larger magnitude has larger bits, so inverting them all reverses that order:
  // -2.0 (C0 00 ...) gives 3F FF ... and sorts before -1.0 (BF F0 ...), which gives 40 0F .... The
  // test for zero catches -0.0, which the sign test alone would send to the inverting branch.
  if (Value == 0 || (Bits & kSignBit) == 0)
    Bits |= kSignBit;
  else
    Bits = ~Bits;
  PutBigEndian(Bits, 8, Dest);
}

Integer KeyToInteger(const Byte* Source) {
  return static_cast<Integer>(static_cast<std::uint32_t>(GetBigEndian(Source, 4) ^ 0x80000000u));
}

LargeInt KeyToLargeInt(const Byte* Source) {
  return static_cast<LargeInt>(GetBigEndian(Source, 8) ^ (std::uint64_t{1} << 63));
}

Integer GetFieldKeySize(Byte DataType, Integer DataSize) {
  return DataType == DIRIDI_BCD ? 8 : DataSize;
}

void FieldToKey(Byte DataType, Integer DataSize, const Byte* Value, Byte* KeyPos,
                Cardinal LocaleID, bool CaseInsensitive) {
  Byte* Dest = KeyPos + 1;
  switch (DataType) {
    case DIRIDI_STRING: {
      const void* Zero = std::memchr(Value, 0, static_cast<size_t>(DataSize));
      // Bytes after the zero are left out, so old text there cannot make equal strings differ:
      // "ab", zero, "xy" with DataSize 5 copies 3 bytes.
      const size_t Length = Zero ? static_cast<size_t>(static_cast<const Byte*>(Zero) - Value) + 1
                                 : static_cast<size_t>(DataSize);
      std::memcpy(Dest, Value, Length);
      // Upper-casing works on the copy in the key; the record's text stays as stored.
      if (CaseInsensitive) LocaleUpperCase(LocaleID, reinterpret_cast<char*>(Dest), Length);
      break;
    }
    case DIRIDI_DATE:
    case DIRIDI_INTEGER:
    case DIRIDI_TIME:
      IntegerToKey(GetInt32LE(Value), Dest);
      break;
    case DIRIDI_BOOLEAN:
    case DIRIDI_WORD:
      WordToKey(GetUInt16LE(Value), Dest);
      break;
    case DIRIDI_SMALLINT:
      SmallIntToKey(static_cast<SmallInt>(GetUInt16LE(Value)), Dest);
      break;
    case DIRIDI_FLOAT:
    case DIRIDI_TIMESTAMP:
      FloatToKey(GetDoubleLE(Value), Dest);
      break;
    case DIRIDI_BCD:
      CurrencyToKey(BcdToCurrency(Value).Scaled, Dest);
      break;
    case DIRIDI_LARGEINT:
      LargeIntToKey(static_cast<LargeInt>(GetUInt64LE(Value)), Dest);
      break;
    case DIRIDI_BLOB:
    case DIRIDI_BYTES:
    case DIRIDI_VARBYTES:
      std::memcpy(Dest, Value, static_cast<size_t>(DataSize));
      break;
    default:
      break;
  }
}

bool FieldToKeyReadsWithin(Byte DataType, Integer DataSize) {
  switch (DataType) {
    case DIRIDI_STRING:
    case DIRIDI_BYTES:
    case DIRIDI_VARBYTES:
      return true;
    case DIRIDI_DATE:
    case DIRIDI_INTEGER:
    case DIRIDI_TIME:
      // 4, 2 and 8 are the widths that FieldToKey's little-endian reads take, whatever DataSize
      // says.
      return DataSize >= 4;
    case DIRIDI_BOOLEAN:
    case DIRIDI_WORD:
    case DIRIDI_SMALLINT:
      return DataSize >= 2;
    case DIRIDI_FLOAT:
    case DIRIDI_TIMESTAMP:
    case DIRIDI_LARGEINT:
      return DataSize >= 8;
    default:
      return false;
  }
}

}  // namespace diridi
