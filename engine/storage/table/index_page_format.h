// The bytes of an index page: its 13-byte header, the key area, and the
// packing of keys into that area and back into fixed-size entries.
//
// Page on disk (IndexPageSize bytes, little-endian):
//
//   offset width field           meaning
//     0     1    PageType        0 root interior, 1 interior, 2 leaf,
//                                3 root leaf (a tree of one page), 4 raw data
//     1     2    NumberOfKeys    keys in the page
//     3     4    LeftNumber      left sibling, 0 = none
//     7     4    RightNumber     right sibling, 0 = none; link of the free-page
//                                chain and of chains of raw pages
//    11     2    CompressedSize  compressed leaves: bytes of packed keys
//    13     ..   key area        IndexPageSize - 13 bytes; bytes after the
//                                last key are not used
//
// In memory every key is unpacked into an entry of KeySize + 10 bytes:
//
//   offset        width    meaning
//   0             KeySize  the key bytes, complete
//   KeySize       4        record number (leaves) or child page (interior)
//   KeySize + 4   4        lower-key count (interior pages with statistics)
//   KeySize + 8   1        duplicate count d: leading bytes shared with the
//                          previous key (compression 1 and 3)
//   KeySize + 9   1        trailing count t: zero bytes dropped at the end
//                          (compression 2 and 3)
//
// Packed key area, per key in key order:
//
//   interior (0, 1)   KeySize key bytes, 4-byte number, 4-byte lower-key
//                     count unless NoKeyStatistics; never compressed
//   raw (4)           the whole area, opaque (not handled here)
//   leaf, comp. 0     key bytes, 4-byte number
//   leaf, comp. 1     d, key bytes d.., number                 KeySize-d+5
//   leaf, comp. 2     t, key bytes ..KeySize-t (non-unique: the bytes before
//                     the record ID up to the dropped zeros, then the 4 ID
//                     bytes), number                           KeySize-t+5
//   leaf, comp. 3     d, t, key bytes d.. without the t zeros (non-unique
//                     and KeySize-d >= 5: the 4 ID bytes kept after them),
//                     number                                   KeySize-d-t+6
//
// d of a page's first key is 0 (written 0, ignored when read); otherwise d
// is the prefix shared with the previous key, at most KeySize and 254. t
// counts zeros backwards from the last key byte (unique) or from the byte
// before the 4 record-ID bytes (non-unique; 0 when KeySize-d is below 5),
// at most 254 and never into the shared prefix.
//
// The counts are functions of the keys, so packing recomputes them rather
// than trusting the entries. Unpacking bounds every step by the area and by
// the key size and reports a page that does not fit as corrupt.
//
// Pure functions over caller buffers; any thread.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

inline constexpr Integer IndexPageHeaderSize = 13;
inline constexpr Integer IndexKeyEntryExtra = 10;

// Page types.
inline constexpr Byte DIRIDI_ROOT_INTERIOR_PAGE = 0;
inline constexpr Byte DIRIDI_INTERIOR_PAGE = 1;
inline constexpr Byte DIRIDI_LEAF_PAGE = 2;
inline constexpr Byte DIRIDI_ROOT_LEAF_PAGE = 3;
inline constexpr Byte DIRIDI_RAW_DATA_PAGE = 4;

// Key compression types.
inline constexpr Byte DIRIDI_COMPRESS_NONE = 0;
inline constexpr Byte DIRIDI_COMPRESS_DUPLICATE = 1;
inline constexpr Byte DIRIDI_COMPRESS_TRAILING = 2;
inline constexpr Byte DIRIDI_COMPRESS_FULL = 3;

// The largest duplicate or trailing count a packed key stores.
inline constexpr Integer MaxKeyCompressCount = 254;

struct TDIRIDIPageHeader {
  Byte PageType = 0;
  Word NumberOfKeys = 0;
  Integer LeftNumber = 0;
  Integer RightNumber = 0;
  Word CompressedSize = 0;
};

