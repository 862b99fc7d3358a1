// Memory for large work areas that are filled once and read a few times: a
// rebuild's keys, sort entries and staged records.
//
// An area of kLargePageBytes or more is aligned to that size and advised to
// the kernel as huge pages, so that its first touches fault 2 MiB at a time
// instead of 4 KiB at a time (each fault costs the same, and a rebuild
// touches hundreds of MiB of fresh memory). Smaller areas come from the C
// heap as usual. The advice is a hint: without huge pages the memory works
// the same. Running out of memory raises std::bad_alloc.
//
// A large area given back is kept (up to kKeptLargeAreaBytes in all, the
// oldest let go first) and serves a later request of at least half its
// size: a rebuild's next work areas, or the next rebuild's, reuse pages the
// process already holds instead of having the kernel clear fresh ones. The
// kernel may still take a kept area's pages back when memory runs short.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace diridi {

inline constexpr std::size_t kLargePageBytes = std::size_t{1} << 21;
inline constexpr std::size_t kKeptLargeAreaBytes = std::size_t{256} << 20;

// Bytes of memory (at least one), freed with FreeLargeArea. Its bytes are
// not cleared (a reused area holds what it held before).
void* AllocateLargeArea(std::size_t Bytes);
void FreeLargeArea(void* Memory);
// The bytes of the large areas kept for reuse now.
std::size_t KeptLargeAreaBytes();

// An allocator for containers of such areas (std::vector<T,
// TLargeAreaAllocator<T>>).
template <typename T>
struct TLargeAreaAllocator {
  using value_type = T;
  TLargeAreaAllocator() = default;
  template <typename U>
  TLargeAreaAllocator(const TLargeAreaAllocator<U>&) {}
  T* allocate(std::size_t Count) {
    if (Count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateLargeArea(Count * sizeof(T)));
  }
  void deallocate(T* Memory, std::size_t) { FreeLargeArea(Memory); }
  template <typename U>
  bool operator==(const TLargeAreaAllocator<U>&) const {
    return true;
  }
};

// A fixed array of Count values, not initialised, in such an area.
template <typename T>
class TLargeArray {
 public:
  TLargeArray() = default;
  explicit TLargeArray(std::size_t Count)
      : FData(Count == 0 ? nullptr : TLargeAreaAllocator<T>().allocate(Count)), FCount(Count) {}
  ~TLargeArray() { FreeLargeArea(FData); }
  TLargeArray(const TLargeArray&) = delete;
  TLargeArray& operator=(const TLargeArray&) = delete;

  T* get() const { return FData; }
  T& operator[](std::size_t I) const { return FData[I]; }
  std::size_t size() const { return FCount; }

 private:
  T* FData = nullptr;
  std::size_t FCount = 0;
};

}  // namespace diridi
