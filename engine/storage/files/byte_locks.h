// TDIRIDIByteLocks: the locks of single bytes a file's lock table holds
// beyond its first few, as bits in pages of 4096 bytes ordered by page.
//
// Locks of one byte are the ones a file gathers by the thousand (a
// transaction keeps the lock of every record it changed until it ends, and
// record locks of neighbouring records lie on neighbouring bytes): a bit
// each, in a page that the next lock mostly finds again without a search,
// costs no heap call per lock and keeps them together in memory. Longer
// ranges stay with the lock table's tree.
//
// Not thread-safe: used under the lock table's guard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

namespace diridi {

class TDIRIDIByteLocks {
 public:
  TDIRIDIByteLocks() = default;
  TDIRIDIByteLocks(const TDIRIDIByteLocks&) = delete;
  TDIRIDIByteLocks& operator=(const TDIRIDIByteLocks&) = delete;

  bool Empty() const { return FCount == 0; }
  std::size_t Size() const { return FCount; }
  // Whether a byte of [First, Last] is held.
  bool AnyIn(std::uint64_t First, std::uint64_t Last);
  // Holds Byte unless it is held already (False then), with one look for
  // its page.
  bool TryAdd(std::uint64_t Byte);
  // Lets Byte go; False when it was not held.
  bool Remove(std::uint64_t Byte);

 private:
  static constexpr int kPageShift = 12;
  static constexpr std::uint64_t kPageMask = (std::uint64_t{1} << kPageShift) - 1;
  struct TPage {
    std::array<std::uint64_t, 64> Words{};
    std::size_t Count = 0;
  };
  using TPages = std::map<std::uint64_t, TPage>;

  // The page of Byte, nullptr when it has none; made with Make.
  TPage* PageOf(std::uint64_t Byte, bool Make);

  TPages FPages;
  // The page used last, so that a run of neighbouring locks searches once.
  TPages::iterator FLast = FPages.end();
  std::size_t FCount = 0;
};

}  // namespace diridi
