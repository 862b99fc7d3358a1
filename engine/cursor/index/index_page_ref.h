// TIndexPageRef: one index page borrowed from the index file's cache, given
// back when the reference goes (on every path, errors included). Plus the
// few whole-page moves of entries that splits, merges and redistribution
// make.
//
// A page's entries are KeySize + 10 bytes each, contiguous (index_page.h);
// the moves below copy whole entries (key, number, lower-key count) and
// then recompute the compression counts of the pages they changed.
//
// Used by the index tree under the table manager's serialisation.
#pragma once

#include <utility>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/index_file.h"
#include "engine/storage/table/index_page.h"

namespace diridi {

class TIndexPageRef {
 public:
  TIndexPageRef() = default;
  TIndexPageRef(TDIRIDIIndexFile* File, TDIRIDIPage* Page) : FFile(File), FPage(Page) {}
  ~TIndexPageRef() { Release(); }
  TIndexPageRef(TIndexPageRef&& Other) noexcept
      : FFile(Other.FFile), FPage(std::exchange(Other.FPage, nullptr)) {}
  TIndexPageRef& operator=(TIndexPageRef&& Other) noexcept {
    if (this != &Other) {
      Release();
      FFile = Other.FFile;
      FPage = std::exchange(Other.FPage, nullptr);
    }
    return *this;
  }
  TIndexPageRef(const TIndexPageRef&) = delete;
  TIndexPageRef& operator=(const TIndexPageRef&) = delete;

  TDIRIDIPage* operator->() const { return FPage; }
  TDIRIDIPage& operator*() const { return *FPage; }
  explicit operator bool() const { return FPage != nullptr; }
  Integer Number() const { return FPage != nullptr ? FPage->Number() : 0; }

  // Gives the page back to the cache (a changed page joins its write list).
  void Release() {
    if (FPage != nullptr) FFile->PutBuffer(std::exchange(FPage, nullptr));
  }

 private:
  TDIRIDIIndexFile* FFile = nullptr;
  TDIRIDIPage* FPage = nullptr;
};

inline Integer PageEntrySize(const TDIRIDIPage& Page) { return KeyEntrySize(Page.KeySize()); }

// The duplicate and trailing counts of every entry and the page's packed
// size, after entries came or went in bulk.
void RecountPageCompression(TDIRIDIPage& Page);

// Count entries of Page from entry First (1-based) copied out to Into.
void CopyPageEntries(TDIRIDIPage& Page, Integer First, Integer Count, Byte* Into);

// Page's entries become the Count entries at Entries; the page is dirty and
// its compression recounted.
void SetPageEntries(TDIRIDIPage& Page, const Byte* Entries, Integer Count);

}  // namespace diridi
