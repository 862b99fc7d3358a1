#include "engine/cursor/filters/filter_key_range.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/filters/filter_keys.h"
#include "engine/foundation/expr/expr_shape.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

constexpr Integer kTextKeyHeaderSize = 3;
constexpr Integer kTextKeyWordSize = 61;

bool IsOrdering(TDIRIDIExprOperator Operator) {
  return Operator == eoGT || Operator == eoGE || Operator == eoLT || Operator == eoLE;
}

TDIRIDIKeyBound MakeBound(const Byte* Key, Integer KeySize, Integer Length, bool Exclusive) {
  TDIRIDIKeyBound Bound;
  Bound.Key.assign(static_cast<size_t>(std::max(KeySize, Length)), 0);
  std::memcpy(Bound.Key.data(), Key, static_cast<size_t>(Length));
  Bound.Length = static_cast<Word>(Length);
  Bound.Exclusive = Exclusive;
  return Bound;
}

// The bound that keeps NULL keys out of an ordering of a non-String column:
// every key with a value, whichever way the part sorts.
TDIRIDIKeyBound ValuePresentBound(Integer KeySize) {
  const Byte Present = 1;
  return MakeBound(&Present, KeySize, 1, false);
}

Integer ComparedLength(bool IsNull, Integer PartialLength, Integer KeyDataSize) {
  if (IsNull) return 1;
  if (PartialLength > 0) return 1 + std::min(PartialLength, KeyDataSize);
  return 1 + KeyDataSize;
}

// Low above high: compared over the shorter bound, an exclusive bound
// touching an equal one leaves nothing between them.
bool BoundsCross(TDIRIDIFilterHost& Host, const TDIRIDIFilterKeyRange& Range) {
  if (Range.Low.Length == 0 || Range.High.Length == 0) return false;
  const Word Length = std::min(Range.Low.Length, Range.High.Length);
  const Integer Result = Host.CompareFilterKeys(Range.Low.Key.data(), Range.High.Key.data(), Length);
  if (Result > 0) return true;
  return Result == 0 && Range.Low.Length == Range.High.Length && (Range.Low.Exclusive || Range.High.Exclusive);
}

}  // namespace

TDIRIDIFilterKeyLayout TDIRIDIFilterKeyLayout::ForIndex(TDIRIDIFilterHost& Host, Integer IndexPos) {
  if (IndexPos == TextIndexPos) return FullText(Host.FilterCharMap());
  const TDIRIDIKeyFieldLookup Lookup = [&Host](Word FieldNum) { return Host.FilterField(FieldNum); };
  return ForDefinition(Host.FilterIndexDefinition(IndexPos), Lookup, Host.FilterCharMap());
}

TDIRIDIFilterKeyLayout TDIRIDIFilterKeyLayout::ForDefinition(const TDIRIDIIndexDefinition& Definition,
                                                             const TDIRIDIKeyFieldLookup& Lookup,
                                                             const TDIRIDILocaleCharMap& CharMap) {
  std::vector<TDIRIDIFilterKeyPart> Parts;
  for (Integer I = 0; I < Definition.KeyFieldCount && I < MaxKeyFields; ++I) {
    const TDIRIDIFieldDefinition* Field = LookupKeyField(Lookup, Definition.KeyFields[static_cast<size_t>(I)]);
    if (Field == nullptr) break;
    TDIRIDIFilterKeyPart Part;
    Part.IsString = Field->DataType == DIRIDI_STRING;
    Part.KeySize = GetFieldKeySize(Field->DataType, Field->DataSize);
    Part.Descending = Definition.KeyDescendingFields[static_cast<size_t>(I)];
    Parts.push_back(Part);
  }
  return FromParts(std::move(Parts), Definition.KeySize, CharMap);
}

TDIRIDIFilterKeyLayout TDIRIDIFilterKeyLayout::FromParts(std::vector<TDIRIDIFilterKeyPart> Parts, Integer KeySize,
                                                         const TDIRIDILocaleCharMap& CharMap) {
  TDIRIDIFilterKeyLayout Layout;
  Layout.FParts = std::move(Parts);
  Layout.FKeySize = KeySize;
  Layout.FCharMap = CharMap;
  return Layout;
}

TDIRIDIFilterKeyLayout TDIRIDIFilterKeyLayout::FullText(const TDIRIDILocaleCharMap& CharMap) {
  TDIRIDIFilterKeyLayout Layout;
  Layout.FKeySize = TextIndexKeySize;
  Layout.FFullText = true;
  Layout.FCharMap = CharMap;
  return Layout;
}

