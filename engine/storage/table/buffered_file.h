// TDIRIDIBufferedFile: a table file read and written in numbered blocks
// through a cache of its own.
//
// A table file (data, index or blob) is a header of HeaderSize bytes
// followed by blocks of IOBlockSize bytes numbered from 1; block N starts at
// HeaderSize + (N - 1) x IOBlockSize and the file holds IOBlocksUsed blocks.
// Each kind of file derives from this class, supplies those values, its
// buffer kind and its header operations (the abstract members below), and
// gets the cache:
//
//   block table  every cached buffer by block number (block_table.h): a
//                hit costs one hashed look-up, no allocation, no system
//                call; its capacity is the cache size;
//   recency      every use stamps the buffer with a rising number, which
//                orders the cache from most to least recently used;
//                recycling takes the least recent free (clean, unheld)
//                buffer. A hit only stamps its buffer, and giving a buffer
//                back only lowers its use count: the order recycling walks
//                is built by sorting the stamps when a full cache first
//                recycles, and from then on every use is added at its end
//                (stamps rise, so it stays sorted), a buffer being in it
//                with its latest stamp only;
//   write list   dirty buffers given back and not yet written;
//   read-ahead   a miss reads up to GetReadAheadCount consecutive blocks in
//                one call, stopping before a cached neighbour;
//   write-back   FlushBuffers writes consecutive dirty blocks as one run
//                (an exclusive file sorts its waiting blocks first).
//
// Recycling differs by sharing. An exclusive file recycles the least recent
// free buffer, and when every buffer is dirty it flushes and then recycles
// (unless BufferAll asks it to keep every block, or the owner is in a
// transaction: then the cache grows by BufferExpand buffers instead). A
// shared file never writes from a recycle: it recycles only while the write
// list and the buffers kept for read-ahead leave room, and grows otherwise;
// the owner flushes it after each change. An in-memory file in a
// transaction, exclusive or shared, keeps to a few MiB of cache instead of
// growing by moving its least recent waiting blocks appended beyond the
// file's end, packed, into a store of pending blocks (pending_blocks.h)
// that the commit writes and a rollback drops: nothing reaches the file
// before the commit either way.
//
// Contract for a kind of file: override the abstract members; call
// InitializeBuffers once the header is read (OpenFile) or made (CreateFile);
// use ReadBytesAt / WriteBytesAt for the header, which transfer at a file
// position without moving any handle's position. The owner
// (TDIRIDITableFileOwner) gives the names for errors, the transaction
// state, the written-to mark and the cipher.
//
// Contract for callers: every GetBuffer that answers True is paired with
// one PutBuffer; a buffer is changed only between them, and a change is
// marked with SetIsDirty(True) (or CopyBuffer) before the buffer is given
// back. CloseFile drops the cache without writing: flush first.
//
// Threads: the cache has no lock; it is used under its table manager's
// serialisation. Disk transfers take the shared file object's lock, so the
// caches of several sessions over one file never interleave inside a read
// or write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/memory_file.h"
#include "engine/storage/table/block_number_set.h"
#include "engine/storage/table/block_table.h"
#include "engine/storage/table/buffer.h"
#include "engine/storage/table/pending_blocks.h"
#include "engine/storage/table/table_file_owner.h"

namespace diridi {

// Read-ahead directions of GetBuffer.
inline constexpr Byte DIRIDI_DIRECTION_NONE = 0;
inline constexpr Byte DIRIDI_DIRECTION_FORWARD = 1;
inline constexpr Byte DIRIDI_DIRECTION_BACKWARD = 2;

class TDIRIDIBufferedFile : public TDIRIDIEngineFile {
 public:
  // Owner must outlive the file.
  explicit TDIRIDIBufferedFile(TDIRIDITableFileOwner* Owner);
  // Closes the file (dropping the cache without writing).
  ~TDIRIDIBufferedFile() override;

  // The owner's proper table name: the table named in every error.
  AnsiString GetProperFileName() const override;

  // ---- Opening and closing ----

  // Opens only when not yet open.
  void OpenFile() override;
  // When open: drops the cache without writing it, then closes.
  void CloseFile() override;
  void CreateFile() override;

  // ---- The cache ----

