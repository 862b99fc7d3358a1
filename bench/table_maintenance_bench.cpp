// Table maintenance on a table of 10^6 rows (the optimise on 3 x 10^5 rows
// as well), beside SQLite 3 doing the same work in the same run.
//
// Rows (ID Integer, Name String(30), Qty Integer, Price Float): IDs a
// random permutation of 1..N, names of 8 to 30 random letters,
// quantities 0..9999, prices Qty / 100. A unique primary index on ID and
// two secondary indexes (Name, Qty). Both engines work in memory (the
// in-memory database here, ":memory:" there). Every iteration starts from
// a fresh copy of the filled table, made outside the clock.
//
//   BM_EngineRestructure   AlterTable adding a field (a new table built,
//                          every record carried over, swapped in)
//   BM_SqliteRestructure   a new table with the field, INSERT ... SELECT,
//                          DROP, RENAME, the two indexes made again
//   BM_EngineReindex       AlterTable adding an index on Price
//   BM_SqliteReindex       CREATE INDEX on price
//   BM_EngineOptimize      OptimizeTable in the order of the Name index
//   BM_SqliteOptimize      VACUUM
//
// What each side of the optimise does. The engine walks the Name index
// (checking that it names each record once), reads every record in that
// order, writes it to a new table in the work database (its record hash
// computed again), sorts the keys of the three indexes and builds each
// index bottom-up, then moves the new files in under the table's name (no
// backup kept). VACUUM rewrites the whole
// database, the table and both indexes, without free space: rows stay in
// rowid order and index entries are carried over in the order they
// already have. Both sides work in memory with no file sync; the engine's
// caches (UseLargeCaches) and SQLite's 1 GiB page cache each hold the
// whole table.
//
// Both engines run in one process, one after the other, so each side's
// timed work may reuse memory that earlier work gave back to the C heap
// (the thresholds of which move with what was freed before). The engine's
// large memory files take their blocks straight from the system and give
// them back when deleted, so each rebuild starts from fresh memory in
// every iteration, as a one-off rebuild does; within the rebuild, the large
// pages its bulk load frees (staging area, keys, sort entries) are kept
// for the pages written after them and given back when the load ends, so
// nothing carries over from one iteration to the next. SQLite's page cache
// comes from the heap and can reuse what the last iteration freed (the
// fresh copy is made by closing the last one first), and in a full run
// what the benchmarks before it freed: its VACUUM is fastest in a full run
// and slowest when run alone (--benchmark_filter=Optimize). Neither side
// is helped or hindered beyond that. The "faults" column (page faults of
// the timed work, per iteration) shows how much fresh memory each side
// touched: a figure the machine's load does not move, unlike the times.
//
// Other maintenance benchmarks of the same table belong in this file: the
// builders below (EngineTables, SqliteTables) make the fresh copies.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratios.h"
#include "bench/bench_rows.h"
#include "bench/bench_scratch.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/rebuild/table_file_swap.h"
#include "engine/cursor/testing/test_table.h"

namespace diridi {
namespace {

using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

constexpr Integer kRows = 1000000;
// The smaller table the optimise also runs on.
constexpr Integer kOptimizeRows = 300000;
constexpr Integer kNameLength = 30;

using TRow = bench::TBenchRow;

// The rows of a table of Count rows, made once per count.
const std::vector<TRow>& Rows(Integer Count) {
  static std::map<Integer, std::vector<TRow>> Made;
  std::vector<TRow>& Result = Made[Count];
  if (Result.empty()) Result = bench::MakeBenchRows(Count, kNameLength);
  return Result;
}

// ---- The engine's table ----

// The in-memory database of the engine's tables.
TTestDatabase& EngineDatabase() {
  static TTestDatabase* Db = [] {
    auto* Made = new TTestDatabase(true);
    bench::RemoveScratchAtExit(*Made);
    bench::UseLargeCaches();
    return Made;
  }();
  return *Db;
}

// The filled table "Master" + Count, made once, and "Items" + Count, a
// fresh copy of it for each iteration.
class TEngineTables {
 public:
  explicit TEngineTables(Integer Count)
      : Db(EngineDatabase()), FMaster("Master" + std::to_string(Count)), FItems("Items" + std::to_string(Count)) {
    TTestTable Master(Db.Database(), FMaster,
                      {TestField("ID", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, kNameLength),
                       TestField("Qty", DIRIDI_INTEGER), TestField("Price", DIRIDI_FLOAT)},
                      {TTestIndex{"", {"ID"}, true, false, {}, true}, TTestIndex{"ByName", {"Name"}, false, false, {}},
                       TTestIndex{"ByQty", {"Qty"}, false, false, {}}});
    for (const TRow& Row : Rows(Count)) {
      Master.InsertRow({{"ID", LargeInt{Row.ID}},
                        {"Name", AnsiString(Row.Name)},
                        {"Qty", LargeInt{Row.Qty}},
                        {"Price", double(Row.Qty) / 100}});
    }
  }

