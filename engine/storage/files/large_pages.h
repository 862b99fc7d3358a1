// Memory for large work areas that are filled once and read a few times: a
// rebuild's keys, sort entries and staged records.
//
// An area of kLargePageBytes or more is aligned to that size and advised to
// the kernel as huge pages, so that its first touches fault 2 MiB at a time
// instead of 4 KiB at a time (each fault costs the same, and a rebuild
// touches hundreds of MiB of fresh memory). Smaller areas come from the C
// heap as usual. The advice is a hint: without huge pages the memory works
// the same. Running out of memory raises std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace diridi {

inline constexpr std::size_t kLargePageBytes = std::size_t{1} << 21;

// Bytes of memory (at least one), freed with FreeLargeArea. Its bytes are
// not cleared.
void* AllocateLargeArea(std::size_t Bytes);
inline void FreeLargeArea(void* Memory) { std::free(Memory); }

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
