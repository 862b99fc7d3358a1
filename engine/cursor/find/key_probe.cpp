#include "engine/cursor/find/key_probe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/editing/record_keys.h"
#include "engine/cursor/index/index_key_walk.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/index/visited_pages.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/index_page_format.h"
#include "engine/storage/table/key_encoding.h"
#include "engine/storage/table/record.h"

namespace diridi {

namespace {

// Ends a read bracket of the cursor on every path.
class TReadBracket {
 public:
  explicit TReadBracket(TDIRIDICursor& Cursor) : FCursor(Cursor) { FCursor.BeginTableRead(); }
  ~TReadBracket() {
    try {
      FCursor.ReadUnlockTable();
    } catch (...) {
    }
  }
  TReadBracket(const TReadBracket&) = delete;
  TReadBracket& operator=(const TReadBracket&) = delete;

 private:
  TDIRIDICursor& FCursor;
};

// The first Length bytes of A against those of B, as memcmp orders them.
// The keys a join seeks are mostly a few bytes long: a loop over them
// costs less than the call.
inline int ComparePrefix(const Byte* A, const Byte* B, Word Length) {
  if (Length > 16) return std::memcmp(A, B, Length);
  for (Word I = 0; I < Length; ++I) {
    if (A[I] != B[I]) return A[I] < B[I] ? -1 : 1;
  }
  return 0;
}

// Whether a record missing from the cache is read with the ones after it:
// only when the next record wanted lies just after it. The cursor's
// read-ahead runs from its own current record, not from the records a
// probe reads, so that records far apart would each read a run of records
// no one asked for.
constexpr Integer kNearRecords = 4;
inline bool ReadAheadFor(const std::vector<Integer>& Numbers, std::size_t At) {
  if (At + 1 >= Numbers.size()) return false;
  const Integer Step = Numbers[At + 1] - Numbers[At];
  return Step > 0 && Step <= kNearRecords;
}

// The first Length (at most 8) bytes of Key as a number that orders as
// they do, the first byte the highest.
inline std::uint64_t PrefixValue(const Byte* Key, Word Length) {
  std::uint64_t Value = 0;
  for (Word B = 0; B < Length; ++B) Value = (Value << 8) | Key[B];
  return Value << (8 * (8 - Length));
}

}  // namespace

TDIRIDIKeyProbe::TDIRIDIKeyProbe(TDIRIDICursor& Cursor, Integer IndexPos) : FCursor(Cursor), FIndexPos(IndexPos) {
  Cursor.CheckOpen();
  Cursor.CheckLocalOnly();
  TDIRIDITableManager* Table = Cursor.TableManager();
  if (IndexPos < 0 || IndexPos > Table->IndexCount() || Table->GetIndexDefinition(IndexPos).KeyFieldCount == 0) {
    Cursor.RaiseCursorError(DIRIDI_INVALIDINDEXNAME, {}, std::to_string(IndexPos));
  }
  FDefinition = Table->GetIndexDefinition(IndexPos);
  FTree = std::make_unique<TDIRIDIIndexTree>(&Table->IndexFile(), &Table->DataFile(), &Cursor);
  FTree->SelectIndex(IndexPos);
  FSought.assign(std::max<std::size_t>(FTree->KeySize(), 1), 0);
}

TDIRIDIKeyProbe::~TDIRIDIKeyProbe() = default;

Word TDIRIDIKeyProbe::PrefixLength(Integer FieldCount) const {
  TDIRIDITableManager& Table = *FCursor.TableManager();
  Integer Length = 0;
  const Integer Count = std::min<Integer>({FieldCount, FDefinition.KeyFieldCount, MaxKeyFields});
  for (Integer I = 0; I < Count; ++I) {
    const TDIRIDIFieldDefinition* Field =
        Table.GetFieldDefinitionByNumber(FDefinition.KeyFields[static_cast<std::size_t>(I)]);
    if (Field == nullptr) break;
    Length += 1 + GetFieldKeySize(Field->DataType, Field->DataSize);
  }
  return static_cast<Word>(std::min<Integer>(Length, FDefinition.KeySize));
}

void TDIRIDIKeyProbe::CollectEqual(TIndexPageRef& Leaf, Integer Entry, const Byte* Key, Word Length,
                                   std::vector<Integer>& Numbers, Integer* Stop) {
  const Integer Used = FCursor.PhysicalRecordsUsed();
  // The whole keys of an index are unique: one equal entry is all there is.
  const bool Whole = Length == FTree->KeySize();
  TDIRIDIVisitedPages Seen;
  if (Stop != nullptr) *Stop = 0;
  while (Leaf) {
    if (!Seen.Enter(Leaf.Number())) FTree->RaiseCorrupt();
    const Integer Count = Leaf->NumberOfKeys();
    for (; Entry <= Count; ++Entry) {
      const int Result = ComparePrefix(Leaf->GetKey(Entry), Key, Length);
      // Only the entry the search stopped on may lie below the key.
      if (Result < 0) continue;
      if (Result > 0) {
        if (Stop != nullptr) *Stop = Entry;
        return;
      }
      const Integer Number = Leaf->GetRecordNumber(Entry);
      if (Number >= 1 && Number <= Used) {
        if (FFirstFound.Leaf == 0) FFirstFound = {Leaf.Number(), Entry, Number};
        Numbers.push_back(Number);
      }
      if (Whole) {
        if (Stop != nullptr && Entry < Count) *Stop = Entry + 1;
        return;
      }
    }
    const Integer Next = Leaf->RightNumber();
    if (Next == 0) return;
    Leaf.Release();
    Leaf = FTree->MustFetchPage(Next);
    if (!IsLeafPageType(Leaf->PageType())) FTree->RaiseCorrupt();
    Entry = 1;
  }
}

bool TDIRIDIKeyProbe::SeekEqualKeys(const Byte* Key, Word Length, std::vector<Integer>& Numbers) {
  TIndexPageRef Leaf;
  Integer Stop = 0;
  return SeekEqualKeysFrom(Leaf, Stop, Key, Length, Numbers);
}

bool TDIRIDIKeyProbe::SeekEqualKeysFrom(TIndexPageRef& Leaf, Integer& Stop, const Byte* Key, Word Length,
                                        std::vector<Integer>& Numbers) {
  // The key padded with the lowest bytes lies at or before the first key
  // that carries it (a non-unique key's RecordID suffix included): the
  // tree's own search over whole keys reaches the leaf that holds it.
  const Word KeySize = FTree->KeySize();
  std::copy_n(Key, Length, FSought.data());
  std::fill(FSought.begin() + Length, FSought.begin() + KeySize, Byte{0});
  const Integer Held = Leaf ? Leaf->NumberOfKeys() : 0;
  // The last walk stopped on entry Stop of Leaf, the first above a lower
  // key: the first at or above this one lies there or after it, in this
  // leaf when its last key is at or above the padded key. It is sought in
  // steps that double from there, as the keys of a batch mostly lie close.
  if (Stop >= 1 && Stop <= Held && std::memcmp(Leaf->GetKey(Held), FSought.data(), KeySize) >= 0) {
    const auto Below = [&](Integer Entry) { return std::memcmp(Leaf->GetKey(Entry), FSought.data(), KeySize) < 0; };
    Integer Low = Stop;  // the last entry known below, once Below(Stop)
    Integer Entry = Stop;
    if (Below(Stop)) {
      Integer Step = 1;
      while (Low + Step < Held && Below(Low + Step)) {
        Low += Step;
        Step *= 2;
      }
      // Below(Low) holds, and Low + Step (or Held) is at or above the key.
      Integer High = std::min(Low + Step, Held);
      while (High - Low > 1) {
        const Integer Middle = Low + (High - Low) / 2;
        if (Below(Middle)) {
          Low = Middle;
        } else {
          High = Middle;
        }
      }
      Entry = High;
    }
    CollectEqual(Leaf, Entry, Key, Length, Numbers, &Stop);
    return true;
  }
  // A leaf whose first key is at or below the padded key and whose last
  // key is at or above it holds the first key that carries it, if any.
  if (Leaf && Leaf->NumberOfKeys() > 0 && std::memcmp(Leaf->GetKey(1), FSought.data(), KeySize) <= 0 &&
      std::memcmp(Leaf->GetKey(Leaf->NumberOfKeys()), FSought.data(), KeySize) >= 0) {
    bool Found = false;
    const Integer Entry =
        FTree->SearchIndexPage(*Leaf, FSought.data(), KeySize, TDIRIDIIndexSearch::LowerBound, Found);
    CollectEqual(Leaf, std::max<Integer>(Entry, 1), Key, Length, Numbers, &Stop);
    return true;
  }
  Leaf.Release();
  Stop = 0;
  TDIRIDIIndexPosition Position;
  if (!FTree->FindKey(FSought.data(), KeySize, TDIRIDIIndexSearch::LowerBound, false, Position, Leaf)) return false;
  CollectEqual(Leaf, Position.KeyCounter, Key, Length, Numbers, &Stop);
  return true;
}

void TDIRIDIKeyProbe::WalkEqualKeys(const Byte* Key, Word Length, std::vector<Integer>& Numbers) {
  TDIRIDITableManager& Table = *FCursor.TableManager();
  const Integer Used = FCursor.PhysicalRecordsUsed();
  // The visitor holds one pointer, so that it needs no heap of its own.
  struct TCollect {
    const TDIRIDIIndexTree& Tree;
    const Byte* Key;
    Word Length;
    Integer Used;
    std::vector<Integer>& Numbers;
    bool Visit(const Byte* PageKey, Integer RecordNumber) const {
      if (Tree.CompareKeys(PageKey, Key, Length) != 0) return false;
      if (RecordNumber >= 1 && RecordNumber <= Used) Numbers.push_back(RecordNumber);
      return true;
    }
  } const Collect{*FTree, Key, Length, Used, Numbers};
  const TCollect* Collector = &Collect;
  TDIRIDIIndexKeyWalk(*FTree, Table.IndexFile(), &FCursor)
      .VisitKeys(Key, Length, false, [Collector](const Byte* PageKey, Integer RecordNumber) {
        return Collector->Visit(PageKey, RecordNumber);
      });
}

void TDIRIDIKeyProbe::EqualKeys(const Byte* Key, Word Length, std::vector<Integer>& Numbers) {
  Numbers.clear();
  FFirstFound = {};
  if (Key == nullptr || Length == 0 || Length > FDefinition.KeySize) FCursor.RaiseBadArgument("Length");
  TReadBracket Bracket(FCursor);
  // Keys in the order of their bytes take the tree's search; a search that
  // found the table changed under it gives way to the walk, which reads
  // again what it must.
  bool Done = false;
  if (FTree->Comparer().Bytewise()) {
    Done = SeekEqualKeys(Key, Length, Numbers);
    if (!Done) {
      Numbers.clear();
      FFirstFound = {};
    }
  }
  if (!Done) WalkEqualKeys(Key, Length, Numbers);
  // The keys of one value mostly come in record order already.
  if (!std::is_sorted(Numbers.begin(), Numbers.end())) std::sort(Numbers.begin(), Numbers.end());
}

bool TDIRIDIKeyProbe::EqualKeysOfMany(const Byte* Keys, std::size_t Stride, Integer Count, Word Length,
                                      std::vector<Integer>& Numbers, std::vector<TSpan>& Spans,
                                      std::size_t MostNumbers) {
  if (Count < 0 || (Count > 0 && (Keys == nullptr || Length == 0 || Length > FDefinition.KeySize)))
    FCursor.RaiseBadArgument("Length");
  const auto Many = static_cast<std::size_t>(Count);
  Numbers.clear();
  Spans.assign(Many, TSpan{0, 0});
  const auto Sorted = [&Numbers](std::size_t From) {
    // The keys of one value mostly come in record order already.
    if (!std::is_sorted(Numbers.begin() + static_cast<std::ptrdiff_t>(From), Numbers.end()))
      std::sort(Numbers.begin() + static_cast<std::ptrdiff_t>(From), Numbers.end());
  };
  if (!FTree->Comparer().Bytewise()) {
    // The keys' bytes say nothing of their order: each is looked up alone.
    for (std::size_t I = 0; I < Many; ++I) {
      EqualKeys(Keys + I * Stride, Length, FOne);
      Spans[I] = {Numbers.size(), Numbers.size() + FOne.size()};
      Numbers.insert(Numbers.end(), FOne.begin(), FOne.end());
    }
    return true;
  }
  // The keys in the order of their bytes (equal ones together): keys of
  // up to 8 bytes are sorted as numbers, their bytes the high ones first.
  FOrder.resize(Many);
  if (Length <= 8) {
    FSortKeys.resize(Many);
    for (std::size_t I = 0; I < Many; ++I) {
      FSortKeys[I] = {PrefixValue(Keys + I * Stride, Length), static_cast<Integer>(I)};
    }
    std::sort(FSortKeys.begin(), FSortKeys.end());
    for (std::size_t I = 0; I < Many; ++I) FOrder[I] = FSortKeys[I].second;
  } else {
    for (std::size_t I = 0; I < Many; ++I) FOrder[I] = static_cast<Integer>(I);
    std::sort(FOrder.begin(), FOrder.end(), [Keys, Stride, Length](Integer A, Integer B) {
      return std::memcmp(Keys + static_cast<std::size_t>(A) * Stride, Keys + static_cast<std::size_t>(B) * Stride,
                         Length) < 0;
    });
  }
  TReadBracket Bracket(FCursor);
  TIndexPageRef Leaf;
  Integer Stop = 0;
  const Byte* Last = nullptr;
  std::size_t LastAt = 0;
  for (const Integer At : FOrder) {
    const auto Index = static_cast<std::size_t>(At);
    const Byte* Key = Keys + Index * Stride;
    if (Last != nullptr && std::memcmp(Last, Key, Length) == 0) {
      Spans[Index] = Spans[LastAt];
      continue;
    }
    const std::size_t From = Numbers.size();
    if (!SeekEqualKeysFrom(Leaf, Stop, Key, Length, Numbers) || Numbers.size() > MostNumbers) return false;
    Sorted(From);
    Spans[Index] = {From, Numbers.size()};
    Last = Key;
    LastAt = Index;
  }
  return true;
}

bool TDIRIDIKeyProbe::KeysOrderAsBytes() const { return FTree->Comparer().Bytewise(); }

bool TDIRIDIKeyProbe::EqualKeysAmong(const TStamps& Then, const std::vector<Integer>& Among, const Byte* Keys,
                                     std::size_t Stride, Integer Count, Word Length, std::vector<Integer>& Numbers,
                                     std::vector<TSpan>& Spans, std::size_t Size, std::vector<Byte>& Records) {
  if (Count < 0 || (Count > 0 && Keys == nullptr) || Length == 0 || Length > 8 || Length > FDefinition.KeySize ||
      !KeysOrderAsBytes()) {
    FCursor.RaiseBadArgument("Length");
  }
  Numbers.clear();
  Records.clear();
  Spans.assign(static_cast<std::size_t>(Count), TSpan{0, 0});
  FKeyed.clear();
  TReadBracket Bracket(FCursor);
  const TStamps Now = Stamps();
  if (Now.Data != Then.Data || Now.Index != Then.Index) return false;
  TDIRIDITableManager& Table = *FCursor.TableManager();
  const Integer Used = FCursor.PhysicalRecordsUsed();
  // Each record padded to the cursor's record size, as the key is built
  // from (and a record read hands out) the whole record.
  const std::size_t Whole = std::max<std::size_t>(Size, static_cast<std::size_t>(FCursor.RecordSize()));
  FRead.assign(Whole, Byte{0});
  std::vector<Byte> Read;
  for (const Integer Number : Among) {
    if (Number < 1 || Number > Used) continue;
    TDIRIDIRecord* Stored = nullptr;
    // Records far apart: a read-ahead would mostly read records not asked for.
    if (!Table.GetRecord(&FCursor, Number, false, DIRIDI_DIRECTION_FORWARD, Stored)) return false;
    if (Stored == nullptr) FCursor.RaiseCursorError(DIRIDI_READERR);
    const bool InUse = Stored->Status() != RecordStatusFree;
    if (InUse) {
      const auto Length = std::min(static_cast<std::size_t>(std::max<Integer>(Stored->Size(), 0)), Whole);
      std::memcpy(FRead.data(), Stored->Buffer(), Length);
      std::fill(FRead.begin() + static_cast<std::ptrdiff_t>(Length), FRead.end(), Byte{0});
    }
    Table.PutRecord(Stored);
    if (!InUse) continue;
    BuildRecordKey(Table, FDefinition, FRead.data(), FSought.data());
    FKeyed.push_back({PrefixValue(FSought.data(), Length), Number, static_cast<std::uint32_t>(FKeyed.size())});
    if (Size > 0) Read.insert(Read.end(), FRead.begin(), FRead.begin() + static_cast<std::ptrdiff_t>(Size));
  }
  // In key order, each key's records in ascending order.
  std::sort(FKeyed.begin(), FKeyed.end(), [](const TKeyedRecord& A, const TKeyedRecord& B) {
    return A.Key != B.Key ? A.Key < B.Key : A.Number < B.Number;
  });
  Numbers.reserve(FKeyed.size());
  for (const TKeyedRecord& Record : FKeyed) Numbers.push_back(Record.Number);
  if (Size > 0) {
    Records.resize(FKeyed.size() * Size);
    for (std::size_t I = 0; I < FKeyed.size(); ++I) {
      std::memcpy(Records.data() + I * Size, Read.data() + std::size_t{FKeyed[I].At} * Size, Size);
    }
  }
  for (std::size_t I = 0; I < static_cast<std::size_t>(Count); ++I) {
    const std::uint64_t Key = PrefixValue(Keys + I * Stride, Length);
    const auto First = std::lower_bound(FKeyed.begin(), FKeyed.end(), Key,
                                        [](const TKeyedRecord& A, std::uint64_t K) { return A.Key < K; });
    const auto Last = std::upper_bound(First, FKeyed.end(), Key,
                                       [](std::uint64_t K, const TKeyedRecord& A) { return K < A.Key; });
    Spans[I] = {static_cast<std::size_t>(First - FKeyed.begin()), static_cast<std::size_t>(Last - FKeyed.begin())};
  }
  return true;
}

bool TDIRIDIKeyProbe::ReadRecords(const std::vector<Integer>& Numbers, std::size_t Size, std::vector<Byte>& Records) {
  Records.assign(Numbers.size() * Size, Byte{0});
  if (Numbers.empty()) return true;
  TReadBracket Bracket(FCursor);
  TDIRIDITableManager& Table = *FCursor.TableManager();
  const Integer Used = FCursor.PhysicalRecordsUsed();
  Byte* Into = Records.data();
  for (std::size_t At = 0; At < Numbers.size(); ++At) {
    const Integer Number = Numbers[At];
    if (Number >= 1 && Number <= Used) {
      TDIRIDIRecord* Stored = nullptr;
      if (!Table.GetRecord(&FCursor, Number, ReadAheadFor(Numbers, At), DIRIDI_DIRECTION_FORWARD, Stored)) {
        return false;
      }
      if (Stored == nullptr) FCursor.RaiseCursorError(DIRIDI_READERR);
      std::memcpy(Into, Stored->Buffer(), std::min(static_cast<std::size_t>(std::max<Integer>(Stored->Size(), 0)), Size));
      Table.PutRecord(Stored);
    }
    Into += Size;
  }
  return true;
}

TDIRIDIKeyProbe::TStamps TDIRIDIKeyProbe::Stamps() const {
  const TDIRIDITableManager& Table = *FCursor.TableManager();
  return {Table.LastDataUpdateStamp(), Table.LastIndexUpdateStamp()};
}

bool TDIRIDIKeyProbe::Unchanged(const TStamps& Then) {
  TReadBracket Bracket(FCursor);
  const TStamps Now = Stamps();
  return Now.Data == Then.Data && Now.Index == Then.Index;
}

void TDIRIDIKeyProbe::KeepRecords(std::vector<Integer>& Numbers, TRecordTest Keep, void* Context) {
  if (Numbers.empty()) return;
  TReadBracket Bracket(FCursor);
  TDIRIDITableManager& Table = *FCursor.TableManager();
  std::size_t Kept = 0;
  for (std::size_t At = 0; At < Numbers.size(); ++At) {
    const Integer Number = Numbers[At];
    const bool ReadAhead = ReadAheadFor(Numbers, At);
    TDIRIDIRecord* Stored = nullptr;
    // A read that finds the table changed meanwhile is made once more.
    if (!Table.GetRecord(&FCursor, Number, ReadAhead, DIRIDI_DIRECTION_FORWARD, Stored)) {
      Table.GetRecord(nullptr, Number, ReadAhead, DIRIDI_DIRECTION_FORWARD, Stored);
    }
    if (Stored == nullptr) FCursor.RaiseCursorError(DIRIDI_READERR);
    bool Passes = false;
    try {
      Passes = Stored->Status() != RecordStatusFree && Keep(Context, Stored->Buffer());
    } catch (...) {
      Table.PutRecord(Stored);
      throw;
    }
    Table.PutRecord(Stored);
    if (Passes) Numbers[Kept++] = Number;
  }
  Numbers.resize(Kept);
}

}  // namespace diridi