  // BufferToGet := the buffer of block BufferNum with its use count raised;
  // True. Block IOBlocksUsed + 1 is appended: a zero-filled buffer, no read,
  // IOBlocksUsed + 1 (after CheckTableFull). A miss first asks Cursor
  // whether another process changed the table; if so, False and no buffer.
  // ReadAhead with Direction 1 or 2 lets a miss read several blocks.
  // Block 0, a block beyond IOBlocksUsed + 1, or a read that does not yield
  // the block: the file's corrupt error.
  // NearFrom and NearBytes: a hint of a caller that knows where in the
  // block it will read, before it has the buffer; a hit starts loading
  // those NearBytes bytes from NearFrom on as the buffer holds them in its
  // pool slot, so that the loads overlap the wait on the buffer itself.
  bool GetBuffer(TDIRIDITableFileCursor* Cursor, Integer DefinitionPos, Integer BufferNum,
                 bool ReadAhead, Byte Direction, TDIRIDIBuffer*& BufferToGet, std::size_t NearFrom = 0,
                 std::size_t NearBytes = 0);
  // A hint only: starts loading what a GetBuffer of block Number reads
  // first, for a caller that will ask for many blocks in turn.
  void PrefetchBuffer(Integer Number) const { FTable.Prefetch(Number); }
  // A hint only, one step further: when block Number is cached, starts
  // loading its buffer (the first line of the object, and of its bytes
  // what a hit loads). Meant for a slot PrefetchBuffer started loading some
  // time before. Bytes kept in the object are found as a hit finds them,
  // without a load that waits on the object.
  void PrefetchCachedBuffer(Integer Number) const {
    const TDIRIDIBuffer* Cached = FTable.Find(Number);
    if (Cached == nullptr) return;
    PrefetchLine(Cached);
    if (FHitBytesOffset != 0) {
      const std::uintptr_t Bytes = reinterpret_cast<std::uintptr_t>(Cached) + FHitBytesOffset;
      PrefetchLine(reinterpret_cast<const void*>(Bytes));
      PrefetchLine(reinterpret_cast<const void*>(Bytes + FHitBytesSpan));
    } else {
      PrefetchLine(Cached->Buffer());
    }
  }
  // Copies the first Bytes of block Number straight from the file into
  // Into, leaving the cache and its counters alone; True when done. Only
  // an exclusive in-memory file whose cache holds nothing newer than the
  // file does it (no change open, nothing waiting to be written or
  // pending): there a read from the cache costs a look-up of a large table
  // and a visit to the buffer besides the bytes. Otherwise, for a block the
  // file does not hold, or Bytes beyond the buffer size: False, and the
  // caller reads through GetBuffer. Bytes are as the file holds them (an
  // enciphered file's are not deciphered).
  bool ReadBlockUncached(Integer Number, Byte* Into, Integer Bytes);
  // Whether the cache holds block Number: a GetBuffer of it would hit.
  bool Holds(Integer Number) const { return FTable.Contains(Number); }
  // Gives a buffer back (nullptr ignored); a dirty one joins the write list.
  void PutBuffer(TDIRIDIBuffer* BufferToRelease);
  // Writes the waiting buffers in runs of consecutive blocks; True when
  // something was written. A failing write raises 9218 and keeps the
  // buffers it did not write dirty and on the write list.
  bool FlushBuffers();
  // FlushBuffers, then WriteHeader(ForceHeader or blocks written), whose
  // answer goes to HeaderWritten; answers FlushBuffers'. An in-memory
  // file writes its last batch of blocks and the header in one hold of
  // its memory file, in that order.
  bool FlushWithHeader(bool ForceHeader, bool& HeaderWritten);
  // Tells the owner of every block FlushBuffers would write
  // (BeforeFileWrite with Announce), before anything is written.
  void AnnounceWaitingWrites();
  // Drops every buffer without writing it. No buffer may be held. With
  // KeepRoom, for a file emptied to be filled again at once (a canned
  // result emptied at every execution), an exclusive file's buffers, however
  // many, stay cached at their numbers, beyond the end once the header is
  // cut: each is taken afresh as the block appended at its number, with no
  // buffer made and no slot of the table freed or filled. Another file's
  // small cache (kKeptSpares buffers at most) keeps its buffers as spares
  // and its table's memory, so that the next blocks allocate nothing; a
  // larger one frees all as without.
  void FreeBuffers(bool KeepRoom = false);
  // Shrinks the cache towards GetMaxBufferCount after the settings changed;
  // the spares go unless KeepSpares.
  void AdjustBuffers(bool KeepSpares = false);
  // Prepares the cache of a freshly opened or created file: statistics 0,
  // capacity GetMaxBufferCount, ReadAheadBuffers GetReadAheadBuffers.
  virtual void InitializeBuffers();

  // ---- Undoing one change ----

