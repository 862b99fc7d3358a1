// Index keys: encoding field values into key bytes, and packing a page's
// keys into its key area and unpacking them again, for each leaf scheme.
// Figures are keys per second; beside each stands a plain memcpy of the same
// bytes (the entries of the page, or the stored values), the limit no
// packing can beat.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/index_page_format.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

constexpr Integer kPageSize = 4096;
constexpr Integer kAreaSize = kPageSize - IndexPageHeaderSize;
// A customer-name index: presence byte, a 30-character name, non-unique so
// 4 record-ID bytes follow.
constexpr Word kKeySize = 1 + 31 + 4;

// The page's entries: sorted names that share prefixes, as a name index
// holds them, with as many keys as an uncompressed leaf takes (so every
// scheme packs the same keys).
std::vector<Byte> PageEntries(Integer& Count) {
  const char* First[] = {"Anderson", "Baker", "Carter", "Dawson", "Ellis", "Foster"};
  std::vector<std::string> Names;
  std::mt19937 Random(5);
  Count = kAreaSize / (kKeySize + 4);
  for (Integer I = 0; I < Count; ++I)
    Names.push_back(std::string(First[Random() % 6]) + " " + std::to_string(1000 + Random() % 9000));
  std::sort(Names.begin(), Names.end());
  std::vector<Byte> Entries(static_cast<size_t>(Count) * KeyEntrySize(kKeySize), 0);
  for (Integer I = 0; I < Count; ++I) {
    Byte* Entry = &Entries[static_cast<size_t>(I) * KeyEntrySize(kKeySize)];
    Entry[0] = 1;
    std::memcpy(Entry + 1, Names[I].data(), Names[I].size());
    IntegerToKey(I + 1, Entry + kKeySize - 4);
    PutInt32LE(Entry + EntryNumberOffset(kKeySize), I + 1);
  }
  return Entries;
}

TDIRIDIKeyParams Params(benchmark::State& State) {
  return {kKeySize, false, static_cast<Byte>(State.range(0)), false};
}

void BM_PackLeaf(benchmark::State& State) {
  Integer Count = 0;
  std::vector<Byte> Entries = PageEntries(Count);
  std::vector<Byte> Area(kAreaSize);
  const TDIRIDIKeyParams P = Params(State);
  Integer Used = 0;
  for (auto _ : State) {
    Used = PackKeys(P, DIRIDI_LEAF_PAGE, Entries.data(), Count, Area.data(), kAreaSize);
    benchmark::DoNotOptimize(Area.data());
  }
  State.SetItemsProcessed(State.iterations() * Count);
  State.counters["packed_bytes"] = Used;
}

void BM_UnpackLeaf(benchmark::State& State) {
  Integer Count = 0;
  std::vector<Byte> Entries = PageEntries(Count);
  std::vector<Byte> Area(kAreaSize);
  const TDIRIDIKeyParams P = Params(State);
  PackKeys(P, DIRIDI_LEAF_PAGE, Entries.data(), Count, Area.data(), kAreaSize);
  Integer Packed = 0;
  for (auto _ : State) {
    if (!UnpackKeys(P, DIRIDI_LEAF_PAGE, Count, Area.data(), kAreaSize, Entries.data(), Packed))
      State.SkipWithError("page did not unpack");
    benchmark::DoNotOptimize(Entries.data());
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

// The limit: copying the page's entries as they are.
void BM_MemcpyEntries(benchmark::State& State) {
  Integer Count = 0;
  const std::vector<Byte> Entries = PageEntries(Count);
  std::vector<Byte> Copy(Entries.size());
  for (auto _ : State) {
    std::memcpy(Copy.data(), Entries.data(), Entries.size());
    benchmark::DoNotOptimize(Copy.data());
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

// Encoding stored values of one type into key parts, 1024 at a time.
void FieldToKeys(benchmark::State& State, Byte DataType, Integer DataSize, bool CaseInsensitive) {
  constexpr int kValues = 1024;
  std::vector<Byte> Stored(static_cast<size_t>(kValues) * DataSize);
  std::mt19937 Random(9);
  for (Byte& B : Stored) B = static_cast<Byte>('a' + Random() % 26);
  if (DataType == DIRIDI_STRING) {
    for (int I = 0; I < kValues; ++I) Stored[static_cast<size_t>(I) * DataSize + DataSize / 2] = 0;
  }
  const Integer PartSize = 1 + GetFieldKeySize(DataType, DataSize);
  std::vector<Byte> Keys(static_cast<size_t>(kValues) * PartSize);
  for (auto _ : State) {
    for (int I = 0; I < kValues; ++I)
      FieldToKey(DataType, DataSize, &Stored[static_cast<size_t>(I) * DataSize],
                 &Keys[static_cast<size_t>(I) * PartSize], 0, CaseInsensitive);
    benchmark::DoNotOptimize(Keys.data());
  }
  State.SetItemsProcessed(State.iterations() * kValues);
}

void MemcpyValues(benchmark::State& State, Integer DataSize) {
  constexpr int kValues = 1024;
  const std::vector<Byte> Stored(static_cast<size_t>(kValues) * DataSize, 7);
  std::vector<Byte> Keys(static_cast<size_t>(kValues) * (DataSize + 1));
  for (auto _ : State) {
    for (int I = 0; I < kValues; ++I)
      std::memcpy(&Keys[static_cast<size_t>(I) * (DataSize + 1) + 1], &Stored[static_cast<size_t>(I) * DataSize],
                  static_cast<size_t>(DataSize));
    benchmark::DoNotOptimize(Keys.data());
  }
  State.SetItemsProcessed(State.iterations() * kValues);
}

void BM_IntegerToKeys(benchmark::State& State) { FieldToKeys(State, DIRIDI_INTEGER, 4, false); }
void BM_FloatToKeys(benchmark::State& State) { FieldToKeys(State, DIRIDI_FLOAT, 8, false); }
void BM_StringToKeys(benchmark::State& State) { FieldToKeys(State, DIRIDI_STRING, 31, false); }
void BM_StringToKeysCaseInsensitive(benchmark::State& State) { FieldToKeys(State, DIRIDI_STRING, 31, true); }
void BM_MemcpyValues4(benchmark::State& State) { MemcpyValues(State, 4); }
void BM_MemcpyValues8(benchmark::State& State) { MemcpyValues(State, 8); }
void BM_MemcpyValues31(benchmark::State& State) { MemcpyValues(State, 31); }

// Argument: the key compression type (0 none, 1 duplicate, 2 trailing, 3 both).
BENCHMARK(BM_PackLeaf)->DenseRange(0, 3);
BENCHMARK(BM_UnpackLeaf)->DenseRange(0, 3);
BENCHMARK(BM_MemcpyEntries);
BENCHMARK(BM_IntegerToKeys);
BENCHMARK(BM_MemcpyValues4);
BENCHMARK(BM_FloatToKeys);
BENCHMARK(BM_MemcpyValues8);
BENCHMARK(BM_StringToKeys);
BENCHMARK(BM_StringToKeysCaseInsensitive);
BENCHMARK(BM_MemcpyValues31);

}  // namespace
}  // namespace diridi