Byte TDIRIDIFilterKeyLayout::ExtremeByte(Integer Index, bool High) const {
  const Byte MapLow = static_cast<Byte>(FCharMap[0]);
  const Byte MapHigh = static_cast<Byte>(FCharMap[255]);
  if (FFullText) {
    const bool InWord = Index >= kTextKeyHeaderSize && Index < kTextKeyHeaderSize + kTextKeyWordSize;
    if (InWord) return High ? MapHigh : MapLow;
    return High ? 255 : 0;
  }
  Integer Start = 0;
  for (const TDIRIDIFilterKeyPart& Part : FParts) {
    if (Index < Start + 1 + Part.KeySize) {
      // A descending part's lowest key is the ascending part's highest.
      const bool Top = High != Part.Descending;
      // The presence byte too, so that a padded end key lies above every
      // key with the given leading values, present or not.
      if (Index == Start) return Top ? 255 : 0;
      if (Part.IsString) return Top ? MapHigh : MapLow;
      return Top ? 255 : 0;
    }
    Start += 1 + Part.KeySize;
  }
  return High ? 255 : 0;
}

void TDIRIDIFilterKeyLayout::LowestKey(Byte* Key) const { PadKeyLow(Key, 0); }

void TDIRIDIFilterKeyLayout::HighestKey(Byte* Key) const { PadKeyHigh(Key, 0); }

void TDIRIDIFilterKeyLayout::PadKeyLow(Byte* Key, Integer Length) const {
  for (Integer I = std::max(Length, 0); I < FKeySize; ++I) Key[I] = ExtremeByte(I, false);
}

void TDIRIDIFilterKeyLayout::PadKeyHigh(Byte* Key, Integer Length) const {
  for (Integer I = std::max(Length, 0); I < FKeySize; ++I) Key[I] = ExtremeByte(I, true);
}

TDIRIDIFilterKeyRange BuildKeyRange(const TDIRIDIFilterKeyLayout& Layout, TDIRIDIExprOperator Operator,
                                    Byte FieldType, bool IsNull, const Byte* Key, Integer PartialLength,
                                    Integer KeyDataSize) {
  TDIRIDIFilterKeyRange Range;
  const bool IsString = FieldType == DIRIDI_STRING;
  if (IsNull) {
    // No value orders against NULL, except a String, which holds the empty
    // text: nothing lies below that.
    if ((!IsString && (Operator == eoGT || Operator == eoLT)) || (IsString && Operator == eoLT)) {
      Range.Empty = true;
      return Range;
    }
    if (!IsString && (Operator == eoGE || Operator == eoLE)) Operator = eoEQ;
  }
  if (Layout.FirstPartDescending()) Operator = MirroredComparison(Operator);
  const Integer Length = ComparedLength(IsNull, PartialLength, KeyDataSize);
  const Integer KeySize = Layout.KeySize();
  switch (Operator) {
    case eoGT:
      Range.Low = MakeBound(Key, KeySize, Length, true);
      break;
    case eoGE:
      Range.Low = MakeBound(Key, KeySize, Length, false);
      break;
    case eoLT:
      Range.High = MakeBound(Key, KeySize, Length, true);
      break;
    case eoLE:
      Range.High = MakeBound(Key, KeySize, Length, false);
      break;
    default:
      Range.Low = MakeBound(Key, KeySize, Length, false);
      Range.High = Range.Low;
      break;
  }
  if (!IsString && !IsNull && IsOrdering(Operator)) {
    if (Range.Low.Length == 0) Range.Low = ValuePresentBound(KeySize);
    if (Range.High.Length == 0) Range.High = ValuePresentBound(KeySize);
  }
  return Range;
}

TDIRIDIFilterKeyRange BuildBetweenRange(const TDIRIDIFilterKeyLayout& Layout, Byte FieldType, bool LowIsNull,
                                        const Byte* LowKey, bool HighIsNull, const Byte* HighKey,
                                        Integer KeyDataSize) {
  TDIRIDIFilterKeyRange Range;
  if (FieldType != DIRIDI_STRING && LowIsNull != HighIsNull) {
    Range.Empty = true;
    return Range;
  }
  Range.Low = MakeBound(LowKey, Layout.KeySize(), ComparedLength(LowIsNull, 0, KeyDataSize), false);
  Range.High = MakeBound(HighKey, Layout.KeySize(), ComparedLength(HighIsNull, 0, KeyDataSize), false);
  if (Layout.FirstPartDescending()) std::swap(Range.Low, Range.High);
  return Range;
}

