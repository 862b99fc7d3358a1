// Cached updates of the cursor dataset: the dataset's Handle becomes the
// cursor over a private copy of the real cursor's visible records (which
// the real cursor owns); applying carries the copy's changes to the real
// table, asking OnCachedUpdateError about each change that fails. While
// caching, the filter state, the key buffers (ranges, lookups) and a
// table's master link are put aside; they come back whenever caching ends.
#include <cstring>

#include "engine/components/cached/update_object.h"
#include "engine/components/dataset/dataset.h"
#include "engine/components/dataset/record_dataset.h"
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {

// ---- Filter state ----

void TDIRIDIDataSet::SaveFilterState() {
  FSavedFilters.Filtered = Filtered();
  FSavedFilters.InternalFiltered = FInternalFiltered;
  FSavedFilters.Filter = Filter();
  FSavedFilters.Options = FilterOptions();
  FSavedFilters.OnFilterRecord = OnFilterRecord();
  FSavedFilters.ExprFilter = FExprFilter;
  FSavedFilters.FuncFilter = FFuncFilter;
  FSavedFilters.ExecutionTime = FFilterExecutionTime;
  // Cleared on the dataset only: the real cursor keeps its filters.
  FExprFilter = 0;
  FFuncFilter = 0;
  StoreFiltered(false);
  FInternalFiltered = false;
  StoreFilterText({});
  StoreFilterOptions({});
  FFilterExecutionTime = 0;
  for (Integer I = 0; I < KeyBufferCount; ++I) {
    FCachedKeyBuffers[I] = FKeyBuffers[I];
    if (!FKeyBuffers[I].empty()) ClearKeyBuffer(FKeyBuffers[I].data());
  }
}

bool TDIRIDIDataSet::ClearFilterState() {
  // What was set on the copy goes with the copy's filters.
  DropFilterHandles();
  StoreFiltered(false);
  FInternalFiltered = false;
  StoreOnFilterRecord(nullptr);
  StoreFilterText({});
  StoreFilterOptions({});
  return ResetCursorRange();
}

void TDIRIDIDataSet::RestoreFilterState() {
  FExprFilter = FSavedFilters.ExprFilter;
  FFuncFilter = FSavedFilters.FuncFilter;
  FInternalFiltered = FSavedFilters.InternalFiltered;
  FFilterExecutionTime = FSavedFilters.ExecutionTime;
  StoreFilterText(FSavedFilters.Filter);
  StoreFilterOptions(FSavedFilters.Options);
  // The callback filter still on the real cursor asks this event.
  StoreOnFilterRecord(FSavedFilters.OnFilterRecord);
  StoreFiltered(FSavedFilters.Filtered);
  FSavedFilters = TSavedFilterState();
  for (Integer I = 0; I < KeyBufferCount; ++I) {
    if (FKeyBuffers[I].empty()) continue;
    if (FCachedKeyBuffers[I].size() == FKeyBuffers[I].size()) FKeyBuffers[I] = FCachedKeyBuffers[I];
    FCachedKeyBuffers[I].clear();
  }
  if (!Active() || FHandle == nullptr) return;
  // The range comes back from the restored range buffers.
  ClearKeyBuffer(FKeyBuffers[kiCurRangeStart].data());
  ClearKeyBuffer(FKeyBuffers[kiCurRangeEnd].data());
  if (KeyModified(FKeyBuffers[kiRangeStart].data()) || KeyModified(FKeyBuffers[kiRangeEnd].data())) {
    SetCursorRange();
  }
}

// ---- Geometry ----

void TDIRIDIDataSet::AdoptHandleGeometry() {
  // A closed dataset takes its geometry when it opens.
  if (!Active() || FHandle->BookmarkSize() == FBookmarkSize) return;
  ReleaseBlobStreams();
  FBookmarkSize = FHandle->BookmarkSize();
  ComputeOffsets();
  FOldRecordBuffer.assign(FRecBufSize, 0);
  FTempBuffer.assign(FRecBufSize, 0);
  SetBufferCount(BufferCount());
}

// ---- Begin, apply, cancel ----

void TDIRIDIDataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  CheckBrowseMode();
  UpdateCursorPos();
  FCachedBookmark = IsEmpty() ? TBookmark() : GetBookmark();
  TDIRIDICursor* Real = FHandle;
  TDIRIDICursor* Copy = Real->GetCachedUpdatesCursor();
  FCachedHandle = Real;
  FHandle = Copy;
  RenewImageStamp();
  FCachingUpdates = true;
  bool Saved = false;
  try {
    SaveFilterState();
    Saved = true;
    AdoptHandleGeometry();
    FHandle->SetToBegin();
    CursorPosChanged();
    Resync({});
  } catch (...) {
    FHandle = Real;
    RenewImageStamp();
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    try {
      if (Saved) RestoreFilterState();
      AdoptHandleGeometry();
      CursorPosChanged();
      Resync({});
    } catch (...) {
    }
    throw;
  }
}

components::TDIRIDIRecord* TDIRIDIDataSet::CacheErrorRecord(bool Create) {
  if (FCachedHandle == nullptr) return nullptr;
  auto* Record = dynamic_cast<components::TDIRIDIRecord*>(FCachedHandle->CacheCallbackRecordObject());
  if (Record == nullptr && Create) {
    auto Made = std::make_unique<components::TDIRIDIRecord>();
    Record = Made.get();
    FCachedHandle->SetCacheCallbackRecordObject(std::move(Made));
  }
  return Record;
}

