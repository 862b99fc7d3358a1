/*
 * Takes and gives back one table's byte-range locks, passing each request to the database lock
 * manager with offsets the constructor works out once. Taking a lock first asks LockStates, which
 * also counts database-wide marks, while giving back looks at FHeldStates alone, so a mark never
 * leads to an unlock of bytes this object did not take. Writers take the transaction byte before
 * the region and release in the opposite order. The usual cases of WriteLock and WriteUnlock
 * finish in one call for both ranges; the rest goes to WaitForWriteLock and ReleaseWriteLock.
 * Failures leave through Fail, which does not return.
 */
#include "engine/storage/locks/table_lock_manager.h"

#include <algorithm>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/engine_files.h"
#include "engine/storage/locks/database_lock_manager.h"

namespace diridi {

namespace {

// A slot stores its name's length in one byte, so 255 is the largest length it can express.
constexpr std::size_t kLongestSlotName = 255;

}  // namespace

// Regions run downwards from ReadLockByte: with a range of 65,535, table 1 starts 65,535 below it
// and table 2 starts 131,070 below. The two range arrays copy FTransByte, FRegionStart and
// FRegionLength, so those members must stay declared before them.
TDIRIDITableLockManager::TDIRIDITableLockManager(TDIRIDIDatabaseLockManager* LockManager,
                                                 Integer TableID, const AnsiString& TableName)
    : FLockManager(LockManager),
      FTableID(TableID),
      FTableName(TableName.substr(0, kLongestSlotName)),
      FRegionStart(GetEngineManager().ReadLockByte() - LargeInt{TableID} * GetEngineManager().ReadLockRange()),
      FRegionLength(GetEngineManager().WriteLockRange()),
      FTransByte(GetEngineManager().TransLockByte() - TableID),
      FWriteRanges{{FTransByte, 1}, {FRegionStart, FRegionLength}},
      FWriteReleases{{FRegionStart, FRegionLength}, {FTransByte, 1}} {}

// Gives back no lock itself; ReleaseAll has to run before, while the database lock manager can
// still be called.
TDIRIDITableLockManager::~TDIRIDITableLockManager() = default;

void TDIRIDITableLockManager::Fail(Word ErrorCode) const {
  const AnsiString Database = FLockManager->ProperDatabaseName();
  // Transaction lock errors name only the database; the read and write ones name the table too.
  const AnsiString Table =
      ErrorCode == DIRIDI_TRANSLOCK || ErrorCode == DIRIDI_TRANSUNLOCK ? AnsiString() : FTableName;
  GetEngineManager().RaiseError(ErrorCode, {}, {}, Database, Table);
}

bool TDIRIDITableLockManager::ReadLock() {
  if (!LockStates().Empty()) return false;
  Word Slot = 0;
  // The slot goes into a local first, so a refused lock leaves FReadLockSlot as it was.
  if (!FLockManager->LockReaderByte(Slot, GetEngineManager().ReadLockTimeout(), FRegionStart, &FReadNote)) {
    Fail(DIRIDI_READLOCK);
  }
  FReadLockSlot = Slot;
  FHeldStates.Include(TDIRIDILockState::lsReadLocked);
  return true;
}

void TDIRIDITableLockManager::ReadUnlock() {
  if (!FHeldStates.Contains(TDIRIDILockState::lsReadLocked)) return;
  // A refused release raises before the state is cleared, so the lock still counts as held and
  // ReleaseAll tries it again.
  if (!FLockManager->UnlockReaderByte(FReadLockSlot, FRegionStart)) Fail(DIRIDI_READUNLOCK);
  FHeldStates.Exclude(TDIRIDILockState::lsReadLocked);
  FReadNote = {};
}

void TDIRIDITableLockManager::SetReadNote(const TDIRIDIReaderNote& Note) {
  if (!FHeldStates.Contains(TDIRIDILockState::lsReadLocked)) return;
  FReadNote = Note;
  FLockManager->SetReaderNote(FRegionStart, Note);
}

bool TDIRIDITableLockManager::WriteLock(bool TransLock) {
  // Mostly the table counts no lock yet and nobody holds either range: one
  // try at both, in their order; the waits only for what it did not get.
  if (TransLock && LockStates().Empty()) {
    // The count follows the array's order: 2 is both, 1 is the transaction byte alone, 0 is
    // neither.
    const Integer Taken = FLockManager->TryLockRanges(FWriteRanges, 2);
    if (Taken == 2) [[likely]] {
      // Overwriting the whole set loses nothing, because LockStates was empty on entry.
      FHeldStates = {TDIRIDILockState::lsTransLocked, TDIRIDILockState::lsWriteLocked};
      return true;
    }
    return WaitForWriteLock(true, Taken);
  }
  return WaitForWriteLock(TransLock, -1);
}

bool TDIRIDITableLockManager::WaitForWriteLock(bool TransLock, Integer Taken) {
  if (LockStates().Contains(TDIRIDILockState::lsWriteLocked)) return false;
  const bool NeedTransByte = TransLock && !LockStates().Contains(TDIRIDILockState::lsTransLocked);
  if (NeedTransByte) {
    // Reached with -1 when the table already counts another lock, such as a read lock, so
    // WriteLock skipped its own try.
    if (Taken < 0) Taken = FLockManager->TryLockRanges(FWriteRanges, 2);
    // With Taken at 1 the byte is already ours and only the region is waited for; with 0 both
    // waits follow, each with its own full time limit.
    if (Taken == 0 && !FLockManager->LockRange(GetEngineManager().WriteLockTimeout(), 1, FTransByte)) {
      Fail(DIRIDI_WRITELOCK);
    }
    FHeldStates.Include(TDIRIDILockState::lsTransLocked);
    if (Taken == 2) {
      FHeldStates.Include(TDIRIDILockState::lsWriteLocked);
      return true;
    }
  }
  if (!FLockManager->LockRange(GetEngineManager().WriteLockTimeout(), FRegionLength, FRegionStart)) {
    // Only a byte this call took goes back: one held before belongs to a
    // transaction that is still running.
    if (NeedTransByte) {
      FLockManager->UnlockRange(1, FTransByte);
      FHeldStates.Exclude(TDIRIDILockState::lsTransLocked);
    }
    Fail(DIRIDI_WRITELOCK);
  }
  FHeldStates.Include(TDIRIDILockState::lsWriteLocked);
  // False here still means the write lock was taken: WriteLock(false) succeeds and returns false.
  return NeedTransByte;
}

void TDIRIDITableLockManager::WriteUnlock(bool TransUnlock) {
  const bool Write = FHeldStates.Contains(TDIRIDILockState::lsWriteLocked);
  const bool Trans = TransUnlock && FHeldStates.Contains(TDIRIDILockState::lsTransLocked);
  Integer Released = -1;
  if (Write && Trans) [[likely]] {
    // Both go with one call, the write region first.
    Released = FLockManager->UnlockRanges(FWriteReleases, 2);
    if (Released == 2) [[likely]] {
      FHeldStates.Exclude(TDIRIDILockState::lsWriteLocked);
      FHeldStates.Exclude(TDIRIDILockState::lsTransLocked);
      return;
    }
  }
  ReleaseWriteLock(Write, Trans, Released);
}

void TDIRIDITableLockManager::ReleaseWriteLock(bool Write, bool Trans, Integer Released) {
  // Released 1 leaves only lsTransLocked recorded, 0 leaves both. Fail then raises, so the single
  // releases below run only when Released is -1.
  if (Released >= 0) {
    // The one call for both stopped short: the write region went at most.
    if (Released >= 1) FHeldStates.Exclude(TDIRIDILockState::lsWriteLocked);
    Fail(DIRIDI_WRITEUNLOCK);
  }
  if (Write) {
    // If this fails, the transaction byte is not tried and stays recorded as held.
    if (!FLockManager->UnlockRange(FRegionLength, FRegionStart)) {
      Fail(DIRIDI_WRITEUNLOCK);
    }
    FHeldStates.Exclude(TDIRIDILockState::lsWriteLocked);
  }
  if (Trans) {
    if (!FLockManager->UnlockRange(1, FTransByte)) Fail(DIRIDI_WRITEUNLOCK);
    FHeldStates.Exclude(TDIRIDILockState::lsTransLocked);
  }
}

bool TDIRIDITableLockManager::TransLock() {
  if (LockStates().Contains(TDIRIDILockState::lsTransLocked)) return false;
  if (!FLockManager->LockRange(GetEngineManager().TransLockTimeout(), 1, FTransByte)) {
    Fail(DIRIDI_TRANSLOCK);
  }
  FHeldStates.Include(TDIRIDILockState::lsTransLocked);
  return true;
}

void TDIRIDITableLockManager::TransUnlock() {
  if (!FHeldStates.Contains(TDIRIDILockState::lsTransLocked)) return;
  if (!FLockManager->UnlockRange(1, FTransByte)) Fail(DIRIDI_TRANSUNLOCK);
  FHeldStates.Exclude(TDIRIDILockState::lsTransLocked);
}

// Marks live apart from FHeldStates, so clearing one cannot drop the record of a lock this object
// took itself.
void TDIRIDITableLockManager::SetDatabaseLockMark(TDIRIDILockState State, bool Marked) {
  if (Marked) {
    FDatabaseMarks.Include(State);
  } else {
    FDatabaseMarks.Exclude(State);
  }
}

void TDIRIDITableLockManager::WriteSlot(std::vector<Byte>& Buffer) const {
  // Keeps the length within its byte: "a" becomes 1 and 'a', and a 300-character name is stored as
  // 255 and its first 255 characters.
  const std::size_t Length = std::min(FTableName.size(), kLongestSlotName);
  Buffer.push_back(static_cast<Byte>(Length));
  Buffer.insert(Buffer.end(), FTableName.begin(),
                FTableName.begin() + static_cast<std::ptrdiff_t>(Length));
}

// Calls the lock manager directly instead of the unlock methods, since those raise on a refusal.
// The states are cleared whatever the outcome, so a second call releases nothing.
void TDIRIDITableLockManager::ReleaseAll() noexcept {
  try {
    if (FHeldStates.Contains(TDIRIDILockState::lsReadLocked)) {
      FLockManager->UnlockReaderByte(FReadLockSlot, FRegionStart);
    }
    if (FHeldStates.Contains(TDIRIDILockState::lsWriteLocked)) {
      FLockManager->UnlockRange(FRegionLength, FRegionStart);
    }
    if (FHeldStates.Contains(TDIRIDILockState::lsTransLocked)) {
      FLockManager->UnlockRange(1, FTransByte);
    }
  } catch (...) {
    // Nothing to report to: the owner is going away.
  }
  FHeldStates = {};
  FDatabaseMarks = {};
  FReadNote = {};
}

}  // namespace diridi
