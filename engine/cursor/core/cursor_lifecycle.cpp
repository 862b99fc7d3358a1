// Construction, destruction, the table name, opening and closing.
#include <algorithm>
#include <exception>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/fulltext/text_search_sources.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

// Carries a cursor from registration with its database manager through opening, closing and reset
// to destruction. OpenCursor gets the table manager, marks the cursor open and then fills the
// local or remote state, so that CloseCursor can undo an open that failed half way. A close
// empties the containers but keeps them, and the cursor can be opened again; FreeAfterClose drops
// them and runs after the close in both the destructor and Reset. The role flags and the table
// name decide how the table is opened, counted and named in errors.
constexpr std::size_t kMaxOriginLength = MaxValueTextLength;

}  // namespace

// ---- Construction and destruction ----

TDIRIDICursor::TDIRIDICursor(TDIRIDIDatabaseManager* Owner, bool NoRemoteCall)
    : TDIRIDICursorState(Owner) {
  // TEXTSEARCH and TEXTOCCURS of the evaluator reach cursors from now on.
  InstallCursorExprSources();
  // A throw here leaves the constructor before AddCursor, so the database manager never holds a
  // pointer to a half-built cursor; the destructor does not run in that case.
  if (IsRemote() && !NoRemoteCall) RemoteCreate();
  MakeContainers();
  FDatabaseManager->AddCursor(this);
}

TDIRIDICursor::~TDIRIDICursor() {
  // The cursor leaves the manager's list before it is taken apart, so the list never holds one
  // that is half closed.
  FDatabaseManager->RemoveCursor(this);
  try {
    CloseCursor(true);
  } catch (...) {
    // The object goes whatever closing it met.
  }
  // Runs whether or not the close threw, since closing leaves the containers themselves behind.
  FreeAfterClose();
}

// Called by the constructor and again by Reset, after FreeAfterClose has emptied every pointer. A
// remote cursor gets no bitmaps, so code that uses them must be on the local path or test for
// null.
void TDIRIDICursor::MakeContainers() {
  if (!IsRemote()) {
    FFilterBitmap = std::make_unique<TDIRIDISparseBitmap>();
    FRangeBitmap = std::make_unique<TDIRIDISparseBitmap>();
    FRecordIDBitmap = std::make_unique<TDIRIDISparseBitmap>();
    FBlockOffsetBitmap = std::make_unique<TDIRIDISparseBitmap>();
  }
  FFilterHandles = std::make_unique<TDIRIDIHandleObjects>(MaxCursorFilters, false);
  FFilters = std::make_unique<TDIRIDIObjectList>(false);
  FFilterExpressionParser = std::make_unique<TDIRIDIExprParser>(this);
  FFilterExpressionVerifier = std::make_unique<TDIRIDIExprVerifier>(this);
  FTextStopWords = std::make_unique<TDIRIDILocaleStringList>();
  FBlobBuffers = std::make_unique<TDIRIDIHandleObjects>(MaxCursorBlobs, false);
}

// A cursor its database resets stays registered with it and may be opened
// again: what Reset frees is made anew, empty.
void TDIRIDICursor::Reset() {
  // A close error is held back until the containers exist again. Rethrown at once, it would leave
  // a registered cursor whose parser, filter lists and blob list are still null or stale.
  std::exception_ptr Failure;
  try {
    CloseCursor(true);
  } catch (...) {
    Failure = std::current_exception();
  }
  FreeAfterClose();
  MakeContainers();
  if (Failure) std::rethrow_exception(Failure);
}

// Copes with containers that are already gone: the handle lists are tested before FreeObjects, and
// resetting an empty pointer does nothing. Being noexcept, it ends the program if anything it
// calls lets an exception out.
void TDIRIDICursor::FreeAfterClose() noexcept {
  DropEarlyReadAhead();
  FreeFilterSet();
  FFilterBitmap.reset();
  FRangeBitmap.reset();
  FRecordIDBitmap.reset();
  FBlockOffsetBitmap.reset();
  ClearFilterKeys();
  // A result set's server cursor goes with its statement.
  if (FRemoteID != 0 && !FResultSet && IsRemote()) RemoteFreeCursor();
  if (FBlobBuffers) FBlobBuffers->FreeObjects();
  FBlobBuffers.reset();
  FTextStopWords.reset();
  FFilterExpressionParser.reset();
  FFilterExpressionVerifier.reset();
  if (FFilterHandles) FFilterHandles->FreeObjects();
  FFilterHandles.reset();
  FFilters.reset();
  FLocalReply.reset();
  // The stop word list these flags go with was dropped above. A dirty flag left set would make
  // CloseLocal write parameters into whatever table the cursor has open next.
  FTextParamsRead = false;
  FTextParamsDirty = false;
}

