// TDIRIDIQueryManager: one query of an SQL statement, and the root of the
// statement's object model.
//
// The statement manager (statements/statement_manager.h) owns the top query
// manager; each query manager owns its sub-selects and the SELECT of an
// INSERT (SubQueries) and the queries merged by UNION, INTERSECT and EXCEPT
// (MergeQueries). A query manager owns every part of its statement: the
// lists of query_items.h, its source tables (sources/source_table.h) with
// their joins, its expression trees (WHERE, HAVING and the per-row
// conditions of the optimiser), and, once prepared, its result cursor and
// result database.
//
// Life:
//   new TDIRIDIQueryManager(Statement)   empty, defaults below
//   ParseQuery                           filled by the parser (parser/)
//   PrepareQuery                         bound and opened (preparation/)
//   ExecuteQuery, any number of times    run (execution/)
//   delete                               everything above freed
//
// The fields are the model's interface: the parser, preparation, the
// optimiser and execution all read and write them, so they are public and
// named as their meaning (F prefix). Lists are typed object lists; "owning"
// lists free their items. Expression trees ending in Tokens are owned and
// freed with FreeExpression; items in the non-owning lists (constant
// parameters, hidden result fields, the tried driver tables) belong to the
// trees or lists that own them.
//
// Threads: a statement is used by one thread at a time.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/text/char_classes.h"
#include "engine/foundation/text/plan_types.h"
#include "engine/sql/model/query_items.h"
#include "engine/sql/model/query_list.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

class TDIRIDIStatementManager;
class TDIRIDISessionManager;
class TDIRIDIDatabaseManager;
class TDIRIDICursor;
class TDIRIDISourceTable;
class TDIRIDIExprToken;

enum TDIRIDISubSelectType : Byte { stNone = 0, stInsertSelect = 1, stSubSelect = 2 };

// The most columns a result, ORDER BY, GROUP BY or DISTINCT may have, and
// the most definitions a new table takes.
inline constexpr Integer MaxQueryColumns = 1024;
// The columns a live result maps onto its cursor.
inline constexpr Integer MaxLiveResultColumns = 1023;

class TDIRIDIQueryManager : public TDIRIDIBaseObject, public TDIRIDIExprQueryContext {
 public:
  explicit TDIRIDIQueryManager(TDIRIDIStatementManager* Owner);
  // Frees everything the query owns (see the header comment); an in-place
  // result leaves the master table's cursor to its source table.
  ~TDIRIDIQueryManager() override;
  TDIRIDIQueryManager(const TDIRIDIQueryManager&) = delete;
  TDIRIDIQueryManager& operator=(const TDIRIDIQueryManager&) = delete;

  // ==== Parsing (parser/) ====

  // Parses one statement from the statement manager's expression parser's
  // current token into this query manager; CallingQuery becomes
  // ParentQuery. Nothing when the query is open already. Raises 11949 on
  // any syntax error. StatementText is set at the end.
  void ParseQuery(TDIRIDIQueryManager* CallingQuery);

  // ==== Preparation and execution ====

  // Binds and opens the parsed statement (preparation/query_preparation.cpp).
  void PrepareQuery();
  // Runs the prepared statement; ResultSet receives the result cursor of a
  // SELECT, nullptr otherwise. False when the client aborted through the
  // progress callback (execution/query_execution.cpp).
  bool ExecuteQuery(TDIRIDICursor*& ResultSet);
  // Copies the executed SELECT's result into a new table.
  void SaveResultToTable(const AnsiString& NewDatabaseName, const AnsiString& NewTableName,
                         bool SendProgress);

  // ==== Owned parts ====

  void AddSubQuery(TDIRIDIQueryManager* NewSubQuery);
  void AddMergeQuery(TDIRIDIQueryManager* NewMergeQuery);
  // Clears the built field definitions (FieldCount 0) and index
  // definitions (IndexCount 0, every slot empty).
  void FreeFieldDefinitions();
  void FreeIndexDefinitions();

  // ==== Properties ====