  // Between BeginChange and EndChange the file keeps what it needs to be
  // put back as it was at BeginChange (block_change.h): the blocks handed
  // out or written, with a before-image of those that held changes not yet
  // on disk (a clean block's before-image is what the disk holds), the
  // header held in memory, the block count, the file's length before its
  // first write, and the bytes on disk that each write replaced.
  // UndoChange puts all of it back, in the cache and on disk (blocks
  // appended meanwhile dropped, the file cut back to its old size), and
  // ends the change; a buffer still held is left alone. Changes nest: an
  // inner one ends or is undone on its own, and what it did stays part of
  // the outer one.
  void BeginChange();
  void EndChange();
  // Puts the disk back even when the cache cannot be (and the other way
  // round); the first failure is raised afterwards.
  void UndoChange();
  bool InChange() const { return FChangeDepth > 0; }
  // The memory file behind an in-memory file (nullptr for any other).
  TDIRIDIMemoryFile* MemoryFile();
  // While kept, the file's size, once asked, follows this file's writes
  // instead of being asked again; with StartBytes the bytes at the file's
  // start that it last read (a header read) or wrote since are kept too: a
  // header read there takes them instead of reading the file, and a
  // change's undo takes the bytes a write there replaces from them. Only
  // its owner's hold of the table's write lock makes that sound: no other
  // writer can reach the file meanwhile. Turning it off forgets both; on an
  // in-memory file they are put aside with the file's write mark instead,
  // and the next hold takes them up again when the mark shows that nothing
  // wrote the file in between (every writer of an in-memory file is in
  // this process and moves the mark).
  void KeepDiskState(bool Keep, bool StartBytes);
  // Called by whatever writes into a cached block (its bytes or the page,
  // record or blob-block header fields the kind keeps beside them), before
  // the first write: during a change the block is noted then, with a
  // before-image when it holds changes not yet on disk. Merely reading a
  // block notes nothing. A buffer outside the cache is ignored.
  void NoteBlockChange(TDIRIDIBuffer* Buffer) {
    if (FChangeDepth > 0 && (Buffer != FLastNoted || Buffer->Number() != FLastNotedNumber)) NoteFirstChange(Buffer);
  }
  // The same before a change of one entry of Buffer that the buffer can
  // take back itself (TDIRIDIBuffer::TakeBackEntryChange): when the block
  // is first noted by it, in the only open change, the change keeps Change
  // instead of copying the block. The block's before-image is made from
  // it (a copy with Change taken back) as soon as anything else notes the
  // block or the block is written during the change.
  void NoteEntryChange(TDIRIDIBuffer* Buffer, const TDIRIDIEntryChange& Change) {
    if (FChangeDepth > 0 && (Buffer != FLastNoted || Buffer->Number() != FLastNotedNumber)) {
      NoteFirstEntryChange(Buffer, Change);
    }
  }

  // ---- What each kind of file supplies ----

  // A new buffer of the file's kind, of BufferSize bytes. The cache makes
  // its own buffers through it inside a scope of its pool, so that they
  // come with their bytes in one slot; made elsewhere, a buffer keeps its
  // bytes on the heap.
  virtual std::unique_ptr<TDIRIDIBuffer> CreateBuffer() = 0;
  // The bytes a pooled buffer holds in its slot: the most a buffer of the
  // kind usually needs (here BufferSize).
  virtual Integer GetInlineBufferSize() const { return GetBufferSize(); }
  // Whether a transaction may move this file's appended blocks to the
  // pending store. An index file's pages are decoded in the cache and
  // revisited at random while keys go in: packing them away and back costs
  // more than the memory they hold.
  // (Such a file still moves the blocks its writer says it has left
  // behind: LeaveBehind.)
  virtual bool PendsAppendedBlocks() const { return true; }
  // Raises the kind's corrupt-buffer error with the table and database
  // names (8962 data, 8965 index, 8963 blob).
  [[noreturn]] virtual void RaiseCorruptError() = 0;
  // Before a block is appended: 9479 when the file is at its limit.
  virtual void CheckTableFull() = 0;
  // Counts an appended block in the header and marks the header dirty.
  virtual void IncIOBlocksUsed() = 0;
  // Cache capacity in buffers (at least 1).
  virtual Integer GetMaxBufferCount() = 0;
  // Buffers a shared file keeps from recycling for read-ahead.
  virtual Integer GetReadAheadBuffers() = 0;
  virtual Integer GetIOBlockSize() const = 0;
  virtual Integer GetBufferSize() const = 0;
  virtual LargeInt GetHeaderSize() const = 0;
  virtual Integer GetIOBlocksUsed() const = 0;
  virtual Integer GetLastUpdateStamp() const = 0;
  // MRU entries searched before the sorted list.
  virtual Byte GetMRUBuffers() const = 0;
  // Buffers added to the capacity when none can be recycled.
  virtual Byte GetBufferExpand() const = 0;
  // Blocks a miss reads at once in Direction; here 1.
  virtual Integer GetReadAheadCount(TDIRIDITableFileCursor* Cursor, Byte Direction);

  // ---- Header operations of each kind ----

