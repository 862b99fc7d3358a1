// TDIRIDIDatabaseLockManager: the lock file of one local database, and the
// locks between the processes (and the sessions of one process) that share
// the database.
//
// The lock file, "diridi.lck" unless the engine manager names another, sits
// in the database directory (in the memory registry for the in-memory
// database). Its contents number the tables: every table that has been
// opened shared gets a slot, and the slot's number is the table's TableID.
// Slots are only appended, at most 4,096. Little-endian:
//
//   offset  size    field
//   0       4       update count: +1 on every rewrite, 2,147,483,647 -> 1
//   4       4       L = length of the slot area + 4
//   8       L - 4   slots: a length byte n, then n characters of the table
//                   name (no directory, no extension; at most 255)
//
// A rewrite puts the slot area down first and the two counts last, so a
// writer that dies half-way leaves the old counts over a list whose known
// part is intact. A reader skips an unchanged list (same update count and
// same L) and reads only the slots beyond those it holds.
//
// The file's byte range far beyond its end carries the locks (the engine
// manager's lock layout; T is a TableID, s a reader's random byte 1..65,534):
//
//   lock                      first byte                       length
//   lock-file read            FileLockByte - FileLockRange + s - 1    1
//   lock-file write           FileLockByte - FileLockRange       65,535
//   database transaction      TransLockByte - TransLockRange      4,096
//   table transaction         TransLockByte - T                       1
//   table read                ReadLockByte - T x 65,535 + s - 1       1
//   table write               WriteLockByte - T x 65,535         65,535
//   database write            WriteLockByte - TransWriteLockRange 268,431,360
//
// The database locks are exactly the union of the table locks of their
// kind, so a database lock and a table lock of one kind exclude each other;
// a reader's byte lies inside its table's write region, so readers share a
// table and a writer excludes them all. Between processes these are the OS
// layer's open-file-description locks; within a process the shared file
// object's lock table makes two sessions' lock managers exclude each other
// in the same way (except that the readers of one table in this process
// share one byte of a disk lock file: physical_file.h). A process that
// dies loses its locks with its files.
//
// A lock manager whose lock file can only be read (or not be had at all
// because the OS refuses writing there) is ReadOnly: it takes no locks,
// every lock call succeeds at once, and it writes nothing; its database is
// read-only. Any other failure to open or create the lock file is raised.
//
// Owned by one local database manager (TDIRIDILockFileOwner), which creates
// and opens it and frees it with itself; it owns its table lock managers.
// One thread at a time (the database's session) uses it.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/locks/lock_file_owner.h"
#include "engine/storage/locks/table_lock_manager.h"

namespace diridi {

// The most slots a lock file holds: the lock layout has room for TableIDs
// 1 .. 4,096 only.
inline constexpr Integer DIRIDI_MAX_LOCK_FILE_SLOTS = 4096;

class TDIRIDIDatabaseLockManager : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDIDatabaseLockManager(TDIRIDILockFileOwner* Owner);
  // Gives back every lock still held through this manager or its table
  // lock managers, then closes the lock file.
  ~TDIRIDIDatabaseLockManager() override;
  TDIRIDIDatabaseLockManager(const TDIRIDIDatabaseLockManager&) = delete;
  TDIRIDIDatabaseLockManager& operator=(const TDIRIDIDatabaseLockManager&) = delete;

  // Opens the lock file, creating it when missing; sets ReadOnly. The first
  // opener of an empty lock file gives every table the owner lists a slot,
  // in the owner's order, under the lock-file write lock; other openers read
  // the slots under the lock-file read lock.
  void Open();

  // The table's lock manager, its slot appended when missing (matched
  // without regard to case or surrounding blanks). Runs under the lock-file
  // write lock and reads the slots other processes added first. 9480 when
  // the lock file holds 4,096 slots already.
  TDIRIDITableLockManager* AddTable(const AnsiString& TableName);
  // The index (from 0) of the held slot of that name, or -1. Reads nothing.
  Integer FindTable(const AnsiString& TableName) const;
  // 9480 when no slot is left.
  void CheckTableLimit() const;

