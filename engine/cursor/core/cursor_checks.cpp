// Change detection, the preconditions of table maintenance, callbacks and
// what the table files ask of the cursor.
#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

// ---- Change detection ----

void TDIRIDICursor::SynchLastUpdateStamps() {
  if (FTableManager == nullptr) return;
  FLastDataUpdateStamp = FTableManager->LastDataUpdateStamp();
  FLastIndexUpdateStamp = FTableManager->LastIndexUpdateStamp();
  FLastBlobUpdateStamp = FTableManager->LastBlobUpdateStamp();
}

bool TDIRIDICursor::PerformChangeDetection() {
  if (FExclusive || FMarkedReadOnly || FTableManager == nullptr) return false;
  return FTableManager->LastDataUpdateStamp() != FLastDataUpdateStamp ||
         FTableManager->LastIndexUpdateStamp() != FLastIndexUpdateStamp ||
         FTableManager->LastBlobUpdateStamp() != FLastBlobUpdateStamp;
}

void TDIRIDICursor::DetectTableChanges() {
  if (FNoCursorChangeDetection || !PerformChangeDetection()) return;
  SynchLastUpdateStamps();
  RefreshRangeAndFilters();
  // The page copy and the logical numbers may no longer hold: the position
  // is found again from the current record (a crack stays a crack).
  if (FIndexPos != NoIndexPos) RepositionCurrentRecord();
}

void TDIRIDICursor::BeginTableRead() {
  if (FTableManager == nullptr) return;
  // Under strict change detection the read lock itself detects changes;
  // otherwise the first page or record missing from the caches takes it
  // (ReadLockTableChanged), and ReadUnlockTable ends either.
  if (SessionManager()->StrictChangeDetection()) {
    ReadLockTable();
  } else {
    DetectTableChanges();
  }
}

// ---- Preconditions ----

void TDIRIDICursor::CheckExclusive() const {
  if (!FExclusive) RaiseCursorError(DIRIDI_NEEDEXCLACCESS);
}

void TDIRIDICursor::CheckNotReadOnly() const {
  if (FReadOnly) RaiseCursorError(DIRIDI_OSEACCES);
}

void TDIRIDICursor::CheckNotOpen() const {
  if (FIsOpen) RaiseCursorError(DIRIDI_TABLEOPEN);
}

void TDIRIDICursor::CheckOpen() const {
  if (FTableManager == nullptr) RaiseCursorError(DIRIDI_OSEBADF);
}

void TDIRIDICursor::CheckLocalOnly() const {
  if (!IsRemote()) return;
  GetEngineManager().RaiseError(DIRIDI_REMOTEINVREQUEST, SessionManager()->GetRemoteLocation(), {},
                                ProperDatabaseName(), ProperTableName());
}

void TDIRIDICursor::RaiseBadArgument(const AnsiString& What) const { RaiseCursorError(DIRIDI_OUTOFRANGE, What); }

void TDIRIDICursor::CheckTransaction() {
  if (FResultSet && !FSourceTable) return;
  FDatabaseManager->CheckTransaction();
}

// ---- Callbacks ----

void TDIRIDICursor::SetProgressCallback(void* ClientData, pDIRIDICursorProgressCallback Callback) {
  FProgressClientData = ClientData;
  FProgressCallback = Callback;
}

void TDIRIDICursor::SetSteppedProgressCallback(void* ClientData,
                                               pDIRIDICursorSteppedProgressCallback Callback) {
  FSteppedProgressClientData = ClientData;
  FSteppedProgressCallback = Callback;
}

void TDIRIDICursor::SetLogCallback(void* ClientData, pDIRIDICursorLogCallback Callback) {
  FLogClientData = ClientData;
  FLogCallback = Callback;
}

void TDIRIDICursor::SetDataLostCallback(void* ClientData, pDIRIDIDataLostCallback Callback) {
  FDataLostClientData = ClientData;
  FDataLostCallback = Callback;
}

void TDIRIDICursor::DoProgress(Word PercentDone) {
  if (FProgressCallback != nullptr) FProgressCallback(FProgressClientData, PercentDone);
}

void TDIRIDICursor::DoSteppedProgress(const AnsiString& Step, Word PercentDone) {
  if (FSteppedProgressCallback != nullptr) {
    FSteppedProgressCallback(FSteppedProgressClientData, Step, PercentDone);
  }
}

void TDIRIDICursor::DoLog(const AnsiString& LogMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, LogMessage);
}

void TDIRIDICursor::DoDataLost(Byte Cause, const AnsiString& ContextInfo, bool& Continue,
                               bool& StopAsking) {
  if (FDataLostCallback != nullptr) {
    FDataLostCallback(FDataLostClientData, Cause, ContextInfo, Continue, StopAsking);
  }
}

void TDIRIDICursor::CheckCallbacks(void* NewClientData) {
  if (FProgressCallback != nullptr) FProgressClientData = NewClientData;
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = NewClientData;
  if (FLogCallback != nullptr) FLogClientData = NewClientData;
  if (FDataLostCallback != nullptr) FDataLostClientData = NewClientData;
  if (FCacheErrorCallback != nullptr) FCacheErrorClientData = NewClientData;
  // The client object of a callback filter is the application's object,
  // the same one the hooks above receive.
  if (FFilterSet != nullptr) FFilterSet->SetCallbackClientData(static_cast<TDIRIDIBaseObject*>(NewClientData));
}

bool TDIRIDICursor::HasActiveCallbackFilter() const {
  if (FFilterSet == nullptr) return false;
  const std::vector<TDIRIDIFilter*>& Filters = FFilterSet->Filters();
  return std::any_of(Filters.begin(), Filters.end(),
                     [](const TDIRIDIFilter* Filter) { return Filter->IsActive() && Filter->IsCallbackFilter(); });
}

// ---- What the table files ask (ReadLockTableChanged: locks/; records:
// navigation/) ----

Integer TDIRIDICursor::GetBlocksToReadAhead(Byte Direction) {
  return FReadAheadBlocks > 0 ? FReadAheadBlocks : 1;
}

}  // namespace diridi
