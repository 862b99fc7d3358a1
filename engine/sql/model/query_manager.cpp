/*
 * Manages the lifetime of one statement's object model and links it to its statement manager.
 * Destruction takes the parts down in a fixed order, with joins before tables and tables before
 * the result. Progress, data loss, log, plan and error reports pass through to the statement
 * manager; static forwarders let cursors and other callers holding only a plain pointer reach the
 * same methods. Saving a result picks the cursor that holds the rows and copies it to a new table.
 */
#include "engine/sql/model/query_manager.h"

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_manager.h"

namespace diridi {

TDIRIDIQueryManager::TDIRIDIQueryManager(TDIRIDIStatementManager* Owner) : FStatementManager(Owner) {}

TDIRIDIQueryManager::~TDIRIDIQueryManager() {
  FFields.clear();
  FTransactionTables.clear();
  FStopWords.clear();
  // Joins go before any table: their filters live on the targets' cursors.
  for (TDIRIDISourceTable* Table : FSourceTables) Table->FJoins.Clear();
  // Extra tables need the same treatment, and both loops must finish before either list is
  // cleared, since a join may target a table other than its own.
  for (TDIRIDISourceTable* Table : FExtraTables) Table->FJoins.Clear();
  FLastSmallestTable.Clear();
  FSourceTables.Clear();
  FExtraTables.Clear();
  FJoinExpressions.Clear();
  CloseResult();
  // Hidden columns belong to ResultFields once the result is built; until
  // then this list is all that holds them.
  for (TDIRIDIResultField* Hidden : FHiddenResultFields) {
    // This must run while FResultFields is still filled. After its Clear, Find would miss the
    // shared columns and they would be deleted a second time.
    if (FResultFields.Find(Hidden) < 0) delete Hidden;
  }
  FHiddenResultFields.Clear();
  FResultFields.Clear();
  FUpdateFields.Clear();
  FUpdateValues.Clear();
  FCreateFields.Clear();
  FCreateIndexes.Clear();
  FCreateTextIndex.reset();
  FreeFieldDefinitions();
  FreeIndexDefinitions();
  FOrderByFields.Clear();
  FGroupByFields.Clear();
  // The query holds these trees as plain pointers, so no list or record frees them.
  FreeExpression(FWhereExpressionTokens);
  FreeExpression(FHavingExpressionTokens);
  FreeExpression(FScanExpressionTokens);
  FreeExpression(FTempScanExpressionTokens);
  FSubQueries.Clear();
  FMergeQueries.Clear();
}

// The destructor calls this, so no exception may escape. Both pointers are null afterwards, and a
// second call does nothing.
void TDIRIDIQueryManager::CloseResult() noexcept {
  // An in-place result is the master table's cursor, which went with its
  // source table.
  if (!FInPlaceResult && FResultCursor != nullptr) {
    try {
      // A failed close is swallowed so that the cursor is still deleted and the result database
      // below is still closed.
      FResultCursor->CloseCursor(true);
    } catch (...) {
    }
    delete FResultCursor;
  }
  FResultCursor = nullptr;
  if (FResultDatabaseManager != nullptr) {
    try {
      // Comes after the cursor is gone, and uses the session of the result database itself, not
      // the statement's.
      FResultDatabaseManager->SessionManager()->CloseDatabase(FResultDatabaseManager, false);
    } catch (...) {
    }
    FResultDatabaseManager = nullptr;
  }
}

void TDIRIDIQueryManager::AddSubQuery(TDIRIDIQueryManager* NewSubQuery) { FSubQueries.Add(NewSubQuery); }

void TDIRIDIQueryManager::AddMergeQuery(TDIRIDIQueryManager* NewMergeQuery) { FMergeQueries.Add(NewMergeQuery); }

void TDIRIDIQueryManager::FreeFieldDefinitions() {
  FFieldDefinitions.clear();
  FFieldCount = 0;
}

void TDIRIDIQueryManager::FreeIndexDefinitions() {
  // The index definitions sit in a fixed array, so entries are reset to defaults in place, and the
  // count alone tells how many are in use.
  FIndexDefinitions.fill(TDIRIDIIndexDefinition{});
  FIndexCount = 0;
}

// ---- Properties ----

TDIRIDISessionManager* TDIRIDIQueryManager::SessionManager() const { return FStatementManager->SessionManager(); }

TDIRIDIDatabaseManager* TDIRIDIQueryManager::DatabaseManager() const { return FStatementManager->DatabaseManager(); }

// The master is whichever table is first at the moment, so sorting the source tables can change
// it.
TDIRIDISourceTable* TDIRIDIQueryManager::MasterSourceTable() const { return FSourceTables.FirstItem(); }

bool TDIRIDIQueryManager::GeneratePlan() const { return FStatementManager->GeneratePlan(); }

Word TDIRIDIQueryManager::ProgressPercent() const { return FStatementManager->ProgressPercent(); }

bool TDIRIDIQueryManager::IsServerSession() const {
  const TDIRIDISessionManager* Session = SessionManager();
  // No session counts as not being a server session.
  return Session != nullptr && Session->IsServer();
}

TDIRIDIBaseObject* TDIRIDIQueryManager::AddExtraSourceTable(const AnsiString& TableName) {
  auto* Table = new TDIRIDISourceTable(this);
  // The list holds the table before its name is set, so it is not lost if SetTableName throws.
  // Extra tables stay outside FSourceTables, and look-ups by correlation name or column do not see
  // them.
  FExtraTables.Add(Table);
  Table->SetTableName(TableName);
  return Table;
}

// ---- Reports to the statement manager ----

void TDIRIDIQueryManager::ExecuteError(const AnsiString& ErrorMessage) const {
  FStatementManager->ExecuteError(ErrorMessage);
}

void TDIRIDIQueryManager::DoAbortProgress(Word PercentDone, bool& Abort) {
  FStatementManager->DoAbortProgress(PercentDone, Abort);
}

void TDIRIDIQueryManager::DoProgress(Word PercentDone) { FStatementManager->DoProgress(PercentDone); }

void TDIRIDIQueryManager::DoSteppedProgress(const AnsiString& Step, Word PercentDone) {
  FStatementManager->DoSteppedProgress(Step, PercentDone);
}

void TDIRIDIQueryManager::DoDataLost(Byte Cause, const AnsiString& ContextInfo, bool& Continue, bool& StopAsking) {
  FStatementManager->DoDataLost(Cause, ContextInfo, Continue, StopAsking);
}

void TDIRIDIQueryManager::DoLog(const AnsiString& LogMessage) { FStatementManager->DoLog(LogMessage); }

void TDIRIDIQueryManager::ProgressForwarder(void* ClientData, Word PercentDone) {
  // The cast is unchecked: ClientData must be the TDIRIDIQueryManager pointer that was registered
  // with the callback. The same holds for the other forwarders.
  static_cast<TDIRIDIQueryManager*>(ClientData)->DoProgress(PercentDone);
}

void TDIRIDIQueryManager::SteppedProgressForwarder(void* ClientData, const AnsiString& Step, Word PercentDone) {
  static_cast<TDIRIDIQueryManager*>(ClientData)->DoSteppedProgress(Step, PercentDone);
}

void TDIRIDIQueryManager::DataLostForwarder(void* ClientData, Byte Cause, const AnsiString& ContextInfo,
                                            bool& Continue, bool& StopAsking) {
  static_cast<TDIRIDIQueryManager*>(ClientData)->DoDataLost(Cause, ContextInfo, Continue, StopAsking);
}

void TDIRIDIQueryManager::LogForwarder(void* ClientData, const AnsiString& LogMessage) {
  static_cast<TDIRIDIQueryManager*>(ClientData)->DoLog(LogMessage);
}

void TDIRIDIQueryManager::AddPlanLine(const AnsiString& Line) { FStatementManager->AddPlanLine(Line); }

void TDIRIDIQueryManager::AddPlanBlankLine() { FStatementManager->AddPlanLine(AnsiString()); }

// ---- Saving the result ----

void TDIRIDIQueryManager::SaveResultToTable(const AnsiString& NewDatabaseName, const AnsiString& NewTableName,
                                            bool SendProgress) {
  TDIRIDISourceTable* Master = MasterSourceTable();
  // An in-place result has its rows in the master table's own cursor. In every other case
  // FResultCursor holds them.
  TDIRIDICursor* Cursor = FInPlaceResult && Master != nullptr ? Master->FCursor : FResultCursor;
  // The lines below need an open cursor, so they rely on ExecuteError not returning.
  if (Cursor == nullptr || !Cursor->IsOpen()) ExecuteError("There is no result to save");
  // Set before the copy so that progress made during CopyTable travels through DoProgress to the
  // statement manager.
  Cursor->SetProgressCallback(this, &ProgressForwarder);
  Cursor->CopyTable(NewDatabaseName, NewTableName, true, SendProgress, true);
}

}  // namespace diridi
