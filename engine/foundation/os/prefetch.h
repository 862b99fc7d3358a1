// Hints to the processor's caches. They keep no state and read nothing;
// any thread may call them with any address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace diridi {

// Asks the processor to start loading every cache line that the Count
// bytes from Start touch, so that the memory waits of the reads about to
// come overlap.
inline void PrefetchLines(const void* Start, std::size_t Count) {
  if (Count == 0) return;
  const auto First = reinterpret_cast<std::uintptr_t>(Start) & ~std::uintptr_t{63};
  const auto Last = reinterpret_cast<std::uintptr_t>(Start) + (Count - 1);
  for (std::uintptr_t Line = First; Line <= Last; Line += 64) __builtin_prefetch(reinterpret_cast<const void*>(Line));
}

}  // namespace diridi
