// Index operations, table maintenance, table properties and locks.
#include "engine/components/definitions/definition_records.h"
#include "engine/components/table/table.h"
#include "engine/components/table/table_cursor.h"
#include "engine/foundation/text/string_routines.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

namespace {

constexpr const char* kMissing = "Missing table name";

// The events one operation reports through, set for its run.
template <typename TEvent>
class TEventScope {
 public:
  TEventScope(TEvent*& Slot, TEvent* Event) : FSlot(Slot) { FSlot = Event; }
  ~TEventScope() { FSlot = nullptr; }

 private:
  TEvent*& FSlot;
};

}  // namespace

// ---- Index operations ----

void TDIRIDITable::AddIndex(const WideString& Name, const WideString& Fields, TIndexOptions Options,
                            const WideString& DescFields, TIndexCompression Compression, bool NoKeyStatistics) {
  // The definitions first: the operation's cursor holds the table alone.
  UpdateFieldDefinitions();
  TTableCursor C(*this, dbIndexOperation, true, true, kMissing);
  TDIRIDIIndexDefs Defs;
  TDIRIDIIndexDef* Def = Defs.AddIndexDef();
  Def->SetName(Name);
  Def->SetFields(Fields);
  Def->SetOptions(Options);
  Def->SetDescFields(DescFields.empty() && Options.Contains(ixDescending) ? Fields : DescFields);
  Def->SetCompression(Compression);
  Def->SetNoKeyStatistics(NoKeyStatistics);
  TDIRIDIIndexDefinition Engine = IndexDefToEngine(*Def, *FFieldDefs);
  TEventScope Scope(FProgressEvent, &OnIndexProgress);
  if (OnIndexProgress) C->SetProgressCallback(this, &ProgressRelay);
  if (OnDataLost) C->SetDataLostCallback(this, &DataLostRelay);
  try {
    if (Options.Contains(ixPrimary)) {
      C->AddPrimaryIndex(Engine, false, static_cast<bool>(OnIndexProgress), static_cast<bool>(OnDataLost));
    } else {
      C->AddSecondaryIndex(Engine, false, static_cast<bool>(OnIndexProgress), static_cast<bool>(OnDataLost));
    }
  } catch (...) {
    C->SetProgressCallback(nullptr, nullptr);
    C->SetDataLostCallback(nullptr, nullptr);
    FIndexDefsUpToDate = false;
    throw;
  }
  C->SetProgressCallback(nullptr, nullptr);
  C->SetDataLostCallback(nullptr, nullptr);
  FIndexDefsUpToDate = false;
}

void TDIRIDITable::DeleteIndex(const WideString& Name) {
  TTableCursor C(*this, dbIndexOperation, true, true, kMissing);
  const bool Current = !C.Temporary() && SameText(ToWide(C->IndexName()), Name);
  if (Current) SetIndexName({});
  C->DeleteIndex(ToAnsi(Name));
  FIndexDefsUpToDate = false;
  if (Current) ReselectIndex();
}

void TDIRIDITable::DeleteAllIndexes() {
  TTableCursor C(*this, dbIndexOperation, true, true, kMissing);
  if (!C.Temporary()) SetIndexName({});
  C->DeleteAllIndexes();
  FIndexDefsUpToDate = false;
  if (!C.Temporary()) ReselectIndex();
}

void TDIRIDITable::ReselectIndex() {
  // The primary index the engine now has: its fields and key geometry.
  SwitchToIndex({});
  Resync({});
}

// ---- Maintenance ----

void TDIRIDITable::EmptyTable() {
  if (Active()) CheckBrowseMode();
  TTableCursor C(*this, dbTableOperation, true, true, kMissing);
  C->EmptyTable();
  if (!C.Temporary()) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
  }
}

void TDIRIDITable::DeleteTable() {
  CheckInactive();
  TTableCursor C(*this, dbTableOperation, false, true, kMissing);
  C->DeleteTable();
}

void TDIRIDITable::RenameTable(const WideString& NewTableName) {
  CheckInactive();
  TTableCursor C(*this, dbTableOperation, false, true, kMissing);
  C->RenameTable(ToAnsi(NewTableName));
  // The cursor's own form of the new name (no data extension, 60 at most).
  FTableName = ToWide(C->TableName());
}

void TDIRIDITable::CopyTable(const WideString& NewDatabaseName, const WideString& NewTableName, bool CopyData) {
  TTableCursor C(*this, dbTableOperation, true, false, kMissing);
  TEventScope Scope(FProgressEvent, &OnCopyProgress);
  if (OnCopyProgress) C->SetProgressCallback(this, &ProgressRelay);
  try {
    C->CopyTable(ToAnsi(NewDatabaseName), ToAnsi(NewTableName), true, static_cast<bool>(OnCopyProgress), CopyData);
  } catch (...) {
    C->SetProgressCallback(nullptr, nullptr);
    throw;
  }
  C->SetProgressCallback(nullptr, nullptr);
}

