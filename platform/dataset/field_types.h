// The platform's field types and the small sets that describe fields and
// indexes.
//
// TFieldType lists every type of the platform's dataset layer in its fixed
// order (the ordinals are those programs and streamed forms use).
// TFieldAttributes and TIndexOptions are bit sets held in a byte: bit n is
// member n of the enumeration.
#pragma once

#include <initializer_list>

#include "engine/foundation/base_types.h"

namespace diridi {

enum TFieldType : Byte {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
};
inline constexpr Byte FieldTypeCount = ftFMTBcd + 1;

// "Unknown", "String", ..., "FMTBcd".
const char* FieldTypeName(TFieldType Type);
// ftBlob .. ftTypedBinary.
constexpr bool IsBlobFieldType(TFieldType Type) { return Type >= ftBlob && Type <= ftTypedBinary; }
// ftString, ftFixedChar, ftWideString.
constexpr bool IsStringFieldType(TFieldType Type) {
  return Type == ftString || Type == ftFixedChar || Type == ftWideString;
}

enum TFieldAttribute : Byte { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
enum TIndexOption : Byte {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained
};
enum TFieldCharCase : Byte { fcNoChange, fcLowerCase, fcUpperCase };

// A set of up to eight members of an enumeration, held as its bits.
template <typename TEnum>
class TByteSet {
 public:
  constexpr TByteSet() = default;
  constexpr TByteSet(std::initializer_list<TEnum> Members) {
    for (TEnum M : Members) FBits = static_cast<Byte>(FBits | (1u << M));
  }
  static constexpr TByteSet FromBits(Byte Bits) {
    TByteSet S;
    S.FBits = Bits;
    return S;
  }
  constexpr Byte Bits() const { return FBits; }
  constexpr bool Contains(TEnum M) const { return (FBits >> M) & 1u; }
  constexpr TByteSet& Include(TEnum M) {
    FBits = static_cast<Byte>(FBits | (1u << M));
    return *this;
  }
  constexpr TByteSet& Exclude(TEnum M) {
    FBits = static_cast<Byte>(FBits & ~(1u << M));
    return *this;
  }
  constexpr TByteSet With(TEnum M, bool On) const {
    TByteSet S = *this;
    return On ? S.Include(M) : S.Exclude(M);
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool operator==(const TByteSet&) const = default;

 private:
  Byte FBits = 0;
};

using TFieldAttributes = TByteSet<TFieldAttribute>;
using TIndexOptions = TByteSet<TIndexOption>;

}  // namespace diridi
