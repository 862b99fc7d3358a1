// The cursor's record, table and semaphore locks and the read and write
// brackets around its accesses of the shared table.
//
// The lock state itself is the table manager's (one per table of a
// database, shared by the database's cursors); the cursor decides when a
// lock is skipped and brings its own view up to date when taking a lock
// shows that another user changed the table.
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/cursor_steps.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/locks/table_lock_manager.h"

namespace diridi {
namespace {

// Whether the table manager counts a lock-file lock of the table already
// (a read lock taken by an enclosing bracket, the write or a transaction
// lock): a read lock a call takes then is not that call's to give back.
bool HoldsTableBracket(TDIRIDITableManager& Manager) {
  TDIRIDITableLockManager* Locks = Manager.TableLockManager();
  return Locks != nullptr && !Locks->LockStates().Empty();
}

}  // namespace

void TDIRIDICursor::RefreshAfterLock(bool Changed, bool Force) {
  if (!(Changed || Force || PerformChangeDetection())) return;
  SynchLastUpdateStamps();
  RefreshRangeAndFilters();
  // The current record is put back in its place in the refreshed view.
  if (FIndexPos != NoIndexPos) RepositionCurrentRecord();
}

// ---- Record locks ----

[[gnu::hot]] void TDIRIDICursor::LockRecord(Integer RecordToLock) {
  if (FTableManager == nullptr) [[unlikely]] CheckOpen();
  const bool Remote = IsRemote();
  // A record the table does not have (the slot an append takes next, one
  // past the last, excepted) is no lock to hold.
  if (!Remote && (RecordToLock < 0 || RecordToLock > FTableManager->PhysicalRecordsUsed() + 1)) {
    RaiseCursorError(DIRIDI_RECLOCKFAILED);
  }
  if (LocksSkipped()) return;
  if (Remote) {
    // The server took the lock within the read that asked for it.
    FTableManager->LockRecord(RecordToLock == 0 ? FCurRecordNumber : RecordToLock);
    return;
  }
  if (RecordToLock == 0) RecordToLock = FCurRecordNumber;
  const bool Bracketed = HoldsTableBracket(*FTableManager);
  // The table manager reads the table's stamps under the read lock it takes
  // for the lock, and leaves that lock held; the refresh reads under it too.
  const bool Changed = FTableManager->LockRecord(RecordToLock);
  if (Changed || PerformChangeDetection()) [[unlikely]] {
    try {
      RefreshAfterLock(true);
    } catch (...) {
      if (!Bracketed) FTableManager->ReadUnlockTable();
      throw;
    }
  }
  if (!Bracketed) FTableManager->ReadUnlockTable();
}

[[gnu::hot]] void TDIRIDICursor::UnlockRecord(Integer RecordToUnlock, bool NoRemoteCall) {
  if (FTableManager == nullptr) [[unlikely]] CheckOpen();
  if (LocksSkipped()) return;
  if (IsRemote() && !NoRemoteCall) RemoteUnlockRecord(RecordToUnlock);
  FTableManager->UnlockRecord(RecordToUnlock);
}

bool TDIRIDICursor::RecordIsLocked() const {
  return FTableManager != nullptr && FTableManager->RecordIsLocked(FCurRecordNumber);
}

Integer TDIRIDICursor::TableDataUpdateStamp() const {
  return FTableManager != nullptr ? FTableManager->LastDataUpdateStamp() : 0;
}

bool TDIRIDICursor::LockCurrentForChange(const Byte* RecordBuffer, const Integer* ReadStamp) {
  // The before-image a later modification compares with.
  FLastRecord->Copy(*FCurrentRecord);
  const bool Pessimistic = SessionManager()->LockProtocol() == 0;
  const Integer Locked = FCurRecordNumber;
  if (Pessimistic) LockRecord(0);
  if (FExclusive) return true;
  // The caller's copy must still be what the table holds. Nothing written
  // since the caller read it (by any cursor here, nor by another user,
  // whose change the lock took in) leaves the cursor's record as read.
  const bool Unchanged = ReadStamp != nullptr && *ReadStamp == FTableManager->LastDataUpdateStamp() &&
                         FCurRecordNumber == Locked;
  if (!Unchanged) RefreshCurrentRecord(0);
  // Without a buffer of the caller's, the copy is the cursor's own.
  const Byte* Copy = RecordBuffer != nullptr ? RecordBuffer : FLastRecord->Buffer();
  if (FCurRecordNumber != Locked || GetRecordStatus(FCurrentRecord->Buffer()) == RecordStatusFree ||
      GetRecordHash(Copy) != GetRecordHash(FCurrentRecord->Buffer())) {
    if (Pessimistic) UnlockRecord(Locked, true);
    RaiseCursorError(DIRIDI_KEYORRECDELETED);
  }
  return !Unchanged;
}

Word TDIRIDICursor::LockCurrentRecordAsRead(Byte* RecordBuffer, Integer ReadStamp) {
  CheckOpen();
  if (IsRemote()) return RemoteGetCurrentRecord(RecordBuffer, true);
  TDIRIDITableReadBracket Read(*this);
  // A record not read again is the caller's copy already.
  if (FCurRecordNumber != 0 && !LockCurrentForChange(RecordBuffer, &ReadStamp) && CurrentRecordInto(nullptr) == 0) {
    return 0;
  }
  return CurrentRecordInto(RecordBuffer);
}

// ---- The table lock ----

void TDIRIDICursor::LockTable() {
  CheckOpen();
  if (LocksSkipped()) return;
  if (IsRemote()) return RemoteLockTable();
  RefreshAfterLock(FTableManager->LockTable());
}

void TDIRIDICursor::UnlockTable() {
  CheckOpen();
  if (LocksSkipped()) return;
  if (IsRemote()) return RemoteUnlockTable();
  FTableManager->UnlockTable();
}

bool TDIRIDICursor::TableIsLocked() const {
  return FTableManager != nullptr && FTableManager->TableIsLocked();
}

// ---- Semaphores (also on an exclusive cursor: they are the users') ----

bool TDIRIDICursor::LockSemaphore(Integer SemaphoreToLock) {
  CheckOpen();
  if (IsRemote()) return RemoteLockSemaphore(SemaphoreToLock);
  return FTableManager->LockSemaphore(SemaphoreToLock);
}

bool TDIRIDICursor::UnlockSemaphore(Integer SemaphoreToUnlock) {
  CheckOpen();
  if (IsRemote()) return RemoteUnlockSemaphore(SemaphoreToUnlock);
  return FTableManager->UnlockSemaphore(SemaphoreToUnlock);
}

// ---- Read and write brackets ----

void TDIRIDICursor::ReadLockTable() {
  if (LocksSkipped() || FTableManager == nullptr) return;
  // A callback filter's answers may have changed with anything outside
  // the table, so its view is refreshed on every read.
  RefreshAfterLock(FTableManager->ReadLockTable(), HasActiveCallbackFilter());
}

void TDIRIDICursor::ReadUnlockTable() {
  if (LocksSkipped() || FTableManager == nullptr || FHoldTableRead) return;
  FTableManager->ReadUnlockTable();
}

void TDIRIDICursor::EndHeldTableRead() {
  if (!FHoldTableRead) return;
  FHoldTableRead = false;
  ReadUnlockTable();
}

void TDIRIDICursor::WriteLockTable() {
  if (LocksSkipped() || FTableManager == nullptr) return;
  if (FTableManager->WriteLockTable() || PerformChangeDetection()) [[unlikely]] RefreshAfterLock(true);
}

void TDIRIDICursor::WriteUnlockTable() {
  if (LocksSkipped() || FTableManager == nullptr) return;
  FTableManager->WriteUnlockTable();
}

bool TDIRIDICursor::ReadLockTableChanged() {
  // A strict session read-locks the table for the whole bracket already.
  if (LocksSkipped() || FTableManager == nullptr || SessionManager()->StrictChangeDetection()) return false;
  // The lock stays held until the bracket around the read ends: what is
  // read next is then what the table holds.
  return FTableManager->ReadLockTable();
}

}  // namespace diridi
