/*
 * Turns the directory rule into an open call on the table's session, and gives that use back on
 * destruction. The object keeps a reference to the table's database, which must therefore outlive
 * it.
 */
#include "engine/cursor/rebuild/work_database.h"

#include "engine/cursor/rebuild/table_file_swap.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

namespace {

constexpr const char* kMemoryDatabase = "Memory";
constexpr const char* kMemoryWorkPath = "Temp";

}  // namespace

AnsiString TDIRIDIWorkDatabase::Directory(const TDIRIDIDatabaseManager& TableDatabase) {
  // Tested first, so the engine setting has no effect on in-memory tables.
  if (TableDatabase.InMemory()) return IncludeTrailingPathDelim(kMemoryWorkPath);
  if (GetEngineManager().TempTablesInDatabase()) return TableDatabase.Directory();
  return TableDatabase.SessionManager()->PrivateDirectory();
}

TDIRIDIWorkDatabase::TDIRIDIWorkDatabase(TDIRIDIDatabaseManager& TableDatabase)
    : FTableDatabase(TableDatabase) {
  TDIRIDISessionManager& Session = *TableDatabase.SessionManager();
  const AnsiString Path = Directory(TableDatabase);
  const AnsiString Name = TableDatabase.InMemory() ? AnsiString(kMemoryDatabase) : Path;
  // Names are compared only for the in-memory database, whose directories
  // are names alone.
  FDatabase = Session.OpenDatabase(Name, Path, false, true, TableDatabase.InMemory());
}

TDIRIDIWorkDatabase::~TDIRIDIWorkDatabase() {
  // An exception leaving a destructor ends the program, so a failed close is dropped here, also
  // while a rebuild's own error is unwinding.
  try {
    FTableDatabase.SessionManager()->CloseDatabase(FDatabase, true);
  } catch (...) {
  }
}

bool TDIRIDIWorkDatabase::SharesTableDirectory() const {
  return SameDatabaseDirectory(*FDatabase, FTableDatabase);
}

}  // namespace diridi
