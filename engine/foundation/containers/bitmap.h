// TDIRIDIBitmap: a dense array of bits numbered from 1.
//
// It marks used handles in the handle tables and is the 256-bit map inside
// every node of the sparse bitmap. Bit n is bit (n - 1) mod 32 of word
// (n - 1) div 32. Bits above BitCount are always 0. Storage grows in quanta of
// 8 words and is never given back while the bitmap lives.
//
// The object owns its words and nothing else. It takes no locks: a bitmap is
// used by one thread at a time, under its owner's serialisation.
//
// Searches take the bit to start from in Value and leave the bit found there;
// Value 0 starts a forward search at bit 1, and BitCount + 1 starts a backward
// search at the highest bit. Reads of bits outside 1..BitCount answer "clear";
// setting such a bit raises EDIRIDIError rather than writing out of bounds.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDISparseBitmap;
class TDIRIDISparseBitmapNode;

class TDIRIDIBitmap : public TDIRIDIBaseObject {
 public:
  TDIRIDIBitmap() = default;
  explicit TDIRIDIBitmap(Integer BitCount) { SetBitCount(BitCount); }

  Integer BitCount() const { return FBitCount; }
  // Keeps the bits below the new count; new bits are clear. A negative count
  // raises EDIRIDIError.
  void SetBitCount(Integer Value);

  bool BitSet(Integer Value) const;
  void SetBit(Integer Value);
  void ClearBit(Integer Value);
  Integer TotalBitsSet() const;

  // The lowest set (clear) bit above Value and not above BitCount.
  bool NextBitSet(Integer& Value) const;
  bool NextBitClear(Integer& Value) const;
  // Walks the set bits above Value upwards, adding one to ResultValue and
  // moving Value onto each, until ResultValue reaches MaxBits or no set bit is
  // left. True when at least one bit was counted.
  bool NextBitsSet(Integer& Value, Integer& ResultValue, Integer MaxBits) const;

  // The same downwards, from Value - 1 to bit 1.
  bool PriorBitSet(Integer& Value) const;
  bool PriorBitClear(Integer& Value) const;
  bool PriorBitsSet(Integer& Value, Integer& ResultValue, Integer MaxBits) const;

  // Combine with Source over bits 1..BitCount; bits Source lacks count as 0.
  void AndBits(const TDIRIDIBitmap& Source);
  void OrBits(const TDIRIDIBitmap& Source);
  void XorBits(const TDIRIDIBitmap& Source);
  void NotBits();
  void ClearBits();
  void SetBits();
  void Assign(const TDIRIDIBitmap& Source);

  // Words allocated (a multiple of 8) and words in use.
  Integer Capacity() const { return FCapacity; }
  Integer WordCount() const { return FWordCount; }

 private:
  friend class TDIRIDISparseBitmapNode;
  friend class TDIRIDISparseBitmap;

  // Searches bounded by Limit (<= BitCount) instead of BitCount; the sparse
  // bitmap uses them to stop at its own BitCount inside a node.
  bool NextSetWithin(std::int64_t& Value, std::int64_t Limit) const;
  bool NextClearWithin(std::int64_t& Value, std::int64_t Limit) const;
  bool PriorSetWithin(std::int64_t& Value, std::int64_t Limit) const;
  bool PriorClearWithin(std::int64_t& Value, std::int64_t Limit) const;
  void NextCountWithin(std::int64_t& Value, std::int64_t Limit, std::int64_t& Count,
                       std::int64_t MaxBits, bool& Counted) const;
  void PriorCountWithin(std::int64_t& Value, std::int64_t Limit, std::int64_t& Count,
                        std::int64_t MaxBits, bool& Counted) const;
  bool AnyBitSet() const;
  Cardinal LastWordMask() const;
  void ClearUnusedBits();

  // The words live in FInline while FCapacity is one quantum (the 256-bit map
  // of every sparse node fits there, saving an allocation per node) and in
  // FHeap beyond that.
  static constexpr Integer InlineWords = 8;
  Cardinal* Words() { return FCapacity <= InlineWords ? FInline : FHeap.data(); }
  const Cardinal* Words() const { return FCapacity <= InlineWords ? FInline : FHeap.data(); }

  Cardinal FInline[InlineWords] = {};
  std::vector<Cardinal> FHeap;
  Integer FWordCount = 0;
  Integer FCapacity = 0;
  Integer FBitCount = 0;
};

}  // namespace diridi
