// Preparation of a parsed statement: PrepareQuery.
//
// Sub-queries and merged queries are prepared first, then the query itself
// by its type: a SELECT by PrepareSelect (select_preparation.h); the
// transaction statements need nothing prepared. A type whose preparation
// is not available is refused with a clear execution error.
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/select_preparation.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

void TDIRIDIQueryManager::PrepareQuery() {
  for (TDIRIDIQueryManager* SubQuery : FSubQueries) SubQuery->PrepareQuery();
  for (TDIRIDIQueryManager* MergeQuery : FMergeQueries) MergeQuery->PrepareQuery();
  switch (FQueryType) {
    case qtSelect:
      PrepareSelect(*this);
      break;
    case qtStartTransaction:
    case qtRollback:
    case qtCommit:
      break;
    default:
      ExecuteError(AnsiString(StatementTypeName(FQueryType)) + " statements cannot be prepared by this engine");
  }
  FIsOpen = true;
}

}  // namespace diridi
