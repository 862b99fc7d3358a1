/*
 * Manages the tables, cursors and statements of one database for its session. Table managers sit
 * in a list sorted by name; opening or creating a table searches it by binary search, reuses the
 * manager found there or inserts a new one, and closing takes the manager out again unless a user,
 * a transaction or FKeepTablesOpen still holds it. The calls that change or remove a table's files
 * check the name and the read-only state first, then refuse a table in use. Local databases also
 * own a lock manager, while remote ones pass listing and existence checks to the server. FFreeing
 * and FResetting mark teardown and reset for code that gets called back meanwhile.
 */
#include "engine/storage/database/database_manager.h"

#include <algorithm>
#include <cstdlib>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/journal/transaction_journal.h"
#include "engine/storage/locks/table_lock_manager.h"

namespace diridi {

namespace {

AnsiString Trimmed(const AnsiString& Value) { return AnsiString(TrimBlanks(Value)); }

// The name a table is known by in searches and lists: the file-name part
// without the data extension, at most 60 characters.
AnsiString SearchName(const AnsiString& TableName, const AnsiString& DataExtension) {
  // The extension comes off before the cut to DIRIDI_MAX_TABLE_NAME, so it never uses up part of
  // the allowed length.
  return ExtractFileBaseName(Trimmed(TableName), DataExtension).substr(0, DIRIDI_MAX_TABLE_NAME);
}

// A table name names a file of the database's own directory: no path or
// drive part, no NUL, and a file name that is more than dots and blanks
// once the data extension is taken off.
bool IsTableFileName(const AnsiString& TableName, const AnsiString& DataExtension) {
  if (HasPathParts(TableName)) return false;
  const AnsiString Base = Trimmed(ExtractFileBaseName(Trimmed(TableName), DataExtension));
  // An empty base is refused as well, since any_of over no characters is false.
  return std::any_of(Base.begin(), Base.end(), [](char Ch) { return Ch != '.'; });
}

}  // namespace

// NUL counts as a path part because a system call that takes a C string would stop there and reach
// a different file from the one that was checked.
bool HasPathParts(const AnsiString& TableName) {
  return std::any_of(TableName.begin(), TableName.end(), [](char Ch) {
    return Ch == PathDelimiter || Ch == AltPathDelimiter || Ch == DriveDelimiter || Ch == '\0';
  });
}

// Reduces the text comparison to exactly -1, 0 or 1. The table list is sorted and searched with
// this one comparison, so a change to it changes both together.
Integer CompareTableManagerNames(const TDIRIDITableManager& Manager, const AnsiString& Name) {
  const Integer Result = CompareTextA(Trimmed(Manager.TableName()), Trimmed(Name));
  return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
}

// Orders managers by the table ID of their lock managers: IDs 7 and 12 give -1. Managers without a
// lock manager come first and equal each other, which keeps the order consistent for a sort.
Integer CompareTableManagerLockOrder(const TDIRIDITableManager& A, const TDIRIDITableManager& B) {
  const TDIRIDITableLockManager* LockA = A.TableLockManager();
  const TDIRIDITableLockManager* LockB = B.TableLockManager();
  if (LockA == nullptr || LockB == nullptr) {
    // At least one pointer is null here, so equal pointers mean that both are.
    if (LockA == LockB) return 0;
    return LockA == nullptr ? -1 : 1;
  }
  if (LockA->TableID() == LockB->TableID()) return 0;
  return LockA->TableID() < LockB->TableID() ? -1 : 1;
}

// A remote session gets no lock manager, so FLockManager stays null and code that uses it must be
// on a local path. The read-only state is known only after the lock manager has opened, and it
// decides whether the journals may be cleaned up.
TDIRIDIDatabaseManager::TDIRIDIDatabaseManager(TDIRIDISessionManager* Owner,
                                               const AnsiString& NewName,
                                               const AnsiString& NewDirectory)
    : FSessionManager(Owner),
      FName(NewName.substr(0, DIRIDI_MAX_DATABASE_NAME)),
      FDirectory(NewDirectory) {
  if (!Owner->IsRemote()) {
    FLockManager = std::make_unique<TDIRIDIDatabaseLockManager>(this);
    FLockManager->Open();
    FReadOnly = FLockManager->ReadOnly();
    // What a commit over several tables that died before writing any of
    // them left is nobody's (transaction_journal.h).
    if (!FReadOnly && !InMemory() && !FDirectory.empty()) {
      // Trailing slashes are taken off, but a lone "/" stays: "/data//" becomes "/data", while the
      // root does not turn into an empty path.
      std::string Directory = EnginePathToOSPath(FDirectory);
      while (Directory.size() > 1 && Directory.back() == '/') Directory.pop_back();
      RemoveAbandonedTransactionJournals(Directory);
    }
  }
}

// Rolls back and resets the statements first, while everything they may need still exists; errors
// are swallowed because a destructor must not throw. The lock manager goes last, after all the
// objects that belong to the database.
TDIRIDIDatabaseManager::~TDIRIDIDatabaseManager() {
  try {
    Reset(false);
  } catch (...) {
  }
  // Freed cursors and statements unregister themselves on the way out. With this flag set,
  // RemoveCursor and RemoveStatementManager return at once and leave alone the lists being
  // cleared.
  FFreeing = true;
  FStatementManagerList.clear();
  FCursorList.clear();
  FTransactionTableManagers.clear();
  FTableManagers.clear();
  FFreeing = false;
  FLockManager.reset();
}

// Always ends a local transaction and resets the statements; the cursors and table managers follow
// only when asked. The loops walk the lists in place, so a Reset called from here must not take
// its own entry out. An error from one of them skips the rest and is passed on, with FResetting
// cleared on both ways out.
void TDIRIDIDatabaseManager::Reset(bool AResetCursors) {
  FResetting = true;
  try {
    FCallbackDatabaseObject.reset();
    if (!IsRemote() && FInTransaction) {
      // A failed rollback must not keep the statements and cursors from being reset, so its error
      // is dropped.
      try {
        RollbackTransaction(true);
      } catch (...) {
      }
    }
    for (auto& Statement : FStatementManagerList) Statement->Reset();
    if (AResetCursors) {
      for (auto& Cursor : FCursorList) Cursor->Reset();
      for (auto& Manager : FTableManagers) Manager->Reset();
    }
  } catch (...) {
    FResetting = false;
    throw;
  }
  FResetting = false;
}

// ---- Properties ----

bool TDIRIDIDatabaseManager::InMemory() const { return IsMemoryDatabaseName(FName); }

bool TDIRIDIDatabaseManager::IsRemote() const { return FSessionManager->IsRemote(); }

bool TDIRIDIDatabaseManager::Connected() const { return FSessionManager->Connected(); }

// The name that errors and log lines show: the registered name for a remote or server session,
// otherwise the directory without its trailing delimiter.
AnsiString TDIRIDIDatabaseManager::ProperDatabaseName() const {
  if (IsRemote() || FSessionManager->IsServer()) return FName;
  return ExcludeTrailingPathDelim(FDirectory);
}

Word TDIRIDIDatabaseManager::ProgressPercent() const { return FSessionManager->ProgressPercent(); }

// ---- Registry ----

void TDIRIDIDatabaseManager::AddCursor(TDIRIDIDatabaseCursor* Cursor) {
  // The list takes ownership: from here on the cursor is freed with the database unless
  // RemoveCursor releases it first.
  FCursorList.emplace_back(Cursor);
}

void TDIRIDIDatabaseManager::RemoveCursor(TDIRIDIDatabaseCursor* Cursor) {
  if (FFreeing) return;
  for (auto It = FCursorList.begin(); It != FCursorList.end(); ++It) {
    if (It->get() == Cursor) {
      // Ownership is given up before the entry is erased. The caller is already freeing the
      // cursor, and erasing an owning entry would delete it a second time.
      It->release();
      FCursorList.erase(It);
      return;
    }
  }
}

// A local cursor reports 0, so callers should pass only a real server handle; 0 would match the
// first local cursor.
TDIRIDIDatabaseCursor* TDIRIDIDatabaseManager::FindCursorByRemoteID(Integer ID) const {
  for (const auto& Cursor : FCursorList) {
    if (Cursor->RemoteID() == ID) return Cursor.get();
  }
  return nullptr;
}

void TDIRIDIDatabaseManager::AddStatementManager(TDIRIDIDatabaseStatement* Statement) {
  FStatementManagerList.emplace_back(Statement);
}

void TDIRIDIDatabaseManager::RemoveStatementManager(TDIRIDIDatabaseStatement* Statement) {
  if (FFreeing) return;
  for (auto It = FStatementManagerList.begin(); It != FStatementManagerList.end(); ++It) {
    if (It->get() == Statement) {
      // Released before the erase for the same reason as in RemoveCursor: the statement is already
      // being freed by its caller.
      It->release();
      FStatementManagerList.erase(It);
      return;
    }
  }
}

void TDIRIDIDatabaseManager::CheckCallbacks(void* NewClientData) {
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = NewClientData;
  for (auto& Cursor : FCursorList) Cursor->CheckCallbacks(NewClientData);
  for (auto& Statement : FStatementManagerList) Statement->CheckCallbacks(NewClientData);
}

void TDIRIDIDatabaseManager::DoSteppedProgress(const AnsiString& Step, Word PercentDone) {
  if (FSteppedProgressCallback != nullptr) {
    FSteppedProgressCallback(FSteppedProgressClientData, Step, PercentDone);
  }
}

void TDIRIDIDatabaseManager::DoLog(const AnsiString& LogMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, LogMessage);
}

