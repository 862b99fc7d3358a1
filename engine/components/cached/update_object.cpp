/*
 * Turns a changed record into a run of the SQL statement stored for its update kind. Apply picks
 * the statement, FillUpdateParams cuts it into parameters and fills them from the delta, and the
 * linked dataset executes it on its database. The row count that comes back decides success.
 */
#include "engine/components/cached/update_object.h"

#include "engine/components/dataset/db_dataset.h"
#include "engine/components/query/sql_script.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/params.h"

namespace diridi {

namespace {

// The field's value in State (new or old values of a change).
Variant ValueIn(TDataSet& Delta, TField& Field, TDataSetState State) {
  // The temporary state makes Field.Value() read the old or new values; it must be restored on an
  // exception too, or the delta would stay in it.
  const TDataSetState Old = Delta.SetTempState(State);
  try {
    Variant Result = Field.Value();
    Delta.RestoreState(Old);
    return Result;
  } catch (...) {
    Delta.RestoreState(Old);
    throw;
  }
}

}  // namespace

void FillUpdateParams(const WideString& Statement, TDataSet& Delta, TParams& Params) {
  TSQLScriptPosition Position;
  const TSQLStatementCut Cut = CutSQLStatement(Statement, Position);
  for (const TSQLScriptParam& Found : Cut.Params) {
    if (Params.FindParam(Found.Name) != nullptr) continue;
    // OLD_ID looks up field ID; a bare OLD_ is too short and is looked up whole.
    const bool Old = Found.Name.size() > 4 && SameText(Found.Name.substr(0, 4), u"OLD_");
    TField* Field = Delta.FindField(Old ? Found.Name.substr(4) : Found.Name);
    TParam* P = Params.CreateParam(Field != nullptr ? Field->DataType() : Found.DataType, Found.Name);
    if (Field == nullptr) continue;
    Variant Value;
    if (Old) {
      // Outside an edit the record shown is the record as it is stored.
      const bool Changing = Delta.State() == dsEdit || Delta.State() == dsInsert;
      Value = Changing ? ValueIn(Delta, *Field, dsOldValue) : Field->Value();
    } else {
      Value = ValueIn(Delta, *Field, dsNewValue);
      // Empty means never assigned, so the old value stands in. A Null that was assigned is kept.
      if (Value.VarType() == varEmpty) Value = ValueIn(Delta, *Field, dsOldValue);
    }
    P->SetValue(Value.VarType() == varEmpty ? Variant::Null() : Value);
    P->SetBound(true);
  }
}

TDIRIDIDBDataSet& TDIRIDISQLUpdateObject::CheckedDataSet() const {
  // Casting null gives null, so one check covers both no link and a dataset without a database.
  auto* DataSet = dynamic_cast<TDIRIDIDBDataSet*>(FDataSet);
  if (DataSet == nullptr) DatabaseError("No dataset is linked to the update object");
  return *DataSet;
}

void TDIRIDISQLUpdateObject::ExecSQL(TUpdateKind UpdateKind) {
  TDIRIDIDBDataSet& DataSet = CheckedDataSet();
  Apply(UpdateKind, DataSet);
}

void TDIRIDISQLUpdateObject::Apply(TUpdateKind UpdateKind, TDataSet& Delta) {
  TDIRIDIDBDataSet& DataSet = CheckedDataSet();
  const WideString Statement = FSQL[UpdateKind].Text();
  if (Statement.empty()) DatabaseError("No SQL statement available");
  TParams Params;
  FillUpdateParams(Statement, Delta, Params);
  if (DataSet.PSExecuteStatement(Statement, &Params, nullptr) == 0) {
    DatabaseError("Record not found or changed by another user");
  }
}

}  // namespace diridi
