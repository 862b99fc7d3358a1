// PrepareSelect and the preparation pieces other statements share.
#include "engine/sql/preparation/select_preparation.h"

#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/number_text.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/engine/user_rights.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/join_graph.h"
#include "engine/sql/preparation/result_fields.h"
#include "engine/sql/preparation/result_table.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

namespace {

// Binds columns for the verifier: a sub-select stands for its first
// result column, COUNT(*)'s "*" for the first column of its table; every
// other column is a source column.
bool QueryFieldBindCallback(TDIRIDIBaseObject* ClientData, TDIRIDIExprToken& FieldToken) {
  // ClientData is the query that VerifyQueryExpression registered with the verifier. Returning
  // false leaves the token unbound.
  auto* Query = dynamic_cast<TDIRIDIQueryManager*>(ClientData);
  if (Query == nullptr) return false;
  auto* Owner = dynamic_cast<TDIRIDIQueryManager*>(FieldToken.SourceObject);
  // An empty field name with another query as the source object marks a sub-select. An Owner with
  // a field name set is not one and falls through to the column cases.
  if (Owner != nullptr && Owner != Query && FieldToken.FieldName.empty()) {
    for (TDIRIDIResultField* Field : Owner->FResultFields) {
      // Hidden columns are skipped, so a sub-select whose first column is hidden binds to the next
      // visible one. With no visible column at all the binding fails.
      if (Field->FIsHidden) continue;
      FieldToken.FieldNumber = Field->FResultNum;
      FieldToken.DataType = Field->FResultDataType;
      FieldToken.SubType = Field->FResultSubType;
      // The size is raised to at least 1, so a result column reported with size 0 still gives the
      // token a usable size.
      FieldToken.SetDataSize(std::max<Integer>(Field->FResultDataSize, 1));
      FieldToken.DataDecimals = Field->FResultDataDecimals;
      return true;
    }
    return false;
  }
  if (FieldToken.FieldName == "*") {
    // The "*" is looked up in the query the token names, or in the verifying query when it names
    // none.
    TDIRIDIQueryManager* Holder = Owner != nullptr ? Owner : Query;
    TDIRIDISourceTable* Table = Holder->FindSourceTable(FieldToken.SourceAlias);
    if (Table == nullptr || !Table->IsOpen()) return false;
    Word FieldNum = 0;
    Table->FindFirstFieldName(FieldNum);
    const TDIRIDIFieldDefinition* Definition = Table->FCursor->GetPhysicalFieldDefinition(FieldNum);
    if (Definition == nullptr) return false;
    FieldToken.FieldNumber = FieldNum;
    FieldToken.DataType = Definition->DataType;
    FieldToken.SubType = Definition->SubType;
    FieldToken.SetDataSize(Definition->DataSize);
    FieldToken.DataDecimals = Definition->DataDecimals;
    FieldToken.DataSource = Table;
    return true;
  }
  return TDIRIDIQueryManager::SourceFieldBindCallback(ClientData, FieldToken);
}

// Both the database and the table name must match, and CompareTextA ignores case, so "Orders" and
// "ORDERS" in one database are the same table.
bool SameTable(const TDIRIDISourceTable& A, const TDIRIDISourceTable& B) {
  return CompareTextA(A.DatabaseName(), B.DatabaseName()) == 0 && CompareTextA(A.TableName(), B.TableName()) == 0;
}

// Reads flags that PrepareSelect has to settle first: FGroupedResult, which a single-row aggregate
// also sets, and the ORDER BY findings of FindOrderByIndex. Calling it earlier would judge stale
// values.
bool CanBeLiveResult(const TDIRIDIQueryManager& Query) {
  if (!Query.FWantLiveResult || !Query.FResultTableName.empty()) return false;
  if (Query.FDistinctResult || Query.FJoinedResult || Query.FGroupedResult || Query.FHasHavingExpression) {
    return false;
  }
  // A live cursor can only show rows in an order one of its indexes already gives, so an ORDER BY
  // without such an index needs a canned result.
  if (Query.FOrderedResult && (!Query.FOrderByExistingIndex || Query.FOrderByContainsExpressions)) return false;
  // FTopRows is negative when there is no row limit, so even a limit of 0 rules out a live result.
  if (Query.FHasBlobExpressions || Query.FTopRows >= 0 || !Query.FMergeQueries.Empty() ||
      !Query.FSubQueries.Empty()) {
    return false;
  }
  switch (Query.FSubSelectType) {
    case stNone:
      return true;
    case stSubSelect:
      return !Query.FHasExpressions;
    case stInsertSelect: {
      const TDIRIDIQueryManager* Insert = Query.ParentQuery();
      const TDIRIDISourceTable* Target = Insert != nullptr ? Insert->MasterSourceTable() : nullptr;
      // An INSERT that reads from its own target must not scan it live, because the rows being
      // inserted could turn up in the scan. Every source table is compared, not only the master.
      if (Target == nullptr) return true;
      for (const TDIRIDISourceTable* Table : Query.FSourceTables) {
        if (SameTable(*Table, *Target)) return false;
      }
      return true;
    }
  }
  return false;
}

// The master table's index that gives the ORDER BY order.
void FindOrderByIndex(TDIRIDIQueryManager& Query) {
  // The three outputs are reset first, so each early return below means that no index was found.
  // Position 0 is also a possible match, so FOrderByExistingIndex tells whether FOrderByIndexPos
  // counts.
  Query.FOrderByContainsExpressions = false;
  Query.FOrderByIndexPos = 0;
  Query.FOrderByExistingIndex = false;
  TDIRIDISourceTable* Master = Query.MasterSourceTable();
  if (Master == nullptr || !Master->IsOpen()) return;
  std::vector<Word> Fields;
  std::vector<bool> Descending;
  bool AnyString = false;
  for (const TDIRIDIOrderByField* Item : Query.FOrderByFields) {
    // FFieldNum is a position among the result columns counted from 1, hence the minus one for the
    // list.
    if (Item->FFieldNum < 1 || Item->FFieldNum > Query.FResultFields.Count()) return;
    const TDIRIDIResultField* Field = Query.FResultFields.Items(Item->FFieldNum - 1);
    if (Field->FIsExpression || Field->FCalculationType != rcNone) {
      Query.FOrderByContainsExpressions = true;
      return;
    }
    // An index of the master table cannot order rows by a column of another table.
    if (Field->FSourceTable != Master) return;
    Fields.push_back(Field->FFieldNum);
    Descending.push_back(Item->FDescending);
    if (Field->FDataType == DIRIDI_STRING) AnyString = true;
  }
  if (!Query.FMergeQueries.Empty() || Fields.empty()) return;
  const bool AllDescending = std::all_of(Descending.begin(), Descending.end(), [](bool D) { return D; });
  // For an automatically ordered sub-select only the key columns and their sequence matter, so
  // ascending and descending indexes serve alike.
  const bool IgnoreDirection = Query.FSubSelectType == stSubSelect && Query.FAutoOrderedResult;
  TDIRIDICursor& Cursor = *Master->FCursor;
  // The bound is inclusive: with an IndexCount of 2, positions 0, 1 and 2 are tried, and the
  // lowest match wins.
  for (Integer Pos = 0; Pos <= Cursor.IndexCount(); ++Pos) {
    const TDIRIDIIndexDefinition* Index = Cursor.GetIndexDefinition(static_cast<Byte>(Pos));
    // The ORDER BY columns need only be the leading part of the key. ORDER BY A, B can use an
    // index on A, B, C, but not one on A alone or on B, A.
    if (Index == nullptr || Index->KeyFieldCount < Fields.size()) continue;
    bool Match = true;
    for (std::size_t I = 0; I < Fields.size() && Match; ++I) {
      if (Index->KeyFields[I] != Fields[I]) Match = false;
      if (!IgnoreDirection && Index->KeyDescendingFields[I] != Descending[I]) Match = false;
    }
    // The index-wide flag is compared as well. For A DESC, B DESC AllDescending is true and
    // KeyDescending must be set; for A DESC, B it is false and KeyDescending must be clear.
    if (Match && !IgnoreDirection && Index->KeyDescending != AllDescending &&
        std::any_of(Descending.begin(), Descending.end(), [](bool D) { return D; })) {
      Match = false;
    }
    // Case sensitivity changes the order of strings only, so it is not compared when every ORDER
    // BY column is of another type.
    if (Match && AnyString && Index->KeyCaseInsensitive != Query.FOrderByCaseInsensitive) Match = false;
    if (Match) {
      Query.FOrderByExistingIndex = true;
      Query.FOrderByIndexPos = static_cast<Byte>(Pos);
      return;
    }
  }
}

// Simple function: one table, one column, COUNT(*) or MIN/MAX of a column
// that leads an index of the master table.
bool IsSimpleFunction(TDIRIDIQueryManager& Query) {
  if (!Query.FSubQueries.Empty() || Query.FSourceTables.Count() != 1 || Query.FResultFields.Count() != 1) {
    return false;
  }
  const TDIRIDIResultField& Field = *Query.FResultFields.FirstItem();
  if (Field.FIsExpression) return false;
  // COUNT(*) needs no index, so FSimpleFunctionIndexPos is left untouched here.
  if (Field.FCalculationType == rcCount && Field.FCountAll) return true;
  if (Field.FCalculationType != rcMin && Field.FCalculationType != rcMax) return false;
  TDIRIDICursor& Cursor = *Query.MasterSourceTable()->FCursor;
  for (Integer Pos = 0; Pos <= Cursor.IndexCount(); ++Pos) {
    const TDIRIDIIndexDefinition* Index = Cursor.GetIndexDefinition(static_cast<Byte>(Pos));
    // Only the first key column is in order across the whole index: one on A, B serves MIN(A) but
    // not MIN(B).
    if (Index != nullptr && Index->KeyFieldCount > 0 && Index->KeyFields[0] == Field.FFieldNum) {
      Query.FSimpleFunctionIndexPos = static_cast<Byte>(Pos);
      return true;
    }
  }
  return false;
}

bool HasPlainColumn(const TDIRIDIQueryManager& Query) {
  for (const TDIRIDIResultField* Field : Query.FResultFields) {
    if (Field->FCalculationType != rcNone || Field->FIsAggregateExpression) continue;
    // An expression counts as plain only if it reads a column outside an aggregate. A constant
    // does not, so COUNT(*) next to the constant 1 still gives a single row.
    if (!Field->FIsExpression || ExpressionHasNonAggregateFields(Field->FExpressionTokens)) return true;
  }
  return false;
}

bool HasAggregateColumn(const TDIRIDIQueryManager& Query) {
  for (const TDIRIDIResultField* Field : Query.FResultFields) {
    if (Field->FCalculationType != rcNone || Field->FIsAggregateExpression) return true;
  }
  return false;
}

void OpenExtraTables(TDIRIDIQueryManager& Query) {
  for (TDIRIDISourceTable* Table : Query.FExtraTables) Table->Open(&Query, false);
}

AnsiString PathOf(const AnsiString& Name) {
  // The delimiter stays in the result: "C:\Data\Orders" gives "C:\Data\", and a bare "Orders"
  // gives an empty string.
  const std::size_t At = Name.find_last_of("\\:");
  return At == AnsiString::npos ? AnsiString() : Name.substr(0, At + 1);
}

// The user's rights on a server database, checked for the statement.
void CheckServerRights(TDIRIDIQueryManager& Query, TDIRIDIDatabaseManager* Database, const AnsiString& DatabaseName) {
  TDIRIDISessionManager& Session = *Query.SessionManager();
  Integer Rights = 0;
  Session.DoGetRights(DatabaseName, Rights);
  // The rights are stored on the database before the checks below, which are handed that same
  // database.
  Database->SetServerRights(Rights);
  if (Query.FQueryType == qtSelect) {
    // A SELECT that names its result table creates it and fills it.
    if (!Query.FResultTableName.empty()) {
      Session.DoCheckRights(Database, drCreate);
      Session.DoCheckRights(Database, drInsert);
    }
    // A SELECT without a named result table needs no right here, and the statement-type check
    // below is not reached for a SELECT.
    return;
  }
  const Byte Right = StatementTypeRight(Query.FQueryType);
  if (Right != drNone) Session.DoCheckRights(Database, Right);
}

}  // namespace

