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
// Not thread-safe: used under its owner's serialisation.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

template <typename T>
class TBlockTable {
 public:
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
    if (FCount != 0) __builtin_prefetch(&FSlots[Home(Number)]);
  }

  // Starts loading the entry of Number when there is one; for a look-up
  // whose slot an earlier Prefetch has loaded already.
  void PrefetchEntry(Integer Number) const {
    if (const T* Value = Find(Number)) {
      __builtin_prefetch(Value);
      __builtin_prefetch(reinterpret_cast<const char*>(Value) + 64);
    }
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
    if ((FCount + 1) * 2 > FSlots.size()) Grow();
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
      std::vector<TEntry>().swap(FSlots);
      FMask = 0;
    } else if (FCount > 0) {
      for (TEntry& E : FSlots) E = {};
    }
    FCount = 0;
  }

  // Calls Visit(Number, Value) for every entry, in no particular order.
  // Visit must not change the table.
  template <typename F>
  void ForEach(F&& Visit) const {
    if (FCount == 0) return;
    for (const TEntry& E : FSlots) {
      if (E.Number != 0) Visit(E.Number, E.Value);
    }
  }

  // Slots in use and allocated, for the walks that pick the cheaper of a
  // range of numbers and the whole table.
  std::size_t SlotCount() const { return FSlots.size(); }

 private:
  struct TEntry {
    Integer Number = 0;
    T* Value = nullptr;
  };

  std::size_t Home(Integer Number) const {
    // Fibonacci hashing spreads runs of consecutive numbers over the table.
    return static_cast<std::size_t>((static_cast<std::uint32_t>(Number) * 0x9E3779B97F4A7C15ull) >> 20) & FMask;
  }

  void Grow() {
    std::vector<TEntry> Old;
    Old.swap(FSlots);
    const std::size_t Size = Old.empty() ? 16 : Old.size() * 2;
    FSlots.assign(Size, TEntry{});
    FMask = Size - 1;
    FCount = 0;
    for (const TEntry& E : Old) {
      if (E.Number != 0) Insert(E.Number, E.Value);
    }
  }

  std::vector<TEntry> FSlots;
  std::size_t FMask = 0;
  std::size_t FCount = 0;
};

}  // namespace diridi
