// Whole-file copies of a 16 MiB file of the in-memory database: plain,
// compressed at levels 1 and 6, and the expansion of a compressed copy.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/storage/engine/engine_hooks.h"
#include "engine/storage/engine/error_context.h"
#include "engine/storage/files/file_copy.h"
#include "engine/storage/files/file_registry.h"

namespace diridi {
namespace {

constexpr Integer kFileSize = 16 << 20;

// Table-like data: runs of repeated field bytes with a varying key.
std::vector<Byte> TableLikeBytes() {
  // The seed is fixed, so every run copies identical bytes and timings stay comparable.
  std::vector<Byte> Bytes(static_cast<std::size_t>(kFileSize));
  Cardinal Seed = 2463534242u;
  for (std::size_t I = 0; I < Bytes.size(); ++I) {
    // A xorshift step: a seed of zero would stay zero for ever, so the starting value must be
    // nonzero.
    Seed ^= Seed << 13;
    Seed ^= Seed >> 17;
    Seed ^= Seed << 5;
    // Each 128-byte record opens with 16 pseudo-random bytes; the other 112 depend only on the
    // position, so they repeat in every record. At I = 144, I % 128 is 16 and the byte is 'A' + 16
    // = 'Q'.
    Bytes[I] = (I % 128 < 16) ? static_cast<Byte>(Seed) : static_cast<Byte>('A' + I % 128 % 26);
  }
  return Bytes;
}

struct TFixture {
  TDIRIDIErrorContext Errors;
  // Hooks is built from Errors, so Errors must stay declared above it.
  TDIRIDIEngineHooks Hooks{Errors};
  TDIRIDIFileRegistry Memory{true};
  TDIRIDIFile* Source = nullptr;
  Integer SourceHandle = 0;

  TFixture() {
    SourceHandle = Memory.CreateFile("Temp\\source.dat", Source, false, false);
    const std::vector<Byte> Bytes = TableLikeBytes();
    Source->Write(SourceHandle, Bytes.data(), kFileSize);
  }
  // The body runs before the members are destroyed, so Memory still exists when Source is closed.
  ~TFixture() { Memory.CloseFile(Source, SourceHandle); }
};

void BM_CopyToFile(benchmark::State& State) {
  TFixture F;
  const Byte Level = static_cast<Byte>(State.range(0));
  for (auto _ : State) {
    if (CopyToFile(F.Hooks, F.Source, F.SourceHandle, F.Memory, "Temp\\copy.dat", Level, {}) != 0) {
      State.SkipWithError("copy failed");
      break;
    }
  }
  // Counts uncompressed bytes at each level, so the rates compare directly.
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_CopyToFile)->Arg(0)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_CopyFromCompressedFile(benchmark::State& State) {
  TFixture F;
  const Byte Level = static_cast<Byte>(State.range(0));
  // Packing happens once, before the timed loop, so only the expansion is measured.
  if (CopyToFile(F.Hooks, F.Source, F.SourceHandle, F.Memory, "Temp\\packed.dat", Level, {}) != 0) {
    State.SkipWithError("copy failed");
    return;
  }
  TDIRIDIFile* Target = nullptr;
  const Integer TargetHandle = F.Memory.CreateFile("Temp\\target.dat", Target, false, false);
  for (auto _ : State) {
    if (CopyFromFile(F.Hooks, Target, TargetHandle, F.Memory, "Temp\\packed.dat", {}) != 0) {
      State.SkipWithError("copy back failed");
      break;
    }
  }
  // A failed copy breaks out of the loop rather than returning, so Target is closed on that path
  // too.
  F.Memory.CloseFile(Target, TargetHandle);
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_CopyFromCompressedFile)->Arg(0)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace diridi
