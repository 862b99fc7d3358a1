// TBlockTable: a table from block numbers to pointers, found in constant
// time (open addressing with linear probing).
//
// The block cache finds its buffers through one, and a change keeps the
// blocks it saw in another. Numbers are positive (0 marks an empty slot);
// the table grows to keep at most half its slots used and never shrinks
// until Clear(true), so that a table in steady use allocates nothing.
// Removal shifts the following entries back (no tombstones), so a look-up
// never walks further than the cluster its number falls in.
//
// Memory: four neighbouring numbers (N with the same N / 4) share one
// hashed group of four slots, one cache line, so that reading a file's
// blocks in order costs one line per four blocks; groups are spread by a
// multiplicative hash. Slots of 2 MiB or more are aligned to huge pages and
// ask for them, so that look-ups spread over a large table do not miss the
// address translation cache as well.
//
// Not thread-safe: used under its owner's serialisation.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/foundation/base_types.h"

namespace diridi {

// A hint that starts loading the cache line at Address. g++ 12 drops some
// __builtin_prefetch calls whose address it works out (a hashed slot, a
// pointer found in a table): on x86 an instruction it keeps is used.
inline void PrefetchLine(const void* Address) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 (%0)" : : "r"(Address));
#else
  __builtin_prefetch(Address);
#endif
}

template <typename T>
class TBlockTable {
 public:
  TBlockTable() = default;
  TBlockTable(const TBlockTable&) = delete;
  TBlockTable& operator=(const TBlockTable&) = delete;

  // The entry of Number, nullptr when there is none.
  T* Find(Integer Number) const {
    if (FCount == 0) return nullptr;
    for (std::size_t Slot = Home(Number);; Slot = (Slot + 1) & FMask) {
      const TEntry& E = FSlots[Slot];
      if (E.Number == Number) return E.Value;
      if (E.Number == 0) return nullptr;
    }
  }

  // Starts loading the slot where a look-up of Number begins, so that a
  // caller about to look up many numbers overlaps their memory waits.
  void Prefetch(Integer Number) const {
    if (FCount != 0) PrefetchLine(&FSlots[Home(Number)]);
  }

  bool Contains(Integer Number) const {
    if (FCount == 0) return false;
    for (std::size_t Slot = Home(Number);; Slot = (Slot + 1) & FMask) {
      if (FSlots[Slot].Number == Number) return true;
      if (FSlots[Slot].Number == 0) return false;
    }
  }

  // Adds Number (which must not be present) with Value.
  void Insert(Integer Number, T* Value) {
    if ((FCount + 1) * 2 > FSize) Grow();
    std::size_t Slot = Home(Number);
    while (FSlots[Slot].Number != 0) Slot = (Slot + 1) & FMask;
    FSlots[Slot] = {Number, Value};
    ++FCount;
  }

  // Removes Number; False when it was not there.
  bool Erase(Integer Number) {
    if (FCount == 0) return false;
    std::size_t Slot = Home(Number);
    while (FSlots[Slot].Number != Number) {
      if (FSlots[Slot].Number == 0) return false;
      Slot = (Slot + 1) & FMask;
    }
    // Backward shift: every later entry of the cluster that may live in
    // the freed slot moves into it.
    std::size_t Hole = Slot;
    for (std::size_t Next = (Hole + 1) & FMask; FSlots[Next].Number != 0; Next = (Next + 1) & FMask) {
      const std::size_t Wanted = Home(FSlots[Next].Number);
      // The entry stays when its home lies cyclically in (Hole, Next].
      const bool Stays = Hole <= Next ? (Wanted > Hole && Wanted <= Next) : (Wanted > Hole || Wanted <= Next);
      if (Stays) continue;
      FSlots[Hole] = FSlots[Next];
      Hole = Next;
    }
    FSlots[Hole] = {};
    --FCount;
    return true;
  }

  std::size_t Size() const { return FCount; }
  bool Empty() const { return FCount == 0; }

