// The engine's compression hook (default zlib) on 16 MiB: compressing and
// inflating text-like data and random data at the levels callers use.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

// Two inputs, each built on first use and then shared by later runs, are fed to a packing loop and
// an unpacking loop. Each run creates its own scoped engine manager and takes the compression
// level, 1, 6 or 9, from the benchmark argument. Both directions count uncompressed bytes as
// processed, so their throughput figures compare directly.
constexpr std::size_t kSize = 16u << 20;

const std::vector<Byte>& TextLikeData() {
  static const std::vector<Byte> Data = [] {
    static const char* Words[] = {"customer ", "order ",  "amount ", "store ",  "Norvale ",
                                  "12.50\t",   "2024-06-15\t", "sales ", "report ", "\r\n"};
    std::vector<Byte> V;
    V.reserve(kSize);
    // The fixed seed gives the same words in the same order on every run, which keeps ratios and
    // timings comparable.
    std::mt19937 Gen(11);
    while (V.size() < kSize) {
      // The size test is repeated here so that the last word is cut off where needed and the data
      // ends at exactly kSize bytes.
      for (const char* P = Words[Gen() % 10]; *P && V.size() < kSize; ++P) {
        V.push_back(static_cast<Byte>(*P));
      }
    }
    return V;
  }();
  return Data;
}

const std::vector<Byte>& RandomData() {
  static const std::vector<Byte> Data = [] {
    std::vector<Byte> V(kSize);
    std::mt19937 Gen(13);
    for (Byte& B : V) B = static_cast<Byte>(Gen());
    return V;
  }();
  return Data;
}

void Compress(benchmark::State& State, const std::vector<Byte>& In) {
  TDIRIDIScopedEngineManager Scope;
  const Byte Level = static_cast<Byte>(State.range(0));
  // Declared outside the loop because the ratio below needs the packed size left by the last
  // iteration.
  std::vector<Byte> Out;
  for (auto _ : State) {
    Scope->Compress(In.data(), static_cast<Integer>(In.size()), Level, Out);
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                          static_cast<int64_t>(In.size()));
  // Packed size over original size: 4 MiB left of 16 MiB gives 0.25, and a value above 1 means the
  // data grew.
  State.counters["ratio"] = static_cast<double>(Out.size()) / static_cast<double>(In.size());
}

void Decompress(benchmark::State& State, const std::vector<Byte>& In) {
  TDIRIDIScopedEngineManager Scope;
  const Byte Level = static_cast<Byte>(State.range(0));
  std::vector<Byte> Packed;
  // Packing happens once, before the timed loop. The level therefore shapes only the input of
  // Decompress, which is not told the level.
  Scope->Compress(In.data(), static_cast<Integer>(In.size()), Level, Packed);
  std::vector<Byte> Out;
  for (auto _ : State) {
    Scope->Decompress(Packed.data(), static_cast<Integer>(Packed.size()), Out,
                      static_cast<Integer>(In.size()));
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                          static_cast<int64_t>(In.size()));
}

void BM_CompressText(benchmark::State& State) { Compress(State, TextLikeData()); }
void BM_CompressRandom(benchmark::State& State) { Compress(State, RandomData()); }
void BM_DecompressText(benchmark::State& State) { Decompress(State, TextLikeData()); }
void BM_DecompressRandom(benchmark::State& State) { Decompress(State, RandomData()); }

BENCHMARK(BM_CompressText)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressRandom)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressText)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressRandom)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace diridi
