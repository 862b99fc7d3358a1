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

bool TDIRIDIBufferedFile::AnyCachedBelow(Integer Number) const {
  return !FNumbers.Empty() && FNumbers.Lowest() < Number;
}

bool TDIRIDIBufferedFile::AnyCachedAbove(Integer Number) const {
  return !FNumbers.Empty() && FNumbers.Highest() > Number;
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
                                    TDIRIDIBuffer*& BufferToGet, std::size_t NearFrom, std::size_t NearBytes) {
  // A hit costs one look-up; an appended block, a miss and a bad number
  // go the long way.
  TDIRIDIBuffer* Found = nullptr;
  const Integer Used = GetIOBlocksUsed();
  if (BufferNum <= 0 || LargeInt{BufferNum} == LargeInt{Used} + 1 || (Found = FTable.Find(BufferNum)) == nullptr ||
      (FKeptBeyondEnd && BufferNum > Used)) {
    return GetUncachedBuffer(Cursor, DefinitionPos, BufferNum, ReadAhead, Direction, BufferToGet);
  }
  if (FHitBytesOffset != 0) {
    // Only hints (a buffer whose bytes moved to the heap, or made
    // outside the pool, still works), worked out as plain numbers.
    const std::uintptr_t Bytes = reinterpret_cast<std::uintptr_t>(Found) + FHitBytesOffset;
    __builtin_prefetch(reinterpret_cast<const void*>(Bytes - 1));
    __builtin_prefetch(reinterpret_cast<const void*>(Bytes));
    __builtin_prefetch(reinterpret_cast<const void*>(Bytes + FHitBytesSpan));
    if (NearBytes != 0) {
      const std::uintptr_t Near = Bytes + NearFrom;
      for (std::uintptr_t Line = Near & ~std::uintptr_t{63}; Line < Near + NearBytes; Line += 64) {
        PrefetchLine(reinterpret_cast<const void*>(Line));
      }
    }
  }
  // A reader going through the blocks in order (a scan) finds the table
  // slots of the blocks it reads next already loading: neighbouring
  // numbers share a slot line, and lines lie apart, so once a line the
  // slots some way ahead start loading.
  const Integer Step = BufferNum - FLastHit;
  if ((Step == 1 || Step == -1) && (BufferNum & kSlotsPerLineMask) == 0) {
    FTable.Prefetch(BufferNum + Step * kSequentialPrefetch);
  }
  FLastHit = BufferNum;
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
    // Only a cut or an undone change leaves blocks cached beyond the end:
    // a table that grows at its end has none there, and its append looks
    // up no slot.
    TDIRIDIBuffer* Appended = FNumbers.Highest() >= BufferNum ? FTable.Find(BufferNum) : nullptr;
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
    // A table filled at its end finds the slots of its next appends
    // loading, as a reader going in order does.
    if ((BufferNum & kSlotsPerLineMask) == 0) FTable.Prefetch(BufferNum + kSequentialPrefetch);
    Appended->IncUseCount();
    ++FCacheHits;
    IncIOBlocksUsed();
    if (FKeptBeyondEnd && FNumbers.Highest() <= GetIOBlocksUsed()) FKeptBeyondEnd = false;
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
  FNumbers.Insert(Buffer->Number());
  Buffer->FCached = true;
}

void TDIRIDIBufferedFile::DropBuffer(TDIRIDIBuffer* Buffer) {
  if (FTable.Find(Buffer->Number()) != Buffer) RaiseCorruptError();
  FTable.Erase(Buffer->Number());
  FNumbers.Erase(Buffer->Number());
  Buffer->FCached = false;
  if (Buffer->WriteFlag()) RemoveFromWriteList(Buffer);
  // Kept for the next new buffer.
  FSpareBuffers.emplace_back(Buffer);
}

TDIRIDIBuffer* TDIRIDIBufferedFile::AllocateBuffer(Integer DefinitionPos, Integer Number) {
  const auto Cached = static_cast<Integer>(FTable.Size());
  const bool OverBound = Cached >= std::max(PendingBound(), FPendFloor) && MayPendBlocks();
  // Blocks the writer left behind move out as the cache grows; no other
  // buffer is recycled for them. They go once they are a sixteenth of the
  // waiting writes, so that the pass over the write list that drops them
  // there costs a few steps per block moved, not a pass per block.
  if (OverBound && !PendsAppendedBlocks() && Cached < FBufferCapacity &&
      FLeftBehind.size() * 16 >= FWriteBuffers.size()) {
    PendWaitingBlocks();
  }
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
  if (!FSpareBuffers.empty() && !SparesFit()) FSpareBuffers.clear();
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

bool TDIRIDIBufferedFile::SparesFit() const {
  // Spares made for other sizes (the header changed since) are of no use.
  return FPool && FPool->InlineBytes() == std::max(GetInlineBufferSize(), GetBufferSize());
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
    }
  } else if (static_cast<LargeInt>(FWriteBuffers.size()) + FReadAheadBuffers <
             static_cast<LargeInt>(FTable.Size())) {
    Victim = FindFreeBuffer();
  }
  // An in-memory file in a transaction, shared or not, moves waiting
  // blocks out instead of growing: the moved blocks' buffers are spares
  // now, taken by AddNewBuffer.
  if (Victim == nullptr && MayPendBlocks() && static_cast<Integer>(FTable.Size()) >= FPendFloor &&
      PendWaitingBlocks()) {
    return AddNewBuffer(DefinitionPos, Number);
  }
  if (Victim == nullptr) {
    if (static_cast<Integer>(FTable.Size()) >= FBufferCapacity) FBufferCapacity += GetBufferExpand();
    return AddNewBuffer(DefinitionPos, Number);
  }
  FTable.Erase(Victim->Number());
  FNumbers.Erase(Victim->Number());
  Victim->FCached = false;
  MoveToFront(Victim);
  Victim->Initialize(DefinitionPos);
  Victim->SetNumber(Number);
  return Victim;
}

