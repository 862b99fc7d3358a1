// TDIRIDISQLParser: the parser of the engine's SQL dialect.
//
// A hand-written recursive-descent parser, one function per statement and
// per clause, working token by token on the statement manager's expression
// parser, which supplies the tokens, the whole expression grammar
// (operators, functions, constants, parameters, sub-selects) and the error
// raising. The SQL parser decides only the statement's shape: which
// keywords come in which order, which object of the model (model/) each
// part becomes, and which expression features each clause allows. It never
// looks at tables: names are resolved during preparation.
//
// One parser object parses one query (TDIRIDIQueryManager::ParseQuery
// makes it): the main statement, a merge query of UNION, INTERSECT or
// EXCEPT, the SELECT of an INSERT, or a sub-select (the expression parser
// calls back into ParseQuery for those).
//
// Expression contexts (entry level, parse modifiers):
//   select item               1  aggregates, all fields, ext. predicates, qualifier
//   result name (AS or bare)  8  qualifier; a column token
//   JOIN ... ON               1  ext. predicates, parameters, qualifier
//   WHERE                     1  ext. predicates, parameters, sub-selects, qualifier
//   HAVING                    1  aggregates, ext. predicates, qualifier
//   GROUP BY, ORDER BY item   8  qualifier; a column or an integer constant
//   INSERT column, SET target 8  qualifier; a column token
//   INSERT VALUES item        1  ext. predicates, parameters
//   UPDATE SET value          1  ext. predicates, parameters, qualifier
//
// Errors: every syntax error is engine error 11949 raised through the
// expression parser or verifier, "... in " + context, the context being the
// statement's first keywords upper-cased + " SQL statement", at the line
// and column of the offending token. Nothing is opened or changed while
// parsing; a failed parse leaves the query to be freed by its owner.
//
// Threads: one statement, one thread at a time.
#pragma once

#include <initializer_list>

#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/text/plan_types.h"

namespace diridi {

class TDIRIDIQueryManager;
class TDIRIDIStatementManager;
class TDIRIDIExprVerifier;
class TDIRIDIExprToken;
class TDIRIDISourceTable;
class TDIRIDIResultField;
class TDIRIDICreateField;
class TDIRIDICreateIndex;
template <typename T>
class TDIRIDIQueryList;
class TDIRIDICreateIndexField;

// The words that may follow a table in a statement and are never taken as
// its bare correlation name.
using TDIRIDIReservedFollowers = std::initializer_list<const char*>;

class TDIRIDISQLParser {
 public:
  TDIRIDISQLParser(TDIRIDIQueryManager& Query, TDIRIDIQueryManager* CallingQuery);

  // The whole of ParseQuery: dispatch, the statement, StatementText.
  void Parse();

 private:
  // ---- Dispatch and shared rules (sql_parser.cpp) ----
  void Dispatch();
  // Table name: a name token, optionally "\" and a second one.
  AnsiString ParseTableName();
  // A new source table at the current token: name, correlation name,
  // EXCLUSIVE. Not added to any list. RecordPosition: keep where the name
  // began.
  TDIRIDISourceTable* ParseSourceTable(TDIRIDIReservedFollowers Followers, bool RecordPosition);
  // The correlation name after a table: after AS required, else a bare
  // name unless it is one of Followers.
  bool ParseCorrelationName(TDIRIDIReservedFollowers Followers, AnsiString& AliasName);
  bool IsOneOf(TDIRIDIReservedFollowers Words) const;
  // Appends Table to the source tables (output order, duplicate check).
  void AddSourceTable(TDIRIDISourceTable* Table);
  // source {"," source} with joins (SELECT, UPDATE FROM, DELETE).
  // UpdateTable: the UPDATE's own table, which the first source repeats.
  void ParseSources(TDIRIDIReservedFollowers Followers, bool RecordPositions, TDIRIDISourceTable* UpdateTable);
  void ParseJoins(Integer& OpenParentheses, bool RecordPositions);
  void ParseWhere();
  void EndOfStatement();
  // An integer token's value (expected "Integer" otherwise), read past.
  Integer ParseIntegerSetting();
  // A 'string' token's text (expected "String" otherwise), read past.
  AnsiString ParseStringSetting();
  bool ParseIfExists();
  bool ParseIfNotExists();
  void ParseCommitOption();
  void ParseJoinOptions();
  void ParseLocale();
  void ParseEncryption();
  // The text value of a constant expression, evaluated now: its columns
  // are refused, a value that is not text raises the type error.
  AnsiString ConstantText(TDIRIDIExprToken& Tree);
  // Raises 11949 with Message at a position (the parser's context).
  [[noreturn]] void ErrorAt(Integer Line, Integer Column, const AnsiString& Message) const;
  // Runs a nested query's parse with the object context pointing to it,
  // restored afterwards whatever happens.
  void ParseNestedQuery(TDIRIDIQueryManager& Nested);

