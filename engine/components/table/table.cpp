/*
 * Opens one table's cursor, reads its field and index definitions, and moves or limits the visible
 * rows by key. Key values go into the lookup, range start and range end buffers first; the search
 * and range methods then hand them to the cursor. A master link drives the same range buffers, so
 * a change of the master's row becomes a range on the current index. Index definitions are cached
 * behind FIndexDefsUpToDate, which is dropped on a new table name and on each opening. Structure
 * reads go through TTableCursor and so work on an open or a closed table.
 */
#include "engine/components/table/table.h"

#include <cstring>

#include "engine/components/definitions/definition_records.h"
#include "engine/components/engine/engine_instance.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/components/table/table_cursor.h"
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

TDIRIDITable::TDIRIDITable(TComponent* AOwner)
    : TDIRIDIDBDataSet(AOwner),
      FFieldDefs(std::make_unique<TDIRIDIFieldDefs>(this)),
      FIndexDefs(std::make_unique<TDIRIDIIndexDefs>(this)),
      FMasterLink(std::make_unique<TMasterDataLink>(this)) {
  FFieldDefs->Reader = [this] { UpdateFieldDefinitions(); };
  // A read asked for through the list itself drops the flag first, so it goes to the table even
  // when the definitions were up to date.
  FIndexDefs->Reader = [this] {
    FIndexDefsUpToDate = false;
    UpdateIndexDefs();
  };
  FMasterLink->OnMasterChange = [this] {
    if (!FMasterSuspended) MasterChanged();
  };
  FMasterLink->OnMasterDisable = [this] {
    if (!FMasterSuspended) MasterDisabled();
  };
  // Built: an auto-named session of the owner gives it its name.
  AnnounceToOwner();
}

TDIRIDITable::~TDIRIDITable() {
  Destroying(true);
  // An exception must not leave a destructor, so a failing Close is swallowed and the master link
  // is still detached.
  try {
    Close();
  } catch (...) {
  }
  FMasterLink->SetDataSource(nullptr);
}

void TDIRIDITable::CheckTableName() const {
  if (FTableName.empty()) DatabaseError(MissingTableNameText);
}

// ---- Naming and opening ----

void TDIRIDITable::SetTableName(const WideString& Value) {
  // While loading, the name is stored as it stands: no path split, no check that the table is
  // closed.
  if (Loading()) {
    FTableName = Value;
    return;
  }
  const WideString Name = NormalizePathDelimiters(Value);
  if (Name == FTableName) return;
  CheckInactive();
  if (IsPathName(Name)) {
    // "C:\data\orders" has its last delimiter at 7, so the database name becomes "C:\data\" and
    // the table name "orders". The database name is set first; if that throws, FTableName keeps
    // its old value.
    const std::size_t Cut = Name.find_last_of(u"\\:");
    SetDatabaseName(Name.substr(0, Cut + 1));
    FTableName = Name.substr(Cut + 1);
  } else {
    FTableName = Name;
  }
  FIndexDefsUpToDate = false;
  DataEvent(dePropertyChange, 0);
}

void TDIRIDITable::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  CheckInactive();
  FExclusive = Value;
}

void TDIRIDITable::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

// Returns an opened cursor with the chosen index selected; the caller receives it and FHandle is
// null again on return.
TDIRIDICursor* TDIRIDITable::CreateHandle() {
  CheckTableName();
  FIndexDefsUpToDate = false;
  auto* C = new TDIRIDICursor(DBHandle(), false);
  try {
    C->SetTableName(ToAnsi(FTableName));
    C->SetExclusive(FExclusive);
    C->SetReadOnly(FReadOnly);
    C->OpenCursor(false, false);
    // The cursor's own answer after opening replaces the requested value, and GetCanModify goes by
    // it.
    FReadOnly = C->ReadOnly();
    // Resolving an index by its fields reads the index definitions through TTableCursor, which
    // borrows FHandle when it is set. Without this loan it would open a second, temporary cursor
    // on the same table.
    FHandle = C;
    const WideString Name = ResolveIndexName(FIndexName, FFieldsIndex);
    if (!Name.empty()) C->SetIndexName(ToAnsi(Name));
    FHandle = nullptr;
  } catch (...) {
    // Cleared before the delete, so that FHandle never points to a freed cursor.
    FHandle = nullptr;
    delete C;
    throw;
  }
  return C;
}

// The range can only be set here, once the handle is in place; SetMasterRange does nothing without
// one.
void TDIRIDITable::AfterHandleOpen() { SetMasterRange(); }