  // Reads the header from offset 0; the header is then clean.
  virtual void ReadHeader() = 0;
  // When forced or dirty: update stamp + 1, header written at offset 0,
  // owner marked written, header clean, True; else False.
  virtual bool WriteHeader(bool ForceHeader) = 0;
  // Update stamp + 1, header dirty, owner marked written.
  virtual void UpdateHeaderStamp() = 0;
  // Cuts the file after its header and drops the cache (no block is left
  // to write back, a few buffers stay as spares: FreeBuffers(True)); kinds
  // then reset their counters.
  virtual void ClearHeader();
  // The header (and what else the kind keeps in memory beside its blocks),
  // saved for a change by a plain copy into a state object of the kind's
  // own: SaveHeaderState makes the object when State is empty and
  // otherwise copies over the one a finished change left (so that its
  // memory is re-used); RestoreHeaderState puts the copy back.
  class THeaderState {
   public:
    virtual ~THeaderState() = default;
  };
  // The state object of a kind whose header state is one copyable value.
  template <typename T>
  class THeaderCopy : public THeaderState {
   public:
    T Value{};
  };
  virtual void SaveHeaderState(std::unique_ptr<THeaderState>& State) = 0;
  virtual void RestoreHeaderState(const THeaderState& State) = 0;
  // Verifies the header read from disk; raises the file's errors.
  virtual void CheckHeader() = 0;
  // Checks and, unless VerifyOnly, repairs the header, logging through
  // Cursor; True when nothing was found.
  virtual bool RepairHeader(TDIRIDITableFileCursor* Cursor, bool VerifyOnly) = 0;
  // Re-reads the header; True when its update stamp changed.
  virtual bool CheckForChanges() = 0;

  // ---- The table's cipher ----

  // Enciphers or deciphers Size bytes in place with the owner's table
  // cipher (whole 8-byte blocks from a fresh chain; a shorter tail stays);
  // 10498 when the owner has no cipher. Kinds call them for enciphered
  // tables only.
  void EncipherBytes(Byte* Data, Integer Size);
  void DecipherBytes(Byte* Data, Integer Size);

  // ---- Properties ----

  TDIRIDITableFileOwner* TableManager() const { return FTableManager; }
  AnsiString TableName() const { return FTableManager->TableName(); }
  AnsiString ProperDatabaseName() const { return FTableManager->ProperDatabaseName(); }
  Integer IOBlockSize() const { return GetIOBlockSize(); }
  Integer BufferSize() const { return GetBufferSize(); }
  Integer IOBlocksUsed() const { return GetIOBlocksUsed(); }
  LargeInt HeaderSize() const { return GetHeaderSize(); }
  LargeInt FileSize() const {
    return GetHeaderSize() + LargeInt{GetIOBlocksUsed()} * GetIOBlockSize();
  }
  Byte MRUBuffers() const { return GetMRUBuffers(); }
  Byte BufferExpand() const { return GetBufferExpand(); }
  Integer LastUpdateStamp() const { return GetLastUpdateStamp(); }
  Integer CacheHits() const { return FCacheHits; }
  Integer CacheMisses() const { return FCacheMisses; }
  // Read calls made (one per miss).
  Integer Reads() const { return FReads; }
  // Bytes read by those calls.
  LargeInt TotalReads() const { return FTotalReads; }
  // Write-back runs written.
  Integer Writes() const { return FWrites; }
  // Moves on whenever bytes of the file's blocks are written other than
  // by the write-back of the buffers themselves (an undo, a bulk write, a
  // cut): a buffer that last matched the file at another value must be
  // written whole.
  std::uint64_t BlockWriteEpoch() const { return FBlockWriteEpoch; }
  Integer ReadAheadBuffers() const { return FReadAheadBuffers; }
  bool BufferAll() const { return FBufferAll; }
  void SetBufferAll(bool Value) { FBufferAll = Value; }

  // For tests and diagnostics: cached buffers, the cache's capacity, the
  // waiting writes, and the block numbers from most to least recent.
  // The cached blocks of the file (not those an emptying left beyond its
  // end to be appended again).
  Integer BufferCount() const;
  Integer BufferCapacity() const { return FBufferCapacity; }
  Integer WriteBufferCount() const {
    return static_cast<Integer>(FWriteBuffers.size() + FPending.Count());
  }
  // Of those, the blocks kept in the pending store.
  Integer PendingBlockCount() const { return static_cast<Integer>(FPending.Count()); }
  // A hint from the writer of a file that keeps its appended blocks cached
  // (PendsAppendedBlocks false): block Number is finished for now, and the
  // transaction may move it to the pending store like an appended data
  // block once the cache is large. Wrong or stale hints cost time only.
  void LeaveBehind(Integer Number) {
    if (FChangeDepth > 0 && !PendsAppendedBlocks() && InMemory()) FLeftBehind.push_back(Number);
  }
  std::vector<Integer> RecentNumbers() const;
  // The pool the cache's buffers come from (nullptr before the first).
  const TDIRIDIBufferPool* BufferPool() const { return FPool.get(); }

