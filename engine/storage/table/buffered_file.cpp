#include "engine/storage/table/buffered_file.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

namespace {

// Holds the shared file's lock for a seek and the transfer that follows.
class TFileLockGuard {
 public:
  explicit TFileLockGuard(TDIRIDIEngineFile& File) : FFile(File) { FFile.LockFile(); }
  ~TFileLockGuard() { FFile.UnlockFile(); }
  TFileLockGuard(const TFileLockGuard&) = delete;
  TFileLockGuard& operator=(const TFileLockGuard&) = delete;

 private:
  TDIRIDIEngineFile& FFile;
};

constexpr std::size_t kMaxRunBytes = std::size_t{1} << 24;

}  // namespace

// What one change needs to be undone.
struct TDIRIDIBufferedFile::TChange {
  struct TBlock {
    // The block as it was, with its changed mark.
    std::unique_ptr<TDIRIDIBuffer> Image;
    // It was waiting on the write list.
    bool Waiting = false;
  };
  struct TDiskBytes {
    LargeInt Position = 0;
    std::vector<Byte> Bytes;
  };
  std::vector<TBlock> Blocks;
  std::unordered_set<Integer> Noted;
  std::vector<TDiskBytes> Writes;
  std::function<void()> RestoreHeader;
  Integer BlocksUsed = 0;
  LargeInt DiskSize = 0;
};

TDIRIDIBufferedFile::TDIRIDIBufferedFile(TDIRIDITableFileOwner* Owner) : FTableManager(Owner) {}

TDIRIDIBufferedFile::~TDIRIDIBufferedFile() { TDIRIDIBufferedFile::CloseFile(); }

AnsiString TDIRIDIBufferedFile::GetProperFileName() const {
  return FTableManager->ProperTableName();
}

void TDIRIDIBufferedFile::RaiseFileError(Word ErrorCode) const {
  GetEngineManager().RaiseError(ErrorCode, {}, {}, ProperDatabaseName(), ProperFileName());
}

void TDIRIDIBufferedFile::OpenFile() {
  if (!IsOpen()) TDIRIDIEngineFile::OpenFile();
}

void TDIRIDIBufferedFile::CloseFile() {
  if (!IsOpen()) return;
  FreeBuffers();
  TDIRIDIEngineFile::CloseFile();
}

void TDIRIDIBufferedFile::CreateFile() { TDIRIDIEngineFile::CreateFile(); }

LargeInt TDIRIDIBufferedFile::DiskFileSize() const {
  return BaseFile() != nullptr ? BaseFile()->FileSize() : 0;
}

Integer TDIRIDIBufferedFile::ReadBytesAt(LargeInt Position, void* Buffer, Integer NumBytes,
                                         bool IgnoreLessBytes) {
  TFileLockGuard Guard(*this);
  if (Seek(Position, 0) != Position) RaiseFileError(DIRIDI_READERR);
  return Read(Buffer, NumBytes, IgnoreLessBytes);
}

