// The table manager's locks and transactions.
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/journal/journal_recovery.h"
#include "engine/storage/locks/database_lock_manager.h"
#include "engine/storage/locks/lock_wait.h"
#include "engine/storage/locks/table_lock_manager.h"

namespace diridi {

template <typename TTry>
bool TDIRIDITableManager::RetryDataFileLock(TTry&& Try) {
  return RetryLock(SessionManager()->LockRetrySettings(), [this] { return FDatabaseManager->Directory(); }, Try);
}

// ---- Table read and write locks ----

bool TDIRIDITableManager::ReadLockTable() {
  if (FTableLockManager == nullptr || FTableLock) return false;
  if (!FTableLockManager->ReadLock()) return false;
  if (!FIsOpen || IsRemote() || !FDataFile.IsOpen()) return false;
  // This process's readers of the table share one lock between processes
  // (physical_file.h). No writer gets in while it stands, so the stamp one
  // of them read under it is still the file's: when it is the one held
  // here, nothing changed and nothing is read.
  const TDIRIDIReaderNote& Note = FTableLockManager->ReadNote();
  const void* const Source = FDataFile.BaseFile();
  if (Note.Known && Note.Source == Source && !FDataFile.HeaderDirty() && Note.Value == FDataFile.LastUpdateStamp()) {
    return false;
  }
  // A writer moves the data header's stamp before its first write to any
  // of the files: while the stamp stands still, no writer has been here.
  if (!FDataFile.CheckForChanges()) {
    if (!FDataFile.HeaderDirty()) FTableLockManager->SetReadNote({true, FDataFile.LastUpdateStamp(), Source});
    return false;
  }
  // Under the read lock no live process writes the table: a journal there
  // is a dead writer's, rolled back before anything is read.
  if (FJournal.Attached() && !FJournal.Started() && JournalPending(FJournal.Path())) {
    FTableLockManager->SetReadNote({});
    RecoverUnderReadLock();
    return true;
  }
  DropChangedCaches();
  return true;
}

void TDIRIDITableManager::ReadUnlockTable() {
  if (FTableLockManager == nullptr || FTableLock) return;
  FTableLockManager->ReadUnlock();
}

bool TDIRIDITableManager::WriteLockTable() {
  TDIRIDITableLockManager* const Locks = FTableLockManager;
  if (Locks == nullptr || FTableLock) return false;
  const bool Held = Locks->LockStates().Contains(TDIRIDILockState::lsWriteLocked);
  const bool Took = Locks->WriteLock(!FInTransaction);
  // A dead writer's journal is rolled back before this one writes. A table
  // in memory without a journal has none to find (and dies with this
  // process, like any journal of it).
  if (!Held && (FJournal.Attached() || !FDataFile.InMemory()) && RecoverHotJournal(true)) return true;
  // Until the write lock goes nobody else writes the table's files: the
  // data header change detection reads, what this process writes over it,
  // and each file's size as this process leaves it, are what the files
  // hold.
  if (Locks->HeldStates().Contains(TDIRIDILockState::lsWriteLocked) && !Locks->LockManager()->ReadOnly()) {
    KeepDiskState(true);
  }
  if (!Took) return false;
  // A table with a lock file slot is a local one: its files were opened
  // here.
  if (!FIsOpen || !FDataFile.IsOpen() || !FDataFile.CheckForChanges()) return false;
  DropChangedCaches();
  return true;
}

void TDIRIDITableManager::KeepDiskState(bool Keep) {
  // The data header is read under the lock (change detection); every
  // file's header is written over by each flush, and what a header write
  // leaves is kept too, so that the next change's undo need not read it
  // back.
  FDataFile.KeepDiskState(Keep, true);
  FIndexFile.KeepDiskState(Keep, true);
  // A table without BLOB fields never opens its blob file.
  if (HasBlobFields()) FBlobFile.KeepDiskState(Keep, true);
}

void TDIRIDITableManager::WriteUnlockTable() {
  KeepDiskState(false);
  if (FTableLockManager == nullptr || FTableLock) return;
  FTableLockManager->WriteUnlock(!FInTransaction);
}

// ---- Record locks ----

bool TDIRIDITableManager::KeptForTransaction(Integer RecordNum) const {
  // Mostly no lock is kept, and the flag alone answers.
  return FMayKeepRecordLocks && FTransactionRecordLocks.BitSet(RecordNum);
}

bool TDIRIDITableManager::HoldsRecordLock(Integer RecordNum) const {
  return RecordNum == FSoleRecordLock || (FMoreRecordLocks && FRecordLocks.BitSet(RecordNum));
}

void TDIRIDITableManager::MarkRecordLocked(Integer RecordNum, bool WasKept) {
  if (FSoleRecordLock == 0) {
    FSoleRecordLock = RecordNum;
  } else {
    if (RecordNum > FRecordLocks.BitCount()) FRecordLocks.SetBitCount(RecordNum);
    FRecordLocks.SetBit(RecordNum);
    FMoreRecordLocks = true;
  }
  if (WasKept) FTransactionRecordLocks.Remove(RecordNum);
}

void TDIRIDITableManager::UnmarkRecordLocked(Integer RecordNum) {
  if (RecordNum == FSoleRecordLock) {
    FSoleRecordLock = 0;
  } else if (FMoreRecordLocks) {
    FRecordLocks.ClearBit(RecordNum);
    if (FRecordLocks.Empty()) FMoreRecordLocks = false;
  }
}

Integer TDIRIDITableManager::AnyRecordLock() const {
  if (FSoleRecordLock != 0) return FSoleRecordLock;
  Integer Record = 0;
  if (FMoreRecordLocks && FRecordLocks.NextBitSet(Record)) return Record;
  return 0;
}

bool TDIRIDITableManager::LockAnyRecord(Integer RecordToLock, bool SoleRefused) {
  if (SoleRefused) {
    // Under the lock-file lock the first try was made in line.
    bool Changed = false;
    if (!WaitForRecordLock(RecordToLock, Changed)) RaiseTableError(DIRIDI_RECLOCKFAILED);
    FSoleRecordLock = RecordToLock;
    return Changed;
  }
  if (FTableLock || FTransactionTableLock) return false;
  if (RecordToLock <= 0 || HoldsRecordLock(RecordToLock)) {
    RaiseTableError(DIRIDI_RECLOCKFAILED);
  }
  bool Changed = false;
  // A lock kept for the transaction is still held: no new physical lock.
  // Under a lock-file lock of the table (the write lock of an append,
  // mostly) there is no read lock to take; a table with such a lock is a
  // local one.
  const bool Bracketed = FTableLockManager != nullptr && !FTableLockManager->LockStates().Empty();
  const bool Kept = KeptForTransaction(RecordToLock);
  if (!Kept && (Bracketed || !IsRemote())) {
    if (!Bracketed && !SessionManager()->StrictChangeDetection()) Changed = ReadLockTable();
    if (!FDataFile.LockRecord(RecordToLock) && !WaitForRecordLock(RecordToLock, Changed)) {
      RaiseTableError(DIRIDI_RECLOCKFAILED);
    }
    // The read lock came back before the try that succeeded; it stays held
    // for the caller.
  }
  MarkRecordLocked(RecordToLock, Kept);
  return Changed;
}

bool TDIRIDITableManager::WaitForRecordLock(Integer RecordToLock, bool& Changed) {
  // The read lock goes while we wait, so that the holder of the record can
  // still write the table and let it go. The first try was the caller's.
  ReadUnlockTable();
  const TDIRIDILockRetrySettings Settings = SessionManager()->LockRetrySettings();
  const TDIRIDIWatchedWait Watched([this] { return FDatabaseManager->Directory(); });
  for (Integer Retry = 0; Retry < Settings.LockRetries; ++Retry) {
    if (!Watched.Sleep(Settings.LockWait)) return false;
    if (ReadLockTable()) Changed = true;
    if (FDataFile.LockRecord(RecordToLock)) return true;
    ReadUnlockTable();
  }
  return false;
}

void TDIRIDITableManager::UnlockAnyRecord(Integer RecordToUnlock) {
  if (FTableLock || FTransactionTableLock) return;
  const bool Held = RecordToUnlock > 0 && HoldsRecordLock(RecordToUnlock);
  // Taking a lock drops the record from those kept for the transaction: a
  // held lock is never kept as well.
  const bool Kept = !Held && RecordToUnlock > 0 && KeptForTransaction(RecordToUnlock);
  if (!Held && !Kept) RaiseTableError(DIRIDI_UNLOCKFAILED);
  if (FInTransaction) {
    FTransactionRecordLocks.Add(RecordToUnlock);
    FMayKeepRecordLocks = true;
  } else {
    // A table with a lock file slot is a local one.
    const bool Local = FTableLockManager != nullptr || !IsRemote();
    if (Local && !FDataFile.UnlockRecord(RecordToUnlock)) RaiseTableError(DIRIDI_UNLOCKFAILED);
    if (Kept) FTransactionRecordLocks.Remove(RecordToUnlock);
  }
  if (Held) UnmarkRecordLocked(RecordToUnlock);
}

void TDIRIDITableManager::UnlockAll(bool TransactionLocks) {
  if (TransactionLocks) {
    if (FMayKeepRecordLocks && !FTableLock && !FTransactionTableLock && !FInTransaction) {
      ReleaseKeptRecordLocks();
    } else {
      // Each unlock clears its own bit only: the search goes on above it.
      Integer Record = 0;
      while (FMayKeepRecordLocks && FTransactionRecordLocks.NextBitSet(Record)) UnlockRecord(Record);
    }
    FMayKeepRecordLocks = false;
  } else {
    // Each unlock takes its record out of the held ones.
    for (Integer Record = AnyRecordLock(); Record != 0; Record = AnyRecordLock()) UnlockRecord(Record);
  }
  if (TransactionLocks ? FTransactionTableLock : FTableLock) UnlockTable();
}

void TDIRIDITableManager::ReleaseKeptRecordLocks() {
  // The locks a transaction kept, each released in the data file, and the
  // set emptied at once rather than bit by bit (an UPDATE of many rows keeps
  // one lock per row). A record locked again since is held, not kept.
  // A remote table's locks are the server's: only the set is emptied.
  if (FTableLockManager != nullptr || !IsRemote()) {
    for (const auto& [First, Last] : FTransactionRecordLocks.Runs()) {
      const Integer Released = FDataFile.UnlockRecords(First, Last);
      if (Released == Last - First + 1) continue;
      // Those released so far are kept no more; the rest stay for a retry.
      FTransactionRecordLocks.RemoveBelow(First + Released);
      RaiseTableError(DIRIDI_UNLOCKFAILED);
    }
  }
  FTransactionRecordLocks.Clear();
}

bool TDIRIDITableManager::HoldsLocks() const {
  return AnyRecordLock() != 0 || FTableLock || FTransactionTableLock ||
         (FMayKeepRecordLocks && !FTransactionRecordLocks.Empty()) || !FSemaphoreLocks.Empty() ||
         (FTableLockManager != nullptr && !FTableLockManager->HeldStates().Empty());
}

bool TDIRIDITableManager::SeesTableAsStored() {
  if (!FIsOpen || IsRemote() || !FDataFile.IsOpen()) return false;
  if (FExclusive || FInTransaction || (FTableLockManager != nullptr && !FTableLockManager->HeldStates().Empty())) {
    return true;
  }
  return FDataFile.HeaderIsStored();
}

bool TDIRIDITableManager::RecordIsLocked(Integer RecordNum) const {
  return RecordNum > 0 && HoldsRecordLock(RecordNum);
}

// ---- The table lock ----

bool TDIRIDITableManager::LockTable() {
  if (FTableLock || AnyRecordLock() != 0 ||
      (FMayKeepRecordLocks && !FTransactionRecordLocks.Empty())) {
    RaiseTableError(DIRIDI_LOCKED);
  }
  bool Changed = false;
  if (!FTransactionTableLock && !IsRemote()) {
    if (!RetryDataFileLock([&] { return FDataFile.LockTable(); })) RaiseTableError(DIRIDI_LOCKED);
    // A lock file lock held already keeps other writers out: nothing can
    // have changed since it was taken.
    if (FTableLockManager == nullptr || FTableLockManager->LockStates().Empty()) {
      Changed = PerformChangeDetection();
    }
  }
  FTableLock = true;
  return Changed;
}

void TDIRIDITableManager::UnlockTable() {
  if (!FTableLock && !FTransactionTableLock) RaiseTableError(DIRIDI_UNLOCKFAILED);
  if (FInTransaction) {
    FTransactionTableLock = true;
  } else {
    if (!IsRemote() && !FDataFile.UnlockTable()) RaiseTableError(DIRIDI_UNLOCKFAILED);
    FTransactionTableLock = false;
  }
  FTableLock = false;
}

// ---- Semaphores ----

bool TDIRIDITableManager::LockSemaphore(Integer SemaphoreToLock) {
  if (SemaphoreToLock < 1 || SemaphoreToLock > GetEngineManager().SemaphoreLockRange()) return false;
  if (!IsRemote() && !RetryDataFileLock([&] { return FDataFile.LockSemaphore(SemaphoreToLock); })) {
    return false;
  }
  FSemaphoreLocks.SetBit(SemaphoreToLock);
  return true;
}

bool TDIRIDITableManager::UnlockSemaphore(Integer SemaphoreToUnlock) {
  if (SemaphoreToUnlock < 1 || SemaphoreToUnlock > GetEngineManager().SemaphoreLockRange()) {
    return false;
  }
  if (!IsRemote() && !FDataFile.UnlockSemaphore(SemaphoreToUnlock)) return false;
  FSemaphoreLocks.ClearBit(SemaphoreToUnlock);
  return true;
}

bool TDIRIDITableManager::SemaphoreIsLocked(Integer Semaphore) const {
  return Semaphore > 0 && FSemaphoreLocks.BitSet(Semaphore);
}

void TDIRIDITableManager::UnlockAllSemaphores() {
  Integer Semaphore = 0;
  while (FSemaphoreLocks.NextBitSet(Semaphore)) {
    // A semaphore the OS will not release stays marked; go on past it.
    UnlockSemaphore(Semaphore);
  }
}

// ---- Transactions ----

bool TDIRIDITableManager::RestrictedTransactions() const {
  return FDatabaseManager->RestrictedTransaction();
}

void TDIRIDITableManager::StartTransaction() {
  if (FReadOnly || FInTransaction) return;
  if (FIsOpen && !IsRemote()) {
    // What an exclusive table cached before must not be taken back by a
    // rollback.
    if (FExclusive) FlushBuffers(false, false, false, false, false);
    if (RestrictedTransactions()) {
      if (FTableLockManager != nullptr && FTableLockManager->TransLock()) PerformChangeDetection();
    } else {
      if (FTableLockManager != nullptr) {
        FTableLockManager->SetDatabaseLockMark(TDIRIDILockState::lsTransLocked, true);
      }
      PerformChangeDetection();
    }
  }
  FInTransaction = true;
}

void TDIRIDITableManager::RollbackTransaction() {
  if (FReadOnly || !FInTransaction) return;
  FInTransaction = false;
  if (FIsOpen && !IsRemote()) FreeBuffers(true, true, false);
  UnlockAll(true);
  if (FIsOpen && !IsRemote() && RestrictedTransactions() && FTableLockManager != nullptr) {
    FTableLockManager->TransUnlock();
  }
}

void TDIRIDITableManager::CommitLocal(bool ForceFlush, bool ReleaseLocks) {
  // A commit over several tables holds every table's lock already.
  const bool Restricted = RestrictedTransactions() && FTableLockManager != nullptr && !FCommitLocked;
  if (Restricted) FTableLockManager->WriteLock(false);
  try {
    FlushBuffers(ReleaseLocks, false, false, false, ForceFlush);
  } catch (...) {
    if (Restricted) {
      try {
        FTableLockManager->WriteUnlock(false);
      } catch (...) {
      }
    }
    throw;
  }
  // The transaction byte goes with the write lock only when the
  // transaction ends.
  if (Restricted) FTableLockManager->WriteUnlock(ReleaseLocks);
}

void TDIRIDITableManager::CommitTransaction(bool ForceFlush, bool ReleaseLocks) {
  if (FReadOnly || !FInTransaction) return;
  FInTransaction = false;
  if (FIsOpen && !IsRemote()) {
    try {
      CommitLocal(ForceFlush, ReleaseLocks);
    } catch (...) {
      // Nothing is lost: what was not written is still in the caches, and
      // the transaction stays open for another commit or a rollback.
      FInTransaction = true;
      throw;
    }
  }
  if (ReleaseLocks) {
    UnlockAll(true);
  } else {
    FInTransaction = true;
  }
}

}  // namespace diridi
