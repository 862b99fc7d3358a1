// A join read through look-ups of the source's values in an index of the
// target.
#include "engine/sql/sources/key_join.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/find/key_probe.h"
#include "engine/cursor/records/field_data.h"
#include "engine/foundation/containers/sparse_bitmap.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/referenced_tables.h"
#include "engine/sql/sources/source_table.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {

namespace {

// The equalities of an AND tree; false when any part is something else.
bool CollectEqualities(const TDIRIDIQueryManager& Query, TDIRIDIExprToken* Token, TDIRIDISourceTable& Target,
                       std::vector<TDIRIDIByteEquality>& Equalities) {
  if (Token == nullptr) return false;
  if (Token->TokenType == etBINARY && Token->TokenOperator == eoAND) {
    return CollectEqualities(Query, Token->LeftExpToken, Target, Equalities) &&
           CollectEqualities(Query, Token->RightExpToken, Target, Equalities);
  }
  TDIRIDIByteEquality Equality;
  if (!AsByteEquality(Query, Token, Target, Equality)) return false;
  Equalities.push_back(Equality);
  return true;
}

// How many leading key fields of Definition the equalities cover, each
// taken once; Keyed := those equalities in key order.
Integer CoveredKeyFields(const TDIRIDIIndexDefinition& Definition, const std::vector<TDIRIDIByteEquality>& All,
                         std::vector<TDIRIDIByteEquality>& Keyed) {
  Keyed.clear();
  std::vector<bool> Used(All.size(), false);
  for (Integer I = 0; I < Definition.KeyFieldCount && I < MaxKeyFields; ++I) {
    const Word FieldNum = Definition.KeyFields[static_cast<std::size_t>(I)];
    std::size_t Found = All.size();
    for (std::size_t E = 0; E < All.size() && Found == All.size(); ++E) {
      if (!Used[E] && All[E].Field->FieldNum == FieldNum) Found = E;
    }
    if (Found == All.size()) break;
    Used[Found] = true;
    Keyed.push_back(All[Found]);
  }
  return static_cast<Integer>(Keyed.size());
}

thread_local bool tEnabled = true;
thread_local Integer tMade = 0;
constexpr Integer kBatchLimit = 1 << 16;
thread_local Integer tBatchLimit = kBatchLimit;
// The most bytes of target records a batch reads along with its look-ups.
constexpr std::size_t kMostBatchRecordBytes = std::size_t{16} << 20;
// A visible record read and its key built costs about as much as this
// many index entries walked.
constexpr Integer kVisibleReadCost = 8;
thread_local Integer tVisibleReadCost = kVisibleReadCost;
thread_local Integer tAmongVisibleBatches = 0;
// The fewest candidates of a batch for which the visible records are
// copied flat.
constexpr std::size_t kLeastCandidatesForCopy = 4096;

// Keeps the numbers of Numbers (rising) that List (rising) holds: each is
// sought from where the last one was, in steps that double, so that a
// short list of numbers costs little against a long list.
void KeepListed(const std::vector<Integer>& List, std::vector<Integer>& Numbers) {
  const std::size_t End = List.size();
  std::size_t At = 0;
  std::size_t Kept = 0;
  for (const Integer Number : Numbers) {
    std::size_t Step = 1;
    std::size_t Low = At;
    while (Low + Step < End && List[Low + Step] < Number) {
      Low += Step;
      Step *= 2;
    }
    const std::size_t High = std::min(End, Low + Step + 1);
    At = static_cast<std::size_t>(std::lower_bound(List.begin() + static_cast<std::ptrdiff_t>(Low),
                                                   List.begin() + static_cast<std::ptrdiff_t>(High), Number) -
                                  List.begin());
    if (At == End) break;
    if (List[At] == Number) Numbers[Kept++] = Number;
  }
  Numbers.resize(Kept);
}

void Evaluate(TDIRIDIQueryManager& Query, TDIRIDIExprToken* Value) {
  EvaluateExpression(Value, nullptr, &Query, &TDIRIDIQueryManager::SourceFieldValueCallback,
                     Query.EvaluationLocale());
}

}  // namespace