 protected:
  // Raises ErrorCode with the proper table name and the database name.
  [[noreturn]] void RaiseFileError(Word ErrorCode) const;
  // The file's size on disk (0 while closed); no position changes.
  LargeInt DiskFileSize() const;
  // Reads (or writes) NumBytes at Position, leaving every handle's position
  // alone; errors as TDIRIDIEngineFile's.
  Integer ReadBytesAt(LargeInt Position, void* Buffer, Integer NumBytes, bool IgnoreLessBytes);
  void WriteBytesAt(LargeInt Position, const void* Buffer, Integer NumBytes);
  // WriteBytesAt for a write the owner made part of its group itself (it
  // is not told again); a change that is undone still puts the bytes back.
  void WriteBytesInGroup(LargeInt Position, const void* Buffer, Integer NumBytes);
  // WriteBytesAt(0, Buffer, NumBytes) for the file's header. In a
  // statement's change under the write lock, with the file's first
  // NumBytes kept, the change takes the kept bytes over as what the write
  // replaces, instead of a copy of them.
  void WriteHeaderBytes(const void* Buffer, Integer NumBytes);
  // Room for a header of NumBytes, packed there whole and then handed to
  // WriteHeaderBytes: where that write keeps the file's first bytes, they
  // take the room over instead of a copy of it. The room holds whatever
  // it held before; the packer sets every byte.
  Byte* HeaderRoom(Integer NumBytes) {
    const auto Bytes = static_cast<std::size_t>(NumBytes);
    if (FHeaderRoom.size() != Bytes) FHeaderRoom.resize(Bytes);
    return FHeaderRoom.data();
  }
  // Bytes [Position, Position + Count) from the kept start bytes (what the
  // file holds there under the write lock, KeepDiskState); false when they
  // do not hold all of them.
  bool KnownStartBytes(LargeInt Position, Byte* Into, std::size_t Count) const;
  // Lets a transaction's long runs of waiting blocks lie in large pages
  // (TDIRIDIPendingBlocks::SetLargePages), for a file read in place.
  void SetPendingInLargePages(bool Value) { FPending.SetLargePages(Value); }

 private:
  struct TChange;

  // The most bytes kept of a file's start (KeepDiskState): a header's worth.
  static constexpr Integer kMostStartBytes = 4096;
  // FreeBuffers(KeepRoom): the most buffers, and the most slots of the
  // block table, of a cache that keeps its room.
  static constexpr std::size_t kKeptSpares = 16;
  static constexpr std::size_t kKeptTableSlots = 1024;

