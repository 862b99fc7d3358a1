/*
 * Runs a script of SQL statements as a dataset. A change of the text reaches QueryChanged, which
 * cuts out the first statement and rebuilds the parameters; preparing turns that statement into a
 * statement manager, and running binds the parameters and executes it. A script of several
 * statements goes through a loop of cut, prepare, execute and drop, guided by the text position,
 * while a lone local statement can take a shorter path. The resulting cursor belongs to its
 * statement, so closing has to come before unpreparing.
 */
#include "engine/components/query/query.h"

#include <algorithm>

#include "engine/components/dataset/dataset_events.h"
#include "engine/components/params/param_records.h"
#include "engine/components/query/sql_script.h"
#include "engine/components/session/database.h"
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/exceptions.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

namespace {

// The events a statement of Type reports through: those of the table
// operation it runs.
TDataSetEvents StatementEvents(TDIRIDIQuery& Query, Byte Type) {
  switch (Type) {
    case qtAlterTable:
      return {&Query, &Query.OnAlterProgress, nullptr, nullptr, &Query.OnDataLost};
    case qtCreateIndex:
      return {&Query, &Query.OnIndexProgress, nullptr, nullptr, &Query.OnDataLost};
    case qtOptimizeTable:
      return {&Query, &Query.OnOptimizeProgress};
    case qtExportTable:
      return {&Query, &Query.OnExportProgress};
    case qtImportTable:
      return {&Query, &Query.OnImportProgress};
    case qtVerifyTable:
      return {&Query, nullptr, &Query.OnVerifyProgress, &Query.OnVerifyLog};
    case qtRepairTable:
      return {&Query, nullptr, &Query.OnRepairProgress, &Query.OnRepairLog};
    case qtUpgradeTable:
      return {&Query, nullptr, &Query.OnUpgradeProgress, &Query.OnUpgradeLog};
    default:
      return {&Query};
  }
}

// A range test: it holds as long as the row statements stay next to each other in the type
// constants, with qtSelect first and qtDelete last.
bool WorksWithRows(Byte Type) { return Type >= qtSelect && Type <= qtDelete; }

}  // namespace

// Follows the source of parameter values: the query runs again when the
// source's dataset opens or moves.
class TDIRIDIQueryDataLink : public TDetailDataLink {
 public:
  explicit TDIRIDIQueryDataLink(TDIRIDIQuery* Query) : FQuery(Query) {}
  TDataSet* DetailDataSet() const override { return FQuery; }

 protected:
  void ActiveChanged() override {
    if (FQuery->Active()) FQuery->RefreshFromSource();
  }
  void RecordChanged(TField* Field) override {
    // A null Field stands for a change of the whole record; an edit of one field passes that field
    // and does not run the query again.
    if (Field == nullptr && FQuery->Active()) FQuery->RefreshFromSource();
  }
  void CheckBrowseMode() override {
    if (FQuery->Active()) FQuery->CheckBrowseMode();
  }

 private:
  TDIRIDIQuery* FQuery;
};

TDIRIDIQuery::TDIRIDIQuery(TComponent* AOwner)
    : TDIRIDIDBDataSet(AOwner),
      FParams(std::make_unique<TDIRIDIParams>(this)),
      FDataLink(std::make_unique<TDIRIDIQueryDataLink>(this)) {
  FSQL.OnChange = [this](TStrings&) { QueryChanged(); };
  // Built: an auto-named session of the owner gives it its name.
  AnnounceToOwner();
}

TDIRIDIQuery::~TDIRIDIQuery() {
  Destroying(true);
  try {
    CloseDataSet();
  } catch (...) {
  }
  FDataLink->SetDataSource(nullptr);
  // The handler captures this, so it is taken off before the members it would reach are destroyed.
  FSQL.OnChange = nullptr;
}

// ---- Text and parameters ----

void TDIRIDIQuery::SetSQL(const WideString& Text) {
  // The same text returns early and leaves an open or prepared query as it is. Other text ends in
  // QueryChanged through FSQL's change handler.
  if (Text == FSQL.Text()) return;
  CloseDataSet();
  FSQL.SetText(Text);
}

void TDIRIDIQuery::ResetPositions() {
  FSQLTextPos = FSQLTextLine = FSQLTextColumn = 1;
  FSQLLastTextLine = FSQLLastTextColumn = 1;
}

