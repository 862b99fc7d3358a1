// A source table's naming, opening and fields.
#include "engine/sql/sources/source_table.h"

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

namespace {

// The directory part of a path name: up to and including its last "\" or
// ":".
AnsiString PathPart(const AnsiString& Name) {
  // Keeping the delimiter lets "c:stock" give "c:" and "c:\data\stock" give "c:\data\".
  const std::size_t Last = Name.find_last_of("\\:");
  return Last == AnsiString::npos ? AnsiString() : Name.substr(0, Last + 1);
}

}  // namespace

TDIRIDISourceTable::TDIRIDISourceTable(TDIRIDIQueryManager* Owner) : FQueryManager(Owner) {}

// The cursor goes before the database it was created on. Errors of closing are swallowed, because
// an exception leaving a destructor ends the program.
TDIRIDISourceTable::~TDIRIDISourceTable() {
  FreeExpression(FJoinScanTokens);
  FJoins.Clear();
  FCurRecordBuffer.clear();
  if (FCursor != nullptr) {
    try {
      FCursor->CloseCursor(true);
    } catch (...) {
    }
    delete FCursor;
    FCursor = nullptr;
  }
  if (FDatabaseManager != nullptr) {
    try {
      // The session manager gets the database back; it is not deleted here.
      FDatabaseManager->SessionManager()->CloseDatabase(FDatabaseManager, false);
    } catch (...) {
    }
    FDatabaseManager = nullptr;
  }
}

// A cursor can exist and still be closed, so false does not mean that FCursor is null.
bool TDIRIDISourceTable::IsOpen() const { return FCursor != nullptr && FCursor->IsOpen(); }

void TDIRIDISourceTable::SetTableName(const AnsiString& Value) {
  // Value is compared as written, so a name with a path or data extension is resolved again.
  if (IsOpen() || Value == FTableName) return;
  const AnsiString Name = NormalizePathDelimiters(Value);
  const AnsiString DataExtension = GetEngineManager().DataExtension();
  const TDIRIDIDatabaseManager* Statement = FQueryManager->DatabaseManager();
  const bool Server = FQueryManager->IsServerSession();
  if (IsPathName(Name)) {
    const AnsiString Path = PathPart(Name);
    FTableName = ExtractFileBaseName(Name, DataExtension);
    // FDatabaseName holds a database name in a server session, and "Memory" or a directory
    // otherwise. Open reads it by the same distinction, so the two must change together.
    if (Server) {
      FDatabaseName = StripPathDelims(Path);
    } else if (IsMemoryDatabaseName(Path)) {
      FDatabaseName = "Memory";
    } else {
      FDatabaseName = ExcludeTrailingPathDelims(Path);
    }
  } else {
    // Only the data extension is removed: with "dat", "items.dat" becomes "items" while
    // "items.txt" stays whole.
    FTableName = RemoveFileExt(Name, DataExtension);
    if (Statement == nullptr) {
      FDatabaseName.clear();
    } else if (Server) {
      FDatabaseName = Statement->Name();
    } else if (Statement->InMemory()) {
      FDatabaseName = "Memory";
    } else {
      FDatabaseName = Statement->Directory();
    }
  }
  // Here any extension goes, so table "items.txt" is known as "items". A correlation name already
  // set is kept.
  if (FAliasName.empty()) FAliasName = RemoveFileExt(FTableName);
}

void TDIRIDISourceTable::SetAliasName(const AnsiString& Value) {
  if (IsOpen() || Value == FAliasName) return;
  FAliasName = Value;
}

// The new database and cursor are built in local variables and reach the fields only once
// everything has succeeded. A failure closes what was opened, rethrows and leaves the fields as
// they were.
void TDIRIDISourceTable::Open(void* ClientData, bool WantLive) {
  if (IsOpen()) return;
  TDIRIDISessionManager& Session = *FQueryManager->SessionManager();
  const TDIRIDIDatabaseManager* Statement = FQueryManager->DatabaseManager();
  const bool KeepTablesOpen = Statement != nullptr && Statement->KeepTablesOpen();
  TDIRIDIDatabaseManager* Database = nullptr;
  if (FQueryManager->IsServerSession()) {
    AnsiString Path;
    Session.DoGetPath(FDatabaseName, Path);
    Database = Session.OpenDatabase(FDatabaseName, Path, KeepTablesOpen, false, true);
    try {
      Integer Rights = 0;
      Session.DoGetRights(FDatabaseName, Rights);
      // The rights are stored on the database before the check, so that a check callback can read
      // them there.
      Database->SetServerRights(Rights);
      Session.DoCheckRights(Database, drRead);
    } catch (...) {
      Session.CloseDatabase(Database, false);
      throw;
    }
  } else if (IsMemoryDatabaseName(FDatabaseName)) {
    // The in-memory database is opened by name with an empty path, a directory the other way
    // round.
    Database = Session.OpenDatabase(FDatabaseName, AnsiString(), KeepTablesOpen, false, false);
  } else {
    Database = Session.OpenDatabase(AnsiString(), FDatabaseName, KeepTablesOpen, false, false);
  }
  // Declared outside the try so that the handler can delete it; if the constructor throws it is
  // still null, and deleting null does nothing.
  TDIRIDICursor* Cursor = nullptr;
  try {
    Cursor = new TDIRIDICursor(Database, false);
    Cursor->SetTableName(FTableName);
    Cursor->SetReadOnly(!WantLive);
    Cursor->SetExclusive(FExclusive);
    Cursor->SetSourceTable(true);
    if (ClientData != nullptr) Cursor->SetProgressCallback(ClientData, &TDIRIDIQueryManager::ProgressForwarder);
    Cursor->OpenCursor(false, false);
  } catch (...) {
    delete Cursor;
    Session.CloseDatabase(Database, false);
    throw;
  }
  // A table opened again (a new preparation) lets go of what it held.
  if (FCursor != nullptr) {
    // Only a closed cursor can be left here, since an open one returned at the top.
    delete FCursor;
    FCursor = nullptr;
  }
  if (FDatabaseManager != nullptr) Session.CloseDatabase(FDatabaseManager, false);
  FDatabaseManager = Database;
  FCursor = Cursor;
  // The record buffer stays empty, and CurRecordBuffer null, until InitializeCurRecordBuffer is
  // called after opening.
  FRecordSize = 0;
  FCurRecordBuffer.clear();
}

void TDIRIDISourceTable::InitializeCurRecordBuffer() {
  FCurRecordBuffer.clear();
  FRecordSize = FCursor != nullptr ? FCursor->RecordSize() : 0;
  FCurRecordBuffer.assign(FRecordSize, 0);
}

// A closed table also gives 0, so callers cannot tell it from a missing field.
Word TDIRIDISourceTable::FindField(const AnsiString& SourceFieldName) const {
  if (!IsOpen()) return 0;
  return FCursor->GetPhysicalFieldNumber(SourceFieldName);
}

AnsiString TDIRIDISourceTable::FindFirstFieldName(Word& FieldNumber) const {
  // Cleared first, so that each early return pairs the empty name with number 0.
  FieldNumber = 0;
  if (!IsOpen() || FCursor->PhysicalFieldCount() == 0) return AnsiString();
  const TDIRIDIFieldDefinition* First = FCursor->GetPhysicalFieldDefinitionByPos(1);
  if (First == nullptr) return AnsiString();
  FieldNumber = First->FieldNum;
  return First->FieldName;
}

}  // namespace diridi
