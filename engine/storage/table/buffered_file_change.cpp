// One change of a table file taken back whole: what BeginChange starts
// recording (block_change.h), and how UndoChange puts the disk and the
// cache back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "engine/storage/files/memory_file.h"
#include "engine/storage/table/block_change.h"
#include "engine/storage/table/buffered_file.h"

namespace diridi {

namespace {

// Before-images kept for later changes; more are freed.
constexpr std::size_t kSpareImages = 64;

// Debug and sanitizer builds check that every block changed during a
// change was noted before it was changed.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
constexpr bool kWatchBlocks = true;
#else
constexpr bool kWatchBlocks = false;
#endif

// A sum of the block's bytes and size (FNV-1a), never kCleanBlock.
constexpr std::uint64_t kCleanBlock = 0;
std::uint64_t BlockSum(const TDIRIDIBuffer& Buffer) {
  std::uint64_t Sum = 14695981039346656037ull ^ static_cast<std::uint64_t>(Buffer.Size());
  const Byte* Bytes = Buffer.Buffer();
  for (Integer I = 0; I < Buffer.Size(); ++I) Sum = (Sum ^ Bytes[I]) * 1099511628211ull;
  return Sum == kCleanBlock ? 1 : Sum;
}

}  // namespace

void TDIRIDIBufferedFile::BeginChange() {
  if (FChanges.size() <= FChangeDepth) FChanges.push_back(std::make_unique<TChange>());
  TChange& Change = *FChanges[FChangeDepth];
  SaveHeaderState(Change.Header);
  Change.BlocksUsed = GetIOBlocksUsed();
  ++FChangeDepth;
  FLastNoted = nullptr;
}

void TDIRIDIBufferedFile::RecycleChange(TChange& Change) {
  FLastNoted = nullptr;
  Change.Reset(FSpareImages);
  if (FSpareImages.size() > kSpareImages) FSpareImages.resize(kSpareImages);
}

void TDIRIDIBufferedFile::EndChange() {
  if (FChangeDepth == 0) return;
  RecycleChange(*FChanges[--FChangeDepth]);
}

std::unique_ptr<TDIRIDIBuffer> TDIRIDIBufferedFile::TakeImageBuffer() {
  if (!FSpareImages.empty() && !SparesFit()) FSpareImages.clear();
  if (FSpareImages.empty()) return NewPooledBuffer();
  std::unique_ptr<TDIRIDIBuffer> Image = std::move(FSpareImages.back());
  FSpareImages.pop_back();
  return Image;
}

void TDIRIDIBufferedFile::MakeImageFromEntryChange(TChange& Change, const TDIRIDIBuffer& Buffer) {
  // Few blocks are noted that way (see NoteFirstEntryChange): the latest
  // are searched first.
  for (auto Saved = Change.Blocks.rbegin(); Saved != Change.Blocks.rend(); ++Saved) {
    if (Saved->Number != Buffer.Number() || Saved->Entry.Kind == TDIRIDIEntryChange::None) continue;
    std::unique_ptr<TDIRIDIBuffer> Image = TakeImageBuffer();
    Image->Copy(Buffer);
    Change.TakeBack(*Saved, *Image);
    Image->SetIsDirty(Saved->Dirty);
    Saved->Image = std::move(Image);
    Saved->Entry = {};
    Saved->Also = {};
    --Change.EntryNotes;
    return;
  }
}

namespace {

// A change of one field of an entry, which leaves the entries where they
// are.
bool ChangesAField(const TDIRIDIEntryChange& Entry) {
  return Entry.Kind == TDIRIDIEntryChange::CountSet || Entry.Kind == TDIRIDIEntryChange::KeySet;
}

}  // namespace

bool TDIRIDIBufferedFile::NoteSameEntryChange(TChange& Change, Integer Number, const TDIRIDIEntryChange& Entry) {
  if (Change.EntryNotes == 0 || !ChangesAField(Entry)) return false;
  // The latest are searched first, as in MakeImageFromEntryChange.
  for (auto Saved = Change.Blocks.rbegin(); Saved != Change.Blocks.rend(); ++Saved) {
    if (Saved->Number != Number) continue;
    // Another entry, or the entries moved: the block takes a before-image.
    if (!ChangesAField(Saved->Entry) || Saved->Entry.Entry != Entry.Entry) return false;
    // A field noted before kept its bytes from before the change.
    if (Saved->Entry.Kind == Entry.Kind || Saved->Also.Kind == Entry.Kind) return true;
    if (Saved->Also.Kind != TDIRIDIEntryChange::None) return false;
    Saved->Also = Change.Kept(Entry);
    return true;
  }
  return false;
}

void TDIRIDIBufferedFile::NoteChangedBlock(TDIRIDIBuffer* Buffer) {
  const Integer Number = Buffer->Number();
  // Changes not on disk yet: the only before-image is a copy.
  const bool Unwritten = Buffer->IsDirty() || Buffer->WriteFlag();
  for (std::size_t Depth = 0; Depth < FChangeDepth; ++Depth) {
    TChange& Change = *FChanges[Depth];
    // A block appended during the change goes as a whole when it is undone.
    if (Number > Change.BlocksUsed) continue;
    if (Change.IsNoted(Number)) {
      if (Change.EntryNotes > 0) MakeImageFromEntryChange(Change, *Buffer);
      continue;
    }
    // A clean block's before-image is what the disk holds.
    if (Unwritten) {
      NoteBlockImage(Change, *Buffer);
    } else {
      Change.AddBlock(Number);
    }
  }
}

void TDIRIDIBufferedFile::NoteBlockImage(TChange& Change, const TDIRIDIBuffer& Buffer) {
  std::unique_ptr<TDIRIDIBuffer> Image = TakeImageBuffer();
  Image->Copy(Buffer);
  TChange::TBlock& Block = Change.AddBlock(Buffer.Number());
  Block.Image = std::move(Image);
  Block.Waiting = Buffer.WriteFlag();
}

void TDIRIDIBufferedFile::NoteFirstChange(TDIRIDIBuffer* Buffer) {
  // A scratch buffer of the file's kind is no block of the file.
  if (!Buffer->FCached) return;
  NoteChangedBlock(Buffer);
  FLastNoted = Buffer;
  FLastNotedNumber = Buffer->Number();
}

void TDIRIDIBufferedFile::NoteFirstEntryChange(TDIRIDIBuffer* Buffer, const TDIRIDIEntryChange& Entry) {
  if (!Buffer->FCached) return;
  TChange& Change = *FChanges[0];
  const Integer Number = Buffer->Number();
  // Only a block with changes not on disk needs a before-image, and only
  // one change open keeps the bookkeeping simple; the search for a block
  // noted that way stays short.
  constexpr std::size_t kMostEntryNotes = 64;
  if (FChangeDepth != 1 || !(Buffer->IsDirty() || Buffer->WriteFlag()) || Number > Change.BlocksUsed ||
      Change.EntryNotes >= kMostEntryNotes) {
    return NoteFirstChange(Buffer);
  }
  if (Change.IsNoted(Number)) {
    // The key and then the count of one entry (a leaf's first key taken
    // out changes both in its parent) stay one entry's note.
    if (NoteSameEntryChange(Change, Number, Entry)) return;
    return NoteFirstChange(Buffer);
  }
  TChange::TBlock& Block = Change.AddBlock(Number);
  Block.Waiting = Buffer->WriteFlag();
  // The bytes are about to go: the change keeps them.
  Block.Entry = Change.Kept(Entry);
  Block.Dirty = Buffer->IsDirty();
  ++Change.EntryNotes;
  // Whatever notes the block next must see it, to make its image.
  if (FLastNoted == Buffer) FLastNoted = nullptr;
}

void TDIRIDIBufferedFile::WatchBlock(TDIRIDIBuffer* Buffer) {
  if constexpr (!kWatchBlocks) return;
  const Integer Number = Buffer->Number();
  bool Summed = false;
  std::uint64_t Sum = kCleanBlock;
  for (std::size_t Depth = 0; Depth < FChangeDepth; ++Depth) {
    TChange& Change = *FChanges[Depth];
    if (Number > Change.BlocksUsed || Change.IsNoted(Number) || Change.Watched.count(Number) > 0) continue;
    // A clean block that is changed must be marked changed before it is
    // given back: only a changed one needs its bytes summed.
    if (!Summed && (Buffer->IsDirty() || Buffer->WriteFlag())) Sum = BlockSum(*Buffer);
    Summed = true;
    Change.Watched.emplace(Number, Sum);
  }
}

void TDIRIDIBufferedFile::CheckBlockNoted(TDIRIDIBuffer* Buffer) {
  if constexpr (!kWatchBlocks) return;
  const Integer Number = Buffer->Number();
  for (std::size_t Depth = 0; Depth < FChangeDepth; ++Depth) {
    TChange& Change = *FChanges[Depth];
    if (Change.IsNoted(Number)) continue;
    const auto Found = Change.Watched.find(Number);
    if (Found == Change.Watched.end()) continue;
    if (Found->second == kCleanBlock ? !Buffer->IsDirty() : Found->second == BlockSum(*Buffer)) continue;
    // An undo would leave this block as the change made it.
    std::fprintf(stderr, "block %d of %s changed during a change without NoteBlockChange\n", Number,
                 ProperFileName().c_str());
    std::abort();
  }
}

void TDIRIDIBufferedFile::KeepDiskState(bool Keep, bool StartBytes) {
  if (Keep && !FKeepSize) {
    // A new hold: what the last one put aside stands when nothing wrote
    // the file since.
    const TDIRIDIMemoryFile* Memory = FParkedFile != nullptr ? MemoryFile() : nullptr;
    const bool Parked = Memory != nullptr && FParkedFile == Memory && Memory->WriteMark() == FParkedMark;
    if (Parked) FKnownSize = FParkedSize;
    // The start bytes put aside stay where they are, kept again or
    // dropped.
    if (!Parked || !StartBytes) FStartBytes.clear();
    FParkedFile = nullptr;
  } else if (!Keep && FKeepSize) {
    // Still under the hold: the mark now is the mark of what this file
    // knows, and its start bytes stay for the next hold.
    if (const TDIRIDIMemoryFile* Memory = MemoryFile()) {
      FParkedFile = Memory;
      FParkedMark = Memory->WriteMark();
      FParkedSize = FKnownSize;
    }
  }
  FKeepSize = Keep;
  FKeepStart = Keep && StartBytes;
  // Start bytes are known only while kept or put aside.
  if (!FKeepStart && FParkedFile == nullptr) FStartBytes.clear();
  if (!FKeepSize) FKnownSize = -1;
}

void TDIRIDIBufferedFile::NoteStartRead(const void* Buffer, Integer NumBytes) {
  // A header's worth: the reads that start at the file's start.
  if (NumBytes <= 0 || NumBytes > kMostStartBytes) return;
  const Byte* Bytes = static_cast<const Byte*>(Buffer);
  FStartBytes.assign(Bytes, Bytes + NumBytes);
}

void TDIRIDIBufferedFile::NoteStartWrite(LargeInt Position, const void* Buffer, Integer NumBytes, bool Failed) {
  // What a failed write left is not known.
  if (Failed || Position < 0) {
    FStartBytes.clear();
    FKnownSize = -1;
    return;
  }
  // A write of nothing sets the file's end.
  if (FKnownSize >= 0) FKnownSize = NumBytes <= 0 ? Position : std::max(FKnownSize, Position + NumBytes);
  const auto Known = static_cast<LargeInt>(FStartBytes.size());
  // A header's worth written at the start is what the file starts with.
  if (FKeepStart && Position == 0 && NumBytes > Known && NumBytes <= kMostStartBytes && Buffer != nullptr) {
    NoteStartRead(Buffer, NumBytes);
    return;
  }
  if (Known == 0 || Position >= Known) return;
  if (NumBytes <= 0) {
    FStartBytes.clear();  // cut inside them
    return;
  }
  const LargeInt End = std::min(Position + NumBytes, Known);
  std::copy_n(static_cast<const Byte*>(Buffer), static_cast<std::size_t>(End - Position),
              FStartBytes.begin() + static_cast<std::ptrdiff_t>(Position));
}

bool TDIRIDIBufferedFile::KnownStartBytes(LargeInt Position, Byte* Into, std::size_t Count) const {
  if (!FKeepStart || Position < 0 || Position + static_cast<LargeInt>(Count) > static_cast<LargeInt>(FStartBytes.size())) {
    return false;
  }
  std::copy_n(FStartBytes.begin() + static_cast<std::ptrdiff_t>(Position), Count, Into);
  return true;
}

void TDIRIDIBufferedFile::NoteDiskWrite(LargeInt Position, Integer NumBytes) {
  for (std::size_t Depth = 0; Depth < FChangeDepth; ++Depth) {
    TChange& Change = *FChanges[Depth];
    if (!Change.DiskSizeKnown) {
      // Nothing was written since the change began: the length now is the
      // length then.
      Change.DiskSize = DiskFileSize();
      Change.DiskSizeKnown = true;
    }
    // Only bytes the file held when the change began need to come back;
    // the rest goes when the file is cut back to its old size.
    const LargeInt End = std::min(Position + std::max(NumBytes, 0), Change.DiskSize);
    if (End <= Position) continue;
    if (Change.Writes.size() <= Change.WriteCount) Change.Writes.emplace_back();
    TChange::TDiskBytes& Saved = Change.Writes[Change.WriteCount];
    Saved.Position = Position;
    Saved.Bytes.resize(static_cast<std::size_t>(End - Position));
    // The header this process read or wrote under the write lock it holds
    // is what the file holds there: no read back.
    if (!KnownStartBytes(Position, Saved.Bytes.data(), Saved.Bytes.size())) {
      const Integer Got = ReadAt(Position, Saved.Bytes.data(), static_cast<Integer>(Saved.Bytes.size()), true);
      Saved.Bytes.resize(static_cast<std::size_t>(std::max(Got, 0)));
    }
    ++Change.WriteCount;
  }
}

void TDIRIDIBufferedFile::UndoDisk(TChange& Change) {
  // Latest first, so that a region written twice ends with what it held
  // before the first write.
  for (std::size_t Index = Change.WriteCount; Index > 0; --Index) {
    const TChange::TDiskBytes& Saved = Change.Writes[Index - 1];
    if (!Saved.Bytes.empty()) WriteBytesAt(Saved.Position, Saved.Bytes.data(), static_cast<Integer>(Saved.Bytes.size()));
  }
  if (Change.DiskSizeKnown && DiskFileSize() > Change.DiskSize) WriteBytesAt(Change.DiskSize, nullptr, 0);
  if (Change.WriteCount > 0 && FTableManager->ForceBufferFlush()) Flush();
}

void TDIRIDIBufferedFile::ReloadBlock(TDIRIDIBuffer* Target) {
  const Integer BlockSize = GetIOBlockSize();
  std::vector<Byte> Bytes(static_cast<std::size_t>(std::max(BlockSize, 0)));
  const LargeInt Position = GetHeaderSize() + LargeInt{Target->Number() - 1} * BlockSize;
  // A block appended before the change and not yet written reads short:
  // it was empty then.
  const Integer Got = ReadBytesAt(Position, Bytes.data(), BlockSize, true);
  std::fill(Bytes.begin() + std::max(Got, 0), Bytes.end(), Byte{0});
  if (Target->WriteFlag()) RemoveFromWriteList(Target);
  Target->SetIsDirty(false);
  Target->SetReadFlag(false);
  Target->Read(Bytes.data());
  NoteMaybeFree(Target);
}

void TDIRIDIBufferedFile::UndoCache(TChange& Change) {
  const Integer UsedNow = GetIOBlocksUsed();
  RestoreHeaderState(*Change.Header);
  // Blocks appended during the change (and any stale one past them).
  std::vector<TDIRIDIBuffer*> Appended;
  const LargeInt Above = LargeInt{std::max(UsedNow, FNumbers.Highest())} - Change.BlocksUsed;
  if (Above > 0 && static_cast<std::size_t>(Above) <= FTable.SlotCount()) {
    for (Integer Number = Change.BlocksUsed + 1; Number - Change.BlocksUsed <= Above; ++Number) {
      if (TDIRIDIBuffer* B = FTable.Find(Number)) Appended.push_back(B);
    }
  } else if (Above > 0) {
    FTable.ForEach([&](Integer Number, TDIRIDIBuffer* B) {
      if (Number > Change.BlocksUsed) Appended.push_back(B);
    });
  }
  for (TDIRIDIBuffer* B : Appended) {
    if (B->UseCount() == 0) DropBuffer(B);
  }
  FPending.EraseAbove(Change.BlocksUsed);
  for (TChange::TBlock& Saved : Change.Blocks) {
    TDIRIDIBuffer* Target = FTable.Find(Saved.Number);
    if (Saved.Entry.Kind != TDIRIDIEntryChange::None) {
      // Changed and never written during the change: it is still cached.
      if (Target == nullptr || Target->UseCount() > 0) continue;
      Change.TakeBack(Saved, *Target);
      Target->SetIsDirty(Saved.Dirty);
      if (Target->WriteFlag() && !Saved.Waiting) RemoveFromWriteList(Target);
      if (Saved.Waiting && !Target->WriteFlag()) AddToWriteList(Target);
      NoteMaybeFree(Target);
      continue;
    }
    if (!Saved.Image) {
      // Clean when the change began: the disk, put back above, holds it.
      if (Target != nullptr && Target->UseCount() == 0) ReloadBlock(Target);
      continue;
    }
    if (Target != nullptr) {
      if (Target->UseCount() > 0) continue;
      Target->Copy(*Saved.Image);
      if (Target->WriteFlag() && !Saved.Waiting) RemoveFromWriteList(Target);
    } else if (Saved.Waiting) {
      // Written out and recycled during the change: the disk is back to
      // what it held before, so the waiting image must be cached again.
      Target = Saved.Image.release();  // the cache owns it now
      MoveToFront(Target);
      CacheOrFree(Target);
      Target->SetWriteFlag(false);
    }
    if (Target != nullptr && Saved.Waiting && !Target->WriteFlag()) AddToWriteList(Target);
    if (Target != nullptr) NoteMaybeFree(Target);
  }
}

void TDIRIDIBufferedFile::UndoChange() {
  if (FChangeDepth == 0) return;
  // What the undo itself writes belongs to the outer changes only.
  TChange& Change = *FChanges[--FChangeDepth];
  std::exception_ptr Failure;
  try {
    UndoDisk(Change);
  } catch (...) {
    Failure = std::current_exception();
  }
  try {
    UndoCache(Change);
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  RecycleChange(Change);
  if (Failure) std::rethrow_exception(Failure);
}

}  // namespace diridi