// ---- The list of table managers ----

bool TDIRIDIDatabaseManager::FindTableManagerIndex(const AnsiString& TableName,
                                                   Integer& Index) const {
  // The search holds only while the list stays sorted by CompareTableManagerNames, so a manager's
  // name must not change while it is in the list.
  Integer Low = 0;
  Integer High = TableManagerCount() - 1;
  while (Low <= High) {
    const Integer Middle = (Low + High) / 2;
    const Integer Order = CompareTableManagerNames(*TableManager(Middle), TableName);
    if (Order == 0) {
      Index = Middle;
      return true;
    }
    if (Order < 0) {
      Low = Middle + 1;
    } else {
      High = Middle - 1;
    }
  }
  // Low is now where the name belongs. With A and C in the list and B wanted: A is smaller, so Low
  // becomes 1; C is greater, so High becomes 0; the loop ends and Index is 1, between the two.
  Index = Low;
  return false;
}

TDIRIDITableManager* TDIRIDIDatabaseManager::FindTableManager(const AnsiString& TableName) const {
  Integer Index = 0;
  return FindTableManagerIndex(TableName, Index) ? TableManager(Index) : nullptr;
}

void TDIRIDIDatabaseManager::InsertTableManager(std::unique_ptr<TDIRIDITableManager> Manager) {
  Integer Index = 0;
  // The result is not needed, as Index is a valid position either way. Duplicates are not refused
  // here, so callers must make sure the name is not in the list yet.
  FindTableManagerIndex(Manager->TableName(), Index);
  FTableManagers.insert(FTableManagers.begin() + Index, std::move(Manager));
}