  // Empties the table; Release also gives its memory back.
  void Clear(bool Release = false) {
    if (Release) {
      FSlots.reset();
      FSize = 0;
      FMask = 0;
    } else if (FCount > 0) {
      std::memset(static_cast<void*>(FSlots.get()), 0, FSize * sizeof(TEntry));
    }
    FCount = 0;
  }

  // Empties the table, given Count of its numbers (NumberAt(0 .. Count-1)):
  // a few are taken out one by one, so that a table grown large once is not
  // wiped whole each time; many, or numbers that leave some behind, clear
  // it whole.
  template <typename F>
  void ClearNumbers(std::size_t Count, F&& NumberAt) {
    if (FCount == 0) return;
    if (Count * 8 < FSize) {
      for (std::size_t I = 0; I < Count && FCount > 0; ++I) Erase(NumberAt(I));
    }
    Clear();
  }

  // Calls Visit(Number, Value) for every entry, in no particular order.
  // Visit must not change the table.
  template <typename F>
  void ForEach(F&& Visit) const {
    if (FCount == 0) return;
    for (std::size_t Slot = 0; Slot < FSize; ++Slot) {
      const TEntry& E = FSlots[Slot];
      if (E.Number != 0) Visit(E.Number, E.Value);
    }
  }

  // Neighbouring numbers whose slots share a line (N / kGroupSize alike).
  static constexpr Integer kGroupSize = Integer{1} << 2;

  // Slots in use and allocated, for the walks that pick the cheaper of a
  // range of numbers and the whole table.
  std::size_t SlotCount() const { return FSize; }

 private:
  struct TEntry {
    Integer Number = 0;
    T* Value = nullptr;
  };
  static_assert(sizeof(TEntry) == 16);
  // Neighbouring numbers sharing one group of slots (a 64-byte line).
  static constexpr unsigned kGroupBits = 2;
  static_assert(kGroupSize == Integer{1} << kGroupBits);
  static constexpr std::size_t kSmallAlignment = 64;
  static constexpr std::size_t kHugePageBytes = std::size_t{1} << 21;

  struct TSlotsFree {
    void operator()(TEntry* Slots) const { std::free(Slots); }
  };

  std::size_t Home(Integer Number) const {
    // The group of N / 4, spread by Fibonacci hashing; N's place in it.
    const auto N = static_cast<std::uint32_t>(Number);
    const auto Group = static_cast<std::size_t>(((N >> kGroupBits) * 0x9E3779B97F4A7C15ull) >> 20);
    return ((Group << kGroupBits) | (N & ((1u << kGroupBits) - 1))) & FMask;
  }

  // Size zeroed slots, aligned to a cache line (to a huge page when that
  // large).
  static std::unique_ptr<TEntry[], TSlotsFree> NewSlots(std::size_t Size) {
    const std::size_t Bytes = Size * sizeof(TEntry);
    const std::size_t Alignment = Bytes >= kHugePageBytes ? kHugePageBytes : kSmallAlignment;
    const std::size_t Allocated = (Bytes + Alignment - 1) / Alignment * Alignment;
    void* Memory = std::aligned_alloc(Alignment, Allocated);
    if (Memory == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only a hint: without huge pages the table works the same.
    if (Alignment == kHugePageBytes) (void)madvise(Memory, Allocated, MADV_HUGEPAGE);
#endif
    std::memset(Memory, 0, Allocated);
    return std::unique_ptr<TEntry[], TSlotsFree>(static_cast<TEntry*>(Memory));
  }

  void Grow() {
    const std::size_t OldSize = FSize;
    const std::size_t Size = OldSize == 0 ? 16 : OldSize * 2;
    auto Old = NewSlots(Size);
    Old.swap(FSlots);
    FSize = Size;
    FMask = Size - 1;
    FCount = 0;
    for (std::size_t Slot = 0; Slot < OldSize; ++Slot) {
      if (Old[Slot].Number != 0) Insert(Old[Slot].Number, Old[Slot].Value);
    }
  }

  std::unique_ptr<TEntry[], TSlotsFree> FSlots;
  std::size_t FSize = 0;
  std::size_t FMask = 0;
  std::size_t FCount = 0;
};

}  // namespace diridi