bool TDIRIDIBufferedFile::MayPendBlocks() const {
  // Nothing reaches the file before the commit, so other sessions read
  // it as they would with the blocks held in this cache.
  return (PendsAppendedBlocks() || !FLeftBehind.empty()) && InMemory() && !FBufferAll &&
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

Integer TDIRIDIBufferedFile::BufferCount() const {
  if (!FKeptBeyondEnd) return static_cast<Integer>(FTable.Size());
  const Integer Used = GetIOBlocksUsed();
  Integer Count = 0;
  FTable.ForEach([&Count, Used](Integer Number, TDIRIDIBuffer*) { Count += Number <= Used ? 1 : 0; });
  return Count;
}

void TDIRIDIBufferedFile::FreeBuffers(bool KeepRoom) {
  // No other process adds blocks to an exclusive file: the ones it keeps
  // cached beyond its end are taken only by its own appends, each as the
  // block appended at its number, with no buffer made or slot filled. It
  // keeps them however many: they are no more than the cache held, and
  // its capacity still bounds them (recycling takes them first, being
  // clean and unheld). Of other files only a small cache keeps its room: a
  // large one gives its slabs back.
  const bool Small = FTable.Size() + FSpareBuffers.size() <= kKeptSpares && FTable.SlotCount() <= kKeptTableSlots;
  const bool KeepCached = KeepRoom && Exclusive();
  KeepRoom = KeepRoom && (Small || KeepCached);
  if (!Small) FSpareBuffers.clear();
  // A batch left open goes unwritten with its buffers.
  FBatchOpen = false;
  FRun.clear();
  FPieces.clear();
  FPending.Clear();
  FPendFloor = 0;
  FLeftBehind.clear();
  FWriteBuffers.clear();
  DropOrder();
  FLastNoted = nullptr;
  if (!KeepRoom) FSpareBuffers.clear();
  // A few change images stay with the room, for the next execution's
  // changes.
  if (!KeepRoom) {
    FSpareImages.clear();
  } else if (FSpareImages.size() > kKeptSpares) {
    FSpareImages.resize(kKeptSpares);
  }
  // The visit reads each slot before handing its buffer over, and a
  // buffer is no part of the table: it may go within the visit.
  const auto Visit = [this, KeepRoom, KeepCached](Integer, TDIRIDIBuffer* B) {
    if (KeepCached) {
      // Written by no one: the append that takes it sets it up afresh.
      B->ClearUseCount();
      B->SetIsDirty(false);
      B->SetWriteFlag(false);
    } else if (KeepRoom) {
      // A spare is set up afresh (Initialize) when it is taken again.
      B->FCached = false;
      B->ClearUseCount();
      FSpareBuffers.emplace_back(B);
    } else {
      delete B;
    }
  };
  // A few blocks of close numbers (a small result emptied at every
  // execution) are found by number, without a walk over every slot.
  if (!FTable.Empty() && FTable.Size() <= kKeptSpares &&
      FNumbers.Highest() - FNumbers.Lowest() < static_cast<Integer>(4 * kKeptSpares)) {
    for (Integer N = FNumbers.Lowest(); N <= FNumbers.Highest(); ++N) {
      if (TDIRIDIBuffer* B = FTable.Find(N)) Visit(N, B);
    }
  } else {
    FTable.ForEach(Visit);
  }
  if (KeepCached) {
    FKeptBeyondEnd = !FTable.Empty();
    return;
  }
  FKeptBeyondEnd = false;
  FTable.Clear(!KeepRoom);
  FNumbers.Clear(!KeepRoom);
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

void TDIRIDIBufferedFile::AdjustBuffers(bool KeepSpares) {
  const Integer Wanted = GetMaxBufferCount();
  while (static_cast<Integer>(FTable.Size()) > Wanted && ReleaseFreeBuffer()) {
  }
  // No entry of the order may point at a spare afterwards.
  DropOrder();
  if (!KeepSpares) FSpareBuffers.clear();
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
  FreeBuffers(true);
  WriteBytesAt(GetHeaderSize(), nullptr, 0);
  if (FTableManager->ForceBufferFlush()) Flush();
  FTableManager->SetWrittenTo(true);
}

}  // namespace diridi