  TDIRIDIStatementManager* StatementManager() const { return FStatementManager; }
  TDIRIDISessionManager* SessionManager() const;
  TDIRIDIDatabaseManager* DatabaseManager() const;
  TDIRIDIQueryManager* ParentQuery() const { return FParentQuery; }
  // The first source table, nullptr when there is none.
  TDIRIDISourceTable* MasterSourceTable() const;
  bool GeneratePlan() const;
  Word ProgressPercent() const;
  const AnsiString& StatementText() const { return FStatementText; }
  // The statement's database works for a server session.
  bool IsServerSession() const;

  // ==== Lookups shared by preparation and execution ====

  // With AliasName: the first column whose correlation name and field name
  // match (case-insensitive); without: the first whose field name or result
  // name matches. Aggregate columns take part in the field-name match only
  // with IncludeAggregates. ResultNum receives the column's 0-based
  // position; nullptr when none matches.
  TDIRIDIResultField* FindResultField(const AnsiString& AliasName, const AnsiString& FieldName,
                                      bool IncludeAggregates, Integer& ResultNum) const;
  // The first column whose expression tree equals Tree (structurally).
  TDIRIDIResultField* FindResultFieldByExpression(const TDIRIDIExprToken* Tree) const;
  // With AliasName: the source table of that correlation name and, unless
  // FieldName is "*", the column's field number (0 when the table lacks
  // it: nullptr is returned then); without: the first table in source
  // order that has the column. "*" without a correlation name gives the
  // first table.
  TDIRIDISourceTable* FindSourceTableAndField(const AnsiString& AliasName, const AnsiString& FieldName,
                                              Word& FieldNum) const;
  // The table of that correlation name; the first table for an empty one.
  TDIRIDISourceTable* FindSourceTable(const AnsiString& AliasName) const;
  // From Table, repeatedly the table that joins to it (inner, else left
  // outer, else right outer) until none does.
  TDIRIDISourceTable* GetJoinTreeRoot(TDIRIDISourceTable* Table) const;
  // The source table (source order) that has a join of JoinType to Target.
  TDIRIDISourceTable* FindJoinSource(TDIRIDIJoinType JoinType, const TDIRIDISourceTable* Target) const;
  // Source tables ascending by output order, or by join order.
  void SortSourceTablesByOutputOrder();
  void SortSourceTablesByJoinOrder();

  // ==== Live results ====

  // The field definitions that put a live result's columns (bound in
  // preparation) onto the master table's cursor, one per result column, at
  // most 1,023.
  std::vector<TDIRIDIFieldDefinition> BuildLiveResultFieldMapping() const;
  // Hands them to the result cursor (SetFieldMapping).
  void SetLiveResultFieldMapping();

  // ==== Field callbacks (the verifier's and the evaluator's) ====

  // Binds a column token to its source table by correlation name and name:
  // the column's number, type, subtype, size and decimals, the table as
  // its DataSource. False for an unknown column.
  static bool SourceFieldBindCallback(TDIRIDIBaseObject* ClientData, TDIRIDIExprToken& FieldToken);
  // The value of a bound column in its table's current record (a memo
  // with a terminating zero, a string with its terminator counted); NULL
  // when blank or unbound. OwnerArgument is the query manager.
  static void SourceFieldValueCallback(void* OwnerArgument, void* RecordArgument, TDIRIDIExprToken& FieldToken);
  // The query's locale for comparisons.
  Cardinal EvaluationLocale() const { return static_cast<Cardinal>(FLocaleID); }

  // TDIRIDIExprQueryContext: LASTAUTOINC and IDENT_CURRENT name a table.
  TDIRIDIBaseObject* AddExtraSourceTable(const AnsiString& TableName) override;

  // ==== Reports to the statement manager ====