// ---- Identity ----

TDIRIDISessionManager* TDIRIDICursor::SessionManager() const {
  return FDatabaseManager->SessionManager();
}

// The session says; read through it in place (asked on every record read).
bool TDIRIDICursor::IsRemote() const { return FDatabaseManager->SessionManager()->IsRemote(); }
bool TDIRIDICursor::IsEncrypted() const { return SessionManager()->IsEncrypted(); }
bool TDIRIDICursor::Connected() const { return SessionManager()->Connected(); }
Word TDIRIDICursor::ProgressPercent() const { return SessionManager()->ProgressPercent(); }
Currency TDIRIDICursor::RemoteEngineVersion() const { return SessionManager()->RemoteEngineVersion(); }
Integer TDIRIDICursor::RemoteEngineBuildNumber() const {
  return SessionManager()->RemoteEngineBuildNumber();
}

namespace {

// The file name part, without the engine's data extension, cut to 60 (a
// table name has no other part; an error table name may have).
AnsiString NormalTableName(const AnsiString& Value) {
  // The extension goes before the cut, so it takes no room in the limit: a base name of 75
  // characters keeps its first 60.
  AnsiString Name = ExtractFileBaseName(Value, GetEngineManager().DataExtension());
  if (Name.size() > MaxCursorTableName) Name.resize(MaxCursorTableName);
  return Name;
}

}  // namespace

// A cursor counts as a client of the table when both flags are equal. Going from false/false to
// true/false lowers the count by one, while false/false to true/true leaves it alone. CloseCursor
// passes the flags as they then stand to CloseTable, so the count has to follow a change made
// while open.
void TDIRIDICursor::SetTableRoles(bool ResultSet, bool SourceTable) {
  const bool WasClient = FResultSet == FSourceTable;
  FResultSet = ResultSet;
  FSourceTable = SourceTable;
  const bool IsClient = FResultSet == FSourceTable;
  if (!FIsOpen || FSystemOpen || FTableManager == nullptr || WasClient == IsClient) return;
  if (IsClient) {
    FTableManager->IncClientUseCount();
  } else {
    FTableManager->DecClientUseCount();
  }
}

void TDIRIDICursor::SetTableName(const AnsiString& Value) {
  CheckNotOpen();
  if (Value == FTableName) return;
  // Refused before normalising, which would drop the path and quietly name another table. The
  // error carries the rejected value, not the name the cursor still has.
  if (HasPathParts(Value)) {
    GetEngineManager().RaiseError(DIRIDI_OSEACCES, {}, {}, ProperDatabaseName(), Value);
  }
  FTableName = NormalTableName(Value);
}

void TDIRIDICursor::SetErrorTableName(const AnsiString& Value) {
  CheckNotOpen();
  if (Value != FErrorTableName) FErrorTableName = NormalTableName(Value);
}

