// Execution of a prepared statement: ExecuteQuery.
//
// The frame every statement shares: the plan's header, the sub-queries and
// merged queries run first (an abort in one ends the statement), the
// statement by its type, the execution time and the plan's footer. A
// SELECT runs through ExecuteSelect (select_execution.h).
//
// The transaction statements act on the statement's database: START
// TRANSACTION (restricted to the tables it lists), ROLLBACK and COMMIT
// (with FLUSH), each refusing a transaction state that does not fit. The
// other types are refused at preparation, before they get here.
#include <chrono>

#include "engine/storage/database/database_manager.h"
#include "engine/sql/execution/definition_execution.h"
#include "engine/sql/execution/modify_execution.h"
#include "engine/sql/execution/select_execution.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statements/plan_text.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

bool TDIRIDIQueryManager::ExecuteQuery(TDIRIDICursor*& ResultSet) {
  ResultSet = nullptr;
  const auto Started = std::chrono::steady_clock::now();
  FRowsAffected = 0;
  const bool Plan = GeneratePlan();
  if (Plan) PlanHeader(*this);
  for (TDIRIDIQueryManager* SubQuery : FSubQueries) {
    TDIRIDICursor* SubResult = nullptr;
    if (!SubQuery->ExecuteQuery(SubResult)) return false;
  }
  for (TDIRIDIQueryManager* MergeQuery : FMergeQueries) {
    TDIRIDICursor* MergeResult = nullptr;
    if (!MergeQuery->ExecuteQuery(MergeResult)) return false;
  }
  bool Completed = true;
  TDIRIDIDatabaseManager& Database = *DatabaseManager();
  // Named only by the errors: not worked out for every execution.
  auto DatabaseName = [this] { return FStatementManager->ProperDatabaseName(); };
  switch (FQueryType) {
    case qtSelect:
      Completed = ExecuteSelect(*this, ResultSet);
      break;
    case qtStartTransaction:
      if (Database.InTransaction()) ExecuteError("Transaction already in progress for " + DatabaseName() + " database");
      Database.StartTransaction(false, FTransactionTables);
      break;
    case qtRollback:
      if (!Database.InTransaction()) ExecuteError("No transaction in progress for " + DatabaseName() + " database");
      Database.RollbackTransaction(false);
      break;
    case qtCommit:
      if (!Database.InTransaction()) ExecuteError("No transaction in progress for " + DatabaseName() + " database");
      Database.CommitTransaction(FCommitFlush, true, false);
      break;
    case qtInsert:
    case qtUpdate:
    case qtDelete:
      ExecuteModifyQuery(*this);
      break;
    default:
      if (IsDefinitionStatementType(FQueryType)) {
        ExecuteDefinitionQuery(*this);
      } else {
        ExecuteError(AnsiString(StatementTypeName(FQueryType)) + " statements cannot be executed by this engine");
      }
  }
  FExecutionTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
  if (Plan) PlanFooter(*this);
  return Completed;
}

}  // namespace diridi
