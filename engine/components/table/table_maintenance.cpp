// Index operations, table maintenance, table properties and locks.
#include "engine/components/dataset/dataset_events.h"
#include "engine/components/definitions/definition_records.h"
#include "engine/components/table/table.h"
#include "engine/components/table/table_cursor.h"
#include "engine/foundation/text/string_routines.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

// ---- Index operations ----

void TDIRIDITable::AddIndex(const WideString& Name, const WideString& Fields, TIndexOptions Options,
                            const WideString& DescFields, TIndexCompression Compression, bool NoKeyStatistics) {
  // The definitions first: the operation's cursor holds the table alone.
  UpdateFieldDefinitions();
  TTableCursor C(*this, dbIndexOperation, true, true, MissingTableNameText);
  TDIRIDIIndexDefs Defs;
  TDIRIDIIndexDef* Def = Defs.AddIndexDef();
  Def->SetName(Name);
  Def->SetFields(Fields);
  Def->SetOptions(Options);
  // With ixDescending and no list of its own, the index descends on all its fields: Fields
  // "Amount" and an empty DescFields give DescFields "Amount". A list that is given is kept as it
  // is, whatever the options say.
  Def->SetDescFields(DescFields.empty() && Options.Contains(ixDescending) ? Fields : DescFields);
  Def->SetCompression(Compression);
  Def->SetNoKeyStatistics(NoKeyStatistics);
  // The engine's form is worked out against FFieldDefs, which is why the field definitions had to
  // be brought up to date before this point.
  TDIRIDIIndexDefinition Engine = IndexDefToEngine(*Def, *FFieldDefs);
  // Read again afterwards, whether the index was made or not.
  FIndexDefsUpToDate = false;
  // The handlers go by position: progress second, data lost last, with null in the two places this
  // operation has no event for. The scope is declared after C and so is destroyed before it, while
  // the cursor it refers to still exists.
  TDataSetEventScope<TDIRIDICursor> Events(*C, {this, &OnIndexProgress, nullptr, nullptr, &OnDataLost});
  if (Options.Contains(ixPrimary)) {
    C->AddPrimaryIndex(Engine, false, Events.WantProgress(), Events.WantDataLost());
  } else {
    C->AddSecondaryIndex(Engine, false, Events.WantProgress(), Events.WantDataLost());
  }
}

// When the table's own cursor is ordered by the index to be deleted, the table first moves to the
// empty index name, and ReselectIndex reloads the order once the index is gone. Any other index,
// or a temporary cursor, needs neither step.
void TDIRIDITable::DeleteIndex(const WideString& Name) {
  TTableCursor C(*this, dbIndexOperation, true, true, MissingTableNameText);
  const bool Current = !C.Temporary() && SameText(ToWide(C->IndexName()), Name);
  if (Current) SetIndexName({});
  C->DeleteIndex(ToAnsi(Name));
  FIndexDefsUpToDate = false;
  if (Current) ReselectIndex();
}

// Whatever index the open table uses is among those deleted, so unlike DeleteIndex this compares
// no names and leaves the current index whenever the cursor is the table's own.
void TDIRIDITable::DeleteAllIndexes() {
  TTableCursor C(*this, dbIndexOperation, true, true, MissingTableNameText);
  if (!C.Temporary()) SetIndexName({});
  C->DeleteAllIndexes();
  FIndexDefsUpToDate = false;
  if (!C.Temporary()) ReselectIndex();
}

// Runs after an index was removed under the open table. The index is switched first and the
// records are fetched again second, because the buffers still hold rows placed by the earlier
// order. Both callers skip it for a temporary cursor, which has no buffers of this dataset behind
// it.
void TDIRIDITable::ReselectIndex() {
  // The primary index the engine now has: its fields and key geometry.
  SwitchToIndex({});
  Resync({});
}

// ---- Maintenance ----

void TDIRIDITable::EmptyTable() {
  // An edit under way has to be settled first, since its record is about to disappear. A closed
  // table has no such state and goes straight to the cursor.
  if (Active()) CheckBrowseMode();
  TTableCursor C(*this, dbTableOperation, true, true, MissingTableNameText);
  C->EmptyTable();
  // Only the table's own cursor has rows in this dataset's buffers. They are dropped before the
  // event goes out, so that listeners do not redraw deleted records.
  if (!C.Temporary()) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
  }
}

