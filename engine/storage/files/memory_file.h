// TDIRIDIMemoryFile: a file of the in-memory database "Memory", held in the
// process in blocks of 65,536 bytes.
//
// Byte p of the file lives in block p div 65,536 at offset p mod 65,536.
// Blocks are made when bytes are first written into them; a block never
// written (the gap left by a seek beyond the end and a write) reads as
// zeros, as does every byte between the end of the file and the end of its
// last block, so a file that grows again never shows bytes it once held.
// The file refuses to grow beyond its maximum size (the write fails), so a
// seek far beyond the end cannot make the process allocate without bound.
//
// The blocks of a file lie in groups of 32, and a group may have one area
// of 2 MiB aligned to its size and advised to the kernel as a huge page (a
// large page of large_pages.h, reused where the thread keeps some). A file
// whose blocks lie in areas faults 2 MiB at a time instead of 4 KiB at a
// time, and a read anywhere in it costs one entry of the address
// translation cache per 2 MiB instead of per 4 KiB. A block that carries on
// the block before it comes from its group's area when the group has one,
// or is past the first group and written by a write of 2 MiB or more (a
// rebuild writing its new files), or lies past the first two groups (a
// file that has grown past 4 MiB, whatever the size of its writes); other
// blocks come from the heap, so that a small file costs no more than its
// blocks, and a file growing in order holds at most one group not yet
// full. AdoptBlock takes a heap block wherever the file holds none, and
// AdoptArea a whole large page as a group's area with the blocks already
// laid in it. A group's fresh memory reads as
// zeros (a reused area's block not written whole is cleared when taken); a
// block given back while the rest of its group is held is cleared at once,
// so that a block taken from a group never needs clearing. A group goes
// back to the system with its last block. A block written after a gap
// comes alone from the heap, so a sparse file costs a block per block
// written.
//
// Each handle has its own position. Byte-range locks are the base class's
// in-process locks. Threads: as TDIRIDIFile (engine_files.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/files/engine_files.h"

namespace diridi {

inline constexpr LargeInt MemoryFileBlockSize = 65536;

class TDIRIDIMemoryFile : public TDIRIDIFile {
 public:
  explicit TDIRIDIMemoryFile(TDIRIDIEngineManager* Owner,
                             LargeInt MaximumSize = DefaultMaximumFileSize);
  ~TDIRIDIMemoryFile() override;

  Integer CreateNew() override;
  Integer Read(Integer FileHandle, void* Buffer, Integer NumBytes) override;
  Integer Write(Integer FileHandle, const void* Buffer, Integer NumBytes) override;
  // As Read and Write at Position, the handle's position left alone, in one
  // hold of the file's section.
  Integer ReadAt(Integer FileHandle, void* Buffer, Integer NumBytes, LargeInt Position) override;
  Integer WriteAt(Integer FileHandle, const void* Buffer, Integer NumBytes, LargeInt Position) override;
  void PrefetchAt(LargeInt Position, Integer NumBytes) override;
  // Takes Block (made by new Byte[MemoryFileBlockSize], zeros wherever the
  // file is not to show other bytes) as the file's block at Position, a
  // multiple of the block size, the file then reaching End at least (at
  // most the block's end): a write of the whole block with no copy. False,
  // with nothing changed and Block still the caller's, when the file holds
  // a block there already or End passes the maximum size.
  bool AdoptBlock(Integer FileHandle, LargeInt Position, Byte* Block, LargeInt End);
  // Takes Area (a large page of TakeLargePage) as the area of the group
  // starting at Position (a multiple of 2 MiB past the first group), with
  // no copy: the group's blocks named by the bits of Blocks (bit i: block i
  // of the group) become the file's, as laid in the area (zeros wherever
  // the file is not to show other bytes), and the file reaches End at
  // least (inside the last of them). The area's other blocks may hold any
  // bytes. False, with nothing changed and Area still the caller's, when
  // the group holds a block or an area already, or the arguments do not
  // fit.
  bool AdoptArea(Integer FileHandle, LargeInt Position, Byte* Area, std::uint32_t Blocks, LargeInt End);

  // One write of WritePieces: Count bytes from Bytes at Position. Old,
  // when not null, first receives the Count bytes the write replaces
  // (zeros for those past the file's end).
  struct TPiece {
    LargeInt Position;
    const Byte* Bytes;
    Integer Count;
    Byte* Old;
  };
  // Writes Pieces in order, each as WriteAt would, in one hold of the
  // file's section; True when every piece was written. Done counts the
  // pieces written whole: a piece that fails (a position or size the file
  // refuses, an unknown handle) writes nothing and ends the batch, and the
  // Old of every piece up to and including that one is filled. Out of
  // memory for a piece's new block raises, Done counting the pieces before
  // it.
  bool WritePieces(Integer FileHandle, const TPiece* Pieces, Integer Count, Integer& Done);

