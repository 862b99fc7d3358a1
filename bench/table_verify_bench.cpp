// A verify-only RepairTable of a large table, beside SQLite 3's
// PRAGMA integrity_check of the same rows in the same run.
//
// Rows (ID Integer, Name String(30), Qty Integer), as bench_rows.h makes
// them: kRows of them, with a unique primary index on ID and two secondary
// indexes (Name, Qty). Both engines work in memory with caches that hold
// every page. The verification reads every record, hashes it, finds each
// of its three keys from the root, and walks every index tree; SQLite's
// check walks every b-tree and checks each index entry against its row.
//
//   BM_VerifyTable          RepairTable (VerifyOnly) on an exclusive cursor
//   BM_SqliteIntegrityCheck PRAGMA integrity_check
//
// The tables are filled once, before the first benchmark, outside the
// clock.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratios.h"
#include "bench/bench_rows.h"
#include "bench/bench_sqlite.h"
#include "bench/bench_scratch.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"

namespace diridi {
namespace {

using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

constexpr Integer kRows = 1000000;
constexpr Integer kNameLength = 30;

using TRow = bench::TBenchRow;

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> Result = bench::MakeBenchRows(kRows, kNameLength);
  return Result;
}

// The engine's table, made, filled and closed once.
TTestDatabase& EngineDatabase() {
  static TTestDatabase* Db = [] {
    auto* Made = new TTestDatabase(true);
    bench::RemoveScratchAtExit(*Made);
    GetEngineManager().SetMaxIndexBufferSize(1 << 30);
    GetEngineManager().SetMaxIndexBufferCount((1 << 30) / 4096);
    GetEngineManager().SetMaxDataBufferSize(1 << 30);
    GetEngineManager().SetMaxDataBufferCount(1 << 22);
    TTestTable Table(Made->Database(), "Bench",
                     std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER),
                                                         TestField("Name", DIRIDI_STRING, kNameLength),
                                                         TestField("Qty", DIRIDI_INTEGER)},
                     std::vector<TTestIndex>{TTestIndex{"", {"ID"}, true, false, {}, true},
                                             TTestIndex{"ByName", {"Name"}, false, false, {}},
                                             TTestIndex{"ByQty", {"Qty"}, false, false, {}}});
    for (const TRow& Row : Rows()) {
      Table.InsertRow({{"ID", LargeInt{Row.ID}}, {"Name", AnsiString(Row.Name)}, {"Qty", LargeInt{Row.Qty}}});
    }
    return Made;
  }();
  return *Db;
}

void BM_VerifyTable(benchmark::State& State) {
  TTestDatabase& Db = EngineDatabase();
  bool Valid = true;
  for (auto _ : State) {
    TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "Bench", true);
    Valid = Cursor.RepairTable(true, false, false, false, false, false) && Valid;
    delete &Cursor;
  }
  if (!Valid) State.SkipWithError("the table did not verify");
  State.SetItemsProcessed(State.iterations() * kRows);
}

sqlite3* Sqlite() {
  static sqlite3* Db = [] {
    sqlite3* Made = nullptr;
    sqlite3_open(":memory:", &Made);
    sqlite3_exec(Made,
                 "PRAGMA cache_size = -1048576;"
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
                 "CREATE INDEX t_name ON t (name); CREATE INDEX t_qty ON t (qty); BEGIN",
                 nullptr, nullptr, nullptr);
    bench::InsertBenchRows(Made, "INSERT INTO t VALUES (?, ?, ?)", Rows());
    sqlite3_exec(Made, "COMMIT", nullptr, nullptr, nullptr);
    return Made;
  }();
  return Db;
}

void BM_SqliteIntegrityCheck(benchmark::State& State) {
  sqlite3_stmt* Check = nullptr;
  sqlite3_prepare_v2(Sqlite(), "PRAGMA integrity_check", -1, &Check, nullptr);
  bool Valid = true;
  for (auto _ : State) {
    while (sqlite3_step(Check) == SQLITE_ROW) {
      const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(Check, 0));
      Valid = Valid && Text != nullptr && std::string(Text) == "ok";
    }
    sqlite3_reset(Check);
  }
  sqlite3_finalize(Check);
  if (!Valid) State.SkipWithError("the table did not check ok");
  State.SetItemsProcessed(State.iterations() * kRows);
}

BENCHMARK(BM_VerifyTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteIntegrityCheck)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace diridi

DIRIDI_BENCHMARK_MAIN_WITH_RATIOS({"BM_VerifyTable", "BM_SqliteIntegrityCheck"})
