// The memory of a repair that builds the indexes of a large table again,
// beside SQLite 3's REINDEX of the same rows in the same run.
//
// The table on disk: ID Integer (the unique primary index), and three
// strings of 100 characters, each with a secondary index; rows are added
// until the index file holds REPAIR_BENCH_INDEX_MIB MiB (512 by default).
// The engine's caches are set to REPAIR_BENCH_CACHE_MIB MiB each for data,
// index and blob pages (16 by default), SQLite's page cache to the same
// total. The figure that matters is the peak resident memory of the run
// above what was resident when it began, less the caches: a repair's
// memory must not grow with the index file (the mark: 64 MB).
//
//   BM_RepairRebuildingIndexes  RepairTable with ForceIndexRebuild, on an
//                               exclusive cursor
//   BM_SqliteReindex            REINDEX
//
// Each is run once (the tables are made before, outside the clock); the
// peak is read from the kernel's high-water mark, set back to the resident
// memory at the start of each run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_memory.h"
#include "bench/bench_ratios.h"
#include "bench/bench_scratch.h"
#include "bench/bench_sqlite.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"

namespace diridi {
namespace {

using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

constexpr Integer kTextLength = 100;

LargeInt EnvMiB(const char* Name, LargeInt Default) {
  const char* Value = std::getenv(Name);
  return Value != nullptr && std::atoll(Value) > 0 ? std::atoll(Value) : Default;
}

LargeInt IndexMiB() { return EnvMiB("REPAIR_BENCH_INDEX_MIB", 512); }
LargeInt CacheMiB() { return EnvMiB("REPAIR_BENCH_CACHE_MIB", 16); }

// The three strings of row I: distinct, in ascending order with I.
std::string Text(char Prefix, Integer I) {
  char Digits[16];
  std::snprintf(Digits, sizeof Digits, "%010d", I);
  std::string Value = std::string(1, Prefix) + Digits;
  Value.resize(kTextLength - 1, static_cast<char>('a' + I % 26));
  return Value;
}

struct TMemory {
  double PeakAboveStartMB = 0;
  double Seconds = 0;
};
TMemory gEngine;
TMemory gSqlite;
Integer gRows = 0;
double gIndexMiB = 0;

void UseCaches() {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  const auto Bytes = static_cast<Integer>(CacheMiB() << 20);
  Engine.SetMaxDataBufferSize(Bytes);
  Engine.SetMaxDataBufferCount(Bytes / 512);
  Engine.SetMaxIndexBufferSize(Bytes);
  Engine.SetMaxIndexBufferCount(Bytes / 4096);
  Engine.SetMaxBlobBufferSize(Bytes);
}

// The engine's table, filled until its index file is large enough.
TTestDatabase& EngineDatabase() {
  static TTestDatabase* Db = [] {
    auto* Made = new TTestDatabase(false);
    bench::RemoveScratchAtExit(*Made);
    UseCaches();
    {
      TTestTable Table(Made->Database(), "Big",
                       std::vector<TDIRIDIFieldDefinition>{
                           TestField("ID", DIRIDI_INTEGER), TestField("A", DIRIDI_STRING, kTextLength),
                           TestField("B", DIRIDI_STRING, kTextLength), TestField("C", DIRIDI_STRING, kTextLength)},
                       std::vector<TTestIndex>{TTestIndex{"", {"ID"}, true, false, {}, true},
                                               TTestIndex{"ByA", {"A"}, false, false, {}},
                                               TTestIndex{"ByB", {"B"}, false, false, {}},
                                               TTestIndex{"ByC", {"C"}, false, false, {}}});
    }
    const std::string IndexFile = Made->OSFile("Big.idx");
    const LargeInt Target = IndexMiB() << 20;
    TDIRIDICursor& Cursor = testing::NewCursor(Made->Database(), "Big", true);
    Cursor.OpenCursor(false, false);
    std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
    Integer I = 0;
    for (bool Full = false; !Full;) {
      for (Integer Batch = 0; Batch < 20000; ++Batch) {
        ++I;
        std::fill(Record.begin(), Record.end(), Byte{0});
        Cursor.PutField(1, Record.data(), &I, false, false);
        for (Word Field = 2; Field <= 4; ++Field) {
          const std::string Value = Text(static_cast<char>('a' + Field), I);
          Cursor.PutField(Field, Record.data(), Value.c_str(), false, false);
        }
        Cursor.AppendRecord(Record.data(), false, true, false, false, false);
      }
      Cursor.FlushBuffers(true, false, false, false, false);
      Full = static_cast<LargeInt>(std::filesystem::file_size(IndexFile)) >= Target;
    }
    delete &Cursor;
    gRows = I;
    gIndexMiB = static_cast<double>(std::filesystem::file_size(IndexFile)) / (1 << 20);
    return Made;
  }();
  return *Db;
}

void BM_RepairRebuildingIndexes(benchmark::State& State) {
  TTestDatabase& Db = EngineDatabase();
  for (auto _ : State) {
    TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "Big", true);
    const LargeInt Start = bench::ResetPeakKiB();
    const auto Began = std::chrono::steady_clock::now();
    const bool Valid = Cursor.RepairTable(false, false, false, false, true, false);
    gEngine.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
    gEngine.PeakAboveStartMB = static_cast<double>(bench::StatusKiB("VmHWM:") - Start) / 1024.0;
    delete &Cursor;
    if (!Valid) State.SkipWithError("the table did not repair clean");
  }
  State.counters["peak_MB_above_start"] = gEngine.PeakAboveStartMB;
  State.counters["index_MiB"] = gIndexMiB;
}

// SQLite's table of the same rows, in a file beside the engine's.
std::string SqliteFile() {
  static const std::string File = [] {
    const std::string Path = EngineDatabase().OSFile("big.sqlite");
    sqlite3* Db = nullptr;
    sqlite3_open(Path.c_str(), &Db);
    bench::Check(sqlite3_exec(Db,
                              "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF;"
                              "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b TEXT, c TEXT);"
                              "CREATE INDEX t_a ON t (a); CREATE INDEX t_b ON t (b); CREATE INDEX t_c ON t (c);"
                              "BEGIN",
                              nullptr, nullptr, nullptr),
                 Db);
    sqlite3_stmt* Insert = nullptr;
    bench::Check(sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &Insert, nullptr), Db);
    for (Integer I = 1; I <= gRows; ++I) {
      sqlite3_bind_int(Insert, 1, I);
      for (int Field = 2; Field <= 4; ++Field) {
        const std::string Value = Text(static_cast<char>('a' + Field), I);
        sqlite3_bind_text(Insert, Field, Value.c_str(), static_cast<int>(Value.size()), SQLITE_TRANSIENT);
      }
      bench::Check(sqlite3_step(Insert), Db);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    bench::Check(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), Db);
    sqlite3_close(Db);
    return Path;
  }();
  return File;
}

