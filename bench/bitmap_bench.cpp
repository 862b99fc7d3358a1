// Sparse and dense bitmaps over a million members: building the set, testing
// members and stepping through it as a filtered cursor does.
#include <benchmark/benchmark.h>

#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/foundation/containers/bitmap.h"
#include "engine/foundation/containers/sparse_bitmap.h"

namespace diridi {
namespace {

// Every loop below that reports items counts this many per pass over the set, or twice as many
// where a pass both sets and tests or probes two values per member.
constexpr Integer kMembers = 1000000;
constexpr Integer kMaxRecord = std::numeric_limits<Integer>::max();

// Arg 0: members every 3rd record of a 3-million-record table (clustered);
// arg 1: members scattered over the whole 2^31 - 1 range.
std::vector<Integer> Members(std::int64_t layout) {
  std::vector<Integer> members(kMembers);
  // The fixed seed gives each benchmark and each run the same scattered members.
  std::mt19937 rng(42);
  for (Integer i = 0; i < kMembers; ++i) {
    // Layout 0 gives 1, 4, 7 and so on up to 3 * 999999 + 1 = 2999998, in ascending order.
    // Otherwise the remainder lies in 0..2^31 - 2, so adding 1 stays within Integer and never
    // yields record 0. These draws come unsorted and may repeat, and a repeat sets the same bit
    // again.
    members[std::size_t(i)] = layout == 0 ? 3 * i + 1 : Integer(rng() % Cardinal(kMaxRecord)) + 1;
  }
  return members;
}

std::unique_ptr<TDIRIDISparseBitmap> Build(const std::vector<Integer>& members) {
  auto bitmap = std::make_unique<TDIRIDISparseBitmap>();
  for (Integer m : members) bitmap->SetBit(m);
  bitmap->SetBitCount(kMaxRecord);
  return bitmap;
}

// The members are made before the loop, but each iteration builds a new bitmap and frees it at the
// end of its scope, so allocation and release are part of the time.
void BM_SparseSetBit(benchmark::State& state) {
  const auto members = Members(state.range(0));
  for (auto _ : state) {
    auto bitmap = Build(members);
    benchmark::DoNotOptimize(bitmap.get());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kMembers);
}
BENCHMARK(BM_SparseSetBit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SparseBitSet(benchmark::State& state) {
  const auto members = Members(state.range(0));
  const auto bitmap = Build(members);
  for (auto _ : state) {
    Integer hits = 0;
    for (Integer m : members) hits += bitmap->BitSet(m);
    // The first pass finds each member. This one probes the record after it, which in layout 0 is
    // 3 * i + 2 and never a member, so there hits ends at exactly kMembers.
    for (Integer m : members) hits += bitmap->BitSet(m + 1);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * 2 * kMembers);
}
BENCHMARK(BM_SparseBitSet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SparseNextBitSet(benchmark::State& state) {
  const auto bitmap = Build(Members(state.range(0)));
  for (auto _ : state) {
    // Records start at 1, so 0 lies before the first possible member.
    Integer value = 0, seen = 0;
    while (bitmap->NextBitSet(value)) ++seen;
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kMembers);
}
BENCHMARK(BM_SparseNextBitSet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SparsePriorBitSet(benchmark::State& state) {
  const auto bitmap = Build(Members(state.range(0)));
  for (auto _ : state) {
    Integer value = kMaxRecord, seen = 0;
    while (bitmap->PriorBitSet(value)) ++seen;
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kMembers);
}
BENCHMARK(BM_SparsePriorBitSet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A filtered cursor moving a page of records at a time.
void BM_SparseNextBitsSet(benchmark::State& state) {
  const auto bitmap = Build(Members(state.range(0)));
  const Integer step = Integer(state.range(1));
  for (auto _ : state) {
    Integer value = 0, moves = 0;
    for (;;) {
      Integer count = 0;
      bitmap->NextBitsSet(value, count, step);
      // A move that covers fewer than step members has reached the end and is not counted. The
      // million members of layout 0 make 10000 full moves at step 100 and 100 at step 10000.
      if (count < step) break;
      ++moves;
    }
    benchmark::DoNotOptimize(moves);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kMembers);
}
BENCHMARK(BM_SparseNextBitsSet)->Args({0, 100})->Args({1, 100})->Args({0, 10000})
    ->Unit(benchmark::kMillisecond);

void BM_SparseAndBits(benchmark::State& state) {
  const auto a = Build(Members(0));
  auto members = Members(0);
  // Odd members move up to the next one and even members stay: 1 becomes 4, 4 stays, 7 becomes 10.
  // The second set is therefore the 500000 even members of the first, each set twice.
  for (Integer& m : members) m += 3 * (m % 2);  // half of them shared
  const auto b = Build(members);
  for (auto _ : state) {
    // AndBits changes its bitmap in place, so each iteration needs a fresh copy of the first set,
    // made while the clock is stopped.
    state.PauseTiming();
    TDIRIDISparseBitmap work;
    work.Assign(*a);
    state.ResumeTiming();
    work.AndBits(*b);
    benchmark::DoNotOptimize(work.RootNode());
  }
}
BENCHMARK(BM_SparseAndBits)->Unit(benchmark::kMillisecond);

void BM_DenseNextBitSet(benchmark::State& state) {
  // The highest bit set is 2999998, which fits within this size.
  TDIRIDIBitmap bitmap(3 * kMembers);
  for (Integer i = 0; i < kMembers; ++i) bitmap.SetBit(3 * i + 1);
  for (auto _ : state) {
    Integer value = 0, seen = 0;
    while (bitmap.NextBitSet(value)) ++seen;
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kMembers);
}
BENCHMARK(BM_DenseNextBitSet)->Unit(benchmark::kMillisecond);

// One bitmap serves all iterations and is not cleared, so from the second iteration on SetBit
// meets bits that are already set.
void BM_DenseSetAndTest(benchmark::State& state) {
  TDIRIDIBitmap bitmap(3 * kMembers);
  for (auto _ : state) {
    for (Integer i = 0; i < kMembers; ++i) bitmap.SetBit(3 * i + 1);
    Integer hits = 0;
    // Steps through exactly the bits set above, 1 to 2999998, so each test is a hit.
    for (Integer i = 1; i <= 3 * kMembers; i += 3) hits += bitmap.BitSet(i);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * 2 * kMembers);
}
BENCHMARK(BM_DenseSetAndTest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace diridi
