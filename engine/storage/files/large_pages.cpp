#include "engine/storage/files/large_pages.h"

#include <sys/mman.h>

namespace diridi {

void* AllocateLargeArea(std::size_t Bytes) {
  if (Bytes == 0) Bytes = 1;
  if (Bytes < kLargePageBytes) {
    void* Memory = std::malloc(Bytes);
    if (Memory == nullptr) throw std::bad_alloc();
    return Memory;
  }
  if (Bytes > static_cast<std::size_t>(-1) - kLargePageBytes) throw std::bad_alloc();
  const std::size_t Rounded = (Bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
  void* Memory = std::aligned_alloc(kLargePageBytes, Rounded);
  if (Memory == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  (void)madvise(Memory, Rounded, MADV_HUGEPAGE);
#endif
  return Memory;
}

}  // namespace diridi