  // Where the file's bytes lie: the address of each block (null: reads as
  // zeros) and the file's size, as they are now. The addresses stay good
  // while nothing writes or cuts the file (a table held exclusively that
  // nobody writes meanwhile).
  void BlockAddresses(std::vector<const Byte*>& Blocks, LargeInt& Size);

  // Appending in place (a rebuild laying out its records where the file
  // keeps them, with no copy): the address of byte Position (at or past
  // the end, beyond the first group, in a group whose blocks from Position
  // on are not made yet) in its group's area, mapped when it has none, and
  // Room, the bytes from there to the group's end; null when the file
  // cannot give that (then the caller writes as usual). The file does not
  // change until PlaceBytes.
  Byte* AreaAt(Integer FileHandle, LargeInt Position, LargeInt& Room);
  // The Count bytes laid at Position in the area AreaAt gave become the
  // file's (the file reaching Position + Count at least); bytes after them
  // in their last block read as zeros. False when they are not such bytes.
  bool PlaceBytes(Integer FileHandle, LargeInt Position, LargeInt Count);

  // Bytes held in blocks (a multiple of 65,536).
  LargeInt FileBufferSize();

  // A mark that moves with every change of the file's bytes or size, by
  // any handle: equal marks mean nothing wrote the file in between. Marks
  // come from one counter of the process, so no two files, nor a file and
  // one made later at the same place, ever show the same mark.
  std::uint64_t WriteMark() const { return FWriteMark.load(std::memory_order_acquire); }

  LargeInt MaximumSize() const { return FMaximumSize.load(std::memory_order_relaxed); }
  void SetMaximumSize(LargeInt Value) { FMaximumSize.store(Value, std::memory_order_relaxed); }

 private:
  using TBlock = Byte*;
  // A group of blocks: its area (null when not mapped) and the blocks of
  // the file held in it.
  struct TGroup {
    Byte* Area = nullptr;
    std::size_t Held = 0;
    bool Reused = false;  // the area held other bytes before
  };
  static constexpr std::size_t kGroupBlocks = 32;

  // Groups before this one take a block from their area only for a write
  // of a group's size or more, or once they have one.
  static constexpr std::size_t kSmallWriteGroups = 2;
  // Whether a new block Index (Large: for a write of a group's size or
  // more) is taken from its group's area (see above).
  bool InGroupArea(std::size_t Index, bool Large) const;
  // A new block for block Index (Fill: not written whole, so it must read
  // as zeros), counted in FFileBufferSize.
  TBlock NewBlock(std::size_t Index, bool Fill, bool Large);
  // Block Index given back, as one of the blocks from Keep on (the blocks
  // before Keep stay).
  void FreeBlock(std::size_t Index, std::size_t Keep);
  void FreeAllBlocks();
  // Areas of groups from First on that hold no block of the file (mapped by
  // AreaAt, never placed) given back.
  void FreeEmptyGroups(std::size_t First);

  // Frees every block (NewSize <= 0), or makes sure the block list reaches
  // NewSize (rounded up to whole blocks); it never drops blocks otherwise.
  void ResizeFileBuffer(LargeInt NewSize);
  // Cuts the file to NewSize (< FFileSize): clears the bytes after it in its
  // last block and frees the blocks beyond.
  void CutTo(LargeInt NewSize);
  // The address of the Count bytes at Position (not negative) when they
  // all lie in one block the file holds, else null: the one-copy path of
  // most reads and writes (a header, a block, an entry range).
  Byte* HeldBytes(LargeInt Position, std::size_t Count) const;
  // The bodies of Read and Write at Position (not negative), under the
  // file's section: the bytes read or written, or -1.
  Integer ReadBytes(LargeInt Position, void* Buffer, Integer NumBytes);
  Integer WriteBytes(LargeInt Position, const void* Buffer, Integer NumBytes);

  // Guarded by the file section.
  std::vector<TBlock> FFileBuffers;  // null entries read as zeros
  std::vector<TGroup> FGroups;       // by block index / kGroupBlocks
  LargeInt FFileBufferSize = 0;      // allocated blocks x 65,536
  std::atomic<LargeInt> FMaximumSize;
  // Moved under the file section by every change (WriteMark).
  std::atomic<std::uint64_t> FWriteMark;
  void MoveWriteMark();
};

}  // namespace diridi
