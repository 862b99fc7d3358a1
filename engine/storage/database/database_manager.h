// TDIRIDIDatabaseManager: one open database of a session: a directory of
// tables, the in-memory database "Memory", or a database a server knows by
// name (remote).
//
// It keeps the shared table managers of its tables, one per table name,
// sorted by name, and gives them to the cursors that open a table; it
// registers the database's cursors and SQL statements (database_clients.h);
// it creates, renames and deletes tables; it runs the database's
// transactions; it writes, lists and restores backups (database_backup.cpp).
//
// Transactions. Unrestricted: the database transaction lock of the lock
// file is held from start to commit or rollback, and the commit writes the
// tables under the database write lock. Restricted (a list of tables): each
// listed table takes its own transaction lock, in lock order (tables without
// a lock file slot first, then by TableID), so two processes never take two
// tables' locks in opposite orders.
//
//   no transaction --StartTransaction--> in transaction
//   in transaction --CommitTransaction(ReleaseLocks False)--> in transaction
//   in transaction --CommitTransaction(ReleaseLocks True)--> no transaction
//   in transaction --RollbackTransaction--> no transaction
//
// Ownership: created and freed by its session (OpenDatabase, CloseDatabase).
// It owns its table managers, its lock manager (local databases), the
// registered cursors and statements, and its callback object.
//
// Threads: used by its session's thread only; no locks of its own. Between
// processes the lock file (database_lock_manager.h) coordinates.
#pragma once

#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/handle_objects.h"
#include "engine/storage/database/database_clients.h"
#include "engine/storage/locks/database_lock_manager.h"
#include "engine/storage/locks/lock_file_owner.h"

namespace diridi {

class TDIRIDISessionManager;
class TDIRIDITableManager;
class TDIRIDIEngineFile;
struct TDIRIDITableDefinition;
struct TDIRIDIBackupFileInfo;

// Stepped progress of a long database operation (backup, restore): a step
// text and its percentage.
using pDIRIDISteppedProgressCallback = void (*)(void* ClientData, const AnsiString& Step,
                                                Word PercentDone);
// One log line of a long database operation.
using pDIRIDILogCallback = void (*)(void* ClientData, const AnsiString& LogMessage);

// Longest database name kept; longer names keep their first characters.
inline constexpr std::size_t DIRIDI_MAX_DATABASE_NAME = 60;
// Longest table name compared by TableExists and transaction lists.
inline constexpr std::size_t DIRIDI_MAX_TABLE_NAME = 60;

class TDIRIDIDatabaseManager : public TDIRIDIHandleObject, public TDIRIDILockFileOwner {
 public:
  // A local database opens (or creates) its lock file here and is
  // read-only when that file may not be written.
  TDIRIDIDatabaseManager(TDIRIDISessionManager* Owner, const AnsiString& NewName,
                         const AnsiString& NewDirectory);
  // Reset without cursors, then frees statements, cursors, table managers
  // and the lock manager.
  ~TDIRIDIDatabaseManager() override;
  TDIRIDIDatabaseManager(const TDIRIDIDatabaseManager&) = delete;
  TDIRIDIDatabaseManager& operator=(const TDIRIDIDatabaseManager&) = delete;

  // Frees the callback object, rolls back an open local transaction and
  // resets every statement; with AResetCursors also every cursor and then
  // every table manager.
  void Reset(bool AResetCursors);
  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }

  // ---- Properties ----