// Searches by address and never looks into Manager, so a pointer to a freed manager can be passed.
Integer TDIRIDIDatabaseManager::IndexOfTableManager(const TDIRIDITableManager* Manager) const {
  for (std::size_t I = 0; I < FTableManagers.size(); ++I) {
    if (FTableManagers[I].get() == Manager) return static_cast<Integer>(I);
  }
  return -1;
}

// Takes the manager out of the list and hands over ownership. A caller that drops the result
// thereby frees the manager and must not use its pointer afterwards. A manager that is not in the
// list gives nullptr.
std::unique_ptr<TDIRIDITableManager> TDIRIDIDatabaseManager::ExtractTableManager(
    TDIRIDITableManager* Manager) {
  const Integer Index = IndexOfTableManager(Manager);
  if (Index < 0) return nullptr;
  std::unique_ptr<TDIRIDITableManager> Result = std::move(FTableManagers[static_cast<std::size_t>(Index)]);
  FTableManagers.erase(FTableManagers.begin() + Index);
  // The transaction's list holds plain pointers, so the entry must go too or it would dangle once
  // the manager is freed.
  std::erase(FTransactionTableManagers, Manager);
  return Result;
}

void TDIRIDIDatabaseManager::RemoveIfUnused(TDIRIDITableManager* Manager) {
  // A manager without users that is still open stays, as a table held by FKeepTablesOpen does.
  if (Manager->UseCount() == 0 && !Manager->InTransaction() && !Manager->IsOpen()) {
    ExtractTableManager(Manager);
  }
}

// ---- Tables ----

void TDIRIDIDatabaseManager::CheckNotReadOnly(const AnsiString& TableName) const {
  if (FReadOnly) {
    GetEngineManager().RaiseError(DIRIDI_OSEACCES, {}, {}, ProperDatabaseName(), TableName);
  }
}

