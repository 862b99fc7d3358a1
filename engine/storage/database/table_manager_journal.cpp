// The table manager's rollback journal: groups of writes, the write lock a
// group holds, and rolling back the journal a dead writer left.
#include <algorithm>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_name_case.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/journal/journal_recovery.h"
#include "engine/storage/locks/database_lock_manager.h"
#include "engine/storage/locks/table_lock_manager.h"

namespace diridi {

namespace {

std::string OSPathOf(const TDIRIDIEngineFile& File) {
  return ResolveFileNameCase(EnginePathToOSPath(File.FileName()));
}

std::string ExtractFileNameOf(const std::string& Path) {
  const std::size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

}  // namespace

bool TDIRIDITableManager::JournalWanted() const {
  // A table in memory dies with its process, a temporary one is never
  // opened again after a crash, and a read-only one is not written. Asked
  // before every write: the files hold the database's in-memory mark from
  // the moment the table's parameters are assigned, which comes before any
  // of this, and it costs no comparison of names.
  // The table's own marks first: a table in memory answers without a call.
  return !FDataFile.InMemory() && !FTemporary && !FReadOnly && !IsRemote() && TableJournalsEnabled();
}

std::string TDIRIDITableManager::JournalPath() const { return JournalFileName(OSPathOf(FDataFile)); }

void TDIRIDITableManager::AttachJournal() {
  if (!JournalWanted()) {
    FJournal.Detach();
    return;
  }
  TDIRIDIBlobFile* Blobs = HasBlobFields() && FBlobFile.IsOpen() ? &FBlobFile : nullptr;
  FJournal.Attach(JournalPath(), {&FDataFile, &FIndexFile, Blobs}, !FExclusive);
}

void TDIRIDITableManager::DetachJournal() noexcept {
  if (!FJournal.Attached()) return;
  if (FExclusive || FTableLockManager == nullptr) {
    FJournal.Detach(true);
    return;
  }
  // Another process may be in a group, writing the journal file: an empty
  // one is removed only when the table's write lock can be had at once.
  bool Removable = false;
  try {
    const TDIRIDIEngineManager& Engine = GetEngineManager();
    TDIRIDIDatabaseLockManager* Locks = FDatabaseManager->LockManager();
    const LargeInt Region = Engine.WriteLockByte() - LargeInt{FTableLockManager->TableID()} * Engine.WriteLockRange();
    if (Locks != nullptr && !FTableLockManager->LockStates().Contains(TDIRIDILockState::lsWriteLocked) &&
        Locks->LockRange(0, Engine.WriteLockRange(), Region)) {
      FJournal.Detach(true);
      Removable = true;
      Locks->UnlockRange(Engine.WriteLockRange(), Region);
    }
  } catch (...) {
  }
  if (!Removable) FJournal.Detach(false);
}

void TDIRIDITableManager::RemoveJournalFile() {
  if (IsRemote() || FDatabaseManager->InMemory()) return;
  OSSyscalls().Unlink(JournalPath().c_str());
}

// ---- Groups ----

void TDIRIDITableManager::BeginWriteGroup() {
  if (FJournal.Depth() == 0 && !FJournal.Started()) FGroupSync = false;
  FJournal.BeginGroup();
}

void TDIRIDITableManager::EndWriteGroup(bool Failed) {
  // Only a group that wrote has files to bring to the disk.
  FJournal.EndGroup(FGroupSync || (FJournal.Started() && ForceBufferFlush()), Failed);
}

void TDIRIDITableManager::BeforeFileWrite(TDIRIDIBufferedFile& File, LargeInt Position,
                                          Integer NumBytes, bool Announce) {
  if (!FJournal.Attached()) return;
  int Kind = JournalDataFile;
  if (&File == &FIndexFile) {
    Kind = JournalIndexFile;
  } else if (&File == &FBlobFile) {
    Kind = JournalBlobFile;
  }
  if (!Announce && FJournal.Depth() == 0) {
    BeginWriteGroup();
    FAutoGroup = true;
  }
  try {
    FJournal.Protect(Kind, Position, NumBytes, NumBytes == 0);
    if (!Announce) {
      const bool Sync = ForceBufferFlush() || FGroupSync;
      if (!FGroupStampMarked) MarkGroupStamp(Kind == JournalDataFile && Position == 0, Sync);
      FJournal.BeforeWrite(Kind, Sync);
    }
  } catch (...) {
    if (FAutoGroup) {
      FAutoGroup = false;
      // Nothing was written: the group ends with nothing to take back.
      FJournal.EndGroup(false);
    }
    throw;
  }
}

void TDIRIDITableManager::MarkGroupStamp(bool HeaderWrite, bool Sync) {
  FGroupStampMarked = true;
  // Nobody else reads an exclusive table, and a header write moves the
  // stamp itself.
  if (FExclusive || HeaderWrite || !FDataFile.IsOpen()) return;
  // The stamp's bytes reach the journal before the mark reaches the file.
  FJournal.Protect(JournalDataFile, 0, DataHeaderSize, false);
  FJournal.BeforeWrite(JournalDataFile, Sync);
  FDataFile.WriteStampMark();
}

void TDIRIDITableManager::AfterFileWrite(bool Failed) {
  if (!FAutoGroup) return;
  FAutoGroup = false;
  EndWriteGroup(Failed);
}

void TDIRIDITableManager::JournalStarted() {
  FJournalLocked = false;
  FGroupStampMarked = false;
  if (FTableLockManager == nullptr) return;
  if (FTableLockManager->LockStates().Contains(TDIRIDILockState::lsWriteLocked)) return;
  // A write without the write lock (the commit of a transaction that took
  // none, a table locked through its data file): readers of other processes
  // must neither see the group half done nor take its journal for a dead
  // writer's.
  FTableLockManager->WriteLock(false);
  FJournalLocked = true;
  // A writer that died before us may have left its journal. The caches
  // stay: they hold this group's writes, about to be made.
  try {
    RecoverHotJournal(true, false);
  } catch (...) {
    // The group does not start: the lock goes with it.
    FJournalLocked = false;
    try {
      FTableLockManager->WriteUnlock(false);
    } catch (...) {
    }
    throw;
  }
}

void TDIRIDITableManager::JournalEnded() noexcept {
  FGroupStampMarked = false;
  FDataFile.SettleStampMark();
  if (!FJournalLocked) return;
  FJournalLocked = false;
  try {
    if (FTableLockManager != nullptr) FTableLockManager->WriteUnlock(false);
  } catch (...) {
    // The lock goes with the file at the latest.
  }
}

// ---- A commit over several tables ----

bool TDIRIDITableManager::WritesUnderJournalAtCommit() const {
  if (!FJournal.Attached() || FReadOnly || !FInTransaction || !FIsOpen) return false;
  const bool Blobs = HasBlobFields() && FBlobFile.IsOpen();
  return (FDataFile.IsOpen() &&
          (FDataFile.HeaderDirty() || FDataFile.DefinitionsDirty() || FDataFile.WriteBufferCount() > 0)) ||
         (FIndexFile.IsOpen() &&
          (FIndexFile.HeaderDirty() || FIndexFile.DefinitionsDirty() || FIndexFile.WriteBufferCount() > 0)) ||
         (Blobs && (FBlobFile.Header().IsDirty || FBlobFile.WriteBufferCount() > 0));
}

std::string TDIRIDITableManager::FilesDirectory() const {
  const std::string Path = OSPathOf(FDataFile);
  const std::size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? "." : (Slash == 0 ? "/" : Path.substr(0, Slash));
}

TTransactionTable TDIRIDITableManager::TransactionJournalEntry() const {
  TTransactionTable Entry;
  Entry.LockName = BaseTableName();
  Entry.Files[JournalDataFile] = ExtractFileNameOf(OSPathOf(FDataFile));
  Entry.Files[JournalIndexFile] = ExtractFileNameOf(OSPathOf(FIndexFile));
  if (HasBlobFields() && FBlobFile.IsOpen()) Entry.Files[JournalBlobFile] = ExtractFileNameOf(OSPathOf(FBlobFile));
  return Entry;
}

void TDIRIDITableManager::LockForCommit() {
  if (!RestrictedTransactions() || FTableLockManager == nullptr || FCommitLocked) return;
  FTableLockManager->WriteLock(false);
  FCommitLocked = true;
}

void TDIRIDITableManager::UnlockAfterCommit(bool ReleaseLocks) noexcept {
  if (!FCommitLocked) return;
  FCommitLocked = false;
  try {
    FTableLockManager->WriteUnlock(ReleaseLocks);
  } catch (...) {
    // The lock goes with the file at the latest.
  }
}

bool TDIRIDITableManager::RollBackTransactionJournal() noexcept {
  const bool Sync = ForceBufferFlush() || FGroupSync;
  const bool Back = FJournal.RollBack(Sync);
  try {
    // The caches hold what was written, or what the transaction changed.
    FreeBuffers(true, true, true);
  } catch (...) {
  }
  return Back;
}

// ---- Recovery ----

bool TDIRIDITableManager::RecoverHotJournal(bool FilesOpen, bool DropCaches) {
  if (!JournalWanted() && !(FilesOpen && FJournal.Attached())) return false;
  if (FJournal.Started()) return false;  // our own group's, still going on
  const std::string Path = FJournal.Attached() ? FJournal.Path() : JournalPath();
  if (!JournalPending(Path)) return false;
  const std::array<std::string, JournalFileCount> Paths{OSPathOf(FDataFile), OSPathOf(FIndexFile),
                                                        OSPathOf(FBlobFile)};
  const TFileShareMode Share = FExclusive && !FilesOpen ? TFileShareMode::Exclusive : TFileShareMode::Shared;
  TJournalRecovery Result = TJournalRecovery::Nothing;
  std::uint64_t Transaction = 0;
  if (!RecoverJournal(Path, Paths, Share, GetEngineManager().MaximumFileSize(), Result, &Transaction)) {
    RaiseTableError(DIRIDI_WRITEERR);
  }
  if (Result == TJournalRecovery::InTransaction) Result = RecoverTransactionOf(Transaction, Share);
  // A journal the table's own writes could not have left is not applied:
  // the table stays as it is, the journal beside it for inspection.
  if (Result == TJournalRecovery::Refused) RaiseTableError(DIRIDI_HEADERCORRUPT);
  // Another table of the transaction is held open exclusively: none is
  // rolled back while it is.
  if (Result == TJournalRecovery::Busy && Transaction != 0) RaiseTableError(DIRIDI_OSEACCES);
  if (Result != TJournalRecovery::RolledBack) return false;
  if (FilesOpen && DropCaches) {
    // What this process cached may be what the dead writer left half done.
    FreeBuffers(false, true, false);
  }
  return true;
}

TJournalRecovery TDIRIDITableManager::RecoverTransactionOf(std::uint64_t Nonce, TFileShareMode Share) {
  const std::string Directory = FilesDirectory();
  std::vector<TTransactionTable> Tables;
  bool Found = false;
  if (!ReadTransactionJournal(Directory, Nonce, Tables, Found)) RaiseTableError(DIRIDI_READERR);
  if (!Found) return TJournalRecovery::Nothing;
  // The other tables' write locks, in the order of their names; this
  // table's own is held by the caller.
  const std::string Own = ExtractFileNameOf(OSPathOf(FDataFile));
  std::vector<std::size_t> Order(Tables.size());
  for (std::size_t I = 0; I < Order.size(); ++I) Order[I] = I;
  std::sort(Order.begin(), Order.end(),
            [&Tables](std::size_t A, std::size_t B) { return Tables[A].LockName < Tables[B].LockName; });
  std::vector<TFileShareMode> Shares(Tables.size(), TFileShareMode::Shared);
  std::vector<TDIRIDITableLockManager*> Taken;
  TDIRIDIDatabaseLockManager* Locks = FDatabaseManager->LockManager();
  const auto Release = [&Taken]() noexcept {
    for (auto It = Taken.rbegin(); It != Taken.rend(); ++It) {
      try {
        (*It)->WriteUnlock(false);
      } catch (...) {
      }
    }
  };
  TJournalRecovery Result = TJournalRecovery::Nothing;
  try {
    for (const std::size_t I : Order) {
      if (Tables[I].Files[JournalDataFile] == Own) {
        Shares[I] = Share;
        continue;
      }
      TDIRIDITableLockManager* Table = Locks != nullptr ? Locks->AddTable(Tables[I].LockName) : nullptr;
      if (Table == nullptr || Table->LockStates().Contains(TDIRIDILockState::lsWriteLocked)) continue;
      Table->WriteLock(false);
      Taken.push_back(Table);
    }
    if (!RecoverTransaction(Directory, Nonce, Tables, Shares, GetEngineManager().MaximumFileSize(), Result)) {
      RaiseTableError(DIRIDI_WRITEERR);
    }
  } catch (...) {
    Release();
    throw;
  }
  Release();
  return Result;
}

void TDIRIDITableManager::RecoverJournalAtOpen() {
  if (!JournalWanted()) return;
  if (!JournalPending(JournalPath())) return;
  if (FExclusive) {
    // Holding the data file exclusively is proof that nobody writes it.
    RecoverHotJournal(false);
    return;
  }
  TDIRIDIDatabaseLockManager* Locks = FDatabaseManager->LockManager();
  TDIRIDITableLockManager* Table = Locks != nullptr ? Locks->AddTable(BaseTableName()) : nullptr;
  if (Table == nullptr) {
    RecoverHotJournal(false);
    return;
  }
  const bool Held = Table->LockStates().Contains(TDIRIDILockState::lsWriteLocked);
  // Waits as for any write lock while another process writes the table or
  // rolls the journal back itself.
  if (!Held) Table->WriteLock(false);
  try {
    RecoverHotJournal(false);
  } catch (...) {
    if (!Held) {
      try {
        Table->WriteUnlock(false);
      } catch (...) {
      }
    }
    throw;
  }
  if (!Held) Table->WriteUnlock(false);
}

void TDIRIDITableManager::RecoverUnderReadLock() {
  FTableLockManager->ReadUnlock();
  FTableLockManager->WriteLock(false);
  try {
    RecoverHotJournal(true);
  } catch (...) {
    try {
      FTableLockManager->WriteUnlock(false);
    } catch (...) {
    }
    throw;
  }
  FTableLockManager->WriteUnlock(false);
  FTableLockManager->ReadLock();
  // The caches go in any case: another process may have rolled back while
  // this one waited.
  FreeBuffers(false, true, false);
}

}  // namespace diridi
