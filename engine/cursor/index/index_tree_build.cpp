// Building a whole index at once from its sorted keys: leaves filled in
// order, each level above made from the first keys of the level below.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "engine/cursor/index/index_tree.h"
#include "engine/storage/files/large_pages.h"

namespace diridi {

namespace {

// The first eight bytes of a key as one number in the same order (bytes
// past the key count as zero).
std::uint64_t KeyPrefix(const Byte* Key, std::size_t Size) {
  if (Size >= 8) {
    std::uint64_t Prefix = 0;
    std::memcpy(&Prefix, Key, 8);
    if constexpr (std::endian::native == std::endian::little) Prefix = __builtin_bswap64(Prefix);
    return Prefix;
  }
  std::uint64_t Prefix = 0;
  for (std::size_t I = 0; I < 8; ++I) Prefix = (Prefix << 8) | (I < Size ? Key[I] : 0u);
  return Prefix;
}

// Keys in byte order are sorted by a prefix held beside each position, so
// that most comparisons read no key.
struct TPrefixEntry {
  std::uint64_t Prefix;
  Integer Position;
};

// Entries by their prefix's bucket: up to 16 bits from the highest bit in
// which any two prefixes differ (the bits above it are the same in all),
// a few entries to a bucket (the buckets are all gone through, however
// few the keys).
constexpr int kBucketBits = 16;
int BucketBits(std::size_t Count) {
  return std::clamp(static_cast<int>(std::bit_width(Count)) - 2, 1, kBucketBits);
}

}  // namespace

bool TDIRIDIIndexTree::SortKeys(const Byte* Keys, Integer Count, TKeyOrder& Order) const {
  Order.resize(static_cast<std::size_t>(std::max(Count, 0)));
  const std::size_t Size = FKeySize;
  if (FComparer.Bytewise()) {
    const std::size_t Rest = Size > 8 ? Size - 8 : 0;
    // The order of two entries with equal prefixes: -1, 0 or 1.
    const auto CompareRest = [&](const TPrefixEntry& A, const TPrefixEntry& B) {
      if (Rest == 0) return 0;
      return std::memcmp(Keys + static_cast<std::size_t>(A.Position) * Size + 8,
                         Keys + static_cast<std::size_t>(B.Position) * Size + 8, Rest);
    };
    const auto Before = [&](const TPrefixEntry& A, const TPrefixEntry& B) {
      if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
      return CompareRest(A, B) < 0;
    };
    const std::size_t Total = Order.size();
    // Every entry is written before it is read: no zeros first.
    TLargeArray<TPrefixEntry> Spread(Total);
    if (Total < 4096) {
      for (std::size_t I = 0; I < Total; ++I) Spread[I] = {KeyPrefix(Keys + I * Size, Size), static_cast<Integer>(I)};
      std::sort(Spread.get(), Spread.get() + Total, Before);
    } else {
      // The keys are read once, for their prefixes; one counting pass then
      // spreads the entries over the buckets in order, and each bucket,
      // small, is sorted on its own.
      TLargeArray<std::uint64_t> Prefixes(Total);
      std::uint64_t Differ = 0;
      const std::uint64_t First = KeyPrefix(Keys, Size);
      // Whether the keys already come in order, each after the one before
      // (the rest of a key read only on equal prefixes).
      bool InOrder = true;
      for (std::size_t I = 0; I < Total; ++I) {
        const std::uint64_t Prefix = KeyPrefix(Keys + I * Size, Size);
        Prefixes[I] = Prefix;
        Differ |= Prefix ^ First;
        if (InOrder && I > 0 && Prefix <= Prefixes[I - 1]) {
          InOrder = Prefix == Prefixes[I - 1] && Rest > 0 &&
                    std::memcmp(Keys + (I - 1) * Size + 8, Keys + I * Size + 8, Rest) < 0;
        }
      }
      if (InOrder) {
        std::iota(Order.begin(), Order.end(), 0);
        return true;
      }
      const int High = Differ == 0 ? 0 : 63 - std::countl_zero(Differ);
      const int Bits = BucketBits(Total);
      const int Shift = std::max(High + 1 - Bits, 0);
      const std::uint64_t Mask = (std::uint64_t{1} << Bits) - 1;
      std::vector<std::size_t> Starts((std::size_t{1} << Bits) + 1, 0);
      for (std::size_t I = 0; I < Total; ++I) ++Starts[((Prefixes[I] >> Shift) & Mask) + 1];
      for (std::size_t B = 1; B < Starts.size(); ++B) Starts[B] += Starts[B - 1];
      std::vector<std::size_t> Next(Starts.begin(), Starts.end() - 1);
      for (std::size_t I = 0; I < Total; ++I) {
        const std::uint64_t Prefix = Prefixes[I];
        Spread[Next[(Prefix >> Shift) & Mask]++] = {Prefix, static_cast<Integer>(I)};
      }
      for (std::size_t B = 0; B + 1 < Starts.size(); ++B) {
        if (Starts[B + 1] - Starts[B] > 1) {
          std::sort(Spread.get() + Starts[B], Spread.get() + Starts[B + 1], Before);
        }
      }
    }
    // The order is checked as it is handed out: each key must come after
    // the one before it. Only equal prefixes need the keys' other bytes.
    bool Ascending = true;
    for (std::size_t I = 0; I < Total; ++I) {
      Order[I] = Spread[I].Position;
      if (I == 0) continue;
      const TPrefixEntry& A = Spread[I - 1];
      const TPrefixEntry& B = Spread[I];
      if (A.Prefix < B.Prefix) continue;
      if (A.Prefix > B.Prefix || CompareRest(A, B) >= 0) Ascending = false;
    }
    return Ascending;
  }
  std::iota(Order.begin(), Order.end(), 0);
  std::sort(Order.begin(), Order.end(), [&](Integer A, Integer B) {
    return FComparer.CompareKeys(Keys + static_cast<std::size_t>(A) * Size, Keys + static_cast<std::size_t>(B) * Size,
                                 FKeySize) < 0;
  });
  return false;
}

// The pages of a build made one at a time in one page of its own, each
// written into a staging area as the file stores it once it is finished,
// and the area appended to the file whenever it fills: no page of the build
// is cached, and none is written twice. Pages are numbered in the order
// they are finished, from the end of the file.
class TDIRIDIIndexTree::TStraightPages {
 public:
  explicit TStraightPages(TDIRIDIIndexFile& File)
      : FFile(File),
        FPage(new TDIRIDIPage(&File)),
        FPageSize(static_cast<std::size_t>(File.IOBlockSize())),
        // At least a large page's worth a write: a memory file takes such
        // writes into huge pages.
        FCapacity(static_cast<Integer>(std::max<std::size_t>(kStagedPages, (kLargePageBytes + FPageSize - 1) /
                                                                               std::max<std::size_t>(FPageSize, 1)))) {
    FStaging.reset(new Byte[static_cast<std::size_t>(FCapacity) * FPageSize]);
  }
  TStraightPages(const TStraightPages&) = delete;
  TStraightPages& operator=(const TStraightPages&) = delete;