  // "Items" as "Master" is.
  TDIRIDICursor& Fresh() {
    if (FCursor != nullptr) delete FCursor;
    if (Db.Database().TableExists(FItems, false, false)) Db.Database().DeleteTable(FItems);
    CopyTableFiles(Db.Database(), FMaster, Db.Database(), FItems);
    FCursor = &testing::NewCursor(Db.Database(), FItems, true);
    return *FCursor;
  }

  TTestDatabase& Db;

 private:
  AnsiString FMaster;
  AnsiString FItems;
  TDIRIDICursor* FCursor = nullptr;
};

TEngineTables& EngineTables(Integer Count) {
  static std::map<Integer, std::unique_ptr<TEngineTables>> Made;
  std::unique_ptr<TEngineTables>& Tables = Made[Count];
  if (Tables == nullptr) Tables = std::make_unique<TEngineTables>(Count);
  return *Tables;
}

// The closed table's definitions, as AlterTable takes them.
struct TDefinitions {
  std::vector<TDIRIDIFieldDefinition> Fields;
  Byte IndexCount = 0;
  std::array<TDIRIDIIndexDefinition, IndexSlotCount> Indexes{};

  explicit TDefinitions(TDIRIDICursor& Cursor) {
    Cursor.OpenCursor(false, false);
    for (Integer Pos = 1; Pos <= Cursor.PhysicalFieldCount(); ++Pos) {
      Fields.push_back(*Cursor.GetPhysicalFieldDefinitionByPos(Pos));
    }
    IndexCount = static_cast<Byte>(Cursor.IndexCount());
    for (Integer Pos = 0; Pos <= IndexCount; ++Pos) Indexes[Pos] = *Cursor.GetIndexDefinition(static_cast<Byte>(Pos));
    Indexes[TextIndexPos] = *Cursor.GetIndexDefinition(TextIndexPos);
    Cursor.CloseCursor(false);
  }

