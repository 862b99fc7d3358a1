// A blob of 10^6 bytes written to and read from a blob file of the
// in-memory database (512-byte blocks, the engine's default cache limits),
// plain and compressed at level 6, beside a plain memcpy of the same bytes:
// the limit any blob write or read approaches.
//
//   BM_Memcpy            the yardstick
//   BM_BlobWrite/L       contents -> chain -> flushed to the file
//   BM_BlobReadCold/L    chain read through an emptied cache (file reads)
//   BM_BlobReadWarm/L    chain read from a cache that holds it
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/blob_buffer.h"
#include "engine/storage/table/blob_file.h"
#include "engine/storage/table/tests/table_fakes.h"

namespace diridi {
namespace {

constexpr Integer kBlobSize = 1000000;
constexpr Integer kBlockSize = 512;

// Text-like contents: compress about as well as a memo field does.
std::vector<Byte> BlobBytes() {
  std::vector<Byte> Bytes(static_cast<std::size_t>(kBlobSize));
  Cardinal Seed = 2463534242u;
  for (std::size_t I = 0; I < Bytes.size(); ++I) {
    Seed ^= Seed << 13;
    Seed ^= Seed >> 17;
    Seed ^= Seed << 5;
    Bytes[I] = static_cast<Byte>(Seed % 8 == 0 ? ' ' : 'a' + Seed % 26);
  }
  return Bytes;
}

struct TFixture {
  TDIRIDIScopedEngineManager Manager{true};
  testing::TFakeTableOwner Owner;
  // Lets a chain read ahead 64 blocks at a time.
  testing::TFakeCursor Cursor{64};
  std::unique_ptr<TDIRIDIBlobFile> File;
  TDIRIDIFieldDefinition Field;
  TDIRIDIBlobBuffer Blob{&Cursor};

  explicit TFixture(Byte Level) {
    Field.DataType = DIRIDI_BLOB;
    Field.Compression = Level;
    File = std::make_unique<TDIRIDIBlobFile>(&Owner);
    File->SetInMemory(true);
    File->SetFileName("Temp\\bench.blb");
    File->SetExclusive(true);
    File->SetBlobBlockSize(kBlockSize);
    File->CreateFile();
    File->WriteHeader(true);
    File->InitializeBuffers();
    Blob.SetFieldDefinition(&Field);
    const std::vector<Byte> Bytes = BlobBytes();
    Blob.SetSize(kBlobSize);
    std::memcpy(Blob.Buffer(), Bytes.data(), Bytes.size());
    Blob.WriteContents(*File);
    File->FlushBuffers();
    File->WriteHeader(false);
  }
};

void BM_Memcpy(benchmark::State& State) {
  const std::vector<Byte> From = BlobBytes();
  std::vector<Byte> Into(From.size());
  for (auto _ : State) {
    std::memcpy(Into.data(), From.data(), From.size());
    benchmark::DoNotOptimize(Into.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * int64_t{kBlobSize});
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

void BM_BlobWrite(benchmark::State& State) {
  TFixture F(static_cast<Byte>(State.range(0)));
  for (auto _ : State) {
    F.Blob.SetIsDirty(true);
    F.Blob.WriteContents(*F.File);
    F.File->FlushBuffers();
  }
  State.SetBytesProcessed(State.iterations() * int64_t{kBlobSize});
}
BENCHMARK(BM_BlobWrite)->Arg(0)->Arg(6)->Unit(benchmark::kMicrosecond);

void BM_BlobReadCold(benchmark::State& State) {
  TFixture F(static_cast<Byte>(State.range(0)));
  for (auto _ : State) {
    State.PauseTiming();
    F.File->FreeBuffers();
    State.ResumeTiming();
    if (!F.Blob.ReadContents(*F.File)) State.SkipWithError("chain changed");
  }
  State.SetBytesProcessed(State.iterations() * int64_t{kBlobSize});
}
BENCHMARK(BM_BlobReadCold)->Arg(0)->Arg(6)->Unit(benchmark::kMicrosecond);

void BM_BlobReadWarm(benchmark::State& State) {
  TFixture F(static_cast<Byte>(State.range(0)));
  GetEngineManager().SetMaxBlobBufferSize(4 * kBlobSize);  // room for the whole chain
  F.File->AdjustBuffers();
  F.Blob.ReadContents(*F.File);
  for (auto _ : State) {
    if (!F.Blob.ReadContents(*F.File)) State.SkipWithError("chain changed");
  }
  State.SetBytesProcessed(State.iterations() * int64_t{kBlobSize});
}
BENCHMARK(BM_BlobReadWarm)->Arg(0)->Arg(6)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace diridi