void TDIRIDIQuery::SavePositions() {
  FSaveSQLTextPos = FSQLTextPos;
  FSaveSQLTextLine = FSQLTextLine;
  FSaveSQLTextColumn = FSQLTextColumn;
  FSaveSQLLastTextLine = FSQLLastTextLine;
  FSaveSQLLastTextColumn = FSQLLastTextColumn;
}

void TDIRIDIQuery::RestorePositions() {
  FSQLTextPos = FSaveSQLTextPos;
  FSQLTextLine = FSaveSQLTextLine;
  FSQLTextColumn = FSaveSQLTextColumn;
  FSQLLastTextLine = FSaveSQLLastTextLine;
  FSQLLastTextColumn = FSaveSQLLastTextColumn;
}

void TDIRIDIQuery::CutStatement(bool Collect) {
  // The start is saved before the cut moves it, so that RestorePositions can go back and the same
  // statement can be cut again for a retry.
  SavePositions();
  TSQLScriptPosition P{FSQLTextPos, FSQLTextLine, FSQLTextColumn};
  const TSQLStatementCut Cut = CutSQLStatement(FScript, P);
  FSQLTextPos = P.Pos;
  FSQLTextLine = P.Line;
  FSQLTextColumn = P.Column;
  FSQLLastTextLine = Cut.StartLine;
  FSQLLastTextColumn = Cut.StartColumn;
  FText = Cut.Text;
  if (!Collect) return;
  auto Fresh = std::make_unique<TDIRIDIParams>(this);
  for (const TSQLScriptParam& P2 : Cut.Params) {
    TDIRIDIParam* Param = Fresh->AddParam();
    Param->SetName(P2.Name);
    // A repeated name shares the first one's type and value.
    if (Fresh->FindParam(P2.Name) == Param) Param->SetDataType(P2.DataType);
  }
  // Values pass from the old list to the new one by name, so they survive an edit of the text and
  // the step to the next statement. The old list is freed right after, and pointers to its
  // parameters end with it.
  Fresh->AssignValues(*FParams);
  FParams = std::move(Fresh);
}

void TDIRIDIQuery::QueryChanged() {
  FScript = FSQL.Text();
  ResetPositions();
  // While the component is being loaded, the parameter list is left alone, since parameters read
  // with it would otherwise be replaced by ones collected from the text.
  if (Loading()) {
    CutStatement(false);
    return;
  }
  CloseDataSet();
  CutStatement(FParamCheck);
  DataEvent(dePropertyChange, 0);
}

TDataSource* TDIRIDIQuery::DataSource() const { return FDataLink->DataSource(); }

void TDIRIDIQuery::SetDataSource(TDataSource* Value) {
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError("Circular data links are not allowed");
  FDataLink->SetDataSource(Value);
}

