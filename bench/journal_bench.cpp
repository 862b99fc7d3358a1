// The cost of the rollback journal on appends: rows appended one change at a
// time (each its own commit) to a shared table on disk with a primary key
// and two secondary indexes, with the journal on and off, beside SQLite
// appending the same rows in autocommit INSERTs to a file database in its
// default rollback-journal mode (journal_mode DELETE). Both without forced
// writes (synchronous OFF; the engine without ForceBufferFlush), and both
// with every commit on the disk (ForceBufferFlush beside synchronous FULL).
//
// The forced runs wait on the disk rather than compute, so the ratios at
// the end are given in wall-clock time per row as well as in CPU time.
//
// Run: build/<dir>/bench/journal_bench (in a build without sanitizers for
// figures; JOURNAL_BENCH_ROWS sets the rows per unforced run).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/journal/table_journal.h"

namespace diridi {
namespace {

using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

constexpr Word kIDField = 1;
constexpr Word kNameField = 2;
constexpr Word kQtyField = 3;
constexpr Integer kNameLength = 30;
constexpr Integer kForcedRows = 200;

Integer UnforcedRows() {
  const char* Rows = std::getenv("JOURNAL_BENCH_ROWS");
  return Rows != nullptr && std::atoi(Rows) > 0 ? std::atoi(Rows) : 5000;
}

struct TRow {
  Integer ID;
  std::string Name;
  Integer Qty;
};

std::vector<TRow> MakeRows(Integer Count) {
  bench::TBenchRandom Random(88172645u);
  std::vector<TRow> Rows;
  for (Integer I = 0; I < Count; ++I) {
    std::string Name;
    const Cardinal Length = 8 + Random.Next() % (kNameLength - 7);
    for (Cardinal C = 0; C < Length; ++C) Name.push_back(static_cast<char>('a' + Random.Next() % 26));
    Rows.push_back({I + 1, Name, static_cast<Integer>(Random.Next() % 10000)});
  }
  return Rows;
}

// Wall and CPU seconds per row of each run, for the closing table.
std::map<std::string, std::pair<double, double>>& Figures() {
  static std::map<std::string, std::pair<double, double>> Map;
  return Map;
}

void Note(benchmark::State& State, const std::string& Name, double Wall, double Cpu, Integer Rows) {
  Figures()[Name] = {Wall / Rows, Cpu / Rows};
  State.counters["us_per_row_wall"] = Wall / Rows * 1e6;
}

double CpuNow() {
  timespec Time{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Time);
  return static_cast<double>(Time.tv_sec) + static_cast<double>(Time.tv_nsec) * 1e-9;
}
double WallNow() {
  timespec Time{};
  clock_gettime(CLOCK_MONOTONIC, &Time);
  return static_cast<double>(Time.tv_sec) + static_cast<double>(Time.tv_nsec) * 1e-9;
}

void EngineAppend(benchmark::State& State, const std::string& Name, bool Journal, bool Forced, Integer Count) {
  const std::vector<TRow> Rows = MakeRows(Count);
  for (auto _ : State) {
    State.PauseTiming();
    SetTableJournalsEnabled(Journal);
    TTestDatabase Db(false);
    Db.Session().SetForceBufferFlush(Forced);
    {
      TTestTable Made(Db.Database(), "Items",
                      std::vector<TDIRIDIFieldDefinition>{testing::TestField("ID", DIRIDI_INTEGER),
                                                          testing::TestField("Name", DIRIDI_STRING, kNameLength),
                                                          testing::TestField("Qty", DIRIDI_INTEGER)},
                      std::vector<TTestIndex>{TTestIndex{"", {"ID"}, true, false, {}, true},
                                              TTestIndex{"ByName", {"Name"}, false, false, {}},
                                              TTestIndex{"ByQty", {"Qty"}, false, false, {}}});
    }
    TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "Items");
    std::unique_ptr<TDIRIDICursor> Owned(&Cursor);
    Cursor.OpenCursor(false, false);
    std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
    State.ResumeTiming();
    const double Wall = WallNow();
    const double Cpu = CpuNow();
    for (const TRow& Row : Rows) {
      Cursor.InitRecord(Record.data());
      Cursor.PutField(kIDField, Record.data(), &Row.ID, false, false);
      Cursor.PutField(kNameField, Record.data(), Row.Name.c_str(), false, false);
      Cursor.PutField(kQtyField, Record.data(), &Row.Qty, false, false);
      Cursor.AppendRecord(Record.data(), false, true, false, false, false);
    }
    Note(State, Name, WallNow() - Wall, CpuNow() - Cpu, Count);
    State.PauseTiming();
    Owned.reset();
    SetTableJournalsEnabled(true);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

void SqliteAppend(benchmark::State& State, const std::string& Name, bool Full, Integer Count) {
  const std::vector<TRow> Rows = MakeRows(Count);
  for (auto _ : State) {
    State.PauseTiming();
    testing::TScratchDir Dir;
    sqlite3* Db = nullptr;
    sqlite3_open(Dir.File("items.db").c_str(), &Db);
    const std::string Setup = std::string("PRAGMA journal_mode = DELETE; PRAGMA synchronous = ") +
                              (Full ? "FULL" : "OFF") +
                              "; CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
                              "CREATE INDEX t_name ON t(name); CREATE INDEX t_qty ON t(qty);";
    sqlite3_exec(Db, Setup.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?)", -1, &Insert, nullptr);
    State.ResumeTiming();
    const double Wall = WallNow();
    const double Cpu = CpuNow();
    for (const TRow& Row : Rows) {
      sqlite3_bind_int(Insert, 1, Row.ID);
      sqlite3_bind_text(Insert, 2, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(Insert, 3, Row.Qty);
      if (sqlite3_step(Insert) != SQLITE_DONE) State.SkipWithError("insert failed");
      sqlite3_reset(Insert);
    }
    Note(State, Name, WallNow() - Wall, CpuNow() - Cpu, Count);
    State.PauseTiming();
    sqlite3_finalize(Insert);
    sqlite3_close(Db);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

void BM_EngineAppendJournal(benchmark::State& S) { EngineAppend(S, "engine, journal", true, false, UnforcedRows()); }
void BM_EngineAppendNoJournal(benchmark::State& S) {
  EngineAppend(S, "engine, no journal", false, false, UnforcedRows());
}
void BM_SqliteAppendSyncOff(benchmark::State& S) { SqliteAppend(S, "sqlite, synchronous OFF", false, UnforcedRows()); }
void BM_EngineAppendJournalForced(benchmark::State& S) {
  EngineAppend(S, "engine, journal, ForceBufferFlush", true, true, kForcedRows);
}
void BM_EngineAppendNoJournalForced(benchmark::State& S) {
  EngineAppend(S, "engine, no journal, ForceBufferFlush", false, true, kForcedRows);
}
void BM_SqliteAppendSyncFull(benchmark::State& S) { SqliteAppend(S, "sqlite, synchronous FULL", true, kForcedRows); }

BENCHMARK(BM_EngineAppendJournal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EngineAppendNoJournal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SqliteAppendSyncOff)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EngineAppendJournalForced)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_EngineAppendNoJournalForced)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SqliteAppendSyncFull)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void PrintRatios() {
  const auto Line = [](const std::string& Engine, const std::string& Yardstick) {
    const auto E = Figures().find(Engine);
    const auto Y = Figures().find(Yardstick);
    if (E == Figures().end() || Y == Figures().end() || Y->second.first <= 0 || Y->second.second <= 0) return;
    std::printf("%-40s %-26s %9.1f %9.1f %7.2fx %9.1f %9.1f %7.2fx\n", Engine.c_str(), Yardstick.c_str(),
                E->second.first * 1e6, Y->second.first * 1e6, E->second.first / Y->second.first,
                E->second.second * 1e6, Y->second.second * 1e6, E->second.second / Y->second.second);
  };
  std::printf("\n%-40s %-26s %9s %9s %8s %9s %9s %8s\n", "engine (last run)", "yardstick", "wall us", "wall us",
              "ratio", "cpu us", "cpu us", "ratio");
  Line("engine, journal", "sqlite, synchronous OFF");
  Line("engine, no journal", "sqlite, synchronous OFF");
  Line("engine, journal, ForceBufferFlush", "sqlite, synchronous FULL");
  Line("engine, no journal, ForceBufferFlush", "sqlite, synchronous FULL");
}

}  // namespace
}  // namespace diridi

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  diridi::PrintRatios();
  benchmark::Shutdown();
  return 0;
}