void TDIRIDITable::OptimizeTable(const WideString& OptimizeIndexName, bool SuppressBackups) {
  CheckInactive();
  TTableCursor C(*this, dbTableOperation, false, true, kMissing);
  TEventScope Scope(FProgressEvent, &OnOptimizeProgress);
  if (OnOptimizeProgress) C->SetProgressCallback(this, &ProgressRelay);
  C->OptimizeTable(ToAnsi(OptimizeIndexName), SuppressBackups, static_cast<bool>(OnOptimizeProgress));
}

bool TDIRIDITable::VerifyTable() {
  CheckInactive();
  TTableCursor C(*this, dbTableOperation, false, true, kMissing);
  TEventScope Stepped(FSteppedEvent, &OnVerifyProgress);
  TEventScope Logged(FLogEvent, &OnVerifyLog);
  if (OnVerifyProgress) C->SetSteppedProgressCallback(this, &SteppedProgressRelay);
  if (OnVerifyLog) C->SetLogCallback(this, &LogRelay);
  return C->RepairTable(true, false, static_cast<bool>(OnVerifyProgress), static_cast<bool>(OnVerifyLog), false,
                        false);
}

bool TDIRIDITable::RepairTable(bool ForceIndexRebuild) {
  CheckInactive();
  TTableCursor C(*this, dbTableOperation, false, true, kMissing);
  TEventScope Stepped(FSteppedEvent, &OnRepairProgress);
  TEventScope Logged(FLogEvent, &OnRepairLog);
  if (OnRepairProgress) C->SetSteppedProgressCallback(this, &SteppedProgressRelay);
  if (OnRepairLog) C->SetLogCallback(this, &LogRelay);
  return C->RepairTable(false, false, static_cast<bool>(OnRepairProgress), static_cast<bool>(OnRepairLog),
                        ForceIndexRebuild, false);
}

void TDIRIDITable::UpgradeTable() {
  CheckInactive();
  TTableCursor C(*this, dbTableOperation, false, true, kMissing);
  TEventScope Stepped(FSteppedEvent, &OnUpgradeProgress);
  TEventScope Logged(FLogEvent, &OnUpgradeLog);
  if (OnUpgradeProgress) C->SetSteppedProgressCallback(this, &SteppedProgressRelay);
  if (OnUpgradeLog) C->SetLogCallback(this, &LogRelay);
  C->UpgradeTable(static_cast<bool>(OnUpgradeProgress), static_cast<bool>(OnUpgradeLog));
}

// ---- Properties ----

#define DIRIDI_TABLE_PROPERTY(Type, Name, Read)                               \
  Type TDIRIDITable::Name() {                                                 \
    TTableCursor C(*this, dbTableOperation, false, false, kMissing);          \
    TDIRIDICursor* Source = FCachingUpdates && FCachedHandle ? FCachedHandle : C.Get(); \
    (void)Source;                                                             \
    return Read;                                                              \
  }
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
  UpdateFieldDefinitions();
  TTableCursor C(*this, dbTableOperation, true, false, kMissing);
  const TDIRIDIIndexDefinition* D = C->GetIndexDefinition(TextIndexCursorPos);
  if (D == nullptr) return {};
  TDIRIDIIndexDefs Defs;
  TDIRIDIIndexDef* Def = AddEngineIndexDef(Defs, TextIndexCursorPos, *D, *FFieldDefs);
  return Def != nullptr ? Def->Fields() : WideString();
}

const TStringList& TDIRIDITable::TextIndexStopWords() {
  TTableCursor C(*this, dbTableOperation, true, false, kMissing);
  FTempStopWords.Clear();
  const TDIRIDILocaleStringList& Words = C->TextStopWords();
  for (Integer I = 0; I < Words.Count(); ++I) FTempStopWords.Add(ToWide(Words.GetString(I)));
  return FTempStopWords;
}

WideString TDIRIDITable::TextIndexSpaceChars() {
  TTableCursor C(*this, dbTableOperation, true, false, kMissing);
  return ToWide(CharSetToStr(C->TextSpaceChars()));
}

WideString TDIRIDITable::TextIndexIncludeChars() {
  TTableCursor C(*this, dbTableOperation, true, false, kMissing);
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
  Handle()->LockTable();
}

void TDIRIDITable::UnlockTable() {
  CheckActive();
  Handle()->UnlockTable();
}

bool TDIRIDITable::RecordIsLocked() {
  CheckActive();
  UpdateCursorPos();
  return Handle()->RecordIsLocked();
}

bool TDIRIDITable::TableIsLocked() {
  CheckActive();
  return Handle() != nullptr && Handle()->TableIsLocked();
}

bool TDIRIDITable::LockSemaphore(Integer Value) {
  CheckActive();
  return Handle() != nullptr && Handle()->LockSemaphore(Value);
}

bool TDIRIDITable::UnlockSemaphore(Integer Value) {
  CheckActive();
  return Handle() != nullptr && Handle()->UnlockSemaphore(Value);
}

}  // namespace diridi