void VerifyQueryExpression(TDIRIDIQueryManager& Query, TDIRIDIExprToken* Tree, bool Conditions,
                           bool AllowUnknownTypes) {
  // A missing expression is accepted, so callers can pass an optional clause without testing it.
  if (Tree == nullptr) return;
  TDIRIDIExprVerifier& Verifier = *Query.FStatementManager->ExpressionVerifier();
  // The verifier belongs to the statement manager and is shared by its queries. The callback is
  // therefore set on each call; otherwise columns could bind against the query that used it last.
  Verifier.SetFieldCallback(&Query, &QueryFieldBindCallback);
  Verifier.VerifyExpression(Tree, Conditions, AllowUnknownTypes);
}

void OpenSourceTables(TDIRIDIQueryManager& Query, bool WantLive) {
  Word Order = 0;
  for (TDIRIDISourceTable* Table : Query.FSourceTables) {
    Table->FJoinOrder = ++Order;
    Table->Open(&Query, WantLive);
  }
  TDIRIDISourceTable* Master = Query.MasterSourceTable();
  if (!Query.FLocaleIDSet && Master != nullptr && Master->IsOpen()) Query.FLocaleID = Master->FCursor->LocaleID();
}

void RenumberJoinOrders(TDIRIDIQueryManager& Query) {
  Word Order = 0;
  for (TDIRIDISourceTable* Table : Query.FSourceTables) Table->FJoinOrder = ++Order;
}