// An open table counts as existing without a look at the database, and a table without a name as
// not existing. Otherwise the database-use reason is held for the query and put back to its former
// value on both ways out.
bool TDIRIDITable::Exists() {
  if (Active()) return true;
  if (FTableName.empty()) return false;
  const bool Was = SetDatabaseUse(dbTableOperation, true);
  bool Result = false;
  try {
    TDIRIDIDatabaseManager* M = DBHandle();
    Result = M != nullptr && M->TableExists(ToAnsi(FTableName), false, false);
  } catch (...) {
    SetDatabaseUse(dbTableOperation, Was);
    throw;
  }
  SetDatabaseUse(dbTableOperation, Was);
  return Result;
}

WideString TDIRIDITable::FullTableName() {
  CheckActive();
  TDIRIDIDatabase* Db = Database();
  WideString Path;
  if (Db != nullptr) {
    const bool Remote = Db->Session() != nullptr && Db->Session()->SessionType() == stRemote;
    Path = Remote ? Db->RemoteDatabase() : Db->Directory();
  }
  // The empty test must come first, since back() is undefined on an empty string. A directory
  // "C:\data" and the table "orders" give "C:\data\orders".
  if (Path.empty() || Path.back() != u'\\') Path += u'\\';
  return Path + FTableName;
}

// ---- Structure ----

void TDIRIDITable::ClearFieldDefs() {
  const bool Was = FClearingTableDef;
  FClearingTableDef = true;
  FieldDefs().Clear();
  FFieldDefs->Clear();
  FClearingTableDef = Was;
}

void TDIRIDITable::AddFieldDefFromEngine(const TDIRIDIFieldDefinition& Definition) {
  TDIRIDIDataSet::AddFieldDefFromEngine(Definition);
  const bool Was = FAddingTableDef;
  FAddingTableDef = true;
  try {
    AddEngineFieldDef(*FFieldDefs, Definition);
  } catch (...) {
    FAddingTableDef = Was;
    throw;
  }
  FAddingTableDef = Was;
}

void TDIRIDITable::InternalInitFieldDefs() {
  TTableCursor C(*this, dbFieldDefs, true, false, MissingTableNameText);
  ClearFieldDefs();
  // Field numbers start at 1, so the count itself is the last valid one. Hidden fields enter
  // neither list.
  for (Word I = 1; I <= C->FieldCount(); ++I) {
    const TDIRIDIFieldDefinition* D = C->FieldDefinition(I);
    if (D != nullptr && !D->Hidden) AddFieldDefFromEngine(*D);
  }
}

void TDIRIDITable::UpdateFieldDefinitions() { InternalInitFieldDefs(); }

void TDIRIDITable::UpdateIndexDefs() {
  if (FIndexDefsUpToDate) return;
  TTableCursor C(*this, dbIndexOperation, true, false, MissingTableNameText);
  // The fields must be read before the indexes, because AddEngineIndexDef works with the filled
  // FFieldDefs.
  InternalInitFieldDefs();
  FIndexDefs->Clear();
  // Positions run from 0 to IndexCount inclusive: a count of 2 visits 0, 1 and 2. A position
  // without a definition is skipped.
  for (Integer Pos = 0; Pos <= C->IndexCount(); ++Pos) {
    const TDIRIDIIndexDefinition* D = C->GetIndexDefinition(static_cast<Byte>(Pos));
    if (D != nullptr) AddEngineIndexDef(*FIndexDefs, Pos, *D, *FFieldDefs);
  }
  // Set last, so a read that fails halfway leaves the flag false and the next call reads again.
  FIndexDefsUpToDate = true;
}

void TDIRIDITable::GetIndexNames(TStrings& List) {
  UpdateIndexDefs();
  List.Clear();
  for (Integer I = 0; I < FIndexDefs->Count(); ++I) List.Add(FIndexDefs->Items(I)->Name());
}

// ---- Index selection ----

WideString TDIRIDITable::ResolveIndexName(const WideString& Text, bool FieldsIndex) {
  if (Text.empty()) return {};
  if (!FieldsIndex) return Text;
  UpdateIndexDefs();
  return FIndexDefs->FindIndexForFields(Text)->Name();
}

