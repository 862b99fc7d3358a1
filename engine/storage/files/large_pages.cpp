#include "engine/storage/files/large_pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace diridi {

namespace {

#ifdef MADV_COLLAPSE
constexpr int kCollapseAdvice = MADV_COLLAPSE;
#else
constexpr int kCollapseAdvice = 25;  // Linux's number for it, older headers lack it
#endif

// Count large pages side by side, aligned to their size and advised as
// huge pages; null when the system has no memory for them.
void* MapLargePages(std::size_t Count) {
  const std::size_t Bytes = Count * kLargePageBytes;
  // One page more than asked, then the parts before and after the aligned
  // run go.
  void* Mapped = mmap(nullptr, Bytes + kLargePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Mapped == MAP_FAILED) return nullptr;
  const auto Start = reinterpret_cast<std::uintptr_t>(Mapped);
  const std::uintptr_t Aligned = (Start + kLargePageBytes - 1) & ~(std::uintptr_t{kLargePageBytes} - 1);
  if (Aligned > Start) munmap(Mapped, Aligned - Start);
  const std::uintptr_t After = Start + Bytes + kLargePageBytes - (Aligned + Bytes);
  if (After > 0) munmap(reinterpret_cast<void*>(Aligned + Bytes), After);
  auto* Area = reinterpret_cast<void*>(Aligned);
#ifdef MADV_HUGEPAGE
  (void)madvise(Area, Bytes, MADV_HUGEPAGE);
#endif
  return Area;
}

// The large pages this thread keeps while a reuse scope lives.
struct TKeptPages {
  int Scopes = 0;
  std::vector<std::byte*> Pages;
};

thread_local TKeptPages Kept;

// Count kept pages that lie side by side, taken out of the kept ones; null
// when there are no such pages.
void* TakeKeptRun(std::size_t Count) {
  std::vector<std::byte*>& Pages = Kept.Pages;
  if (Count == 0 || Pages.size() < Count) return nullptr;
  if (Count == 1) {
    std::byte* Page = Pages.back();
    Pages.pop_back();
    return Page;
  }
  std::sort(Pages.begin(), Pages.end());
  std::size_t RunStart = 0;
  for (std::size_t I = 1; I <= Pages.size(); ++I) {
    if (I - RunStart == Count) {
      std::byte* First = Pages[RunStart];
      Pages.erase(Pages.begin() + static_cast<std::ptrdiff_t>(RunStart),
                  Pages.begin() + static_cast<std::ptrdiff_t>(I));
      return First;
    }
    if (I < Pages.size() && Pages[I] != Pages[I - 1] + kLargePageBytes) RunStart = I;
  }
  return nullptr;
}

}  // namespace

void* AllocateLargeArea(std::size_t Bytes) {
  if (Bytes == 0) Bytes = 1;
  if (Bytes < kLargePageBytes) {
    void* Memory = std::malloc(Bytes);
    if (Memory == nullptr) throw std::bad_alloc();
    return Memory;
  }
  if (Bytes > static_cast<std::size_t>(-1) - 2 * kLargePageBytes) throw std::bad_alloc();
  const std::size_t Count = (Bytes + kLargePageBytes - 1) / kLargePageBytes;
  void* Memory = TakeKeptRun(Count);
  if (Memory == nullptr) Memory = MapLargePages(Count);
  if (Memory == nullptr) throw std::bad_alloc();
  return Memory;
}

void FreeLargeArea(void* Memory, std::size_t Bytes) {
  if (Memory == nullptr) return;
  if (Bytes < kLargePageBytes) {
    std::free(Memory);
    return;
  }
  const std::size_t Count = (Bytes + kLargePageBytes - 1) / kLargePageBytes;
  if (Kept.Scopes == 0) {
    munmap(Memory, Count * kLargePageBytes);
    return;
  }
  auto* Pages = static_cast<std::byte*>(Memory);
  for (std::size_t I = 0; I < Count; ++I) GiveLargePage(Pages + I * kLargePageBytes);
}

void* TakeLargePage(bool& Reused) {
  if (void* Page = TakeKeptRun(1)) {
    Reused = true;
    return Page;
  }
  Reused = false;
  return MapLargePages(1);
}

void* TakeLargePageByParts(bool& Reused) {
  void* Page = TakeLargePage(Reused);
#ifdef MADV_NOHUGEPAGE
  if (Page != nullptr && !Reused) (void)madvise(Page, kLargePageBytes, MADV_NOHUGEPAGE);
#endif
  return Page;
}

void MakeLargePageWhole(void* Page) {
#ifdef MADV_HUGEPAGE
  if (Page == nullptr) return;
  (void)madvise(Page, kLargePageBytes, MADV_HUGEPAGE);
  // Joins the 4 KiB pages touched so far into one huge page now, instead
  // of waiting for the kernel's background pass (kernels without it
  // refuse).
  (void)madvise(Page, kLargePageBytes, kCollapseAdvice);
#endif
}

void GiveLargePage(void* Page) {
  if (Page == nullptr) return;
  if (Kept.Scopes == 0) {
    munmap(Page, kLargePageBytes);
    return;
  }
  try {
    Kept.Pages.push_back(static_cast<std::byte*>(Page));
  } catch (...) {
    munmap(Page, kLargePageBytes);
  }
}

TLargePageReuse::TLargePageReuse() { ++Kept.Scopes; }

TLargePageReuse::~TLargePageReuse() {
  if (--Kept.Scopes > 0) return;
  for (std::byte* Page : Kept.Pages) munmap(Page, kLargePageBytes);
  Kept.Pages.clear();
  Kept.Pages.shrink_to_fit();
}

std::size_t TLargePageReuse::KeptPages() { return Kept.Pages.size(); }

}  // namespace diridi
