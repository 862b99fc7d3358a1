// Ranges of the active index: setting and removing one, the padding that
// makes a key of leading fields cover every key with those values, the
// logical positions of the first and last key inside the range, and the
// record numbers of a span of keys.
//
// A range is two keys of the active index, both inclusive. The bounds are
// found with the counting searches of the index tree; when no key lies
// inside, the end comes out below the begin (or either is 0), which is an
// empty view.
#include <algorithm>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter_key_range.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/index/visited_pages.h"
#include "engine/cursor/records/field_data.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

TDIRIDIKeyFieldLookup FieldLookup(TDIRIDITableManager& Manager) {
  return [&Manager](Word FieldNum) -> const TDIRIDIFieldDefinition* {
    return Manager.GetFieldDefinitionByNumber(FieldNum);
  };
}

// The byte layout of the keys of the cursor's active index.
TDIRIDIFilterKeyLayout ActiveKeyLayout(TDIRIDITableManager& Manager, Byte IndexPos) {
  TDIRIDILocaleCharMap CharMap{};
  const char* Map = GetEngineManager().GetLocaleCharMap(Manager.LocaleID());
  for (std::size_t I = 0; I < CharMap.size(); ++I) {
    CharMap[I] = Map != nullptr ? Map[I] : static_cast<char>(I);
  }
  if (IndexPos == TextIndexPos) return TDIRIDIFilterKeyLayout::FullText(CharMap);
  return TDIRIDIFilterKeyLayout::ForDefinition(Manager.GetIndexDefinition(IndexPos), FieldLookup(Manager), CharMap);
}

// The leading bytes of Count whole key fields.
Integer KeyFieldsLength(const TDIRIDIFilterKeyLayout& Layout, Integer Count) {
  // A full-text key is one word: keeping it keeps the key up to its ID.
  if (Layout.IsFullText()) return Count > 0 ? TextKeyIDOffset : 0;
  Integer Length = 0;
  const auto& Parts = Layout.Parts();
  for (Integer I = 0; I < Count && I < static_cast<Integer>(Parts.size()); ++I) {
    Length += Parts[static_cast<std::size_t>(I)].KeySize + 1;
  }
  return Length;
}

// A page of the active index from the table's cache, given back on every
// path. Fetch is false when the read showed another user's change.
class TRangePage {
 public:
  TRangePage(TDIRIDITableManager& Manager, const TDIRIDIIndexTree& Tree) : FManager(Manager), FTree(Tree) {}
  ~TRangePage() { Release(); }
  TRangePage(const TRangePage&) = delete;
  TRangePage& operator=(const TRangePage&) = delete;

  bool Fetch(TDIRIDITableFileCursor* Cursor, Integer PageNumber) {
    Release();
    // A link outside the file is damage, not a page to append.
    if (PageNumber < 1 || PageNumber > FManager.IndexFile().IOBlocksUsed()) FTree.RaiseCorrupt();
    return FManager.GetPage(Cursor, FTree.IndexPos(), PageNumber, FPage);
  }
  TDIRIDIPage* operator->() const { return FPage; }
  void Release() {
    if (FPage != nullptr) FManager.PutPage(std::exchange(FPage, nullptr));
  }

 private:
  TDIRIDITableManager& FManager;
  const TDIRIDIIndexTree& FTree;
  TDIRIDIPage* FPage = nullptr;
};

}  // namespace

// ---- Keys ----

TDIRIDIKeyComparer TDIRIDICursor::ActiveKeyComparer() const {
  CheckOpen();
  if (FTableManager == nullptr || IsPhysicalNavigation() || FIndexPos == NoIndexPos) return TDIRIDIKeyComparer();
  TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile());
  Tree.SelectIndex(FIndexPos);
  return Tree.Comparer();
}