  // GetBuffer of a block that is not cached or is appended (or of a bad
  // number): all but a hit.
  [[gnu::noinline]] bool GetUncachedBuffer(TDIRIDITableFileCursor* Cursor, Integer DefinitionPos, Integer BufferNum,
                                           bool ReadAhead, Byte Direction, TDIRIDIBuffer*& BufferToGet);
  // A buffer of the file's kind from the pool (made at the first need,
  // for the current BufferSize).
  // Whether the spares (buffers, change images) are of the sizes a new
  // buffer would have now.
  bool SparesFit() const;
  std::unique_ptr<TDIRIDIBuffer> NewPooledBuffer();
  // The least recent free buffer, taken off the order (it is to be
  // recycled or dropped); nullptr when none is free.
  TDIRIDIBuffer* FindFreeBuffer();
  void ReadBuffers(Integer DefinitionPos, Integer BufferNum, Byte Direction, Integer Count,
                   TDIRIDIBuffer*& Result);
  // Blocks a miss at BufferNum reads in Direction, at most Count: it stops
  // before a cached neighbour (when another cached block lies on the far
  // side of BufferNum) and at the file's ends.
  Integer BoundReadAhead(Integer BufferNum, Byte Direction, Integer Count);
  // Whether any cached block lies below (above) Number.
  bool AnyCachedBelow(Integer Number) const;
  bool AnyCachedAbove(Integer Number) const;
  // A buffer numbered Number, cached and at the front of the MRU chain:
  // new while the cache is below its capacity, else a recycled one, else
  // new with the capacity grown.
  TDIRIDIBuffer* AllocateBuffer(Integer DefinitionPos, Integer Number);
  TDIRIDIBuffer* AddNewBuffer(Integer DefinitionPos, Integer Number);
  TDIRIDIBuffer* RecycleBuffer(Integer DefinitionPos, Integer Number);
  void CacheBuffer(TDIRIDIBuffer* Buffer);
  // Takes a buffer out of the cache (off the chain, the table and the
  // write list) and keeps it as a spare.
  void DropBuffer(TDIRIDIBuffer* Buffer);
  bool ReleaseFreeBuffer();
  // How many of Pending from Start on make one run: consecutive blocks, at
  // most MaxRun, none that writes only its changed part unless alone.
  static std::size_t RunLength(const std::vector<TDIRIDIBuffer*>& Pending, std::size_t Start, std::size_t MaxRun);
  // Before a block of a run is written: it must not be in use, and an open
  // change notes it.
  void CheckRunBlock(TDIRIDIBuffer* B);
  // FRun's buffers changed and waiting again after a failed write, their
  // bytes to be written whole.
  void KeepRunWaiting();
  // After FRun reached the file: a read in flight does not load over it,
  // and the buffers may be freed.
  void SettleWrittenRun();
  // Writes FRun (consecutive blocks) in one call.
  void WriteRun();
  // The write-back of an in-memory file: the runs of Pending from Start
  // on, packed as WriteRun would write them, go to Memory in batches of
  // about a run's largest size, each in one call; Start moves past each
  // batch written. A batch that fails leaves its buffers changed and
  // waiting, as WriteRun does.
  void WriteBatches(TDIRIDIMemoryFile& Memory, const std::vector<TDIRIDIBuffer*>& Pending, std::size_t MaxRun,
                    std::size_t& Start);
  // Packs the run of Count blocks at Run into the batch, as WriteRun would
  // write it, after CheckRunBlock; Size is the file's size the write-back
  // reaches before the run, moved past it.
  void PackRun(TDIRIDIBuffer* const* Run, std::size_t Count, LargeInt HeaderSize, Integer BlockSize, LargeInt& Size);
  // FlushBuffers for FlushWithHeader on a shared in-memory file with one or
  // two blocks waiting: they are packed as one batch left open for the
  // header, and leave the write list.
  void PackFewForHeader();
  void AddBatchPiece(LargeInt Position, std::size_t From, Integer Count);
  // The batch's buffers changed and waiting again, their bytes to be
  // written whole.
  void BatchFailed();
  // Writes the packed batch, and after it the file's header when Header
  // is not null (HeaderBytes bytes at the file's start), and settles its
  // buffers.
  void WriteBatch(TDIRIDIMemoryFile& Memory, const Byte* Header = nullptr, Integer HeaderBytes = 0);
  // Writes FPieces from FWriteBuffer, and the header when given, in one
  // call, keeping what each replaces for the open changes as NoteDiskWrite
  // would (the header's from the kept start bytes without a copy where
  // WriteHeaderBytes takes them over).
  void WritePieces(TDIRIDIMemoryFile& Memory, const Byte* Header, Integer HeaderBytes);
  // WritePieces in the only open change, with the header (if any) over the
  // kept start bytes, every block's piece past them: the old bytes go
  // straight into the change's record. False, with nothing written, when
  // the batch is not such a one.
  bool WritePiecesInChange(TDIRIDIMemoryFile& Memory, const Byte* Header, Integer HeaderBytes);
  // The record entries of the first Tried pieces of such a batch become
  // the change's, clipped to the file's length when it began.
  void KeepTriedPieces(std::size_t Tried, bool Header);
  [[gnu::cold]] void PiecesInChangeFailed(std::size_t Count, Integer Done, bool Header);
  // The batch FlushWithHeader's FlushBuffers left for the header, written
  // with it (or alone: Header null); a failure puts its buffers back on
  // the write list, changed.
  void WriteOpenBatch(const Byte* Header, Integer HeaderBytes);
  // Makes Buffer the most recently used one (inline: every cache hit
  // makes this step).
  void MoveToFront(TDIRIDIBuffer* Buffer) {
    Buffer->FRecency = ++FRecency;
    Buffer->FPassedIn = 0;
    if (FOrderKept) QueueRecency(Buffer);
  }
  // Adds Buffer's new recency to the kept recycling order.
  void QueueRecency(TDIRIDIBuffer* Buffer);
  // A buffer that may have become free (clean, unheld): when recycling
  // passed it over while it was held or changed, it rejoins the order.
  void NoteMaybeFree(TDIRIDIBuffer* Buffer);
  // Puts a buffer made or taken for the cache into the table; when that
  // fails the buffer is freed, since nothing else holds it.
  void CacheOrFree(TDIRIDIBuffer* Buffer);
  // The recycling order: built from every cached buffer, dropped (it is
  // built again when next needed), and rid of its stale entries.
  void BuildOrder();
  void DropOrder();
  void TrimOrder();
  void AddToWriteList(TDIRIDIBuffer* Buffer);
  void RemoveFromWriteList(TDIRIDIBuffer* Buffer);
  // An exclusive file, or the owner in a transaction, may grow the cache
  // instead of writing; this says whether a recycle may write.
  bool MayFlushToRecycle() const;
  // ---- Pending blocks ----
  // An in-memory file in a transaction recycles once it caches
  // PendingBound buffers, moving waiting blocks into FPending for it.
  bool MayPendBlocks() const;
  Integer PendingBound() const;
  // Moves the least recent half of the waiting blocks appended beyond the
  // file's end that no open change has noted or appended into FPending,
  // and out of the cache (as spares); True when it moved any.
  bool PendWaitingBlocks();
  // Block Number from FPending, cached again as a waiting block.
  TDIRIDIBuffer* LoadPendingBlock(Integer DefinitionPos, Integer Number);
  // Writes every pending block page by page, in file order; an in-memory
  // file takes each page it holds no block for as its own, with no copy.
  bool WritePendingBlocks();