TDIRIDIKeyJoin* TDIRIDIKeyJoin::ForCondition(TDIRIDIQueryManager& Query, TDIRIDIExprToken* Condition,
                                             TDIRIDISourceTable& Target) {
  if (!tEnabled || !ReadsTargetThroughLists(Query, Target)) return nullptr;
  std::vector<TDIRIDIByteEquality> All;
  if (!CollectEqualities(Query, Condition, Target, All)) return nullptr;
  TDIRIDICursor& Cursor = *Target.FCursor;
  TDIRIDITableManager* Table = Cursor.TableManager();
  if (Table == nullptr) return nullptr;
  // The index whose leading fields the equalities cover furthest.
  Integer BestPos = -1;
  Integer BestCount = 0;
  std::vector<TDIRIDIByteEquality> Keyed;
  for (Integer Pos = 0; Pos <= Table->IndexCount(); ++Pos) {
    const Integer Count = CoveredKeyFields(Table->GetIndexDefinition(Pos), All, Keyed);
    if (Count > BestCount) {
      BestCount = Count;
      BestPos = Pos;
    }
  }
  if (BestPos < 0) return nullptr;
  CoveredKeyFields(Table->GetIndexDefinition(BestPos), All, Keyed);
  std::vector<TDIRIDIByteEquality> Tested;
  for (const TDIRIDIByteEquality& Equality : All) {
    bool IsKeyed = false;
    for (const TDIRIDIByteEquality& Key : Keyed) IsKeyed = IsKeyed || Key.Column == Equality.Column;
    if (!IsKeyed) Tested.push_back(Equality);
  }
  ++tMade;
  return new TDIRIDIKeyJoin(std::make_unique<TDIRIDIKeyProbe>(Cursor, BestPos), std::move(Keyed),
                            std::move(Tested), Cursor.LocaleID());
}

TDIRIDIKeyJoin::TDIRIDIKeyJoin(std::unique_ptr<TDIRIDIKeyProbe> Probe, std::vector<TDIRIDIByteEquality> Keyed,
                               std::vector<TDIRIDIByteEquality> Tested, Integer LocaleID)
    : FProbe(std::move(Probe)), FKeyed(std::move(Keyed)), FTested(std::move(Tested)), FLocaleID(LocaleID) {
  FKeyLength = FProbe->PrefixLength(static_cast<Integer>(FKeyed.size()));
  FKey.assign(std::max<std::size_t>(FProbe->Definition().KeySize, 1), 0);
}

TDIRIDIKeyJoin::~TDIRIDIKeyJoin() = default;

Integer TDIRIDIKeyJoin::IndexPos() const { return FProbe->IndexPos(); }

void TDIRIDIKeyJoin::SetEnabled(bool Value) { tEnabled = Value; }

Integer TDIRIDIKeyJoin::Made() { return tMade; }

Integer TDIRIDIKeyJoin::BatchLimit() { return tBatchLimit; }

void TDIRIDIKeyJoin::SetBatchLimit(Integer Value) { tBatchLimit = std::clamp(Value, 1, kBatchLimit); }

Integer TDIRIDIKeyJoin::AmongVisibleBatches() { return tAmongVisibleBatches; }

Integer TDIRIDIKeyJoin::VisibleReadCost() { return tVisibleReadCost; }

void TDIRIDIKeyJoin::SetVisibleReadCost(Integer Value) { tVisibleReadCost = std::max(Value, 0); }

Integer TDIRIDIKeyJoin::PutKeyPart(Integer At, const TDIRIDIFieldDefinition& Field, const Byte* Value) {
  // Each part: its presence byte, then the value's key bytes; a blank
  // part stays zero, as a stored NULL's does.
  if (Value != nullptr) {
    FKey[static_cast<std::size_t>(At)] = 1;
    FieldToKey(Field.DataType, Field.DataSize, Value, FKey.data() + At, static_cast<Cardinal>(FLocaleID), false);
  }
  return At + 1 + GetFieldKeySize(Field.DataType, Field.DataSize);
}

void TDIRIDIKeyJoin::MakeKey(TDIRIDIQueryManager& Query) {
  std::memset(FKey.data(), 0, FKeyLength);
  Integer At = 0;
  for (const TDIRIDIByteEquality& Part : FKeyed) {
    Evaluate(Query, Part.Value);
    At = PutKeyPart(At, *Part.Field, Part.Value->IsNull ? nullptr : Part.Value->Value());
  }
}

