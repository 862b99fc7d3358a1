// TDIRIDIBlobFile: the blob file of a table (extension ".blb"), a buffered
// file (buffered_file.h) of fixed-size blocks that hold the contents of the
// table's BLOB fields as chains (blob_header.h gives the layout, and
// blob_chain.h reads and writes chains).
//
// The block size is the table's (its data header's BlobBlockSize): the
// owner sets it before the file is created or opened and never while it is
// open. Cache values: IOBlockSize the block size, BufferSize the data part
// (block size - 18), HeaderSize 512, IOBlocksUsed NextEndingBlock - 1, 4
// MRU entries, growth by 32 buffers, read-ahead buffers 1, capacity
// min(MaxBlobBufferSize div data part, MaxBlobBufferCount) and at least 1
// (the engine manager's settings).
//
// Opening checks what a later read would trust: the block size must be one
// a table can be created with (64..65536, a multiple of 8) or the header is
// corrupt (8961); a version byte other than 6 gives 12035 for a version the
// engine knows and 12036 otherwise; a signature digest other than that of
// the engine's current or default signature gives 12036. The header's
// counts (NextEndingBlock, NextFreeBlock) are CheckHeader's (8961), so that
// a repair can still open a file whose counts are wrong and fix them.
//
// Errors name the owner's table and database: 8963 for damaged blocks and
// links, 10029 for a block transfer beyond the data part, 9479 past the
// engine's MaximumFileSize.
//
// Threads: as every buffered file, used under its table manager's
// serialisation.
#pragma once

#include "engine/storage/table/blob_block.h"
#include "engine/storage/table/blob_header.h"
#include "engine/storage/table/buffered_file.h"

namespace diridi {

class TDIRIDIBlobFile : public TDIRIDIBufferedFile {
 public:
  explicit TDIRIDIBlobFile(TDIRIDITableFileOwner* Owner);
  ~TDIRIDIBlobFile() override;

  Integer BlobBlockSize() const { return FBlobBlockSize; }
  void SetBlobBlockSize(Integer Value) { FBlobBlockSize = Value; }

  // ---- Opening and creating ----

  // Opens the file, reads its header and checks it (above), then prepares
  // the cache. A refused file is closed again.
  void OpenFile() override;
  // Creates (or empties) the file with a fresh header in memory: version 6,
  // the engine's signature digest, no blocks, dirty. The creator writes the
  // header (WriteHeader(True)) and prepares the cache.
  void CreateFile() override;

  // ---- The header ----

  const TDIRIDIBlobHeader& Header() const { return FHeader; }
  void GetHeader(TDIRIDIBlobHeader& Header) const { Header = FHeader; }
  // A remote table's header, as the server sent it.
  void SetHeader(const TDIRIDIBlobHeader& Header) { FHeader = Header; }
  // The free chain's head, else NextEndingBlock.
  Integer GetNextFreeBlockNumber() const;
  // Dirty when changed.
  void SetNextFreeBlockNumber(Integer Value);

  void ReadHeader() override;
  bool WriteHeader(bool ForceHeader) override;
  void SaveHeaderState(std::unique_ptr<THeaderState>& State) override;
  void RestoreHeaderState(const THeaderState& State) override;
  void UpdateHeaderStamp() override;
  // Cuts the file after its header; version 6, stamp 0, no blocks, free
  // chain empty, dirty.
  void ClearHeader() override;
  // NextEndingBlock must be at least 1, the file must hold the blocks it
  // counts, and NextFreeBlock must be a block of the file (0 when it has
  // none, else 0 .. NextEndingBlock - 1): else 8961.
  void CheckHeader() override;
  // Logs each finding through Cursor and, unless VerifyOnly, fixes it:
  // a partial last block is cut off, NextEndingBlock follows the file's
  // size, a bad free-chain head becomes 0, the version becomes 6. True
  // when nothing was found.
  bool RepairHeader(TDIRIDITableFileCursor* Cursor, bool VerifyOnly) override;
  bool CheckForChanges() override;

  // ---- Blocks ----

  // Block Number with its use count raised (PutBlock gives it back). A miss
  // reads up to BlocksWanted blocks forward, as far as Cursor allows. False
  // (and no block) when Cursor reports that another process changed the
  // table. Number 0 or beyond the file: 8963.
  bool GetBlock(TDIRIDITableFileCursor* Cursor, Integer Number, Integer BlocksWanted,
                TDIRIDIBlock*& Block);
  void PutBlock(TDIRIDIBlock* Block) { PutBuffer(Block); }
  // A new block, held: the free chain's head when there is one (the head
  // moves on to its next block), else one appended to the file. Its header
  // is zeroed and it is dirty. A head outside the file: 8963.
  TDIRIDIBlock* AllocateBlock();

  // ---- What the cache asks ----

  std::unique_ptr<TDIRIDIBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseCorruptError() override;
  void CheckTableFull() override;
  void IncIOBlocksUsed() override;
  Integer GetMaxBufferCount() override;
  Integer GetReadAheadBuffers() override { return 1; }
  Integer GetIOBlockSize() const override { return FBlobBlockSize; }
  Integer GetBufferSize() const override { return FBlobBlockSize - BlockHeaderSize; }
  LargeInt GetHeaderSize() const override { return BlobHeaderSize; }
  // A damaged header's count below 1 counts no blocks.
  Integer GetIOBlocksUsed() const override { return FHeader.NextEndingBlock > 0 ? FHeader.NextEndingBlock - 1 : 0; }
  Integer GetLastUpdateStamp() const override { return FHeader.UpdateStamp; }
  Byte GetMRUBuffers() const override { return 4; }
  Byte GetBufferExpand() const override { return 32; }
  // The smaller of what Cursor allows and the blocks the chain still needs.
  Integer GetReadAheadCount(TDIRIDITableFileCursor* Cursor, Byte Direction) override;

  // Raises Code naming the table and database.
  [[noreturn]] void RaiseBlobError(Word Code) const { RaiseFileError(Code); }

 private:
  void CheckOpenedHeader() const;

  Integer FBlobBlockSize = 0;
  TDIRIDIBlobHeader FHeader;
  // The blocks the chain being read or written still needs (GetBlock).
  Integer FBlocksWanted = 1;
};

}  // namespace diridi
