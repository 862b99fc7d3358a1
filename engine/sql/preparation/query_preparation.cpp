// Preparation of a parsed statement: PrepareQuery.
//
// Sub-queries and merged queries are prepared first, then the query itself
// by its type. The transaction statements need nothing prepared; the
// binding and opening of every other type of statement (source tables,
// result columns, the WHERE split, the live or canned result, the field
// and index definitions of the data-definition statements) is not
// available yet, and such a statement is refused with a clear execution
// error.
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/definition_preparation.h"
#include "engine/sql/preparation/modify_preparation.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

void TDIRIDIQueryManager::PrepareQuery() {
  for (TDIRIDIQueryManager* SubQuery : FSubQueries) SubQuery->PrepareQuery();
  for (TDIRIDIQueryManager* MergeQuery : FMergeQueries) MergeQuery->PrepareQuery();
  switch (FQueryType) {
    case qtStartTransaction:
    case qtRollback:
    case qtCommit:
      break;
    case qtInsert:
    case qtUpdate:
    case qtDelete:
      PrepareModifyQuery(*this);
      break;
    case qtCreateTable:
    case qtAlterTable:
    case qtEmptyTable:
    case qtOptimizeTable:
    case qtExportTable:
    case qtImportTable:
    case qtVerifyTable:
    case qtRepairTable:
    case qtUpgradeTable:
    case qtDropTable:
    case qtRenameTable:
    case qtCreateIndex:
    case qtDropIndex:
      PrepareDefinitionQuery(*this);
      break;
    default:
      ExecuteError(AnsiString(StatementTypeName(FQueryType)) + " statements cannot be prepared by this engine");
  }
  FIsOpen = true;
}

}  // namespace diridi
