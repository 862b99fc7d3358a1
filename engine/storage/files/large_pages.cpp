#include "engine/storage/files/large_pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define DIRIDI_POISON_AREA(Memory, Bytes) ASAN_POISON_MEMORY_REGION(Memory, Bytes)
#define DIRIDI_UNPOISON_AREA(Memory, Bytes) ASAN_UNPOISON_MEMORY_REGION(Memory, Bytes)
#else
#define DIRIDI_POISON_AREA(Memory, Bytes) ((void)(Memory), (void)(Bytes))
#define DIRIDI_UNPOISON_AREA(Memory, Bytes) ((void)(Memory), (void)(Bytes))
#endif

namespace diridi {

namespace {

// The large areas: those in use (address and whole size) and those given
// back and kept for the next request.
struct TLargeAreas {
  std::mutex Lock;
  std::unordered_map<void*, std::size_t> InUse;
  std::vector<std::pair<void*, std::size_t>> Kept;
  std::size_t KeptBytes = 0;
};

TLargeAreas& Areas() {
  // Never destroyed: areas may be given back while the process ends.
  static TLargeAreas* const Result = new TLargeAreas;
  return *Result;
}

// A kept area serves a request of at least half its size.
bool Serves(std::size_t Kept, std::size_t Wanted) { return Kept >= Wanted && Kept / 2 <= Wanted; }

}  // namespace

void* AllocateLargeArea(std::size_t Bytes) {
  if (Bytes == 0) Bytes = 1;
  if (Bytes < kLargePageBytes) {
    void* Memory = std::malloc(Bytes);
    if (Memory == nullptr) throw std::bad_alloc();
    return Memory;
  }
  if (Bytes > static_cast<std::size_t>(-1) - kLargePageBytes) throw std::bad_alloc();
  const std::size_t Rounded = (Bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
  TLargeAreas& Pool = Areas();
  {
    std::lock_guard<std::mutex> Guard(Pool.Lock);
    // The smallest kept area that serves: its pages are already the
    // process's, so its first writes take no faults.
    auto Best = Pool.Kept.end();
    for (auto It = Pool.Kept.begin(); It != Pool.Kept.end(); ++It) {
      if (Serves(It->second, Rounded) && (Best == Pool.Kept.end() || It->second < Best->second)) Best = It;
    }
    if (Best != Pool.Kept.end()) {
      const auto [Memory, Size] = *Best;
      Pool.Kept.erase(Best);
      Pool.KeptBytes -= Size;
      Pool.InUse.emplace(Memory, Size);
      DIRIDI_UNPOISON_AREA(Memory, Size);
      return Memory;
    }
  }
  void* Memory = std::aligned_alloc(kLargePageBytes, Rounded);
  if (Memory == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  (void)madvise(Memory, Rounded, MADV_HUGEPAGE);
#endif
  try {
    std::lock_guard<std::mutex> Guard(Pool.Lock);
    Pool.InUse.emplace(Memory, Rounded);
  } catch (...) {
    std::free(Memory);
    throw;
  }
  return Memory;
}

void FreeLargeArea(void* Memory) {
  if (Memory == nullptr) return;
  TLargeAreas& Pool = Areas();
  std::vector<std::pair<void*, std::size_t>> Released;
  {
    std::lock_guard<std::mutex> Guard(Pool.Lock);
    const auto Found = Pool.InUse.find(Memory);
    if (Found == Pool.InUse.end()) {
      // A small area, from the heap.
      std::free(Memory);
      return;
    }
    const std::size_t Size = Found->second;
    Pool.InUse.erase(Found);
    if (Size > kKeptLargeAreaBytes) {
      Released.emplace_back(Memory, Size);
    } else {
      // Kept, newest last; the oldest go while the kept bytes exceed the
      // bound.
      Pool.Kept.emplace_back(Memory, Size);
      Pool.KeptBytes += Size;
      while (Pool.KeptBytes > kKeptLargeAreaBytes) {
        Released.push_back(Pool.Kept.front());
        Pool.KeptBytes -= Pool.Kept.front().second;
        Pool.Kept.erase(Pool.Kept.begin());
      }
      // The kernel may take a kept area's pages back when memory runs
      // short (they then read as zeros, which is fine: an area's bytes are
      // not cleared anyway).
#ifdef MADV_FREE
      (void)madvise(Memory, Size, MADV_FREE);
#endif
      DIRIDI_POISON_AREA(Memory, Size);
    }
  }
  for (const auto& [Area, Size] : Released) {
    DIRIDI_UNPOISON_AREA(Area, Size);
    std::free(Area);
  }
}

std::size_t KeptLargeAreaBytes() {
  TLargeAreas& Pool = Areas();
  std::lock_guard<std::mutex> Guard(Pool.Lock);
  return Pool.KeptBytes;
}

}  // namespace diridi