  void AlterOn(TDIRIDICursor& Cursor) {
    Cursor.AlterTable(0, 0, 0, false, "", "", 4096, 512, -1, nullptr, {}, {}, true, false, false, Fields, IndexCount,
                      Indexes);
  }
};

// The page faults (minor: fresh memory touched) this thread has taken so
// far.
double MinorFaults() {
  rusage Usage{};
  getrusage(RUSAGE_THREAD, &Usage);
  return static_cast<double>(Usage.ru_minflt);
}

// Each run also prints the page faults of one iteration's timed work
// ("faults"): a count that the machine's load does not move.
template <class TOperation>
void EngineRun(benchmark::State& State, const TOperation& Operation) {
  const auto Count = static_cast<Integer>(State.range(0));
  double Faults = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TDIRIDICursor& Cursor = EngineTables(Count).Fresh();
    const double Before = MinorFaults();
    State.ResumeTiming();
    Operation(Cursor, Count);
    Faults += MinorFaults() - Before;
  }
  State.SetItemsProcessed(State.iterations() * Count);
  State.counters["faults"] = Faults / static_cast<double>(State.iterations());
}

void BM_EngineRestructure(benchmark::State& State) {
  EngineRun(State, [](TDIRIDICursor& Cursor, Integer) {
    TDefinitions Made(Cursor);
    TDIRIDIFieldDefinition Note = testing::TNewTable::NewField(5, "Note", DIRIDI_STRING, 0, 10);
    Made.Fields.push_back(Note);
    Made.AlterOn(Cursor);
  });
}

void BM_EngineReindex(benchmark::State& State) {
  EngineRun(State, [](TDIRIDICursor& Cursor, Integer) {
    TDefinitions Made(Cursor);
    TDIRIDIIndexDefinition& ByPrice = Made.Indexes[++Made.IndexCount];
    ByPrice.IndexName = "ByPrice";
    ByPrice.KeyFields[0] = 4;
    Made.AlterOn(Cursor);
  });
}

void BM_EngineOptimize(benchmark::State& State) {
  EngineRun(State, [](TDIRIDICursor& Cursor, Integer Count) {
    if (Cursor.OptimizeTable("ByName", true, false) != Count) throw std::runtime_error("rows lost");
  });
}

// ---- SQLite's table ----

void Exec(sqlite3* Db, const char* Sql) {
  char* Error = nullptr;
  if (sqlite3_exec(Db, Sql, nullptr, nullptr, &Error) != SQLITE_OK) {
    const std::string Text = Error != nullptr ? Error : "?";
    sqlite3_free(Error);
    throw std::runtime_error(Text);
  }
}

// The filled master database, made once, and a fresh copy of it for each
// iteration.
class TSqliteTables {
 public:
  explicit TSqliteTables(Integer Count) {
    sqlite3_open(":memory:", &FMaster);
    sqlite3_exec(FMaster, "PRAGMA cache_size = -1048576", nullptr, nullptr, nullptr);
    Exec(FMaster,
         "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL);"
         "CREATE INDEX t_name ON t (name); CREATE INDEX t_qty ON t (qty); BEGIN");
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(FMaster, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &Insert, nullptr);
    for (const TRow& Row : Rows(Count)) {
      sqlite3_bind_int(Insert, 1, Row.ID);
      sqlite3_bind_text(Insert, 2, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(Insert, 3, Row.Qty);
      sqlite3_bind_double(Insert, 4, double(Row.Qty) / 100);
      sqlite3_step(Insert);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    Exec(FMaster, "COMMIT");
  }

  sqlite3* Fresh() {
    if (FCopy != nullptr) sqlite3_close(FCopy);
    sqlite3_open(":memory:", &FCopy);
    sqlite3_exec(FCopy, "PRAGMA cache_size = -1048576", nullptr, nullptr, nullptr);
    sqlite3_backup* Backup = sqlite3_backup_init(FCopy, "main", FMaster, "main");
    sqlite3_backup_step(Backup, -1);
    sqlite3_backup_finish(Backup);
    return FCopy;
  }

 private:
  sqlite3* FMaster = nullptr;
  sqlite3* FCopy = nullptr;
};

TSqliteTables& SqliteTables(Integer Count) {
  static std::map<Integer, std::unique_ptr<TSqliteTables>> Made;
  std::unique_ptr<TSqliteTables>& Tables = Made[Count];
  if (Tables == nullptr) Tables = std::make_unique<TSqliteTables>(Count);
  return *Tables;
}

void SqliteRun(benchmark::State& State, const char* Sql) {
  const auto Count = static_cast<Integer>(State.range(0));
  double Faults = 0;
  for (auto _ : State) {
    State.PauseTiming();
    sqlite3* Db = SqliteTables(Count).Fresh();
    const double Before = MinorFaults();
    State.ResumeTiming();
    Exec(Db, Sql);
    Faults += MinorFaults() - Before;
  }
  State.SetItemsProcessed(State.iterations() * Count);
  State.counters["faults"] = Faults / static_cast<double>(State.iterations());
}

void BM_SqliteRestructure(benchmark::State& State) {
  SqliteRun(State,
            "BEGIN; CREATE TABLE t2 (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, note TEXT);"
            "INSERT INTO t2 SELECT id, name, qty, price, NULL FROM t; DROP TABLE t; ALTER TABLE t2 RENAME TO t;"
            "CREATE INDEX t_name ON t (name); CREATE INDEX t_qty ON t (qty); COMMIT");
}

void BM_SqliteReindex(benchmark::State& State) { SqliteRun(State, "CREATE INDEX t_price ON t (price)"); }

void BM_SqliteOptimize(benchmark::State& State) { SqliteRun(State, "VACUUM"); }

BENCHMARK(BM_EngineRestructure)->ArgName("rows")->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteRestructure)->ArgName("rows")->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_EngineReindex)->ArgName("rows")->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteReindex)->ArgName("rows")->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_EngineOptimize)->ArgName("rows")->Arg(kOptimizeRows)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteOptimize)->ArgName("rows")->Arg(kOptimizeRows)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace diridi

DIRIDI_BENCHMARK_MAIN_WITH_RATIOS({"BM_EngineRestructure", "BM_SqliteRestructure"},
                                  {"BM_EngineReindex", "BM_SqliteReindex"},
                                  {"BM_EngineOptimize", "BM_SqliteOptimize"})
