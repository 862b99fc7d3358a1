// A buffered file's write-back: the blocks its changes left waiting, packed
// into runs and written to the file, to an in-memory file in batches that
// carry the header with them.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/memory_file.h"
#include "engine/storage/table/block_change.h"
#include "engine/storage/table/buffered_file.h"

namespace diridi {

namespace {

// A run of consecutive blocks goes out in pieces of at most this many
// bytes: the scratch they are packed into stays small beside the cache.
constexpr std::size_t kMaxRunBytes = std::size_t{1} << 20;

}  // namespace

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
    // lists (the commit of a transaction may also have pending blocks:
    // those go the long way).
    if (FWriteBuffers.size() - 1 < 2 && !FBatchOpen && !Exclusive() && MemoryFile() != nullptr &&
        FPending.Empty()) {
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

}  // namespace diridi