void TDIRIDIQuery::RefreshFromSource() {
  DisableControls();
  try {
    TDataSet* Source = FDataLink->DataSet();
    // A source in dsSetKey holds a search key being entered and not a row, so its fields must not
    // be taken as values.
    if (Source != nullptr && Source->Active() && Source->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// ---- Preparing ----

void TDIRIDIQuery::InternalPrepare() {
  if (FStmtHandle != nullptr) return;
  // Codes up to 32 are the blank and control characters, so a text of spaces and line breaks
  // counts as no statement.
  if (FText.empty() || std::all_of(FText.begin(), FText.end(), [](char16_t C) { return C < 33; })) {
    DatabaseError("No SQL statement available");
  }
  // The manager reaches FStmtHandle once PrepareStatement has succeeded. Until then this method
  // owns it and deletes it on failure, so a half-prepared statement is not left behind.
  auto* S = new TDIRIDIStatementManager(DBHandle());
  try {
    S->SetWantLiveResult(FRequestLive);
    S->SetMaxNumOfRows(FMaxRowCount);
    S->PrepareStatement(ToAnsi(FText), FSQLLastTextLine, FSQLLastTextColumn);
  } catch (...) {
    delete S;
    throw;
  }
  FStmtHandle = S;
  FPrepared = true;
}

void TDIRIDIQuery::InternalUnprepare() {
  if (FStmtHandle == nullptr) {
    FPrepared = false;
    return;
  }
  TDIRIDIStatementManager* S = FStmtHandle;
  FStmtHandle = nullptr;
  FPrepared = false;
  // The cursor is the statement's and goes with it, so the handle is dropped before the delete to
  // keep it from dangling. UnPrepare closes an active dataset first.
  if (FHandle != nullptr && !Active()) FHandle = nullptr;
  delete S;
}

void TDIRIDIQuery::Prepare() {
  CheckInactive();
  SetDatabaseUse(dbPrepared, true);
  try {
    InternalPrepare();
  } catch (...) {
    SetDatabaseUse(dbPrepared, false);
    throw;
  }
  // Set after success: it makes DestroyHandle keep the statement when the dataset closes, so that
  // it can be opened again without a new prepare.
  FExplicitPrepare = true;
}

void TDIRIDIQuery::UnPrepare() {
  // The order matters: the cursor must be closed while its statement still exists.
  if (Active()) Close();
  InternalUnprepare();
  FExplicitPrepare = false;
  SetDatabaseUse(dbPrepared, false);
}

void TDIRIDIQuery::SetPrepared(bool Value) {
  if (Value) {
    Prepare();
  } else {
    UnPrepare();
  }
}

void TDIRIDIQuery::CloseDataSet() {
  Close();
  UnPrepare();
}

void TDIRIDIQuery::SetMaxRowCount(Integer Value) {
  FMaxRowCount = Value;
  if (FStmtHandle != nullptr) FStmtHandle->SetMaxNumOfRows(Value);
}

void TDIRIDIQuery::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

bool TDIRIDIQuery::ResultIsLive() const { return FStmtHandle != nullptr && FStmtHandle->IsLiveResult(); }

TSQLStatementType TDIRIDIQuery::SQLStatementType() const {
  return FStmtHandle != nullptr ? EngineToStatementType(FStmtHandle->StatementType()) : stUnknown;
}

WideString TDIRIDIQuery::TableName() const {
  return FStmtHandle != nullptr ? ToWide(FStmtHandle->TableName()) : WideString();
}

Integer TDIRIDIQuery::LocaleID() const { return FStmtHandle != nullptr ? FStmtHandle->LocaleID() : 0; }

void TDIRIDIQuery::SaveToTable(const WideString& NewDatabaseName, const WideString& NewTableName) {
  CheckActive();
  if (FStmtHandle == nullptr) DatabaseError("No SQL statement available");
  TDataSetEventScope<TDIRIDIStatementManager> Events(*FStmtHandle, {this, &OnSaveProgress});
  FStmtHandle->SaveResultToTable(ToAnsi(NewDatabaseName), ToAnsi(NewTableName), Events.WantProgress());
}

void TDIRIDIQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* Source = FDataLink->DataSet();
  if (Source == nullptr) return;
  for (Integer I = 0; I < FParams->Count(); ++I) {
    const WideString& Name = FParams->Items(I)->Name();
    TField* Master = Source->FindField(Name);
    if (Master == nullptr) continue;
    MasterFields.push_back(Master);
    if (TField* Detail = FindField(Name)) DetailFields.push_back(Detail);
  }
}

// ---- Running ----

void TDIRIDIQuery::AbortProgressRelay(void* ClientData, Word PercentDone, bool& Abort) {
  auto* Q = static_cast<TDIRIDIQuery*>(ClientData);
  if (Q->OnQueryProgress) Q->OnQueryProgress(Q, PercentDone, Abort);
}

void TDIRIDIQuery::SetStatementCallbacks(bool& WantProgress, bool& ScriptTransaction) {
  WantProgress = false;
  const Byte Type = FStmtHandle->StatementType();
  if (WorksWithRows(Type)) {
    if (OnQueryProgress) FStmtHandle->SetAbortProgressCallback(this, &AbortProgressRelay);
    WantProgress = static_cast<bool>(OnQueryProgress);
    // The handler comes first, so a parameter it binds is skipped below and keeps that value
    // against the source's field of the same name.
    if (FParams->Count() > 0 && OnGetParams) OnGetParams(this);
    TDataSet* Source = FDataLink->DataSet();
    if (Source != nullptr && Source->Active()) {
      for (Integer I = 0; I < FParams->Count(); ++I) {
        TDIRIDIParam* P = FParams->Items(I);
        if (P->Bound()) continue;
        TField* F = Source->FindField(P->Name());
        if (F == nullptr) continue;
        P->AssignField(*F);
        // Unmarked again, so that the next run takes the value anew from the row the source then
        // stands on. Left bound, it would be skipped above.
        P->SetBound(false);
      }
    }
  } else if (Type == qtStartTransaction) {
    // Marks a transaction that the script itself opens. RunWholeScript's rollback on an error
    // depends on this flag, so a transaction begun elsewhere is left alone.
    ScriptTransaction = true;
  } else if (Type == qtRollback || Type == qtCommit) {
    ScriptTransaction = false;
  }
}

// RunPrepared skips the event calls, the plan and the source's values, so a query that needs one
// of them is turned down here, as is a script with text left behind the current statement. A new
// step in the script loop that matters to plain statements needs a test here too.
bool TDIRIDIQuery::RunsPreparedAlone() const {
  if (FStmtHandle == nullptr || FSQLTextPos < static_cast<Integer>(FScript.size())) return false;
  if (FGeneratePlan || FStmtHandle->IsRemote() || FDataLink->DataSource() != nullptr) return false;
  if (OnQueryProgress || OnGetParams || BeforeExecute || AfterExecute || OnQueryError) return false;
  return WorksWithRows(FStmtHandle->StatementType());
}

TDIRIDICursor* TDIRIDIQuery::RunPrepared() {
  FRowsAffected = 0;
  FExecutionTime = 0;
  TDIRIDIStatementManager& Statement = *FStmtHandle;
  if (FPlan.Count() > 0) FPlan.Clear();
  TDIRIDICursor* Cursor = nullptr;
  try {
    // When the values cannot be bound in place, the whole set goes through the records instead;
    // without parameters neither is needed.
    if (FParams->Count() == 0 || BindParamsInPlace(*FParams, MaxStatementParams, Statement)) {
      Statement.ExecuteLocal(Cursor);
    } else {
      ExecuteWithRecords(Cursor);
    }
  } catch (const EDIRIDIAbort&) {
    throw;
  } catch (const std::exception&) {
    Statement.SetAbortProgressCallback(nullptr, nullptr);
    throw;
  }
  FRowsAffected = Statement.RowsAffected();
  FExecutionTime = Statement.ExecutionTime();
  if (Statement.HasAbortProgressCallback()) Statement.SetAbortProgressCallback(nullptr, nullptr);
  if (Cursor != nullptr && Cursor->ReadOnly()) FReadOnly = true;
  return Cursor;
}

void TDIRIDIQuery::ExecuteWithRecords(TDIRIDICursor*& Cursor) {
  if (FParamRecords == nullptr) FParamRecords = std::make_unique<TDIRIDIProcedureParams>();
  RefillParamRecords(*FParams, MaxStatementParams, *FParamRecords);
  AnsiString PlanText;
  FStmtHandle->ExecuteStatement(Cursor, *FParamRecords, false, PlanText, false, false, false);
}

[[gnu::hot]] TDIRIDICursor* TDIRIDIQuery::RunScript() {
  // A statement prepared on its own, with nothing to tell around it, runs
  // straight; the rest goes through the script's steps.
  if (RunsPreparedAlone()) return RunPrepared();
  return RunWholeScript();
}

TDIRIDICursor* TDIRIDIQuery::RunWholeScript() {
  // The script is joined once per change of the text, not per execution.
  const Integer Len = static_cast<Integer>(FScript.size());
  if (FStmtHandle != nullptr && FSQLTextPos < Len) InternalUnprepare();
  TDIRIDICursor* Result = nullptr;
  FRowsAffected = 0;
  FExecutionTime = 0;
  TAbortAction Action = aaContinue;
  bool ScriptTransaction = false;
  bool Multi = false;
  auto Rollback = [&] {
    TDIRIDIDatabase* Db = Database();
    if (Db != nullptr && Db->InTransaction() && ScriptTransaction) Db->Rollback();
  };
  // Puts the positions and FText back to the first statement, so the next run starts at the top of
  // the script. A script of one statement needs no way back and is left prepared.
  auto BackToFirst = [&] {
    if (!Multi) return;
    ResetPositions();
    CutStatement(FParamCheck);
  };
  try {
    for (;;) {
      Action = aaContinue;
      try {
        // The inner try notes that text follows even when preparing fails; without Multi,
        // BackToFirst would leave the query standing at the failed statement.
        try {
          InternalPrepare();
        } catch (...) {
          if (FSQLTextPos < Len) Multi = true;
          throw;
        }
        if (FSQLTextPos < Len) Multi = true;
        bool WantProgress = false;
        SetStatementCallbacks(WantProgress, ScriptTransaction);
        if (BeforeExecute) BeforeExecute(this);
        FPlan.Clear();
        if (FParamRecords == nullptr) FParamRecords = std::make_unique<TDIRIDIProcedureParams>();
        // A local statement takes plain values straight into its
        // parameters; the records carry the rest, and every value to a
        // server.
        static const TDIRIDIProcedureParams NoRecords;
        const bool InPlace = FParams->Count() > 0 && !FStmtHandle->IsRemote() &&
                             BindParamsInPlace(*FParams, MaxStatementParams, *FStmtHandle);
        if (!InPlace) RefillParamRecords(*FParams, MaxStatementParams, *FParamRecords);
        const TDIRIDIProcedureParams& Block = InPlace ? NoRecords : *FParamRecords;
        AnsiString PlanText;
        TDIRIDICursor* Cursor = nullptr;
        {
          // The scope object refers to the statement, so the braces end it here, before the loop
          // can drop the statement.
          TDataSetEventScope<TDIRIDIStatementManager> Events(*FStmtHandle,
                                                             StatementEvents(*this, FStmtHandle->StatementType()));
          FStmtHandle->ExecuteStatement(Cursor, Block, FGeneratePlan, PlanText, WantProgress || Events.WantProgress(),
                                        Events.WantDataLost(), Events.WantLog());
        }
        FRowsAffected += FStmtHandle->RowsAffected();
        FExecutionTime += FStmtHandle->ExecutionTime();
        // FPlan was emptied above; most statements make no plan.
        if (!PlanText.empty()) FPlan.SetText(ToWide(PlanText));
        FStmtHandle->SetAbortProgressCallback(nullptr, nullptr);
        // A later statement overwrites the result, and the cursor before it goes with its own
        // statement; what the script returns comes from the last one run.
        Result = Cursor;
      } catch (const EDIRIDIAbort&) {
        throw;
      } catch (const std::exception& E) {
        Result = nullptr;
        if (FStmtHandle != nullptr) FStmtHandle->SetAbortProgressCallback(nullptr, nullptr);
        // Without a handler the error ends the script. With one, its Action decides: abort rolls
        // back and throws, retry goes back to cut the same statement again, and continue moves on
        // to the next.
        if (!OnQueryError) {
          Rollback();
          throw;
        }
        OnQueryError(this, E, Action);
        if (Action == aaAbort) {
          Rollback();
          throw EDIRIDIAbort();
        }
        if (Action == aaRetry) RestorePositions();
      }
      if (AfterExecute) AfterExecute(this);
      if (FSQLTextPos >= Len) break;
      CutStatement(FParamCheck);
      // Blanks after the last statement, such as a closing line break, end the loop here, before
      // InternalUnprepare, which would take the last statement's cursor with it.
      if (std::all_of(FText.begin(), FText.end(), [](char16_t C) { return C < 33; })) break;
      InternalUnprepare();
    }
  } catch (...) {
    // A failure while going back is swallowed, so that the caller sees the error that stopped the
    // script.
    try {
      BackToFirst();
    } catch (...) {
    }
    throw;
  }
  if (Result != nullptr && Result->ReadOnly()) FReadOnly = true;
  if (Multi) {
    // A multi-statement script is never left prepared: the result stays
    // with the statement that made it until the dataset closes.
    BackToFirst();
  }
  return Result;
}

TDIRIDICursor* TDIRIDIQuery::CreateHandle() {
  if (FUseExistingHandle) return FExistingHandle;
  if (FSQL.Count() == 0) DatabaseError("No SQL statement available");
  return RunScript();
}

void TDIRIDIQuery::DestroyHandle() {
  // The result cursor belongs to the statement that made it.
  FHandle = nullptr;
  // Closing drops a statement that was prepared for this run alone; one kept by Prepare stays for
  // the next open.
  if (!FExplicitPrepare && (DBFlags() & (1u << dbPrepared)) == 0) InternalUnprepare();
}

[[gnu::hot]] void TDIRIDIQuery::ExecSQL() {
  CheckInactive();
  SwitchDatabaseUse(dbOpen, true);
  try {
    if (FSQL.Count() == 0) DatabaseError("No SQL statement available");
    TDIRIDICursor* Cursor = RunScript();
    // The SELECT has already run, so Open is given its cursor through CreateHandle instead of
    // running the script a second time. Both ways out reset the flag, or a later Open would get
    // the old cursor.
    if (Cursor != nullptr && FStmtHandle != nullptr && FStmtHandle->StatementType() == qtSelect) {
      FExistingHandle = Cursor;
      FUseExistingHandle = true;
      try {
        Open();
      } catch (...) {
        FUseExistingHandle = false;
        FExistingHandle = nullptr;
        throw;
      }
      FUseExistingHandle = false;
      FExistingHandle = nullptr;
    }
  } catch (...) {
    SetDatabaseUse(dbOpen, Active());
    throw;
  }
  if (!Active()) SwitchDatabaseUse(dbOpen, false);
}

}  // namespace diridi