// Until the last two assignments this function owns the database and the cursor, and every failure
// after the opening closes the database again. The query's fields thus change only when both
// exist.
void PrepareResultLocation(TDIRIDIQueryManager& Query) {
  TDIRIDISessionManager& Session = *Query.SessionManager();
  const AnsiString Name = NormalizePathDelimiters(Query.FResultTableName);
  const AnsiString DataExtension = GetEngineManager().DataExtension();
  const bool Server = Query.IsServerSession();
  TDIRIDIDatabaseManager* Database = nullptr;
  AnsiString TableName;
  AnsiString ErrorTableName;
  bool Temporary = false;
  if (Name.empty()) {
    Database = Session.OpenDatabase(AnsiString(), Session.PrivateDirectory(), false, false, false);
    TableName = RemoveFileExt(Database->GetTempTableName(), DataExtension);
    // Error messages show this text instead of the bare generated name of the temporary table.
    ErrorTableName = "query (" + TableName + ")";
    Temporary = true;
  } else {
    TableName = ExtractFileBaseName(Name, DataExtension);
    AnsiString DatabaseName;
    AnsiString Path;
    if (IsPathName(Name)) {
      // In a server session the path part is a database name, not a directory: "Sales\Orders"
      // gives "Sales\", stripped to "Sales", and the session supplies the path for it.
      const AnsiString PathPart = PathOf(Name);
      if (Server) {
        DatabaseName = StripPathDelims(PathPart);
        Session.DoGetPath(DatabaseName, Path);
      } else if (IsMemoryDatabaseName(PathPart)) {
        DatabaseName = "Memory";
      } else {
        Path = ExcludeTrailingPathDelims(PathPart);
      }
    } else {
      // A bare table name goes into the database the query itself runs in.
      const TDIRIDIDatabaseManager& Own = *Query.DatabaseManager();
      if (Server) {
        DatabaseName = Own.Name();
        Path = Own.Directory();
      } else if (Own.InMemory()) {
        DatabaseName = "Memory";
      } else {
        Path = Own.Directory();
      }
    }
    Database = Session.OpenDatabase(DatabaseName, Path, false, false, Server || !DatabaseName.empty());
    if (Server) {
      try {
        CheckServerRights(Query, Database, DatabaseName);
      } catch (...) {
        // The query does not hold the database yet, so a refused right has to close it here before
        // the error goes on.
        Session.CloseDatabase(Database, false);
        throw;
      }
    }
  }
  TDIRIDICursor* Cursor = nullptr;
  try {
    Cursor = new TDIRIDICursor(Database, false);
    Cursor->SetTableName(TableName);
    if (!ErrorTableName.empty()) Cursor->SetErrorTableName(ErrorTableName);
    Cursor->SetTemporary(Temporary);
  } catch (...) {
    // Cursor is still null if its construction failed, and deleting null does nothing.
    delete Cursor;
    Session.CloseDatabase(Database, false);
    throw;
  }
  Query.FResultDatabaseManager = Database;
  Query.FResultCursor = Cursor;
}