void TDIRIDIDatabaseManager::CheckTableName(const AnsiString& TableName) const {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  // Checked against both extensions, so that a name made up of nothing but the data or the
  // temporary extension is refused: with that extension taken off, no base is left.
  if (IsTableFileName(TableName, Engine.DataExtension()) &&
      IsTableFileName(TableName, Engine.DataTempExtension())) {
    return;
  }
  GetEngineManager().RaiseError(DIRIDI_OSEACCES, {}, {}, ProperDatabaseName(), TableName);
}

void TDIRIDIDatabaseManager::ListTableNames(std::vector<AnsiString>& TableNameList,
                                            bool PartialDirectory) {
  TableNameList.clear();
  if (IsRemote()) {
    RemoteListTableNames(TableNameList);
    return;
  }
  TDIRIDIEngineManager& Engine = GetEngineManager();
  const AnsiString Mask =
      PartialDirectory
          ? ExcludeTrailingPathDelim(FDirectory) + "*" + PathDelimiterStr + "*" + Engine.DataExtension()
          : FDirectory + "*" + Engine.DataExtension();
  Engine.GetFileNames(InMemory(), Mask, false, false, TableNameList);
}

TDIRIDITableManager* TDIRIDIDatabaseManager::CreateTable(const AnsiString& TableName,
                                                         const TDIRIDITableDefinition& Definition,
                                                         bool IsTemporary, bool IsResultSet) {
  CheckTableName(TableName);
  CheckNotReadOnly(TableName);
  // A manager without users or transaction is reused in place. Its name, and so its position in
  // the sorted list, stays the same.
  if (TDIRIDITableManager* Existing = FindTableManager(TableName)) {
    if (Existing->UseCount() > 0 || Existing->InTransaction()) {
      GetEngineManager().RaiseError(DIRIDI_OSEACCES, {}, {}, ProperDatabaseName(), TableName);
    }
    // Kept open by KeepTablesOpen only: its files go before they are made
    // anew.
    CloseKeptTable(Existing);
    Existing->SetExclusive(true);
    Existing->SetTemporary(IsTemporary);
    Existing->CreateTable(Definition, IsTemporary, IsResultSet);
    return Existing;
  }
  // The new manager enters the list only after its table has been created. If that throws, the
  // unique_ptr frees it and the list is unchanged.
  auto Manager = std::make_unique<TDIRIDITableManager>(this);
  Manager->SetTableName(TableName);
  Manager->SetExclusive(true);
  Manager->SetTemporary(IsTemporary);
  Manager->SetReadOnly(FReadOnly);
  Manager->CreateTable(Definition, IsTemporary, IsResultSet);
  TDIRIDITableManager* Result = Manager.get();
  InsertTableManager(std::move(Manager));
  return Result;
}

void TDIRIDIDatabaseManager::JoinTransaction(TDIRIDITableManager* Manager, bool IsResultSet) {
  // Result sets stay out of transactions, and a restricted transaction does not take in tables
  // that are opened after it began.
  if (FInTransaction && !FRestrictedTransaction && !IsResultSet) Manager->StartTransaction();
}

