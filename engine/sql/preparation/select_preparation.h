// Preparation of a SELECT: the source tables opened, the result columns
// bound and named, the WHERE clause split, the live or canned decision and
// the result table.
//
// A live result is the master table's own cursor with the WHERE
// conditions as its filters; a canned result is a table this query
// creates (a temporary table in the session's private directory unless
// INTO names one) and the executor fills (execution/select_execution.h).
//
// The pieces other statements share are declared here too: the opening of
// the source tables, the verification of an expression against the
// query's tables, and the result location (the database and cursor of a
// result or a statement's target table).
//
// Errors: the verifier's (11949 at the offending token) and the query's
// execution errors (11950).
//
// Threads: a statement is used by one thread at a time.
#pragma once

#include <map>
#include <set>

#include "engine/foundation/base_types.h"
#include "engine/foundation/text/locale_compare.h"

namespace diridi {

class TDIRIDIQueryManager;
class TDIRIDIExprToken;
class TDIRIDIResultField;

// PrepareQuery's work for a SELECT (sub-queries and merged queries are
// prepared before it).
void PrepareSelect(TDIRIDIQueryManager& Query);

// Opens every source table (join orders 1..n in source order); without a
// LOCALE the query takes the first table's locale.
void OpenSourceTables(TDIRIDIQueryManager& Query, bool WantLive);

// Verifies Tree with the query's columns: source columns by correlation
// name and name, COUNT(*)'s "*" as the table's first column, and a
// sub-select as its first result column. Conditions turn bare booleans
// into comparisons.
void VerifyQueryExpression(TDIRIDIQueryManager& Query, TDIRIDIExprToken* Tree, bool Conditions,
                           bool AllowUnknownTypes);
// The same against the result columns (by name and correlation name).
void VerifyResultExpression(TDIRIDIQueryManager& Query, TDIRIDIExprToken* Tree);

// Where the result (or a definition statement's target) lives: opens
// FResultDatabaseManager and makes FResultCursor on it (not opened). In a
// server session the user's rights on that database are checked for the
// statement; an INTO table of a SELECT needs the create and insert rights.
void PrepareResultLocation(TDIRIDIQueryManager& Query);

// The result columns' names, given in column order: AsName (its last 60
// characters) when given, else from the source name and the calculation
// kind, made unique (case-insensitively) among the names given before and
// against "RecordID" and "RecordHash" by a suffix "_1", "_2", ...
class TDIRIDIResultNames {
 public:
  TDIRIDIResultNames();
  AnsiString Take(const AnsiString& SourceName, const AnsiString& AsName, Byte Kind);

 private:
  struct TCaseInsensitiveLess {
    bool operator()(const AnsiString& A, const AnsiString& B) const { return CompareTextA(A, B) < 0; }
  };
  std::set<AnsiString, TCaseInsensitiveLess> FTaken;
  // The last suffix number tried for each base name.
  std::map<AnsiString, Integer, TCaseInsensitiveLess> FLastSuffix;
};

// Renumbers the source tables' join orders 1..n in list order.
void RenumberJoinOrders(TDIRIDIQueryManager& Query);

}  // namespace diridi