void TDIRIDICursor::GetKeyValues(const Byte* RecordBuffer, Byte* KeyBuffer) const {
  std::fill_n(KeyBuffer, FKeySize, Byte{0});
  if (FTableManager == nullptr || IsPhysicalNavigation() || FIndexPos == NoIndexPos) return;
  const auto LocaleID = static_cast<Cardinal>(FTableManager->LocaleID());
  Integer Offset = 0;
  for (Integer I = 1; I <= FKeyFieldCount; ++I) {
    const TDIRIDIFieldDefinition* Field = KeyFieldDefinition(FKeyFields[static_cast<std::size_t>(I)]);
    if (Field == nullptr) break;
    const Integer Size = GetFieldKeySize(Field->DataType, Field->DataSize);
    if (Offset + 1 + Size > FKeySize) break;
    if (!IsPseudoField(*Field) && FieldToKeyReadsWithin(Field->DataType, Field->DataSize)) {
      // Encoded straight from the record: a presence byte, then the value.
      const Byte* Stored = RecordBuffer + Field->Offset;
      if (Stored[0] != 0) {
        KeyBuffer[Offset] = 1;
        FieldToKey(Field->DataType, Field->DataSize, Stored + 1, KeyBuffer + Offset, LocaleID, FKeyCaseInsensitive);
      }
      Offset += Size + 1;
      continue;
    }
    bool IsBlank = true;
    // A key field's value fits the key (a stack buffer); a larger one would
    // be a damaged definition, read all the same.
    const std::size_t ValueSize = static_cast<std::size_t>(Field->DataSize) + 1;
    TDIRIDIKeyBuffer Small;
    std::vector<Byte> Large;
    Byte* Value = Small.data();
    if (ValueSize > Small.size()) {
      Large.resize(ValueSize);
      Value = Large.data();
    }
    std::fill_n(Value, ValueSize, Byte{0});
    ReadFieldData(*Field, RecordBuffer, IsBlank, Value);
    if (!IsBlank) {
      KeyBuffer[Offset] = 1;
      FieldToKey(Field->DataType, Field->DataSize, Value, KeyBuffer + Offset, LocaleID, FKeyCaseInsensitive);
    }
    Offset += Size + 1;
  }
  if (!FKeyUnique && Offset + 4 <= FKeySize) IntegerToKey(GetRecordID(RecordBuffer), KeyBuffer + Offset);
}

void TDIRIDICursor::PadKey(Byte* Key, Integer Length, bool High) const {
  if (FTableManager == nullptr || IsPhysicalNavigation() || FIndexPos == NoIndexPos) return;
  const TDIRIDIFilterKeyLayout Layout = ActiveKeyLayout(*FTableManager, FIndexPos);
  if (High) {
    Layout.PadKeyHigh(Key, Length);
  } else {
    Layout.PadKeyLow(Key, Length);
  }
}

void TDIRIDICursor::PadKeyLow(Byte* Key, Integer Length) const { PadKey(Key, Length, false); }

void TDIRIDICursor::PadKeyHigh(Byte* Key, Integer Length) const { PadKey(Key, Length, true); }

void TDIRIDICursor::MakeRangeKey(bool KeysProvided, const Byte* Buffer, Integer FieldCount, bool High,
                                 std::array<Byte, MaxKeyBufferSize>& Target) {
  Target.fill(0);
  // No buffer: the all-zero key (below every key as a begin; as an end,
  // every key above it falls outside).
  if (Buffer == nullptr || FKeySize == 0) return;
  std::array<Byte, MaxKeyBufferSize> Key{};
  if (KeysProvided) {
    std::copy_n(Buffer, FKeySize, Key.begin());
  } else {
    GetKeyValues(Buffer, Key.data());
  }
  const bool Partial = FieldCount >= 1 && FieldCount < FKeyFieldCount;
  if (Partial || !FKeyUnique) {
    // A non-unique index without a count keeps all its fields and pads
    // only the RecordID.
    const Integer Count = Partial ? FieldCount : FKeyFieldCount;
    const TDIRIDIFilterKeyLayout Layout = ActiveKeyLayout(*FTableManager, FIndexPos);
    const Integer Length = KeyFieldsLength(Layout, Count);
    if (High) {
      Layout.PadKeyHigh(Key.data(), Length);
    } else {
      Layout.PadKeyLow(Key.data(), Length);
    }
  }
  std::copy_n(Key.begin(), FKeySize, Target.begin());
}

// ---- Setting and removing ----

