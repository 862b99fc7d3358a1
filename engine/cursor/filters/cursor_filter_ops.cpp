// The cursor's filter operations: each local one runs on the cursor's
// filter set over its table; the cursor's own view of the filtered records
// (FiltersInEffect, the filter bitmap and count, the execution time) is
// brought up to date after every change.
#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/cursor_filter_host.h"
#include "engine/cursor/filters/filter_optimizer.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

TDIRIDICursorFilters& TDIRIDICursor::FilterSet() {
  // Filters belong to an open table.
  CheckOpen();
  if (FFilterSet == nullptr) {
    FFilterHost = std::make_unique<TDIRIDICursorFilterHost>(*this);
    FFilterSet = std::make_unique<TDIRIDICursorFilters>(*FFilterHost, &FFilterKeys);
    // The server's record callbacks find this cursor's callback filters.
    SetCallbackFilterList(FFilterSet.get());
  }
  return *FFilterSet;
}

// What only a local cursor's filters can do: their bitmaps, and the index
// choices they are built with, are the server's for a remote cursor.
TDIRIDICursorFilters& TDIRIDICursor::LocalFilterSet() {
  CheckOpen();
  CheckLocalOnly();
  return FilterSet();
}

void TDIRIDICursor::FreeFilterSet() noexcept {
  if (FCallbackFilterList == FFilterSet.get()) SetCallbackFilterList(nullptr);
  FFilterSet.reset();
  FFilterHost.reset();
  ClearFilterKeys();
}

// A remote cursor's filter lives on both sides: this side keeps the text,
// tree and callback and switches the flags; the server holds the bitmap
// and is told of every change.
void TDIRIDICursor::AddFilter(TDIRIDIBaseObject* ClientData, const char* FilterExpr, TDIRIDIExprToken* NextToken,
                              bool FreeTokens, pDIRIDIFilterFunction FilterCallBack, bool UseExisting,
                              bool CalculateCosts, bool CaseInsensitive, bool NoPartialMatch, Integer& FilterHandle) {
  if (!IsRemote()) {
    FilterSet().AddFilter(ClientData, FilterExpr, NextToken, FreeTokens, FilterCallBack, UseExisting, CalculateCosts,
                          CaseInsensitive, NoPartialMatch, FilterHandle);
    return;
  }
  std::unique_ptr<TDIRIDIFilter> Filter =
      FilterSet().NewFilter(ClientData, FilterExpr, NextToken, FreeTokens, FilterCallBack, UseExisting,
                            CalculateCosts, CaseInsensitive, NoPartialMatch, true);
  RemoteAddFilter(*Filter, FreeTokens, UseExisting, CalculateCosts);
  FilterHandle = FFilterSet->RegisterFilter(std::move(Filter));
}

TDIRIDIFilter* TDIRIDICursor::FindFilter(Integer FilterHandle) { return FilterSet().FindFilter(FilterHandle); }

void TDIRIDICursor::DropFilter(Integer FilterHandle, bool NoRemoteCall) {
  if (FFilterSet == nullptr && FilterHandle == 0) return;
  if (!IsRemote()) {
    FilterSet().DropFilter(FilterHandle);
    return;
  }
  const Integer RemoteID = FilterSet().RemoveFilters(FilterHandle);
  FFiltersInEffect = FFilterSet->FiltersInEffect();
  if (!NoRemoteCall) RemoteFilterRequest(REQUEST_DROPFILTER, RemoteID);
}

void TDIRIDICursor::ActivateFilter(Integer FilterHandle) {
  if (!IsRemote()) {
    FilterSet().ActivateFilter(FilterHandle);
    return;
  }
  TDIRIDIFilter* Filter = FilterSet().SwitchFilter(FilterHandle, true);
  FFiltersInEffect = FFilterSet->FiltersInEffect();
  RemoteFilterRequest(REQUEST_ACTIVATEFILTER, Filter != nullptr ? Filter->RemoteID() : 0);
}

void TDIRIDICursor::DeactivateFilter(Integer FilterHandle) {
  if (!IsRemote()) {
    FilterSet().DeactivateFilter(FilterHandle);
    return;
  }
  TDIRIDIFilter* Filter = FilterSet().SwitchFilter(FilterHandle, false);
  FFiltersInEffect = FFilterSet->FiltersInEffect();
  RemoteFilterRequest(REQUEST_DEACTIVATEFILTER, Filter != nullptr ? Filter->RemoteID() : 0);
}

void TDIRIDICursor::ResetFilter(Integer FilterHandle, void* RecordBuffer, void* ClientData,
                                TDIRIDIFieldCallback FieldCallback, Cardinal LocaleID) {
  // The server has no request for it: a remote filter's parameters are
  // those it was added with, and only the handle is checked here.
  if (IsRemote()) {
    FilterSet().FindFilter(FilterHandle);
    return;
  }
  FilterSet().ResetFilter(FilterHandle, RecordBuffer, ClientData, FieldCallback, LocaleID);
  // The record the filter's search found first is usually read next: its
  // slot has been loading since the search, and its buffer starts now.
  if (FFilterWalkStart.RecordNumber > 0) {
    FTableManager->DataFile().PrefetchCachedBuffer(FFilterWalkStart.RecordNumber);
  }
}