  // The database transaction lock (10229 when not had within the engine
  // manager's TransLockTimeout, 10230 when not released); it marks every
  // table lsTransLocked while held.
  void TransLockDatabase();
  void TransUnlockDatabase();
  // The database write lock (10229 within WriteLockTimeout / 10230); it
  // marks every table lsWriteLocked while held.
  void TransWriteLockDatabase();
  void TransWriteUnlockDatabase();

  // Lock primitives of the table lock managers. Timeout is in seconds and
  // counts from the first refusal. LockReaderByte draws a random byte Slot
  // (1 .. 65,534) of the region at RegionStart and draws again after each
  // refusal; the caller keeps Slot for UnlockReaderByte. False when the
  // lock was not had in time or the release was refused; always true when
  // ReadOnly.
  // The readers of a region in this process may share one byte
  // (engine_files.h): Slot is then the shared one, and Note, when given,
  // what the readers left on it.
  bool LockReaderByte(Word& Slot, Word Timeout, LargeInt RegionStart, TDIRIDIReaderNote* Note = nullptr);
  bool UnlockReaderByte(Word Slot, LargeInt RegionStart);
  // Leaves Note on the region's reader lock, which the caller holds.
  void SetReaderNote(LargeInt RegionStart, const TDIRIDIReaderNote& Note);
  bool LockRange(Word Timeout, LargeInt Length, LargeInt Offset);
  bool UnlockRange(LargeInt Length, LargeInt Offset);
  // One try at each of Count ranges in turn, then one release of each in
  // turn, with one call to the lock file: the number done before the first
  // refusal (Count when ReadOnly). Ranges locked before a refusal stay
  // held.
  Integer TryLockRanges(const TDIRIDIByteRange* Ranges, Integer Count);
  Integer UnlockRanges(const TDIRIDIByteRange* Ranges, Integer Count);

  AnsiString ProperDatabaseName() const { return FOwner->ProperDatabaseName(); }
  TDIRIDILockFileOwner* DatabaseManager() const { return FOwner; }
  TDIRIDIEngineFile& LockFile() { return FLockFile; }
  bool ReadOnly() const { return FReadOnly; }
  Integer UpdateCount() const { return FUpdateCount; }
  Word LockSlot() const { return FLockSlot; }
  // The held slots, in slot order (TableID = index + 1).
  Integer TableLockManagerCount() const { return static_cast<Integer>(FTableLockManagers.size()); }
  TDIRIDITableLockManager* TableLockManager(Integer Index) const {
    return FTableLockManagers[static_cast<std::size_t>(Index)].get();
  }

 private:
  class TLockFileLock;

  // The lock file open (true), or the OS refuses writing there (false).
  bool OpenOrCreateLockFile();
  // 0, or the negated engine code of the failure with the OS error pending.
  Integer CreateLockFileExclusively();

  void ReadLockLockFile();
  void ReadUnlockLockFile();
  void WriteLockLockFile();
  void WriteUnlockLockFile();

  // ReadSlots takes in what other writers added; ReadOrFillSlots (under
  // the lock-file write lock) also fills an empty lock file from the
  // owner's table list; WriteSlots rewrites the file. Reads and writes run
  // under the file's section, since its handles share one OS position.
  void ReadSlots();
  void ReadOrFillSlots();
  void WriteSlots();
  // A table lock manager for the next slot (no bytes written).
  TDIRIDITableLockManager* TakeSlot(const AnsiString& TableName);
  // TakeSlot, and the slot added to the buffer.
  void AppendTable(const AnsiString& TableName);
  LargeInt LockFileSize();
  [[noreturn]] void LockFileCorrupt();

  void MarkTables(TDIRIDILockState State, bool Marked);
  [[noreturn]] void RaiseDatabaseError(Word ErrorCode) const;

  TDIRIDILockFileOwner* const FOwner;
  TDIRIDIEngineFile FLockFile;
  // L (4 bytes, little-endian) followed by the slot area, as in the file.
  std::vector<Byte> FLockFileBuffer;
  Integer FUpdateCount = 0;
  Word FLockSlot = 0;
  std::vector<std::unique_ptr<TDIRIDITableLockManager>> FTableLockManagers;
  // Upper-cased, trimmed slot name -> index in FTableLockManagers.
  std::unordered_map<AnsiString, Integer> FTableIndex;
  bool FReadOnly = false;
  bool FDatabaseTransLocked = false;
  bool FDatabaseWriteLocked = false;
};

}  // namespace diridi
