// The cursor's filter operations: each local one runs on the cursor's
// filter set over its table; the cursor's own view of the filtered records
// (FiltersInEffect, the filter bitmap and count, the execution time) is
// brought up to date after every change.
#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/cursor_filter_host.h"
#include "engine/cursor/filters/filter_optimizer.h"
#include "engine/foundation/exceptions.h"

namespace diridi {

// The remote exchange of filters (requests 720 to 760) needs the cursor's
// remote plumbing, which a remote cursor does not have yet.
void TDIRIDICursor::CheckLocalFilters() const {
  if (IsRemote()) RaiseRemoteUnavailable();
}

TDIRIDICursorFilters& TDIRIDICursor::FilterSet() {
  CheckLocalFilters();
  if (FFilterSet == nullptr) {
    // Filters belong to an open table; asking for them on a closed cursor
    // is a caller's mistake.
    if (FTableManager == nullptr) throw EDIRIDIError("Filters need an open cursor");
    FFilterHost = std::make_unique<TDIRIDICursorFilterHost>(*this);
    FFilterSet = std::make_unique<TDIRIDICursorFilters>(*FFilterHost);
  }
  return *FFilterSet;
}

void TDIRIDICursor::FreeFilterSet() noexcept {
  FFilterSet.reset();
  FFilterHost.reset();
}

void TDIRIDICursor::AddFilter(TDIRIDIBaseObject* ClientData, const char* FilterExpr, TDIRIDIExprToken* NextToken,
                              bool FreeTokens, pDIRIDIFilterFunction FilterCallBack, bool UseExisting,
                              bool CalculateCosts, bool CaseInsensitive, bool NoPartialMatch, Integer& FilterHandle) {
  FilterSet().AddFilter(ClientData, FilterExpr, NextToken, FreeTokens, FilterCallBack, UseExisting, CalculateCosts,
                        CaseInsensitive, NoPartialMatch, FilterHandle);
}

TDIRIDIFilter* TDIRIDICursor::FindFilter(Integer FilterHandle) { return FilterSet().FindFilter(FilterHandle); }

void TDIRIDICursor::DropFilter(Integer FilterHandle, bool) {
  if (FFilterSet == nullptr && FilterHandle == 0) return;
  FilterSet().DropFilter(FilterHandle);
}

void TDIRIDICursor::ActivateFilter(Integer FilterHandle) { FilterSet().ActivateFilter(FilterHandle); }

void TDIRIDICursor::DeactivateFilter(Integer FilterHandle) { FilterSet().DeactivateFilter(FilterHandle); }

void TDIRIDICursor::ResetFilter(Integer FilterHandle, void* RecordBuffer, void* ClientData,
                                TDIRIDIFieldCallback FieldCallback, Cardinal LocaleID) {
  FilterSet().ResetFilter(FilterHandle, RecordBuffer, ClientData, FieldCallback, LocaleID);
}

void TDIRIDICursor::UpdateFiltersInEffect() {
  if (FFilterSet == nullptr) {
    FFiltersInEffect = IsPhysicalNavigation();
    return;
  }
  FFilterSet->UpdateFiltersInEffect();
  FFiltersInEffect = FFilterSet->FiltersInEffect();
}

TDIRIDIOptimizeLevel TDIRIDICursor::FilterOptimizeLevel() {
  return FFilterSet == nullptr ? olNone : FFilterSet->FilterOptimizeLevel();
}

TDIRIDIOptimizeLevel TDIRIDICursor::GetExpressionOptimizeLevel(TDIRIDIExprToken* NextToken, bool CalculateCosts) {
  FilterSet();
  return TDIRIDIFilterOptimizer(*FFilterHost).GetExpressionOptimizeLevel(NextToken, CalculateCosts);
}

bool TDIRIDICursor::ChangeToIndexForFields(Word FieldNum, bool IsCaseInsensitive, bool AnyIndex) {
  FilterSet();
  return TDIRIDIFilterOptimizer(*FFilterHost).ChangeToIndexForFields(FieldNum, IsCaseInsensitive, AnyIndex);
}

bool TDIRIDICursor::RecordPassesFilters(Integer RecordNumber, const Byte* RecordBuffer) {
  const bool Passes = FilterSet().RecordPassesFilters(RecordNumber, RecordBuffer);
  FilterSetChanged();
  return Passes;
}

void TDIRIDICursor::UpdateFilterRecord(Integer RecordNumber, const Byte* RecordBuffer) {
  FilterSet().UpdateFilterRecord(RecordNumber, RecordBuffer);
  FilterSetChanged();
}

void TDIRIDICursor::UpdateFilterKey(Integer RecordNumber, const Byte* NewBuffer, const Byte* OldBuffer) {
  FilterSet().UpdateFilterKey(RecordNumber, NewBuffer, OldBuffer);
}

void TDIRIDICursor::DeleteFilterRecord(Integer RecordNumber) {
  FilterSet().DeleteFilterRecord(RecordNumber);
  FilterSetChanged();
}

void TDIRIDICursor::DeleteFilterKey(const Byte* RecordBuffer) { FilterSet().DeleteFilterKey(RecordBuffer); }

void TDIRIDICursor::GetFilterRangeKeys(TDIRIDIKeyBound& BeginKey, TDIRIDIKeyBound& EndKey) const {
  const auto Size = static_cast<std::size_t>(std::min<Integer>(FKeySize, MaxKeyBufferSize));
  BeginKey.Key.assign(FBeginBuffer.begin(), FBeginBuffer.begin() + static_cast<std::ptrdiff_t>(Size));
  EndKey.Key.assign(FEndBuffer.begin(), FEndBuffer.begin() + static_cast<std::ptrdiff_t>(Size));
  BeginKey.Length = EndKey.Length = static_cast<Word>(Size);
  BeginKey.Exclusive = EndKey.Exclusive = false;
}

void TDIRIDICursor::FilterSetChanged() {
  if (FFilterSet == nullptr) return;
  SyncFilterView();
  // With filters in effect the set has just brought everything up to date.
  if (!FFiltersInEffect) RefreshRangeAndFilters();
}

void TDIRIDICursor::RefreshFilterBitmaps() {
  if (FFilterSet == nullptr || FRefreshingFilters) return;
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
  FFiltersInEffect = FFilterSet->FiltersInEffect();
  if (FFilterBitmap != nullptr) FFilterBitmap->Assign(FFilterSet->FilterBitmap());
  FFilterRecordCount = FFilterSet->FilteredRecordCount();
  FFilterExecutionTime = FFilterSet->FilterExecutionTime();
  FFilterKeyIndexPos = FFilterSet->FilterKeys().IndexPos();
  // The sorted keys of the filtered records are the set's (FilterSet()).
  ClearFilterKeys();
}

}  // namespace diridi
