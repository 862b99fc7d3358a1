// TDIRIDIFile: one open file of the engine, shared by every opener of its
// name in this process.
//
// A file is a disk file (TDIRIDIPhysicalFile) or a file of the in-memory
// database (TDIRIDIMemoryFile). It hands out a handle number to each opener
// (numbers start at 1 and only increase) and counts its users. The file
// registry (file_registry.h) makes, shares and frees these objects; higher
// layers work through TDIRIDIEngineFile (engine_file.h) and never keep a
// TDIRIDIFile beyond the handle they own.
//
// No operation raises: results are byte counts, positions, Booleans or
// engine results (0, or a negative engine code: -11010 not found, -11013 in
// use or denied, or the negated engine code of any other OS failure).
// Running out of memory propagates.
//
// Any thread may call any operation. Every operation runs inside the file's
// re-entrant file section; a caller that seeks and then reads or writes
// brackets both with LockFileSection / UnlockFileSection, because a disk
// file's position is one OS position shared by all its handles. Byte-range
// locks have their own lock section, so a lock request never waits for a
// long read.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/os/sync_objects.h"
#include "engine/storage/files/byte_locks.h"

namespace diridi {

class TDIRIDIEngineManager;

// The engine code (11010 ... 11047) of the calling thread's last OS error,
// recorded as this thread's pending OS error for the next raised engine
// error. File routines return its negation.
Integer FileOSError();

// Orders file names as the registries do: both trimmed of leading and
// trailing blanks, compared without regard to case. -1, 0 or 1.
Integer CompareFileName(const AnsiString& A, const AnsiString& B);

// The largest size of one file unless the owner sets another: the engine's
// largest table file. Memory files refuse to grow beyond it.
inline constexpr LargeInt DefaultMaximumFileSize = 128000000000LL;

// A byte range for the locks: Length bytes from Offset.
struct TDIRIDIByteRange {
  LargeInt Offset;
  LargeInt Length;
};

// A value the readers of a region leave on the lock they share (a table's
// data header stamp) and the object it is about (the data file): Known only
// while the lock that was taken when it was left is still held.
struct TDIRIDIReaderNote {
  bool Known = false;
  Integer Value = 0;
  const void* Source = nullptr;
};

class TDIRIDIFile : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDIFile(TDIRIDIEngineManager* Owner);
  ~TDIRIDIFile() override;
  TDIRIDIFile(const TDIRIDIFile&) = delete;
  TDIRIDIFile& operator=(const TDIRIDIFile&) = delete;

  // The logical size (memory files keep it; disk files ask the OS, -1 when
  // the OS cannot tell).
  virtual LargeInt FileSize();
  // A new handle on a file emptied to size 0; the handle number, or an error.
  virtual Integer CreateNew();
  // A new handle on the file as it stands; the handle number, or an error.
  virtual Integer Open();
  // Gives up a handle; unknown handles are ignored.
  virtual void Close(Integer FileHandle);
  virtual Integer Rename(const AnsiString& NewName);
  virtual Integer Delete();
  // At the handle's position, which advances. The bytes moved; a read past
  // the end moves fewer (0 at or after the end). A write of 0 bytes sets the
  // end of the file at the position. -1 on failure (for a write: nothing or
  // not everything was written).
  virtual Integer Read(Integer FileHandle, void* Buffer, Integer NumBytes);
  virtual Integer Write(Integer FileHandle, const void* Buffer, Integer NumBytes);
  virtual bool Flush(Integer FileHandle);
  // Read and Write at Position instead of the handle's position, which
  // stays where it was; the results are Read's and Write's.
  virtual Integer ReadAt(Integer FileHandle, void* Buffer, Integer NumBytes, LargeInt Position);
  virtual Integer WriteAt(Integer FileHandle, const void* Buffer, Integer NumBytes, LargeInt Position);
  // A hint only: starts loading the bytes [Position, Position + NumBytes)
  // where the file holds them in memory, for a reader about to copy them.
  // Nothing for a file on disk.
  virtual void PrefetchAt(LargeInt Position, Integer NumBytes) {}
  // From 0 start, 1 current position, 2 end of file. The new position, or -1
  // (unknown handle, bad origin, a result below 0 or beyond 2^63 - 1), in
  // which case the position stays.
  virtual LargeInt Seek(Integer FileHandle, LargeInt Position, Integer From);
  // Exclusive byte-range lock: fails at once when any byte of the range is
  // held, through any handle (locks are not counted). Offset >= 0,
  // LockLength >= 1.
  virtual bool Lock(LargeInt Offset, LargeInt LockLength);
  // Releases the lock that starts at Offset; false when there is none.
  virtual bool Unlock(LargeInt Offset, LargeInt LockLength);
  // Lock, then Unlock, of each of Count ranges in turn, stopping at the
  // first that fails: the number done. Ranges locked before a refusal stay
  // held. One call for the ranges a lock holder takes and gives back
  // together (a table's transaction byte and write region).
  virtual Integer LockInOrder(const TDIRIDIByteRange* Ranges, Integer Count);
  virtual Integer UnlockInOrder(const TDIRIDIByteRange* Ranges, Integer Count);
  // LockInOrder and UnlockInOrder as the engine's own lock calls make them:
  // a file that keeps its locks itself (every file but a disk file, whose
  // locks are the OS layer's) takes them without a virtual call between.
  Integer TakeLocks(const TDIRIDIByteRange* Ranges, Integer Count) {
    return FOSLocks ? LockInOrder(Ranges, Count) : TakeRanges(Ranges, Count);
  }
  Integer ReleaseLocks(const TDIRIDIByteRange* Ranges, Integer Count) {
    return FOSLocks ? UnlockInOrder(Ranges, Count) : ReleaseRanges(Ranges, Count);
  }

