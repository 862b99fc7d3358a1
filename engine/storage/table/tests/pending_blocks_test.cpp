// The store of a transaction's pending blocks: blocks kept and replaced by
// number, taken out one by one or above a number, and drained chunk by
// chunk in block order, each chunk freed once written; a failing write
// keeps what it did not write.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/files/large_pages.h"
#include "engine/storage/table/pending_blocks.h"

namespace diridi {
namespace {

using TBytes = std::vector<Byte>;

constexpr Integer kSize = 1000;  // 65 blocks a chunk

TBytes Filled(Integer Number, Byte Salt) {
  TBytes Bytes(kSize);
  for (Integer I = 0; I < kSize; ++I) Bytes[static_cast<std::size_t>(I)] = static_cast<Byte>(Number * 7 + I + Salt);
  return Bytes;
}

// A random run of puts, replacements and removals against a map: the
// store holds exactly the map's blocks, and a drain hands each over once,
// in rising order within a chunk, and leaves nothing.
TEST(PendingBlocksTest, AgreesWithAMapAndDrainsEveryBlockOnce) {
  for (unsigned Seed = 1; Seed <= 4; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);
    TDIRIDIPendingBlocks Store;
    std::map<Integer, TBytes> Model;
    for (int Step = 0; Step < 3000; ++Step) {
      const Integer Number = 1 + static_cast<Integer>(Random() % 400);
      const unsigned Kind = Random() % 10;
      if (Kind < 6) {
        const TBytes Bytes = Filled(Number, static_cast<Byte>(Step));
        Store.Put(Number, Bytes.data(), kSize);
        Model[Number] = Bytes;
      } else if (Kind < 9) {
        EXPECT_EQ(Store.Erase(Number), Model.erase(Number) == 1);
      } else if (Random() % 20 == 0) {
        const Integer Above = static_cast<Integer>(Random() % 400);
        Store.EraseAbove(Above);
        Model.erase(Model.upper_bound(Above), Model.end());
      }
      ASSERT_EQ(Store.Count(), Model.size());
    }
    for (Integer Number = 0; Number <= 401; ++Number) {
      const auto Found = Model.find(Number);
      ASSERT_EQ(Store.Contains(Number), Found != Model.end()) << Number;
      if (Found != Model.end()) EXPECT_EQ(TBytes(Store.Find(Number), Store.Find(Number) + kSize), Found->second);
    }
    std::map<Integer, TBytes> Drained;
    Store.Drain([&](const TDIRIDIPendingBlocks::TChunkBlocks& Blocks) {
      EXPECT_LE(Blocks.size(), TDIRIDIPendingBlocks::kChunkBytes / kSize);
      for (std::size_t I = 0; I < Blocks.size(); ++I) {
        if (I > 0) EXPECT_LT(Blocks[I - 1].first, Blocks[I].first);
        EXPECT_TRUE(Drained.emplace(Blocks[I].first, TBytes(Blocks[I].second, Blocks[I].second + kSize)).second);
      }
    });
    EXPECT_EQ(Drained, Model);
    EXPECT_TRUE(Store.Empty());
    EXPECT_EQ(Store.MemoryBytes(), 0u);
    EXPECT_FALSE(Store.Contains(Model.empty() ? 1 : Model.begin()->first));
  }
}

TEST(PendingBlocksTest, AFailingDrainKeepsTheChunksItDidNotWrite) {
  TDIRIDIPendingBlocks Store;
  // Three chunks' worth, put in falling order.
  for (Integer Number = 150; Number >= 1; --Number) Store.Put(Number, Filled(Number, 1).data(), kSize);
  int Calls = 0;
  std::vector<Integer> Written;
  EXPECT_THROW(Store.Drain([&](const TDIRIDIPendingBlocks::TChunkBlocks& Blocks) {
    if (++Calls == 2) throw std::runtime_error("no room");
    for (const auto& Block : Blocks) Written.push_back(Block.first);
  }),
               std::runtime_error);
  EXPECT_EQ(Store.Count(), 150 - Written.size());
  for (Integer Number : Written) EXPECT_FALSE(Store.Contains(Number));
  std::size_t Left = 0;
  Store.ForEachNumber([&](Integer Number) {
    ++Left;
    EXPECT_EQ(TBytes(Store.Find(Number), Store.Find(Number) + kSize), Filled(Number, 1));
  });
  EXPECT_EQ(Left, Store.Count());
  // The store goes on working after the failure.
  Store.Put(151, Filled(151, 2).data(), kSize);
  EXPECT_EQ(TBytes(Store.Find(151), Store.Find(151) + kSize), Filled(151, 2));
  Store.Clear();
  EXPECT_TRUE(Store.Empty());
}

// Blocks laid out at their file positions (a header before block 1, blocks
// cut by page ends): the pages handed over hold exactly the kept blocks'
// bytes at their places and zeros elsewhere, their parts name those
// places, and each page comes once, in file order, whether it is taken or
// written. A failing hand-over keeps every block not handed over whole,
// bytes and all, even where the page with its first bytes was taken.
TEST(PendingBlocksTest, PagesHoldTheBlocksAtTheirFilePlaces) {
  constexpr LargeInt kOrigin = 700;
  constexpr std::size_t kPage = TDIRIDIPendingBlocks::kChunkBytes;
  for (const int FailAt : {-1, 1, 2}) {
    SCOPED_TRACE("fail at page " + std::to_string(FailAt));
    TDIRIDIPendingBlocks Store;
    std::map<Integer, TBytes> Model;
    for (Integer Number = 1; Number <= 200; ++Number) {
      if (Number % 7 == 3) continue;  // gaps
      Store.Put(Number, Filled(Number, 3).data(), kSize, kOrigin);
      Model[Number] = Filled(Number, 3);
    }
    EXPECT_TRUE(Store.Erase(60));  // its bytes read as zeros again
    Model.erase(60);
    EXPECT_THROW(Store.Put(61, Filled(61, 0).data(), kSize, 0), std::invalid_argument);
    // The file as the pages show it.
    TBytes File(kOrigin + 201 * kSize, 0);
    for (const auto& [Number, Bytes] : Model) {
      std::copy(Bytes.begin(), Bytes.end(), File.begin() + kOrigin + (Number - 1) * kSize);
    }
    std::vector<std::unique_ptr<Byte[]>> Taken;
    std::vector<std::size_t> Seen;
    const auto Hand = [&](const TDIRIDIPendingBlocks::TPage& Page) {
      if (static_cast<int>(Page.Index) == FailAt) throw std::runtime_error("no room");
      Seen.push_back(Page.Index);
      const std::size_t Start = Page.Index * kPage;
      for (std::size_t I = 0; I < kPage; ++I) {
        const Byte Want = Start + I < File.size() ? File[Start + I] : 0;
        if (Page.Bytes[I] != Want) {
          ADD_FAILURE() << "page " << Page.Index << " byte " << I;
          break;
        }
      }
      // The parts: exactly the bytes of kept blocks, joined where they touch.
      std::size_t Next = 0;
      for (const auto& [Offset, Length] : Page.Parts) {
        EXPECT_GT(Offset + (Next == 0 ? 1 : 0), Next);
        for (std::size_t I = Offset; I < Offset + Length; ++I) {
          const auto Number = static_cast<Integer>((Start + I - kOrigin) / kSize + 1);
          EXPECT_EQ(Model.count(Number), 1u) << Number;
        }
        Next = Offset + Length;
      }
      // Every other page is taken.
      if (Page.Index % 2 == 1) return false;
      Taken.emplace_back(Page.Bytes);
      return true;
    };
    if (FailAt < 0) {
      Store.DrainPages(Hand);
      EXPECT_EQ(Seen, (std::vector<std::size_t>{0, 1, 2, 3}));
      EXPECT_TRUE(Store.Empty());
      EXPECT_EQ(Store.MemoryBytes(), 0u);
      continue;
    }
    EXPECT_THROW(Store.DrainPages(Hand), std::runtime_error);
    const auto FailStart = static_cast<LargeInt>(static_cast<std::size_t>(FailAt) * kPage);
    for (const auto& [Number, Bytes] : Model) {
      const bool Whole = kOrigin + LargeInt{Number} * kSize <= FailStart;
      ASSERT_EQ(Store.Contains(Number), !Whole) << Number;
      if (!Whole) EXPECT_EQ(TBytes(Store.Find(Number), Store.Find(Number) + kSize), Bytes) << Number;
    }
    // What is left drains on.
    Seen.clear();
    Store.DrainPages([&](const TDIRIDIPendingBlocks::TPage& Page) {
      Seen.push_back(Page.Index);
      return false;
    });
    EXPECT_EQ(Seen.front(), static_cast<std::size_t>(FailAt - 1));
    EXPECT_TRUE(Store.Empty());
  }
}

// A long run of blocks past the file's first 4 MiB waits in large pages:
// each comes whole, once, in file order, aligned and at its pages' places,
// holding the kept blocks' bytes and zeros elsewhere (a page emptied and
// taken again included); taken, it is the taker's; not taken, the store
// gives it back. A failing hand-over keeps every block not handed over
// whole. A store not told to, a small store or one without a run takes
// none.
TEST(PendingBlocksTest, LongRunsWaitInLargePagesHandedOverWhole) {
  constexpr LargeInt kOrigin = 700;
  constexpr Integer kBlock = 3000;
  constexpr Integer kBlocks = 2400;  // to page 109
  constexpr std::size_t kPage = TDIRIDIPendingBlocks::kChunkBytes;
  const auto Bytes = [](Integer Number, Byte Salt) {
    TBytes Made(kBlock);
    for (Integer I = 0; I < kBlock; ++I) Made[static_cast<std::size_t>(I)] = static_cast<Byte>(Number * 5 + I + Salt);
    return Made;
  };
  for (const int FailAt : {-1, 64, 96}) {
    SCOPED_TRACE("fail at page " + std::to_string(FailAt));
    TDIRIDIPendingBlocks Store;
    Store.SetLargePages(true);
    std::map<Integer, TBytes> Model;
    for (Integer Number = 1; Number <= kBlocks; ++Number) {
      if (Number % 97 == 5) continue;  // gaps
      Store.Put(Number, Bytes(Number, 1).data(), kBlock, kOrigin);
      Model[Number] = Bytes(Number, 1);
    }
    // Page 70 emptied (given back to its large page), then one block of it
    // kept again: the rest of the page reads as zeros.
    const auto FirstIn = [&](std::size_t Page) {
      return static_cast<Integer>((static_cast<LargeInt>(Page * kPage) - kOrigin) / kBlock + 1);
    };
    for (Integer Number = FirstIn(70); Number <= FirstIn(71); ++Number) {
      Store.Erase(Number);
      Model.erase(Number);
    }
    const Integer Again = FirstIn(70) + 5;
    Store.Put(Again, Bytes(Again, 9).data(), kBlock, kOrigin);
    Model[Again] = Bytes(Again, 9);
    EXPECT_GE(Store.MemoryBytes(), 110 * kPage);

    TBytes File(static_cast<std::size_t>(kOrigin + LargeInt{kBlocks} * kBlock), 0);
    for (const auto& [Number, Kept] : Model) {
      std::copy(Kept.begin(), Kept.end(), File.begin() + kOrigin + (Number - 1) * kBlock);
    }
    struct TSeen {
      std::size_t Index, Pages;
      bool OwnPage;
      bool operator==(const TSeen&) const = default;
    };
    std::vector<TSeen> Seen;
    std::vector<Byte*> Taken;
    const auto Hand = [&](const TDIRIDIPendingBlocks::TPage& Page) {
      if (static_cast<int>(Page.Index) == FailAt) throw std::runtime_error("no room");
      Seen.push_back({Page.Index, Page.Pages, Page.OwnPage});
      const std::size_t Start = Page.Index * kPage;
      for (std::size_t I = 0; I < Page.Pages * kPage; ++I) {
        const Byte Want = Start + I < File.size() ? File[Start + I] : 0;
        if (Page.Bytes[I] != Want) {
          ADD_FAILURE() << "page " << Page.Index << " byte " << I;
          break;
        }
      }
      for (const auto& [Offset, Length] : Page.Parts) {
        EXPECT_LE(Offset + Length, Page.Pages * kPage);
        for (std::size_t I = Offset; I < Offset + Length; I += 500) {
          EXPECT_EQ(Model.count(static_cast<Integer>((Start + I - kOrigin) / kBlock + 1)), 1u);
        }
      }
      if (Page.OwnPage) return false;
      Byte* Area = Page.Bytes - (Page.Index % TDIRIDIPendingBlocks::kAreaPages) * kPage;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Area) % kLargePageBytes, 0u);
      if (Page.Index / TDIRIDIPendingBlocks::kAreaPages != 2) return false;
      Taken.push_back(Area);
      return true;
    };
    std::vector<TSeen> Expected;
    for (std::size_t Page = 0; Page < 64; ++Page) Expected.push_back({Page, 1, true});
    Expected.push_back({64, 32, false});
    Expected.push_back({96, 14, false});
    if (FailAt < 0) {
      Store.DrainPages(Hand);
      EXPECT_EQ(Seen, Expected);
      EXPECT_TRUE(Store.Empty());
      EXPECT_EQ(Store.MemoryBytes(), 0u);
    } else {
      EXPECT_THROW(Store.DrainPages(Hand), std::runtime_error);
      Expected.resize(static_cast<std::size_t>(FailAt == 64 ? 64 : 65));
      EXPECT_EQ(Seen, Expected);
      const auto FailStart = static_cast<LargeInt>(static_cast<std::size_t>(FailAt) * kPage);
      for (const auto& [Number, Kept] : Model) {
        const bool Whole = kOrigin + LargeInt{Number} * kBlock <= FailStart;
        ASSERT_EQ(Store.Contains(Number), !Whole) << Number;
        if (!Whole) EXPECT_EQ(TBytes(Store.Find(Number), Store.Find(Number) + kBlock), Kept) << Number;
      }
      Store.Clear();
      EXPECT_EQ(Store.MemoryBytes(), 0u);
    }
    for (Byte* Area : Taken) GiveLargePage(Area);
  }

  // Not told to, too few pages for a large page, or pages that do not
  // carry on one another: each page on its own.
  for (const Integer Step : {0, 1, 40}) {
    TDIRIDIPendingBlocks Store;
    Store.SetLargePages(Step != 0);
    // A long run in a store not told to use large pages; 500 blocks side by
    // side (23 pages); 60 blocks of 4 KiB, 2 or 3 pages apart.
    const Integer Count = Step == 0 ? kBlocks : Step == 1 ? 500 : 60;
    const Integer Size = Step == 40 ? 4096 : kBlock;
    for (Integer I = 0; I < Count; ++I) {
      const Integer Number = Step == 0 ? I + 1 : 2000 + I * Step;
      const TBytes Kept(static_cast<std::size_t>(Size), static_cast<Byte>(Number));
      Store.Put(Number, Kept.data(), Size, Step == 40 ? 0 : kOrigin);
    }
    bool AllOwn = true;
    Store.DrainPages([&](const TDIRIDIPendingBlocks::TPage& Page) {
      AllOwn = AllOwn && Page.OwnPage && Page.Pages == 1;
      return false;
    });
    EXPECT_TRUE(AllOwn) << Step;
  }
}

TEST(PendingBlocksTest, BlocksOfAnotherSizeOrWithoutANumberAreRefused) {
  TDIRIDIPendingBlocks Store;
  const TBytes Bytes = Filled(1, 0);
  EXPECT_THROW(Store.Put(0, Bytes.data(), kSize), std::invalid_argument);
  EXPECT_THROW(Store.Put(-3, Bytes.data(), kSize), std::invalid_argument);
  Store.Put(1, Bytes.data(), kSize);
  EXPECT_THROW(Store.Put(2, Bytes.data(), kSize / 2), std::invalid_argument);
  EXPECT_FALSE(Store.Contains(2));
  EXPECT_FALSE(Store.Contains(-1));
  EXPECT_EQ(Store.Find(7), nullptr);
  // Once empty, the store takes a new size.
  EXPECT_TRUE(Store.Erase(1));
  Store.Put(2, Bytes.data(), kSize / 2);
  EXPECT_EQ(Store.BlockSize(), kSize / 2);
}

}  // namespace
}  // namespace diridi
