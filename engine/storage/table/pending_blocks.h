// TDIRIDIPendingBlocks: blocks of a table file changed by a transaction
// and not yet written, kept packed outside the cache until the commit.
//
// An in-memory table's cache in a transaction may not write a changed block
// to the file before the commit (other sessions read the file), yet holding
// every block it changes in the cache costs a buffer per block beside the
// bytes the commit writes. Its buffered file moves such blocks here instead:
// each block's file data (IOBlockSize bytes, as a write would put them in
// the file), packed into chunks of 64 KiB with no per-block header, found
// through a table indexed by block number. A block leaves when the cache
// loads it back (Take), when a change is taken back (Erase), at a rollback
// (Clear), and at the commit (Drain), which hands the blocks over chunk by
// chunk and frees each chunk once its blocks are written, so that the file
// and this store together never hold much more than the table once.
//
// Not thread-safe: used under the serialisation of the owning file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIPendingBlocks {
 public:
  // Bytes of one chunk (blocks larger than that take a chunk each).
  static constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

  TDIRIDIPendingBlocks() = default;
  TDIRIDIPendingBlocks(const TDIRIDIPendingBlocks&) = delete;
  TDIRIDIPendingBlocks& operator=(const TDIRIDIPendingBlocks&) = delete;

  // Keeps Size bytes as block Number (> 0), over any bytes kept for it.
  // Every block kept at once has the same Size: the first one sets it
  // while the store is empty; another size raises std::invalid_argument.
  void Put(Integer Number, const Byte* Bytes, Integer Size);
  bool Contains(Integer Number) const;
  // The bytes kept for Number (BlockSize() of them), nullptr when none.
  // Valid until the next change of the store; the caller may change them
  // in place (to decipher them) before it takes the block out.
  Byte* Find(Integer Number);
  // Forgets Number; False when it was not kept.
  bool Erase(Integer Number);
  // Forgets every block numbered above Number.
  void EraseAbove(Integer Number);
  // Forgets every block and frees all memory.
  void Clear();

  // The blocks of each chunk, by rising number, as (number, bytes) pairs.
  using TChunkBlocks = std::vector<std::pair<Integer, const Byte*>>;
  // Hands every block to Write, one chunk at a time, and frees each chunk
  // when Write returns. When Write throws, the blocks of that chunk and of
  // every later one are still kept.
  void Drain(const std::function<void(const TChunkBlocks&)>& Write);

  bool Empty() const { return FCount == 0; }
  // Blocks kept.
  std::size_t Count() const { return FCount; }
  Integer BlockSize() const { return FBlockSize; }
  // Calls Visit(Number) for every block kept, in no particular order.
  void ForEachNumber(const std::function<void(Integer)>& Visit) const;
  // Memory held by the chunks and the table, in bytes.
  std::size_t MemoryBytes() const;

 private:
  struct TChunk {
    std::unique_ptr<Byte[]> Bytes;
    // Slot -> block number (0: free).
    std::unique_ptr<Integer[]> Numbers;
    std::size_t Used = 0;
  };
  // A slot as chunk x FSlotsPerChunk + slot, plus 1 (0 in FWhere: none).
  using TSlotId = std::uint32_t;

  // Bytes allocated for one chunk.
  std::size_t ChunkBytes() const;
  TSlotId NewSlot();
  Byte* SlotBytes(TSlotId Slot) const;
  void FreeSlot(TSlotId Slot);

  Integer FBlockSize = 0;
  std::size_t FSlotsPerChunk = 0;
  std::vector<TChunk> FChunks;  // a freed chunk has no bytes
  // Block number -> its slot + 1, 0 when not kept.
  std::vector<TSlotId> FWhere;
  // Free slots of chunks that have bytes.
  std::vector<TSlotId> FFree;
  std::size_t FCount = 0;
};

}  // namespace diridi
