#include "engine/storage/files/memory_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/foundation/os/prefetch.h"
#include "engine/storage/files/large_pages.h"

namespace diridi {

namespace {

std::size_t BlocksFor(LargeInt Size) {
  return static_cast<std::size_t>((Size + MemoryFileBlockSize - 1) / MemoryFileBlockSize);
}

// Splits the Count bytes from Position into runs that each lie in one
// block, and calls Step(Block, Offset, Done, Piece) for each in order: the
// block's index, the run's start within the block, the bytes before the
// run, and its length.
template <typename TStep>
void ForEachBlockRun(LargeInt Position, Integer Count, TStep Step) {
  for (Integer Done = 0; Done < Count;) {
    const LargeInt Offset = Position % MemoryFileBlockSize;
    const Integer Piece =
        static_cast<Integer>(std::min<LargeInt>(Count - Done, MemoryFileBlockSize - Offset));
    Step(static_cast<std::size_t>(Position / MemoryFileBlockSize), static_cast<std::size_t>(Offset),
         static_cast<std::size_t>(Done), static_cast<std::size_t>(Piece));
    Done += Piece;
    Position += Piece;
  }
}

constexpr std::size_t kBlockBytes = static_cast<std::size_t>(MemoryFileBlockSize);

// Copies Count bytes between two places that do not overlap. Most pieces
// of a write-back are short (a page's header, an entry or two): from 8 to
// 16 bytes they take two word moves each way instead of a call.
inline void CopyPiece(Byte* To, const Byte* From, std::size_t Count) {
  if (Count >= 8 && Count <= 16) {
    std::uint64_t Head;
    std::uint64_t Tail;
    std::memcpy(&Head, From, sizeof Head);
    std::memcpy(&Tail, From + Count - sizeof Tail, sizeof Tail);
    std::memcpy(To, &Head, sizeof Head);
    std::memcpy(To + Count - sizeof Tail, &Tail, sizeof Tail);
    return;
  }
  std::memcpy(To, From, Count);
}

// The source of every memory file's write marks.
std::atomic<std::uint64_t> NextWriteMark{1};

}  // namespace

void TDIRIDIMemoryFile::MoveWriteMark() {
  FWriteMark.store(NextWriteMark.fetch_add(1, std::memory_order_relaxed), std::memory_order_release);
}

bool TDIRIDIMemoryFile::InGroupArea(std::size_t Index, bool Large) const {
  const std::size_t Group = Index / kGroupBlocks;
  return Group > 0 && Index - 1 < FFileBuffers.size() && FFileBuffers[Index - 1] != nullptr &&
         (Large || Group >= kSmallWriteGroups || (Group < FGroups.size() && FGroups[Group].Area != nullptr));
}

TDIRIDIMemoryFile::TBlock TDIRIDIMemoryFile::NewBlock(std::size_t Index, bool Fill, bool Large) {
  static_assert(kGroupBlocks * kBlockBytes == kLargePageBytes, "a group's blocks fill its area exactly");
  const std::size_t Group = Index / kGroupBlocks;
  if (InGroupArea(Index, Large)) {
    if (FGroups.size() <= Group) FGroups.resize(Group + 1);
    TGroup& Held = FGroups[Group];
    if (Held.Area == nullptr) Held.Area = static_cast<Byte*>(TakeLargePage(Held.Reused));
    if (Held.Area != nullptr) {
      ++Held.Held;
      FFileBufferSize += MemoryFileBlockSize;
      Byte* Block = Held.Area + (Index % kGroupBlocks) * kBlockBytes;
      // A reused area holds what it last held.
      if (Held.Reused && Fill) std::memset(Block, 0, kBlockBytes);
      return Block;
    }
  }
  // A block written whole needs no zeros first.
  TBlock Block = Fill ? new Byte[kBlockBytes]() : new Byte[kBlockBytes];
  FFileBufferSize += MemoryFileBlockSize;
  return Block;
}

void TDIRIDIMemoryFile::FreeBlock(std::size_t Index, std::size_t Keep) {
  TBlock& Block = FFileBuffers[Index];
  if (Block == nullptr) return;
  FFileBufferSize -= MemoryFileBlockSize;
  const std::size_t Group = Index / kGroupBlocks;
  if (Group < FGroups.size() && FGroups[Group].Area != nullptr &&
      Block == FGroups[Group].Area + (Index % kGroupBlocks) * kBlockBytes) {
    TGroup& Held = FGroups[Group];
    if (--Held.Held == 0) {
      GiveLargePage(Held.Area);
      Held.Area = nullptr;
    } else if (Group * kGroupBlocks < Keep) {
      // The group's blocks before Keep stay: this one must read as zeros
      // when it is taken again. (A group wholly past Keep goes whole.)
      std::memset(Block, 0, kBlockBytes);
    }
  } else {
    delete[] Block;
  }
  Block = nullptr;
}

void TDIRIDIMemoryFile::FreeEmptyGroups(std::size_t First) {
  for (std::size_t Group = First; Group < FGroups.size(); ++Group) {
    TGroup& Held = FGroups[Group];
    if (Held.Area != nullptr && Held.Held == 0) {
      GiveLargePage(Held.Area);
      Held.Area = nullptr;
    }
  }
}

void TDIRIDIMemoryFile::FreeAllBlocks() {
  for (std::size_t Index = 0; Index < FFileBuffers.size(); ++Index) FreeBlock(Index, 0);
  FreeEmptyGroups(0);
  FFileBuffers.clear();
  FFileBuffers.shrink_to_fit();
  FGroups.clear();
  FGroups.shrink_to_fit();
  FFileBufferSize = 0;
}

TDIRIDIMemoryFile::TDIRIDIMemoryFile(TDIRIDIEngineManager* Owner, LargeInt MaximumSize)
    : TDIRIDIFile(Owner),
      FMaximumSize(MaximumSize),
      FWriteMark(NextWriteMark.fetch_add(1, std::memory_order_relaxed)) {}

TDIRIDIMemoryFile::~TDIRIDIMemoryFile() { FreeAllBlocks(); }

LargeInt TDIRIDIMemoryFile::FileBufferSize() {
  TCriticalSectionGuard Guard(FFileSection);
  return FFileBufferSize;
}

void TDIRIDIMemoryFile::ResizeFileBuffer(LargeInt NewSize) {
  if (NewSize <= 0) {
    FreeAllBlocks();
    return;
  }
  const std::size_t Blocks = BlocksFor(NewSize);
  if (Blocks > FFileBuffers.size()) FFileBuffers.resize(Blocks);
}

void TDIRIDIMemoryFile::CutTo(LargeInt NewSize) {
  if (NewSize <= 0) {
    ResizeFileBuffer(0);
    return;
  }
  const std::size_t Keep = BlocksFor(NewSize);
  for (std::size_t Index = Keep; Index < FFileBuffers.size(); ++Index) FreeBlock(Index, Keep);
  if (FFileBuffers.size() > Keep) FFileBuffers.resize(Keep);
  FreeEmptyGroups((Keep + kGroupBlocks - 1) / kGroupBlocks);
  const LargeInt Tail = NewSize % MemoryFileBlockSize;
  if (Tail != 0 && Keep <= FFileBuffers.size() && FFileBuffers[Keep - 1]) {
    std::memset(FFileBuffers[Keep - 1] + Tail, 0, static_cast<std::size_t>(MemoryFileBlockSize - Tail));
  }
}

Integer TDIRIDIMemoryFile::CreateNew() {
  TCriticalSectionGuard Guard(FFileSection);
  const Integer Handle = TDIRIDIFile::CreateNew();
  if (Handle > 0) {
    ResizeFileBuffer(0);
    MoveWriteMark();
  }
  return Handle;
}

Byte* TDIRIDIMemoryFile::HeldBytes(LargeInt Position, std::size_t Count) const {
  const auto Index = static_cast<std::size_t>(Position / MemoryFileBlockSize);
  const auto Offset = static_cast<std::size_t>(Position % MemoryFileBlockSize);
  if (Offset + Count > kBlockBytes || Index >= FFileBuffers.size()) return nullptr;
  Byte* Block = FFileBuffers[Index];
  return Block == nullptr ? nullptr : Block + Offset;
}

Integer TDIRIDIMemoryFile::ReadBytes(LargeInt Position, void* Buffer, Integer NumBytes) {
  if (NumBytes < 0) return -1;
  if (Position >= FFileSize) return 0;
  if (Position >= 0 && Position + NumBytes <= FFileSize) {
    if (const Byte* At = HeldBytes(Position, static_cast<std::size_t>(NumBytes))) {
      std::memcpy(Buffer, At, static_cast<std::size_t>(NumBytes));
      return NumBytes;
    }
  }
  const Integer Count = static_cast<Integer>(std::min<LargeInt>(NumBytes, FFileSize - Position));
  auto* Into = static_cast<Byte*>(Buffer);
  ForEachBlockRun(Position, Count,
                  [&](std::size_t Index, std::size_t Offset, std::size_t Done, std::size_t Piece) {
                    if (Index < FFileBuffers.size() && FFileBuffers[Index]) {
                      std::memcpy(Into + Done, FFileBuffers[Index] + Offset, Piece);
                    } else {
                      std::memset(Into + Done, 0, Piece);
                    }
                  });
  return Count;
}

Integer TDIRIDIMemoryFile::WriteBytes(LargeInt Position, const void* Buffer, Integer NumBytes) {
  if (NumBytes < 0) return -1;
  const LargeInt Maximum = MaximumSize();
  // Moved before any byte changes, so that even a write that fails part of
  // the way counts as one.
  MoveWriteMark();
  if (NumBytes == 0) {
    // Sets the end of the file at the position, growing it with zeros or
    // cutting it; bytes cut off are gone for good.
    if (Position > Maximum) return -1;
    if (Position < FFileSize) CutTo(Position);
    FFileSize = Position;
    return 0;
  }
  if (Position > Maximum - NumBytes) return -1;
  const LargeInt End = Position + NumBytes;
  // In a block the file holds already there is no list to grow and no
  // block to make. Its bytes past the end read as zeros until written, so
  // the file may grow into it.
  if (Position >= 0) {
    if (Byte* At = HeldBytes(Position, static_cast<std::size_t>(NumBytes))) {
      std::memcpy(At, Buffer, static_cast<std::size_t>(NumBytes));
      if (End > FFileSize) FFileSize = End;
      return NumBytes;
    }
  }
  ResizeFileBuffer(End);
  const auto* From = static_cast<const Byte*>(Buffer);
  ForEachBlockRun(Position, NumBytes,
                  [&](std::size_t Index, std::size_t Offset, std::size_t Done, std::size_t Piece) {
                    TBlock& Block = FFileBuffers[Index];
                    if (Block == nullptr) {
                      Block = NewBlock(Index, Offset != 0 || Piece != kBlockBytes,
                                       static_cast<std::size_t>(NumBytes) >= kLargePageBytes);
                    }
                    std::memcpy(Block + Offset, From + Done, Piece);
                  });
  FFileSize = std::max(FFileSize, End);
  return NumBytes;
}

Integer TDIRIDIMemoryFile::Read(Integer FileHandle, void* Buffer, Integer NumBytes) {
  TCriticalSectionGuard Guard(FFileSection);
  THandleRecord* Record = FindHandle(FileHandle);
  if (NumBytes < 0) return -1;
  if (Record == nullptr || Record->Position < 0) return 0;
  const Integer Count = ReadBytes(Record->Position, Buffer, NumBytes);
  if (Count > 0) Record->Position += Count;
  return Count;
}

Integer TDIRIDIMemoryFile::Write(Integer FileHandle, const void* Buffer, Integer NumBytes) {
  TCriticalSectionGuard Guard(FFileSection);
  THandleRecord* Record = FindHandle(FileHandle);
  if (Record == nullptr) return 0;
  if (NumBytes < 0 || Record->Position < 0) return -1;
  const Integer Count = WriteBytes(Record->Position, Buffer, NumBytes);
  if (Count > 0) Record->Position += Count;
  return Count;
}

Integer TDIRIDIMemoryFile::ReadAt(Integer FileHandle, void* Buffer, Integer NumBytes, LargeInt Position) {
  TCriticalSectionGuard Guard(FFileSection);
  if (FindHandle(FileHandle) == nullptr) return 0;
  if (Position < 0) return -1;
  return ReadBytes(Position, Buffer, NumBytes);
}

void TDIRIDIMemoryFile::PrefetchAt(LargeInt Position, Integer NumBytes) {
  TCriticalSectionGuard Guard(FFileSection);
  if (Position < 0 || NumBytes <= 0 || Position >= FFileSize) return;
  const Integer Count = static_cast<Integer>(std::min<LargeInt>(NumBytes, FFileSize - Position));
  ForEachBlockRun(Position, Count, [&](std::size_t Index, std::size_t Offset, std::size_t, std::size_t Piece) {
    if (Index < FFileBuffers.size() && FFileBuffers[Index] != nullptr) PrefetchLines(FFileBuffers[Index] + Offset, Piece);
  });
}

Integer TDIRIDIMemoryFile::WriteAt(Integer FileHandle, const void* Buffer, Integer NumBytes, LargeInt Position) {
  TCriticalSectionGuard Guard(FFileSection);
  if (FindHandle(FileHandle) == nullptr) return 0;
  if (Position < 0) return -1;
  return WriteBytes(Position, Buffer, NumBytes);
}

bool TDIRIDIMemoryFile::WritePieces(Integer FileHandle, const TPiece* Pieces, Integer Count, Integer& Done) {
  Done = 0;
  TCriticalSectionGuard Guard(FFileSection);
  const bool Known = FindHandle(FileHandle) != nullptr;
  const LargeInt Maximum = MaximumSize();
  bool Marked = false;
  // A piece ending at or below Limit lies inside the file and its maximum
  // size (only a piece off the fast path below moves either).
  LargeInt Limit = Known ? std::min(FFileSize, Maximum) : -1;
  // Counted here and told through Done when the batch ends (a copy might
  // reach Done, so it would be stored at every piece).
  Integer Written = 0;
  for (; Written < Count; ++Written) {
    const TPiece& Piece = Pieces[Written];
    // A piece inside one block the file holds, within its size and the
    // maximum (a page's or a header's few changed bytes): its old bytes
    // and its new ones are one copy each, the mark moved once a batch.
    if (Piece.Position >= 0 && Piece.Count > 0 && Piece.Position <= Limit - Piece.Count) {
      const auto Bytes = static_cast<std::size_t>(Piece.Count);
      if (Byte* At = HeldBytes(Piece.Position, Bytes)) {
        if (Piece.Old != nullptr) CopyPiece(Piece.Old, At, Bytes);
        if (!Marked) {
          MoveWriteMark();
          Marked = true;
        }
        CopyPiece(At, Piece.Bytes, Bytes);
        continue;
      }
    }
    if (Piece.Old != nullptr && Piece.Count > 0) {
      const Integer Got = Piece.Position < 0 ? 0 : std::max(ReadBytes(Piece.Position, Piece.Old, Piece.Count), 0);
      if (Got < Piece.Count) std::memset(Piece.Old + Got, 0, static_cast<std::size_t>(Piece.Count - Got));
    }
    bool Wrote = false;
    try {
      Wrote = Known && Piece.Position >= 0 && Piece.Count >= 0 &&
              WriteBytes(Piece.Position, Piece.Bytes, Piece.Count) == Piece.Count;
    } catch (...) {
      // Out of memory for a new block: the pieces before were written.
      Done = Written;
      throw;
    }
    if (!Wrote) {
      Done = Written;
      return false;
    }
    Limit = std::min(FFileSize, Maximum);
  }
  Done = Written;
  return true;
}

bool TDIRIDIMemoryFile::AdoptBlock(Integer FileHandle, LargeInt Position, Byte* Block, LargeInt End) {
  TCriticalSectionGuard Guard(FFileSection);
  if (FindHandle(FileHandle) == nullptr || Block == nullptr || Position < 0 || Position % MemoryFileBlockSize != 0 ||
      End <= Position || End > Position + MemoryFileBlockSize || End > MaximumSize()) {
    return false;
  }
  const auto Index = static_cast<std::size_t>(Position / MemoryFileBlockSize);
  if (Index < FFileBuffers.size() && FFileBuffers[Index] != nullptr) return false;
  ResizeFileBuffer(End);
  MoveWriteMark();
  FFileBuffers[Index] = Block;
  FFileBufferSize += MemoryFileBlockSize;
  FFileSize = std::max(FFileSize, End);
  return true;
}

bool TDIRIDIMemoryFile::AdoptArea(Integer FileHandle, LargeInt Position, Byte* Area, std::uint32_t Blocks,
                                  LargeInt End) {
  TCriticalSectionGuard Guard(FFileSection);
  const LargeInt GroupBytes = static_cast<LargeInt>(kLargePageBytes);
  if (FindHandle(FileHandle) == nullptr || Area == nullptr || Blocks == 0 || Position < GroupBytes ||
      Position % GroupBytes != 0 || End > MaximumSize()) {
    return false;
  }
  const auto First = static_cast<std::size_t>(Position / MemoryFileBlockSize);
  const auto Last = First + static_cast<std::size_t>(31 - std::countl_zero(Blocks));
  const LargeInt LastStart = static_cast<LargeInt>(Last) * MemoryFileBlockSize;
  if (End <= LastStart || End > LastStart + MemoryFileBlockSize) return false;
  const std::size_t Group = First / kGroupBlocks;
  if (Group < FGroups.size() && FGroups[Group].Area != nullptr) return false;
  for (std::size_t Index = First; Index < std::min(First + kGroupBlocks, FFileBuffers.size()); ++Index) {
    if (FFileBuffers[Index] != nullptr) return false;
  }
  // Everything that may fail comes first.
  if (FGroups.size() <= Group) FGroups.resize(Group + 1);
  ResizeFileBuffer(End);
  MoveWriteMark();
  TGroup& Held = FGroups[Group];
  Held.Area = Area;
  // Its other blocks may hold anything.
  Held.Reused = true;
  for (std::size_t Index = First; Index <= Last; ++Index) {
    if (((Blocks >> (Index - First)) & 1) == 0) continue;
    FFileBuffers[Index] = Area + (Index - First) * kBlockBytes;
    ++Held.Held;
    FFileBufferSize += MemoryFileBlockSize;
  }
  FFileSize = std::max(FFileSize, End);
  return true;
}

void TDIRIDIMemoryFile::BlockAddresses(std::vector<const Byte*>& Blocks, LargeInt& Size) {
  TCriticalSectionGuard Guard(FFileSection);
  Blocks.assign(FFileBuffers.begin(), FFileBuffers.end());
  Size = FFileSize;
}

Byte* TDIRIDIMemoryFile::AreaAt(Integer FileHandle, LargeInt Position, LargeInt& Room) {
  TCriticalSectionGuard Guard(FFileSection);
  Room = 0;
  if (FindHandle(FileHandle) == nullptr || Position < FFileSize || Position >= MaximumSize()) return nullptr;
  const auto Index = static_cast<std::size_t>(Position / MemoryFileBlockSize);
  const std::size_t Group = Index / kGroupBlocks;
  if (Group == 0) return nullptr;
  // The group's blocks from Position on must all come from its area.
  const std::size_t GroupEnd = (Group + 1) * kGroupBlocks;
  for (std::size_t At = Index; At < std::min(GroupEnd, FFileBuffers.size()); ++At) {
    if (FFileBuffers[At] != nullptr &&
        (At > Index || Group >= FGroups.size() || FGroups[Group].Area == nullptr ||
         FFileBuffers[At] != FGroups[Group].Area + (At % kGroupBlocks) * kBlockBytes)) {
      return nullptr;
    }
  }
  if (FGroups.size() <= Group) FGroups.resize(Group + 1);
  TGroup& Held = FGroups[Group];
  if (Held.Area == nullptr) {
    // A group whose blocks are all past the end (and so not made).
    for (std::size_t At = Group * kGroupBlocks; At < std::min(GroupEnd, FFileBuffers.size()); ++At) {
      if (FFileBuffers[At] != nullptr) return nullptr;
    }
    Held.Area = static_cast<Byte*>(TakeLargePage(Held.Reused));
    if (Held.Area == nullptr) return nullptr;
  }
  // What the caller lays there and does not place is not zeros.
  Held.Reused = true;
  const LargeInt GroupBytes = static_cast<LargeInt>(kLargePageBytes);
  Room = std::min<LargeInt>(static_cast<LargeInt>(Group + 1) * GroupBytes, MaximumSize()) - Position;
  return Held.Area + static_cast<std::size_t>(Position % GroupBytes);
}

bool TDIRIDIMemoryFile::PlaceBytes(Integer FileHandle, LargeInt Position, LargeInt Count) {
  TCriticalSectionGuard Guard(FFileSection);
  if (FindHandle(FileHandle) == nullptr || Position < 0 || Count <= 0 || Position > MaximumSize() - Count) return false;
  const LargeInt End = Position + Count;
  const auto First = static_cast<std::size_t>(Position / MemoryFileBlockSize);
  const auto Last = static_cast<std::size_t>((End - 1) / MemoryFileBlockSize);
  const std::size_t Group = First / kGroupBlocks;
  if (Group == 0 || Last / kGroupBlocks != Group || Group >= FGroups.size() || FGroups[Group].Area == nullptr) {
    return false;
  }
  TGroup& Held = FGroups[Group];
  ResizeFileBuffer(End);
  MoveWriteMark();
  for (std::size_t Index = First; Index <= Last; ++Index) {
    Byte* Block = Held.Area + (Index % kGroupBlocks) * kBlockBytes;
    TBlock& Slot = FFileBuffers[Index];
    if (Slot == Block) continue;
    if (Slot != nullptr) return false;
    Slot = Block;
    ++Held.Held;
    FFileBufferSize += MemoryFileBlockSize;
  }
  if (End > FFileSize) {
    // The rest of the last block, up to what AreaAt handed out, may hold
    // what the caller laid past the bytes placed.
    const LargeInt Tail = End % MemoryFileBlockSize;
    if (Tail != 0) {
      std::memset(FFileBuffers[Last] + Tail, 0, static_cast<std::size_t>(MemoryFileBlockSize - Tail));
    }
    FFileSize = End;
  }
  return true;
}

}  // namespace diridi
