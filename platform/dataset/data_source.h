// TDataSource and data links: how other objects follow a dataset.
//
// A data source names one dataset; data links attach to the source and hear
// the dataset's data events while the source is enabled: the dataset became
// active or inactive (ActiveChanged), its record or a field changed
// (RecordChanged), it changed as a whole (DataSetChanged), it scrolled
// (DataSetScrolled), it must leave an edit (CheckBrowseMode), its state
// changed (EditingChanged).
//
// TMasterDataLink follows a master dataset for a detail: FieldNames names
// the master's fields; each change of the master's record (or of one of
// those fields) calls OnMasterChange, its closing or the source's
// disabling calls OnMasterDisable. TDetailDataLink is the kind a query
// uses: the detail's fields come from the detail dataset.
//
// Not thread-safe.
#pragma once

#include <functional>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/dataset.h"

namespace diridi {

class TDataLink;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  TDataSetState State() const { return FDataSet != nullptr ? FDataSet->State() : dsInactive; }

  std::function<void(TDataSource* Sender, TField* Field)> OnDataChange;
  std::function<void(TDataSource* Sender)> OnStateChange;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent Event, std::intptr_t Info);
  void NotifyLinks(TDataEvent Event, std::intptr_t Info);

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
  TDataSetState FState = dsInactive;
  bool FEnabled = true;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const { return FDataSource != nullptr ? FDataSource->DataSet() : nullptr; }
  // The source is enabled and its dataset open.
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }

 protected:
  friend class TDataSource;
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(Integer Distance) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* Field) {}
  virtual void UpdateData() {}
  virtual void FocusControl(TField* Field) {}

 private:
  void SetActive(bool Value);
  void SetEditing(bool Value);
  void DataEvent(TDataEvent Event, std::intptr_t Info);

  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
};

class TDetailDataLink : public TDataLink {
 public:
  // The dataset whose values follow the master.
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* Detail) : FDetail(Detail) {}

  TDataSet* DetailDataSet() const override { return FDetail; }
  const WideString& FieldNames() const { return FFieldNames; }
  // The master's fields are looked up again when the link is active.
  void SetFieldNames(const WideString& Value);
  // The master's fields named by FieldNames (while active).
  const std::vector<TField*>& Fields() const { return FFields; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* Field) override;

 private:
  void UpdateFields();

  TDataSet* FDetail;
  WideString FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace diridi
