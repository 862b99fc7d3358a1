// The table cursor reading a large table, beside SQLite 3 doing the same
// work in the same run.
//
// Rows (ID Integer, Name String(30), Qty Integer): IDs a random permutation
// of 1..kRows, names of 8 to 30 random letters, quantities 0..9999. The
// table has a unique primary index on ID and two secondary indexes (Name,
// Qty). Both engines work in memory (the in-memory database here,
// ":memory:" there) with caches that hold every page, strings in byte
// order (locale 0; SQLite's BINARY collation).
//
//   BM_CursorScanByName    GetNextRecord from the first to the last record
//                          in the order of the Name index
//   BM_SqliteScanByName    SELECT of every row ORDER BY name (its index)
//   BM_CursorScanPhysical  GetNextRecord over every record in physical order
//   BM_SqliteScanTable     SELECT of every row without an order
//   BM_CursorScanRange     a range of a tenth of the IDs on the primary index,
//                          read from its first to its last record
//   BM_SqliteScanRange     SELECT of the same rows by id BETWEEN the bounds
//
// The table is filled once, before the first benchmark, outside the clock.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratios.h"
#include "bench/bench_rows.h"
#include "bench/bench_sqlite.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

constexpr Integer kRows = 1000000;
constexpr Integer kNameLength = 30;
constexpr Byte kByName = 1;

using TRow = bench::TBenchRow;

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> Result = bench::MakeBenchRows(kRows, kNameLength);
  return Result;
}

// The engine's table, made and filled once.
struct TEngineTable {
  TTestDatabase Db{true};
  std::unique_ptr<TTestTable> Table;

  TEngineTable() {
    bench::UseLargeCaches();
    Table = std::make_unique<TTestTable>(
        Db.Database(), "Bench",
        std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, kNameLength),
                                            TestField("Qty", DIRIDI_INTEGER)},
        std::vector<TTestIndex>{TTestIndex{"", {"ID"}, true, false, {}, true},
                                TTestIndex{"ByName", {"Name"}, false, false, {}},
                                TTestIndex{"ByQty", {"Qty"}, false, false, {}}});
    for (const TRow& Row : Rows()) {
      Table->InsertRow({{"ID", LargeInt{Row.ID}}, {"Name", AnsiString(Row.Name)}, {"Qty", LargeInt{Row.Qty}}});
    }
  }
};

TEngineTable& Engine() {
  static TEngineTable Table;
  return Table;
}

// The middle tenth of the IDs.
constexpr Integer kRangeLow = kRows / 20 * 9 + 1;
constexpr Integer kRangeHigh = kRows / 20 * 11;

// Reads the cursor's records from the first to the last, Rows of them, on
// every iteration; Prepare sets the order (and range) up first.
template <class TPrepare>
void CursorScan(benchmark::State& State, Integer Rows, const TPrepare& Prepare) {
  TEngineTable& Table = Engine();
  TDIRIDICursor& Cursor = testing::NewCursor(Table.Db.Database(), "Bench");
  Cursor.OpenCursor(false, false);
  Prepare(Cursor);
  std::vector<Byte> Buffer(Cursor.RecordSize());
  Integer Read = 0;
  for (auto _ : State) {
    Cursor.SetToBegin();
    Read = 0;
    while (Cursor.GetNextRecord(Buffer.data()) == 0) ++Read;
  }
  if (Read != Rows) State.SkipWithError("the scan missed rows");
  State.SetItemsProcessed(State.iterations() * Rows);
  delete &Cursor;
}

void UseIndex(TDIRIDICursor& Cursor, Byte IndexPos) {
  Cursor.SelectIndexPos(IndexPos);
  Cursor.RefreshRangeAndFilters();
}

void BM_CursorScanByName(benchmark::State& State) {
  CursorScan(State, kRows, [](TDIRIDICursor& Cursor) { UseIndex(Cursor, kByName); });
}

void BM_CursorScanRange(benchmark::State& State) {
  CursorScan(State, kRangeHigh - kRangeLow + 1, [](TDIRIDICursor& Cursor) {
    std::array<Byte, 5> Low{1};
    std::array<Byte, 5> High{1};
    IntegerToKey(kRangeLow, &Low[1]);
    IntegerToKey(kRangeHigh, &High[1]);
    Cursor.SetRange(true, Low.data(), 1, High.data(), 1);
  });
}

void BM_CursorScanPhysical(benchmark::State& State) {
  CursorScan(State, kRows, [](TDIRIDICursor& Cursor) { UseIndex(Cursor, PhysicalIndexPos); });
}

// SQLite's copy of the rows, loaded once in one transaction.
sqlite3* Sqlite() {
  static sqlite3* Db = [] {
    sqlite3* Made = nullptr;
    sqlite3_open(":memory:", &Made);
    sqlite3_exec(Made,
                 "PRAGMA cache_size = -1048576;"
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
                 "CREATE INDEX t_name ON t (name); CREATE INDEX t_qty ON t (qty); BEGIN",
                 nullptr, nullptr, nullptr);
    // The engine reads a key range through its primary index and then the
    // records (a non-clustered index): SQLite's yardstick for the range
    // does the same through a unique index on id of a rowid table whose
    // rows lie in the same order as the engine's records (the order of
    // Rows(), not of the IDs).
    sqlite3_exec(Made, "CREATE TABLE r (id INTEGER, name TEXT, qty INTEGER); CREATE UNIQUE INDEX r_id ON r (id)",
                 nullptr, nullptr, nullptr);
    for (const char* Sql : {"INSERT INTO t VALUES (?, ?, ?)", "INSERT INTO r VALUES (?, ?, ?)"}) {
      bench::InsertBenchRows(Made, Sql, Rows());
    }
    sqlite3_exec(Made, "COMMIT", nullptr, nullptr, nullptr);
    return Made;
  }();
  return Db;
}

void SqliteScan(benchmark::State& State, const char* Sql, Integer Rows = kRows) {
  sqlite3_stmt* Select = nullptr;
  sqlite3_prepare_v2(Sqlite(), Sql, -1, &Select, nullptr);
  Integer Read = 0;
  for (auto _ : State) {
    Read = 0;
    while (sqlite3_step(Select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(Select, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(Select, 1));
      benchmark::DoNotOptimize(sqlite3_column_int(Select, 2));
      ++Read;
    }
    sqlite3_reset(Select);
  }
  sqlite3_finalize(Select);
  if (Read != Rows) State.SkipWithError("the scan missed rows");
  State.SetItemsProcessed(State.iterations() * Rows);
}

void BM_SqliteScanByName(benchmark::State& State) { SqliteScan(State, "SELECT id, name, qty FROM t ORDER BY name"); }
void BM_SqliteScanTable(benchmark::State& State) { SqliteScan(State, "SELECT id, name, qty FROM t"); }
void BM_SqliteScanRange(benchmark::State& State) {
  const std::string Sql = "SELECT id, name, qty FROM r WHERE id BETWEEN " + std::to_string(kRangeLow) + " AND " +
                          std::to_string(kRangeHigh) + " ORDER BY id";
  SqliteScan(State, Sql.c_str(), kRangeHigh - kRangeLow + 1);
}

BENCHMARK(BM_CursorScanByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScanByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorScanPhysical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScanTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorScanRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScanRange)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace diridi

DIRIDI_BENCHMARK_MAIN_WITH_RATIOS({"BM_CursorScanByName", "BM_SqliteScanByName"},
                                  {"BM_CursorScanPhysical", "BM_SqliteScanTable"},
                                  {"BM_CursorScanRange", "BM_SqliteScanRange"})