// On a closed table the choice is only stored, and CreateHandle resolves it at the next opening.
void TDIRIDITable::SetIndex(const WideString& Value, bool FieldsIndex) {
  if (Active()) CheckBrowseMode();
  if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
  if (Active()) {
    // Resolving and switching come before the members are stored, so a failure in either leaves
    // the old IndexName or IndexFieldNames in force. The master range is set anew because its
    // values belong to the fields of the new index.
    const WideString Name = ResolveIndexName(Value, FieldsIndex);
    SwitchToIndex(Name);
    SetMasterRange();
  }
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
  if (Active()) Resync({});
}

TField* TDIRIDITable::IndexFields(Integer Index) {
  if (Index < 0 || Index >= IndexFieldCount()) DatabaseError("Field index out of range");
  const Integer Number = IndexFieldNumber(Index);
  TField* F = Fields().FieldByNumber(Number);
  if (F != nullptr) return F;
  // The index uses a field that has no TField in the dataset. The rest only finds its name for the
  // error: -1 and -2 are the record's built-in columns, other numbers are searched in the
  // definitions.
  WideString Name;
  if (Number == -1) {
    Name = u"RecordID";
  } else if (Number == -2) {
    Name = u"RecordHash";
  } else {
    for (Integer I = 0; I < FieldDefs().Count(); ++I) {
      if (FieldDefs().Items(I)->FieldNo() == Number) Name = FieldDefs().Items(I)->Name();
    }
  }
  DatabaseError("Cannot access index field '%s'", {Name});
}

void TDIRIDITable::SetIndexFields(Integer Index, TField* Value) {
  IndexFields(Index)->SetValue(Value != nullptr ? Value->Value() : Variant::Null());
}

// ---- Keys and ranges ----

Integer TDIRIDITable::KeyFieldCount() {
  if (State() != dsSetKey) DatabaseError("Dataset is not in edit or insert mode");
  return KeyFieldCountOf(CurrentKeyBuffer());
}

void TDIRIDITable::SetKeyFieldCount(Integer Value) {
  if (State() != dsSetKey) DatabaseError("Dataset is not in edit or insert mode");
  SetKeyFieldCountOf(CurrentKeyBuffer(), Value);
}

bool TDIRIDITable::FindKey(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  return GotoKey();
}

void TDIRIDITable::FindNearest(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  GotoNearest();
}

// Searches with the values already in the lookup buffer, as FindKey or SetKey left them. When
// nothing is found the rows are not resynchronized and the after-scroll step is skipped.
bool TDIRIDITable::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  const Byte* Buffer = KeyBufferData(kiLookup);
  // At least one byte is allocated, so that data() is a usable pointer even for a key size of 0.
  std::vector<Byte> Key(std::max<Integer>(Handle()->KeySize(), 1), 0);
  // The key buffer is a header followed by a record image; the key is built from the record part,
  // the field count is read from the header.
  Handle()->GetKeyValues(Buffer + KeyBufferHeaderSize, Key.data());
  bool Found = Handle()->Find(true, Key.data(), KeyFieldCountOf(Buffer), false, 0, nullptr);
  if (Found) {
    try {
      Resync(TResyncMode{rmExact, rmCenter});
    } catch (const EDIRIDIEngineError& E) {
      // The row can be gone between the search and the exact resync. That one error means "not
      // found"; others go on to the caller.
      if (E.ErrorCode() != DIRIDI_NOCURRREC) throw;
      Found = false;
    }
    if (Found) DoAfterScroll();
  }
  return Found;
}

void TDIRIDITable::GotoNearest() {
  CheckBrowseMode();
  CursorPosChanged();
  const Byte* Buffer = KeyBufferData(kiLookup);
  std::vector<Byte> Key(std::max<Integer>(Handle()->KeySize(), 1), 0);
  Handle()->GetKeyValues(Buffer + KeyBufferHeaderSize, Key.data());
  // The fourth argument is true here and false in GotoKey: a near match will do. The result is
  // therefore ignored, and the resync does not ask for the exact row.
  Handle()->Find(true, Key.data(), KeyFieldCountOf(Buffer), true, 0, nullptr);
  Resync(TResyncMode{rmCenter});
  DoAfterScroll();
}

void TDIRIDITable::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  ApplyRange();
}

void TDIRIDITable::ApplyRange() {
  CheckBrowseMode();
  if (SetCursorRange()) First();
}

void TDIRIDITable::CancelRange() {
  CheckBrowseMode();
  // The cursor is brought to the dataset's current row before the range is lifted, so Resync
  // starts from that row.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync({});
}

bool TDIRIDITable::Ranged() const { return Handle() != nullptr && Handle()->RangeInEffect(); }

