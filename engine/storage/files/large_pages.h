// Memory for large work areas: a rebuild's keys, sort entries and staged
// records, and the huge slabs of the caches' buffer pools (buffer.h).
//
// An area of kLargePageBytes or more is whole large pages mapped from the
// system, aligned to their size and advised to the kernel as huge pages,
// so that its first touches fault 2 MiB at a time instead of 4 KiB at a
// time (each fault costs the same, and a rebuild touches hundreds of MiB of
// fresh memory). Smaller areas come from the C heap as usual. The advice is
// a hint: without huge pages the memory works the same. Running out of
// memory raises std::bad_alloc.
//
// While a TLargePageReuse lives on a thread, the large pages that thread
// gives back (areas freed, a memory file's groups let go) are kept and
// handed out again, to a new area where enough of them lie side by side
// and to a memory file's new groups (TakeLargePage), before fresh pages
// are mapped: a rebuild that frees its keys and sort entries then writes
// its new index into the same memory instead of making the kernel clear
// fresh pages for it. When the last such scope of the thread ends, its kept
// pages join the process's spare pages (below).
//
// The process keeps spare large pages too: pages given back outside any
// reuse scope, and those a scope leaves, wait for the next work of any
// thread that takes large pages (a rebuild after a table was deleted or
// replaced takes the memory the old table freed, and a table's cache opened
// again the memory its closed one had, instead of making the kernel clear
// fresh pages). The spares are bounded by
// KeepSpareLargePages (none by default; the engine keeps as many as its
// caches may hold): a page given back past the bound goes to the system
// at once, and lowering the bound gives the spares above it back.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace diridi {

inline constexpr std::size_t kLargePageBytes = std::size_t{1} << 21;

// Bytes of memory (at least one), freed with FreeLargeArea and the same
// Bytes. Its bytes are not cleared.
void* AllocateLargeArea(std::size_t Bytes);
void FreeLargeArea(void* Memory, std::size_t Bytes);

// One large page, aligned to its size and advised as a huge page, or null
// when the system has none to give. Reused: whether it is a kept page
// (its bytes are whatever they were) or fresh (zeros).
void* TakeLargePage(bool& Reused);
// A page from TakeLargePage (or any whole, aligned large page of a large
// area) given back: kept while a reuse scope lives, else kept as a spare
// within the bound, else unmapped.
void GiveLargePage(void* Page);
// As TakeLargePage, but a fresh page's memory comes 4 KiB at a time as it
// is first touched, so that a page partly used costs only the part used;
// MakeLargePageWhole then turns it into one huge page (a hint, like the
// advice) once it is all in use.
void* TakeLargePageByParts(bool& Reused);
void MakeLargePageWhole(void* Page);

// The bound of the process's spare large pages, in bytes (whole pages
// below it are kept); spares above a lowered bound go back at once.
void KeepSpareLargePages(std::size_t Bytes);
// The process's spare large pages now (for tests).
std::size_t SpareLargePages();

// The scope in which the thread's large pages are kept for reuse (above).
// Scopes nest; the pages kept become spares when the outermost one ends.
class TLargePageReuse {
 public:
  TLargePageReuse();
  ~TLargePageReuse();
  TLargePageReuse(const TLargePageReuse&) = delete;
  TLargePageReuse& operator=(const TLargePageReuse&) = delete;
  // The pages kept on this thread now (for tests).
  static std::size_t KeptPages();
};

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
  void deallocate(T* Memory, std::size_t Count) { FreeLargeArea(Memory, Count * sizeof(T)); }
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
  ~TLargeArray() {
    if (FData != nullptr) TLargeAreaAllocator<T>().deallocate(FData, FCount);
  }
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
