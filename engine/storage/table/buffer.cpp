#include "engine/storage/table/buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/storage/files/large_pages.h"
#include "engine/storage/table/buffered_file.h"

#if defined(__SANITIZE_ADDRESS__)
#define DIRIDI_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DIRIDI_POOL_POISON 1
#endif
#endif
#ifdef DIRIDI_POOL_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace diridi {

namespace {

constexpr std::size_t kSlotHeader = 16;

constexpr std::size_t RoundToSlotHeader(std::size_t Bytes) { return (Bytes + kSlotHeader - 1) & ~(kSlotHeader - 1); }

// Largest slab, in slots and in bytes: a slab grows up to whichever comes
// first. Small blocks (records) reach the byte limit too, so that a large
// cache of them is carved from few large slabs.
constexpr std::size_t kMaxSlotsInSlab = std::size_t{1} << 16;
constexpr std::size_t kMaxBytesInSlab = std::size_t{1} << 22;

// What the next buffer made by new on this thread is to be made in: set by
// a pool scope for one allocation, then the room for the bytes of that
// buffer until its constructor takes it.
thread_local TDIRIDIBufferPool* tPoolForNext = nullptr;
thread_local Byte* tInlineForNext = nullptr;
thread_local Integer tInlineBytesForNext = 0;

void PoisonSlot(const void* At, std::size_t Bytes) {
#ifdef DIRIDI_POOL_POISON
  ASAN_POISON_MEMORY_REGION(At, Bytes);
#else
  (void)At;
  (void)Bytes;
#endif
}

void UnpoisonSlot(const void* At, std::size_t Bytes) {
#ifdef DIRIDI_POOL_POISON
  ASAN_UNPOISON_MEMORY_REGION(At, Bytes);
#else
  (void)At;
  (void)Bytes;
#endif
}

}  // namespace

// The header in front of every buffer made by new: its pool (nullptr for
// the heap), and the next free slot while the slot is free.
struct TDIRIDIBufferPool::TSlot {
  TDIRIDIBufferPool* Pool;
  TSlot* NextFree;
};

// ---- The pool ----

TDIRIDIBufferPool::TDIRIDIBufferPool(Integer InlineBytes) : FInlineBytes(std::max(InlineBytes, 0)) {}

TDIRIDIBufferPool::~TDIRIDIBufferPool() {
  // The slabs go back to the heap (huge ones among the process's spare
  // large pages, as far as their bound allows) whole: their memory must be
  // readable by it again.
  for (TSlab& Slab : FSlabs) UnpoisonSlot(Slab.Bytes.get(), Slab.Size);
  if (tPoolForNext == this) tPoolForNext = nullptr;
}

TDIRIDIBufferPool::TScope::TScope(TDIRIDIBufferPool& Pool) {
  tPoolForNext = &Pool;
  tInlineForNext = nullptr;
  tInlineBytesForNext = 0;
}

TDIRIDIBufferPool::TScope::~TScope() {
  tPoolForNext = nullptr;
  tInlineForNext = nullptr;
  tInlineBytesForNext = 0;
}

void TDIRIDIBufferPool::TSlabFree::operator()(Byte* Bytes) const {
  if (LargeBytes != 0) {
    FreeLargeArea(Bytes, LargeBytes);
  } else {
    std::free(Bytes);
  }
}

