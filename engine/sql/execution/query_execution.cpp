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
#include <time.h>

#include <cstdint>

#include "engine/storage/database/database_manager.h"
#include "engine/sql/execution/definition_execution.h"
#include "engine/sql/execution/modify_execution.h"
#include "engine/sql/execution/select_execution.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statements/plan_text.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

namespace {

// The statement's clock: milliseconds of the system's coarse monotonic
// clock, which advances with the timer tick (a few milliseconds) as a tick
// count does, and costs no read of the processor's counter.
std::uint64_t ExecutionTick() {
  struct timespec Now;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &Now);
  return static_cast<std::uint64_t>(Now.tv_sec) * 1000u + static_cast<std::uint64_t>(Now.tv_nsec) / 1000000u;
}

// The sub-queries and merged queries, run before the statement; false when
// one was aborted.
[[gnu::noinline]] bool ExecuteNestedQueries(TDIRIDIQueryManager& Query) {
  for (TDIRIDIQueryManager* SubQuery : Query.FSubQueries) {
    TDIRIDICursor* SubResult = nullptr;
    if (!SubQuery->ExecuteQuery(SubResult)) return false;
  }
  for (TDIRIDIQueryManager* MergeQuery : Query.FMergeQueries) {
    TDIRIDICursor* MergeResult = nullptr;
    if (!MergeQuery->ExecuteQuery(MergeResult)) return false;
  }
  return true;
}

// The statements other than SELECT, INSERT, UPDATE and DELETE.
[[gnu::noinline]] void ExecuteOtherQuery(TDIRIDIQueryManager& Query) {
  TDIRIDIDatabaseManager& Database = *Query.DatabaseManager();
  // Named only by the errors: not worked out for every execution.
  auto DatabaseName = [&Query] { return Query.StatementManager()->ProperDatabaseName(); };
  switch (Query.FQueryType) {
    case qtStartTransaction:
      if (Database.InTransaction()) {
        Query.ExecuteError("Transaction already in progress for " + DatabaseName() + " database");
      }
      Database.StartTransaction(false, Query.FTransactionTables);
      break;
    case qtRollback:
      if (!Database.InTransaction()) {
        Query.ExecuteError("No transaction in progress for " + DatabaseName() + " database");
      }
      Database.RollbackTransaction(false);
      break;
    case qtCommit:
      if (!Database.InTransaction()) {
        Query.ExecuteError("No transaction in progress for " + DatabaseName() + " database");
      }
      Database.CommitTransaction(Query.FCommitFlush, true, false);
      break;
    default:
      if (IsDefinitionStatementType(Query.FQueryType)) {
        ExecuteDefinitionQuery(Query);
      } else {
        Query.ExecuteError(AnsiString(StatementTypeName(Query.FQueryType)) +
                           " statements cannot be executed by this engine");
      }
  }
}

}  // namespace

[[gnu::hot]] bool TDIRIDIQueryManager::ExecuteQuery(TDIRIDICursor*& ResultSet) {
  ResultSet = nullptr;
  const std::uint64_t Started = ExecutionTick();
  FRowsAffected = 0;
  const bool Plan = GeneratePlan();
  if (Plan) PlanHeader(*this);
  if ((!FSubQueries.Empty() || !FMergeQueries.Empty()) && !ExecuteNestedQueries(*this)) return false;
  bool Completed = true;
  switch (FQueryType) {
    case qtInsert:
    case qtUpdate:
    case qtDelete:
      ExecuteModifyQuery(*this);
      break;
    case qtSelect:
      Completed = ExecuteSelect(*this, ResultSet);
      break;
    default:
      ExecuteOtherQuery(*this);
  }
  // Seconds of whole ticks; 0 when the tick did not advance.
  const std::uint64_t Ended = ExecutionTick();
  FExecutionTime = Ended > Started ? static_cast<double>(Ended - Started) / 1000.0 : 0.0;
  if (Plan) PlanFooter(*this);
  return Completed;
}

}  // namespace diridi