void TDIRIDICursor::SetRange(bool KeysProvided, const Byte* BeginBuffer, Integer BeginFieldCount,
                             const Byte* EndBuffer, Integer EndFieldCount) {
  CheckOpen();
  // 0 takes every key field; a count the index does not have is refused
  // before anything is sent or changed (without its buffer, a bound has no
  // fields to count).
  if (BeginBuffer != nullptr && (BeginFieldCount < 0 || BeginFieldCount > FKeyFieldCount)) {
    RaiseBadArgument("range field count " + std::to_string(BeginFieldCount));
  }
  if (EndBuffer != nullptr && (EndFieldCount < 0 || EndFieldCount > FKeyFieldCount)) {
    RaiseBadArgument("range field count " + std::to_string(EndFieldCount));
  }
  if (IsRemote()) return RemoteSetRange(KeysProvided, BeginBuffer, BeginFieldCount, EndBuffer, EndFieldCount);
  BeginTableRead();
  try {
    MakeRangeKey(KeysProvided, BeginBuffer, BeginFieldCount, false, FBeginBuffer);
    MakeRangeKey(KeysProvided, EndBuffer, EndFieldCount, true, FEndBuffer);
    FRangeInEffect = true;
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
}

void TDIRIDICursor::ResetRange() {
  CheckOpen();
  if (IsRemote()) return RemoteResetRange();
  BeginTableRead();
  try {
    ClearRange();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
}

void TDIRIDICursor::ClearRange() {
  if (!IsRemote()) {
    FBeginBuffer.fill(0);
    FEndBuffer.fill(0);
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = TotalRecordCount();
  }
  FRangeInEffect = false;
}

// ---- Bounds ----

void TDIRIDICursor::CalcRangeSequenceNumbers() {
  if (FTableManager == nullptr) return;
  // Under filters the range acts through the range bitmap.
  if (IsPhysicalNavigation() || FIndexPos == NoIndexPos || !FRangeInEffect || FFiltersInEffect) {
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = TotalRecordCount();
    return;
  }
  TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile(), this);
  Tree.SelectIndex(FIndexPos);
  if (Tree.CompareKeys(FBeginBuffer.data(), FEndBuffer.data(), FKeySize) > 0) {
    FBeginSequenceNumber = 0;
    FEndSequenceNumber = 0;
    return;
  }
  // A page read that shows another user's change starts over; the read
  // lock it took stays held, so the next pass reads a settled table.
  for (;;) {
    Integer Begin = 0;
    Integer End = 0;
    if (CalcRangeBound(Tree, false, Begin) && CalcRangeBound(Tree, true, End)) {
      FBeginSequenceNumber = Begin;
      FEndSequenceNumber = End;
      return;
    }
  }
}

bool TDIRIDICursor::CalcRangeBound(TDIRIDIIndexTree& Tree, bool High, Integer& Bound) {
  Bound = 0;
  const Byte* Key = High ? FEndBuffer.data() : FBeginBuffer.data();
  TDIRIDIIndexPosition Position;
  if (!Tree.FindKey(Key, FKeySize, High ? TDIRIDIIndexSearch::UpperBound : TDIRIDIIndexSearch::LowerBound, true,
                    Position)) {
    return false;
  }
  if (Position.PageNumber == 0) return true;
  TRangePage Page(*FTableManager, Tree);
  if (!Page.Fetch(this, Position.PageNumber)) return false;
  const Integer Reached = Tree.CompareKeys(Page->GetKey(Position.KeyCounter), Key, FKeySize);
  if (High ? Reached <= 0 : Reached >= 0) {
    Bound = Position.LogicalPosition;
    return true;
  }
  // Every key of the leaf lies beyond the bound: the next (previous) leaf
  // starts (ends) inside the range, or no key does.
  const Integer Neighbour = High ? Page->LeftNumber() : Page->RightNumber();
  if (Neighbour == 0) return true;
  if (!Page.Fetch(this, Neighbour)) return false;
  const Integer Count = Page->NumberOfKeys();
  if (Count == 0) Tree.RaiseCorrupt();
  const Integer Edge = Tree.CompareKeys(Page->GetKey(High ? Count : 1), Key, FKeySize);
  if (High ? Edge <= 0 : Edge >= 0) Bound = Position.LogicalPosition + (High ? -1 : 1);
  return true;
}

void TDIRIDICursor::AddKeySpanToBitmap(Integer PageNumber, TDIRIDISparseBitmap& Bitmap, bool& Changed,
                                       Integer& Position, const Byte* EndKey) {
  Changed = false;
  if (FTableManager == nullptr || IsPhysicalNavigation() || FIndexPos == NoIndexPos) return;
  TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile(), this);
  Tree.SelectIndex(FIndexPos);
  TRangePage Page(*FTableManager, Tree);
  // A damaged sibling chain could lead back to a page already walked.
  TDIRIDIVisitedPages Visited;
  while (PageNumber != 0) {
    if (!Visited.Enter(PageNumber)) Tree.RaiseCorrupt();
    if (!Page.Fetch(this, PageNumber)) {
      Changed = true;
      return;
    }
    const Integer Count = Page->NumberOfKeys();
    if (Count == 0) Tree.RaiseCorrupt();
    Position = std::max(Position, Integer{1});
    if (Position > Count) {
      PageNumber = Page->RightNumber();
      Position = 1;
      continue;
    }
    if (Tree.CompareKeys(Page->GetKey(Position), EndKey, FKeySize) > 0) return;
    // The last entry at or below EndKey, by halves over the sorted page.
    Integer Last = Count;
    if (Tree.CompareKeys(Page->GetKey(Count), EndKey, FKeySize) > 0) {
      Integer Low = Position;  // at or below
      Integer High = Count;    // above
      while (High - Low > 1) {
        const Integer Middle = Low + (High - Low) / 2;
        if (Tree.CompareKeys(Page->GetKey(Middle), EndKey, FKeySize) <= 0) {
          Low = Middle;
        } else {
          High = Middle;
        }
      }
      Last = Low;
    }
    // Record numbers beyond the bitmap's count are not the caller's.
    for (Integer Entry = Position; Entry <= Last; ++Entry) {
      const Integer Record = Page->GetRecordNumber(Entry);
      if (Record >= 1 && Record <= Bitmap.BitCount()) Bitmap.SetBit(Record);
    }
    Position = Last + 1;
    if (Last < Count) return;
    PageNumber = Page->RightNumber();
    Position = 1;
  }
}

}  // namespace diridi