void TDIRIDITable::DeleteTable() {
  CheckInactive();
  TTableCursor C(*this, dbTableOperation, false, true, MissingTableNameText);
  C->DeleteTable();
}

void TDIRIDITable::RenameTable(const WideString& NewTableName) {
  CheckInactive();
  TTableCursor C(*this, dbTableOperation, false, true, MissingTableNameText);
  // If the engine refuses, the exception leaves before FTableName is assigned and the component
  // keeps its old name.
  C->RenameTable(ToAnsi(NewTableName));
  // The cursor's own form of the new name (no data extension, 60 at most).
  FTableName = ToWide(C->TableName());
}

void TDIRIDITable::CopyTable(const WideString& NewDatabaseName, const WideString& NewTableName, bool CopyData) {
  TTableCursor C(*this, dbTableOperation, true, false, MissingTableNameText);
  TDataSetEventScope<TDIRIDICursor> Events(*C, {this, &OnCopyProgress});
  C->CopyTable(ToAnsi(NewDatabaseName), ToAnsi(NewTableName), true, Events.WantProgress(), CopyData);
}

void TDIRIDITable::OptimizeTable(const WideString& OptimizeIndexName, bool SuppressBackups) {
  CheckInactive();
  TTableCursor C(*this, dbTableOperation, false, true, MissingTableNameText);
  TDataSetEventScope<TDIRIDICursor> Events(*C, {this, &OnOptimizeProgress});
  C->OptimizeTable(ToAnsi(OptimizeIndexName), SuppressBackups, Events.WantProgress());
}

bool TDIRIDITable::VerifyTable() {
  CheckInactive();
  TTableCursor C(*this, dbTableOperation, false, true, MissingTableNameText);
  TDataSetEventScope<TDIRIDICursor> Events(*C, {this, nullptr, &OnVerifyProgress, &OnVerifyLog});
  // Verifying is the engine's repair call with its first argument true; RepairTable below passes
  // false there. The index rebuild argument is fixed at false here, while RepairTable fills it
  // from its parameter.
  return C->RepairTable(true, false, Events.WantProgress(), Events.WantLog(), false, false);
}

bool TDIRIDITable::RepairTable(bool ForceIndexRebuild) {
  CheckInactive();
  TTableCursor C(*this, dbTableOperation, false, true, MissingTableNameText);
  TDataSetEventScope<TDIRIDICursor> Events(*C, {this, nullptr, &OnRepairProgress, &OnRepairLog});
  return C->RepairTable(false, false, Events.WantProgress(), Events.WantLog(), ForceIndexRebuild, false);
}

void TDIRIDITable::UpgradeTable() {
  CheckInactive();
  TTableCursor C(*this, dbTableOperation, false, true, MissingTableNameText);
  TDataSetEventScope<TDIRIDICursor> Events(*C, {this, nullptr, &OnUpgradeProgress, &OnUpgradeLog});
  C->UpgradeTable(Events.WantProgress(), Events.WantLog());
}

// ---- Properties ----

#define DIRIDI_TABLE_PROPERTY(Type, Name, Read)                               \
  Type TDIRIDITable::Name() {                                                 \
    TTableCursor C(*this, dbTableOperation, false, false, MissingTableNameText);          \
    TDIRIDICursor* Source = FCachingUpdates && FCachedHandle ? FCachedHandle : C.Get(); \
    (void)Source;                                                             \
    return Read;                                                              \
  }
