// The location of a statement's result or target table.
#include "engine/sql/preparation/result_location.h"

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statements/statement_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

namespace {

// The trailing delimiter is kept: "Sales\Orders" gives "Sales\", and a name without "\" or ":"
// gives an empty string. "/" is not recognised here, so the name must have had its delimiters
// normalized first.
AnsiString PathPart(const AnsiString& Name) {
  const std::size_t Last = Name.find_last_of("\\:");
  return Last == AnsiString::npos ? AnsiString() : Name.substr(0, Last + 1);
}

// The rights the statement's type demands on the database it makes or
// changes a table in.
void CheckRights(TDIRIDIQueryManager& Query, TDIRIDISessionManager& Session, TDIRIDIDatabaseManager* Database,
                 const AnsiString& DatabaseName) {
  // The rights must be stored on the database before the checks below, because DoCheckRights is
  // handed only the database and the right demanded.
  Integer Rights = 0;
  Session.DoGetRights(DatabaseName, Rights);
  Database->SetServerRights(Rights);
  if (Query.FQueryType == qtSelect) {
    // The INTO table is created and then filled.
    Session.DoCheckRights(Database, drCreate);
    Session.DoCheckRights(Database, drInsert);
    return;
  }
  // A statement type mapped to drNone demands nothing and passes without a check.
  const Byte Right = StatementTypeRight(Query.FQueryType);
  if (Right != drNone) Session.DoCheckRights(Database, Right);
}

// Errors from closing are swallowed so that the rest of the release still runs. Both pointers end
// up null, which makes a second call harmless.
void ReleaseLocation(TDIRIDIQueryManager& Query) {
  // With FInPlaceResult set, the cursor is neither closed nor deleted here; the query merely
  // forgets it.
  if (!Query.FInPlaceResult && Query.FResultCursor != nullptr) {
    try {
      Query.FResultCursor->CloseCursor(true);
    } catch (...) {
    }
    delete Query.FResultCursor;
  }
  Query.FResultCursor = nullptr;
  // The database goes after the cursor, because the cursor was constructed on it.
  if (Query.FResultDatabaseManager != nullptr) {
    try {
      Query.FResultDatabaseManager->SessionManager()->CloseDatabase(Query.FResultDatabaseManager, false);
    } catch (...) {
    }
    Query.FResultDatabaseManager = nullptr;
  }
}

}  // namespace

void PrepareResultLocation(TDIRIDIQueryManager& Query) {
  // Releasing first means that a failure further down leaves the query with no location instead of
  // a stale one.
  ReleaseLocation(Query);
  TDIRIDISessionManager& Session = *Query.SessionManager();
  TDIRIDIDatabaseManager& Statement = *Query.DatabaseManager();
  const bool Server = Query.IsServerSession();
  const bool KeepTablesOpen = Statement.KeepTablesOpen();
  const AnsiString DataExtension = GetEngineManager().DataExtension();
  const AnsiString Name = NormalizePathDelimiters(Query.FResultTableName);
  // The normalized name is written back because CreateResultTable later tests it: an empty name
  // makes the result temporary.
  Query.FResultTableName = Name;

  TDIRIDIDatabaseManager* Database = nullptr;
  AnsiString TableName;
  AnsiString ErrorTableName;
  if (Name.empty()) {
    Database = Session.OpenDatabase(AnsiString(), Session.PrivateDirectory(), KeepTablesOpen, false, false);
    TableName = RemoveFileExt(Database->GetTempTableName(), DataExtension);
    ErrorTableName = "query (" + TableName + ")";
  } else if (IsPathName(Name)) {
    // For "C:\Data\Orders" outside a server session, Path is "C:\Data\", the directory opened is
    // "C:\Data" and TableName is "Orders". In a server session "Sales\Orders" opens the database
    // named "Sales".
    const AnsiString Path = PathPart(Name);
    TableName = ExtractFileBaseName(Name, DataExtension);
    if (Server) {
      const AnsiString DatabaseName = StripPathDelims(Path);
      AnsiString Directory;
      Session.DoGetPath(DatabaseName, Directory);
      Database = Session.OpenDatabase(DatabaseName, Directory, KeepTablesOpen, false, true);
      try {
        // The query does not own the database yet, so a refused right has to close it here before
        // the error travels on.
        CheckRights(Query, Session, Database, DatabaseName);
      } catch (...) {
        Session.CloseDatabase(Database, false);
        throw;
      }
    } else if (IsMemoryDatabaseName(Path)) {
      Database = Session.OpenDatabase("Memory", AnsiString(), KeepTablesOpen, false, false);
    } else {
      Database = Session.OpenDatabase(AnsiString(), ExcludeTrailingPathDelims(Path), KeepTablesOpen, false, false);
    }
  } else {
    TableName = RemoveFileExt(Name, DataExtension);
    if (Server) {
      // The statement's database is opened again, not borrowed, so that the CloseDatabase in
      // ReleaseLocation has an open of its own to balance.
      Database = Session.OpenDatabase(Statement.Name(), Statement.Directory(), KeepTablesOpen, false, true);
      try {
        CheckRights(Query, Session, Database, Statement.Name());
      } catch (...) {
        Session.CloseDatabase(Database, false);
        throw;
      }
    } else if (Statement.InMemory()) {
      Database = Session.OpenDatabase("Memory", AnsiString(), KeepTablesOpen, false, false);
    } else {
      Database = Session.OpenDatabase(AnsiString(), Statement.Directory(), KeepTablesOpen, false, false);
    }
  }
  // Starting from null keeps the delete in the handler valid when the constructor itself throws.
  TDIRIDICursor* Cursor = nullptr;
  try {
    Cursor = new TDIRIDICursor(Database, false);
    Cursor->SetTableName(TableName);
    if (!ErrorTableName.empty()) Cursor->SetErrorTableName(ErrorTableName);
  } catch (...) {
    delete Cursor;
    Session.CloseDatabase(Database, false);
    throw;
  }
  // Ownership passes to the query only after every step that can throw, so it receives both the
  // database and the cursor or neither.
  Query.FResultDatabaseManager = Database;
  Query.FResultCursor = Cursor;
}

}  // namespace diridi
