#include "engine/storage/table/buffered_file.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/memory_file.h"
#include "engine/storage/table/block_change.h"

namespace diridi {

namespace {

// A run of consecutive blocks goes out in pieces of at most this many
// bytes: the scratch they are packed into stays small beside the cache.
constexpr std::size_t kMaxRunBytes = std::size_t{1} << 20;

// An exclusive in-memory file in a transaction caches about this many bytes
// of blocks (and at least the minimum count) before it moves waiting blocks
// to its pending store instead of growing: the cache would only hold a
// second, larger copy of what the store holds packed.
constexpr Integer kPendingCacheBytes = Integer{2} << 20;
constexpr Integer kPendingMinBlocks = 64;

}  // namespace

TDIRIDIBufferedFile::TDIRIDIBufferedFile(TDIRIDITableFileOwner* Owner) : FTableManager(Owner) {}

TDIRIDIBufferedFile::~TDIRIDIBufferedFile() {
  TDIRIDIBufferedFile::CloseFile();
  // A file never opened (or closed already) may still hold buffers.
  FreeBuffers();
}

AnsiString TDIRIDIBufferedFile::GetProperFileName() const {
  return FTableManager->ProperTableName();
}

void TDIRIDIBufferedFile::RaiseFileError(Word ErrorCode) const {
  GetEngineManager().RaiseError(ErrorCode, {}, {}, ProperDatabaseName(), ProperFileName());
}

void TDIRIDIBufferedFile::OpenFile() {
  if (IsOpen()) return;
  FMemoryBase = nullptr;
  TDIRIDIEngineFile::OpenFile();
}

void TDIRIDIBufferedFile::CloseFile() {
  if (!IsOpen()) return;
  FreeBuffers();
  FParkedFile = nullptr;
  if (!FKeepStart) FStartBytes.clear();  // none put aside any more
  FMemoryBase = nullptr;
  TDIRIDIEngineFile::CloseFile();
}

void TDIRIDIBufferedFile::CreateFile() {
  FMemoryBase = nullptr;
  TDIRIDIEngineFile::CreateFile();
}

LargeInt TDIRIDIBufferedFile::DiskFileSize() const {
  if (FKeepSize && FKnownSize >= 0) return FKnownSize;
  if (BaseFile() == nullptr) return 0;
  const LargeInt Size = BaseFile()->FileSize();
  if (FKeepSize && Size >= 0) FKnownSize = Size;
  return Size;
}

Integer TDIRIDIBufferedFile::ReadBytesAt(LargeInt Position, void* Buffer, Integer NumBytes,
                                         bool IgnoreLessBytes) {
  // Under the write lock the kept start is what the file holds there.
  if (NumBytes > 0 && KnownStartBytes(Position, static_cast<Byte*>(Buffer), static_cast<std::size_t>(NumBytes))) {
    return NumBytes;
  }
  const Integer Got = ReadAt(Position, Buffer, NumBytes, IgnoreLessBytes);
  if (FKeepStart && Position == 0 && Got == NumBytes) NoteStartRead(Buffer, Got);
  return Got;
}

void TDIRIDIBufferedFile::WriteBytesAt(LargeInt Position, const void* Buffer, Integer NumBytes) {
  // Blocks packed before this write reach the file before it.
  if (FBatchOpen) WriteOpenBatch(nullptr, 0);
  if (!FWritingRun && (NumBytes <= 0 || Position + NumBytes > GetHeaderSize())) ++FBlockWriteEpoch;
  if (FChangeDepth > 0) NoteDiskWrite(Position, NumBytes);
  FTableManager->BeforeFileWrite(*this, Position, NumBytes, false);
  try {
    WriteAt(Position, Buffer, NumBytes);
  } catch (...) {
    if (FKeepSize) NoteStartWrite(Position, Buffer, NumBytes, true);
    FTableManager->AfterFileWrite(true);
    throw;
  }
  if (FKeepSize) NoteStartWrite(Position, Buffer, NumBytes, false);
  FTableManager->AfterFileWrite(false);
}

void TDIRIDIBufferedFile::WriteBytesInGroup(LargeInt Position, const void* Buffer, Integer NumBytes) {
  if (FBatchOpen) WriteOpenBatch(nullptr, 0);
  if (!FWritingRun && (NumBytes <= 0 || Position + NumBytes > GetHeaderSize())) ++FBlockWriteEpoch;
  if (FChangeDepth > 0) NoteDiskWrite(Position, NumBytes);
  try {
    WriteAt(Position, Buffer, NumBytes);
  } catch (...) {
    if (FKeepSize) NoteStartWrite(Position, Buffer, NumBytes, true);
    throw;
  }
  if (FKeepSize) NoteStartWrite(Position, Buffer, NumBytes, false);
}

void TDIRIDIBufferedFile::WriteHeaderBytes(const void* Buffer, Integer NumBytes) {
  if (FBatchOpen && Buffer != nullptr && NumBytes > 0) {
    // After the blocks of the write-back, in the same hold of the memory
    // file.
    WriteOpenBatch(static_cast<const Byte*>(Buffer), NumBytes);
    return;
  }
  TChange* const Only = FChangeDepth == 1 ? FChanges[0].get() : nullptr;
  if (Only == nullptr || !FKeepStart || Buffer == nullptr || NumBytes <= 0 ||
      FStartBytes.size() != static_cast<std::size_t>(NumBytes)) {
    WriteBytesAt(0, Buffer, NumBytes);
    return;
  }
  if (!Only->DiskSizeKnown) {
    // Nothing was written since the change began: the length now is the
    // length then.
    Only->DiskSize = DiskFileSize();
    Only->DiskSizeKnown = true;
  }
  // A file shorter than its header gets back only what it held.
  if (Only->DiskSize < NumBytes) {
    WriteBytesAt(0, Buffer, NumBytes);
    return;
  }
  if (!FWritingRun && NumBytes > GetHeaderSize()) ++FBlockWriteEpoch;
  if (Only->Writes.size() <= Only->WriteCount) Only->Writes.emplace_back();
  TChange::TDiskBytes& Saved = Only->Writes[Only->WriteCount];
  Saved.Position = 0;
  // The kept bytes are what the file holds there: the change keeps them,
  // and nothing of the start is known until the write is done.
  Saved.Bytes.swap(FStartBytes);
  // Their room from before is kept aside for the next header (or for the
  // copy of this one).
  std::vector<Byte> Room;
  Room.swap(FStartBytes);
  ++Only->WriteCount;
  const Byte* Bytes = static_cast<const Byte*>(Buffer);
  FTableManager->BeforeFileWrite(*this, 0, NumBytes, false);
  try {
    if (TDIRIDIMemoryFile* Memory = MemoryFile()) {
      // One piece the memory file holds already: no handle position, one
      // copy.
      const TDIRIDIMemoryFile::TPiece Piece{0, Bytes, NumBytes, nullptr};
      Integer Done = 0;
      if (!Memory->WritePieces(Handle(), &Piece, 1, Done)) {
        GetEngineManager().RaiseTableError(DIRIDI_WRITEERR, ProperFileName());
      }
    } else {
      WriteAt(0, Buffer, NumBytes);
    }
  } catch (...) {
    NoteStartWrite(0, Buffer, NumBytes, true);
    FTableManager->AfterFileWrite(true);
    throw;
  }
  KeepWrittenHeader(Bytes, NumBytes, Room);
  FTableManager->AfterFileWrite(false);
}

void TDIRIDIBufferedFile::KeepWrittenHeader(const void* Header, Integer NumBytes, std::vector<Byte>& Room) {
  if (Header == FHeaderRoom.data() && FHeaderRoom.size() == static_cast<std::size_t>(NumBytes)) {
    // Packed in the header room: the kept bytes take it over, and the next
    // header is packed in their old room (most often of the same size, so
    // that nothing is cleared or allocated).
    FStartBytes.swap(FHeaderRoom);
    FHeaderRoom.swap(Room);
  } else {
    FStartBytes.swap(Room);
    const auto* Bytes = static_cast<const Byte*>(Header);
    FStartBytes.assign(Bytes, Bytes + NumBytes);
  }
  if (FKnownSize >= 0) FKnownSize = std::max<LargeInt>(FKnownSize, NumBytes);
}

void TDIRIDIBufferedFile::AnnounceWaitingWrites() {
  const Integer BlockSize = GetIOBlockSize();
  const LargeInt HeaderBytes = GetHeaderSize();
  for (const TDIRIDIBuffer* B : FWriteBuffers) {
    FTableManager->BeforeFileWrite(*this, HeaderBytes + LargeInt{B->Number() - 1} * BlockSize, BlockSize, true);
  }
  FPending.ForEachNumber([&](Integer Number) {
    FTableManager->BeforeFileWrite(*this, HeaderBytes + LargeInt{Number - 1} * BlockSize, BlockSize, true);
  });
}

void TDIRIDIBufferedFile::EncipherBytes(Byte* Data, Integer Size) {
  TDIRIDICryptoContext* Cipher = FTableManager->CryptoContext();
  if (Cipher == nullptr) RaiseFileError(DIRIDI_NOTSUFFTABLERIGHTS);
  GetEngineManager().Encrypt(*Cipher, Data, Size);
}

void TDIRIDIBufferedFile::DecipherBytes(Byte* Data, Integer Size) {
  TDIRIDICryptoContext* Cipher = FTableManager->CryptoContext();
  if (Cipher == nullptr) RaiseFileError(DIRIDI_NOTSUFFTABLERIGHTS);
  GetEngineManager().Decrypt(*Cipher, Data, Size);
}

Integer TDIRIDIBufferedFile::GetReadAheadCount(TDIRIDITableFileCursor* Cursor, Byte Direction) {
  return 1;
}


// ---- Recency and the recycling order ----

void TDIRIDIBufferedFile::QueueRecency(TDIRIDIBuffer* Buffer) {
  FOrder.push_back(TQueued{FRecency, Buffer});
  if (FOrder.size() >= FOrderLimit) TrimOrder();
}

std::vector<Integer> TDIRIDIBufferedFile::RecentNumbers() const {
  std::vector<std::pair<std::uint64_t, Integer>> Stamped;
  Stamped.reserve(FTable.Size());
  FTable.ForEach([&Stamped](Integer Number, TDIRIDIBuffer* B) { Stamped.emplace_back(B->FRecency, Number); });
  std::sort(Stamped.begin(), Stamped.end(), [](const auto& A, const auto& B) { return A.first > B.first; });
  std::vector<Integer> Numbers;
  Numbers.reserve(Stamped.size());
  for (const auto& Entry : Stamped) Numbers.push_back(Entry.second);
  return Numbers;
}

namespace {

struct TMoreRecent {
  template <typename T>
  bool operator()(const T& A, const T& B) const {
    return A.Recency > B.Recency;  // std::*_heap keep the greatest on top
  }
};

}  // namespace

void TDIRIDIBufferedFile::BuildOrder() {
  FOrder.clear();
  FOrder.reserve(FTable.Size() * 2 + 64);
  FTable.ForEach([this](Integer, TDIRIDIBuffer* B) { FOrder.push_back(TQueued{B->FRecency, B}); });
  std::sort(FOrder.begin(), FOrder.end(), [](const TQueued& A, const TQueued& B) { return A.Recency < B.Recency; });
  FOrderHead = 0;
  FReturned.clear();
  // A new generation: what an earlier order passed over is in this one.
  if (++FOrderGeneration == 0) FOrderGeneration = 1;
  FOrderKept = true;
  FRecycledSinceTrim = 0;
  FOrderLimit = FOrder.size() + 3 * FTable.Size() + 64;
}

void TDIRIDIBufferedFile::DropOrder() {
  FOrderKept = false;
  FOrder.clear();
  FOrderHead = 0;
  FReturned.clear();
  if (++FOrderGeneration == 0) FOrderGeneration = 1;
}

void TDIRIDIBufferedFile::TrimOrder() {
  // Kept without recycling since it was last trimmed (the cache is full
  // but its blocks are all found in it): it is dropped rather than kept up
  // at every use, and built again by the next recycle.
  if (FRecycledSinceTrim == 0) {
    DropOrder();
    return;
  }
  // The entries with their buffer's latest stamp stay, in order: one a
  // buffer at most. (A buffer out of the cache is kept as a spare and gets
  // a new stamp before it is cached again, so its entry may stay too.)
  std::size_t Kept = 0;
  for (std::size_t I = FOrderHead; I < FOrder.size(); ++I) {
    const TQueued Entry = FOrder[I];
    if (Entry.Buffer->FRecency == Entry.Recency) FOrder[Kept++] = Entry;
  }
  FOrder.resize(Kept);
  FOrderHead = 0;
  FRecycledSinceTrim = 0;
  FOrderLimit = Kept + 3 * FTable.Size() + 64;
}

void TDIRIDIBufferedFile::NoteMaybeFree(TDIRIDIBuffer* Buffer) {
  // Only a buffer the order passed over needs telling; the others are in
  // it already with their latest stamp.
  if (Buffer->FPassedIn != FOrderGeneration || Buffer->FPassedIn == 0) return;
  if (!Buffer->FCached || Buffer->UseCount() > 0 || Buffer->IsDirty()) return;
  Buffer->FPassedIn = 0;
  FReturned.push_back(TQueued{Buffer->FRecency, Buffer});
  std::push_heap(FReturned.begin(), FReturned.end(), TMoreRecent{});
}

void TDIRIDIBufferedFile::AddToWriteList(TDIRIDIBuffer* Buffer) {
  Buffer->SetWriteFlag(true);
  // In place: the list keeps its room from flush to flush, so that this is
  // a store (growing it is the rare call).
  FWriteBuffers.emplace_back(Buffer);
}

void TDIRIDIBufferedFile::RemoveFromWriteList(TDIRIDIBuffer* Buffer) {
  // The list is short (the blocks changed since the last flush), and a
  // block leaves it this way only when it is dropped or a change undone.
  std::erase(FWriteBuffers, Buffer);
  Buffer->SetWriteFlag(false);
}

// ---- Look-ups ----

TDIRIDIBuffer* TDIRIDIBufferedFile::FindFreeBuffer() {
  if (!FOrderKept) BuildOrder();
  // Every pass either answers or takes one entry off the order.
  for (;;) {
    const bool InOrder = FOrderHead < FOrder.size();
    if (!InOrder && FReturned.empty()) return nullptr;
    TQueued Next;
    if (InOrder && (FReturned.empty() || FOrder[FOrderHead].Recency < FReturned.front().Recency)) {
      Next = FOrder[FOrderHead++];
    } else {
      std::pop_heap(FReturned.begin(), FReturned.end(), TMoreRecent{});
      Next = FReturned.back();
      FReturned.pop_back();
    }
    TDIRIDIBuffer* Candidate = Next.Buffer;
    if (!Candidate->FCached || Candidate->FRecency != Next.Recency) continue;  // stale
    if (Candidate->UseCount() == 0 && !Candidate->IsDirty()) {
      ++FRecycledSinceTrim;
      return Candidate;
    }
    // Held or changed: it rejoins when it is free again.
    Candidate->FPassedIn = FOrderGeneration;
  }
}

bool TDIRIDIBufferedFile::AnyCachedBelow(Integer Number) {
  if (FTable.Empty() || FLowest >= Number) return false;
  Integer Lowest = std::numeric_limits<Integer>::max();
  FTable.ForEach([&Lowest](Integer N, TDIRIDIBuffer*) { Lowest = std::min(Lowest, N); });
  FLowest = Lowest;
  return Lowest < Number;
}

bool TDIRIDIBufferedFile::AnyCachedAbove(Integer Number) {
  if (FTable.Empty() || FHighest <= Number) return false;
  Integer Highest = 0;
  FTable.ForEach([&Highest](Integer N, TDIRIDIBuffer*) { Highest = std::max(Highest, N); });
  FHighest = Highest;
  return Highest > Number;
}

Integer TDIRIDIBufferedFile::BoundReadAhead(Integer BufferNum, Byte Direction, Integer Count) {
  // Reading more blocks than the cache holds would only recycle them again.
  Count = std::max(1, std::min(Count, FBufferCapacity));
  if (Direction == DIRIDI_DIRECTION_BACKWARD) {
    Count = std::min(Count, BufferNum);
    for (Integer Step = 1; Step < Count; ++Step) {
      if (FTable.Contains(BufferNum - Step)) {
        // A cached block below stops the read when another lies above;
        // otherwise the read goes on over it (and refreshes it).
        if (AnyCachedAbove(BufferNum)) return Step;
        break;
      }
    }
    return Count;
  }
  Count = std::max(1, std::min(Count, GetIOBlocksUsed() + 1 - BufferNum));
  for (Integer Step = 1; Step < Count; ++Step) {
    if (FTable.Contains(BufferNum + Step)) {
      if (AnyCachedBelow(BufferNum)) return Step;
      break;
    }
  }
  return Count;
}

// ---- Getting and giving back ----

bool TDIRIDIBufferedFile::GetBuffer(TDIRIDITableFileCursor* Cursor, Integer DefinitionPos,
                                    Integer BufferNum, bool ReadAhead, Byte Direction,
                                    TDIRIDIBuffer*& BufferToGet) {
  // A hit costs one look-up; an appended block, a miss and a bad number
  // go the long way.
  TDIRIDIBuffer* Found = nullptr;
  if (BufferNum <= 0 || LargeInt{BufferNum} == LargeInt{GetIOBlocksUsed()} + 1 ||
      (Found = FTable.Find(BufferNum)) == nullptr) {
    return GetUncachedBuffer(Cursor, DefinitionPos, BufferNum, ReadAhead, Direction, BufferToGet);
  }
  if (FHitBytesOffset != 0) {
    // Only hints (a buffer whose bytes moved to the heap, or made
    // outside the pool, still works), worked out as plain numbers.
    const std::uintptr_t Bytes = reinterpret_cast<std::uintptr_t>(Found) + FHitBytesOffset;
    __builtin_prefetch(reinterpret_cast<const void*>(Bytes - 1));
    __builtin_prefetch(reinterpret_cast<const void*>(Bytes));
    __builtin_prefetch(reinterpret_cast<const void*>(Bytes + FHitBytesSpan));
  }
  MoveToFront(Found);
  ++FCacheHits;
  if (FChangeDepth > 0) WatchBlock(Found);
  Found->IncUseCount();
  BufferToGet = Found;
  return true;
}

bool TDIRIDIBufferedFile::GetUncachedBuffer(TDIRIDITableFileCursor* Cursor, Integer DefinitionPos,
                                            Integer BufferNum, bool ReadAhead, Byte Direction,
                                            TDIRIDIBuffer*& BufferToGet) {
  BufferToGet = nullptr;
  if (BufferNum <= 0) RaiseCorruptError();

  if (LargeInt{BufferNum} == LargeInt{GetIOBlocksUsed()} + 1) {
    CheckTableFull();
    TDIRIDIBuffer* Appended = FTable.Find(BufferNum);
    if (Appended != nullptr) {
      // A block left cached beyond the end (the file was cut or a change
      // undone): it is stale, and becomes the new, empty block.
      if (Appended->UseCount() > 0) RaiseCorruptError();
      if (Appended->WriteFlag()) RemoveFromWriteList(Appended);
      Appended->Initialize(DefinitionPos);
      MoveToFront(Appended);
    } else {
      Appended = AllocateBuffer(DefinitionPos, BufferNum);
    }
    // A pending block left beyond the end is as stale.
    if (!FPending.Empty()) FPending.Erase(BufferNum);
    Appended->IncUseCount();
    ++FCacheHits;
    IncIOBlocksUsed();
    BufferToGet = Appended;
    return true;
  }

  if (Cursor != nullptr && Cursor->ReadLockTableChanged()) return false;
  // Only blocks that the file holds can be read; a number past them comes
  // from a damaged link.
  if (BufferNum > GetIOBlocksUsed()) RaiseCorruptError();

  const bool Pending = !FPending.Empty() || MayPendBlocks();
  if (Pending && FPending.Contains(BufferNum)) {
    TDIRIDIBuffer* Loaded = LoadPendingBlock(DefinitionPos, BufferNum);
    if (FChangeDepth > 0) WatchBlock(Loaded);
    Loaded->IncUseCount();
    BufferToGet = Loaded;
    return true;
  }

  Integer Count = 1;
  // A read of several blocks would load the disk's bytes of a pending
  // neighbour (or of one moved there while the read is placed).
  if (ReadAhead && Direction != DIRIDI_DIRECTION_NONE && !Pending) {
    Count = BoundReadAhead(BufferNum, Direction, GetReadAheadCount(Cursor, Direction));
  }

  TDIRIDIBuffer* Result = nullptr;
  ReadBuffers(DefinitionPos, BufferNum, Direction, Count, Result);
  if (Result == nullptr || Result->Number() != BufferNum) RaiseCorruptError();
  if (FChangeDepth > 0) WatchBlock(Result);
  Result->IncUseCount();
  BufferToGet = Result;
  return true;
}

void TDIRIDIBufferedFile::ReadBuffers(Integer DefinitionPos, Integer BufferNum, Byte Direction,
                                      Integer Count, TDIRIDIBuffer*& Result) {
  ++FCacheMisses;
  const Integer BlockSize = GetIOBlockSize();
  if (BlockSize <= 0) RaiseCorruptError();
  Count = std::max(1, std::min(Count, std::numeric_limits<Integer>::max() / BlockSize));
  const Integer First = Direction == DIRIDI_DIRECTION_BACKWARD ? BufferNum - Count + 1 : BufferNum;
  const Integer ReadSize = BlockSize * Count;

  struct TReadWindow {
    TDIRIDIBufferedFile& File;
    ~TReadWindow() {
      File.FReadFilePos = 0;
      File.FReadSize = 0;
    }
  } Window{*this};
  FReadFilePos = GetHeaderSize() + LargeInt{First - 1} * BlockSize;
  FReadSize = ReadSize;

  if (FReadBuffer.size() < static_cast<std::size_t>(ReadSize)) FReadBuffer.resize(static_cast<std::size_t>(ReadSize));
  const Integer Got = ReadAt(FReadFilePos, FReadBuffer.data(), ReadSize, true);
  if (Got < ReadSize) {
    // Blocks appended but still only in this cache are missing from the
    // disk while the file is exclusive or the table is in a transaction.
    const bool Unwritten = (Exclusive() || FTableManager->InTransaction()) && FTableManager->WrittenTo();
    if (!Unwritten) RaiseFileError(DIRIDI_READERR);
    std::fill(FReadBuffer.begin() + Got, FReadBuffer.begin() + ReadSize, Byte{0});
  }
  ++FReads;
  FTotalReads += Got;

  // The wanted block comes last, so that recycling for the others never
  // takes it.
  for (Integer Step = 0; Step < Count; ++Step) {
    const Integer Number = Direction == DIRIDI_DIRECTION_BACKWARD ? First + Step : First + Count - 1 - Step;
    Byte* Slice = FReadBuffer.data() + static_cast<std::size_t>(Number - First) * BlockSize;
    TDIRIDIBuffer* Target = FTable.Find(Number);
    if (Target == nullptr) Target = AllocateBuffer(DefinitionPos, Number);
    try {
      Target->Read(Slice);
    } catch (...) {
      // A block that does not read as its kind (a corrupt page) must not
      // stay cached as an empty or half-loaded buffer that the next request
      // would take for the block: it goes, and the next request reads it
      // again and fails again. A held or changed buffer was not loaded.
      if (Target->UseCount() == 0 && !Target->IsDirty() && !Target->WriteFlag()) DropBuffer(Target);
      throw;
    }
    NoteMaybeFree(Target);
    Result = Target;
  }
  // A large read leaves no large buffer behind.
  if (FReadBuffer.size() > (std::size_t{1} << 20)) std::vector<Byte>().swap(FReadBuffer);
}

bool TDIRIDIBufferedFile::ReadBlockUncached(Integer Number, Byte* Into, Integer Bytes) {
  if (!InMemory() || !Exclusive() || FChangeDepth > 0 || !FWriteBuffers.empty() || !FPending.Empty()) return false;
  const Integer BlockSize = GetIOBlockSize();
  if (Number <= 0 || Number > GetIOBlocksUsed() || Bytes < 0 || Bytes > BlockSize || Bytes > GetBufferSize())
    return false;
  return ReadAt(GetHeaderSize() + LargeInt{Number - 1} * BlockSize, Into, Bytes, true) == Bytes;
}

void TDIRIDIBufferedFile::PutBuffer(TDIRIDIBuffer* BufferToRelease) {
  if (BufferToRelease == nullptr) return;
  if (FChangeDepth > 0) CheckBlockNoted(BufferToRelease);
  BufferToRelease->DecUseCount();
  if (BufferToRelease->IsDirty()) {
    if (!BufferToRelease->WriteFlag()) AddToWriteList(BufferToRelease);
  } else {
    NoteMaybeFree(BufferToRelease);
  }
}

// ---- Allocation and recycling ----

void TDIRIDIBufferedFile::CacheBuffer(TDIRIDIBuffer* Buffer) {
  if (FTable.Contains(Buffer->Number())) RaiseCorruptError();
  FTable.Insert(Buffer->Number(), Buffer);
  Buffer->FCached = true;
  if (FTable.Size() == 1) {
    FLowest = Buffer->Number();
    FHighest = Buffer->Number();
  } else {
    FLowest = std::min(FLowest, Buffer->Number());
    FHighest = std::max(FHighest, Buffer->Number());
  }
}

void TDIRIDIBufferedFile::DropBuffer(TDIRIDIBuffer* Buffer) {
  if (FTable.Find(Buffer->Number()) != Buffer) RaiseCorruptError();
  FTable.Erase(Buffer->Number());
  Buffer->FCached = false;
  if (Buffer->WriteFlag()) RemoveFromWriteList(Buffer);
  // Kept for the next new buffer.
  FSpareBuffers.emplace_back(Buffer);
}

TDIRIDIBuffer* TDIRIDIBufferedFile::AllocateBuffer(Integer DefinitionPos, Integer Number) {
  const auto Cached = static_cast<Integer>(FTable.Size());
  const bool OverBound = Cached >= std::max(PendingBound(), FPendFloor) && MayPendBlocks();
  // Blocks the writer left behind move out as the cache grows; no other
  // buffer is recycled for them.
  if (OverBound && !PendsAppendedBlocks() && Cached < FBufferCapacity) PendWaitingBlocks();
  const bool Full = Cached >= FBufferCapacity || (OverBound && PendsAppendedBlocks());
  TDIRIDIBuffer* Result = Full ? RecycleBuffer(DefinitionPos, Number) : AddNewBuffer(DefinitionPos, Number);
  CacheOrFree(Result);
  return Result;
}

void TDIRIDIBufferedFile::CacheOrFree(TDIRIDIBuffer* Buffer) {
  try {
    CacheBuffer(Buffer);
  } catch (...) {
    if (!Buffer->FCached) {
      DropOrder();  // no entry may point at it once it is gone
      delete Buffer;
    }
    throw;
  }
}

TDIRIDIBuffer* TDIRIDIBufferedFile::AddNewBuffer(Integer DefinitionPos, Integer Number) {
  std::unique_ptr<TDIRIDIBuffer> Fresh;
  if (!FSpareBuffers.empty()) {
    Fresh = std::move(FSpareBuffers.back());
    FSpareBuffers.pop_back();
  } else {
    Fresh = NewPooledBuffer();
  }
  Fresh->Initialize(DefinitionPos);
  Fresh->SetNumber(Number);
  TDIRIDIBuffer* Made = Fresh.release();  // the cache owns it now
  MoveToFront(Made);
  return Made;
}

std::unique_ptr<TDIRIDIBuffer> TDIRIDIBufferedFile::NewPooledBuffer() {
  const Integer InlineBytes = std::max(GetInlineBufferSize(), GetBufferSize());
  // An idle pool made for other sizes (the header was read or changed
  // since) is made again.
  if (FPool && FPool->InlineBytes() != InlineBytes && FPool->SlotsInUse() == 0) FPool.reset();
  if (!FPool) FPool = std::make_unique<TDIRIDIBufferPool>(InlineBytes);
  TDIRIDIBufferPool::TScope Scope(*FPool);
  std::unique_ptr<TDIRIDIBuffer> Made = CreateBuffer();
  if (Made->BytesInline()) {
    FHitBytesOffset = static_cast<std::size_t>(Made->Buffer() - reinterpret_cast<const Byte*>(Made.get()));
    // A small block (a record) is loaded whole; of a large one (an index
    // page) only its start, the rest being read where a search lands.
    const auto Bytes = static_cast<std::size_t>(std::max(Made->BufferSize(), 1));
    FHitBytesSpan = Bytes <= 128 ? Bytes - 1 : 0;
  }
  return Made;
}

bool TDIRIDIBufferedFile::MayFlushToRecycle() const {
  return Exclusive() && !FTableManager->InTransaction();
}

TDIRIDIBuffer* TDIRIDIBufferedFile::RecycleBuffer(Integer DefinitionPos, Integer Number) {
  TDIRIDIBuffer* Victim = nullptr;
  if (Exclusive()) {
    if (!FBufferAll) {
      Victim = FindFreeBuffer();
      if (Victim == nullptr && MayFlushToRecycle() && FlushBuffers()) Victim = FindFreeBuffer();
      // The moved blocks' buffers are spares now, taken by AddNewBuffer.
      if (Victim == nullptr && MayPendBlocks() && static_cast<Integer>(FTable.Size()) >= FPendFloor &&
          PendWaitingBlocks()) {
        return AddNewBuffer(DefinitionPos, Number);
      }
    }
  } else if (static_cast<LargeInt>(FWriteBuffers.size()) + FReadAheadBuffers <
             static_cast<LargeInt>(FTable.Size())) {
    Victim = FindFreeBuffer();
  }
  if (Victim == nullptr) {
    if (static_cast<Integer>(FTable.Size()) >= FBufferCapacity) FBufferCapacity += GetBufferExpand();
    return AddNewBuffer(DefinitionPos, Number);
  }
  FTable.Erase(Victim->Number());
  Victim->FCached = false;
  MoveToFront(Victim);
  Victim->Initialize(DefinitionPos);
  Victim->SetNumber(Number);
  return Victim;
}

// ---- Writing back ----

std::size_t TDIRIDIBufferedFile::RunLength(const std::vector<TDIRIDIBuffer*>& Pending, std::size_t Start,
                                           std::size_t MaxRun) {
  std::size_t Count = 1;
  // A block that writes only its changed part goes alone.
  while (Start + Count < Pending.size() && Count < MaxRun &&
         Pending[Start + Count]->Number() == Pending[Start + Count - 1]->Number() + 1 &&
         !Pending[Start]->WritesChangedPart() && !Pending[Start + Count]->WritesChangedPart()) {
    ++Count;
  }
  return Count;
}

void TDIRIDIBufferedFile::CheckRunBlock(TDIRIDIBuffer* B) {
  if (B->UseCount() > 0) RaiseCorruptError();
  // A block changed before the change began and written now must come
  // back as waiting when the change is undone. The block noted last is
  // noted in every open change already.
  if (FChangeDepth > 0 && (B != FLastNoted || B->Number() != FLastNotedNumber)) NoteChangedBlock(B);
}

void TDIRIDIBufferedFile::KeepRunWaiting() {
  // What reached the file is not known: every buffer is written whole.
  ++FBlockWriteEpoch;
  // The bytes did not reach the file: the buffers stay changed and
  // waiting, so that nothing is lost and a later flush tries again.
  for (TDIRIDIBuffer* B : FRun) {
    B->SetIsDirty(true);
    B->SetWriteFlag(true);
  }
}

void TDIRIDIBufferedFile::SettleWrittenRun() {
  // A multi-block read in flight already holds the older bytes of these
  // blocks; it must not load them over what was just written.
  if (FReadSize > 0) {
    const LargeInt WindowEnd = FReadFilePos + FReadSize;
    const Integer BlockSize = GetIOBlockSize();
    const LargeInt HeaderBytes = GetHeaderSize();
    for (TDIRIDIBuffer* B : FRun) {
      const LargeInt BlockPos = HeaderBytes + LargeInt{B->Number() - 1} * BlockSize;
      if (BlockPos >= FReadFilePos && BlockPos < WindowEnd) B->SetReadFlag(true);
    }
  }
  for (TDIRIDIBuffer* B : FRun) NoteMaybeFree(B);
  if (!FRun.empty()) FTableManager->SetWrittenTo(true);
}

void TDIRIDIBufferedFile::WriteRun() {
  const Integer BlockSize = GetIOBlockSize();
  const std::size_t Count = FRun.size();
  for (TDIRIDIBuffer* B : FRun) CheckRunBlock(B);
  const std::size_t Bytes = Count * static_cast<std::size_t>(BlockSize);
  if (FWriteBuffer.size() < Bytes) FWriteBuffer.resize(Bytes);
  const Integer FirstNumber = FRun.front()->Number();
  const LargeInt Position = GetHeaderSize() + LargeInt{FirstNumber - 1} * BlockSize;
  FWritingRun = true;
  try {
    Integer HeaderBytes = 0;
    Integer From = 0;
    Integer To = 0;
    if (Count == 1 && FRun.front()->WritesChangedPart() && Position + BlockSize <= DiskFileSize() &&
        FRun.front()->WriteChangedPart(FWriteBuffer.data(), HeaderBytes, From, To)) {
      // Only what changed since the block last matched the file.
      if (From <= HeaderBytes) {
        WriteBytesAt(Position, FWriteBuffer.data(), std::max(HeaderBytes, To));
      } else {
        // An open change keeps the old bytes of both parts in one read: an
        // undo puts the whole span back, the bytes between the parts, which
        // nothing wrote, as they are. Neither write notes its part again
        // (they write this file only).
        if (FChangeDepth > 0) NoteDiskWrite(Position, std::max(HeaderBytes, To));
        const std::size_t Depth = std::exchange(FChangeDepth, 0);
        try {
          if (HeaderBytes > 0) WriteBytesAt(Position, FWriteBuffer.data(), HeaderBytes);
          if (To > From) WriteBytesAt(Position + From, FWriteBuffer.data() + From, To - From);
        } catch (...) {
          FChangeDepth = Depth;
          throw;
        }
        FChangeDepth = Depth;
      }
    } else {
      for (std::size_t I = 0; I < Count; ++I) {
        FRun[I]->Write(FWriteBuffer.data() + I * static_cast<std::size_t>(BlockSize));
      }
      WriteBytesAt(Position, FWriteBuffer.data(), static_cast<Integer>(Bytes));
    }
  } catch (...) {
    FWritingRun = false;
    KeepRunWaiting();
    throw;
  }
  FWritingRun = false;
  SettleWrittenRun();
  ++FWrites;
}

TDIRIDIMemoryFile* TDIRIDIBufferedFile::MemoryFile() {
  TDIRIDIFile* Base = BaseFile();
  if (!InMemory() || Base == nullptr) return nullptr;
  if (Base != FMemoryBase) {
    FMemoryBase = Base;
    FMemory = dynamic_cast<TDIRIDIMemoryFile*>(Base);
  }
  return FMemory;
}

void TDIRIDIBufferedFile::PackRun(TDIRIDIBuffer* const* Run, std::size_t Count, LargeInt HeaderSize, Integer BlockSize,
                                  LargeInt& Size) {
  for (std::size_t I = 0; I < Count; ++I) CheckRunBlock(Run[I]);
  FRun.insert(FRun.end(), Run, Run + Count);
  const auto Block = static_cast<std::size_t>(BlockSize);
  const std::size_t At = FPacked;
  FPacked += Count * Block;
  if (FWriteBuffer.size() < FPacked) FWriteBuffer.resize(FPacked);
  Byte* const Into = FWriteBuffer.data() + At;
  TDIRIDIBuffer* const First = Run[0];
  const LargeInt Position = HeaderSize + LargeInt{First->Number() - 1} * BlockSize;
  Integer HeaderBytes = 0;
  Integer From = 0;
  Integer To = 0;
  // (WriteChangedPart asks WritesChangedPart itself.)
  if (Count == 1 && Position + BlockSize <= Size && First->WriteChangedPart(Into, HeaderBytes, From, To)) {
    // Only what changed since the block last matched the file.
    if (From <= HeaderBytes) {
      AddBatchPiece(Position, At, std::max(HeaderBytes, To));
    } else {
      AddBatchPiece(Position, At, HeaderBytes);
      AddBatchPiece(Position + From, At + static_cast<std::size_t>(From), To - From);
    }
  } else {
    for (std::size_t I = 0; I < Count; ++I) Run[I]->Write(Into + I * Block);
    AddBatchPiece(Position, At, static_cast<Integer>(Count * Block));
  }
  Size = std::max(Size, Position + LargeInt{BlockSize} * static_cast<LargeInt>(Count));
  ++FBatchRuns;
}

void TDIRIDIBufferedFile::WriteBatches(TDIRIDIMemoryFile& Memory, const std::vector<TDIRIDIBuffer*>& Pending,
                                       std::size_t MaxRun, std::size_t& Start) {
  const Integer BlockSize = GetIOBlockSize();
  // What the sequential write-back would take for the file's size at each
  // run: the size before, grown by every write.
  LargeInt Size = DiskFileSize();
  const LargeInt HeaderSize = GetHeaderSize();
  const std::size_t Waiting = Pending.size();
  while (Start < Waiting) {
    // One batch: the runs from Start until about kMaxRunBytes are packed,
    // then written in one call.
    FRun.clear();
    FPieces.clear();
    FPacked = 0;
    FBatchRuns = 0;
    std::size_t Next = Start;
    try {
      while (Next < Waiting && FPacked < kMaxRunBytes) {
        // A shared file's blocks wait in the order they came back: most runs
        // are one block, told by its neighbour alone.
        const std::size_t Count = Next + 1 < Waiting && Pending[Next + 1]->Number() == Pending[Next]->Number() + 1
                                      ? RunLength(Pending, Next, MaxRun)
                                      : 1;
        PackRun(Pending.data() + Next, Count, HeaderSize, BlockSize, Size);
        Next += Count;
      }
    } catch (...) {
      BatchFailed();
      throw;
    }
    if (FJoinHeader && Next == Waiting) {
      // The header joins it (WriteOpenBatch).
      FBatchOpen = true;
      Start = Next;
      return;
    }
    WriteBatch(Memory);
    Start = Next;
  }
}

void TDIRIDIBufferedFile::PackFewForHeader() {
  TDIRIDIBuffer* const* const Waiting = FWriteBuffers.data();
  const std::size_t Count = FWriteBuffers.size();
  const Integer BlockSize = GetIOBlockSize();
  LargeInt Size = DiskFileSize();
  const LargeInt HeaderSize = GetHeaderSize();
  FRun.clear();
  FPieces.clear();
  FPacked = 0;
  FBatchRuns = 0;
  try {
    // Two blocks make one run as WriteBatches makes it: consecutive, both
    // written whole, within a run's largest size.
    if (Count == 2 && Waiting[1]->Number() == Waiting[0]->Number() + 1 && !Waiting[0]->WritesChangedPart() &&
        !Waiting[1]->WritesChangedPart() && 2 * static_cast<std::size_t>(BlockSize) <= kMaxRunBytes) {
      PackRun(Waiting, 2, HeaderSize, BlockSize, Size);
    } else {
      for (std::size_t I = 0; I < Count; ++I) PackRun(Waiting + I, 1, HeaderSize, BlockSize, Size);
    }
  } catch (...) {
    BatchFailed();
    // Every block waits as before the flush.
    FRun.clear();
    throw;
  }
  // The header joins the batch (WriteOpenBatch), which holds the blocks
  // now: a failure puts them back on the list.
  FBatchOpen = true;
  FWriteBuffers.clear();
}

void TDIRIDIBufferedFile::AddBatchPiece(LargeInt Position, std::size_t From, Integer Count) {
  if (Count > 0) FPieces.push_back(TBatchPiece{Position, From, Count});
}

void TDIRIDIBufferedFile::BatchFailed() {
  KeepRunWaiting();
  FPacked = 0;
}

void TDIRIDIBufferedFile::WriteBatch(TDIRIDIMemoryFile& Memory, const Byte* Header, Integer HeaderBytes) {
  try {
    WritePieces(Memory, Header, HeaderBytes);
  } catch (...) {
    BatchFailed();
    throw;
  }
  FPacked = 0;
  SettleWrittenRun();
  FWrites += FBatchRuns;
  FRun.clear();
  FPieces.clear();
  FBatchRuns = 0;
}

void TDIRIDIBufferedFile::WriteOpenBatch(const Byte* Header, Integer HeaderBytes) {
  FBatchOpen = false;
  // The file opened the batch as an in-memory one, and stays one.
  TDIRIDIMemoryFile* const Memory = MemoryFile();
  try {
    WriteBatch(*Memory, Header, HeaderBytes);
  } catch (...) {
    // Marked changed again by the failed write: they wait as before the
    // flush.
    FWriteBuffers.insert(FWriteBuffers.end(), FRun.begin(), FRun.end());
    FRun.clear();
    FPieces.clear();
    FBatchRuns = 0;
    throw;
  }
  if (FWriteBuffer.size() > (std::size_t{1} << 20)) std::vector<Byte>().swap(FWriteBuffer);
}

bool TDIRIDIBufferedFile::FlushWithHeader(bool ForceHeader, bool& HeaderWritten) {
  HeaderWritten = false;
  FJoinHeader = true;
  bool Wrote = false;
  try {
    // A shared in-memory file after a statement: a block or two waiting,
    // written as FlushBuffers would write them, without its sorting and
    // lists (such a file has no pending blocks).
    if (FWriteBuffers.size() - 1 < 2 && !FBatchOpen && !Exclusive() && MemoryFile() != nullptr) {
      PackFewForHeader();
      Wrote = true;
    } else {
      Wrote = FlushBuffers();
    }
  } catch (...) {
    FJoinHeader = false;
    throw;
  }
  FJoinHeader = false;
  try {
    HeaderWritten = WriteHeader(ForceHeader || Wrote);
    // A header not written (or written another way) leaves the blocks.
    if (FBatchOpen) WriteOpenBatch(nullptr, 0);
  } catch (...) {
    // The blocks are written as if the header had come after them; the
    // header's failure is the one reported.
    if (FBatchOpen) {
      try {
        WriteOpenBatch(nullptr, 0);
      } catch (...) {
      }
    }
    throw;
  }
  return Wrote;
}

namespace {

// Room for Count bytes in Bytes, which most often holds as many already
// (the same entry of a change's record, re-used by the next change).
inline Byte* OldBytesRoom(std::vector<Byte>& Bytes, std::size_t Count) {
  if (Bytes.size() != Count) Bytes.resize(Count);
  return Bytes.data();
}

}  // namespace

bool TDIRIDIBufferedFile::WritePiecesInChange(TDIRIDIMemoryFile& Memory, const Byte* Header, Integer HeaderBytes) {
  TChange& Change = *FChanges[0];
  if (!Change.DiskSizeKnown) {
    // Nothing was written since the change began: the length now is the
    // length then.
    Change.DiskSize = DiskFileSize();
    Change.DiskSizeKnown = true;
  }
  // Only what the file held when the change began comes back.
  const LargeInt KeepBelow = Change.DiskSize;
  if (Header != nullptr && KeepBelow < HeaderBytes) return false;
  const std::size_t Blocks = FPieces.size();
  const std::size_t Count = Blocks + (Header != nullptr ? 1 : 0);
  if (FMemoryPieces.size() < Count) FMemoryPieces.resize(Count);
  // Entries past the record's count are not its own until the write is
  // done.
  if (Change.Writes.size() < Change.WriteCount + Count) Change.Writes.resize(Change.WriteCount + Count);
  TChange::TDiskBytes* Saved = Change.Writes.data() + Change.WriteCount;
  TDIRIDIMemoryFile::TPiece* const Pieces = FMemoryPieces.data();
  const Byte* const Bytes = FWriteBuffer.data();
  LargeInt PiecesEnd = 0;
  LargeInt Lowest = std::numeric_limits<LargeInt>::max();
  for (std::size_t I = 0; I < Blocks; ++I) {
    const TBatchPiece& Piece = FPieces[I];
    Byte* Old = nullptr;
    if (Piece.Position < KeepBelow) {
      Saved->Position = Piece.Position;
      Old = OldBytesRoom(Saved->Bytes, static_cast<std::size_t>(Piece.Count));
      ++Saved;
    }
    Pieces[I] = TDIRIDIMemoryFile::TPiece{Piece.Position, Bytes + Piece.From, Piece.Count, Old};
    PiecesEnd = std::max(PiecesEnd, Piece.Position + Piece.Count);
    Lowest = std::min(Lowest, Piece.Position);
  }
  // Blocks among the file's first bytes also move the kept start bytes:
  // the general path.
  if (Lowest < std::max<LargeInt>(static_cast<LargeInt>(FStartBytes.size()), kMostStartBytes)) return false;
  if (Header != nullptr) {
    // The kept start bytes are what the header replaces: the change takes
    // them over, and they hold the entry's room until the write is done.
    Saved->Position = 0;
    Saved->Bytes.swap(FStartBytes);
    ++Saved;
    Pieces[Blocks] = TDIRIDIMemoryFile::TPiece{0, Header, HeaderBytes, nullptr};
    if (!FWritingRun && HeaderBytes > GetHeaderSize()) ++FBlockWriteEpoch;
  }
  // An in-memory file keeps no journal: its owner is told of the batch's
  // whole span once.
  const LargeInt SpanFrom = Header != nullptr ? 0 : Lowest;
  const LargeInt SpanEnd = std::max<LargeInt>(PiecesEnd, Header != nullptr ? HeaderBytes : 0);
  FTableManager->BeforeFileWrite(
      *this, SpanFrom, static_cast<Integer>(std::min<LargeInt>(SpanEnd - SpanFrom, std::numeric_limits<Integer>::max())),
      false);
  Integer Done = 0;
  bool Written = false;
  try {
    Written = Memory.WritePieces(Handle(), Pieces, static_cast<Integer>(Count), Done);
  } catch (...) {
    PiecesInChangeFailed(Count, Done, Header != nullptr);
    throw;
  }
  if (!Written) {
    PiecesInChangeFailed(Count, Done, Header != nullptr);
    GetEngineManager().RaiseTableError(DIRIDI_WRITEERR, ProperFileName());
  }
  if (PiecesEnd > KeepBelow) {
    KeepTriedPieces(Count, Header != nullptr);
  } else {
    Change.WriteCount = static_cast<std::size_t>(Saved - Change.Writes.data());
  }
  if (FKeepSize && FKnownSize >= 0) FKnownSize = std::max(FKnownSize, PiecesEnd);
  if (Header != nullptr) {
    if (Header == FHeaderRoom.data() && FHeaderRoom.size() == static_cast<std::size_t>(HeaderBytes)) {
      // Packed in the header room: the kept bytes take it over, and the
      // next header is packed in the entry's old room.
      FStartBytes.swap(FHeaderRoom);
    } else {
      FStartBytes.assign(Header, Header + HeaderBytes);
    }
    if (FKnownSize >= 0) FKnownSize = std::max<LargeInt>(FKnownSize, HeaderBytes);
  }
  FTableManager->AfterFileWrite(false);
  return true;
}

void TDIRIDIBufferedFile::KeepTriedPieces(std::size_t Tried, bool Header) {
  TChange& Change = *FChanges[0];
  const std::size_t Blocks = FPieces.size();
  TChange::TDiskBytes* Kept = Change.Writes.data() + Change.WriteCount;
  for (std::size_t I = 0; I < std::min(Tried, Blocks); ++I) {
    const TDIRIDIMemoryFile::TPiece& Piece = FMemoryPieces[I];
    if (Piece.Old == nullptr) continue;
    const LargeInt End = Piece.Position + Piece.Count;
    if (End > Change.DiskSize) Kept->Bytes.resize(static_cast<std::size_t>(Change.DiskSize - Piece.Position));
    ++Kept;
  }
  if (Header && Tried > Blocks) ++Kept;
  Change.WriteCount = static_cast<std::size_t>(Kept - Change.Writes.data());
}

void TDIRIDIBufferedFile::PiecesInChangeFailed(std::size_t Count, Integer Done, bool Header) {
  // The pieces written, and the one that failed (its old bytes were read
  // before it was tried), go into the change.
  KeepTriedPieces(std::min(Count, static_cast<std::size_t>(Done) + 1), Header);
  // What the write left at the file's start is not known (the kept bytes
  // hold a record entry's room meanwhile).
  FStartBytes.clear();
  if (FKeepSize) NoteStartWrite(0, nullptr, 0, true);
  FTableManager->AfterFileWrite(true);
}

void TDIRIDIBufferedFile::WritePieces(TDIRIDIMemoryFile& Memory, const Byte* Header, Integer HeaderBytes) {
  if (FPieces.empty() && Header == nullptr) return;
  // A statement's change, with the header (if any) over the kept start
  // bytes: the short path.
  if (FChangeDepth == 1 &&
      (Header == nullptr || (FKeepStart && FStartBytes.size() == static_cast<std::size_t>(HeaderBytes))) &&
      WritePiecesInChange(Memory, Header, HeaderBytes)) {
    return;
  }
  // The bytes kept for an undo, clipped as NoteDiskWrite clips them: only
  // what the file held when a change began comes back. The memory file
  // reads the old bytes of each piece in the same hold as it writes it.
  LargeInt KeepBelow = -1;
  for (std::size_t Depth = 0; Depth < FChangeDepth; ++Depth) {
    TChange& Change = *FChanges[Depth];
    if (!Change.DiskSizeKnown) {
      // Nothing was written since the change began: the length now is the
      // length then.
      Change.DiskSize = DiskFileSize();
      Change.DiskSizeKnown = true;
    }
    KeepBelow = std::max(KeepBelow, Change.DiskSize);
  }
  // With one change open (a statement's), the old bytes go straight into
  // its record of writes, in entries past its count until they are known
  // to be written; with several, into FOldBytes, copied into each after.
  TChange* const Only = FChangeDepth == 1 ? FChanges[0].get() : nullptr;
  const std::size_t Blocks = FPieces.size();
  const std::size_t Count = Blocks + (Header != nullptr ? 1 : 0);
  // A header over the kept start bytes (what the file holds there under
  // the write lock) in a statement's change: the change takes them over as
  // what the write replaces, as WriteHeaderBytes does.
  const bool TakeStart = Header != nullptr && Only != nullptr && FKeepStart &&
                         FStartBytes.size() == static_cast<std::size_t>(HeaderBytes) && Only->DiskSize >= HeaderBytes;
  if (Only == nullptr) {
    std::size_t OldBytes = 0;
    for (const TBatchPiece& Piece : FPieces) {
      if (Piece.Position < KeepBelow) OldBytes += static_cast<std::size_t>(Piece.Count);
    }
    if (Header != nullptr && KeepBelow > 0) OldBytes += static_cast<std::size_t>(HeaderBytes);
    if (FOldBytes.size() < OldBytes) FOldBytes.resize(OldBytes);
  }
  if (FMemoryPieces.size() < Count) FMemoryPieces.resize(Count);
  if (FPieceOld.size() < Count) FPieceOld.resize(Count);
  // The change's record gets room for every piece at once; entries past
  // its count are not its own until the write is done.
  TChange::TDiskBytes* Saved = nullptr;
  if (Only != nullptr) {
    if (Only->Writes.size() < Only->WriteCount + Count) Only->Writes.resize(Only->WriteCount + Count);
    Saved = Only->Writes.data() + Only->WriteCount;
  }
  const TBatchPiece* const Batch = FPieces.data();
  TDIRIDIMemoryFile::TPiece* const Pieces = FMemoryPieces.data();
  Byte** const PieceOld = FPieceOld.data();
  const Byte* const Bytes = FWriteBuffer.data();
  std::size_t OldAt = 0;
  // Where the blocks' pieces end, and whether any falls in the kept start
  // bytes.
  LargeInt PiecesEnd = 0;
  LargeInt Lowest = std::numeric_limits<LargeInt>::max();
  const auto Known = static_cast<LargeInt>(FStartBytes.size());
  // The old bytes of a piece at Position: in the change's record or in
  // FOldBytes, and null when the file's kept start holds them already.
  const auto KeepOld = [&](LargeInt Position, Integer Length, Byte*& Old, Byte*& ReadOld) {
    if (Saved != nullptr) {
      Saved->Position = Position;
      Saved->Bytes.resize(static_cast<std::size_t>(Length));
      Old = Saved->Bytes.data();
      ++Saved;
    } else {
      Old = FOldBytes.data() + OldAt;
      OldAt += static_cast<std::size_t>(Length);
    }
    ReadOld = Old;
    if (Position < Known && KnownStartBytes(Position, Old, static_cast<std::size_t>(Length))) ReadOld = nullptr;
  };
  for (std::size_t I = 0; I < Blocks; ++I) {
    const LargeInt Position = Batch[I].Position;
    const Integer Length = Batch[I].Count;
    PiecesEnd = std::max(PiecesEnd, Position + Length);
    Lowest = std::min(Lowest, Position);
    Byte* Old = nullptr;
    Byte* ReadOld = nullptr;
    if (Position < KeepBelow) KeepOld(Position, Length, Old, ReadOld);
    PieceOld[I] = Old;
    Pieces[I] = TDIRIDIMemoryFile::TPiece{Position, Bytes + Batch[I].From, Length, ReadOld};
  }
  // The room of the record entry whose bytes the kept start took over.
  std::vector<Byte> Room;
  if (Header != nullptr) {
    Byte* Old = nullptr;
    Byte* ReadOld = nullptr;
    if (TakeStart) {
      Saved->Position = 0;
      // Nothing of the start is known until the write is done.
      Saved->Bytes.swap(FStartBytes);
      Room.swap(FStartBytes);
      Old = Saved->Bytes.data();
      ++Saved;
    } else if (KeepBelow > 0) {
      KeepOld(0, HeaderBytes, Old, ReadOld);
    }
    PieceOld[Blocks] = Old;
    Pieces[Blocks] = TDIRIDIMemoryFile::TPiece{0, Header, HeaderBytes, ReadOld};
    if (!FWritingRun && HeaderBytes > GetHeaderSize()) ++FBlockWriteEpoch;
  }
  const bool AtStart = Lowest < std::max<LargeInt>(Known, kMostStartBytes);
  // An in-memory file keeps no journal: its owner is told of the batch's
  // whole span once, not of each piece.
  const LargeInt SpanFrom = Header != nullptr ? 0 : Lowest;
  const LargeInt SpanEnd = std::max<LargeInt>(PiecesEnd, Header != nullptr ? HeaderBytes : 0);
  FTableManager->BeforeFileWrite(*this, SpanFrom,
                                 static_cast<Integer>(std::min<LargeInt>(SpanEnd - SpanFrom,
                                                                         std::numeric_limits<Integer>::max())),
                                 false);
  Integer Done = 0;
  bool Written = false;
  std::exception_ptr Failure;
  try {
    Written = Memory.WritePieces(Handle(), FMemoryPieces.data(), static_cast<Integer>(Count), Done);
  } catch (...) {
    Failure = std::current_exception();
  }
  // The pieces written, and the one that failed (its old bytes were read
  // before it was tried), go into every open change, in order.
  const std::size_t Tried = std::min(Count, static_cast<std::size_t>(Done) + (Written ? 0 : 1));
  if (Only != nullptr) {
    TChange::TDiskBytes* Kept = Only->Writes.data() + Only->WriteCount;
    for (std::size_t I = 0; I < Tried; ++I) {
      if (PieceOld[I] == nullptr) continue;
      const TDIRIDIMemoryFile::TPiece& Piece = Pieces[I];
      const LargeInt End = Piece.Position + Piece.Count;
      if (End > Only->DiskSize) Kept->Bytes.resize(static_cast<std::size_t>(Only->DiskSize - Piece.Position));
      ++Kept;
    }
    Only->WriteCount = static_cast<std::size_t>(Kept - Only->Writes.data());
  } else {
    for (std::size_t I = 0; I < Tried; ++I) {
      const TDIRIDIMemoryFile::TPiece& Piece = FMemoryPieces[I];
      const Byte* Old = FPieceOld[I];
      if (Old == nullptr) continue;
      for (std::size_t Depth = 0; Depth < FChangeDepth; ++Depth) {
        TChange& Change = *FChanges[Depth];
        const LargeInt End = std::min(Piece.Position + Piece.Count, Change.DiskSize);
        if (End <= Piece.Position) continue;
        if (Change.Writes.size() <= Change.WriteCount) Change.Writes.emplace_back();
        TChange::TDiskBytes& Saved = Change.Writes[Change.WriteCount];
        Saved.Position = Piece.Position;
        Saved.Bytes.assign(Old, Old + (End - Piece.Position));
        ++Change.WriteCount;
      }
    }
  }
  if (!Written || Failure) {
    if (FKeepSize) NoteStartWrite(0, nullptr, 0, true);
    FTableManager->AfterFileWrite(true);
    if (Failure) std::rethrow_exception(Failure);
    GetEngineManager().RaiseTableError(DIRIDI_WRITEERR, ProperFileName());
  }
  if (FKeepSize && !AtStart) {
    // Blocks' bytes past the kept start only move the known size.
    if (FKnownSize >= 0) FKnownSize = std::max(FKnownSize, PiecesEnd);
  } else if (FKeepSize) {
    for (std::size_t I = 0; I < Blocks; ++I) {
      const TDIRIDIMemoryFile::TPiece& Piece = Pieces[I];
      if (Piece.Position >= Known && Piece.Position >= kMostStartBytes) {
        if (FKnownSize >= 0) FKnownSize = std::max(FKnownSize, Piece.Position + Piece.Count);
      } else {
        NoteStartWrite(Piece.Position, Piece.Bytes, Piece.Count, false);
      }
    }
  }
  if (TakeStart) {
    KeepWrittenHeader(Header, HeaderBytes, Room);
  } else if (Header != nullptr && FKeepSize) {
    NoteStartWrite(0, Header, HeaderBytes, false);
  }
  FTableManager->AfterFileWrite(false);
}

bool TDIRIDIBufferedFile::FlushBuffers() {
  if (FBatchOpen) WriteOpenBatch(nullptr, 0);
  bool Wrote = false;
  // Pending blocks are written with the others (by the commit: nothing
  // flushes inside a transaction), but not inside a change, whose undo
  // would have no record of them. They go first: each chunk of the store
  // is freed as soon as its blocks are written, so that an in-memory
  // file's new blocks take the room the store gives back. The cached
  // buffers written first would make the file's blocks they fall in (one
  // of 64 KiB each, scattered over the file for the upper index pages)
  // while the whole store is still held.
  if (!FPending.Empty() && FChangeDepth == 0 && WritePendingBlocks()) Wrote = true;
  // Every buffer with WriteFlag is on the write list. An exclusive file
  // writes those not held, in block order; a shared file writes the list in
  // the order the buffers came back (a held one there is an error).
  std::vector<TDIRIDIBuffer*> Pending;
  Pending.swap(FWriteBuffers);
  // The list left by the last flush becomes the next write list, so that a
  // shared file, flushed after every change, keeps re-using the room of two
  // lists instead of allocating one each time.
  std::vector<TDIRIDIBuffer*> Held = std::move(FSpareWriteList);
  Held.clear();
  if (Exclusive()) {
    std::erase_if(Pending, [&Held](TDIRIDIBuffer* B) {
      if (B->UseCount() == 0) return false;
      Held.push_back(B);
      return true;
    });
    std::sort(Pending.begin(), Pending.end(),
              [](const TDIRIDIBuffer* A, const TDIRIDIBuffer* B) { return A->Number() < B->Number(); });
  }
  // One run is written from one buffer; a very long run is cut into pieces
  // of at most kMaxRunBytes so that its size stays within one transfer.
  const std::size_t MaxRun =
      std::max<std::size_t>(1, kMaxRunBytes / static_cast<std::size_t>(std::max(1, GetIOBlockSize())));
  std::size_t Start = 0;
  try {
    // An in-memory file takes the whole write-back in few holds of its
    // lock, the bytes each write replaces read in the same hold.
    if (TDIRIDIMemoryFile* Memory = MemoryFile(); Memory != nullptr && !Pending.empty()) {
      WriteBatches(*Memory, Pending, MaxRun, Start);
      Wrote = true;
    }
    while (Start < Pending.size()) {
      const std::size_t Count = RunLength(Pending, Start, MaxRun);
      FRun.assign(Pending.begin() + static_cast<std::ptrdiff_t>(Start),
                  Pending.begin() + static_cast<std::ptrdiff_t>(Start + Count));
      WriteRun();
      Wrote = true;
      Start += Count;
    }
  } catch (...) {
    // Keep exactly the buffers not written on the list.
    FWriteBuffers = std::move(Held);
    FWriteBuffers.insert(FWriteBuffers.end(), Pending.begin() + static_cast<std::ptrdiff_t>(Start), Pending.end());
    FRun.clear();
    if (FWriteBuffer.size() > (std::size_t{1} << 20)) std::vector<Byte>().swap(FWriteBuffer);
    throw;
  }
  FWriteBuffers = std::move(Held);
  Pending.clear();
  FSpareWriteList = std::move(Pending);
  // An open batch keeps its buffers and bytes for the header.
  if (!FBatchOpen) {
    FRun.clear();
    if (FWriteBuffer.size() > (std::size_t{1} << 20)) std::vector<Byte>().swap(FWriteBuffer);
  }
  if (!FTableManager->InTransaction()) {
    FPendFloor = 0;
    FLeftBehind.clear();
  }
  return Wrote;
}

// ---- Pending blocks ----

bool TDIRIDIBufferedFile::MayPendBlocks() const {
  return (PendsAppendedBlocks() || !FLeftBehind.empty()) && InMemory() && Exclusive() && !FBufferAll &&
         FTableManager->InTransaction();
}

Integer TDIRIDIBufferedFile::PendingBound() const {
  // A cached buffer costs its object as well as its bytes (known once the
  // pool made one): for small blocks (records) the object is most of it.
  const Integer Cost = std::max(1, GetBufferSize()) + static_cast<Integer>(FHitBytesOffset);
  return std::max(kPendingMinBlocks, kPendingCacheBytes / Cost);
}

bool TDIRIDIBufferedFile::PendWaitingBlocks() {
  // A block an open change noted or appended must stay cached, so that
  // undoing the change finds it where its record of the change expects.
  const TChange* Outer = FChangeDepth > 0 ? FChanges[0].get() : nullptr;
  // Only blocks appended beyond the file's end: every other changed block
  // stays in the cache until the commit, as on disk.
  const LargeInt BlockSize = std::max(1, GetIOBlockSize());
  const LargeInt OnFile = (std::max<LargeInt>(0, DiskFileSize() - GetHeaderSize()) + BlockSize - 1) / BlockSize;
  const auto Movable = [&](const TDIRIDIBuffer* B) {
    if (B->UseCount() > 0 || !B->IsDirty() || !B->WriteFlag() || B->Number() <= OnFile) return false;
    return Outer == nullptr || (B->Number() <= Outer->BlocksUsed && !Outer->IsNoted(B->Number()));
  };
  FPendScratch.clear();
  if (!PendsAppendedBlocks()) {
    // Only the blocks the writer left behind, all of them; one the open
    // change holds on to waits for a later pass.
    std::size_t Kept = 0;
    for (const Integer Number : FLeftBehind) {
      TDIRIDIBuffer* B = FTable.Find(Number);
      if (B == nullptr) continue;
      if (Movable(B)) {
        FPendScratch.push_back(B);
      } else if (B->IsDirty() && B->Number() > OnFile) {
        FLeftBehind[Kept++] = Number;
      }
    }
    FLeftBehind.resize(Kept);
    std::sort(FPendScratch.begin(), FPendScratch.end());
    FPendScratch.erase(std::unique(FPendScratch.begin(), FPendScratch.end()), FPendScratch.end());
    if (FPendScratch.empty()) return false;
  } else {
    for (TDIRIDIBuffer* B : FWriteBuffers) {
      if (Movable(B)) FPendScratch.push_back(B);
    }
    // A scan that finds few blocks to move is not made again before the
    // cache has grown by half, so that its cost stays a fraction of the
    // buffers made meanwhile.
    const auto Cached = static_cast<Integer>(FTable.Size());
    const std::size_t Moved = (FPendScratch.size() + 1) / 2;
    FPendFloor = Moved * 16 < FWriteBuffers.size() ? Cached + std::max(kPendingMinBlocks, Cached / 2) : 0;
    if (FPendScratch.empty()) return false;
    std::nth_element(FPendScratch.begin(), FPendScratch.begin() + static_cast<std::ptrdiff_t>(Moved - 1),
                     FPendScratch.end(),
                     [](const TDIRIDIBuffer* A, const TDIRIDIBuffer* B) { return A->FRecency < B->FRecency; });
    FPendScratch.resize(Moved);
  }
  // By rising number: the store's pages fill in file order.
  std::sort(FPendScratch.begin(), FPendScratch.end(),
            [](const TDIRIDIBuffer* A, const TDIRIDIBuffer* B) { return A->Number() < B->Number(); });
  if (FWriteBuffer.size() < static_cast<std::size_t>(BlockSize)) FWriteBuffer.resize(static_cast<std::size_t>(BlockSize));
  const auto DropMoved = [this] {
    std::erase_if(FWriteBuffers, [](const TDIRIDIBuffer* W) { return !W->FCached; });
  };
  try {
    for (TDIRIDIBuffer* B : FPendScratch) {
      // The bytes a write would put in the file; the buffer is then clean
      // and off the write list (its entry there goes below).
      B->Write(FWriteBuffer.data());
      try {
        FPending.Put(B->Number(), FWriteBuffer.data(), static_cast<Integer>(BlockSize), GetHeaderSize());
      } catch (...) {
        B->SetIsDirty(true);
        B->SetWriteFlag(true);
        throw;
      }
      DropBuffer(B);
    }
  } catch (...) {
    DropMoved();
    FPendScratch.clear();
    throw;
  }
  DropMoved();
  FPendScratch.clear();
  return true;
}

TDIRIDIBuffer* TDIRIDIBufferedFile::LoadPendingBlock(Integer DefinitionPos, Integer Number) {
  ++FCacheMisses;
  // Made first: making it may move other blocks into the store.
  TDIRIDIBuffer* Target = AllocateBuffer(DefinitionPos, Number);
  const Integer BlockSize = GetIOBlockSize();
  const Byte* Kept = FPending.Find(Number);
  if (FReadBuffer.size() < static_cast<std::size_t>(BlockSize)) FReadBuffer.resize(static_cast<std::size_t>(BlockSize));
  try {
    if (Kept != nullptr) {
      // A kind of buffer may decipher what it reads in place: the store
      // keeps its bytes until the block is loaded.
      std::copy(Kept, Kept + BlockSize, FReadBuffer.begin());
    } else {
      // Making the buffer flushed the cache and the store with it (outside
      // a transaction): the file holds the block now.
      const Integer Got =
          ReadBytesAt(GetHeaderSize() + LargeInt{Number - 1} * BlockSize, FReadBuffer.data(), BlockSize, true);
      if (Got < BlockSize) RaiseFileError(DIRIDI_READERR);
    }
    Target->Read(FReadBuffer.data());
  } catch (...) {
    if (Target->UseCount() == 0 && !Target->IsDirty() && !Target->WriteFlag()) DropBuffer(Target);
    throw;
  }
  NoteMaybeFree(Target);
  if (Kept == nullptr) return Target;
  // The store's bytes are not the file's.
  ++FBlockWriteEpoch;
  FPending.Erase(Number);
  Target->SetIsDirty(true);
  AddToWriteList(Target);
  NoteMaybeFree(Target);
  return Target;
}

bool TDIRIDIBufferedFile::WritePendingBlocks() {
  static_assert(TDIRIDIPendingBlocks::kChunkBytes == static_cast<std::size_t>(MemoryFileBlockSize),
                "a pending page is one block of an in-memory file");
  constexpr auto kPageBytes = static_cast<LargeInt>(TDIRIDIPendingBlocks::kChunkBytes);
  auto* Memory = dynamic_cast<TDIRIDIMemoryFile*>(BaseFile());
  FPending.DrainPages([&](const TDIRIDIPendingBlocks::TPage& Page) {
    const LargeInt Start = static_cast<LargeInt>(Page.Index) * kPageBytes;
    if (Page.Parts.empty()) return false;
    if (Memory != nullptr) {
      // An in-memory file takes the page as its block where it holds none,
      // or a large page of pages as the area of a group where it holds
      // nothing.
      const LargeInt From = Start + static_cast<LargeInt>(Page.Parts.front().first);
      const LargeInt End = Start + static_cast<LargeInt>(Page.Parts.back().first + Page.Parts.back().second);
      ++FBlockWriteEpoch;
      FTableManager->BeforeFileWrite(*this, From, static_cast<Integer>(End - From), false);
      bool Taken = false;
      try {
        if (Page.OwnPage) {
          Taken = Memory->AdoptBlock(Handle(), Start, Page.Bytes, End);
        } else {
          const std::size_t InGroup = Page.Index % TDIRIDIPendingBlocks::kAreaPages;
          std::uint32_t Blocks = 0;
          for (const auto& [Offset, Length] : Page.Parts) {
            for (std::size_t Block = Offset / TDIRIDIPendingBlocks::kChunkBytes;
                 Block <= (Offset + Length - 1) / TDIRIDIPendingBlocks::kChunkBytes; ++Block) {
              Blocks |= std::uint32_t{1} << (InGroup + Block);
            }
          }
          Taken = Memory->AdoptArea(Handle(), Start - static_cast<LargeInt>(InGroup) * kPageBytes,
                                    Page.Bytes - InGroup * TDIRIDIPendingBlocks::kChunkBytes, Blocks, End);
        }
      } catch (...) {
        FTableManager->AfterFileWrite(true);
        throw;
      }
      FTableManager->AfterFileWrite(false);
      if (Taken) {
        // Written with no write: what was kept of the file is not known.
        if (FKeepSize) NoteStartWrite(Start, nullptr, 0, true);
        FTableManager->SetWrittenTo(true);
        ++FWrites;
        return true;
      }
    }
    for (const auto& [Offset, Length] : Page.Parts) {
      WriteBytesAt(Start + static_cast<LargeInt>(Offset), Page.Bytes + Offset, static_cast<Integer>(Length));
      FTableManager->SetWrittenTo(true);
      ++FWrites;
    }
    return false;
  });
  return true;
}

void TDIRIDIBufferedFile::FreeBuffers() {
  // A batch left open goes unwritten with its buffers.
  FBatchOpen = false;
  FRun.clear();
  FPieces.clear();
  FPending.Clear();
  FPendFloor = 0;
  FLeftBehind.clear();
  FWriteBuffers.clear();
  DropOrder();
  FSpareBuffers.clear();
  FSpareImages.clear();
  std::vector<TDIRIDIBuffer*> Cached;
  Cached.reserve(FTable.Size());
  FTable.ForEach([&Cached](Integer, TDIRIDIBuffer* B) { Cached.push_back(B); });
  FTable.Clear(true);
  for (TDIRIDIBuffer* B : Cached) delete B;
  // With every slot back the slabs go too, and the next buffer makes a
  // pool for the sizes of then.
  if (FPool && FPool->SlotsInUse() == 0) FPool.reset();
}

bool TDIRIDIBufferedFile::ReleaseFreeBuffer() {
  TDIRIDIBuffer* Victim = FindFreeBuffer();
  if (Victim == nullptr && MayFlushToRecycle() && FlushBuffers()) Victim = FindFreeBuffer();
  if (Victim == nullptr) return false;
  DropBuffer(Victim);
  return true;
}

void TDIRIDIBufferedFile::AdjustBuffers() {
  const Integer Wanted = GetMaxBufferCount();
  while (static_cast<Integer>(FTable.Size()) > Wanted && ReleaseFreeBuffer()) {
  }
  // The spares go; no entry of the order may point at them afterwards.
  DropOrder();
  FSpareBuffers.clear();
  FBufferCapacity = std::max(static_cast<Integer>(FTable.Size()), Wanted);
}

void TDIRIDIBufferedFile::InitializeBuffers() {
  FCacheHits = 0;
  FCacheMisses = 0;
  FReads = 0;
  FTotalReads = 0;
  FWrites = 0;
  FBufferCapacity = std::max(1, GetMaxBufferCount());
  FReadAheadBuffers = GetReadAheadBuffers();
}

void TDIRIDIBufferedFile::ClearHeader() {
  FreeBuffers();
  WriteBytesAt(GetHeaderSize(), nullptr, 0);
  if (FTableManager->ForceBufferFlush()) Flush();
  FTableManager->SetWrittenTo(true);
}

}  // namespace diridi