// Finds or makes the manager, opens the table through it and counts the client. A system open of a
// listed table returns its manager as it is, without opening it again or counting a use.
TDIRIDITableManager* TDIRIDIDatabaseManager::OpenTable(
    const AnsiString& ExistingTableName, const AnsiString& ExistingErrorTableName,
    bool IsExclusive, bool IsTemporary, bool IsResultSet, bool IsSourceTable, bool IsSystemOpen,
    bool DoHeaderChecks) {
  CheckTableName(ExistingTableName);
  TDIRIDITableManager* Manager = FindTableManager(ExistingTableName);
  if (Manager != nullptr) {
    if (IsSystemOpen) return Manager;
    if (Manager->UseCount() > 0 || Manager->InTransaction() || FKeepTablesOpen) {
      // True when every user has closed the table and only the transaction still holds it. Such a
      // table may be reopened in another mode, even exclusively, because nobody else has it open.
      // With one shared user, by contrast, an exclusive request raises DIRIDI_OSEACCES.
      const bool OnlyTransaction = Manager->UseCount() == 0 && Manager->InTransaction();
      if ((Manager->Exclusive() || IsExclusive) && !OnlyTransaction) {
        GetEngineManager().RaiseError(DIRIDI_OSEACCES, {}, {}, ProperDatabaseName(),
                                      ExistingErrorTableName.empty() ? ExistingTableName
                                                                     : ExistingErrorTableName);
      }
      if (OnlyTransaction) {
        Manager->SetExclusive(IsExclusive);
        Manager->SetTemporary(IsTemporary);
      }
      Manager->OpenTable(false, DoHeaderChecks);
    } else {
      Manager->SetExclusive(IsExclusive);
      Manager->SetTemporary(IsTemporary);
      Manager->OpenTable(false, DoHeaderChecks);
      JoinTransaction(Manager, IsResultSet);
    }
  } else {
    auto NewManager = std::make_unique<TDIRIDITableManager>(this);
    NewManager->SetTableName(ExistingTableName);
    NewManager->SetErrorTableName(ExistingErrorTableName);
    NewManager->SetExclusive(IsExclusive);
    NewManager->SetTemporary(IsTemporary);
    NewManager->SetReadOnly(FReadOnly);
    // As in CreateTable, the manager joins the list only after the open has succeeded, so a failed
    // open leaves no entry behind.
    NewManager->OpenTable(IsSystemOpen, DoHeaderChecks);
    JoinTransaction(NewManager.get(), IsResultSet);
    Manager = NewManager.get();
    InsertTableManager(std::move(NewManager));
  }
  // Counts the client when both flags are false or both are true; a result set alone or a source
  // table alone is not counted. CloseTable makes the same test, so a caller must close with the
  // flags it opened with or the count drifts.
  if (!IsSystemOpen && IsResultSet == IsSourceTable) Manager->IncClientUseCount();
  return Manager;
}

void TDIRIDIDatabaseManager::CloseTable(TDIRIDITableManager* ExistingTableManager,
                                        bool FreeIfTemporary, bool IsResultSet, bool IsSourceTable,
                                        bool IsSystemOpen) {
  // A manager that is not ours may be gone already: it is not looked at.
  if (IndexOfTableManager(ExistingTableManager) < 0) {
    GetEngineManager().RaiseError(DIRIDI_OSENOENT, {}, {}, ProperDatabaseName());
  }
  TDIRIDITableManager* Manager = ExistingTableManager;
  // A system close ignores FKeepTablesOpen: without users or a transaction the manager goes at
  // once.
  if (IsSystemOpen) {
    Manager->CloseTable(FreeIfTemporary, true);
    if (Manager->UseCount() == 0 && !Manager->InTransaction()) ExtractTableManager(Manager);
    return;
  }
  // The use count can already be 0 here when only a transaction or FKeepTablesOpen holds the
  // table; then there is no use to give back.
  if (Manager->UseCount() > 0) Manager->CloseTable(FreeIfTemporary, false);
  // An exclusive table is let go even under FKeepTablesOpen, since keeping it open would shut out
  // everyone else. After the extraction the manager is gone, hence the return before the client
  // count.
  if (Manager->UseCount() == 0 && !Manager->InTransaction() &&
      (!FKeepTablesOpen || Manager->Exclusive())) {
    ExtractTableManager(Manager);
    return;
  }
  if (IsResultSet == IsSourceTable) Manager->DecClientUseCount();
}

// Switches FKeepTablesOpen off for the length of the close, so that the table really closes, and
// puts the old value back on both ways out. Callers must have made sure that the table has no
// users.
void TDIRIDIDatabaseManager::CloseKeptTable(TDIRIDITableManager* Manager) {
  if (!Manager->IsOpen()) return;
  const bool Keep = FKeepTablesOpen;
  FKeepTablesOpen = false;
  try {
    Manager->CloseTable(true, true);
  } catch (...) {
    FKeepTablesOpen = Keep;
    throw;
  }
  FKeepTablesOpen = Keep;
}

