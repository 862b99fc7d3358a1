// A table of 10^7 rows on disk in bounded memory: created, appended,
// found into and optimised with the engine's configured cache sizes (not
// the table's size), the process's peak resident memory printed after each
// step beside the table's size on disk.
//
// Rows as the other table benchmarks make them (bench_rows.h): ID Integer
// with a unique primary index, Name String(30) and Qty Integer with a
// secondary index each. The caches: 64 MiB for data and 64 MiB for
// indexes. The appends run in transactions of 10^4 rows (a transaction
// keeps its changed blocks in memory until it commits, so the batch bounds
// them); the finds look up 10^6 random IDs; the optimise rewrites the
// table in the order of the Name index.
//
//   BM_LargeTable/rows:N   the whole sequence once; counters per step:
//                          CPU seconds, peak RSS (MiB) and the files' size
//                          (MiB).
//
// Run it alone (it takes minutes and about 2 GiB of disk): the argument is
// the row count (10^7 by default; --benchmark_filter=rows:1000000 for a
// quicker pass).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

constexpr Integer kNameLength = 30;
constexpr Word kIDField = 1;
constexpr Word kNameField = 2;
constexpr Word kQtyField = 3;
constexpr Integer kBatch = 10000;
constexpr Integer kFinds = 1000000;
constexpr Integer kCacheBytes = 64 << 20;

double CpuSeconds() {
  timespec Now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) / 1e9;
}

double PeakRssMiB() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return static_cast<double>(Usage.ru_maxrss) / 1024.0;
}

double FilesMiB(TTestDatabase& Db, const std::string& Stem) {
  double Total = 0;
  for (const char* Extension : {".dat", ".idx", ".blb"}) {
    std::error_code Error;
    const auto Size = std::filesystem::file_size(Db.OSFile(Stem + Extension), Error);
    if (!Error) Total += static_cast<double>(Size);
  }
  return Total / (1024.0 * 1024.0);
}

void BM_LargeTable(benchmark::State& State) {
  const auto Rows = static_cast<Integer>(State.range(0));
  for (auto _ : State) {
    TTestDatabase Db(false);
    TDIRIDIEngineManager& Engine = GetEngineManager();
    Engine.SetMaxDataBufferSize(kCacheBytes);
    Engine.SetMaxIndexBufferSize(kCacheBytes);
    {
      TTestTable Made(Db.Database(), "Large",
                      std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER),
                                                          TestField("Name", DIRIDI_STRING, kNameLength),
                                                          TestField("Qty", DIRIDI_INTEGER)},
                      std::vector<TTestIndex>{TTestIndex{"", {"ID"}, true, false, {}, true},
                                              TTestIndex{"ByName", {"Name"}, false, false, {}},
                                              TTestIndex{"ByQty", {"Qty"}, false, false, {}}});
    }
    // The rows are made as they go in: the table, not a copy of its rows,
    // is what the memory bound is about.
    bench::TBenchRandom Random(2463534242u);
    const auto IDOf = [Rows](Integer I) {
      // A fixed permutation of 1..Rows: a multiplier prime to Rows.
      return static_cast<Integer>((static_cast<std::uint64_t>(I) * 7919u) % static_cast<std::uint64_t>(Rows)) + 1;
    };
    double Started = CpuSeconds();
    {
      TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "Large", true);
      std::unique_ptr<TDIRIDICursor> Owned(&Cursor);
      Cursor.OpenCursor(false, false);
      std::vector<Byte> Record(Cursor.RecordSize());
      std::string Name;
      for (Integer I = 0; I < Rows; ++I) {
        if (I % kBatch == 0) Db.Database().StartTransaction(false, {});
        Name.clear();
        const Cardinal Length = 8 + Random.Next() % (kNameLength - 7);
        for (Cardinal C = 0; C < Length; ++C) Name.push_back(static_cast<char>('a' + Random.Next() % 26));
        const Integer ID = IDOf(I);
        const auto Qty = static_cast<Integer>(Random.Next() % 10000);
        Cursor.InitRecord(Record.data());
        Cursor.PutField(kIDField, Record.data(), &ID, false, false);
        Cursor.PutField(kNameField, Record.data(), Name.c_str(), false, false);
        Cursor.PutField(kQtyField, Record.data(), &Qty, false, false);
        Cursor.AppendRecord(Record.data(), false, true, false, false, false);
        if (I % kBatch == kBatch - 1 || I == Rows - 1) Db.Database().CommitTransaction(true, true, false);
      }
      if (Cursor.TotalRecordCount() != Rows) State.SkipWithError("rows missing");
      State.counters["append_s"] = CpuSeconds() - Started;
      State.counters["append_rss_MiB"] = PeakRssMiB();
      State.counters["table_MiB"] = FilesMiB(Db, "Large");

      Started = CpuSeconds();
      Cursor.SetIndexPos(0);
      std::vector<Byte> Search(Cursor.RecordSize());
      std::vector<Byte> Found(Cursor.RecordSize());
      Integer Hits = 0;
      bench::TBenchRandom Picks(88172645u);
      for (Integer I = 0; I < kFinds; ++I) {
        const Integer ID = static_cast<Integer>(Picks.Next() % static_cast<Cardinal>(Rows)) + 1;
        Cursor.ClearRecord(Search.data());
        Cursor.PutField(kIDField, Search.data(), &ID, false, false);
        Hits += Cursor.Find(false, Search.data(), 0, false, 0, Found.data()) ? 1 : 0;
      }
      if (Hits != kFinds) State.SkipWithError("a row was not found");
      State.counters["find_us"] = (CpuSeconds() - Started) * 1e6 / kFinds;
      State.counters["find_rss_MiB"] = PeakRssMiB();
      Cursor.CloseCursor(false);
    }
    Started = CpuSeconds();
    {
      TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "Large", true);
      std::unique_ptr<TDIRIDICursor> Owned(&Cursor);
      if (Cursor.OptimizeTable("ByName", true, false) != Rows) State.SkipWithError("rows lost");
    }
    State.counters["optimize_s"] = CpuSeconds() - Started;
    State.counters["optimize_rss_MiB"] = PeakRssMiB();
    State.counters["optimized_MiB"] = FilesMiB(Db, "Large");
  }
}
BENCHMARK(BM_LargeTable)->ArgName("rows")->Arg(10000000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace diridi
