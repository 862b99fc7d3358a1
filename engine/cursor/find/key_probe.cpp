#include "engine/cursor/find/key_probe.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor.h"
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

bool TDIRIDIKeyProbe::SeekEqualKeys(const Byte* Key, Word Length, std::vector<Integer>& Numbers) {
  // The key padded with the lowest bytes lies at or before the first key
  // that carries it (a non-unique key's RecordID suffix included): the
  // tree's own search over whole keys reaches the leaf that holds it.
  const Word KeySize = FTree->KeySize();
  std::copy_n(Key, Length, FSought.data());
  std::fill(FSought.begin() + Length, FSought.begin() + KeySize, Byte{0});
  TDIRIDIIndexPosition Position;
  TIndexPageRef Leaf;
  if (!FTree->FindKey(FSought.data(), KeySize, TDIRIDIIndexSearch::LowerBound, false, Position, Leaf)) return false;
  const Integer Used = FCursor.PhysicalRecordsUsed();
  Integer Entry = Position.KeyCounter;
  TDIRIDIVisitedPages Seen;
  while (Leaf) {
    if (!Seen.Enter(Leaf.Number())) FTree->RaiseCorrupt();
    const Integer Count = Leaf->NumberOfKeys();
    for (; Entry <= Count; ++Entry) {
      const int Result = std::memcmp(Leaf->GetKey(Entry), Key, Length);
      // Only the entry the search stopped on may lie below the key.
      if (Result < 0) continue;
      if (Result > 0) return true;
      const Integer Number = Leaf->GetRecordNumber(Entry);
      if (Number >= 1 && Number <= Used) Numbers.push_back(Number);
    }
    const Integer Next = Leaf->RightNumber();
    Leaf.Release();
    if (Next == 0) return true;
    Leaf = FTree->MustFetchPage(Next);
    if (!IsLeafPageType(Leaf->PageType())) FTree->RaiseCorrupt();
    Entry = 1;
  }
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
  if (Key == nullptr || Length == 0 || Length > FDefinition.KeySize) FCursor.RaiseBadArgument("Length");
  TReadBracket Bracket(FCursor);
  // Keys in the order of their bytes take the tree's search; a search that
  // found the table changed under it gives way to the walk, which reads
  // again what it must.
  bool Done = false;
  if (FTree->Comparer().Bytewise()) {
    Done = SeekEqualKeys(Key, Length, Numbers);
    if (!Done) Numbers.clear();
  }
  if (!Done) WalkEqualKeys(Key, Length, Numbers);
  // The keys of one value mostly come in record order already.
  if (!std::is_sorted(Numbers.begin(), Numbers.end())) std::sort(Numbers.begin(), Numbers.end());
}

void TDIRIDIKeyProbe::KeepRecords(std::vector<Integer>& Numbers, TRecordTest Keep, void* Context) {
  if (Numbers.empty()) return;
  TReadBracket Bracket(FCursor);
  TDIRIDITableManager& Table = *FCursor.TableManager();
  std::size_t Kept = 0;
  for (const Integer Number : Numbers) {
    TDIRIDIRecord* Stored = nullptr;
    // A read that finds the table changed meanwhile is made once more.
    if (!Table.GetRecord(&FCursor, Number, true, DIRIDI_DIRECTION_FORWARD, Stored)) {
      Table.GetRecord(nullptr, Number, true, DIRIDI_DIRECTION_FORWARD, Stored);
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