void BM_SqliteReindex(benchmark::State& State) {
  const std::string File = SqliteFile();
  for (auto _ : State) {
    sqlite3* Db = nullptr;
    sqlite3_open(File.c_str(), &Db);
    // The engine's three caches, as one page cache.
    const std::string Cache = "PRAGMA cache_size = -" + std::to_string(3 * (CacheMiB() << 10));
    bench::Check(sqlite3_exec(Db, Cache.c_str(), nullptr, nullptr, nullptr), Db);
    const LargeInt Start = bench::ResetPeakKiB();
    const auto Began = std::chrono::steady_clock::now();
    bench::Check(sqlite3_exec(Db, "REINDEX", nullptr, nullptr, nullptr), Db);
    gSqlite.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
    gSqlite.PeakAboveStartMB = static_cast<double>(bench::StatusKiB("VmHWM:") - Start) / 1024.0;
    sqlite3_close(Db);
  }
  State.counters["peak_MB_above_start"] = gSqlite.PeakAboveStartMB;
}

BENCHMARK(BM_RepairRebuildingIndexes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SqliteReindex)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void PrintMemory() {
  const double Caches = 3.0 * static_cast<double>(CacheMiB()) * 1.048576;
  std::printf("\n%d rows, index file %.0f MiB; caches %.1f MB (data, index and blob pages, %lld MiB each)\n", gRows,
              gIndexMiB, Caches, static_cast<long long>(CacheMiB()));
  std::printf("%-36s %14s %14s %14s %10s\n", "", "peak above", "above caches", "mark", "seconds");
  const auto Line = [&](const char* Name, const TMemory& M) {
    std::printf("%-36s %11.1f MB %11.1f MB %11.1f MB %10.1f\n", Name, M.PeakAboveStartMB, M.PeakAboveStartMB - Caches,
                64.0, M.Seconds);
  };
  Line("engine, repair rebuilding indexes", gEngine);
  Line("sqlite, REINDEX", gSqlite);
  if (gSqlite.PeakAboveStartMB > 0 && gSqlite.Seconds > 0) {
    std::printf("%-36s %11.2fx %14s %14s %9.2fx\n", "engine / sqlite", gEngine.PeakAboveStartMB / gSqlite.PeakAboveStartMB,
                "", "", gEngine.Seconds / gSqlite.Seconds);
  }
}

}  // namespace
}  // namespace diridi

int main(int argc, char** argv) {
  const int Result =
      diridi::bench::RunWithRatios(argc, argv, {{"BM_RepairRebuildingIndexes", "BM_SqliteReindex"}});
  diridi::PrintMemory();
  return Result;
}
