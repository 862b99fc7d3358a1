// Where the table a statement makes or maintains lives: the result table of
// a SELECT and the target table of every data-definition and maintenance
// statement.
//
// PrepareResultLocation reads the query's ResultTableName ("/" taken as
// "\"):
//   empty        a temporary table of the session's private directory,
//                named by that database's next temporary name; its error
//                table name is "query (" + that name + ")";
//   with a path  (":" or "\") the path names the database: in a server
//                session a database name (delimiters stripped) whose
//                directory the server's path hook gives, else "Memory"
//                for the in-memory database or the directory itself;
//   bare         the statement's own database.
// In a server session the user's rights on that database are fetched from
// the rights hook and the statement's right is demanded (a SELECT ... INTO
// demands both create and insert). The query then owns the database
// (ResultDatabaseManager) and a closed cursor on the table
// (ResultCursor, named by the base name without extension). A location
// prepared before is let go first.
//
// Threads: a statement is used by one thread at a time.
#pragma once

namespace diridi {

class TDIRIDIQueryManager;

void PrepareResultLocation(TDIRIDIQueryManager& Query);

}  // namespace diridi
