// TBlockNumberSet: a set of block numbers that knows its lowest and
// highest member in a few steps, however many it holds.
//
// The block cache keeps the numbers of its blocks in one, so that a miss
// learns whether any cached block lies below or above it without walking
// the cache.
//
// The numbers (1 .. 2^31 - 1) are the leaves of a tree of 64-bit words,
// six levels deep: a word of level L has a bit for each of 64 words (or,
// at level 0, numbers) below it that is not empty. Only words that are not
// empty are stored, in one table keyed by level and place, so that the
// memory follows the number of members. Adding or taking out a number
// touches one word unless its word fills or empties; the lowest and
// highest members are kept, and found again from the top when one leaves.
//
// Not thread-safe: used under its owner's serialisation.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "engine/foundation/base_types.h"

namespace diridi {

class TBlockNumberSet {
 public:
  TBlockNumberSet() = default;
  TBlockNumberSet(const TBlockNumberSet&) = delete;
  TBlockNumberSet& operator=(const TBlockNumberSet&) = delete;

  bool Empty() const { return FCount == 0; }
  std::size_t Size() const { return FCount; }
  // The lowest and highest members; 0 when empty.
  Integer Lowest() const { return FLowest; }
  Integer Highest() const { return FHighest; }

  // Adds Number (positive, not yet a member).
  void Insert(Integer Number) {
    const auto N = static_cast<std::uint32_t>(Number);
    for (unsigned Level = 0; Level < kLevels; ++Level) {
      std::uint64_t& Word = FWords.Get(Key(Level, Above(N, Level)));
      const bool WasEmpty = Word == 0;
      Word |= Bit(N >> (kBits * Level));
      if (!WasEmpty) break;
    }
    if (FCount++ == 0) {
      FLowest = FHighest = Number;
    } else if (Number < FLowest) {
      FLowest = Number;
    } else if (Number > FHighest) {
      FHighest = Number;
    }
  }

  // Takes Number (a member) out.
  void Erase(Integer Number) {
    const auto N = static_cast<std::uint32_t>(Number);
    for (unsigned Level = 0; Level < kLevels; ++Level) {
      const std::uint32_t Place = Key(Level, Above(N, Level));
      std::uint64_t* Word = FWords.Find(Place);
      if (Word == nullptr) return;
      *Word &= ~Bit(N >> (kBits * Level));
      if (*Word != 0) break;
      FWords.Erase(Place);
    }
    if (--FCount == 0) {
      FLowest = FHighest = 0;
      return;
    }
    if (Number == FLowest) FLowest = Edge(false);
    if (Number == FHighest) FHighest = Edge(true);
  }

  void Clear(bool Release = false) {
    FWords.Clear(Release);
    FCount = 0;
    FLowest = FHighest = 0;
  }

 private:
  static constexpr unsigned kBits = 6;
  static constexpr unsigned kLevels = 6;  // 6 x 6 bits cover 31

  static std::uint64_t Bit(std::uint32_t Index) { return std::uint64_t{1} << (Index & 63); }
  // The place of the level's word that holds N's bit.
  static std::uint32_t Above(std::uint32_t N, unsigned Level) {
    return static_cast<std::uint32_t>(std::uint64_t{N} >> (kBits * (Level + 1)));
  }
  // Level in the low bits, so that a word's neighbours lie near it.
  static std::uint32_t Key(unsigned Level, std::uint32_t Place) { return (Place << 3) | (Level + 1); }

  // The lowest (or highest) member, down from the top word.
  Integer Edge(bool Highest) const {
    std::uint32_t Place = 0;
    for (unsigned Level = kLevels; Level-- > 0;) {
      const std::uint64_t* Word = FWords.Find(Key(Level, Place));
      if (Word == nullptr || *Word == 0) return 0;
      const unsigned Index = Highest ? 63 - std::countl_zero(*Word) : std::countr_zero(*Word);
      Place = (Place << kBits) | Index;
    }
    return static_cast<Integer>(Place);
  }

  // Words by key: open addressing, linear probing, backward-shift removal;
  // at most half the slots used.
  class TWordTable {
   public:
    std::uint64_t* Find(std::uint32_t K) const {
      if (FUsed == 0) return nullptr;
      for (std::size_t Slot = Home(K);; Slot = (Slot + 1) & FMask) {
        if (FSlots[Slot].Key == K) return &FSlots[Slot].Word;
        if (FSlots[Slot].Key == 0) return nullptr;
      }
    }
    // The word of K, made empty when absent.
    std::uint64_t& Get(std::uint32_t K) {
      if ((FUsed + 1) * 2 > FSize) Grow();
      std::size_t Slot = Home(K);
      for (; FSlots[Slot].Key != 0; Slot = (Slot + 1) & FMask) {
        if (FSlots[Slot].Key == K) return FSlots[Slot].Word;
      }
      FSlots[Slot] = {K, 0};
      ++FUsed;
      return FSlots[Slot].Word;
    }
    void Erase(std::uint32_t K) {
      std::size_t Hole = Home(K);
      while (FSlots[Hole].Key != K) {
        if (FSlots[Hole].Key == 0) return;
        Hole = (Hole + 1) & FMask;
      }
      for (std::size_t Next = (Hole + 1) & FMask; FSlots[Next].Key != 0; Next = (Next + 1) & FMask) {
        const std::size_t Wanted = Home(FSlots[Next].Key);
        const bool Stays = Hole <= Next ? (Wanted > Hole && Wanted <= Next) : (Wanted > Hole || Wanted <= Next);
        if (Stays) continue;
        FSlots[Hole] = FSlots[Next];
        Hole = Next;
      }
      FSlots[Hole] = {};
      --FUsed;
    }
    void Clear(bool Release) {
      if (Release) {
        FSlots.reset();
        FSize = FMask = 0;
      } else {
        for (std::size_t Slot = 0; Slot < FSize && FUsed > 0; ++Slot) FSlots[Slot] = {};
      }
      FUsed = 0;
    }

   private:
    struct TSlot {
      std::uint32_t Key = 0;
      std::uint64_t Word = 0;
    };
    std::size_t Home(std::uint32_t K) const {
      return static_cast<std::size_t>((std::uint64_t{K} * 0x9E3779B97F4A7C15ull) >> 32) & FMask;
    }
    void Grow() {
      const std::size_t OldSize = FSize;
      std::unique_ptr<TSlot[]> Old = std::move(FSlots);
      FSize = OldSize == 0 ? 16 : OldSize * 2;
      FMask = FSize - 1;
      FSlots = std::make_unique<TSlot[]>(FSize);
      FUsed = 0;
      for (std::size_t Slot = 0; Slot < OldSize; ++Slot) {
        if (Old[Slot].Key != 0) Get(Old[Slot].Key) = Old[Slot].Word;
      }
    }
    std::unique_ptr<TSlot[]> FSlots;
    std::size_t FSize = 0;
    std::size_t FMask = 0;
    std::size_t FUsed = 0;
  };

  TWordTable FWords;
  std::size_t FCount = 0;
  Integer FLowest = 0;
  Integer FHighest = 0;
};

}  // namespace diridi