  // ---- SELECT (parse_select.cpp) ----
  void ParseSelect();
  void ParseSelectItem();
  void ApplyAggregateRules(TDIRIDIResultField& Field, TDIRIDIExprToken& Function, const AnsiString& ItemLiteral);
  void ExtractAggregates(TDIRIDIExprToken* Node);
  void ParseGroupBy();
  void ParseOrderBy();
  void AddAutoOrder();
  void ParseTrailingOptions();
  void ParseSetOperations();
  // A GROUP BY or ORDER BY item's token: a column, or an integer constant.
  Word OrderItemNumber(const TDIRIDIExprToken& Token) const;

  // ---- INSERT, UPDATE, DELETE (parse_modify.cpp) ----
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();

  // ---- Data definition (parse_definition.cpp) ----
  void ParseCreateTable();
  void ParseCreateIndex();
  void ParseAlterTable();
  // Name, type (RequireType; REDEFINE may omit it); AllowNewName: REDEFINE.
  TDIRIDICreateField* ParseColumnDefinition(bool RequireType, bool AllowNewName);
  // Type of Field from the current token into its column token; false
  // when none follows and it may be missing.
  bool ParseColumnType(TDIRIDICreateField& Field, TDIRIDIExprToken& TypeToken, bool RequireType);
  void ParseColumnAttributes(TDIRIDICreateField& Field);
  void ParseAtPosition(TDIRIDICreateField& Field);
  // A new index item holding one field: a copy of the column's token.
  TDIRIDICreateIndex* NewColumnIndex(const TDIRIDICreateField& Field, Integer Line, Integer Column);
  AnsiString ParseValueText(const char* What);
  TDIRIDICreateIndex* ParsePrimaryKeyConstraint();
  void ParseIndexFields(TDIRIDIQueryList<TDIRIDICreateIndexField>& Fields, bool AllowEmpty);
  void ParseIndexCompression(TDIRIDICreateIndex& Index);
  void ParseTableOptions(bool AlterTable);
  void ParseTextIndex();
  // An additive-level constant expression's text value.
  AnsiString ParseTextSet();
  bool IsColumnListEnd() const;

  // ---- Maintenance and transactions (parse_maintenance.cpp) ----
  void ParseTableStatement();
  void ParseTextFileOptions();
  char ParseCharacterSetting();
  void ParseStartTransaction();
  void ParseRollback();
  void ParseCommit();

  // ---- State ----
  TDIRIDIQueryManager& FQuery;
  TDIRIDIQueryManager* const FCallingQuery;
  TDIRIDIStatementManager& FStatement;
  TDIRIDIExprParser& FParser;
  TDIRIDIExprVerifier& FVerifier;
  // Explicit ORDER BY read in the first pass (set operations then cannot
  // follow).
  bool FExplicitlyOrdered = false;
};

}  // namespace diridi