  [[noreturn]] void ExecuteError(const AnsiString& ErrorMessage) const;
  void DoAbortProgress(Word PercentDone, bool& Abort);
  void DoProgress(Word PercentDone);
  void DoSteppedProgress(const AnsiString& Step, Word PercentDone);
  void DoDataLost(Byte Cause, const AnsiString& ContextInfo, bool& Continue, bool& StopAsking);
  void DoLog(const AnsiString& LogMessage);
  // The forwarders given to cursors and databases this query starts, with
  // the query manager as client data.
  static void ProgressForwarder(void* ClientData, Word PercentDone);
  static void SteppedProgressForwarder(void* ClientData, const AnsiString& Step, Word PercentDone);
  static void DataLostForwarder(void* ClientData, Byte Cause, const AnsiString& ContextInfo, bool& Continue,
                                bool& StopAsking);
  static void LogForwarder(void* ClientData, const AnsiString& LogMessage);
  // Appends a line to the statement's plan, wrapped at 80 columns.
  void AddPlanLine(const AnsiString& Line);
  // An empty entry.
  void AddPlanBlankLine();

  // ==== Fields ====

  TDIRIDIStatementManager* const FStatementManager;
  TDIRIDIQueryManager* FParentQuery = nullptr;
  TDIRIDIQueryList<TDIRIDIQueryManager> FSubQueries{true};
  TDIRIDIQueryList<TDIRIDIQueryManager> FMergeQueries{true};
  bool FIsOpen = false;
  Byte FQueryType = 0;
  bool FNoCaseIndex = false;
  bool FUniqueIndex = false;
  bool FUsingParentheses = false;
  double FExecutionTime = 0;
  bool FWantLiveResult = false;
  Integer FRowsAffected = 0;
  // INSERT VALUES: the record each execution builds, kept for the next.
  std::vector<Byte> FInsertRecord;
  // SELECT: the row producer's buffers (row, other row, value), kept for
  // the next execution.
  std::vector<Byte> FProducerBuffers[3];
  // INSERT VALUES whose values are all parameters: the statement's
  // parameter type stamp when their verification last held for every
  // value; 0 when it must run again.
  Cardinal FVerifiedParameterStamp = 0;
  Integer FMaxNumOfRows = -1;
  bool FDistinctResult = false;
  bool FHasAggregateCalcs = false;
  bool FHasAvgs = false;
  bool FHasStdDevs = false;
  bool FHasRunSums = false;
  bool FHasExpressions = false;
  bool FHasBlobExpressions = false;
  bool FHasScanExpressions = false;
  bool FHasTempScanExpressions = false;
  bool FJoinedResult = false;
  bool FNoJoinOptimizations = false;
  bool FJoinOptimizeCosts = false;
  bool FNoWhereJoins = false;
  bool FHasWhereExpression = false;
  bool FHasHavingExpression = false;
  bool FOrderedResult = false;
  bool FAutoOrderedResult = false;
  bool FOrderByExistingIndex = false;
  Byte FOrderByIndexPos = 0;
  bool FOrderByContainsExpressions = false;
  TDIRIDIQueryList<TDIRIDIOrderByField> FOrderByFields{true};
  bool FOrderByCaseInsensitive = false;
  bool FGroupedResult = false;
  TDIRIDIQueryList<TDIRIDIGroupByField> FGroupByFields{true};
  bool FSingleRowResult = false;
  bool FSimpleFunctionResult = false;
  Byte FSimpleFunctionIndexPos = 0;
  bool FHavingResult = false;
  bool FLiveResult = false;
  bool FInPlaceResult = false;
  TDIRIDISubSelectType FSubSelectType = stNone;
  TDIRIDIMergeType FMergeType = mtNone;
  AnsiString FResultTableName;
  AnsiString FNewResultTableName;
  bool FResultExclusive = false;
  AnsiString FResultIndexName;
  AnsiString FResultFile;
  char FDelimiter = ',';
  bool FHeaders = false;
  std::vector<AnsiString> FFields;  // COLUMNS list
  AnsiString FDateFormat = "yyyy-mm-dd";
  AnsiString FTimeFormat = "hh:mm:ss.zzz ampm";
  char FDecSeparator = '.';
  bool FForceIndexRebuild = false;
  TDIRIDIDatabaseManager* FResultDatabaseManager = nullptr;
  TDIRIDICursor* FResultCursor = nullptr;
  bool FHasBlobFields = false;
  TDIRIDIQueryList<TDIRIDISourceTable> FSourceTables{true};
  TDIRIDIQueryList<TDIRIDISourceTable> FExtraTables{true};
  TDIRIDIQueryList<TDIRIDISourceTable> FLastSmallestTable{false};
  TDIRIDIQueryList<TDIRIDIJoinExpression> FJoinExpressions{true};
  TDIRIDIQueryList<TDIRIDIResultField> FResultFields{true};
  TDIRIDIQueryList<TDIRIDIResultField> FHiddenResultFields{false};
  TDIRIDIQueryList<TDIRIDIUpdateField> FUpdateFields{true};
  TDIRIDIQueryList<TDIRIDIUpdateValue> FUpdateValues{true};
  TDIRIDIQueryList<TDIRIDICreateField> FCreateFields{true};
  TDIRIDIQueryList<TDIRIDICreateIndex> FCreateIndexes{true};
  std::unique_ptr<TDIRIDICreateIndex> FCreateTextIndex;
  bool FWhereCostSet = false;
  LargeInt FTotalWhereCost = 0;
  TDIRIDIExprToken* FWhereExpressionTokens = nullptr;
  TDIRIDIExprToken* FHavingExpressionTokens = nullptr;
  TDIRIDIExprToken* FScanExpressionTokens = nullptr;
  TDIRIDIExprToken* FTempScanExpressionTokens = nullptr;
  Integer FSubSelectFilterHandle = 0;
  // A live single-table SELECT whose WHERE compares a column with one
  // parameter keeps its filter between executions (the filter's constant
  // re-evaluated from the parameter); the handle, and the parameter and its
  // type the filter was built for. 0: rebuilt at each execution.
  Integer FReusableWhereFilter = 0;
  TDIRIDIExprToken* FReusableWhereParameter = nullptr;
  Byte FReusableWhereType = 0;
  bool FEncrypted = false;
  AnsiString FEncryptionPassword;
  Integer FLocaleID = 0;
  Integer FIndexPageSize = 4096;
  Integer FBlobBlockSize = 512;
  AnsiString FDescription;
  // Integers wider than the stored Words, so that preparation sees a value
  // out of range as it was written.
  Integer FUserMajorVersion = 1;
  Integer FUserMinorVersion = 0;
  Integer FLastAutoInc = -1;
  bool FNoBackups = false;
  Integer FCommitInterval = 0;
  bool FCommitFlush = false;
  bool FEncryptedSet = false;
  bool FLocaleIDSet = false;
  bool FIndexPageSizeSet = false;
  bool FBlobBlockSizeSet = false;
  bool FDescriptionSet = false;
  bool FUserMajorVersionSet = false;
  bool FUserMinorVersionSet = false;
  bool FCommitIntervalSet = false;
  Integer FTopRows = -1;
  bool FOnlyIfExists = false;
  bool FOnlyIfNotExists = false;
  std::vector<AnsiString> FStopWords;
  bool FStopWordsSet = false;
  TDIRIDICharSet FSpaceChars;
  bool FSpaceCharsSet = false;
  TDIRIDICharSet FIncludeChars;
  bool FIncludeCharsSet = false;
  bool FSelectAllColumns = false;
  std::vector<AnsiString> FTransactionTables;  // START TRANSACTION WITH
  Word FFieldCount = 0;
  std::vector<TDIRIDIFieldDefinition> FFieldDefinitions;  // FieldCount entries
  Byte FIndexCount = 0;
  std::array<TDIRIDIIndexDefinition, IndexSlotCount> FIndexDefinitions{};
  AnsiString FStatementText;
  bool FIdentityOnly = false;
  bool FStructureAltered = false;
  bool FContainsNonCalcFields = false;
  bool FContainsCalcFields = false;

 private:
  // Closes and frees the result cursor (unless in place) and closes the
  // result database.
  void CloseResult() noexcept;
};

}  // namespace diridi