  // ---- Changes (buffered_file_change.cpp) ----

  // A block changed or written during a change: the first time, it is
  // noted with its before-image when it holds changes not on disk.
  void NoteChangedBlock(TDIRIDIBuffer* Buffer);
  // Change's new note of Buffer, which holds changes not on disk: with a
  // copy of it as its before-image.
  [[gnu::noinline]] void NoteBlockImage(TChange& Change, const TDIRIDIBuffer& Buffer);
  void NoteFirstChange(TDIRIDIBuffer* Buffer);
  void NoteFirstEntryChange(TDIRIDIBuffer* Buffer, const TDIRIDIEntryChange& Change);
  // Change's block Buffer, noted by an entry change alone, gets its
  // before-image: Buffer's bytes now with that change taken back.
  void MakeImageFromEntryChange(TChange& Change, const TDIRIDIBuffer& Buffer);
  bool NoteSameEntryChange(TChange& Change, Integer Number, const TDIRIDIEntryChange& Entry);
  // A before-image from a spare or a new pooled buffer.
  std::unique_ptr<TDIRIDIBuffer> TakeImageBuffer();
  // Checking builds: a block handed out during a change is watched, and
  // one given back changed without NoteBlockChange stops the process.
  void WatchBlock(TDIRIDIBuffer* Buffer);
  void CheckBlockNoted(TDIRIDIBuffer* Buffer);
  // Before a write during a change: the bytes it replaces are kept.
  void NoteDiskWrite(LargeInt Position, Integer NumBytes);
  // The kept size and start bytes (KeepDiskState) after a read or a write;
  // Failed: what the write left on disk is not known.
  void NoteStartRead(const void* Buffer, Integer NumBytes);
  void NoteStartWrite(LargeInt Position, const void* Buffer, Integer NumBytes, bool Failed);
  // A header of NumBytes just written becomes the kept start bytes. Room is
  // spare storage (the kept bytes' room from before the write): it takes the
  // copy, or becomes the header room when the header was packed there.
  void KeepWrittenHeader(const void* Header, Integer NumBytes, std::vector<Byte>& Room);
  void UndoDisk(TChange& Change);
  void UndoCache(TChange& Change);
  // Loads block Number of the cache again from the disk.
  void ReloadBlock(TDIRIDIBuffer* Target);
  // Gives a finished change's images back to the pool.
  void RecycleChange(TChange& Change);

