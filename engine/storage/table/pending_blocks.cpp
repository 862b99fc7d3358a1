/*
 * Blocks are found by arithmetic: a number gives a file position, the position gives the pages it
 * touches, and a bit in FKept tells whether the block is held. Put makes missing pages and counts
 * the block in FUsed for each page it touches; Forget takes both back and lets FreePage release a
 * page whose count reaches zero. Erase, EraseAbove, Drain and DrainPages remove blocks through
 * Forget, so the bitmap, the counts and the pages stay in step. FAreas records which pages lie in
 * large pages, and AreaOf tells FreePage and DrainPages how a page is owned.
 */
#include "engine/storage/table/pending_blocks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "engine/storage/files/large_pages.h"

namespace diridi {

namespace {

constexpr std::size_t kPage = TDIRIDIPendingBlocks::kChunkBytes;

// A page of zeros.
Byte* NewPage() { return new Byte[kPage](); }

}  // namespace

TDIRIDIPendingBlocks::~TDIRIDIPendingBlocks() { Clear(); }

// Numbers start at 1, and the product is formed in 64 bits so that it holds for large files. With
// origin 512 and size 4096, block 16 starts at 61952 and ends at 66047, across the page end at
// 65536.
LargeInt TDIRIDIPendingBlocks::Position(Integer Number) const {
  return FOrigin + LargeInt{Number - 1} * FBlockSize;
}

std::size_t TDIRIDIPendingBlocks::FirstPage(Integer Number) const {
  return static_cast<std::size_t>(Position(Number)) / kPage;
}

// Uses the last byte, not the end: a block ending exactly at 65536 touches page 0 only.
std::size_t TDIRIDIPendingBlocks::LastPage(Integer Number) const {
  return static_cast<std::size_t>(Position(Number) + FBlockSize - 1) / kPage;
}

std::pair<Integer, Integer> TDIRIDIPendingBlocks::BlocksIn(std::size_t Page) const {
  const auto Start = static_cast<LargeInt>(Page * kPage);
  const LargeInt End = Start + static_cast<LargeInt>(kPage);
  // {1, 0} is the empty range, for a page wholly before the origin or a store that has had no
  // block size yet.
  if (FBlockSize <= 0 || End <= FOrigin) return {1, 0};
  const LargeInt First = Start <= FOrigin ? 1 : (Start - FOrigin) / FBlockSize + 1;
  // Rounds up so that a block starting in this page but ending in the next one counts, then stops
  // at the highest number the bitmap has room for. With origin 512 and size 4096, page 1 gives
  // blocks 16 to 32, both of which are cut by a page end.
  const LargeInt Last = std::min<LargeInt>((End - FOrigin + FBlockSize - 1) / FBlockSize,
                                           static_cast<LargeInt>(FKept.size() * 64) - 1);
  return {static_cast<Integer>(First), static_cast<Integer>(std::max<LargeInt>(Last, 0))};
}

// The word must exist already: Put grows FKept before it sets a bit. Bit 0 of the first word stays
// unused, as numbers start at 1.
void TDIRIDIPendingBlocks::SetBit(Integer Number, bool Value) {
  const auto Index = static_cast<std::size_t>(Number);
  const std::uint64_t Mask = std::uint64_t{1} << (Index % 64);
  if (Value) {
    FKept[Index / 64] |= Mask;
  } else {
    FKept[Index / 64] &= ~Mask;
  }
}

template <typename TStep>
void TDIRIDIPendingBlocks::ForEachPiece(Integer Number, TStep Step) const {
  const LargeInt From = Position(Number);
  const auto Size = static_cast<std::size_t>(FBlockSize);
  for (std::size_t Done = 0; Done < Size;) {
    const auto At = static_cast<std::size_t>(From) + Done;
    const std::size_t Offset = At % kPage;
    // Each piece ends at the block's end or the page's end, whichever comes first. Block 16 of
    // size 4096 at origin 512 gives 3584 bytes at offset 61952 of page 0, then 512 bytes at offset
    // 0 of page 1.
    const std::size_t Piece = std::min(Size - Done, kPage - Offset);
    Step(At / kPage, Offset, Done, Piece);
    Done += Piece;
  }
}

void TDIRIDIPendingBlocks::CopyBlock(Integer Number, Byte* Into, bool ToPages) {
  ForEachPiece(Number, [&](std::size_t Page, std::size_t Offset, std::size_t Done, std::size_t Piece) {
    if (ToPages) {
      std::memcpy(FPages[Page] + Offset, Into + Done, Piece);
    } else {
      std::memcpy(Into + Done, FPages[Page] + Offset, Piece);
    }
  });
}

TDIRIDIPendingBlocks::TArea* TDIRIDIPendingBlocks::AreaOf(std::size_t Page) {
  const std::size_t Group = Page / kAreaPages;
  if (Group >= FAreas.size() || FAreas[Group].Bytes == nullptr || FPages[Page] == nullptr) return nullptr;
  TArea& Area = FAreas[Group];
  // The address decides, not the group: a page of this group may have come from the heap before
  // the group had an area, and must then be freed with delete[].
  return FPages[Page] == Area.Bytes + (Page % kAreaPages) * kPage ? &Area : nullptr;
}

Byte* TDIRIDIPendingBlocks::NewPageFor(std::size_t Page) {
  static_assert(kAreaPages * kPage == kLargePageBytes, "a large page holds whole pages");
  const std::size_t Group = Page / kAreaPages;
  const bool HasArea = Group < FAreas.size() && FAreas[Group].Bytes != nullptr;
  // A group's first large page needs 32 pages held and the page before this one present; later
  // pages of the group just join it. Page - 1 cannot wrap, since the group test puts Page at 64 or
  // more.
  if (FLargePages && Group >= kFirstAreaGroup && (HasArea || (FPageCount >= kAreaPages && FPages[Page - 1] != nullptr))) {
    if (FAreas.size() <= Group) FAreas.resize(Group + 1);
    TArea& Area = FAreas[Group];
    if (Area.Bytes == nullptr) {
      bool Reused = false;
      Area.Bytes = static_cast<Byte*>(TakeLargePageByParts(Reused));
      // A reused area may hold old bytes in all 32 slots, so each is marked for clearing when
      // first handed out.
      Area.Stale = Reused ? ~std::uint32_t{0} : 0;
    }
    // Without a large page, the page comes from the heap below.
    if (Area.Bytes != nullptr) {
      Byte* Bytes = Area.Bytes + (Page % kAreaPages) * kPage;
      const std::uint32_t Slot = std::uint32_t{1} << (Page % kAreaPages);
      if ((Area.Stale & Slot) != 0) std::memset(Bytes, 0, kPage);
      Area.Stale &= ~Slot;
      // Full: one huge page from now on (a run's last large page, which it
      // may never fill, costs only the pages it holds).
      if (++Area.Pages == kAreaPages) MakeLargePageWhole(Area.Bytes);
      return Bytes;
    }
  }
  return NewPage();
}

void TDIRIDIPendingBlocks::FreePage(std::size_t Page) {
  if (FPages[Page] == nullptr) return;
  // AreaOf reads FPages[Page], so it must be asked before the entry is set to null. A slot given
  // back is marked stale, because the next page placed there has to start as zeros.
  if (TArea* Area = AreaOf(Page)) {
    Area->Stale |= std::uint32_t{1} << (Page % kAreaPages);
    if (--Area->Pages == 0) {
      GiveLargePage(Area->Bytes);
      *Area = TArea{};
    }
  } else {
    delete[] FPages[Page];
  }
  FPages[Page] = nullptr;
  --FPageCount;
}

void TDIRIDIPendingBlocks::Forget(Integer Number, bool Clean) {
  // Other blocks may keep the page alive, and the gaps between them must read as zeros. This has
  // to come before the loop below, which may free the page. The draining methods pass false, as
  // they are emptying the pages anyway.
  if (Clean) {
    ForEachPiece(Number, [&](std::size_t Page, std::size_t Offset, std::size_t, std::size_t Piece) {
      if (FPages[Page] != nullptr) std::memset(FPages[Page] + Offset, 0, Piece);
    });
  }
  SetBit(Number, false);
  const std::size_t Last = LastPage(Number);
  for (std::size_t Page = FirstPage(Number); Page <= Last; ++Page) {
    // DrainPages may already have given this page away; FreePage then finds null and does nothing,
    // while the count still has to fall.
    if (--FUsed[Page] == 0) FreePage(Page);
  }
  --FCount;
}

void TDIRIDIPendingBlocks::Put(Integer Number, const Byte* Bytes, Integer Size, LargeInt Origin) {
  if (Number <= 0 || Size <= 0 || Origin < 0) throw std::invalid_argument("pending block without a number or bytes");
  if (FCount == 0 && (Size != FBlockSize || Origin != FOrigin)) {
    // An empty store takes the size and place of its next block.
    Clear();
    FBlockSize = Size;
    FOrigin = Origin;
  }
  if (Size != FBlockSize || Origin != FOrigin) throw std::invalid_argument("pending blocks of different sizes");
  if (!Contains(Number)) {
    const std::size_t Word = static_cast<std::size_t>(Number) / 64;
    // Growing by at least half keeps a run of rising numbers from reallocating at each block.
    if (Word >= FKept.size()) FKept.resize(std::max(Word + 1, FKept.size() + FKept.size() / 2), 0);
    const std::size_t First = FirstPage(Number);
    const std::size_t Last = LastPage(Number);
    if (Last >= FPages.size()) {
      const std::size_t Pages = std::max(Last + 1, FPages.size() + FPages.size() / 2);
      // FUsed grows first: should growing FPages then throw, FPages is still short and the next
      // Put that needs the room resizes both again.
      FUsed.resize(Pages, 0);
      FPages.resize(Pages, nullptr);
    }
    for (std::size_t Page = First; Page <= Last; ++Page) {
      if (FPages[Page] != nullptr) continue;
      try {
        FPages[Page] = NewPageFor(Page);
      } catch (...) {
        // No count has been raised yet, so a zero count marks the pages made by this call. They go
        // back, and pages that other blocks use stay; the block is then kept either whole or not
        // at all.
        for (std::size_t Made = First; Made < Page; ++Made) {
          if (FUsed[Made] == 0) FreePage(Made);
        }
        throw;
      }
      ++FPageCount;
    }
    for (std::size_t Page = First; Page <= Last; ++Page) ++FUsed[Page];
    SetBit(Number, true);
    ++FCount;
  }
  // Runs for a block already kept as well, replacing its bytes. The cast is sound because
  // CopyBlock only reads from Into when ToPages is true.
  CopyBlock(Number, const_cast<Byte*>(Bytes), true);
}

bool TDIRIDIPendingBlocks::Contains(Integer Number) const {
  const auto Index = static_cast<std::size_t>(Number);
  return Number > 0 && Index / 64 < FKept.size() && ((FKept[Index / 64] >> (Index % 64)) & 1) != 0;
}

Byte* TDIRIDIPendingBlocks::Find(Integer Number) {
  if (!Contains(Number)) return nullptr;
  const std::size_t First = FirstPage(Number);
  // This pointer leads into the store itself, so changes made through it alter the kept bytes. A
  // cut block is returned from FScratch instead, where changes do not reach the pages and the next
  // cut block overwrites it.
  if (First == LastPage(Number)) return FPages[First] + static_cast<std::size_t>(Position(Number)) % kPage;
  // Cut by the end of a page: a copy, whole.
  FScratch.resize(static_cast<std::size_t>(FBlockSize));
  CopyBlock(Number, FScratch.data(), false);
  return FScratch.data();
}

bool TDIRIDIPendingBlocks::Erase(Integer Number) {
  if (!Contains(Number)) return false;
  Forget(Number, true);
  if (FCount == 0) Clear();
  return true;
}

void TDIRIDIPendingBlocks::EraseAbove(Integer Number) {
  // A negative Number counts as 0, so every block goes.
  const std::size_t From = static_cast<std::size_t>(std::max(Number, 0)) + 1;
  for (std::size_t Word = From / 64; Word < FKept.size() && FCount > 0; ++Word) {
    std::uint64_t Bits = FKept[Word];
    // Drops the numbers up to and including Number from the first word: for 70, From is 71 and
    // bits 0 to 6 of word 1 (blocks 64 to 70) are masked out. Bits is a copy, so Forget may change
    // FKept during the walk.
    if (Word == From / 64) Bits &= ~std::uint64_t{0} << (From % 64);
    while (Bits != 0) {
      const auto Bit = static_cast<std::size_t>(std::countr_zero(Bits));
      Bits &= Bits - 1;
      Forget(static_cast<Integer>(Word * 64 + Bit), true);
    }
  }
  if (FCount == 0) Clear();
}

void TDIRIDIPendingBlocks::Clear() {
  // Pages go first, since FreePage needs FAreas, FPages and FUsed's companions intact to return
  // each one the right way. Swapping with empty vectors then releases their capacity too; the
  // block size and origin stay set.
  for (std::size_t Page = 0; Page < FPages.size(); ++Page) FreePage(Page);
  std::vector<TArea>().swap(FAreas);
  std::vector<Byte*>().swap(FPages);
  std::vector<std::uint32_t>().swap(FUsed);
  std::vector<std::uint64_t>().swap(FKept);
  std::vector<Byte>().swap(FScratch);
  FCount = 0;
  FPageCount = 0;
}

void TDIRIDIPendingBlocks::Drain(const std::function<void(const TChunkBlocks&)>& Write) {
  // Blocks of 4096 bytes go 16 at a time; one larger than a page goes alone.
  const std::size_t PerCall = std::max<std::size_t>(1, kPage / static_cast<std::size_t>(std::max(1, FBlockSize)));
  TChunkBlocks Blocks;
  std::vector<Integer> Numbers;
  std::vector<Byte> Cut;
  for (std::size_t Page = 0; Page < FPages.size() && FCount > 0; ++Page) {
    if (FUsed[Page] == 0) continue;
    // The blocks whose last bytes lie in this page.
    Numbers.clear();
    const auto [First, Last] = BlocksIn(Page);
    for (Integer Number = First; Number <= Last; ++Number) {
      // Taking a block at its last page gives it exactly one turn, and its earlier pages are still
      // held then because it counts in their FUsed.
      if (Contains(Number) && LastPage(Number) == Page) Numbers.push_back(Number);
    }
    for (std::size_t Start = 0; Start < Numbers.size(); Start += PerCall) {
      const std::size_t End = std::min(Numbers.size(), Start + PerCall);
      Blocks.clear();
      // Sized before any pointer into it is stored in Blocks, as a later resize could move the
      // bytes.
      Cut.resize((End - Start) * static_cast<std::size_t>(FBlockSize));
      for (std::size_t I = Start; I < End; ++I) {
        Byte* Copy = Cut.data() + (I - Start) * static_cast<std::size_t>(FBlockSize);
        const Integer Number = Numbers[I];
        if (FirstPage(Number) == Page) {
          Blocks.emplace_back(Number, FPages[Page] + static_cast<std::size_t>(Position(Number)) % kPage);
        } else {
          CopyBlock(Number, Copy, false);
          Blocks.emplace_back(Number, Copy);
        }
      }
      Write(Blocks);
      // Only after Write returns, so that a throw leaves this group kept.
      for (std::size_t I = Start; I < End; ++I) Forget(Numbers[I], false);
    }
  }
  Clear();
}

void TDIRIDIPendingBlocks::PartsOf(std::size_t Page, std::vector<std::pair<std::size_t, std::size_t>>& Parts) const {
  Parts.clear();
  const auto Start = static_cast<LargeInt>(Page * kPage);
  const LargeInt End = Start + static_cast<LargeInt>(kPage);
  const auto [First, Last] = BlocksIn(Page);
  for (Integer Number = First; Number <= Last; ++Number) {
    if (!Contains(Number)) continue;
    // Clips the block to this page. With size 4096, origin 0 and blocks 1, 2 and 4 kept, page 0
    // gives (0, 8192) and (12288, 4096).
    const LargeInt From = std::max(Position(Number), Start);
    const LargeInt To = std::min(Position(Number) + FBlockSize, End);
    const auto Offset = static_cast<std::size_t>(From - Start);
    const auto Length = static_cast<std::size_t>(To - From);
    if (!Parts.empty() && Parts.back().first + Parts.back().second == Offset) {
      Parts.back().second += Length;
    } else {
      Parts.emplace_back(Offset, Length);
    }
  }
}

void TDIRIDIPendingBlocks::DrainPages(const std::function<bool(const TPage&)>& Take) {
  TPage Handed;
  std::vector<std::pair<std::size_t, std::size_t>> Run;
  // Pages Take owns that blocks still kept touch (a block cut by a page
  // end, not yet handed over whole), and a spare page for each, made
  // beforehand so that a failure can always copy them back.
  std::vector<std::pair<std::size_t, Byte*>> Lent;
  std::vector<std::unique_ptr<Byte[]>> Spares;
  try {
    for (std::size_t Page = 0; Page < FPages.size() && FCount > 0; ++Page) {
      if (FPages[Page] == nullptr) continue;
      while (Spares.size() < Lent.size() + 1) Spares.emplace_back(new Byte[kPage]);
      // A page in a large page comes with the rest of the store's pages
      // there, as one run of bytes.
      TArea* Area = AreaOf(Page);
      // The run stops at the end of the group: page 70 may reach up to page 96, not included.
      // Pages not held at its tail are then cut off.
      std::size_t End = Area == nullptr ? Page + 1 : std::min(FPages.size(), (Page / kAreaPages + 1) * kAreaPages);
      while (End > Page + 1 && FPages[End - 1] == nullptr) --End;
      Handed.Index = Page;
      Handed.Bytes = FPages[Page];
      Handed.Pages = End - Page;
      Handed.OwnPage = Area == nullptr;
      Handed.Parts.clear();
      for (std::size_t In = Page; In < End; ++In) {
        if (FPages[In] == nullptr) continue;
        PartsOf(In, Run);
        for (auto [Offset, Length] : Run) {
          // Counted from Handed.Bytes, so a part at the start of the second page has offset 65536
          // and joins one that ends the first page.
          Offset += (In - Page) * kPage;
          if (!Handed.Parts.empty() && Handed.Parts.back().first + Handed.Parts.back().second == Offset) {
            Handed.Parts.back().second += Length;
          } else {
            Handed.Parts.emplace_back(Offset, Length);
          }
        }
      }
      // Nothing of this run has been changed yet, so if Take throws here its blocks are still kept
      // in their pages.
      const bool Taken = Take(Handed);
      // Forgetting the area keeps FreePage and Clear from giving back a large page that the taker
      // now owns.
      if (Taken && Area != nullptr) *Area = TArea{};  // the taker's now, whole
      for (std::size_t In = Page; In < End; ++In) {
        if (FPages[In] == nullptr) continue;
        if (Taken) {
          Lent.emplace_back(In, FPages[In]);
          FPages[In] = nullptr;
          --FPageCount;
        }
        const auto [First, Last] = BlocksIn(In);
        for (Integer Number = First; Number <= Last; ++Number) {
          // A block reaching into a later page stays kept until that page's turn, so its count
          // holds this page's entry in Lent.
          if (Contains(Number) && LastPage(Number) == In) Forget(Number, false);
        }
      }
      // Has to follow the Forget calls, which bring the counts down; what remains are pages whose
      // bytes a failure would need.
      std::erase_if(Lent, [this](const auto& Entry) { return FUsed[Entry.first] == 0; });
      // The loop's own increment then moves to the page after the run.
      Page = End - 1;
    }
  } catch (...) {
    // The blocks not handed over whole get back the bytes Take now owns.
    for (const auto& [Page, Bytes] : Lent) {
      Byte* Copy = Spares.back().release();
      Spares.pop_back();
      // Blocks already handed over are forgotten and get no part, so their places must read as
      // zeros. Bytes belongs to the taker but is read here, so it must stay readable and unchanged
      // while a block cut by its end is waiting.
      std::memset(Copy, 0, kPage);
      PartsOf(Page, Handed.Parts);
      for (const auto& [Offset, Length] : Handed.Parts) std::memcpy(Copy + Offset, Bytes + Offset, Length);
      // The copy is a heap page, and AreaOf will treat it as one because its area was dropped when
      // Take accepted it.
      FPages[Page] = Copy;
      ++FPageCount;
    }
    throw;
  }
  Clear();
}

void TDIRIDIPendingBlocks::ForEachNumber(const std::function<void(Integer)>& Visit) const {
  for (std::size_t Word = 0; Word < FKept.size(); ++Word) {
    // Bits & (Bits - 1) drops the lowest set bit, so the numbers rise: word 1 with bits 0 and 3
    // set visits 64, then 67.
    for (std::uint64_t Bits = FKept[Word]; Bits != 0; Bits &= Bits - 1) {
      Visit(static_cast<Integer>(Word * 64 + static_cast<std::size_t>(std::countr_zero(Bits))));
    }
  }
}

std::size_t TDIRIDIPendingBlocks::MemoryBytes() const {
  // A large page costs its whole size, its free slots included.
  std::size_t AreaRoom = 0;
  for (const TArea& Area : FAreas) {
    // Held pages are already in FPageCount, so only the free slots are added: an area with 5 pages
    // adds 27 x 64 KiB.
    if (Area.Bytes != nullptr) AreaRoom += (kAreaPages - Area.Pages) * kPage;
  }
  return FPageCount * kPage + AreaRoom + FPages.capacity() * sizeof(Byte*) +
         FUsed.capacity() * sizeof(std::uint32_t) + FKept.capacity() * sizeof(std::uint64_t) + FScratch.capacity() +
         FAreas.capacity() * sizeof(TArea);
}

}  // namespace diridi
