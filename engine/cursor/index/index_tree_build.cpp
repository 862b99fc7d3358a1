// Building a whole index at once from its sorted keys: leaves filled in
// order, each level above made from the first keys of the level below.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/cursor/index/index_tree.h"

namespace diridi {

namespace {

// The first eight bytes of a key as one number in the same order (bytes
// past the key count as zero).
std::uint64_t KeyPrefix(const Byte* Key, std::size_t Size) {
  std::uint64_t Prefix = 0;
  for (std::size_t I = 0; I < 8; ++I) Prefix = (Prefix << 8) | (I < Size ? Key[I] : 0u);
  return Prefix;
}

}  // namespace

void TDIRIDIIndexTree::SortKeys(const Byte* Keys, Integer Count, std::vector<Integer>& Order) const {
  Order.resize(static_cast<std::size_t>(std::max(Count, 0)));
  const std::size_t Size = FKeySize;
  if (FComparer.Bytewise()) {
    // Keys in byte order sort by a prefix held beside each position, so
    // that most comparisons read no key; equal prefixes compare the rest.
    struct TEntry {
      std::uint64_t Prefix;
      Integer Position;
    };
    std::vector<TEntry> Entries(Order.size());
    for (std::size_t I = 0; I < Entries.size(); ++I) {
      Entries[I] = {KeyPrefix(Keys + I * Size, Size), static_cast<Integer>(I)};
    }
    const std::size_t Rest = Size > 8 ? Size - 8 : 0;
    std::sort(Entries.begin(), Entries.end(), [&](const TEntry& A, const TEntry& B) {
      if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
      if (Rest == 0) return false;
      return std::memcmp(Keys + static_cast<std::size_t>(A.Position) * Size + 8,
                         Keys + static_cast<std::size_t>(B.Position) * Size + 8, Rest) < 0;
    });
    for (std::size_t I = 0; I < Entries.size(); ++I) Order[I] = Entries[I].Position;
    return;
  }
  std::iota(Order.begin(), Order.end(), 0);
  std::sort(Order.begin(), Order.end(), [&](Integer A, Integer B) {
    return FComparer.CompareKeys(Keys + static_cast<std::size_t>(A) * Size, Keys + static_cast<std::size_t>(B) * Size,
                                 FKeySize) < 0;
  });
}

void TDIRIDIIndexTree::BuildLevel(bool Leaf, Integer Count, const TLevelSource& Next, std::vector<Byte>& NextKeys,
                                  std::vector<Integer>& NextNumbers, std::vector<Integer>& NextCounts) {
  NextKeys.clear();
  NextNumbers.clear();
  NextCounts.clear();
  const std::size_t Size = FKeySize;
  const Byte Type = Leaf ? DIRIDI_LEAF_PAGE : DIRIDI_INTERIOR_PAGE;
  TIndexPageRef Page;
  Integer Target = 0;  // entries for the page being filled
  Integer Left = Count;
  const auto Finish = [&] {
    NextKeys.insert(NextKeys.end(), Page->GetKey(1), Page->GetKey(1) + Size);
    NextNumbers.push_back(Page.Number());
    NextCounts.push_back(Page->TotalLowerKeyCount());
  };
  const auto Start = [&] {
    TIndexPageRef New = AllocateIndexPage();
    New->SetPageType(Type);
    if (Page) {
      Finish();
      New->SetLeftNumber(Page.Number());
      Page->SetRightNumber(New.Number());
    }
    Page = std::move(New);
    // The rest spread evenly over as few pages as can hold it.
    const Integer Room = std::max(Page->MaximumKeys(), 1);
    const Integer Pages = (Left + Room - 1) / Room;
    Target = (Left + Pages - 1) / Pages;
  };
  for (Integer I = 0; I < Count; ++I) {
    if (!Page || Page->NumberOfKeys() >= Target) Start();
    const Byte* Key = nullptr;
    Integer Number = 0;
    Integer LowerCount = 0;
    Next(I, Key, Number, LowerCount);
    if (Leaf) LowerCount = 0;
    Integer Counter = Page->NumberOfKeys();
    Page->InsertKey(Key, Counter);
    Page->SetRecordNumber(Counter, Number);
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
      Page->SetRecordNumber(Counter, Number);
      Page->SetLowerKeyCount(Counter, LowerCount);
      Page->AdjustKeyCompression(Counter, true, false);
      if (Page->PageDataOverflowed()) RaiseCorrupt();
    }
    --Left;
  }
  if (Page) Finish();
}

void TDIRIDIIndexTree::BuildUpperLevels(std::vector<Byte>& LevelKeys, std::vector<Integer>& LevelNumbers,
                                        std::vector<Integer>& LevelCounts) {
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
        UpperKeys, UpperNumbers, UpperCounts);
    LevelKeys.swap(UpperKeys);
    LevelNumbers.swap(UpperNumbers);
    LevelCounts.swap(UpperCounts);
    Leaf = false;
  }
  TIndexPageRef Root = MustFetchPage(LevelNumbers.front());
  Root->SetPageType(Leaf ? DIRIDI_ROOT_LEAF_PAGE : DIRIDI_ROOT_INTERIOR_PAGE);
  FIndexFile->SetRootPageNumber(FIndexPos, Root.Number());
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
  std::vector<Byte> LevelKeys;
  std::vector<Integer> LevelNumbers;
  std::vector<Integer> LevelCounts;
  BuildLevel(
      true, Count,
      [&](Integer I, const Byte*& Key, Integer& Number, Integer&) {
        Key = Keys + static_cast<std::size_t>(I) * Size;
        Number = Records[I];
      },
      LevelKeys, LevelNumbers, LevelCounts);
  BuildUpperLevels(LevelKeys, LevelNumbers, LevelCounts);
}

void TDIRIDIIndexTree::BuildIndex(Integer Count, const TBuildSource& Next) {
  if (GetRootPageNumber() != 0) RaiseCorrupt();
  ClearPath();
  if (Count <= 0) return;
  const std::size_t Size = FKeySize;
  std::vector<Byte> Previous(Size);
  std::vector<Byte> LevelKeys;
  std::vector<Integer> LevelNumbers;
  std::vector<Integer> LevelCounts;
  BuildLevel(
      true, Count,
      [&](Integer I, const Byte*& Key, Integer& Number, Integer&) {
        if (!Next(Key, Number)) RaiseCorrupt();
        if (I > 0 && FComparer.CompareKeys(Previous.data(), Key, FKeySize) >= 0) RaiseCorrupt();
        std::copy_n(Key, Size, Previous.begin());
      },
      LevelKeys, LevelNumbers, LevelCounts);
  BuildUpperLevels(LevelKeys, LevelNumbers, LevelCounts);
}

}  // namespace diridi