bool KeyInRange(TDIRIDIFilterHost& Host, const TDIRIDIFilterKeyRange& Range, const Byte* Key) {
  if (Range.Empty) return false;
  if (Range.Low.Length != 0) {
    const Integer Result = Host.CompareFilterKeys(Key, Range.Low.Key.data(), Range.Low.Length);
    if (Result < 0 || (Result == 0 && Range.Low.Exclusive)) return false;
  }
  if (Range.High.Length != 0) {
    const Integer Result = Host.CompareFilterKeys(Key, Range.High.Key.data(), Range.High.Length);
    if (Result > 0 || (Result == 0 && Range.High.Exclusive)) return false;
  }
  return true;
}

Integer CountKeysInRange(TDIRIDIFilterHost& Host, const TDIRIDIFilterKeyRange& Range) {
  if (Range.Empty || BoundsCross(Host, Range)) return 0;
  const Integer Lower =
      Range.Low.Length == 0 ? 0 : Host.KeysBefore(Range.Low.Key.data(), Range.Low.Length, Range.Low.Exclusive);
  const Integer Upper = Range.High.Length == 0
                            ? Host.KeysBefore(nullptr, 0, true)
                            : Host.KeysBefore(Range.High.Key.data(), Range.High.Length, !Range.High.Exclusive);
  return std::max(0, Upper - Lower);
}

void CollectKeysInRange(TDIRIDIFilterHost& Host, const TDIRIDIFilterKeyRange& Range,
                        TDIRIDISparseBitmap& Bitmap) {
  if (Range.Empty || BoundsCross(Host, Range)) return;
  const TDIRIDIKeyBound& High = Range.High;
  TDIRIDIWalkedKeys* Walked = Host.WalkedKeys();
  if (Walked != nullptr && !Walked->BeginWalk()) Walked = nullptr;
  // The record numbers are gathered along the leaves and put in the bitmap
  // together, sorted, a node at a time.
  std::vector<Integer> Numbers;
  // The visitor holds one pointer, so that it fits in the function object
  // without a heap allocation per walk.
  //
  // Where the index keeps its key counts, the keys in range are counted
  // first (two descents). The walk then compares with the high bound only
  // the last key of that count, and the keys after it: the keys before it
  // come before it in index order, within the range when it is. Should
  // the count not hold (that key lies beyond the bound, or the walk ends
  // before it), the walk is made again comparing every key.
  struct TCollect {
    TDIRIDIFilterHost& Host;
    const TDIRIDIKeyBound& High;
    const Integer BitCount;
    std::vector<Integer>& Numbers;
    TDIRIDIWalkedKeys* Walked;
    // Keys taken without a comparison before the one compared first.
    Integer Unchecked = 0;
    Integer Seen = 0;
    bool CountFailed = false;
    bool Visit(const Byte* Key, Integer RecordNumber) {
      const Integer Position = Seen++;
      if (High.Length != 0 && Position >= Unchecked) {
        const Integer Result = Host.CompareFilterKeys(Key, High.Key.data(), High.Length);
        if (Result > 0 || (Result == 0 && High.Exclusive)) {
          if (Unchecked > 0 && Position == Unchecked) CountFailed = true;
          return false;
        }
      }
      if (RecordNumber >= 1 && RecordNumber <= BitCount) {
        Numbers.push_back(RecordNumber);
        if (Walked != nullptr) Walked->Note(Key, RecordNumber);
      }
      return true;
    }
  } Collect{Host, High, Bitmap.BitCount(), Numbers, Walked};
  // A walk made again would note its keys twice in a capture.
  if (High.Length != 0 && Walked == nullptr && Host.KeysCountedByDescent()) {
    const Integer Expected = CountKeysInRange(Host, Range);
    Collect.Unchecked = std::max<Integer>(Expected - 1, 0);
    if (Expected > 0) Numbers.reserve(static_cast<std::size_t>(Expected));
  }
  TCollect* Collector = &Collect;
  const auto Walk = [&] {
    Host.VisitKeys(Range.Low.Key.data(), Range.Low.Length, Range.Low.Exclusive,
                   [Collector](const Byte* Key, Integer RecordNumber) { return Collector->Visit(Key, RecordNumber); });
  };
  Walk();
  if (Collect.Unchecked > 0 && (Collect.CountFailed || Collect.Seen <= Collect.Unchecked)) {
    Numbers.clear();
    Collect.Unchecked = 0;
    Collect.Seen = 0;
    Walk();
  }
  // Keys of one value mostly come in record order: sorted only if not.
  if (!std::is_sorted(Numbers.begin(), Numbers.end())) std::sort(Numbers.begin(), Numbers.end());
  Bitmap.SetSortedBits(Numbers.data(), static_cast<Integer>(Numbers.size()));
  if (!Host.StrictChangeDetection()) Host.ReleaseReadLock();
}

}  // namespace diridi