// The error name only replaces the table name in messages and error records; an empty one falls
// back to the real name. The reference points into the cursor and follows later name changes.
const AnsiString& TDIRIDICursor::ProperTableName() const {
  return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

AnsiString TDIRIDICursor::ProperDatabaseName() const { return FDatabaseManager->ProperDatabaseName(); }

TDIRIDITableErrorNames TDIRIDICursor::ErrorNames() const {
  return TDIRIDITableErrorNames{ProperTableName(), ProperDatabaseName()};
}

// BlobField and RefreshCurrentRecord use a pointer right after reporting it as null here, so they
// count on this call not returning.
void TDIRIDICursor::RaiseCursorError(Word Code, const AnsiString& FieldName,
                                     const AnsiString& IndexName) const {
  GetEngineManager().RaiseError(Code, {}, {}, ProperDatabaseName(), ProperTableName(), FieldName,
                                IndexName);
}

// ---- Opening ----

void TDIRIDICursor::OpenCursor(bool NoRemoteCall, bool InitializeOnly) {
  // An open cursor is left as it is and the arguments are ignored; new open settings need a close
  // first.
  if (FIsOpen) return;
  FreeFieldDefinitions();
  FIndexPos = NoIndexPos;
  // With InitializeOnly a local cursor must already have its table manager, because OpenLocal
  // reads through it at once.
  if (!InitializeOnly) {
    // Called while FIsOpen is still false: if it throws, the cursor is simply closed and there is
    // nothing to undo. The last argument is true only when the cursor is neither repairing nor
    // altering the structure.
    FTableManager = FDatabaseManager->OpenTable(FTableName, FErrorTableName, FExclusive, FTemporary,
                                                FResultSet, FSourceTable, FSystemOpen,
                                                !(FRepairing || FAlteringStructure));
  }
  // Set before the state is filled, because CloseCursor returns at once on a cursor not marked
  // open and a failed open would then keep its table.
  FIsOpen = true;
  try {
    if (IsRemote()) {
      OpenRemote(NoRemoteCall);
    } else {
      OpenLocal();
    }
  } catch (...) {
    try {
      CloseCursor(true);
    } catch (...) {
      // The first error is the one the caller hears of.
    }
    throw;
  }
}

void TDIRIDICursor::OpenLocal() {
  // FReadOnly is only raised here, never lowered: a cursor asked to be read-only stays so over a
  // writable table.
  if (FTableManager->ReadOnly()) FReadOnly = true;
  FMarkedReadOnly = FTableManager->MarkedReadOnly();
  if (FMarkedReadOnly) FReadOnly = true;
  FLocaleID = FTableManager->LocaleID();
  FCharMap = GetEngineManager().GetLocaleCharMap(FLocaleID);
  // Must come before CopyFieldDefinitions, which loops up to this count.
  FFieldCount = static_cast<Word>(FTableManager->FieldCount());
  FRecordSize = static_cast<Word>(FTableManager->RecordBufferSize());
  SynchLastUpdateStamps();
  CopyFieldDefinitions();
  FCurrentRecord = FTableManager->CreateRecord();
  FLastRecord = FTableManager->CreateRecord();
  FScratchRecord = FTableManager->CreateRecord();
  FHashRecord = FTableManager->CreateRecord();
  FCurrentPage = FTableManager->CreatePage(0);
  FCurrentPageTaken = false;
  FCurLeafNumber = 0;
  FCurKeyCounter = 1;
  FSequenceNumber = 1;
  FBeginSequenceNumber = 1;
  // The visible sequence runs from 1 to the record count; a count of 0 gives 1 to 0, which is
  // empty.
  FEndSequenceNumber = TotalRecordCount();
  ClearRange();
  FFiltersInEffect = false;
  FFilterRecordCount = 0;
  FFilterKeyPos = 0;
  FBOF = false;
  FEOF = false;
  // Index 0 has to be filled before it is selected and walked below. The end of the sequence is
  // counted again because the first count was made without the index.
  if (FTableManager->MissingIndex()) {
    RebuildPrimaryIndex();
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = TotalRecordCount();
  }
  // A repairing cursor stops here, with no index selected and no first position; FIndexPos keeps
  // the NoIndexPos given by OpenCursor.
  if (FRepairing) return;
  SelectIndexPos(FSourceTable ? PhysicalIndexPos : 0);
  // The range and filters come before SetToBegin so that the first position already respects them.
  RefreshRangeAndFilters();
  SetToBegin();
}

// An ordinary table gets full origins, such as orders.Id for field Id of table orders, cut to the
// maximum length. A result set that is not a source table gets only the field number, and one that
// is keeps what was copied from the table.
void TDIRIDICursor::SetFieldOrigin(TDIRIDIFieldDefinition& Definition) const {
  if (!FResultSet) {
    Definition.FieldOrigin = (FTableName + "." + Definition.FieldName).substr(0, kMaxOriginLength);
    Definition.OriginFieldNum = Definition.FieldNum;
    const AnsiString Origin = SessionManager()->IsServer() ? FDatabaseManager->Name()
                                                           : FDatabaseManager->Directory();
    Definition.FieldDatabaseOrigin = Origin.substr(0, kMaxOriginLength);
  } else if (!FSourceTable) {
    Definition.OriginFieldNum = Definition.FieldNum;
  }
}

void TDIRIDICursor::CopyFieldDefinitions() {
  FHasAutoIncFields = false;
  FHasValidityChecks = false;
  FHasDefaultValues = false;
  FHasExpressionFields = false;
  FHashesRecordAsIs = true;
  FCheckedFields.clear();
  FCheckedFieldsKnown = true;
  for (Integer Pos = 1; Pos <= FFieldCount; ++Pos) {
    // Each definition is copied so that SetFieldOrigin can change it without touching the table
    // manager's own. Slot 0 stays empty, so a position is also the array index.
    auto Copy = std::make_unique<TDIRIDIFieldDefinition>(*FTableManager->GetFieldDefinitionByPos(Pos));
    if (Copy->DataType == DIRIDI_BLOB || Copy->Hidden) FHashesRecordAsIs = false;
    // Positions are added in ascending order: if field 2 is required and field 3 has a minimum,
    // the list is 2, 3.
    if (Copy->Required || !Copy->Minimum.empty() || !Copy->Maximum.empty()) {
      FCheckedFields.push_back(static_cast<Word>(Pos));
    }
    if (Copy->DataType == DIRIDI_INTEGER && Copy->SubType == DIRIDI_AUTOINC) FHasAutoIncFields = true;
    if (Copy->Required || !Copy->Minimum.empty() || !Copy->Maximum.empty()) FHasValidityChecks = true;
    if (!Copy->Default.empty()) FHasDefaultValues = true;
    SetFieldOrigin(*Copy);
    FFieldDefinitions[static_cast<std::size_t>(Pos)] = std::move(Copy);
  }
}

// Clears every slot, not just the first FFieldCount, so it works whatever the count says at that
// moment.
void TDIRIDICursor::FreeFieldDefinitions() {
  for (auto& Definition : FFieldDefinitions) Definition.reset();
  FHashesRecordAsIs = false;
  FCheckedFields.clear();
  // Without this, the empty list would read as a table with no field rules.
  FCheckedFieldsKnown = false;
  // Cleared after the definitions, which may point to these expressions.
  FResultSetExpressions.clear();
}

// The pointer is borrowed and ends with FreeFieldDefinitions. After a close the count is 0, so
// every position gives nullptr.
TDIRIDIFieldDefinition* TDIRIDICursor::FieldDefinition(Integer FieldPos) const {
  if (FieldPos < 1 || FieldPos > FFieldCount) return nullptr;
  return FFieldDefinitions[static_cast<std::size_t>(FieldPos)].get();
}

// ---- Closing ----

void TDIRIDICursor::CloseCursor(bool FreeIfTemporary) {
  if (!FIsOpen) return;
  FreeCachedUpdates();
  // The table is let go and the cursor left closed whatever writing the
  // full-text parameters met; that error is reported afterwards.
  std::exception_ptr Failure;
  if (IsRemote() && !FResultSet) RemoteCloseCursor();
  try {
    CloseLocal();
  } catch (...) {
    Failure = std::current_exception();
  }
  if (FTableManager != nullptr) {
    TDIRIDITableManager* Manager = FTableManager;
    // Cleared before CloseTable so that a throw there cannot leave the cursor holding a table it
    // has given up.
    FTableManager = nullptr;
    try {
      FDatabaseManager->CloseTable(Manager, FreeIfTemporary, FResultSet, FSourceTable, FSystemOpen);
    } catch (...) {
      // The earlier error from CloseLocal wins; this one is kept only when there was none.
      if (!Failure) Failure = std::current_exception();
    }
  }
  FLocaleID = 0;
  FCharMap = nullptr;
  FreeFieldDefinitions();
  FFieldCount = 0;
  FRecordSize = 0;
  FHasValidityChecks = false;
  FHasDefaultValues = false;
  FHasExpressionFields = false;
  FHasAutoIncFields = false;
  ClearCallbacks();
  FIsOpen = false;
  if (Failure) std::rethrow_exception(Failure);
}

// Runs for remote cursors too. It empties the blob, filter and handle lists but keeps the objects,
// which a reopened cursor uses again.
void TDIRIDICursor::CloseLocal() {
  FreeFilterSet();
  if (FBlobBuffers) FBlobBuffers->FreeObjects();
  if (FFilterHandles) FFilterHandles->FreeObjects();
  if (FFilters) FFilters->Clear();
  FFiltersInEffect = false;
  ClearFilterKeys();
  ClearRange();
  FCurrentRecord.reset();
  FLastRecord.reset();
  FScratchRecord.reset();
  FHashRecord.reset();
  FCurrentPage.reset();
  FCurrentPageTaken = false;
  FNavigationTree.reset();
  // The entries of FEditIndexes hold plain pointers to these trees, so both lists and the known
  // flag must be dropped together.
  FEditTrees.clear();
  FEditIndexes.clear();
  FEditIndexesKnown = false;
  FEditTreesFile = nullptr;
  FCurLeafNumber = 0;
  FCurKeyCounter = 0;
  FSequenceNumber = 0;
  FBeginSequenceNumber = 0;
  FEndSequenceNumber = 0;
  FFilterRecordCount = 0;
  FRecordsInUsePending = false;
  FReadAheadWindow = 0;
  FBOF = false;
  FEOF = false;
  FIndexPos = NoIndexPos;
  FCallbackRecordObject.reset();
  FCacheCallbackRecordObject.reset();
  // Last, so a failed write finds everything else already cleared. It still needs the table, which
  // is why CloseCursor lets the table manager go only afterwards.
  if (FTextParamsDirty && FTableManager != nullptr) WriteTextIndexParams();
}

// CloseCursor calls this, so these callbacks must be set again before a reopened cursor can report
// through them.
void TDIRIDICursor::ClearCallbacks() {
  FProgressCallback = nullptr;
  FProgressClientData = nullptr;
  FSteppedProgressCallback = nullptr;
  FSteppedProgressClientData = nullptr;
  FLogCallback = nullptr;
  FLogClientData = nullptr;
  FDataLostCallback = nullptr;
  FDataLostClientData = nullptr;
}

}  // namespace diridi
