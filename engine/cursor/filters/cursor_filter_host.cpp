#include "engine/cursor/filters/cursor_filter_host.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/blobs/blob_expression_value.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/find/key_probe.h"
#include "engine/cursor/fulltext/text_word_lists.h"
#include "engine/cursor/index/index_key_walk.h"
#include "engine/cursor/records/field_data.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/buffered_file.h"
#include "engine/storage/table/data_header.h"
#include "engine/storage/table/record.h"

namespace diridi {
namespace {

TDIRIDITextIndexSettings TextSettings(TDIRIDICursor& Cursor) {
  TDIRIDITextIndexSettings Settings;
  Settings.TableName = Cursor.TableName();
  Settings.LocaleID = Cursor.LocaleID();
  Settings.StopWords = &Cursor.TextStopWords();
  Settings.SpaceChars = Cursor.TextSpaceChars();
  Settings.IncludeChars = Cursor.TextIncludeChars();
  return Settings;
}

// Handed to the cache for every record of a batch after the first: a
// miss then reads nothing and ends the batch, so that no read (nor the
// change detection before it, which may drop the cache) happens while
// records are held. The record that missed is read on its own.
class THitsOnly : public TDIRIDITableFileCursor {
 public:
  Integer GetRecordsToReadAhead(Byte) override { return 1; }
  Integer GetBlocksToReadAhead(Byte) override { return 1; }
  bool ReadLockTableChanged() override { return true; }
  void DoLog(const AnsiString&) override {}
};

// Records held at once, at most; a cache of few buffers holds fewer.
constexpr Integer kMaxHeldRecords = 32;

}  // namespace

TDIRIDICursorFilterHost::TDIRIDICursorFilterHost(TDIRIDICursor& Cursor) : FCursor(Cursor) {
  const char* Map = GetEngineManager().GetLocaleCharMap(Cursor.LocaleID());
  std::copy_n(Map, FCharMap.size(), FCharMap.begin());
}

TDIRIDICursorFilterHost::~TDIRIDICursorFilterHost() = default;

TDIRIDITableManager& TDIRIDICursorFilterHost::Table() { return *FCursor.TableManager(); }

TDIRIDIBaseObject* TDIRIDICursorFilterHost::FilterCursor() { return &FCursor; }
AnsiString TDIRIDICursorFilterHost::FilterTableName() { return FCursor.ProperTableName(); }
AnsiString TDIRIDICursorFilterHost::FilterDatabaseName() { return FCursor.ProperDatabaseName(); }
Integer TDIRIDICursorFilterHost::PhysicalRecordsUsed() { return FCursor.PhysicalRecordsUsed(); }
Integer TDIRIDICursorFilterHost::RecordCount() { return Table().RecordCount(); }
Integer TDIRIDICursorFilterHost::PhysicalRecordSize() { return Table().RecordSize(); }
Integer TDIRIDICursorFilterHost::RecordSize() { return Table().RecordSize(); }
Cardinal TDIRIDICursorFilterHost::FilterLocaleID() { return static_cast<Cardinal>(FCursor.LocaleID()); }
const TDIRIDILocaleCharMap& TDIRIDICursorFilterHost::FilterCharMap() { return FCharMap; }

const TDIRIDIFieldDefinition* TDIRIDICursorFilterHost::FilterField(Word FieldNum) {
  if (FieldNum == RecordIDFieldNumber) return Table().GetFieldDefinitionByPos(-1);
  if (FieldNum == RecordHashFieldNumber) return Table().GetFieldDefinitionByPos(-2);
  return Table().GetFieldDefinitionByNumber(FieldNum);
}

const TDIRIDIFieldDefinition* TDIRIDICursorFilterHost::FilterFieldByName(const AnsiString& FieldName) {
  return Table().GetFieldDefinitionByName(FieldName);
}

Integer TDIRIDICursorFilterHost::FilterIndexCount() { return Table().IndexFile().IndexCount(); }

const TDIRIDIIndexDefinition& TDIRIDICursorFilterHost::FilterIndexDefinition(Integer IndexPos) {
  return Table().GetIndexDefinition(IndexPos);
}

Integer TDIRIDICursorFilterHost::CurrentIndexPos() { return FCursor.IndexPos(); }

void TDIRIDICursorFilterHost::SwitchFilterIndex(Integer IndexPos) {
  FCursor.SelectIndexPos(static_cast<Byte>(IndexPos));
}

TDIRIDIIndexTree* TDIRIDICursorFilterHost::CurrentTree() {
  const Integer IndexPos = FCursor.IndexPos();
  if (!IsStoredIndexSlot(IndexPos, Table().IndexFile().IndexCount())) return nullptr;
  if (FTree == nullptr || FTreeIndexPos != IndexPos) {
    FTree = std::make_unique<TDIRIDIIndexTree>(&Table().IndexFile(), &Table().DataFile(), &FCursor);
    FTree->SelectIndex(IndexPos);
    FTreeIndexPos = IndexPos;
  }
  return FTree.get();
}

Integer TDIRIDICursorFilterHost::CompareFilterKeys(const Byte* Key1, const Byte* Key2, Word Length) {
  TDIRIDIIndexTree* Tree = CurrentTree();
  if (Tree != nullptr) return Tree->CompareKeys(Key1, Key2, Length);
  const int Result = std::memcmp(Key1, Key2, Length);
  return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
}

Integer TDIRIDICursorFilterHost::KeysBefore(const Byte* Key, Word Length, bool AfterEqual) {
  TDIRIDIIndexTree* Tree = CurrentTree();
  if (Tree == nullptr) return 0;
  return TDIRIDIIndexKeyWalk(*Tree, Table().IndexFile(), &FCursor).KeysBefore(Key, Length, AfterEqual);
}

bool TDIRIDICursorFilterHost::KeysCountedByDescent() {
  const TDIRIDIIndexTree* Tree = CurrentTree();
  return Tree != nullptr && !Tree->NoKeyStatistics();
}

void TDIRIDICursorFilterHost::VisitKeys(const Byte* Key, Word Length, bool AfterEqual,
                                        const TDIRIDIKeyVisitor& Visitor) {
  TDIRIDIIndexTree* Tree = CurrentTree();
  if (Tree == nullptr) return;
  TDIRIDIIndexKeyWalk Walk(*Tree, Table().IndexFile(), &FCursor);
  Walk.VisitKeys(Key, Length, AfterEqual, Visitor);
  const TDIRIDIIndexKeyWalk::TFirstVisited& First = Walk.FirstVisited();
  FCursor.NoteFilterWalkStart(First.Leaf, First.Entry, First.RecordNumber);
  // A hint only: the record a view of the walked keys shows first is read
  // soon after, and its cache slot starts loading now.
  if (First.Leaf != 0) Table().DataFile().PrefetchBuffer(First.RecordNumber);
}

bool TDIRIDICursorFilterHost::FindEqualKeys(Integer IndexPos, const Byte* Key, Word Length,
                                            std::vector<Integer>& Numbers) {
  if (!IsStoredIndexSlot(IndexPos, Table().IndexFile().IndexCount())) return false;
  if (FProbe == nullptr || FProbe->IndexPos() != IndexPos) {
    FProbe = std::make_unique<TDIRIDIKeyProbe>(FCursor, IndexPos);
  }
  FProbe->EqualKeys(Key, Length, Numbers);
  // As a walk does: a start in another index is none for the cursor.
  const TDIRIDIKeyProbe::TFirstFound First =
      IndexPos == FCursor.IndexPos() ? FProbe->FirstFound() : TDIRIDIKeyProbe::TFirstFound{};
  FCursor.NoteFilterWalkStart(First.Leaf, First.Entry, First.RecordNumber);
  return true;
}

void TDIRIDICursorFilterHost::BuildRecordKey(const Byte* RecordBuffer, Byte* Key) {
  FCursor.GetKeyValues(RecordBuffer, Key);
}

const Byte* TDIRIDICursorFilterHost::ReadPhysicalRecord(Integer RecordNumber) {
  TDIRIDIRecord* Stored = nullptr;
  // A read that finds the table changed meanwhile is made once more.
  if (!Table().GetRecord(&FCursor, RecordNumber, true, DIRIDI_DIRECTION_FORWARD, Stored)) {
    Table().GetRecord(nullptr, RecordNumber, true, DIRIDI_DIRECTION_FORWARD, Stored);
  }
  if (Stored == nullptr) FCursor.RaiseCursorError(DIRIDI_READERR);
  const bool Free = Stored->Status() == RecordStatusFree;
  if (!Free) {
    FRecord.assign(Stored->Buffer(), Stored->Buffer() + Stored->Size());
    TDIRIDICursor::PutRecordNo(FRecord.data(), RecordNumber);
  }
  Table().PutRecord(Stored);
  return Free ? nullptr : FRecord.data();
}

void TDIRIDICursorFilterHost::VisitPhysicalRecord(Integer RecordNumber, TRecordVisit Visit, void* Context) {
  // A blob field is read through the record's number, which the stored
  // bytes need not hold: such records are copied and numbered.
  if (Table().HasBlobFields()) {
    Visit(Context, ReadPhysicalRecord(RecordNumber));
    return;
  }
  TDIRIDIRecord* Stored = nullptr;
  if (!Table().GetRecord(&FCursor, RecordNumber, true, DIRIDI_DIRECTION_FORWARD, Stored)) {
    Table().GetRecord(nullptr, RecordNumber, true, DIRIDI_DIRECTION_FORWARD, Stored);
  }
  if (Stored == nullptr) FCursor.RaiseCursorError(DIRIDI_READERR);
  struct TGiveBack {
    TDIRIDITableManager& Table;
    TDIRIDIRecord* Record;
    ~TGiveBack() { Table.PutRecord(Record); }
  } GiveBack{Table(), Stored};
  Visit(Context, Stored->Status() == RecordStatusFree ? nullptr : Stored->Buffer());
}

Integer TDIRIDICursorFilterHost::HoldPhysicalRecords(const Integer* Numbers, Integer Count, const Byte** Buffers) {
  ReleasePhysicalRecords();
  // Blob fields are read through the record's number (see above).
  if (Table().HasBlobFields()) return 0;
  // Held buffers cannot be recycled: a quarter of the cache at most, so
  // that holding them never makes the cache grow.
  Count = std::min({Count, kMaxHeldRecords, Table().DataFile().BufferCapacity() / 4});
  if (Count <= 0) return 0;
  if (FHeld.capacity() < static_cast<std::size_t>(kMaxHeldRecords)) FHeld.reserve(kMaxHeldRecords);
  THitsOnly HitsOnly;
  for (Integer I = 0; I < Count; ++I) {
    TDIRIDIRecord* Stored = nullptr;
    try {
      if (I == 0) {
        // The first goes as a single read does: the read lock and change
        // detection on a miss, a refresh answered by one more read.
        if (!Table().GetRecord(&FCursor, Numbers[0], true, DIRIDI_DIRECTION_FORWARD, Stored)) {
          Table().GetRecord(nullptr, Numbers[0], true, DIRIDI_DIRECTION_FORWARD, Stored);
        }
      } else if (!Table().GetRecord(&HitsOnly, Numbers[I], false, DIRIDI_DIRECTION_NONE, Stored)) {
        break;
      }
    } catch (...) {
      // A damaged block: its own read raises the error in turn.
      break;
    }
    if (Stored == nullptr) break;
    FHeld.push_back(Stored);
    Buffers[I] = Stored->Status() == RecordStatusFree ? nullptr : Stored->Buffer();
  }
  return static_cast<Integer>(FHeld.size());
}

void TDIRIDICursorFilterHost::ReleasePhysicalRecords() {
  for (TDIRIDIRecord* Held : FHeld) Table().PutRecord(Held);
  FHeld.clear();
}

// A run is read from the data file itself, past the cache, only where the
// file holds what the cache would show this session:
// - inside the cursor's read bracket, under the table's read lock (taken
//   here as a cache miss takes it, with its change detection; a strict
//   session holds it already), so that no other process writes meanwhile
//   and the cache holds nothing older than the file;
// - with no changed block waiting to be written: changes not yet written
//   (a transaction's above all) live in the cache only;
// - without blob fields, whose values are read through the record number;
// - within the records the file holds.
// The file's records are deciphered as the cache deciphers them.
Integer TDIRIDICursorFilterHost::ReadPhysicalRun(Integer First, Integer Count, const Byte** Buffers) {
  if (FReadDepth == 0 || Count <= 0 || First < 1 || FCursor.IsRemote()) return 0;
  TDIRIDITableManager& Manager = Table();
  if (Manager.HasBlobFields()) return 0;
  TDIRIDIDataFile& Data = Manager.DataFile();
  if (Data.WriteBufferCount() > 0) return 0;
  FCursor.ReadLockTableChanged();
  // Change detection may have brought a changed header.
  if (Data.WriteBufferCount() > 0) return 0;
  Count = static_cast<Integer>(std::min<LargeInt>(Count, LargeInt{Data.GetIOBlocksUsed()} - First + 1));
  if (Count <= 0) return 0;
  const Integer Length = Data.GetIOBlockSize();
  if (Length < RecordHeaderSize) return 0;
  const std::size_t Bytes = static_cast<std::size_t>(Count) * static_cast<std::size_t>(Length);
  if (FRun.size() < Bytes) FRun.resize(Bytes);
  try {
    Data.ReadRecordsStraight(First, Count, FRun.data());
  } catch (const EDIRIDIAbort&) {
    throw;
  } catch (...) {
    // The one-by-one reads meet the same fault and report it as they do.
    return 0;
  }
  for (Integer I = 0; I < Count; ++I) {
    const Byte* Record = FRun.data() + static_cast<std::size_t>(I) * static_cast<std::size_t>(Length);
    Buffers[I] = Record[0] == RecordStatusFree ? nullptr : Record;
  }
  return Count;
}

void TDIRIDICursorFilterHost::PrefetchPhysicalRecords(const Integer* Numbers, Integer Count) {
  const TDIRIDIDataFile& Data = Table().DataFile();
  for (Integer I = 0; I < Count; ++I) Data.PrefetchBuffer(Numbers[I]);
}

void TDIRIDICursorFilterHost::ReadFilterField(const Byte* RecordBuffer, TDIRIDIExprToken& FieldToken) {
  const TDIRIDIFieldDefinition* Field = FilterField(FieldToken.FieldNumber);
  if (Field == nullptr) FCursor.RaiseCursorError(DIRIDI_OUTOFRANGE, FieldToken.FieldName);
  if (Field->DataType == DIRIDI_BLOB) {
    ReadBlobExpressionValue(FCursor, *Field, Field->FieldNum, RecordBuffer, true, FieldToken);
    return;
  }
  FieldToken.SetDataSize(std::max<Integer>(Field->DataSize, 1));
  bool Blank = true;
  ReadFieldData(*Field, RecordBuffer, Blank, FieldToken.Value());
  FieldToken.IsNull = Blank;
  if (Field->DataType == DIRIDI_STRING) {
    const auto* Text = reinterpret_cast<const char*>(FieldToken.Value());
    const Integer Length = Blank ? 0 : static_cast<Integer>(strnlen(Text, Field->DataSize));
    FieldToken.Value()[Length] = 0;
    FieldToken.SetDataSize(Length + 1);
  }
}

bool TDIRIDICursorFilterHost::StrictChangeDetection() { return FCursor.SessionManager()->StrictChangeDetection(); }

// The cursor's read bracket: a strict session holds the table's read lock
// for the whole of it; otherwise the first read that misses the cache
// takes it and it stays until the bracket ends. Only the outermost of
// nested filter operations opens and closes the bracket.
void TDIRIDICursorFilterHost::LockFilterRead() {
  if (FReadDepth++ == 0) FCursor.BeginTableRead();
}

void TDIRIDICursorFilterHost::UnlockFilterRead() {
  if (FReadDepth == 0 || --FReadDepth > 0) return;
  FCursor.ReadUnlockTable();
}

// Called only outside strict change detection: the lock a read took goes,
// and the next read that misses the cache takes it again.
void TDIRIDICursorFilterHost::ReleaseReadLock() {
  if (FReadDepth > 0) FCursor.ReadUnlockTable();
}

Word TDIRIDICursorFilterHost::MaxReadLockCount() { return GetEngineManager().MaxReadLockCount(); }
Byte TDIRIDICursorFilterHost::FilterIndexThreshhold() { return GetEngineManager().FilterIndexThreshhold(); }

bool TDIRIDICursorFilterHost::IsTextIndexField(Word FieldNum) {
  const TDIRIDIIndexDefinition& Text = Table().GetIndexDefinition(TextIndexPos);
  for (Integer I = 0; I < Text.KeyFieldCount && I < MaxKeyFields; ++I) {
    if (Text.KeyFields[static_cast<size_t>(I)] == FieldNum) return true;
  }
  return false;
}

void TDIRIDICursorFilterHost::BuildFieldWordList(std::string_view Text, std::vector<AnsiString>& Words) {
  TDIRIDILocaleStringList List;
  BuildSearchWordList(TextSettings(FCursor), {}, Text, List);
  for (Integer I = 0; I < List.Count(); ++I) Words.push_back(List.GetString(I));
}

bool TDIRIDICursorFilterHost::IsStopWord(const AnsiString& Word) {
  return diridi::IsStopWord(TextSettings(FCursor), Word);
}

bool TDIRIDICursorFilterHost::StopWordBeginsWith(const AnsiString& Prefix) {
  const TDIRIDILocaleStringList& StopWords = FCursor.TextStopWords();
  AnsiString Upper = Prefix;
  LocaleUpperCase(FilterLocaleID(), Upper);
  for (Integer I = 0; I < StopWords.Count(); ++I) {
    AnsiString Word = StopWords.GetString(I);
    LocaleUpperCase(FilterLocaleID(), Word);
    if (Word.compare(0, Upper.size(), Upper) == 0) return true;
  }
  return false;
}

bool TDIRIDICursorFilterHost::RangeInEffect() { return FCursor.RangeInEffect(); }

void TDIRIDICursorFilterHost::GetRangeKeys(TDIRIDIKeyBound& BeginKey, TDIRIDIKeyBound& EndKey) {
  FCursor.GetFilterRangeKeys(BeginKey, EndKey);
}

void TDIRIDICursorFilterHost::FilterSetChanged() { FCursor.FilterSetChanged(); }

}  // namespace diridi
