#include "engine/storage/files/large_pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_set>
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

// The process's spare pages and their bound (in pages), under Lock, and
// the pages taken by parts and not yet made whole: such a page holds only
// the small pages touched so far, and would fault the rest in small pages
// where a fresh one takes one huge page, so it never becomes a spare.
struct TSparePages {
  std::mutex Lock;
  std::vector<std::byte*> Pages;
  std::size_t Limit = 0;
  std::unordered_set<std::byte*> ByParts;
};

TSparePages& Spares() {
  // Never destroyed: pages may be given back while the process ends.
  static TSparePages* const Made = new TSparePages;
  return *Made;
}

// Count pages that lie side by side, taken out of Pages; null when there
// are no such pages.
std::byte* TakeRun(std::vector<std::byte*>& Pages, std::size_t Count) {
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

// Count pages side by side from this thread's kept pages, else from the
// spares; null when neither has such a run.
void* TakeKeptRun(std::size_t Count) {
  if (std::byte* Run = TakeRun(Kept.Pages, Count)) return Run;
  TSparePages& Spare = Spares();
  const std::lock_guard<std::mutex> Guard(Spare.Lock);
  return TakeRun(Spare.Pages, Count);
}

// Up to Count pages out of this thread's kept pages, then the spares.
std::vector<std::byte*> TakeSomePages(std::size_t Count) {
  std::vector<std::byte*> Taken;
  Taken.reserve(Count);
  while (Taken.size() < Count && !Kept.Pages.empty()) {
    Taken.push_back(Kept.Pages.back());
    Kept.Pages.pop_back();
  }
  if (Taken.size() < Count) {
    TSparePages& Spare = Spares();
    const std::lock_guard<std::mutex> Guard(Spare.Lock);
    while (Taken.size() < Count && !Spare.Pages.empty()) {
      Taken.push_back(Spare.Pages.back());
      Spare.Pages.pop_back();
    }
  }
  return Taken;
}

// Count fresh pages side by side, into whose first places as many kept or
// spare pages as there are are moved (the system moves their memory, it
// copies nothing), so that only the rest of the run is fresh memory; null
// when the system has no room for the run.
void* GatherRun(std::size_t Count) {
  std::vector<std::byte*> Moving;
  try {
    Moving = TakeSomePages(Count);
  } catch (const std::bad_alloc&) {
    return MapLargePages(Count);
  }
  auto* Area = static_cast<std::byte*>(MapLargePages(Count));
  std::size_t Moved = 0;
  for (; Area != nullptr && Moved < Moving.size(); ++Moved) {
    std::byte* Into = Area + Moved * kLargePageBytes;
    if (mremap(Moving[Moved], kLargePageBytes, kLargePageBytes, MREMAP_MAYMOVE | MREMAP_FIXED, Into) == Into) continue;
    // A move that failed may have left a hole where it was to go: fresh
    // memory fills it, else the run is given up for a fresh one.
    if (mmap(Into, kLargePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != Into) {
      munmap(Area, Count * kLargePageBytes);
      Area = static_cast<std::byte*>(MapLargePages(Count));
    }
    break;
  }
  // The pages that did not move go back where pages given back go.
  for (std::size_t I = Moved; I < Moving.size(); ++I) GiveLargePage(Moving[I]);
  return Area;
}

// Count pages side by side from First given back outside a reuse scope:
// spares while the bound allows, the rest unmapped.
void GiveSpares(std::byte* First, std::size_t Count) {
  std::size_t Taken = 0;
  {
    TSparePages& Spare = Spares();
    const std::lock_guard<std::mutex> Guard(Spare.Lock);
    try {
      while (Taken < Count && Spare.Pages.size() < Spare.Limit &&
             (Spare.ByParts.empty() || Spare.ByParts.count(First + Taken * kLargePageBytes) == 0)) {
        Spare.Pages.push_back(First + Taken * kLargePageBytes);
        ++Taken;
      }
      // A page in parts goes (it is given back alone).
      if (Taken < Count && Count == 1) Spare.ByParts.erase(First);
    } catch (...) {
      // No room to note it: it goes back with the rest.
    }
  }
  if (Taken < Count) munmap(First + Taken * kLargePageBytes, (Count - Taken) * kLargePageBytes);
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
  if (Memory == nullptr) Memory = GatherRun(Count);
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
    GiveSpares(static_cast<std::byte*>(Memory), Count);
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
  if (Page != nullptr && !Reused) {
    (void)madvise(Page, kLargePageBytes, MADV_NOHUGEPAGE);
    TSparePages& Spare = Spares();
    const std::lock_guard<std::mutex> Guard(Spare.Lock);
    try {
      Spare.ByParts.insert(static_cast<std::byte*>(Page));
    } catch (const std::bad_alloc&) {
      // Unnoted, it may become a spare: slower to fill, as sound.
    }
  }
#endif
  return Page;
}

void MakeLargePageWhole(void* Page) {
#ifdef MADV_HUGEPAGE
  if (Page == nullptr) return;
  {
    TSparePages& Spare = Spares();
    const std::lock_guard<std::mutex> Guard(Spare.Lock);
    Spare.ByParts.erase(static_cast<std::byte*>(Page));
  }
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
    GiveSpares(static_cast<std::byte*>(Page), 1);
    return;
  }
  try {
    Kept.Pages.push_back(static_cast<std::byte*>(Page));
  } catch (...) {
    GiveSpares(static_cast<std::byte*>(Page), 1);
  }
}

void KeepSpareLargePages(std::size_t Bytes) {
  std::vector<std::byte*> Over;
  {
    TSparePages& Spare = Spares();
    const std::lock_guard<std::mutex> Guard(Spare.Lock);
    Spare.Limit = Bytes / kLargePageBytes;
    if (Spare.Pages.size() > Spare.Limit) {
      Over.assign(Spare.Pages.begin() + static_cast<std::ptrdiff_t>(Spare.Limit), Spare.Pages.end());
      Spare.Pages.resize(Spare.Limit);
      Spare.Pages.shrink_to_fit();
    }
  }
  for (std::byte* Page : Over) munmap(Page, kLargePageBytes);
}

std::size_t SpareLargePages() {
  TSparePages& Spare = Spares();
  const std::lock_guard<std::mutex> Guard(Spare.Lock);
  return Spare.Pages.size();
}

TLargePageReuse::TLargePageReuse() { ++Kept.Scopes; }

TLargePageReuse::~TLargePageReuse() {
  if (--Kept.Scopes > 0) return;
  for (std::byte* Page : Kept.Pages) GiveSpares(Page, 1);
  Kept.Pages.clear();
  Kept.Pages.shrink_to_fit();
}

std::size_t TLargePageReuse::KeptPages() { return Kept.Pages.size(); }

}  // namespace diridi
