// Reading 96-byte records of a data file through its block cache: every
// read a hit, every read a miss (one record per read, or sixteen read
// ahead), from the in-memory database and from disk; beside the physical
// limit, a plain memory copy of the same bytes. Then every read a hit in a
// cache of 2^20 records, far larger than the processor's caches, read in
// physical order and in a random order, each beside a plain copy of the
// same records in the same order out of one array. Last, a disk table whose
// records lie in key order, read by key: a random record and the next few
// with read-ahead through a cache of an eighth of the table, so that most
// misses find a cached block within their window; at 10^4, 10^5 and 10^6
// records, beside the limit, a pread of the same records from the same
// file, so that a growth of the cost per read with the table shows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "bench/bench_ratios.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/data_file.h"
#include "engine/storage/table/tests/table_fakes.h"

namespace diridi {
namespace {

constexpr Integer kRecords = 4096;
constexpr Integer kRecordLength = 96;

// A table of kRecords records of one 70-byte string field.
struct TTable {
  TDIRIDIScopedEngineManager Manager{true};
  testing::TScratchDir Dir;
  testing::TFakeTableOwner Owner;
  std::unique_ptr<TDIRIDIDataFile> File;

  TTable(bool InMemory, Integer CacheRecords, Integer Records = kRecords) {
    Manager->SetMaxDataBufferSize(CacheRecords * kRecordLength);
    Manager->SetMaxDataBufferCount(std::max(CacheRecords, Manager->MaxDataBufferCount()));
    File = std::make_unique<TDIRIDIDataFile>(&Owner);
    File->SetInMemory(InMemory);
    File->SetFileName(InMemory ? AnsiString("Temp\\bench.dat") : OSPathToEnginePath(Dir.File("bench.dat")));
    File->SetExclusive(true);
    File->CreateFile();
    File->UpdateHeader(0, 0, 0, false, {}, "", 4096, 512, 0);
    File->SetFieldDefinitions({testing::MakeField(1, "Text", DIRIDI_STRING, 0, 69, 25)});
    File->WriteHeader(true);
    File->WriteFieldDefinitions();
    File->InitializeBuffers();
    for (Integer N = 1; N <= Records; ++N) {
      TDIRIDIBuffer* B = nullptr;
      File->GetBuffer(nullptr, 0, N, false, 0, B);
      std::memset(B->Buffer() + 26, 'a' + N % 26, 69);
      B->SetIsDirty(true);
      File->PutBuffer(B);
      if (N % 256 == 0) File->FlushBuffers();
    }
    File->FlushBuffers();
    File->WriteHeader(false);
    File->FreeBuffers();
    File->InitializeBuffers();
  }
};

// Reads records 1, 2, ... kRecords, 1, ... copying each out, as a cursor
// reading a table does. Args: in memory (1) or on disk (0), records the
// cache holds, records read ahead on a miss.
void BM_CachedRecordRead(benchmark::State& State) {
  const bool InMemory = State.range(0) != 0;
  TTable Table(InMemory, static_cast<Integer>(State.range(1)));
  testing::TFakeCursor Cursor(static_cast<Integer>(State.range(2)));
  std::vector<Byte> Out(kRecordLength);
  Integer N = 0;
  for (auto _ : State) {
    N = N % kRecords + 1;
    TDIRIDIBuffer* B = nullptr;
    Table.File->GetBuffer(&Cursor, 0, N, true, DIRIDI_DIRECTION_FORWARD, B);
    B->CopyToBuffer(Out.data());
    Table.File->PutBuffer(B);
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetBytesProcessed(State.iterations() * kRecordLength);
  State.counters["hits"] = Table.File->CacheHits();
  State.counters["misses"] = Table.File->CacheMisses();
}
// Every read a hit: the cache holds the whole table.
BENCHMARK(BM_CachedRecordRead)->ArgNames({"memory", "cache", "ahead"})->Args({1, kRecords, 1})->Args({0, kRecords, 1});
// Every read a miss: a cache of one record, no read-ahead.
BENCHMARK(BM_CachedRecordRead)->ArgNames({"memory", "cache", "ahead"})->Args({1, 1, 1})->Args({0, 1, 1});
// One miss in sixteen: sixteen records read ahead into a cache of 64.
BENCHMARK(BM_CachedRecordRead)->ArgNames({"memory", "cache", "ahead"})->Args({1, 64, 16})->Args({0, 64, 16});

// The limit: copying the same records out of one contiguous array.
void BM_MemoryCopyOfRecords(benchmark::State& State) {
  std::vector<Byte> Records(static_cast<std::size_t>(kRecords) * kRecordLength, 'r');
  std::vector<Byte> Out(kRecordLength);
  std::size_t N = 0;
  for (auto _ : State) {
    N = (N + 1) % kRecords;
    std::memcpy(Out.data(), Records.data() + N * kRecordLength, kRecordLength);
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetBytesProcessed(State.iterations() * kRecordLength);
}
BENCHMARK(BM_MemoryCopyOfRecords);

constexpr Integer kLargeRecords = Integer{1} << 20;

// The order of a large read: 1, 2, 3, ... (physical) or a fixed random
// permutation.
std::vector<Integer> LargeOrder(bool Random) {
  std::vector<Integer> Order(static_cast<std::size_t>(kLargeRecords));
  std::iota(Order.begin(), Order.end(), 1);
  if (Random) std::shuffle(Order.begin(), Order.end(), std::mt19937(20261214u));
  return Order;
}

// Every read a hit in an in-memory table of 2^20 records whose cache holds
// them all, warmed by one pass. Args: random order (1) or physical (0).
void BM_LargeCachedRecordRead(benchmark::State& State) {
  TTable Table(true, kLargeRecords, kLargeRecords);
  const std::vector<Integer> Order = LargeOrder(State.range(0) != 0);
  std::vector<Byte> Out(kRecordLength);
  for (const Integer N : Order) {
    TDIRIDIBuffer* B = nullptr;
    Table.File->GetBuffer(nullptr, 0, N, false, 0, B);
    Table.File->PutBuffer(B);
  }
  std::size_t I = 0;
  for (auto _ : State) {
    TDIRIDIBuffer* B = nullptr;
    Table.File->GetBuffer(nullptr, 0, Order[I], false, 0, B);
    B->CopyToBuffer(Out.data());
    Table.File->PutBuffer(B);
    benchmark::DoNotOptimize(Out.data());
    if (++I == Order.size()) I = 0;
  }
  State.SetBytesProcessed(State.iterations() * kRecordLength);
  State.counters["misses"] = Table.File->CacheMisses();  // the warming pass only
}
BENCHMARK(BM_LargeCachedRecordRead)->ArgName("random")->Arg(0)->Arg(1);

// The limit: the same records copied in the same order out of one array.
void BM_LargeMemoryCopyOfRecords(benchmark::State& State) {
  std::vector<Byte> Records(static_cast<std::size_t>(kLargeRecords) * kRecordLength, 'r');
  const std::vector<Integer> Order = LargeOrder(State.range(0) != 0);
  std::vector<Byte> Out(kRecordLength);
  std::size_t I = 0;
  for (auto _ : State) {
    std::memcpy(Out.data(), Records.data() + static_cast<std::size_t>(Order[I] - 1) * kRecordLength, kRecordLength);
    benchmark::DoNotOptimize(Out.data());
    if (++I == Order.size()) I = 0;
  }
  State.SetBytesProcessed(State.iterations() * kRecordLength);
}
BENCHMARK(BM_LargeMemoryCopyOfRecords)->ArgName("random")->Arg(0)->Arg(1);

// The reads by key: from a random record, three more after it, as a Find
// and a short scan in key order do.
std::vector<Integer> KeyOrderReads(Integer Records) {
  std::mt19937 Random(20270105u);
  std::vector<Integer> Reads;
  Reads.reserve(1 << 16);
  while (Reads.size() < (1u << 16)) {
    const Integer Start = 1 + static_cast<Integer>(Random() % static_cast<unsigned>(Records - 4));
    for (Integer Step = 0; Step < 4; ++Step) Reads.push_back(Start + Step);
  }
  return Reads;
}

// Args: records in the table (on disk); the cache holds an eighth of them
// and sixteen are read ahead on a miss.
void BM_KeyOrderedDiskRead(benchmark::State& State) {
  const auto Records = static_cast<Integer>(State.range(0));
  TTable Table(false, Records / 8, Records);
  testing::TFakeCursor Cursor(16);
  const std::vector<Integer> Reads = KeyOrderReads(Records);
  std::vector<Byte> Out(kRecordLength);
  const auto Read = [&](Integer N) {
    TDIRIDIBuffer* B = nullptr;
    Table.File->GetBuffer(&Cursor, 0, N, true, DIRIDI_DIRECTION_FORWARD, B);
    B->CopyToBuffer(Out.data());
    Table.File->PutBuffer(B);
    benchmark::DoNotOptimize(Out.data());
  };
  for (const Integer N : Reads) Read(N);  // the cache filled
  const Integer MissesBefore = Table.File->CacheMisses();
  std::size_t I = 0;
  for (auto _ : State) {
    Read(Reads[I]);
    if (++I == Reads.size()) I = 0;
  }
  State.counters["misses/read"] = static_cast<double>(Table.File->CacheMisses() - MissesBefore) /
                                  static_cast<double>(std::max<std::int64_t>(State.iterations(), 1));
  State.counters["capacity"] = Table.File->BufferCapacity();
}
BENCHMARK(BM_KeyOrderedDiskRead)->ArgName("records")->Arg(10000)->Arg(100000)->Arg(1000000);

// The limit: each read of the same sequence a pread of its record from
// the same file, through the operating system's page cache.
void BM_KeyOrderedPread(benchmark::State& State) {
  const auto Records = static_cast<Integer>(State.range(0));
  TTable Table(false, 64, Records);
  const int Handle = ::open(Table.Dir.File("bench.dat").c_str(), O_RDONLY);
  if (Handle < 0) {
    State.SkipWithError("the table's file does not open");
    return;
  }
  const LargeInt Header = Table.File->HeaderSize();
  const std::vector<Integer> Reads = KeyOrderReads(Records);
  std::vector<Byte> Out(kRecordLength);
  std::size_t I = 0;
  for (auto _ : State) {
    const off_t At = static_cast<off_t>(Header + LargeInt{Reads[I] - 1} * kRecordLength);
    if (::pread(Handle, Out.data(), kRecordLength, At) != kRecordLength) State.SkipWithError("short read");
    benchmark::DoNotOptimize(Out.data());
    if (++I == Reads.size()) I = 0;
  }
  ::close(Handle);
}
BENCHMARK(BM_KeyOrderedPread)->ArgName("records")->Arg(10000)->Arg(100000)->Arg(1000000);

}  // namespace
}  // namespace diridi

DIRIDI_BENCHMARK_MAIN_WITH_RATIOS({"BM_LargeCachedRecordRead", "BM_LargeMemoryCopyOfRecords"},
                                  {"BM_KeyOrderedDiskRead", "BM_KeyOrderedPread", true})
