// The table statements that only name their table (EMPTY, OPTIMIZE,
// EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, DROP TABLE, RENAME, DROP INDEX),
// the text-file options of EXPORT and IMPORT, and the transaction
// statements.
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_type_sets.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/values/data_types.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/parser/sql_parser.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

// Parses what follows the opening keywords of the table and transaction statements and stores each
// clause in a field of FQuery. ParseTableStatement reads the optional IF EXISTS and the table
// name, then the clauses of its own statement type; EXPORT and IMPORT go on to
// ParseTextFileOptions. Optional clauses are tested one after another in a fixed order, so a
// clause out of place stays unread. EndOfStatement closes each statement here and reports such a
// leftover token.
void TDIRIDISQLParser::ParseTableStatement() {
  FQuery.FOnlyIfExists = ParseIfExists();
  FQuery.FResultTableName = ParseTableName();
  // EMPTY, VERIFY, UPGRADE and DROP TABLE have no case of their own: after the table name only the
  // end of the statement may follow.
  switch (FQuery.FQueryType) {
    case qtOptimizeTable:
      if (FParser.CheckTokenSymbol("ON")) {
        FParser.NextToken();
        if (!FParser.TokenIsSymbol()) FParser.ExpectedExpressionError("index name", false);
        FQuery.FResultIndexName = FParser.TokenAsString();
        FParser.NextToken();
      }
      if (FParser.CheckTokenSymbol("NOBACKUP")) {
        FQuery.FNoBackups = true;
        FParser.NextToken();
      }
      break;
    case qtExportTable:
    case qtImportTable:
      if (FParser.CheckTokenSymbol("EXCLUSIVE")) {
        FQuery.FResultExclusive = true;
        FParser.NextToken();
      }
      FParser.ErrorIfNotSymbol(FQuery.FQueryType == qtExportTable ? "TO" : "FROM");
      FParser.NextToken();
      // A name token: a path is written in double quotes or brackets.
      if (!FParser.TokenIsSymbol()) FParser.ExpectedExpressionError("file name", false);
      FQuery.FResultFile = FParser.TokenAsString();
      FParser.NextToken();
      ParseTextFileOptions();
      break;
    case qtRepairTable:
      if (FParser.CheckTokenSymbol("FORCEINDEXREBUILD")) {
        FQuery.FForceIndexRebuild = true;
        FParser.NextToken();
      }
      break;
    case qtRenameTable:
      FParser.ErrorIfNotSymbol("TO");
      FParser.NextToken();
      FQuery.FNewResultTableName = ParseTableName();
      break;
    case qtDropIndex:
      // The index is always named: a missing name must never drop the
      // primary key by omission ("PRIMARY" names that one).
      if (!FParser.SkipToken('.')) FParser.ExpectedExpressionError("index name", false);
      // ParseTableName stops at the dot, so DROP INDEX Orders.ByDate gives the table Orders and
      // the index ByDate.
      if (!FParser.TokenIsSymbol()) FParser.ExpectedExpressionError("index name", false);
      FQuery.FResultIndexName = FParser.TokenAsString();
      FParser.NextToken();
      break;
    default:
      break;
  }
  EndOfStatement();
}

// Only the first byte of the constant is kept, so 'ab' gives a. NULL or an empty string gives a
// zero character; the size is tested first because Value()[0] needs at least one byte.
char TDIRIDISQLParser::ParseCharacterSetting() {
  TDIRIDIExprTreePtr Token(FParser.ParseExpression8({}));
  FVerifier.CheckConstantTokenType(*Token);
  FVerifier.CheckTypes(*Token, TDIRIDITypeSet({DIRIDI_STRING}, {0}), false);
  return Token->IsNull || Token->DataSize() <= 0 ? '\0' : static_cast<char>(Token->Value()[0]);
}

// The options must come in the order tested here. With TIME written before DATE, for instance,
// DATE is not looked for again and EndOfStatement rejects it.
void TDIRIDISQLParser::ParseTextFileOptions() {
  if (FParser.CheckTokenSymbol("DELIMITER")) {
    FParser.NextToken();
    FQuery.FDelimiter = ParseCharacterSetting();
  }
  if (FParser.CheckTokenSymbol("WITH")) {
    FParser.NextToken();
    FParser.ErrorIfNotSymbol("HEADERS");
    FParser.NextToken();
    FQuery.FHeaders = true;
  }
  if (FParser.CheckTokenSymbol("COLUMNS")) {
    FParser.NextToken();
    FParser.ErrorIfNotSkipToken('(');
    // The list needs at least one name: an empty pair of parentheses fails on the closing one.
    do {
      if (!FParser.TokenIsSymbol()) FParser.ExpectedExpressionError("column name", false);
      FQuery.FFields.push_back(FParser.TokenAsString());
      FParser.NextToken();
    } while (FParser.SkipToken(','));
    FParser.ErrorIfNotSkipToken(')');
  }
  if (FParser.CheckTokenSymbol("DATE")) {
    FParser.NextToken();
    if (!FParser.TokenIsString()) FParser.ExpectedExpressionError("date format string", false);
    FQuery.FDateFormat = FParser.TokenAsString();
    FParser.NextToken();
  }
  if (FParser.CheckTokenSymbol("TIME")) {
    FParser.NextToken();
    if (!FParser.TokenIsString()) FParser.ExpectedExpressionError("time format string", false);
    FQuery.FTimeFormat = FParser.TokenAsString();
    FParser.NextToken();
  }
  if (FParser.CheckTokenSymbol("DECIMAL")) {
    FParser.NextToken();
    FQuery.FDecSeparator = ParseCharacterSetting();
  }
}

// ---- Transactions ----

void TDIRIDISQLParser::ParseStartTransaction() {
  if (FParser.CheckTokenSymbol("WITH")) {
    FParser.NextToken();
    // The names are gathered afresh here; a statement without WITH leaves the list as it was.
    FQuery.FTransactionTables.clear();
    do {
      FQuery.FTransactionTables.push_back(ParseTableName());
    } while (FParser.SkipToken(','));
  }
  EndOfStatement();
}

void TDIRIDISQLParser::ParseRollback() {
  // WORK is an optional word that leaves no trace in FQuery.
  if (FParser.CheckTokenSymbol("WORK")) FParser.NextToken();
  EndOfStatement();
}

void TDIRIDISQLParser::ParseCommit() {
  if (FParser.CheckTokenSymbol("WORK")) FParser.NextToken();
  // FLUSH is looked for only after WORK, so COMMIT FLUSH WORK ends in an error from
  // EndOfStatement.
  if (FParser.CheckTokenSymbol("FLUSH")) {
    FQuery.FCommitFlush = true;
    FParser.NextToken();
  }
  EndOfStatement();
}

}  // namespace diridi