void TDIRIDIKeyJoin::FindPlainColumns() {
  FPlainColumns.clear();
  for (const TDIRIDIByteEquality& Part : FKeyed) {
    const TDIRIDIExprToken& Value = *Part.Value;
    auto* Table = Value.TokenType == etFIELD ? dynamic_cast<TDIRIDISourceTable*>(Value.DataSource) : nullptr;
    const TDIRIDIFieldDefinition* Field =
        Table != nullptr && Table->FCursor != nullptr ? Table->FCursor->GetPhysicalFieldDefinition(Value.FieldNumber)
                                                      : nullptr;
    // Only a column read as it is stored, of the very type of the
    // target's: a string's value is cut at its end, a blob's is read
    // through its chain.
    const bool Plain = Field != nullptr && Field->DataType == Part.Field->DataType &&
                       Field->DataSize == Part.Field->DataSize && Field->DataType != DIRIDI_STRING &&
                       Field->DataType != DIRIDI_BLOB && Field->DataSize <= 8;
    if (!Plain) {
      FPlainColumns.clear();
      return;
    }
    FPlainColumns.push_back({Table, Field});
  }
}

bool TDIRIDIKeyJoin::MakeKeyFromColumns() {
  if (FPlainColumns.size() != FKeyed.size() || FPlainColumns.empty()) return false;
  for (const TPlainColumn& Column : FPlainColumns) {
    if (Column.Table->FEndOfTable || Column.Table->CurRecordBuffer() == nullptr) return false;
  }
  std::memset(FKey.data(), 0, FKeyLength);
  Integer At = 0;
  for (std::size_t I = 0; I < FKeyed.size(); ++I) {
    const TPlainColumn& Column = FPlainColumns[I];
    Byte Value[8] = {};
    bool Blank = true;
    ReadFieldData(*Column.Field, Column.Table->CurRecordBuffer(), Blank, Value);
    At = PutKeyPart(At, *FKeyed[I].Field, Blank ? nullptr : Value);
  }
  return true;
}

bool TDIRIDIKeyJoin::Batchable(const TDIRIDIQueryManager& Query, const TDIRIDISourceTable& Source) const {
  const auto ReadsOnlySource = [&](const auto& Self, const TDIRIDIExprToken* Node) -> bool {
    if (Node == nullptr) return true;
    switch (Node->TokenType) {
      case etFIELD:
        return ColumnSourceTable(Query, *Node) == &Source;
      case etCONST:
        return true;
      case etUNARY:
      case etBINARY:
        return Node->ArgumentCount() == 0 && Self(Self, Node->LeftExpToken) && Self(Self, Node->RightExpToken);
      default:
        return false;
    }
  };
  for (const TDIRIDIByteEquality& Part : FKeyed) {
    if (!ReadsOnlySource(ReadsOnlySource, Part.Value)) return false;
  }
  return true;
}

void TDIRIDIKeyJoin::ClearBatch() {
  FindPlainColumns();
  FVisible.Made = false;
  FVisible.Weighed = false;
  FBatchCount = 0;
  FBatchProbed = false;
  FBatchEntry = -1;
  FBatchRecordSize = 0;
  FTakenSpan = {0, 0};
  FTakenStands = false;
}

void TDIRIDIKeyJoin::AddToBatch(TDIRIDIQueryManager& Query) {
  FBatchProbed = false;
  if (!MakeKeyFromColumns()) MakeKey(Query);
  const auto At = static_cast<std::size_t>(FBatchCount) * FKeyLength;
  if (FBatchKeys.size() < At + FKeyLength) FBatchKeys.resize(std::max(At + FKeyLength, FBatchKeys.size() * 2));
  std::copy_n(FKey.data(), FKeyLength, FBatchKeys.data() + At);
  ++FBatchCount;
}