void TDIRIDIDataSet::CacheErrorRelay(void* ClientData, Integer RecordNumber, Integer, const Byte* RecordBuffer,
                                     const Byte* OldRecordBuffer, const EDIRIDIEngineError& E, Byte OperationType,
                                     bool Retrying, Byte& Response) {
  auto* Self = static_cast<TDIRIDIDataSet*>(ClientData);
  Response = 0;
  if (Self == nullptr || !Self->OnCachedUpdateError || Self->FCachedHandle == nullptr) return;
  TDIRIDICursor* Real = Self->FCachedHandle;
  components::TDIRIDIRecord* Record = Self->CacheErrorRecord(true);
  auto* Buffer = const_cast<Byte*>(RecordBuffer);
  auto* OldBuffer = const_cast<Byte*>(OldRecordBuffer);
  // The buffers are the real table's records: the record reads them
  // through the real cursor, whose fields they are laid out by. A retry
  // keeps the record as the handler left it.
  if (!Retrying || !Record->IsEditing()) {
    if (Record->IsEditing()) Record->DataSet().Cancel();
    // A server waits for the handler's answer on the connection, which
    // carries no other request meanwhile: its record keeps the blob
    // references the server sent.
    if (Real->BlobFieldCount() > 0 && OperationType != 0 && !Real->IsRemote()) Real->CreateBlobCopies(Buffer, false);
    Record->Bind(Real, RecordNumber, false, Buffer, OldBuffer);
    Record->BeginEdit();
  } else if (Record->DataSet().ActiveBuffer() != Buffer) {
    // A retry on buffers of its own (a server's answer) is shown on them.
    Record->Bind(Real, RecordNumber, false, Buffer, OldBuffer);
    if (!Record->IsEditing()) Record->BeginEdit();
  }
  TUpdateAction Action = uaFail;
  const TUpdateType Type = OperationType == 0 ? utInsert : OperationType == 2 ? utDelete : utUpdate;
  Self->OnCachedUpdateError(Self, Record, E, Type, Action);
  switch (Action) {
    case uaFail: Response = 0; break;
    case uaAbort:
      Response = 1;
      Self->FCachedUpdatesAborted = true;
      break;
    case uaRetry: Response = 2; break;
    case uaSkip:
    case uaApplied: Response = 3; break;
    default: Response = 0; break;
  }
}

void TDIRIDIDataSet::ApplyCachedUpdates() {
  if (!FCachingUpdates) return;
  CheckBrowseMode();
  TDIRIDICursor* Real = FCachedHandle;
  const bool Relay = static_cast<bool>(OnCachedUpdateError);
  // The record handed to the handler shows buffers that live only while
  // the changes are applied: its edit ends with them.
  auto Finish = [&] {
    Real->SetCacheErrorCallback(nullptr, nullptr);
    if (components::TDIRIDIRecord* Record = CacheErrorRecord(false)) {
      try {
        if (Record->IsEditing()) Record->DataSet().Cancel();
        Record->DataSet().Close();
      } catch (...) {
      }
    }
  };
  FCachedUpdatesAborted = false;
  try {
    if (Relay) Real->SetCacheErrorCallback(this, &CacheErrorRelay);
    FHandle->ApplyCachedUpdatesToCursor(*Real, Relay);
  } catch (...) {
    Finish();
    CancelCachedUpdates();
    // A server reports the abort its handler asked for as an error of its
    // own: the abort stays silent, as it is locally.
    if (FCachedUpdatesAborted && Real->IsRemote()) throw EDIRIDIAbort();
    throw;
  }
  Finish();
  CancelCachedUpdates();
}

void TDIRIDIDataSet::EndCachedUpdates() {
  // The copy goes with the cache: no blob stream may go on using it.
  ReleaseBlobStreams();
  try {
    ClearFilterState();
  } catch (...) {
    // The copy's filters and range go with the copy.
  }
  FHandle = FCachedHandle;
  RenewImageStamp();
  FCachedHandle = nullptr;
  FCachingUpdates = false;
  RestoreFilterState();
  AdoptHandleGeometry();
}

void TDIRIDIDataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  if (State() == dsEdit || State() == dsInsert) Cancel();
  EndCachedUpdates();
  FHandle->Refresh();
  // Back on the record the dataset showed when caching began (filling the
  // copy moved the real cursor), or at the start when it is gone.
  bool Positioned = false;
  try {
    Positioned = !FCachedBookmark.empty() && FHandle->SetToBookmark(FCachedBookmark.data(), false, false);
  } catch (const EDIRIDIEngineError&) {
    Positioned = false;
  }
  if (!Positioned) FHandle->SetToBegin();
  FCachedBookmark.clear();
  CursorPosChanged();
  Resync({});
}

// ---- Update object ----

void TDIRIDIDataSet::SetUpdateObject(TDIRIDIDataSetUpdateObject* Value) {
  if (Value == FUpdateObject) return;
  if (FUpdateObject != nullptr) {
    FUpdateObject->RemoveFreeNotification(this);
    if (FUpdateObject->GetDataSet() == this) FUpdateObject->SetDataSet(nullptr);
  }
  FUpdateObject = Value;
  if (Value == nullptr) return;
  Value->FreeNotification(this);
  TDIRIDIDataSet* Other = Value->GetDataSet();
  if (Other != nullptr && Other != this) Other->SetUpdateObject(nullptr);
  Value->SetDataSet(this);
}

void TDIRIDIDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TDIRIDIBaseDataSet::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent != nullptr && AComponent == FUpdateObject) FUpdateObject = nullptr;
}

}  // namespace diridi
