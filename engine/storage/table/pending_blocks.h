// TDIRIDIPendingBlocks: blocks of a table file changed by a transaction
// and not yet written, kept outside the cache until the commit.
//
// An in-memory table's cache in a transaction may not write a changed block
// to the file before the commit (other sessions read the file), yet holding
// every block it changes in the cache costs a buffer per block beside the
// bytes the commit writes. Its buffered file moves such blocks here instead:
// each block's file data (IOBlockSize bytes, as a write would put them in
// the file) at its place in the file, in pages of 64 KiB that each hold the
// file's bytes from a multiple of 64 KiB on, with no per-block header;
// bytes of no kept block read as zeros. A block whose bytes cross the end
// of a page lies in both. A bitmap by block number says which blocks are
// kept. A block leaves when the cache loads it back (Take), when a change
// is taken back (Erase), at a rollback (Clear), and at the commit
// (DrainPages), which hands the pages over in file order: an in-memory
// file takes a page as its own block of the file with no copy (its blocks
// are as large and at the same places), and any other is written from it,
// so that the file and this store together never hold much more than the
// table once.
//
// A store told to (SetLargePages: a table's data file, whose records a
// find reads where an in-memory file keeps them) that holds 2 MiB of pages
// already takes each further page past the file's first 4 MiB that
// carries on the page before it (a transaction writing a large run of the
// file, such as a long append) from a large page of large_pages.h: 32
// pages side by side in one 2 MiB area, at their places in the file's
// groups of 32 pages, given back with the last of them. Its memory comes
// as its pages are first touched, and it becomes one huge page once all 32
// are held, so that a run's last large page costs no more than its pages. The commit hands
// such a large page over whole, so that an in-memory file takes it as the
// area of its group with no copy (or writes its parts); a small
// transaction never takes one.
//
// Not thread-safe: used under the serialisation of the owning file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIPendingBlocks {
 public:
  // Bytes of one page (allocated by new Byte[], zeros where no block lies).
  static constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
  // Pages in one large page (below).
  static constexpr std::size_t kAreaPages = 32;

  TDIRIDIPendingBlocks() = default;
  ~TDIRIDIPendingBlocks();
  TDIRIDIPendingBlocks(const TDIRIDIPendingBlocks&) = delete;
  TDIRIDIPendingBlocks& operator=(const TDIRIDIPendingBlocks&) = delete;

  // Keeps Size bytes as block Number (> 0), over any bytes kept for it;
  // block Number lies in the file at Origin + (Number - 1) x Size. Every
  // block kept at once has the same Size and Origin: the first one sets
  // them while the store is empty; others raise std::invalid_argument.
  void Put(Integer Number, const Byte* Bytes, Integer Size, LargeInt Origin = 0);
  bool Contains(Integer Number) const;
  // The bytes kept for Number (BlockSize() of them), nullptr when none.
  // Valid until the next call on the store; the caller may change them
  // in place (to decipher them) before it takes the block out, but what
  // the store keeps is then unspecified.
  Byte* Find(Integer Number);
  // Forgets Number; False when it was not kept.
  bool Erase(Integer Number);
  // Forgets every block numbered above Number.
  void EraseAbove(Integer Number);
  // Forgets every block and frees all memory.
  void Clear();

  // The blocks handed over at once, by rising number, as (number, bytes)
  // pairs.
  using TChunkBlocks = std::vector<std::pair<Integer, const Byte*>>;
  // Hands every block to Write, at most kChunkBytes / BlockSize() (and at
  // least one) at a time, and frees each page once its blocks are written.
  // When Write throws, the blocks of that call and every later one are
  // still kept.
  void Drain(const std::function<void(const TChunkBlocks&)>& Write);

  // One page handed over by DrainPages: its index (it holds the file's
  // bytes from Index x kChunkBytes on), its bytes, and the parts of it that
  // kept blocks fill, as (offset, length) by rising offset, touching parts
  // joined.
  struct TPage {
    std::size_t Index = 0;
    Byte* Bytes = nullptr;
    std::vector<std::pair<std::size_t, std::size_t>> Parts;
    // The bytes were made by new Byte[] (one page), else they lie in one of
    // the store's large pages (above) at page Index's place there, and the
    // page comes with the store's other pages in that large page: Pages
    // pages from Index on (to the last page held there), the parts counted
    // from Bytes.
    bool OwnPage = true;
    std::size_t Pages = 1;
  };
  // Hands every page to Take in file order. Take either owns the page's
  // bytes from then on (True: for an OwnPage, free them with delete[]; else
  // the whole large page is the taker's, to give back with GiveLargePage)
  // or has written its parts (False). A block is gone once its last page
  // is handed over; the store frees what it still owns when the blocks in it are gone. When
  // Take throws, every block not wholly handed over before is still kept,
  // its bytes copied back from a page Take owns where needed.
  void DrainPages(const std::function<bool(const TPage&)>& Take);

  // Whether long runs of pages wait in large pages (above); off at first.
  void SetLargePages(bool Value) { FLargePages = Value; }

  bool Empty() const { return FCount == 0; }
  // Blocks kept.
  std::size_t Count() const { return FCount; }
  Integer BlockSize() const { return FBlockSize; }
  // Calls Visit(Number) for every block kept, by rising number.
  void ForEachNumber(const std::function<void(Integer)>& Visit) const;
  // Memory held by the pages and the tables, in bytes.
  std::size_t MemoryBytes() const;

 private:
  // The file position of block Number, and the pages its bytes touch.
  LargeInt Position(Integer Number) const;
  std::size_t FirstPage(Integer Number) const;
  std::size_t LastPage(Integer Number) const;
  // The blocks whose bytes touch page Page: [First, Last] (First > Last:
  // none).
  std::pair<Integer, Integer> BlocksIn(std::size_t Page) const;
  void SetBit(Integer Number, bool Value);
  // Copies the bytes of block Number between its pages and Into (ToPages:
  // from Into into the pages).
  void CopyBlock(Integer Number, Byte* Into, bool ToPages);
  // Step(page index, offset in the page, offset in the block, length) for
  // each piece of block Number that one page holds, in order.
  template <typename TStep>
  void ForEachPiece(Integer Number, TStep Step) const;
  // Forgets block Number (kept), clearing its bytes when Clean; frees the
  // pages no kept block touches any more.
  void Forget(Integer Number, bool Clean);
  void FreePage(std::size_t Page);
  // A page of zeros for page Page (from its large page where the rule
  // above says so).
  Byte* NewPageFor(std::size_t Page);
  // The parts of page Page that kept blocks fill.
  void PartsOf(std::size_t Page, std::vector<std::pair<std::size_t, std::size_t>>& Parts) const;

  Integer FBlockSize = 0;
  LargeInt FOrigin = 0;
  std::vector<Byte*> FPages;                  // null: not held
  std::vector<std::uint32_t> FUsed;           // kept blocks touching each page
  std::vector<std::uint64_t> FKept;           // bit per block number
  std::vector<Byte> FScratch;                 // a block cut by a page end
  std::size_t FCount = 0;
  std::size_t FPageCount = 0;
  // Pages of the large pages before this one (the file's first 4 MiB)
  // never take one: an in-memory file lays its blocks there in its own
  // heap blocks.
  static constexpr std::size_t kFirstAreaGroup = 2;
  // The large pages, by page index / kAreaPages: the area (null: none),
  // the store's pages in it, and which of its page slots may hold old
  // bytes (a slot given back, or all of a reused large page).
  struct TArea {
    Byte* Bytes = nullptr;
    std::size_t Pages = 0;
    std::uint32_t Stale = 0;
  };
  std::vector<TArea> FAreas;
  bool FLargePages = false;
  // Page's area when the page lies in it, else null.
  TArea* AreaOf(std::size_t Page);
};

}  // namespace diridi
