// Preparation of a parsed statement: PrepareQuery.
//
// Sub-queries and merged queries are prepared first, then the query itself
// by its type: a SELECT by PrepareSelect (select_preparation.h), the data
// manipulation and definition statements by their own preparations; the
// transaction statements need nothing prepared.
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/definition_preparation.h"
#include "engine/sql/preparation/modify_preparation.h"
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
    case qtInsert:
    case qtUpdate:
    case qtDelete:
      PrepareModifyQuery(*this);
      break;
    default:
      if (IsDefinitionStatementType(FQueryType)) {
        PrepareDefinitionQuery(*this);
      } else {
        ExecuteError(AnsiString(StatementTypeName(FQueryType)) + " statements cannot be prepared by this engine");
      }
  }
  FIsOpen = true;
}

}  // namespace diridi
