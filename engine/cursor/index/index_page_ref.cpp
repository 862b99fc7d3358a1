#include "engine/cursor/index/index_page_ref.h"

#include <cstring>

namespace diridi {

void RecountPageCompression(TDIRIDIPage& Page) {
  if (IsCompressedPage(Page.KeyParams(), Page.PageType())) {
    // Each call recounts an entry against its predecessor (and the next one
    // against it) without touching the packed size, which follows at once.
    for (Integer K = 1; K <= Page.NumberOfKeys(); ++K) Page.AdjustKeyCompression(K, true, true);
  }
  Page.CalcCompressedSize();
}

void CopyPageEntries(TDIRIDIPage& Page, Integer First, Integer Count, Byte* Into) {
  if (Count <= 0) return;
  // GetKey checks that both ends name entries of the page.
  Page.GetKey(First + Count - 1);
  std::memcpy(Into, Page.GetKey(First), static_cast<size_t>(Count) * PageEntrySize(Page));
}

void SetPageEntries(TDIRIDIPage& Page, const Byte* Entries, Integer Count) {
  Page.BeforeChange();
  Page.SetNumberOfKeys(Count);
  if (Count > 0) std::memcpy(Page.GetKey(1), Entries, static_cast<size_t>(Count) * PageEntrySize(Page));
  Page.SetIsDirty(true);
  RecountPageCompression(Page);
}

}  // namespace diridi
