// TDIRIDITableLockManager: one slot of a database's lock file, and the locks
// of that one table between processes.
//
// The slot names a table; its number (1 .. 4,096) is the table's TableID,
// which places the table's locks on the lock file (database_lock_manager.h
// draws the whole map):
//
//   read and write region  ReadLockByte - TableID x 65,535, 65,535 bytes
//                          (a reader holds one byte of it, a writer all)
//   transaction byte       TransLockByte - TableID, 1 byte
//
// The object remembers which of these locks it holds (LockStates). Two
// sources feed that set: the locks this object took itself (HeldStates),
// and the marks a database-wide lock puts on every table of the database
// (the database transaction lock marks lsTransLocked, the database write
// lock lsWriteLocked) because its bytes already cover the table's. Either
// kind makes the table count as locked: ReadLock, WriteLock and TransLock
// then take nothing. An unlock gives back only what this object took; the
// marks go with the database lock.
//
// Every wait polls until the engine manager's time limit for its kind
// (ReadLockTimeout, WriteLockTimeout, TransLockTimeout, in seconds); a lock
// not had in time raises its error, a release the OS refuses raises the
// unlock error. The held state changes only after the OS call succeeded.
//
// Owned and created by its database lock manager, one per slot, and used by
// that database's thread only (its table manager and its transactions).
#pragma once

#include <initializer_list>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/storage/files/engine_files.h"

namespace diridi {

class TDIRIDIDatabaseLockManager;

enum class TDIRIDILockState : Byte { lsReadLocked, lsWriteLocked, lsTransLocked };

// A set of lock states.
class TDIRIDILockStates {
 public:
  constexpr TDIRIDILockStates() = default;
  constexpr TDIRIDILockStates(std::initializer_list<TDIRIDILockState> States) {
    for (TDIRIDILockState State : States) Include(State);
  }
  constexpr bool Contains(TDIRIDILockState State) const { return (FBits & Bit(State)) != 0; }
  constexpr void Include(TDIRIDILockState State) { FBits = static_cast<Byte>(FBits | Bit(State)); }
  constexpr void Exclude(TDIRIDILockState State) { FBits = static_cast<Byte>(FBits & ~Bit(State)); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TDIRIDILockStates operator|(TDIRIDILockStates Other) const {
    TDIRIDILockStates Result;
    Result.FBits = static_cast<Byte>(FBits | Other.FBits);
    return Result;
  }
  constexpr bool operator==(const TDIRIDILockStates&) const = default;

 private:
  static constexpr Byte Bit(TDIRIDILockState State) {
    return static_cast<Byte>(1u << static_cast<unsigned>(State));
  }
  Byte FBits = 0;
};

class TDIRIDITableLockManager : public TDIRIDIBaseObject {
 public:
  TDIRIDITableLockManager(TDIRIDIDatabaseLockManager* LockManager, Integer TableID,
                          const AnsiString& TableName);
  ~TDIRIDITableLockManager() override;
  TDIRIDITableLockManager(const TDIRIDITableLockManager&) = delete;
  TDIRIDITableLockManager& operator=(const TDIRIDITableLockManager&) = delete;

  // The shared read lock. True when this call took it; false when this
  // object already counts a read, write or transaction lock (nothing is
  // taken then). Raises 10225 when it cannot be had in time.
  bool ReadLock();
  // Gives back the read lock when this object took one; 10226 on failure.
  void ReadUnlock();
  // While this object holds the read lock: what this process's readers of
  // the table left on the lock they share (Known false when nothing), and
  // leaving one there (database_lock_manager.h).
  const TDIRIDIReaderNote& ReadNote() const { return FReadNote; }
  void SetReadNote(const TDIRIDIReaderNote& Note);
  // The exclusive write lock, after the transaction byte when TransLock is
  // true and the table does not count one yet. True exactly when this call
  // took the transaction byte; nothing happens (false) when the table
  // already counts a write lock. When the write region cannot be had, a
  // transaction byte this call took is given back and 10227 raised, the
  // states as before the call.
  [[gnu::hot]] bool WriteLock(bool TransLock);
  // Gives back the write region, then with TransUnlock the transaction
  // byte, each only when this object took it; 10228 on failure.
  [[gnu::hot]] void WriteUnlock(bool TransUnlock);
  // The transaction byte. True when this call took it, false when the
  // table already counts a transaction lock; 10229 when it cannot be had.
  bool TransLock();
  // Gives back the transaction byte when this object took it; 10230.
  void TransUnlock();

  // Sets or clears the mark that a database-wide lock covers this table
  // (lsTransLocked for the database transaction lock, lsWriteLocked for the
  // database write lock). The database lock manager marks every slot; a
  // table manager that joins a running database transaction marks its own.
  void SetDatabaseLockMark(TDIRIDILockState State, bool Marked);

  // Appends the slot's bytes: a length byte and that many characters of
  // the name (at most 255).
  void WriteSlot(std::vector<Byte>& Buffer) const;

  TDIRIDIDatabaseLockManager* LockManager() const { return FLockManager; }
  Integer TableID() const { return FTableID; }
  const AnsiString& TableName() const { return FTableName; }
  // Every lock the table counts as held through this object.
  TDIRIDILockStates LockStates() const { return FHeldStates | FDatabaseMarks; }
  // The locks this object took itself and must give back.
  TDIRIDILockStates HeldStates() const { return FHeldStates; }
  Word ReadLockSlot() const { return FReadLockSlot; }

  // Gives back whatever this object still holds, raising nothing: used when
  // the database lock manager goes, so that no lock outlives its owner.
  void ReleaseAll() noexcept;

 private:
  [[noreturn, gnu::cold, gnu::noinline]] void Fail(Word ErrorCode) const;
  // WriteLock and WriteUnlock beyond their usual case: the waits for a
  // range somebody holds (Taken: the ranges the one try at both got, -1
  // when none was made), and the releases one by one (Released: what the
  // one call for both gave back, -1 when none was made).
  [[gnu::cold, gnu::noinline]] bool WaitForWriteLock(bool TransLock, Integer Taken);
  [[gnu::cold, gnu::noinline]] void ReleaseWriteLock(bool Write, bool Trans, Integer Released);

  TDIRIDIDatabaseLockManager* const FLockManager;
  const Integer FTableID;
  AnsiString FTableName;
  // The table's bytes on the lock file, fixed by the engine's lock layout:
  // the read and write region and the transaction byte.
  const LargeInt FRegionStart;
  const LargeInt FRegionLength;
  const LargeInt FTransByte;
  // The transaction byte and the write region in the order a writer takes
  // them, and in the order it gives them back.
  const TDIRIDIByteRange FWriteRanges[2];
  const TDIRIDIByteRange FWriteReleases[2];
  TDIRIDILockStates FHeldStates;
  TDIRIDILockStates FDatabaseMarks;
  Word FReadLockSlot = 0;
  TDIRIDIReaderNote FReadNote;
};

}  // namespace diridi
