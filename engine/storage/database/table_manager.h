// TDIRIDITableManager: one open table of one database of one session.
//
// It owns the table's three files (data, index and blob: data_file.h,
// index_file.h, blob_file.h), each with its own block cache; the table's
// password and cipher; the locks this session holds on the table (record,
// table and semaphore locks on the data file, the table's read, write and
// transaction locks in the database's lock file); the transaction state;
// and change detection against other processes by the data header's update
// stamp. All cursors of one database that open the same table share one
// table manager; the database manager keeps them by name.
//
// Files and names: the database directory + the table name, its data
// extension replaced by (or, without one, followed by) each file's
// extension; temporary tables use the temporary extensions.
//
// Transactions: while InTransaction, FlushBuffers writes nothing (it only
// moves the in-memory header stamps) and the caches grow instead of
// writing, so a rollback, which drops the caches and re-reads the headers,
// leaves the files exactly as they were. The commit writes everything.
//
// Change detection: every write of any of the three headers also writes
// the data header, so its UpdateStamp moves with every change; a process
// that takes a table lock and finds the stamp moved drops its caches.
//
// Locks between processes:
//   ReadLockTable / WriteLockTable   lock file regions of the table (shared /
//                                    exclusive), bracketing reads and writes
//   LockRecord / LockTable           data file bytes, retried LockRetries
//   LockSemaphore                    times LockWait ms apart (the session's)
// An exclusive table, or one marked read-only, has no lock file slot and
// takes no lock file locks.
//
// On a remote session the table manager opens no files: it mirrors the
// lock and transaction flags while the server's table manager does the
// work. What it knows of the table then comes from the server's reply to
// a cursor open (UnpackStaticTableInfo) and from the changing information
// that ends every cursor reply (UnpackVariableTableInfo).
//
// Owned by its database manager; it owns its files and its bitmaps. No
// locks of its own: its database's session uses it from one thread at a
// time.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/number_runs.h"
#include "engine/foundation/containers/sparse_bitmap.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/password.h"
#include "engine/storage/database/remote_table_info.h"
#include "engine/storage/journal/journal_recovery.h"
#include "engine/storage/journal/table_journal.h"
#include "engine/storage/journal/transaction_journal.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/table/blob_file.h"
#include "engine/storage/table/data_file.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_file.h"
#include "engine/storage/locks/table_lock_manager.h"
#include "engine/storage/table/table_file_owner.h"