  // The page being filled.
  TDIRIDIPage& Page() { return *FPage; }
  // The number the next finished page takes.
  Integer NextNumber() const { return FFile.IOBlocksUsed() + 1 + FStaged; }
  // The page, finished, joins the staging area.
  void Put() {
    FPage->Write(FStaging.get() + static_cast<std::size_t>(FStaged) * FPageSize);
    if (++FStaged == FCapacity) Flush();
  }
  void Flush() {
    if (FStaged == 0) return;
    const Integer Count = FStaged;
    FStaged = 0;
    FFile.AppendPagesStraight(FStaging.get(), Count);
  }

 private:
  static constexpr Integer kStagedPages = 256;
  TDIRIDIIndexFile& FFile;
  const std::unique_ptr<TDIRIDIPage> FPage;
  const std::size_t FPageSize;
  const Integer FCapacity;
  std::unique_ptr<Byte[]> FStaging;
  Integer FStaged = 0;
};

std::unique_ptr<TDIRIDIIndexTree::TStraightPages> TDIRIDIIndexTree::StraightPages() {
  if (FIndexFile->InChange() || FIndexFile->BufferCount() > 0 || FIndexFile->Header().NextFreePage != 0) {
    return nullptr;
  }
  return std::make_unique<TStraightPages>(*FIndexFile);
}

void TDIRIDIIndexTree::BuildLevel(bool Leaf, Integer Count, const TLevelSource& Next, std::vector<Byte>& NextKeys,
                                  std::vector<Integer>& NextNumbers, std::vector<Integer>& NextCounts,
                                  TStraightPages* Straight) {
  NextKeys.clear();
  NextNumbers.clear();
  NextCounts.clear();
  const std::size_t Size = FKeySize;
  const Byte Type = Leaf ? DIRIDI_LEAF_PAGE : DIRIDI_INTERIOR_PAGE;
  TIndexPageRef Cached;
  TDIRIDIPage* Page = nullptr;
  Integer Number = 0;   // the page being filled
  Integer Pages = 0;    // pages of the level so far
  Integer Target = 0;   // entries for the page being filled
  Integer Left = Count;
  // The page is done: its first key, number and count go to the level
  // above; a straight page is written (the root only once it is known to
  // be alone on its level).
  const auto Finish = [&](bool Last) {
    NextKeys.insert(NextKeys.end(), Page->GetKey(1), Page->GetKey(1) + Size);
    NextNumbers.push_back(Number);
    NextCounts.push_back(Page->TotalLowerKeyCount());
    if (Straight == nullptr) return;
    if (Last && Pages == 1) Page->SetPageType(Leaf ? DIRIDI_ROOT_LEAF_PAGE : DIRIDI_ROOT_INTERIOR_PAGE);
    if (!Last) Page->SetRightNumber(Number + 1);
    Straight->Put();
  };
  const auto Start = [&] {
    const Integer Before = Number;
    if (Straight != nullptr) {
      if (Page != nullptr) Finish(false);
      Page = &Straight->Page();
      Number = Straight->NextNumber();
      Page->Initialize(FIndexPos);
      Page->SetNumber(Number);
      Page->SetPageType(Type);
      if (Before != 0) Page->SetLeftNumber(Before);
    } else {
      TIndexPageRef New = AllocateIndexPage();
      New->SetPageType(Type);
      if (Page != nullptr) {
        Finish(false);
        New->SetLeftNumber(Cached.Number());
        Cached->SetRightNumber(New.Number());
      }
      Cached = std::move(New);
      Page = Cached.operator->();
      Number = Cached.Number();
    }
    ++Pages;
    // The rest spread evenly over as few pages as can hold it.
    const Integer Room = std::max(Page->MaximumKeys(), 1);
    const Integer Spread = (Left + Room - 1) / Room;
    Target = (Left + Spread - 1) / Spread;
    // Room for the page's entries at once, so that filling it key by key
    // never moves its bytes.
    Page->Reserve(Target * KeyEntrySize(static_cast<Word>(FKeySize)));
  };
  for (Integer I = 0; I < Count; ++I) {
    if (Page == nullptr || Page->NumberOfKeys() >= Target) Start();
    const Byte* Key = nullptr;
    Integer Entry = 0;
    Integer LowerCount = 0;
    Next(I, Key, Entry, LowerCount);
    if (Leaf) LowerCount = 0;
    Integer Counter = Page->NumberOfKeys();
    Page->InsertKey(Key, Counter);
    Page->SetRecordNumber(Counter, Entry);
    Page->SetLowerKeyCount(Counter, LowerCount);
    Page->AdjustKeyCompression(Counter, true, false);
    if (Page->PageDataOverflowed()) {
      // Packed keys took more room than the count promised: the entry
      // starts the next page instead.
      if (Page->NumberOfKeys() == 1) RaiseCorrupt();
      Page->AdjustKeyCompression(Counter, false, false);
      Page->DeleteKey(Counter);
      Start();
      Counter = 0;
      Page->InsertKey(Key, Counter);
      Page->SetRecordNumber(Counter, Entry);
      Page->SetLowerKeyCount(Counter, LowerCount);
      Page->AdjustKeyCompression(Counter, true, false);
      if (Page->PageDataOverflowed()) RaiseCorrupt();
    }
    --Left;
  }
  if (Page != nullptr) Finish(true);
}

void TDIRIDIIndexTree::BuildUpperLevels(std::vector<Byte>& LevelKeys, std::vector<Integer>& LevelNumbers,
                                        std::vector<Integer>& LevelCounts, TStraightPages* Straight) {
  const std::size_t Size = FKeySize;
  bool Leaf = true;
  std::vector<Byte> UpperKeys;
  std::vector<Integer> UpperNumbers;
  std::vector<Integer> UpperCounts;
  for (Integer Levels = 1; LevelNumbers.size() > 1; ++Levels) {
    if (Levels >= MaxIndexLevels) RaiseCorrupt();
    BuildLevel(
        false, static_cast<Integer>(LevelNumbers.size()),
        [&](Integer I, const Byte*& Key, Integer& Number, Integer& LowerCount) {
          const auto At = static_cast<std::size_t>(I);
          Key = LevelKeys.data() + At * Size;
          Number = LevelNumbers[At];
          LowerCount = LevelCounts[At];
        },
        UpperKeys, UpperNumbers, UpperCounts, Straight);
    LevelKeys.swap(UpperKeys);
    LevelNumbers.swap(UpperNumbers);
    LevelCounts.swap(UpperCounts);
    Leaf = false;
  }
  if (Straight != nullptr) {
    // The root was marked as it was written; every page is in the file
    // before the root is named.
    Straight->Flush();
  } else {
    TIndexPageRef Root = MustFetchPage(LevelNumbers.front());
    Root->SetPageType(Leaf ? DIRIDI_ROOT_LEAF_PAGE : DIRIDI_ROOT_INTERIOR_PAGE);
  }
  FIndexFile->SetRootPageNumber(FIndexPos, LevelNumbers.front());
}

void TDIRIDIIndexTree::BuildIndex(const Byte* Keys, const Integer* Records, Integer Count) {
  if (GetRootPageNumber() != 0) RaiseCorrupt();
  ClearPath();
  if (Count <= 0) return;
  const std::size_t Size = FKeySize;
  for (Integer I = 1; I < Count; ++I) {
    const Byte* Before = Keys + static_cast<std::size_t>(I - 1) * Size;
    if (FComparer.CompareKeys(Before, Before + Size, FKeySize) >= 0) RaiseCorrupt();
  }
  const std::unique_ptr<TStraightPages> Straight = StraightPages();
  std::vector<Byte> LevelKeys;
  std::vector<Integer> LevelNumbers;
  std::vector<Integer> LevelCounts;
  BuildLevel(
      true, Count,
      [&](Integer I, const Byte*& Key, Integer& Number, Integer&) {
        Key = Keys + static_cast<std::size_t>(I) * Size;
        Number = Records[I];
      },
      LevelKeys, LevelNumbers, LevelCounts, Straight.get());
  BuildUpperLevels(LevelKeys, LevelNumbers, LevelCounts, Straight.get());
}

void TDIRIDIIndexTree::BuildIndex(Integer Count, const TBuildSource& Next, bool Checked) {
  if (GetRootPageNumber() != 0) RaiseCorrupt();
  ClearPath();
  if (Count <= 0) return;
  const std::size_t Size = FKeySize;
  const std::unique_ptr<TStraightPages> Straight = StraightPages();
  std::vector<Byte> Previous(Size);
  std::vector<Byte> LevelKeys;
  std::vector<Integer> LevelNumbers;
  std::vector<Integer> LevelCounts;
  BuildLevel(
      true, Count,
      [&](Integer I, const Byte*& Key, Integer& Number, Integer&) {
        if (!Next(Key, Number)) RaiseCorrupt();
        if (Checked) return;
        if (I > 0 && FComparer.CompareKeys(Previous.data(), Key, FKeySize) >= 0) RaiseCorrupt();
        std::copy_n(Key, Size, Previous.begin());
      },
      LevelKeys, LevelNumbers, LevelCounts, Straight.get());
  BuildUpperLevels(LevelKeys, LevelNumbers, LevelCounts, Straight.get());
}

}  // namespace diridi
