#include "engine/cursor/find/key_probe.h"

#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/index/index_key_walk.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"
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

void TDIRIDIKeyProbe::EqualKeys(const Byte* Key, Word Length, std::vector<Integer>& Numbers) {
  Numbers.clear();
  if (Key == nullptr || Length == 0 || Length > FDefinition.KeySize) FCursor.RaiseBadArgument("Length");
  TReadBracket Bracket(FCursor);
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
      .VisitKeys(Key, Length, false,
                 [Collector](const Byte* PageKey, Integer RecordNumber) { return Collector->Visit(PageKey, RecordNumber); });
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
