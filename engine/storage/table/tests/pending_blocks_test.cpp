// The store of a transaction's pending blocks: blocks kept and replaced by
// number, taken out one by one or above a number, and drained chunk by
// chunk in block order, each chunk freed once written; a failing write
// keeps what it did not write.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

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
