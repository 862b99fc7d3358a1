// The provider operations the cursor datasets answer: every dataset
// (update errors, reset, OnUpdateRecord), the database-bound ones
// (transactions, statements, statement update objects), the table (order,
// indexes, key fields, a range from parameters, the table name as command
// text) and the query (order from ORDER BY, parameters, table name,
// execution, SQL text).
#include <string>

#include "engine/components/cached/update_object.h"
#include "engine/components/engine/engine_instance.h"
#include "engine/components/params/params.h"
#include "engine/components/query/query.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/components/table/table.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/engine/engine_error.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/params.h"

namespace diridi {

// ---- Every cursor dataset ----

std::unique_ptr<EUpdateError> TDIRIDIDataSet::PSGetUpdateException(const std::exception& E,
                                                                   const EUpdateError* Prev) {
  // Errors that do not come from the engine have no engine code to split, so the base class
  // translates them.
  const auto* Engine = dynamic_cast<const EDIRIDIEngineError*>(&E);
  if (Engine == nullptr) return TProviderSupport::PSGetUpdateException(E, Prev);
  const Integer Code = Engine->ErrorCode();
  // The context is the code with its low byte replaced by 1: a code of 0x1234 gives 0x1201, so
  // codes that differ only in the low byte share one context.
  const Integer Context = (Code & ~0xFF) | 1;
  // The new error carries its own copy of the engine error, so it does not depend on E staying
  // alive. Without a previous error, the previous code is 0.
  return std::make_unique<EUpdateError>(Engine->what(), std::to_string(Context), Code,
                                        Prev != nullptr ? Prev->ErrorCode() : 0,
                                        std::make_exception_ptr(*Engine));
}

void TDIRIDIDataSet::PSReset() {
  TProviderSupport::PSReset();
  if (FHandle != nullptr) FHandle->Refresh();
}

bool TDIRIDIDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  if (!OnUpdateRecord) return false;
  // A handler that leaves Action alone counts as not having applied the record. Anything but
  // uaApplied returns false, which lets the override in TDIRIDIDBDataSet go on to its update
  // statements.
  TUpdateAction Action = uaFail;
  OnUpdateRecord(Delta, UpdateKind, Action);
  return Action == uaApplied;
}

// ---- Database-bound datasets ----

bool TDIRIDIDBDataSet::PSInTransaction() {
  // The session named SessionName (the default one when unnamed).
  TDIRIDISession* S = GetEngineInstance().FindSession(SessionName());
  TDIRIDIDatabase* Db = S != nullptr ? S->FindDatabase(DatabaseName()) : nullptr;
  return Db != nullptr && Db->InTransaction();
}

void TDIRIDIDBDataSet::PSStartTransaction() {
  // On success the use flag stays set after this method returns, and PSEndTransaction clears it.
  // Only a failed start clears it here.
  SetDatabaseUse(dbProviderTransaction, true);
  try {
    Database()->StartTransaction(nullptr);
  } catch (...) {
    SetDatabaseUse(dbProviderTransaction, false);
    throw;
  }
}

void TDIRIDIDBDataSet::PSEndTransaction(bool Commit) {
  try {
    // The check sits inside the try so that a missing database also clears the use flag before the
    // error leaves.
    if (Database() == nullptr) DatabaseError("Cannot perform this operation on a closed database");
    if (Commit) {
      Database()->Commit(true);
    } else {
      Database()->Rollback();
    }
  } catch (...) {
    SetDatabaseUse(dbProviderTransaction, false);
    throw;
  }
  SetDatabaseUse(dbProviderTransaction, false);
}

Integer TDIRIDIDBDataSet::PSExecuteStatement(const WideString& SQL, const TParams* Params,
                                             std::unique_ptr<TDataSet>* ResultSet) {
  // The earlier flag is kept and put back on both ways out. Inside a transaction begun by
  // PSStartTransaction it was already true and must stay true; clearing it outright would end that
  // use too early.
  const bool Was = SetDatabaseUse(dbProviderTransaction, true);
  Integer Rows = 0;
  try {
    std::unique_ptr<TDIRIDIParams> EngineParams;
    if (Params != nullptr) {
      EngineParams = std::make_unique<TDIRIDIParams>();
      for (Integer I = 0; I < Params->Count(); ++I) EngineParams->AddParam()->Assign(*Params->Items(I));
    }
    std::unique_ptr<TDIRIDIQuery> Query;
    if (ResultSet != nullptr) Query = std::make_unique<TDIRIDIQuery>(nullptr);
    Rows = Database()->Execute(SQL, EngineParams.get(), Query.get());
    // The caller receives the result only after Execute has succeeded. If it throws, *ResultSet is
    // untouched and the query is destroyed here.
    if (ResultSet != nullptr) *ResultSet = std::move(Query);
  } catch (...) {
    SetDatabaseUse(dbProviderTransaction, Was);
    throw;
  }
  SetDatabaseUse(dbProviderTransaction, Was);
  return Rows;
}