void TDIRIDIKeyJoin::ProbeBatch() {
  FVisible.Made = false;
  FVisible.Weighed = false;
  FBatchEntry = -1;
  FBatchRecordSize = 0;
  FTakenSpan = {0, 0};
  FTakenStands = false;
  TDIRIDICursor& Target = FProbe->Cursor();
  const std::size_t Size = Target.RecordSize();
  const bool RecordsKept = Target.BlobFieldCount() == 0 && !Target.HasExpressionFields() && !Target.CachedUpdates();
  // When the target's other filters leave few records visible, the walk
  // of the index stops once it has found many more records than those:
  // the visible ones are then read and their keys matched instead.
  const bool AmongVisible = FBatchCount > 0 && RecordsKept && FKeyLength <= 8 && FProbe->KeysOrderAsBytes() &&
                            Target.FilterSet().AnyFilterActive() && Target.FilterBitmap() != nullptr;
  const std::size_t Most =
      AmongVisible ? static_cast<std::size_t>(tVisibleReadCost) *
                             static_cast<std::size_t>(Target.FilterBitmap()->TotalBitsSet()) +
                         1024
                   : SIZE_MAX;
  FBatchProbed = FBatchCount > 0 && FProbe->EqualKeysOfMany(FBatchKeys.data(), FKeyLength, FBatchCount, FKeyLength,
                                                            FBatchNumbers, FBatchSpans, Most);
  if (!FBatchProbed && AmongVisible && FBatchNumbers.size() > Most) {
    ProbeBatchAmongVisible(Size, RecordsKept);
    return;
  }
  // The records found are read too, in the order of their keys, when they
  // are few (about one per key) and their bytes are all the target's
  // columns give: a record read later then finds them here.
  if (FBatchProbed && FBatchNumbers.size() <= 2 * static_cast<std::size_t>(FBatchCount) + 16 &&
      FBatchNumbers.size() * Size <= kMostBatchRecordBytes && RecordsKept) {
    if (FProbe->ReadRecords(FBatchNumbers, Size, FBatchRecords)) {
      FBatchRecordSize = Size;
      LayOutInEntryOrder();
    } else {
      FBatchProbed = false;
    }
  }
  if (FBatchProbed) FBatchStamps = FProbe->Stamps();
}

void TDIRIDIKeyJoin::ProbeBatchAmongVisible(std::size_t Size, bool RecordsKept) {
  // The visible records as the target stands now (the bracket of
  // Unchanged takes other users' changes in first).
  TDIRIDIKeyProbe::TStamps Then = FProbe->Stamps();
  if (!FProbe->Unchanged(Then)) Then = FProbe->Stamps();
  TDIRIDICursor& Target = FProbe->Cursor();
  FAmong.clear();
  const TDIRIDISparseBitmap* Visible = Target.FilterSet().AnyFilterActive() ? Target.FilterBitmap() : nullptr;
  if (Visible != nullptr) {
    if (const std::vector<Integer>* List = Visible->ListMembers()) {
      FAmong.assign(List->begin(), List->end());
    } else {
      for (Integer Number = 0; Visible->NextBitSet(Number);) FAmong.push_back(Number);
      // The records found are tested against the visible ones again as
      // they are handed out: the set listed here serves as its flat copy.
      MakeVisibleCopy(Target, *Visible, &FAmong, Then);
    }
  }
  const bool Kept = RecordsKept && FAmong.size() * Size <= kMostBatchRecordBytes;
  FBatchProbed = FProbe->EqualKeysAmong(Then, FAmong, FBatchKeys.data(), FKeyLength, FBatchCount, FKeyLength,
                                        FBatchNumbers, FBatchSpans, Kept ? Size : 0, FBatchRecords);
  if (!FBatchProbed) return;
  ++tAmongVisibleBatches;
  if (Kept) {
    FBatchRecordSize = Size;
    LayOutInEntryOrder();
  }
  FBatchStamps = Then;
}

void TDIRIDIKeyJoin::LayOutInEntryOrder() {
  const auto Count = static_cast<std::size_t>(FBatchCount);
  const std::size_t Size = FBatchRecordSize;
  std::size_t Total = 0;
  for (std::size_t I = 0; I < Count; ++I) Total += FBatchSpans[I].second - FBatchSpans[I].first;
  // Keys that several entries share are copied once for each: only while
  // that stays about one record per entry.
  if (Size == 0 || Total > 2 * Count + 16 || Total * Size > kMostBatchRecordBytes) return;
  FEntryNumbers.resize(Total);
  FEntryRecords.resize(Total * Size);
  // The copies of the entries a few ahead are on their way while the
  // current one is copied.
  constexpr std::size_t kAhead = 8;
  const Byte* Records = FBatchRecords.data();
  std::size_t At = 0;
  for (std::size_t I = 0; I < Count; ++I) {
    if (I + kAhead < Count) {
      const TDIRIDIKeyProbe::TSpan Ahead = FBatchSpans[I + kAhead];
      if (Ahead.first < Ahead.second) {
        const Byte* From = Records + Ahead.first * Size;
        for (std::size_t Line = 0; Line < Size; Line += 64) __builtin_prefetch(From + Line);
      }
    }
    const TDIRIDIKeyProbe::TSpan Span = FBatchSpans[I];
    const std::size_t Length = Span.second - Span.first;
    FBatchSpans[I] = {At, At + Length};
    // An entry that found nothing copies nothing (and its arrays may be empty).
    if (Length == 0) continue;
    std::copy_n(FBatchNumbers.data() + Span.first, Length, FEntryNumbers.data() + At);
    std::memcpy(FEntryRecords.data() + At * Size, Records + Span.first * Size, Length * Size);
    At += Length;
  }
  FBatchNumbers.swap(FEntryNumbers);
  FBatchRecords.swap(FEntryRecords);
}