  TDIRIDITableFileOwner* const FTableManager;  // constant after construction
  // Declared before every member holding buffers, so that it outlives
  // them all.
  std::unique_ptr<TDIRIDIBufferPool> FPool;
  std::vector<Byte> FReadBuffer;
  Integer FReadSize = 0;
  LargeInt FReadFilePos = 0;
  std::vector<Byte> FWriteBuffer;
  std::uint64_t FRecency = 0;  // last recency handed out
  // Where a pooled buffer's bytes lie from its object's start (0: not yet
  // known), and how far past their start a hit also loads (0: no further):
  // a hit starts loading them, and the object's last line (a kind of
  // buffer's own fields), while it waits for the object's first line.
  std::size_t FHitBytesOffset = 0;
  std::size_t FHitBytesSpan = 0;
  // The block of the last hit: a hit next to it is a step of a reader
  // going in order. How far ahead such a reader's slots start loading,
  // once per slot line (the table's group of neighbouring numbers).
  Integer FLastHit = 0;
  static constexpr Integer kSequentialPrefetch = 16;
  static constexpr Integer kSlotsPerLineMask = TBlockTable<TDIRIDIBuffer>::kGroupSize - 1;
  // The cached buffers by number; the table owns them: a buffer is made
  // when it joins the cache and freed with the cache (or kept as a spare).
  TBlockTable<TDIRIDIBuffer> FTable;
  // The recycling order, kept while FOrderKept: a buffer with the stamp
  // it had when it was queued. An entry is stale once its buffer left the
  // cache or was used again (its stamp moved on). FOrder is sorted by
  // stamp, and recycling takes entries from FOrderHead on; an entry found
  // held or changed is passed over (the buffer notes the order's
  // generation) and rejoins in FReturned, a heap least recent on top,
  // when the buffer is next free. Both hold every cached buffer between
  // them (or it was passed over), so that the least recent free buffer is
  // the older of their first live entries.
  struct TQueued {
    std::uint64_t Recency;
    TDIRIDIBuffer* Buffer;
  };
  std::vector<TQueued> FOrder;
  std::size_t FOrderHead = 0;
  std::size_t FOrderLimit = 0;  // FOrder's size that asks for a trim
  std::vector<TQueued> FReturned;
  bool FOrderKept = false;
  std::uint32_t FOrderGeneration = 0;
  // Buffers recycled since the order was built or last trimmed.
  std::size_t FRecycledSinceTrim = 0;
  // Buffers taken out of the cache, re-used before new ones are made.
  std::vector<std::unique_ptr<TDIRIDIBuffer>> FSpareBuffers;
  // The numbers of the cached blocks, with the lowest and highest.
  TBlockNumberSet FNumbers;
  // Blocks an emptying left cached beyond the end (FreeBuffers(True) of
  // an exclusive file): until the file has grown over them, a hit is taken
  // only within the file's blocks.
  bool FKeptBeyondEnd = false;
  Integer FBufferCapacity = 1;
  std::vector<TDIRIDIBuffer*> FWriteBuffers;
  // An empty list whose room the next flush re-uses.
  std::vector<TDIRIDIBuffer*> FSpareWriteList;
  std::vector<TDIRIDIBuffer*> FRun;
  // A batch of WriteBatches: each piece's place in the file and its bytes
  // in FWriteBuffer (From, Count); FOldBytes takes what the pieces replace
  // while a change is open.
  struct TBatchPiece {
    LargeInt Position;
    std::size_t From;
    Integer Count;
  };
  std::vector<TBatchPiece> FPieces;
  // Bytes of FWriteBuffer the batch fills, and the runs packed in it.
  std::size_t FPacked = 0;
  Integer FBatchRuns = 0;
  // Set by FlushWithHeader: the last batch of a write-back stays packed
  // and unwritten (FBatchOpen) for the header to join it.
  bool FJoinHeader = false;
  bool FBatchOpen = false;
  std::vector<TDIRIDIMemoryFile::TPiece> FMemoryPieces;
  // Where each piece's replaced bytes are kept (nullptr: not kept).
  std::vector<Byte*> FPieceOld;
  std::vector<Byte> FOldBytes;
  // MemoryFile's answer for the base file it was last asked about.
  TDIRIDIFile* FMemoryBase = nullptr;
  TDIRIDIMemoryFile* FMemory = nullptr;
  Integer FCacheHits = 0;
  Integer FCacheMisses = 0;
  Integer FReads = 0;
  LargeInt FTotalReads = 0;
  Integer FWrites = 0;
  std::uint64_t FBlockWriteEpoch = 1;
  // Set while WriteRun writes buffers' own bytes.
  bool FWritingRun = false;
  Integer FReadAheadBuffers = 0;
  bool FBufferAll = false;
  // The open changes, innermost last (FChangeDepth of them); finished ones
  // stay allocated for the next change.
  std::vector<std::unique_ptr<TChange>> FChanges;
  std::size_t FChangeDepth = 0;
  // The block NoteBlockChange noted last in the open changes.
  const TDIRIDIBuffer* FLastNoted = nullptr;
  Integer FLastNotedNumber = 0;
  // KeepDiskState: the file's size on disk once asked (-1: not known),
  // and its first bytes as it holds them (none known when empty).
  bool FKeepSize = false;
  mutable LargeInt FKnownSize = -1;
  bool FKeepStart = false;
  std::vector<Byte> FStartBytes;
  std::vector<Byte> FHeaderRoom;  // HeaderRoom
  // What KeepDiskState put aside for the next hold on an in-memory file:
  // the file and its write mark then, and its size (FParkedFile null:
  // nothing); FStartBytes keep the start bytes meanwhile.
  const TDIRIDIFile* FParkedFile = nullptr;
  std::uint64_t FParkedMark = 0;
  LargeInt FParkedSize = -1;
  // Buffers that held before-images, for the next change.
  std::vector<std::unique_ptr<TDIRIDIBuffer>> FSpareImages;
  // Waiting blocks of a transaction moved out of the cache, kept until the
  // commit writes them; a block is either cached or pending, never both.
  TDIRIDIPendingBlocks FPending;
  std::vector<TDIRIDIBuffer*> FPendScratch;
  // No blocks are moved while fewer buffers than this are cached.
  Integer FPendFloor = 0;
  // Blocks LeaveBehind named that have not been moved yet.
  std::vector<Integer> FLeftBehind;
};

}  // namespace diridi