bool TDIRIDIDBDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  // The event handler comes first; the statements of the update object are tried only when it did
  // not apply the record. False means that neither did the update.
  if (TDIRIDIDataSet::PSUpdateRecord(UpdateKind, Delta)) return true;
  // The cast gives null both when there is no update object and when it is one that holds no SQL
  // statements.
  auto* Statements = dynamic_cast<TDIRIDISQLUpdateObject*>(UpdateObject());
  if (Statements == nullptr || Delta == nullptr) return false;
  const WideString Statement = Statements->SQL(UpdateKind).Text();
  if (Statement.empty()) return false;
  TParams Params;
  FillUpdateParams(Statement, *Delta, Params);
  // Zero affected rows means the statement no longer matched its record, which is reported as a
  // conflict. Any other count passes.
  if (PSExecuteStatement(Statement, &Params, nullptr) == 0) {
    DatabaseError("Record not found or changed by another user");
  }
  return true;
}

// ---- Table ----

TIndexDescription TDIRIDITable::Describe(const TDIRIDIIndexDef& Index) {
  return {Index.Name(), Index.Fields(), Index.DescFields(), Index.Options()};
}

// True only if the dataset has a field for each name in a list separated by semicolons. For
// "Item;Line" the first pass looks up "Item" and moves Start to 5; the second finds no further
// semicolon and looks up "Line". An empty list gives false.
bool TDIRIDITable::HasFields(const WideString& Names) const {
  if (Names.empty()) return false;
  std::size_t Start = 0;
  for (;;) {
    const std::size_t End = Names.find(u';', Start);
    const WideString Name = Names.substr(Start, End == WideString::npos ? WideString::npos : End - Start);
    if (FindField(Name) == nullptr) return false;
    if (End == WideString::npos) return true;
    Start = End + 1;
  }
}

std::optional<TIndexDescription> TDIRIDITable::PSGetDefaultOrder() {
  UpdateIndexDefs();
  TDIRIDIIndexDefs& Defs = IndexDefs();
  TDIRIDIIndexDef* Chosen = nullptr;
  if (!FIndexName.empty()) {
    // FIndexName holds either field names or an index name, and FFieldsIndex tells which.
    Chosen = FFieldsIndex ? Defs.GetIndexForFields(FIndexName, false) : Defs.Find(FIndexName);
    // An index over a field this dataset lacks cannot describe its order, so the search below
    // takes over.
    if (Chosen != nullptr && !HasFields(Chosen->Fields())) Chosen = nullptr;
  }
  for (TIndexOption Wanted : {ixPrimary, ixUnique}) {
    // Testing Chosen in the condition keeps an index already found. A primary index therefore wins
    // over a unique one, and the first in the list wins among equals.
    for (Integer I = 0; I < Defs.Count() && Chosen == nullptr; ++I) {
      TDIRIDIIndexDef* D = Defs.Items(I);
      if (D->Options().Contains(Wanted) && HasFields(D->Fields())) Chosen = D;
    }
  }
  if (Chosen == nullptr) return std::nullopt;
  return Describe(*Chosen);
}

std::vector<TIndexDescription> TDIRIDITable::PSGetIndexDefs(TIndexOptions Types) {
  UpdateIndexDefs();
  std::vector<TIndexDescription> Copy;
  for (Integer I = 0; I < IndexDefs().Count(); ++I) Copy.push_back(Describe(*IndexDefs().Items(I)));
  return SelectIndexes(Copy, Types);
}

void TDIRIDITable::PSSetParams(const TParams* Params) {
  if (Params != nullptr && Params->Count() > 0) {
    Open();
    auto Fill = [&] {
      for (Integer I = 0; I < Params->Count(); ++I) {
        const TParam* P = Params->Items(I);
        // An unnamed parameter goes to the index field at its own position, counting named ones
        // too: if the second parameter is unnamed, it fills IndexFields(1).
        TField* F = P->Name().empty() ? IndexFields(I) : FieldByName(P->Name());
        F->SetValue(P->Value());
      }
    };
    SetRangeStart();
    // Both ends of the range get the same values, so the range holds just the records equal to the
    // parameters.
    Fill();
    SetRangeEnd();
    Fill();
    ApplyRange();
  } else if (Active()) {
    CancelRange();
  }
  PSReset();
}

