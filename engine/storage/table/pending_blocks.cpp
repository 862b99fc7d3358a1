#include "engine/storage/table/pending_blocks.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace diridi {

void TDIRIDIPendingBlocks::Put(Integer Number, const Byte* Bytes, Integer Size) {
  if (Number <= 0 || Size <= 0) throw std::invalid_argument("pending block without a number or bytes");
  if (FCount == 0 && Size != FBlockSize) {
    // An empty store takes the size of its next block; chunks of the old
    // size (none in use) go.
    Clear();
    FBlockSize = Size;
    FSlotsPerChunk = std::max<std::size_t>(1, kChunkBytes / static_cast<std::size_t>(Size));
  }
  if (Size != FBlockSize) throw std::invalid_argument("pending blocks of different sizes");
  const auto Index = static_cast<std::size_t>(Number);
  if (Index >= FWhere.size()) FWhere.resize(std::max(Index + 1, FWhere.size() + FWhere.size() / 2), 0);
  TSlotId& Where = FWhere[Index];
  if (Where == 0) {
    const TSlotId Slot = NewSlot();
    TChunk& Chunk = FChunks[Slot / FSlotsPerChunk];
    Chunk.Numbers[Slot % FSlotsPerChunk] = Number;
    ++Chunk.Used;
    ++FCount;
    Where = Slot + 1;
  }
  std::memcpy(SlotBytes(Where - 1), Bytes, static_cast<std::size_t>(Size));
}

bool TDIRIDIPendingBlocks::Contains(Integer Number) const {
  const auto Index = static_cast<std::size_t>(Number);
  return Number > 0 && Index < FWhere.size() && FWhere[Index] != 0;
}

Byte* TDIRIDIPendingBlocks::Find(Integer Number) {
  return Contains(Number) ? SlotBytes(FWhere[static_cast<std::size_t>(Number)] - 1) : nullptr;
}

bool TDIRIDIPendingBlocks::Erase(Integer Number) {
  if (!Contains(Number)) return false;
  TSlotId& Where = FWhere[static_cast<std::size_t>(Number)];
  FreeSlot(Where - 1);
  Where = 0;
  if (FCount == 0) Clear();
  return true;
}

void TDIRIDIPendingBlocks::EraseAbove(Integer Number) {
  const std::size_t From = static_cast<std::size_t>(std::max(Number, 0)) + 1;
  for (std::size_t Index = From; Index < FWhere.size() && FCount > 0; ++Index) {
    if (FWhere[Index] == 0) continue;
    FreeSlot(FWhere[Index] - 1);
    FWhere[Index] = 0;
  }
  if (FCount == 0) Clear();
}

void TDIRIDIPendingBlocks::Clear() {
  FChunks.clear();
  FChunks.shrink_to_fit();
  FWhere.clear();
  FWhere.shrink_to_fit();
  FFree.clear();
  FFree.shrink_to_fit();
  FCount = 0;
}

void TDIRIDIPendingBlocks::Drain(const std::function<void(const TChunkBlocks&)>& Write) {
  TChunkBlocks Blocks;
  for (std::size_t C = 0; C < FChunks.size(); ++C) {
    TChunk& Chunk = FChunks[C];
    if (!Chunk.Bytes) continue;
    Blocks.clear();
    for (std::size_t S = 0; S < FSlotsPerChunk; ++S) {
      if (Chunk.Numbers[S] != 0) {
        Blocks.emplace_back(Chunk.Numbers[S], Chunk.Bytes.get() + S * static_cast<std::size_t>(FBlockSize));
      }
    }
    std::sort(Blocks.begin(), Blocks.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    if (!Blocks.empty()) {
      try {
        Write(Blocks);
      } catch (...) {
        // The chunks written are gone; their free slots with them.
        std::erase_if(FFree, [this](TSlotId Slot) { return !FChunks[Slot / FSlotsPerChunk].Bytes; });
        throw;
      }
    }
    for (const auto& Block : Blocks) FWhere[static_cast<std::size_t>(Block.first)] = 0;
    FCount -= Blocks.size();
    Chunk.Bytes.reset();
    Chunk.Numbers.reset();
    Chunk.Used = 0;
  }
  Clear();
}

void TDIRIDIPendingBlocks::ForEachNumber(const std::function<void(Integer)>& Visit) const {
  for (const TChunk& Chunk : FChunks) {
    if (!Chunk.Bytes) continue;
    for (std::size_t S = 0; S < FSlotsPerChunk; ++S) {
      if (Chunk.Numbers[S] != 0) Visit(Chunk.Numbers[S]);
    }
  }
}

std::size_t TDIRIDIPendingBlocks::MemoryBytes() const {
  std::size_t Bytes = FWhere.capacity() * sizeof(TSlotId) + FFree.capacity() * sizeof(TSlotId) +
                      FChunks.capacity() * sizeof(TChunk);
  for (const TChunk& Chunk : FChunks) {
    if (Chunk.Bytes) Bytes += ChunkBytes() + FSlotsPerChunk * sizeof(Integer);
  }
  return Bytes;
}

std::size_t TDIRIDIPendingBlocks::ChunkBytes() const {
  // A whole chunk even when the blocks leave some of it unused: an
  // in-memory file's blocks are as large, so that the commit's file
  // blocks take the very room each drained chunk gives back.
  return std::max(kChunkBytes, FSlotsPerChunk * static_cast<std::size_t>(FBlockSize));
}

TDIRIDIPendingBlocks::TSlotId TDIRIDIPendingBlocks::NewSlot() {
  if (FFree.empty()) {
    const std::size_t Limit = (std::size_t{1} << 32) - 1;
    if ((FChunks.size() + 1) * FSlotsPerChunk >= Limit) throw std::length_error("too many pending blocks");
    TChunk Chunk;
    Chunk.Bytes.reset(new Byte[ChunkBytes()]);
    Chunk.Numbers.reset(new Integer[FSlotsPerChunk]());
    const std::size_t First = FChunks.size() * FSlotsPerChunk;
    FChunks.push_back(std::move(Chunk));
    // Lowest slot on top, so that a chunk fills in order.
    for (std::size_t S = FSlotsPerChunk; S > 0; --S) FFree.push_back(static_cast<TSlotId>(First + S - 1));
  }
  const TSlotId Slot = FFree.back();
  FFree.pop_back();
  return Slot;
}

Byte* TDIRIDIPendingBlocks::SlotBytes(TSlotId Slot) const {
  const TChunk& Chunk = FChunks[Slot / FSlotsPerChunk];
  return Chunk.Bytes.get() + (Slot % FSlotsPerChunk) * static_cast<std::size_t>(FBlockSize);
}

void TDIRIDIPendingBlocks::FreeSlot(TSlotId Slot) {
  TChunk& Chunk = FChunks[Slot / FSlotsPerChunk];
  Chunk.Numbers[Slot % FSlotsPerChunk] = 0;
  --Chunk.Used;
  --FCount;
  FFree.push_back(Slot);
}

}  // namespace diridi
