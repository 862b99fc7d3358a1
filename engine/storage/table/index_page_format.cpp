#include "engine/storage/table/index_page_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/values/little_endian.h"

namespace diridi {

namespace {

// The bytes of a compressed leaf key that are stored, given its counts:
// the key from Begin on without the Trail dropped zeros; when Split the
// zeros sit before the 4 record-ID bytes, which are stored after the rest.
struct TStoredRange {
  Integer Begin = 0;
  Integer Trail = 0;
  bool Split = false;
  Integer CountBytes = 0;  // bytes of d and t in front of the key bytes
};

bool UsesDuplicates(Byte Compression) {
  return Compression == DIRIDI_COMPRESS_DUPLICATE || Compression == DIRIDI_COMPRESS_FULL;
}
bool UsesTrailing(Byte Compression) {
  return Compression == DIRIDI_COMPRESS_TRAILING || Compression == DIRIDI_COMPRESS_FULL;
}

TStoredRange StoredRange(const TDIRIDIKeyParams& Params, Byte DuplicateCount, Byte TrailingCount) {
  TStoredRange Range;
  const Byte Compression = Params.KeyCompressionType;
  Range.Begin = UsesDuplicates(Compression) ? DuplicateCount : 0;
  Range.Trail = UsesTrailing(Compression) ? TrailingCount : 0;
  Range.Split = UsesTrailing(Compression) && !Params.KeyUnique && Params.KeySize - Range.Begin >= 5;
  Range.CountBytes = Compression == DIRIDI_COMPRESS_FULL ? 2 : 1;
  return Range;
}

// The counts leave at least the stored bytes' worth of key: a corrupt d or
// t must never make the copy run backwards or past the key.
bool RangeFits(const TDIRIDIKeyParams& Params, const TStoredRange& Range) {
  const Integer Reserved = Range.Split ? 4 : 0;
  return Range.Begin + Range.Trail + Reserved <= Params.KeySize;
}

// Lower bound of the bytes one key takes in the area.
Integer MinimumPackedKeySize(const TDIRIDIKeyParams& Params, Byte PageType) {
  const Integer KeySize = Params.KeySize;
  if (IsInteriorPageType(PageType)) return KeySize + (Params.NoKeyStatistics ? 4 : 8);
  switch (Params.KeyCompressionType) {
    case DIRIDI_COMPRESS_NONE:
      return KeySize + 4;
    case DIRIDI_COMPRESS_DUPLICATE:
    case DIRIDI_COMPRESS_TRAILING:
      return 5 + std::max(0, KeySize - MaxKeyCompressCount);
    default:
      return 6 + std::max(0, KeySize - 2 * MaxKeyCompressCount);
  }
}

bool ValidPage(const TDIRIDIKeyParams& Params, Byte PageType) {
  return Params.KeyCompressionType <= DIRIDI_COMPRESS_FULL &&
         (IsInteriorPageType(PageType) || IsLeafPageType(PageType));
}

// Count bytes (N <= Count <= 2N) as two moves of N bytes, one from each
// end; they overlap when Count < 2N. Both reads finish before the writes.
template <std::size_t N>
inline void CopyBothEnds(Byte* To, const Byte* From, std::size_t Count) {
  Byte Head[N];
  Byte Tail[N];
  std::memcpy(Head, From, N);
  std::memcpy(Tail, From + Count - N, N);
  std::memcpy(To, Head, N);
  std::memcpy(To + Count - N, Tail, N);
}

// Copies the Count bytes of one uncompressed key (and its numbers) with a
// few word moves instead of a library call: a page is packed whenever it is
// written, key by key, and most keys are short. The moves may overlap
// within the Count bytes; none reaches past them.
inline void CopyKeyBytes(Byte* To, const Byte* From, std::size_t Count) {
  if (Count >= 8 && Count <= 16) {
    CopyBothEnds<8>(To, From, Count);
  } else if (Count > 16 && Count <= 32) {
    CopyBothEnds<16>(To, From, Count);
  } else if (Count >= 4 && Count < 8) {
    CopyBothEnds<4>(To, From, Count);
  } else {
    std::memcpy(To, From, Count);
  }
}

}  // namespace

void WritePageHeader(const TDIRIDIPageHeader& Header, Byte* Into) {
  Into[0] = Header.PageType;
  PutUInt16LE(Into + 1, Header.NumberOfKeys);
  PutInt32LE(Into + 3, Header.LeftNumber);
  PutInt32LE(Into + 7, Header.RightNumber);
  PutUInt16LE(Into + 11, Header.CompressedSize);
}

TDIRIDIPageHeader ReadPageHeader(const Byte* From) {
  TDIRIDIPageHeader Header;
  Header.PageType = From[0];
  Header.NumberOfKeys = GetUInt16LE(From + 1);
  Header.LeftNumber = GetInt32LE(From + 3);
  Header.RightNumber = GetInt32LE(From + 7);
  Header.CompressedSize = GetUInt16LE(From + 11);
  return Header;
}

Byte CalcDuplicateCount(const TDIRIDIKeyParams& Params, const Byte* Previous, const Byte* Key) {
  if (!Previous || !UsesDuplicates(Params.KeyCompressionType)) return 0;
  const Integer Limit = std::min<Integer>(Params.KeySize, MaxKeyCompressCount);
  Integer Count = 0;
  while (Count < Limit && Previous[Count] == Key[Count]) ++Count;
  return static_cast<Byte>(Count);
}

Byte CalcTrailingCount(const TDIRIDIKeyParams& Params, const Byte* Key, Byte DuplicateCount) {
  const Byte Compression = Params.KeyCompressionType;
  if (!UsesTrailing(Compression)) return 0;
  const Integer KeySize = Params.KeySize;
  const Integer Begin = UsesDuplicates(Compression) ? DuplicateCount : 0;
  Integer Last = KeySize - 1;  // the byte the count starts from
  Integer Limit = KeySize - Begin;
  if (!Params.KeyUnique) {
    if (KeySize - Begin < 5) return 0;
    Last = KeySize - 5;
    Limit = KeySize - Begin - 4;
  }
  Limit = std::min<Integer>(Limit, MaxKeyCompressCount);
  Integer Count = 0;
  while (Count < Limit && Key[Last - Count] == 0) ++Count;
  return static_cast<Byte>(Count);
}

Integer PackedKeySize(const TDIRIDIKeyParams& Params, Byte PageType, Byte DuplicateCount,
                      Byte TrailingCount) {
  if (!IsCompressedPage(Params, PageType)) return MinimumPackedKeySize(Params, PageType);
  const TStoredRange Range = StoredRange(Params, DuplicateCount, TrailingCount);
  return Range.CountBytes + Params.KeySize - Range.Begin - Range.Trail + 4;
}

bool KeyCountFits(const TDIRIDIKeyParams& Params, Byte PageType, Integer NumberOfKeys,
                  Integer AreaSize) {
  if (PageType == DIRIDI_RAW_DATA_PAGE) return true;
  if (!ValidPage(Params, PageType) || NumberOfKeys < 0 || AreaSize < 0) return false;
  return LargeInt{NumberOfKeys} * MinimumPackedKeySize(Params, PageType) <= AreaSize;
}

void PackFixedSizeKeys(Word KeySize, Integer Size, Byte* Entries, Integer NumberOfKeys, Byte* Area) {
  const Integer EntrySize = KeyEntrySize(KeySize);
  Byte* Entry = Entries;
  for (Integer K = 0; K < NumberOfKeys; ++K, Area += Size, Entry += EntrySize) {
    Entry[EntryDuplicateOffset(KeySize)] = 0;
    Entry[EntryTrailingOffset(KeySize)] = 0;
    CopyKeyBytes(Area, Entry, static_cast<size_t>(Size));
  }
}

Integer PackKeys(const TDIRIDIKeyParams& Params, Byte PageType, Byte* Entries,
                 Integer NumberOfKeys, Byte* Area, Integer AreaSize) {
  const Integer KeySize = Params.KeySize;
  const Integer EntrySize = KeyEntrySize(Params.KeySize);
  const bool Compressed = IsCompressedPage(Params, PageType);
  const bool Interior = IsInteriorPageType(PageType);
  if (!Compressed && NumberOfKeys >= 0 && (Interior || IsLeafPageType(PageType))) {
    // Every key takes the same bytes: the entry's first Size bytes (key,
    // record number and, on an interior page with statistics, the count
    // below it).
    const Integer Size = MinimumPackedKeySize(Params, PageType);
    if (LargeInt{NumberOfKeys} * Size > AreaSize) return -1;
    PackFixedSizeKeys(Params.KeySize, Size, Entries, NumberOfKeys, Area);
    const Integer Used = NumberOfKeys * Size;
    std::memset(Area + Used, 0, static_cast<size_t>(AreaSize - Used));
    return Used;
  }
  Integer Pos = 0;
  const Byte* Previous = nullptr;
  for (Integer K = 0; K < NumberOfKeys; ++K) {
    Byte* Entry = Entries + static_cast<size_t>(K) * EntrySize;
    Byte D = 0;
    Byte T = 0;
    if (Compressed) {
      D = CalcDuplicateCount(Params, Previous, Entry);
      T = CalcTrailingCount(Params, Entry, D);
    }
    Entry[EntryDuplicateOffset(Params.KeySize)] = D;
    Entry[EntryTrailingOffset(Params.KeySize)] = T;
    const Integer Size = PackedKeySize(Params, PageType, D, T);
    if (Size > AreaSize - Pos) return -1;
    Byte* Out = Area + Pos;
    if (Compressed) {
      const TStoredRange Range = StoredRange(Params, D, T);
      if (Range.CountBytes == 2) {
        *Out++ = D;
        *Out++ = T;
      } else {
        *Out++ = UsesDuplicates(Params.KeyCompressionType) ? D : T;
      }
      const Integer Reserved = Range.Split ? 4 : 0;
      const Integer Middle = KeySize - Range.Begin - Range.Trail - Reserved;
      std::memcpy(Out, Entry + Range.Begin, Middle);
      Out += Middle;
      if (Range.Split) {
        std::memcpy(Out, Entry + KeySize - 4, 4);
        Out += 4;
      }
      std::memcpy(Out, Entry + EntryNumberOffset(Params.KeySize), 4);
    } else {
      std::memcpy(Out, Entry, static_cast<size_t>(KeySize) + 4);
      if (Interior && !Params.NoKeyStatistics)
        std::memcpy(Out + KeySize + 4, Entry + EntryLowerCountOffset(Params.KeySize), 4);
    }
    Pos += Size;
    Previous = Entry;
  }
  std::memset(Area + Pos, 0, static_cast<size_t>(AreaSize - Pos));
  return Pos;
}

bool UnpackKeys(const TDIRIDIKeyParams& Params, Byte PageType, Integer NumberOfKeys,
                const Byte* Area, Integer AreaSize, Byte* Entries, Integer& PackedBytes) {
  PackedBytes = 0;
  if (!KeyCountFits(Params, PageType, NumberOfKeys, AreaSize) || PageType == DIRIDI_RAW_DATA_PAGE)
    return false;
  const Integer KeySize = Params.KeySize;
  const Integer EntrySize = KeyEntrySize(Params.KeySize);
  const bool Compressed = IsCompressedPage(Params, PageType);
  const bool Interior = IsInteriorPageType(PageType);
  // Every key of an uncompressed page takes the same bytes.
  const Integer PlainSize = MinimumPackedKeySize(Params, PageType);
  Integer Pos = 0;
  const Byte* Previous = nullptr;
  for (Integer K = 0; K < NumberOfKeys; ++K) {
    Byte* Entry = Entries + static_cast<size_t>(K) * EntrySize;
    const Integer Left = AreaSize - Pos;
    const Byte* In = Area + Pos;
    if (Compressed) {
      std::memset(Entry, 0, static_cast<size_t>(EntrySize));
      const Byte Compression = Params.KeyCompressionType;
      const Integer CountBytes = Compression == DIRIDI_COMPRESS_FULL ? 2 : 1;
      if (Left < CountBytes) return false;
      Byte D = UsesDuplicates(Compression) ? In[0] : 0;
      const Byte T = UsesTrailing(Compression) ? In[CountBytes - 1] : 0;
      if (!Previous) D = 0;  // the first key's byte is ignored
      if (D > MaxKeyCompressCount || T > MaxKeyCompressCount) return false;
      const TStoredRange Range = StoredRange(Params, D, T);
      if (!RangeFits(Params, Range)) return false;
      const Integer Size = PackedKeySize(Params, PageType, D, T);
      if (Size > Left) return false;
      In += CountBytes;
      if (D > 0) std::memcpy(Entry, Previous, D);
      const Integer Reserved = Range.Split ? 4 : 0;
      const Integer Middle = KeySize - Range.Begin - Range.Trail - Reserved;
      std::memcpy(Entry + Range.Begin, In, Middle);
      In += Middle;
      if (Range.Split) {
        std::memcpy(Entry + KeySize - 4, In, 4);
        In += 4;
      }
      std::memcpy(Entry + EntryNumberOffset(Params.KeySize), In, 4);
      Entry[EntryDuplicateOffset(Params.KeySize)] = D;
      Entry[EntryTrailingOffset(Params.KeySize)] = T;
      Pos += Size;
    } else {
      const Integer Size = PlainSize;
      if (Size > Left) return false;
      // The key and its number fill the entry's start; what follows them
      // is cleared unless stored.
      std::memcpy(Entry, In, static_cast<size_t>(KeySize) + 4);
      Byte* const Rest = Entry + EntryLowerCountOffset(Params.KeySize);
      if (Interior && !Params.NoKeyStatistics) {
        std::memcpy(Rest, In + KeySize + 4, 4);
      } else {
        std::memset(Rest, 0, 4);
      }
      std::memset(Rest + 4, 0, static_cast<size_t>(EntrySize - KeySize - 8));
      Pos += Size;
    }
    Previous = Entry;
  }
  PackedBytes = Pos;
  return true;
}

}  // namespace diridi