void TDIRIDIDatabaseManager::RenameTable(const AnsiString& ExistingTableName,
                                         TDIRIDIDatabaseManager* NewDatabaseManager,
                                         const AnsiString& NewTableName, bool BackupExtensions) {
  CheckTableName(ExistingTableName);
  CheckTableName(NewTableName);
  CheckNotReadOnly(ExistingTableName);
  if (TDIRIDITableManager* Manager = FindTableManager(ExistingTableName)) {
    if (Manager->UseCount() > 0) {
      GetEngineManager().RaiseError(DIRIDI_OSEACCES, {}, {}, ProperDatabaseName(), ExistingTableName);
    }
    CloseKeptTable(Manager);
    Manager->RenameTable(NewDatabaseManager, NewTableName, BackupExtensions);
    // The name is the sort key, so the manager leaves the list before it changes and goes back in
    // at its new place. If the table moved to another database or was renamed with backup
    // extensions, the manager is freed on return instead.
    std::unique_ptr<TDIRIDITableManager> Moved = ExtractTableManager(Manager);
    Moved->SetTableName(NewTableName);
    if (NewDatabaseManager == this && !BackupExtensions) InsertTableManager(std::move(Moved));
    return;
  }
  // A table without a manager is renamed through a passing one that never enters the list.
  TDIRIDITableManager Temporary(this);
  Temporary.SetTableName(ExistingTableName);
  Temporary.RenameTable(NewDatabaseManager, NewTableName, BackupExtensions);
}

void TDIRIDIDatabaseManager::DeleteTable(const AnsiString& ExistingTableName) {
  CheckTableName(ExistingTableName);
  CheckNotReadOnly(ExistingTableName);
  if (TDIRIDITableManager* Manager = FindTableManager(ExistingTableName)) {
    if (Manager->UseCount() > 0) {
      GetEngineManager().RaiseError(DIRIDI_OSEACCES, {}, {}, ProperDatabaseName(), ExistingTableName);
    }
    CloseKeptTable(Manager);
    // The manager is dropped only after the files are deleted; if that fails, it stays registered.
    Manager->DeleteTable();
    ExtractTableManager(Manager);
    return;
  }
  TDIRIDITableManager Temporary(this);
  Temporary.SetTableName(ExistingTableName);
  Temporary.DeleteTable();
}

// Closes a table that is merely being kept open and forgets its manager, leaving the table in
// place. An unknown table is no error, but one in use is.
void TDIRIDIDatabaseManager::ReleaseUnusedTable(const AnsiString& ExistingTableName) {
  CheckTableName(ExistingTableName);
  TDIRIDITableManager* Manager = FindTableManager(ExistingTableName);
  if (Manager == nullptr) return;
  if (Manager->UseCount() > 0) {
    GetEngineManager().RaiseError(DIRIDI_OSEACCES, {}, {}, ProperDatabaseName(), ExistingTableName);
  }
  CloseKeptTable(Manager);
  ExtractTableManager(Manager);
}

bool TDIRIDIDatabaseManager::TableExists(const AnsiString& SearchTableName, bool OpenOnly,
                                         bool IsTemporary) {
  CheckTableName(SearchTableName);
  TDIRIDIEngineManager& Engine = GetEngineManager();
  const AnsiString& DataExtension = IsTemporary ? Engine.DataTempExtension() : Engine.DataExtension();
  // The list is asked first, so a listed table exists without a look at the disk or a request to
  // the server. OpenOnly ends the search here.
  if (FindTableManager(SearchName(SearchTableName, DataExtension)) != nullptr) return true;
  if (OpenOnly) return false;
  if (IsRemote()) return RemoteTableExists(SearchTableName);
  const AnsiString FileName =
      FDirectory + ReplaceFileExt(SearchTableName, Engine.DataExtension(), DataExtension);
  return Engine.FileExists(FileName, InMemory(), false);
}

// Builds names from up to five digits of the thread's ID and a counter: ID 1234567 gives 123450,
// then 123451 and so on, each with the data extension. The absolute value keeps a minus sign out
// of the name. No file is created here, and after 65536 taken names it raises DIRIDI_OSEACCES.
AnsiString TDIRIDIDatabaseManager::GetTempTableName() {
  const AnsiString Prefix =
      std::to_string(std::llabs(static_cast<long long>(GetThreadIDA()))).substr(0, 5);
  const AnsiString& DataExtension = GetEngineManager().DataExtension();
  for (Integer N = 0; N <= 0xFFFF; ++N) {
    const AnsiString Candidate = Prefix + std::to_string(N) + DataExtension;
    if (!TableExists(Candidate, false, true)) return Candidate;
  }
  GetEngineManager().RaiseError(DIRIDI_OSEACCES, {}, {}, ProperDatabaseName(), Prefix);
}

}  // namespace diridi