void TDIRIDITable::GotoCurrent(TDIRIDITable& Table) {
  CheckActive();
  Table.CheckActive();
  CheckBrowseMode();
  Table.CheckBrowseMode();
  const AnsiString Ext = ToAnsi(GetEngineInstance().TableDataExtension());
  auto TableFile = [&](const WideString& Name) { return ToWide(ReplaceFileExt(ToAnsi(Name), Ext, Ext)); };
  bool Same = false;
  // Path databases are compared by directory, others by name.
  if (IsPathName(DatabaseName()) && !IsMemoryName(DatabaseName())) {
    const WideString A = Database() != nullptr ? Database()->Directory() : DatabaseName();
    const WideString B = Table.Database() != nullptr ? Table.Database()->Directory() : Table.DatabaseName();
    Same = SameText(A, B);
  } else {
    Same = SameText(DatabaseName(), Table.DatabaseName());
  }
  Same = Same && SameText(TableFile(FTableName), TableFile(Table.TableName()));
  if (!Same) DatabaseError("Source and destination tables are incompatible");
  // The other cursor must stand on its table's current row before its position is copied.
  Table.UpdateCursorPos();
  Handle()->SetToCursor(*Table.Handle());
  DoBeforeScroll();
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

// ---- Master/detail ----

void TDIRIDITable::SetMasterSource(TDataSource* Value) {
  // A master that already depends on this table would make each change notice come back to its
  // sender.
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError("Circular data links are not allowed");
  FMasterLink->SetDataSource(Value);
}

void TDIRIDITable::LoadMasterRange() {
  std::vector<Variant> Values;
  for (TField* F : FMasterLink->Fields()) Values.push_back(F->Value());
  SetKeyFields(kiRangeStart, Values);
  Byte* Start = KeyBufferData(kiRangeStart);
  SetKeyModified(Start, true);
  SetKeyFieldCountOf(Start, static_cast<Integer>(Values.size()));
  // Header and record are copied together, so the end also gets the modified mark and field count
  // set just above; these must come first. Master values 7 and 3 give the start and end (7, 3)
  // with count 2: just the rows whose first two index fields match.
  std::memcpy(KeyBufferData(kiRangeEnd), Start, static_cast<std::size_t>(RecordSizeValue()) + KeyBufferHeaderSize);
}

// Sets the range without moving to the first row, unlike MasterChanged; the opening and SetIndex
// position the rows themselves.
bool TDIRIDITable::SetMasterRange() {
  if (!FMasterLink->Active() || FMasterLink->Fields().empty() || Handle() == nullptr) return false;
  LoadMasterRange();
  return SetCursorRange();
}

void TDIRIDITable::MasterChanged() {
  if (!Active()) return;
  CheckBrowseMode();
  LoadMasterRange();
  ApplyRange();
}

void TDIRIDITable::MasterDisabled() {
  if (Active()) CancelRange();
}

void TDIRIDITable::DoOnNewRecord() {
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    const std::vector<TField*>& Masters = FMasterLink->Fields();
    // The shorter side decides: three master fields against an index of two fill two fields. This
    // runs before the inherited step, so values set there win.
    const Integer Count = std::min<Integer>(static_cast<Integer>(Masters.size()), IndexFieldCount());
    for (Integer I = 0; I < Count; ++I) IndexFields(I)->SetValue(Masters[static_cast<std::size_t>(I)]->Value());
  }
  TDIRIDIDBDataSet::DoOnNewRecord();
}

void TDIRIDITable::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* Master = FMasterLink->DataSet();
  if (Master == nullptr || FMasterLink->FieldNames().empty()) return;
  MasterFields = Master->GetFieldList(FMasterLink->FieldNames());
  UpdateIndexDefs();
  TDIRIDIIndexDef* Index = nullptr;
  // The index is taken by name, else by its field list, else the first one marked primary. If none
  // fits, DetailFields stays empty although MasterFields is filled.
  if (!FFieldsIndex && !FIndexName.empty()) {
    Index = FIndexDefs->Find(FIndexName);
  } else if (FFieldsIndex) {
    Index = FIndexDefs->GetIndexForFields(FIndexName, false);
  } else {
    for (Integer I = 0; I < FIndexDefs->Count() && Index == nullptr; ++I) {
      if (FIndexDefs->Items(I)->Options().Contains(ixPrimary)) Index = FIndexDefs->Items(I);
    }
  }
  if (Index != nullptr) {
    for (TField* F : GetFieldList(Index->Fields())) DetailFields.push_back(F);
  }
}

}  // namespace diridi