  TDIRIDISessionManager* SessionManager() const { return FSessionManager; }
  const AnsiString& Name() const { return FName; }
  AnsiString Directory() const override { return FDirectory; }
  bool InMemory() const override;
  // The name errors give: the Name for a remote database or a session
  // working for a server, else the directory without its trailing "\".
  AnsiString ProperDatabaseName() const override;
  bool IsRemote() const;
  bool Connected() const;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value) { FKeepTablesOpen = Value; }
  Integer RemoteID() const { return FRemoteID; }
  void SetRemoteID(Integer Value) { FRemoteID = Value; }
  Word UseCount() const { return FUseCount; }
  bool Resetting() const { return FResetting; }
  bool InTransaction() const { return FInTransaction; }
  bool RestrictedTransaction() const { return FRestrictedTransaction; }
  bool SuppressTriggers() const { return FSuppressTriggers; }
  void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
  Integer ServerRights() const { return FServerRights; }
  void SetServerRights(Integer Value) { FServerRights = Value; }
  Word ProgressPercent() const;
  bool HasOpenTables() const { return !FTableManagers.empty(); }
  // The lock file of a local database (nullptr for a remote one).
  TDIRIDIDatabaseLockManager* LockManager() const { return FLockManager.get(); }
  TDIRIDIBaseObject* CallbackDatabaseObject() const { return FCallbackDatabaseObject.get(); }
  void SetCallbackDatabaseObject(std::unique_ptr<TDIRIDIBaseObject> Value) {
    FCallbackDatabaseObject = std::move(Value);
  }

  // The table managers in name order, and those of a restricted
  // transaction in lock order.
  Integer TableManagerCount() const { return static_cast<Integer>(FTableManagers.size()); }
  TDIRIDITableManager* TableManager(Integer Index) const {
    return FTableManagers[static_cast<std::size_t>(Index)].get();
  }
  const std::vector<TDIRIDITableManager*>& TransactionTableManagers() const {
    return FTransactionTableManagers;
  }
  // The open table manager of that name (trimmed, without regard to case),
  // or nullptr.
  TDIRIDITableManager* FindTableManager(const AnsiString& TableName) const;

  // ---- Registry of cursors and statements ----

  // The database takes ownership.
  void AddCursor(TDIRIDIDatabaseCursor* Cursor);
  // Gives ownership back; nothing while the list is being freed.
  void RemoveCursor(TDIRIDIDatabaseCursor* Cursor);
  TDIRIDIDatabaseCursor* FindCursorByRemoteID(Integer ID) const;
  Integer CursorCount() const { return static_cast<Integer>(FCursorList.size()); }
  void AddStatementManager(TDIRIDIDatabaseStatement* Statement);
  void RemoveStatementManager(TDIRIDIDatabaseStatement* Statement);
  Integer StatementManagerCount() const { return static_cast<Integer>(FStatementManagerList.size()); }
  // New client data for the stepped-progress hook when set, then for every
  // cursor and statement.
  void CheckCallbacks(void* NewClientData);

  // ---- Tables ----

  // The names of the database's tables (no directory, no extension), as
  // the directory (or the memory registry) lists its data files. With
  // PartialDirectory, the tables of the directory's subdirectories.
  void ListTableNames(std::vector<AnsiString>& TableNameList, bool PartialDirectory);
  void ListTableNames(std::vector<AnsiString>& TableNameList) override {
    ListTableNames(TableNameList, false);
  }
  // Creates the table's files through an exclusive table manager, which
  // stays open (use count 1) for the caller to close. 11013 on a read-only
  // database or when the table is open or in a transaction here.
  TDIRIDITableManager* CreateTable(const AnsiString& TableName,
                                   const TDIRIDITableDefinition& Definition, bool IsTemporary,
                                   bool IsResultSet);
  // The shared table manager of the table, opened. 11013 when the table is
  // in use here and either that use or this open is exclusive.
  TDIRIDITableManager* OpenTable(const AnsiString& ExistingTableName,
                                 const AnsiString& ExistingErrorTableName, bool IsExclusive,
                                 bool IsTemporary, bool IsResultSet, bool IsSourceTable,
                                 bool IsSystemOpen, bool DoHeaderChecks);
  // 11010 for a table manager that is not this database's.
  void CloseTable(TDIRIDITableManager* ExistingTableManager, bool FreeIfTemporary,
                  bool IsResultSet, bool IsSourceTable, bool IsSystemOpen);
  void RenameTable(const AnsiString& ExistingTableName, TDIRIDIDatabaseManager* NewDatabaseManager,
                   const AnsiString& NewTableName, bool BackupExtensions);
  void DeleteTable(const AnsiString& ExistingTableName);
  // Lets go of the table manager of a table nobody uses (one that
  // KeepTablesOpen holds open), so that its files may be replaced; 11013
  // when the table is in use.
  void ReleaseUnusedTable(const AnsiString& ExistingTableName);
  bool TableExists(const AnsiString& SearchTableName, bool OpenOnly, bool IsTemporary);
  // A table name no table of the database has: up to five digits of the
  // thread number, a counter, the data extension.
  AnsiString GetTempTableName();
  // 11013 naming the table on a read-only database.
  void CheckNotReadOnly(const AnsiString& TableName) const;
  // 11013 naming the table for a name that would lead outside the
  // database's directory or name no file of its own: empty or blank, "."
  // or "..", or holding a path delimiter, a drive delimiter or NUL. Every
  // operation that takes a table name checks it first.
  void CheckTableName(const AnsiString& TableName) const;

  // ---- Transactions ----

  // Nothing on a read-only database or while a transaction is open. A
  // non-empty TablesList makes a restricted transaction of those tables.
  void StartTransaction(bool NoRemoteCall, const std::vector<AnsiString>& TablesList);
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall);
  void RollbackTransaction(bool NoRemoteCall);
  // Commits an open transaction (ForceFlush, ReleaseLocks).
  void CheckTransaction();
  // Whether the database holds what another session may wait for: an open
  // transaction, or a lock of one of its tables.
  bool HoldsLocks() const;
  // Rolls back the open transaction and gives up every record, table and
  // semaphore lock of the tables, for a session that will not come back
  // for them. Every step is taken even when one before it failed; the
  // first failure is raised afterwards.
  void ReleaseLocks();

  // ---- Backup and restore (database_backup.cpp) ----

  // Writes the listed tables into a new backup file; False (and a log line)
  // on any error, which deletes the incomplete file.
  bool Backup(const AnsiString& BackupName, const AnsiString& BackupDescription, Byte Compression,
              const std::vector<AnsiString>& BackupTables, bool SendProgress, bool SendLog);
  // The description, date and table names a backup file holds; False for a
  // file that is not a backup.
  bool BackupInfo(const AnsiString& BackupName, AnsiString& BackupDescription,
                  TDateTime& BackupDateTime, std::vector<AnsiString>& BackupTables);
  // Re-creates the listed tables from a backup file; False (and a log line)
  // on any error. A table is replaced only once all its files are complete.
  bool Restore(const AnsiString& BackupName, const std::vector<AnsiString>& BackupTables,
               bool SendProgress, bool SendLog);

  void SetSteppedProgressCallback(void* ClientData, pDIRIDISteppedProgressCallback Callback) {
    FSteppedProgressClientData = ClientData;
    FSteppedProgressCallback = Callback;
  }
  void SetLogCallback(void* ClientData, pDIRIDILogCallback Callback) {
    FLogClientData = ClientData;
    FLogCallback = Callback;
  }
  void DoSteppedProgress(const AnsiString& Step, Word PercentDone);
  void DoLog(const AnsiString& LogMessage);

 private:
  bool FindTableManagerIndex(const AnsiString& TableName, Integer& Index) const;
  void InsertTableManager(std::unique_ptr<TDIRIDITableManager> Manager);
  std::unique_ptr<TDIRIDITableManager> ExtractTableManager(TDIRIDITableManager* Manager);
  Integer IndexOfTableManager(const TDIRIDITableManager* Manager) const;
  // Frees the table manager when nothing holds it any more.
  void RemoveIfUnused(TDIRIDITableManager* Manager);
  void JoinTransaction(TDIRIDITableManager* Manager, bool IsResultSet);
  // Closes and removes the table managers only the transaction held.
  void CloseUnusedTableManagers();
  // Closes the files of a table kept open only by KeepTablesOpen, so that
  // they can be renamed or deleted.
  void CloseKeptTable(TDIRIDITableManager* Manager);
  void FireTransactionTrigger(Byte TriggerType, const std::vector<AnsiString>* Tables);
  void StartRestrictedTransaction(const std::vector<AnsiString>& TablesList);
  void StartUnrestrictedTransaction();
  void RollbackTableManagers(const std::vector<TDIRIDITableManager*>& Managers) noexcept;
  // Commits Managers in their order; when more than one of them writes to
  // disk under a journal, all of them or none (transaction_journal.h).
  void CommitTableManagers(const std::vector<TDIRIDITableManager*>& Managers, bool ForceFlush,
                           bool ReleaseLocks);

  // Backup and restore of a local database.
  bool LocalBackup(const AnsiString& BackupName, const AnsiString& BackupDescription,
                   Byte Compression, const std::vector<AnsiString>& BackupTables);
  bool LocalRestore(const AnsiString& BackupName, const std::vector<AnsiString>& BackupTables);
  void BackupTable(TDIRIDIEngineFile& Writer, const AnsiString& TableName, Byte Compression);
  // Restores (or, not Selected, reads past) the entry whose data file the
  // caller has read.
  void RestoreTable(TDIRIDIEngineFile& Reader, const AnsiString& BackupName,
                    const TDIRIDIBackupFileInfo& Data, Integer BlobFieldCount, bool Selected);
  AnsiString LogTime() const;

  // ---- Remote paths (database_remote.cpp) ----

  void RemoteListTableNames(std::vector<AnsiString>& TableNameList);
  bool RemoteTableExists(const AnsiString& SearchTableName);
  void RemoteStartTransaction(const std::vector<AnsiString>& TablesList);
  void RemoteCommitTransaction(bool ForceFlush, bool ReleaseLocks);
  void RemoteRollbackTransaction();
  bool RemoteBackup(const AnsiString& BackupName, const AnsiString& BackupDescription,
                    Byte Compression, const std::vector<AnsiString>& BackupTables,
                    bool SendProgress, bool SendLog);
  bool RemoteBackupInfo(const AnsiString& BackupName, AnsiString& BackupDescription,
                        TDateTime& BackupDateTime, std::vector<AnsiString>& BackupTables);
  bool RemoteRestore(const AnsiString& BackupName, const std::vector<AnsiString>& BackupTables,
                     bool SendProgress, bool SendLog);

  TDIRIDISessionManager* const FSessionManager;
  const AnsiString FName;
  const AnsiString FDirectory;
  Integer FRemoteID = 0;
  bool FReadOnly = false;
  bool FKeepTablesOpen = false;
  std::unique_ptr<TDIRIDIDatabaseLockManager> FLockManager;
  // Sorted by CompareTableManagerNames.
  std::vector<std::unique_ptr<TDIRIDITableManager>> FTableManagers;
  // Not owned: members of FTableManagers, in lock order.
  std::vector<TDIRIDITableManager*> FTransactionTableManagers;
  std::vector<std::unique_ptr<TDIRIDIDatabaseCursor>> FCursorList;
  std::vector<std::unique_ptr<TDIRIDIDatabaseStatement>> FStatementManagerList;
  bool FFreeing = false;
  Word FUseCount = 0;
  bool FResetting = false;
  bool FInTransaction = false;
  bool FRestrictedTransaction = false;
  bool FSuppressTriggers = false;
  Integer FServerRights = 0;
  void* FSteppedProgressClientData = nullptr;
  pDIRIDISteppedProgressCallback FSteppedProgressCallback = nullptr;
  void* FLogClientData = nullptr;
  pDIRIDILogCallback FLogCallback = nullptr;
  std::unique_ptr<TDIRIDIBaseObject> FCallbackDatabaseObject;
};

// True when TableName holds a path delimiter, a drive delimiter or NUL: a
// name that could lead beyond the database's own files. Such a name is
// refused with 11013 wherever a table is named, never cut to its last part.
bool HasPathParts(const AnsiString& TableName);

// Orders a table manager's name against a name: both trimmed, without
// regard to case. -1, 0 or 1.
Integer CompareTableManagerNames(const TDIRIDITableManager& Manager, const AnsiString& Name);
// The order in which transactions lock tables: managers without a lock file
// slot first (equal among themselves), then by TableID.
Integer CompareTableManagerLockOrder(const TDIRIDITableManager& A, const TDIRIDITableManager& B);

}  // namespace diridi