void TDIRIDICursor::UpdateFiltersInEffect() {
  ++FFilterViewStamp;
  if (FFilterSet == nullptr) {
    FFiltersInEffect = IsPhysicalNavigation();
    return;
  }
  FFilterSet->UpdateFiltersInEffect();
  FFiltersInEffect = FFilterSet->FiltersInEffect();
}

TDIRIDIOptimizeLevel TDIRIDICursor::FilterOptimizeLevel() {
  CheckOpen();
  return FFilterSet == nullptr ? olNone : FFilterSet->FilterOptimizeLevel();
}

TDIRIDIOptimizeLevel TDIRIDICursor::GetExpressionOptimizeLevel(TDIRIDIExprToken* NextToken, bool CalculateCosts) {
  LocalFilterSet();
  return TDIRIDIFilterOptimizer(*FFilterHost).GetExpressionOptimizeLevel(NextToken, CalculateCosts);
}

bool TDIRIDICursor::ChangeToIndexForFields(Word FieldNum, bool IsCaseInsensitive, bool AnyIndex) {
  LocalFilterSet();
  return TDIRIDIFilterOptimizer(*FFilterHost).ChangeToIndexForFields(FieldNum, IsCaseInsensitive, AnyIndex);
}

bool TDIRIDICursor::RecordPassesFilters(Integer RecordNumber, const Byte* RecordBuffer) {
  const bool Passes = LocalFilterSet().RecordPassesFilters(RecordNumber, RecordBuffer);
  FilterSetChanged();
  return Passes;
}

void TDIRIDICursor::UpdateFilterRecord(Integer RecordNumber, const Byte* RecordBuffer) {
  LocalFilterSet().UpdateFilterRecord(RecordNumber, RecordBuffer);
  FilterSetChanged();
}

void TDIRIDICursor::UpdateFilterKey(Integer RecordNumber, const Byte* NewBuffer, const Byte* OldBuffer) {
  LocalFilterSet().UpdateFilterKey(RecordNumber, NewBuffer, OldBuffer);
}

void TDIRIDICursor::DeleteFilterRecord(Integer RecordNumber) {
  LocalFilterSet().DeleteFilterRecord(RecordNumber);
  FilterSetChanged();
}

void TDIRIDICursor::DeleteFilterKey(const Byte* RecordBuffer) { LocalFilterSet().DeleteFilterKey(RecordBuffer); }

void TDIRIDICursor::GetFilterRangeKeys(TDIRIDIKeyBound& BeginKey, TDIRIDIKeyBound& EndKey) const {
  const auto Size = static_cast<std::size_t>(std::min<Integer>(FKeySize, MaxKeyBufferSize));
  BeginKey.Key.assign(FBeginBuffer.begin(), FBeginBuffer.begin() + static_cast<std::ptrdiff_t>(Size));
  EndKey.Key.assign(FEndBuffer.begin(), FEndBuffer.begin() + static_cast<std::ptrdiff_t>(Size));
  BeginKey.Length = EndKey.Length = static_cast<Word>(Size);
  BeginKey.Exclusive = EndKey.Exclusive = false;
}

bool TDIRIDICursor::AnyFilterActive() const { return FFilterSet != nullptr && FFilterSet->AnyFilterActive(); }

void TDIRIDICursor::FilterSetChanged() {
  if (FFilterSet == nullptr) return;
  SyncFilterView();
  // With active filters the set has just brought everything up to date;
  // without them, physical order shows the records in use again.
  if (!FFiltersInEffect || (IsPhysicalNavigation() && !AnyFilterActive())) {
    RefreshRangeAndFilters();
    return;
  }
  // The logical numbers count from the start of the whole index again:
  // a view left empty before (SetToNoRecord cleared the bounds) would
  // otherwise number every record one too high.
  if (!IsRemote()) CalcRangeSequenceNumbers();
}

void TDIRIDICursor::RefreshFilterBitmaps() {
  // A remote cursor's bitmaps are its server's.
  if (FFilterSet == nullptr || FRefreshingFilters || IsRemote()) return;
  FRefreshingFilters = true;
  try {
    FFilterHost->LockFilterRead();
    try {
      FFilterSet->RebuildFilterBitmaps();
      FFilterSet->CombineFilterBitmaps();
      FFilterSet->BuildFilterKeys();
    } catch (...) {
      FFilterHost->UnlockFilterRead();
      throw;
    }
    FFilterHost->UnlockFilterRead();
  } catch (...) {
    FRefreshingFilters = false;
    throw;
  }
  FRefreshingFilters = false;
  SyncFilterView();
}

void TDIRIDICursor::SyncFilterView() {
  ++FFilterViewStamp;
  FFiltersInEffect = FFilterSet->FiltersInEffect();
  if (FFilterBitmap != nullptr) {
    if (FFilterSet->AllRecordsPass() && IsPhysicalNavigation() && !AnyFilterActive()) {
      // Every record passes: the records in use are listed when next read
      // (ListRecordsInUse), not copied from a bitmap of every record
      // number.
      FFilterBitmap->ClearBits();
      FRecordsInUsePending = true;
    } else {
      FFilterBitmap->Assign(FFilterSet->FilterBitmap());
      FRecordsInUsePending = false;
    }
  }
  FFilterRecordCount = FFilterSet->FilteredRecordCount();
  FFilterExecutionTime = FFilterSet->FilterExecutionTime();
  // The set keeps the sorted keys of the filtered records in FFilterKeys.
  FFilterKeyIndexPos = FFilterKeys.IndexPos();
}

}  // namespace diridi