void TDIRIDITable::PSSetCommandText(const WideString& CommandText) {
  if (!CommandText.empty()) SetTableName(CommandText);
}

WideString TDIRIDITable::PSGetKeyFields() {
  WideString Result = TDIRIDIDBDataSet::PSGetKeyFields();
  // Key fields known to the base class win. A table that does not exist has no indexes to read.
  if (!Result.empty() || !Exists()) return Result;
  UpdateIndexDefs();
  for (Integer I = 0; I < IndexDefs().Count(); ++I) {
    TDIRIDIIndexDef* D = IndexDefs().Items(I);
    if (D->Options().Contains(ixUnique) && HasFields(D->Fields())) return D->Fields();
  }
  return {};
}

void TDIRIDITable::SaveFilterState() {
  TDIRIDIDBDataSet::SaveFilterState();
  FSavedMasterSource = FMasterLink->DataSource();
  FSavedMasterFields = FMasterLink->FieldNames();
  // The source may be destroyed while it is detached; the notification lets Notification clear the
  // saved pointer.
  if (FSavedMasterSource != nullptr) FSavedMasterSource->FreeNotification(this);
  FMasterSuspended = true;
  try {
    FMasterLink->SetDataSource(nullptr);
    FMasterLink->SetFieldNames({});
  } catch (...) {
    FMasterSuspended = false;
    throw;
  }
  FMasterSuspended = false;
}

void TDIRIDITable::Notification(TComponent* AComponent, TOperation Operation) {
  TDIRIDIDBDataSet::Notification(AComponent, Operation);
  // Without this, RestoreFilterState would use a pointer to a destroyed source.
  if (Operation == opRemove && AComponent == FSavedMasterSource) FSavedMasterSource = nullptr;
}

void TDIRIDITable::RestoreFilterState() {
  if (FSavedMasterSource != nullptr) FSavedMasterSource->RemoveFreeNotification(this);
  FMasterSuspended = true;
  try {
    // The field names go back before the source, so the link already has them when it is connected
    // again. This reverses the order in SaveFilterState.
    FMasterLink->SetFieldNames(FSavedMasterFields);
    FMasterLink->SetDataSource(FSavedMasterSource);
  } catch (...) {
    FMasterSuspended = false;
    FSavedMasterSource = nullptr;
    FSavedMasterFields.clear();
    // The base state is restored even when relinking the master fails, and the saved link is
    // dropped before the error goes on.
    TDIRIDIDBDataSet::RestoreFilterState();
    throw;
  }
  FMasterSuspended = false;
  FSavedMasterSource = nullptr;
  FSavedMasterFields.clear();
  TDIRIDIDBDataSet::RestoreFilterState();
}

// ---- Query ----

std::optional<TIndexDescription> TDIRIDIQuery::PSGetDefaultOrder() {
  std::optional<TIndexDescription> Result = TDIRIDIDBDataSet::PSGetDefaultOrder();
  // The ORDER BY clause is consulted only when the base class offers no order.
  if (!Result) Result = GetIndexForOrderBy(SQL().Text(), *this);
  return Result;
}

const TParams* TDIRIDIQuery::PSGetParams() {
  if (!FProviderParams) FProviderParams = std::make_unique<TParams>();
  // The same list is refilled on each call and stays owned by the query, so a pointer from an
  // earlier call shows the new contents.
  FProviderParams->Clear();
  for (Integer I = 0; I < ParamCount(); ++I) {
    const TDIRIDIParam* From = Params().Items(I);
    TParam* To = FProviderParams->AddParam();
    From->AssignTo(*To);
  }
  return FProviderParams.get();
}

void TDIRIDIQuery::PSSetParams(const TParams* Values) {
  if (Values != nullptr && Values->Count() > 0) Params().AssignValues(*Values);
  // The query is closed even when no values were given.
  Close();
}

WideString TDIRIDIQuery::PSGetTableName() { return GetTableNameFromSQL(SQL().Text()); }

void TDIRIDIQuery::PSSetCommandText(const WideString& CommandText) {
  if (!CommandText.empty()) SetSQL(CommandText);
}

}  // namespace diridi