bool TDIRIDIKeyJoin::BatchRecord(Integer Number, Byte* Into, std::size_t Size) {
  if (FBatchRecordSize == 0 || Size != FBatchRecordSize || !FBatchProbed) return false;
  const auto First = FBatchNumbers.begin() + static_cast<std::ptrdiff_t>(FTakenSpan.first);
  const auto Last = FBatchNumbers.begin() + static_cast<std::ptrdiff_t>(FTakenSpan.second);
  const auto Found = std::lower_bound(First, Last, Number);
  if (Found == Last || *Found != Number) return false;
  // Matches found the target as it stood at the look-up when it took this
  // span: the table's stamps still being those says nothing was taken in
  // since, without asking the files again.
  const TDIRIDIKeyProbe::TStamps Now = FProbe->Stamps();
  const bool Stands = FTakenStands && Now.Data == FBatchStamps.Data && Now.Index == FBatchStamps.Index;
  if (!Stands && !FProbe->Unchanged(FBatchStamps)) return false;
  const auto At = static_cast<std::size_t>(Found - FBatchNumbers.begin());
  std::memcpy(Into, FBatchRecords.data() + At * Size, Size);
  TDIRIDICursor::PutRecordNo(Into, Number);
  return true;
}

std::span<const Integer> TDIRIDIKeyJoin::Matches(TDIRIDIQueryManager& Query) {
  const Integer Entry = std::exchange(FBatchEntry, -1);
  const bool FromBatch = FBatchProbed && Entry >= 0 && Entry < FBatchCount && FProbe->Unchanged(FBatchStamps);
  FTakenStands = FromBatch;
  if (FromBatch) {
    const TDIRIDIKeyProbe::TSpan Span = FBatchSpans[static_cast<std::size_t>(Entry)];
    FTakenSpan = Span;
    FNumbers.assign(FBatchNumbers.begin() + static_cast<std::ptrdiff_t>(Span.first),
                    FBatchNumbers.begin() + static_cast<std::ptrdiff_t>(Span.second));
  } else {
    // Another user's change taken in since the batch was looked up: the
    // rest of the batch is looked up afresh too.
    if (Entry >= 0) FBatchProbed = false;
    FTakenSpan = {0, 0};
    MakeKey(Query);
    FProbe->EqualKeys(FKey.data(), FKeyLength, FNumbers);
  }
  // The probe brought the cursor's view up to date: records that other
  // filters of the target keep out go before any is read.
  TDIRIDICursor& Cursor = FProbe->Cursor();
  if (!FNumbers.empty() && Cursor.FilterSet().AnyFilterActive()) {
    const TDIRIDISparseBitmap* Visible = Cursor.FilterBitmap();
    if (Visible == nullptr) {
      FNumbers.clear();
    } else if (const std::vector<Integer>* List = Visible->ListMembers()) {
      KeepListed(*List, FNumbers);
    } else if (FromBatch && KeepVisibleByCopy(Cursor, *Visible)) {
      // Kept through the batch's flat copy of the visible records.
    } else {
      // ANDed as sets: the visible ones are found a group of numbers at a
      // time, not by a search of the filter's tree per number.
      if (FCandidates == nullptr) {
        FCandidates = std::make_unique<TDIRIDISparseBitmap>();
        FCandidates->KeepSmallSetsAsLists();
      }
      TDIRIDISparseBitmap& Candidates = *FCandidates;
      Candidates.ClearBits();
      Candidates.SetBitCount(std::max(Visible->BitCount(), FNumbers.back()));
      Candidates.SetSortedBits(FNumbers.data(), static_cast<Integer>(FNumbers.size()));
      Candidates.AndBits(*Visible);
      if (const std::vector<Integer>* Kept = Candidates.ListMembers()) {
        FNumbers.assign(Kept->begin(), Kept->end());
      } else {
        FNumbers.clear();
        for (Integer Number = 0; Candidates.NextBitSet(Number);) FNumbers.push_back(Number);
      }
    }
  }
  if (!FTested.empty() && !FNumbers.empty()) {
    for (const TDIRIDIByteEquality& Part : FTested) Evaluate(Query, Part.Value);
    FProbe->KeepRecords(FNumbers, &TDIRIDIKeyJoin::PassesTested, this);
  }
  return FNumbers;
}

