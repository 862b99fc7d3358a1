/*
 * Checks the flat bitmap by fixed cases at its edges and by comparison with a slow model that
 * answers the same questions one number at a time. The randomised tests fill bitmap and model with
 * the same bits, run the same search or set operation on both, and compare return value, position,
 * count and contents. Seeds are fixed, so a failing combination comes back on the next run.
 * Numbers run from 1 to the bit count, and a search starts beside the value it is given, never on
 * it.
 */
#include "engine/foundation/containers/bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/foundation/exceptions.h"

namespace diridi {
namespace {

// Brute-force answers over a vector of bools indexed 1..n.
struct Model {
  std::vector<bool> Bits;  // [0] unused
  // Slot 0 is counted in the vector's size, so a model filled for 0 numbers has size 1 and count
  // 0.
  Integer Count() const { return Integer(Bits.size()) - 1; }
  bool At(Integer v) const { return v >= 1 && v <= Count() && Bits[std::size_t(v)]; }

  // A negative start is lifted to 0, so the scan begins at 1. When nothing is found, value keeps
  // what the caller passed, and the tests hold the bitmap to that as well.
  bool Next(Integer& value, bool set) const {
    for (Integer v = std::max(value, 0) + 1; v <= Count(); ++v) {
      if (At(v) == set) {
        value = v;
        return true;
      }
    }
    return false;
  }
  bool Prior(Integer& value, bool set) const {
    // A start past the end is cut to the count: with 70 numbers, 72 begins at 70. A start of 1 or
    // less gives no round at all.
    for (Integer v = std::min(value - 1, Count()); v >= 1; --v) {
      if (At(v) == set) {
        value = v;
        return true;
      }
    }
    return false;
  }
  // The limit applies to the running total, not to this call: with count 3 and max 5 at most two
  // more members are taken, and with max 2 none, which returns false and leaves both arguments
  // alone. Otherwise value ends on the last member counted.
  bool NextCount(Integer& value, Integer& count, Integer max) const {
    bool any = false;
    Integer v = value;
    while (count < max && Next(v, true)) {
      ++count;
      value = v;
      any = true;
    }
    return any;
  }
  bool PriorCount(Integer& value, Integer& count, Integer max) const {
    bool any = false;
    Integer v = value;
    while (count < max && Prior(v, true)) {
      ++count;
      value = v;
      any = true;
    }
    return any;
  }
};

void Fill(TDIRIDIBitmap& bitmap, Model& model, Integer count, std::mt19937& rng, int density) {
  bitmap.SetBitCount(count);
  model.Bits.assign(std::size_t(count) + 1, false);
  for (Integer v = 1; v <= count; ++v) {
    // The remainder is 0 to 99, so density 0 sets nothing and density 100 sets every number.
    if (int(rng() % 100) < density) {
      bitmap.SetBit(v);
      model.Bits[std::size_t(v)] = true;
    }
  }
}

void ExpectSame(const TDIRIDIBitmap& bitmap, const Model& model) {
  ASSERT_EQ(bitmap.BitCount(), model.Count());
  Integer total = 0;
  // The loop goes one past each end, so 0 and count + 1 must read as clear.
  for (Integer v = 0; v <= model.Count() + 1; ++v) {
    ASSERT_EQ(bitmap.BitSet(v), model.At(v)) << "bit " << v;
    total += model.At(v);
  }
  EXPECT_EQ(bitmap.TotalBitsSet(), total);
}

TEST(Bitmap, BitCountGrowsInQuantaAndNewBitsAreClear) {
  TDIRIDIBitmap bitmap;
  EXPECT_EQ(bitmap.Capacity(), 0);
  // Words are the bits divided by 32, rounded up, and capacity moves in steps of 8 words: 257 bits
  // need 9 words, hence 16. The last two rows show that shrinking keeps the capacity.
  const struct {
    Integer Bits, Words, Capacity;
  } steps[] = {{1, 1, 8}, {32, 1, 8}, {33, 2, 8}, {256, 8, 8}, {257, 9, 16}, {40, 2, 16}, {0, 0, 16}};
  for (const auto& s : steps) {
    bitmap.SetBitCount(s.Bits);
    EXPECT_EQ(bitmap.WordCount(), s.Words) << s.Bits;
    EXPECT_EQ(bitmap.Capacity(), s.Capacity) << s.Bits;
    if (s.Bits > 0) bitmap.SetBits();
  }
  // Shrinking dropped the bits above the count: growing again shows them clear.
  bitmap.SetBitCount(40);
  bitmap.SetBits();
  bitmap.SetBitCount(35);
  bitmap.SetBitCount(300);
  EXPECT_EQ(bitmap.TotalBitsSet(), 35);
  Integer v = 0;
  EXPECT_TRUE(bitmap.NextBitClear(v));
  EXPECT_EQ(v, 36);
  EXPECT_THROW(bitmap.SetBitCount(-1), EDIRIDIError);
}

TEST(Bitmap, GrowingKeepsTheBitsAndCopiesAreIndependent) {
  TDIRIDIBitmap bitmap(256);
  for (Integer v : {1, 33, 200, 256}) bitmap.SetBit(v);
  bitmap.SetBitCount(100000);  // from the first quantum into a larger store
  bitmap.SetBit(99999);
  std::vector<Integer> seen;
  // The search itself moves v on to the member found, so the loop needs no step.
  for (Integer v = 0; bitmap.NextBitSet(v);) seen.push_back(v);
  EXPECT_EQ(seen, std::vector<Integer>({1, 33, 200, 256, 99999}));

  TDIRIDIBitmap small(10), copyOfSmall, copyOfLarge;
  small.SetBit(4);
  copyOfSmall = small;
  copyOfLarge = bitmap;
  // The originals change only after the copies are taken; storage held in common would show the
  // cleared bits in the copies.
  small.ClearBit(4);
  bitmap.ClearBit(99999);
  EXPECT_TRUE(copyOfSmall.BitSet(4));
  EXPECT_TRUE(copyOfLarge.BitSet(99999));
  EXPECT_EQ(copyOfLarge.TotalBitsSet(), 5);
}

TEST(Bitmap, SingleBitsOutsideTheCountAreRefusedNotWritten) {
  TDIRIDIBitmap bitmap(40);
  EXPECT_THROW(bitmap.SetBit(0), EDIRIDIError);
  EXPECT_THROW(bitmap.SetBit(41), EDIRIDIError);
  EXPECT_FALSE(bitmap.BitSet(-5));
  EXPECT_FALSE(bitmap.BitSet(1000));
  // Clearing outside the count is silently ignored, whereas setting there throws.
  bitmap.ClearBit(1000);
  bitmap.SetBit(40);
  EXPECT_TRUE(bitmap.BitSet(40));
  bitmap.ClearBit(40);
  EXPECT_EQ(bitmap.TotalBitsSet(), 0);
}

TEST(Bitmap, FullMapHasNoClearBitAboveTheCount) {
  // 100 bits take 4 words, or 128 positions, so the search must not report one of the 28 spare
  // positions as a clear bit.
  TDIRIDIBitmap bitmap(100);
  bitmap.SetBits();
  Integer v = 0;
  EXPECT_FALSE(bitmap.NextBitClear(v));
  EXPECT_EQ(bitmap.TotalBitsSet(), 100);
}

TEST(Bitmap, PriorSearchFromPastTheEndFindsTheHighestBit) {
  TDIRIDIBitmap bitmap(70);
  bitmap.SetBit(3);
  bitmap.SetBit(70);
  // The search looks strictly below its start, so one past the count is needed to reach bit 70
  // itself.
  Integer v = bitmap.BitCount() + 1;
  ASSERT_TRUE(bitmap.PriorBitSet(v));
  EXPECT_EQ(v, 70);
  v = 1;
  EXPECT_FALSE(bitmap.PriorBitSet(v));
  v = 3;
  EXPECT_FALSE(bitmap.PriorBitSet(v));
  v = 71;
  ASSERT_TRUE(bitmap.PriorBitClear(v));
  EXPECT_EQ(v, 69);
}

TEST(Bitmap, SearchesAgreeWithBruteForce) {
  std::mt19937 rng(1234);
  // The sizes sit on and around the word edges at 32 and 64 and the 256 bits of the first capacity
  // step, with 0 for the empty map.
  for (Integer count : {0, 1, 31, 32, 33, 63, 64, 65, 100, 255, 256, 257, 300}) {
    for (int density : {0, 3, 50, 97, 100}) {
      TDIRIDIBitmap bitmap;
      Model model;
      Fill(bitmap, model, count, rng, density);
      ExpectSame(bitmap, model);
      for (Integer start = -1; start <= count + 2; ++start) {
        for (bool set : {true, false}) {
          Integer a = start, b = start;
          bool ra = set ? bitmap.NextBitSet(a) : bitmap.NextBitClear(a);
          bool rb = model.Next(b, set);
          ASSERT_EQ(ra, rb) << "next " << set << " from " << start << " of " << count;
          // Compared after a failed search too, so a miss must leave the position unchanged.
          ASSERT_EQ(a, b) << "next " << set << " from " << start << " of " << count;
          a = b = start;
          ra = set ? bitmap.PriorBitSet(a) : bitmap.PriorBitClear(a);
          rb = model.Prior(b, set);
          ASSERT_EQ(ra, rb) << "prior " << set << " from " << start << " of " << count;
          ASSERT_EQ(a, b) << "prior " << set << " from " << start << " of " << count;
        }
        for (Integer max : {0, 1, 2, 5, 33, 1000}) {
          // Starting at 3 covers a total already at or above the limits 0, 1 and 2, where nothing
          // may be added.
          for (Integer initial : {0, 3}) {
            Integer a = start, b = start, ca = initial, cb = initial;
            ASSERT_EQ(bitmap.NextBitsSet(a, ca, max), model.NextCount(b, cb, max));
            ASSERT_EQ(a, b) << "next count " << max << " from " << start;
            ASSERT_EQ(ca, cb) << "next count " << max << " from " << start;
            a = b = start;
            ca = cb = initial;
            ASSERT_EQ(bitmap.PriorBitsSet(a, ca, max), model.PriorCount(b, cb, max));
            ASSERT_EQ(a, b) << "prior count " << max << " from " << start;
            ASSERT_EQ(ca, cb) << "prior count " << max << " from " << start;
          }
        }
      }
    }
  }
}

TEST(Bitmap, SetOperationsAgreeWithBruteForce) {
  std::mt19937 rng(99);
  enum Op { And, Or, Xor, Not, Set, Clear, Assign };
  for (Op op : {And, Or, Xor, Not, Set, Clear, Assign}) {
    for (Integer count : {1, 31, 32, 45, 64, 100}) {
      // Sources as long as the target, and longer: only bits 1..count count.
      for (Integer sourceCount : {count, count + 40}) {
        TDIRIDIBitmap target, source;
        Model mt, ms;
        Fill(target, mt, count, rng, 50);
        Fill(source, ms, sourceCount, rng, 50);
        Model expected = mt;
        for (Integer v = 1; v <= count; ++v) {
          bool a = mt.At(v), b = ms.At(v);
          bool r = op == And ? (a && b) : op == Or ? (a || b) : op == Xor ? (a != b)
                 : op == Not ? !a : op == Set ? true : op == Clear ? false : b;
          expected.Bits[std::size_t(v)] = r;
        }
        switch (op) {
          case And: target.AndBits(source); break;
          case Or: target.OrBits(source); break;
          case Xor: target.XorBits(source); break;
          case Not: target.NotBits(); break;
          case Set: target.SetBits(); break;
          case Clear: target.ClearBits(); break;
          case Assign:
            target.Assign(source);
            // Assign also takes over the source's bit count, so the whole source model is
            // expected, not just its first count numbers.
            expected = ms;
            break;
        }
        // A fatal assertion in ExpectSame leaves only that helper, and its message knows nothing
        // of the operation; the trace adds it.
        SCOPED_TRACE(testing::Message() << "op " << op << " count " << count << " source "
                                        << sourceCount);
        ExpectSame(target, expected);
        // Nothing leaks above the count into a later growth.
        Integer v = target.BitCount();
        EXPECT_FALSE(target.NextBitSet(v));
        // v still holds the old count, because the search above found nothing.
        target.SetBitCount(v + 64);
        EXPECT_FALSE(target.NextBitSet(v)) << "a bit above the old count shows after growing";
      }
    }
  }
}

TEST(Bitmap, ShorterSourceCountsAsClearBeyondItsEnd) {
  TDIRIDIBitmap target(64), source(10);
  target.SetBits();
  source.SetBits();
  TDIRIDIBitmap ored;
  // Copied before AndBits cuts the target down to 10 members, so the OR and XOR checks start from
  // all 64.
  ored.Assign(target);
  target.AndBits(source);
  EXPECT_EQ(target.TotalBitsSet(), 10);
  ored.OrBits(source);
  EXPECT_EQ(ored.TotalBitsSet(), 64);
  // The source's 10 members cancel the lowest 10 of 64, leaving 54.
  ored.XorBits(source);
  EXPECT_EQ(ored.TotalBitsSet(), 54);
}

}  // namespace
}  // namespace diridi