void TDIRIDIBufferedFile::WriteBytesAt(LargeInt Position, const void* Buffer, Integer NumBytes) {
  if (!FChanges.empty()) NoteDiskWrite(Position, NumBytes);
  TFileLockGuard Guard(*this);
  if (Seek(Position, 0) != Position) RaiseFileError(DIRIDI_WRITEERR);
  Write(Buffer, NumBytes);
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

// ---- The MRU chain ----

void TDIRIDIBufferedFile::LinkFront(TDIRIDIBuffer* Buffer) {
  Buffer->SetPrevBuffer(nullptr);
  Buffer->SetNextBuffer(FFirstBuffer);
  if (FFirstBuffer != nullptr) FFirstBuffer->SetPrevBuffer(Buffer);
  FFirstBuffer = Buffer;
  if (FLastBuffer == nullptr) FLastBuffer = Buffer;
}

void TDIRIDIBufferedFile::Unlink(TDIRIDIBuffer* Buffer) {
  if (Buffer->PrevBuffer() != nullptr) {
    Buffer->PrevBuffer()->SetNextBuffer(Buffer->NextBuffer());
  } else {
    FFirstBuffer = Buffer->NextBuffer();
  }
  if (Buffer->NextBuffer() != nullptr) {
    Buffer->NextBuffer()->SetPrevBuffer(Buffer->PrevBuffer());
  } else {
    FLastBuffer = Buffer->PrevBuffer();
  }
  Buffer->SetNextBuffer(nullptr);
  Buffer->SetPrevBuffer(nullptr);
}

void TDIRIDIBufferedFile::MoveToFront(TDIRIDIBuffer* Buffer) {
  if (Buffer == FFirstBuffer) return;
  Unlink(Buffer);
  LinkFront(Buffer);
}

std::vector<Integer> TDIRIDIBufferedFile::RecentNumbers() const {
  std::vector<Integer> Numbers;
  for (TDIRIDIBuffer* B = FFirstBuffer; B != nullptr; B = B->NextBuffer()) Numbers.push_back(B->Number());
  return Numbers;
}

// ---- Look-ups ----

bool TDIRIDIBufferedFile::FindBuffer(Integer Number, Integer& Index) const {
  const auto Position = std::lower_bound(FNumbers.begin(), FNumbers.end(), Number);
  Index = static_cast<Integer>(Position - FNumbers.begin());
  return Position != FNumbers.end() && *Position == Number;
}

TDIRIDIBuffer* TDIRIDIBufferedFile::FindRecentBuffer(Integer Number) const {
  TDIRIDIBuffer* B = FFirstBuffer;
  for (Integer Step = GetMRUBuffers(); Step > 0 && B != nullptr; --Step, B = B->NextBuffer()) {
    if (B->Number() == Number) return B;
  }
  return nullptr;
}

TDIRIDIBuffer* TDIRIDIBufferedFile::FindFreeBuffer() const {
  for (TDIRIDIBuffer* B = FLastBuffer; B != nullptr; B = B->PrevBuffer()) {
    if (!B->IsDirty() && B->UseCount() == 0) return B;
  }
  return nullptr;
}

// ---- Getting and giving back ----

bool TDIRIDIBufferedFile::GetBuffer(TDIRIDITableFileCursor* Cursor, Integer DefinitionPos,
                                    Integer BufferNum, bool ReadAhead, Byte Direction,
                                    TDIRIDIBuffer*& BufferToGet) {
  BufferToGet = nullptr;
  if (BufferNum <= 0) RaiseCorruptError();

  if (LargeInt{BufferNum} == LargeInt{GetIOBlocksUsed()} + 1) {
    CheckTableFull();
    TDIRIDIBuffer* Appended = nullptr;
    Integer Index = 0;
    if (FindBuffer(BufferNum, Index)) {
      // A block left cached beyond the end (the file was cut or a change
      // undone): it is stale, and becomes the new, empty block.
      Appended = FBuffers[static_cast<std::size_t>(Index)].get();
      if (Appended->UseCount() > 0) RaiseCorruptError();
      if (Appended->WriteFlag()) std::erase(FWriteBuffers, Appended);
      Appended->Initialize(DefinitionPos);
      MoveToFront(Appended);
    } else {
      std::unique_ptr<TDIRIDIBuffer> Fresh = AllocateBuffer(DefinitionPos, BufferNum);
      Appended = Fresh.get();
      InsertBuffer(std::move(Fresh));
    }
    Appended->IncUseCount();
    ++FCacheHits;
    IncIOBlocksUsed();
    BufferToGet = Appended;
    return true;
  }

  TDIRIDIBuffer* Found = FindRecentBuffer(BufferNum);
  Integer Index = 0;
  if (Found == nullptr && FindBuffer(BufferNum, Index)) Found = FBuffers[static_cast<std::size_t>(Index)].get();
  if (Found != nullptr) {
    MoveToFront(Found);
    ++FCacheHits;
    if (!FChanges.empty()) NoteChangedBlock(Found);
    Found->IncUseCount();
    BufferToGet = Found;
    return true;
  }

  if (Cursor != nullptr && Cursor->ReadLockTableChanged()) return false;
  // Only blocks that the file holds can be read; a number past them comes
  // from a damaged link.
  if (BufferNum > GetIOBlocksUsed()) RaiseCorruptError();

  Integer Count = 1;
  if (ReadAhead && Direction != DIRIDI_DIRECTION_NONE) {
    Count = GetReadAheadCount(Cursor, Direction);
    // The neighbours bound the read only when the block lies between two
    // cached ones; otherwise the read may cover cached blocks, which keep
    // their bytes when held, changed or just written (ReadFlag) and are
    // otherwise refreshed from the file.
    const auto Cached = static_cast<Integer>(FBuffers.size());
    const bool Between = Index > 0 && Index < Cached;
    if (Direction == DIRIDI_DIRECTION_BACKWARD) {
      const Integer Room = Between ? BufferNum - FNumbers[static_cast<std::size_t>(Index - 1)]
                                   : BufferNum;
      Count = std::min(Count, Room);
    } else {
      const Integer Room = Between ? FNumbers[static_cast<std::size_t>(Index)] - BufferNum
                                   : GetIOBlocksUsed() + 1 - BufferNum;
      Count = std::min(Count, Room);
    }
    // Reading more blocks than the cache holds would only recycle them again.
    Count = std::max(1, std::min(Count, FBufferCapacity));
  }

  TDIRIDIBuffer* Result = nullptr;
  ReadBuffers(DefinitionPos, BufferNum, Direction, Count, Result);
  if (Result == nullptr || Result->Number() != BufferNum) RaiseCorruptError();
  if (!FChanges.empty()) NoteChangedBlock(Result);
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

  FReadBuffer.resize(static_cast<std::size_t>(ReadSize));
  Integer Got = 0;
  {
    TFileLockGuard Guard(*this);
    if (Seek(FReadFilePos, 0) != FReadFilePos) RaiseFileError(DIRIDI_READERR);
    Got = Read(FReadBuffer.data(), ReadSize, true);
  }
  if (Got < ReadSize) {
    // Blocks appended but still only in this cache are missing from the
    // disk while the file is exclusive or the table is in a transaction.
    const bool Unwritten = (Exclusive() || FTableManager->InTransaction()) && FTableManager->WrittenTo();
    if (!Unwritten) RaiseFileError(DIRIDI_READERR);
    std::fill(FReadBuffer.begin() + Got, FReadBuffer.end(), Byte{0});
  }
  ++FReads;
  FTotalReads += Got;

  // The wanted block comes last, so that recycling for the others never
  // takes it.
  for (Integer Step = 0; Step < Count; ++Step) {
    const Integer Number = Direction == DIRIDI_DIRECTION_BACKWARD ? First + Step : First + Count - 1 - Step;
    Byte* Slice = FReadBuffer.data() + static_cast<std::size_t>(Number - First) * BlockSize;
    Integer Index = 0;
    TDIRIDIBuffer* Target = nullptr;
    if (FindBuffer(Number, Index)) {
      Target = FBuffers[static_cast<std::size_t>(Index)].get();
    } else {
      std::unique_ptr<TDIRIDIBuffer> Fresh = AllocateBuffer(DefinitionPos, Number);
      Target = Fresh.get();
      InsertBuffer(std::move(Fresh));
    }
    try {
      Target->Read(Slice);
    } catch (...) {
      // A block that does not read as its kind (a corrupt page) must not
      // stay cached as an empty or half-loaded buffer that the next request
      // would take for the block: it goes, and the next request reads it
      // again and fails again. A held or changed buffer was not loaded.
      if (Target->UseCount() == 0 && !Target->IsDirty() && !Target->WriteFlag()) {
        Unlink(Target);
        RemoveBuffer(Target);  // freed here
      }
      throw;
    }
    Result = Target;
  }
}

void TDIRIDIBufferedFile::PutBuffer(TDIRIDIBuffer* BufferToRelease) {
  if (BufferToRelease == nullptr) return;
  BufferToRelease->DecUseCount();
  if (BufferToRelease->IsDirty() && !BufferToRelease->WriteFlag()) {
    BufferToRelease->SetWriteFlag(true);
    FWriteBuffers.push_back(BufferToRelease);
  }
}

// ---- Allocation and recycling ----

void TDIRIDIBufferedFile::InsertBuffer(std::unique_ptr<TDIRIDIBuffer> NewBuffer) {
  Integer Index = 0;
  if (FindBuffer(NewBuffer->Number(), Index)) RaiseCorruptError();
  FNumbers.insert(FNumbers.begin() + Index, NewBuffer->Number());
  FBuffers.insert(FBuffers.begin() + Index, std::move(NewBuffer));
}

std::unique_ptr<TDIRIDIBuffer> TDIRIDIBufferedFile::RemoveBuffer(TDIRIDIBuffer* Victim) {
  Integer Index = 0;
  if (!FindBuffer(Victim->Number(), Index) || FBuffers[static_cast<std::size_t>(Index)].get() != Victim) {
    RaiseCorruptError();
  }
  std::unique_ptr<TDIRIDIBuffer> Taken = std::move(FBuffers[static_cast<std::size_t>(Index)]);
  FBuffers.erase(FBuffers.begin() + Index);
  FNumbers.erase(FNumbers.begin() + Index);
  return Taken;
}

std::unique_ptr<TDIRIDIBuffer> TDIRIDIBufferedFile::AllocateBuffer(Integer DefinitionPos, Integer Number) {
  if (static_cast<Integer>(FBuffers.size()) < FBufferCapacity) return AddNewBuffer(DefinitionPos, Number);
  return RecycleBuffer(DefinitionPos, Number);
}

std::unique_ptr<TDIRIDIBuffer> TDIRIDIBufferedFile::AddNewBuffer(Integer DefinitionPos, Integer Number) {
  std::unique_ptr<TDIRIDIBuffer> Fresh = CreateBuffer();
  Fresh->Initialize(DefinitionPos);
  Fresh->SetNumber(Number);
  LinkFront(Fresh.get());
  return Fresh;
}

bool TDIRIDIBufferedFile::MayFlushToRecycle() const {
  return Exclusive() && !FTableManager->InTransaction();
}

std::unique_ptr<TDIRIDIBuffer> TDIRIDIBufferedFile::RecycleBuffer(Integer DefinitionPos, Integer Number) {
  TDIRIDIBuffer* Victim = nullptr;
  if (Exclusive()) {
    if (!FBufferAll) {
      Victim = FindFreeBuffer();
      if (Victim == nullptr && MayFlushToRecycle() && FlushBuffers()) Victim = FindFreeBuffer();
    }
  } else if (static_cast<LargeInt>(FWriteBuffers.size()) + FReadAheadBuffers <
             static_cast<LargeInt>(FBuffers.size())) {
    Victim = FindFreeBuffer();
  }
  if (Victim == nullptr) {
    FBufferCapacity += GetBufferExpand();
    return AddNewBuffer(DefinitionPos, Number);
  }
  std::unique_ptr<TDIRIDIBuffer> Taken = RemoveBuffer(Victim);
  MoveToFront(Victim);
  Victim->Initialize(DefinitionPos);
  Victim->SetNumber(Number);
  return Taken;
}

// ---- Writing back ----

void TDIRIDIBufferedFile::WriteRun(std::size_t First, std::size_t Count) {
  const Integer BlockSize = GetIOBlockSize();
  for (std::size_t I = First; I < First + Count; ++I) {
    if (FWriteBuffers[I]->UseCount() > 0) RaiseCorruptError();
    // A block changed before the change began and written now must come
    // back as waiting when the change is undone.
    if (!FChanges.empty()) NoteChangedBlock(FWriteBuffers[I]);
  }
  FWriteBuffer.resize(Count * static_cast<std::size_t>(BlockSize));
  const Integer FirstNumber = FWriteBuffers[First]->Number();
  const LargeInt Position = GetHeaderSize() + LargeInt{FirstNumber - 1} * BlockSize;
  try {
    for (std::size_t I = 0; I < Count; ++I) {
      FWriteBuffers[First + I]->Write(FWriteBuffer.data() + I * static_cast<std::size_t>(BlockSize));
    }
    WriteBytesAt(Position, FWriteBuffer.data(), static_cast<Integer>(FWriteBuffer.size()));
  } catch (...) {
    // The bytes did not reach the file: the buffers stay changed and
    // waiting, so that nothing is lost and a later flush tries again.
    for (std::size_t I = First; I < First + Count; ++I) {
      FWriteBuffers[I]->SetIsDirty(true);
      FWriteBuffers[I]->SetWriteFlag(true);
    }
    throw;
  }
  // A multi-block read in flight already holds the older bytes of these
  // blocks; it must not load them over what was just written.
  const LargeInt WindowEnd = FReadFilePos + FReadSize;
  for (std::size_t I = 0; I < Count; ++I) {
    const LargeInt BlockPos = Position + static_cast<LargeInt>(I) * BlockSize;
    if (FReadSize > 0 && BlockPos >= FReadFilePos && BlockPos < WindowEnd) {
      FWriteBuffers[First + I]->SetReadFlag(true);
    }
  }
  FTableManager->SetWrittenTo(true);
  ++FWrites;
}

bool TDIRIDIBufferedFile::FlushBuffers() {
  if (Exclusive()) {
    FWriteBuffers.clear();
    for (const std::unique_ptr<TDIRIDIBuffer>& B : FBuffers) {
      if (B->WriteFlag() && B->UseCount() == 0) FWriteBuffers.push_back(B.get());
    }
  }
  // One run is written from one buffer; a very long run is cut into pieces
  // of at most kMaxRunBytes so that its size stays within one transfer.
  const std::size_t MaxRun = std::max<std::size_t>(1, kMaxRunBytes / static_cast<std::size_t>(std::max(1, GetIOBlockSize())));
  bool Wrote = false;
  std::size_t Start = 0;
  try {
    while (Start < FWriteBuffers.size()) {
      std::size_t Count = 1;
      while (Start + Count < FWriteBuffers.size() && Count < MaxRun &&
             FWriteBuffers[Start + Count]->Number() == FWriteBuffers[Start + Count - 1]->Number() + 1) {
        ++Count;
      }
      WriteRun(Start, Count);
      Wrote = true;
      Start += Count;
    }
  } catch (...) {
    // Keep exactly the buffers not written on the list.
    FWriteBuffers.erase(FWriteBuffers.begin(), FWriteBuffers.begin() + static_cast<std::ptrdiff_t>(Start));
    std::vector<Byte>().swap(FWriteBuffer);
    throw;
  }
  FWriteBuffers.clear();
  std::vector<Byte>().swap(FWriteBuffer);
  return Wrote;
}

void TDIRIDIBufferedFile::FreeBuffers() {
  FWriteBuffers.clear();
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
  FBuffers.clear();
  FNumbers.clear();
}

bool TDIRIDIBufferedFile::ReleaseFreeBuffer() {
  TDIRIDIBuffer* Victim = FindFreeBuffer();
  if (Victim == nullptr && MayFlushToRecycle() && FlushBuffers()) Victim = FindFreeBuffer();
  if (Victim == nullptr) return false;
  Unlink(Victim);
  RemoveBuffer(Victim);  // freed here
  return true;
}

void TDIRIDIBufferedFile::AdjustBuffers() {
  const Integer Wanted = GetMaxBufferCount();
  while (static_cast<Integer>(FBuffers.size()) > Wanted && ReleaseFreeBuffer()) {
  }
  FBufferCapacity = std::max(static_cast<Integer>(FBuffers.size()), Wanted);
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

// ---- Undoing one change ----

void TDIRIDIBufferedFile::BeginChange() {
  auto Change = std::make_unique<TChange>();
  Change->RestoreHeader = SaveHeaderState();
  Change->BlocksUsed = GetIOBlocksUsed();
  Change->DiskSize = DiskFileSize();
  FChanges.push_back(std::move(Change));
}

void TDIRIDIBufferedFile::EndChange() {
  if (!FChanges.empty()) FChanges.pop_back();
}

void TDIRIDIBufferedFile::NoteChangedBlock(TDIRIDIBuffer* Buffer) {
  for (const std::unique_ptr<TChange>& Change : FChanges) {
    // A block appended during the change goes as a whole when it is undone.
    if (Buffer->Number() > Change->BlocksUsed || !Change->Noted.insert(Buffer->Number()).second) continue;
    std::unique_ptr<TDIRIDIBuffer> Image = CreateBuffer();
    Image->Copy(*Buffer);
    Change->Blocks.push_back({std::move(Image), Buffer->WriteFlag()});
  }
}

void TDIRIDIBufferedFile::NoteDiskWrite(LargeInt Position, Integer NumBytes) {
  for (const std::unique_ptr<TChange>& Change : FChanges) {
    // Only bytes the file held when the change began need to come back;
    // the rest goes when the file is cut back to its old size.
    const LargeInt End = std::min(Position + std::max(NumBytes, 0), Change->DiskSize);
    if (End <= Position) continue;
    TChange::TDiskBytes Saved{Position, std::vector<Byte>(static_cast<std::size_t>(End - Position))};
    const Integer Got = ReadBytesAt(Position, Saved.Bytes.data(), static_cast<Integer>(Saved.Bytes.size()), true);
    Saved.Bytes.resize(static_cast<std::size_t>(std::max(Got, 0)));
    Change->Writes.push_back(std::move(Saved));
  }
}

void TDIRIDIBufferedFile::UndoDisk(const TChange& Change) {
  // Latest first, so that a region written twice ends with what it held
  // before the first write.
  for (auto It = Change.Writes.rbegin(); It != Change.Writes.rend(); ++It) {
    if (!It->Bytes.empty()) WriteBytesAt(It->Position, It->Bytes.data(), static_cast<Integer>(It->Bytes.size()));
  }
  if (DiskFileSize() > Change.DiskSize) WriteBytesAt(Change.DiskSize, nullptr, 0);
  if (!Change.Writes.empty() && FTableManager->ForceBufferFlush()) Flush();
}

void TDIRIDIBufferedFile::UndoCache(TChange& Change) {
  Change.RestoreHeader();
  // Blocks appended during the change.
  for (std::size_t Index = FBuffers.size(); Index > 0; --Index) {
    TDIRIDIBuffer* Appended = FBuffers[Index - 1].get();
    if (Appended->Number() <= Change.BlocksUsed) break;
    if (Appended->UseCount() > 0) continue;
    if (Appended->WriteFlag()) std::erase(FWriteBuffers, Appended);
    Unlink(Appended);
    RemoveBuffer(Appended);  // freed here
  }
  for (TChange::TBlock& Saved : Change.Blocks) {
    Integer Index = 0;
    TDIRIDIBuffer* Target = nullptr;
    if (FindBuffer(Saved.Image->Number(), Index)) {
      Target = FBuffers[static_cast<std::size_t>(Index)].get();
      if (Target->UseCount() > 0) continue;
      Target->Copy(*Saved.Image);
      if (Target->WriteFlag() && !Saved.Waiting) {
        std::erase(FWriteBuffers, Target);
        Target->SetWriteFlag(false);
      }
    } else if (Saved.Waiting) {
      // Written out and recycled during the change: the disk is back to
      // what it held before, so the waiting image must be cached again.
      Target = Saved.Image.get();
      LinkFront(Target);
      InsertBuffer(std::move(Saved.Image));
      Target->SetWriteFlag(false);
    }
    if (Target != nullptr && Saved.Waiting && !Target->WriteFlag()) {
      Target->SetWriteFlag(true);
      FWriteBuffers.push_back(Target);
    }
  }
}

void TDIRIDIBufferedFile::UndoChange() {
  if (FChanges.empty()) return;
  // What the undo itself writes belongs to the outer changes only.
  const std::unique_ptr<TChange> Change = std::move(FChanges.back());
  FChanges.pop_back();
  std::exception_ptr Failure;
  try {
    UndoDisk(*Change);
  } catch (...) {
    Failure = std::current_exception();
  }
  try {
    UndoCache(*Change);
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  if (Failure) std::rethrow_exception(Failure);
}

void TDIRIDIBufferedFile::ClearHeader() {
  FreeBuffers();
  WriteBytesAt(GetHeaderSize(), nullptr, 0);
  if (FTableManager->ForceBufferFlush()) Flush();
  FTableManager->SetWrittenTo(true);
}

}  // namespace diridi