void TDIRIDIKeyJoin::MakeVisibleCopy(const TDIRIDICursor& Cursor, const TDIRIDISparseBitmap& Visible,
                                     const std::vector<Integer>* Members, const TDIRIDIKeyProbe::TStamps& Stamps) {
  TVisibleCopy& Copy = FVisible;
  const Integer BitCount = std::max<Integer>(Visible.BitCount(), 0);
  Copy.Words.assign(static_cast<std::size_t>(BitCount) / 64 + 1, 0);
  const auto Add = [&Copy, BitCount](Integer Number) {
    if (Number >= 1 && Number <= BitCount) {
      Copy.Words[static_cast<std::size_t>(Number) / 64] |= std::uint64_t{1} << (Number % 64);
    }
  };
  if (Members != nullptr) {
    for (const Integer Number : *Members) Add(Number);
  } else {
    for (Integer Number = 0; Visible.NextBitSet(Number);) Add(Number);
  }
  Copy.Of = &Visible;
  Copy.ViewStamp = Cursor.FilterViewStamp();
  Copy.BitCount = BitCount;
  Copy.Stamps = Stamps;
  Copy.Made = true;
}

bool TDIRIDIKeyJoin::VisibleCopyStands(const TDIRIDICursor& Cursor, const TDIRIDISparseBitmap& Visible) const {
  const TVisibleCopy& Copy = FVisible;
  const TDIRIDIKeyProbe::TStamps Now = FProbe->Stamps();
  return Copy.Made && Copy.Of == &Visible && Copy.ViewStamp == Cursor.FilterViewStamp() &&
         Copy.BitCount == std::max<Integer>(Visible.BitCount(), 0) && Copy.Stamps.Data == Now.Data &&
         Copy.Stamps.Index == Now.Index;
}

bool TDIRIDIKeyJoin::Shows(const TDIRIDICursor& Cursor, const TDIRIDISparseBitmap& Visible, Integer Number) const {
  if (Number < 1 || Number > FVisible.BitCount || !VisibleCopyStands(Cursor, Visible)) return Visible.BitSet(Number);
  return FVisible.Holds(Number);
}

bool TDIRIDIKeyJoin::KeepVisibleByCopy(const TDIRIDICursor& Cursor, const TDIRIDISparseBitmap& Visible) {
  TVisibleCopy& Copy = FVisible;
  const Integer BitCount = std::max<Integer>(Visible.BitCount(), 0);
  if (!VisibleCopyStands(Cursor, Visible)) {
    // The copy costs a word per 64 records and a step per visible one;
    // the tree's search costs a step per candidate. The batch's
    // candidates are weighed once against the set.
    if (!Copy.Weighed) {
      const std::size_t Candidates = FBatchNumbers.size();
      Copy.Weighed = true;
      Copy.Pays = Candidates >= kLeastCandidatesForCopy &&
                  static_cast<std::size_t>(BitCount) / 64 <= 4 * Candidates &&
                  static_cast<std::size_t>(Visible.TotalBitsSet()) <= Candidates;
    }
    if (!Copy.Pays) return false;
    MakeVisibleCopy(Cursor, Visible, nullptr, FBatchStamps);
  }
  std::size_t Kept = 0;
  for (const Integer Number : FNumbers) {
    const bool Shown = Number >= 1 && Number <= BitCount ? Copy.Holds(Number) : Visible.BitSet(Number);
    if (Shown) FNumbers[Kept++] = Number;
  }
  FNumbers.resize(Kept);
  return true;
}

bool TDIRIDIKeyJoin::PassesTested(void* Join, const Byte* Record) {
  for (const TDIRIDIByteEquality& Part : static_cast<TDIRIDIKeyJoin*>(Join)->FTested) {
    Byte Value[8] = {};
    bool Blank = true;
    ReadFieldData(*Part.Field, Record, Blank, Value);
    if (Blank != Part.Value->IsNull) return false;
    if (!Blank && std::memcmp(Value, Part.Value->Value(), Part.Field->DataSize) != 0) return false;
  }
  return true;
}

}  // namespace diridi
