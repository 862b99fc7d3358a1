// Update objects: how a dataset resolves a change by statements of its
// own rather than through its cursor.
//
// TDIRIDIDataSetUpdateObject is the base a dataset links to (one dataset
// per update object; the dataset's UpdateObject setter keeps the link
// one-to-one, and an update object that goes leaves its dataset without
// one). TDIRIDISQLUpdateObject holds one SQL statement per update
// kind. Its ":name" parameters take the new values of the changed record's
// fields, ":OLD_name" ones their old values; a statement that changes no
// row fails with "Record not found or changed by another user". A
// database-bound dataset runs the statement for a change its
// OnUpdateRecord left unapplied.
//
// Not thread-safe.
#pragma once

#include "engine/components/dataset/dataset.h"
#include "platform/dataset/component.h"
#include "platform/dataset/strings.h"

namespace diridi {

class TDIRIDIDBDataSet;

class TDIRIDIDataSetUpdateObject : public TComponent {
 public:
  using TComponent::TComponent;

  virtual TDIRIDIDataSet* GetDataSet() const = 0;
  // Only the link's end here: TDIRIDIDataSet::SetUpdateObject makes links.
  virtual void SetDataSet(TDIRIDIDataSet* Value) = 0;
  // Resolves the change of Delta's current record of UpdateKind.
  virtual void Apply(TUpdateKind UpdateKind, TDataSet& Delta) = 0;
};

class TDIRIDISQLUpdateObject : public TDIRIDIDataSetUpdateObject {
 public:
  explicit TDIRIDISQLUpdateObject(TComponent* AOwner) : TDIRIDIDataSetUpdateObject(AOwner) {}

  TDIRIDIDataSet* GetDataSet() const override { return FDataSet; }
  void SetDataSet(TDIRIDIDataSet* Value) override { FDataSet = Value; }

  TStringList& SQL(TUpdateKind UpdateKind) { return FSQL[UpdateKind]; }
  TStringList& ModifySQL() { return FSQL[ukModify]; }
  TStringList& InsertSQL() { return FSQL[ukInsert]; }
  TStringList& DeleteSQL() { return FSQL[ukDelete]; }

  // Runs the statement of UpdateKind with Delta's values on the linked
  // dataset's database (Delta: the linked dataset itself when none).
  void Apply(TUpdateKind UpdateKind, TDataSet& Delta) override;
  void ExecSQL(TUpdateKind UpdateKind);

 private:
  TDIRIDIDBDataSet& CheckedDataSet() const;

  TDIRIDIDataSet* FDataSet = nullptr;
  TStringList FSQL[3];
};

// The parameters of Statement filled from Delta's current record: a
// parameter "OLD_" + field takes the field's old value, any other the
// field's new value (its old one when it has no new value). A parameter
// that names no field stays unassigned.
void FillUpdateParams(const WideString& Statement, TDataSet& Delta, TParams& Params);

}  // namespace diridi
