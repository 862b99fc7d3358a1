/*
 * Carries a dataset's events to the links attached to a data source, and from there to the virtual
 * hooks of each link. A state event is treated apart: the source recomputes its cached FState and
 * derives the links' active and editing flags from it. Other events pass only while that cached
 * state is not dsInactive. The master link at the end turns these hooks into OnMasterChange and
 * OnMasterDisable for a detail dataset.
 */
#include "platform/dataset/data_source.h"

#include <algorithm>

#include "platform/dataset/dataset_text.h"

namespace diridi {

// ---- TDataSource ----

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  Destroying(true);
  // Walks a copy, since each SetDataSource(nullptr) erases the link from FDataLinks.
  for (TDataLink* L : std::vector<TDataLink*>(FDataLinks)) L->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FDataSet) SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (Value != nullptr && Value->IsLinkedTo(this)) DatabaseError("Circular data links are not allowed");
  if (FDataSet != nullptr) {
    FDataSet->RemoveDataSource(this);
    FDataSet->RemoveFreeNotification(this);
  }
  FDataSet = Value;
  if (FDataSet != nullptr) {
    FDataSet->AddDataSource(this);
    FDataSet->FreeNotification(this);
  }
  DataEvent(deUpdateState, 0);
}

void TDataSource::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  DataEvent(deUpdateState, 0);
}

void TDataSource::NotifyLinks(TDataEvent Event, std::intptr_t Info) {
  for (TDataLink* L : std::vector<TDataLink*>(FDataLinks)) {
    // A handler may detach or free another link, so a link from the copy is called only if it is
    // still attached.
    if (std::find(FDataLinks.begin(), FDataLinks.end(), L) != FDataLinks.end()) L->DataEvent(Event, Info);
  }
}

void TDataSource::DataEvent(TDataEvent Event, std::intptr_t Info) {
  if (Event == deUpdateState) {
    const TDataSetState NewState = FEnabled && FDataSet != nullptr ? FDataSet->State() : dsInactive;
    if (NewState == FState) return;
    const bool WasActive = FState != dsInactive;
    const bool IsActive = NewState != dsInactive;
    FState = NewState;
    for (TDataLink* L : std::vector<TDataLink*>(FDataLinks)) {
      // ActiveChanged is for crossing between closed and open. Going from dsBrowse to dsEdit
      // leaves the active flag alone and turns editing on.
      if (WasActive != IsActive) L->SetActive(IsActive);
      L->SetEditing(FState == dsEdit || FState == dsInsert || FState == dsSetKey);
    }
    if (OnStateChange) OnStateChange(this);
    return;
  }
  if (FState == dsInactive) return;
  NotifyLinks(Event, Info);
  if ((Event == deFieldChange || Event == deRecordChange || Event == deDataSetChange ||
       Event == deDataSetScroll) &&
      OnDataChange) {
    // Info holds a field pointer only for field and record changes; for a scroll it is a distance
    // and must not be cast.
    OnDataChange(this, Event == deFieldChange || Event == deRecordChange ? reinterpret_cast<TField*>(Info) : nullptr);
  }
}

// ---- TDataLink ----

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource != nullptr) {
    auto& L = FDataSource->FDataLinks;
    L.erase(std::remove(L.begin(), L.end(), this), L.end());
    // Cleared before SetActive, so ActiveChanged already finds no source and no dataset.
    FDataSource = nullptr;
    SetActive(false);
  }
  FDataSource = Value;
  if (FDataSource != nullptr) {
    FDataSource->FDataLinks.push_back(this);
    SetActive(FDataSource->FState != dsInactive);
  }
}

void TDataLink::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (FEditing == Value) return;
  FEditing = Value;
  EditingChanged();
}

void TDataLink::DataEvent(TDataEvent Event, std::intptr_t Info) {
  switch (Event) {
    case deFieldChange:
    case deRecordChange: RecordChanged(reinterpret_cast<TField*>(Info)); break;
    case deDataSetChange: DataSetChanged(); break;
    case deDataSetScroll: DataSetScrolled(static_cast<Integer>(Info)); break;
    case deLayoutChange: LayoutChanged(); break;
    case deUpdateRecord: UpdateData(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(reinterpret_cast<TField*>(Info)); break;
    default: break;
  }
}

// ---- TMasterDataLink ----

void TMasterDataLink::SetFieldNames(const WideString& Value) {
  if (FFieldNames == Value) return;
  FFieldNames = Value;
  UpdateFields();
}

void TMasterDataLink::UpdateFields() {
  // Old pointers go first: when the link is inactive, the master's fields may no longer exist.
  FFields.clear();
  if (Active() && DataSet() != nullptr && !FFieldNames.empty()) {
    try {
      FFields = DataSet()->GetFieldList(FFieldNames);
    } catch (...) {
      FFields.clear();
      throw;
    }
  }
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::ActiveChanged() {
  // A detail that is being destroyed must not be called back when its link is detached.
  if (FDetail != nullptr && FDetail->Destroying()) return;
  UpdateFields();
}

void TMasterDataLink::LayoutChanged() { UpdateFields(); }

void TMasterDataLink::CheckBrowseMode() {
  if (FDetail != nullptr && FDetail->Active()) FDetail->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (!Active() || FFields.empty() || !OnMasterChange) return;
  if (DataSource()->State() == dsSetKey) return;
  // A null Field stands for the whole record. With the names "A;B", a change to field C leaves the
  // detail where it is.
  if (Field != nullptr && std::find(FFields.begin(), FFields.end(), Field) == FFields.end()) return;
  OnMasterChange();
}

}  // namespace diridi
