/*
 * Keeps a sparse set of held bytes: the upper part of a byte number picks a page, its low 12 bits
 * a bit in that page. PageOf finds or makes the page and leaves it in FLast, which serves the next
 * call and lets Remove erase without a search. A page goes when its last bit is cleared, while
 * FCount counts the bits of all pages.
 */
#include "engine/storage/files/byte_locks.h"

namespace diridi {

TDIRIDIByteLocks::TPage* TDIRIDIByteLocks::PageOf(std::uint64_t Byte, bool Make) {
  const std::uint64_t Key = Byte >> kPageShift;
  if (FLast != FPages.end() && FLast->first == Key) return &FLast->second;
  auto It = FPages.lower_bound(Key);
  if (It == FPages.end() || It->first != Key) {
    if (!Make) return nullptr;
    It = FPages.emplace_hint(It, Key, TPage{});
  }
  FLast = It;
  return &It->second;
}

bool TDIRIDIByteLocks::AnyIn(std::uint64_t First, std::uint64_t Last) {
  if (FCount == 0 || Last < First) return false;
  if (First == Last) {
    const TPage* Page = PageOf(First, false);
    const std::uint64_t Bit = First & kPageMask;
    return Page != nullptr && (Page->Words[Bit >> 6] >> (Bit & 63) & 1) != 0;
  }
  const std::uint64_t FirstKey = First >> kPageShift;
  const std::uint64_t LastKey = Last >> kPageShift;
  for (auto It = FPages.lower_bound(FirstKey); It != FPages.end() && It->first <= LastKey; ++It) {
    const std::uint64_t Low = It->first == FirstKey ? (First & kPageMask) : 0;
    const std::uint64_t High = It->first == LastKey ? (Last & kPageMask) : kPageMask;
    for (std::uint64_t Word = Low >> 6; Word <= High >> 6; ++Word) {
      std::uint64_t Mask = ~std::uint64_t{0};
      if (Word == Low >> 6) Mask &= ~std::uint64_t{0} << (Low & 63);
      // Only the range's first and last word are cut. For bytes 70 to 130 of page 0, word 1 keeps
      // bits 6 to 63 and word 2 is shifted right by 61, which keeps bits 0 to 2.
      if (Word == High >> 6) Mask &= ~std::uint64_t{0} >> (63 - (High & 63));
      if ((It->second.Words[Word] & Mask) != 0) return true;
    }
  }
  return false;
}

bool TDIRIDIByteLocks::TryAdd(std::uint64_t Byte) {
  TPage& Page = *PageOf(Byte, true);
  const std::uint64_t Bit = Byte & kPageMask;
  std::uint64_t& Word = Page.Words[Bit >> 6];
  const std::uint64_t Mask = std::uint64_t{1} << (Bit & 63);
  if ((Word & Mask) != 0) return false;
  Word |= Mask;
  ++Page.Count;
  ++FCount;
  return true;
}

bool TDIRIDIByteLocks::Remove(std::uint64_t Byte) {
  if (FCount == 0) return false;
  TPage* Page = PageOf(Byte, false);
  if (Page == nullptr) return false;
  const std::uint64_t Bit = Byte & kPageMask;
  std::uint64_t& Word = Page->Words[Bit >> 6];
  const std::uint64_t Mask = std::uint64_t{1} << (Bit & 63);
  if ((Word & Mask) == 0) return false;
  Word &= ~Mask;
  --FCount;
  if (--Page->Count == 0) {
    // The PageOf call above set FLast to this page. Erasing kills that iterator, so it goes back
    // to the end before PageOf looks at it again.
    FPages.erase(FLast);
    FLast = FPages.end();
  }
  return true;
}

}  // namespace diridi
