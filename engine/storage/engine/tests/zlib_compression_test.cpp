// The zlib routines keep one deflate stream per thread between calls: what
// they make must stay what a new stream makes, whatever came before on the
// thread (other levels, other sizes, a failed call) and on other threads.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/storage/engine/zlib_compression.h"

namespace diridi {
namespace {

// Text that compresses, different for each Seed.
std::vector<Byte> Sample(std::size_t N, unsigned Seed) {
  std::vector<Byte> Bytes(N);
  Cardinal State = Seed * 2654435761u + 1;
  for (std::size_t I = 0; I < N; ++I) {
    State = State * 1103515245u + 12345u;
    Bytes[I] = static_cast<Byte>('a' + (State >> 16) % (I % 7 == 0 ? 26 : 4));
  }
  return Bytes;
}

// The stream zlib's one-shot routine makes with a new stream.
std::vector<Byte> FreshStream(const std::vector<Byte>& In, int Level) {
  uLongf Size = compressBound(static_cast<uLong>(In.size()));
  std::vector<Byte> Out(Size);
  EXPECT_EQ(compress2(Out.data(), &Size, In.data(), static_cast<uLong>(In.size()), Level), Z_OK);
  Out.resize(Size);
  return Out;
}

void ExpectLikeAFreshStream(const std::vector<Byte>& In, int Level) {
  std::vector<Byte> Packed;
  ASSERT_TRUE(ZlibCompress(In.data(), In.size(), Level, Packed));
  EXPECT_EQ(Packed, FreshStream(In, Level)) << "level " << Level << ", " << In.size() << " bytes";
  std::vector<Byte> Back;
  ASSERT_EQ(ZlibDecompress(Packed.data(), Packed.size(), Back, In.size()), TZlibInflateResult::Ok);
  EXPECT_EQ(Back, In);
}

TEST(ZlibCompressionTest, EachCallOnAThreadCompressesAsANewStreamWould) {
  struct TCall {
    std::size_t Size;
    int Level;
  };
  // The same level again (a reset stream), level changes, a large input
  // after small ones and an empty one between.
  const TCall Calls[] = {{10000, 6}, {10000, 6}, {300, 6}, {200000, 1}, {0, 9},
                         {5000, 9},  {5000, 0},  {70000, 6}, {1, 6}};
  unsigned Seed = 1;
  for (const TCall& Call : Calls) ExpectLikeAFreshStream(Sample(Call.Size, Seed++), Call.Level);
}

TEST(ZlibCompressionTest, AFailedCallLeavesTheNextOneSound) {
  const std::vector<Byte> In = Sample(20000, 7);
  ExpectLikeAFreshStream(In, 6);
  std::vector<Byte> Packed{1, 2, 3};
  EXPECT_FALSE(ZlibCompress(In.data(), In.size(), 10, Packed));
  EXPECT_TRUE(Packed.empty());
  EXPECT_FALSE(ZlibCompress(nullptr, 5, 6, Packed));
  ExpectLikeAFreshStream(In, 6);

  // Inflating: a damaged stream, one cut short and one over the maximum,
  // each left half-way, then sound streams inflate whole again.
  ASSERT_TRUE(ZlibCompress(In.data(), In.size(), 6, Packed));
  std::vector<Byte> Damaged = Packed;
  Damaged[Damaged.size() / 2] ^= 0x5A;
  std::vector<Byte> Back;
  EXPECT_EQ(ZlibDecompress(Damaged.data(), Damaged.size(), Back, In.size()), TZlibInflateResult::Corrupt);
  EXPECT_EQ(ZlibDecompress(Packed.data(), Packed.size() / 2, Back, In.size()), TZlibInflateResult::Corrupt);
  EXPECT_EQ(ZlibDecompress(Packed.data(), Packed.size(), Back, In.size() - 1), TZlibInflateResult::TooLarge);
  ExpectLikeAFreshStream(In, 6);
  ExpectLikeAFreshStream(Sample(20000, 8), 1);
}

TEST(ZlibCompressionTest, ThreadsCompressingAtOnceDoNotShareAStream) {
  std::vector<std::thread> Threads;
  std::vector<int> Failures(4, 0);
  for (int T = 0; T < 4; ++T) {
    Threads.emplace_back([T, &Failures] {
      for (unsigned I = 0; I < 30; ++I) {
        const std::vector<Byte> In = Sample(4000 + 997 * I, static_cast<unsigned>(T) * 100 + I);
        const int Level = static_cast<int>((I + static_cast<unsigned>(T)) % 3) * 4 + 1;
        std::vector<Byte> Packed;
        std::vector<Byte> Back;
        if (!ZlibCompress(In.data(), In.size(), Level, Packed) || Packed != FreshStream(In, Level) ||
            ZlibDecompress(Packed.data(), Packed.size(), Back, In.size()) != TZlibInflateResult::Ok || Back != In) {
          ++Failures[static_cast<std::size_t>(T)];
        }
      }
    });
  }
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace diridi