void WritePageHeader(const TDIRIDIPageHeader& Header, Byte* Into);
TDIRIDIPageHeader ReadPageHeader(const Byte* From);

// The key parameters a page takes from its index definition.
struct TDIRIDIKeyParams {
  Word KeySize = 0;
  bool KeyUnique = false;
  Byte KeyCompressionType = DIRIDI_COMPRESS_NONE;
  bool NoKeyStatistics = false;
};

constexpr bool IsLeafPageType(Byte PageType) {
  return PageType == DIRIDI_LEAF_PAGE || PageType == DIRIDI_ROOT_LEAF_PAGE;
}
constexpr bool IsInteriorPageType(Byte PageType) {
  return PageType == DIRIDI_ROOT_INTERIOR_PAGE || PageType == DIRIDI_INTERIOR_PAGE;
}
// Leaf pages of an index with key compression pack their keys.
constexpr bool IsCompressedPage(const TDIRIDIKeyParams& Params, Byte PageType) {
  return IsLeafPageType(PageType) && Params.KeyCompressionType != DIRIDI_COMPRESS_NONE;
}

constexpr Integer KeyEntrySize(Word KeySize) { return Integer{KeySize} + IndexKeyEntryExtra; }

// Positions inside an entry.
constexpr Integer EntryNumberOffset(Word KeySize) { return KeySize; }
constexpr Integer EntryLowerCountOffset(Word KeySize) { return Integer{KeySize} + 4; }
constexpr Integer EntryDuplicateOffset(Word KeySize) { return Integer{KeySize} + 8; }
constexpr Integer EntryTrailingOffset(Word KeySize) { return Integer{KeySize} + 9; }

// d of Key after Previous (no previous key: 0).
Byte CalcDuplicateCount(const TDIRIDIKeyParams& Params, const Byte* Previous, const Byte* Key);
// t of Key given its d (which compression 2 ignores).
Byte CalcTrailingCount(const TDIRIDIKeyParams& Params, const Byte* Key, Byte DuplicateCount);
// Bytes a key takes in the area of a page of PageType with these counts.
Integer PackedKeySize(const TDIRIDIKeyParams& Params, Byte PageType, Byte DuplicateCount,
                      Byte TrailingCount);

// False when NumberOfKeys keys of this page type cannot possibly fit an area
// of AreaSize bytes, or the parameters or page type make no valid page. A
// reader checks this before it sizes its entry buffer.
bool KeyCountFits(const TDIRIDIKeyParams& Params, Byte PageType, Integer NumberOfKeys,
                  Integer AreaSize);

// Packs NumberOfKeys entries (KeyEntrySize apart) into Area and zero-fills
// the rest of it. The counts of each entry are recomputed and stored back.
// The bytes used, or -1 when the keys do not fit AreaSize (Area is then
// left partly written). Not for raw pages.
Integer PackKeys(const TDIRIDIKeyParams& Params, Byte PageType, Byte* Entries,
                 Integer NumberOfKeys, Byte* Area, Integer AreaSize);

// PackKeys of a page whose keys all take Size bytes (interior pages and
// uncompressed leaves; Size is their MinimumPackedKeySize, PackedKeySize
// with counts 0), into an area of exactly NumberOfKeys x Size bytes that
// nothing follows: no count to recompute, no rest to zero. A write-back of
// a page's changed entries packs them so.
void PackFixedSizeKeys(Word KeySize, Integer Size, Byte* Entries, Integer NumberOfKeys, Byte* Area);

// Unpacks NumberOfKeys keys from Area into Entries, which holds
// NumberOfKeys x KeyEntrySize bytes. False when the page is corrupt: a key
// count, a duplicate or trailing count that does not fit the key size, or a
// key that runs past AreaSize. On success PackedBytes is the area's bytes
// the keys took.
bool UnpackKeys(const TDIRIDIKeyParams& Params, Byte PageType, Integer NumberOfKeys,
                const Byte* Area, Integer AreaSize, Byte* Entries, Integer& PackedBytes);

}  // namespace diridi