void PrepareSelect(TDIRIDIQueryManager& Query) {
  // No source table is opened on this path; only the empty result table is made.
  if (Query.FIdentityOnly) {
    Query.FLiveResult = Query.FInPlaceResult = false;
    PrepareResultLocation(Query);
    CreateResultTable(Query);
    return;
  }
  // DISTINCT is dropped for a grouped result before anything reads the flag, so CanBeLiveResult
  // and VerifyDistinct see only one of the two.
  if (Query.FGroupedResult) Query.FDistinctResult = false;
  OpenSourceTables(Query, Query.FWantLiveResult);
  PrepareResultFields(Query);
  if (!Query.FGroupedResult) {
    // This test must precede the single-row step below, which sets FGroupedResult itself and would
    // hide a HAVING without GROUP BY. The error points at the expression, or at 0, 0 when it has
    // no tokens.
    if (Query.FHasHavingExpression) {
      const TDIRIDIExprToken* Having = Query.FHavingExpressionTokens;
      Query.FStatementManager->ExpressionVerifier()->GeneralError(
          Having != nullptr ? Having->Line : 0, Having != nullptr ? Having->Column : 0,
          "A GROUP BY clause must exist in order to use the HAVING clause");
    }
    // COUNT(*), MAX(X) gives one row for the whole input; COUNT(*), X does not, because X is a
    // plain column.
    Query.FSingleRowResult = HasAggregateColumn(Query) && !HasPlainColumn(Query);
    if (Query.FSingleRowResult) Query.FGroupedResult = true;
    Query.FSimpleFunctionResult = Query.FSingleRowResult && IsSimpleFunction(Query);
  }
  if (Query.FOrderedResult) {
    // FindOrderByIndex works on the result column numbers of the ORDER BY items, so the clause is
    // verified before the search.
    VerifyOrderBy(Query);
    FindOrderByIndex(Query);
  }
  TDIRIDISourceTable* Master = Query.MasterSourceTable();
  if (CanBeLiveResult(Query)) {
    Query.FInPlaceResult = Query.FLiveResult = true;
    if (Query.FHasWhereExpression) {
      VerifyQueryExpression(Query, Query.FWhereExpressionTokens, true, true);
      ExtractWhereJoins(Query, Query.FNoWhereJoins);
    }
    // Only an outermost, unmerged SELECT presents the master's cursor as a result set; sub-selects
    // and merged queries are read internally.
    if (Query.FSubSelectType == stNone && Query.FMergeType == mtNone) {
      Master->FCursor->SetResultSet(true);
    }
    OpenExtraTables(Query);
    // From here FResultCursor and the master table's FCursor are the same object, so the two must
    // not be released separately.
    Query.FResultCursor = Master->FCursor;
    Query.SetLiveResultFieldMapping();
    const bool Physical = Query.FSubSelectType != stNone || Query.FMergeType != mtNone;
    // Live sub-selects and merged queries are read in physical order; an outermost SELECT takes
    // the index found for its ORDER BY.
    Master->FCursor->SetIndexPos(Physical ? PhysicalIndexPos : Query.FOrderByIndexPos);
    return;
  }
  Query.FLiveResult = Query.FInPlaceResult = false;
  for (TDIRIDISourceTable* Table : Query.FSourceTables) Table->InitializeCurRecordBuffer();
  BuildJoinGraph(Query);
  // Without a row limit the source order is irrelevant, since the result table's primary index
  // sorts the rows. With a limit the order decides which rows are kept, so the index is searched
  // again once the join graph is built.
  if (Query.FTopRows < 0) {
    Query.FOrderByExistingIndex = false;
  } else if (Query.FOrderedResult) {
    FindOrderByIndex(Query);
  }
  if (Query.FHasWhereExpression) {
    VerifyQueryExpression(Query, Query.FWhereExpressionTokens, true, true);
    ExtractWhereJoins(Query, Query.FNoWhereJoins);
  }
  if (Query.FHasHavingExpression) PrepareHaving(Query);
  Query.SortSourceTablesByJoinOrder();
  // Sorting may leave the old numbers with gaps or ties, so they are rebuilt as 1 to n in the new
  // list order.
  RenumberJoinOrders(Query);
  VerifyJoinTargets(Query);
  // A single-row result is flagged as grouped but has no GROUP BY columns to verify, so it is kept
  // out of this branch.
  if (Query.FGroupedResult && !Query.FSingleRowResult) {
    VerifyGroupBy(Query);
  } else if (Query.FDistinctResult) {
    VerifyDistinct(Query);
  }
  VerifyQueryExpression(Query, Query.FScanExpressionTokens, true, true);
  if (Query.FJoinedResult) {
    // Separate loops make sure every table's joins are verified before any of them is reduced.
    for (TDIRIDISourceTable* Table : Query.FSourceTables) Table->VerifyJoins(true);
    for (TDIRIDISourceTable* Table : Query.FSourceTables) Table->ReduceJoins();
    // The first extraction can leave conditions in the WHERE expression; what remains is split
    // once more now that the joins are reduced.
    if (Query.FWhereExpressionTokens != nullptr) ExtractWhereJoins(Query, Query.FNoWhereJoins);
  }
  // CreateResultTable builds on the FResultCursor that this call makes, so the order is fixed.
  PrepareResultLocation(Query);
  CreateResultTable(Query);
  OpenExtraTables(Query);
}

}  // namespace diridi
