/*
 * Keeps a growable array of bits in 32-bit words and searches, counts and combines them a word at
 * a time. Callers number bits from 1 while the words are indexed from 0, so bit n lies at index n
 * - 1. The public searches widen their positions to 64 bits and run the bounded Within methods
 * with the bit count as the limit. The rest relies on the bits above the count in the last word
 * staying zero: operations that could set them end in ClearUnusedBits, so counts and tests can
 * read whole words.
 */
#include "engine/foundation/containers/bitmap.h"

#include <algorithm>
#include <bit>
#include <string>

#include "engine/foundation/exceptions.h"

namespace diridi {
namespace {

constexpr Integer kCapacityQuantum = 8;  // words

// Bits set in a word, without a library call: the build targets processors
// that may lack a population-count instruction, and std::popcount then
// calls a helper per word.
inline Integer CountWordBits(Cardinal word) {
  // Adds neighbouring bits into 2-bit sums, then 4-bit and 8-bit ones; the multiplication gathers
  // the four byte sums in the top byte. For 0xFF the word becomes 0xAA, 0x44, then 0x08, and the
  // result is 8.
  word = word - ((word >> 1) & 0x55555555u);
  word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
  word = (word + (word >> 4)) & 0x0F0F0F0Fu;
  return Integer((word * 0x01010101u) >> 24);
}

inline Cardinal LowMask(std::int64_t bits) {  // the lowest `bits` bits, 0..32
  // Shifting a 32-bit value by 32 is undefined, so the full mask is a case of its own.
  return bits >= 32 ? ~Cardinal(0) : (Cardinal(1) << bits) - 1;
}

inline std::int64_t LowestBit(std::int64_t wordIndex, Cardinal word) {
  // The + 1 turns an index into a bit number: word 1 with its lowest bit set gives 33. The word
  // must not be 0, or the answer falls in the next word.
  return wordIndex * 32 + std::countr_zero(word) + 1;
}

inline std::int64_t HighestBit(std::int64_t wordIndex, Cardinal word) {
  return wordIndex * 32 + (31 - std::countl_zero(word)) + 1;
}

// The forward and backward searches for set bits and for clear bits are one
// search each: Flip is 0 to look for set bits and all ones to look for clear
// ones, so the words are read as they are or inverted.
template <Cardinal Flip>
bool NextWithin(const Cardinal* words, std::int64_t& Value, std::int64_t Limit) {
  // Read as an index, Value already points at the bit after it: 5 is the index of bit 6.
  const std::int64_t start = std::max<std::int64_t>(Value, 0);
  if (start >= Limit) return false;
  std::int64_t wi = start >> 5;
  const std::int64_t lastWord = (Limit - 1) >> 5;
  // Drops the bits at or below Value from the first word; later words are taken whole.
  Cardinal word = (words[std::size_t(wi)] ^ Flip) & (~Cardinal(0) << (start & 31));
  for (;;) {
    if (word != 0) {
      const std::int64_t bit = LowestBit(wi, word);
      // The last word may hold bits past Limit, and in a search for clear bits the unused ones
      // read as hits. With Limit 40 and bits 39 and 40 set, a search from 38 lands on 41 and
      // fails, leaving Value alone.
      if (bit > Limit) return false;
      Value = bit;
      return true;
    }
    if (++wi > lastWord) return false;
    word = words[std::size_t(wi)] ^ Flip;
  }
}

template <Cardinal Flip>
bool PriorWithin(const Cardinal* words, std::int64_t& Value, std::int64_t Limit) {
  // Capping at Limit keeps the first word inside the array when Value lies far above it.
  const std::int64_t start = std::min(Value - 1, Limit);
  if (start < 1) return false;
  std::int64_t wi = (start - 1) >> 5;
  // Keeps the bits up to start: for start 33 that is the lowest bit of word 1 alone. No later
  // check against Limit is needed, since the search only moves down.
  Cardinal word = (words[std::size_t(wi)] ^ Flip) & LowMask(((start - 1) & 31) + 1);
  for (;;) {
    if (word != 0) {
      Value = HighestBit(wi, word);
      return true;
    }
    if (wi == 0) return false;
    word = words[std::size_t(--wi)] ^ Flip;
  }
}

constexpr Cardinal kSetBits = 0;
constexpr Cardinal kClearBits = ~Cardinal(0);

// Runs a 64-bit search on an Integer position, which it moves only on success.
template <typename TSearch>
bool SearchFrom(Integer& Value, TSearch Search) {
  std::int64_t v = Value;
  if (!Search(v)) return false;
  Value = Integer(v);
  return true;
}

}  // namespace

void TDIRIDIBitmap::SetBitCount(Integer Value) {
  if (Value < 0) {
    throw EDIRIDIError("Invalid bitmap bit count (" + std::to_string(Value) + ")");
  }
  // 64-bit arithmetic, as Value + 31 could overflow an Integer.
  const Integer newWords = Integer((std::int64_t(Value) + 31) / 32);
  if (newWords > FCapacity) {
    // Rounds up to whole quanta: 257 bits need 9 words and get 16, which takes the bitmap from the
    // inline words to the heap.
    const std::int64_t rounded =
        (std::int64_t(newWords) + kCapacityQuantum - 1) / kCapacityQuantum * kCapacityQuantum;
    if (rounded > InlineWords) {
      // Words() switches to FHeap once FCapacity passes InlineWords, so the inline contents must
      // be copied there first.
      if (FCapacity <= InlineWords) FHeap.assign(FInline, FInline + InlineWords);
      FHeap.resize(std::size_t(rounded), 0);
    }
    // Set only after the allocations, so a failed one leaves the bitmap reading its old words.
    FCapacity = Integer(rounded);
  }
  // Taken after the capacity change, which may have moved the words.
  Cardinal* const words = Words();
  // Words dropped now must read as zero if the count grows again.
  for (Integer i = newWords; i < FWordCount; ++i) words[std::size_t(i)] = 0;
  FBitCount = Value;
  FWordCount = newWords;
  // Shrinking inside a word, say from 40 bits to 35, leaves bits 36 to 40 to be cleared here.
  ClearUnusedBits();
}

Cardinal TDIRIDIBitmap::LastWordMask() const {
  const Integer edgeBits = FBitCount % 32;  // bits in use of the last word; 0: all
  // For 40 bits the last word uses 8, giving the mask 0xFF.
  return edgeBits == 0 ? ~Cardinal(0) : LowMask(edgeBits);
}

void TDIRIDIBitmap::ClearUnusedBits() {
  Cardinal* const words = Words();
  if (FWordCount > 0) words[std::size_t(FWordCount - 1)] &= LastWordMask();
}

bool TDIRIDIBitmap::BitSet(Integer Value) const {
  const Cardinal* const words = Words();
  if (Value < 1 || Value > FBitCount) return false;
  // Bit 33 has index 32, which is the lowest bit of word 1.
  const Cardinal index = Cardinal(Value - 1);
  return (words[index >> 5] >> (index & 31)) & 1;
}

void TDIRIDIBitmap::SetBit(Integer Value) {
  Cardinal* const words = Words();
  if (Value < 1 || Value > FBitCount) {
    throw EDIRIDIError("Bit " + std::to_string(Value) + " outside bitmap of " +
                       std::to_string(FBitCount) + " bits");
  }
  const Cardinal index = Cardinal(Value - 1);
  words[index >> 5] |= Cardinal(1) << (index & 31);
}

void TDIRIDIBitmap::ClearBit(Integer Value) {
  Cardinal* const words = Words();
  if (Value < 1 || Value > FBitCount) return;  // already clear by the invariant
  const Cardinal index = Cardinal(Value - 1);
  words[index >> 5] &= ~(Cardinal(1) << (index & 31));
}

Integer TDIRIDIBitmap::TotalBitsSet() const {
  const Cardinal* const words = Words();
  std::int64_t total = 0;
  // The last word needs no mask, because its unused bits are zero.
  for (Integer i = 0; i < FWordCount; ++i) total += CountWordBits(words[std::size_t(i)]);
  return Integer(total);
}

bool TDIRIDIBitmap::AnyBitSet() const {
  const Cardinal* const words = Words();
  for (Integer i = 0; i < FWordCount; ++i) {
    if (words[std::size_t(i)] != 0) return true;
  }
  return false;
}

bool TDIRIDIBitmap::NextSetWithin(std::int64_t& Value, std::int64_t Limit) const {
  return NextWithin<kSetBits>(Words(), Value, Limit);
}

bool TDIRIDIBitmap::NextClearWithin(std::int64_t& Value, std::int64_t Limit) const {
  return NextWithin<kClearBits>(Words(), Value, Limit);
}

bool TDIRIDIBitmap::PriorSetWithin(std::int64_t& Value, std::int64_t Limit) const {
  return PriorWithin<kSetBits>(Words(), Value, Limit);
}

bool TDIRIDIBitmap::PriorClearWithin(std::int64_t& Value, std::int64_t Limit) const {
  return PriorWithin<kClearBits>(Words(), Value, Limit);
}

// Whole words whose members all fit below MaxBits are taken by their
// population count; only the word where the count runs out is walked bit by
// bit.
void TDIRIDIBitmap::NextCountWithin(std::int64_t& Value, std::int64_t Limit,
                                    std::int64_t& Count, std::int64_t MaxBits,
                                    bool& Counted) const {
  const Cardinal* const words = Words();
  std::int64_t pos = std::max<std::int64_t>(Value, 0);  // bits above pos remain
  while (Count < MaxBits && pos < Limit) {
    const std::int64_t wi = pos >> 5;
    Cardinal word = words[std::size_t(wi)] & (~Cardinal(0) << (pos & 31));
    std::int64_t wordEnd = (wi + 1) * 32;
    if (wordEnd > Limit) {
      // The last word may reach past Limit, and bits up there must not be counted.
      word &= LowMask(Limit - wi * 32);
      wordEnd = Limit;
    }
    const std::int64_t n = std::popcount(word);
    if (n > 0) {
      // Set but not reset here, so the caller must start it at false.
      Counted = true;
      if (Count + n <= MaxBits) {
        Count += n;
        Value = HighestBit(wi, word);
      } else {
        // Strips the lowest set bit until the wanted one is lowest. With bits 2, 5 and 9 set,
        // Count 0 and MaxBits 2, one round drops bit 2, and Value ends on 5 with Count 2.
        for (std::int64_t k = MaxBits - Count; k > 1; --k) word &= word - 1;
        Value = LowestBit(wi, word);
        Count = MaxBits;
      }
    }
    pos = wordEnd;
  }
}

void TDIRIDIBitmap::PriorCountWithin(std::int64_t& Value, std::int64_t Limit,
                                     std::int64_t& Count, std::int64_t MaxBits,
                                     bool& Counted) const {
  const Cardinal* const words = Words();
  std::int64_t pos = std::min(Value - 1, Limit);  // bits at or below pos remain
  while (Count < MaxBits && pos >= 1) {
    const std::int64_t wi = (pos - 1) >> 5;
    Cardinal word = words[std::size_t(wi)] & LowMask(((pos - 1) & 31) + 1);
    const std::int64_t n = std::popcount(word);
    if (n > 0) {
      Counted = true;
      if (Count + n <= MaxBits) {
        Count += n;
        // Going down, the last bit counted in a word is its lowest.
        Value = LowestBit(wi, word);
      } else {
        // Strips from the top instead: with bits 2, 5 and 9 and two wanted, bit 9 goes and Value
        // ends on 5.
        for (std::int64_t k = MaxBits - Count; k > 1; --k) {
          word &= ~(Cardinal(1) << (31 - std::countl_zero(word)));
        }
        Value = HighestBit(wi, word);
        Count = MaxBits;
      }
    }
    // This is the number of the highest bit in the word below; after word 0 it is 0 and ends the
    // loop.
    pos = wi * 32;
  }
}

bool TDIRIDIBitmap::NextBitSet(Integer& Value) const {
  return SearchFrom(Value, [this](std::int64_t& v) { return NextSetWithin(v, FBitCount); });
}

bool TDIRIDIBitmap::NextBitClear(Integer& Value) const {
  return SearchFrom(Value, [this](std::int64_t& v) { return NextClearWithin(v, FBitCount); });
}

bool TDIRIDIBitmap::NextBitsSet(Integer& Value, Integer& ResultValue, Integer MaxBits) const {
  // ResultValue is a running total: counting resumes from it, and a total already at MaxBits
  // counts nothing and returns false.
  std::int64_t v = Value, count = ResultValue;
  bool counted = false;
  NextCountWithin(v, FBitCount, count, MaxBits, counted);
  Value = Integer(v);
  ResultValue = Integer(count);
  return counted;
}

bool TDIRIDIBitmap::PriorBitSet(Integer& Value) const {
  return SearchFrom(Value, [this](std::int64_t& v) { return PriorSetWithin(v, FBitCount); });
}

bool TDIRIDIBitmap::PriorBitClear(Integer& Value) const {
  return SearchFrom(Value, [this](std::int64_t& v) { return PriorClearWithin(v, FBitCount); });
}

bool TDIRIDIBitmap::PriorBitsSet(Integer& Value, Integer& ResultValue, Integer MaxBits) const {
  std::int64_t v = Value, count = ResultValue;
  bool counted = false;
  PriorCountWithin(v, FBitCount, count, MaxBits, counted);
  Value = Integer(v);
  ResultValue = Integer(count);
  return counted;
}

void TDIRIDIBitmap::AndBits(const TDIRIDIBitmap& Source) {
  Cardinal* const words = Words();
  const Cardinal* const source = Source.Words();
  for (Integer i = 0; i < FWordCount; ++i) {
    // Words that Source lacks clear ours. An AND sets no bits, so the unused ones stay zero.
    words[i] &= i < Source.FWordCount ? source[i] : 0;
  }
}

void TDIRIDIBitmap::OrBits(const TDIRIDIBitmap& Source) {
  Cardinal* const words = Words();
  const Cardinal* const source = Source.Words();
  const Integer count = std::min(FWordCount, Source.FWordCount);
  for (Integer i = 0; i < count; ++i) words[i] |= source[i];
  // A longer Source can bring in bits above our count: 32 set bits ORed into a 10-bit map would
  // set 11 to 32.
  ClearUnusedBits();
}

void TDIRIDIBitmap::XorBits(const TDIRIDIBitmap& Source) {
  Cardinal* const words = Words();
  const Cardinal* const source = Source.Words();
  const Integer count = std::min(FWordCount, Source.FWordCount);
  for (Integer i = 0; i < count; ++i) words[i] ^= source[i];
  ClearUnusedBits();
}

void TDIRIDIBitmap::NotBits() {
  Cardinal* const words = Words();
  for (Integer i = 0; i < FWordCount; ++i) words[i] = ~words[i];
  // The inversion has turned the unused zero bits into ones.
  ClearUnusedBits();
}

void TDIRIDIBitmap::ClearBits() { std::fill_n(Words(), FWordCount, Cardinal(0)); }

void TDIRIDIBitmap::SetBits() {
  std::fill_n(Words(), FWordCount, ~Cardinal(0));
  ClearUnusedBits();
}

void TDIRIDIBitmap::Assign(const TDIRIDIBitmap& Source) {
  if (&Source == this) return;
  // Same size (every node of a sparse bitmap): the words alone.
  if (Source.FBitCount != FBitCount) SetBitCount(Source.FBitCount);
  // The word counts now match and Source's unused bits are zero, so a plain copy keeps ours zero
  // too.
  std::copy_n(Source.Words(), FWordCount, Words());
}

}  // namespace diridi