namespace diridi {

class TDIRIDIDatabaseManager;
class TDIRIDISessionManager;

// Everything a new table is made of.
struct TDIRIDITableDefinition {
  Integer LocaleID = 0;
  Word UserMajorVersion = 0;
  Word UserMinorVersion = 0;
  bool Encrypted = false;
  AnsiString Password;
  AnsiString Description;
  Integer IndexPageSize = 4096;
  Integer BlobBlockSize = 512;
  // -1: none (stored as 0).
  Integer LastAutoIncID = -1;
  // Positions 1..n; each with its DataSize (and Offset, when the caller
  // lays the record out itself).
  std::vector<TDIRIDIFieldDefinition> Fields;
  // Secondary indexes, in slots 1..IndexCount.
  Byte IndexCount = 0;
  // Slot 0 the primary index, 31 the full-text index.
  std::array<TDIRIDIIndexDefinition, IndexSlotCount> Indexes{};
};

class TDIRIDITableManager : public TDIRIDIBaseObject,
                            public TDIRIDITableFileOwner,
                            public TDIRIDIJournalOwner {
 public:
  explicit TDIRIDITableManager(TDIRIDIDatabaseManager* Owner);
  // Closes the table (as the last user, dropping a temporary table's
  // buffers), then frees the files.
  ~TDIRIDITableManager() override;
  TDIRIDITableManager(const TDIRIDITableManager&) = delete;
  TDIRIDITableManager& operator=(const TDIRIDITableManager&) = delete;

  // ---- Use counts (never below 0) ----

  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  void IncClientUseCount() { ++FClientUseCount; }
  void DecClientUseCount() {
    if (FClientUseCount > 0) --FClientUseCount;
  }
  Word UseCount() const { return FUseCount; }
  Word ClientUseCount() const { return FClientUseCount; }
  // Nothing to reset: the table's state lives in its files and locks.
  void Reset() {}

  // ---- Names and modes ----

  TDIRIDIDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TDIRIDISessionManager* SessionManager() const;
  AnsiString TableName() const override { return FTableName; }
  void SetTableName(const AnsiString& Value) { FTableName = Value; }
  const AnsiString& ErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(const AnsiString& Value) { FErrorTableName = Value; }
  // ErrorTableName when set, else TableName.
  AnsiString ProperTableName() const override;
  AnsiString ProperDatabaseName() const override;
  bool IsOpen() const { return FIsOpen; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool MissingIndex() const { return FMissingIndex; }
  bool IsRemote() const;
  bool Connected() const;
  // The table's slot in the lock file; nullptr for an exclusive or marked
  // read-only table and while closed.
  TDIRIDITableLockManager* TableLockManager() const { return FTableLockManager; }

  // The three files; their names and flags follow AssignTableParams.
  TDIRIDIDataFile& DataFile() { return FDataFile; }
  TDIRIDIIndexFile& IndexFile() { return FIndexFile; }
  TDIRIDIBlobFile& BlobFile() { return FBlobFile; }
  bool HasBlobFields() const { return FDataFile.BlobFieldCount() > 0; }
  // The table's name without directory and data extension: its name in
  // the lock file.
  AnsiString BaseTableName() const;

  // ---- Open, close, create, delete, rename ----

  // Sets the three file names and copies Exclusive, ReadOnly, the
  // database's in-memory flag and (with UseTemporaryFlag) Temporary onto
  // each file. A result set's index file (on disk) keeps all its pages.
  void AssignTableParams(bool UseTemporaryFlag, bool IsResultSet);
  // Opens the files (the first user), recreating a missing index file with
  // only the automatic primary and the empty full-text index
  // (MissingIndex), takes the table's lock file slot unless exclusive or
  // marked read-only, and reads (and with DoHeaderChecks checks) the
  // headers under the table read lock. Unless SystemOpen the use count
  // rises. A failure closes the table again.
  void OpenTable(bool SystemOpen, bool DoHeaderChecks);
  // The last user (or a system close) rolls back, writes or drops the
  // buffers, gives back every lock and closes the files, unless the
  // database keeps tables open.
  void CloseTable(bool FreeIfTemporary, bool SystemOpen);
  // Creates the three files (the blob file only with BLOB fields) and
  // leaves the table open with use count + 1. A failure deletes the files
  // this call created, and only those.
  void CreateTable(const TDIRIDITableDefinition& Definition, bool IsTemporary, bool IsResultSet);
  // Deletes the data file (11010 when missing) and the index and blob
  // files where they exist.
  void DeleteTable();
  // The closed table's files as they are to be moved or replaced: moves a
  // dead process left are finished, and a journal it left is rolled back
  // (under the table's write lock; an empty journal stays, as another
  // process may have the table open).
  void SettleFiles();
  // Renames each existing file into NewDatabaseManager's directory under
  // the file-name part of NewTableName, with the backup extensions when
  // BackupExtensions (an existing backup is replaced); as one set of moves
  // (table_file_moves.h) that a crash never leaves half made.
  void RenameTable(TDIRIDIDatabaseManager* NewDatabaseManager, const AnsiString& NewTableName,
                   bool BackupExtensions);
  // Whether a journal guards the table's writes: not in memory, not
  // temporary, not read-only, local, journals on. Only such a table is
  // opened again after a crash.
  bool JournalWanted() const;
  // Files cut back to their headers, counters reset, caches dropped.
  void EmptyTable();
  // The index file cut back to its definitions and its cache dropped.
  void EmptyIndex();
  // A copy of the index file in TempDatabaseManager's directory under the
  // index backup extension.
  void InternalBackupIndex(TDIRIDIDatabaseManager* TempDatabaseManager);
  void InternalRestoreIndex(TDIRIDIDatabaseManager* TempDatabaseManager, bool RemoveOnly,
                            bool RemoveBackup);

  // ---- Definitions and headers ----

  TDIRIDIFieldDefinition* GetFieldDefinitionByPos(Integer FieldIndex) {
    return FDataFile.GetFieldDefinitionByPos(FieldIndex);
  }
  TDIRIDIFieldDefinition* GetFieldDefinitionByNumber(Word FieldNum) {
    return FDataFile.GetFieldDefinitionByNumber(FieldNum);
  }
  TDIRIDIFieldDefinition* GetFieldDefinitionByName(const AnsiString& NameOfField) {
    return FDataFile.GetFieldDefinitionByName(NameOfField);
  }
  Word GetFieldNumber(const AnsiString& NameOfField) { return FDataFile.GetFieldNumber(NameOfField); }
  void UpdateFieldDefinitionByPos(Integer FieldIndex, const TDIRIDIFieldDefinition& Buffer) {
    FDataFile.UpdateFieldDefinitionByPos(FieldIndex, Buffer);
  }
  const TDIRIDIIndexDefinition& GetIndexDefinition(Integer IndexPos) const {
    return FIndexFile.GetIndexDefinition(IndexPos);
  }
  void SetIndexDefinition(Integer IndexPos, const TDIRIDIIndexDefinition& Definition) {
    FIndexFile.SetIndexDefinition(IndexPos, Definition);
  }
  void UpdateIndexDefinition(Integer IndexPos, const TDIRIDIIndexDefinition& Definition) {
    FIndexFile.UpdateIndexDefinition(IndexPos, Definition);
  }
  bool IndexExists(const AnsiString& NewName) const { return FIndexFile.IndexExists(NewName); }
  void AddPrimaryIndex(const TDIRIDIIndexDefinition& Definition) { FIndexFile.AddPrimaryIndex(Definition); }
  void AddSecondaryIndex(const TDIRIDIIndexDefinition& Definition) {
    FIndexFile.AddSecondaryIndex(Definition);
  }
  void DeleteIndex(Integer CurIndexPos, bool AdjustIndexDefinitions) {
    FIndexFile.DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
  }

  // Copies of the headers as this process holds them. A table without
  // BLOB fields leaves Header alone: its blob file holds nothing.
  void GetDataHeader(TDIRIDIDataHeader& Header) const { Header = FDataFile.Header(); }
  void GetIndexHeader(TDIRIDIIndexHeader& Header) const { Header = FIndexFile.Header(); }
  void GetBlobHeader(TDIRIDIBlobHeader& Header) const {
    if (HasBlobFields()) FBlobFile.GetHeader(Header);
  }
  // The three headers from disk (the blob header only with BLOB fields).
  void ReadHeaders();
  // Data always, index unless MissingIndex, blob with BLOB fields.
  void CheckHeaders();
  void ClearIndexHeader() { FIndexFile.ClearHeader(); }
  void ClearHeaders();
  // Each file's RepairHeader; BlobValid True without BLOB fields.
  void RepairHeaders(TDIRIDITableFileCursor* Cursor, bool VerifyOnly, bool& DataValid,
                     bool& IndexValid, bool& BlobValid);
  // The table properties into the data header; the stored digest is that
  // of NewPassword when NewEncrypted, else zero.
  void UpdateDataHeader(Integer NewLocaleID, Word NewUserMajorVersion, Word NewUserMinorVersion,
                        bool NewEncrypted, const AnsiString& NewPassword,
                        const AnsiString& NewDescription, Integer NewIndexPageSize,
                        Integer NewBlobBlockSize, Integer NewLastAutoIncID);

  // ---- Counters and chain heads ----

  void IncRecordCount() { FDataFile.IncRecordCount(); }
  void DecRecordCount() { FDataFile.DecRecordCount(); }
  Integer GetLastRecordID() const { return FDataFile.LastRecordID(); }
  void SetLastRecordID(Integer Value) { FDataFile.SetLastRecordID(Value); }
  Integer GetNextRecordID() { return FDataFile.NextRecordID(); }
  Integer GetLastAutoIncID() const { return FDataFile.LastAutoIncID(); }
  void SetLastAutoIncID(Integer Value) { FDataFile.SetLastAutoIncID(Value); }
  Integer GetLastBlobSignature() const { return FDataFile.LastBlobSignature(); }
  void SetLastBlobSignature(Integer Value) { FDataFile.SetLastBlobSignature(Value); }
  Integer GetNextBlobSignature() { return FDataFile.NextBlobSignature(); }
  Integer GetNextFreeRecordNumber() const { return FDataFile.GetNextFreeRecordNumber(); }
  void SetNextFreeRecordNumber(Integer Value) { FDataFile.SetNextFreeRecord(Value); }
  Integer GetRootPageNumber(Integer IndexPos) const { return FIndexFile.GetRootPageNumber(IndexPos); }
  void SetRootPageNumber(Integer IndexPos, Integer Value) { FIndexFile.SetRootPageNumber(IndexPos, Value); }
  Integer GetDataRootPageNumber(Integer IndexPos) const {
    return FIndexFile.GetDataRootPageNumber(IndexPos);
  }
  void SetDataRootPageNumber(Integer IndexPos, Integer Value) {
    FIndexFile.SetDataRootPageNumber(IndexPos, Value);
  }
  Integer GetNextFreePageNumber() const { return FIndexFile.GetNextFreePageNumber(); }
  void SetNextFreePageNumber(Integer Value) { FIndexFile.SetNextFreePageNumber(Value); }
  Integer GetNextFreeBlockNumber() const { return FBlobFile.GetNextFreeBlockNumber(); }
  void SetNextFreeBlockNumber(Integer Value) { FBlobFile.SetNextFreeBlockNumber(Value); }

  // ---- Buffers through the caches ----

  // The buffer of that number with its use count raised (give it back with
  // the matching Put). False, and no buffer, when the cache found that
  // another process changed the table: the caller refreshes and retries.
  bool GetRecord(TDIRIDITableFileCursor* Cursor, Integer RecordNum, bool ReadAhead,
                 Byte Direction, TDIRIDIRecord*& RecordToGet);
  bool GetPage(TDIRIDITableFileCursor* Cursor, Integer DefinitionPos, Integer PageNum,
               TDIRIDIPage*& PageToGet);
  bool GetBlock(TDIRIDITableFileCursor* Cursor, Integer BlockNum, bool ReadAhead, Byte Direction,
                TDIRIDIBlock*& BlockToGet);
  void PutRecord(TDIRIDIRecord* Record) { FDataFile.PutBuffer(Record); }
  void PutPage(TDIRIDIPage* Page) { FIndexFile.PutBuffer(Page); }
  void PutBlock(TDIRIDIBlock* Block) { FBlobFile.PutBlock(Block); }
  // Free-standing buffers, initialised (the caller owns them).
  std::unique_ptr<TDIRIDIRecord> CreateRecord();
  std::unique_ptr<TDIRIDIPage> CreatePage(Integer IndexPos);

  // ---- Table read and write locks (the lock file) ----

  // The shared read lock when this call takes it (not under the table
  // lock, not when a lock is held already); True when taking it showed
  // that the table changed.
  bool ReadLockTable();
  void ReadUnlockTable();
  // The write lock, with the transaction byte outside a transaction; True
  // when taking it showed that the table changed.
  [[gnu::hot]] bool WriteLockTable();
  [[gnu::hot]] void WriteUnlockTable();

  // ---- Record, table and semaphore locks (the data file) ----

  // 10258 for record 0, a record this manager locks already, or when every
  // try failed. True when the read lock taken for it showed a change.
  // Under the table lock nothing is locked (False).
  bool LockRecord(Integer RecordToLock) {
    // The usual case in line: a statement's one record under a lock-file
    // lock of the table (the write lock of an edit or an append, mostly),
    // with no other record or table lock of this manager, and the record
    // not among those kept for a transaction (the rows an UPDATE changed
    // before it): no read lock to take, and the record is the sole one.
    const bool Sole = FTableLockManager != nullptr && !FTableLockManager->LockStates().Empty() &&
                      RecordToLock > 0 && FSoleRecordLock == 0 && !FMoreRecordLocks &&
                      (!FMayKeepRecordLocks || !FTransactionRecordLocks.BitSet(RecordToLock)) && !FTableLock &&
                      !FTransactionTableLock;
    if (Sole && FDataFile.LockRecord(RecordToLock)) [[likely]] {
      FSoleRecordLock = RecordToLock;
      return false;
    }
    return LockAnyRecord(RecordToLock, Sole);
  }
  // 10242 for a record not locked; inside a transaction the lock is kept
  // until the transaction ends.
  void UnlockRecord(Integer RecordToUnlock) {
    // The usual case in line: the sole record lock of a local table (one
    // with a lock file slot) goes outside a transaction, with nothing kept
    // for one.
    if (RecordToUnlock == FSoleRecordLock && RecordToUnlock > 0 && FTableLockManager != nullptr &&
        !FInTransaction && !FMayKeepRecordLocks && !FTableLock && !FTransactionTableLock) [[likely]] {
      if (!FDataFile.UnlockRecord(RecordToUnlock)) [[unlikely]] RaiseTableError(DIRIDI_UNLOCKFAILED);
      FSoleRecordLock = 0;
      return;
    }
    // Inside a transaction the sole lock is kept until the transaction
    // ends (each row of an UPDATE): no data file call.
    if (RecordToUnlock == FSoleRecordLock && RecordToUnlock > 0 && FInTransaction && !FTableLock &&
        !FTransactionTableLock) [[likely]] {
      FTransactionRecordLocks.Add(RecordToUnlock);
      FMayKeepRecordLocks = true;
      FSoleRecordLock = 0;
      return;
    }
    UnlockAnyRecord(RecordToUnlock);
  }
  // Every record lock and the table lock; with TransactionLocks those kept
  // for the transaction.
  void UnlockAll(bool TransactionLocks);
  void UnlockAllSemaphores();
  // Whether a record, table or semaphore lock of the table is held, or one
  // kept for the transaction, or a lock of the lock file.
  bool HoldsLocks() const;
  // 10241 when held already, with record locks held, or when every try
  // failed. True when the table changed.
  bool LockTable();
  void UnlockTable();
  bool RecordIsLocked(Integer RecordNum) const;
  bool TableIsLocked() const { return FTableLock; }
  // Whether nobody else has written the local table since this manager
  // last read or wrote its headers, so that they and the caches tell what
  // the files hold: it is open exclusively, in a transaction, or under a
  // lock of the lock file this manager took (each taken after a look for
  // changes, and shutting other writers out while held); else when the
  // data header's stamp on disk is still the one held here (a writer moves
  // it before its first write). Nothing is dropped or read again.
  bool SeesTableAsStored();
  // False for S outside 1..1024 or when every try failed.
  bool LockSemaphore(Integer SemaphoreToLock);
  bool UnlockSemaphore(Integer SemaphoreToUnlock);
  bool SemaphoreIsLocked(Integer Semaphore) const;
  const TDIRIDINumberRuns& TransactionRecordLocks() const { return FTransactionRecordLocks; }
  bool TransactionTableLock() const { return FTransactionTableLock; }

  // ---- Transactions, flushing, change detection ----

  void StartTransaction();
  void RollbackTransaction();
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks);
  // Writes what the caches and headers hold (nothing on a read-only table;
  // in a transaction only the stamps move); see the header comment.
  void FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                    bool ForceBlobHeader, bool ForceOSFlush);
  void UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader, bool UpdateBlobHeader);
  // Drops every cached buffer unwritten; re-reads headers (and index
  // definitions) when asked.
  void FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes);
  void FlushOSBuffers();
  // True (and the caches dropped, the headers re-read) when the data
  // header's stamp moved since this manager last read or wrote it.
  bool PerformChangeDetection();

  // One record change that can be taken back whole: from BeginChange on,
  // the three files keep what they need to return to this moment
  // (buffered_file.h); UndoChange returns them there, on disk and in the
  // caches, and EndChange keeps what was done. Used under the write lock.
  void BeginChange();
  void EndChange();
  void UndoChange();

  // ---- The rollback journal (table_manager_journal.cpp) ----

  // A group of writes that reaches the files whole or not at all
  // (table_journal.h): changes and flushes are groups of their own; a
  // caller that writes in several steps (an index rebuild, emptying the
  // table) brackets them in one. Failed: the group ended by an error that
  // was not taken back, so its journal stays until a later group ends well
  // (or, if this process dies first, the next user rolls it back).
  void BeginWriteGroup();
  void EndWriteGroup(bool Failed);
  // The table's journal (not attached for in-memory, temporary, read-only
  // and remote tables).
  const TDIRIDITableJournal& Journal() const { return FJournal; }

  // ---- A commit over several tables (transaction_journal.h) ----

  // Whether this table's commit has something to write to its files on
  // disk, under a journal: it then takes part in the transaction journal.
  bool WritesUnderJournalAtCommit() const;
  // The table as the transaction journal names it.
  TTransactionTable TransactionJournalEntry() const;
  // The OS path of the directory of the table's files.
  std::string FilesDirectory() const;
  // A restricted transaction's commit takes every table's write lock
  // before any table writes (the commit itself then takes none), and gives
  // them back once all are committed (ReleaseLocks: with the transaction
  // byte, as a commit does).
  void LockForCommit();
  void UnlockAfterCommit(bool ReleaseLocks) noexcept;
  // The table's groups belong to the transaction of Nonce (see
  // TDIRIDITableJournal::JoinTransaction).
  void JoinTransactionJournal(std::uint64_t Nonce) { FJournal.JoinTransaction(Nonce); }
  // The transaction was committed: the table's held group is over.
  void LeaveTransactionJournal() noexcept { FJournal.LeaveTransaction(); }
  // The transaction's commit failed: what this table wrote of it is put
  // back from its journal and its caches dropped. False when that failed
  // (the journal then stays hot for the next user to roll back).
  bool RollBackTransactionJournal() noexcept;

  // ---- Passwords and encryption ----

  void Encrypt(void* Buffer, Integer BufferSize);
  void Decrypt(void* Buffer, Integer BufferSize);
  // Finds the session password whose cipher turns Value into its digest,
  // asking the password hook while none fits; else 10498.
  void VerifyDigest(const TMD5Digest& Value);
  // The header form of Value's digest, from the session's password of that
  // text (the hook asked while there is none); else 10498.
  void GetDigestForPassword(const AnsiString& Value, TMD5Digest& Digest);
  TDIRIDIPassword* CheckForDigest(const TMD5Digest& Value);
  bool AskForPassword();
  TDIRIDIPassword* GetDataPassword(const AnsiString& Value);
  const TDIRIDIPassword& DataPassword() const { return FDataPassword; }

  // ---- Remote tables (table_manager_remote.cpp) ----

  // The static information of a cursor open's reply, checked whole before
  // anything is taken (15002 otherwise): the read-only flags, the three
  // headers, the field and index definitions and, from servers 4.16 on,
  // the table password.
  void UnpackStaticTableInfo(TDIRIDIIncomingMessage& Reply);
  // The changing information read from Reply: the session's reply or a
  // cursor's own copy of one.
  void UnpackVariableTableInfo(TDIRIDIIncomingMessage& Reply);
  void ApplyVariableTableInfo(const TDIRIDIVariableTableInfo& Info);

  // ---- Properties from the files ----

  AnsiString Description() const { return FDataFile.Description(); }
  TDateTime LastUpdated() const { return FDataFile.LastUpdated(); }
  bool Encrypted() const { return FDataFile.Encrypted(); }
  AnsiString Password() const { return FDataPassword.Password(); }
  Integer RecordCount() const { return FDataFile.RecordCount(); }
  void SetRecordCount(Integer Value) { FDataFile.SetRecordCount(Value); }
  Integer FieldCount() const { return FDataFile.FieldCount(); }
  Integer BlobFieldCount() const { return FDataFile.BlobFieldCount(); }
  Integer RecordSize() const { return FDataFile.RecordLength(); }
  Integer RecordBufferSize() const { return FDataFile.RecordLength(); }
  Integer BlobBlockSize() const { return FDataFile.BlobBlockSize(); }
  Integer BlobBlockBufferSize() const { return FDataFile.BlobBlockSize() - BlockHeaderSize; }
  Integer IndexPageSize() const { return FDataFile.IndexPageSize(); }
  Integer IndexPageBufferSize() const { return FDataFile.IndexPageSize() - IndexPageHeaderSize; }
  Integer LocaleID() const { return FDataFile.LocaleID(); }
  Word UserMajorVersion() const { return FDataFile.UserMajorVersion(); }
  Word UserMinorVersion() const { return FDataFile.UserMinorVersion(); }
  Byte VersionNum() const { return FDataFile.VersionNum(); }
  Integer IndexCount() const { return FIndexFile.IndexCount(); }
  void SetIndexCount(Byte Value) { FIndexFile.SetIndexCount(Value); }
  bool AutoPrimaryIndex() const { return FIndexFile.AutoPrimaryIndex(); }
  Integer PhysicalRecordsUsed() const { return FDataFile.IOBlocksUsed(); }
  Integer PhysicalPagesUsed() const { return FIndexFile.IOBlocksUsed(); }
  Integer PhysicalBlocksUsed() const { return HasBlobFields() ? FBlobFile.IOBlocksUsed() : 0; }
  Integer LastDataUpdateStamp() const { return FDataFile.LastUpdateStamp(); }
  Integer LastIndexUpdateStamp() const { return FIndexFile.LastUpdateStamp(); }
  Integer LastBlobUpdateStamp() const { return HasBlobFields() ? FBlobFile.LastUpdateStamp() : 0; }
  LargeInt DataFileSize() const { return FDataFile.FileSize(); }
  LargeInt IndexFileSize() const { return FIndexFile.FileSize(); }
  LargeInt BlobFileSize() const { return HasBlobFields() ? FBlobFile.FileSize() : 0; }
  Integer DataCacheHits() const { return FDataFile.CacheHits(); }
  Integer DataCacheMisses() const { return FDataFile.CacheMisses(); }
  Integer DataReads() const { return FDataFile.Reads(); }
  Integer DataWrites() const { return FDataFile.Writes(); }
  Integer IndexCacheHits() const { return FIndexFile.CacheHits(); }
  Integer IndexCacheMisses() const { return FIndexFile.CacheMisses(); }
  Integer IndexReads() const { return FIndexFile.Reads(); }
  Integer IndexWrites() const { return FIndexFile.Writes(); }
  Integer BlobCacheHits() const { return FBlobFile.CacheHits(); }
  Integer BlobCacheMisses() const { return FBlobFile.CacheMisses(); }
  Integer BlobReads() const { return FBlobFile.Reads(); }
  Integer BlobWrites() const { return FBlobFile.Writes(); }

  // ---- What the files ask of their owner ----

  bool InTransaction() const override { return FInTransaction; }
  bool WrittenTo() const override { return FWrittenTo; }
  void SetWrittenTo(bool Value) override { FWrittenTo = Value; }
  bool ForceBufferFlush() const override;
  TDIRIDICryptoContext* CryptoContext() override { return FDataPassword.Data(); }
  void CheckTablePassword(const TMD5Digest& StoredDigest) override { VerifyDigest(StoredDigest); }
  void BeforeFileWrite(TDIRIDIBufferedFile& File, LargeInt Position, Integer NumBytes,
                       bool Announce) override;
  void AfterFileWrite(bool Failed) override;

  // ---- What the journal asks of its owner ----

  void JournalStarted() override;
  void JournalEnded() noexcept override;
  [[noreturn]] void RaiseJournalError(Word ErrorCode) const override { RaiseTableError(ErrorCode); }

 private:
  // The file name of the table with Extension in place of its data
  // extension.
  AnsiString TableFileName(const AnsiString& Directory, const AnsiString& TableName,
                           const AnsiString& Extension) const;
  void OpenFiles(bool DoHeaderChecks);
  // A missing or empty index file is made anew; see the body for a damaged
  // one.
  void OpenIndexFile(bool DoHeaderChecks);
  void RecreateIndexFile();
  // Copies the index file as it is on disk to the index backup name.
  void KeepDamagedIndexFile();
  void CloseFiles() noexcept;
  void CreateFiles(const TDIRIDITableDefinition& Definition, std::vector<TDIRIDIEngineFile*>& Created);
  [[noreturn, gnu::cold]] void RaiseTableError(Word ErrorCode) const;
  // The lock retry loop of the data file's locks; false when every try
  // failed.
  template <typename TTry>
  bool RetryDataFileLock(TTry&& Try);
  // The records this table manager locks: the first in FSoleRecordLock,
  // any others meanwhile in FRecordLocks. A statement that locks one record
  // at a time so touches no set.
  bool HoldsRecordLock(Integer RecordNum) const;
  // WasKept: the record was among those kept for the transaction, and
  // leaves them.
  void MarkRecordLocked(Integer RecordNum, bool WasKept);
  void UnmarkRecordLocked(Integer RecordNum);
  // One record this table manager locks, or 0.
  Integer AnyRecordLock() const;
  // The record's lock is held on for the end of the transaction.
  bool KeptForTransaction(Integer RecordNum) const;
  // LockRecord and UnlockRecord beyond their usual case: every rule of the
  // two. SoleRefused: the usual case's one try at the lock was refused,
  // and only the waits are left.
  [[gnu::noinline]] bool LockAnyRecord(Integer RecordToLock, bool SoleRefused);
  // UnlockAll's release of the locks kept for a transaction that ended.
  void ReleaseKeptRecordLocks();
  [[gnu::noinline]] void UnlockAnyRecord(Integer RecordToUnlock);
  // The session's further tries at a record lock the first try did not
  // get, without the read lock while waiting (taken again before each
  // try; Changed when that showed a change). False when every try failed.
  [[gnu::cold, gnu::noinline]] bool WaitForRecordLock(Integer RecordToLock, bool& Changed);
  bool FlushFile(TDIRIDIBufferedFile& File, bool HeaderWritten, bool ContentsWritten,
                 bool ForceOSFlush, bool AdjustBuffers);
  // FlushBuffers' writing, in its group; AnnounceFlush first tells the
  // journal of every block and header that will be written.
  void AnnounceFlush(bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader);
  void WriteBack(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader,
                 bool ForceOSFlush);
  bool RestrictedTransactions() const;
  // Moves of the table's files that a dead process left half made
  // (table_file_moves.h) are finished; nothing for a table in memory, a
  // temporary or a remote one.
  void FinishFileMoves();
  // The journal (table_manager_journal.cpp).
  std::string JournalPath() const;
  void AttachJournal();
  // Closes the journal; its empty file goes when no other process can be
  // writing the table.
  void DetachJournal() noexcept;
  // Before the files are opened: a hot journal left by a dead writer is
  // rolled back, under the table's write lock (or the data file held
  // exclusively).
  void RecoverJournalAtOpen();
  // With the table's write lock held: rolls back a hot journal; True when
  // there was one (the caches are then dropped and the headers re-read
  // when DropCaches).
  bool RecoverHotJournal(bool FilesOpen, bool DropCaches = true);
  // The hot journal belongs to the transaction of Nonce, whose journal
  // stands: every table it names is rolled back, under its write lock (this
  // table's own is held, its files opened in Share).
  TJournalRecovery RecoverTransactionOf(std::uint64_t Nonce, TFileShareMode Share);
  // A newly taken read lock found a hot journal: it is rolled back under
  // the write lock (waiting for it as for any lock), and the read lock
  // taken again.
  void RecoverUnderReadLock();
  // Before a group's first write: the data file's stamp mark (see
  // TDIRIDIDataFile::WriteStampMark), unless HeaderWrite, the write about
  // to be made, moves the stamp itself.
  void MarkGroupStamp(bool HeaderWrite, bool Sync);
  // The files' KeepDiskState, on only while this process holds the
  // table's write lock itself.
  [[gnu::hot]] void KeepDiskState(bool Keep);
  // The caches after the data header's stamp was found moved.
  void DropChangedCaches();
  void RemoveJournalFile();
  void CommitLocal(bool ForceFlush, bool ReleaseLocks);

  TDIRIDIDatabaseManager* const FDatabaseManager;
  Word FUseCount = 0;
  Word FClientUseCount = 0;
  AnsiString FTableName;
  AnsiString FErrorTableName;
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  TDIRIDITableLockManager* FTableLockManager = nullptr;  // owned by the lock file
  TDIRIDISparseBitmap FRecordLocks;
  // False while FRecordLocks is certainly empty.
  bool FMoreRecordLocks = false;
  // A record locked outside FRecordLocks (0: none).
  Integer FSoleRecordLock = 0;
  // The rows of a statement mostly come in rising order, side by side:
  // runs of numbers, not a node per lock.
  TDIRIDINumberRuns FTransactionRecordLocks;
  // False while FTransactionRecordLocks is certainly empty: set with its
  // first member, cleared when the transaction's locks are all let go.
  bool FMayKeepRecordLocks = false;
  bool FTableLock = false;
  bool FTransactionTableLock = false;
  TDIRIDISparseBitmap FSemaphoreLocks;
  TDIRIDIDataFile FDataFile;
  TDIRIDIIndexFile FIndexFile;
  TDIRIDIBlobFile FBlobFile;
  bool FMissingIndex = false;
  bool FInTransaction = false;
  bool FWrittenTo = false;
  TDIRIDIPassword FDataPassword;
  TDIRIDITableJournal FJournal{this};
  // A write outside any group is a group of its own.
  bool FAutoGroup = false;
  // The journal took the table's write lock for its group.
  bool FJournalLocked = false;
  // A group asked for its writes to reach the disk.
  bool FGroupSync = false;
  // The group's first write has been made (after the stamp mark).
  bool FGroupStampMarked = false;
  // The commit's write lock was taken by LockForCommit.
  bool FCommitLocked = false;
};

}  // namespace diridi