void TDIRIDIBufferPool::AddSlab() {
  std::size_t Slots = std::max<std::size_t>(1, std::min(FNextSlabSlots, kMaxBytesInSlab / FSlotBytes));
  std::size_t Bytes = Slots * FSlotBytes;
  std::size_t Alignment = alignof(std::max_align_t);
  // A slab of at least a large page is whole large pages, advised as huge
  // pages: a large cache then costs one page fault per 2 MiB on its first
  // use instead of one per 4 KiB. Smaller slabs keep ordinary pages, so
  // that a small cache takes no more memory than its slots.
  if (Bytes >= kLargePageBytes) {
    // Whole huge pages, every byte of them used for slots.
    Alignment = kLargePageBytes;
    Bytes = (Bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
    Slots = Bytes / FSlotBytes;
  }
  const std::size_t Allocated = (Bytes + Alignment - 1) / Alignment * Alignment;
  const bool Huge = Alignment == kLargePageBytes;
  // A huge slab is whole large pages, spares that a closed cache or a
  // finished rebuild gave back when there are any: a table opened again
  // takes back the memory its caches had instead of pages the system must
  // clear first. A spare holds what its last user left in it: each slot's
  // header is written when the slot is first taken, and a buffer's
  // constructor sets every byte it reads, as it must in a slot given back
  // and taken again.
  Byte* Memory = nullptr;
  if (Huge) {
    Memory = static_cast<Byte*>(AllocateLargeArea(Allocated));
  } else {
    Memory = static_cast<Byte*>(std::aligned_alloc(Alignment, Allocated));
    if (Memory == nullptr) throw std::bad_alloc();
  }
  std::unique_ptr<Byte, TSlabFree> Slab(Memory, TSlabFree{Huge ? Allocated : 0});
  FSlabs.push_back(TSlab{std::move(Slab), Slots * FSlotBytes});
  FFresh = FSlabs.back().Bytes.get();
  FFreshEnd = FFresh + Slots * FSlotBytes;
  PoisonSlot(FFresh, Slots * FSlotBytes);
  FSlabBytes += Slots * FSlotBytes;
  FNextSlabSlots = std::min(FNextSlabSlots * 2, kMaxSlotsInSlab);
}

void* TDIRIDIBufferPool::Take(std::size_t ObjectBytes, Byte*& Inline) {
  static_assert(sizeof(TSlot) <= kSlotHeader);
  if (FSlotBytes == 0) {
    FObjectRoom = RoundToSlotHeader(ObjectBytes);
    FSlotBytes = kSlotHeader + FObjectRoom + RoundToSlotHeader(static_cast<std::size_t>(FInlineBytes));
  }
  if (ObjectBytes > FObjectRoom) return nullptr;
  TSlot* Slot = FFree;
  if (Slot != nullptr) {
    FFree = Slot->NextFree;
  } else {
    if (FFresh == FFreshEnd) AddSlab();
    UnpoisonSlot(FFresh, kSlotHeader);
    Slot = reinterpret_cast<TSlot*>(FFresh);
    Slot->Pool = this;
    FFresh += FSlotBytes;
  }
  Slot->NextFree = nullptr;
  ++FInUse;
  Byte* Object = reinterpret_cast<Byte*>(Slot) + kSlotHeader;
  UnpoisonSlot(Object, FSlotBytes - kSlotHeader);
  Inline = Object + FObjectRoom;
  return Object;
}

void TDIRIDIBufferPool::Give(TSlot* Slot) {
  Slot->NextFree = FFree;
  FFree = Slot;
  --FInUse;
  PoisonSlot(reinterpret_cast<Byte*>(Slot) + kSlotHeader, FSlotBytes - kSlotHeader);
}

// ---- Buffers ----

void* TDIRIDIBuffer::operator new(std::size_t Bytes) {
  if (TDIRIDIBufferPool* Pool = tPoolForNext) {
    tPoolForNext = nullptr;  // one buffer per scope
    Byte* Inline = nullptr;
    if (void* Object = Pool->Take(Bytes, Inline)) {
      tInlineForNext = Inline;
      tInlineBytesForNext = Pool->FInlineBytes;
      return Object;
    }
  }
  auto* Slot = static_cast<TDIRIDIBufferPool::TSlot*>(::operator new(kSlotHeader + Bytes));
  Slot->Pool = nullptr;
  Slot->NextFree = nullptr;
  return reinterpret_cast<Byte*>(Slot) + kSlotHeader;
}

void TDIRIDIBuffer::operator delete(void* Object) noexcept {
  if (Object == nullptr) return;
  auto* Slot = reinterpret_cast<TDIRIDIBufferPool::TSlot*>(static_cast<Byte*>(Object) - kSlotHeader);
  if (Slot->Pool != nullptr) {
    Slot->Pool->Give(Slot);
  } else {
    ::operator delete(Slot);
  }
}

TDIRIDIBuffer::TDIRIDIBuffer(TDIRIDIBufferedFile* Owner) : TDIRIDIBuffer(Owner, TStartEmpty{}) {
  SetSize(Owner != nullptr ? Owner->BufferSize() : 0);
}

TDIRIDIBuffer::TDIRIDIBuffer(TDIRIDIBufferedFile* Owner, TStartEmpty) : FBufferedFile(Owner) {
  if (tInlineForNext != nullptr) {
    // Made in a pool slot: the room behind the object is its own.
    FInline = tInlineForNext;
    FInlineCapacity = tInlineBytesForNext;
    tInlineForNext = nullptr;
    tInlineBytesForNext = 0;
    FData = FInline;
    FCapacity = FInlineCapacity;
  }
}

TDIRIDIBuffer::~TDIRIDIBuffer() = default;

void TDIRIDIBuffer::MoveToHeap(Integer Capacity) {
  // Bytes past the size are zeroed when the size grows over them.
  auto Heap = std::make_unique_for_overwrite<Byte[]>(static_cast<std::size_t>(Capacity));
  if (FSize > 0) std::memcpy(Heap.get(), FData, static_cast<std::size_t>(FSize));
  FHeap = std::move(Heap);
  FData = FHeap.get();
  FCapacity = Capacity;
}

void TDIRIDIBuffer::ChangeSize(Integer Value) {
  if (Value <= 0) {
    // The heap block goes; a pooled buffer's room in its slot stays.
    FHeap.reset();
    FData = FInline;
    FCapacity = FInlineCapacity;
    FSize = 0;
    return;
  }
  Resize(Value);
}

void TDIRIDIBuffer::Resize(Integer Value) {
  Value = std::max(Value, 0);
  if (Value > FCapacity) MoveToHeap(std::max(Value, 2 * FCapacity));
  if (Value > FSize) std::memset(FData + FSize, 0, static_cast<std::size_t>(Value - FSize));
  FSize = Value;
}

void TDIRIDIBuffer::ResizeForOverwrite(Integer Value) {
  Value = std::max(Value, 0);
  if (Value > FCapacity) MoveToHeap(std::max(Value, 2 * FCapacity));
  FSize = Value;
}

void TDIRIDIBuffer::Copy(const TDIRIDIBuffer& ToCopy) {
  FIsDirty = ToCopy.FIsDirty;
  FNumber = ToCopy.FNumber;
  const Integer Count = std::min(FSize, ToCopy.FSize);
  if (Count > 0) std::memcpy(FData, ToCopy.FData, static_cast<std::size_t>(Count));
}

void TDIRIDIBuffer::CopyBuffer(const Byte* BufferToCopy) {
  if (FSize > 0) std::memcpy(FData, BufferToCopy, static_cast<std::size_t>(FSize));
  FIsDirty = true;
}

void TDIRIDIBuffer::CopyToBuffer(Byte* BufferToCopyTo) const {
  if (FSize > 0) std::memcpy(BufferToCopyTo, FData, static_cast<std::size_t>(FSize));
}

void TDIRIDIBuffer::Initialize(Integer DefinitionPos) {
  if (FSize > 0) std::memset(FData, 0, static_cast<std::size_t>(FSize));
  FWriteFlag = false;
  FReadFlag = false;
  FIsDirty = false;
}

void TDIRIDIBuffer::Read(Byte* ReadBuffer) {
  if (FUseCount > 0 || FIsDirty || FReadFlag) {
    FReadFlag = false;
    return;
  }
  if (FSize > 0) std::memcpy(FData, ReadBuffer, static_cast<std::size_t>(FSize));
  FIsDirty = false;
}

void TDIRIDIBuffer::Write(Byte* WriteBuffer) {
  if (FSize > 0) std::memcpy(WriteBuffer, FData, static_cast<std::size_t>(FSize));
  FWriteFlag = false;
  FIsDirty = false;
}

void TDIRIDIBuffer::TakeBackEntryChange(const TDIRIDIEntryChange&) { FBufferedFile->RaiseCorruptError(); }

bool TDIRIDIBuffer::IsEqualTo(const TDIRIDIBuffer& ToCompare) const {
  if (ToCompare.FSize < FSize) return false;
  return FSize == 0 || std::memcmp(FData, ToCompare.FData, static_cast<std::size_t>(FSize)) == 0;
}

bool TDIRIDIBuffer::IsEqualToBuffer(const Byte* BufferToCompare) const {
  return FSize == 0 || std::memcmp(FData, BufferToCompare, static_cast<std::size_t>(FSize)) == 0;
}

}  // namespace diridi