  // A reader's lock of one byte of a region that writers lock whole (a
  // table's read and write region of a lock file). Byte is the byte the
  // reader drew; on success it is the byte that stands for the reader, to
  // be given to UnlockReader, and Note is what the readers left on the
  // lock (Known false when nothing). False when the byte is held. Here each
  // reader locks its own byte and finds no note; a disk file lets the
  // readers of this process share one lock between processes.
  virtual bool LockReader(LargeInt RegionStart, LargeInt& Byte, TDIRIDIReaderNote& Note);
  virtual bool UnlockReader(LargeInt RegionStart, LargeInt Byte);
  // Leaves Note on the lock of the region's readers, which the caller holds
  // as one of them.
  virtual void SetReaderNote(LargeInt RegionStart, const TDIRIDIReaderNote& Note) {}

  // True when the file's data cannot be written through its handles
  // whatever an opener asks (a disk file the OS opened read-only).
  virtual bool AccessIsReadOnly() const { return false; }

  void LockFileSection() { FFileSection.Enter(); }
  void UnlockFileSection() { FFileSection.Leave(); }

  TDIRIDIEngineManager* EngineManager() const { return FEngineManager; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }
  const AnsiString& FileName() const { return FFileName; }
  void SetFileName(const AnsiString& Value) { FFileName = Value; }
  Word UseCount() const { return FUseCount; }

 protected:
  struct THandleRecord {
    Integer Handle;
    LargeInt Position;
  };
  // Under the file section: the record of a handle, or nullptr.
  THandleRecord* FindHandle(Integer FileHandle);
  // Under the file section: a new handle at position 0 (size untouched);
  // -11012 when the file already has the most users a count can hold.
  Integer AddHandle();

 private:
  class TLockTableGuard;
  // Whether [First, Last] meets one of the few locks; the few lock that
  // starts at First (FFewLockCount when none does).
  bool OverlapsFewLocks(std::uint64_t First, std::uint64_t Last) const;
  int FindFewLock(std::uint64_t First) const;
  // No lock but the few ones.
  bool OnlyFewLocks() const { return FLocks.empty() && FByteLocks.Empty(); }
  // Under the lock table's guard: takes [First, Last] unless a byte of it
  // is held; releases the lock that starts at First.
  bool TakeRange(std::uint64_t First, std::uint64_t Last);
  bool ReleaseRange(std::uint64_t First);
  // Lock and Unlock of one range and of several: the number done.
  [[gnu::noinline, gnu::noclone, gnu::hot]] Integer TakeRanges(const TDIRIDIByteRange* Ranges, Integer Count);
  [[gnu::noinline, gnu::noclone, gnu::hot]] Integer ReleaseRanges(const TDIRIDIByteRange* Ranges, Integer Count);
  // Their loops over the whole lock table (the tree as well), under the
  // guard already.
  [[gnu::noinline]] Integer TakeRangesInTable(const TDIRIDIByteRange* Ranges, Integer Count);
  [[gnu::noinline]] Integer ReleaseRangesInTable(const TDIRIDIByteRange* Ranges, Integer Count);

 protected:
  TDIRIDIEngineManager* const FEngineManager;  // constant after construction
  // The byte-range locks are the OS layer's (Lock, Unlock and their ranges
  // forms are overridden): set once by a disk file's constructor.
  bool FOSLocks = false;
  // Guards the byte-range locks (FFewLocks, FFewLockCount, FLocks,
  // FByteLocks); never
  // held while anything else is taken. It is held for a few comparisons
  // and a map step at most, so a thread that finds it busy spins, then
  // yields, instead of sleeping in the OS.
  std::atomic<bool> FLockTableBusy{false};
  TDIRIDICriticalSection FFileSection;  // guards everything below

  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  bool FHidden = false;
  AnsiString FFileName;
  LargeInt FFileSize = 0;
  // Byte-range locks, first byte to last byte inclusive (the last may pass
  // 2^63 - 1), never overlapping between the three stores. A file mostly
  // holds a few at a time (a table's write region and transaction byte, a
  // statement's record): the first kFewLocks sit unordered in FFewLocks,
  // looked through without a tree or a heap call. The rest go to
  // FByteLocks when they are one byte long (a transaction holds the lock
  // of every record it changed, a byte each), else to FLocks, a map, not a
  // sorted vector: record lock offsets fall as record numbers rise, so
  // each new lock would go to the front.
  struct TLockRange {
    std::uint64_t First;
    std::uint64_t Last;
  };
  static constexpr int kFewLocks = 4;
  std::array<TLockRange, kFewLocks> FFewLocks{};
  int FFewLockCount = 0;
  std::map<std::uint64_t, std::uint64_t> FLocks;
  TDIRIDIByteLocks FByteLocks;
  Word FUseCount = 0;
  std::vector<THandleRecord> FHandlesList;
  Integer FLastHandle = 0;
};

}  // namespace diridi
