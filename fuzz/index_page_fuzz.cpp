// Feeds corrupt index pages to the page reader: whatever the page header
// and key area say, unpacking must refuse the page or give keys that pack
// and unpack again to the same entries, without a crash or a sanitizer
// report.
//
// Input: 5 bytes of key parameters (compression type, flags, key size as a
// little-endian word, page size choice), then the page's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/index_page_format.h"

using namespace diridi;

namespace {

void UnpackPage(const uint8_t* Data, size_t Size) {
  if (Size < 5) return;
  TDIRIDIKeyParams Params;
  Params.KeyCompressionType = static_cast<Byte>(Data[0] % 5);
  Params.KeyUnique = (Data[1] & 1) != 0;
  Params.NoKeyStatistics = (Data[1] & 2) != 0;
  Params.KeySize = static_cast<Word>(GetUInt16LE(Data + 2) % 6000);
  const Integer PageSize = 1024 << (Data[4] % 5);  // 1024 .. 16384
  Data += 5;
  Size -= 5;

  std::vector<Byte> Page(PageSize, 0);
  std::memcpy(Page.data(), Data, Size < Page.size() ? Size : Page.size());
  const TDIRIDIPageHeader Header = ReadPageHeader(Page.data());
  const Integer AreaSize = PageSize - IndexPageHeaderSize;
  const Byte* Area = Page.data() + IndexPageHeaderSize;
  if (!KeyCountFits(Params, Header.PageType, Header.NumberOfKeys, AreaSize)) return;
  if (Header.PageType == DIRIDI_RAW_DATA_PAGE) return;

  const size_t EntryBytes = static_cast<size_t>(Header.NumberOfKeys) * KeyEntrySize(Params.KeySize);
  std::vector<Byte> Entries(EntryBytes);
  Integer Packed = 0;
  if (!UnpackKeys(Params, Header.PageType, Header.NumberOfKeys, Area, AreaSize, Entries.data(), Packed)) return;
  if (Packed > AreaSize) std::abort();

  // What came out must survive a round trip (the counts may differ from the
  // stored ones, the keys may not).
  std::vector<Byte> Again(static_cast<size_t>(AreaSize) * 2 + 64);
  std::vector<Byte> Repacked = Entries;
  const Integer Used = PackKeys(Params, Header.PageType, Repacked.data(), Header.NumberOfKeys, Again.data(),
                                static_cast<Integer>(Again.size()));
  if (Used < 0) std::abort();
  std::vector<Byte> Back(EntryBytes);
  if (!UnpackKeys(Params, Header.PageType, Header.NumberOfKeys, Again.data(), static_cast<Integer>(Again.size()),
                  Back.data(), Packed) ||
      Back != Repacked)
    std::abort();
  for (Integer K = 0; K < Header.NumberOfKeys; ++K) {
    const size_t At = static_cast<size_t>(K) * KeyEntrySize(Params.KeySize);
    if (std::memcmp(&Back[At], &Entries[At], static_cast<size_t>(Params.KeySize) + 8) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  UnpackPage(Data, Size);
  return 0;
}