// Each line defines a getter that makes a cursor, reads one value and releases the cursor on
// return, so a missing table raises from the getter. The Read expression is pasted into the body
// and can therefore name C or Source. Source is the cached cursor while updates are being cached,
// and Encrypted and Password read from it; the other properties read from C.
DIRIDI_TABLE_PROPERTY(Word, UserMajorVersion, C->UserMajorVersion())
DIRIDI_TABLE_PROPERTY(Word, UserMinorVersion, C->UserMinorVersion())
DIRIDI_TABLE_PROPERTY(Integer, LocaleID, C->LocaleID())
DIRIDI_TABLE_PROPERTY(bool, Encrypted, Source->Encrypted())
DIRIDI_TABLE_PROPERTY(WideString, Password, ToWide(Source->Password()))
DIRIDI_TABLE_PROPERTY(WideString, Description, ToWide(C->Description()))
DIRIDI_TABLE_PROPERTY(TDateTime, LastUpdated, C->LastUpdated())
DIRIDI_TABLE_PROPERTY(WideString, VersionNum, ToWide(C->VersionNum()))
DIRIDI_TABLE_PROPERTY(Integer, IndexPageSize, C->IndexPageSize())
DIRIDI_TABLE_PROPERTY(Integer, BlobBlockSize, C->BlobBlockSize())
DIRIDI_TABLE_PROPERTY(Integer, LastAutoIncValue, C->LastAutoIncID())
#undef DIRIDI_TABLE_PROPERTY

WideString TDIRIDITable::TextIndexFields() {
  // The engine's index definition is turned back into field names through FFieldDefs, so those
  // must be current.
  UpdateFieldDefinitions();
  TTableCursor C(*this, dbTableOperation, true, false, MissingTableNameText);
  const TDIRIDIIndexDefinition* D = C->GetIndexDefinition(TextIndexCursorPos);
  if (D == nullptr) return {};
  TDIRIDIIndexDefs Defs;
  // Def belongs to the local list Defs. Its field list is returned by value, so nothing points
  // into Defs after the return.
  TDIRIDIIndexDef* Def = AddEngineIndexDef(Defs, TextIndexCursorPos, *D, *FFieldDefs);
  return Def != nullptr ? Def->Fields() : WideString();
}

// The result refers to the member FTempStopWords, which the next call clears and refills. A caller
// that needs the words for longer must copy them.
const TStringList& TDIRIDITable::TextIndexStopWords() {
  TTableCursor C(*this, dbTableOperation, true, false, MissingTableNameText);
  FTempStopWords.Clear();
  const TDIRIDILocaleStringList& Words = C->TextStopWords();
  for (Integer I = 0; I < Words.Count(); ++I) FTempStopWords.Add(ToWide(Words.GetString(I)));
  return FTempStopWords;
}

WideString TDIRIDITable::TextIndexSpaceChars() {
  TTableCursor C(*this, dbTableOperation, true, false, MissingTableNameText);
  return ToWide(CharSetToStr(C->TextSpaceChars()));
}

WideString TDIRIDITable::TextIndexIncludeChars() {
  TTableCursor C(*this, dbTableOperation, true, false, MissingTableNameText);
  return ToWide(CharSetToStr(C->TextIncludeChars()));
}

Integer TDIRIDITable::PhysicalRecordCount() {
  CheckActive();
  return Handle() != nullptr ? Handle()->TotalRecordCount() : 0;
}

LargeInt TDIRIDITable::TableSize() {
  CheckActive();
  return Handle()->TableSize();
}

void TDIRIDITable::LockTable() {
  CheckActive();
  // The lock is asked of the table's open cursor. A temporary cursor would be gone when the call
  // returns, so a closed table is refused instead.
  Handle()->LockTable();
}

void TDIRIDITable::UnlockTable() {
  CheckActive();
  Handle()->UnlockTable();
}

bool TDIRIDITable::RecordIsLocked() {
  CheckActive();
  // Buffering can leave the engine's cursor on another row than the dataset's current one. Without
  // this step the answer could be about the wrong record.
  UpdateCursorPos();
  return Handle()->RecordIsLocked();
}

bool TDIRIDITable::TableIsLocked() {
  CheckActive();
  return Handle() != nullptr && Handle()->TableIsLocked();
}

bool TDIRIDITable::LockSemaphore(Integer Value) {
  CheckActive();
  // False covers both a missing handle and a semaphore the engine did not grant; a closed table
  // raises instead.
  return Handle() != nullptr && Handle()->LockSemaphore(Value);
}

bool TDIRIDITable::UnlockSemaphore(Integer Value) {
  CheckActive();
  return Handle() != nullptr && Handle()->UnlockSemaphore(Value);
}

}  // namespace diridi
