// The byte comparison of a key's source spans.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cursor/editing/record_keys.h"

namespace diridi {
namespace {

// Every length up to a few words, the bytes alike or apart at one place
// (first, last, in the overlap of the two half words, past a word).
TEST(RecordKeysTest, SameBytesTellsEveryDifferingByte) {
  for (std::size_t Count = 0; Count <= 40; ++Count) {
    std::vector<Byte> First(Count + 2);
    for (std::size_t I = 0; I < First.size(); ++I) First[I] = static_cast<Byte>(I * 37 + 1);
    std::vector<Byte> Second = First;
    // Bytes around the span do not count.
    Second.front() ^= 0xFF;
    Second.back() ^= 0xFF;
    EXPECT_TRUE(SameBytes(First.data() + 1, Second.data() + 1, Count)) << Count;
    for (std::size_t At = 0; At < Count; ++At) {
      std::vector<Byte> Changed = Second;
      Changed[At + 1] ^= 0x01;
      EXPECT_FALSE(SameBytes(First.data() + 1, Changed.data() + 1, Count)) << Count << " at " << At;
    }
  }
}

TEST(RecordKeysTest, SameKeySpansNeedsEverySpanAlike) {
  const std::vector<Byte> First = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<Byte> Second = First;
  Second[6] = 0;  // between the spans
  const TKeySourceSpan Spans[] = {{1, 4}, {8, 3}};
  EXPECT_TRUE(SameKeySpans(Spans, Spans + 2, First.data(), Second.data()));
  Second[10] = 0;
  EXPECT_FALSE(SameKeySpans(Spans, Spans + 2, First.data(), Second.data()));
  EXPECT_TRUE(SameKeySpans(Spans, Spans + 1, First.data(), Second.data()));
  EXPECT_TRUE(SameKeySpans(Spans, Spans, First.data(), Second.data()));
}

}  // namespace
}  // namespace diridi
